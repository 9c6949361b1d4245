#include "ui/qt/media_output.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QUrl>

#include "platform/fs.h"

namespace vask {

TQtMediaOutput::TQtMediaOutput(std::function<void(int State)> OnPlayState)
    : fOnPlayState(std::move(OnPlayState)) {}

bool TQtMediaOutput::Open(uint8_t Volume) {
  if (QMediaDevices::audioOutputs().isEmpty()) return false;
  fAudio = std::make_unique<QAudioOutput>();
  fPlayer = std::make_unique<QMediaPlayer>();
  if (!fPlayer->isAvailable()) {
    fPlayer.reset();
    fAudio.reset();
    return false;
  }
  fPlayer->setAudioOutput(fAudio.get());
  fAudio->setVolume(static_cast<float>(Volume) / 100.0f);
  // Queued on this object: dropped when the output goes, and never run
  // inside Stop or Close.
  connect(
      fPlayer.get(), &QMediaPlayer::playbackStateChanged, this,
      [this](QMediaPlayer::PlaybackState state) {
        if (state == QMediaPlayer::StoppedState && fOnPlayState)
          fOnPlayState(TVaskPlayer::kStopped);
      },
      Qt::QueuedConnection);
  return true;
}

void TQtMediaOutput::SetSource(const std::string& Path) {
  if (!fPlayer) return;
  fPlayer->setSource(QUrl::fromLocalFile(QString::fromStdString(ToNativePath(Path))));
  fPlayer->play();  // starts by itself, as soon as a track is set
}

void TQtMediaOutput::Start() {
  if (fPlayer) fPlayer->play();
}

void TQtMediaOutput::Stop() {
  if (fPlayer) fPlayer->stop();
}

void TQtMediaOutput::Close() {
  if (fPlayer) fPlayer->setSource(QUrl());
}

}  // namespace vask
