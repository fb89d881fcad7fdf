// Builds BIN archives for tests, entry by entry, by the writer's rules: every entry starts on
// a multiple of 4, a compressed entry (kind 16, Info below 0xFF00) holds zlib's raw deflate
// output with its size field rounded up to a multiple of 4, a raw entry records its exact
// length, and the archive ends with zeros to a multiple of 4 and an 8-byte zero trailer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "common/zlib_oracle.h"

namespace binrepack::testing {

// One entry as built, with what a reader should find for it.
struct BuiltEntry {
  uint32_t offset = 0;
  uint8_t kind = 0;
  uint16_t info = 0;
  uint32_t size = 0;             // the header's size field
  std::string name;              // the entry's file name, e.g. 00001.tim
  std::vector<uint8_t> stored;   // the bytes written after the header
  std::vector<uint8_t> content;  // what unpack writes into the entry's file
};

// Bytes that compress somewhat, like image data: runs and repeats mixed with noise.
inline std::vector<uint8_t> SampleBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  uint32_t state = seed * 2654435761u + 12345u;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  size_t i = 0;
  while (i < size) {
    const uint32_t r = next();
    const size_t run = 1 + (r >> 8) % 24;
    if (r % 3 == 0 && i >= 64) {
      const size_t from = i - 1 - (r >> 16) % 64;  // repeat earlier bytes
      for (size_t k = 0; k < run && i < size; ++k, ++i) out[i] = out[from + k];
    } else if (r % 3 == 1) {
      const auto value = static_cast<uint8_t>(r >> 24);
      for (size_t k = 0; k < run && i < size; ++k, ++i) out[i] = value;
    } else {
      for (size_t k = 0; k < run && i < size; ++k, ++i) out[i] = static_cast<uint8_t>(next());
    }
  }
  return out;
}

class ArchiveBuilder {
 public:
  // A raw entry: the data follows the header unchanged.
  ArchiveBuilder& Raw(uint8_t kind, uint16_t info, std::vector<uint8_t> data) {
    const auto size = static_cast<uint32_t>(data.size());
    return Add(kind, info, data, size, data);
  }

  // A compressed entry: `content` deflated by zlib, the size field rounded up to 4.
  ArchiveBuilder& Compressed(std::vector<uint8_t> content, uint16_t info = 0x0010,
                             ZlibParams params = {}) {
    std::vector<uint8_t> stored = ZlibRawDeflate(content, params);
    const auto size = static_cast<uint32_t>((stored.size() + 3) & ~size_t(3));
    return Add(16, info, std::move(stored), size, std::move(content));
  }

  // An entry written as given: `stored` follows the header and the size field holds `size`
  // (the stored length when absent). For entries that are corrupt or run past the end.
  ArchiveBuilder& Verbatim(uint8_t kind, uint16_t info, std::vector<uint8_t> stored,
                           std::optional<uint32_t> size = std::nullopt,
                           std::vector<uint8_t> content = {}) {
    const auto field = size.value_or(static_cast<uint32_t>(stored.size()));
    return Add(kind, info, std::move(stored), field, std::move(content));
  }

  // Whether Build() closes the archive with the alignment and the 8-byte trailer (default on).
  ArchiveBuilder& Trailer(bool on) {
    trailer_ = on;
    return *this;
  }

  const std::vector<BuiltEntry>& entries() const { return entries_; }

  std::vector<uint8_t> Build() const {
    std::vector<uint8_t> out;
    for (const auto& entry : entries_) {
      out.resize(entry.offset, 0);
      out.push_back(entry.kind);
      out.push_back(static_cast<uint8_t>(entry.info));
      out.push_back(static_cast<uint8_t>(entry.info >> 8));
      out.push_back(0);
      for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(entry.size >> shift));
      out.insert(out.end(), entry.stored.begin(), entry.stored.end());
    }
    if (trailer_) {
      out.resize(Align4(out.size()) + 8, 0);
    }
    return out;
  }

  void WriteTo(const std::filesystem::path& path) const { WriteFileBytes(path, Build()); }

 private:
  static size_t Align4(size_t n) { return (n + 3) & ~size_t(3); }

  ArchiveBuilder& Add(uint8_t kind, uint16_t info, std::vector<uint8_t> stored, uint32_t size,
                      std::vector<uint8_t> content) {
    BuiltEntry entry;
    entry.offset = static_cast<uint32_t>(Align4(end_));
    entry.kind = kind;
    entry.info = info;
    entry.size = size;
    entry.name = Name(entries_.size() + 1, kind, info);
    end_ = entry.offset + 8 + stored.size();
    entry.stored = std::move(stored);
    entry.content = std::move(content);
    entries_.push_back(std::move(entry));
    return *this;
  }

  // The naming rule, written out here independently of the code under test.
  static std::string Name(size_t index, uint8_t kind, uint16_t info) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%05zu", index);
    std::string extension = std::to_string(kind);
    if (kind == 16 && info < 0xFF00) extension = "tim";
    if (kind == 17) extension = "met";
    return std::string(digits) + "." + extension;
  }

  std::vector<BuiltEntry> entries_;
  size_t end_ = 0;
  bool trailer_ = true;
};

}  // namespace binrepack::testing
