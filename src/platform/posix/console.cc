#include "platform/console.h"

namespace vask {

void SetBinaryStandardOutput() {}

}  // namespace vask
