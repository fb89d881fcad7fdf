#include "ui/entries_reader.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "deflate/inflate.h"
#include "disc/image.h"
#include "io/error.h"

namespace binrepack {

namespace {

// Counts what is written and keeps nothing.
class CountingStream final : public Stream {
 public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t count) override {
    position_ += count;
    size_ = std::max(size_, position_);
    return count;
  }
  int64_t Seek(int64_t offset, SeekOrigin origin) override {
    const int64_t base = origin == SeekOrigin::kBeginning ? 0
                         : origin == SeekOrigin::kCurrent ? position_
                                                          : size_;
    position_ = base + offset;
    return position_;
  }
  int64_t Size() override { return size_; }

 private:
  int64_t position_ = 0;
  int64_t size_ = 0;
};

// Keeps the first `limit` bytes written and counts the rest. It never raises: the codec writes
// out what it holds while it unwinds.
class LimitedStream final : public Stream {
 public:
  explicit LimitedStream(int64_t limit) : limit_(limit) {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t room = std::max<int64_t>(0, limit_ - static_cast<int64_t>(bytes_.size()));
    const auto* data = static_cast<const uint8_t*>(buffer);
    bytes_.insert(bytes_.end(), data, data + std::min(room, count));
    written_ += count;
    return count;
  }
  int64_t Seek(int64_t offset, SeekOrigin origin) override {
    return origin == SeekOrigin::kBeginning ? offset : written_ + offset;
  }
  int64_t Size() override { return written_; }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  int64_t limit_;
  int64_t written_ = 0;
  std::vector<uint8_t> bytes_;
};

std::vector<uint8_t> StoredData(Stream& archive, const BinEntry& entry) {
  std::vector<uint8_t> data(entry.size);
  archive.SetPosition(static_cast<int64_t>(entry.offset) + kBinEntryHeaderSize);
  archive.ReadExact(data.data(), static_cast<int64_t>(data.size()));
  return data;
}

}  // namespace

std::vector<EntryRow> ReadEntryRows(const std::filesystem::path& archive_path) {
  if (const std::string refusal = DiscImageRefusal(archive_path); !refusal.empty()) {
    throw Error(refusal);
  }
  FileStream archive(archive_path.string(), FileMode::kOpenReadShared);
  std::vector<BinEntry> entries = ScanBinArchive(archive);
  if (entries.size() > kMaxWindowEntries) {
    throw Error(std::to_string(entries.size()) + " entries: this does not look like a BIN archive");
  }
  const int64_t length = archive.Size();
  std::vector<EntryRow> rows;
  rows.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EntryRow row;
    row.number = static_cast<int>(i + 1);
    row.name = entries[i].Name(row.number);
    row.entry = std::move(entries[i]);
    row.compressed = IsCompressedEntry(row.entry.kind, row.entry.info);
    row.truncated = static_cast<int64_t>(row.entry.offset) + kBinEntryHeaderSize +
                        static_cast<int64_t>(row.entry.size) >
                    length;
    if (!row.compressed && !row.truncated) row.unpacked_size = row.entry.size;
    rows.push_back(std::move(row));
  }
  return rows;
}

int64_t InflatedSize(Stream& archive, const BinEntry& entry) {
  const std::vector<uint8_t> data = StoredData(archive, entry);
  MemoryView source(data.data(), static_cast<int64_t>(data.size()));
  CountingStream counter;
  InflateDefault(source, counter);
  return counter.Size();
}

std::vector<uint8_t> ReadEntryContent(Stream& archive, const BinEntry& entry, int64_t limit) {
  if (!IsCompressedEntry(entry.kind, entry.info)) {
    BinEntry first = entry;
    first.size = static_cast<uint32_t>(std::min<int64_t>(entry.size, limit));
    return StoredData(archive, first);
  }
  const std::vector<uint8_t> data = StoredData(archive, entry);
  MemoryView source(data.data(), static_cast<int64_t>(data.size()));
  LimitedStream kept(limit);
  InflateDefault(source, kept);
  return kept.Take();
}

std::string DiscImageRefusal(const std::filesystem::path& path) {
  const std::string kind = disc::DescribeDiscImage(path);
  if (kind.empty()) return "";
  return path.string() + " is a CD image (" + kind +
         "), not a BIN archive: take the archive out of it first with binrepack disc extract "
         "IMAGE PATH OUT (binrepack disc list IMAGE shows the files on it), then open the "
         "archive";
}

std::string HexDump(const std::vector<uint8_t>& bytes) {
  std::string text;
  char part[24];
  for (size_t line = 0; line < bytes.size(); line += 16) {
    std::snprintf(part, sizeof part, "%08zX ", line);
    text += part;
    std::string printable;
    for (size_t i = line; i < line + 16; ++i) {
      if (i < bytes.size()) {
        std::snprintf(part, sizeof part, " %02X", bytes[i]);
        text += part;
        printable += (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? static_cast<char>(bytes[i]) : '.';
      } else {
        text += "   ";
      }
      if (i == line + 7) text += ' ';
    }
    text += "  " + printable + "\n";
  }
  return text;
}

}  // namespace binrepack
