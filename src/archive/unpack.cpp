#include "archive/unpack.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

#include "archive/bin_archive.h"
#include "archive/file_list.h"
#include "archive/guards.h"
#include "deflate/codec.h"
#include "io/buffered_output.h"
#include "io/descriptor_stream.h"
#include "io/error.h"
#include "io/ordered_work.h"
#include "io/safe_replace.h"
#include "io/stream.h"
#include "io/stream_section.h"

namespace binrepack {

namespace {

namespace fs = std::filesystem;

// "the data runs past the end of the archive (4096 bytes recorded, 3096 present)"
std::string PastTheEnd(const BinEntry& entry, int64_t archive_size) {
  const int64_t present = std::max<int64_t>(0, archive_size - entry.DataOffset());
  return "the data runs past the end of the archive (" + std::to_string(entry.size) +
         " bytes recorded, " + std::to_string(present) + " present)";
}

// Refuses, before anything is written, a folder where an entry file or the list would be the
// archive itself (unpacking an archive into its own folder under an entry's name).
void RefuseOverwritingTheArchive(const fs::path& archive, const fs::path& folder,
                                 const std::vector<BinEntry>& entries) {
  std::error_code error;
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name == kFileListName || EntryNumberOfFileName(name, entries) != 0) names.push_back(name);
  }
  binrepack::RefuseOverwritingTheArchive(archive, folder, names, "unpack");
}

// Creates the folder's last level where it is missing; names the folder and the reason when
// that cannot be done.
void PrepareFolder(const fs::path& folder) {
  std::error_code error;
  const auto status = fs::status(folder, error);
  if (status.type() == fs::file_type::directory) return;
  if (status.type() != fs::file_type::not_found) {
    throw Error("Cannot unpack into " + folder.string() + ": it exists and is not a folder");
  }
  if (fs::create_directory(folder, error) || fs::is_directory(folder)) return;
  fs::path parent = folder.parent_path();
  if (folder.filename().empty()) parent = parent.parent_path();  // "out/"
  std::error_code ignored;
  if (!parent.empty() && !fs::exists(parent, ignored)) {
    throw Error("Cannot create the folder " + folder.string() + ": the folder above it, " +
                parent.string() + ", does not exist");
  }
  throw Error("Cannot create the folder " + folder.string() + ": " + error.message());
}

// Creates the list afresh: whatever has its name (a file, a symbolic link) is removed, and the
// new file is created where nothing is, so that nothing is written through a link.
std::unique_ptr<DescriptorStream> CreateList(const fs::path& path) {
  std::error_code error;
  const auto type = fs::symlink_status(path, error).type();
  if (type == fs::file_type::directory) throw FileCreateError(path.string(), "Is a directory");
  if (type != fs::file_type::not_found) fs::remove(path, error);
  return DescriptorStream::CreateExclusive(path);
}

// Memory for the entries in work at once, shared among the workers: each holds a compressed
// entry up to half of its share in memory (a larger one is inflated from the file) and gathers
// up to the other half of the content before writing, so a file that fits is written with one
// call. Raw data is copied in pieces of the same size.
constexpr uint64_t kUnpackMemory = 48 << 20;
constexpr uint64_t kMaxWorkerPiece = 8 << 20;
constexpr uint64_t kMinWorkerPiece = 256 << 10;
constexpr uint64_t kKiB = 1024;

// Descriptors unpack leaves for everything but the entries' files in flight.
constexpr size_t kReservedDescriptors = 10;
// The most entries in flight for each thread, when the descriptors allow as many.
constexpr size_t kEntriesPerThread = 128;

// An entry's file that could not be written because the disk is full.
class DiskFullEntryError : public EntryError {
 public:
  using EntryError::EntryError;
};

// One worker's buffers, kept from entry to entry.
struct UnpackWorker {
  std::vector<uint8_t> input;
  std::vector<uint8_t> output;
};

void WriteEntryFile(FileStream& archive, const BinEntry& entry, Stream& file, size_t piece,
                    UnpackWorker& worker) {
  BufferedOutput output(file, piece, worker.output);
  if (IsCompressedEntry(entry.kind, entry.info)) {
    if (entry.size <= piece) {
      if (worker.input.size() < entry.size) worker.input.resize(entry.size);
      if (archive.ReadAt(entry.DataOffset(), worker.input.data(), entry.size) != entry.size) {
        throw StreamReadError();
      }
      MemoryView compressed(worker.input.data(), entry.size);
      InflateDefault(compressed, output);
    } else {
      FileSection compressed(archive, entry.DataOffset(), entry.size);
      InflateDefault(compressed, output);
    }
    output.Flush();
    return;
  }
  const size_t chunk = std::min<size_t>(entry.size, piece);
  if (worker.input.size() < chunk) worker.input.resize(chunk);
  for (uint32_t done = 0; done < entry.size;) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(entry.size - done, chunk));
    if (archive.ReadAt(entry.DataOffset() + done, worker.input.data(), n) != n) {
      throw StreamReadError();
    }
    file.WriteExact(worker.input.data(), n);
    done += n;
  }
}

// The list created afresh with room set aside for every line: each line is written as its
// entry finishes, so that whatever stops the run, even a kill, leaves the lines of the files
// that are there, and the files that workers write ahead of their turn cannot fill the disk
// under an earlier line.
std::unique_ptr<DescriptorStream> CreateReservedList(const fs::path& path,
                                                     const std::vector<BinEntry>& entries) {
  auto list = CreateList(path);
  int64_t list_bytes = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const int j = static_cast<int>(i) + 1;
    list_bytes += static_cast<int64_t>(
        FileListLine(entries[i].offset, j, entries[i].size, entries[i].Name(j)).size());
  }
  list->Reserve(list_bytes);
  return list;
}

// On a worker: entry `i`'s file written whole under no name (or a temporary one).
std::unique_ptr<SafeReplace> WriteEntry(const ScannedArchive& archive, const fs::path& archive_path,
                                        size_t i, const OutputFolder& output_folder, size_t piece,
                                        UnpackWorker& worker) {
  const BinEntry& entry = archive.entries[i];
  const int j = static_cast<int>(i) + 1;
  const std::string name = entry.Name(j);
  try {
    if (entry.DataOffset() + entry.size > archive.size) {
      throw Error("Stream read error: " + PastTheEnd(entry, archive.size));
    }
    // No look at the name before the file is written: the workers' looks would hold the
    // folder against the links the calling thread makes meanwhile.
    auto output = std::make_unique<SafeReplace>(output_folder, name);
    const fs::path& entry_path = output->Target();
    try {
      WriteEntryFile(*archive.file, entry, output->Output(), piece, worker);
    } catch (const StreamWriteError& e) {
      const auto* failure = dynamic_cast<const StreamWriteFailure*>(&e);
      if (failure != nullptr && failure->DiskFull()) {
        throw DiskFullEntryError(j, name, "cannot write " + entry_path.string() + ": " + e.what());
      }
      throw Error("cannot write " + entry_path.string() + ": " + e.what());
    } catch (const StreamReadError& e) {
      throw Error("cannot read " + archive_path.string() + ": " + e.what());
    }
    return output;
  } catch (const DiskFullEntryError&) {
    throw;
  } catch (const Error& e) {
    throw EntryError(j, name, e.what());
  }
}

// The cores this process may run on (its affinity, where the system tells it).
int UsableCores() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// The threads worth running for `jobs` asked for. A count beyond the machine's cores is taken as
// it is; up to that, fewer may do better:
// - The calling thread names every file in turn, a step of each entry that no other thread can
//   take (the folder takes one new name at a time): workers on every core would leave it
//   waiting for one at each entry, and the run with it. Asked for every core (the default) or
//   more, the workers leave one of the cores the process may use to it.
// - Making a file costs about as much as inflating a few KiB, and the files of one folder are
//   made in parts that threads cannot share: on tiny entries, threads beyond a few wait on one
//   another. One thread per KiB of the average entry's stored bytes, at least two.
int UsefulJobs(int jobs, const std::vector<BinEntry>& entries) {
  const int cores = UsableCores();
  const int machine = std::max(cores, static_cast<int>(std::thread::hardware_concurrency()));
  if (jobs > machine || entries.empty()) return jobs;
  if (cores >= 3 && jobs >= cores) jobs = cores - 1;
  uint64_t stored = 0;
  for (const BinEntry& entry : entries) stored += entry.size;
  const uint64_t average = stored / entries.size();
  return std::min(jobs, static_cast<int>(std::clamp<uint64_t>(average / kKiB, 2, kMaxJobs)));
}

// A disk that filled while later entries were written ahead of their turn may have room for
// this entry alone: the run goes on one entry at a time, as on one thread.
bool FilledTheDisk(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const DiskFullEntryError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

void Unpack(const fs::path& archive_path, const fs::path& folder, ArchiveObserver& observer,
            size_t max_entries) {
  UnpackOptions options;
  options.max_entries = max_entries;
  Unpack(archive_path, folder, observer, options);
}

void Unpack(const fs::path& archive_path, const fs::path& folder, ArchiveObserver& observer,
            const UnpackOptions& options) {
  const ScannedArchive archive =
      OpenAndScan(archive_path, FileMode::kOpenReadShared, options.max_entries);
  const std::vector<BinEntry>& entries = archive.entries;

  RefuseOverwritingTheArchive(archive_path, folder, entries);
  OrderedWorkSettings settings;
  settings.jobs = ResolveJobs(options.jobs, entries.size());
  settings.warn = [&observer](const std::string& message) { observer.Warning(message); };
  if (!options.force) RefuseEditedEntryFiles(*archive.file, entries, folder, settings.jobs);
  settings.jobs = UsefulJobs(settings.jobs, entries);
  PrepareFolder(folder);
  std::error_code error;
  // Made absolute once: each entry's replacement then needs no look-up of the working folder.
  const fs::path output_path = fs::absolute(folder, error);
  if (error) throw Error("Cannot unpack into " + folder.string() + ": " + error.message());
  // Held open: each entry file is made and named in it without a walk of its path.
  const OutputFolder output_folder(output_path);
  const fs::path list_path = folder / kFileListName;
  const auto file_list = CreateReservedList(list_path, entries);
  struct ReleaseListReserve {
    DescriptorStream& list;
    ~ReleaseListReserve() { list.ReleaseReserve(); }
  } release_list_reserve{*file_list};
  const uint64_t total_bytes = ReportPlanned(entries, observer);

  const int count = static_cast<int>(entries.size());
  // A waiting entry holds only its unnamed file's descriptor: the entries in flight are kept
  // within the descriptors the process may still open (ulimit -n), with room left for the
  // archive, the list, the standard streams and what the system opens.
  settings.window = std::clamp<size_t>(SpareDescriptors(kReservedDescriptors), 1,
                                       kEntriesPerThread * static_cast<size_t>(settings.jobs));
  settings.jobs = std::min(settings.jobs, static_cast<int>(settings.window));
  // Beyond that, by the bytes the entries in flight read from the archive, so that the threads
  // go on with the small entries while one inflates a large one.
  settings.window_bytes = kWindowBytesPerThread * static_cast<uint64_t>(settings.jobs);
  settings.size = [&entries](size_t i) -> uint64_t { return entries[i].size; };
  const size_t piece = static_cast<size_t>(std::clamp(
      kUnpackMemory / 2 / static_cast<uint64_t>(settings.jobs), kMinWorkerPiece, kMaxWorkerPiece));
  uint64_t done_bytes = 0;

  auto work = [&](size_t i, UnpackWorker& worker) {
    return WriteEntry(archive, archive_path, i, output_folder, piece, worker);
  };
  settings.redo_alone = FilledTheDisk;
  // On the calling thread, in entry order: the file takes its name, then its list line.
  auto finish = [&](size_t i, std::unique_ptr<SafeReplace>& output) {
    const BinEntry& entry = entries[i];
    const int j = static_cast<int>(i) + 1;
    const std::string name = entry.Name(j);
    try {
      output->Commit();
    } catch (const Error& e) {
      throw EntryError(j, name, e.what());
    }
    output.reset();
    done_bytes += entry.size;
    observer.EntryFinished({name, j, count, done_bytes, total_bytes});
    try {
      WriteFileListLine(*file_list, entry.offset, j, entry.size, name);
    } catch (const Error& e) {
      throw Error("Cannot write the file list " + list_path.string() + ": " + e.what());
    }
  };
  RunOrdered<std::unique_ptr<SafeReplace>, UnpackWorker>(
      entries.size(), settings, work, finish,
      [&observer](size_t) { return observer.StopRequested(); });
}

}  // namespace binrepack
