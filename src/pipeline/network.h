// Download clients: one small interface through which the update pipeline
// fetches every file, by URL, into a stream the caller supplies, reporting
// progress through two optional handlers. CreateConnection picks the client
// by the URL's scheme: HTTP (and HTTPS), FTP, or file:// paths.
//
// Ownership: the caller owns the client it gets and the stream it passes to
// Get; the client writes into the stream only during Get. A client is used
// by one thread at a time, and its handlers run on that thread, inside Get.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/stream.h"

namespace vask {

// Transport kind; the ordinal values are fixed.
enum TNetworkMode { nmHTTP = 0, nmFTP = 1, nmFile = 2 };

class TNetworkComponent;

// How the last fetch of a client ended, for a caller that decides whether
// to try again, elsewhere, or not at all.
enum class TTransferEnd : uint8_t {
  kComplete,      // the whole file arrived
  kNoConnection,  // nobody answered at that address, or not as who it claims to be
  kTimedOut,      // the server went silent
  kBrokenOff,     // the connection ended before the whole file
  kRefused,       // the server answered but did not give the file (LastErrorCode says why)
  kChanged,       // the server sent the rest of another version than the kept part's
  kLocal,         // the caller's stream refused the bytes, or the client could not start
  kStopped,       // the stop flag ended it
};

// A part of a file kept from an earlier fetch of the same URL, with what
// the server said of the file then. A fetch continues after it only when
// the server still serves that version.
struct TKeptPart {
  int64_t Size = 0;       // bytes kept
  std::string Validator;  // the version's name: a strong ETag or the
                          // Last-Modified date (HTTP), the MDTM time (FTP)
  int64_t Total = -1;     // the whole file's size then

  bool Resumable() const { return Size > 0 && !Validator.empty() && Total > Size; }
};

// Where the bytes a fetch writes begin in the file, and which version of
// the file they belong to.
struct TBodyStart {
  int64_t From = 0;       // 0 for the whole file, else the kept part's size
  std::string Validator;  // empty when the server names no version
  int64_t Total = -1;     // the whole file's size, -1 when not declared
};
// Told once per fetch, before the first byte is written (and before a
// success with no bytes at all); false refuses the body.
using TEventBodyStart = std::function<bool(const TBodyStart&)>;

// The total number of bytes of the current transfer when it is known;
// 0 when it is not (handlers ignore values of 0 or less).
using TEventWorkBegin = std::function<void(TNetworkComponent& ASender, int64_t AWorkCountMax)>;
// The bytes received so far in the current transfer: cumulative, not a delta.
using TEventWork = std::function<void(TNetworkComponent& ASender, int64_t AWorkCount)>;

class TNetworkComponent {
 public:
  TNetworkComponent() = default;
  TNetworkComponent(const TNetworkComponent&) = delete;
  TNetworkComponent& operator=(const TNetworkComponent&) = delete;
  virtual ~TNetworkComponent() = default;

  // The protocol's code of the last exchange (HTTP status, FTP reply), or 0.
  virtual int GetLastErrorCode() = 0;
  int LastErrorCode() { return GetLastErrorCode(); }

  // Both handlers are unset after creation; an unset handler is not called.
  virtual void SetOnWorkBegin(TEventWorkBegin Handler) { fOnWorkBegin = std::move(Handler); }
  virtual void SetOnWork(TEventWork Handler) { fOnWork = std::move(Handler); }

  // Fetches the file named by URL and writes its bytes into AData at its
  // current position. True when the whole file was written. On false the
  // stream may hold part of the data; callers discard it.
  bool Get(const std::string& URL, Stream& AData) { return Get(URL, AData, TKeptPart{}, nullptr); }
  // The same, continuing after `Kept` when the server still serves the
  // version it came from and can send the rest (an HTTP range, an FTP
  // restart offset); else the whole file. `OnStart` says which, before the
  // first byte; the caller's stream then holds the kept part (From > 0) or
  // must start empty (From == 0). Progress counts the kept bytes too.
  virtual bool Get(const std::string& URL, Stream& AData, const TKeptPart& Kept,
                   const TEventBodyStart& OnStart) = 0;
  // Fetches into a string; only the file client supports it.
  virtual bool Get(const std::string& URL, std::string& OutPut) = 0;
  virtual void Disconnect() {}
  // How the last Get ended; kComplete exactly when it returned true.
  TTransferEnd LastEnd() const { return fLastEnd; }

  // A flag another thread sets to end the current transfer and every later
  // one early: they fail. Borrowed; it must outlive this client.
  void SetStopFlag(const std::atomic<bool>* Flag) { fStop = Flag; }

  // The part of FileName after its last "/" (all of it without one).
  static std::string URLFileName(const std::string& FileName);
  // Percent-encodes Input (ANSI code page) character by character, in
  // upper-case hex: "-", ".", "/", digits, ASCII letters and "_" stay; a
  // character up to U+00FF becomes "%" and its two-digit value (U+00E9 is
  // %E9); one beyond, the escaped bytes of its UTF-8 form (U+4E2D is
  // %E4%B8%AD, U+1F600 %F0%9F%98%80). Half a surrogate pair is taken as
  // U+FFFD (%EF%BF%BD).
  static std::string URLEncode(const std::string& Input);
  // The same for text already in UTF-16.
  static std::string URLEncode(const std::u16string& Input);

 protected:
  void WorkBegin(int64_t AWorkCountMax) {
    if (fOnWorkBegin) fOnWorkBegin(*this, AWorkCountMax);
  }
  void Work(int64_t AWorkCount) {
    if (fOnWork) fOnWork(*this, AWorkCount);
  }

  bool StopRequested() const { return fStop != nullptr && fStop->load(); }
  // Tells `OnStart` where the body begins; false when it refused the body.
  static bool BodyStarts(const TEventBodyStart& OnStart, const TBodyStart& Start) {
    return !OnStart || OnStart(Start);
  }
  // Records how the fetch ended; returns whether it was complete, for a
  // `return End(...)`.
  bool End(TTransferEnd How) {
    fLastEnd = StopRequested() && How != TTransferEnd::kComplete ? TTransferEnd::kStopped : How;
    return fLastEnd == TTransferEnd::kComplete;
  }

  TEventWorkBegin fOnWorkBegin;
  TEventWork fOnWork;
  const std::atomic<bool>* fStop = nullptr;
  TTransferEnd fLastEnd = TTransferEnd::kComplete;
};

// A new client of the given kind.
std::unique_ptr<TNetworkComponent> CreateConnection(TNetworkMode Mode);
// The client for URL's scheme, compared case-sensitively: "http://" and
// "https://" give the HTTP client, "ftp://" the FTP client, "file://" the
// file client; anything else gives nullptr.
std::unique_ptr<TNetworkComponent> CreateConnection(const std::string& URL);

}  // namespace vask
