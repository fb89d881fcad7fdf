// Streams over pipes and devices: read and written in order, and the look-back source.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_dir.h"
#include "io/error.h"
#include "io/sequential_stream.h"
#include "io/stream.h"

namespace binrepack {
namespace {

using testing::TempDir;

// A source like a pipe: it delivers at most `step` bytes per read and cannot be positioned.
class TrickleSource final : public Stream {
 public:
  TrickleSource(std::vector<uint8_t> data, int64_t step) : data_(std::move(data)), step_(step) {}
  int64_t Read(void* buffer, int64_t count) override {
    // Near the end the bytes left are the smallest of the three, and at the end they are 0, which
    // is returned as the end of the data.
    const int64_t n = std::min({count, step_, static_cast<int64_t>(data_.size()) - at_});
    if (n <= 0) return 0;
    std::memcpy(buffer, data_.data() + at_, static_cast<size_t>(n));
    at_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { throw StreamWriteError(); }
  // Throws so that any attempt of the stream under test to position its source fails the test.
  int64_t Seek(int64_t, SeekOrigin) override { throw Error("the source was positioned"); }

 private:
  std::vector<uint8_t> data_;
  int64_t step_;
  int64_t at_ = 0;
};

// The generator is seeded the same on every call, so equal sizes give equal bytes.
std::vector<uint8_t> Bytes(size_t size) {
  std::vector<uint8_t> data(size);
  std::mt19937 random(7);
  for (auto& byte : data) byte = static_cast<uint8_t>(random());
  return data;
}

std::vector<uint8_t> ReadAt(Stream& stream, int64_t offset, int64_t count) {
  std::vector<uint8_t> out(static_cast<size_t>(count));
  stream.Seek(offset, SeekOrigin::kBeginning);
  stream.ReadExact(out.data(), count);
  return out;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& data, int64_t offset, int64_t count) {
  return {data.begin() + offset, data.begin() + offset + count};
}

TEST(LookBackStream, ReadsInOrderAndGoesBackWithinMemoryOnly) {
  const auto data = Bytes(10000);
  LookBackStream stream(std::make_unique<TrickleSource>(data, 300), 1000);
  std::vector<uint8_t> out(data.size());
  int64_t total = 0;
  for (int64_t n; (n = stream.Read(out.data() + total, 777)) > 0;) {
    EXPECT_LE(n, 300);  // no more than the source has delivered so far
    total += n;
  }
  EXPECT_EQ(total, 10000);
  EXPECT_EQ(out, data);
  EXPECT_EQ(stream.Position(), 10000);
  // Reading in order never touches the disk; the last bytes stay in memory.
  EXPECT_EQ(stream.SpilledBytes(), 0);
  EXPECT_GE(stream.KeptFrom(), 10000 - 1000);
  // The kept part may be up to one source read, 300 bytes, short of the 1000 allowed.
  EXPECT_LE(stream.KeptFrom(), 10000 - 1000 + 300);
  EXPECT_EQ(ReadAt(stream, stream.KeptFrom(), 100), Slice(data, stream.KeptFrom(), 100));
  try {
    stream.Seek(stream.KeptFrom() - 1, SeekOrigin::kBeginning);
    FAIL() << "went back further than kept";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("Invalid stream position"), std::string::npos);
  }
  char byte;
  EXPECT_EQ(stream.Seek(0, SeekOrigin::kEnd), 10000);
  EXPECT_EQ(stream.Read(&byte, 1), 0);
}

// What the compressor does with a source it cannot size: to the end, then back, then in order.
TEST(LookBackStream, SizeAndSeeksForwardKeepEverythingBeyondMemoryInAFile) {
  struct Case {
    size_t size;
    int64_t memory;
    int64_t start;  // read before the size is asked
  };
  // Bytes past start + memory have to go to the file: 5000 with 64 from 10 leaves 4926, 5000 with
  // 4096 leaves 904, and the other three fit in memory. The last has 70000 - 65535 = 4465 bytes to
  // keep, far below its 65536.
  for (const Case& c : {Case{5000, 64, 10}, Case{5000, 4096, 0}, Case{300, 1000, 100},
                        Case{0, 16, 0}, Case{70000, 1 << 16, 65535}}) {
    SCOPED_TRACE(c.size);
    const auto data = Bytes(c.size);
    LookBackStream stream(std::make_unique<TrickleSource>(data, 100), c.memory);
    std::vector<uint8_t> head(static_cast<size_t>(c.start));
    stream.ReadExact(head.data(), c.start);
    // The source can't be positioned, so its size is known only after reading it to the end; what
    // that reads is kept and the position put back for the reads that follow.
    EXPECT_EQ(stream.Size(), static_cast<int64_t>(c.size));
    EXPECT_EQ(stream.Position(), c.start);
    const int64_t beyond = static_cast<int64_t>(c.size) - c.start - c.memory;
    EXPECT_EQ(stream.SpilledBytes() > 0, beyond > 0);
    // The allowance of 100 is one source read; max covers the cases where nothing lies beyond
    // memory.
    EXPECT_LE(stream.SpilledBytes(), std::max<int64_t>(beyond + 100, 0));
    std::vector<uint8_t> rest(c.size - static_cast<size_t>(c.start));
    stream.ReadExact(rest.data(), static_cast<int64_t>(rest.size()));
    head.insert(head.end(), rest.begin(), rest.end());
    EXPECT_EQ(head, data);
    // Everything from where the size was asked stays reachable.
    if (c.size > 0) {
      EXPECT_EQ(ReadAt(stream, c.start, static_cast<int64_t>(c.size) - c.start),
                Slice(data, c.start, static_cast<int64_t>(c.size) - c.start));
    }
  }
}

TEST(LookBackStream, ForwardSeekReadsAndKeepsWhatItSkips) {
  const auto data = Bytes(3000);
  LookBackStream stream(std::make_unique<TrickleSource>(data, 128), 256);
  EXPECT_EQ(stream.Seek(2500, SeekOrigin::kBeginning), 2500);
  EXPECT_EQ(ReadAt(stream, 2500, 500), Slice(data, 2500, 500));
  // The seek started at 0, so all it passed over is still there, although memory holds only 256
  // bytes of it.
  EXPECT_EQ(ReadAt(stream, 0, 3000), data);
  // Past the end of the source: nothing to read, as in a file.
  EXPECT_EQ(stream.Seek(5000, SeekOrigin::kBeginning), 5000);
  char byte;
  EXPECT_EQ(stream.Read(&byte, 1), 0);
  EXPECT_THROW(stream.WriteExact("x", 1), StreamWriteError);
  EXPECT_THROW(stream.Seek(-1, SeekOrigin::kBeginning), Error);
}

#ifndef _WIN32
TEST(SequentialFile, CountsWhatItMovesAndRefusesToMove) {
  TempDir dir;
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto data = Bytes(200000);  // more than a pipe holds
  // The writer needs its own thread: opening a FIFO blocks until the other end is opened too, and
  // writing blocks once the pipe is full.
  std::thread writer([&] {
    SequentialFile out(fifo, SequentialFile::Access::kWrite);
    out.WriteExact(data.data(), static_cast<int64_t>(data.size()));
    EXPECT_EQ(out.Position(), 200000);
    // Seeking to the current position moves nothing and is allowed; the two seeks below would go
    // back or need an end that a pipe does not have.
    EXPECT_EQ(out.Seek(200000, SeekOrigin::kBeginning), 200000);
    EXPECT_THROW(out.Seek(0, SeekOrigin::kBeginning), Error);
    EXPECT_THROW(out.Seek(0, SeekOrigin::kEnd), Error);
  });
  std::vector<uint8_t> got;
  {
    SequentialFile in(fifo, SequentialFile::Access::kRead);
    uint8_t buffer[70000];
    // Read returns 0 only after the writer's stream is destroyed at the end of its lambda and the
    // pipe is drained.
    for (int64_t n; (n = in.Read(buffer, sizeof buffer)) > 0;) {
      got.insert(got.end(), buffer, buffer + n);
      EXPECT_EQ(in.Position(), static_cast<int64_t>(got.size()));
    }
    EXPECT_THROW(in.Size(), Error);
    EXPECT_THROW(in.WriteExact("x", 1), StreamWriteError);
  }
  // Joined only after everything is read; earlier, the writer could still be waiting for room in
  // the pipe and never end.
  writer.join();
  EXPECT_EQ(got, data);

  SequentialFile null("/dev/null", SequentialFile::Access::kWrite);
  null.WriteExact(data.data(), 1234);
  EXPECT_EQ(null.Position(), 1234);
  // Opening for writing does not create a missing file, and a directory is refused although it
  // exists.
  EXPECT_THROW(SequentialFile(dir / "missing", SequentialFile::Access::kWrite), FileOpenError);
  EXPECT_THROW(SequentialFile(dir.path(), SequentialFile::Access::kRead), FileOpenError);
}
#endif

}  // namespace
}  // namespace binrepack
