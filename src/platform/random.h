// The process's pseudo-random generator, seeded once at start-up.
#pragma once

#include <cstdint>

namespace vask {

void SeedRandom(uint64_t seed);
void SeedRandomFromClock();
// A number from 0 to bound - 1 (0 when bound is 0). Safe from any thread.
uint32_t RandomBelow(uint32_t bound);

}  // namespace vask
