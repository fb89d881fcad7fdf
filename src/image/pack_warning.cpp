#include "image/pack_warning.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "image/image_files.h"
#include "image/png.h"
#include "image/tim.h"
#include "io/error.h"
#include "io/ordered_work.h"

namespace binrepack {

namespace fs = std::filesystem;

namespace {

// The files read at once hold at most about this much: each thread reads files up to its share
// (from 1 to 8 MiB), and a larger one waits to be read alone.
constexpr uintmax_t kSharedReadMemory = 64 << 20;

// Descriptors left for the rest of the process while the files are judged.
constexpr size_t kReservedDescriptors = 10;

// What is wrong with the regular file as a TIM, or nothing when it is one or cannot be read.
// Only the first bytes are read of a file whose headers lie within them.
std::optional<NonTimFile> Judge(const CompressedEntryFile& file) {
  try {
    if (HasPngSignature(ReadFileStart(file.path, 8))) return NonTimFile{file, true, ""};
    CheckTimFile(file.path);
  } catch (const TimTooLargeError& e) {
    return NonTimFile{file, false, e.what()};
  } catch (const TimFormatError& e) {
    // The caller says "is not a well-formed TIM"; the error's own opening says it too.
    std::string reason = e.what();
    constexpr std::string_view kOpening = "not a well-formed TIM: ";
    if (reason.starts_with(kOpening)) reason.erase(0, kOpening.size());
    return NonTimFile{file, false, std::move(reason)};
  } catch (const Error&) {
    return std::nullopt;  // unreadable: pack itself says why
  }
  return std::nullopt;
}

}  // namespace

std::vector<NonTimFile> FindNonTimFiles(const std::vector<CompressedEntryFile>& files, int jobs) {
  // Each thread has one file open at a time: no more threads than descriptors the process may
  // still open (ulimit -n), or a file would go unjudged for want of one.
  jobs = JobsWithinDescriptors(ResolveJobs(jobs, files.size()), kReservedDescriptors);
  const uintmax_t shared_limit = std::clamp<uintmax_t>(
      kSharedReadMemory / static_cast<uintmax_t>(jobs), uintmax_t{1} << 20, uintmax_t{8} << 20);
  std::vector<std::optional<NonTimFile>> verdicts(files.size());
  // Each file is judged on its own, so the threads take them in turn; the verdicts keep the
  // files' order, and a failure raised is that of the first file in order that failed. The
  // large files are left for the end, one at a time, so memory stays within the threads' count
  // times the limit.
  std::vector<size_t> large;
  std::mutex large_mutex;
  RunEach(files.size(), jobs, [&](size_t k) {
    // Its length, known for a regular file only (a link followed): anything else is left.
    std::error_code error;
    const uintmax_t size = fs::file_size(files[k].path, error);
    if (error) return;
    if (size > shared_limit) {
      std::lock_guard guard(large_mutex);
      large.push_back(k);
      return;
    }
    verdicts[k] = Judge(files[k]);
  });
  std::sort(large.begin(), large.end());
  for (const size_t k : large) verdicts[k] = Judge(files[k]);
  std::vector<NonTimFile> found;
  for (auto& verdict : verdicts) {
    if (verdict) found.push_back(std::move(*verdict));
  }
  return found;
}

}  // namespace binrepack
