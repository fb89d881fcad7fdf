#include "archive/unpack.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "archive/bin_archive.h"
#include "archive/file_list.h"
#include "archive/guards.h"
#include "deflate/codec.h"
#include "io/descriptor_stream.h"
#include "io/error.h"
#include "io/safe_replace.h"
#include "io/stream.h"

namespace binrepack {

namespace {

namespace fs = std::filesystem;

// Raw data is copied through a buffer of this size.
constexpr uint32_t kCopyChunk = 1 << 20;
// A compressed entry up to this size is read whole and inflated from memory; a larger one is
// inflated from the archive file itself, so that memory stays bounded.
constexpr uint32_t kInMemoryCompressed = 8 << 20;

// "the data runs past the end of the archive (4096 bytes recorded, 3096 present)"
std::string PastTheEnd(const BinEntry& entry, int64_t archive_size) {
  const int64_t present = std::max<int64_t>(0, archive_size - entry.DataOffset());
  return "the data runs past the end of the archive (" + std::to_string(entry.size) +
         " bytes recorded, " + std::to_string(present) + " present)";
}

// The entry numbered by a name such as 00012.3, or 0 when the name is none of ours.
size_t EntryNumberOf(const std::string& name, const std::vector<BinEntry>& entries) {
  const size_t dot = name.find('.');
  if (dot < 5 || dot > 10 || dot == std::string::npos) return 0;
  size_t number = 0;
  for (size_t i = 0; i < dot; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    number = number * 10 + static_cast<size_t>(name[i] - '0');
  }
  if (number == 0 || number > entries.size()) return 0;
  const auto n = static_cast<int32_t>(number);
  return entries[number - 1].Name(n) == name ? number : 0;
}

// Refuses, before anything is written, a folder where an entry file or the list would be the
// archive itself (unpacking an archive into its own folder under an entry's name).
void RefuseOverwritingTheArchive(const fs::path& archive, const fs::path& folder,
                                 const std::vector<BinEntry>& entries) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return;
#ifndef _WIN32
  struct stat archive_info {};
  if (::stat(archive.c_str(), &archive_info) != 0) return;
#endif
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name != kFileListName && EntryNumberOf(name, entries) == 0) continue;
#ifdef _WIN32
    std::error_code ignored;
    const bool same = fs::equivalent(it->path(), archive, ignored);
#else
    struct stat info {};
    const bool same = ::lstat(it->path().c_str(), &info) == 0 &&
                      info.st_dev == archive_info.st_dev && info.st_ino == archive_info.st_ino;
#endif
    if (same) {
      throw Error("Cannot unpack " + archive.string() + " into " + folder.string() + ": " +
                  it->path().string() +
                  " is the archive itself and would be overwritten; unpack into another folder");
    }
  }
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

void WriteEntryFile(Stream& archive, const BinEntry& entry, Stream& output,
                    std::vector<uint8_t>& buffer) {
  archive.SetPosition(entry.DataOffset());
  if (IsCompressedEntry(entry.kind, entry.info)) {
    if (entry.size <= kInMemoryCompressed) {
      if (buffer.size() < entry.size) buffer.resize(entry.size);
      archive.ReadExact(buffer.data(), entry.size);
      MemoryView compressed(buffer.data(), entry.size);
      InflateDefault(compressed, output);
    } else {
      StreamSection compressed(archive, entry.DataOffset(), entry.size);
      InflateDefault(compressed, output);
    }
    return;
  }
  if (buffer.size() < std::min(entry.size, kCopyChunk))
    buffer.resize(std::min(entry.size, kCopyChunk));
  for (uint32_t left = entry.size; left > 0;) {
    const uint32_t n = std::min(left, kCopyChunk);
    archive.ReadExact(buffer.data(), n);
    output.WriteExact(buffer.data(), n);
    left -= n;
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
  const auto archive = OpenArchive(archive_path, FileMode::kOpenReadShared);
  const std::vector<BinEntry> entries = ScanBinArchive(*archive, options.max_entries);
  const int64_t archive_size = archive->Size();

  RefuseOverwritingTheArchive(archive_path, folder, entries);
  if (!options.force) RefuseEditedEntryFiles(*archive, entries, folder);
  PrepareFolder(folder);
  std::error_code error;
  // Made absolute once: each entry's replacement then needs no look-up of the working folder.
  const fs::path output_folder = fs::absolute(folder, error);
  if (error) throw Error("Cannot unpack into " + folder.string() + ": " + error.message());
  const fs::path list_path = folder / kFileListName;
  const auto file_list = CreateList(list_path);

  std::vector<uint64_t> sizes;
  sizes.reserve(entries.size());
  for (const BinEntry& entry : entries) sizes.push_back(entry.size);
  observer.Planned(sizes);

  // One buffer, grown to what the largest entry needs (at most kInMemoryCompressed).
  std::vector<uint8_t> buffer;
  const int count = static_cast<int>(entries.size());
  for (int j = 1; j <= count; ++j) {
    if (observer.StopRequested()) throw RunCancelled();
    const BinEntry& entry = entries[static_cast<size_t>(j - 1)];
    const std::string name = entry.Name(j);
    const fs::path entry_path = output_folder / name;
    try {
      if (entry.DataOffset() + entry.size > archive_size) {
        throw Error("Stream read error: " + PastTheEnd(entry, archive_size));
      }
      SafeReplace output(entry_path, SafeReplace::IfMissing::kCreate,
                         SafeReplace::Kind::kFreshOutput);
      try {
        WriteEntryFile(*archive, entry, output.Output(), buffer);
      } catch (const StreamWriteError& e) {
        throw Error("cannot write " + entry_path.string() + ": " + e.what());
      } catch (const StreamReadError& e) {
        throw Error("cannot read " + archive_path.string() + ": " + e.what());
      }
      output.Commit();
    } catch (const EntryError&) {
      throw;
    } catch (const Error& e) {
      throw EntryError(j, name, e.what());
    }
    observer.EntryCompleted(name, j, count);
    try {
      WriteFileListLine(*file_list, entry.offset, j, entry.size, name);
    } catch (const Error& e) {
      throw Error("Cannot write the file list " + list_path.string() + ": " + e.what());
    }
  }
}

}  // namespace binrepack
