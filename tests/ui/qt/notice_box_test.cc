// Notice boxes against the local HTTP test server: shown once the page has
// loaded (its body's border removed), never shown after a failed load.
#include "ui/qt/notice_box.h"

#include <QCoreApplication>
#include <QVariant>
#include <QWebEnginePage>

#include "support/servers.h"
#include "ui/qt/gui_fixture.h"

namespace vask::test {
namespace {

class NoticeBoxTest : public GuiFixture {
 protected:
  void SetUp() override {
    site_.Write("news.html", "<html><body style='border: 5px solid red'><p>News</p></body></html>");
  }

  TVaskNoticeBox* BuildBox(const std::string& URL, const std::string& RootURL) {
    Build("[NoticeBox:News]\nURL='" + URL + "' Left=10 Top=10 Width=100 Height=60\n", 200, 100,
          "RootURL='" + RootURL + "'");
    return Control<TVaskNoticeBox>("NEWS");
  }

  std::string JavaScript(TVaskNoticeBox& Box, const QString& Code) {
    std::string result;
    bool done = false;
    Box.page()->runJavaScript(Code, [&](const QVariant& value) {
      result = value.toString().toStdString();
      done = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return done; }));
    return result;
  }

  TempDir site_;
  HttpTestServer server_{site_.path()};
};

TEST_F(NoticeBoxTest, RelativeAddressLoadsFromTheRootAndShows) {
  ASSERT_TRUE(server_.ok());
  TVaskNoticeBox* box = BuildBox("news.html", server_.url());
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isHidden());
  ASSERT_TRUE(WaitUntil([&] { return box->Loaded() || box->NavigationFailed(); },
                        std::chrono::seconds(30)));
  EXPECT_FALSE(box->NavigationFailed());
  EXPECT_FALSE(box->isHidden());
  EXPECT_EQ(box->url().toString().toStdString(), server_.url() + "news.html");
  EXPECT_EQ(box->geometry(), QRect(10, 10, 100, 60));
  ASSERT_TRUE(WaitUntil([&] {
    return JavaScript(*box, "getComputedStyle(document.body).borderTopStyle") == "none";
  }));
}

TEST_F(NoticeBoxTest, FailedLoadKeepsTheBoxHiddenForGood) {
  ASSERT_TRUE(server_.ok());
  // A page the server does not have, and a port nobody listens on.
  for (const std::string& url :
       {server_.url() + "missing.html", std::string("http://127.0.0.1:1/")}) {
    TVaskNoticeBox* box = BuildBox(url, "");
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return box->NavigationFailed(); }, std::chrono::seconds(30)))
        << url;
    EXPECT_TRUE(box->isHidden());
    // A later page that loads does not bring it back.
    box->Navigate(server_.url() + "news.html");
    WaitUntil([&] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_TRUE(box->isHidden()) << url;
    invoker_.Cancel();
    actions_.form = nullptr;
    form_.reset();
    main_.reset();
  }
}

}  // namespace
}  // namespace vask::test
