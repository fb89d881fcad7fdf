// Match length and distance to their deflate symbols, by table lookup.
#pragma once

#include <cstdint>
#include <memory>

#include "io/error.h"

namespace binrepack {

class Translator {
 public:
  static constexpr int kBufferSize = 770;

  Translator();
  Translator(const Translator&) = delete;
  Translator& operator=(const Translator&) = delete;

  // Literal/length symbol (257..285) of a match length 3..65536.
  int32_t TranslateLength(int32_t len) const {
    BR_CHECK(len >= 3 && len <= 65536, "Translator.Translate: length should be 3..65536");
    return len <= 258 ? 257 + len_symbols_[len - 3] : 285;
  }

  // Distance symbol (0..31) of a match distance 1..65536.
  int32_t TranslateDistance(int32_t dist) const {
    BR_CHECK(dist >= 1 && dist <= 65536, "Translator.Translate: distance should be 1..65536");
    if (dist <= 256) return short_dist_symbols_[dist - 1];
    if (dist <= 32768) return medium_dist_symbols_[((dist - 1) >> 7) - 2];
    return long_dist_symbols_[((dist - 1) >> 14) - 2];
  }

  const uint8_t* LenSymbols() const { return len_symbols_; }
  const uint8_t* LongDistSymbols() const { return long_dist_symbols_; }
  const uint8_t* MediumDistSymbols() const { return medium_dist_symbols_; }
  const uint8_t* ShortDistSymbols() const { return short_dist_symbols_; }

 private:
  void BuildTables();

  std::unique_ptr<uint8_t[]> buffer_;
  uint8_t* len_symbols_;
  uint8_t* long_dist_symbols_;
  uint8_t* medium_dist_symbols_;
  uint8_t* short_dist_symbols_;
};

// The one translator of the process, built on first use (thread-safe).
const Translator& SharedTranslator();

}  // namespace binrepack
