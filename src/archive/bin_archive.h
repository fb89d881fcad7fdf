// The BIN archive: a flat run of entries, each an 8-byte header followed by its data.
//
//   offset 0  1 byte   Kind
//   offset 1  2 bytes  Info (little-endian)
//   offset 3  1 byte   reserved, written as 0
//   offset 4  4 bytes  Size (little-endian), the number of data bytes after the header
//
// There is no file header, directory or count. An archive written by pack aligns every entry
// to 4 bytes and ends with 8 zero bytes, which the reader never takes for an entry because it
// reads an entry only while more than 8 bytes remain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/byte_buffer.h"
#include "io/error.h"
#include "io/stream.h"

namespace binrepack {

// Rows an archive of the game holds at most. The entry table grows past it: larger archives
// are read whole, and their indexes of six or more digits are written in full.
constexpr int kMaxBinEntries = 1000;

// More entries than this and a file is refused: an archive of the game holds about a thousand,
// while any file of zeros scans as one entry per 8 bytes.
constexpr size_t kDefaultMaxEntries = 1000000;

// Size of an entry header.
constexpr int kBinEntryHeaderSize = 8;

// The most entries an archive can hold at all: its offsets are 32-bit, and every entry takes at
// least its header (536870912).
constexpr size_t kMaxArchiveEntries = (uint64_t{1} << 32) / kBinEntryHeaderSize;

// Kind of the entries that may hold a compressed image.
constexpr uint8_t kCompressedKind = 16;
// Info values from this one up mark a kind-16 entry stored raw.
constexpr uint16_t kFirstRawInfo = 0xFF00;

// One row of the entry table: 12 bytes, so that even a refused table of a million rows stays
// small. The row's file name is made when needed (Name).
struct BinEntry {
  uint32_t offset = 0;  // header position in the archive (low 32 bits)
  uint8_t kind = 0;
  uint16_t info = 0;
  uint32_t size = 0;  // data bytes after the header

  // EntryFileName of the row numbered `number` (1-based, in scan order), e.g. 00001.tim.
  std::string Name(int32_t number) const;
  // Where the data begins.
  int64_t DataOffset() const { return int64_t{offset} + kBinEntryHeaderSize; }
};

class ArchiveObserver;

// Tells the observer the entries' data sizes, the bytes unpack and verify read of each
// (ArchiveObserver::Planned); returns their sum.
uint64_t ReportPlanned(const std::vector<BinEntry>& entries, ArchiveObserver& observer);

// A file with more entries than the limit: "N entries: this does not look like a BIN archive".
class TooManyEntriesError : public Error {
 public:
  TooManyEntriesError(uint64_t count, size_t limit);
  uint64_t count() const { return count_; }

 private:
  uint64_t count_;
};

// A file refused because it does not look like a BIN archive (LooksLikeBinArchive).
class NotBinArchiveError : public Error {
 public:
  using Error::Error;
};

// Whether `archive` looks like a BIN archive: its first entry's header gives a size whose data
// lies within the file. Any file scans (random bytes as one huge entry, zeros as one entry per
// 8 bytes), so the commands ask this first. A file too short for an entry (an archive of no
// entries) passes unless `entry_required`. Empty when it passes; otherwise why not, naming the
// file as `name`: "NAME does not look like a BIN archive: its first entry claims N bytes in a
// file of M". Reads the first header only; the stream's position is left at 0.
std::string WhyNotBinArchive(Stream& archive, const std::string& name, bool entry_required = false);
// The same test on a file's first bytes (`head`, `head_size` of them) and its size in bytes;
// a file too short for an entry fails it.
bool LooksLikeBinArchive(const uint8_t* head, size_t head_size, uint64_t file_size);
// Raises NotBinArchiveError with that reason when the file does not look like an archive.
void RefuseUnlikeArchive(Stream& archive, const std::string& name, bool entry_required = false);
// The same for a file by its path (opened and closed again; anything but a regular file is
// refused as OpenArchive refuses it).
void RefuseUnlikeArchive(const std::filesystem::path& archive, bool entry_required = false);

// Reads the entry headers from the stream's current position (0 for a freshly opened archive)
// to the end; row i of the table is element i - 1. No field is validated. Size is taken as
// unsigned, so the scan always moves forward and ends; an entry whose data runs past the end
// of the stream is still returned, and ends the scan. Leaves the stream positioned after the
// last entry read (possibly past its end). A header that cannot be read raises StreamReadError.
// More than `max_entries` entries raise TooManyEntriesError, which counts them all without
// keeping them.
std::vector<BinEntry> ScanBinArchive(Stream& archive, size_t max_entries = kDefaultMaxEntries);

// Opens an archive, refusing anything but a regular file (a named pipe would block, a device
// never end) before it is opened: FileOpenError naming the file and what it is.
std::unique_ptr<FileStream> OpenArchive(const std::filesystem::path& archive, FileMode mode);

// An archive opened and its entries read, as every operation begins.
struct ScannedArchive {
  std::unique_ptr<FileStream> file;
  std::vector<BinEntry> entries;
  int64_t size = 0;  // the file's size in bytes
};

// OpenArchive, then ScanBinArchive from the start with the limit `max_entries`.
ScannedArchive OpenAndScan(const std::filesystem::path& archive, FileMode mode,
                           size_t max_entries = kDefaultMaxEntries);

// RestoreOriginal of io/backup.h for a BIN archive: ARCHIVE.orig is put back only when it looks
// like an archive with at least one entry (RefuseUnlikeArchive).
void RestoreOriginal(const std::filesystem::path& archive);

// --- Entry file names ---------------------------------------------------------------------
//
// An entry's file is named by its 1-based index in scan order with at least five digits, a
// point and its extension (EntryExtension): 00001.tim, 00012.3, 123456.met. A name is read by
// one rule: five or more digits, a point, an extension of letters and digits.

// "%0.5d.%s": the 1-based index with at least five digits, a point, the extension.
std::string EntryFileName(int32_t index, const std::string& extension);

// The index and extension of a name of the entry-file form (00042.tim, 000042.tim, 123456.3).
struct EntryFileNameParts {
  uint64_t index = 0;  // saturates at UINT64_MAX for an index too long for 64 bits
  std::string extension;
};
// Nothing for a name of any other form.
std::optional<EntryFileNameParts> ParseEntryFileName(const std::string& name);

// The 1-based number of the entry of `entries` whose file is named exactly `name` (as unpack
// names it: 00042.tim, not 000042.tim), or 0 when no entry's file has that name.
size_t EntryNumberOfFileName(const std::string& name, const std::vector<BinEntry>& entries);

// True exactly for kind 16 with Info below 0xFF00: the data is a raw deflate stream.
bool IsCompressedEntry(uint8_t kind, uint16_t info);

// The file-name extension of an entry: "tim" for a compressed entry, "met" for kind 17,
// otherwise the kind in decimal.
std::string EntryExtension(uint8_t kind, uint16_t info);

// --- Writing -----------------------------------------------------------------------------

// Archive positions are 32-bit: an archive stays below 4 GiB.
constexpr uint64_t kMaxArchiveSize = 0xFFFFFFFFu;
// The longest data an entry can hold: rounded up to a multiple of 4, it must fit the size field.
constexpr uint64_t kMaxEntryLength = 0xFFFFFFFCu;

// `length` (at most kMaxEntryLength) rounded up to a multiple of 4, as a size field records it.
uint32_t RoundUpTo4(uint64_t length);

class BufferedOutput;

// Writes an archive into `file` from its start (a fresh file, position 0), keeping count of its
// size so that it never reaches 4 GiB (Error "The packed archive would reach 4 GiB, more than an
// archive can address", raised before anything of the write goes out). The layout pack writes is
// Align, Header, the data, for each entry, then Align and Trailer; the size field records the
// data's length rounded up to a multiple of 4, and the zeros up to it come with the next Align (or
// PadData where the next entry may not start on a multiple of 4). With a buffer, what is written
// reaches `file` at Flush, at the latest.
class BinWriter {
 public:
  explicit BinWriter(Stream& file, size_t buffer_size = 0);
  ~BinWriter();
  BinWriter(const BinWriter&) = delete;
  BinWriter& operator=(const BinWriter&) = delete;

  uint64_t Position() const { return position_; }

  void Write(const void* data, uint64_t count);
  // Copies `count` bytes of `source` from its position; StreamReadError if it has fewer.
  void Copy(Stream& source, uint64_t count);
  // Copies up to `count` bytes of `source`; returns how many it had (fewer when it shrank).
  uint64_t CopyUpTo(Stream& source, uint64_t count);
  void Zeros(uint64_t count);
  // Moves on to the next multiple of 4 with zero bytes; a position on a multiple stays.
  void Align();
  // An entry header: kind, Info, the reserved byte 0, the size field.
  void Header(uint8_t kind, uint16_t info, uint32_t size);
  // The zeros after `length` bytes of data up to RoundUpTo4(length).
  void PadData(uint64_t length);
  // Fills in the size field of the header written at `header_at`, once its data is known:
  // flushes, writes the field in place and leaves `file` at the end again.
  void SetSizeField(uint64_t header_at, uint32_t size);
  // The 8 zero bytes that end an archive.
  void Trailer();
  // Passes on what the buffer holds.
  void Flush();
  // The stream written into, for reading back what is flushed.
  Stream& File() { return file_; }

 private:
  void Grow(uint64_t count);

  Stream& file_;
  std::unique_ptr<BufferedOutput> buffer_;
  Stream& output_;  // the buffer, or the file
  uint64_t position_ = 0;
  ByteBuffer copy_buffer_;  // CopyUpTo's
};

// "1 entry", "2 entries": a count with its noun, singular for one.
std::string CountOf(uint64_t count, const char* singular, const char* plural);

}  // namespace binrepack
