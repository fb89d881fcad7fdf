/*
 * Checks the headers of a TIM and then reads and changes its colours and pixels in place, within
 * the file's own bytes. ParseTimHeader, CheckTimLayout and the Tim constructor share
 * ReadTimLayout, which takes the flags, the optional palette block and the image block in file
 * order, using ReadBlock for both blocks. The first two can work from the opening bytes of a file
 * plus its full length; the constructor holds the whole file. The accessors rely on the layout
 * found then and do not check their coordinates, palette numbers or indexes.
 */
#include "image/tim.h"

#include <cstdio>
#include <string>

#include "io/little_endian.h"

namespace binrepack {

namespace {

// The callers check the offsets against the file's length first.
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return LoadLE16(b.data() + at); }
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t value) { StoreLE16(b.data() + at, value); }

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// How a TIM's headers were found: well-formed, not (raised as TimFormatError where asked), or
// with a block's header beyond the bytes given.
enum class Layout { kWellFormed, kRefused, kNeedsMore };

// Reads and checks the block at `offset` of a file of `size` bytes whose first bytes are `head`
// into `block`; `name` is "palette" or "image". A fault raises TimFormatError when `raise` is
// set.
Layout ReadBlock(std::span<const uint8_t> head, uint64_t size, size_t offset, const char* name,
                 bool raise, TimBlock& block) {
  // The tests against the file's length come before the one against `head`, so a file that is cut
  // short is refused even when only its first bytes were given. This one also keeps `size -
  // offset` from wrapping.
  if (offset >= size) {
    if (!raise) return Layout::kRefused;
    throw TimFormatError(std::string("the file ends where the ") + name + " block should start",
                         offset);
  }
  if (size - offset < kTimBlockHeaderSize) {
    if (!raise) return Layout::kRefused;
    throw TimFormatError(std::string("the ") + name + " block's 12-byte header is cut short (" +
                             std::to_string(size - offset) +
                             (size - offset == 1 ? " byte left)" : " bytes left)"),
                         offset);
  }
  // Reached only when the file is long enough to hold the header, so it can't happen when `head`
  // is the whole file.
  if (head.size() < offset + kTimBlockHeaderSize) return Layout::kNeedsMore;
  // The fields are filled before they are checked; use the block only after kWellFormed.
  block.offset = offset;
  block.length = LoadLE32(head.data() + offset);
  block.x = LoadLE16(head.data() + offset + 4);
  block.y = LoadLE16(head.data() + offset + 6);
  block.w = LoadLE16(head.data() + offset + 8);
  block.h = LoadLE16(head.data() + offset + 10);
  // Computed in 64 bits: the largest W and H need 8589672462 bytes, which a 32-bit product would
  // wrap to a small number. A palette block of W 16 x H 1 needs 12 + 32 = 44.
  const uint64_t expected = kTimBlockHeaderSize + uint64_t{block.w} * block.h * 2;
  if (block.length != expected) {
    if (!raise) return Layout::kRefused;
    throw TimFormatError(std::string("the ") + name + " block's length is " +
                             std::to_string(block.length) + " bytes, but W " +
                             std::to_string(block.w) + " x H " + std::to_string(block.h) +
                             " needs " + std::to_string(expected) + " (12 + W x H x 2)",
                         offset);
  }
  // Only too few bytes are a fault; bytes left over after the image block are accepted.
  if (expected > size - offset) {
    if (!raise) return Layout::kRefused;
    throw TimFormatError(std::string("the ") + name + " block needs " + std::to_string(expected) +
                             " bytes, but the file has only " + std::to_string(size - offset) +
                             " from its start (data cut short)",
                         offset);
  }
  return Layout::kWellFormed;
}

}  // namespace

// Judge in pack_warning.cpp strips this exact opening from the message, so the two wordings must
// change together.
TimFormatError::TimFormatError(const std::string& what, uint64_t offset)
    : Error("not a well-formed TIM: " + what + " (at byte " + std::to_string(offset) + ")"),
      offset_(offset) {}

const char* TimModeName(TimMode mode) {
  switch (mode) {
    case TimMode::k4Bit:
      return "4-bit indexed";
    case TimMode::k8Bit:
      return "8-bit indexed";
    case TimMode::k16Bit:
      return "16-bit direct";
    case TimMode::k24Bit:
      return "24-bit direct";
    case TimMode::kMixed:
      return "mixed";
  }
  return "unknown";
}

// Four bytes of `head` are enough here, although the file must have eight. A caller that goes on
// to the flags has to make sure `head` reaches them.
void CheckTimStart(std::span<const uint8_t> head, uint64_t file_size) {
  if (file_size < kTimHeaderSize || head.size() < 4) {
    throw TimFormatError(
        "the file is " + std::to_string(file_size) + " bytes long, shorter than the 8-byte header",
        0);
  }
  const uint32_t id = LoadLE32(head.data());
  if (id != kTimId) {
    throw TimFormatError("the ID is " + Hex(id) + ", not " + Hex(kTimId), 0);
  }
}

namespace {

// Checks the headers after the 8-byte header's ID (CheckTimStart) of a file of `size` bytes
// whose first bytes are `head`, as Tim does; a fault raises TimFormatError when `raise` is set.
Layout ReadTimLayout(std::span<const uint8_t> head, uint64_t size, bool raise, TimLayout& layout) {
  // Needs eight bytes in `head` and an ID already checked; neither is tested again.
  layout.flags = LoadLE32(head.data() + 4);
  const uint32_t mode = layout.flags & 7;
  // Three bits can also say 5 to 7. Refusing these first means the cast below gives a mode that
  // the switches know.
  if (mode > 4) {
    if (!raise) return Layout::kRefused;
    throw TimFormatError("unknown pixel mode " + std::to_string(mode), 4);
  }
  // The low four bits may be set, so flags of 0x9 pass (mode 1 with a palette) and 0x10 is
  // refused.
  if (layout.flags & ~uint32_t{15}) {
    if (!raise) return Layout::kRefused;
    throw TimFormatError("the flags " + Hex(layout.flags) +
                             " have bits set other than the mode (0-2) and the palette flag (3)",
                         4);
  }
  layout.mode = static_cast<TimMode>(mode);
  layout.has_palette = (layout.flags & kTimPaletteFlag) != 0;
  // 0 stands for no fixed palette size; it skips the whole-number test below, which would
  // otherwise divide by zero.
  const int palette_size = layout.mode == TimMode::k4Bit   ? 16
                           : layout.mode == TimMode::k8Bit ? 256
                                                           : 0;
  size_t at = kTimHeaderSize;
  if (layout.has_palette) {
    if (at >= size) {
      if (!raise) return Layout::kRefused;
      throw TimFormatError("the palette flag is set, but the file ends before the palette block",
                           at);
    }
    const Layout found = ReadBlock(head, size, at, "palette", raise, layout.palette);
    // Also passes kNeedsMore on: the image block can't be located before the palette block's
    // length is known.
    if (found != Layout::kWellFormed) return found;
    const TimBlock* palette = &layout.palette;
    const uint64_t colours = uint64_t{palette->w} * palette->h;
    // Must be tested apart from the division below, since 0 is a multiple of 16 and 256 and would
    // pass.
    if (colours == 0) {
      if (!raise) return Layout::kRefused;
      throw TimFormatError("the palette flag is set, but the palette block holds no colour (W " +
                               std::to_string(palette->w) + " x H " + std::to_string(palette->h) +
                               ")",
                           at);
    }
    // For 4-bit pictures, 32 colours make two palettes, while 24 are refused.
    if (palette_size != 0 && colours % palette_size != 0) {
      if (!raise) return Layout::kRefused;
      throw TimFormatError("the palette block holds " + std::to_string(colours) + " colours (W " +
                               std::to_string(palette->w) + " x H " + std::to_string(palette->h) +
                               "), not a whole number of " + std::to_string(palette_size) +
                               "-colour palettes",
                           at);
    }
    // The length has been checked against W x H and the file's end, so `at` stays within the file.
    // A 44-byte palette block puts the image block at 8 + 44 = 52.
    at += palette->length;
  }
  const Layout found = ReadBlock(head, size, at, "image", raise, layout.image);
  if (found != Layout::kWellFormed) return found;
  const TimBlock* image = &layout.image;
  switch (layout.mode) {
    case TimMode::k4Bit:
      // A block's W counts 16-bit units, not pixels: W 32 is 128 pixels wide at 4 bits, 64 at 8
      // bits and 32 at 16 bits.
      layout.width = image->w * 4;
      break;
    case TimMode::k8Bit:
      layout.width = image->w * 2;
      break;
    case TimMode::k16Bit:
    case TimMode::kMixed:
      layout.width = image->w;
      break;
    case TimMode::k24Bit:
      // Rounded down: W 32 is 64 bytes a row, which hold 21 pixels with one byte left over. W 1
      // holds none and gets its own message.
      layout.width = image->w * 2 / 3;
      if (layout.width == 0) {
        if (!raise) return Layout::kRefused;
        throw TimFormatError("the 24-bit image block is W " + std::to_string(image->w) + " (" +
                                 std::to_string(image->w * 2) +
                                 " bytes a row), too narrow for one 3-byte pixel",
                             at);
      }
      break;
  }
  layout.height = image->h;
  // ReadBlock accepts a block with W or H of 0 when its length is 12, so an empty picture is
  // caught here.
  if (layout.width == 0 || layout.height == 0) {
    if (!raise) return Layout::kRefused;
    throw TimFormatError("the image block holds no pixel (W " + std::to_string(image->w) + " x H " +
                             std::to_string(image->h) + ")",
                         at);
  }
  return Layout::kWellFormed;
}

}  // namespace

// Never raises TimFormatError. An empty result does not tell a wrong ID from a faulty header or
// from a `head` that is too short; CheckTimLayout keeps these apart.
std::optional<TimHeaderInfo> ParseTimHeader(std::span<const uint8_t> head, uint64_t file_size) {
  if (head.size() < kTimHeaderSize || !Tim::HasTimId(head)) return std::nullopt;
  TimLayout layout;
  if (ReadTimLayout(head, file_size, false, layout) != Layout::kWellFormed) return std::nullopt;
  return TimHeaderInfo{layout.mode, layout.width, layout.height};
}

// Returns false when a header lies beyond `head`, which is no verdict on the file: it has to be
// asked again with more bytes. A fault throws.
bool CheckTimLayout(std::span<const uint8_t> head, uint64_t file_size) {
  CheckTimStart(head, file_size);
  if (head.size() < kTimHeaderSize) return false;
  TimLayout layout;
  return ReadTimLayout(head, file_size, true, layout) == Layout::kWellFormed;
}

bool Tim::HasTimId(std::span<const uint8_t> bytes) {
  return bytes.size() >= 4 && bytes[0] == kTimId && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0;
}

// The order matters: CheckTimStart ensures the eight bytes that ReadTimLayout reads without a
// test. If either throws, no Tim comes into being, so an existing one has had its layout checked.
Tim::Tim(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
  CheckTimStart(bytes_, bytes_.size());
  ReadTimLayout(bytes_, bytes_.size(), true, layout_);  // the whole file: every header is in it
}

int Tim::PaletteSize() const {
  switch (layout_.mode) {
    case TimMode::k4Bit:
      return 16;
    case TimMode::k8Bit:
      return 256;
    default:
      return 0;
  }
}

int Tim::PaletteColourCount() const {
  return layout_.has_palette ? layout_.palette.w * layout_.palette.h : 0;
}

// The mode is tested first because PaletteSize is 0 for the others. An 8-bit TIM with a palette
// block of W 256 x H 2 has 512 / 256 = 2 palettes.
int Tim::PaletteCount() const {
  return Indexed() && layout_.has_palette ? PaletteColourCount() / PaletteSize() : 0;
}

// Counts through the whole block, two bytes a colour, without regard to where one palette ends.
uint16_t Tim::BlockColour(int index) const {
  return Le16(bytes_, layout_.palette.DataOffset() + size_t(index) * 2);
}

// Palettes follow one another without gaps: colour 5 of palette 2 in a 4-bit TIM is block colour 2
// x 16 + 5 = 37.
uint16_t Tim::PaletteColour(int palette, int index) const {
  return BlockColour(palette * PaletteSize() + index);
}

void Tim::SetPaletteColour(int palette, int index, uint16_t value) {
  Put16(bytes_, layout_.palette.DataOffset() + (size_t(palette) * PaletteSize() + index) * 2,
        value);
}

// Gives the place of the palette's first colour, counted along the block's rows. With W 32,
// palette 3 of a 4-bit TIM starts at colour 48, so 16 to the right and 1 down from the block's
// corner. The tests of W cover a TIM without a palette block.
void Tim::PalettePosition(int palette, int& x, int& y) const {
  const int first = palette * PaletteSize();
  x = layout_.palette.x + (layout_.palette.w ? first % layout_.palette.w : 0);
  y = layout_.palette.y + (layout_.palette.w ? first / layout_.palette.w : 0);
}

uint8_t Tim::Index(int x, int y) const {
  if (layout_.mode == TimMode::k4Bit) {
    // The left pixel is in the low four bits, the opposite of PNG's packing: the byte 0x3A gives
    // 10, then 3.
    const uint8_t byte = bytes_[RowOffset(y) + x / 2];
    return (x & 1) ? byte >> 4 : byte & 15;
  }
  return bytes_[RowOffset(y) + x];
}

void Tim::SetIndex(int x, int y, uint8_t index) {
  if (layout_.mode == TimMode::k4Bit) {
    uint8_t& byte = bytes_[RowOffset(y) + x / 2];
    // Two pixels share the byte, so the other half is kept: setting x = 1 to 5 in 0x3A gives 0x5A.
    // Bits of `index` above the low four are dropped.
    byte = (x & 1) ? static_cast<uint8_t>((byte & 0x0F) | (index << 4))
                   : static_cast<uint8_t>((byte & 0xF0) | (index & 15));
    return;
  }
  bytes_[RowOffset(y) + x] = index;
}

uint16_t Tim::Direct16(int x, int y) const { return Le16(bytes_, RowOffset(y) + size_t(x) * 2); }

void Tim::SetDirect16(int x, int y, uint16_t value) {
  Put16(bytes_, RowOffset(y) + size_t(x) * 2, value);
}

Rgba Tim::Direct24(int x, int y) const {
  const uint8_t* p = &bytes_[RowOffset(y) + size_t(x) * 3];
  // The three bytes hold no transparency, so the colour is always opaque.
  return {p[0], p[1], p[2], 255};
}

// The alpha of `colour` is ignored, as there is no place to store it.
void Tim::SetDirect24(int x, int y, Rgba colour) {
  uint8_t* p = &bytes_[RowOffset(y) + size_t(x) * 3];
  p[0] = colour.r;
  p[1] = colour.g;
  p[2] = colour.b;
}

}  // namespace binrepack
