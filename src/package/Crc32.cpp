#include "package/Crc32.h"

#include <zlib.h>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define MELVOX_CRC_FOLD 1
#endif

namespace {

// zlib takes at most 4 GB minus one per call.
uint32_t ZlibCrc(uint32_t crc, const uint8_t* p, size_t n) {
  while (n) {
    const uInt step = n > 0x40000000u ? 0x40000000u : static_cast<uInt>(n);
    crc = static_cast<uint32_t>(crc32(crc, p, step));
    p += step;
    n -= step;
  }
  return crc;
}

#ifdef MELVOX_CRC_FOLD
// Folding by carry-less multiplication (Intel's "Fast CRC Computation for Generic
// Polynomials Using PCLMULQDQ", for the bit-reflected polynomial 0xEDB88320): four
// 128-bit lanes folded 64 bytes ahead, then into one lane, then reduced to 32 bits
// (Barrett). Takes the raw register (not inverted) and a length that is a multiple of
// 16 and at least 64.
alignas(16) const uint64_t kFold4[2] = {0x0154442bd4ull, 0x01c6e41596ull};  // x^(4*128+32), x^(4*128-32) mod P
alignas(16) const uint64_t kFold1[2] = {0x01751997d0ull, 0x00ccaa009eull};  // x^(128+32), x^(128-32) mod P
alignas(16) const uint64_t kFold64[2] = {0x0163cd6124ull, 0};                // x^64 mod P
alignas(16) const uint64_t kBarrett[2] = {0x01db710641ull, 0x01f7011641ull};  // P', mu

// One lane folded over 128 bits and the next 16 bytes added in.
__attribute__((target("pclmul,sse2"), always_inline)) inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

__attribute__((target("pclmul,sse2"))) uint32_t FoldCrc(uint32_t reg, const uint8_t* p, size_t n) {
  __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
  __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold4));
  p += 64;
  n -= 64;
  for (; n >= 64; p += 64, n -= 64) {
    x1 = Fold(x1, k, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    x2 = Fold(x2, k, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
    x3 = Fold(x3, k, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)));
    x4 = Fold(x4, k, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)));
  }
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold1));
  x1 = Fold(x1, k, x2);
  x1 = Fold(x1, k, x3);
  x1 = Fold(x1, k, x4);
  for (; n >= 16; p += 16, n -= 16) x1 = Fold(x1, k, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  // 128 bits to 64.
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  x2 = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFold64));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), x2);
  // Barrett reduction to 32 bits.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, low32), k, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

// CPUID leaf 1 itself: the compiler's own feature detection costs the stub some KB.
bool DetectFold() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  return (c & bit_PCLMUL) && (d & bit_SSE2);
}
#endif

}  // namespace

bool Crc32Folds() {
#ifdef MELVOX_CRC_FOLD
  static const bool folds = DetectFold();
  return folds;
#else
  return false;
#endif
}

uint32_t Crc32Plain(uint32_t crc, const uint8_t* p, size_t n) { return ZlibCrc(crc, p, n); }

uint32_t Crc32(uint32_t crc, const uint8_t* p, size_t n) {
#ifdef MELVOX_CRC_FOLD
  // Short pieces are not worth the set-up; the tail after the last 16 bytes goes to zlib.
  if (n >= 64 && Crc32Folds()) {
    const size_t body = n & ~static_cast<size_t>(15);
    crc = ~FoldCrc(~crc, p, body);
    p += body;
    n -= body;
  }
#endif
  return ZlibCrc(crc, p, n);
}
