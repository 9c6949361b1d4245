// Fetches the files of one run from the download bases the server names:
// file_url, then each of its mirrors in order. A file comes from the first
// base that serves it whole and, where the checksum file names it, intact.
// A transfer that breaks off or times out is tried again on the same base a
// few times, after a growing pause; a base that gives no connection, goes
// silent for good, answers with a server error or serves a damaged file is
// left for the rest of the run. A base that only lacks the file keeps its
// place for the next one; a mirror of a scheme no client speaks is passed
// over. Every retry and every change of base is shown on the status line.
// When the checksums are a signed release, a file they do not name is not
// fetched at all.
//
// A transfer that broke off leaves its bytes in the client folder, and the
// next try on the same base, in this run or the next, continues after them
// when the server still serves the same version of the file (its validator
// and size); else the file comes whole again. A damaged file is not kept.
//
// Ownership: used by one update thread for one run; owns one client per
// base it has used; the run's services, the checksums and the texts are
// borrowed and outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/language.h"
#include "config/remote_options.h"
#include "pipeline/checksums.h"
#include "pipeline/network.h"
#include "pipeline/run_services.h"

namespace vask {

class TFetcher {
 public:
  // How many times a transfer is tried on one base, and the pause before
  // the first retry, doubled before each further one.
  static constexpr int kAttemptsPerBase = 3;
  static constexpr unsigned kFirstPauseMs = 500;

  // Files go into the target's client folder; `Remote` names the bases,
  // `Checksums` what each published file must hash to.
  TFetcher(TRunServices& Run, const TRunTarget& Target, const TRemoteOptions& Remote,
           const TChecksums& Checksums, const TLanguage& Language);
  TFetcher(const TFetcher&) = delete;
  TFetcher& operator=(const TFetcher&) = delete;
  ~TFetcher();

  // file_url and the mirrors of the remote configuration, in order.
  static std::vector<std::string> BasesOf(const TRemoteOptions& Remote);

  // Deletes what broken transfers kept in `ClientFolder`, for a run that
  // has fetched everything it needs: a kept part nobody continues would
  // stay for good.
  static void DiscardKeptParts(const std::string& ClientFolder);
  // Deletes the kept parts in `ClientFolder` that hold no byte, with their
  // records: nothing of them can be continued. Returns how many files went.
  static size_t DiscardEmptyKeptParts(const std::string& ClientFolder);

  // Progress of every transfer, with a client's meanings; each attempt
  // starts its counts again.
  void SetOnWorkBegin(TEventWorkBegin Handler) { fOnWorkBegin = std::move(Handler); }
  void SetOnWork(TEventWork Handler) { fOnWork = std::move(Handler); }

  // Fetches `Name` (as the patch list or the remote configuration names it,
  // in the ANSI code page) into a new file at `Path`, in the client folder.
  // True when the file there is whole and matches its published checksum;
  // on false nothing is left at `Path`. `Shown` is the name the status
  // texts use.
  bool Fetch(const std::string& Name, const std::string& Path, const std::string& Shown);

  // Whether the bytes fetched into the file at `Path`, whose SHA-256 is
  // `HexDigest`, are what the caller asked for.
  using TCheck = std::function<bool(const std::string& Path, const std::string& HexDigest)>;
  // Fetch for a file whose content the caller can check itself (an object
  // named by its hash in a manifest that was checked already): `Check`
  // takes the place of the published checksums, and a file that fails it
  // is a damaged file of that base. The file is not pushed to the disk
  // before it is renamed: whoever uses it after a restart checks it again.
  bool Fetch(const std::string& Name, const std::string& Path, const std::string& Shown,
             const TCheck& Check);

 private:
  struct TBase;
  struct TPart;
  enum class TAttempt { kDone, kRetry, kNextBase, kLeaveBase, kGiveUp };

  TAttempt Attempt(TBase& Base, const std::string& Name, const std::string& Path,
                   const TCheck& Check);
  // Waits `Ms` unless a stop comes first; false on a stop.
  bool Pause(unsigned Ms) const;

  TRunServices& fRun;
  const std::string fClientFolder;
  const TChecksums& fChecksums;
  const TLanguage& fLanguage;
  std::vector<std::unique_ptr<TBase>> fBases;
  TEventWorkBegin fOnWorkBegin;
  TEventWork fOnWork;
};

}  // namespace vask
