#include "archive/bin_archive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "io/little_endian.h"

namespace binrepack {

namespace {

constexpr uint8_t kMetKind = 17;
// The scan reads headers through a buffer of this size: a file of small entries costs one read
// per buffer rather than two system calls per entry.
constexpr int64_t kScanBuffer = 1 << 16;
// After an entry at least this large, a refill reads only this much.
constexpr int64_t kScanLookAhead = 4096;

const char* FileTypeText(std::filesystem::file_type type) {
  using std::filesystem::file_type;
  switch (type) {
    case file_type::directory:
      return "it is a folder, not a regular file";
    case file_type::fifo:
      return "it is a named pipe (FIFO), not a regular file";
    case file_type::block:
      return "it is a block device, not a regular file";
    case file_type::character:
      return "it is a character device, not a regular file";
    case file_type::socket:
      return "it is a socket, not a regular file";
    default:
      return "it is not a regular file";
  }
}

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
      if (buffer_length < kBinEntryHeaderSize) throw StreamReadError();
    }
    const uint8_t* header = buffer.data() + (position - buffer_start);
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
  while (got < kBinEntryHeaderSize && size > kBinEntryHeaderSize) {
    const int64_t n = archive.Read(header + got, kBinEntryHeaderSize - got);
    if (n <= 0) break;
    got += n;
  }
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
  if (!error && status.type() != std::filesystem::file_type::regular) {
    throw FileOpenError(archive.string(), FileTypeText(status.type()));
  }
  return std::make_unique<FileStream>(archive.string(), mode);
}

std::string EntryFileName(int32_t index, const std::string& extension) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%.5d", static_cast<int>(index));
  return std::string(digits) + "." + extension;
}

bool IsCompressedEntry(uint8_t kind, uint16_t info) {
  return kind == kCompressedKind && info < kFirstRawInfo;
}

std::string EntryExtension(uint8_t kind, uint16_t info) {
  if (IsCompressedEntry(kind, info)) return "tim";
  if (kind == kMetKind) return "met";
  return std::to_string(kind);
}

std::string CountOf(uint64_t count, const char* singular, const char* plural) {
  return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

}  // namespace binrepack
