#include "archive/unpack.h"

#include <system_error>
#include <vector>

#include "archive/bin_archive.h"
#include "archive/file_list.h"
#include "deflate/codec.h"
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
  if (!std::filesystem::is_directory(folder, ignored))
    std::filesystem::create_directory(folder, ignored);
  FileStream file_list((folder / kFileListName).string(), FileMode::kCreate);

  // One buffer for the entry being written, grown to the largest entry so far: peak memory
  // stays that of the largest entry, without a fresh allocation and its page faults per entry.
  std::vector<uint8_t> buffer;
  const int count = static_cast<int>(entries.size());
  for (int j = 1; j <= count; ++j) {
    if (observer.StopRequested()) throw RunCancelled();
    const BinEntry& entry = entries[j - 1];
    const uint32_t data_offset = entry.offset + kBinEntryHeaderSize;  // modulo 2^32
    // Data running past the end fails as its read would, before the buffer is allocated.
    if (static_cast<int64_t>(data_offset) + entry.size > archive_size) throw StreamReadError();
    archive.SetPosition(data_offset);
    if (buffer.size() < entry.size) {
      buffer.clear();
      buffer.shrink_to_fit();  // the old contents are not needed: never hold two buffers
      buffer.resize(entry.size);
    }
    archive.ReadExact(buffer.data(), entry.size);
    {
      const std::filesystem::path entry_path = folder / entry.name;
      // An earlier file of that name is unlinked first rather than truncated: truncating makes
      // some file systems (ext4) write the new contents out at once, which doubles the time of
      // unpacking into a folder again.
      std::error_code ignored;
      if (std::filesystem::is_regular_file(std::filesystem::symlink_status(entry_path, ignored))) {
        std::filesystem::remove(entry_path, ignored);
      }
      FileStream entry_file(entry_path.string(), FileMode::kCreate);
      if (IsCompressedEntry(entry.kind, entry.info)) {
        // Inflated straight from the buffer it was read into.
        MemoryView compressed(buffer.data(), entry.size);
        InflateDefault(compressed, entry_file);
      } else {
        entry_file.WriteExact(buffer.data(), entry.size);
      }
    }
    WriteFileListLine(file_list, entry.offset, j, entry.size, entry.name);
    observer.EntryCompleted(entry.name, j, count);
  }
}

}  // namespace binrepack
