/*
 * One Mersenne Twister behind a mutex serves both seeding and drawing, so threads draw from a
 * single shared sequence.
 */
#include "platform/random.h"

#include <chrono>
#include <mutex>
#include <random>

namespace vask {

namespace {

std::mutex g_random_mutex;
std::mt19937_64 g_random;  // guarded by g_random_mutex

}  // namespace

void SeedRandom(uint64_t seed) {
  std::lock_guard lock(g_random_mutex);
  g_random.seed(seed);
}

void SeedRandomFromClock() {
  SeedRandom(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
             static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
}

uint32_t RandomBelow(uint32_t bound) {
  if (bound == 0) return 0;
  std::lock_guard lock(g_random_mutex);
  // The range is inclusive, hence bound - 1; the zero check above keeps that from wrapping to
  // 4294967295.
  return std::uniform_int_distribution<uint32_t>(0, bound - 1)(g_random);
}

}  // namespace vask
