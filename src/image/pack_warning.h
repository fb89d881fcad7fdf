// Pack's check of the files that go into compressed (TIM) entries: each should be a
// well-formed TIM. The caller pairs the folder's files with the archive's entries; this layer
// only looks at the files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace binrepack {

// A file meant for a compressed entry.
struct CompressedEntryFile {
  std::filesystem::path path;
  std::string name;      // as the file list names it
  int entry_number = 0;  // 1-based
};

struct NonTimFile {
  CompressedEntryFile file;
  bool is_png = false;  // a PNG picture saved under the entry file's name
  std::string reason;   // what is wrong with it as a TIM (empty for a PNG)
};

// The files of `files` that are not well-formed TIMs, in their order. Files that are missing,
// not regular or cannot be read are left to pack to report. The files are read on `jobs`
// threads (0: one per core), together at most about 64 MiB at once (a larger file is read
// alone).
std::vector<NonTimFile> FindNonTimFiles(const std::vector<CompressedEntryFile>& files,
                                        int jobs = 0);

}  // namespace binrepack
