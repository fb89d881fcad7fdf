// Small BIN archives made by the tests: entries of 8-byte headers and their data, 4-aligned,
// closed by 8 zero bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/zlib_oracle.h"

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
  std::vector<uint8_t> archive;
  auto put32 = [&archive](uint32_t value) {
    for (int i = 0; i < 4; ++i) archive.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  for (const FixtureEntry& entry : entries) {
    std::vector<uint8_t> data = entry.content;
    if (entry.kind == 16 && entry.info < 0xFF00) {
      data = ZlibRawDeflate(entry.content);
      data.resize((data.size() + 3) / 4 * 4, 0);
    }
    archive.push_back(entry.kind);
    archive.push_back(static_cast<uint8_t>(entry.info));
    archive.push_back(static_cast<uint8_t>(entry.info >> 8));
    archive.push_back(0);
    put32(static_cast<uint32_t>(data.size()));
    archive.insert(archive.end(), data.begin(), data.end());
    archive.resize((archive.size() + 3) / 4 * 4, 0);
  }
  put32(0);
  put32(0);
  return archive;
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
