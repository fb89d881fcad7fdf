#include "deflate/common/crc32_fold.h"

#include "deflate/common/cpu.h"

#ifdef BINREPACK_CPU_X86
#include <immintrin.h>
#endif

namespace binrepack {

#ifdef BINREPACK_CPU_X86
namespace {

#define BR_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

BR_CLMUL_TARGET inline __m128i Load128(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Folds `x` over 128 bits onto `next`.
BR_CLMUL_TARGET inline __m128i Fold128(__m128i x, __m128i k, __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, next), lo);
}

BR_CLMUL_TARGET inline __m128i Pair(uint64_t high, uint64_t low) {
  return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

// From four lanes (the state after the bytes before `buf`) over the rest: folds by 512 bits
// while 64 bytes remain, then into one lane, by 128 bits per 16 bytes, and down to 32 bits.
BR_CLMUL_TARGET inline uint32_t FoldRest(__m128i x1, __m128i x2, __m128i x3, __m128i x4,
                                         const uint8_t* buf, size_t len) {
  // The low halves of the lanes are multiplied by the low 64 bits of a constant pair.
  const __m128i k1k2 = Pair(kFold512High.value, kFold512Low.value);
  const __m128i k3k4 = Pair(kFold128High.value, kFold128Low.value);
  const __m128i k5k0 = Pair(0, kFold64.value);
  const __m128i poly = Pair(kCrc32BarrettQuotient, kCrc32Polynomial);
  __m128i x0 = k1k2;
  while (len >= 64) {
    x1 = Fold128(x1, x0, Load128(buf));
    x2 = Fold128(x2, x0, Load128(buf + 16));
    x3 = Fold128(x3, x0, Load128(buf + 32));
    x4 = Fold128(x4, x0, Load128(buf + 48));
    buf += 64;
    len -= 64;
  }
  x0 = k3k4;
  x1 = Fold128(x1, x0, x2);
  x1 = Fold128(x1, x0, x3);
  x1 = Fold128(x1, x0, x4);
  while (len >= 16) {
    x1 = Fold128(x1, x0, Load128(buf));
    buf += 16;
    len -= 16;
  }
  // 128 bits to 64.
  __m128i t2 = _mm_clmulepi64_si128(x1, x0, 0x10);
  const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t2);
  t2 = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, mask32);
  x1 = _mm_clmulepi64_si128(x1, k5k0, 0x00);
  x1 = _mm_xor_si128(x1, t2);
  // Barrett reduction to 32 bits.
  t2 = _mm_and_si128(x1, mask32);
  t2 = _mm_clmulepi64_si128(t2, poly, 0x10);
  t2 = _mm_and_si128(t2, mask32);
  t2 = _mm_clmulepi64_si128(t2, poly, 0x00);
  x1 = _mm_xor_si128(x1, t2);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

#ifdef BINREPACK_CPU_X86_WIDE
#define BR_WIDE_TARGET __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1")))

BR_WIDE_TARGET inline __m512i Fold512(__m512i x, __m512i k, __m512i next) {
  const __m512i lo = _mm512_clmulepi64_epi128(x, k, 0x00);
  const __m512i hi = _mm512_clmulepi64_epi128(x, k, 0x11);
  return _mm512_ternarylogic_epi64(lo, hi, next, 0x96);  // lo ^ hi ^ next
}

BR_WIDE_TARGET inline __m512i Load512(const uint8_t* p) { return _mm512_loadu_si512(p); }

// Crc32Fold for 512 bytes or more on 512-bit registers.
BR_WIDE_TARGET uint32_t Crc32FoldWide(uint32_t crc, const uint8_t* buf, size_t len) {
  // (The masked forms, all lanes selected: the plain ones leave lanes "undefined" that some
  // compilers then warn about.)
  const __m512i k2048 =
      _mm512_maskz_broadcast_i32x4(0xFFFF, Pair(kFold2048High.value, kFold2048Low.value));
  const __m512i k512 =
      _mm512_maskz_broadcast_i32x4(0xFFFF, Pair(kFold512High.value, kFold512Low.value));
  __m512i z0 = Load512(buf), z1 = Load512(buf + 64), z2 = Load512(buf + 128),
          z3 = Load512(buf + 192);
  z0 = _mm512_xor_si512(z0, _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
  buf += 256;
  len -= 256;
  while (len >= 256) {
    z0 = Fold512(z0, k2048, Load512(buf));
    z1 = Fold512(z1, k2048, Load512(buf + 64));
    z2 = Fold512(z2, k2048, Load512(buf + 128));
    z3 = Fold512(z3, k2048, Load512(buf + 192));
    buf += 256;
    len -= 256;
  }
  // Sixteen lanes to four: each register moves 512 bits onto the next.
  z0 = Fold512(z0, k512, z1);
  z0 = Fold512(z0, k512, z2);
  z0 = Fold512(z0, k512, z3);
  return FoldRest(_mm512_maskz_extracti32x4_epi32(0xF, z0, 0),
                  _mm512_maskz_extracti32x4_epi32(0xF, z0, 1),
                  _mm512_maskz_extracti32x4_epi32(0xF, z0, 2),
                  _mm512_maskz_extracti32x4_epi32(0xF, z0, 3), buf, len);
}
#endif

}  // namespace

BR_CLMUL_TARGET uint32_t Crc32Fold(uint32_t crc, const uint8_t* buf, size_t len) {
#ifdef BINREPACK_CPU_X86_WIDE
  if (len >= 512 && HasWideCarrylessMultiply()) return Crc32FoldWide(crc, buf, len);
#endif
  return Crc32FoldFourLanes(crc, buf, len);
}

BR_CLMUL_TARGET uint32_t Crc32FoldFourLanes(uint32_t crc, const uint8_t* buf, size_t len) {
  __m128i x1 = Load128(buf), x2 = Load128(buf + 16), x3 = Load128(buf + 32), x4 = Load128(buf + 48);
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
  return FoldRest(x1, x2, x3, x4, buf + 64, len - 64);
}

#else

uint32_t Crc32Fold(uint32_t crc, const uint8_t*, size_t) { return crc; }
uint32_t Crc32FoldFourLanes(uint32_t crc, const uint8_t*, size_t) { return crc; }

#endif

}  // namespace binrepack
