// Names read from a file list: whether they stay inside the unpacked folder, and how they are
// shown in messages and on the terminal.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace binrepack {

// True when `name` is a relative path that cannot leave the folder it is taken in: it is not
// empty, has no root ("/x", "\x"), no drive or device prefix ("C:x", "C:\x", "\\server\x"),
// and no ".." component. Both '/' and '\' count as separators on every system, so a list is
// judged the same wherever it is packed.
bool IsNameInsideFolder(const std::string& name);

// What pack makes of the file a list line names.
struct ListedFileCheck {
  std::filesystem::path file;  // the file pack reads (a link followed); empty unless accepted
  bool missing = false;        // nothing has the name (a link to nothing included)
  // Why pack refuses the file, to follow its name: "is a named pipe (FIFO), not a regular
  // file: only regular files are packed", "is a symbolic link to P, outside the folder: only
  // files inside the folder are packed"; empty when it is accepted or missing.
  std::string refusal;
};

// Pack's rule for the file `name` (a name inside the folder) in `folder`, whose canonical path
// is `real_folder`: only a regular file inside the folder is packed, a symbolic link followed
// only to such a file. A named pipe would block, a device never end, and a link to a file
// elsewhere must not carry that file into the archive.
ListedFileCheck CheckListedName(const std::filesystem::path& folder,
                                const std::filesystem::path& real_folder, const std::string& name);

// Names longer than this many characters are shortened for display.
constexpr size_t kMaxDisplayedName = 200;

// A name as it may be printed: control characters (C0, DEL, C1), invisible and direction
// formatting characters and bytes that are not UTF-8 are written as \xNN (each byte), so a
// name cannot move the cursor, recolour a terminal or hide in a message; a result of
// more than 200 characters keeps its beginning and its end around "...".
std::string DisplayName(std::string_view name);

}  // namespace binrepack
