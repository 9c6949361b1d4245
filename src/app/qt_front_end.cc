#include "app/qt_front_end.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QMetaObject>
#include <QUrl>

#include "platform/elevation.h"
#include "platform/fs.h"
#include "platform/locale.h"
#include "platform/process.h"
#include "startup/app_paths.h"
#include "ui/music.h"
#include "ui/qt/launcher_entry.h"
#include "ui/qt/media_output.h"
#include "ui/qt/qt_text.h"
#include "ui/qt/vask_form.h"
#include "ui/skin.h"

namespace vask {

namespace {

// The toolkit opens addresses and documents in this process's name: an
// elevated run acting for a player has the desktop open them as the player.
void OpenForPlayer(const QUrl& url) {
  if (ActingPlayer() == nullptr) {
    QDesktopServices::openUrl(url);
    return;
  }
  const QString target = url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded);
  (void)OpenWithDesktop(target.toStdString());
}

}  // namespace

TQtFrontEnd::TQtFrontEnd(int& argc, char** argv) : fArgc(argc), fArgv(argv) {}

QApplication& TQtFrontEnd::Application() {
  if (QCoreApplication::instance() == nullptr) {
    // Notice boxes share the window's graphics context.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    fApplication = std::make_unique<QApplication>(fArgc, fArgv);
  }
  if (!fRelay) fRelay = std::make_unique<QObject>();
  return *static_cast<QApplication*>(QCoreApplication::instance());
}

void TQtFrontEnd::MessageBox(const std::string& Text, bool IsError) {
  Application();
  QMessageBox box(IsError ? QMessageBox::Critical : QMessageBox::NoIcon,
                  QString::fromLatin1(kStartupCaption), Utf8Text(Text), QMessageBox::Ok, fForm);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void TQtFrontEnd::ShowMessage(const std::string& Text, bool IsError) {
  MessageBox(AnsiToUtf8(Text), IsError);
}

void TQtFrontEnd::Alert(const std::string& text) { MessageBox(text, false); }

void TQtFrontEnd::ShowMessage(const std::string& Text) { MessageBox(AnsiToUtf8(Text), false); }

int TQtFrontEnd::RunNormal(TMainObject& Main, TConfStream& Archive) {
  Application();
  int exit_code = 0;
  {
    TVaskForm form(Main.WindowContext(), Archive, std::make_unique<TLauncherEntrySink>());
    if (form.BackgroundFailed()) {
      ShowMessage(kBackgroundFailedText, false);
      fInvoker.Cancel();
      return kStartupFailed;
    }
    fForm = &form;
    Main.SetShutdownHandler([this] {
      if (fForm != nullptr) fForm->close();
    });
    // The end of a run flashes the window's taskbar entry.
    QObject* relay = fRelay.get();
    Main.Worker()->SetOnFinished([this, relay] {
      QMetaObject::invokeMethod(
          relay,
          [this] {
            if (fForm != nullptr) QApplication::alert(fForm);
          },
          Qt::QueuedConnection);
    });
    form.show();  // the first show starts the worker

    TVaskPlayer* playing = nullptr;
    TVaskPlayer player(Main.LocalOptions->BGM, [&playing] {
      return std::make_unique<TQtMediaOutput>([&playing](int state) {
        if (playing != nullptr) playing->PlayStateChange(state);
      });
    });
    playing = &player;
    player.Play();

    if (form.BackgroundUndecodable()) {
      // Told once the loop runs, so that the window keeps working (and can
      // be closed) behind the notice.
      QMetaObject::invokeMethod(
          relay, [this] { ShowMessage(kBackgroundFailedText, false); }, Qt::QueuedConnection);
    }
    exit_code = QApplication::exec();
    // Nothing reaches the window any more: events still coming from the
    // pipeline are dropped while it winds down.
    fInvoker.Cancel();
    playing = nullptr;
    fForm = nullptr;
  }
  return exit_code;
}

void TQtFrontEnd::Open(const std::string& Target, bool) {
  if (Target.empty()) return;
  if (IsAddress(Target)) {
    OpenForPlayer(QUrl(ConfigText(Target)));
    return;
  }
  // A program or a document, relative to the patcher's folder.
  const std::string path = IsPathSeparator(Target[0]) ? Target : AppPath() + Target;
  const std::string native = ToNativePath(path);
  if (FileExists(path) && IsProgram(path)) {
    StartClientProgram(path, "");
    return;
  }
  OpenForPlayer(QUrl::fromLocalFile(Utf8Text(native)));
}

void TQtFrontEnd::StartClient(const std::string& Program, const std::string& Parameters) {
  // A client that cannot start still ends the patcher: nothing to show.
  StartClientProgram(Program, Parameters);
}

void TQtFrontEnd::Minimize() {
  if (fForm != nullptr) fForm->showMinimized();
}

void TQtFrontEnd::Shutdown() {
  if (fForm != nullptr) fForm->close();
}

bool TQtFrontEnd::Navigate(const std::string& Control, const std::string& URL) {
  return fForm != nullptr && fForm->Navigate(Control, URL);
}

}  // namespace vask
