// TIM files made by the window's tests: any mode, palettes in one block, pixel bytes given.
#pragma once

#include <cstdint>
#include <vector>

namespace binrepack::testing {

inline void Put16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

inline void Put32(std::vector<uint8_t>& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

// A TIM of `mode` (0 4-bit, 1 8-bit, 2 16-bit, 3 24-bit, 4 mixed) whose image block is
// `w_units` x `h` 16-bit units of `data` (w_units * 2 * h bytes) at VRAM (640, 0); with
// `palette` colours, a palette block of one row at VRAM (0, 480).
inline std::vector<uint8_t> MakeTim(int mode, int w_units, int h, const std::vector<uint8_t>& data,
                                    const std::vector<uint16_t>& palette = {}) {
  std::vector<uint8_t> out;
  Put32(out, 0x10);
  Put32(out, static_cast<uint32_t>(mode) | (palette.empty() ? 0u : 8u));
  if (!palette.empty()) {
    Put32(out, static_cast<uint32_t>(12 + palette.size() * 2));
    Put16(out, 0);
    Put16(out, 480);
    Put16(out, static_cast<uint32_t>(palette.size()));
    Put16(out, 1);
    for (uint16_t colour : palette) Put16(out, colour);
  }
  Put32(out, static_cast<uint32_t>(12 + w_units * 2 * h));
  Put16(out, 640);
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(w_units));
  Put16(out, static_cast<uint32_t>(h));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Colours: 5-bit red, green, blue and the STP bit.
inline uint16_t Colour(int r, int g, int b, bool stp = false) {
  return static_cast<uint16_t>(r | (g << 5) | (b << 10) | (stp ? 0x8000 : 0));
}

// A 4-bit TIM of 8 x 4 pixels over two 16-colour palettes: index (x + y) % 16; palette 0 has
// the transparent 0x0000 at index 0 and STP colours at 1 and 2, palette 1 none of these.
inline std::vector<uint8_t> TwoPaletteTim() {
  std::vector<uint16_t> palette;
  for (int i = 0; i < 16; ++i) palette.push_back(i == 0 ? 0 : Colour(i * 2, 31 - i, i, i < 3));
  for (int i = 0; i < 16; ++i) palette.push_back(Colour(31 - i * 2 + 1, i, 31 - i));
  std::vector<uint8_t> data;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; x += 2) {
      data.push_back(static_cast<uint8_t>(((x + y) % 16) | (((x + 1 + y) % 16) << 4)));
    }
  }
  return MakeTim(0, 2, 4, data, palette);
}

}  // namespace binrepack::testing
