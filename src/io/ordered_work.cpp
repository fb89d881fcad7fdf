/*
 * Settles how many threads a run gets and words the warning for when fewer could start.
 */
#include "io/ordered_work.h"

#include "io/descriptor_stream.h"

namespace binrepack {

int ResolveJobs(int jobs, size_t entry_count) {
  // hardware_concurrency() may return 0 when the count is unknown; the clamp makes that 1.
  if (jobs <= 0) jobs = static_cast<int>(std::thread::hardware_concurrency());
  jobs = std::clamp(jobs, 1, kMaxJobs);
  // With 8 jobs, 3 entries give 3 threads, and 0 entries still give 1.
  if (entry_count < static_cast<size_t>(jobs))
    jobs = static_cast<int>(std::max<size_t>(1, entry_count));
  return jobs;
}

int JobsWithinDescriptors(int jobs, size_t reserve) {
  // No spare descriptor still counts as one, so the run keeps one thread.
  const size_t spare = std::max<size_t>(SpareDescriptors(reserve), 1);
  return static_cast<int>(std::clamp<size_t>(spare, 1, static_cast<size_t>(std::max(jobs, 1))));
}

std::string FewerThreadsMessage(int started, int asked, const std::system_error& error) {
  std::string reason = error.code().message();
  std::string text = (started == 0 ? std::string("no") : "only " + std::to_string(started)) +
                     " of the " + std::to_string(asked) + " threads asked for could start (" +
                     reason + "): going on with ";
  return text + (started == 0 ? std::string("this thread alone") : std::to_string(started));
}

}  // namespace binrepack
