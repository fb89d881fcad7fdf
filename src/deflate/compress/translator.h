// Match length and distance to their deflate symbols, by table lookup.
#pragma once

#include <bit>
#include <cstdint>

#include "deflate/common/base.h"
#include "io/error.h"

namespace binrepack {

// The symbol tables, built at compile time: the length code (0..28, symbol minus 257) of
// each length 3..258 at length - 3; the distance symbol of each distance 1..256 at
// distance - 1, of 257..32768 at (distance - 1) / 128 - 2, and of 32769..65536 at
// (distance - 1) / 16384 - 2.
struct TranslatorTables {
  uint8_t len_symbols[256];
  uint8_t short_dist_symbols[256];
  uint8_t medium_dist_symbols[256];
  uint8_t long_dist_symbols[2];
};
inline constexpr TranslatorTables kTranslatorTables = [] {
  TranslatorTables t{};
  // Codes 0..27 start at LengthBase; 258 has code 28 of its own.
  int code = 0;
  for (int len = 3; len <= 258; ++len) {
    while (code < 27 && len >= LengthBase[code + 1]) ++code;
    t.len_symbols[len - 3] = static_cast<uint8_t>(len == 258 ? 28 : code);
  }
  int sym = 0;
  for (int dist = 1; dist <= 256; ++dist) {
    while (sym < 29 && dist >= DistanceBase[sym + 1]) ++sym;
    t.short_dist_symbols[dist - 1] = static_cast<uint8_t>(sym);
  }
  for (int i = 0; i < 256; ++i) {
    const int dist = (i + 2) * 128 + 1;  // the first distance of the entry
    while (sym < 29 && dist >= DistanceBase[sym + 1]) ++sym;
    t.medium_dist_symbols[i] = static_cast<uint8_t>(sym);
  }
  t.long_dist_symbols[0] = 30;
  t.long_dist_symbols[1] = 31;
  return t;
}();

// Literal/length symbol (257..285) of a match length 3..65536, unchecked.
inline int32_t LengthSymbol(int32_t len) {
  return len <= 258 ? 257 + kTranslatorTables.len_symbols[len - 3] : 285;
}

// Distance symbol (0..31) of a match distance 1..65536 by the tables, unchecked.
constexpr int32_t DistanceSymbolByTable(int32_t dist) {
  if (dist <= 256) return kTranslatorTables.short_dist_symbols[dist - 1];
  if (dist <= 32768) return kTranslatorTables.medium_dist_symbols[((dist - 1) >> 7) - 2];
  return kTranslatorTables.long_dist_symbols[((dist - 1) >> 14) - 2];
}

// Distance symbol (0..31) of a match distance 1..65536, unchecked: the same symbol as the
// tables give (tests compare every distance), without a branch (the token stream's distances come
// in no predictable order). With x = dist - 1, the symbols 0..3 are x itself; above, each power of
// 2 of x starts two symbols, the second where the bit below the highest is set.
constexpr int32_t DistanceSymbol(int32_t dist) {
  const auto x = static_cast<uint32_t>(dist - 1);
  const int32_t high = 31 - std::countl_zero(x | 1);
  const auto sym = static_cast<int32_t>(2 * high + ((x >> ((high - 1) & 31)) & 1));
  return x < 4 ? static_cast<int32_t>(x) : sym;
}

class Translator {
 public:
  Translator() = default;
  Translator(const Translator&) = delete;
  Translator& operator=(const Translator&) = delete;

  // Literal/length symbol (257..285) of a match length 3..65536.
  int32_t TranslateLength(int32_t len) const {
    BR_CHECK(len >= 3 && len <= 65536, "Translator.Translate: length should be 3..65536");
    return LengthSymbol(len);
  }

  // Distance symbol (0..31) of a match distance 1..65536.
  int32_t TranslateDistance(int32_t dist) const {
    BR_CHECK(dist >= 1 && dist <= 65536, "Translator.Translate: distance should be 1..65536");
    return DistanceSymbolByTable(dist);
  }

  const uint8_t* LenSymbols() const { return kTranslatorTables.len_symbols; }
  const uint8_t* LongDistSymbols() const { return kTranslatorTables.long_dist_symbols; }
  const uint8_t* MediumDistSymbols() const { return kTranslatorTables.medium_dist_symbols; }
  const uint8_t* ShortDistSymbols() const { return kTranslatorTables.short_dist_symbols; }
};

// The one translator of the process.
const Translator& SharedTranslator();

}  // namespace binrepack
