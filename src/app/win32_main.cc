// vaskpatcher.exe: the patcher with its skinned window on Windows. Its
// command line is the one the self-update relies on: "@vask_dbg",
// "@qldcqt FILE" or "@ucu" as the first argument, anything else for a normal
// run. The client folder is the executable's folder and the configuration
// is the one built into the executable or the ".conf" file beside it.

#include <string>
#include <vector>

#include "app/win32_front_end.h"
#include "platform/fs.h"
#include "platform/locale.h"
#include "platform/process.h"
#include "startup/startup.h"

int main(int argc, char** argv) {
  using namespace vask;
  TStartupParams params;
  for (const std::string& word : NativeArguments(argc, argv)) {
    params.Args.push_back(Utf8ToAnsi(word));
    params.NativeArgs.push_back(word);
  }
  params.Build = CompiledPatcherBuild(true);
  params.ExePath = ExecutablePath();
  if (params.ExePath.empty()) return kStartupFailed;

  TWin32FrontEnd front_end;
  return RunStartup(params, front_end);
}
