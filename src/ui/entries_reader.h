// Reading an archive for the entries window: the table, the unpacked sizes, an entry's bytes.
// These run on worker threads and touch no widget.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "io/stream.h"
#include "ui/entries_model.h"

namespace binrepack {

// Archives with more entries than this are refused: such a count comes from a file that is
// not a BIN archive (a run of zeros scans as one entry per 8 bytes).
constexpr size_t kMaxWindowEntries = 1000000;

// Scans the archive; the unpacked size is known at once for raw entries (their stored size),
// left at -1 for compressed ones. Raises FileOpenError for an archive that cannot be opened
// and Error ("N entries: this does not look like a BIN archive") past kMaxWindowEntries, or
// with DiscImageRefusal's text for a CD image, which is not scanned.
std::vector<EntryRow> ReadEntryRows(const std::filesystem::path& archive);

// The length of a compressed entry once inflated, found by inflating it into a stream that
// only counts; nothing is written. Raises the codec's InflateError for a damaged stream and
// StreamReadError for data that runs past the end of the archive.
int64_t InflatedSize(Stream& archive, const BinEntry& entry);

// The entry file's bytes (inflated for a compressed entry), at most `limit` of them.
std::vector<uint8_t> ReadEntryContent(Stream& archive, const BinEntry& entry, int64_t limit);

// When `path` is a CD image rather than a BIN archive, what to tell the user: what it is and
// how to take the archive out of it ("... is a CD image (a raw CD image of 2352-byte
// sectors), not a BIN archive: ..."); empty otherwise. Reads a few bytes at most.
std::string DiscImageRefusal(const std::filesystem::path& path);

// A hexadecimal view of bytes: `per_line` a line (16, 8 or 4), offset, bytes and their printable
// characters.
std::string HexDump(const std::vector<uint8_t>& bytes, size_t per_line = 16);
// The characters of one line of HexDump with `per_line` bytes.
int HexDumpLineLength(size_t per_line);

}  // namespace binrepack
