// Background music: a random track of the configured file or folder, at the
// configured volume, and with Loop a fresh random track after each one
// ends. The decisions live here; the toolkit's media player sits behind
// TMediaOutput.
//
// Ownership: the front end owns the player, which owns its output and
// borrows the options (they must outlive it). Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "config/embed_options.h"

namespace vask {

// One media player of the platform.
class TMediaOutput {
 public:
  virtual ~TMediaOutput() = default;
  // Prepares playback at `Volume` (0 to 100), starting by itself whenever a
  // source is set; false when there is no way to play (no audio device).
  virtual bool Open(uint8_t Volume) = 0;
  virtual void SetSource(const std::string& Path) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  // Drops the current track; nothing plays any more.
  virtual void Close() = 0;
};

class TVaskPlayer {
 public:
  // The play state the output reports when a track has stopped.
  static constexpr int kStopped = 1;

  // Decides whether there is music: none for an empty track list, a pick
  // that names a missing file, or an output that cannot open. `MakeOutput`
  // is only called when there is music to play.
  TVaskPlayer(const TOptionsBGM& Options,
              const std::function<std::unique_ptr<TMediaOutput>()>& MakeOutput);
  TVaskPlayer(const TVaskPlayer&) = delete;
  TVaskPlayer& operator=(const TVaskPlayer&) = delete;
  // Stops what plays.
  ~TVaskPlayer();

  bool HasMusic() const { return fPlayer != nullptr; }
  // Starts a random track.
  void Play();
  // The output's play-state notification.
  void PlayStateChange(int NewState);

 private:
  const TOptionsBGM& fOptions;
  std::unique_ptr<TMediaOutput> fPlayer;
};

}  // namespace vask
