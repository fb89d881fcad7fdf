#include "io/safe_replace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <system_error>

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
    candidate = folder / PathFromUtf8(base + "." + suffix + ".tmp");
    // Exclusive creation fails when the file exists, so another writer's file is never taken
    // over.
#ifdef _WIN32
    int fd = -1;
    error = _wsopen_s(&fd, candidate.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                      _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      _close(fd);
      return candidate;
    }
#else
    if (std::FILE* file = std::fopen(candidate.c_str(), "wbx")) {
      std::fclose(file);
      return candidate;
    }
    error = errno;
#endif
    if (error != EEXIST) break;
  }
  throw FileCreateError(candidate.string(), std::strerror(error));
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
    if (!new_file_) KeepOwnerAndPermissions();
#ifdef _WIN32
    MoveOverTarget(temporary_, target_);
#else
    std::error_code error;
    fs::rename(temporary_, target_, error);
    if (error) {
      throw Error("Cannot replace " + target_.string() + ": " + error.message());
    }
#endif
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
