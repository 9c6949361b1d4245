/*
 * Packs test files and a configuration text into an archive in memory, builds a root object and a
 * window from them, and drives both from the test's thread. Added files gather in writer_;
 * BuildConfig packs them, reads the configuration into main_ and then makes form_ from its window
 * context. Post queues events, and Drain or WaitUntil runs Qt's loop so that they can reach the
 * window. One of the build methods must come first, as Post, Drain and Control dereference main_
 * or form_.
 */
#include "ui/qt/gui_fixture.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QThread>

#include "events/event_dispatch.h"
#include "startup/app_paths.h"

namespace vask::test {

namespace {

// Marks the point every earlier event has passed.
class TMark final : public TQueueEvent {
 public:
  explicit TMark(int& Count) : fCount(Count) { fThreadSafe = false; }
  void Execute() override { ++fCount; }

 private:
  int& fCount;
};

}  // namespace

void SendMouse(QWidget& Target, QEvent::Type Type, QPoint At, Qt::MouseButton Button,
               Qt::MouseButtons Held, Qt::KeyboardModifiers Modifiers) {
  QMouseEvent event(Type, QPointF(At), Target.mapToGlobal(QPointF(At)), Button, Held, Modifiers);
  QCoreApplication::sendEvent(&Target, &event);
}

std::string PictureBytes(const QImage& Picture, const char* Format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(Picture.save(&buffer, Format)) << Format;
  return bytes.toStdString();
}

QImage Filled(int Width, int Height, QColor Colour, QImage::Format Format) {
  QImage picture(Width, Height, Format);
  picture.fill(Colour);
  return picture;
}

GuiFixture::GuiFixture() { SetAppExePath(client_ / "patcher"); }

GuiFixture::~GuiFixture() {
  // Calls still queued for the window are dropped before it goes.
  invoker_.Cancel();
  // The window was made from main_'s context, so it goes first, and actions_ lets go of it before
  // that.
  actions_.form = nullptr;
  form_.reset();
  main_.reset();
}

TVaskForm& GuiFixture::Build(const std::string& Sections, int Width, int Height,
                             const std::string& MainKeys, const std::string& WindowKeys) {
  AddPicture("bg.png", Filled(Width, Height, QColor(10, 20, 30)), "PNG");
  return BuildConfig("[Config:Main]\nStatusFile='vask.dat' " + MainKeys +
                     "\n[Config:Window]\nStyle='none' Background='bg.png' " + WindowKeys + "\n" +
                     Sections);
}

TVaskForm& GuiFixture::BuildConfig(const std::string& Config) {
  MemoryStream bytes;
  EXPECT_TRUE(writer_.WriteTo(bytes).ok());
  archive_bytes_ = std::make_unique<MemoryStream>(bytes.Take());
  EXPECT_TRUE(archive_.Load(*archive_bytes_));
  // A test that builds twice clears actions_.form, form_ and main_ in between: this assignment
  // destroys the old root object, which must not happen under a living window.
  main_ = std::make_unique<TMainObject>(archive_, invoker_, 1033, TPatcherBuild::kLinuxWindow,
                                        nullptr, &actions_);
  MemoryStream config(Config);
  EXPECT_TRUE(main_->InitConfig(config)) << "line " << main_->ConfigParser->Row() + 1;
  form_ = std::make_unique<TVaskForm>(main_->WindowContext(), archive_);
  actions_.form = form_.get();
  return *form_;
}

void GuiFixture::Post(const std::string& Name, TUIEventType Type, std::unique_ptr<TValue> Payload) {
  PostUIEvent(*main_->EventList, *main_->GUIEventManager, Name, Type, std::move(Payload));
}

bool GuiFixture::WaitUntil(const std::function<bool()>& Done, std::chrono::milliseconds Limit) {
  const auto end = std::chrono::steady_clock::now() + Limit;
  // The condition is asked before the clock, so one that already holds succeeds without the loop
  // running.
  while (!Done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

void GuiFixture::Drain() {
  const int target = drained_ + 1;
  // Whatever an earlier event posts while it is handled can land behind this mark and then needs
  // another Drain.
  main_->EventList->Push(std::make_unique<TMark>(drained_));
  ASSERT_TRUE(WaitUntil([&] { return drained_ >= target; }));
}

}  // namespace vask::test
