// Names read from a file list: whether they stay inside the unpacked folder, and how they are
// shown in messages and on the terminal.
#pragma once

#include <string>
#include <string_view>

namespace binrepack {

// True when `name` is a relative path that cannot leave the folder it is taken in: it is not
// empty, has no root ("/x", "\x"), no drive or device prefix ("C:x", "C:\x", "\\server\x"),
// and no ".." component. Both '/' and '\' count as separators on every system, so a list is
// judged the same wherever it is packed.
bool IsNameInsideFolder(const std::string& name);

// Names longer than this many characters are shortened for display.
constexpr size_t kMaxDisplayedName = 200;

// A name as it may be printed: control characters (C0, DEL, C1), invisible and direction
// formatting characters and bytes that are not UTF-8 are written as \xNN (each byte), so a
// name cannot move the cursor, recolour a terminal or hide in a message; a result of
// more than 200 characters keeps its beginning and its end around "...".
std::string DisplayName(std::string_view name);

}  // namespace binrepack
