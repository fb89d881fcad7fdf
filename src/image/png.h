// PNG files in memory, read and written through libspng.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "image/colour.h"
#include "io/error.h"

namespace binrepack {

// A PNG file that cannot be read or written; the message names libspng's reason.
class PngError : public Error {
 public:
  explicit PngError(const std::string& message) : Error(message) {}
};

struct PngImage {
  enum class Kind { kIndexed, kRgb, kRgba };
  Kind kind = Kind::kRgba;
  uint32_t width = 0;
  uint32_t height = 0;
  // Indexed only: bits per index in the file (1, 2, 4 or 8), and the palette (PLTE, with the
  // alphas of tRNS; 255 where tRNS has none).
  int bit_depth = 8;
  std::vector<Rgba> palette;
  // Row by row, no padding: one index a pixel (indexed), 3 bytes (RGB) or 4 bytes (RGBA).
  std::vector<uint8_t> pixels;
  // tEXt chunks, keyword and text.
  std::vector<std::pair<std::string, std::string>> texts;
  // tEXt chunks whose checksum is wrong, keyword and text as they stand (not in `texts`).
  std::vector<std::pair<std::string, std::string>> damaged_texts;
  // The file can say what is transparent: an alpha channel, or a tRNS chunk.
  bool has_alpha = true;

  int Channels() const { return kind == Kind::kIndexed ? 1 : kind == Kind::kRgb ? 3 : 4; }
  // The text of a keyword, empty when there is none.
  std::string Text(const std::string& keyword) const;
};

// zlib's level for the picture data: 1, the fastest that still compresses; with the settings
// of EncodePng a folder of textures is exported in seconds, to PNGs smaller than the TIMs.
constexpr int kDefaultPngLevel = 1;

// Writes a PNG. Indexed pictures of bit depth 4 are packed two indexes a byte.
std::vector<uint8_t> EncodePng(const PngImage& image, int level = kDefaultPngLevel);

// Reads a PNG: an indexed one stays indexed (with its palette and tRNS alphas), any other
// colour type and depth is converted to 8-bit RGBA (tRNS applied; 16-bit channels rounded,
// v8 = (v16 * 255 + 32767) / 65535). The chunks are walked first: a damaged header, a second
// header or a chunk running past the end is refused naming the chunk.
PngImage DecodePng(std::span<const uint8_t> bytes);

// The picture's width and height from its header, without decoding anything (the chunks are
// checked as DecodePng checks them).
struct PngSize {
  uint32_t width = 0;
  uint32_t height = 0;
};
PngSize ReadPngSize(std::span<const uint8_t> bytes);

// 16 bits to 8, nearest level.
constexpr uint8_t Reduce16(unsigned v16) {
  return static_cast<uint8_t>((v16 * 255 + 32767) / 65535);
}

// True when the bytes begin with the PNG signature.
bool HasPngSignature(std::span<const uint8_t> bytes);

}  // namespace binrepack
