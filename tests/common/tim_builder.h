// TIM files built in code for the tests: every field settable, block lengths computed unless
// given, contents drawn from a seed.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace binrepack::testing {

struct TimParts {
  uint32_t id = 0x10;
  uint32_t flags = 0;  // mode | 8 for a palette block
  uint16_t palette_x = 0, palette_y = 480, palette_w = 0, palette_h = 0;
  std::vector<uint16_t> colours;  // palette_w x palette_h
  uint16_t image_x = 320, image_y = 0, image_w = 0, image_h = 0;
  std::vector<uint8_t> data;  // image_w x image_h x 2 bytes
  std::vector<uint8_t> trailing;
  std::optional<uint32_t> palette_length, image_length;  // instead of 12 + W x H x 2
};

inline void PutLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline std::vector<uint8_t> BuildTim(const TimParts& parts) {
  std::vector<uint8_t> out;
  PutLe(out, parts.id, 4);
  PutLe(out, parts.flags, 4);
  if (parts.flags & 8) {
    PutLe(out, parts.palette_length.value_or(12 + 2u * parts.colours.size()), 4);
    PutLe(out, parts.palette_x, 2);
    PutLe(out, parts.palette_y, 2);
    PutLe(out, parts.palette_w, 2);
    PutLe(out, parts.palette_h, 2);
    for (const uint16_t colour : parts.colours) PutLe(out, colour, 2);
  }
  PutLe(out, parts.image_length.value_or(static_cast<uint32_t>(12 + parts.data.size())), 4);
  PutLe(out, parts.image_x, 2);
  PutLe(out, parts.image_y, 2);
  PutLe(out, parts.image_w, 2);
  PutLe(out, parts.image_h, 2);
  out.insert(out.end(), parts.data.begin(), parts.data.end());
  out.insert(out.end(), parts.trailing.begin(), parts.trailing.end());
  return out;
}

// A small deterministic generator (xorshift).
class TestRandom {
 public:
  explicit TestRandom(uint32_t seed) : state_(seed * 2654435761u + 1) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

 private:
  uint32_t state_;
};

// A TIM of `mode` with a palette block of palette_w x palette_h colours (none when 0), an
// image block of image_w x image_h units and `trailing` trailing bytes. Colours are distinct
// within each 16-colour run and include 0x0000 (transparent), 0x8000 (drawn black) and
// semi-transparent ones; pixel bytes (24-bit spare bytes included) are random.
inline TimParts GeneratedTim(int mode, uint16_t palette_w, uint16_t palette_h, uint16_t image_w,
                             uint16_t image_h, uint32_t seed, size_t trailing = 0) {
  TestRandom random(seed);
  TimParts parts;
  parts.flags = static_cast<uint32_t>(mode) | (palette_w && palette_h ? 8u : 0u);
  parts.palette_w = palette_w;
  parts.palette_h = palette_h;
  for (size_t i = 0; i < size_t{palette_w} * palette_h; ++i) {
    uint16_t colour;
    if (i % 16 == 0) {
      colour = 0x0000;
    } else if (i % 16 == 1) {
      colour = 0x8000;
    } else {
      // Distinct low bits within a run of 16: index in bits 0-3, random elsewhere.
      colour = static_cast<uint16_t>((random.Next() & 0xFFF0) | (i % 16));
      if (colour == 0x0000 || colour == 0x8000) colour |= 0x0400;
    }
    parts.colours.push_back(colour);
  }
  parts.image_w = image_w;
  parts.image_h = image_h;
  for (size_t i = 0; i < size_t{image_w} * image_h * 2; ++i) {
    parts.data.push_back(static_cast<uint8_t>(random.Next() >> 7));
  }
  for (size_t i = 0; i < trailing; ++i) parts.trailing.push_back(static_cast<uint8_t>(0xA0 + i));
  return parts;
}

}  // namespace binrepack::testing
