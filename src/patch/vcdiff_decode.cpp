// Reading VCDIFF: the header, each window's header, its sections and its instructions.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "patch/block_reader.h"
#include "patch/lzma_section.h"
#include "patch/patch_error.h"
#include "patch/vcdiff.h"
#include "patch/vcdiff_format.h"

namespace binrepack {

namespace {

using namespace vcdiff;

// The longest application header accepted.
constexpr uint64_t kMaxAppHeader = 1 << 16;

[[noreturn]] void Corrupt(const std::string& what) { throw PatchError("VCDIFF: " + what); }

// The patch read forward through a buffer; running out is a truncated patch.
class PatchInput {
 public:
  // Rewinds the stream, so a second PatchInput on the same patch starts again from the header;
  // ApplyVcdiff relies on this for its two passes. The size is taken once, so the patch must not
  // grow or shrink while it is read.
  explicit PatchInput(Stream& stream) : stream_(stream) {
    stream_.SetPosition(0);
    size_ = stream_.Size();
  }

  int64_t Position() const { return position_; }
  int64_t Remaining() const { return size_ - position_; }
  bool AtEnd() const { return position_ >= size_; }

  uint8_t Byte(const char* what) {
    // True at the very start too, since the buffer is empty and next_ is 0.
    if (next_ == buffer_.size()) Fill(what);
    ++position_;
    return buffer_[next_++];
  }

  // Reads a big-endian base-128 number, seven bits a byte, with the top bit set on each byte but
  // the last. For example 0x82 0x2C gives 2 * 128 + 44 = 300. A value above max raises, so callers
  // can size buffers and add results within the limit they pass.
  uint64_t Integer(const char* what, uint64_t max) {
    uint64_t value = 0;
    for (int k = 0;; ++k) {
      if (k == 10) Corrupt(std::string("the integer for ") + what + " is too long");
      const uint8_t b = Byte(what);
      // Tested before the shift, because the seven top bits would otherwise drop out silently.
      if (value > (UINT64_MAX >> 7)) Corrupt(std::string("the integer for ") + what + " overflows");
      value = (value << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) break;
    }
    if (value > max) {
      Corrupt(std::string(what) + " is " + GroupedNumber(value) + ", more than the " +
              GroupedNumber(max) + " allowed");
    }
    return value;
  }

  void Bytes(uint8_t* out, uint64_t count, const char* what) {
    // Checked before the copy starts, so a truncated patch leaves the output buffer untouched.
    if (count > static_cast<uint64_t>(Remaining())) Truncated(what);
    while (count > 0) {
      if (next_ == buffer_.size()) Fill(what);
      const size_t take = static_cast<size_t>(std::min<uint64_t>(count, buffer_.size() - next_));
      std::memcpy(out, buffer_.data() + next_, take);
      next_ += take;
      position_ += static_cast<int64_t>(take);
      out += take;
      count -= take;
    }
  }

  // Moves within the buffer when it can; otherwise drops the buffer, so that the next read refills
  // from the new position. Skipped bytes outside the buffer are never read, which keeps walking
  // the windows cheap.
  void Skip(uint64_t count, const char* what) {
    if (count > static_cast<uint64_t>(Remaining())) Truncated(what);
    const uint64_t buffered = buffer_.size() - next_;
    if (count <= buffered) {
      next_ += static_cast<size_t>(count);
    } else {
      buffer_.clear();
      next_ = 0;
      stream_.SetPosition(position_ + static_cast<int64_t>(count));
    }
    position_ += static_cast<int64_t>(count);
  }

 private:
  Stream& stream_;
  int64_t size_ = 0;
  // The patch offset of the next unread byte, which is buffer_[next_] while the buffer holds any.
  // Each read or skip must advance position_ and next_ together, as Fill loads from position_.
  int64_t position_ = 0;
  std::vector<uint8_t> buffer_;
  size_t next_ = 0;

  [[noreturn]] void Truncated(const char* what) {
    Corrupt(std::string("the patch is truncated (it ends in ") + what + " at byte " +
            GroupedNumber(static_cast<uint64_t>(size_)) + ")");
  }

  // Replaces the whole buffer with up to 64 KiB from position_, so it may be called only once the
  // buffered bytes are used up.
  void Fill(const char* what) {
    if (AtEnd()) Truncated(what);
    const int64_t take = std::min<int64_t>(Remaining(), 1 << 16);
    buffer_.resize(static_cast<size_t>(take));
    // Set on each refill, so reading does not depend on where the stream was left.
    stream_.SetPosition(position_);
    stream_.ReadExact(buffer_.data(), take);
    next_ = 0;
  }
};

struct Header {
  uint8_t indicator = 0;
  int secondary = 0;
  std::string app_header;
};

// Consumes the header in its stored order and leaves the input on the first window's indicator. A
// feature the decoder cannot handle raises here, before any window is read.
Header ReadHeader(PatchInput& in) {
  uint8_t magic[4];
  for (uint8_t& b : magic) b = in.Byte("the header");
  // Only three bytes are compared; the fourth is the version and gets its own message.
  if (std::memcmp(magic, kMagic, 3) != 0)
    Corrupt("this is not a VCDIFF patch (its first bytes differ)");
  if (magic[3] != 0)
    Corrupt("version " + std::to_string(magic[3]) + " is not supported (only 0 is)");
  Header header;
  header.indicator = in.Byte("the header");
  // An unknown bit could announce a field of unknown length, after which nothing further could be
  // located.
  if (header.indicator & ~(kHeaderSecondary | kHeaderCodeTable | kHeaderAppHeader)) {
    Corrupt("the header's indicator has unknown bits set");
  }
  if (header.indicator & kHeaderSecondary) {
    header.secondary = in.Byte("the header");
    if (header.secondary == kSecondaryDjw || header.secondary == kSecondaryFgk) {
      throw PatchError(std::string("VCDIFF: the secondary compressor ") +
                       (header.secondary == kSecondaryDjw ? "DJW (1)" : "FGK (16)") +
                       " is not supported; only LZMA is, and no secondary compression (make "
                       "the patch with xdelta3 -S lzma or -S none)");
    }
    if (header.secondary != kSecondaryLzma) {
      throw PatchError("VCDIFF: unknown secondary compressor " + std::to_string(header.secondary) +
                       "; only LZMA (2) is supported");
    }
  }
  // The table would lie between the compressor's id and the application header, so it has to be
  // refused before the header's length is read.
  if (header.indicator & kHeaderCodeTable) {
    throw PatchError("VCDIFF: the patch carries its own code table, which is not supported");
  }
  if (header.indicator & kHeaderAppHeader) {
    const uint64_t length = in.Integer("the application header's length", kMaxAppHeader);
    header.app_header.resize(static_cast<size_t>(length));
    in.Bytes(reinterpret_cast<uint8_t*>(header.app_header.data()), length,
             "the application header");
  }
  return header;
}

// Without a source segment source_size stays 0, and copy addresses then count from the start of
// the window's own output. An absent adler differs from a stored checksum of 0.
struct WindowHeader {
  uint8_t indicator = 0;
  uint64_t source_size = 0;
  uint64_t source_position = 0;
  uint64_t target_size = 0;
  uint8_t delta_indicator = 0;
  uint64_t data_size = 0;
  uint64_t inst_size = 0;
  uint64_t addr_size = 0;
  std::optional<uint32_t> adler;
};

// Reads up to the first section's first byte. On return the three sections are known to fit in the
// rest of the patch, so their sizes can be allocated or skipped.
WindowHeader ReadWindowHeader(PatchInput& in, const Header& header) {
  WindowHeader w;
  w.indicator = in.Byte("a window's header");
  if (w.indicator & ~(kWindowSource | kWindowTarget | kWindowAdler32)) {
    Corrupt("a window's indicator has unknown bits set");
  }
  if ((w.indicator & kWindowSource) && (w.indicator & kWindowTarget)) {
    Corrupt("a window copies from both the source and the target");
  }
  if (w.indicator & kWindowTarget) {
    throw PatchError("VCDIFF: windows that copy from earlier output are not supported");
  }
  if (w.indicator & kWindowSource) {
    // Limiting both numbers to 62 bits keeps their sum, the segment's end, within int64_t.
    w.source_size = in.Integer("a window's source segment size", UINT64_MAX >> 2);
    w.source_position = in.Integer("a window's source segment position", UINT64_MAX >> 2);
  }
  const uint64_t encoding = in.Integer("a window's encoding length", UINT64_MAX);
  // The length exceeds what remains, so this call always raises the truncation error.
  if (encoding > static_cast<uint64_t>(in.Remaining())) in.Skip(encoding, "a window");  // truncated
  const int64_t start = in.Position();
  w.target_size = in.Integer("a window's target size", kMaxWindow);
  w.delta_indicator = in.Byte("a window's header");
  if (w.delta_indicator & ~(kDataCompressed | kInstCompressed | kAddrCompressed)) {
    Corrupt("a window's delta indicator has unknown bits set");
  }
  // The delta indicator's bits mean something only with a compressor named in the header.
  if (w.delta_indicator != 0 && header.secondary == 0) {
    Corrupt("a window has compressed sections but the patch names no secondary compressor");
  }
  // A section is at most twice the window's target (more cannot be a sound encoding of it).
  const uint64_t section_max = 2 * w.target_size + 64;
  w.data_size = in.Integer("a window's data section size", section_max);
  w.inst_size = in.Integer("a window's instruction section size", section_max);
  w.addr_size = in.Integer("a window's address section size", section_max);
  if (w.indicator & kWindowAdler32) {
    uint32_t adler = 0;
    // Stored most significant byte first: 12 34 56 78 in hex becomes 0x12345678.
    for (int k = 0; k < 4; ++k) adler = (adler << 8) | in.Byte("a window's checksum");
    w.adler = adler;
  }
  // The encoding length counts from just after itself. A head of 10 bytes with sections of 20, 6
  // and 4 must state 40. The section limits above keep this sum from wrapping.
  const uint64_t head = static_cast<uint64_t>(in.Position() - start);
  if (encoding != head + w.data_size + w.inst_size + w.addr_size) {
    Corrupt("a window's encoding length does not match its sections");
  }
  return w;
}

// The max limits only the decompressed size; a plain section was already limited by its window
// header.
std::vector<uint8_t> ReadSection(PatchInput& in, uint64_t size, bool compressed, uint64_t max,
                                 SectionDecompressor& decompressor, const char* name) {
  std::vector<uint8_t> raw(static_cast<size_t>(size));
  in.Bytes(raw.data(), size, name);
  if (!compressed) return raw;
  return decompressor.Decompress(raw.data(), raw.size(), max);
}

// Reads integers and bytes from one decoded section.
class Section {
 public:
  // Keeps a reference, so the vector must outlive the Section.
  Section(const std::vector<uint8_t>& bytes, const char* name) : bytes_(bytes), name_(name) {}
  bool AtEnd() const { return next_ == bytes_.size(); }
  uint8_t Byte() {
    if (AtEnd()) Overrun();
    return bytes_[next_++];
  }
  uint64_t Integer() {
    uint64_t value = 0;
    for (int k = 0;; ++k) {
      const uint8_t b = Byte();
      // A tenth byte is refused, so results stay below 2^63. Adding one to a cached address
      // therefore cannot wrap around.
      if (k == 9 || value > (UINT64_MAX >> 7))
        Corrupt(std::string("an integer of the ") + name_ + " section overflows");
      value = (value << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) return value;
    }
  }
  // Returns a pointer into the section rather than a copy. Comparing with what is left, instead of
  // adding to next_, avoids overflow for a huge count.
  const uint8_t* Take(uint64_t count) {
    if (count > bytes_.size() - next_) Overrun();
    const uint8_t* p = bytes_.data() + next_;
    next_ += static_cast<size_t>(count);
    return p;
  }

 private:
  const std::vector<uint8_t>& bytes_;
  const char* name_;
  size_t next_ = 0;
  [[noreturn]] void Overrun() {
    Corrupt(std::string("a window's instructions run past its ") + name_ + " section");
  }
};

}  // namespace

// The version byte is not looked at, so a patch of another version is still recognised and
// ReadHeader can name the problem.
bool LooksLikeVcdiff(const uint8_t* head, size_t size) {
  return size >= 3 && std::memcmp(head, kMagic, 3) == 0;
}

VcdiffInfo ReadVcdiffInfo(Stream& patch) {
  PatchInput in(patch);
  const Header header = ReadHeader(in);
  VcdiffInfo info;
  info.app_header = header.app_header;
  info.secondary = header.secondary;
  // xdelta3 writes "target/target-compression/source/source-compression".
  {
    std::vector<std::string> parts(1);
    for (char c : header.app_header) {
      if (c == '/')
        parts.emplace_back();
      else
        parts.back() += c;
    }
    // "new.bin//old.bin/" splits into "new.bin", "", "old.bin" and "", which is four parts. With
    // any other count both names stay empty.
    if (parts.size() == 4) {
      info.target_name = parts[0];
      info.source_name = parts[2];
    }
  }
  while (!in.AtEnd()) {
    const WindowHeader w = ReadWindowHeader(in, header);
    ++info.windows;
    if (w.adler) ++info.checked_windows;
    info.target_size += static_cast<int64_t>(w.target_size);
    if (w.indicator & kWindowSource) {
      info.source_needed = std::max<int64_t>(
          info.source_needed, static_cast<int64_t>(w.source_position + w.source_size));
    }
    in.Skip(w.data_size + w.inst_size + w.addr_size, "a window's sections");
  }
  return info;
}

VcdiffApplyReport ApplyVcdiff(Stream& patch, Stream& source, Stream& out, bool force) {
  // Whether there is anything to check comes first: nothing is written otherwise.
  const VcdiffInfo info = ReadVcdiffInfo(patch);
  // A patch without windows passes, as it has no output to check.
  if (info.windows > 0 && info.checked_windows == 0 && !force) {
    throw NothingToCheckError(
        "this VCDIFF patch carries no checksum, so nothing tells whether TARGET is the copy it "
        "was made for; apply it with --force to do so anyway");
  }
  const int64_t source_size = source.Size();
  // Tested over the whole patch before writing starts, and it also guarantees that the source
  // reads below stay inside the file.
  if (info.source_needed > source_size) {
    throw WrongCopyError("this patch was made for another copy of the image: it reads up to byte " +
                         GroupedNumber(static_cast<uint64_t>(info.source_needed)) +
                         ", but the target holds " +
                         GroupedNumber(static_cast<uint64_t>(source_size)) + " bytes");
  }
  // Second pass, from the header again; the first only measured the windows.
  PatchInput in(patch);
  const Header header = ReadHeader(in);
  BlockReader reader(source, source_size);
  const auto& table = DefaultCodeTable();
  AddressCache cache;
  std::vector<uint8_t> target;
  // Declared outside the loop, one for each kind of section, so any state they hold carries over
  // between windows without mixing the kinds.
  SectionDecompressor data_lzma("data"), inst_lzma("instruction"), addr_lzma("address");
  VcdiffApplyReport report;
  while (!in.AtEnd()) {
    const WindowHeader w = ReadWindowHeader(in, header);
    // The sections are stored in the order data, instructions, addresses, and must be read in it.
    // Decoded data needs no more than the target size, since each data byte yields at least one
    // output byte.
    const std::vector<uint8_t> data = ReadSection(
        in, w.data_size, w.delta_indicator & kDataCompressed, w.target_size, data_lzma, "data");
    const std::vector<uint8_t> inst =
        ReadSection(in, w.inst_size, w.delta_indicator & kInstCompressed, 2 * w.target_size + 64,
                    inst_lzma, "instruction");
    const std::vector<uint8_t> addr =
        ReadSection(in, w.addr_size, w.delta_indicator & kAddrCompressed, 2 * w.target_size + 64,
                    addr_lzma, "address");
    Section data_in(data, "data"), inst_in(inst, "instruction"), addr_in(addr, "address");
    // Bytes of the previous window may remain here, but copies reach only below the current
    // position and the window must be filled completely, so they never get out.
    target.resize(static_cast<size_t>(w.target_size));
    // Cached addresses are relative to one window's segment and output, so they mean nothing in
    // the next.
    cache.Reset();
    const uint64_t segment = w.source_size;
    uint64_t produced = 0;
    // Carries out one half of a code and advances produced. Sizes, data and addresses are drawn
    // from three separate sections, so the halves must run in order.
    auto execute = [&](const HalfCode& half) {
      if (half.op == Op::kNoop) return;
      // A size of 0 in the table means that the size follows in the instruction section.
      uint64_t size = half.size != 0 ? half.size : inst_in.Integer();
      if (size == 0) Corrupt("a window holds an instruction of size 0");
      // The subtraction cannot wrap, since produced never exceeds the target size. This must come
      // before any write to the target buffer.
      if (size > w.target_size - produced)
        Corrupt("a window's instructions produce more than its target size");
      uint8_t* to = target.data() + produced;
      switch (half.op) {
        case Op::kAdd:
          std::memcpy(to, data_in.Take(size), static_cast<size_t>(size));
          break;
        case Op::kRun:
          std::memset(to, data_in.Byte(), static_cast<size_t>(size));
          break;
        case Op::kCopy: {
          // Addresses run through the source segment first and then this window's output. With a
          // segment of 100 bytes and 20 produced, here is 120; a distance back of 5 gives address
          // 115, which is output byte 15.
          const uint64_t here = segment + produced;
          uint64_t address = 0;
          if (half.mode == 0) {
            address = addr_in.Integer();
          } else if (half.mode == 1) {
            const uint64_t back = addr_in.Integer();
            if (back > here) Corrupt("a copy's address lies before the window");
            address = here - back;
          } else if (half.mode < 2 + kNearSize) {
            address = cache.Near(half.mode - 2) + addr_in.Integer();
          } else {
            // These modes take a single byte instead of an integer. The second of them with byte 7
            // looks up slot 1 * 256 + 7 = 263.
            address = cache.Same((half.mode - 2 - kNearSize) * 256 + addr_in.Byte());
          }
          // Guarantees that the copy starts on a byte that already exists; a distance back of 0 is
          // refused here too.
          if (address >= here) Corrupt("a copy's address lies at or after its own position");
          // Needed after each copy, whatever its mode, because later addresses are encoded against
          // the cache as it stands by then.
          cache.Update(address);
          uint64_t done = 0;
          if (address < segment) {
            // A copy may cross from the source into the output. With a segment of 100, address 95
            // and size 10, five bytes come from the source and five from output byte 0 on.
            const uint64_t from_source = std::min(size, segment - address);
            reader.Read(static_cast<int64_t>(w.source_position + address), to,
                        static_cast<int64_t>(from_source));
            done = from_source;
          }
          // The rest comes from this window's own output, which may still be growing.
          const uint64_t from = address + done - segment;
          if (from + (size - done) <= produced) {
            std::memcpy(to + done, target.data() + from, static_cast<size_t>(size - done));
          } else {
            // The range overlaps what is being written, so it must go byte by byte, forward. With
            // 20 bytes produced, a copy of 5 from output byte 19 repeats that byte five times.
            for (; done < size; ++done)
              to[done] = target[static_cast<size_t>(address + done - segment)];
          }
          break;
        }
        case Op::kNoop:
          break;
      }
      produced += size;
    };
    while (!inst_in.AtEnd()) {
      // One instruction byte selects a pair of operations; a no-op half does nothing.
      const Code& code = table[inst_in.Byte()];
      execute(code.first);
      execute(code.second);
    }
    if (produced != w.target_size)
      Corrupt("a window's instructions produce fewer bytes than its target size");
    // Leftover bytes mean the sections and instructions disagree, even though the size came out
    // right.
    if (!data_in.AtEnd() || !addr_in.AtEnd())
      Corrupt("a window's data or address section holds unused bytes");
    // Checked before the window is written, so a mismatching window never reaches the output,
    // though earlier windows already have. output_size is still this window's start, which the
    // message reports.
    if (w.adler && Adler32(1, target.data(), target.size()) != *w.adler) {
      throw WrongCopyError(WrongCopyAt(static_cast<uint64_t>(report.output_size)) +
                           " (the checksum of the window that starts there)");
    }
    if (!target.empty()) out.WriteExact(target.data(), static_cast<int64_t>(target.size()));
    report.output_size += static_cast<int64_t>(target.size());
    ++report.windows;
    if (w.adler) ++report.checked_windows;
  }
  return report;
}

}  // namespace binrepack
