#include "pipeline/file_client.h"

#include <algorithm>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"

namespace vask {

namespace {

constexpr const char* kScheme = "file://";
constexpr size_t kSchemeLength = 7;

}  // namespace

bool TFileClientComponent::Get(const std::string& URL, Stream& AData, const TKeptPart&,
                               const TEventBodyStart& OnStart) {
  if (URL.compare(0, kSchemeLength, kScheme) != 0) return End(TTransferEnd::kLocal);
  const std::string path = URL.substr(kSchemeLength);
  if (!FileExists(path)) return End(TTransferEnd::kRefused);
  auto file = FileStream::OpenRead(path);  // denies other writers while copying
  if (!file) return End(TTransferEnd::kRefused);

  const int64_t size = (*file)->Size();
  if (size < 0) return End(TTransferEnd::kBrokenOff);
  WorkBegin(size);
  if (!BodyStarts(OnStart, {0, "", size})) return End(TTransferEnd::kLocal);
  std::vector<char> chunk(kChunkSize);
  int64_t copied = 0;
  while (copied < size) {
    if (StopRequested()) return End(TTransferEnd::kStopped);
    // A file of 100000 bytes is read as 61440 and then 38560; an empty one skips the loop and ends
    // as complete.
    const size_t want = static_cast<size_t>(std::min<int64_t>(size - copied, kChunkSize));
    if (!(*file)->ReadExact(chunk.data(), want)) return End(TTransferEnd::kBrokenOff);
    if (!AData.WriteAll(chunk.data(), want)) return End(TTransferEnd::kLocal);
    copied += static_cast<int64_t>(want);
    Work(copied);
  }
  return End(TTransferEnd::kComplete);
}

bool TFileClientComponent::Get(const std::string& URL, std::string& OutPut) {
  OutPut.clear();
  MemoryStream buffer;
  if (!Get(URL, static_cast<Stream&>(buffer))) return false;
  // Taken only after a whole copy, so a failed one leaves OutPut empty.
  OutPut = buffer.Take();
  return true;
}

}  // namespace vask
