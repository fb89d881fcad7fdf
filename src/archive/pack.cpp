#include "archive/pack.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <stdio.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "archive/bin_archive.h"
#include "archive/entry_content.h"
#include "archive/file_list.h"
#include "archive/guards.h"
#include "archive/listed_name.h"
#include "deflate/codec.h"
#include "io/backup.h"
#include "io/buffered_output.h"
#include "io/byte_buffer.h"
#include "io/descriptor_stream.h"
#include "io/error.h"
#include "io/ordered_work.h"
#include "io/safe_replace.h"
#include "io/stream.h"
#include "io/stream_section.h"
#include "io/utf8_path.h"

namespace binrepack {

namespace {

namespace fs = std::filesystem;

// The new archive is written through a buffer of this size.
constexpr size_t kWriteBuffer = 1 << 20;
// The new archive is handed to the disk in pieces of about this size as it is written.
constexpr uint64_t kWriteBackPiece = 8 << 20;
// The memory the workers share: a quarter of each one's share is the largest file it reads
// whole (within the bounds below).
constexpr uint64_t kPackMemory = 64 << 20;
// The most bytes of the files in flight (being read and deflated, or waiting to be appended)
// that workers read whole.
constexpr uint64_t kPackResults = 32 << 20;
constexpr uint64_t kMaxWholeFile = 8 << 20;
constexpr uint64_t kMinWholeFile = 1 << 20;
// Descriptors left for what pack opens besides the listed files.
constexpr size_t kReservedDescriptors = 10;
// The most entries in flight for each thread, when the descriptors allow as many.
constexpr size_t kEntriesPerThread = 128;

// "<list> line <n>: "
std::string AtLine(const fs::path& list_path, int line) {
  return DisplayName(list_path.string()) + " line " + std::to_string(line) + ": ";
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

// Refuses a listed file that is not a regular file inside the folder (CheckListedName).
fs::path CheckListedFile(const fs::path& folder, const fs::path& real_folder,
                         const fs::path& list_path, const FileInfo& line) {
  const ListedFileCheck check = CheckListedName(folder, real_folder, line.name);
  if (!check.file.empty()) return check.file;
  const std::string at = AtLine(list_path, line.line);
  if (check.missing) {
    throw Error(at + "Cannot open file \"" +
                DisplayName((folder / PathFromUtf8(line.name)).string()) +
                "\". No such file or directory");
  }
  throw Error(at + DisplayName(line.name) + " " + check.refusal);
}

PackPlan CheckFolder(const fs::path& folder, const std::vector<BinEntry>& entries,
                     const FileStream& archive, int64_t archive_size, size_t spare_descriptors,
                     int jobs) {
  const fs::path list_path = folder / kFileListName;
  PackPlan plan;
  CheckFileListFile(list_path);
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

// A listed file that shrank since pack checked it, or while it was read: `expected` is its
// length when last seen (checked, or opened), `found` the bytes it had then.
Error Shrank(const FileInfo& line, uint64_t expected, uint64_t found) {
  return Error(ListedFileText(line) + " shrank while it was packed: " + std::to_string(expected) +
               " bytes expected, " + std::to_string(found) + " found");
}

// A listed file that grew since pack checked it, or while it was read: what it holds now was
// never checked, and packing the length it had would cut it short.
Error Grew(const FileInfo& line, uint64_t checked) {
  return Error(ListedFileText(line) + " grew while it was packed: it had " +
               std::to_string(checked) + " bytes when it was checked, and more when it was read");
}

// What a worker made of one listed file, appended by the calling thread in entry order.
struct PackedEntry {
  uint32_t size_field = 0;  // the header's size
  ByteBuffer bytes;  // what follows the header (deflate data, the file, stored bytes), read in full
  // A raw file too large to hold in memory, copied by the calling thread.
  std::unique_ptr<FileStream> raw_file;
  // A file for a compressed entry too large to hold in memory, deflated by the calling
  // thread straight into the new archive.
  std::unique_ptr<FileStream> deflate_file;
  uint64_t raw_length = 0;  // the length of raw_file or deflate_file
  bool kept_unchanged = false;
  bool padded = false;  // a raw file whose length is not a multiple of 4, padded with zeros
};

// The compressor with the pack's preset: the default settings unless one is asked for.
uint32_t DeflateWithPreset(Stream& source, Stream& destination, char preset) {
  if (preset == 0) return DeflateDefault(source, destination);
  DeflateHelper helper;
  helper.SetPKZipOption(preset);
  return Deflate(source, destination, &helper);
}

// One worker's buffer for the compressed entries' files it reads whole, kept from file to file
// and never filled with zeros first: the file's bytes are read into it.
struct PackWorker {
  ByteBuffer input;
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
bool ReadWhole(FileStream& file, uint64_t length, ByteBuffer& buffer, uint64_t& got) {
  buffer.resize(static_cast<size_t>(length) + 1);
  got = static_cast<uint64_t>(file.ReadAt(0, buffer.data(), static_cast<int64_t>(length) + 1));
  buffer.resize(static_cast<size_t>(std::min(got, length)));
  return got <= length;
}

// On a worker: the listed file `k` opened and checked; for a compressed entry, read, deflated,
// and the result decoded again and compared with the file's bytes.
PackedEntry PackFile(PackPlan& plan, size_t k, const BinEntry& entry, uint64_t whole_limit,
                     PackWorker& worker, const PackOptions& options) {
  const FileInfo& line = plan.lines[k];
  const uint64_t checked_length = plan.lengths[k];
  std::unique_ptr<FileStream> file = OpenChecked(plan, k);
  const uint64_t length = CheckedLength(*file, line.name);
  if (length < checked_length) throw Shrank(line, checked_length, length);
  if (length > checked_length) throw Grew(line, checked_length);
  PackedEntry packed;
  const bool compressed = IsCompressedEntry(entry.kind, entry.info);
  if (!compressed || length > whole_limit) {
    // The calling thread copies a raw file, or deflates one too large to hold, when its turn
    // comes, from the file straight into the new archive. A raw file read here waited in memory
    // for its turn, holding room that the compressed results could have had: the files in
    // flight were bounded by the bytes of both.
    (compressed ? packed.deflate_file : packed.raw_file) = std::move(file);
    packed.raw_length = length;
    // For a raw file, the recorded length is rounded up like compressed data, so that the next
    // entry is found on the multiple of 4 where it is written.
    packed.size_field = RoundUpTo4(length);
    packed.padded = !compressed && length % 4 != 0;
    return packed;
  }
  // Read with one call, asking for a byte more than the file had: getting it means it grew.
  ByteBuffer& input = worker.input;
  uint64_t got = 0;
  try {
    if (!ReadWhole(*file, length, input, got)) throw Grew(line, checked_length);
  } catch (const StreamReadError& e) {
    throw Error("cannot read " + ListedFileText(line) + ": " + e.what());
  }
  if (got < length) throw Shrank(line, checked_length, got);
  MemoryView source(input.data(), static_cast<int64_t>(got));
  MemoryStream deflated;
  DeflateWithPreset(source, deflated, options.preset);
  const auto size = static_cast<uint64_t>(deflated.Size());
  if (size > kMaxEntryLength)
    throw Error(DisplayName(line.name) + " does not fit an archive entry once compressed");
  packed.size_field = RoundUpTo4(size);
  // Only the deflate bytes: the zeros up to the rounded size come with the next alignment.
  packed.bytes = deflated.TakeBytes();
  if (options.tamper_for_test) options.tamper_for_test(k, packed.bytes.data(), packed.bytes.size());
  if (options.check_compressed) {
    MemoryView written(packed.bytes.data(), static_cast<int64_t>(packed.bytes.size()));
    MemoryView expected(input.data(), static_cast<int64_t>(got));
    if (!DeflatedDataEquals(written, expected)) throw UndecodedEntryError(line.name, plan.files[k]);
  }
  return packed;
}

// The new archive as a stream for the compressor, kept within the archive's 4 GiB.
class WriterStream final : public WriteOnlyStream {
 public:
  explicit WriterStream(BinWriter& writer) : writer_(writer) {}
  int64_t Write(const void* data, int64_t count) override {
    writer_.Write(data, static_cast<uint64_t>(count));
    written_ += count;
    return count;
  }

 private:
  BinWriter& writer_;
};

// On the calling thread: a compressed entry whose file is too large to hold, deflated from the
// file straight into the new archive after a header whose size field is filled in once the
// data is written; then the written data is read back and decoded, and must give the length
// and CRC-32 that the compressor read. Returns the size field written.
uint32_t DeflateInPlace(BinWriter& writer, const BinEntry& entry, FileStream& file, uint64_t length,
                        const FileInfo& line, const fs::path& path, bool check, char preset) {
  const uint64_t header_at = writer.Position();
  writer.Header(entry.kind, entry.info, 0);
  WriterStream data(writer);
  file.SetPosition(0);
  uint32_t crc = 0;
  try {
    crc = DeflateWithPreset(file, data, preset);
  } catch (const StreamReadError& e) {
    throw Error("cannot read " + ListedFileText(line) + ": " + e.what());
  }
  const auto read = static_cast<uint64_t>(file.Position());
  if (read < length) throw Shrank(line, length, read);
  if (read > length) throw Grew(line, length);
  const auto size = static_cast<uint64_t>(data.Size());
  if (size > kMaxEntryLength)
    throw Error(DisplayName(line.name) + " does not fit an archive entry once compressed");
  const uint32_t rounded = RoundUpTo4(size);
  writer.SetSizeField(header_at, rounded);
  if (check) {
    Stream& archive_file = writer.File();
    const int64_t end = archive_file.Position();
    StreamSection written(archive_file, static_cast<int64_t>(header_at) + kBinEntryHeaderSize,
                          static_cast<int64_t>(size));
    if (!DeflatedDataMatches(written, read, crc)) throw UndecodedEntryError(line.name, path);
    archive_file.SetPosition(end);
  }
  return rounded;
}

// The threads and the entries in flight of a pack of `entry_count` entries.
OrderedWorkSettings PackSettings(int jobs, size_t entry_count, ArchiveObserver& observer) {
  OrderedWorkSettings settings;
  settings.jobs = ResolveJobs(jobs, entry_count);
  settings.warn = [&observer](const std::string& message) { observer.Warning(message); };
  // An entry in flight holds at most one descriptor (the file a worker reads, or a large file
  // waiting to be copied or deflated): the entries in flight, and so the threads, are kept
  // within the descriptors the process may still open (ulimit -n), as unpack's are, with room
  // left for the archive, its replacement, the list and the standard streams.
  settings.window = std::clamp<size_t>(SpareDescriptors(kReservedDescriptors), 1,
                                       kEntriesPerThread * static_cast<size_t>(settings.jobs));
  settings.jobs = std::min(settings.jobs, static_cast<int>(settings.window));
  // Beyond that, what is in flight is bounded by the bytes of the files it reads, so that the
  // threads go on with the small files while one deflates a large one.
  settings.window_bytes = kWindowBytesPerThread * static_cast<uint64_t>(settings.jobs);
  return settings;
}

// Tells the observer which file goes into which entry, before anything is written.
void ReportPlan(const PackPlan& plan, const std::vector<BinEntry>& entries,
                ArchiveObserver& observer) {
  std::vector<PlannedFile> planned;
  planned.reserve(plan.lines.size());
  for (size_t k = 0; k < plan.lines.size(); ++k) {
    planned.push_back({plan.files[k], plan.lines[k].name, plan.lines[k].line,
                       IsCompressedEntry(entries[k].kind, entries[k].info), plan.lengths[k]});
  }
  observer.PackPlanned(planned);
}

// An unchanged entry's stored bytes as they are; the size field rounded up so the next entry
// is found on the multiple of 4 where it is written (unchanged in pack's own layout).
PackedEntry StoredBytes(FileStream& stored, const BinEntry& entry) {
  PackedEntry packed;
  packed.kept_unchanged = true;
  packed.size_field = RoundUpTo4(entry.size);
  packed.bytes.resize(entry.size);
  if (stored.ReadAt(entry.DataOffset(), packed.bytes.data(), entry.size) != entry.size) {
    throw StreamReadError();
  }
  return packed;
}

// Writes the new archive: the bytes before the first listed entry, each entry as its turn
// comes, the trailer.
class PackWriter {
 public:
  PackWriter(SafeReplace& replace, const fs::path& archive, PackPlan& plan,
             const std::vector<BinEntry>& entries, const PackOptions& options,
             ArchiveObserver& observer)
      : replace_(replace),
        // Each entry's alignment, header and data are written with one call where they fit.
        writer_(replace.Output(), kWriteBuffer),
        plan_(plan),
        entries_(entries),
        options_(options),
        observer_(observer),
        writing_("cannot write the new archive beside " + archive.string() + ": ") {
    for (const uint64_t length : plan.lengths) total_bytes_ += length;
  }

  // The bytes before the first listed entry stay as they are.
  void CopyHead(FileStream& source) {
    try {
      source.SetPosition(0);
      writer_.Copy(source, plan_.lines.front().pos);
      writer_.Flush();
    } catch (const StreamWriteError& e) {
      throw Error(writing_ + e.what());
    }
  }

  // On the calling thread, in entry order: the entry appended to the new archive.
  void Append(size_t i, PackedEntry& packed) {
    const BinEntry& entry = entries_[i];
    FileInfo& line = plan_.lines[i];
    try {
      WriteEntry(i, packed);
    } catch (const StreamWriteError& e) {
      throw EntryError(static_cast<int>(i) + 1, line.name, writing_ + e.what());
    } catch (const UndecodedEntryError&) {
      throw;
    } catch (const Error& e) {
      throw EntryError(static_cast<int>(i) + 1, line.name, e.what());
    }
    if (!packed.kept_unchanged && IsCompressedEntry(entry.kind, entry.info)) {
      line.c_size = packed.size_field;
    }
    if (packed.kept_unchanged) ++unchanged_kept_;
    if (packed.padded) ++raw_padded_;
    packed = PackedEntry{};
    done_bytes_ += plan_.lengths[i];
    observer_.EntryFinished({line.name, static_cast<int>(i) + 1,
                             static_cast<int>(plan_.lines.size()), done_bytes_, total_bytes_});
  }

  void Finish() {
    try {
      writer_.Align();
      writer_.Trailer();
      writer_.Flush();
    } catch (const StreamWriteError& e) {
      throw Error(writing_ + e.what());
    }
  }

  int unchanged_kept() const { return unchanged_kept_; }
  int raw_padded() const { return raw_padded_; }

 private:
  void WriteEntry(size_t i, PackedEntry& packed) {
    const BinEntry& entry = entries_[i];
    const FileInfo& line = plan_.lines[i];
    writer_.Align();
    if (packed.deflate_file) {
      packed.size_field =
          DeflateInPlace(writer_, entry, *packed.deflate_file, packed.raw_length, line,
                         plan_.files[i], options_.check_compressed, options_.preset);
    } else {
      writer_.Header(entry.kind, entry.info, packed.size_field);
    }
    if (packed.raw_file) {
      uint64_t copied = 0;
      uint8_t more = 0;
      bool grew = false;
      try {
        copied = writer_.CopyUpTo(*packed.raw_file, packed.raw_length);
        grew = copied == packed.raw_length && packed.raw_file->Read(&more, 1) > 0;
      } catch (const StreamReadError& e) {
        throw Error("cannot read " + ListedFileText(line) + ": " + e.what());
      }
      if (copied < packed.raw_length) throw Shrank(line, packed.raw_length, copied);
      if (grew) throw Grew(line, plan_.lengths[i]);
    } else if (!packed.deflate_file) {
      writer_.Write(packed.bytes.data(), packed.bytes.size());
    }
    // Written before the next entry, so that a failed write names the entry it was for.
    writer_.Flush();
    // The disk gets the archive while the rest is deflated: the flush at the end waits only
    // for the last piece.
    if (writer_.Position() >= written_back_ + kWriteBackPiece) {
      replace_.StartWriteBack(static_cast<int64_t>(writer_.Position()));
      written_back_ = writer_.Position();
    }
  }

  SafeReplace& replace_;
  BinWriter writer_;
  PackPlan& plan_;
  const std::vector<BinEntry>& entries_;
  const PackOptions& options_;
  ArchiveObserver& observer_;
  const std::string writing_;
  uint64_t total_bytes_ = 0;
  uint64_t done_bytes_ = 0;
  uint64_t written_back_ = 0;
  int unchanged_kept_ = 0;
  int raw_padded_ = 0;
};

// Lets the system's file cache drop the pages of the archive being replaced, on a thread of its
// own while the entries are packed. The rename that puts the new archive in place frees the old
// file, and freeing its cached pages there took most of that call (0.11 s for a cached 1.1 GB
// archive, 0.035 s once they had gone) at the very end, where nothing else runs; dropped at the
// start, that work is done beside the packing, and the memory is free again for the new
// archive's own pages. Only the cache is touched: the old file's bytes stay as they are, and an
// archive left in place (a pack that fails or is stopped) is read from the disk again the next
// time. Not for --keep-unchanged, which reads the old archive's entries while it packs. With
// the original kept as ARCHIVE.orig, the pages dropped are that file's, which pack does not
// read again.
class ArchiveCacheRelease {
 public:
  explicit ArchiveCacheRelease(const FileStream* archive) {
#ifdef __linux__
    if (archive == nullptr) return;
    // A descriptor of its own: the archive's is closed once the bytes before the first listed
    // entry are copied.
    const int fd = ::fcntl(archive->Descriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return;
    try {
      thread_ = std::thread([fd] {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
      });
    } catch (const std::system_error&) {
      ::close(fd);  // no thread to spare (a limit on the address space): the rename frees them
    }
#else
    (void)archive;
#endif
  }
  ~ArchiveCacheRelease() { Wait(); }
  ArchiveCacheRelease(const ArchiveCacheRelease&) = delete;
  ArchiveCacheRelease& operator=(const ArchiveCacheRelease&) = delete;

  // Before the new archive takes the old one's name.
  void Wait() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

// Everything checked: the new archive written beside the old one and put in its place.
// Returns how many entries kept their stored bytes.
PackResult WriteNewArchive(const fs::path& archive, ScannedArchive& source, PackPlan& plan,
                           OrderedWorkSettings& settings, const PackOptions& options,
                           ArchiveCacheRelease& cache_release, ArchiveObserver& observer) {
  const std::vector<BinEntry>& entries = source.entries;
  // A worker reads a compressed entry's file up to this size whole; the files in flight, read
  // or waiting to be appended, hold at most about kPackResults (the next one to append always
  // goes ahead).
  const uint64_t whole_limit = std::clamp(kPackMemory / 4 / static_cast<uint64_t>(settings.jobs),
                                          kMinWholeFile, kMaxWholeFile);
  settings.budget = kPackResults;
  // What a waiting result holds: the deflate data (about the file's length at most) of a
  // compressed entry's file read whole. A raw file, or a larger one, waits as a descriptor and
  // is copied or deflated in pieces into the new archive by the calling thread; its work on a
  // worker reads nothing.
  auto held_whole = [&plan, &entries, whole_limit](size_t k) {
    return IsCompressedEntry(entries[k].kind, entries[k].info) && plan.lengths[k] <= whole_limit;
  };
  settings.cost = [&plan, held_whole](size_t k) -> uint64_t {
    return held_whole(k) ? plan.lengths[k] : 0;
  };
  settings.size = [&plan, &entries](size_t k) -> uint64_t {
    return IsCompressedEntry(entries[k].kind, entries[k].info) ? plan.lengths[k] : 0;
  };
  SafeReplace replace(archive);
  PackWriter writer(replace, archive, plan, entries, options, observer);
  observer.Planned(plan.lengths);
  writer.CopyHead(*source.file);
  if (!options.keep_unchanged) source.file.reset();
  FileStream* stored = source.file.get();

  // On a worker: the entry's bytes made ready (the unchanged entry's stored bytes, or the
  // listed file read and deflated).
  auto work = [&](size_t i, PackWorker& worker) -> PackedEntry {
    const BinEntry& entry = entries[i];
    try {
      if (options.keep_unchanged && IsCompressedEntry(entry.kind, entry.info) &&
          entry.size <= kMaxEntryLength && EntryContentEquals(*stored, entry, plan.files[i])) {
        return StoredBytes(*stored, entry);
      }
      return PackFile(plan, i, entry, whole_limit, worker, options);
    } catch (const UndecodedEntryError&) {
      throw;  // a fault of the compressor, reported as it is
    } catch (const Error& e) {
      throw EntryError(static_cast<int>(i) + 1, plan.lines[i].name, e.what());
    }
  };
  auto finish = [&writer](size_t i, PackedEntry& packed) { writer.Append(i, packed); };
  RunOrdered<PackedEntry, PackWorker>(plan.lines.size(), settings, work, finish,
                                      [&observer](size_t) { return observer.StopRequested(); });
  writer.Finish();
  cache_release.Wait();
  replace.Commit();
  PackResult result;
  result.unchanged_kept = writer.unchanged_kept();
  result.raw_padded = writer.raw_padded();
  return result;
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
  ScannedArchive source = OpenAndScan(archive, FileMode::kOpenReadWriteShared, options.max_entries);
  OrderedWorkSettings settings = PackSettings(options.jobs, source.entries.size(), observer);
  // The listed files stay open from their check to their packing where the descriptors
  // allow, with room left for the archive, its replacement and the workers' own (an entry in
  // flight then holds its listed file's descriptor, and a worker opens one more at a time to
  // compare a file with the stored entry).
  PackPlan plan =
      CheckFolder(folder, source.entries, *source.file, source.size,
                  SpareDescriptors(64 + 2 * static_cast<size_t>(settings.jobs)), settings.jobs);
  CheckPackGuards(plan.lines, source.entries, options.force, observer);
  ReportPlan(plan, source.entries, observer);

  PackResult result;
  if (options.keep_original) result.original_kept = KeepOriginal(archive);
  // After the original is kept: where no hard link can be made, it is a copy read from the
  // cache.
  ArchiveCacheRelease cache_release(options.keep_unchanged ? nullptr : source.file.get());
  try {
    const PackResult written =
        WriteNewArchive(archive, source, plan, settings, options, cache_release, observer);
    result.unchanged_kept = written.unchanged_kept;
    result.raw_padded = written.raw_padded;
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
