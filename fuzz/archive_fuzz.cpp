// Scans arbitrary bytes as a BIN archive and unpacks them into a fresh folder.
// Nothing may crash, hang, allocate without bound or write outside the folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>

#include <unistd.h>

#include "archive/bin_archive.h"
#include "archive/file_list.h"
#include "archive/unpack.h"
#include "io/error.h"
#include "io/stream.h"

namespace fs = std::filesystem;

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

fs::path root_path;

// The process's folder goes when the process ends (libFuzzer ends with exit()).
void RemoveRoot() {
  std::error_code ignored;
  fs::remove_all(root_path, ignored);
}

const fs::path& Root() {
  static const fs::path& root = [] {
    root_path =
        fs::temp_directory_path() / ("binrepack_archive_fuzz_" + std::to_string(::getpid()));
    fs::remove_all(root_path);
    fs::create_directories(root_path);
    std::atexit(RemoveRoot);
    return std::cref(root_path);
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace binrepack;
  // The scan over memory: offsets rise, every entry starts within the bytes, and every row
  // has its header inside them.
  MemoryView view(data, static_cast<int64_t>(size));
  const auto entries = ScanBinArchive(view);
  Check(entries.size() <= size / 8, "entry count bounded by the size");
  for (size_t i = 0; i < entries.size(); ++i) {
    Check(int64_t{entries[i].offset} + 8 < static_cast<int64_t>(size), "header inside the data");
    if (i) Check(entries[i].offset >= entries[i - 1].offset + 8, "offsets rise");
    Check(entries[i].Name(static_cast<int32_t>(i + 1)) ==
              EntryFileName(static_cast<int32_t>(i + 1),
                            EntryExtension(entries[i].kind, entries[i].info)),
          "name by the naming rule");
  }

  const fs::path archive = Root() / "input.bin";
  const fs::path folder = Root() / "out";
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  NullObserver observer;
  bool complete = true;
  try {
    Unpack(archive, folder, observer);
  } catch (const Error&) {
    complete = false;
  }
  // Only the archive and the folder exist beside each other; the folder holds the list and
  // files named by the entries.
  size_t items = 0;
  for (const auto& item : fs::directory_iterator(Root())) {
    ++items;
    Check(item.path() == archive || item.path() == folder, "nothing written beside the folder");
  }
  Check(items == 2, "archive and folder");
  size_t files = 0;
  for (const auto& item : fs::directory_iterator(folder)) {
    ++files;
    Check(item.is_regular_file(), "only files in the folder");
  }
  if (complete) Check(files == entries.size() + 1, "one file per entry and the list");
  Check(files <= entries.size() + 1, "no more files than entries");
  const auto list = ReadFileList(folder / kFileListName, false);
  Check(list.size() <= entries.size(), "list lines for entries only");
  if (complete) Check(list.size() == entries.size(), "a line per entry");
  for (size_t i = 0; i < list.size(); ++i) {
    Check(list[i].pos == entries[i].offset &&
              list[i].name == entries[i].Name(static_cast<int32_t>(i + 1)),
          "line matches entry");
  }
  fs::remove_all(folder);
  return 0;
}
