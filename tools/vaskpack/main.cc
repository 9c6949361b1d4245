// vaskpack: configuration archives, embedding, patches, GRF, release
// signatures, RGZ and state files for the operator. `vaskpack FAMILY ...`
// runs one command family.
#include <cstdio>
#include <new>
#include <string>

#include "checksums_command.h"
#include "command.h"
#include "conf_command.h"
#include "embed_command.h"
#include "grf_command.h"
#include "patch_command.h"
#include "platform/console.h"
#include "platform/locale.h"
#include "platform/process.h"
#include "release_command.h"
#include "rgz_command.h"
#include "state_command.h"

namespace vask::pack {

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"checksums", kChecksumsUsage, RunChecksums},
      {"conf", kConfUsage, RunConf},
      {"embed", kEmbedUsage, RunEmbed},
      {"grf", kGrfUsage, RunGrfCommand},
      {"patch", kPatchUsage, RunPatch},
      {"release", kReleaseUsage, RunRelease},
      {"rgz", kRgzUsage, RunRgz},
      {"state", kStateUsage, RunState},
  };
  return commands;
}

namespace {

std::string AllUsages() {
  std::string usages;
  for (const Command& command : Commands()) {
    if (!usages.empty()) usages += " | ";
    usages += command.usage;
  }
  return usages;
}

}  // namespace

}  // namespace vask::pack

int main(int argc, char** argv) {
  using namespace vask::pack;
  // File contents and listings go out byte for byte.
  vask::SetBinaryStandardOutput();
  // As the system hands them over (on Windows the wide command line, whose
  // characters the narrow one would have best-fitted), in the code page's
  // spelling every path and name here is in, as the patcher's own.
  Args words;
  for (const std::string& word : vask::NativeArguments(argc, argv)) {
    words.push_back(vask::Utf8ToAnsi(word));
  }
  if (words.empty()) return UsageError(AllUsages());
  if (words[0] == "help" || words[0] == "--help" || words[0] == "-h") {
    for (const Command& command : Commands()) std::printf("vaskpack %s\n", command.usage);
    return kExitOk;
  }
  for (const Command& command : Commands()) {
    if (words[0] != command.name) continue;
    // Every failure comes back as a value but running out of memory.
    try {
      return command.run(Args(words.begin() + 1, words.end()));
    } catch (const std::bad_alloc&) {
      return Fail("out of memory");
    }
  }
  return UsageError(AllUsages());
}
