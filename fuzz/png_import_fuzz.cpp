// Arbitrary bytes as a PNG picture: reading never crashes, and a picture that reads is imported
// into a TIM of its size in each mode that fits, which either takes it or refuses it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/png.h"
#include "image/tim.h"
#include "image/tim_png.h"

namespace {

// Builds a TIM byte by byte: two header words, a palette block for modes 0 and 1, then an image
// block filled with 0x11. Here w counts 16-bit units, not pixels, so the image data is w * h * 2
// bytes in every mode.
std::vector<uint8_t> MakeTim(int mode, uint16_t w, uint16_t h) {
  std::vector<uint8_t> out;
  const auto put = [&out](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  const int colours = mode == 0 ? 16 : mode == 1 ? 256 : 0;
  put(0x10, 4);
  put(static_cast<uint32_t>(mode) | (colours ? 8 : 0), 4);
  if (colours) {
    put(12 + colours * 2, 4);
    put(0, 4);
    put(colours, 2);
    put(1, 2);
    // Only the low two bytes are kept: entry 32 gives 0x10840 and is stored as 0x0840.
    for (int i = 0; i < colours; ++i) put(static_cast<uint32_t>(i * 0x0842), 2);
  }
  put(12 + uint32_t{w} * h * 2, 4);
  put(0, 4);
  put(w, 2);
  put(h, 2);
  out.resize(out.size() + size_t{w} * h * 2, 0x11);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace binrepack;
  PngImage png;
  try {
    png = DecodePng(std::vector<uint8_t>(data, data + size));
  } catch (const PngError&) {
    return 0;
  }
  if (png.width == 0 || size_t{png.width} * png.height > (1u << 16)) return 0;
  const uint32_t w = png.width, h = png.height;
  for (int mode = 0; mode < 4; ++mode) {
    // 16-bit units per row. Width 6 in mode 0 gives 1 unit, hence 4 pixels, and is skipped below;
    // width 5 in mode 3 gives 8 units, hence 5 pixels, and is kept.
    uint32_t units = mode == 0 ? w / 4 : mode == 1 ? w / 2 : mode == 2 ? w : (w * 3 + 1) / 2;
    const uint32_t pixels = mode == 0   ? units * 4
                            : mode == 1 ? units * 2
                            : mode == 2 ? units
                                        : units * 2 / 3;
    if (pixels != w || units == 0 || units > 0xFFFF || h > 0xFFFF) continue;
    // Built outside the try, so a TIM that fails to parse ends the run.
    Tim tim(MakeTim(mode, static_cast<uint16_t>(units), static_cast<uint16_t>(h)));
    try {
      ImportPng(tim, png, 0, false);
    } catch (const TimImportError&) {
    }
  }
  return 0;
}
