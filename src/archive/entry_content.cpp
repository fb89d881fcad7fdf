#include "archive/entry_content.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "archive/listed_name.h"
#include "deflate/codec.h"
#include "io/error.h"
#include "io/stream_section.h"

namespace binrepack {

namespace {

constexpr int64_t kChunk = 1 << 16;

// Raised by ComparingSink to stop the codec at the first difference.
struct ContentDiffers {};

// A destination that compares what is written with a file instead of storing it.
class ComparingSink final : public WriteOnlyStream {
 public:
  // With `stop_at_difference`, the first difference raises ContentDiffers, which stops the
  // codec; without, the rest is taken and not compared, so that the codec decodes to its end.
  // Bytes in memory (pack's check of what it deflated) are compared where they are, with no
  // buffer and no copy.
  explicit ComparingSink(Stream& file, bool stop_at_difference = true)
      : file_(file),
        memory_(dynamic_cast<MemoryView*>(&file)),
        buffer_(memory_ ? nullptr : new uint8_t[kChunk]),
        stop_at_difference_(stop_at_difference) {}

  int64_t Write(const void* data, int64_t count) override {
    if (differs_) return count;  // the codec flushing its window while it unwinds, or going on
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (memory_ != nullptr) {
      const int64_t at = memory_->Position();
      if (memory_->Size() - at < count || std::memcmp(memory_->Data() + at, bytes, count) != 0) {
        differs_ = true;
        if (!stop_at_difference_) return count;
        throw ContentDiffers();
      }
      memory_->SetPosition(at + count);
      written_ += count;
      return count;
    }
    for (int64_t done = 0; done < count;) {
      const int64_t n = std::min(count - done, kChunk);
      if (ReadFull(buffer_.get(), n) != n || std::memcmp(buffer_.get(), bytes + done, n) != 0) {
        differs_ = true;
        if (!stop_at_difference_) return count;
        throw ContentDiffers();
      }
      done += n;
    }
    written_ += count;
    return count;
  }

  // After the last write: equal when nothing differed and the file has nothing more.
  bool Same() {
    uint8_t extra;
    return !differs_ && ReadFull(&extra, 1) == 0;
  }

 private:
  int64_t ReadFull(uint8_t* to, int64_t count) {
    int64_t got = 0;
    while (got < count) {
      const int64_t n = file_.Read(to + got, count - got);
      if (n <= 0) break;
      got += n;
    }
    return got;
  }

  Stream& file_;
  MemoryView* memory_;  // `file_` when it is bytes in memory
  std::unique_ptr<uint8_t[]> buffer_;
  bool stop_at_difference_;
  bool differs_ = false;
};

// A destination that counts the bytes written and keeps the first ones.
class HeadSink final : public WriteOnlyStream {
 public:
  explicit HeadSink(size_t keep) : keep_(keep) {}
  int64_t Write(const void* data, int64_t count) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    const int64_t keep = std::min<int64_t>(count, static_cast<int64_t>(keep_ - head.size()));
    if (keep > 0) head.insert(head.end(), bytes, bytes + keep);
    written_ += count;
    return count;
  }

  std::vector<uint8_t> head;

 private:
  size_t keep_;
};

// An entry's data as a stream. An archive file is read with positional reads, so several
// threads may read entries of one archive at once; any other stream is read by seeking it.
class EntryData final : public Stream {
 public:
  EntryData(Stream& archive, const BinEntry& entry) {
    const int64_t start = int64_t{entry.offset} + kBinEntryHeaderSize;
    if (auto* file = dynamic_cast<FileStream*>(&archive)) {
      file_.emplace(*file, start, entry.size);
    } else {
      other_.emplace(archive, start, entry.size);
    }
  }
  int64_t Read(void* buffer, int64_t count) override { return Data().Read(buffer, count); }
  int64_t Write(const void*, int64_t) override { throw StreamWriteError(); }
  int64_t Seek(int64_t offset, SeekOrigin origin) override { return Data().Seek(offset, origin); }
  int64_t Size() override { return Data().Size(); }
  void SetSize(int64_t) override { throw StreamWriteError(); }

 private:
  Stream& Data() {
    if (file_) return *file_;
    return *other_;
  }
  std::optional<FileSection> file_;
  std::optional<StreamSection> other_;
};

}  // namespace

bool EntryDataInside(const BinEntry& entry, int64_t archive_size) {
  return int64_t{entry.offset} + kBinEntryHeaderSize + int64_t{entry.size} <= archive_size;
}

namespace {

// The comparison of EntryContentEquals and CompareEntryContent. With `to_end`, a compressed
// entry is decoded to its end whatever the comparison finds, to tell a damaged entry from a
// different one in one pass; without, the first difference ends the work.
EntryComparison Compare(Stream& archive, const BinEntry& entry, const std::filesystem::path& file,
                        bool to_end, std::string* problem) {
  if (!EntryDataInside(entry, archive.Size())) {
    if (problem) *problem = "the data runs past the end of the archive";
    return EntryComparison::kDamaged;
  }
  FileStream content(file.string(), FileMode::kOpenReadShared);
  const bool compressed = IsCompressedEntry(entry.kind, entry.info);
  // A raw entry's content has the entry's length, or is the file pack padded with up to 3 zero
  // bytes to a multiple of 4: a file of another length differs at once.
  const int64_t file_size = content.Size();
  if (!compressed && file_size != int64_t{entry.size} &&
      !(entry.size % 4 == 0 && file_size < int64_t{entry.size} &&
        file_size + 4 > int64_t{entry.size} && file_size % 4 != 0)) {
    return EntryComparison::kDifferent;
  }
  EntryData data(archive, entry);
  ComparingSink sink(content, !to_end);
  try {
    if (compressed) {
      InflateDefault(data, sink);
    } else {
      std::unique_ptr<uint8_t[]> buffer(new uint8_t[kChunk]);
      for (int64_t left = file_size; left > 0;) {
        const int64_t n = std::min(left, kChunk);
        data.ReadExact(buffer.get(), n);
        sink.WriteExact(buffer.get(), n);
        left -= n;
      }
      // The padding after the file's bytes: zeros only.
      uint8_t padding[4] = {};
      const int64_t pad = int64_t{entry.size} - file_size;
      data.ReadExact(padding, pad);
      for (int64_t k = 0; k < pad; ++k) {
        if (padding[k] != 0) return EntryComparison::kDifferent;
      }
    }
  } catch (const ContentDiffers&) {
    return EntryComparison::kDifferent;
  } catch (const InflateError& e) {
    // No file equals an entry that does not decode.
    if (problem) *problem = e.what();
    return EntryComparison::kDamaged;
  }
  return sink.Same() ? EntryComparison::kSame : EntryComparison::kDifferent;
}

}  // namespace

bool EntryContentEquals(Stream& archive, const BinEntry& entry, const std::filesystem::path& file) {
  return Compare(archive, entry, file, false, nullptr) == EntryComparison::kSame;
}

UndecodedEntryError::UndecodedEntryError(const std::string& entry_name,
                                         const std::filesystem::path& file)
    : Error("internal error: the compressed entry " + DisplayName(entry_name) +
            " did not decode to its file; the archive is unchanged. This is a fault of "
            "binrepack: please report it with that file (" +
            DisplayName(file.string()) + ").") {}

EntryComparison CompareEntryContent(Stream& archive, const BinEntry& entry,
                                    const std::filesystem::path& file, std::string* problem) {
  return Compare(archive, entry, file, true, problem);
}

bool DeflatedDataEquals(Stream& compressed, Stream& expected, int32_t options) {
  const int64_t length = compressed.Size() - compressed.Position();
  ComparingSink sink(expected);
  DeflateHelper helper;
  helper.SetOptions(helper.Options() | (options & kOptDeflate64));
  try {
    Inflate(compressed, sink, &helper);
  } catch (const ContentDiffers&) {
    return false;
  } catch (const InflateError&) {
    return false;
  }
  // One stream that ends where the data ends: a stream that stops early left bytes unsaid.
  return helper.CompressedSize() == length && sink.Same();
}

bool DeflatedDataMatches(Stream& compressed, uint64_t size, uint32_t checksum, int32_t options) {
  const int64_t length = compressed.Size() - compressed.Position();
  MemoryStream nothing;
  DeflateHelper helper;
  helper.SetOptions(helper.Options() | (options & (kOptDeflate64 | kOptAdler32)) | kOptTestOnly);
  try {
    const uint32_t decoded = Inflate(compressed, nothing, &helper);
    return decoded == checksum && static_cast<uint64_t>(helper.NormalSize()) == size &&
           helper.CompressedSize() == length;
  } catch (const InflateError&) {
    return false;
  }
}

void WriteEntryContent(Stream& archive, const BinEntry& entry, Stream& output) {
  if (!EntryDataInside(entry, archive.Size())) throw StreamReadError();
  EntryData data(archive, entry);
  if (IsCompressedEntry(entry.kind, entry.info)) {
    InflateDefault(data, output);
  } else {
    output.CopyFrom(data, entry.size);
  }
}

EntryPreview PreviewEntry(Stream& archive, const BinEntry& entry, size_t head_size) {
  EntryPreview preview;
  if (!EntryDataInside(entry, archive.Size())) {
    preview.problem = "the data runs past the end of the archive";
    return preview;
  }
  EntryData data(archive, entry);
  if (!IsCompressedEntry(entry.kind, entry.info)) {
    preview.unpacked_size = entry.size;
    preview.head.resize(std::min<size_t>(entry.size, head_size));
    data.ReadExact(preview.head.data(), static_cast<int64_t>(preview.head.size()));
    preview.whole = true;
    return preview;
  }
  HeadSink sink(head_size);
  try {
    InflateDefault(data, sink);
  } catch (const InflateError& e) {
    preview.problem = e.what();
    return preview;
  }
  preview.whole = true;
  preview.unpacked_size = static_cast<uint64_t>(sink.Size());
  preview.head = std::move(sink.head);
  return preview;
}

}  // namespace binrepack
