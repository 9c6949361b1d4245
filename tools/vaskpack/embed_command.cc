// vaskpack embed: copies EXE to OUT with ARCHIVE inside, replacing an
// archive EXE already carries. A Windows program (either build of vaskpack)
// gets it as its RCDATA resource "config" through the resource editor of
// pe_resources.h, so both builds write the same bytes; any other program (the
// Linux patcher) gets it appended behind a trailer.
#include "embed_command.h"

#include <optional>

#include "config/conf_stream.h"
#include "pe_resources.h"
#include "platform/embedded_archive.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/locale.h"
#include "platform/random.h"
#include "platform/stream.h"

namespace vask::pack {

namespace {

struct EmbedOptions {
  std::string exe;
  std::string archive;
  std::string out;
  std::optional<std::string> icon;
  std::optional<std::string> product_name;
  std::optional<std::string> description;
};

std::optional<EmbedOptions> ParseEmbedArgs(const Args& args) {
  EmbedOptions options;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    std::optional<std::string>* target = nullptr;
    if (word == "--icon") {
      target = &options.icon;
    } else if (word == "--product-name") {
      target = &options.product_name;
    } else if (word == "--description") {
      target = &options.description;
    } else if (word.starts_with("--")) {
      return std::nullopt;
    } else {
      positional.push_back(word);
      continue;
    }
    if (i + 1 == args.size() || target->has_value()) return std::nullopt;
    *target = args[++i];
  }
  if (positional.size() != 3) return std::nullopt;
  options.exe = positional[0];
  options.archive = positional[1];
  options.out = positional[2];
  return options;
}

// The operator's text as UTF-16. The tool's words are in the ANSI code
// page on both systems (main converts them as it takes them).
std::u16string ArgumentText(const std::string& text) { return AnsiToUtf16(text); }

Result<std::string> Branded(const EmbedOptions& options, std::string exe,
                            const std::string& archive) {
  auto pe = PeFile::Parse(std::move(exe));
  if (!pe) return Status::Error(options.exe + ": " + pe.message());
  pe->SetResource({ResourceId::Number(kRtRcdata), ResourceId::Text(u"config"), 0, 0, archive});
  if (options.icon) {
    auto ico = ReadWholeFile(*options.icon);
    if (!ico) return ico.status();
    auto images = ParseIcoFile(*ico);
    if (!images) return Status::Error(*options.icon + ": " + images.message());
    const Status status = ReplaceIcon(*pe, *images);
    if (!status) return status;
  }
  if (options.product_name || options.description) {
    VersionStrings strings;
    if (options.product_name) strings.product_name = ArgumentText(*options.product_name);
    if (options.description) strings.file_description = ArgumentText(*options.description);
    const Status status = SetVersionStrings(*pe, strings);
    if (!status) return Status::Error(options.exe + ": " + status.message());
  }
  return pe->Write();
}

// Writes beside OUT and renames over it, so that a reader never sees half a
// program; the copy keeps EXE's permission bits.
Status WriteProgram(const std::string& exe, const std::string& bytes, const std::string& out) {
  TemporaryFile temp(out + ".embed-" + std::to_string(RandomBelow(1000000000)));
  Status status = CopyFile(exe, temp.path(), false);
  if (status) status = WriteWholeFile(temp.path(), bytes);
  if (status) status = RenameFile(temp.path(), out);
  if (status) temp.Keep();
  return status;
}

}  // namespace

int RunEmbed(const Args& args) {
  const std::optional<EmbedOptions> options = ParseEmbedArgs(args);
  if (!options) return UsageError(kEmbedUsage);

  auto archive = ReadWholeFile(options->archive);
  if (!archive) return Fail(archive.message());
  // The patcher would not see a broken archive at all; refuse it here. An
  // empty file would pass the check as a fresh archive, so it is caught
  // first.
  if (archive->empty()) {
    return Fail(options->archive + ": not an ELY archive (the file is empty)");
  }
  MemoryStream bytes(*archive);
  TConfStream check;
  if (!check.Load(bytes)) return Fail(options->archive + ": " + check.LastError());

  auto exe = ReadWholeFile(options->exe);
  if (!exe) return Fail(exe.message());
  if (LooksLikePe(*exe)) {
    auto branded = Branded(*options, std::move(*exe), *archive);
    if (!branded) return Fail(branded.message());
    const Status status = WriteProgram(options->exe, *branded, options->out);
    if (!status) return Fail(status.message());
    return kExitOk;
  }
  if (options->icon || options->product_name || options->description) {
    return Fail(options->exe +
                ": not a Windows program; --icon, --product-name and --description change "
                "Windows resources only (on Linux the desktop file carries name and icon)");
  }
  const Status status = WriteEmbeddedArchive(options->exe, *archive, options->out);
  if (!status) return Fail(status.message());
  return kExitOk;
}

}  // namespace vask::pack
