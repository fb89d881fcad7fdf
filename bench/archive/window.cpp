// `archive_bench pack-floor ARCHIVE [ROUNDS] [THREADS]`: the in-process floor of packing the
// archive's entries on THREADS threads (15 by default): every compressed entry's content
// deflated and its deflate data decoded again to check it (as pack checks what it writes),
// every raw entry copied, each on this one thread, and the sum of those times divided by
// THREADS. The times are the thread's CPU time, so the machine's other load counts little;
// the median of ROUNDS rounds (5 by default) is printed with the load beside it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <time.h>

#include "archive/bin_archive.h"
#include "archive/entry_content.h"
#include "deflate/codec.h"
#include "io/stream.h"

namespace binrepack::bench {

namespace {

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct FloorEntry {
  bool compressed = false;
  std::vector<uint8_t> content;
};

}  // namespace

int RunPackFloor(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "pack-floor ARCHIVE [ROUNDS] [THREADS]\n");
    return 2;
  }
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const int threads = argc > 4 ? std::max(1, std::atoi(argv[4])) : 15;
  ScannedArchive archive = OpenAndScan(argv[2], FileMode::kOpenReadShared);
  std::vector<FloorEntry> entries;
  entries.reserve(archive.entries.size());
  uint64_t bytes = 0;
  for (const BinEntry& entry : archive.entries) {
    FloorEntry loaded;
    loaded.compressed = IsCompressedEntry(entry.kind, entry.info);
    MemoryStream content;
    WriteEntryContent(*archive.file, entry, content);
    loaded.content.assign(content.Data(), content.Data() + content.Size());
    bytes += loaded.content.size();
    entries.push_back(std::move(loaded));
  }
  std::vector<double> sums;
  std::vector<uint8_t> copy;
  for (int round = 0; round < rounds; ++round) {
    double sum = 0;
    for (const FloorEntry& entry : entries) {
      const double start = ThreadSeconds();
      if (entry.compressed) {
        MemoryView source(entry.content.data(), static_cast<int64_t>(entry.content.size()));
        MemoryStream packed;
        DeflateDefault(source, packed);
        // Decoded and compared with the content, as pack checks what it writes.
        MemoryView written(packed.Data(), packed.Size());
        MemoryView expected(entry.content.data(), static_cast<int64_t>(entry.content.size()));
        if (!DeflatedDataEquals(written, expected)) {
          std::fprintf(stderr, "pack-floor: an entry does not decode to its content\n");
          return 1;
        }
      } else {
        copy.assign(entry.content.begin(), entry.content.end());
      }
      sum += ThreadSeconds() - start;
    }
    sums.push_back(sum);
  }
  std::sort(sums.begin(), sums.end());
  const double median = sums[sums.size() / 2];
  double load = -1;
  if (FILE* file = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(file, "%lf", &load) != 1) load = -1;
    std::fclose(file);
  }
  std::printf(
      "pack-floor %s: %zu entries, %llu bytes; compress-and-check on one thread %.3f s CPU "
      "(median of %d, min %.3f max %.3f); floor on %d threads %.3f s; load %.2f\n",
      argv[2], entries.size(), static_cast<unsigned long long>(bytes), median, rounds, sums.front(),
      sums.back(), threads, median / threads, load);
  return 0;
}

}  // namespace binrepack::bench
