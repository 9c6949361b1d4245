// The remote configuration file the server operator publishes: a plain INI
// text read by TMemIni and turned into typed values by TRemoteOptions.
//
// TMemIni reads its whole stream once, in the constructor; the stream stays
// the caller's and is not used afterwards. Texts are kept as ANSI bytes: a
// UTF-8 or UTF-16 text (marked by its byte-order mark) is converted on the
// way in. Neither class is safe for concurrent use; once loaded, the values
// may be read from any one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/stream.h"

namespace vask {

// A read-only INI reader over a stream. Section and entry names are compared
// without regard to ASCII letter case; the first section of a name and the
// first entry of a name in it win.
class TMemIni {
 public:
  explicit TMemIni(Stream& AData);
  virtual ~TMemIni();
  TMemIni(const TMemIni&) = delete;
  TMemIni& operator=(const TMemIni&) = delete;

  // The section's lines ("name=value", or a stored line without "="); empty
  // when the section is absent.
  void ReadSectionValues(const std::string& Section, std::vector<std::string>& Strings) const;
  // The entry names of the section, in file order.
  void ReadSection(const std::string& Section, std::vector<std::string>& Strings) const;
  // Every section name, in file order.
  void ReadSections(std::vector<std::string>& Strings) const;
  // The entry's value, or `Default` when the section or the entry is absent.
  std::string ReadString(const std::string& Section, const std::string& Ident,
                         const std::string& Default) const;

  // The file is never written back: these do nothing.
  void WriteString(const std::string& Section, const std::string& Ident, const std::string& Value);
  void DeleteKey(const std::string& Section, const std::string& Ident);
  void EraseSection(const std::string& Section);
  void UpdateFile();

 private:
  struct TIniSection {
    std::string Name;
    std::vector<std::string> Lines;
  };
  const TIniSection* FindSection(const std::string& name) const;

  std::vector<TIniSection> FSections;
  Stream* FData;  // not owned; read in the constructor only
};

struct TStar {
  std::string Sum;
  std::string Name;
  std::string Path;
};

// The patcher builds a server can publish, each under keys of its own: a
// Linux program must never be replaced by a Windows one, nor a console
// build by a window build.
enum class TPatcherBuild : uint8_t {
  kWindowsWindow,   // PatcherSum, PatcherPath
  kWindowsConsole,  // PatcherSumWindowsCli, PatcherPathWindowsCli
  kLinuxWindow,     // PatcherSumLinux, PatcherPathLinux
  kLinuxConsole,    // PatcherSumLinuxCli, PatcherPathLinuxCli
};

// The build an executable is: the operating system it was compiled for,
// with its window or without. Each main() says which it is.
constexpr TPatcherBuild CompiledPatcherBuild(bool Window) {
#ifdef _WIN32
  return Window ? TPatcherBuild::kWindowsWindow : TPatcherBuild::kWindowsConsole;
#else
  return Window ? TPatcherBuild::kLinuxWindow : TPatcherBuild::kLinuxConsole;
#endif
}

// What the server publishes for one build: the CRC-32 of the build and the
// path, below file_url, of the package that holds it. An empty sum means
// that build is not published.
struct TPublishedPatcher {
  std::string Sum;
  std::string Path;
};

class TRemoteOptions : public TMemIni {
 public:
  explicit TRemoteOptions(Stream& AData) : TMemIni(AData) {}

  // Reads the values from the sections Main, Patch, Stars and Misc. Call once.
  void Load();

  bool Allow() const { return fAllow; }
  const std::string& FileURl() const { return fFileURL; }
  const std::string& Policy_Msg() const { return fPolicy_Msg; }
  bool ForceStart() const { return fForceStart; }
  const std::string& ClientSum() const { return fClientSum; }
  const std::string& PatcherSum() const { return fPatcherSum; }
  const std::string& ClientPath() const { return fClientPath; }
  const std::string& PatcherPath() const { return fPatcherPath; }
  const std::string& PatchList() const { return fPatchList; }
  // Further download bases ("mirrors" in [Main], separated by blanks), tried
  // after file_url in their order.
  const std::vector<std::string>& Mirrors() const { return fMirrors; }
  // The checksum file below RootURL ("Checksums" in [Patch]); empty for none.
  const std::string& Checksums() const { return fChecksums; }
  // What the client should be, below RootURL ("ClientManifest" in [Patch]),
  // for a repair; empty when the server publishes none. Its objects lie
  // under file_url and each mirror, in "objects/".
  const std::string& ClientManifest() const { return fClientManifest; }
  // The sum and path published for `Build`; for the Windows window build
  // these are PatcherSum and PatcherPath.
  TPublishedPatcher PublishedPatcher(TPatcherBuild Build) const;
  uint8_t StarCount() const { return fStarCount; }
  uint8_t FragmentLimit() const { return fFragmentLimit; }

  // One record per further client file; StarCount() of them.
  std::vector<TStar> Stars;

 private:
  bool fAllow = true;
  std::string fFileURL;
  std::string fPolicy_Msg;
  bool fForceStart = false;
  std::string fClientSum;
  std::string fPatcherSum;
  std::string fClientPath;
  std::string fPatcherPath;
  std::string fPatchList;
  std::vector<std::string> fMirrors;
  std::string fChecksums;
  std::string fClientManifest;
  // The other builds' keys, by build.
  TPublishedPatcher fWindowsConsole;
  TPublishedPatcher fLinuxWindow;
  TPublishedPatcher fLinuxConsole;
  uint8_t fStarCount = 0;
  uint8_t fFragmentLimit = 50;
};

}  // namespace vask
