/*
 * Moves bytes between memory and a file descriptor, on Windows through the C runtime and on other
 * systems through POSIX calls. The free functions do the work on a bare descriptor, and
 * DescriptorStream owns one and passes its reads, writes, seeks and sizing on to them. A transfer
 * that has moved some bytes before a failure returns that shorter count instead of raising, so
 * callers compare it with what they asked for. The stream's write-back and reservation requests
 * are hints whose failures are ignored; Sync is the step that raises when data cannot reach the
 * disk.
 */
#include "io/descriptor_stream.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <share.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#define BR_READ _read
#define BR_WRITE _write
#define BR_CLOSE _close
#else
#include <sys/resource.h>
#include <unistd.h>
#define BR_READ ::read
#define BR_WRITE ::write
#define BR_CLOSE ::close
#endif

namespace binrepack {

namespace {

// One system call moves at most this much, whatever the platform's limit.
constexpr int64_t kMaxTransfer = 1 << 30;

}  // namespace

size_t SpareDescriptors(size_t reserve) {
#ifdef _WIN32
  const auto limit = static_cast<size_t>(_getmaxstdio());
#else
  struct rlimit limit_info {};
  if (::getrlimit(RLIMIT_NOFILE, &limit_info) != 0) return 0;
  // An unlimited setting is counted as 1048576 descriptors, so callers still get a finite number
  // to plan with.
  const size_t limit = limit_info.rlim_cur == RLIM_INFINITY
                           ? size_t{1} << 20
                           : static_cast<size_t>(limit_info.rlim_cur);
#endif
  // Compared before subtracting because size_t would wrap below zero: a limit of 1024 with a
  // reserve of 64 gives 960, with a reserve of 2000 it gives 0.
  return limit > reserve ? limit - reserve : 0;
}

int64_t ReadFromDescriptor(int fd, void* buffer, int64_t count) {
  if (count <= 0) return 0;
  auto* out = static_cast<char*>(buffer);
  int64_t total = 0;
  while (total < count) {
    // The cap keeps each request, and the count returned for it, within 32 bits: 2.5 GiB goes as 1
    // GiB, 1 GiB and 0.5 GiB.
    const auto want = static_cast<unsigned>(std::min(count - total, kMaxTransfer));
    const auto got = BR_READ(fd, out + total, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      // The bytes already read have moved the file's position, so they must be reported; an error
      // that persists is raised by the next call, which starts with a total of 0.
      if (total > 0) break;
      throw StreamReadFailure(errno);
    }
    if (got == 0) break;
    total += got;
    // A pipe delivers what it has: return it rather than wait for more (a regular file gives
    // all that was asked, up to its end, in one call).
    if (static_cast<unsigned>(got) < want) break;
  }
  return total;
}

int64_t ReadDescriptorAt(int fd, int64_t position, void* buffer, int64_t count) {
  if (count <= 0) return 0;
  auto* out = static_cast<char*>(buffer);
  int64_t total = 0;
  while (total < count) {
    const auto want = static_cast<unsigned>(std::min(count - total, kMaxTransfer));
    // Worked out afresh each round, since no file position is relied on to advance between the
    // calls.
    const int64_t at = position + total;
#ifdef _WIN32
    // An overlapped read names its own position: no shared file pointer is consulted.
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (!::ReadFile(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), out + total, want, &got,
                    &where)) {
      // Windows reports a positioned read at the end of the file as an error, not as zero bytes;
      // leaving the loop here turns it into the usual 0 or short count.
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      if (total > 0) break;
      // GetLastError's codes are not errno values, so the general EIO supplies the message.
      throw StreamReadFailure(EIO);
    }
#else
    const ssize_t got = ::pread(fd, out + total, want, static_cast<off_t>(at));
    if (got < 0) {
      if (errno == EINTR) continue;
      if (total > 0) break;
      throw StreamReadFailure(errno);
    }
#endif
    if (got == 0) break;
    total += static_cast<int64_t>(got);
    // A regular file gives all that was asked, up to its end, in one call.
    if (static_cast<unsigned>(got) < want) break;
  }
  return total;
}

int64_t WriteToDescriptor(int fd, const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const auto* in = static_cast<const char*>(buffer);
  int64_t total = 0;
  // Unlike the reads, a short write does not end the loop: the rest is offered again until all is
  // taken, an error comes or the system takes nothing.
  while (total < count) {
    const auto want = static_cast<unsigned>(std::min(count - total, kMaxTransfer));
    const auto put = BR_WRITE(fd, in + total, want);
    if (put < 0) {
      if (errno == EINTR) continue;
      if (total == 0) throw StreamWriteFailure(errno);
      break;
    }
    if (put == 0) break;
    total += put;
  }
  return total;
}

int64_t SeekDescriptor(int fd, int64_t offset, SeekOrigin origin) {
  int whence = SEEK_SET;
  if (origin == SeekOrigin::kCurrent) whence = SEEK_CUR;
  if (origin == SeekOrigin::kEnd) whence = SEEK_END;
#ifdef _WIN32
  const int64_t result = _lseeki64(fd, offset, whence);
#else
  const int64_t result = ::lseek(fd, static_cast<off_t>(offset), whence);
#endif
  if (result < 0) throw Error("Invalid stream position");
  return result;
}

int64_t DescriptorFileSize(int fd) {
#ifdef _WIN32
  struct _stat64 info {};
  if (_fstat64(fd, &info) != 0) throw StreamReadFailure(errno);
#else
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw StreamReadFailure(errno);
#endif
  return static_cast<int64_t>(info.st_size);
}

void ResizeDescriptor(int fd, int64_t size) {
#ifdef _WIN32
  const int failed = _chsize_s(fd, size);
  // _chsize_s returns the error number itself.
  if (failed != 0) throw StreamWriteFailure(failed);
#else
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) throw StreamWriteFailure(errno);
#endif
  // Changing the size does not move the position. Cut to 40 bytes with the position at 100, the
  // file would get a gap of zeros at the next write, so the position goes back to 40; a position
  // within the new size stays.
  if (SeekDescriptor(fd, 0, SeekOrigin::kCurrent) > size) {
    SeekDescriptor(fd, size, SeekOrigin::kBeginning);
  }
}

void SyncDescriptor(int fd) {
#ifdef _WIN32
  if (_commit(fd) != 0) throw StreamWriteFailure(errno);
#else
  if (::fsync(fd) != 0) throw StreamWriteFailure(errno);
#endif
}

void CloseDescriptor(int fd) {
  if (fd >= 0) BR_CLOSE(fd);
}

DescriptorStream::DescriptorStream(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

DescriptorStream::~DescriptorStream() { CloseDescriptor(fd_); }

std::unique_ptr<DescriptorStream> DescriptorStream::CreateExclusive(
    const std::filesystem::path& path) {
#ifdef _WIN32
  int fd = -1;
  _sopen_s(&fd, path.string().c_str(), _O_RDWR | _O_BINARY | _O_CREAT | _O_EXCL, _SH_DENYRW,
           _S_IREAD | _S_IWRITE);
#else
  // O_EXCL makes the check for an existing name and the creation one step, O_CLOEXEC keeps the
  // descriptor out of programs this process starts, and the umask narrows mode 0666.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
#endif
  if (fd < 0) throw FileCreateError(path.string(), std::strerror(errno));
  return std::make_unique<DescriptorStream>(fd, path.string());
}

int64_t DescriptorStream::Read(void* buffer, int64_t count) {
  return ReadFromDescriptor(fd_, buffer, count);
}

int64_t DescriptorStream::Write(const void* buffer, int64_t count) {
  return WriteToDescriptor(fd_, buffer, count);
}

int64_t DescriptorStream::Seek(int64_t offset, SeekOrigin origin) {
  return SeekDescriptor(fd_, offset, origin);
}

int64_t DescriptorStream::Size() { return DescriptorFileSize(fd_); }

void DescriptorStream::SetSize(int64_t size) { ResizeDescriptor(fd_, size); }

void DescriptorStream::StartWriteBack(int64_t offset, int64_t count) {
#ifdef __linux__
  // A count of 0 would mean "to the end of the file" to sync_file_range, so it is filtered out.
  if (count > 0) {
    ::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(count),
                      SYNC_FILE_RANGE_WRITE);
  }
#else
  (void)offset;
  (void)count;
#endif
}

void DescriptorStream::Reserve(int64_t count) {
#ifdef __linux__
  struct stat info;
  // The range starts at the present size: with 4096 bytes in the file, a count of 1000 sets aside
  // bytes 4096 to 5095 while Size() still gives 4096.
  if (count > 0 && ::fstat(fd_, &info) == 0) {
    (void)::fallocate(fd_, FALLOC_FL_KEEP_SIZE, info.st_size, static_cast<off_t>(count));
  }
#else
  (void)count;
#endif
}

void DescriptorStream::ReleaseReserve() {
#ifdef __linux__
  // Cutting the file at its own size frees the space set aside past it.
  struct stat info;
  // Belongs after the last write, because the size read here decides what is kept.
  if (::fstat(fd_, &info) == 0) (void)::ftruncate(fd_, info.st_size);
#endif
}

void DescriptorStream::Sync() { SyncDescriptor(fd_); }

}  // namespace binrepack
