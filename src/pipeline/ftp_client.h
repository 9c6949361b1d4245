// The FTP client. Every Get is one session: log in with the user part of the
// URL (or "Anonymous" with an empty password), change to the file's folder,
// ask the file's size, retrieve it in binary mode over a passive data
// connection straight into the caller's stream, and log out. A server that
// gives no size (no SIZE answer) fails the fetch before any data moves.
//
// URL shape: ftp://[user[:password]@]host[:port]/path/file. The user part is
// taken literally and ends at the first "@"; percent escapes in the path
// are decoded, as an HTTP server decodes them.
//
// A kept part is continued with a restart offset (REST) when the file's
// size and modification time (MDTM) are still those of the kept part's
// version; a server that gives no time sends the whole file.
//
// Progress: OnWork(0) at the start, OnWorkBegin with the size before the
// retrieval, then OnWork with the bytes held so far (a kept part included).
#pragma once

#include <cstdint>
#include <string>

#include "pipeline/network.h"

namespace vask {

// What an FTP URL names.
struct TFTPAddress {
  std::string Host;
  std::string Name;  // user name; "Anonymous" without a user part
  std::string Pass;  // empty without one
  std::string Dir;   // absolute folder: "/" plus the path's folders
  std::string Port;  // "21" when the URL gives none
  std::string FileName;
  bool HasPath = false;  // a "/" follows the host; without it there is no file

  // The port as a number, 0 when it is not one (1 to 65535).
  long PortNumber() const;
  // Whether a fetch may go ahead: a plain host name or IPv4 address (nothing
  // that could change what the transport makes of the address), a port, and
  // a file.
  bool Usable() const;
};

class TFTPClientComponent final : public TNetworkComponent {
 public:
  // The reply code of the last FTP exchange, 0 when none arrived.
  int GetLastErrorCode() override { return fLastErrorCode; }
  using TNetworkComponent::Get;
  bool Get(const std::string& URL, Stream& AData, const TKeptPart& Kept,
           const TEventBodyStart& OnStart) override;
  // Not supported: always false.
  bool Get(const std::string& URL, std::string& OutPut) override;

  static TFTPAddress ParseURL(const std::string& URL);

 private:
  // Starts a fetch: counts and the last reply cleared, OnWork(0), the URL
  // parsed and its parts kept.
  TFTPAddress BeginFetch(const std::string& URL);
  // Where the body of a file of `Size` bytes and modification time `Time`
  // (MDTM's digits, empty when unknown) begins, given the kept part.
  static TBodyStart StartFor(const TKeptPart& Kept, int64_t Size, const std::string& Time);

#ifdef _WIN32
  struct TSession;  // one fetch's WinINet session, in the Windows client's .cc
  // Retrieve runs the steps of a fetch over `Session` in order: log in,
  // change to the folder, ask the size, receive the file. A step that fails
  // sets `How` to, or returns, how the fetch ended.
  TTransferEnd Retrieve(TSession& Session, long Port, const std::string& Folder,
                        const std::string& File, Stream& AData, const TKeptPart& Kept,
                        const TEventBodyStart& OnStart);
  bool LogIn(TSession& Session, long Port, TTransferEnd& How);
  bool ChangeFolder(TSession& Session, const std::string& Folder, TTransferEnd& How);
  // The file's size, -1 when the server gives none.
  int64_t AskSize(TSession& Session, const std::string& File);
  TTransferEnd Receive(TSession& Session, const std::string& File, const TBodyStart& Start,
                       Stream& AData);
  // Keeps the reply to the call just made, which succeeded when `Done`.
  bool Replied(bool Done, TTransferEnd& How);
#endif

  std::string fHost;
  std::string fName;
  std::string fPass;
  std::string fDir;
  std::string fPort;
  int64_t TotalSize = 0;
  int64_t CurrentBytes = 0;
  int fLastErrorCode = 0;
};

}  // namespace vask
