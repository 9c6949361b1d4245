// A real operator's Thor skin folder (config.ini, its languages, scripts and
// pictures as shipped) built into a configuration archive and shown, its
// update run against a file:// server with nothing to patch. The screen
// under the finished window is kept in the build's test-artifacts folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ui/win32/win_fixture.h"

namespace vask {
namespace {

namespace fs = std::filesystem;
using test::WinFixture;

// The real-file fixtures, as the build names them (a Linux path, which Wine
// maps to its drive Z:).
fs::path RealFixtures() { return VASK_REAL_FIXTURES_DIR; }

std::string FileBytes(const fs::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The build's test-artifacts folder: beside the folder of this program.
fs::path ArtifactsFolder() {
  wchar_t exe[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  return fs::path(std::wstring(exe, length)).parent_path().parent_path() / "test-artifacts";
}

// What the screen shows at `Area`.
std::unique_ptr<Gdiplus::Bitmap> Screen(RECT Area) {
  const int width = Area.right - Area.left;
  const int height = Area.bottom - Area.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, Area.left, Area.top, SRCCOPY | CAPTUREBLT);
  SelectObject(memory, old);
  auto shot = std::make_unique<Gdiplus::Bitmap>(bitmap, nullptr);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return shot;
}

bool Near(uint32_t A, uint32_t B) {
  for (const int shift : {0, 8, 16}) {
    const int a = static_cast<int>(A >> shift & 0xFF);
    const int b = static_cast<int>(B >> shift & 0xFF);
    if (a - b > 8 || b - a > 8) return false;
  }
  return true;
}

class RealSkinTest : public WinFixture {
 protected:
  void SetUp() override {
    skin_ = RealFixtures() / "thor-client" / "socero-Configuration";
    if (!fs::exists(skin_ / "config.ini")) {
      GTEST_SKIP() << "no real skin at " << skin_.string();
    }
    // The skin as the operator's tool would pack it: every file, by its
    // path below the folder.
    for (const auto& entry : fs::recursive_directory_iterator(skin_)) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().lexically_relative(skin_).generic_string();
      if (name == "config.ini") {
        config_ = FileBytes(entry.path());
      } else {
        AddFile(name, FileBytes(entry.path()));
      }
    }
  }

  // config.ini with its server and notice pages moved to `Server`
  // (file://), everything else as shipped.
  std::string ConfigFor(const std::string& Server) const {
    std::string text;
    size_t at = 0;
    while (at < config_.size()) {
      const size_t end = std::min(config_.find('\n', at), config_.size());
      std::string line = config_.substr(at, end - at);
      if (line.starts_with("RootURL=")) {
        line = "RootURL='file://" + Server + "'";
      } else if (line.starts_with("URL=")) {
        line = "URL='file://" + Server + "news.html'";
      }
      text += line + "\n";
      at = end + 1;
    }
    return text;
  }

  // A picture of the skin, decoded as the window decodes it.
  win32::TPicture Picture(const std::string& Name) const {
    const fs::path path = skin_ / "images" / Name;
    return win32::DecodePicture(FileBytes(path), path.extension().string(), {".png", ".bmp"});
  }

  fs::path skin_;
  std::string config_;
};

TEST_F(RealSkinTest, ShownAtItsBackgroundsSizeWithItsButtonsWhereConfigIniPutsThem) {
  test::TempDir server;
  server.Write("main.ini", "[Main]\nallow=true\nfile_url=file://" + server.path() +
                               "\n[Patch]\nPatchList=plist.txt\n");
  server.Write("plist.txt", "");
  server.Write("news.html", "<html><body>news</body></html>\n");
  win32::TVaskForm& form = BuildConfig(ConfigFor(server.path()));
  EXPECT_FALSE(form.BackgroundFailed());
  EXPECT_EQ(form.Title(), "SOCERO - Official Cronus Project");
  RECT window{};
  GetWindowRect(form.Handle(), &window);
  EXPECT_EQ(window.right - window.left, 705);
  EXPECT_EQ(window.bottom - window.top, 455);
  // The bitmap's corner colour (its three-pixel frame) is cut away.
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(GetWindowRgn(form.Handle(), region), ERROR);
  for (const POINT out : {POINT{0, 0}, POINT{2, 200}, POINT{704, 454}, POINT{350, 453}}) {
    EXPECT_FALSE(PtInRegion(region, out.x, out.y)) << out.x << "," << out.y;
  }
  for (const POINT in : {POINT{3, 200}, POINT{350, 100}, POINT{701, 451}}) {
    EXPECT_TRUE(PtInRegion(region, in.x, in.y)) << in.x << "," << in.y;
  }
  DeleteObject(region);

  form.Show();  // as the patcher shows it: the update run starts
  win32::TVaskButton* start = Button("START");
  ASSERT_NE(start, nullptr);
  // Start shows once the run found nothing to patch.
  const auto status = [&] {
    auto* label = Control<win32::TVaskLabel>("STATUS");
    return label != nullptr ? std::string(label->Text().begin(), label->Text().end()) : "";
  };
  ASSERT_TRUE(WaitUntil([&] { return start->Visible(); }, std::chrono::seconds(30)))
      << "status: " << status();
  Drain();
  EXPECT_TRUE(start->Enabled()) << "the run failed";
  // The language file for a language without an entry of its own.
  ASSERT_NE(Control<win32::TVaskLabel>("STATUS"), nullptr);
  EXPECT_EQ(Control<win32::TVaskLabel>("STATUS")->Text(), L"Servidor atualizado");

  struct ButtonCase {
    const char* name;
    const char* picture;
    POINT at;
  };
  const ButtonCase buttons[] = {
      {"START", "BTNJOGAR.png", {521, 361}},    {"EXIT", "BTNFECH.png", {624, 361}},
      {"WEBSITE", "BTNSITE.png", {500, 134}},   {"COMMUNITY", "BTNCOMUNIDADE.png", {519, 244}},
      {"REGISTER", "BTNCRIAR.png", {519, 299}}, {"DISCORD", "BTNDISCORD.png", {560, 134}},
      {"SETUP", "BTNSETUP.png", {620, 134}},
  };
  for (const ButtonCase& row : buttons) {
    SCOPED_TRACE(row.name);
    win32::TVaskButton* button = Button(row.name);
    ASSERT_NE(button, nullptr);
    const win32::TPicture picture = Picture(row.picture);
    ASSERT_NE(picture, nullptr);
    const RECT bounds = button->Bounds();
    EXPECT_EQ(bounds.left, row.at.x);
    EXPECT_EQ(bounds.top, row.at.y);
    EXPECT_EQ(bounds.right - bounds.left, static_cast<LONG>(picture->GetWidth()));
    EXPECT_EQ(bounds.bottom - bounds.top, static_cast<LONG>(picture->GetHeight()));
    EXPECT_TRUE(button->Visible());
  }

  // The screen once Start is painted over the grey "wait" picture of the
  // background.
  const win32::TPicture background = Picture("BGCLEAN.bmp");
  const win32::TPicture jogar = Picture("BTNJOGAR.png");
  ASSERT_NE(background, nullptr);
  ASSERT_NE(jogar, nullptr);
  const uint32_t start_face = win32::PixelColour(*jogar, 20, 25);
  std::unique_ptr<Gdiplus::Bitmap> shot;
  WaitUntil([&] {
    UpdateWindow(form.Handle());
    shot = Screen(window);
    return Near(win32::PixelColour(*shot, 541, 386), start_face);
  });
  fs::create_directories(ArtifactsFolder());
  const fs::path kept = ArtifactsFolder() / "win32_window_real_skin.png";
  EXPECT_TRUE(test::SavePng(*shot, kept.wstring())) << kept.string();
  RecordProperty("screenshot", kept.string());

  EXPECT_TRUE(Near(win32::PixelColour(*shot, 541, 386), start_face));
  EXPECT_FALSE(Near(win32::PixelColour(*background, 541, 386), start_face));
  // The desktop where the frame was cut away.
  for (const POINT out : {POINT{1, 1}, POINT{2, 200}, POINT{704, 454}}) {
    EXPECT_EQ(win32::PixelColour(*shot, out.x, out.y), 0u) << out.x << "," << out.y;
  }
  // The background where no control covers it, pixel for pixel.
  for (const POINT at : {POINT{100, 60}, POINT{600, 50}, POINT{400, 20}, POINT{3, 200},
                         POINT{690, 300}, POINT{100, 447}}) {
    EXPECT_TRUE(
        Near(win32::PixelColour(*shot, at.x, at.y), win32::PixelColour(*background, at.x, at.y)))
        << at.x << "," << at.y << ": " << std::hex << win32::PixelColour(*shot, at.x, at.y);
  }
  // Each opaque button's own pixel, where the background has another colour.
  for (const ButtonCase& row : buttons) {
    const win32::TPicture picture = Picture(row.picture);
    Gdiplus::Color inside;
    picture->GetPixel(20, 25, &inside);
    if (inside.GetAlpha() != 255 || std::string(row.name) == "START") continue;
    const uint32_t face = win32::PixelColour(*picture, 20, 25);
    EXPECT_TRUE(Near(win32::PixelColour(*shot, row.at.x + 20, row.at.y + 25), face)) << row.name;
    EXPECT_FALSE(Near(win32::PixelColour(*background, row.at.x + 20, row.at.y + 25), face))
        << row.name;
  }
}

}  // namespace
}  // namespace vask
