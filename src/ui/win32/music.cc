#include "ui/win32/music.h"

#include <mmsystem.h>

#include "ui/win32/controls.h"
#include "ui/win32/message_window.h"

namespace vask::win32 {

namespace {

constexpr wchar_t kClassName[] = L"VaskPatcherMusic";

MCIERROR Command(const std::wstring& Text, HWND Notify = nullptr) {
  return mciSendStringW(Text.c_str(), nullptr, 0, Notify);
}

}  // namespace

TMciOutput::TMciOutput(std::function<void(int)> OnState) : fOnState(std::move(OnState)) {
  fWindow = CreateMessageWindow(kClassName, &WindowProc, this);
}

TMciOutput::~TMciOutput() {
  Close();
  if (fWindow != nullptr) DestroyWindow(fWindow);
}

LRESULT CALLBACK TMciOutput::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* output = MessageWindowOwner<TMciOutput>(window);
  if (message == MM_MCINOTIFY && output != nullptr) {
    // Only a track that played to its end counts; a stop or a new track
    // aborts the old one's notification.
    if (wparam == MCI_NOTIFY_SUCCESSFUL && output->fOnState) {
      output->fOnState(TVaskPlayer::kStopped);
    }
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

bool TMciOutput::Open(uint8_t Volume) {
  fVolume = Volume > 100 ? 100 : Volume;
  // Silent when nothing can play: no device, no window for the end.
  return fWindow != nullptr && waveOutGetNumDevs() > 0;
}

void TMciOutput::SetSource(const std::string& Path) {
  Close();
  if (Path.empty()) return;
  const std::wstring path = WideFromAnsi(Path);
  if (Command(L"open \"" + path + L"\" type mpegvideo alias vaskmusic") != 0) return;
  fOpen = true;
  Command(L"setaudio vaskmusic volume to " + std::to_wstring(fVolume * 10));
  Start();
}

void TMciOutput::Start() {
  if (fOpen) Command(L"play vaskmusic from 0 notify", fWindow);
}

void TMciOutput::Stop() {
  if (fOpen) Command(L"stop vaskmusic");
}

void TMciOutput::Close() {
  if (!fOpen) return;
  fOpen = false;
  Command(L"close vaskmusic");
}

}  // namespace vask::win32
