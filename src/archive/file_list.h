// The file list "_filelist.txt": one line per archive entry, written by unpack and read by pack.
//
//   <offset: 8 upper-case hex digits> TAB <index> TAB <name> TAB <size> CR LF
//
// No header line and no empty line at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "io/error.h"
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
  int line = 0;         // not in the file: the line's number in the file as read, from 1
};

// A line of a file list that cannot be read: "<list> line <n>: <cause>", with a hint when the
// cause is a common editing accident (a blank line at the end, tabs turned into spaces, a
// UTF-8 byte-order mark). The number is the line's place in the file as read, before sorting.
class FileListError : public Error {
 public:
  FileListError(const std::string& list_name, int line, const std::string& cause,
                const std::string& hint = {});
  int line() const { return line_; }
  // The cause alone, e.g. "''$'' is not a valid integer value".
  const std::string& cause() const { return cause_; }

 private:
  int line_;
  std::string cause_;
};

// A file list with more lines than the archive has entries, found while it is read.
class TooManyLinesError : public Error {
 public:
  TooManyLinesError(const std::string& list_name, size_t max_lines);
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
// ending counts. With `sort`, lines are put in ascending order by CompareFileListLines, which
// is offset order for the lines unpack writes. A field that is not a number raises
// FileListError naming `list_name`, the line as read and the field's text ("$" included for
// field 1). Element k - 1 holds the k-th line.
std::vector<FileInfo> ParseFileList(std::string_view text, bool sort,
                                    const std::string& list_name = kFileListName);

// Refuses, before it is opened, a file list that is not a regular file inside its folder: a
// named pipe would block the reading for ever, a device never end, and a link to a file
// elsewhere is no list of this folder. A symbolic link to a regular file inside the folder is
// followed, as for the entry files. A missing list passes (its opening then says so).
void CheckFileListFile(const std::filesystem::path& list_path);

// Reads and parses a file list. A missing or unreadable file raises FileOpenError or
// StreamReadError. Reading stops as soon as the list has more than `max_lines` lines
// (TooManyLinesError), so an absurd list is refused without being held whole.
std::vector<FileInfo> ReadFileList(const std::filesystem::path& file_name, bool sort,
                                   size_t max_lines = SIZE_MAX);

}  // namespace binrepack
