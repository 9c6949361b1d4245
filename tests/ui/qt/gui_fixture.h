// A window built from a configuration given as text and pictures made by
// the test, on a real root object whose events reach the window through the
// event thread and Qt's event loop, as in the patcher. The window is not
// shown unless a test shows it, so the update worker does not run.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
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
#include "ui/qt/controls.h"
#include "ui/qt/qt_invoker.h"
#include "ui/qt/vask_form.h"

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
  void Shutdown() override {
    log.push_back("close");
    if (form != nullptr) closed = form->close();
  }
  bool Navigate(const std::string& Control, const std::string& URL) override {
    log.push_back("navigate " + Control + " " + URL);
    return form != nullptr && form->Navigate(Control, URL);
  }

  std::vector<std::string> log;
  TVaskForm* form = nullptr;
  bool closed = false;
};

// Sends a mouse event at `At` (in `Target`'s coordinates) as the window
// system would deliver it; an ignored one travels on to the parents.
void SendMouse(QWidget& Target, QEvent::Type Type, QPoint At, Qt::MouseButton Button,
               Qt::MouseButtons Held, Qt::KeyboardModifiers Modifiers = Qt::NoModifier);

// `Format`: "PNG", "BMP" or "JPG".
std::string PictureBytes(const QImage& Picture, const char* Format);
// A picture of one colour.
QImage Filled(int Width, int Height, QColor Colour, QImage::Format Format = QImage::Format_ARGB32);

class GuiFixture : public testing::Test {
 protected:
  GuiFixture();
  ~GuiFixture() override;

  void AddFile(const std::string& Name, std::string Bytes) { writer_.Add(Name, std::move(Bytes)); }
  void AddPicture(const std::string& Name, const QImage& Picture, const char* Format) {
    AddFile(Name, PictureBytes(Picture, Format));
  }
  // A background of that size, the keys given for the Main and Window
  // sections, and the sections after them.
  TVaskForm& Build(const std::string& Sections, int Width = 200, int Height = 100,
                   const std::string& MainKeys = "", const std::string& WindowKeys = "");
  // Builds the window from the whole configuration text.
  TVaskForm& BuildConfig(const std::string& Config);

  // Posts a UI event as the worker does.
  void Post(const std::string& Name, TUIEventType Type = ueNone,
            std::unique_ptr<TValue> Payload = nullptr);
  // Runs the event loop until `Done` holds or `Limit` passed.
  static bool WaitUntil(const std::function<bool()>& Done,
                        std::chrono::milliseconds Limit = std::chrono::seconds(10));
  // Runs the event loop until every event posted so far has been handled.
  void Drain();

  template <typename T>
  T* Control(const std::string& Name) {
    TGUIManager* manager = form_->InterfaceManager();
    return manager ? dynamic_cast<T*>(manager->Find(Name)) : nullptr;
  }
  TVaskButton* Button(const std::string& Name) { return Control<TVaskButton>(Name); }

  TempDir client_;
  TQtInvoker invoker_;
  std::unique_ptr<MemoryStream> archive_bytes_;
  TConfStream archive_;
  RecordingActions actions_;
  std::unique_ptr<TMainObject> main_;
  std::unique_ptr<TVaskForm> form_;

 private:
  ConfArchiveWriter writer_;
  int drained_ = 0;
};

}  // namespace vask::test
