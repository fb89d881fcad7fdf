// An entry's content read straight from the archive in bounded memory: compared with a file,
// written to a stream, or measured with its first bytes kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/bin_archive.h"
#include "io/error.h"
#include "io/stream.h"

namespace binrepack {

// Whether `file` holds exactly the content of `entry` of `archive` (inflated for a compressed
// entry; for a raw entry whose size is a multiple of 4, the file may also be the entry's bytes
// without the 1 to 3 zero bytes pack padded it with). Both are read a chunk at a time and the
// comparison stops at the first difference: the memory used does not depend on the entry's size. A
// file that cannot be opened raises FileOpenError; an entry whose data runs past the end of the
// archive, or does not decode, counts as different.
bool EntryContentEquals(Stream& archive, const BinEntry& entry, const std::filesystem::path& file);

// What an entry file is to its entry, told apart by CompareEntryContent.
enum class EntryComparison {
  kSame,       // the file holds exactly the entry's content
  kDifferent,  // the file holds something else, and the entry is sound
  kDamaged,    // the entry's data runs past the end of the archive, or does not decode
};

// EntryContentEquals, with a compressed entry whose content differs from the file decoded to
// its end, so that an entry that does not decode is told apart from one that was merely
// edited. `problem`, when given, receives why a damaged entry is damaged.
EntryComparison CompareEntryContent(Stream& archive, const BinEntry& entry,
                                    const std::filesystem::path& file,
                                    std::string* problem = nullptr);

// Whether the raw deflate data from the position of `compressed` to its end is one stream that
// decodes to exactly the bytes of `expected` from its position to its end (Deflate64 with
// kOptDeflate64 in `options`).
// What the compressor has just written is checked with it before it is kept. Memory does not
// depend on the sizes; the comparison stops at the first difference.
bool DeflatedDataEquals(Stream& compressed, Stream& expected, int32_t options = 0);

// Whether the raw deflate data from the position of `compressed` to its end is one stream that
// decodes to `size` bytes whose
// CRC-32 (Adler-32 with kOptAdler32 in `options`) is `checksum`: the check of what the
// compressor wrote when its source cannot be read again (a pipe, or a file that may be written
// meanwhile), against the checksum it computed while reading the source.
bool DeflatedDataMatches(Stream& compressed, uint64_t size, uint32_t checksum, int32_t options = 0);

// Raised by pack and replace when what they have just compressed for an entry does not decode
// to its file: a fault of the compressor, never of the user's data. The archive stays as it
// was; the message asks for the file, which remakes the fault.
class UndecodedEntryError : public Error {
 public:
  UndecodedEntryError(const std::string& entry_name, const std::filesystem::path& file);
};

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
