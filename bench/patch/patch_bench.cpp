// patch_bench: the fixtures of bench/patch/run.sh.
//
//   patch_bench make-archive PATH [ENTRIES]
//       writes a generated BIN archive of ENTRIES (280, about 20 MB) TIM-like entries, most of
//       them compressed
//   patch_bench edit FOLDER PERCENT
//       changes PERCENT % of the entry files of an unpacked FOLDER (every n-th one, in name
//       order): a run of bytes in the middle of each is rewritten
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/big_archive.h"

namespace fs = std::filesystem;
using namespace binrepack::bench;

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "make-archive" && argc >= 3) {
    BigArchiveOptions options;
    options.entries = argc > 3 ? std::atoi(argv[3]) : 280;
    const uint64_t size = WriteBigArchive(argv[2], MakeBigEntries(options));
    std::printf("%s: %d entries, %llu bytes\n", argv[2], options.entries, static_cast<unsigned long long>(size));
    return 0;
  }
  if (command == "edit" && argc >= 4) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(argv[2])) {
      if (entry.path().filename().string().front() != '_') files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    const int percent = std::atoi(argv[3]);
    const size_t every = std::max<size_t>(1, 100 / static_cast<size_t>(std::max(percent, 1)));
    Rng rng(7);
    int edited = 0;
    for (size_t k = 0; k < files.size(); k += every) {
      std::fstream file(files[k], std::ios::binary | std::ios::in | std::ios::out);
      const auto size = static_cast<size_t>(fs::file_size(files[k]));
      std::vector<char> bytes(std::min<size_t>(size / 4, 4096));
      for (char& c : bytes) c = static_cast<char>(rng.Next());
      file.seekp(static_cast<std::streamoff>(size / 2));
      file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      ++edited;
    }
    std::printf("%d of %zu entry files edited\n", edited, files.size());
    return 0;
  }
  std::fprintf(stderr, "usage: patch_bench make-archive PATH [ENTRIES] | edit FOLDER PERCENT\n");
  return 2;
}
