// Checks that a name read from a file list stays inside the unpacked folder.
#pragma once

#include <string>

namespace binrepack {

// True when `name` is a relative path that cannot leave the folder it is taken in: it is not
// empty, has no root ("/x", "\x"), no drive or device prefix ("C:x", "C:\x", "\\server\x"),
// and no ".." component. Both '/' and '\' count as separators on every system, so a list is
// judged the same wherever it is packed.
bool IsNameInsideFolder(const std::string& name);

}  // namespace binrepack
