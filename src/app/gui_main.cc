// vaskpatcher: the patcher with its skinned window. Its command line is the
// one the self-update relies on: "@vask_dbg", "@qldcqt FILE" or "@ucu" as
// the first argument, anything else for a normal run. The client folder is
// the executable's folder and the configuration is the one built into the
// executable or the ".conf" file beside it.

#include <string>

#include "app/qt_front_end.h"
#include "platform/fs.h"
#include "platform/locale.h"
#include "startup/startup.h"

int main(int argc, char** argv) {
  using namespace vask;
  TStartupParams params;
  for (int i = 1; i < argc; ++i) {
    params.Args.push_back(Utf8ToAnsi(argv[i]));
    params.NativeArgs.push_back(argv[i]);
  }
  params.Build = CompiledPatcherBuild(true);
  params.ExePath = ExecutablePath();
  if (params.ExePath.empty()) return kStartupFailed;

  TQtFrontEnd front_end(argc, argv);
  return RunStartup(params, front_end);
}
