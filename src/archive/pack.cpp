#include "archive/pack.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <stdio.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#endif

#include "io/backup.h"
#include "archive/bin_archive.h"
#include "archive/buffered_output.h"
#include "archive/entry_content.h"
#include "archive/file_list.h"
#include "archive/guards.h"
#include "archive/listed_name.h"
#include "archive/ordered_work.h"
#include "deflate/codec.h"
#include "io/byte_buffer.h"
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
// The new archive is written through a buffer of this size.
constexpr size_t kWriteBuffer = 1 << 20;
// The new archive is handed to the disk in pieces of about this size as it is written.
constexpr uint64_t kWriteBackPiece = 8 << 20;
// Memory for the entries read or deflated and not yet appended, shared among the workers.
constexpr uint64_t kPackMemory = 64 << 20;
constexpr uint64_t kMaxWholeFile = 8 << 20;
constexpr uint64_t kMinWholeFile = 1 << 20;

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

// A listed file's length, refusing one too long for an entry.
uint64_t CheckedLength(uint64_t length, const std::string& name) {
  if (length > kMaxEntryLength) {
    throw Error(DisplayName(name) + " is too large for an archive entry (" +
                std::to_string(length) + " bytes)");
  }
  return length;
}

uint64_t CheckedLength(FileStream& file, const std::string& name) {
  return CheckedLength(static_cast<uint64_t>(file.Size()), name);
}

// Which file a descriptor is open on, to tell that a file opened again is the one checked.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
};

// As the opening saw it: no further look at the file.
FileIdentity IdentityOf(const FileStream& file) {
  return {file.WhenOpened().device, file.WhenOpened().inode};
}

// Descriptors this process may still open, less a reserve for everything else it opens.
size_t SpareDescriptors(size_t reserve) {
#ifdef _WIN32
  const auto limit = static_cast<size_t>(_getmaxstdio());
#else
  struct rlimit limit_info {};
  if (::getrlimit(RLIMIT_NOFILE, &limit_info) != 0) return 0;
  const size_t limit = limit_info.rlim_cur == RLIM_INFINITY
                           ? size_t{1} << 20
                           : static_cast<size_t>(limit_info.rlim_cur);
#endif
  return limit > reserve ? limit - reserve : 0;
}

// Grows the process's table of descriptors at once to hold `count` of them: grown step by
// step while other threads run, each step waits until none of them can still be looking at
// the old table, which made opening the listed files on several threads slower than on one.
void ReserveDescriptors(const FileStream& open_file, size_t count) {
#ifdef _WIN32
  (void)open_file;
  (void)count;
#else
  // The lowest free descriptor at or above `count`, made and closed again: the table stays.
  const int fd = ::fcntl(open_file.Descriptor(), F_DUPFD_CLOEXEC, static_cast<int>(count));
  if (fd >= 0) ::close(fd);
#endif
}

// Everything checked before the archive is touched: the lines in offset order, each with the
// file it names and that file's length.
struct PackPlan {
  std::vector<FileInfo> lines;
  std::vector<fs::path> files;
  std::vector<uint64_t> lengths;
  // The files as opened by the checks, kept open for the writing where the descriptors allow;
  // otherwise empty, and each file is opened again and checked to be the same one.
  std::vector<std::unique_ptr<FileStream>> opened;
  std::vector<FileIdentity> identities;
};

// Refuses a listed file that is not a regular file inside the folder: a named pipe would
// block pack, a device never end, and a link to a file elsewhere must not carry that file
// into the archive. A symbolic link to a regular file inside the folder is followed.
fs::path CheckListedFile(const fs::path& folder, const fs::path& real_folder,
                         const fs::path& list_path, const FileInfo& line) {
  const fs::path path = folder / PathFromUtf8(line.name);
  std::error_code error;
  // The name itself, not followed: a plain name that is a regular file is the folder's own
  // file, and needs no further look.
  const auto own = fs::symlink_status(path, error);
  const bool plain = line.name.find_first_of("/\\") == std::string::npos;
  if (plain && own.type() == fs::file_type::regular) return path;
  const std::string at = AtLine(list_path, line.line);
  const auto status = own.type() == fs::file_type::symlink ? fs::status(path, error) : own;
  if (status.type() == fs::file_type::not_found) {
    throw Error(at + "Cannot open file \"" + DisplayName(path.string()) +
                "\". No such file or directory");
  }
  if (status.type() != fs::file_type::regular) {
    throw Error(at + DisplayName(line.name) + " " + NotRegularText(status.type()) +
                ", not a regular file: only regular files are packed");
  }
  const fs::path real = fs::canonical(path, error);
  if (error || !IsInside(real, real_folder)) {
    throw Error(at + DisplayName(line.name) + " is a symbolic link to " +
                DisplayName(real.string()) +
                ", outside the folder: only files inside the folder are packed");
  }
  return real;
}

PackPlan CheckFolder(const fs::path& folder, const std::vector<BinEntry>& entries,
                     const FileStream& archive, int64_t archive_size, size_t spare_descriptors,
                     int jobs) {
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
  plan.identities.resize(plan.lines.size());
  const bool keep_open = plan.lines.size() <= spare_descriptors;
  if (keep_open) {
    plan.opened.resize(plan.lines.size());
    ReserveDescriptors(archive, plan.lines.size() + 64);
  }
  // The files are checked and opened on all the run's threads; the fault reported is still
  // the first one in the file's line order.
  RunEach(as_written.size(), jobs, [&](size_t m) {
    const FileInfo* line = as_written[m];
    const auto k = static_cast<size_t>(line - plan.lines.data());
    plan.files[k] = CheckListedFile(folder, real_folder, list_path, *line);
    try {
      auto file =
          std::make_unique<FileStream>(plan.files[k].string(), FileMode::kOpenReadExclusive);
      plan.lengths[k] = CheckedLength(static_cast<uint64_t>(file->WhenOpened().size), line->name);
      if (keep_open) {
        plan.opened[k] = std::move(file);
      } else {
        plan.identities[k] = IdentityOf(*file);
      }
    } catch (const Error& e) {
      throw Error(AtLine(list_path, line->line) + DisplayName(e.what()));
    }
  });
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

// What a worker made of one listed file, appended by the calling thread in entry order.
struct PackedEntry {
  uint32_t size_field = 0;  // the header's size
  ByteBuffer bytes;  // what follows the header (deflate data, the file, stored bytes), read in full
  // A raw file too large to hold in memory, copied by the calling thread.
  std::unique_ptr<FileStream> raw_file;
  uint64_t raw_length = 0;
  bool kept_unchanged = false;
};

// One worker's buffer for the files it reads whole.
struct PackWorker {
  std::vector<uint8_t> input;
};

// The listed file, open: the descriptor the checks opened, or the file opened again and
// checked to be the same file.
std::unique_ptr<FileStream> OpenChecked(PackPlan& plan, size_t k) {
  if (!plan.opened.empty() && plan.opened[k]) return std::move(plan.opened[k]);
  auto file = std::make_unique<FileStream>(plan.files[k].string(), FileMode::kOpenReadExclusive);
  const FileIdentity now = IdentityOf(*file);
  const FileIdentity& checked = plan.identities[k];
  if (now.device != checked.device || now.inode != checked.inode) {
    throw Error(ListedFileText(plan.lines[k]) +
                " was replaced by another file after pack checked it");
  }
  return file;
}

// Reads the whole file (of `length` bytes when checked) into `buffer`; false when it has more
// bytes now, and its position is then 0 again.
bool ReadWhole(FileStream& file, uint64_t length, std::vector<uint8_t>& buffer, uint64_t& got) {
  buffer.resize(static_cast<size_t>(length) + 1);
  got = static_cast<uint64_t>(file.ReadAt(0, buffer.data(), static_cast<int64_t>(length) + 1));
  buffer.resize(static_cast<size_t>(std::min(got, length)));
  return got <= length;
}

// On a worker: the listed file `k` read and, for a compressed entry, deflated.
PackedEntry PackFile(PackPlan& plan, size_t k, const BinEntry& entry, uint64_t whole_limit,
                     PackWorker& worker) {
  const FileInfo& line = plan.lines[k];
  const uint64_t checked_length = plan.lengths[k];
  std::unique_ptr<FileStream> file = OpenChecked(plan, k);
  const uint64_t length = CheckedLength(*file, line.name);
  if (length < checked_length) throw Shrank(line, checked_length, length);
  PackedEntry packed;
  if (IsCompressedEntry(entry.kind, entry.info)) {
    MemoryStream deflated;
    try {
      uint64_t got = 0;
      if (length <= whole_limit && ReadWhole(*file, length, worker.input, got)) {
        // Read with one call and deflated from memory: the same bytes as from the file.
        if (got < length) throw Shrank(line, checked_length, got);
        MemoryView source(worker.input.data(), static_cast<int64_t>(got));
        DeflateDefault(source, deflated);
      } else {
        file->SetPosition(0);
        DeflateDefault(*file, deflated);
        const auto read = static_cast<uint64_t>(file->Position());
        if (read < length) throw Shrank(line, checked_length, read);
      }
    } catch (const StreamReadError& e) {
      throw Error("cannot read " + ListedFileText(line) + ": " + e.what());
    }
    const auto size = static_cast<uint64_t>(deflated.Size());
    if (size > kMaxEntryLength)
      throw Error(DisplayName(line.name) + " does not fit an archive entry once compressed");
    packed.size_field = RoundUpTo4(size);
    // Only the deflate bytes: the zeros up to the rounded size come with the next alignment.
    packed.bytes = deflated.TakeBytes();
    return packed;
  }
  // The recorded length is rounded up like compressed data, so the next entry is found on
  // the multiple of 4 where it is written.
  packed.size_field = RoundUpTo4(length);
  if (length <= whole_limit) {
    packed.bytes.resize(static_cast<size_t>(length));
    const auto got =
        static_cast<uint64_t>(file->ReadAt(0, packed.bytes.data(), static_cast<int64_t>(length)));
    if (got < length) throw Shrank(line, checked_length, got);
  } else {
    packed.raw_file = std::move(file);
    packed.raw_length = length;
  }
  return packed;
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
  OrderedWorkSettings settings;
  settings.jobs = ResolveJobs(options.jobs, entries.size());
  settings.window = 4 * static_cast<size_t>(settings.jobs);
  // The listed files stay open from their check to their packing where the descriptors
  // allow, with room left for the archive, its replacement and the workers' own.
  PackPlan plan = CheckFolder(folder, entries, *source, archive_size,
                              SpareDescriptors(64 + 2 * settings.window), settings.jobs);
  CheckPackGuards(plan.lines, entries, options.force, observer);
  {
    std::vector<PlannedFile> planned;
    planned.reserve(plan.lines.size());
    for (size_t k = 0; k < plan.lines.size(); ++k) {
      planned.push_back({plan.files[k], plan.lines[k].name, plan.lines[k].line,
                         IsCompressedEntry(entries[k].kind, entries[k].info), plan.lengths[k]});
    }
    observer.PackPlanned(planned);
  }
  // A worker reads a file up to this size whole; the results waiting to be appended hold at
  // most about kPackMemory (the next one to append always goes ahead).
  const uint64_t whole_limit = std::clamp(kPackMemory / 4 / static_cast<uint64_t>(settings.jobs),
                                          kMinWholeFile, kMaxWholeFile);
  settings.budget = kPackMemory;
  // What a waiting result holds: the deflate data (about the file's length at most) or the
  // raw file read whole; a larger raw file waits as a descriptor and is copied in pieces.
  settings.cost = [&plan, &entries, whole_limit](size_t k) -> uint64_t {
    const bool compressed = IsCompressedEntry(entries[k].kind, entries[k].info);
    return compressed || plan.lengths[k] <= whole_limit ? plan.lengths[k] : 0;
  };

  PackResult result;
  if (options.keep_original) result.original_kept = KeepOriginal(archive);
  try {
    SafeReplace replace(archive);
    // Each entry's alignment, header and data are written with one call where they fit.
    BufferedOutput output(replace.Output(), kWriteBuffer);
    ArchiveWriter writer(output);
    observer.Planned(plan.lengths);
    const std::string writing = "cannot write the new archive beside " + archive.string() + ": ";

    // The bytes before the first listed entry stay as they are.
    try {
      source->SetPosition(0);
      writer.Copy(*source, plan.lines.front().pos);
      output.Flush();
    } catch (const StreamWriteError& e) {
      throw Error(writing + e.what());
    }
    if (!options.keep_unchanged) source.reset();

    const int count = static_cast<int>(plan.lines.size());
    uint64_t total_bytes = 0;
    for (const uint64_t length : plan.lengths) total_bytes += length;
    uint64_t done_bytes = 0;
    uint64_t written_back = 0;
    FileStream* stored = source.get();

    // On a worker: the entry's bytes made ready (the unchanged entry's stored bytes, or the
    // listed file read and deflated).
    auto work = [&](size_t i, PackWorker& worker) -> PackedEntry {
      const BinEntry& entry = entries[i];
      try {
        if (options.keep_unchanged && IsCompressedEntry(entry.kind, entry.info) &&
            entry.size <= kMaxEntryLength && EntryContentEquals(*stored, entry, plan.files[i])) {
          // The stored bytes as they are; the size field rounded up so the next entry is found
          // on the multiple of 4 where it is written (unchanged in pack's own layout).
          PackedEntry packed;
          packed.kept_unchanged = true;
          packed.size_field = RoundUpTo4(entry.size);
          packed.bytes.resize(entry.size);
          if (stored->ReadAt(entry.DataOffset(), packed.bytes.data(), entry.size) != entry.size) {
            throw StreamReadError();
          }
          return packed;
        }
        return PackFile(plan, i, entry, whole_limit, worker);
      } catch (const Error& e) {
        throw EntryError(static_cast<int>(i) + 1, plan.lines[i].name, e.what());
      }
    };
    // On the calling thread, in entry order: the entry appended to the new archive.
    auto finish = [&](size_t i, PackedEntry& packed) {
      const BinEntry& entry = entries[i];
      FileInfo& line = plan.lines[i];
      try {
        writer.Align();
        writer.Header(entry.kind, entry.info, packed.size_field);
        if (packed.raw_file) {
          const uint64_t copied = writer.CopyFile(*packed.raw_file, packed.raw_length);
          if (copied < packed.raw_length) throw Shrank(line, plan.lengths[i], copied);
        } else {
          writer.Write(packed.bytes.data(), packed.bytes.size());
        }
        // Written before the next entry, so that a failed write names the entry it was for.
        output.Flush();
        // The disk gets the archive while the rest is deflated: the flush at the end waits
        // only for the last piece.
        if (writer.Position() >= written_back + kWriteBackPiece) {
          replace.StartWriteBack(static_cast<int64_t>(writer.Position()));
          written_back = writer.Position();
        }
      } catch (const StreamWriteError& e) {
        throw EntryError(static_cast<int>(i) + 1, line.name, writing + e.what());
      } catch (const Error& e) {
        throw EntryError(static_cast<int>(i) + 1, line.name, e.what());
      }
      if (!packed.kept_unchanged && IsCompressedEntry(entry.kind, entry.info)) {
        line.c_size = packed.size_field;
      }
      if (packed.kept_unchanged) ++result.unchanged_kept;
      packed = PackedEntry{};
      done_bytes += plan.lengths[i];
      observer.EntryFinished({line.name, static_cast<int>(i) + 1, count, done_bytes, total_bytes});
    };
    RunOrdered<PackedEntry, PackWorker>(plan.lines.size(), settings, work, finish,
                                        [&observer](size_t) { return observer.StopRequested(); });
    try {
      writer.Align();
      writer.Zeros(8);
      output.Flush();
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
