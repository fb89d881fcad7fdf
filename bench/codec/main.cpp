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
#include <string>
#include <vector>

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

// Console output as usual, plus the totals per operation and set at the end. With
// --benchmark_repetitions=N (best with --benchmark_enable_random_interleaving=true, which
// alternates the implementations' runs), each benchmark counts with the median of its
// repetitions. Times are CPU times of the benchmark thread (a shared machine takes the
// core away now and then). The small inputs are also totalled per input size
// ("inflate/small@4K").
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!median && (run.run_type != Run::RT_Iteration || run.iterations == 0)) continue;
      auto& sample = samples_[run.run_name.str()];
      const double seconds =
          run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      // With --benchmark_report_aggregates_only only the medians arrive.
      (median ? sample.medians : sample.seconds).push_back(seconds);
      auto bytes = run.counters.find("data_bytes");
      if (bytes != run.counters.end() && !median) sample.bytes = bytes->second.value;
      if (median && sample.bytes == 0 && bytes != run.counters.end())
        sample.bytes = bytes->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::map<std::string, std::map<std::string, Total>> totals;
    size_t rounds = 0;
    for (auto& [name, sample] : samples_) {
      const auto last = name.rfind('/');
      const auto first = name.find('/');
      const auto second = name.find('/', first + 1);
      if (last == std::string::npos || second == std::string::npos || last <= second) continue;
      const std::string group = name.substr(0, second);  // operation/set
      const std::string input = name.substr(second + 1, last - second - 1);
      const std::string impl = name.substr(last + 1);
      std::sort(sample.seconds.begin(), sample.seconds.end());
      const size_t n = sample.seconds.size();
      rounds = std::max(rounds, n);
      if (n == 0 && sample.medians.empty()) continue;
      double median;
      if (n == 0) {
        median = sample.medians.front();
      } else if (n % 2 == 1) {
        median = sample.seconds[n / 2];
      } else {
        median = (sample.seconds[n / 2 - 1] + sample.seconds[n / 2]) / 2;
      }
      const std::string suffix = SizeSuffix(input);
      for (const std::string& g : {group, suffix.empty() ? std::string() : group + suffix}) {
        if (g.empty()) continue;
        auto& t = totals[g][impl];
        t.seconds += median;
        t.bytes += sample.bytes;
      }
    }
    if (rounds > 0) {
      std::printf("\nTotals (sum over every input of the set of the median of %zu round%s):\n",
                  rounds, rounds == 1 ? "" : "s");
    } else {
      std::printf("\nTotals (sum over every input of the set of the reported medians):\n");
    }
    for (const auto& [group, impls] : totals) {
      for (const auto& [impl, t] : impls) {
        std::printf("  %-26s %-17s %9.3f ms  %8.1f MB/s\n", group.c_str(), impl.c_str(),
                    t.seconds * 1e3, t.bytes / t.seconds / 1e6);
      }
      auto ours = impls.find("ours");
      if (ours == impls.end()) continue;
      for (const auto& [impl, t] : impls) {
        if (impl == "ours") continue;
        std::printf("  %-26s our time / %s's = %.3f\n", group.c_str(), impl.c_str(),
                    ours->second.seconds / t.seconds);
      }
    }
  }

 private:
  struct Sample {
    std::vector<double> seconds;
    std::vector<double> medians;  // the aggregate medians, when only they are reported
    double bytes = 0;
  };
  struct Total {
    double seconds = 0;
    double bytes = 0;
  };
  // "@4K" for a small input "elf.bin@4K" (a per-size group of its own), else nothing.
  static std::string SizeSuffix(const std::string& input) {
    const auto at = input.rfind('@');
    return at == std::string::npos ? std::string() : input.substr(at);
  }
  std::map<std::string, Sample> samples_;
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
