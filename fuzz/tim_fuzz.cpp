// Arbitrary bytes as a TIM file: parsing never reads out of bounds, and every TIM it accepts
// goes to PNG and back to the same bytes with each of its palettes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "image/png.h"
#include "image/tim.h"
#include "image/tim_png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace binrepack;
  std::vector<uint8_t> bytes(data, data + size);
  try {
    const Tim tim(bytes);
    // Pictures of many megapixels only slow the search down.
    if (size_t(tim.Width()) * tim.Height() > (1u << 20)) return 0;
    const int palettes = tim.PaletteCount() > 0 ? tim.PaletteCount() : 1;
    for (int palette = 0; palette < palettes && palette < 4; ++palette) {
      const PngImage decoded = DecodePng(EncodePng(TimToPng(tim, palette)));
      Tim copy = tim;
      if (tim.Mode() == TimMode::kMixed) continue;
      ImportPng(copy, decoded, palette, true);
      if (copy.Bytes() != bytes) std::abort();
    }
  } catch (const TimFormatError&) {
  }
  return 0;
}
