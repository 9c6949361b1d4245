/*
 * Keeps a web view hidden until its page has loaded. Each loading report that ends in success or
 * failure goes to LoadFinished, which shows the view or hides it.
 */
#include "ui/qt/notice_box.h"

#include <QUrl>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>

#include "ui/qt/qt_text.h"

namespace vask {

TVaskNoticeBox::TVaskNoticeBox(QWidget* Parent) : QWebEngineView(Parent) {
  hide();
  // A page the server answers with an error status counts as failed too.
  connect(page(), &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
    if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
      LoadFinished(false);
    } else if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
      LoadFinished(!info.isErrorPage() &&
                   !(info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain &&
                     info.errorCode() >= 400));
    }
  });
}

void TVaskNoticeBox::Navigate(const std::string& URL) { load(QUrl(Utf8Text(URL))); }

void TVaskNoticeBox::LoadFinished(bool Ok) {
  if (!Ok) {
    // Nothing clears this flag, so a later load that succeeds returns early below and the box
    // stays hidden.
    fNavigationFailed = true;
    page()->triggerAction(QWebEnginePage::Stop);
    hide();
    return;
  }
  if (fNavigationFailed) return;
  show();
  fLoaded = true;
  // Runs only after a load, when there is a document to style; the test covers one without a body.
  page()->runJavaScript(QStringLiteral("if (document.body) document.body.style.border = 'none';"));
}

}  // namespace vask
