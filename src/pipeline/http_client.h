// The HTTP client: a GET of the URL (http:// or https://) whose body goes
// straight into the caller's stream. Only status 200 is a success;
// redirections are not followed. HTTPS certificates are always verified.
// Consecutive fetches reuse the connection where the server keeps it open.
//
// A kept part is continued with a range request guarded by If-Range and
// its validator; only a 206 whose range, total and validator continue the
// kept part exactly is taken (kChanged otherwise), and a 200 is the whole
// file again.
//
// Progress counts body bytes: OnWorkBegin once per fetch before the first
// OnWork, with the declared length (the whole file's, when continuing) or
// 0 when the response declares none; then OnWork with the bytes held so far
// (the kept part included), ending at the file's size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pipeline/network.h"

namespace vask {

namespace net {
class THttpSession;  // the system's transport, in its .cc
}

class THTTPClientComponent final : public TNetworkComponent {
 public:
  THTTPClientComponent();
  ~THTTPClientComponent() override;

  // The status code of the last response, 0 when none arrived.
  int GetLastErrorCode() override { return fLastErrorCode; }
  using TNetworkComponent::Get;
  bool Get(const std::string& URL, Stream& AData, const TKeptPart& Kept,
           const TEventBodyStart& OnStart) override;
  // Not supported: always false.
  bool Get(const std::string& URL, std::string& OutPut) override;

 private:
  // Whether `Kept` can be asked for: a validator that fits in one header
  // line, and bytes still missing.
  static bool Resumable(const TKeptPart& Kept);
  // Whether a 206 with these Content-Range and validator values continues
  // `Kept`: the range starts after it and runs to the end of a file of the
  // kept part's size and version. The whole file's size when it does, -1
  // when it does not.
  static int64_t Continues(const TKeptPart& Kept, const std::string& ContentRange,
                           const std::string& Validator);

  std::unique_ptr<net::THttpSession> HTTP;
  int64_t TotalSize = 0;     // declared length of the current response
  int64_t CurrentBytes = 0;  // body bytes received in the current fetch
  int fLastErrorCode = 0;
};

}  // namespace vask
