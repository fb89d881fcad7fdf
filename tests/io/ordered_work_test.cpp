// The one pool of worker threads: work done on several threads, finished in order, the first
// failure in order raised, a stop between items, a window of items and of bytes, batches of
// small items, and a budget of what is in flight.
// Named Parallel* so that the ThreadSanitizer run takes them.
#include "io/ordered_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace binrepack {
namespace {

struct Failed : std::runtime_error {
  explicit Failed(size_t k) : std::runtime_error("item " + std::to_string(k)) {}
};

struct DiskFilled : std::runtime_error {
  DiskFilled() : std::runtime_error("disk full") {}
};

TEST(ParallelWork, RunOrderedFinishesInOrderAndKeepsWithinItsWindow) {
  constexpr size_t kCount = 300;
  for (const int jobs : {1, 2, 8}) {
    SCOPED_TRACE(jobs);
    OrderedWorkSettings settings;
    settings.jobs = jobs;
    settings.window = 5;
    std::atomic<size_t> finished{0};
    std::atomic<bool> ahead{false};  // an item started further ahead than the window allows
    std::vector<size_t> order;
    RunOrdered<size_t, int>(
        kCount, settings,
        [&](size_t i, int&) {
          if (i > finished.load() + settings.window) ahead = true;
          return i * i;
        },
        [&](size_t i, size_t result) {
          EXPECT_EQ(result, i * i);
          order.push_back(i);
          finished = i + 1;
        },
        [](size_t) { return false; });
    EXPECT_FALSE(ahead);
    ASSERT_EQ(order.size(), kCount);
    for (size_t i = 0; i < kCount; ++i) ASSERT_EQ(order[i], i);
  }
}

TEST(ParallelWork, RunOrderedRaisesTheFirstFailureInOrderAndStopsBetweenItems) {
  for (const int jobs : {1, 6}) {
    SCOPED_TRACE(jobs);
    OrderedWorkSettings settings;
    settings.jobs = jobs;
    settings.window = 16;
    std::vector<size_t> finished;
    const auto work = [](size_t i, int&) {
      // The later failure comes first in time whenever both run at once.
      if (i == 40) throw Failed(i);
      if (i == 25) {
        std::this_thread::yield();
        throw Failed(i);
      }
      return i;
    };
    const auto finish = [&](size_t i, size_t) { finished.push_back(i); };
    try {
      RunOrdered<size_t, int>(100, settings, work, finish, [](size_t) { return false; });
      ADD_FAILURE() << "no failure";
    } catch (const Failed& e) {
      EXPECT_STREQ(e.what(), "item 25");
    }
    EXPECT_EQ(finished.size(), 25u);

    finished.clear();
    const auto same = [](size_t i, int&) { return i; };
    const auto stop_at_7 = [](size_t i) { return i == 7; };
    EXPECT_THROW((RunOrdered<size_t, int>(100, settings, same, finish, stop_at_7)), RunCancelled);
    EXPECT_EQ(finished, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6}));
  }
}

TEST(ParallelWork, RunOrderedStartsWithinItsBudgetUnlessAnItemIsAlone) {
  OrderedWorkSettings settings;
  settings.jobs = 8;
  settings.window = 32;
  settings.budget = 100;
  // Items cost 30, and every tenth 150: more than the whole budget.
  settings.cost = [](size_t i) -> uint64_t { return i % 10 == 9 ? 150 : 30; };
  std::mutex mutex;
  uint64_t running_cost = 0;
  int running = 0;
  bool over = false;
  RunOrdered<int, int>(
      200, settings,
      [&](size_t i, int&) {
        {
          std::lock_guard guard(mutex);
          running_cost += settings.cost(i);
          ++running;
          if (running_cost > settings.budget && running > 1) over = true;
        }
        std::this_thread::yield();
        std::lock_guard guard(mutex);
        running_cost -= settings.cost(i);
        --running;
        return 0;
      },
      [](size_t, int) {}, [](size_t) { return false; });
  EXPECT_FALSE(over);
}

// What is in flight is bounded by the sizes of the items: a large item holds back no more than
// its bytes' worth, and the next item to finish starts even when it alone is over the bytes.
TEST(ParallelWork, RunOrderedKeepsTheBytesInFlightWithinItsWindow) {
  constexpr size_t kCount = 3000;
  std::vector<uint64_t> sizes(kCount);
  for (size_t i = 0; i < kCount; ++i) sizes[i] = i % 97 == 5 ? 5000 : 10 + i % 300;
  std::vector<uint64_t> before(kCount + 1, 0);  // the sizes of the items before i
  for (size_t i = 0; i < kCount; ++i) before[i + 1] = before[i] + sizes[i];
  for (const int jobs : {2, 8}) {
    SCOPED_TRACE(jobs);
    OrderedWorkSettings settings;
    settings.jobs = jobs;
    settings.window = kCount;
    settings.window_bytes = 2000;
    settings.batch_bytes = 400;
    settings.size = [&sizes](size_t i) { return sizes[i]; };
    std::atomic<size_t> finished{0};
    std::atomic<bool> over{false};
    std::vector<size_t> order;
    RunOrdered<size_t, int>(
        kCount, settings,
        [&](size_t i, int&) {
          // Every item from the next to finish to this one is in flight.
          const size_t first = finished.load();
          if (i > first && before[i + 1] - before[first] > settings.window_bytes) over = true;
          return i + 1;
        },
        [&](size_t i, size_t result) {
          EXPECT_EQ(result, i + 1);
          order.push_back(i);
          finished = i + 1;
        },
        [](size_t) { return false; });
    EXPECT_FALSE(over);
    ASSERT_EQ(order.size(), kCount);
    for (size_t i = 0; i < kCount; ++i) ASSERT_EQ(order[i], i);
  }
}

// Small items go to a worker together, up to the batch's bytes: while the first item waits,
// the other thread's first item is the one after the first batch, and the items between are
// done by the first item's worker.
TEST(ParallelWork, RunOrderedHandsOutSmallItemsInBatches) {
  struct Case {
    uint64_t batch_bytes;
    size_t expected_second;  // the first item the other worker takes
  };
  // Items of 10 bytes: 10 of them fill a batch of 100; a batch of 0 holds one item; a batch of
  // a million bytes is cut at kMaxBatch items.
  constexpr size_t kCount = 10000;
  for (const Case c : {Case{100, 10}, Case{0, 1}, Case{1000000, kMaxBatch}}) {
    SCOPED_TRACE(c.batch_bytes);
    OrderedWorkSettings settings;
    settings.jobs = 2;
    settings.window = kCount;
    settings.batch_bytes = c.batch_bytes;
    settings.size = [](size_t) -> uint64_t { return 10; };
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<size_t> second;  // the first item started on another worker than item 0's
    int* first_state = nullptr;
    std::vector<size_t> on_first_worker;
    RunOrdered<size_t, int>(
        kCount, settings,
        [&](size_t i, int& state) {
          std::unique_lock lock(mutex);
          if (i == 0) {
            first_state = &state;
            // Waits until the other worker has taken something (bounded, so a fault fails
            // instead of hanging: the item after the batch is always free to start).
            cv.wait_for(lock, std::chrono::seconds(20), [&] { return second.has_value(); });
          } else if (&state != first_state && !second) {
            second = i;
            cv.notify_all();
          }
          if (&state == first_state) on_first_worker.push_back(i);
          return i;
        },
        [](size_t, size_t) {}, [](size_t) { return false; });
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, c.expected_second);
    ASSERT_GE(on_first_worker.size(), c.expected_second);
    for (size_t i = 0; i < c.expected_second; ++i) EXPECT_EQ(on_first_worker[i], i);
  }
}

// A failure that the work started ahead may have caused (a disk filled by later items) is
// taken again on the calling thread alone, from that item on.
TEST(ParallelWork, RunOrderedRedoesAloneWhatTheWorkAheadMayHaveCaused) {
  OrderedWorkSettings settings;
  settings.jobs = 4;
  settings.window = 8;
  settings.redo_alone = [](const std::exception_ptr& error) {
    try {
      std::rethrow_exception(error);
    } catch (const DiskFilled&) {
      return true;
    } catch (...) {
      return false;
    }
  };
  std::mutex mutex;
  std::condition_variable cv;
  size_t highest_started = 0;
  std::atomic<int> tries_of_3{0};
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<size_t> finished;
  std::vector<std::thread::id> redone_on;
  RunOrdered<size_t, int>(
      20, settings,
      [&](size_t i, int&) {
        {
          std::lock_guard guard(mutex);
          highest_started = std::max(highest_started, i);
        }
        cv.notify_all();
        if (i == 3 && tries_of_3++ == 0) {
          // Fails once entry 4 has started beside it.
          std::unique_lock lock(mutex);
          cv.wait(lock, [&] { return highest_started >= 4; });
          throw DiskFilled();
        }
        if (i >= 3 && tries_of_3 > 1) redone_on.push_back(std::this_thread::get_id());
        return i;
      },
      [&](size_t i, size_t) { finished.push_back(i); }, [](size_t) { return false; });
  EXPECT_EQ(tries_of_3, 2);
  ASSERT_EQ(finished.size(), 20u);
  for (size_t i = 0; i < finished.size(); ++i) EXPECT_EQ(finished[i], i);
  EXPECT_EQ(redone_on.size(), 17u);
  for (const auto& id : redone_on) EXPECT_EQ(id, caller);
}

TEST(ParallelWork, RunEachDoesEveryItemOnceAndRaisesTheLowestFailure) {
  for (const int jobs : {1, 3, 16}) {
    SCOPED_TRACE(jobs);
    std::vector<std::atomic<int>> done(500);
    RunEach(done.size(), jobs, [&](size_t k) { ++done[k]; });
    for (size_t k = 0; k < done.size(); ++k) ASSERT_EQ(done[k], 1) << k;

    try {
      RunEach(500, jobs, [](size_t k) {
        if (k == 333 || k == 120 || k == 499) throw Failed(k);
      });
      ADD_FAILURE() << "no failure";
    } catch (const Failed& e) {
      EXPECT_STREQ(e.what(), "item 120");
    }
  }
}

TEST(OrderedWork, ThreadCountsAndTheMessageWhenFewerStart) {
  EXPECT_EQ(ResolveJobs(4, 100), 4);
  EXPECT_EQ(ResolveJobs(8, 3), 3);  // no more threads than items
  EXPECT_EQ(ResolveJobs(8, 0), 1);
  EXPECT_EQ(ResolveJobs(100000, 100000), kMaxJobs);
  EXPECT_GE(ResolveJobs(0, 100000), 1);  // one per core
  EXPECT_EQ(JobsWithinDescriptors(0, 0), 1);
  EXPECT_EQ(JobsWithinDescriptors(5, 1 << 30), 1);  // the reserve takes every descriptor
  const std::system_error again(std::make_error_code(std::errc::resource_unavailable_try_again));
  const std::string reason = again.code().message();
  EXPECT_EQ(FewerThreadsMessage(3, 16, again),
            "only 3 of the 16 threads asked for could start (" + reason + "): going on with 3");
  EXPECT_EQ(FewerThreadsMessage(0, 16, again), "no of the 16 threads asked for could start (" +
                                                   reason + "): going on with this thread alone");
}

}  // namespace
}  // namespace binrepack
