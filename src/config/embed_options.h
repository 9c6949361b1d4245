// The option records built from the CONFIG sections of config.ini: Main,
// Window, BGM and Misc. TEmbedOptions owns the four records; it reads the
// parser only while it is constructed and keeps no reference to it.
//
// The records are filled once at start-up and read-only afterwards, except
// that a button may replace the client executable and its parameters. Not
// safe for concurrent writes; reads from several threads are fine once
// start-up is over.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "config/modular_engine.h"
#include "config/value.h"

namespace vask {

class TOptionsSection {
 public:
  TOptionsSection() = default;
  TOptionsSection(const TOptionsSection&) = delete;
  TOptionsSection& operator=(const TOptionsSection&) = delete;
  virtual ~TOptionsSection() = default;

  // Reads the record's keys; a missing key gives "", 0 or false.
  virtual void Parse(const TValueList& ValueList) = 0;
};

class TOptionsMain final : public TOptionsSection {
 public:
  void Parse(const TValueList& ValueList) override;

  // Base address of the remote files, used exactly as written.
  const std::string& RootURL() const { return fRootURL; }
  const std::string& RemoteConfigFile() const { return fRemoteConfigFile; }
  uint32_t TimeOut() const { return fTimeOut; }
  const std::string& StatusFile() const { return fStatusFile; }
  const std::string& DefaultGRF() const { return fDefaultGRF; }
  const std::string& ClientEXE() const { return fClientEXE; }
  const std::string& ClientParameter() const { return fClientParameter; }
  bool FinishOnConnectionFailure() const { return fFinishOnConnectionFailure; }
  // The minisign public keys ("RW...", blank-separated) whose signature a
  // release must carry; empty for a patcher that checks none.
  const std::string& ReleaseKeys() const { return fReleaseKeys; }

  // A button may name another client to start.
  void SetClientEXE(std::string value) { fClientEXE = std::move(value); }
  void SetClientParameter(std::string value) { fClientParameter = std::move(value); }

 private:
  std::string fRootURL;
  std::string fRemoteConfigFile;
  uint32_t fTimeOut = 0;
  std::string fStatusFile;
  std::string fDefaultGRF;
  std::string fClientEXE;
  std::string fClientParameter;
  bool fFinishOnConnectionFailure = false;
  std::string fReleaseKeys;
};

class TOptionsWindow final : public TOptionsSection {
 public:
  void Parse(const TValueList& ValueList) override;

  // True once a Window section was read: the window takes its background's size.
  bool AutoResize() const { return fAutoResize; }
  const std::string& Style() const { return fStyle; }
  uint16_t Width() const { return fWidth; }
  uint16_t Height() const { return fHeight; }
  bool DragHandling() const { return fDragHandling; }
  const std::string& Background() const { return fBackground; }
  bool FadeOnDrag() const { return fFadeOnDrag; }

 private:
  bool fAutoResize = false;
  std::string fStyle;
  uint16_t fWidth = 0;
  uint16_t fHeight = 0;
  bool fDragHandling = false;
  std::string fBackground;
  bool fFadeOnDrag = false;
};

// Background music. Paths are program paths with "\" between folders;
// relative ones are made absolute against the client folder.
class TOptionsBGM final : public TOptionsSection {
 public:
  // `ClientFolder`, with a trailing separator, is where relative music
  // paths start.
  explicit TOptionsBGM(std::string ClientFolder) : fClientFolder(std::move(ClientFolder)) {}

  // Also builds BGMList; with a Directory it changes the process's current
  // folder while it scans and leaves it at the client folder.
  void Parse(const TValueList& ValueList) override;

  const std::string& BGMFile() const { return fFile; }
  bool Loop() const { return fLoop; }
  uint8_t Volume() const { return fVolume; }  // 2 to 100 once parsed
  const std::string& Directory() const { return fDirectory; }
  // A randomly chosen entry of BGMList, or "" when it is empty.
  std::string BGM() const;

  // Absolute paths of the candidate music files.
  std::vector<std::string> BGMList;

 private:
  void AddMusicFile(const std::string& path);
  void ScanMusicFolder();

  std::string fClientFolder;
  std::string fFile;
  bool fLoop = false;
  uint8_t fVolume = 0;
  std::string fDirectory;
};

class TOptionsMisc final : public TOptionsSection {
 public:
  void Parse(const TValueList& ValueList) override;

  const std::string& Title() const { return fTitle; }
  bool HideProgressBarWhenFinish() const { return fHideProgressBarWhenFinish; }

 private:
  std::string fTitle;
  bool fHideProgressBarWhenFinish = false;
};

// Trims blanks and control characters, turns "/" into "\", then drops every
// "..\" and every ".\" so that a music path cannot climb out of its folder.
std::string NormalizeMusicPath(const std::string& path);

class TEmbedOptions {
 public:
  // `ClientFolder` (with a trailing separator) is where relative paths of
  // the configuration start.
  TEmbedOptions(TModularEngine& Parser, const std::string& ClientFolder);
  TEmbedOptions(const TEmbedOptions&) = delete;
  TEmbedOptions& operator=(const TEmbedOptions&) = delete;

  // Fills each record from the CONFIG section of its name; other sections
  // are skipped.
  void Load(TModularEngine& Parser);

  TOptionsMain Main;
  TOptionsWindow Window;
  TOptionsBGM BGM;
  TOptionsMisc Misc;
};

}  // namespace vask
