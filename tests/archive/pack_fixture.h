// An archive and its unpacked folder, made from an ArchiveBuilder, for the pack tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/bin_archive.h"
#include "archive/file_list.h"
#include "common/archive_builder.h"
#include "common/temp_dir.h"
#include "io/stream.h"

namespace binrepack::testing {

// Reads a little-endian 32-bit word.
inline uint32_t Le32(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
         static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

inline std::vector<BinEntry> ScanBytes(const std::vector<uint8_t>& bytes) {
  MemoryView view(bytes.data(), static_cast<int64_t>(bytes.size()));
  return ScanBinArchive(view);
}

inline std::vector<uint8_t> EntryData(const std::vector<uint8_t>& bytes, const BinEntry& entry) {
  const auto begin = bytes.begin() + entry.offset + 8;
  return std::vector<uint8_t>(begin, begin + entry.size);
}

// The archive in folder "a", its unpacked folder "x" with one file per entry and the list.
class PackFixture {
 public:
  explicit PackFixture(const ArchiveBuilder& builder)
      : archive_(dir_ / "a" / "game.bin"), folder_(dir_ / "x") {
    std::filesystem::create_directories(archive_.parent_path());
    std::filesystem::create_directories(folder_);
    original_ = builder.Build();
    WriteFileBytes(archive_, original_);
    std::string list;
    int index = 0;
    for (const BuiltEntry& entry : builder.entries()) {
      WriteFileBytes(folder_ / entry.name,
                     IsCompressedEntry(entry.kind, entry.info) ? entry.content : entry.stored);
      list += FileListLine(entry.offset, ++index, entry.size, entry.name);
    }
    WriteList(list);
  }

  const std::filesystem::path& archive() const { return archive_; }
  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& root() const { return dir_.path(); }
  const std::vector<uint8_t>& original() const { return original_; }
  std::vector<uint8_t> ArchiveBytes() const { return ReadFileBytes(archive_); }

  void WriteList(const std::string& text) const {
    WriteFileBytes(folder_ / kFileListName, std::vector<uint8_t>(text.begin(), text.end()));
  }
  std::string ListText() const {
    const auto bytes = ReadFileBytes(folder_ / kFileListName);
    return std::string(bytes.begin(), bytes.end());
  }
  // The list without the lines numbered in `drop` (1-based, in the file's order).
  void DropLines(const std::vector<int>& drop) const {
    const std::string text = ListText();
    std::string kept;
    int number = 0;
    for (size_t start = 0; start < text.size();) {
      const size_t end = text.find("\r\n", start) + 2;
      ++number;
      if (std::find(drop.begin(), drop.end(), number) == drop.end())
        kept += text.substr(start, end - start);
      start = end;
    }
    WriteList(kept);
  }

  // The names in the archive's folder: only the archive itself after any pack, whatever happened.
  std::vector<std::string> ArchiveFolder() const {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(archive_.parent_path())) {
      names.push_back(item.path().filename().string());
    }
    return names;
  }

 private:
  TempDir dir_;
  std::filesystem::path archive_;
  std::filesystem::path folder_;
  std::vector<uint8_t> original_;
};

}  // namespace binrepack::testing
