// The BIN archive: a flat run of entries, each an 8-byte header followed by its data.
//
//   offset 0  1 byte   Kind
//   offset 1  2 bytes  Info (little-endian)
//   offset 3  1 byte   reserved, written as 0
//   offset 4  4 bytes  Size (little-endian), the number of data bytes after the header
//
// There is no file header, directory or count. An archive written by pack aligns every entry
// to 4 bytes and ends with 8 zero bytes, which the reader never takes for an entry because it
// reads an entry only while more than 8 bytes remain.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/stream.h"

namespace binrepack {

// Rows an archive of the game holds at most. The entry table grows past it: larger archives
// are read whole, and their indexes of six or more digits are written in full.
constexpr int kMaxBinEntries = 1000;

// Size of an entry header.
constexpr int kBinEntryHeaderSize = 8;

// Kind of the entries that may hold a compressed image.
constexpr uint8_t kCompressedKind = 16;
// Info values from this one up mark a kind-16 entry stored raw.
constexpr uint16_t kFirstRawInfo = 0xFF00;

// One row of the entry table.
struct BinEntry {
  uint32_t offset = 0;  // header position in the archive (low 32 bits)
  uint8_t kind = 0;
  uint16_t info = 0;
  uint32_t size = 0;  // data bytes after the header
  std::string name;   // EntryFileName of the row, e.g. 00001.tim
};

// Reads the entry headers from the stream's current position (0 for a freshly opened archive)
// to the end; row i of the table is element i - 1. No field is validated. Size is taken as
// unsigned, so the scan always moves forward and ends; an entry whose data runs past the end
// of the stream is still returned, and ends the scan. Leaves the stream positioned after the
// last entry read (possibly past its end). A header that cannot be read raises StreamReadError.
std::vector<BinEntry> ScanBinArchive(Stream& archive);

// "%0.5d.%s": the 1-based index with at least five digits, a point, the extension.
std::string EntryFileName(int32_t index, const std::string& extension);

// True exactly for kind 16 with Info below 0xFF00: the data is a raw deflate stream.
bool IsCompressedEntry(uint8_t kind, uint16_t info);

// The file-name extension of an entry: "tim" for a compressed entry, "met" for kind 17,
// otherwise the kind in decimal.
std::string EntryExtension(uint8_t kind, uint16_t info);

}  // namespace binrepack
