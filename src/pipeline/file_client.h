// The file:// client: copies a file from a local or network path. The path
// is the URL without its scheme, taken literally (percent escapes are not
// decoded; a relative path is relative to the current folder).
#pragma once

#include <string>

#include "pipeline/network.h"

namespace vask {

class TFileClientComponent final : public TNetworkComponent {
 public:
  // Always 0: a file copy has no protocol code.
  int GetLastErrorCode() override { return 0; }
  using TNetworkComponent::Get;
  // Raises OnWorkBegin with the file's size, then OnWork after every chunk
  // of kChunkSize bytes (and after the last, shorter one). A local copy is
  // always whole: a kept part is not used.
  bool Get(const std::string& URL, Stream& AData, const TKeptPart& Kept,
           const TEventBodyStart& OnStart) override;
  // The whole file as bytes; OutPut is cleared first and filled on success.
  bool Get(const std::string& URL, std::string& OutPut) override;

  static constexpr size_t kChunkSize = 61440;
};

}  // namespace vask
