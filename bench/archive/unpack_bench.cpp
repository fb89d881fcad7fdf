// Unpack of the big generated archive against its floor: inflating the same compressed
// entries in memory and copying the raw ones. The target is a ratio of at most 1.2.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "archive/big_archive.h"
#include "archive/unpack.h"
#include "deflate/codec.h"
#include "io/stream.h"

namespace binrepack::bench {
namespace {

void SetBytes(benchmark::State& state, const BigArchive& archive) {
  int64_t bytes = 0;
  for (const auto& entry : archive.entries) bytes += static_cast<int64_t>(entry.content.size());
  state.SetBytesProcessed(bytes * static_cast<int64_t>(state.iterations()));
}

// The floor: the codec work alone, from memory into memory.
void InflateAllInMemory(const BigArchive& archive, MemoryStream& output) {
  benchmark::DoNotOptimize(InflateEntries(archive, output));
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The floor's time, the best of five runs.
double FloorSeconds() {
  static const double seconds = [] {
    const BigArchive& archive = SharedBigArchive();
    MemoryStream output;
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
      const auto start = std::chrono::steady_clock::now();
      InflateAllInMemory(archive, output);
      best = std::min(best, Seconds(std::chrono::steady_clock::now() - start));
    }
    return best;
  }();
  return seconds;
}

// Unpack into a new folder beside the archive (BINREPACK_BENCH_DIR or the temporary folder).
// Counter vs_floor: the best unpack time over the floor's best time (target: at most 1.2).
void BM_Unpack(benchmark::State& state) {
  const BigArchive& archive = SharedBigArchive();
  const auto folder = BenchScratch() / "unpack";
  const double floor = FloorSeconds();
  NullObserver observer;
  double best = 1e9;
  for (auto _ : state) {
    // Each run starts from a missing folder, as a user's first unpack does (replacing files
    // by truncation makes some file systems write them out at once).
    state.PauseTiming();
    std::filesystem::remove_all(folder);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    Unpack(archive.path, folder, observer);
    best = std::min(best, Seconds(std::chrono::steady_clock::now() - start));
  }
  state.counters["vs_floor"] = best / floor;
  state.counters["floor_ms"] = floor * 1000;
  SetBytes(state, archive);
}

void BM_InflateInMemory(benchmark::State& state) {
  const BigArchive& archive = SharedBigArchive();
  MemoryStream output;
  for (auto _ : state) InflateAllInMemory(archive, output);
  SetBytes(state, archive);
}

// The same floor with zlib's inflate, for scale.
void BM_ZlibInflateInMemory(benchmark::State& state) {
  const BigArchive& archive = SharedBigArchive();
  std::vector<uint8_t> output(256 * 1024);
  for (auto _ : state) {
    for (const auto& entry : archive.entries) {
      if (entry.compressed) {
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = const_cast<Bytef*>(entry.stored.data());
        z.avail_in = static_cast<uInt>(entry.stored.size());
        z.next_out = output.data();
        z.avail_out = static_cast<uInt>(output.size());
        if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("zlib inflate failed");
        inflateEnd(&z);
      } else {
        std::memcpy(output.data(), entry.stored.data(), entry.stored.size());
      }
      benchmark::DoNotOptimize(output.data());
    }
  }
  SetBytes(state, archive);
}

BENCHMARK(BM_Unpack)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_InflateInMemory)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_ZlibInflateInMemory)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
}  // namespace binrepack::bench
