#include "archive/replace.h"

#include <memory>
#include <system_error>
#include <vector>

#include "archive/bin_archive.h"
#include "archive/entry_content.h"
#include "archive/extract.h"
#include "deflate/codec.h"
#include "io/backup.h"
#include "io/error.h"
#include "io/safe_replace.h"
#include "io/stream.h"

namespace binrepack {

namespace {

namespace fs = std::filesystem;

// Refuses new content that is not a regular file, or is the archive or its kept original
// (reading the archive into itself would make no sense, and its original is kept for restore).
void CheckNewContent(const fs::path& archive, const fs::path& file) {
  std::error_code error;
  const fs::file_status status = fs::status(file, error);
  if (status.type() == fs::file_type::not_found) {
    throw FileOpenError(file.string(), "No such file or directory");
  }
  if (!fs::is_regular_file(status)) throw Error(file.string() + " is not a regular file");
  for (const fs::path& own : {archive, OriginalPath(archive)}) {
    if (fs::equivalent(file, own, error)) {
      throw Error(
          "The new content " + file.string() + " is " +
          (own == archive ? "the archive itself" : "the archive's original, " + own.string()) +
          ": give another file");
    }
  }
}

// The file's `length` bytes deflated; what was written must decode to what was read, before
// it goes into the archive.
void DeflateContent(FileStream& content, uint64_t length, const fs::path& file,
                    const std::string& entry_name, const ReplaceOptions& options,
                    MemoryStream& deflated) {
  const uint32_t crc = DeflateDefault(content, deflated);
  const auto read = static_cast<uint64_t>(content.Position());
  if (read != length) {
    throw Error(file.string() + " changed its length while it was read (" + std::to_string(length) +
                " bytes when it was opened, " + std::to_string(read) +
                " read); the archive is unchanged");
  }
  if (static_cast<uint64_t>(deflated.Size()) > kMaxEntryLength) {
    throw Error(file.string() + " does not fit an archive entry once compressed");
  }
  if (options.tamper_for_test) {
    options.tamper_for_test(deflated.Data(), static_cast<size_t>(deflated.Size()));
  }
  MemoryView written(deflated.Data(), deflated.Size());
  if (!DeflatedDataMatches(written, read, crc)) throw UndecodedEntryError(entry_name, file);
}

// What replaces the entry's data: the deflate data, or the file's bytes.
struct NewData {
  explicit NewData(FileStream& file) : content(file) {}
  FileStream& content;
  MemoryStream deflated;
  bool compressed = false;
  uint64_t length = 0;  // the data's bytes, before the zeros up to the size field
};

// The new archive: the bytes before the entry, the entry with its new data, and what followed
// it as the reader finds it (`rest` bytes from `rest_start`), or, for an entry that ran past
// the end, the trailer.
void WriteReplaced(Stream& out, FileStream& source, const BinEntry& entry, NewData& data,
                   int64_t rest_start, uint64_t rest, bool had_rest) {
  BinWriter writer(out);
  source.SetPosition(0);
  writer.Copy(source, entry.offset);
  writer.Header(entry.kind, entry.info, RoundUpTo4(data.length));
  if (data.compressed) {
    writer.Write(data.deflated.Data(), static_cast<uint64_t>(data.deflated.Size()));
  } else {
    data.content.SetPosition(0);
    writer.Copy(data.content, data.length);
  }
  // The entry may start anywhere: its data is padded, not the position aligned.
  writer.PadData(data.length);
  if (had_rest) {
    source.SetPosition(rest_start);
    writer.Copy(source, rest);
  } else {
    writer.Trailer();
  }
}

}  // namespace

ReplaceResult ReplaceEntry(const fs::path& archive, const std::string& wanted, const fs::path& file,
                           const ReplaceOptions& options) {
  // Opened for writing although only read: a write-protected archive is refused here.
  ScannedArchive source = OpenAndScan(archive, FileMode::kOpenReadWriteShared, options.max_entries);
  const size_t index = ResolveEntry(source.entries, wanted);
  const BinEntry entry = source.entries[index];
  const std::string entry_name = entry.Name(static_cast<int32_t>(index + 1));

  CheckNewContent(archive, file);
  FileStream content(file.string(), FileMode::kOpenReadExclusive);
  NewData data(content);
  data.length = static_cast<uint64_t>(content.Size());
  if (data.length > kMaxEntryLength) {
    throw Error(file.string() + " is too large for an archive entry (" +
                std::to_string(data.length) + " bytes)");
  }
  data.compressed = IsCompressedEntry(entry.kind, entry.info);
  if (options.planned) options.planned(index, data.compressed);
  if (data.compressed) {
    DeflateContent(content, data.length, file, entry_name, options, data.deflated);
    data.length = static_cast<uint64_t>(data.deflated.Size());
  }
  const uint64_t size_field = RoundUpTo4(data.length);

  // What follows the entry as the reader finds it, copied as it is; an entry that ran past the
  // end of the archive is followed by the alignment and the trailer instead.
  const int64_t rest_start = int64_t{entry.offset} + kBinEntryHeaderSize + int64_t{entry.size};
  const bool had_rest = rest_start <= source.size;
  const uint64_t rest = had_rest ? static_cast<uint64_t>(source.size - rest_start) : 8;
  if (uint64_t{entry.offset} + kBinEntryHeaderSize + size_field + rest > kMaxArchiveSize) {
    throw Error("The archive would reach 4 GiB, more than an archive can address");
  }

  ReplaceResult result;
  result.entry_name = entry_name;
  result.size_field = static_cast<uint32_t>(size_field);
  if (options.keep_original) result.original_kept = KeepOriginal(archive);
  std::error_code error;
  try {
    SafeReplace replace(archive);
    WriteReplaced(replace.Output(), *source.file, entry, data, rest_start, rest, had_rest);
    replace.Commit();
  } catch (const StreamWriteError& e) {
    if (result.original_kept) fs::remove(*result.original_kept, error);
    throw Error("cannot write the new archive beside " + archive.string() + ": " + e.what());
  } catch (...) {
    if (result.original_kept) fs::remove(*result.original_kept, error);
    throw;
  }
  return result;
}

}  // namespace binrepack
