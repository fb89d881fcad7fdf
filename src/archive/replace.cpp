#include "archive/replace.h"

#include <memory>
#include <system_error>
#include <vector>

#include "io/backup.h"
#include "archive/bin_archive.h"
#include "archive/extract.h"
#include "deflate/codec.h"
#include "io/error.h"
#include "io/safe_replace.h"
#include "io/stream.h"

namespace binrepack {

namespace {

namespace fs = std::filesystem;

// Archive positions are 32-bit; an entry's rounded length must fit its size field.
constexpr uint64_t kMaxArchiveSize = 0xFFFFFFFFu;
constexpr uint64_t kMaxEntryLength = 0xFFFFFFFCu;

uint64_t RoundUpTo4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

void WriteZeros(Stream& out, uint64_t count) {
  static const uint8_t kZeros[64] = {};
  while (count > 0) {
    const uint64_t n = std::min<uint64_t>(count, sizeof kZeros);
    out.WriteExact(kZeros, static_cast<int64_t>(n));
    count -= n;
  }
}

}  // namespace

ReplaceResult ReplaceEntry(const fs::path& archive, const std::string& wanted, const fs::path& file,
                           const ReplaceOptions& options) {
  // Opened for writing although only read: a write-protected archive is refused here.
  const auto source_stream = OpenArchive(archive, FileMode::kOpenReadWriteShared);
  FileStream& source = *source_stream;
  const std::vector<BinEntry> entries = ScanBinArchive(source);
  const size_t index = ResolveEntry(entries, wanted);
  const BinEntry entry = entries[index];
  const int64_t source_size = source.Size();

  std::error_code error;
  const fs::file_status status = fs::status(file, error);
  if (status.type() == fs::file_type::not_found) {
    throw FileOpenError(file.string(), "No such file or directory");
  }
  if (!fs::is_regular_file(status)) throw Error(file.string() + " is not a regular file");
  FileStream content(file.string(), FileMode::kOpenReadExclusive);
  const auto length = static_cast<uint64_t>(content.Size());
  if (length > kMaxEntryLength) {
    throw Error(file.string() + " is too large for an archive entry (" + std::to_string(length) +
                " bytes)");
  }
  const bool compressed = IsCompressedEntry(entry.kind, entry.info);
  MemoryStream deflated;
  if (compressed) {
    DeflateDefault(content, deflated);
    if (static_cast<uint64_t>(deflated.Size()) > kMaxEntryLength) {
      throw Error(file.string() + " does not fit an archive entry once compressed");
    }
  }
  const uint64_t data_length = compressed ? static_cast<uint64_t>(deflated.Size()) : length;
  const uint64_t size_field = RoundUpTo4(data_length);

  // What follows the entry as the reader finds it, copied as it is; an entry that ran past the
  // end of the archive is followed by the alignment and the trailer instead.
  const int64_t rest_start = int64_t{entry.offset} + kBinEntryHeaderSize + int64_t{entry.size};
  const bool had_rest = rest_start <= source_size;
  const uint64_t rest = had_rest ? static_cast<uint64_t>(source_size - rest_start) : 8;
  if (uint64_t{entry.offset} + kBinEntryHeaderSize + size_field + rest > kMaxArchiveSize) {
    throw Error("The archive would reach 4 GiB, more than an archive can address");
  }

  ReplaceResult result;
  result.entry_name = entry.Name(static_cast<int32_t>(index + 1));
  result.size_field = static_cast<uint32_t>(size_field);
  if (options.keep_original) result.original_kept = KeepOriginal(archive);
  try {
    SafeReplace replace(archive);
    Stream& out = replace.Output();
    source.SetPosition(0);
    out.CopyFrom(source, entry.offset);
    const auto size = static_cast<uint32_t>(size_field);
    const uint8_t header[kBinEntryHeaderSize] = {entry.kind,
                                                 static_cast<uint8_t>(entry.info),
                                                 static_cast<uint8_t>(entry.info >> 8),
                                                 0,
                                                 static_cast<uint8_t>(size),
                                                 static_cast<uint8_t>(size >> 8),
                                                 static_cast<uint8_t>(size >> 16),
                                                 static_cast<uint8_t>(size >> 24)};
    out.WriteExact(header, sizeof header);
    if (compressed) {
      out.WriteExact(deflated.Data(), deflated.Size());
    } else {
      content.SetPosition(0);
      out.CopyFrom(content, static_cast<int64_t>(length));
    }
    WriteZeros(out, size_field - data_length);
    if (had_rest) {
      source.SetPosition(rest_start);
      out.CopyFrom(source, static_cast<int64_t>(rest));
    } else {
      WriteZeros(out, 8);
    }
    replace.Commit();
  } catch (...) {
    if (result.original_kept) fs::remove(*result.original_kept, error);
    throw;
  }
  return result;
}

}  // namespace binrepack
