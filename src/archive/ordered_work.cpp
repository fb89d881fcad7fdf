/*
 * Settles how many threads a run uses.
 */
#include "archive/ordered_work.h"

namespace binrepack {

int ResolveJobs(int jobs, size_t entry_count) {
  if (jobs <= 0) jobs = static_cast<int>(std::thread::hardware_concurrency());
  // hardware_concurrency may return 0 when unknown; this lifts it to 1.
  jobs = std::clamp(jobs, 1, kMaxJobs);
  if (entry_count < static_cast<size_t>(jobs))
    jobs = static_cast<int>(std::max<size_t>(1, entry_count));
  return jobs;
}

}  // namespace binrepack
