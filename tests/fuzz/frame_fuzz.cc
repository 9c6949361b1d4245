// Arbitrary bytes as a compressed stream frame: read it; whatever reads
// must frame again and read back the same, and the source must stand inside
// the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/stream.h"
#include "storage/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vask::MemoryStream source(std::string(reinterpret_cast<const char*>(data), size));
  vask::MemoryStream content;
  const vask::FrameStatus status = vask::ReadFramedStream(source, content);
  if (!status) {
    if (status.message.empty()) __builtin_trap();
    return 0;
  }
  if (source.Position() < 18 || source.Position() > source.Size()) __builtin_trap();

  content.SetPosition(0);
  vask::MemoryStream frame;
  if (!vask::WriteFramedStream(content, frame)) __builtin_trap();
  frame.SetPosition(0);
  vask::MemoryStream again;
  if (!vask::ReadFramedStream(frame, again)) __builtin_trap();
  if (again.data() != content.data() || frame.Position() != frame.Size()) __builtin_trap();
  return 0;
}
