#include "config/embed_options.h"

#include <algorithm>
#include <string_view>

#include "platform/fs.h"
#include "platform/random.h"
#include "platform/text.h"

namespace vask {

namespace {

// Every occurrence, scanning left to right once: what a removal joins
// together is not looked at again.
std::string RemoveAll(const std::string& text, std::string_view piece) {
  std::string result;
  result.reserve(text.size());
  size_t from = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, from)) {
    result.append(text, from, at - from);
    from = at + piece.size();
  }
  result.append(text, from, std::string::npos);
  return result;
}

// The dot is part of the result: "Song.MP3" gives ".mp3", a name without a dot gives "". Only
// ASCII letters are lowered.
std::string LowerCaseExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return std::string();
  std::string extension = name.substr(dot);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

}  // namespace

// The order matters. Slashes are turned first so that "../" is caught as well, and "..\" goes
// before ".\", which would otherwise eat its end and leave a lone dot. "../music/./a.mp3" becomes
// "music\a.mp3".
std::string NormalizeMusicPath(const std::string& path) {
  std::string normal = TrimBlanks(path);
  std::replace(normal.begin(), normal.end(), '/', '\\');
  normal = RemoveAll(normal, "..\\");
  return RemoveAll(normal, ".\\");
}

void TOptionsMain::Parse(const TValueList& ValueList) {
  fRootURL = ValueList.GetAsString("RootURL");
  fRemoteConfigFile = ValueList.GetAsString("RemoteConfigFile");
  fTimeOut = static_cast<uint32_t>(ValueList.GetAsInteger("TimeOut"));
  fStatusFile = ValueList.GetAsString("StatusFile");
  fDefaultGRF = ValueList.GetAsString("DefaultGRF");
  fClientEXE = ValueList.GetAsString("ClientEXE");
  fClientParameter = ValueList.GetAsString("ClientParameter");
  fFinishOnConnectionFailure = ValueList.GetAsBoolean("FinishOnConnectionFailure");
  fReleaseKeys = ValueList.GetAsString("ReleaseKeys");
}

// No key sets the width or height; both stay 0.
void TOptionsWindow::Parse(const TValueList& ValueList) {
  fAutoResize = true;
  fStyle = ValueList.GetAsString("Style");
  fBackground = ValueList.GetAsString("Background");
  fDragHandling = ValueList.GetAsBoolean("DragHandling");
  fFadeOnDrag = ValueList.GetAsBoolean("FadeOnDrag");
}

void TOptionsBGM::Parse(const TValueList& ValueList) {
  fFile = ValueList.GetAsString("File");
  fLoop = ValueList.GetAsBoolean("Loop");
  // Clamped before it is narrowed to 8 bits: 300 becomes 100, where a bare cast would give 44. A
  // missing key reads as 0 and becomes 2.
  fVolume = static_cast<uint8_t>(std::clamp(ValueList.GetAsInteger("Volume"), 2, 100));
  fDirectory = ValueList.GetAsString("Directory");

  if (!TrimBlanks(fFile).empty()) AddMusicFile(fFile);

  const std::string directory = TrimBlanks(fDirectory);
  if (directory.empty()) return;
  BGMList.clear();  // a folder replaces a single file
  fDirectory = directory;
  ScanMusicFolder();
  // Runs however the scan ended, including when the folder could not be entered.
  SetCurrentDir(fClientFolder);
}

// One leading "\" is dropped so that "\music\a.mp3" starts at the client folder. A colon marks a
// path with a drive, which is kept as it is; others get the client folder in front.
void TOptionsBGM::AddMusicFile(const std::string& path) {
  std::string file = NormalizeMusicPath(path);
  if (!file.empty() && file[0] == '\\') file.erase(0, 1);
  if (file.empty()) return;  // nothing left to name a file
  if (file.find(':') == std::string::npos) file = fClientFolder + file;
  BGMList.push_back(std::move(file));
}

void TOptionsBGM::ScanMusicFolder() {
  fDirectory = NormalizeMusicPath(fDirectory);
  if (!fDirectory.empty() && fDirectory[0] == '\\') fDirectory.erase(0, 1);
  // An empty folder name, or one we cannot enter, must not make us list
  // whatever folder happens to be current.
  if (fDirectory.empty()) return;
  if (fDirectory.back() != '\\') fDirectory += '\\';
  // The folder is entered by its name as written, while AddMusicFile puts the client folder before
  // relative paths. For a relative name, the current folder must therefore be the client folder
  // when parsing starts.
  if (!SetCurrentDir(fDirectory)) return;

  Result<std::vector<DirEntry>> entries = ListDirectory(GetCurrentDir());
  if (!entries.ok()) return;
  for (const DirEntry& entry : *entries) {
    if (entry.is_directory) continue;
    const std::string extension = LowerCaseExtension(entry.name);
    if (extension == ".mp3" || extension == ".ogg" || extension == ".wav") {
      AddMusicFile(fDirectory + entry.name);
    }
  }
}

std::string TOptionsBGM::BGM() const {
  if (BGMList.empty()) return std::string();
  // The empty case has to return earlier, as a remainder by zero is undefined. Each call draws
  // anew, so two calls may name different files.
  return BGMList[RandomBelow(16777215) % BGMList.size()];
}

void TOptionsMisc::Parse(const TValueList& ValueList) {
  fTitle = ValueList.GetAsString("Title");
  fHideProgressBarWhenFinish = ValueList.GetAsBoolean("HideProgressBarWhenFinish");
}

// BGM gets the client folder before Load runs, because its Parse already builds full paths from
// it.
TEmbedOptions::TEmbedOptions(TModularEngine& Parser, const std::string& ClientFolder)
    : BGM(ClientFolder) {
  Load(Parser);
}

void TEmbedOptions::Load(TModularEngine& Parser) {
  // Names are compared exactly, in upper case.
  for (const TSection* section : Parser.GetByType(mtConfig)) {
    const std::string& name = section->Name();
    if (name == "MAIN") {
      Main.Parse(section->Values);
    } else if (name == "WINDOW") {
      Window.Parse(section->Values);
    } else if (name == "BGM") {
      BGM.Parse(section->Values);
    } else if (name == "MISC") {
      Misc.Parse(section->Values);
    }
  }
}

}  // namespace vask
