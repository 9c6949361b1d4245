// The window's tests need one application object for the whole run; they
// draw offscreen unless a display platform is asked for.
#include <gtest/gtest.h>

#include <QApplication>

#if defined(__SANITIZE_ADDRESS__)
// The browser engine behind notice boxes frees some of its own objects with
// a sized delete of another size; that is its code, not ours, and reported
// it would end every run that shows a web page.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
// What the browser engine and the font library keep until the process ends.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6WebEngineCore.so\nleak:libfontconfig.so\n";
}
#endif

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The browser engine refuses to run its sandbox as root, which test
  // machines often are.
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
