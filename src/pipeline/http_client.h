// The HTTP client: a GET of the URL (http:// or https://) whose body goes
// straight into the caller's stream. Only status 200 is a success;
// redirections are not followed. HTTPS certificates are always verified.
// Consecutive fetches reuse the connection where the server keeps it open.
//
// Progress counts body bytes: OnWorkBegin once per fetch before the first
// OnWork, with the declared length or 0 when the response declares none;
// then OnWork with the bytes received so far, ending at the body's size.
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
  bool Get(const std::string& URL, Stream& AData) override;
  // Not supported: always false.
  bool Get(const std::string& URL, std::string& OutPut) override;

 private:
  std::unique_ptr<net::THttpSession> HTTP;
  int64_t TotalSize = 0;     // declared length of the current response
  int64_t CurrentBytes = 0;  // body bytes received in the current fetch
  int fLastErrorCode = 0;
};

}  // namespace vask
