// A real operator's Thor skin folder (config.ini, its languages, scripts and
// pictures as shipped) built into a configuration archive and shown, its
// update run against a file:// server with nothing to patch. The picture
// of the finished window is kept in the build's test-artifacts folder.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPixmap>
#include <QRegularExpression>

#include "ui/qt/gui_fixture.h"

namespace vask::test {
namespace {

const QString kSkin = QStringLiteral(VASK_REAL_FIXTURES_DIR "/thor-client/socero-Configuration");

class RealSkinTest : public GuiFixture {
 protected:
  void SetUp() override {
    if (!QFile::exists(kSkin + "/config.ini")) {
      GTEST_SKIP() << "no real skin at " << kSkin.toStdString();
    }
    // The skin as the operator's tool would pack it: every file, by its
    // path below the folder.
    QDirIterator files(kSkin, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
      const QString path = files.next();
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
      const QString name = QDir(kSkin).relativeFilePath(path);
      if (name == "config.ini") {
        config_ = file.readAll().toStdString();
      } else {
        AddFile(name.toStdString(), file.readAll().toStdString());
      }
    }
    background_.load(kSkin + "/images/BGCLEAN.bmp");
    ASSERT_FALSE(background_.isNull());
  }

  // config.ini with its server and notice pages moved to `Server`
  // (file://), everything else as shipped.
  std::string ConfigFor(const std::string& Server) const {
    QString text = QString::fromStdString(config_);
    text.replace(QRegularExpression("^RootURL=.*$", QRegularExpression::MultilineOption),
                 QString::fromStdString("RootURL='file://" + Server + "'"));
    text.replace(QRegularExpression("^URL=.*$", QRegularExpression::MultilineOption),
                 QString::fromStdString("URL='file://" + Server + "news.html'"));
    return text.toStdString();
  }

  std::string config_;
  QImage background_;
};

QImage Picture(const char* Name) { return QImage(kSkin + "/images/" + Name); }

TEST_F(RealSkinTest, ShownAtItsBackgroundsSizeWithItsButtonsWhereConfigIniPutsThem) {
  TempDir server;
  server.Write("main.ini", "[Main]\nallow=true\nfile_url=file://" + server.path() +
                               "\n[Patch]\nPatchList=plist.txt\n");
  server.Write("plist.txt", "");
  server.Write("news.html", "<html><body>news</body></html>\n");
  TVaskForm& form = BuildConfig(ConfigFor(server.path()));
  EXPECT_FALSE(form.BackgroundFailed());
  EXPECT_EQ(form.size(), QSize(705, 455));
  EXPECT_EQ(form.windowTitle(), QString("SOCERO - Official Cronus Project"));
  // The bitmap's corner colour (its three-pixel frame) is cut away.
  const QRegion mask = form.mask();
  for (const QPoint out : {QPoint(0, 0), QPoint(2, 200), QPoint(704, 454), QPoint(350, 453)}) {
    EXPECT_FALSE(mask.contains(out)) << out.x() << "," << out.y();
  }
  for (const QPoint in : {QPoint(3, 200), QPoint(350, 100), QPoint(701, 451)}) {
    EXPECT_TRUE(mask.contains(in)) << in.x() << "," << in.y();
  }

  form.show();
  TVaskButton* start = Button("START");
  ASSERT_NE(start, nullptr);
  // Start shows once the run found nothing to patch.
  ASSERT_TRUE(WaitUntil([&] { return start->isVisible(); }, std::chrono::seconds(30)));
  Drain();
  EXPECT_TRUE(start->Enabled()) << "the run failed";
  // The language file for a language without an entry of its own.
  ASSERT_NE(Control<TVaskLabel>("STATUS"), nullptr);
  EXPECT_EQ(Control<TVaskLabel>("STATUS")->text(), QString("Servidor atualizado"));

  struct ButtonCase {
    const char* name;
    const char* picture;
    QPoint at;
  };
  const ButtonCase buttons[] = {
      {"START", "BTNJOGAR.png", {521, 361}},    {"EXIT", "BTNFECH.png", {624, 361}},
      {"WEBSITE", "BTNSITE.png", {500, 134}},   {"COMMUNITY", "BTNCOMUNIDADE.png", {519, 244}},
      {"REGISTER", "BTNCRIAR.png", {519, 299}}, {"DISCORD", "BTNDISCORD.png", {560, 134}},
      {"SETUP", "BTNSETUP.png", {620, 134}},
  };
  for (const ButtonCase& row : buttons) {
    SCOPED_TRACE(row.name);
    TVaskButton* button = Button(row.name);
    ASSERT_NE(button, nullptr);
    const QImage picture = Picture(row.picture);
    EXPECT_EQ(button->geometry(), QRect(row.at, picture.size()));
    EXPECT_TRUE(button->isVisible());
  }

  const QImage shot = form.grab().toImage().convertToFormat(QImage::Format_RGB32);
  QDir().mkpath(VASK_BINARY_DIR "/test-artifacts");
  const QString kept = VASK_BINARY_DIR "/test-artifacts/qt_window_real_skin.png";
  EXPECT_TRUE(shot.save(kept)) << kept.toStdString();
  RecordProperty("screenshot", kept.toStdString());
  ASSERT_EQ(shot.size(), QSize(705, 455));
  const auto near = [](QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 8 && std::abs(qGreen(a) - qGreen(b)) <= 8 &&
           std::abs(qBlue(a) - qBlue(b)) <= 8;
  };
  // The background where no control covers it, pixel for pixel.
  for (const QPoint at : {QPoint(100, 60), QPoint(600, 50), QPoint(400, 20), QPoint(3, 200),
                          QPoint(690, 300), QPoint(100, 447)}) {
    EXPECT_TRUE(near(shot.pixel(at), background_.pixel(at)))
        << at.x() << "," << at.y() << ": " << std::hex << shot.pixel(at);
  }
  // Each opaque button's own pixel, where the background has another colour.
  for (const ButtonCase& row : buttons) {
    const QImage picture = Picture(row.picture);
    const QPoint inside(20, 25);
    if (qAlpha(picture.pixel(inside)) != 255 || std::string(row.name) == "START") continue;
    EXPECT_TRUE(near(shot.pixel(row.at + inside), picture.pixel(inside))) << row.name;
    EXPECT_FALSE(near(background_.pixel(row.at + inside), picture.pixel(inside))) << row.name;
  }
  // Start over the background's grey "wait" picture; Exit over Start's right end.
  const QImage jogar = Picture("BTNJOGAR.png");
  EXPECT_TRUE(near(shot.pixel(541, 386), jogar.pixel(20, 25)));
  EXPECT_FALSE(near(background_.pixel(541, 386), jogar.pixel(20, 25)));
}

}  // namespace
}  // namespace vask::test
