// A notice box: a web page (usually the server's news) on the window. It
// stays hidden until its page has loaded, and for good once a load failed.
#pragma once

#include <QWebEngineView>
#include <string>

#include "ui/qt/controls.h"

namespace vask {

class TVaskNoticeBox final : public QWebEngineView, public TVaskComponent {
 public:
  explicit TVaskNoticeBox(QWidget* Parent);

  const std::string& Name() const { return fName; }
  void SetName(std::string Name) { fName = std::move(Name); }
  // Opens `URL` (UTF-8), used as it is.
  void Navigate(const std::string& URL);
  bool NavigationFailed() const { return fNavigationFailed; }
  // Whether a page has loaded and shows.
  bool Loaded() const { return fLoaded; }

 private:
  void LoadFinished(bool Ok);

  std::string fName;
  bool fNavigationFailed = false;
  bool fLoaded = false;
};

}  // namespace vask
