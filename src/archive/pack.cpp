#include "archive/pack.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "archive/backup.h"
#include "archive/bin_archive.h"
#include "archive/entry_content.h"
#include "archive/file_list.h"
#include "archive/guards.h"
#include "archive/listed_name.h"
#include "deflate/codec.h"
#include "io/error.h"
#include "io/safe_replace.h"
#include "io/stream.h"
#include "io/utf8_path.h"

namespace binrepack {

namespace {

namespace fs = std::filesystem;

// Archive positions are 32-bit: a packed archive stays below 4 GiB.
constexpr uint64_t kMaxArchiveSize = 0xFFFFFFFFu;
// The largest entry file: its length, rounded up to a multiple of 4, must fit the size field.
constexpr uint64_t kMaxEntryLength = 0xFFFFFFFCu;

// Raw files are copied through a buffer of this size.
constexpr uint64_t kCopyChunk = 1 << 20;

uint32_t RoundUpTo4(uint64_t length) { return static_cast<uint32_t>((length + 3) & ~uint64_t{3}); }

// Writes the new archive, keeping count of its size so that it never reaches 4 GiB.
class ArchiveWriter {
 public:
  explicit ArchiveWriter(Stream& output) : output_(output) {}

  uint64_t Position() const { return position_; }

  void Write(const void* data, uint64_t count) {
    Grow(count);
    output_.WriteExact(data, static_cast<int64_t>(count));
  }

  void Copy(Stream& source, uint64_t count) {
    Grow(count);
    output_.CopyFrom(source, static_cast<int64_t>(count));
  }

  // Copies up to `count` bytes of a file; returns how many it had (fewer when it shrank).
  uint64_t CopyFile(Stream& source, uint64_t count) {
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(count, kCopyChunk)));
    uint64_t copied = 0;
    while (copied < count) {
      const int64_t got = source.Read(
          buffer.data(), static_cast<int64_t>(std::min<uint64_t>(count - copied, kCopyChunk)));
      if (got <= 0) break;
      Write(buffer.data(), static_cast<uint64_t>(got));
      copied += static_cast<uint64_t>(got);
    }
    return copied;
  }

  void Zeros(uint64_t count) {
    static const uint8_t kZeros[4096] = {};
    while (count > 0) {
      const uint64_t n = std::min<uint64_t>(count, sizeof(kZeros));
      Write(kZeros, n);
      count -= n;
    }
  }

  // Moves on to the next multiple of 4 with zero bytes; a position on a multiple stays.
  void Align() { Zeros(RoundUpTo4(position_) - position_); }

  void Header(uint8_t kind, uint16_t info, uint32_t size) {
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

 private:
  void Grow(uint64_t count) {
    if (count > kMaxArchiveSize - position_) {
      throw Error("The packed archive would reach 4 GiB, more than an archive can address");
    }
    position_ += count;
  }

  Stream& output_;
  uint64_t position_ = 0;
};

// "<list> line <n>: "
std::string AtLine(const fs::path& list_path, int line) {
  return DisplayName(list_path.string()) + " line " + std::to_string(line) + ": ";
}

const char* NotRegularText(fs::file_type type) {
  switch (type) {
    case fs::file_type::directory:
      return "is a folder";
    case fs::file_type::fifo:
      return "is a named pipe (FIFO)";
    case fs::file_type::block:
      return "is a block device";
    case fs::file_type::character:
      return "is a character device";
    case fs::file_type::socket:
      return "is a socket";
    default:
      return "is not a regular file";
  }
}

// Whether `path` (made canonical) lies inside `folder` (canonical).
bool IsInside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

// Opens a listed file and returns its length, refusing one too long for an entry.
uint64_t CheckedLength(FileStream& file, const std::string& name) {
  const auto length = static_cast<uint64_t>(file.Size());
  if (length > kMaxEntryLength) {
    throw Error(DisplayName(name) + " is too large for an archive entry (" +
                std::to_string(length) + " bytes)");
  }
  return length;
}

// Everything checked before the archive is touched: the lines in offset order, each with the
// file it names and that file's length.
struct PackPlan {
  std::vector<FileInfo> lines;
  std::vector<fs::path> files;
  std::vector<uint64_t> lengths;
};

// Refuses a listed file that is not a regular file inside the folder: a named pipe would
// block pack, a device never end, and a link to a file elsewhere must not carry that file
// into the archive. A symbolic link to a regular file inside the folder is followed.
fs::path CheckListedFile(const fs::path& folder, const fs::path& real_folder,
                         const fs::path& list_path, const FileInfo& line) {
  const std::string at = AtLine(list_path, line.line);
  const fs::path path = folder / PathFromUtf8(line.name);
  std::error_code error;
  const auto status = fs::status(path, error);
  if (status.type() == fs::file_type::not_found) {
    throw Error(at + "Cannot open file \"" + DisplayName(path.string()) +
                "\". No such file or directory");
  }
  if (status.type() != fs::file_type::regular) {
    throw Error(at + DisplayName(line.name) + " " + NotRegularText(status.type()) +
                ", not a regular file: only regular files are packed");
  }
  // A plain name that is no link needs no resolving: it is the folder's own file.
  const bool plain = line.name.find_first_of("/\\") == std::string::npos;
  if (plain && fs::symlink_status(path, error).type() == fs::file_type::regular) return path;
  const fs::path real = fs::canonical(path, error);
  if (error || !IsInside(real, real_folder)) {
    throw Error(at + DisplayName(line.name) + " is a symbolic link to " +
                DisplayName(real.string()) +
                ", outside the folder: only files inside the folder are packed");
  }
  return real;
}

PackPlan CheckFolder(const fs::path& folder, const std::vector<BinEntry>& entries,
                     int64_t archive_size) {
  const fs::path list_path = folder / kFileListName;
  PackPlan plan;
  plan.lines = ReadFileList(list_path, true, entries.size());
  if (plan.lines.empty()) {
    throw Error("The file list " + DisplayName(list_path.string()) +
                " has no lines: there is nothing to pack");
  }
  if (plan.lines.size() > entries.size()) {
    throw Error("The file list " + DisplayName(list_path.string()) + " has " +
                CountOf(plan.lines.size(), "line", "lines") + " but the archive has only " +
                CountOf(entries.size(), "entry", "entries"));
  }
  // Names are judged in the file's own line order, so that the first fault reported is the
  // first one in the file.
  std::vector<const FileInfo*> as_written;
  for (const FileInfo& line : plan.lines) as_written.push_back(&line);
  std::sort(as_written.begin(), as_written.end(),
            [](const FileInfo* a, const FileInfo* b) { return a->line < b->line; });
  for (const FileInfo* line : as_written) {
    if (line->name.empty()) throw Error(AtLine(list_path, line->line) + "the line names no file");
    if (!IsNameInsideFolder(line->name)) {
      throw Error(AtLine(list_path, line->line) + "\"" + DisplayName(line->name) +
                  "\" is not a file inside the folder");
    }
  }
  const FileInfo& first = plan.lines.front();
  if (int64_t{first.pos} > archive_size) {
    char offset[16];
    std::snprintf(offset, sizeof offset, "%08X", static_cast<unsigned>(first.pos));
    throw Error(AtLine(list_path, first.line) + "the first offset, " + offset +
                ", lies beyond the end of the archive (" + std::to_string(archive_size) +
                " bytes)");
  }
  std::error_code error;
  const fs::path real_folder = fs::canonical(folder, error);
  if (error) throw Error("Cannot read the folder " + folder.string() + ": " + error.message());
  plan.files.resize(plan.lines.size());
  plan.lengths.resize(plan.lines.size());
  for (const FileInfo* line : as_written) {
    const auto k = static_cast<size_t>(line - plan.lines.data());
    plan.files[k] = CheckListedFile(folder, real_folder, list_path, *line);
    try {
      FileStream file(plan.files[k].string(), FileMode::kOpenReadExclusive);
      plan.lengths[k] = CheckedLength(file, line->name);
    } catch (const Error& e) {
      throw Error(AtLine(list_path, line->line) + DisplayName(e.what()));
    }
  }
  return plan;
}

// Names the listed file and where it is in the list.
std::string ListedFileText(const FileInfo& line) {
  return DisplayName(line.name) + " (line " + std::to_string(line.line) + " of the file list)";
}

// A listed file that shrank since pack checked it, or while it was read.
Error Shrank(const FileInfo& line, uint64_t checked, uint64_t read) {
  return Error(ListedFileText(line) + " shrank while it was packed: " + std::to_string(checked) +
               " bytes when it was checked, " + std::to_string(read) + " read");
}

void WriteEntry(ArchiveWriter& writer, const BinEntry& entry, FileInfo& line, const fs::path& path,
                uint64_t checked_length, MemoryStream& deflated) {
  writer.Align();
  FileStream file(path.string(), FileMode::kOpenReadExclusive);
  const uint64_t length = CheckedLength(file, line.name);
  if (length < checked_length) throw Shrank(line, checked_length, length);
  if (IsCompressedEntry(entry.kind, entry.info)) {
    deflated.Clear();
    try {
      DeflateDefault(file, deflated);
    } catch (const StreamReadError& e) {
      throw Error("cannot read " + ListedFileText(line) + ": " + e.what());
    }
    const auto read = static_cast<uint64_t>(file.Position());
    if (read < length) throw Shrank(line, checked_length, read);
    const auto size = static_cast<uint64_t>(deflated.Size());
    if (size > kMaxEntryLength)
      throw Error(DisplayName(line.name) + " does not fit an archive entry once compressed");
    line.c_size = RoundUpTo4(size);
    writer.Header(entry.kind, entry.info, line.c_size);
    // Only the deflate bytes: the zeros up to the rounded size come with the next alignment.
    writer.Write(deflated.Data(), size);
  } else {
    // The recorded length is rounded up like compressed data, so the next entry is found on
    // the multiple of 4 where it is written.
    writer.Header(entry.kind, entry.info, RoundUpTo4(length));
    const uint64_t copied = writer.CopyFile(file, length);
    if (copied < length) throw Shrank(line, checked_length, copied);
  }
}

}  // namespace

void Pack(const fs::path& archive, const fs::path& folder, ArchiveObserver& observer,
          size_t max_entries) {
  PackOptions options;
  options.max_entries = max_entries;
  Pack(archive, folder, observer, options);
}

PackResult Pack(const fs::path& archive, const fs::path& folder, ArchiveObserver& observer,
                const PackOptions& options) {
  // Opened for reading and writing although only read: a write-protected archive is refused
  // here, before anything is done, instead of being replaced.
  std::unique_ptr<FileStream> source = OpenArchive(archive, FileMode::kOpenReadWriteShared);
  const std::vector<BinEntry> entries = ScanBinArchive(*source, options.max_entries);
  const int64_t archive_size = source->Size();
  PackPlan plan = CheckFolder(folder, entries, archive_size);
  CheckPackGuards(plan.lines, entries, options.force, observer);

  PackResult result;
  if (options.keep_original) result.original_kept = KeepOriginal(archive);
  try {
    SafeReplace replace(archive);
    ArchiveWriter writer(replace.Output());
    observer.Planned(plan.lengths);
    const std::string writing = "cannot write the new archive beside " + archive.string() + ": ";

    // The bytes before the first listed entry stay as they are.
    try {
      source->SetPosition(0);
      writer.Copy(*source, plan.lines.front().pos);
    } catch (const StreamWriteError& e) {
      throw Error(writing + e.what());
    }
    if (!options.keep_unchanged) source.reset();

    MemoryStream deflated;
    const int count = static_cast<int>(plan.lines.size());
    for (int k = 0; k < count; ++k) {
      if (observer.StopRequested()) throw RunCancelled();
      const auto i = static_cast<size_t>(k);
      const BinEntry& entry = entries[i];
      FileInfo& line = plan.lines[i];
      try {
        if (options.keep_unchanged && IsCompressedEntry(entry.kind, entry.info) &&
            entry.size <= kMaxEntryLength && EntryContentEquals(*source, entry, plan.files[i])) {
          // The stored bytes as they are; the size field rounded up so the next entry is found
          // on the multiple of 4 where it is written (unchanged in pack's own layout).
          writer.Align();
          writer.Header(entry.kind, entry.info, RoundUpTo4(entry.size));
          source->SetPosition(int64_t{entry.offset} + kBinEntryHeaderSize);
          writer.Copy(*source, entry.size);
          ++result.unchanged_kept;
        } else {
          WriteEntry(writer, entry, line, plan.files[i], plan.lengths[i], deflated);
        }
      } catch (const StreamWriteError& e) {
        throw EntryError(k + 1, line.name, writing + e.what());
      } catch (const Error& e) {
        throw EntryError(k + 1, line.name, e.what());
      }
      observer.EntryCompleted(line.name, k + 1, count);
    }
    try {
      writer.Align();
      writer.Zeros(8);
    } catch (const StreamWriteError& e) {
      throw Error(writing + e.what());
    }
    replace.Commit();
  } catch (...) {
    // The archive is as it was: an ARCHIVE.orig made for this pack goes again.
    if (result.original_kept) {
      std::error_code ignored;
      fs::remove(*result.original_kept, ignored);
    }
    throw;
  }
  return result;
}

}  // namespace binrepack
