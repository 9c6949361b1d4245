#include "pipeline/ftp_client.h"

#include "internet.h"

namespace vask {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Percent escapes of the URL's path become the bytes they stand for, as an
// HTTP server decodes them; a "%" without two hex digits stays as it is.
std::string DecodePath(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// A name that would end the command line it travels in, or add another.
bool FitsOneCommand(const std::string& text) {
  return text.find_first_of("\r\n", 0) == std::string::npos && text.find('\0') == std::string::npos;
}

// The text after the reply code of the last reply, empty when `code` is
// not 213 (the answer to SIZE and MDTM).
std::string Reply213(int code) {
  if (code != 213) return {};
  DWORD error = 0;
  char text[128] = {};
  DWORD length = sizeof text - 1;
  if (!InternetGetLastResponseInfoA(&error, text, &length)) return {};
  size_t i = 0;
  while (i < length && text[i] != ' ') ++i;
  while (i < length && text[i] == ' ') ++i;
  return std::string(text + i, length - i);
}

// The number of a "213 <size>" reply, -1 without one.
int64_t ReplySize(int code) {
  const std::string text = Reply213(code);
  const size_t length = text.size();
  size_t i = 0;
  int64_t value = -1;
  for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value > (INT64_MAX - 9) / 10) return -1;
    value = (value < 0 ? 0 : value * 10) + (text[i] - '0');
  }
  return value;
}

// The time of a "213 YYYYMMDDHHMMSS[.fff]" reply as its fourteen digits,
// empty without them.
std::string ReplyTime(int code) {
  const std::string text = Reply213(code);
  if (text.size() < 14) return {};
  for (size_t i = 0; i < 14; ++i) {
    if (text[i] < '0' || text[i] > '9') return {};
  }
  return text.substr(0, 14);
}

// Sends a command; what the server answered is net::LastResponseCode().
void Command(HINTERNET connection, const std::string& command) {
  FtpCommandA(connection, FALSE, FTP_TRANSFER_TYPE_BINARY, command.c_str(), 0, nullptr);
}

// The file's time as MDTM gives it, empty without one.
std::string AskTime(HINTERNET connection, const std::string& file) {
  Command(connection, "MDTM " + file);
  return ReplyTime(net::LastResponseCode());
}

// The offset holds for the next retrieval; false when the server refuses
// it, and then sends the whole file.
bool RestartAt(HINTERNET connection, int64_t offset) {
  Command(connection, "REST " + std::to_string(offset));
  return net::LastResponseCode() == 350;
}

}  // namespace

// One fetch's session. Once the stop flag is set the watch closes the root
// handle, which ends every call under way in it.
struct TFTPClientComponent::TSession {
  explicit TSession(const std::atomic<bool>* Stop) : Watch(Stop, Root.get()) {}

  // Logs out and ends the watch; true when the stop flag ended the
  // session, whose handles the watch then closed.
  bool Close() {
    // WinINet leaves without a word; the server hears the session end.
    if (Connection && !Watch.Fired()) Command(Connection.get(), "QUIT");
    Watch.Finish();
    if (!Watch.Fired()) return false;
    Connection.Release();
    Root.Release();
    return true;
  }

  net::TInternetHandle Root{net::OpenSession(true)};
  net::TStopWatch Watch;
  net::TInternetHandle Connection;  // the control connection, once logged in
};

bool TFTPClientComponent::Get(const std::string& URL, Stream& AData, const TKeptPart& Kept,
                              const TEventBodyStart& OnStart) {
  const TFTPAddress address = BeginFetch(URL);
  if (StopRequested()) return End(TTransferEnd::kStopped);
  if (!address.Usable()) return End(TTransferEnd::kRefused);
  // The narrow calls pass the bytes through as they are: the path reaches
  // the server exactly as the URL's escapes spell it.
  const std::string folder = DecodePath(fDir);
  const std::string file = DecodePath(address.FileName);
  if (!FitsOneCommand(folder) || !FitsOneCommand(file) || !FitsOneCommand(fName) ||
      !FitsOneCommand(fPass)) {
    return End(TTransferEnd::kRefused);
  }

  // One session per fetch: closing the connection logs out whatever
  // happened before.
  TSession session(fStop);
  if (!session.Root) return End(TTransferEnd::kLocal);
  const TTransferEnd end =
      Retrieve(session, address.PortNumber(), folder, file, AData, Kept, OnStart);
  return End(session.Close() ? TTransferEnd::kStopped : end);
}

TTransferEnd TFTPClientComponent::Retrieve(TSession& Session, long Port, const std::string& Folder,
                                           const std::string& File, Stream& AData,
                                           const TKeptPart& Kept, const TEventBodyStart& OnStart) {
  TTransferEnd end = TTransferEnd::kRefused;
  if (!LogIn(Session, Port, end) || !ChangeFolder(Session, Folder, end)) return end;
  const int64_t size = AskSize(Session, File);
  if (size < 0) return TTransferEnd::kRefused;
  TotalSize = size;

  const HINTERNET connection = Session.Connection.get();
  TBodyStart start = StartFor(Kept, size, AskTime(connection, File));
  if (start.From > 0 && !RestartAt(connection, start.From)) start.From = 0;
  if (!BodyStarts(OnStart, start)) return TTransferEnd::kLocal;
  WorkBegin(TotalSize);
  return Receive(Session, File, start, AData);
}

bool TFTPClientComponent::LogIn(TSession& Session, long Port, TTransferEnd& How) {
  Session.Connection.Reset(InternetConnectA(
      Session.Root.get(), fHost.c_str(), static_cast<INTERNET_PORT>(Port), fName.c_str(),
      fPass.c_str(), INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0));
  return Replied(static_cast<bool>(Session.Connection), How);
}

bool TFTPClientComponent::ChangeFolder(TSession& Session, const std::string& Folder,
                                       TTransferEnd& How) {
  const bool changed = FtpSetCurrentDirectoryA(Session.Connection.get(), Folder.c_str());
  return Replied(changed, How);
}

// The size is asked in binary mode, before any data connection: a server
// without SIZE fails the fetch here.
int64_t TFTPClientComponent::AskSize(TSession& Session, const std::string& File) {
  Command(Session.Connection.get(), "TYPE I");
  Command(Session.Connection.get(), "SIZE " + File);
  fLastErrorCode = net::LastResponseCode();
  return ReplySize(fLastErrorCode);
}

TTransferEnd TFTPClientComponent::Receive(TSession& Session, const std::string& File,
                                          const TBodyStart& Start, Stream& AData) {
  TTransferEnd end = TTransferEnd::kRefused;
  net::TInternetHandle data(FtpOpenFileA(Session.Connection.get(), File.c_str(), GENERIC_READ,
                                         FTP_TRANSFER_TYPE_BINARY | INTERNET_FLAG_RELOAD, 0));
  if (!Replied(static_cast<bool>(data), end)) return end;
  const auto progress = [&](int64_t received) {
    CurrentBytes = Start.From + received;
    Work(CurrentBytes);
  };
  int64_t received = 0;
  end = net::ReadBody(data.get(), AData, progress, received);
  if (end == TTransferEnd::kComplete && Start.From + received != TotalSize) {
    end = TTransferEnd::kBrokenOff;
  }
  // Closing the data handle reads the transfer's final reply.
  data.Close();
  const int final_reply = net::LastResponseCode();
  if (final_reply != 0) fLastErrorCode = final_reply;
  if (final_reply >= 400 && end == TTransferEnd::kComplete) end = TTransferEnd::kBrokenOff;
  return end;
}

// Windows' error is read first: any later call may change it.
bool TFTPClientComponent::Replied(bool Done, TTransferEnd& How) {
  const DWORD error = GetLastError();
  fLastErrorCode = net::LastResponseCode();
  // A call failed: a refusing reply, or what Windows says went wrong.
  if (!Done) How = fLastErrorCode >= 400 ? TTransferEnd::kRefused : net::EndOfError(error);
  return Done;
}

}  // namespace vask
