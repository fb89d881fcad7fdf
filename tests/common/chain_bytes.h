#pragma once
// Bytes that make long and colliding hash chains for the compressor's match finder.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace binrepack::testing {

// Stretches of up to `max_stretch` + 2 bytes: bytes of a tiny alphabet, three-byte words
// that differ only in bits the hash drops (one chain, mostly no match), runs of up to
// `max_run` bytes, copies of earlier stretches (equal lengths at several distances) and
// noise.
inline std::vector<uint8_t> ChainBytes(size_t size, std::mt19937& rng, uint32_t max_stretch,
                                       uint32_t max_run) {
  std::vector<uint8_t> out;
  const auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  while (out.size() < size) {
    const uint32_t length = 3 + pick(max_stretch);
    switch (pick(5)) {
      case 0: {
        const uint32_t symbols = 2 + pick(3);
        for (uint32_t i = 0; i < length; ++i)
          out.push_back(static_cast<uint8_t>('a' + pick(symbols)));
        break;
      }
      case 1:
        for (uint32_t i = 0; i < length / 3; ++i) {
          out.push_back(static_cast<uint8_t>((pick(16) << 4) | 5));
          out.push_back(7);
          out.push_back(9);
        }
        break;
      case 2:
        out.insert(out.end(), pick(max_run) + 1, static_cast<uint8_t>(pick(256)));
        break;
      case 3:
        if (out.size() > 3) {
          const size_t from =
              out.size() - 1 - pick(static_cast<uint32_t>(std::min<size_t>(out.size() - 1, 70000)));
          for (uint32_t i = 0; i < length && from + i < out.size(); ++i)
            out.push_back(out[from + i]);
        }
        break;
      default:
        for (uint32_t i = 0; i < length / 4; ++i) out.push_back(static_cast<uint8_t>(pick(256)));
    }
  }
  out.resize(size);
  return out;
}

}  // namespace binrepack::testing
