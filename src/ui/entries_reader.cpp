/*
 * Turns an archive on disk into the rows the entries window shows, and reads single entries for
 * size, content and a hex view. The row pass scans the file once and inflates nothing, so a
 * compressed entry leaves it without an unpacked size; InflatedSize works that out later, one
 * entry at a time, on a stream the caller has open. Failures leave as Error exceptions whose text
 * is fit to show.
 */
#include "ui/entries_reader.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "archive/entry_content.h"
#include "disc/image.h"
#include "io/error.h"

namespace binrepack {

std::vector<EntryRow> ReadEntryRows(const std::filesystem::path& archive_path) {
  // Checked before the scan, so a CD image is refused with directions to the Disc menu.
  if (const std::string refusal = DiscImageRefusal(archive_path); !refusal.empty()) {
    throw Error(refusal);
  }
  // Only a regular file is opened: a named pipe would block the reading thread for ever.
  ScannedArchive scanned = OpenAndScan(archive_path, FileMode::kOpenReadShared);
  const std::vector<BinEntry>& entries = scanned.entries;
  if (entries.size() > kMaxWindowEntries) {
    throw Error(std::to_string(entries.size()) + " entries: this does not look like a BIN archive");
  }
  const int64_t length = scanned.size;
  std::vector<EntryRow> rows;
  rows.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EntryRow row;
    row.number = static_cast<int>(i + 1);
    row.name = entries[i].Name(row.number);
    row.entry = std::move(entries[i]);
    row.compressed = IsCompressedEntry(row.entry.kind, row.entry.info);
    // The sum is made in 64 bits. An entry ending exactly at the file's length is not truncated;
    // one byte more is.
    row.truncated = static_cast<int64_t>(row.entry.offset) + kBinEntryHeaderSize +
                        static_cast<int64_t>(row.entry.size) >
                    length;
    // Compressed and truncated entries keep -1, the mark for a size not known.
    if (!row.compressed && !row.truncated) row.unpacked_size = row.entry.size;
    rows.push_back(std::move(row));
  }
  return rows;
}

int64_t InflatedSize(Stream& archive, const BinEntry& entry) {
  const EntryPreview preview = PreviewEntry(archive, entry, 0);
  if (!preview.whole) throw Error(preview.problem);
  return static_cast<int64_t>(preview.unpacked_size);
}

std::vector<uint8_t> ReadEntryContent(Stream& archive, const BinEntry& entry, int64_t limit) {
  // A preview's first bytes: never more than the limit in memory, whatever the entry's size.
  if (limit >= 0 && limit < (int64_t{1} << 24)) {
    EntryPreview preview = PreviewEntry(archive, entry, static_cast<size_t>(limit));
    if (!preview.whole) throw Error(preview.problem);
    return std::move(preview.head);
  }
  // Reached for a negative limit or one of 16 MiB (1 << 24) and up: the whole entry is held in
  // memory, uncut.
  MemoryStream content;
  WriteEntryContent(archive, entry, content);
  const auto* data = static_cast<const uint8_t*>(content.Data());
  return std::vector<uint8_t>(data, data + content.Size());
}

std::string DiscImageRefusal(const std::filesystem::path& path) {
  const std::string kind = disc::DescribeDiscImage(path);
  if (kind.empty()) return "";
  return path.string() + " is a CD image (" + kind +
         "), not a BIN archive: open it with Disc > Open disc image..., which takes the "
         "game's archive out of it into a project folder and fills these fields";
}

// Without the line break: 16 a line gives 9 + 48 + 1 + 2 + 16 = 76.
int HexDumpLineLength(size_t per_line) {
  // Offset and a space, " XX" a byte, a space after the eighth byte, two spaces, the characters.
  return static_cast<int>(9 + 3 * per_line + 1 + 2 + per_line);
}

// per_line must be above zero, or the loop never advances. Empty input gives an empty text.
std::string HexDump(const std::vector<uint8_t>& bytes, size_t per_line) {
  std::string text;
  char part[24];
  for (size_t line = 0; line < bytes.size(); line += per_line) {
    std::snprintf(part, sizeof part, "%08zX ", line);
    text += part;
    std::string printable;
    for (size_t i = line; i < line + per_line; ++i) {
      if (i < bytes.size()) {
        std::snprintf(part, sizeof part, " %02X", bytes[i]);
        text += part;
        printable += (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? static_cast<char>(bytes[i]) : '.';
      } else {
        // Pads a short last line so its characters stay in their column.
        text += "   ";
      }
      if (i == line + 7) text += ' ';
    }
    text += "  " + printable + "\n";
  }
  return text;
}

}  // namespace binrepack
