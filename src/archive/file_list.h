// The file list "_filelist.txt": one line per archive entry, written by unpack and read by pack.
//
//   <offset: 8 upper-case hex digits> TAB <index> TAB <name> TAB <size> CR LF
//
// No header line and no empty line at the end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "io/stream.h"

namespace binrepack {

// Name of the file list in an unpacked folder.
inline constexpr const char* kFileListName = "_filelist.txt";

// One parsed line of the file list.
struct FileInfo {
  uint32_t pos = 0;     // field 1, hexadecimal
  int32_t index = 0;    // field 2
  std::string name;     // field 3, unchanged
  uint32_t size = 0;    // field 4
  uint32_t c_size = 0;  // not in the file: the size field pack writes for a compressed entry
};

// The line of one entry, with its CR LF.
std::string FileListLine(uint32_t offset, int32_t index, uint32_t size, const std::string& name);

// Writes the line of one entry at the stream's position. A failed write raises StreamWriteError.
void WriteFileListLine(Stream& file_list, uint32_t offset, int32_t index, uint32_t size,
                       const std::string& name);

// Orders two lines as the file list's sort does: case-insensitive, symbols before digits
// before letters. Negative, zero or positive like strcmp.
int CompareFileListLines(std::string_view a, std::string_view b);

// Parses the text of a file list. Lines end with CR LF, LF or CR; a last line without an
// ending counts. With `sort`, lines are first put in ascending order by CompareFileListLines,
// which is offset order for the lines unpack writes. A field that is not a number raises
// ConvertError naming its text ("$" included for field 1). Element k - 1 holds the k-th line.
std::vector<FileInfo> ParseFileList(std::string_view text, bool sort);

// Reads and parses a file list. A missing or unreadable file raises FileOpenError or
// StreamReadError.
std::vector<FileInfo> ReadFileList(const std::filesystem::path& file_name, bool sort);

}  // namespace binrepack
