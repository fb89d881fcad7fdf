#include "archive/verify.h"

#include <vector>

#include "archive/bin_archive.h"
#include "deflate/codec.h"
#include "io/error.h"
#include "io/stream.h"

namespace binrepack {

VerifyReport Verify(const std::filesystem::path& archive, ArchiveObserver& observer) {
  FileStream file(archive.string(), FileMode::kOpenReadShared);
  const std::vector<BinEntry> entries = ScanBinArchive(file);
  const int64_t file_size = file.Size();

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
      report.problems.push_back({number, entry.name, entry.offset,
                                 "the data runs past the end of the archive (" +
                                     std::to_string(entry.size) + " bytes recorded, " +
                                     std::to_string(available < 0 ? 0 : available) + " present)"});
    } else if (compressed) {
      data.resize(entry.size);
      file.SetPosition(data_start);
      file.ReadExact(data.data(), static_cast<int64_t>(data.size()));
      MemoryView source(data.data(), static_cast<int64_t>(data.size()));
      DeflateHelper helper;
      helper.SetOptions(helper.Options() | kOptTestOnly);
      try {
        Inflate(source, nothing, &helper);
      } catch (const Error& error) {
        report.problems.push_back({number, entry.name, entry.offset, error.what()});
      }
    }
    observer.EntryCompleted(entry.name, number, report.entry_count);
  }
  return report;
}

}  // namespace binrepack
