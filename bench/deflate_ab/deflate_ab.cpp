// One build of our compressor against libdeflate level 6, alternating per input inside one
// process, so that a shared machine's load hits both alike: for each input, 3 runs of each
// (7 with -s), the fastest of each kept; prints the sums and our time as a ratio to
// libdeflate's compressor plus its CRC-32 of the input (ours computes one) and, last, to
// libdeflate's compressor alone.
//   deflate_ab FILE...      the files whole
//   deflate_ab -s FILE...   slices of 4, 24, 80 and 200 KiB from the middle of each file
// Built and run in alternating rounds against other revisions by bench/deflate_ab/rounds.sh.
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "deflate/codec.h"
#include "io/stream.h"

namespace {

double NowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const bool small = std::string(argv[1]) == "-s";
  std::vector<std::vector<uint8_t>> inputs;
  for (int a = small ? 2 : 1; a < argc; ++a) {
    std::ifstream in(argv[a], std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    if (!small) {
      inputs.push_back(std::move(file));
      continue;
    }
    for (size_t size : {size_t{4} << 10, size_t{24} << 10, size_t{80} << 10, size_t{200} << 10}) {
      if (file.size() < size) continue;
      const size_t from = (file.size() - size) / 2;
      inputs.emplace_back(file.begin() + from, file.begin() + from + size);
    }
  }
  double ours = 0;
  double theirs = 0;
  double crc32 = 0;
  for (const auto& data : inputs) {
    std::vector<uint8_t> out(data.size() + data.size() / 8 + 1024);
    double best_ours = 1e300;
    double best_theirs = 1e300;
    double best_crc = 1e300;
    for (int r = 0; r < (small ? 7 : 3); ++r) {
      const double t0 = NowMs();
      binrepack::MemoryView source(data.data(), static_cast<int64_t>(data.size()));
      binrepack::MemoryStream dest;
      binrepack::DeflateDefault(source, dest);
      const double t1 = NowMs();
      libdeflate_compressor* c = libdeflate_alloc_compressor(6);
      libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size());
      libdeflate_free_compressor(c);
      const double t2 = NowMs();
      volatile uint32_t crc = libdeflate_crc32(0, data.data(), data.size());
      (void)crc;
      const double t3 = NowMs();
      best_ours = std::min(best_ours, t1 - t0);
      best_theirs = std::min(best_theirs, t2 - t1);
      best_crc = std::min(best_crc, t3 - t2);
    }
    ours += best_ours;
    theirs += best_theirs;
    crc32 += best_crc;
  }
  std::printf(
      "ours %.3f ms, libdeflate-6 %.3f ms, its crc32 %.3f ms; ratio to libdeflate-6+crc32 "
      "%.4f; ratio to libdeflate-6 %.4f\n",
      ours, theirs, crc32, ours / (theirs + crc32), ours / theirs);
  return 0;
}
