#include "ui/win32/win_fixture.h"

#include <objidl.h>
#include <shlwapi.h>

#include <thread>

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
  // Refers to the fixture's own counter, so the fixture must outlive a queued mark.
  int& fCount;
};

bool EncoderFor(const wchar_t* MimeType, CLSID& Out) {
  UINT count = 0;
  UINT size = 0;
  if (Gdiplus::GetImageEncodersSize(&count, &size) != Gdiplus::Ok || size == 0) return false;
  // GDI+ reports a size in bytes that is larger than `count` structures, since the strings they
  // point to lie behind them in the same block.
  std::vector<char> buffer(size);
  auto* encoders = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
  if (Gdiplus::GetImageEncoders(count, size, encoders) != Gdiplus::Ok) return false;
  for (UINT i = 0; i < count; ++i) {
    if (wcscmp(encoders[i].MimeType, MimeType) == 0) {
      Out = encoders[i].Clsid;
      return true;
    }
  }
  return false;
}

}  // namespace

std::string PictureBytes(int Width, int Height, uint32_t Argb, const char* Format, RECT Inner,
                         uint32_t InnerArgb) {
  Gdiplus::Bitmap picture(Width, Height, PixelFormat32bppARGB);
  {
    // The drawing object has its own scope so that it is gone before the picture is saved.
    Gdiplus::Graphics graphics(&picture);
    graphics.Clear(Gdiplus::Color(Argb));
    // An empty rectangle leaves the picture in one plain colour.
    if (!IsRectEmpty(&Inner)) {
      Gdiplus::SolidBrush brush{Gdiplus::Color(InnerArgb)};
      graphics.FillRectangle(&brush, static_cast<INT>(Inner.left), static_cast<INT>(Inner.top),
                             static_cast<INT>(Inner.right - Inner.left),
                             static_cast<INT>(Inner.bottom - Inner.top));
    }
  }
  CLSID encoder{};
  const std::string format = Format;
  // Any format other than "png" is written as BMP.
  EXPECT_TRUE(EncoderFor(format == "png" ? L"image/png" : L"image/bmp", encoder)) << Format;
  IStream* stream = SHCreateMemStream(nullptr, 0);
  EXPECT_NE(stream, nullptr);
  if (stream == nullptr) return {};
  EXPECT_EQ(picture.Save(stream, &encoder, nullptr), Gdiplus::Ok);
  STATSTG stat{};
  stream->Stat(&stat, STATFLAG_NONAME);
  std::string bytes(static_cast<size_t>(stat.cbSize.QuadPart), '\0');
  LARGE_INTEGER start{};
  // Saving leaves the position at the end of the stream; without going back, Read would return no
  // bytes.
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  ULONG read = 0;
  stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
  stream->Release();
  bytes.resize(read);
  return bytes;
}

bool SavePng(Gdiplus::Bitmap& Picture, const std::wstring& Path) {
  CLSID encoder{};
  return EncoderFor(L"image/png", encoder) &&
         Picture.Save(Path.c_str(), &encoder, nullptr) == Gdiplus::Ok;
}

WinFixture::WinFixture() { SetAppExePath(client_ / "patcher.exe"); }

WinFixture::~WinFixture() {
  // Calls still queued for the window are dropped before it goes.
  invoker_.Cancel();
  // The form was created from the main object's window context, so it goes first.
  form_.reset();
  main_.reset();
}

win32::TVaskForm& WinFixture::Build(const std::string& Sections, int Width, int Height,
                                    const std::string& MainKeys, const std::string& WindowKeys) {
  // The colour is opaque ARGB: red 10, green 20, blue 30. The file has to exist before the
  // configuration names it as the background.
  AddFile("bg.png", PictureBytes(Width, Height, 0xFF0A141E, "png"));
  return BuildConfig("[Config:Main]\nStatusFile='vask.dat' " + MainKeys +
                     "\n[Config:Window]\nStyle='none' Background='bg.png' " + WindowKeys + "\n" +
                     Sections);
}

win32::TVaskForm& WinFixture::BuildConfig(const std::string& Config) {
  MemoryStream bytes;
  EXPECT_TRUE(writer_.WriteTo(bytes).ok());
  // The archive is loaded from this stream, which stays with the fixture instead of ending with
  // the function.
  archive_bytes_ = std::make_unique<MemoryStream>(bytes.Take());
  EXPECT_TRUE(archive_.Load(*archive_bytes_));
  main_ = std::make_unique<TMainObject>(archive_, invoker_, 1033, TPatcherBuild::kWindowsWindow,
                                        nullptr, &actions_);
  MemoryStream config(Config);
  // Row counts from zero, so one is added to name the line.
  EXPECT_TRUE(main_->InitConfig(config)) << "line " << main_->ConfigParser->Row() + 1;
  form_ = std::make_unique<win32::TVaskForm>(main_->WindowContext(), archive_, [this](HWND) {
    return std::make_unique<RecordingTaskbar>(taskbar_);
  });
  return *form_;
}

void WinFixture::Post(const std::string& Name, TUIEventType Type, std::unique_ptr<TValue> Payload) {
  PostUIEvent(*main_->EventList, *main_->GUIEventManager, Name, Type, std::move(Payload));
}

bool WinFixture::WaitUntil(const std::function<bool()>& Done, std::chrono::milliseconds Limit) {
  const auto end = std::chrono::steady_clock::now() + Limit;
  // The condition is tested before the limit, so one that already holds succeeds without handling
  // a message.
  while (!Done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    MSG message;
    // A null window takes messages for every window of the calling thread, so the wait has to run
    // on the thread that created the form.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void WinFixture::Drain() {
  // Read before the push, so that a mark which has already run still counts: with drained_ at 4,
  // the wait ends at 5.
  const int target = drained_ + 1;
  main_->EventList->Push(std::make_unique<TMark>(drained_));
  ASSERT_TRUE(WaitUntil([&] { return drained_ >= target; }));
}

void WinFixture::Mouse(UINT Message, POINT At, WPARAM Keys) {
  // Sending, unlike posting, returns after the window has handled the message, so a test can check
  // the result at once.
  SendMessageW(form_->Handle(), Message, Keys, MAKELPARAM(At.x, At.y));
}

}  // namespace vask::test
