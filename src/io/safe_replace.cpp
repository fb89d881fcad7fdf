#include "io/safe_replace.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <system_error>

#include "io/descriptor_stream.h"
#include "io/error.h"
#include "io/utf8_path.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <chrono>
#include <thread>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace binrepack {

namespace {

namespace fs = std::filesystem;

constexpr int kSuffixDigits = 12;

std::string RandomSuffix() {
  static const char kDigits[] = "0123456789abcdef";
  static thread_local std::mt19937_64 random = [] {
    std::random_device seed;
    return std::mt19937_64(static_cast<uint64_t>(seed()) << 32 ^ seed());
  }();
  std::string suffix;
  for (uint64_t bits = random(), i = 0; i < kSuffixDigits; ++i, bits >>= 4)
    suffix += kDigits[bits & 15];
  return suffix;
}

// "<base>.<12 hex digits>.tmp"
fs::path TemporaryName(const fs::path& folder, const std::string& base) {
  return folder / PathFromUtf8(base + "." + RandomSuffix() + ".tmp");
}

[[maybe_unused]] bool IsTemporaryNameOf(const std::string& name, const std::string& base) {
  const size_t expected = base.size() + 1 + kSuffixDigits + 4;
  if (name.size() != expected || name.compare(0, base.size(), base) != 0) return false;
  if (name[base.size()] != '.' || name.compare(expected - 4, 4, ".tmp") != 0) return false;
  for (size_t i = base.size() + 1; i < expected - 4; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

#ifdef _WIN32
// The system's text for an error code, in UTF-8.
std::string WindowsErrorText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide = length > 0 && text ? std::wstring(text, length) : std::wstring();
  if (text) LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ' ||
                           wide.back() == L'.')) {
    wide.pop_back();
  }
  if (wide.empty()) return "error " + std::to_string(error);
  return Utf8FromWide(wide);
}

// Puts `from` in the place of `to` as rename() does on POSIX: a read-only target is replaced
// too (its attribute comes back on the new file with the target's permissions), and a target
// that another program holds open without sharing deletion (a scanner that looks at new files
// for a moment) gets a few more tries before the error says so.
void MoveOverTarget(const fs::path& from, const fs::path& to) {
  const DWORD attributes = GetFileAttributesW(to.c_str());
  const bool read_only =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (read_only) SetFileAttributesW(to.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return;
    }
    error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED &&
        error != ERROR_LOCK_VIOLATION) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (read_only) SetFileAttributesW(to.c_str(), attributes);
  std::string reason = WindowsErrorText(error);
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
      error == ERROR_LOCK_VIOLATION) {
    reason += " (is it open in another program? close it there and try again)";
  }
  throw Error("Cannot replace " + to.string() + ": " + reason);
}
#else
// Makes a rename in `folder` durable; a failure here no longer matters to the file's content.
void SyncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

#ifdef O_TMPFILE
// An unnamed file is named later through /proc/self/fd, which needs no privilege.
bool CanNameUnnamedFiles() {
  static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
  return usable;
}

// Gives the unnamed file open on `fd` the name `path` (relative to the folder open on `folder`,
// or AT_FDCWD); false with errno set when it cannot. The descriptor itself names the file where
// the system lets its opener do so (Linux 6.10 on, or with the privilege), which spares looking
// up /proc/self/fd; elsewhere that refusal is seen once and the link goes through /proc/self/fd.
bool LinkUnnamed(int fd, int folder, const fs::path& path) {
  static std::atomic<bool> by_descriptor{true};
  if (by_descriptor.load(std::memory_order_relaxed)) {
    if (::linkat(fd, "", folder, path.c_str(), AT_EMPTY_PATH) == 0) return true;
    // Refused for want of the privilege: ENOENT (and EPERM on some systems). Any other
    // failure (the name exists, the disk is full) is the link's own.
    if (errno != ENOENT && errno != EPERM) return false;
    by_descriptor.store(false, std::memory_order_relaxed);
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), folder, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}
#endif
#endif

// Whether the user running the program (its real user) may write the existing file `path`;
// errno tells why not.
bool MayWrite(const fs::path& path) {
#ifdef _WIN32
  return _waccess(path.c_str(), 2) == 0;
#else
  return ::access(path.c_str(), W_OK) == 0;
#endif
}

}  // namespace

OutputFolder::OutputFolder(const fs::path& path) : path_(path) {
#if !defined(_WIN32) && defined(O_TMPFILE)
  // Held by its place alone (O_PATH): no permission beyond reaching it is needed, and where it
  // cannot be held, its files are made through its path.
  fd_ = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
}

OutputFolder::~OutputFolder() {
#ifndef _WIN32
  if (fd_ >= 0) ::close(fd_);
#endif
}

SafeReplace::SafeReplace(const OutputFolder& folder, const fs::path& name)
    : target_(folder.Path() / name), kind_(Kind::kFreshOutput), new_file_(true) {
#if !defined(_WIN32) && defined(O_TMPFILE)
  if (folder.fd_ >= 0 && CanNameUnnamedFiles()) {
    const int fd = ::openat(folder.fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
      folder_fd_ = folder.fd_;
      name_ = name;
      output_ = std::make_unique<DescriptorStream>(fd, target_.string());
      return;
    }
  }
#endif
  // Made through the path, as the other constructor makes it.
  RefuseFolder(target_);
  CreateTemporary();
}

void SafeReplace::RefuseFolder(const fs::path& shown) {
  std::error_code error;
  if (fs::symlink_status(target_, error).type() == fs::file_type::directory) {
    throw FileCreateError(shown.string(), "Is a directory");
  }
}

SafeReplace::SafeReplace(const fs::path& target, IfMissing if_missing, Kind kind, Sweep sweep)
    : kind_(kind) {
  std::error_code error;
  if (kind == Kind::kFreshOutput) {
    target_ = fs::absolute(target, error);
    if (error) throw FileCreateError(target.string(), error.message());
    if (if_missing == IfMissing::kRefuse &&
        fs::symlink_status(target_, error).type() == fs::file_type::not_found) {
      throw FileOpenError(target.string(), "No such file or directory");
    }
    RefuseFolder(target);
    new_file_ = true;  // whatever stands there is replaced, not continued
  } else if (if_missing == IfMissing::kCreate &&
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
    // The rename would replace a file its user may not write (only the folder's permission
    // counts for it): such a file is refused as opening it for writing would be.
    if (!MayWrite(target_)) {
      throw Error("Cannot replace " + target.string() + ": you may not write it (" +
                  std::strerror(errno) + ")");
    }
  }
  if (kind == Kind::kKeptFile && sweep == Sweep::kNow) RemoveStaleTemporaryFiles(target_);
  CreateTemporary();
}

void SafeReplace::CreateTemporary() {
  const fs::path folder = target_.parent_path();
  const std::string base = target_.filename().string();
  // A kept file's new version is private until its permissions are set at the commit.
  const int mode = new_file_ ? 0666 : 0600;
#if !defined(_WIN32) && defined(O_TMPFILE)
  if (CanNameUnnamedFiles()) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0) {
      // No cleaner can see a file without a name: it is locked only before it takes a
      // temporary one at the commit.
      output_ = std::make_unique<DescriptorStream>(fd, target_.string());
      return;
    }
    // File systems without unnamed files fall back to a named one, which also reports the
    // folder's own faults (no permission, read-only) by name.
  }
#endif
  int error = 0;
  fs::path candidate;
  for (int attempt = 0; attempt < 100; ++attempt) {
    candidate = TemporaryName(folder, base);
#ifdef _WIN32
    (void)mode;
    int fd = -1;
    _wsopen_s(&fd, candidate.c_str(), _O_RDWR | _O_BINARY | _O_CREAT | _O_EXCL, _SH_DENYWR,
              _S_IREAD | _S_IWRITE);
#else
    // O_EXCL: another writer's file is never taken over, and no link is followed.
    const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(mode));
#endif
    if (fd < 0) {
      error = errno;
      if (error == EEXIST) continue;
      break;
    }
#ifndef _WIN32
    // The lock tells a later run that this file's writer is alive. A cleaner may have taken the
    // file between its creation and the lock: then it is gone, and another name is tried.
    struct stat info {};
    if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &info) != 0 || info.st_nlink == 0) {
      ::close(fd);
      continue;
    }
    locked_ = true;
#endif
    temporary_ = candidate;
    output_ = std::make_unique<DescriptorStream>(fd, candidate.string());
    return;
  }
  throw FileCreateError(candidate.string(), std::strerror(error ? error : EEXIST));
}

SafeReplace::~SafeReplace() {
  if (!done_) Discard();
}

Stream& SafeReplace::Output() {
  BR_CHECK(output_ != nullptr && !done_, "replacement already finished");
  return *output_;
}

void SafeReplace::KeepOwnerAndPermissions() {
  std::error_code error;
  const fs::perms permissions = fs::status(target_, error).permissions();
  if (error) throw FileOpenError(target_.string(), error.message());
#ifdef _WIN32
  fs::permissions(temporary_, permissions, fs::perm_options::replace, error);
  if (error) throw FileCreateError(temporary_.string(), error.message());
#else
  const int fd = output_->Descriptor();
  const auto mode = static_cast<mode_t>(permissions) & 07777;
  if (::fchmod(fd, mode) != 0) throw FileCreateError(target_.string(), std::strerror(errno));
  // Keep the owner and group too where the system lets us; only a privileged run can.
  struct stat info {};
  if (::stat(target_.c_str(), &info) == 0 && ::fchown(fd, info.st_uid, info.st_gid) == 0) {
    // chown may clear the set-user and set-group bits: put the mode back once more.
    ::fchmod(fd, mode);
  }
#endif
}

void SafeReplace::Lock() {
#ifndef _WIN32
  if (locked_) return;
  // Where the system refuses the lock, the file is still replaced; only a cleaner's view of it
  // is less sure.
  ::flock(output_->Descriptor(), LOCK_EX);
  locked_ = true;
#endif
}

void SafeReplace::StartWriteBack(int64_t written) {
  BR_CHECK(output_ != nullptr && !done_, "replacement already finished");
  if (written <= written_back_) return;
  output_->StartWriteBack(written_back_, written - written_back_);
  written_back_ = written;
}

bool SafeReplace::NameTemporary() {
#if !defined(_WIN32) && defined(O_TMPFILE)
  const int fd = output_->Descriptor();
  // Names relative to the held folder, or whole paths.
  const int folder = folder_fd_ >= 0 ? folder_fd_ : AT_FDCWD;
  const fs::path& target = folder_fd_ >= 0 ? name_ : target_;
  // Where nothing has the target's name yet, the file takes it directly: linking never
  // replaces anything, so a file that appeared meanwhile is still replaced only by the rename.
  auto link_in_place = [&] { return LinkUnnamed(fd, folder, target); };
  if (new_file_ && link_in_place()) return true;
  // A fresh output's earlier file is removed, now that its successor is whole and can be
  // linked: renaming over it would make some file systems (ext4) write the new file out at
  // once, which doubles the time of unpacking again.
  if (kind_ == Kind::kFreshOutput && errno == EEXIST) {
    if (::unlinkat(folder, target.c_str(), 0) == 0) {
      if (link_in_place()) return true;
    } else if (errno == EISDIR) {
      // A folder has the name (one made in an OutputFolder had no look at it before).
      throw FileCreateError(target_.string(), "Is a directory");
    }
  }
  // Locked before it has a name, so that no cleaner ever takes it for a stale file.
  Lock();
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    const fs::path candidate = TemporaryName(target_.parent_path(), target_.filename().string());
    const fs::path linked = folder_fd_ >= 0 ? candidate.filename() : candidate;
    if (LinkUnnamed(fd, folder, linked)) {
      temporary_ = candidate;
      temporary_name_ = linked;
      return false;
    }
    error = errno;
  }
  throw Error("Cannot replace " + target_.string() + ": " + std::strerror(error));
#else
  return false;
#endif
}

void SafeReplace::Commit() {
  BR_CHECK(output_ != nullptr && !done_, "replacement already finished");
  try {
    if (kind_ == Kind::kKeptFile) output_->Sync();
    if (!new_file_) KeepOwnerAndPermissions();
    // The file is locked and so never taken for a stale one while it has its temporary name.
    const bool in_place = temporary_.empty() && NameTemporary();
#ifdef _WIN32
    output_.reset();  // a file open on Windows cannot be renamed
#endif
    if (!in_place) {
#ifdef _WIN32
      MoveOverTarget(temporary_, target_);
#else
      std::error_code error;
      if (folder_fd_ >= 0) {
        if (::renameat(folder_fd_, temporary_name_.c_str(), folder_fd_, name_.c_str()) != 0) {
          error.assign(errno, std::generic_category());
        }
      } else {
        fs::rename(temporary_, target_, error);
      }
      if (error) {
        throw Error("Cannot replace " + target_.string() + ": " + error.message());
      }
#endif
    }
  } catch (...) {
    Discard();
    throw;
  }
  done_ = true;
  output_.reset();
#ifndef _WIN32
  if (kind_ == Kind::kKeptFile) SyncFolder(target_.parent_path());
#endif
}

void SafeReplace::Discard() noexcept {
  if (done_) return;
  done_ = true;
  // A named file is removed while still locked, so no cleaner can take a new file of its name.
  if (!temporary_.empty()) {
#ifndef _WIN32
    if (folder_fd_ >= 0) {
      ::unlinkat(folder_fd_, temporary_name_.c_str(), 0);
    } else {
      ::unlink(temporary_.c_str());
    }
#else
    std::error_code ignored;
    fs::remove(temporary_, ignored);
#endif
  }
  output_.reset();
}

int RemoveStaleTemporaryFiles(const fs::path& target) {
  return RemoveStaleTemporaryFiles(std::vector<fs::path>{target});
}

int RemoveStaleTemporaryFiles(const std::vector<fs::path>& targets) {
#ifdef _WIN32
  (void)targets;
  return 0;
#else
  // The names of the targets, by their folder.
  std::map<fs::path, std::set<std::string> > names_by_folder;
  for (const fs::path& target : targets) {
    std::error_code error;
    fs::path real = fs::canonical(target, error);
    if (error) real = target;  // not there yet: its name as given
    const fs::path folder = real.parent_path().empty() ? fs::path(".") : real.parent_path();
    names_by_folder[folder].insert(real.filename().string());
  }
  constexpr size_t kTail = 1 + kSuffixDigits + 4;  // ".<digits>.tmp"
  int removed = 0;
  for (const auto& [folder, names] : names_by_folder) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      const fs::path path = it->path();
      const std::string name = path.filename().string();
      if (name.size() <= kTail) continue;
      const std::string base = name.substr(0, name.size() - kTail);
      if (!names.count(base) || !IsTemporaryNameOf(name, base)) continue;
      const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat opened {
      }, named{};
      // Free lock: its writer is gone. The name must still be this very file when it is removed.
      if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
          ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 &&
          named.st_dev == opened.st_dev && named.st_ino == opened.st_ino &&
          ::unlink(path.c_str()) == 0) {
        ++removed;
      }
      ::close(fd);
    }
  }
  return removed;
#endif
}

}  // namespace binrepack
