#include "archive/verify.h"

#include <vector>

#include "archive/bin_archive.h"
#include "deflate/codec.h"
#include "io/error.h"
#include "io/stream.h"

namespace binrepack {

namespace {

// A compressed entry up to this size is read whole; a larger one is decoded from the file.
constexpr uint32_t kInMemoryCompressed = 8 << 20;

}  // namespace

VerifyReport Verify(const std::filesystem::path& archive, ArchiveObserver& observer,
                    size_t max_entries) {
  const auto stream = OpenArchive(archive, FileMode::kOpenReadShared);
  FileStream& file = *stream;
  const std::vector<BinEntry> entries = ScanBinArchive(file, max_entries);
  const int64_t file_size = file.Size();
  std::vector<uint64_t> sizes;
  sizes.reserve(entries.size());
  for (const BinEntry& entry : entries) sizes.push_back(entry.size);
  observer.Planned(sizes);

  VerifyReport report;
  report.entry_count = static_cast<int>(entries.size());
  std::vector<uint8_t> data;
  MemoryStream nothing;  // test-only decoding writes no byte here
  for (int number = 1; number <= report.entry_count; ++number) {
    if (number > 1 && observer.StopRequested()) throw RunCancelled();
    const BinEntry& entry = entries[static_cast<size_t>(number - 1)];
    const bool compressed = IsCompressedEntry(entry.kind, entry.info);
    if (compressed) ++report.compressed_count;
    const int64_t data_start = int64_t{entry.offset} + kBinEntryHeaderSize;
    const int64_t available = file_size - data_start;
    if (int64_t{entry.size} > available) {
      report.problems.push_back({number, entry.Name(number), entry.offset,
                                 "the data runs past the end of the archive (" +
                                     std::to_string(entry.size) + " bytes recorded, " +
                                     std::to_string(available < 0 ? 0 : available) + " present)"});
    } else if (compressed) {
      DeflateHelper helper;
      helper.SetOptions(helper.Options() | kOptTestOnly);
      try {
        // Small entries are read whole; large ones decoded from the file, in bounded memory.
        if (entry.size <= kInMemoryCompressed) {
          data.resize(entry.size);
          file.SetPosition(data_start);
          file.ReadExact(data.data(), static_cast<int64_t>(data.size()));
          MemoryView source(data.data(), static_cast<int64_t>(data.size()));
          Inflate(source, nothing, &helper);
        } else {
          StreamSection source(file, data_start, entry.size);
          Inflate(source, nothing, &helper);
        }
      } catch (const Error& error) {
        report.problems.push_back({number, entry.Name(number), entry.offset, error.what()});
      }
    }
    observer.EntryCompleted(entry.Name(number), number, report.entry_count);
  }
  return report;
}

}  // namespace binrepack
