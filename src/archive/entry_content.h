// An entry's content read straight from the archive in bounded memory: compared with a file,
// written to a stream, or measured with its first bytes kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/bin_archive.h"
#include "io/stream.h"

namespace binrepack {

// Whether `file` holds exactly the content of `entry` of `archive` (inflated for a compressed
// entry). Both are read a chunk at a time and the comparison stops at the first difference:
// the memory used does not depend on the entry's size. A file that cannot be opened raises
// FileOpenError; an entry whose data runs past the end of the archive, or does not decode, counts
// as different.
bool EntryContentEquals(Stream& archive, const BinEntry& entry, const std::filesystem::path& file);

// Writes the content of `entry` (inflated for a compressed entry) at the position of `output`,
// as unpack writes an entry file, reading the archive a chunk at a time. Data past the end of
// the archive raises StreamReadError, a compressed entry that does not decode InflateError.
void WriteEntryContent(Stream& archive, const BinEntry& entry, Stream& output);

// What an entry unpacks to, found without writing it anywhere.
struct EntryPreview {
  bool whole = false;          // the data lies inside the archive and, if compressed, decodes
  uint64_t unpacked_size = 0;  // the content's length (valid when whole)
  std::vector<uint8_t> head;   // its first bytes, at most the head size asked for
  std::string problem;         // why it is not whole
};

// Bytes of an entry's content kept by PreviewEntry: enough for an image header.
constexpr size_t kPreviewHeadSize = 64;

// The unpacked size and first `head_size` bytes of `entry`, inflating a compressed entry into
// nothing.
EntryPreview PreviewEntry(Stream& archive, const BinEntry& entry,
                          size_t head_size = kPreviewHeadSize);

// Whether the data of `entry` lies inside an archive of `archive_size` bytes.
bool EntryDataInside(const BinEntry& entry, int64_t archive_size);

}  // namespace binrepack
