/*
 * Computes Adler-32 as two running sums modulo 65521 packed into one 32-bit word: the byte sum s1
 * in the low half, the sum of the successive s1 values in the high half. Adler32 takes the SSSE3
 * loop where it is built in and the processor supports it; that loop hands its last bytes, fewer
 * than 32, to Adler32Portable. Both ways return the same value, so either can carry on from the
 * other's result.
 */
#include "platform/adler32.h"

#include <algorithm>

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#define VASK_ADLER_X86 1
#endif

namespace vask {

namespace {

constexpr uint32_t kBase = 65521;
// The most bytes after which both sums still fit in 32 bits unreduced.
constexpr size_t kMostUnreduced = 5552;

#ifdef VASK_ADLER_X86
constexpr size_t kVectorBlock = 32;

// 32 bytes at a time: the plain sum of each block with SAD against zero,
// the sum weighted 32..1 with multiply-adds, and the running s1 of every
// block before, which adds 32 times itself to s2.
__attribute__((target("ssse3"))) uint32_t Adler32X86(uint32_t adler, const uint8_t* data,
                                                     size_t size) {
  uint32_t s1 = adler & 0xFFFF;
  uint32_t s2 = adler >> 16;
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi16(1);
  const __m128i weights_high =
      _mm_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17);
  const __m128i weights_low = _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  while (size >= kVectorBlock) {
    // Whole blocks only, at most 5552 / 32 = 173 a round (5536 bytes), so the 32-bit lanes need no
    // reduction before the round ends.
    const size_t blocks = std::min(size, kMostUnreduced) / kVectorBlock;
    size -= blocks * kVectorBlock;
    // The starting s1 counts 32 times per block towards s2: times the blocks here, times 32 in the
    // shift after the loop.
    __m128i before = _mm_cvtsi32_si128(static_cast<int>(s1 * blocks));  // s1 of the blocks before
    __m128i sum = zero;
    __m128i weighted = _mm_cvtsi32_si128(static_cast<int>(s2));
    for (size_t i = 0; i < blocks; ++i, data += kVectorBlock) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16));
      // Must come before sum is updated, since the weights already cover this block's own bytes.
      before = _mm_add_epi32(before, sum);
      sum = _mm_add_epi32(sum, _mm_add_epi32(_mm_sad_epu8(a, zero), _mm_sad_epu8(b, zero)));
      // A pair of products reaches at most 255 * 32 + 255 * 31 = 16065, so the signed 16-bit sums
      // never saturate.
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_maddubs_epi16(a, weights_high), ones));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_maddubs_epi16(b, weights_low), ones));
    }
    weighted = _mm_add_epi32(weighted, _mm_slli_epi32(before, 5));
    // Horizontal sums of the four lanes.
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    weighted = _mm_add_epi32(weighted, _mm_shuffle_epi32(weighted, _MM_SHUFFLE(1, 0, 3, 2)));
    weighted = _mm_add_epi32(weighted, _mm_shuffle_epi32(weighted, _MM_SHUFFLE(2, 3, 0, 1)));
    s1 = (s1 + static_cast<uint32_t>(_mm_cvtsi128_si32(sum))) % kBase;
    s2 = static_cast<uint32_t>(_mm_cvtsi128_si32(weighted)) % kBase;
  }
  return Adler32Portable(s1 | (s2 << 16), data, size);
}

bool HasSsse3() {
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_SSSE3) != 0;
  }();
  return has;
}
#endif

}  // namespace

uint32_t Adler32Portable(uint32_t adler, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t s1 = adler & 0xFFFF;
  uint32_t s2 = adler >> 16;
  while (size > 0) {
    const size_t n = std::min(size, kMostUnreduced);
    size -= n;
    // From 1, the bytes 97 and 98 take s1 to 98, then 196, and s2 to 98, then 294: 0x012600C4.
    for (const uint8_t* end = bytes + n; bytes != end; ++bytes) {
      s1 += *bytes;
      s2 += s1;
    }
    s1 %= kBase;
    s2 %= kBase;
  }
  return s1 | (s2 << 16);
}

uint32_t Adler32(uint32_t adler, const void* data, size_t size) {
#ifdef VASK_ADLER_X86
  if (HasSsse3()) return Adler32X86(adler, static_cast<const uint8_t*>(data), size);
#endif
  return Adler32Portable(adler, data, size);
}

}  // namespace vask
