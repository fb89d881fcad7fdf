// `archive_bench curves [ROUNDS] [JOBS...]`: unpack (into an empty folder) and pack of the big
// archive for each thread count, in alternating rounds (the order of the counts reversed every
// other round, so that a change of the machine's load falls on all of them), and the median
// of each. Also the one-thread codec work both commands do (every entry inflated, or deflated,
// in memory) and the final flush of the packed archive to the disk, which pack includes and
// which is measured here on its own: a file of the archive's size written and synced.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "archive/big_archive.h"
#include "archive/bin_archive.h"
#include "archive/file_list.h"
#include "archive/pack.h"
#include "archive/unpack.h"
#include "deflate/codec.h"
#include "io/stream.h"

namespace binrepack::bench {

namespace {

namespace fs = std::filesystem;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string Load() {
  double load[3] = {0, 0, 0};
  if (FILE* file = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(file, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
    std::fclose(file);
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

double InflateAll(const BigArchive& archive) {
  MemoryStream output;
  const double start = Now();
  for (const auto& entry : archive.entries) {
    output.Clear();
    if (entry.compressed) {
      MemoryView source(entry.stored.data(), static_cast<int64_t>(entry.stored.size()));
      InflateDefault(source, output);
    } else {
      output.WriteExact(entry.stored.data(), static_cast<int64_t>(entry.stored.size()));
    }
  }
  return Now() - start;
}

double DeflateAll(const BigArchive& archive) {
  MemoryStream output;
  const double start = Now();
  for (const auto& entry : archive.entries) {
    output.Clear();
    if (entry.compressed) {
      MemoryView source(entry.content.data(), static_cast<int64_t>(entry.content.size()));
      DeflateDefault(source, output);
    } else {
      output.WriteExact(entry.content.data(), static_cast<int64_t>(entry.content.size()));
    }
  }
  return Now() - start;
}

// A file of `size` bytes written and flushed to the disk: what pack's commit adds.
double SyncOf(const fs::path& path, uint64_t size) {
  std::vector<uint8_t> bytes(1 << 20, 0x5A);
  FileStream file(path.string(), FileMode::kCreate);
  for (uint64_t left = size; left > 0;) {
    const uint64_t n = std::min<uint64_t>(left, bytes.size());
    file.WriteExact(bytes.data(), static_cast<int64_t>(n));
    left -= n;
  }
  const double start = Now();
  file.Sync();
  const double seconds = Now() - start;
  fs::remove(path);
  return seconds;
}

}  // namespace

int RunCurves(int argc, char** argv) {
  int rounds = argc >= 3 ? std::atoi(argv[2]) : 5;
  if (rounds <= 0) rounds = 5;
  std::vector<int> jobs;
  for (int i = 3; i < argc; ++i) jobs.push_back(std::atoi(argv[i]));
  if (jobs.empty()) {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    for (const int n : {1, 2, 4, 8}) {
      if (n < cores) jobs.push_back(n);
    }
    jobs.push_back(cores);
  }
  const BigArchive& big = SharedBigArchive();
  const fs::path scratch = BenchScratch();
  const fs::path archive = scratch / "curves.bin";
  const fs::path folder = scratch / "curves.bin_extract";
  const fs::path unpacked = scratch / "curves_unpacked";
  fs::copy_file(big.path, archive, fs::copy_options::overwrite_existing);
  NullObserver observer;
  {
    fs::remove_all(folder);
    UnpackOptions options;
    options.force = true;
    Unpack(archive, folder, observer, options);
  }
  const uint64_t archive_size = fs::file_size(archive);
  std::printf("archive: %zu entries, %llu bytes; %d rounds; load at start %s\n", big.entries.size(),
              static_cast<unsigned long long>(archive_size), rounds, Load().c_str());

  std::map<int, std::vector<double>> unpack_times, pack_times;
  std::vector<double> inflate_times, deflate_times, sync_times;
  for (int round = 0; round < rounds; ++round) {
    std::vector<int> order = jobs;
    if (round % 2) std::reverse(order.begin(), order.end());
    inflate_times.push_back(InflateAll(big));
    deflate_times.push_back(DeflateAll(big));
    sync_times.push_back(SyncOf(scratch / "curves_sync.tmp", archive_size));
    for (const int n : order) {
      fs::remove_all(unpacked);  // into an empty folder, as a first unpack
      UnpackOptions unpack_options;
      unpack_options.jobs = n;
      double start = Now();
      Unpack(archive, unpacked, observer, unpack_options);
      unpack_times[n].push_back(Now() - start);

      PackOptions pack_options;
      pack_options.jobs = n;
      start = Now();
      Pack(archive, folder, observer, pack_options);
      pack_times[n].push_back(Now() - start);
    }
    std::printf("round %d done, load %s\n", round + 1, Load().c_str());
    std::fflush(stdout);
  }
  fs::remove_all(unpacked);

  const double inflate = Median(inflate_times);
  const double deflate = Median(deflate_times);
  const double sync = Median(sync_times);
  std::printf(
      "codec work, one thread: inflate %.1f ms, deflate %.1f ms; final fsync of %llu "
      "bytes %.1f ms (medians)\n",
      inflate * 1000, deflate * 1000, static_cast<unsigned long long>(archive_size), sync * 1000);
  std::printf("%5s  %10s  %8s  %10s  %10s  %8s  %10s\n", "jobs", "unpack ms", "speedup",
              "vs inflate", "pack ms", "speedup", "vs deflate");
  const double unpack_one = Median(unpack_times[jobs.front()]);
  const double pack_one = Median(pack_times[jobs.front()]);
  for (const int n : jobs) {
    const double u = Median(unpack_times[n]);
    const double p = Median(pack_times[n]);
    std::printf("%5d  %10.1f  %8.2f  %10.2f  %10.1f  %8.2f  %10.2f\n", n, u * 1000, unpack_one / u,
                u / inflate, p * 1000, pack_one / p, p / deflate);
  }
  std::printf(
      "(pack's times include the final fsync; \"vs\" columns: time over the one-thread "
      "codec work)\nload at end %s\n",
      Load().c_str());
  return 0;
}

}  // namespace binrepack::bench
