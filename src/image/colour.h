// TIM colours: 16-bit values (5 bits each of red, green and blue, bit 15 STP) and their
// 8-bit RGBA form in PNG files, converted so that every value survives the round trip.
#pragma once

#include <cstdint>

namespace binrepack {

// The fully transparent value: a texel of this value is not drawn.
constexpr uint16_t kTimTransparent = 0x0000;
// Bit 15: semi-transparency (STP).
constexpr uint16_t kTimStpBit = 0x8000;
// Drawn black: STP set, red = green = blue = 0.
constexpr uint16_t kTimDrawnBlack = 0x8000;
// Alpha written for a texel with STP set.
constexpr uint8_t kStpAlpha = 128;

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// 5 bits to 8: the top bits repeated in the low ones, so 0 -> 0 and 31 -> 255.
constexpr uint8_t Expand5(unsigned v5) { return static_cast<uint8_t>((v5 << 3) | (v5 >> 2)); }
// 8 bits to 5, nearest level; returns every expanded value to its own level.
constexpr unsigned Reduce8(unsigned v8) { return (v8 * 31 + 127) / 255; }

// 0x0000 -> transparent black; STP clear -> opaque; STP set -> alpha 128.
constexpr Rgba TimToRgba(uint16_t value) {
  if (value == kTimTransparent) return {0, 0, 0, 0};
  return {Expand5(value & 31), Expand5((value >> 5) & 31), Expand5((value >> 10) & 31),
          static_cast<uint8_t>((value & kTimStpBit) ? kStpAlpha : 255)};
}

// The 16-bit value of an RGBA colour: alpha 0 -> 0x0000; alpha 255 -> STP clear; any other
// alpha -> STP set. An opaque colour that would come out as 0x0000 (black) becomes 0x8000,
// drawn black, and `made_drawn_black` is set so the caller can report it.
constexpr uint16_t RgbaToTim(Rgba c, bool* made_drawn_black = nullptr) {
  if (c.a == 0) return kTimTransparent;
  auto value = static_cast<uint16_t>(Reduce8(c.r) | (Reduce8(c.g) << 5) | (Reduce8(c.b) << 10));
  if (c.a != 255) return static_cast<uint16_t>(value | kTimStpBit);
  if (value == kTimTransparent) {
    if (made_drawn_black) *made_drawn_black = true;
    return kTimDrawnBlack;
  }
  return value;
}

}  // namespace binrepack
