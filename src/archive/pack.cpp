#include "archive/pack.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/bin_archive.h"
#include "archive/file_list.h"
#include "archive/listed_name.h"
#include "io/safe_replace.h"
#include "deflate/codec.h"
#include "io/error.h"
#include "io/stream.h"

namespace binrepack {

namespace {

namespace fs = std::filesystem;

// Archive positions are 32-bit: a packed archive stays below 4 GiB.
constexpr uint64_t kMaxArchiveSize = 0xFFFFFFFFu;
// The largest entry file: its length, rounded up to a multiple of 4, must fit the size field.
constexpr uint64_t kMaxEntryLength = 0xFFFFFFFCu;

uint32_t RoundUpTo4(uint64_t length) { return static_cast<uint32_t>((length + 3) & ~uint64_t{3}); }

std::string ReadWholeFile(const fs::path& path) {
  FileStream file(path.string(), FileMode::kOpenReadShared);
  std::string text(static_cast<size_t>(file.Size()), '\0');
  file.ReadExact(text.data(), static_cast<int64_t>(text.size()));
  return text;
}

// Writes the new archive, keeping count of its size so that it never reaches 4 GiB.
class ArchiveWriter {
 public:
  explicit ArchiveWriter(Stream& output) : output_(output) {}

  uint64_t Position() const { return position_; }

  void Write(const void* data, uint64_t count) {
    Grow(count);
    output_.WriteExact(data, static_cast<int64_t>(count));
  }

  void Copy(Stream& source, uint64_t count) {
    Grow(count);
    output_.CopyFrom(source, static_cast<int64_t>(count));
  }

  void Zeros(uint64_t count) {
    static const uint8_t kZeros[4096] = {};
    while (count > 0) {
      const uint64_t n = std::min<uint64_t>(count, sizeof(kZeros));
      Write(kZeros, n);
      count -= n;
    }
  }

  // Moves on to the next multiple of 4 with zero bytes; a position on a multiple stays.
  void Align() { Zeros(RoundUpTo4(position_) - position_); }

  void Header(uint8_t kind, uint16_t info, uint32_t size) {
    const uint8_t header[kBinEntryHeaderSize] = {kind,
                                                 static_cast<uint8_t>(info),
                                                 static_cast<uint8_t>(info >> 8),
                                                 0,
                                                 static_cast<uint8_t>(size),
                                                 static_cast<uint8_t>(size >> 8),
                                                 static_cast<uint8_t>(size >> 16),
                                                 static_cast<uint8_t>(size >> 24)};
    Write(header, sizeof(header));
  }

 private:
  void Grow(uint64_t count) {
    if (count > kMaxArchiveSize - position_) {
      throw Error("The packed archive would reach 4 GiB, more than an archive can address");
    }
    position_ += count;
  }

  Stream& output_;
  uint64_t position_ = 0;
};

std::string LineNamesText(size_t line, const std::string& name) {
  return "Line " + std::to_string(line) + " of the file list names \"" + name + "\"";
}

// Opens a listed file and returns its length, refusing one too long for an entry.
uint64_t CheckedLength(FileStream& file, const std::string& name) {
  const auto length = static_cast<uint64_t>(file.Size());
  if (length > kMaxEntryLength) {
    throw Error(name + " is too large for an archive entry (" + std::to_string(length) + " bytes)");
  }
  return length;
}

// Everything checked before the archive is touched: the lines in offset order, each with the
// file it names.
struct PackPlan {
  std::vector<FileInfo> lines;
  std::vector<fs::path> files;
};

PackPlan CheckFolder(const fs::path& folder, size_t entry_count) {
  const fs::path list_path = folder / kFileListName;
  const std::string text = ReadWholeFile(list_path);
  // Names are judged in the file's own line order, so that a message points at the right line.
  const std::vector<FileInfo> as_written = ParseFileList(text, false);
  if (as_written.empty()) {
    throw Error("The file list " + list_path.string() + " has no lines: there is nothing to pack");
  }
  for (size_t i = 0; i < as_written.size(); ++i) {
    const std::string& name = as_written[i].name;
    if (name.empty())
      throw Error("Line " + std::to_string(i + 1) + " of the file list names no file");
    if (!IsNameInsideFolder(name)) {
      throw Error(LineNamesText(i + 1, name) + ", which is not a file inside the folder");
    }
  }
  PackPlan plan;
  plan.lines = ParseFileList(text, true);
  if (plan.lines.size() > entry_count) {
    throw Error("The file list has " + std::to_string(plan.lines.size()) +
                " lines but the archive has only " + std::to_string(entry_count) + " entries");
  }
  plan.files.reserve(plan.lines.size());
  for (const FileInfo& line : plan.lines) {
    plan.files.push_back(folder / line.name);
    FileStream file(plan.files.back().string(), FileMode::kOpenReadExclusive);
    CheckedLength(file, line.name);
  }
  return plan;
}

void WriteEntry(ArchiveWriter& writer, const BinEntry& entry, FileInfo& line, const fs::path& path,
                MemoryStream& deflated) {
  writer.Align();
  FileStream file(path.string(), FileMode::kOpenReadExclusive);
  const uint64_t length = CheckedLength(file, line.name);
  if (IsCompressedEntry(entry.kind, entry.info)) {
    deflated.Clear();
    DeflateDefault(file, deflated);
    const auto size = static_cast<uint64_t>(deflated.Size());
    if (size > kMaxEntryLength)
      throw Error(line.name + " does not fit an archive entry once compressed");
    line.c_size = RoundUpTo4(size);
    writer.Header(entry.kind, entry.info, line.c_size);
    // Only the deflate bytes: the zeros up to the rounded size come with the next alignment.
    writer.Write(deflated.Data(), size);
  } else {
    // The recorded length is rounded up like compressed data, so the next entry is found on
    // the multiple of 4 where it is written.
    writer.Header(entry.kind, entry.info, RoundUpTo4(length));
    writer.Copy(file, length);
  }
}

}  // namespace

void Pack(const fs::path& archive, const fs::path& folder, ArchiveObserver& observer) {
  // Opened for reading and writing although only read: a write-protected archive is refused
  // here, before anything is done, instead of being replaced.
  auto source = std::make_unique<FileStream>(archive.string(), FileMode::kOpenReadWriteShared);
  const std::vector<BinEntry> entries = ScanBinArchive(*source);
  PackPlan plan = CheckFolder(folder, entries.size());

  SafeReplace replace(archive);
  ArchiveWriter writer(replace.Output());

  // The bytes before the first listed entry stay as they are (zeros past the archive's end).
  const uint64_t start = plan.lines.front().pos;
  const uint64_t kept = std::min<uint64_t>(start, static_cast<uint64_t>(source->Size()));
  source->SetPosition(0);
  writer.Copy(*source, kept);
  writer.Zeros(start - kept);
  source.reset();

  MemoryStream deflated;
  const int count = static_cast<int>(plan.lines.size());
  for (int k = 0; k < count; ++k) {
    if (observer.StopRequested()) throw RunCancelled();
    WriteEntry(writer, entries[static_cast<size_t>(k)], plan.lines[static_cast<size_t>(k)],
               plan.files[static_cast<size_t>(k)], deflated);
    observer.EntryCompleted(plan.lines[static_cast<size_t>(k)].name, k + 1, count);
  }
  writer.Align();
  writer.Zeros(8);
  replace.Commit();
}

}  // namespace binrepack
