/*
 * Reads, checks and writes the flat run of entries that makes up a BIN archive, and converts
 * between entry numbers and file names. Reading goes from OpenArchive to ScanBinArchive, which
 * steps from header to header by the size fields, as there is no directory to consult; the
 * resulting table supplies offsets, names and planned sizes. BinWriter adds each count to its
 * position before the bytes go out, then sends them through the optional buffer or straight to the
 * file. Direct writes and in-place changes flush the buffer first, which keeps the file's bytes in
 * order.
 */
#include "archive/bin_archive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "archive/observer.h"
#include "io/backup.h"
#include "io/buffered_output.h"
#include "io/file_type.h"
#include "io/little_endian.h"

namespace binrepack {

namespace {

constexpr uint8_t kMetKind = 17;
// The scan reads headers through a buffer of this size: a file of small entries costs one read
// per buffer rather than two system calls per entry.
constexpr int64_t kScanBuffer = 1 << 16;
// After an entry at least this large, a refill reads only this much.
constexpr int64_t kScanLookAhead = 4096;
// A file copied into an archive goes through a buffer of this size.
constexpr uint64_t kCopyChunk = 1 << 20;

// Plain range comparisons accept ASCII only, whatever the locale, and take a negative char without
// trouble, which the <cctype> functions do not.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string BinEntry::Name(int32_t number) const {
  return EntryFileName(number, EntryExtension(kind, info));
}

TooManyEntriesError::TooManyEntriesError(uint64_t count, size_t limit)
    : Error(std::to_string(count) + " entries: this does not look like a BIN archive (at most " +
            std::to_string(limit) + " are read)"),
      count_(count) {}

std::vector<BinEntry> ScanBinArchive(Stream& archive, size_t max_entries) {
  std::vector<BinEntry> entries;
  // With the strict comparison below, exactly 8 remaining bytes end the scan. One entry of 12 data
  // bytes plus the trailer makes 28 bytes: the limit is 20, the next position is 20, and the loop
  // stops. A file under 8 bytes gives a negative limit and an empty table.
  const int64_t limit = archive.Size() - kBinEntryHeaderSize;
  int64_t position = archive.Position();
  // An archive file is read with positional reads: no seek before each one.
  auto* file = dynamic_cast<FileStream*>(&archive);
  std::vector<uint8_t> buffer;
  int64_t buffer_start = 0;  // file position of buffer[0]
  int64_t buffer_length = 0;
  int64_t last_size = 0;
  uint64_t count = 0;
  while (position < limit) {
    // The buffer starts out with length 0, so the first header forces a read. A header that
    // straddles the buffer's end is read again from its own first byte, so it is in one piece when
    // decoded.
    if (position < buffer_start || position + kBinEntryHeaderSize > buffer_start + buffer_length) {
      if (buffer.empty()) buffer.resize(static_cast<size_t>(kScanBuffer));
      // Behind a large entry the next header is likely alone in its buffer: read a little.
      const int64_t want = last_size >= kScanLookAhead ? kScanLookAhead : kScanBuffer;
      buffer_start = position;
      buffer_length = 0;
      if (file != nullptr) {
        buffer_length = file->ReadAt(position, buffer.data(), want);
      } else {
        archive.SetPosition(position);
        while (buffer_length < want) {
          const int64_t got = archive.Read(buffer.data() + buffer_length, want - buffer_length);
          if (got <= 0) break;
          buffer_length += got;
        }
      }
      // A short read near the end of the file is normal and enough if it holds one header. Fewer
      // than 8 bytes contradicts the size taken at the start.
      if (buffer_length < kBinEntryHeaderSize) throw StreamReadError();
    }
    const uint8_t* header = buffer.data() + (position - buffer_start);
    // Counting goes on past the limit while storing stops, so the error can give the full count
    // without the table growing.
    ++count;
    if (count <= max_entries) {
      BinEntry entry;
      entry.offset = static_cast<uint32_t>(position);
      entry.kind = header[0];
      entry.info = LoadLE16(header + 1);
      entry.size = LoadLE32(header + 4);
      entries.push_back(entry);
    }
    last_size = static_cast<int64_t>(LoadLE32(header + 4));
    position += kBinEntryHeaderSize + last_size;
  }
  // Done before the throw, so the stream is left at the same place whether or not the limit was
  // passed.
  archive.SetPosition(position);
  if (count > max_entries) throw TooManyEntriesError(count, max_entries);
  return entries;
}

std::string WhyNotBinArchive(Stream& archive, const std::string& name, bool entry_required) {
  const int64_t size = archive.Size();
  const std::string refused = name + " does not look like a BIN archive: ";
  uint8_t header[kBinEntryHeaderSize];
  archive.SetPosition(0);
  int64_t got = 0;
  // A stream may return less than asked, hence the loop. A file of 8 bytes or fewer is not read at
  // all.
  while (got < kBinEntryHeaderSize && size > kBinEntryHeaderSize) {
    const int64_t n = archive.Read(header + got, kBinEntryHeaderSize - got);
    if (n <= 0) break;
    got += n;
  }
  // ScanBinArchive starts at the current position, so without this a scan after the check would
  // miss the first header.
  archive.SetPosition(0);
  // The scan reads an entry only while more than a header's bytes remain.
  if (size <= kBinEntryHeaderSize || got < kBinEntryHeaderSize) {
    if (!entry_required) return {};
    return refused + "a file of " + std::to_string(size) + " bytes holds no entry";
  }
  if (LooksLikeBinArchive(header, sizeof header, static_cast<uint64_t>(size))) return {};
  const uint32_t claimed = LoadLE32(header + 4);
  return refused + "its first entry claims " + std::to_string(claimed) + " bytes in a file of " +
         std::to_string(size);
}

bool LooksLikeBinArchive(const uint8_t* head, size_t head_size, uint64_t file_size) {
  if (head_size < kBinEntryHeaderSize || file_size <= kBinEntryHeaderSize) return false;
  // The sum is made in 64 bits: in 32 bits a claim of 0xFFFFFFFF plus 8 would wrap to 7 and pass.
  // In a file of 100 bytes a claim of 92 passes and 93 is refused.
  return uint64_t{kBinEntryHeaderSize} + LoadLE32(head + 4) <= file_size;
}

void RefuseUnlikeArchive(Stream& archive, const std::string& name, bool entry_required) {
  const std::string why = WhyNotBinArchive(archive, name, entry_required);
  if (!why.empty()) throw NotBinArchiveError(why);
}

void RefuseUnlikeArchive(const std::filesystem::path& archive, bool entry_required) {
  const auto stream = OpenArchive(archive, FileMode::kOpenReadShared);
  RefuseUnlikeArchive(*stream, archive.string(), entry_required);
}

std::unique_ptr<FileStream> OpenArchive(const std::filesystem::path& archive, FileMode mode) {
  std::error_code error;
  const auto status = std::filesystem::status(archive, error);
  // If the status cannot be read, this test is passed over and opening the file decides.
  if (!error && status.type() != std::filesystem::file_type::regular) {
    const std::string what = FileTypeText(status.type());
    throw FileOpenError(archive.string(), what == kNotRegularFile
                                              ? "it is " + what
                                              : "it is " + what + ", not a regular file");
  }
  return std::make_unique<FileStream>(archive.string(), mode);
}

ScannedArchive OpenAndScan(const std::filesystem::path& archive, FileMode mode,
                           size_t max_entries) {
  // The file in the result stays open, positioned after the last entry, so a caller must seek
  // before it reads sequentially.
  ScannedArchive scanned;
  scanned.file = OpenArchive(archive, mode);
  scanned.entries = ScanBinArchive(*scanned.file, max_entries);
  scanned.size = scanned.file->Size();
  return scanned;
}

std::string EntryFileName(int32_t index, const std::string& extension) {
  char digits[16];
  // The precision pads but never cuts: 42 gives 00042 and 123456 stays whole. The longest int32_t
  // takes 11 characters, so 16 bytes suffice.
  std::snprintf(digits, sizeof digits, "%.5d", static_cast<int>(index));
  return std::string(digits) + "." + extension;
}

std::optional<EntryFileNameParts> ParseEntryFileName(const std::string& name) {
  size_t digits = 0;
  while (digits < name.size() && IsDigit(name[digits])) ++digits;
  if (digits < 5 || digits >= name.size() || name[digits] != '.') return std::nullopt;
  const std::string extension = name.substr(digits + 1);
  if (extension.empty()) return std::nullopt;
  // A second point is refused here, so 00042.tim.bak is not an entry name.
  for (const char c : extension) {
    if (!IsAlnum(c)) return std::nullopt;
  }
  EntryFileNameParts parts;
  // The bound is tested before multiplying: an index up to (UINT64_MAX - 9) / 10 can take any
  // further digit without overflow.
  for (size_t i = 0; i < digits; ++i) {
    // An index too long for 64 bits matches no entry: keep it above any entry count.
    if (parts.index > (UINT64_MAX - 9) / 10) {
      parts.index = UINT64_MAX;
      break;
    }
    parts.index = parts.index * 10 + static_cast<uint64_t>(name[i] - '0');
  }
  parts.extension = extension;
  return parts;
}

size_t EntryNumberOfFileName(const std::string& name, const std::vector<BinEntry>& entries) {
  const auto parts = ParseEntryFileName(name);
  if (!parts || parts->index == 0 || parts->index > entries.size()) return 0;
  const auto number = static_cast<size_t>(parts->index);
  // Building the name again enforces the exact form: 000042.tim parses as 42 but the entry's name
  // is 00042.tim, so the result is 0. A wrong extension fails the same way.
  return entries[number - 1].Name(static_cast<int32_t>(number)) == name ? number : 0;
}

bool IsCompressedEntry(uint8_t kind, uint16_t info) {
  return kind == kCompressedKind && info < kFirstRawInfo;
}

std::string EntryExtension(uint8_t kind, uint16_t info) {
  // Tested first, so that a kind-16 entry stored raw falls through and gets the extension "16".
  if (IsCompressedEntry(kind, info)) return "tim";
  if (kind == kMetKind) return "met";
  return std::to_string(kind);
}

// Adds 3 and clears the two low bits: 5 becomes 8, and 8 stays 8. Above kMaxEntryLength the cast
// would wrap to 0.
uint32_t RoundUpTo4(uint64_t length) { return static_cast<uint32_t>((length + 3) & ~uint64_t{3}); }

// output_ is chosen by looking at buffer_, so buffer_ must stay declared before it in the class:
// members are initialized in declaration order.
BinWriter::BinWriter(Stream& file, size_t buffer_size)
    : file_(file),
      buffer_(buffer_size > 0 ? std::make_unique<BufferedOutput>(file, buffer_size) : nullptr),
      output_(buffer_ ? static_cast<Stream&>(*buffer_) : file) {}

// Defined here because the header only declares BufferedOutput, and unique_ptr needs the complete
// type to delete it.
BinWriter::~BinWriter() = default;

void BinWriter::Grow(uint64_t count) {
  // position_ never exceeds kMaxArchiveSize, so the subtraction cannot wrap, while adding a huge
  // count to position_ could.
  if (count > kMaxArchiveSize - position_) {
    throw Error("The packed archive would reach 4 GiB, more than an archive can address");
  }
  position_ += count;
}

void BinWriter::Write(const void* data, uint64_t count) {
  Grow(count);
  output_.WriteExact(data, static_cast<int64_t>(count));
}

void BinWriter::Copy(Stream& source, uint64_t count) {
  Grow(count);
  output_.CopyFrom(source, static_cast<int64_t>(count));
}

uint64_t BinWriter::CopyUpTo(Stream& source, uint64_t count) {
  // Kept for the next copy, and never filled with zeros first: pack copies every raw file
  // through it. What it reads goes on to the file as it is, not through the write buffer: one
  // copy of the bytes less.
  if (copy_buffer_.size() < std::min<uint64_t>(count, kCopyChunk)) {
    copy_buffer_.resize(static_cast<size_t>(std::min<uint64_t>(count, kCopyChunk)));
  }
  // The entry's header may still be in the buffer; without this it would land in the file after
  // its own data.
  Flush();
  uint64_t copied = 0;
  while (copied < count) {
    const int64_t got = source.Read(
        copy_buffer_.data(), static_cast<int64_t>(std::min<uint64_t>(count - copied, kCopyChunk)));
    if (got <= 0) break;
    // Counted chunk by chunk, since only reading shows how much the source has. Earlier chunks are
    // therefore already in the file if the size limit is hit midway.
    Grow(static_cast<uint64_t>(got));
    file_.WriteExact(copy_buffer_.data(), got);
    copied += static_cast<uint64_t>(got);
  }
  return copied;
}

void BinWriter::Zeros(uint64_t count) {
  static const uint8_t kZeros[4096] = {};
  while (count > 0) {
    const uint64_t n = std::min<uint64_t>(count, sizeof(kZeros));
    Write(kZeros, n);
    count -= n;
  }
}

// A position above 0xFFFFFFFC rounds to 0, the difference wraps to a huge count, and Grow refuses
// the first block of zeros.
void BinWriter::Align() { Zeros(RoundUpTo4(position_) - position_); }

void BinWriter::Header(uint8_t kind, uint16_t info, uint32_t size) {
  // Built byte by byte, so the order does not depend on the machine: a size of 0x0102 is written
  // as 02 01 00 00.
  const uint8_t header[kBinEntryHeaderSize] = {kind,
                                               static_cast<uint8_t>(info),
                                               static_cast<uint8_t>(info >> 8),
                                               0,
                                               static_cast<uint8_t>(size),
                                               static_cast<uint8_t>(size >> 8),
                                               static_cast<uint8_t>(size >> 16),
                                               static_cast<uint8_t>(size >> 24)};
  Write(header, sizeof(header));
}

// Counts from the data's length, not the position: 5 bytes get 3 zeros wherever the entry started.
void BinWriter::PadData(uint64_t length) { Zeros(RoundUpTo4(length) - length); }

void BinWriter::SetSizeField(uint64_t header_at, uint32_t size) {
  // The header may still be buffered, and only after a flush is the file's position the true end.
  // position_ stays as it is, because these 4 bytes replace ones already counted.
  Flush();
  const int64_t end = file_.Position();
  uint8_t field[4];
  for (int b = 0; b < 4; ++b) field[b] = static_cast<uint8_t>(size >> (8 * b));
  file_.SetPosition(static_cast<int64_t>(header_at) + 4);
  file_.WriteExact(field, 4);
  file_.SetPosition(end);
}

void BinWriter::Trailer() { Zeros(8); }

void BinWriter::Flush() {
  if (buffer_) buffer_->Flush();
}

// Zero takes the plural.
std::string CountOf(uint64_t count, const char* singular, const char* plural) {
  return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

void RestoreOriginal(const std::filesystem::path& archive) {
  RestoreOriginal(
      archive, [](const std::filesystem::path& original) { RefuseUnlikeArchive(original, true); });
}

uint64_t ReportPlanned(const std::vector<BinEntry>& entries, ArchiveObserver& observer) {
  std::vector<uint64_t> sizes;
  sizes.reserve(entries.size());
  // Summed in 64 bits, since two sizes alone can exceed 32.
  uint64_t total_bytes = 0;
  for (const BinEntry& entry : entries) {
    sizes.push_back(entry.size);
    total_bytes += entry.size;
  }
  observer.Planned(sizes);
  return total_bytes;
}

}  // namespace binrepack
