// Background music on Qt Multimedia: one media player and its audio output.
// A track that stops is reported to the owner as the stopped play state,
// always later from the event loop, never from inside a call made here.
#pragma once

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QObject>
#include <functional>
#include <memory>

#include "ui/music.h"

namespace vask {

class TQtMediaOutput final : public QObject, public TMediaOutput {
 public:
  explicit TQtMediaOutput(std::function<void(int State)> OnPlayState);

  bool Open(uint8_t Volume) override;
  void SetSource(const std::string& Path) override;
  void Start() override;
  void Stop() override;
  void Close() override;

 private:
  std::function<void(int)> fOnPlayState;
  std::unique_ptr<QMediaPlayer> fPlayer;
  std::unique_ptr<QAudioOutput> fAudio;
};

}  // namespace vask
