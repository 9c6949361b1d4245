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

}  // namespace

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
  net::TInternetHandle root(net::OpenSession(true));
  if (!root) return End(TTransferEnd::kLocal);
  net::TStopWatch watch(fStop, root.get());
  net::TInternetHandle connection;
  net::TInternetHandle data;
  TTransferEnd end = TTransferEnd::kRefused;
  // A call failed: a refusing reply, or what Windows says went wrong.
  const auto failed = [this](DWORD error) {
    return fLastErrorCode >= 400 ? TTransferEnd::kRefused : net::EndOfError(error);
  };
  [&] {
    connection.Reset(InternetConnectA(
        root.get(), fHost.c_str(), static_cast<INTERNET_PORT>(address.PortNumber()), fName.c_str(),
        fPass.c_str(), INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0));
    DWORD error = GetLastError();
    fLastErrorCode = net::LastResponseCode();
    if (!connection) {
      end = failed(error);
      return;
    }
    const bool changed = FtpSetCurrentDirectoryA(connection.get(), folder.c_str());
    error = GetLastError();
    fLastErrorCode = net::LastResponseCode();
    if (!changed) {
      end = failed(error);
      return;
    }

    // The size is asked in binary mode, before any data connection: a
    // server without SIZE fails the fetch here.
    FtpCommandA(connection.get(), FALSE, FTP_TRANSFER_TYPE_BINARY, "TYPE I", 0, nullptr);
    FtpCommandA(connection.get(), FALSE, FTP_TRANSFER_TYPE_BINARY, ("SIZE " + file).c_str(), 0,
                nullptr);
    fLastErrorCode = net::LastResponseCode();
    const int64_t size = ReplySize(fLastErrorCode);
    if (size < 0) return;
    TotalSize = size;
    FtpCommandA(connection.get(), FALSE, FTP_TRANSFER_TYPE_BINARY, ("MDTM " + file).c_str(), 0,
                nullptr);
    TBodyStart start = StartFor(Kept, size, ReplyTime(net::LastResponseCode()));
    if (start.From > 0) {
      // The offset holds for the next retrieval; a server that refuses it
      // sends the whole file.
      FtpCommandA(connection.get(), FALSE, FTP_TRANSFER_TYPE_BINARY,
                  ("REST " + std::to_string(start.From)).c_str(), 0, nullptr);
      if (net::LastResponseCode() != 350) start.From = 0;
    }
    if (!BodyStarts(OnStart, start)) {
      end = TTransferEnd::kLocal;
      return;
    }
    WorkBegin(TotalSize);

    data.Reset(FtpOpenFileA(connection.get(), file.c_str(), GENERIC_READ,
                            FTP_TRANSFER_TYPE_BINARY | INTERNET_FLAG_RELOAD, 0));
    error = GetLastError();
    fLastErrorCode = net::LastResponseCode();
    if (!data) {
      end = failed(error);
      return;
    }
    const auto progress = [&](int64_t received) {
      CurrentBytes = start.From + received;
      Work(CurrentBytes);
    };
    int64_t received = 0;
    end = net::ReadBody(data.get(), AData, progress, received);
    if (end == TTransferEnd::kComplete && start.From + received != TotalSize) {
      end = TTransferEnd::kBrokenOff;
    }
    // Closing the data handle reads the transfer's final reply.
    data.Close();
    const int final_reply = net::LastResponseCode();
    if (final_reply != 0) fLastErrorCode = final_reply;
    if (final_reply >= 400 && end == TTransferEnd::kComplete) end = TTransferEnd::kBrokenOff;
  }();
  // WinINet leaves without a word; the server hears the session end.
  if (connection && !watch.Fired()) {
    FtpCommandA(connection.get(), FALSE, FTP_TRANSFER_TYPE_BINARY, "QUIT", 0, nullptr);
  }
  watch.Finish();
  if (watch.Fired()) {
    data.Release();
    connection.Release();
    root.Release();
    return End(TTransferEnd::kStopped);
  }
  return End(end);
}

}  // namespace vask
