// Pack of the big generated archive against its floor: deflating the same compressed entries
// in memory and copying the raw ones. The target is a ratio of at most 1.15.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "archive/big_archive.h"
#include "archive/bin_archive.h"
#include "archive/file_list.h"
#include "archive/pack.h"
#include "deflate/codec.h"
#include "io/stream.h"

namespace binrepack::bench {
namespace {

namespace fs = std::filesystem;

// The big archive's copy and its unpacked folder, made once: one file per entry and the list.
struct PackSetup {
  fs::path archive;
  fs::path folder;
};

const PackSetup& SharedPackSetup() {
  static const PackSetup setup = [] {
    const BigArchive& big = SharedBigArchive();
    PackSetup s{BenchScratch() / "pack.bin", BenchScratch() / "pack.bin_extract"};
    fs::copy_file(big.path, s.archive, fs::copy_options::overwrite_existing);
    fs::create_directories(s.folder);
    FileStream archive(s.archive.string(), FileMode::kOpenReadShared);
    const auto scan = ScanBinArchive(archive);
    FileStream list((s.folder / kFileListName).string(), FileMode::kCreate);
    for (size_t i = 0; i < scan.size(); ++i) {
      const auto& content = big.entries[i].content;
      FileStream file((s.folder / scan[i].Name(static_cast<int32_t>(i + 1))).string(),
                      FileMode::kCreate);
      file.WriteExact(content.data(), static_cast<int64_t>(content.size()));
      WriteFileListLine(list, scan[i].offset, static_cast<int32_t>(i + 1), scan[i].size,
                        scan[i].Name(static_cast<int32_t>(i + 1)));
    }
    return s;
  }();
  return setup;
}

void SetBytes(benchmark::State& state) {
  int64_t bytes = 0;
  for (const auto& entry : SharedBigArchive().entries)
    bytes += static_cast<int64_t>(entry.content.size());
  state.SetBytesProcessed(bytes * static_cast<int64_t>(state.iterations()));
}

// Packing rewrites the archive with the same kinds each time, so every run does the same work.
void BM_Pack(benchmark::State& state) {
  const PackSetup& setup = SharedPackSetup();
  NullObserver observer;
  for (auto _ : state) Pack(setup.archive, setup.folder, observer);
  SetBytes(state);
}

// The floor: every compressed entry deflated by our codec from memory into memory, every raw
// entry copied.
void BM_DeflateInMemory(benchmark::State& state) {
  const BigArchive& big = SharedBigArchive();
  MemoryStream output;
  for (auto _ : state) benchmark::DoNotOptimize(DeflateEntries(big, output));
  SetBytes(state);
}

BENCHMARK(BM_Pack)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_DeflateInMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
}  // namespace binrepack::bench
