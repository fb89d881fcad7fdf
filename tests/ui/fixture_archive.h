// Small BIN archives made by the tests: entries of 8-byte headers and their data, 4-aligned,
// closed by 8 zero bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/archive_builder.h"

namespace binrepack::testing {

struct FixtureEntry {
  uint8_t kind;
  uint16_t info;
  std::vector<uint8_t> content;  // the entry file's bytes (inflated for a compressed entry)
  std::string name;              // the entry file's name
};

inline std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Two raw entries around one compressed (kind 16) entry.
inline std::vector<FixtureEntry> SampleEntries() {
  std::string image;
  for (int i = 0; i < 300; ++i) image += "texel " + std::to_string(i % 17) + ";";
  return {
      {1, 0x0203, Bytes("HEAD1234"), "00001.1"},
      {16, 0x0010, Bytes(image), "00002.tim"},
      {17, 0, Bytes("meta"), "00003.met"},
  };
}

inline std::vector<uint8_t> BuildArchive(const std::vector<FixtureEntry>& entries) {
  ArchiveBuilder builder;
  for (const FixtureEntry& entry : entries) {
    if (entry.kind == 16 && entry.info < 0xFF00) {
      builder.Compressed(entry.content, entry.info);
    } else {
      builder.Raw(entry.kind, entry.info, entry.content);
    }
  }
  return builder.Build();
}

inline void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace binrepack::testing
