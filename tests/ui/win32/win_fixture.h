// A Windows window built from a configuration given as text and pictures
// made by the test, on a real root object whose events reach the window
// through the event thread and the message queue, as in the patcher. The
// window is not shown unless a test shows it, so the update worker does not
// run. Needs a display (Wine on Xvfb in CI).
#pragma once

#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/conf_stream.h"
#include "config/conf_writer.h"
#include "platform/stream.h"
#include "startup/main_object.h"
#include "support/temp_dir.h"
#include "ui/win32/invoker.h"
#include "ui/win32/pictures.h"
#include "ui/win32/vask_form.h"

namespace vask::test {

// What the buttons asked for, one line per action.
class RecordingActions final : public TUIActions {
 public:
  void Open(const std::string& Target, bool NormalWindow) override {
    log.push_back(std::string(NormalWindow ? "open " : "run ") + Target);
  }
  void StartClient(const std::string& Program, const std::string& Parameters) override {
    log.push_back("start " + Program + " " + Parameters);
  }
  void ShowMessage(const std::string& Text) override { log.push_back("message " + Text); }
  void Minimize() override { log.push_back("minimize"); }
  void Shutdown() override { log.push_back("close"); }
  bool Navigate(const std::string& Control, const std::string& URL) override {
    log.push_back("navigate " + Control + " " + URL);
    return false;
  }
  std::vector<std::string> log;
};

// What the window told the taskbar, one line per call.
class RecordingTaskbar final : public TTaskbarSink {
 public:
  explicit RecordingTaskbar(std::vector<std::string>& Log) : fLog(Log) {}
  void SetState(TState State) override {
    const char* names[] = {"none", "indeterminate", "normal"};
    fLog.push_back(std::string("state ") + names[static_cast<int>(State)]);
  }
  void SetValue(uint32_t Done, uint32_t Total) override {
    fLog.push_back("value " + std::to_string(Done) + "/" + std::to_string(Total));
  }

 private:
  std::vector<std::string>& fLog;
};

// A picture of `Width` by `Height` in one ARGB colour, with `Inner` (when
// not empty) in another, encoded as "png" or "bmp" by GDI+.
std::string PictureBytes(int Width, int Height, uint32_t Argb, const char* Format, RECT Inner = {},
                         uint32_t InnerArgb = 0);

// Writes `Picture` as a PNG file; false when GDI+ could not.
bool SavePng(Gdiplus::Bitmap& Picture, const std::wstring& Path);

class WinFixture : public testing::Test {
 protected:
  WinFixture();
  ~WinFixture() override;

  void AddFile(const std::string& Name, std::string Bytes) { writer_.Add(Name, std::move(Bytes)); }
  // A background of that size and colour, the keys given for the Main and
  // Window sections, and the sections after them.
  win32::TVaskForm& Build(const std::string& Sections, int Width = 200, int Height = 100,
                          const std::string& MainKeys = "", const std::string& WindowKeys = "");
  win32::TVaskForm& BuildConfig(const std::string& Config);
  // Posts a UI event as the worker does.
  void Post(const std::string& Name, TUIEventType Type = ueNone,
            std::unique_ptr<TValue> Payload = nullptr);
  // Serves the message queue until `Done` holds or `Limit` passed.
  static bool WaitUntil(const std::function<bool()>& Done,
                        std::chrono::milliseconds Limit = std::chrono::seconds(10));
  // Serves the queue until every event posted so far has been handled.
  void Drain();
  // Sends a pointer message at `At` (window coordinates).
  void Mouse(UINT Message, POINT At, WPARAM Keys = 0);

  template <typename T>
  T* Control(const std::string& Name) {
    win32::TGUIManager* manager = form_->InterfaceManager();
    return manager ? dynamic_cast<T*>(manager->Find(Name)) : nullptr;
  }
  win32::TVaskButton* Button(const std::string& Name) { return Control<win32::TVaskButton>(Name); }

  // COM as the patcher has it: a single-threaded apartment for the browser
  // control and the shell.
  struct TApartment {
    TApartment() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~TApartment() { CoUninitialize(); }
    TApartment(const TApartment&) = delete;
    TApartment& operator=(const TApartment&) = delete;
  };

  TApartment apartment_;
  TempDir client_;
  win32::TGdiplus gdiplus_;
  win32::TWin32Invoker invoker_;
  std::unique_ptr<MemoryStream> archive_bytes_;
  TConfStream archive_;
  RecordingActions actions_;
  std::vector<std::string> taskbar_;
  std::unique_ptr<TMainObject> main_;
  std::unique_ptr<win32::TVaskForm> form_;

 private:
  ConfArchiveWriter writer_;
  int drained_ = 0;
};

}  // namespace vask::test
