// archive_bench: Google Benchmark's runner, and `archive_bench make-archive PATH [ENTRIES]`,
// which writes the big generated archive (1000 entries by default) for measuring the command
// line, e.g. its peak memory under /usr/bin/time -v (`--mixed`: 10,000 entries of 1 KiB to
// 1 MiB, about half compressed; `--tiny`: 10,000 entries of 16 to 256 bytes; ENTRIES after
// either sets another count); `archive_bench pack-floor PATH...`, the one-thread
// compress-and-check work of packing each archive's entries (window.cpp); `archive_bench curves [ROUNDS] [JOBS...]`,
// unpack and pack over the thread counts against the codec work and libdeflate, and
// `archive_bench unpack-overhead [ROUNDS]`, one-thread unpack against its inflate work, and
// `archive_bench deflate-scaling [ROUNDS] [THREADS...]`, the deflate work alone on N threads,
// and `archive_bench pack-check [ROUNDS]`, one-thread pack with and without checking what it
// wrote (curves.cpp).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/big_archive.h"

namespace binrepack::bench {
int RunCurves(int argc, char** argv);
int RunUnpackOverhead(int argc, char** argv);
int RunDeflateScaling(int argc, char** argv);
int RunPackCheck(int argc, char** argv);
int RunPackFloor(int argc, char** argv);
}  // namespace binrepack::bench

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "curves") == 0)
    return binrepack::bench::RunCurves(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "unpack-overhead") == 0)
    return binrepack::bench::RunUnpackOverhead(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "deflate-scaling") == 0)
    return binrepack::bench::RunDeflateScaling(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "pack-check") == 0)
    return binrepack::bench::RunPackCheck(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "pack-floor") == 0)
    return binrepack::bench::RunPackFloor(argc, argv);
  if (argc >= 3 && argc <= 5 && std::strcmp(argv[1], "make-archive") == 0) {
    binrepack::bench::BigArchiveOptions options;
    int next = 3;
    if (argc > next && std::strcmp(argv[next], "--mixed") == 0) {
      options = binrepack::bench::MixedArchiveOptions();
      ++next;
    } else if (argc > next && std::strcmp(argv[next], "--tiny") == 0) {
      options = binrepack::bench::TinyArchiveOptions();
      ++next;
    }
    if (argc > next) options.entries = std::atoi(argv[next++]);
    if (argc > next) {
      std::fprintf(stderr, "make-archive PATH [--mixed|--tiny] [ENTRIES]\n");
      return 2;
    }
    if (options.entries <= 0) {
      std::fprintf(stderr, "make-archive: ENTRIES must be a positive number\n");
      return 2;
    }
    const auto entries = binrepack::bench::MakeBigEntries(options);
    const uint64_t size = binrepack::bench::WriteBigArchive(argv[2], entries);
    size_t largest = 0, compressed = 0, unpacked = 0;
    for (const auto& entry : entries) {
      largest = std::max({largest, entry.content.size(), entry.stored.size()});
      compressed += entry.compressed;
      unpacked += entry.content.size();
    }
    std::printf(
        "%s: %zu entries (%zu compressed), %llu bytes, %zu bytes unpacked, largest entry %zu "
        "bytes\n",
        argv[2], entries.size(), compressed, static_cast<unsigned long long>(size), unpacked,
        largest);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
