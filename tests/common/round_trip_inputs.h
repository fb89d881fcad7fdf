// Generated inputs and settings for the compressor's round trips: each seed gives one input
// and one setting, so a failing case is remade from its seed alone. The inputs aim at the
// states where a bit writer or a block writer goes wrong: skewed alphabets (long codes for the
// rare symbols, and rare symbols at a block's start), uniform alphabets of 2 to 256 symbols,
// runs, repeats near and beyond 32 KiB, and mixtures of these, with sizes from 1 byte to
// 300 KB that cluster around the 16 KiB and 64 KiB boundaries.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "deflate/codec.h"

namespace binrepack::testing {

// SplitMix64: a small generator whose sequence depends on the seed alone.
class SeededRandom {
 public:
  explicit SeededRandom(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A number from 0 to bound - 1 (bound > 0).
  uint32_t Below(uint32_t bound) { return static_cast<uint32_t>(Next() % bound); }
  // A number from low to high, both included.
  uint32_t Between(uint32_t low, uint32_t high) { return low + Below(high - low + 1); }

 private:
  uint64_t state_;
};

struct RoundTripSetting {
  const char* name;
  char preset;      // 0: leave the default
  int32_t options;  // -1: leave what the preset gives
  bool Deflate64() const { return options >= 0 && (options & kOptDeflate64) != 0; }
};

// Every preset, every block kind alone and together, lazy matching off, Deflate64.
inline const std::vector<RoundTripSetting>& RoundTripSettings() {
  static const std::vector<RoundTripSetting> settings = {
      {"default", 0, -1},
      {"preset0", '0', -1},
      {"preset2", '2', -1},
      {"presetf", 'f', -1},
      {"presetn", 'n', -1},
      {"presets", 's', -1},
      {"presetx", 'x', -1},
      {"stored", 0, kOptStored},
      {"static", 0, kOptStatic | kOptLazyMatch},
      {"dynamic", 0, kOptDynamic | kOptLazyMatch},
      {"static_dynamic", 0, kOptStatic | kOptDynamic | kOptLazyMatch},
      {"nolazy", 0, kOptStored | kOptStatic | kOptDynamic},
      {"deflate64", 0, kOptStored | kOptStatic | kOptDynamic | kOptLazyMatch | kOptDeflate64},
      {"deflate64_dynamic", 0, kOptDynamic | kOptLazyMatch | kOptDeflate64},
      {"deflate64_static", 0, kOptStatic | kOptDeflate64},
      {"deflate64_x", 'x', kOptStored | kOptStatic | kOptDynamic | kOptLazyMatch | kOptDeflate64},
  };
  return settings;
}

inline void ApplySetting(const RoundTripSetting& setting, DeflateHelper& helper) {
  if (setting.preset != 0) helper.SetPKZipOption(setting.preset);
  if (setting.options >= 0) helper.SetOptions(setting.options);
}

struct RoundTripCase {
  uint64_t seed = 0;
  std::string kind;
  const RoundTripSetting* setting = nullptr;
  std::vector<uint8_t> data;
};

namespace round_trip_detail {

inline size_t PickSize(SeededRandom& r, size_t max_size) {
  static const size_t kBoundaries[] = {16383, 16384, 16385, 32767, 32768, 32769,
                                       65535, 65536, 65537, 131071, 131072, 131073};
  size_t size = 0;
  switch (r.Below(6)) {
    case 0:
      size = r.Between(1, 64);
      break;
    case 1:
      size = r.Between(65, 4096);
      break;
    case 2: {
      const size_t b = kBoundaries[r.Below(sizeof kBoundaries / sizeof kBoundaries[0])];
      size = b - 8 + r.Below(17);
      break;
    }
    case 3:
      size = r.Between(4097, 100000);
      break;
    default:
      size = r.Between(50000, 300000);
      break;
  }
  return std::max<size_t>(1, std::min(size, max_size));
}

// A table of `symbols` byte values (distinct, in random order).
inline std::vector<uint8_t> Alphabet(SeededRandom& r, uint32_t symbols) {
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  for (int i = 255; i > 0; --i) std::swap(all[i], all[r.Below(i + 1)]);
  all.resize(symbols);
  return all;
}

// Symbol i of the alphabet drawn with a weight that falls geometrically with i, so the last
// symbols are rare and get the longest codes.
inline uint8_t Skewed(SeededRandom& r, const std::vector<uint8_t>& alphabet, uint32_t steepness) {
  size_t i = 0;
  while (i + 1 < alphabet.size() && r.Below(steepness) != 0) ++i;
  return alphabet[i];
}

// A segment of `size` bytes of one kind, appended to `out` (repeats copy from `out` itself).
inline void AppendSegment(SeededRandom& r, uint32_t kind, size_t size, std::vector<uint8_t>& out) {
  const size_t end = out.size() + size;
  switch (kind) {
    case 0: {  // skewed alphabet, a few of its rarest symbols first
      const auto alphabet = Alphabet(r, r.Between(2, 256));
      const uint32_t steepness = r.Between(2, 12);
      for (uint32_t k = r.Below(9); k > 0 && out.size() < end; --k) {
        out.push_back(alphabet[alphabet.size() - 1 - r.Below(std::min<uint32_t>(
                                                          3, static_cast<uint32_t>(alphabet.size())))]);
      }
      while (out.size() < end) out.push_back(Skewed(r, alphabet, steepness));
      break;
    }
    case 1: {  // uniform alphabet, after bytes outside it
      const auto alphabet = Alphabet(r, r.Between(2, 256));
      for (uint32_t k = r.Below(4); k > 0 && out.size() < end; --k) {
        out.push_back(static_cast<uint8_t>(r.Below(256)));
      }
      while (out.size() < end) out.push_back(alphabet[r.Below(static_cast<uint32_t>(alphabet.size()))]);
      break;
    }
    case 2: {  // runs
      const auto alphabet = Alphabet(r, r.Between(2, 64));
      while (out.size() < end) {
        const size_t run = r.Below(4) == 0 ? r.Between(200, 5000) : r.Between(1, 40);
        const uint8_t v = alphabet[r.Below(static_cast<uint32_t>(alphabet.size()))];
        for (size_t i = 0; i < run && out.size() < end; ++i) out.push_back(v);
      }
      break;
    }
    default: {  // repeats of what came before, near and far, some of them changed
      const size_t seed_end = std::min(end, out.size() + 16);
      while (out.size() < seed_end) out.push_back(static_cast<uint8_t>(r.Below(256)));
      while (out.size() < end) {
        const uint32_t far = r.Below(3) == 0 ? 65536 : 32768;
        const size_t distance = 1 + r.Below(static_cast<uint32_t>(std::min<size_t>(out.size(), far)));
        const size_t length = r.Below(5) == 0 ? r.Between(259, 2000) : r.Between(3, 258);
        const size_t from = out.size() - distance;
        for (size_t i = 0; i < length && out.size() < end; ++i) out.push_back(out[from + i]);
        if (r.Below(3) == 0 && out.size() < end) out.push_back(static_cast<uint8_t>(r.Below(256)));
      }
      break;
    }
  }
}

}  // namespace round_trip_detail

// The input and the setting of one seed, at most `max_size` bytes (at least 1).
inline RoundTripCase MakeRoundTripCase(uint64_t seed, size_t max_size = 300000) {
  using namespace round_trip_detail;
  static const char* const kKinds[] = {"skewed", "uniform", "runs", "repeats", "mixed"};
  SeededRandom r(seed);
  RoundTripCase c;
  c.seed = seed;
  const auto& settings = RoundTripSettings();
  c.setting = &settings[r.Below(static_cast<uint32_t>(settings.size()))];
  const uint32_t kind = r.Below(5);
  c.kind = kKinds[kind];
  const size_t size = PickSize(r, max_size);
  c.data.reserve(size);
  if (kind < 4) {
    AppendSegment(r, kind, size, c.data);
  } else {
    while (c.data.size() < size) {
      const size_t piece = std::min<size_t>(size - c.data.size(), r.Between(1, 40000));
      AppendSegment(r, r.Below(4), piece, c.data);
    }
  }
  c.data.resize(size);
  return c;
}

inline std::string DescribeCase(const RoundTripCase& c) {
  return "seed " + std::to_string(c.seed) + " (" + c.kind + ", " + std::to_string(c.data.size()) +
         " bytes, " + c.setting->name + ")";
}

}  // namespace binrepack::testing
