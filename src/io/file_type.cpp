/*
 * Words a file's type for messages and compares paths by their components, without looking at the
 * file system.
 */
#include "io/file_type.h"

namespace binrepack {

namespace fs = std::filesystem;

const char* FileTypeText(fs::file_type type) {
  switch (type) {
    case fs::file_type::directory:
      return "a folder";
    case fs::file_type::fifo:
      return "a named pipe (FIFO)";
    case fs::file_type::block:
      return "a block device";
    case fs::file_type::character:
      return "a character device";
    case fs::file_type::socket:
      return "a socket";
    default:
      return kNotRegularFile;
  }
}

// Whole components are compared, not characters: /a/bc is not inside /a/b, because bc differs from
// b.
bool IsInsideFolder(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace binrepack
