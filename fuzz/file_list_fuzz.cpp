// Parses arbitrary bytes as a file list, sorted and not. Nothing may crash or hang; a list
// that parses keeps its values when written again and read back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "archive/file_list.h"
#include "io/error.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace binrepack;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The sort's comparison is a strict weak order: antisymmetric and transitive.
  const std::string_view a = text.substr(0, size / 3), b = text.substr(size / 3, size / 3),
                         c = text.substr(2 * (size / 3));
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  Check(sign(CompareFileListLines(a, b)) == -sign(CompareFileListLines(b, a)), "antisymmetric");
  Check(CompareFileListLines(a, a) == 0, "reflexive");
  if (CompareFileListLines(a, b) <= 0 && CompareFileListLines(b, c) <= 0) {
    Check(CompareFileListLines(a, c) <= 0, "transitive");
  }
  for (const bool sort : {false, true}) {
    std::vector<FileInfo> infos;
    try {
      infos = ParseFileList(text, sort);
    } catch (const FileListError& error) {
      // The line named is one of the text's lines.
      Check(error.line() >= 1 && static_cast<size_t>(error.line()) <= size + 1, "line in range");
      continue;
    }
    std::string again;
    bool writable = true;
    for (const auto& info : infos) {
      Check(info.c_size == 0, "c_size not read");
      Check(info.line >= 1 && static_cast<size_t>(info.line) <= infos.size(), "line numbered");
      Check(info.name.find_first_of("\t\r\n") == std::string::npos, "name within its field");
      writable = writable && info.size <= 0x7FFFFFFF;  // larger sizes do not read back
      again += FileListLine(info.pos, info.index, info.size, info.name);
    }
    if (!writable) continue;
    const auto back = ParseFileList(again, false);
    Check(back.size() == infos.size(), "same line count");
    for (size_t i = 0; i < back.size(); ++i) {
      Check(back[i].pos == infos[i].pos && back[i].index == infos[i].index &&
                back[i].name == infos[i].name && back[i].size == infos[i].size,
            "same values");
    }
  }
  return 0;
}
