/*
 * Scans an archive once, checks its entries on several threads and gathers the results into one
 * report in entry order. The short overload fills in options and calls the long one. There a
 * worker function judges one entry and returns a problem or nothing, leaving the report alone, and
 * a finishing function counts, stores the problem and tells the observer. The workers share the
 * open file and the entry list, while the read buffer belongs to one worker.
 */
#include "archive/verify.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "archive/bin_archive.h"
#include "deflate/codec.h"
#include "io/error.h"
#include "io/ordered_work.h"
#include "io/stream.h"
#include "io/stream_section.h"

namespace binrepack {

namespace {

// Memory for the compressed entries read whole at once, shared among the workers; a larger
// entry is decoded from the file.
constexpr uint64_t kVerifyMemory = 32 << 20;
constexpr uint64_t kMaxInMemory = 8 << 20;
constexpr uint64_t kMinInMemory = 256 << 10;

// Kept from one entry to the next, so the buffer's allocation is reused instead of made anew per
// entry.
struct VerifyWorker {
  std::vector<uint8_t> data;
};

}  // namespace

VerifyReport Verify(const std::filesystem::path& archive, ArchiveObserver& observer,
                    size_t max_entries) {
  VerifyOptions options;
  options.max_entries = max_entries;
  return Verify(archive, observer, options);
}

VerifyReport Verify(const std::filesystem::path& archive, ArchiveObserver& observer,
                    const VerifyOptions& options) {
  const ScannedArchive scanned =
      OpenAndScan(archive, FileMode::kOpenReadShared, options.max_entries);
  FileStream& file = *scanned.file;
  const std::vector<BinEntry>& entries = scanned.entries;
  const int64_t file_size = scanned.size;
  const uint64_t total_bytes = ReportPlanned(entries, observer);

  VerifyReport report;
  report.entry_count = static_cast<int>(entries.size());
  OrderedWorkSettings settings;
  settings.jobs = ResolveJobs(options.jobs, entries.size());
  settings.warn = [&observer](const std::string& message) { observer.Warning(message); };
  // A result holds no descriptor: what is in flight is bounded by the bytes checked alone.
  settings.window = entries.size();
  settings.window_bytes = kWindowBytesPerThread * static_cast<uint64_t>(settings.jobs);
  settings.size = [&entries](size_t i) -> uint64_t { return entries[i].size; };
  // One job gets 8 MiB (32 MiB cut to the ceiling), 16 jobs get 2 MiB, and past 128 jobs the 256
  // KiB floor holds.
  const uint64_t in_memory =
      std::clamp(kVerifyMemory / static_cast<uint64_t>(settings.jobs), kMinInMemory, kMaxInMemory);

  // On a worker: what is wrong with the entry, if anything.
  auto work = [&](size_t i, VerifyWorker& worker) -> std::optional<VerifyProblem> {
    const BinEntry& entry = entries[i];
    const int number = static_cast<int>(i) + 1;
    // Widened before adding: an offset near 4 GiB plus the header size would wrap in 32 bits. When
    // the header itself is cut short, available goes negative and the message shows 0 instead.
    const int64_t data_start = int64_t{entry.offset} + kBinEntryHeaderSize;
    const int64_t available = file_size - data_start;
    if (int64_t{entry.size} > available) {
      return VerifyProblem{number, entry.Name(number), entry.offset,
                           "the data runs past the end of the archive (" +
                               std::to_string(entry.size) + " bytes recorded, " +
                               std::to_string(available < 0 ? 0 : available) + " present)"};
    }
    // For a raw entry the range check above is the whole test.
    if (!IsCompressedEntry(entry.kind, entry.info)) return std::nullopt;
    DeflateHelper helper;
    helper.SetOptions(helper.Options() | kOptTestOnly);
    MemoryStream nothing;  // test-only decoding writes no byte here
    try {
      // Small entries are read whole; large ones decoded from the file, in bounded memory.
      if (entry.size <= in_memory) {
        worker.data.resize(entry.size);
        // A short read counts as a failure too; without this, stale or zero bytes left in the
        // buffer would be decoded.
        if (file.ReadAt(data_start, worker.data.data(), entry.size) != entry.size) {
          throw StreamReadError();
        }
        MemoryView source(worker.data.data(), static_cast<int64_t>(entry.size));
        Inflate(source, nothing, &helper);
      } else {
        FileSection source(file, data_start, entry.size);
        Inflate(source, nothing, &helper);
      }
    } catch (const Error& error) {
      // A decoding error becomes this entry's result instead of leaving the worker, so the
      // remaining entries are still checked.
      return VerifyProblem{number, entry.Name(number), entry.offset, error.what()};
    }
    return std::nullopt;
  };
  uint64_t done_bytes = 0;
  auto finish = [&](size_t i, std::optional<VerifyProblem>& problem) {
    const BinEntry& entry = entries[i];
    const int number = static_cast<int>(i) + 1;
    if (IsCompressedEntry(entry.kind, entry.info)) ++report.compressed_count;
    if (problem) report.problems.push_back(std::move(*problem));
    done_bytes += entry.size;
    const std::string name = entry.Name(number);
    observer.EntryFinished({name, number, report.entry_count, done_bytes, total_bytes});
  };
  // At index 0 the observer is not asked, so a stop request takes effect from the second entry on.
  RunOrdered<std::optional<VerifyProblem>, VerifyWorker>(
      entries.size(), settings, work, finish,
      [&observer](size_t i) { return i > 0 && observer.StopRequested(); });
  return report;
}

}  // namespace binrepack
