/*
 * Holds an output only when the constructor found a track and Open succeeded; a null fPlayer turns
 * Play, PlayStateChange and the destructor into no-ops. Play sets the first source, and a report
 * of kStopped either sets and starts another or closes the output.
 */
#include "ui/music.h"

#include "platform/fs.h"

namespace vask {

TVaskPlayer::TVaskPlayer(const TOptionsBGM& Options,
                         const std::function<std::unique_ptr<TMediaOutput>()>& MakeOutput)
    : fOptions(Options) {
  if (fOptions.BGM().empty()) return;
  if (!FileExists(fOptions.BGM())) return;
  std::unique_ptr<TMediaOutput> player = MakeOutput ? MakeOutput() : nullptr;
  // No device, no player: the patcher runs silently.
  if (player == nullptr || !player->Open(fOptions.Volume())) return;
  fPlayer = std::move(player);
}

TVaskPlayer::~TVaskPlayer() {
  if (fPlayer) fPlayer->Stop();
}

void TVaskPlayer::Play() {
  if (fPlayer) fPlayer->SetSource(fOptions.BGM());
}

void TVaskPlayer::PlayStateChange(int NewState) {
  if (!fPlayer || NewState != kStopped) return;
  if (fOptions.Loop()) {
    fPlayer->SetSource(fOptions.BGM());
    fPlayer->Start();
  } else {
    fPlayer->Close();
  }
}

}  // namespace vask
