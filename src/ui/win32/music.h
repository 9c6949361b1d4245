// Background music on Windows through MCI, which ships with every Windows
// and plays MP3 and WAV files (and OGG where a codec is installed). The end
// of a track arrives as a notification on a message-only window of its own.
//
// Ownership: the player (ui/music.h) owns the output. Main thread only.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "ui/music.h"

namespace vask::win32 {

class TMciOutput final : public TMediaOutput {
 public:
  // `OnState` receives the play state: TVaskPlayer::kStopped when a track
  // has played to its end.
  explicit TMciOutput(std::function<void(int)> OnState);
  ~TMciOutput() override;
  TMciOutput(const TMciOutput&) = delete;
  TMciOutput& operator=(const TMciOutput&) = delete;

  bool Open(uint8_t Volume) override;
  void SetSource(const std::string& Path) override;
  void Start() override;
  void Stop() override;
  void Close() override;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  std::function<void(int)> fOnState;
  HWND fWindow = nullptr;
  uint8_t fVolume = 100;
  bool fOpen = false;
};

}  // namespace vask::win32
