// `archive_bench curves [ROUNDS] [JOBS...]`: unpack (into an empty folder) and pack of the big
// archive for each thread count, in alternating rounds (the order of the counts reversed every
// other round, so that a change of the machine's load falls on all of them), and the median
// of each, in wall time and in the process's CPU time. Also the one-thread codec work both
// commands do (every entry inflated, or deflated, in memory), libdeflate at level 6 over the
// same compressed entries on one thread (pack on all threads is meant to beat it), and the
// final flush of the packed archive to the disk, which pack includes and which is measured
// here on its own: a file of the archive's size written and synced.
//
// `archive_bench unpack-overhead [ROUNDS]`: one-thread unpack against its inflate work only.
// `archive_bench deflate-scaling [ROUNDS] [THREADS...]`: the deflate work alone on N threads.
// `archive_bench pack-check [ROUNDS]`: one-thread pack with and without checking what it wrote.
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include "io/backup.h"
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

// The calling thread's CPU time: what a one-thread run spends, whatever else the machine runs
// (a thread that waits for a core loses wall time, not CPU time).
double ThreadCpu() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// When a run got past its checks (Planned) and finished its last entry: what comes before the
// first and after the last is the run's serial part, whatever the thread count.
class StageClock final : public ArchiveObserver {
 public:
  void Start() { start_ = planned_ = last_ = Now(); }
  void Planned(const std::vector<uint64_t>&) override { planned_ = Now(); }
  void EntryFinished(const EntryDone&) override { last_ = Now(); }
  double Before() const { return planned_ - start_; }
  double After(double end) const { return end - last_; }

 private:
  double start_ = 0, planned_ = 0, last_ = 0;
};

// The process's CPU time, every thread's (those that ended too).
double ProcessCpu() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Wall and CPU time of one call.
struct Timed {
  double wall = 0;
  double cpu = 0;
};

template <class Call>
Timed TimeOf(Call call) {
  const double wall = Now();
  const double cpu = ThreadCpu();
  call();
  return {Now() - wall, ThreadCpu() - cpu};
}

// libdeflate at level 6 over the entries pack deflates, on one thread, each followed by its
// CRC-32 when `with_crc` (ours computes one of every entry).
double LibdeflateAll(const BigArchive& archive, bool with_crc) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
  std::vector<uint8_t> out;
  uint32_t crc = 0;
  const double start = Now();
  for (const auto& entry : archive.entries) {
    if (!entry.compressed) continue;
    out.resize(libdeflate_deflate_compress_bound(compressor, entry.content.size()));
    if (libdeflate_deflate_compress(compressor, entry.content.data(), entry.content.size(),
                                    out.data(), out.size()) == 0) {
      std::fprintf(stderr, "libdeflate could not compress an entry\n");
      std::exit(1);
    }
    if (with_crc) crc ^= libdeflate_crc32(0, entry.content.data(), entry.content.size());
  }
  const double seconds = Now() - start;
  libdeflate_free_compressor(compressor);
  if (crc == 0x12345678) std::printf(" ");  // keeps the checksums from being left out
  return seconds;
}

double InflateAll(const BigArchive& archive) {
  MemoryStream output;
  const double start = Now();
  InflateEntries(archive, output);
  return Now() - start;
}

double DeflateAll(const BigArchive& archive) {
  MemoryStream output;
  const double start = Now();
  DeflateEntries(archive, output);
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

// `archive_bench unpack-overhead [ROUNDS]`: one-thread unpack into an empty folder against the
// same inflate work in memory, alternating in every round: the medians of both and of the
// rounds' ratios, in wall and in CPU time.
int RunUnpackOverhead(int argc, char** argv) {
  int rounds = argc >= 3 ? std::atoi(argv[2]) : 15;
  if (rounds <= 0) rounds = 15;
  const BigArchive& big = SharedBigArchive();
  const fs::path unpacked = BenchScratch() / "overhead_unpacked";
  NullObserver observer;
  std::vector<double> inflate_wall, inflate_cpu, unpack_wall, unpack_cpu, wall_ratio, cpu_ratio;
  for (int round = 0; round < rounds; ++round) {
    fs::remove_all(unpacked);
    UnpackOptions options;
    options.jobs = 1;
    Timed unpack, inflate;
    // The order changes every round, so that neither always follows the other.
    if (round % 2) inflate = TimeOf([&] { InflateAll(big); });
    unpack = TimeOf([&] { Unpack(big.path, unpacked, observer, options); });
    if (round % 2 == 0) inflate = TimeOf([&] { InflateAll(big); });
    inflate_wall.push_back(inflate.wall);
    inflate_cpu.push_back(inflate.cpu);
    unpack_wall.push_back(unpack.wall);
    unpack_cpu.push_back(unpack.cpu);
    wall_ratio.push_back(unpack.wall / inflate.wall);
    cpu_ratio.push_back(unpack.cpu / inflate.cpu);
  }
  fs::remove_all(unpacked);
  std::printf(
      "one-thread unpack of %zu entries into an empty folder, %d rounds (medians): wall %.1f ms "
      "against inflate's %.1f (ratio of the rounds %.3f); CPU %.1f ms against %.1f (ratio %.3f)\n",
      big.entries.size(), rounds, Median(unpack_wall) * 1000, Median(inflate_wall) * 1000,
      Median(wall_ratio), Median(unpack_cpu) * 1000, Median(inflate_cpu) * 1000, Median(cpu_ratio));
  return 0;
}

// `archive_bench pack-check [ROUNDS]`: one-thread pack with and without the decoding of every
// compressed entry it has just written (PackOptions::check_compressed), alternating which goes
// first in every round: the medians of both and of the rounds' ratios, in wall and CPU time.
int RunPackCheck(int argc, char** argv) {
  int rounds = argc >= 3 ? std::atoi(argv[2]) : 11;
  if (rounds <= 0) rounds = 11;
  const BigArchive& big = SharedBigArchive();
  const fs::path scratch = BenchScratch();
  const fs::path archive = scratch / "check.bin";
  const fs::path folder = scratch / "check.bin_extract";
  fs::copy_file(big.path, archive, fs::copy_options::overwrite_existing);
  NullObserver observer;
  {
    fs::remove_all(folder);
    UnpackOptions options;
    options.force = true;
    Unpack(archive, folder, observer, options);
  }
  std::printf("archive: %zu entries; %d rounds; load at start %s\n", big.entries.size(), rounds,
              Load().c_str());
  std::vector<double> with_wall, without_wall, with_cpu, without_cpu, wall_ratio, cpu_ratio;
  auto pack = [&](bool check) {
    PackOptions options;
    options.jobs = 1;
    options.check_compressed = check;
    return TimeOf([&] { Pack(archive, folder, observer, options); });
  };
  for (int round = 0; round < rounds; ++round) {
    Timed with, without;
    if (round % 2) {
      with = pack(true);
      without = pack(false);
    } else {
      without = pack(false);
      with = pack(true);
    }
    with_wall.push_back(with.wall);
    without_wall.push_back(without.wall);
    with_cpu.push_back(with.cpu);
    without_cpu.push_back(without.cpu);
    wall_ratio.push_back(with.wall / without.wall);
    cpu_ratio.push_back(with.cpu / without.cpu);
  }
  fs::remove_all(folder);
  fs::remove(archive);
  std::printf(
      "one-thread pack with the check: wall %.1f ms against %.1f without (ratio of the rounds "
      "%.3f); CPU %.1f ms against %.1f (ratio %.3f); load at end %s\n",
      Median(with_wall) * 1000, Median(without_wall) * 1000, Median(wall_ratio),
      Median(with_cpu) * 1000, Median(without_cpu) * 1000, Median(cpu_ratio), Load().c_str());
  return 0;
}

// `archive_bench deflate-scaling [ROUNDS] [THREADS...]`: the entries pack deflates, shared out
// among N threads (thread t takes every N-th one, in memory, nothing else), for each N in
// alternating rounds: the wall time's speedup over one thread and the threads' CPU time
// against one thread's. What the machine itself allows pack on N threads, without files,
// order or appends.
int RunDeflateScaling(int argc, char** argv) {
  int rounds = argc >= 3 ? std::atoi(argv[2]) : 5;
  if (rounds <= 0) rounds = 5;
  std::vector<int> counts;
  for (int i = 3; i < argc; ++i) counts.push_back(std::max(1, std::atoi(argv[i])));
  if (counts.empty()) counts = {1, 2, 4, 8, static_cast<int>(std::thread::hardware_concurrency())};
  const BigArchive& big = SharedBigArchive();
  std::vector<size_t> compressed;
  for (size_t k = 0; k < big.entries.size(); ++k) {
    if (big.entries[k].compressed) compressed.push_back(k);
  }
  std::map<int, std::vector<double>> wall, cpu;
  for (int round = 0; round < rounds; ++round) {
    std::vector<int> order = counts;
    if (round % 2) std::reverse(order.begin(), order.end());
    for (const int n : order) {
      std::vector<double> thread_cpu(static_cast<size_t>(n));
      const double start = Now();
      {
        std::vector<std::jthread> threads;
        for (int t = 0; t < n; ++t) {
          threads.emplace_back([&, t] {
            const double begin = ThreadCpu();
            MemoryStream output;
            for (size_t m = static_cast<size_t>(t); m < compressed.size();
                 m += static_cast<size_t>(n)) {
              const auto& entry = big.entries[compressed[m]];
              output.Clear();
              MemoryView source(entry.content.data(), static_cast<int64_t>(entry.content.size()));
              DeflateDefault(source, output);
            }
            thread_cpu[static_cast<size_t>(t)] = ThreadCpu() - begin;
          });
        }
      }
      wall[n].push_back(Now() - start);
      double sum = 0;
      for (const double c : thread_cpu) sum += c;
      cpu[n].push_back(sum);
    }
    std::printf("round %d done, load %s\n", round + 1, Load().c_str());
    std::fflush(stdout);
  }
  const int first = counts.front();
  std::printf("%8s  %10s  %8s  %10s  %12s\n", "threads", "wall ms", "speedup", "CPU ms",
              "CPU growth");
  for (const int n : counts) {
    std::printf("%8d  %10.1f  %8.2f  %10.1f  %12.3f\n", n, Median(wall[n]) * 1000,
                Median(wall[first]) / Median(wall[n]), Median(cpu[n]) * 1000,
                Median(cpu[n]) / Median(cpu[first]));
  }
  return 0;
}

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

  std::map<int, std::vector<double>> unpack_times, pack_times, unpack_cpu, pack_cpu;
  std::map<int, std::vector<double>> unpack_before, unpack_after, pack_before, pack_after;
  std::vector<double> inflate_times, deflate_times, inflate_cpu, deflate_cpu, sync_times;
  std::vector<double> orig_times;  // the first pack's ARCHIVE.orig, a hard link
  std::vector<double> libdeflate_times, libdeflate_crc_times;
  for (int round = 0; round < rounds; ++round) {
    std::vector<int> order = jobs;
    if (round % 2) std::reverse(order.begin(), order.end());
    const Timed inflate = TimeOf([&] { InflateAll(big); });
    inflate_times.push_back(inflate.wall);
    inflate_cpu.push_back(inflate.cpu);
    const Timed deflate = TimeOf([&] { DeflateAll(big); });
    deflate_times.push_back(deflate.wall);
    deflate_cpu.push_back(deflate.cpu);
    libdeflate_times.push_back(LibdeflateAll(big, false));
    libdeflate_crc_times.push_back(LibdeflateAll(big, true));
    sync_times.push_back(SyncOf(scratch / "curves_sync.tmp", archive_size));
    {
      const double start = Now();
      const auto orig = KeepOriginal(archive);
      orig_times.push_back(Now() - start);
      if (orig) fs::remove(*orig);
    }
    for (const int n : order) {
      fs::remove_all(unpacked);  // into an empty folder, as a first unpack
      UnpackOptions unpack_options;
      unpack_options.jobs = n;
      StageClock clock;
      double cpu = ProcessCpu();
      clock.Start();
      const double start_unpack = Now();
      Unpack(archive, unpacked, clock, unpack_options);
      double end = Now();
      unpack_times[n].push_back(end - start_unpack);
      unpack_cpu[n].push_back(ProcessCpu() - cpu);
      unpack_before[n].push_back(clock.Before());
      unpack_after[n].push_back(clock.After(end));

      PackOptions pack_options;
      pack_options.jobs = n;
      cpu = ProcessCpu();
      clock.Start();
      const double start_pack = Now();
      Pack(archive, folder, clock, pack_options);
      end = Now();
      pack_times[n].push_back(end - start_pack);
      pack_cpu[n].push_back(ProcessCpu() - cpu);
      pack_before[n].push_back(clock.Before());
      pack_after[n].push_back(clock.After(end));
    }
    std::printf("round %d done, load %s\n", round + 1, Load().c_str());
    std::fflush(stdout);
  }
  fs::remove_all(unpacked);

  const double inflate = Median(inflate_times);
  const double deflate = Median(deflate_times);
  const double sync = Median(sync_times);
  std::printf(
      "codec work, one thread: inflate %.1f ms (CPU %.1f), deflate %.1f ms (CPU %.1f); final "
      "fsync of %llu bytes %.1f ms; keeping ARCHIVE.orig (a hard link, made by the first pack "
      "only, not in the pack times below) %.3f ms (medians)\n",
      inflate * 1000, Median(inflate_cpu) * 1000, deflate * 1000, Median(deflate_cpu) * 1000,
      static_cast<unsigned long long>(archive_size), sync * 1000, Median(orig_times) * 1000);
  std::printf("%5s  %10s  %8s  %10s  %8s  %10s  %8s  %10s  %8s\n", "jobs", "unpack ms", "speedup",
              "vs inflate", "CPU ms", "pack ms", "speedup", "vs deflate", "CPU ms");
  const double unpack_one = Median(unpack_times[jobs.front()]);
  const double pack_one = Median(pack_times[jobs.front()]);
  for (const int n : jobs) {
    const double u = Median(unpack_times[n]);
    const double p = Median(pack_times[n]);
    std::printf("%5d  %10.1f  %8.2f  %10.2f  %8.1f  %10.1f  %8.2f  %10.2f  %8.1f\n", n, u * 1000,
                unpack_one / u, u / inflate, Median(unpack_cpu[n]) * 1000, p * 1000, pack_one / p,
                p / deflate, Median(pack_cpu[n]) * 1000);
  }
  std::printf(
      "(pack's times include the final fsync; \"vs\" columns: time over the one-thread "
      "codec work; CPU: the process's, all threads)\n");
  std::printf("serial parts, ms: before the first entry (scan, list, checks) and after the last\n");
  std::printf("%5s  %14s  %13s  %14s  %13s\n", "jobs", "unpack before", "unpack after",
              "pack before", "pack after");
  for (const int n : jobs) {
    std::printf("%5d  %14.1f  %13.1f  %14.1f  %13.1f\n", n, Median(unpack_before[n]) * 1000,
                Median(unpack_after[n]) * 1000, Median(pack_before[n]) * 1000,
                Median(pack_after[n]) * 1000);
  }
  if (jobs.front() == 1) {
    // A one-thread run's CPU time against its codec work's: the overhead of everything else
    // (system calls, scan, list), little disturbed by other programs.
    std::printf("one thread, CPU time over the codec work's: unpack %.3f, pack %.3f\n",
                Median(unpack_cpu[1]) / Median(inflate_cpu),
                Median(pack_cpu[1]) / Median(deflate_cpu));
  }
  const int most = *std::max_element(jobs.begin(), jobs.end());
  const double libdeflate = Median(libdeflate_times);
  const double libdeflate_crc = Median(libdeflate_crc_times);
  std::printf(
      "pack on %d threads %.1f ms against libdeflate level 6 over the same compressed entries on "
      "one thread %.1f ms (%.1f ms with its CRC-32): pack takes %.2f (%.2f) of its time\n",
      most, Median(pack_times[most]) * 1000, libdeflate * 1000, libdeflate_crc * 1000,
      Median(pack_times[most]) / libdeflate, Median(pack_times[most]) / libdeflate_crc);
  std::printf("load at end %s\n", Load().c_str());
  return 0;
}

}  // namespace binrepack::bench
