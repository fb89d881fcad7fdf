// The one pool of worker threads: entries handled on several threads and finished one by one
// in their order (RunOrdered), or items done on several threads in no order (RunEach).
//
// Unpack, pack, verify and status do the same thing to every entry of an archive, and the
// entries do not depend on one another: the costly part (inflating, deflating, comparing) runs
// on worker threads, while everything whose order matters (appending to the new archive, giving
// an entry file its name, the file list, the observer) runs on the calling thread, strictly in
// entry order. The outputs are therefore the same bytes whatever the number of threads, and a
// failure or a stop is seen at the same entry as in a run on one thread: the first failing
// entry in order is the one reported, and the finished work of the entries after it is thrown
// away unfinished (an unpacked file that never got its name, compressed bytes never appended).
//
// Work is handed out in entry order. What may be in flight (between being started and being
// finished) is bounded three ways, the next entry to finish always starting so that the run
// never stalls: by bytes, the sizes of the entries in flight (the bytes each one's work reads)
// staying within `window_bytes`, so that one large entry holds back no more than its share of
// work and the threads go on with the smaller ones after it; by count, at most `window`
// entries (each may hold a descriptor); and by memory, each entry's cost (the bytes its
// result holds) adding up to at most `budget`.
//
// Small entries are handed out in batches: a worker takes the next entries in order together
// while their sizes add up to at most `batch_bytes` (and at most kMaxBatch of them, fewer
// towards the end of the run so that every thread gets some), does them one after the other,
// and hands their results back together; the calling thread takes every result that is ready
// at once. A hand-off between threads costs more than the work of a tiny entry.
//
// One thread runs the plain loop on the calling thread, with nothing started ahead. The image
// layer's checks and imports of a folder's files use RunEach.
//
// A thread that the system cannot start (no room for its stack under a limit on the address
// space, too many threads) does not end the run: it goes on with the threads that started, or
// on the calling thread alone, and says so through `warn`.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "io/error.h"

namespace binrepack {

// The most worker threads a run uses, whatever is asked for.
constexpr int kMaxJobs = 256;

// The threads a run uses: `jobs` when positive, otherwise the machine's cores; at least 1, at
// most kMaxJobs, and never more than there are entries.
int ResolveJobs(int jobs, size_t entry_count);

// At most `jobs` and at least 1, and no more than the descriptors the process may still open
// (ulimit -n) allow, `reserve` of them left for the rest, when every thread has one file open
// at a time.
int JobsWithinDescriptors(int jobs, size_t reserve);

// "only 3 of the 16 threads asked for could start (Resource temporarily unavailable): going on
// with 3", or with this thread alone when none did.
std::string FewerThreadsMessage(int started, int asked, const std::system_error& error);

// The most entries one worker takes at a time.
constexpr size_t kMaxBatch = 1024;

// The sizes of the entries in flight a run allows by default for each of its threads.
constexpr uint64_t kWindowBytesPerThread = 8 << 20;

// The sizes a batch adds up to at most by default.
constexpr uint64_t kBatchBytes = 64 << 10;

struct OrderedWorkSettings {
  int jobs = 1;
  // Entries between being started and being finished, at most; at least 1.
  size_t window = 1;
  // The most bytes in flight, by the sizes below (see above); 0 for no limit.
  uint64_t window_bytes = 0;
  // The bytes entry i's work reads (its stored data, its file); empty: every entry has none.
  std::function<uint64_t(size_t)> size;
  // The most bytes one batch adds up to; 0 for one entry at a time.
  uint64_t batch_bytes = kBatchBytes;
  // The most cost in flight (see above); 0 for no limit.
  uint64_t budget = 0;
  std::function<uint64_t(size_t)> cost;  // empty: every entry costs nothing
  // Tells an error of work(i) that the work done ahead of i's turn may have caused, such as a
  // disk filled by the files of later entries. When entry i's turn brings one while later
  // entries were started, the workers end, their results are dropped, and the run goes on from
  // entry i (its work done again) on the calling thread alone, as a run on one thread would:
  // the error then raised, if any, is the one such a run raises. Empty: no error is.
  std::function<bool(const std::exception_ptr&)> redo_alone;
  // Told, on the calling thread before the first entry, when fewer threads could start than
  // `jobs` (FewerThreadsMessage). Empty: nothing is said.
  std::function<void(const std::string&)> warn;
};

// Runs work(k) for k = 0 .. count - 1 on `jobs` threads, the calling thread one of them, each k
// once and in no fixed order, and returns once every call has ended. When calls raise, the
// exception of the lowest k that raised is raised then; the calls for the k above it may be
// left out. For work that needs no order (checks made before a run).
template <class Work>
void RunEach(size_t count, int jobs, Work work) {
  if (jobs <= 1 || count <= 1) {
    for (size_t k = 0; k < count; ++k) work(k);
    return;
  }
  std::atomic<size_t> next{0};
  std::mutex mutex;
  size_t failed = count;  // the lowest k that raised, under `mutex`
  std::atomic<size_t> failed_hint{count};
  std::exception_ptr error;
  auto run = [&]() {
    for (;;) {
      const size_t k = next.fetch_add(1, std::memory_order_relaxed);
      // Handed out in rising order: once past a failure, every later k is too.
      if (k >= count || k > failed_hint.load(std::memory_order_relaxed)) return;
      try {
        work(k);
      } catch (...) {
        std::lock_guard guard(mutex);
        if (k < failed) {
          failed = k;
          error = std::current_exception();
          failed_hint.store(k, std::memory_order_relaxed);
        }
      }
    }
  };
  {
    std::vector<std::jthread> threads;
    const size_t helpers = std::min<size_t>(static_cast<size_t>(jobs), count) - 1;
    threads.reserve(helpers);
    // A thread the system cannot start leaves its share to those that did.
    try {
      for (size_t t = 0; t < helpers; ++t) threads.emplace_back(run);
    } catch (const std::system_error&) {
    }
    run();
  }
  if (error) std::rethrow_exception(error);
}

// Runs work(i, state) for i = 0 .. count - 1, each worker with a `State` of its own, and
// finish(i, result) on the calling thread in the order of i. Before finishing entry i, asks
// stop(i); true ends the run there with RunCancelled. An exception from work(i) is raised on the
// calling thread when entry i's turn comes (unless settings.redo_alone takes it); one from
// finish(i) ends the run at once. Every worker has ended when this returns or raises.
template <class Result, class State, class Work, class Finish, class Stop>
void RunOrdered(size_t count, const OrderedWorkSettings& settings, Work work, Finish finish,
                Stop stop) {
  auto alone = [&]() {
    State state;
    for (size_t i = 0; i < count; ++i) {
      if (stop(i)) throw RunCancelled();
      Result result = work(i, state);
      finish(i, result);
    }
  };
  if (settings.jobs <= 1 || count <= 1) {
    alone();
    return;
  }

  struct Slot {
    std::optional<Result> result;
    std::exception_ptr error;
    bool ready = false;
  };
  const size_t window = std::max<size_t>(1, settings.window);
  // Entry k's result waits in slots[k % ring]: the entries in flight never span more.
  const size_t ring = std::min(window, count);
  const auto jobs = static_cast<size_t>(settings.jobs);
  auto cost_of = [&settings](size_t i) -> uint64_t { return settings.cost ? settings.cost(i) : 0; };
  auto size_of = [&settings](size_t i) -> uint64_t { return settings.size ? settings.size(i) : 0; };

  std::mutex mutex;
  std::condition_variable started_cv;   // workers wait here for an entry they may start
  std::condition_variable finished_cv;  // the calling thread waits here for entry `next_finish`
  std::vector<Slot> slots(ring);
  size_t next_start = 0;
  size_t next_finish = 0;
  uint64_t cost_in_flight = 0;
  uint64_t bytes_in_flight = 0;
  bool ending = false;

  // Under `mutex`: whether entry `next_start` may start now.
  auto may_start = [&]() {
    if (next_start >= count) return false;
    if (next_start >= next_finish + window) return false;
    if (next_start == next_finish) return true;
    if (settings.window_bytes != 0 &&
        bytes_in_flight + size_of(next_start) > settings.window_bytes) {
      return false;
    }
    return settings.budget == 0 || cost_in_flight + cost_of(next_start) <= settings.budget;
  };

  auto worker = [&]() {
    State state;
    std::vector<std::optional<Result>> results;
    std::vector<std::exception_ptr> errors;
    std::unique_lock lock(mutex);
    for (;;) {
      started_cv.wait(lock, [&] { return ending || next_start >= count || may_start(); });
      if (ending || next_start >= count) return;
      // The batch: the next entry, and those after it that may start too while their sizes
      // stay within the batch's bytes. Towards the end, and in a small window, the batches
      // shrink so that the entries left are shared between the threads.
      const size_t first = next_start;
      const size_t most = std::clamp<size_t>(
          std::min((count - first) / (2 * jobs), window / (2 * jobs)), 1, kMaxBatch);
      uint64_t batch_size = 0;
      do {
        const uint64_t size = size_of(next_start);
        if (next_start > first && batch_size + size > settings.batch_bytes) break;
        batch_size += size;
        bytes_in_flight += size;
        cost_in_flight += cost_of(next_start);
        ++next_start;
      } while (next_start - first < most && may_start());
      const size_t end = next_start;
      // Wakes one more worker only when there is more it may start: one wake-up per batch,
      // once the lock is free for it.
      const bool more = may_start();
      lock.unlock();
      if (more) started_cv.notify_one();
      results.clear();
      errors.clear();
      results.resize(end - first);
      errors.resize(end - first);
      for (size_t i = first; i < end; ++i) {
        try {
          results[i - first].emplace(work(i, state));
        } catch (...) {
          errors[i - first] = std::current_exception();
        }
      }
      lock.lock();
      for (size_t i = first; i < end; ++i) {
        Slot& slot = slots[i % ring];
        slot.result = std::move(results[i - first]);
        slot.error = errors[i - first];
        slot.ready = true;
      }
      if (first == next_finish) finished_cv.notify_one();
    }
  };

  std::vector<std::jthread> threads;
  // Declared after the threads, so that it runs first when the run ends in any way: it tells
  // every worker to take no new entry, and the threads' own end then waits for them.
  struct EndWorkers {
    std::mutex& mutex;
    bool& ending;
    std::condition_variable& started_cv;
    ~EndWorkers() {
      {
        std::lock_guard guard(mutex);
        ending = true;
      }
      started_cv.notify_all();
    }
  } end_workers{mutex, ending, started_cv};
  threads.reserve(jobs);
  for (int t = 0; t < settings.jobs; ++t) {
    try {
      threads.emplace_back(worker);
    } catch (const std::system_error& error) {
      if (settings.warn) settings.warn(FewerThreadsMessage(t, settings.jobs, error));
      break;
    }
  }
  if (threads.empty()) {
    alone();
    return;
  }

  // The results taken from their slots at once, finished one by one; the entries stay in
  // flight (their slots, costs and bytes held) until all of them are finished.
  std::vector<Slot> taken;
  for (size_t i = 0; i < count;) {
    if (stop(i)) throw RunCancelled();
    taken.clear();
    {
      std::unique_lock lock(mutex);
      finished_cv.wait(lock, [&] { return slots[i % ring].ready; });
      for (size_t k = i; k < next_start && slots[k % ring].ready; ++k) {
        taken.push_back(std::move(slots[k % ring]));
        slots[k % ring] = Slot{};
      }
    }
    uint64_t cost_done = 0;
    uint64_t bytes_done = 0;
    for (size_t n = 0; n < taken.size(); ++n) {
      const size_t k = i + n;
      if (n > 0 && stop(k)) throw RunCancelled();
      Slot& slot = taken[n];
      if (slot.error && settings.redo_alone && settings.redo_alone(slot.error)) {
        bool started_later;
        {
          std::lock_guard guard(mutex);
          started_later = next_start > k + 1;
          ending = true;
        }
        if (started_later) {
          started_cv.notify_all();
          threads.clear();  // waits for every worker
          taken.clear();    // the later entries' results, dropped unfinished
          slots.clear();
          State state;
          for (size_t r = k; r < count; ++r) {
            if (r != k && stop(r)) throw RunCancelled();
            Result redone = work(r, state);
            finish(r, redone);
          }
          return;
        }
      }
      if (slot.error) std::rethrow_exception(slot.error);
      finish(k, *slot.result);
      slot.result.reset();
      cost_done += cost_of(k);
      bytes_done += size_of(k);
    }
    i += taken.size();
    {
      std::lock_guard guard(mutex);
      next_finish = i;
      cost_in_flight -= cost_done;
      bytes_in_flight -= bytes_done;
    }
    started_cv.notify_one();
  }
}

}  // namespace binrepack
