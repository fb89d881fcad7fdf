// Times the decompressors of several revisions (shared objects made by rounds.sh) and
// libdeflate's decompressor followed by its CRC-32 (the same work: our inflate always runs the
// checksum) in one process, over the same zlib streams (default level), into memory. Each
// round times every implementation on every input in turn, in an order that rotates from round
// to round, so that the load of a shared machine falls on all of them alike. Prints per input
// and in total the median over the rounds, and the sum of the fastest rounds, with our time as
// a ratio to libdeflate's.
//   inflate_rounds ROUNDS CORPUS SIZES BUILD.so...
// SIZES: a comma list of slice sizes in KiB taken from the middle of each file, 0 for the
// whole file (e.g. "0" for the corpus, "4,24,80,200" for the small inputs).
#include <dlfcn.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/zlib_oracle.h"

namespace {

using Inflate = size_t (*)(const uint8_t*, size_t, size_t, void**);

struct Input {
  std::string name;
  std::vector<uint8_t> data;
  std::vector<uint8_t> compressed;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: inflate_rounds ROUNDS CORPUS SIZES BUILD.so...\n");
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  const std::filesystem::path corpus = argv[2];
  std::vector<size_t> sizes;
  {
    std::stringstream list(argv[3]);
    for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::stoul(item));
  }
  std::vector<Inflate> builds;
  for (int i = 4; i < argc; ++i) {
    void* library = dlopen(argv[i], RTLD_NOW | RTLD_LOCAL);
    void* entry = library ? dlsym(library, "InflateIntoMemory") : nullptr;
    if (entry == nullptr) {
      std::fprintf(stderr, "inflate_rounds: %s: %s\n", argv[i], dlerror());
      return 2;
    }
    builds.push_back(reinterpret_cast<Inflate>(entry));
  }
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<Input> inputs;
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
    for (size_t kib : sizes) {
      if (kib == 0) {
        inputs.push_back(
            {path.filename().string(), data, binrepack::testing::ZlibRawDeflate(data)});
        continue;
      }
      const size_t n = kib << 10;
      if (data.size() < n) continue;
      const size_t from = (data.size() - n) / 2;
      std::vector<uint8_t> slice(data.begin() + from, data.begin() + from + n);
      inputs.push_back({path.filename().string() + "@" + std::to_string(kib) + "K", slice,
                        binrepack::testing::ZlibRawDeflate(slice)});
    }
  }
  const int count = static_cast<int>(builds.size()) + 1;  // the last one is libdeflate
  std::vector<std::vector<std::vector<double>>> ms(inputs.size(),
                                                   std::vector<std::vector<double>>(count));
  std::vector<void*> states(builds.size() * inputs.size(), nullptr);
  std::vector<uint8_t> out;
  for (int round = 0; round < rounds; ++round) {
    for (size_t i = 0; i < inputs.size(); ++i) {
      const Input& input = inputs[i];
      out.resize(input.data.size());
      // About 2 ms of work per turn for the small inputs, one call for the large ones.
      const int calls = std::max<int>(1, static_cast<int>(2'000'000 / input.data.size()));
      for (int k = 0; k < count; ++k) {
        const int m = (k + round + static_cast<int>(i)) % count;
        const auto start = std::chrono::steady_clock::now();
        for (int call = 0; call < calls; ++call) {
          size_t produced = 0;
          if (m < static_cast<int>(builds.size())) {
            produced = builds[m](input.compressed.data(), input.compressed.size(),
                                 input.data.size(), &states[m * inputs.size() + i]);
          } else {
            libdeflate_decompressor* d = libdeflate_alloc_decompressor();
            libdeflate_deflate_decompress(d, input.compressed.data(), input.compressed.size(),
                                          out.data(), out.size(), &produced);
            libdeflate_free_decompressor(d);
            volatile uint32_t crc = libdeflate_crc32(0, out.data(), produced);
            (void)crc;
          }
          if (produced != input.data.size()) {
            std::fprintf(stderr, "inflate_rounds: wrong size for %s\n", input.name.c_str());
            return 1;
          }
        }
        ms[i][m].push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count() /
            calls);
      }
    }
  }
  std::printf("%d rounds; ms per call (median), our time / libdeflate+crc32's\n", rounds);
  std::printf("%-24s", "input");
  for (int m = 0; m < count; ++m)
    std::printf(" %10s", m + 1 < count ? ("build " + std::to_string(m + 1)).c_str() : "libdeflate");
  std::printf("\n");
  std::vector<double> total(count, 0), fastest(count, 0);
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::vector<double> median(count);
    std::printf("%-24s", inputs[i].name.c_str());
    for (int m = 0; m < count; ++m) {
      median[m] = Median(ms[i][m]);
      total[m] += median[m];
      fastest[m] += *std::min_element(ms[i][m].begin(), ms[i][m].end());
      std::printf(" %10.4f", median[m]);
    }
    for (int m = 0; m + 1 < count; ++m) std::printf(" %6.3f", median[m] / median[count - 1]);
    std::printf("\n");
  }
  for (const auto& [label, sums] :
       {std::pair{"total of the medians", &total}, std::pair{"total of the fastest", &fastest}}) {
    std::printf("%-24s", label);
    for (int m = 0; m < count; ++m) std::printf(" %10.3f", (*sums)[m]);
    for (int m = 0; m + 1 < count; ++m) std::printf(" %6.3f", (*sums)[m] / (*sums)[count - 1]);
    std::printf("\n");
  }
  for (int m = 0; m + 1 < count; ++m) std::printf("build %d: %s\n", m + 1, argv[4 + m]);
  return 0;
}
