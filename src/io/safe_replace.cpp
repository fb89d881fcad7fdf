#include "io/safe_replace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <system_error>

#include "io/error.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace binrepack {

namespace {

namespace fs = std::filesystem;

// Creates a file of a name nobody uses yet in `folder`, beginning with `base`, and returns its
// path.
fs::path CreateUniqueFile(const fs::path& folder, const std::string& base) {
  static const char kDigits[] = "0123456789abcdef";
  std::random_device seed;
  std::mt19937_64 random(static_cast<uint64_t>(seed()) << 32 ^ seed());
  int error = 0;
  fs::path candidate;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix;
    for (uint64_t bits = random(), i = 0; i < 12; ++i, bits >>= 4) suffix += kDigits[bits & 15];
    candidate = folder / (base + "." + suffix + ".tmp");
    // "x": fails when the file exists, so another writer's file is never taken over.
    if (std::FILE* file = std::fopen(candidate.string().c_str(), "wbx")) {
      std::fclose(file);
      return candidate;
    }
    error = errno;
    if (error != EEXIST) break;
  }
  throw FileCreateError(candidate.string(), std::strerror(error));
}

#ifndef _WIN32
// Makes a rename in `folder` durable; a failure here no longer matters to the file's content.
void SyncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}
#endif

}  // namespace

SafeReplace::SafeReplace(const fs::path& target, IfMissing if_missing) {
  std::error_code error;
  if (if_missing == IfMissing::kCreate &&
      fs::symlink_status(target, error).type() == fs::file_type::not_found) {
    // A new file: it gets the permissions any newly created file gets.
    target_ = fs::absolute(target, error);
    if (error) throw FileCreateError(target.string(), error.message());
    new_file_ = true;
  } else {
    target_ = fs::canonical(target, error);
    if (error) throw FileOpenError(target.string(), error.message());
    if (!fs::is_regular_file(target_, error)) {
      throw FileOpenError(target.string(), "not a regular file");
    }
  }
  temporary_ = CreateUniqueFile(target_.parent_path(), target_.filename().string());
  try {
    output_ = std::make_unique<FileStream>(temporary_.string(), FileMode::kOpenReadWriteShared);
  } catch (...) {
    fs::remove(temporary_, error);
    throw;
  }
}

SafeReplace::~SafeReplace() {
  if (!done_) Discard();
}

Stream& SafeReplace::Output() {
  BR_CHECK(output_ != nullptr, "replacement already finished");
  return *output_;
}

void SafeReplace::KeepOwnerAndPermissions() {
  std::error_code error;
  const fs::perms permissions = fs::status(target_, error).permissions();
  if (error) throw FileOpenError(target_.string(), error.message());
  fs::permissions(temporary_, permissions, fs::perm_options::replace, error);
  if (error) throw FileCreateError(temporary_.string(), error.message());
#ifndef _WIN32
  // Keep the owner and group too where the system lets us; only a privileged run can.
  struct stat info {};
  if (::stat(target_.c_str(), &info) == 0) {
    if (::chown(temporary_.c_str(), info.st_uid, info.st_gid) == 0) {
      // chown may clear the set-user and set-group bits: put the mode back once more.
      fs::permissions(temporary_, permissions, fs::perm_options::replace, error);
    }
  }
#endif
}

void SafeReplace::Commit() {
  BR_CHECK(output_ != nullptr && !done_, "replacement already finished");
  try {
    output_->Sync();
    output_.reset();
    std::error_code error;
    if (!new_file_) KeepOwnerAndPermissions();
    fs::rename(temporary_, target_, error);
    if (error) {
      throw Error("Cannot replace " + target_.string() + ": " + error.message());
    }
  } catch (...) {
    Discard();
    throw;
  }
  done_ = true;
#ifndef _WIN32
  SyncFolder(target_.parent_path());
#endif
}

void SafeReplace::Discard() noexcept {
  if (done_) return;
  done_ = true;
  output_.reset();
  std::error_code ignored;
  fs::remove(temporary_, ignored);
}

}  // namespace binrepack
