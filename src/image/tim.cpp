#include "image/tim.h"

#include <cstdio>
#include <string>

#include "io/little_endian.h"

namespace binrepack {

namespace {

// The callers check the offsets against the file's length first.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) { return LoadLE32(b.data() + at); }
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return LoadLE16(b.data() + at); }
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t value) { StoreLE16(b.data() + at, value); }

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// Reads and checks the block at `offset`; `name` is "palette" or "image".
TimBlock ReadBlock(const std::vector<uint8_t>& bytes, size_t offset, const char* name) {
  const size_t size = bytes.size();
  if (offset >= size) {
    throw TimFormatError(std::string("the file ends where the ") + name + " block should start",
                         offset);
  }
  if (size - offset < kTimBlockHeaderSize) {
    throw TimFormatError(std::string("the ") + name + " block's 12-byte header is cut short (" +
                             std::to_string(size - offset) +
                             (size - offset == 1 ? " byte left)" : " bytes left)"),
                         offset);
  }
  TimBlock block;
  block.offset = offset;
  block.length = Le32(bytes, offset);
  block.x = Le16(bytes, offset + 4);
  block.y = Le16(bytes, offset + 6);
  block.w = Le16(bytes, offset + 8);
  block.h = Le16(bytes, offset + 10);
  const uint64_t expected = kTimBlockHeaderSize + uint64_t{block.w} * block.h * 2;
  if (block.length != expected) {
    throw TimFormatError(std::string("the ") + name + " block's length is " +
                             std::to_string(block.length) + " bytes, but W " +
                             std::to_string(block.w) + " x H " + std::to_string(block.h) +
                             " needs " + std::to_string(expected) + " (12 + W x H x 2)",
                         offset);
  }
  if (expected > size - offset) {
    throw TimFormatError(std::string("the ") + name + " block needs " + std::to_string(expected) +
                             " bytes, but the file has only " + std::to_string(size - offset) +
                             " from its start (data cut short)",
                         offset);
  }
  return block;
}

}  // namespace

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

std::optional<TimHeaderInfo> ParseTimHeader(std::span<const uint8_t> head, uint64_t file_size) {
  auto le32 = [&head](size_t at) { return LoadLE32(head.data() + at); };
  auto le16 = [&head](size_t at) { return LoadLE16(head.data() + at); };
  if (head.size() < kTimHeaderSize || !Tim::HasTimId(head)) return std::nullopt;
  const uint32_t flags = le32(4);
  if ((flags & 7) > 4 || (flags & ~uint32_t{15}) != 0) return std::nullopt;
  TimHeaderInfo info;
  info.mode = static_cast<TimMode>(flags & 7);
  // A block: its header inside `head`, its length that of its W x H units, inside the file.
  struct Block {
    uint64_t length;
    uint16_t w, h;
  };
  auto block_at = [&](uint64_t at) -> std::optional<Block> {
    if (at + kTimBlockHeaderSize > head.size()) return std::nullopt;
    const Block block{le32(static_cast<size_t>(at)), le16(static_cast<size_t>(at) + 8),
                      le16(static_cast<size_t>(at) + 10)};
    if (block.length != kTimBlockHeaderSize + uint64_t{block.w} * block.h * 2) return std::nullopt;
    if (at + block.length > file_size) return std::nullopt;
    return block;
  };
  uint64_t at = kTimHeaderSize;
  if (flags & kTimPaletteFlag) {
    const auto palette = block_at(at);
    if (!palette) return std::nullopt;
    const uint64_t colours = uint64_t{palette->w} * palette->h;
    const uint64_t per_palette = info.mode == TimMode::k4Bit   ? 16
                                 : info.mode == TimMode::k8Bit ? 256
                                                               : 1;
    if (colours == 0 || colours % per_palette != 0) return std::nullopt;
    at += palette->length;
  }
  const auto image = block_at(at);
  if (!image) return std::nullopt;
  switch (info.mode) {
    case TimMode::k4Bit:
      info.width = image->w * 4;
      break;
    case TimMode::k8Bit:
      info.width = image->w * 2;
      break;
    case TimMode::k16Bit:
    case TimMode::kMixed:
      info.width = image->w;
      break;
    case TimMode::k24Bit:
      info.width = image->w * 2 / 3;
      break;
  }
  info.height = image->h;
  if (info.width == 0 || info.height == 0) return std::nullopt;
  return info;
}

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

bool Tim::HasTimId(std::span<const uint8_t> bytes) {
  return bytes.size() >= 4 && bytes[0] == kTimId && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0;
}

Tim::Tim(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
  CheckTimStart(bytes_, bytes_.size());
  flags_ = Le32(bytes_, 4);
  const uint32_t mode = flags_ & 7;
  if (mode > 4) throw TimFormatError("unknown pixel mode " + std::to_string(mode), 4);
  if (flags_ & ~uint32_t{15}) {
    throw TimFormatError("the flags " + Hex(flags_) + " have bits set other than the mode (0-2) " +
                             "and the palette flag (3)",
                         4);
  }
  mode_ = static_cast<TimMode>(mode);
  has_palette_ = (flags_ & kTimPaletteFlag) != 0;
  size_t at = kTimHeaderSize;
  if (has_palette_) {
    if (at >= bytes_.size()) {
      throw TimFormatError("the palette flag is set, but the file ends before the palette block",
                           at);
    }
    palette_ = ReadBlock(bytes_, at, "palette");
    const uint64_t colours = uint64_t{palette_.w} * palette_.h;
    if (colours == 0) {
      throw TimFormatError("the palette flag is set, but the palette block holds no colour (W " +
                               std::to_string(palette_.w) + " x H " + std::to_string(palette_.h) +
                               ")",
                           at);
    }
    if (Indexed() && colours % PaletteSize() != 0) {
      throw TimFormatError("the palette block holds " + std::to_string(colours) + " colours (W " +
                               std::to_string(palette_.w) + " x H " + std::to_string(palette_.h) +
                               "), not a whole number of " + std::to_string(PaletteSize()) +
                               "-colour palettes",
                           at);
    }
    at += palette_.length;
  }
  image_ = ReadBlock(bytes_, at, "image");
  switch (mode_) {
    case TimMode::k4Bit:
      width_ = image_.w * 4;
      break;
    case TimMode::k8Bit:
      width_ = image_.w * 2;
      break;
    case TimMode::k16Bit:
    case TimMode::kMixed:
      width_ = image_.w;
      break;
    case TimMode::k24Bit:
      width_ = image_.w * 2 / 3;
      if (width_ == 0) {
        throw TimFormatError("the 24-bit image block is W " + std::to_string(image_.w) + " (" +
                                 std::to_string(image_.w * 2) +
                                 " bytes a row), too narrow for one 3-byte pixel",
                             at);
      }
      break;
  }
  height_ = image_.h;
  if (width_ == 0 || height_ == 0) {
    throw TimFormatError("the image block holds no pixel (W " + std::to_string(image_.w) + " x H " +
                             std::to_string(image_.h) + ")",
                         at);
  }
}

int Tim::PaletteSize() const {
  switch (mode_) {
    case TimMode::k4Bit:
      return 16;
    case TimMode::k8Bit:
      return 256;
    default:
      return 0;
  }
}

int Tim::PaletteColourCount() const { return has_palette_ ? palette_.w * palette_.h : 0; }

int Tim::PaletteCount() const {
  return Indexed() && has_palette_ ? PaletteColourCount() / PaletteSize() : 0;
}

uint16_t Tim::BlockColour(int index) const {
  return Le16(bytes_, palette_.DataOffset() + size_t(index) * 2);
}

uint16_t Tim::PaletteColour(int palette, int index) const {
  return BlockColour(palette * PaletteSize() + index);
}

void Tim::SetPaletteColour(int palette, int index, uint16_t value) {
  Put16(bytes_, palette_.DataOffset() + (size_t(palette) * PaletteSize() + index) * 2, value);
}

void Tim::PalettePosition(int palette, int& x, int& y) const {
  const int first = palette * PaletteSize();
  x = palette_.x + (palette_.w ? first % palette_.w : 0);
  y = palette_.y + (palette_.w ? first / palette_.w : 0);
}

uint8_t Tim::Index(int x, int y) const {
  if (mode_ == TimMode::k4Bit) {
    const uint8_t byte = bytes_[RowOffset(y) + x / 2];
    return (x & 1) ? byte >> 4 : byte & 15;
  }
  return bytes_[RowOffset(y) + x];
}

void Tim::SetIndex(int x, int y, uint8_t index) {
  if (mode_ == TimMode::k4Bit) {
    uint8_t& byte = bytes_[RowOffset(y) + x / 2];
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
  return {p[0], p[1], p[2], 255};
}

void Tim::SetDirect24(int x, int y, Rgba colour) {
  uint8_t* p = &bytes_[RowOffset(y) + size_t(x) * 3];
  p[0] = colour.r;
  p[1] = colour.g;
  p[2] = colour.b;
}

}  // namespace binrepack
