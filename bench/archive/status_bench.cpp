// The edit loop on the big generated archive, each figure against the run it must beat, the
// two runs alternated so that a busy machine slows both alike:
//  - status with one entry file changed against an unpack into a new folder (target: at
//    most 1.3 times the unpack);
//  - pack --keep-unchanged with one entry changed against a plain pack (target: at most 0.25
//    times the plain pack; both on one thread).
// Counters: the median of each run in milliseconds and the ratio of the medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "archive/big_archive.h"
#include "archive/pack.h"
#include "archive/status.h"
#include "archive/unpack.h"
#include "io/stream.h"

namespace binrepack::bench {
namespace {

namespace fs = std::filesystem;

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

template <typename Run>
double Timed(Run&& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return Seconds(std::chrono::steady_clock::now() - start);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The big archive unpacked once into `folder`, with one compressed entry's file changed in
// its middle; returns that file's name.
std::string UnpackWithOneChange(const fs::path& archive, const fs::path& folder) {
  NullObserver observer;
  fs::remove_all(folder);
  Unpack(archive, folder, observer, UnpackOptions{.force = true});
  FileStream stream(archive.string(), FileMode::kOpenReadShared);
  const auto entries = ScanBinArchive(stream);
  size_t chosen = entries.size() / 2;
  while (!IsCompressedEntry(entries[chosen].kind, entries[chosen].info)) ++chosen;
  const fs::path file = folder / entries[chosen].Name(static_cast<int32_t>(chosen + 1));
  FileStream edit(file.string(), FileMode::kOpenReadWriteShared);
  const int64_t middle = edit.Size() / 2;
  uint8_t byte = 0;
  edit.SetPosition(middle);
  edit.ReadExact(&byte, 1);
  byte ^= 0x55;
  edit.SetPosition(middle);
  edit.WriteExact(&byte, 1);
  return entries[chosen].Name(static_cast<int32_t>(chosen + 1));
}

void BM_StatusVsUnpack(benchmark::State& state) {
  const BigArchive& big = SharedBigArchive();
  const fs::path folder = BenchScratch() / "status";
  const fs::path fresh = BenchScratch() / "unpack";
  UnpackWithOneChange(big.path, folder);
  NullObserver observer;
  std::vector<double> status_times, unpack_times;
  for (auto _ : state) {
    // An unpack as a user's first one: into a folder that does not exist yet.
    fs::remove_all(fresh);
    unpack_times.push_back(Timed([&] { Unpack(big.path, fresh, observer); }));
    status_times.push_back(Timed([&] {
      const StatusReport report = ArchiveStatus(big.path, folder, observer);
      if (report.changed != 1) state.SkipWithError("status did not find the one change");
    }));
  }
  const double status = Median(status_times), unpack = Median(unpack_times);
  state.counters["status_ms"] = status * 1000;
  state.counters["unpack_ms"] = unpack * 1000;
  state.counters["status_vs_unpack"] = status / unpack;
}

void BM_KeepUnchangedVsPack(benchmark::State& state) {
  const BigArchive& big = SharedBigArchive();
  const fs::path archive = BenchScratch() / "keep.bin";
  const fs::path folder = BenchScratch() / "keep.bin_extract";
  UnpackWithOneChange(big.path, folder);
  NullObserver observer;
  std::vector<double> keep_times, plain_times;
  for (auto _ : state) {
    // Each pack starts from the archive as generated, so the changed entry is changed again.
    for (const bool keep : {false, true}) {
      state.PauseTiming();
      fs::copy_file(big.path, archive, fs::copy_options::overwrite_existing);
      state.ResumeTiming();
      PackResult result;
      const double seconds = Timed(
          [&] { result = Pack(archive, folder, observer, PackOptions{.keep_unchanged = keep}); });
      (keep ? keep_times : plain_times).push_back(seconds);
      if (keep && result.unchanged_kept == 0) state.SkipWithError("nothing was kept");
    }
  }
  const double keep = Median(keep_times), plain = Median(plain_times);
  state.counters["keep_ms"] = keep * 1000;
  state.counters["plain_ms"] = plain * 1000;
  state.counters["keep_vs_plain"] = keep / plain;
}

BENCHMARK(BM_StatusVsUnpack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(9);
BENCHMARK(BM_KeepUnchangedVsPack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace binrepack::bench
