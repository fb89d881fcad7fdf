// Frame of the codec benchmark program: corpus loading, allocation counting, the ratio summary.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <new>

#include "codec/corpus.h"

namespace binrepack::bench {

namespace {

std::vector<BenchSetup>& Setups() {
  static std::vector<BenchSetup> setups;
  return setups;
}

std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

BenchRegistrar::BenchRegistrar(BenchSetup setup) { Setups().push_back(std::move(setup)); }

const Corpus& LoadCorpus(int argc, char** argv) {
  static Corpus corpus;
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]).rfind("--", 0) != 0) folder = argv[i];
  }
  if (folder.empty()) {
    const char* env = std::getenv("BINREPACK_CORPUS");
    folder = env && *env ? env : "build/corpus";
  }
  corpus.folder = folder;
  std::vector<std::filesystem::path> paths;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
      paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) corpus.files.push_back({path.filename().string(), ReadAll(path)});
  if (corpus.files.empty()) {
    std::cerr << "codec_bench: no corpus in '" << folder << "'; run bench/make_corpus.sh " << folder
              << " first\n";
    std::exit(2);
  }
  // Small inputs: slices of each file from its middle, as the archive's entries are.
  for (const auto& file : corpus.files) {
    for (size_t size : {size_t{4} << 10, size_t{24} << 10, size_t{80} << 10, size_t{200} << 10}) {
      if (file.data.size() < size) continue;
      const size_t from = (file.data.size() - size) / 2;
      corpus.small.push_back(
          {file.name + "@" + std::to_string(size >> 10) + "K",
           std::vector<uint8_t>(file.data.begin() + from, file.data.begin() + from + size)});
    }
  }
  return corpus;
}

namespace {

// Console output as usual, plus the totals per operation and set at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      const std::string name = run.benchmark_name();
      const auto last = name.rfind('/');
      const auto first = name.find('/');
      const auto second = name.find('/', first + 1);
      if (last == std::string::npos || second == std::string::npos) continue;
      const std::string group = name.substr(0, second);  // operation/set
      const std::string impl = name.substr(last + 1);
      const double seconds =
          run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      auto& t = totals_[group][impl];
      t.seconds += seconds;
      auto bytes = run.counters.find("data_bytes");
      if (bytes != run.counters.end()) t.bytes += bytes->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nTotals (sum of one pass over every input of the set):\n");
    for (const auto& [group, impls] : totals_) {
      for (const auto& [impl, t] : impls) {
        std::printf("  %-22s %-11s %9.3f ms  %8.1f MB/s\n", group.c_str(), impl.c_str(),
                    t.seconds * 1e3, t.bytes / t.seconds / 1e6);
      }
      auto ours = impls.find("ours");
      auto zlib = impls.find("zlib");
      if (ours != impls.end() && zlib != impls.end()) {
        std::printf("  %-22s our time / zlib's = %.3f\n", group.c_str(),
                    ours->second.seconds / zlib->second.seconds);
      }
      auto lib = impls.find("libdeflate");
      if (ours != impls.end() && lib != impls.end()) {
        std::printf("  %-22s our time / libdeflate's = %.3f\n", group.c_str(),
                    ours->second.seconds / lib->second.seconds);
      }
    }
  }

 private:
  struct Total {
    double seconds = 0;
    double bytes = 0;
  };
  std::map<std::string, std::map<std::string, Total>> totals_;
};

}  // namespace
}  // namespace binrepack::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const auto& corpus = binrepack::bench::LoadCorpus(argc, argv);
  for (const auto& setup : binrepack::bench::Setups()) setup(corpus);
  binrepack::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
