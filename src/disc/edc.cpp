/*
 * Computes a sector's 32-bit check register over a run of bytes, least significant bit first.
 * Edc() settles on one of two routes at its first call, and both yield the same register. The
 * folding route still relies on the tables for short inputs and for the bytes that do not fill a
 * 16-byte step, passing the register from one to the other.
 */
#include "disc/edc.h"

#include "disc/sector.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define BINREPACK_DISC_X86 1
#include <immintrin.h>
#endif

namespace binrepack::disc {

namespace {

// P with its bits reversed, for a register that shifts right.
constexpr uint32_t kEdcPolynomial = 0xD8018001;

// Eight tables, so that the register takes eight bytes per step.
struct EdcTables {
  // table[k][b] is the register that byte b leaves after k further zero bytes.
  uint32_t table[8][256];
};

constexpr EdcTables MakeEdcTables() {
  EdcTables tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? kEdcPolynomial : 0);
    tables.table[0][i] = crc;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    for (int k = 1; k < 8; ++k) {
      // One more zero byte moves the previous row's register on by eight bits, so row k - 1 must
      // be filled before row k.
      const uint32_t previous = tables.table[k - 1][i];
      tables.table[k][i] = (previous >> 8) ^ tables.table[0][previous & 0xFF];
    }
  }
  return tables;
}

constexpr EdcTables kEdc = MakeEdcTables();

// Assembled from single bytes, so neither the alignment of `p` nor the byte order of the machine
// matters.
uint32_t GetLittle32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

#ifdef BINREPACK_DISC_X86
#define BR_EDC_TARGET __attribute__((target("pclmul,sse4.1")))

BR_EDC_TARGET inline __m128i Load128(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

BR_EDC_TARGET inline __m128i Pair(uint64_t high, uint64_t low) {
  return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

// Folds `x` over 128 bits onto `next`.
BR_EDC_TARGET inline __m128i Fold128(__m128i x, __m128i k, __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, next), lo);
}

// The register after `size` bytes (at least 64, a multiple of 16) from `edc` on.
BR_EDC_TARGET uint32_t FoldWholeSteps(uint32_t edc, const uint8_t* data, size_t size) {
  // The low half of a lane holds the earlier bits and so the higher powers of x. It therefore
  // takes the constant with the larger exponent, 544 against 480.
  const __m128i k512 = Pair(kEdcFold512High.value, kEdcFold512Low.value);
  const __m128i k128 = Pair(kEdcFold128High.value, kEdcFold128Low.value);
  const __m128i k64 = Pair(0, kEdcFold64.value);
  const __m128i barrett = Pair(kEdcBarrettQuotient, kEdcPolynomialReflected33);
  __m128i x1 = Load128(data), x2 = Load128(data + 16), x3 = Load128(data + 32),
          x4 = Load128(data + 48);
  // The starting register joins the first four message bytes, just as EdcByTables XORs it into
  // `low`.
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(edc)));
  data += 64;
  size -= 64;
  while (size >= 64) {
    x1 = Fold128(x1, k512, Load128(data));
    x2 = Fold128(x2, k512, Load128(data + 16));
    x3 = Fold128(x3, k512, Load128(data + 32));
    x4 = Fold128(x4, k512, Load128(data + 48));
    data += 64;
    size -= 64;
  }
  // The lanes lie 16 bytes apart, so each must be folded onto the next in message order.
  x1 = Fold128(x1, k128, x2);
  x1 = Fold128(x1, k128, x3);
  x1 = Fold128(x1, k128, x4);
  while (size >= 16) {
    x1 = Fold128(x1, k128, Load128(data));
    data += 16;
    size -= 16;
  }
  // 128 bits to 64.
  __m128i t = _mm_clmulepi64_si128(x1, k128, 0x10);
  const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
  t = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, mask32);
  x1 = _mm_clmulepi64_si128(x1, k64, 0x00);
  x1 = _mm_xor_si128(x1, t);
  // Barrett reduction to 32 bits.
  t = _mm_and_si128(x1, mask32);
  // The first product estimates the quotient, the second multiplies it by P, and the XOR leaves
  // the remainder in the second 32-bit word.
  t = _mm_clmulepi64_si128(t, barrett, 0x10);
  t = _mm_and_si128(t, mask32);
  t = _mm_clmulepi64_si128(t, barrett, 0x00);
  x1 = _mm_xor_si128(x1, t);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}
#endif

}  // namespace

uint32_t EdcByTables(uint32_t edc, const uint8_t* data, size_t size) {
  const auto& t = kEdc.table;
  while (size >= 8) {
    const uint32_t low = edc ^ GetLittle32(data);
    const uint32_t high = GetLittle32(data + 4);
    // The first byte has seven more after it in this step and so uses t[7]; the last has none and
    // uses t[0].
    edc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^
          t[0][high >> 24];
    data += 8;
    size -= 8;
  }
  while (size--) edc = (edc >> 8) ^ t[0][(edc ^ *data++) & 0xFF];
  return edc;
}

bool EdcCanFold() {
#ifdef BINREPACK_DISC_X86
  // Asked once; the answer cannot change while the program runs.
  static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return can;
#else
  return false;
#endif
}

uint32_t EdcByFolding(uint32_t edc, const uint8_t* data, size_t size) {
#ifdef BINREPACK_DISC_X86
  if (size < 64) return EdcByTables(edc, data, size);
  // The odd bytes first, so that whole 16-byte steps remain.
  const size_t head = size % 16;
  // For 100 bytes the tables take 4 and the fold 96: 64 to load the lanes, then two 16-byte steps.
  // From 64 bytes up, at least 64 always remain for the lanes.
  edc = EdcByTables(edc, data, head);
  return FoldWholeSteps(edc, data + head, size - head);
#else
  return EdcByTables(edc, data, size);
#endif
}

// The register starts at 0 and is not inverted at the end, so an empty or all-zero input gives 0.
uint32_t Edc(const uint8_t* data, size_t size) {
  // Chosen once: the fold where the processor has carry-less multiplication.
  static uint32_t (*const edc_of)(uint32_t, const uint8_t*, size_t) =
      EdcCanFold() ? EdcByFolding : EdcByTables;
  return edc_of(0, data, size);
}

}  // namespace binrepack::disc
