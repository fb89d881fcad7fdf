// TIM textures: parsing, validation, pixel and palette access, and edits in place.
//
// A TIM file is an 8-byte header (ID 0x00000010, flags) followed by an optional palette block
// and an image block. Each block is a 12-byte header (length, VRAM X and Y, W and H in 16-bit
// units) and W x H 16-bit units of data; bytes after the image block are trailing bytes.
// A Tim keeps the whole file as it was read and changes only pixel and palette bytes, so that
// everything else (header, flags, positions, spare bytes, trailing bytes) stays as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/colour.h"
#include "io/error.h"

namespace binrepack {

// A file that is not a well-formed TIM; the message says what is wrong and at which byte.
class TimFormatError : public Error {
 public:
  TimFormatError(const std::string& what, uint64_t offset);
  uint64_t offset() const { return offset_; }

 private:
  uint64_t offset_;
};

// The pixel modes of the flags' bits 0-2.
enum class TimMode { k4Bit = 0, k8Bit = 1, k16Bit = 2, k24Bit = 3, kMixed = 4 };

// "4-bit indexed", "8-bit indexed", "16-bit direct", "24-bit direct", "mixed".
const char* TimModeName(TimMode mode);

// Size of the file header and of a block header.
constexpr size_t kTimHeaderSize = 8;
constexpr size_t kTimBlockHeaderSize = 12;
// The ID word.
constexpr uint32_t kTimId = 0x10;
// Flag bit 3: a palette block follows the header.
constexpr uint32_t kTimPaletteFlag = 8;
// The longest file read as a TIM: 16 MiB. The console's video memory is 1 MiB (1024 x 512
// units of 16 bits), so no texture it can load comes near; a file that claims to be a TIM and
// is longer is refused before it is read.
constexpr uint64_t kMaxTimFileSize = uint64_t{16} << 20;

struct TimBlock {
  size_t offset = 0;  // of the block header in the file
  uint32_t length = 0;
  uint16_t x = 0, y = 0, w = 0, h = 0;
  size_t DataOffset() const { return offset + kTimBlockHeaderSize; }
};

// What the first bytes of a file tell of a TIM without its pixel data: the pixel mode and the
// picture's size, read from the file header and the block headers.
struct TimHeaderInfo {
  TimMode mode = TimMode::k4Bit;
  int width = 0;   // in pixels
  int height = 0;  //
};

// What the headers of a TIM say, once checked.
struct TimLayout {
  uint32_t flags = 0;
  TimMode mode = TimMode::k4Bit;
  bool has_palette = false;
  TimBlock palette;
  TimBlock image;
  int width = 0;   // in pixels
  int height = 0;  //
};

// Parses the headers at the start of a file of `file_size` bytes whose first bytes are `head`.
// Nothing when they are not those of a well-formed TIM (the ID, the flags, a block's length
// against its W and H, a block running past the file's end, no pixel), or when the image block's
// header lies beyond `head` (after a palette block longer than what was kept).
std::optional<TimHeaderInfo> ParseTimHeader(std::span<const uint8_t> head, uint64_t file_size);

// The first checks of a TIM, on the first bytes `head` (up to the 8-byte header) of a file of
// `file_size` bytes: raises TimFormatError when the file is shorter than the header or its ID
// is not the TIM ID, as Tim does.
void CheckTimStart(std::span<const uint8_t> head, uint64_t file_size);

// All the checks Tim makes of a file of `file_size` bytes, on its first bytes `head`: raises the
// TimFormatError Tim would raise; true when the file is a well-formed TIM, false, having raised
// nothing, when a block's header lies beyond `head` (the whole file is then needed to tell).
bool CheckTimLayout(std::span<const uint8_t> head, uint64_t file_size);

class Tim {
 public:
  // Parses and validates; raises TimFormatError.
  explicit Tim(std::vector<uint8_t> bytes);

  // True when `bytes` begin with the TIM ID (the file claims to be a TIM).
  static bool HasTimId(std::span<const uint8_t> bytes);

  const std::vector<uint8_t>& Bytes() const { return bytes_; }

  TimMode Mode() const { return layout_.mode; }
  uint32_t Flags() const { return layout_.flags; }
  bool Indexed() const { return layout_.mode == TimMode::k4Bit || layout_.mode == TimMode::k8Bit; }
  bool HasPaletteBlock() const { return layout_.has_palette; }
  const TimBlock& PaletteBlock() const { return layout_.palette; }
  const TimBlock& ImageBlock() const { return layout_.image; }
  size_t TrailingBytes() const {
    return bytes_.size() - (layout_.image.offset + layout_.image.length);
  }

  // Picture size in pixels.
  int Width() const { return layout_.width; }
  int Height() const { return layout_.height; }

  // Colours in one palette of this mode: 16 (4-bit), 256 (8-bit), 0 for direct modes.
  int PaletteSize() const;
  // Palettes in the palette block (0 without one, and for direct modes).
  int PaletteCount() const;
  // Colours in the palette block.
  int PaletteColourCount() const;
  // The colour at `index` of palette `palette` (both in range), or of the whole block.
  uint16_t PaletteColour(int palette, int index) const;
  uint16_t BlockColour(int index) const;
  void SetPaletteColour(int palette, int index, uint16_t value);
  // VRAM position of the first colour of a palette.
  void PalettePosition(int palette, int& x, int& y) const;

  // Pixels, for the modes they belong to (x, y in range).
  uint8_t Index(int x, int y) const;               // 4- and 8-bit
  void SetIndex(int x, int y, uint8_t index);      //
  uint16_t Direct16(int x, int y) const;           // 16-bit and mixed
  void SetDirect16(int x, int y, uint16_t value);  //
  Rgba Direct24(int x, int y) const;               // 24-bit, alpha 255
  void SetDirect24(int x, int y, Rgba colour);     // alpha ignored

 private:
  std::vector<uint8_t> bytes_;
  TimLayout layout_;

  size_t RowOffset(int y) const {
    return layout_.image.DataOffset() + size_t{layout_.image.w} * 2 * y;
  }
};

}  // namespace binrepack
