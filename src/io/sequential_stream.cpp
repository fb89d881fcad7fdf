/*
 * Moves bytes in order over pipes and devices, and adds a layer that lets a reader go back over
 * such a source. In LookBackStream, Read, Seek and Size extend the data through Pull, which has
 * MakeRoom free ring space before it copies new bytes in. MakeRoom drops the oldest bytes or
 * passes them to Spill, and CopyOut joins the temporary file and the ring again. The bounds are
 * absolute source offsets with keep_start_ <= memory_from_ <= end_. Once a spill file exists
 * nothing more is dropped, so keep_start_ stays fixed.
 */
#include "io/sequential_stream.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <share.h>
#else
#include <unistd.h>
#endif

#include "io/error.h"

namespace binrepack {

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
#define BR_READ _read
#define BR_WRITE _write
#define BR_CLOSE _close
#else
#define BR_READ ::read
#define BR_WRITE ::write
#define BR_CLOSE ::close
#endif

// One system call moves at most this much.
constexpr int64_t kMaxTransfer = 1 << 30;
// The source is read in pieces of at most this size.
constexpr int64_t kChunkSize = 1 << 16;

// Being noreturn lets Size() consist of this call alone, without a return value.
[[noreturn]] void RaiseNotPositionable() {
  throw Error("Invalid stream position: a pipe or device is read and written in order");
}

// A file with no name, gone when it is closed or the program ends, for what a LookBackStream
// cannot keep in memory.
int OpenUnnamedTemporary() {
  const fs::path folder = fs::temp_directory_path();
#ifdef _WIN32
  // Streams of one process share the process id, so the attempt number is what tells their files
  // apart.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path name = folder / ("binrepack-spill-" + std::to_string(::_getpid()) + "-" +
                                    std::to_string(attempt) + ".tmp");
    int fd = -1;
    // _O_EXCL makes a name already in use fail instead of opening that file; _O_TEMPORARY has the
    // system delete the file once its descriptor is closed.
    _sopen_s(&fd, name.string().c_str(),
             _O_RDWR | _O_BINARY | _O_CREAT | _O_EXCL | _O_TEMPORARY | _O_SHORT_LIVED, _SH_DENYRW,
             _S_IREAD | _S_IWRITE);
    if (fd >= 0) return fd;
    if (errno != EEXIST) throw FileCreateError(name.string(), std::strerror(errno));
  }
  throw FileCreateError(folder.string(), std::strerror(EEXIST));
#else
#ifdef O_TMPFILE
  // A file system may lack support for O_TMPFILE, so a failure here is not reported but falls
  // through to the named file.
  const int unnamed = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed >= 0) return unnamed;
#endif
  // No unnamed files here: create one and remove its name at once.
  std::string name = (folder / "binrepack-spill-XXXXXX").string();
  const int fd = ::mkstemp(name.data());
  if (fd < 0) throw FileCreateError(name, std::strerror(errno));
  ::unlink(name.c_str());
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#endif
}

void WriteAt(int fd, const uint8_t* data, int64_t count, int64_t offset) {
  while (count > 0) {
    // The cap keeps the 64-bit count within the range of unsigned, so the cast loses nothing; the
    // loop moves the rest.
    const auto want = static_cast<unsigned>(std::min(count, kMaxTransfer));
#ifdef _WIN32
    if (_lseeki64(fd, offset, SEEK_SET) < 0) throw StreamWriteError();
    const auto put = _write(fd, data, want);
#else
    const auto put = ::pwrite(fd, data, want, static_cast<off_t>(offset));
#endif
    if (put < 0 && errno == EINTR) continue;
    // A result of 0 would repeat forever and sets no errno, so it is reported as a full disk.
    if (put <= 0) {
      throw Error("Cannot keep the source in a temporary file: " +
                  std::string(std::strerror(put < 0 ? errno : ENOSPC)));
    }
    data += put;
    count -= put;
    offset += put;
  }
}

void ReadAt(int fd, uint8_t* data, int64_t count, int64_t offset) {
  while (count > 0) {
    const auto want = static_cast<unsigned>(std::min(count, kMaxTransfer));
#ifdef _WIN32
    if (_lseeki64(fd, offset, SEEK_SET) < 0) throw StreamReadError();
    const auto got = _read(fd, data, want);
#else
    const auto got = ::pread(fd, data, want, static_cast<off_t>(offset));
#endif
    if (got < 0 && errno == EINTR) continue;
    // The range asked for was written earlier, so even an end of file is an error here, not a
    // short read.
    if (got <= 0) throw StreamReadError();
    data += got;
    count -= got;
    offset += got;
  }
}

}  // namespace

// SequentialFile

SequentialFile::SequentialFile(const fs::path& path, Access access) : access_(access) {
#ifdef _WIN32
  const int flags = (access == Access::kRead ? _O_RDONLY : _O_WRONLY) | _O_BINARY;
  _sopen_s(&fd_, path.string().c_str(), flags, _SH_DENYNO, 0);
#else
  fd_ = ::open(path.c_str(), (access == Access::kRead ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
  if (fd_ >= 0) {
    struct stat info {};
    // A folder can be opened for reading without an error, so it is refused here. The descriptor
    // is closed by hand because the destructor does not run when a constructor throws, and errno
    // is set after close, which may change it.
    if (::fstat(fd_, &info) == 0 && S_ISDIR(info.st_mode)) {
      ::close(fd_);
      fd_ = -1;
      errno = EISDIR;
    }
  }
#endif
  if (fd_ < 0) throw FileOpenError(path.string(), std::strerror(errno));
}

std::unique_ptr<SequentialFile> SequentialFile::Standard(Access access) {
  const int fd = access == Access::kRead ? 0 : 1;
#ifdef _WIN32
  // The standard descriptors start in text mode on Windows, which would alter line ends in binary
  // data.
  _setmode(fd, _O_BINARY);
#endif
  return std::unique_ptr<SequentialFile>(new SequentialFile(fd, false, access));
}

SequentialFile::~SequentialFile() {
  if (owned_ && fd_ >= 0) BR_CLOSE(fd_);
}

int64_t SequentialFile::Read(void* buffer, int64_t count) {
  if (access_ != Access::kRead) throw StreamReadError();
  if (count <= 0) return 0;
  const auto want = static_cast<unsigned>(std::min(count, kMaxTransfer));
  for (;;) {
    const auto got = BR_READ(fd_, buffer, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw StreamReadError();
    position_ += got;
    return got;
  }
}

int64_t SequentialFile::Write(const void* buffer, int64_t count) {
  if (access_ != Access::kWrite) throw StreamWriteError();
  const auto* in = static_cast<const char*>(buffer);
  int64_t total = 0;
  while (total < count) {
    const auto want = static_cast<unsigned>(std::min(count - total, kMaxTransfer));
    const auto put = BR_WRITE(fd_, in + total, want);
    if (put < 0 && errno == EINTR) continue;
    // An error after part of the data has gone out gives a short count, not an exception: if 6 of
    // 10 bytes went out, 6 is returned, and a caller that retries the other 4 meets the error as a
    // 0.
    if (put <= 0) break;
    total += put;
  }
  position_ += total;
  return total;
}

int64_t SequentialFile::Seek(int64_t offset, SeekOrigin origin) {
  // A seek from the end is refused even with offset 0, since the end of a pipe is unknown.
  const bool here = (origin == SeekOrigin::kCurrent && offset == 0) ||
                    (origin == SeekOrigin::kBeginning && offset == position_);
  if (!here) RaiseNotPositionable();
  return position_;
}

int64_t SequentialFile::Size() { RaiseNotPositionable(); }

// LookBackStream

LookBackStream::LookBackStream(std::unique_ptr<Stream> source, int64_t memory_limit)
    : source_(std::move(source)), capacity_(std::max<int64_t>(memory_limit, 1)) {
  BR_CHECK(source_ != nullptr, "LookBackStream needs a source");
}

LookBackStream::~LookBackStream() {
  if (spill_fd_ >= 0) BR_CLOSE(spill_fd_);
}

int64_t LookBackStream::Pull() {
  if (source_ended_) return 0;
  // A chunk never exceeds the ring, so MakeRoom can always free enough by giving up bytes already
  // held.
  const int64_t chunk_size = std::min(kChunkSize, capacity_);
  if (!chunk_) chunk_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(chunk_size));
  const int64_t n = source_->Read(chunk_.get(), chunk_size);
  if (n <= 0) {
    // The end is remembered, so a source such as a terminal is not asked again after it has
    // reported its end once.
    source_ended_ = true;
    return 0;
  }
  // This must come before the copy, which overwrites the ring slots of the oldest bytes.
  MakeRoom(n);
  // Only the touched part of the ring takes memory.
  if (!ring_) ring_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(capacity_));
  // The copy may wrap: with capacity 10, end_ 8 and n 5, two bytes go to slots 8 and 9 and three
  // to slots 0 to 2.
  const int64_t at = end_ % capacity_;
  const int64_t first = std::min(n, capacity_ - at);
  std::memcpy(ring_.get() + at, chunk_.get(), static_cast<size_t>(first));
  std::memcpy(ring_.get(), chunk_.get() + first, static_cast<size_t>(n - first));
  end_ += n;
  return n;
}

void LookBackStream::MakeRoom(int64_t count) {
  const int64_t excess = (end_ - memory_from_) + count - capacity_;
  if (excess <= 0) return;
  // With capacity 10, bytes 0 to 7 held and 5 more coming, the excess is 3. A reader at 8 lets
  // bytes 0 to 2 be dropped; one still at 1 forces a spill. After the first spill, dropping would
  // leave a gap between file and ring.
  if (spill_fd_ < 0 && memory_from_ + excess <= position_) {
    // Behind the reader: dropped; a seek back that far is refused.
    memory_from_ += excess;
    keep_start_ = memory_from_;
    return;
  }
  Spill(excess);
}

void LookBackStream::Spill(int64_t count) {
  if (spill_fd_ < 0) spill_fd_ = OpenUnnamedTemporary();
  while (count > 0) {
    const int64_t at = memory_from_ % capacity_;
    const int64_t n = std::min(count, capacity_ - at);
    WriteAt(spill_fd_, ring_.get() + at, n, memory_from_ - keep_start_);
    // Advanced only after the write succeeded, so a failed write leaves the bounds matching what
    // the ring holds.
    memory_from_ += n;
    spilled_ += n;
    count -= n;
  }
}

void LookBackStream::CopyOut(int64_t offset, uint8_t* out, int64_t count) {
  // The caller keeps the range within [keep_start_, end_). With memory_from_ 100, offset 90 and
  // count 30, ten bytes come from the file and twenty from the ring.
  if (offset < memory_from_) {
    const int64_t n = std::min(count, memory_from_ - offset);
    ReadAt(spill_fd_, out, n, offset - keep_start_);
    out += n;
    offset += n;
    count -= n;
  }
  while (count > 0) {
    const int64_t at = offset % capacity_;
    const int64_t n = std::min(count, capacity_ - at);
    std::memcpy(out, ring_.get() + at, static_cast<size_t>(n));
    out += n;
    offset += n;
    count -= n;
  }
}

void LookBackStream::ReadToEnd() {
  while (Pull() > 0) {
  }
}

int64_t LookBackStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // Pulls at most once, so a slow source gives a short read instead of a long wait. A position
  // beyond end_ arises only after the source has ended, so nothing is pulled for it.
  if (position_ >= end_ && (position_ > end_ || Pull() == 0)) return 0;
  const int64_t n = std::min(count, end_ - position_);
  CopyOut(position_, static_cast<uint8_t*>(buffer), n);
  position_ += n;
  return n;
}

int64_t LookBackStream::Write(const void*, int64_t) { throw StreamWriteError(); }

int64_t LookBackStream::Seek(int64_t offset, SeekOrigin origin) {
  int64_t base = position_;
  if (origin == SeekOrigin::kBeginning) base = 0;
  if (origin == SeekOrigin::kEnd) {
    ReadToEnd();
    base = end_;
  }
  const int64_t target = base + offset;
  if (target < 0) throw Error("Invalid stream position");
  // Checked after ReadToEnd, which may itself have dropped bytes and raised keep_start_.
  if (target < keep_start_) {
    throw Error("Invalid stream position: byte " + std::to_string(target) +
                " of a source read in order is no longer kept (only from byte " +
                std::to_string(keep_start_) + " on)");
  }
  // Forward: what lies between is read and kept, so that the reader can come back.
  while (end_ < target && Pull() > 0) {
  }
  // Set only after the pulls: MakeRoom compares against the old position to decide what must be
  // kept. A target past the source's end is accepted, and reads there return 0.
  position_ = target;
  return position_;
}

int64_t LookBackStream::Size() {
  ReadToEnd();
  return end_;
}

}  // namespace binrepack
