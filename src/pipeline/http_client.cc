#include "pipeline/http_client.h"

#include <cstdint>

namespace vask {

namespace {

// Reads the decimal number at `text[at]`, moving `at` past it; -1 without
// one or on overflow.
int64_t Number(const std::string& text, size_t& at) {
  const size_t begin = at;
  int64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    if (value > (INT64_MAX - 9) / 10) return -1;
    value = value * 10 + (text[at] - '0');
  }
  return at == begin ? -1 : value;
}

}  // namespace

bool THTTPClientComponent::Resumable(const TKeptPart& Kept) {
  if (!Kept.Resumable()) return false;
  for (const char c : Kept.Validator) {
    // Anything else would end the header line, or start another one.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

int64_t THTTPClientComponent::Continues(const TKeptPart& Kept, const std::string& ContentRange,
                                        const std::string& Validator) {
  // "bytes FIRST-LAST/TOTAL"
  static constexpr char kUnit[] = "bytes ";
  if (ContentRange.rfind(kUnit, 0) != 0) return -1;
  size_t at = sizeof kUnit - 1;
  const int64_t first = Number(ContentRange, at);
  if (at >= ContentRange.size() || ContentRange[at++] != '-') return -1;
  const int64_t last = Number(ContentRange, at);
  if (at >= ContentRange.size() || ContentRange[at++] != '/') return -1;
  const int64_t total = Number(ContentRange, at);
  if (at != ContentRange.size() || first < 0 || last < 0 || total < 0) return -1;
  const bool same = first == Kept.Size && last + 1 == total && total == Kept.Total &&
                    !Validator.empty() && Validator == Kept.Validator;
  return same ? total : -1;
}

}  // namespace vask
