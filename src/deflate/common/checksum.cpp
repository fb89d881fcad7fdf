/*
 * Advances a CRC-32 or Adler-32 register over a buffer, so data may arrive in pieces of any size.
 * The CRC passes through up to three stages: a carry-less-multiply fold for large inputs, table
 * steps of eight bytes, then single bytes. Each stage hands the same register to the next, so the
 * split points do not affect the result.
 */
#include "deflate/common/checksum.h"

#include <algorithm>

#include "deflate/common/crc32_fold.h"
#include "io/little_endian.h"

namespace binrepack {

namespace {

// Tables for eight bytes at a time: kSlices[k][n] is the register change of byte n followed
// by k zero bytes. Row 0 is Crc32Table; each byte still costs one table lookup.
struct Crc32Slices {
  uint32_t values[8][256];
};
constexpr Crc32Slices MakeSlices() {
  Crc32Slices s{};
  for (int n = 0; n < 256; ++n) s.values[0][n] = Crc32Table[n];
  for (int k = 1; k < 8; ++k) {
    for (int n = 0; n < 256; ++n) {
      const uint32_t prev = s.values[k - 1][n];
      s.values[k][n] = Crc32Table[prev & 0xFF] ^ (prev >> 8);
    }
  }
  return s;
}
constexpr Crc32Slices kSlices = MakeSlices();

}  // namespace

void Crc32Update(uint32_t& crc, const void* buffer, int32_t count) {
  if (count <= 0) return;
  const auto* p = static_cast<const uint8_t*>(buffer);
  uint32_t c = crc;
  // Crc32Fold takes only multiples of 16: of 300 bytes it gets 288, and the loops below handle the
  // other 12.
  if (count >= 256 && HasCarrylessMultiply()) {
    const auto folded = static_cast<int32_t>(count & ~15);
    c = Crc32Fold(c, p, static_cast<size_t>(folded));
    p += folded;
    count -= folded;
  }
  const auto& t = kSlices.values;
  while (count >= 8) {
    // The register overlaps the first four bytes only. Byte 0 has seven more bytes behind it,
    // hence row 7; the last byte uses row 0.
    const uint32_t a = LoadLE32(p) ^ c;
    const uint32_t b = LoadLE32(p + 4);
    c = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^
        t[3][b & 0xFF] ^ t[2][(b >> 8) & 0xFF] ^ t[1][(b >> 16) & 0xFF] ^ t[0][b >> 24];
    p += 8;
    count -= 8;
  }
  while (count-- > 0) c = Crc32Table[(c ^ *p++) & 0xFF] ^ (c >> 8);
  crc = c;
}

void Adler32Update(uint32_t& adler, const void* buffer, int32_t count) {
  if (count <= 0) return;
  constexpr uint32_t kBase = 65521;
  constexpr int32_t kChunk = 2048;  // keeps both sums within 32 bits
  const auto* p = static_cast<const uint8_t*>(buffer);
  uint32_t s1 = adler & 0xFFFF;
  uint32_t s2 = adler >> 16;
  while (count > 0) {
    int32_t n = std::min(count, kChunk);
    count -= n;
    while (n >= 4) {
      s1 += p[0];
      s2 += s1;
      s1 += p[1];
      s2 += s1;
      s1 += p[2];
      s2 += s1;
      s1 += p[3];
      s2 += s1;
      p += 4;
      n -= 4;
    }
    while (n-- > 0) {
      s1 += *p++;
      s2 += s1;
    }
    // From sums below 65521, 2048 bytes of 255 raise s2 to about 670 million, so one reduction per
    // chunk is enough.
    s1 %= kBase;
    s2 %= kBase;
  }
  adler = s1 + (s2 << 16);
}

}  // namespace binrepack
