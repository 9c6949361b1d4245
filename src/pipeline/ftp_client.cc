#include "pipeline/ftp_client.h"

#include "platform/text.h"

namespace vask {

namespace {

// The port as a number, or 0 when it is not one.
long PortValue(const std::string& text) {
  if (text.empty() || text.size() > 5) return 0;
  long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value <= 65535 ? value : 0;
}

// A host name or IPv4 address. Anything else ("@", "?", "#" ...) would change
// what the transport makes of the address.
bool ValidHost(const std::string& host) {
  if (host.empty()) return false;
  for (const char c : host) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

}  // namespace

long TFTPAddress::PortNumber() const { return PortValue(Port); }

bool TFTPAddress::Usable() const {
  return ValidHost(Host) && PortNumber() != 0 && HasPath && !FileName.empty();
}

TFTPAddress TFTPClientComponent::ParseURL(const std::string& URL) {
  TFTPAddress address;
  std::string rest = SameTextAscii(URL.substr(0, 6), "ftp://") ? URL.substr(6) : URL;

  const size_t at = rest.find('@');
  if (at != std::string::npos) {
    const std::string user = rest.substr(0, at);
    rest = rest.substr(at + 1);
    const size_t colon = user.find(':');
    address.Name = user.substr(0, colon);
    if (colon != std::string::npos) address.Pass = user.substr(colon + 1);
  } else {
    address.Name = "Anonymous";
  }

  // The port's colon is looked for in the host part only, so that a colon
  // further on in the path cannot split the address.
  const size_t slash = rest.find('/');
  address.HasPath = slash != std::string::npos;
  const std::string host_part = rest.substr(0, slash);
  const size_t colon = host_part.find(':');
  address.Host = host_part.substr(0, colon);
  address.Port = colon == std::string::npos ? "21" : host_part.substr(colon + 1);

  std::string folder;
  if (address.HasPath) {
    const std::string path = rest.substr(slash + 1);
    const size_t last = path.rfind('/');
    if (last != std::string::npos) folder = path.substr(0, last);
  }
  address.Dir = std::string(1, '/') + folder;
  address.FileName = URLFileName(URL);
  return address;
}

TFTPAddress TFTPClientComponent::BeginFetch(const std::string& URL) {
  CurrentBytes = 0;
  TotalSize = 0;
  fLastErrorCode = 0;
  Work(0);
  TFTPAddress address = ParseURL(URL);
  fHost = address.Host;
  fName = address.Name;
  fPass = address.Pass;
  fDir = address.Dir;
  fPort = address.Port;
  return address;
}

TBodyStart TFTPClientComponent::StartFor(const TKeptPart& Kept, int64_t Size,
                                         const std::string& Time) {
  TBodyStart start{0, Time, Size};
  // Without a time the version cannot be told: a file of the same size may
  // still be another one.
  if (Kept.Resumable() && !Time.empty() && Kept.Validator == Time && Kept.Total == Size) {
    start.From = Kept.Size;
  }
  return start;
}

bool TFTPClientComponent::Get(const std::string&, std::string&) { return false; }

}  // namespace vask
