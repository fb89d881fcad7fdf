#include "archive/unpack.h"

#include <memory>
#include <system_error>

#include "archive/bin_archive.h"
#include "archive/file_list.h"
#include "deflate/inflate.h"
#include "io/error.h"
#include "io/stream.h"

namespace binrepack {

void Unpack(const std::filesystem::path& archive_path, const std::filesystem::path& folder,
            ArchiveObserver& observer) {
  FileStream archive(archive_path.string(), FileMode::kOpenReadShared);
  const std::vector<BinEntry> entries = ScanBinArchive(archive);
  const int64_t archive_size = archive.Size();

  // Only the last level is created; a missing parent shows when the file list is created.
  std::error_code ignored;
  if (!std::filesystem::is_directory(folder, ignored)) std::filesystem::create_directory(folder, ignored);
  FileStream file_list((folder / kFileListName).string(), FileMode::kCreate);

  const int count = static_cast<int>(entries.size());
  for (int j = 1; j <= count; ++j) {
    if (observer.StopRequested()) throw RunCancelled();
    const BinEntry& entry = entries[j - 1];
    const uint32_t data_offset = entry.offset + kBinEntryHeaderSize;  // modulo 2^32
    // Data running past the end fails as its read would, before the buffer is allocated.
    if (static_cast<int64_t>(data_offset) + entry.size > archive_size) throw StreamReadError();
    archive.SetPosition(data_offset);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[entry.size > 0 ? entry.size : 1]);
    archive.ReadExact(buffer.get(), entry.size);
    {
      FileStream entry_file((folder / entry.name).string(), FileMode::kCreate);
      if (IsCompressedEntry(entry.kind, entry.info)) {
        // Inflated straight from the buffer it was read into.
        MemoryView compressed(buffer.get(), entry.size);
        InflateDefault(compressed, entry_file);
      } else {
        entry_file.WriteExact(buffer.get(), entry.size);
      }
    }
    buffer.reset();
    WriteFileListLine(file_list, entry.offset, j, entry.size, entry.name);
    observer.EntryCompleted(entry.name, j, count);
  }
}

}  // namespace binrepack
