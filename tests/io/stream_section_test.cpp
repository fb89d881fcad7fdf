// Views of a stream (part of it, a buffer in front of it), and the errors of the streams over a
// descriptor.
#include "io/stream_section.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_dir.h"
#include "io/buffered_output.h"
#include "io/descriptor_stream.h"
#include "io/error.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace binrepack {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::vector<uint8_t> Counting(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  return bytes;
}

TEST(StreamSection, ReadsItsBytesOnlyAndRefusesToWriteOrGoBeforeIt) {
  const std::vector<uint8_t> bytes = Counting(100);
  MemoryStream base(bytes);
  StreamSection section(base, 10, 20);
  EXPECT_EQ(section.Size(), 20);
  uint8_t buffer[32];
  EXPECT_EQ(section.Read(buffer, 32), 20);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 20),
            std::vector<uint8_t>(bytes.begin() + 10, bytes.begin() + 30));
  EXPECT_EQ(section.Read(buffer, 1), 0);  // past its end, though the base goes on
  EXPECT_EQ(section.Seek(-5, SeekOrigin::kEnd), 15);
  ASSERT_EQ(section.Read(buffer, 2), 2);
  EXPECT_EQ(buffer[0], bytes[25]);
  EXPECT_THROW(section.Seek(-1, SeekOrigin::kBeginning), Error);
  EXPECT_THROW(section.Write(buffer, 1), StreamWriteError);
  EXPECT_THROW(section.SetSize(1), StreamWriteError);
}

// Several threads read sections of one file at once; its own position stays where it was.
TEST(ParallelFileSection, ThreadsReadSectionsOfOneFileAtOnce) {
  TempDir dir;
  const std::vector<uint8_t> bytes = Counting(1 << 20);
  {
    FileStream out((dir / "data").string(), FileMode::kCreate);
    out.WriteExact(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  FileStream file((dir / "data").string(), FileMode::kOpenReadShared);
  file.SetPosition(12345);
  constexpr int kThreads = 8;
  constexpr int64_t kPart = (1 << 20) / kThreads;
  std::vector<std::vector<uint8_t>> parts(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        FileSection section(file, t * kPart, kPart + 10);  // the last runs past the file's end
        std::vector<uint8_t> got(static_cast<size_t>(kPart + 10));
        int64_t done = 0;
        for (int64_t n; (n = section.Read(got.data() + done, 999)) > 0;) done += n;
        got.resize(static_cast<size_t>(done));
        parts[static_cast<size_t>(t)] = std::move(got);
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    const auto from = bytes.begin() + t * kPart;
    const auto to = t + 1 == kThreads ? bytes.end() : from + kPart + 10;
    EXPECT_TRUE(parts[static_cast<size_t>(t)] == std::vector<uint8_t>(from, to)) << t;
  }
  EXPECT_EQ(file.Position(), 12345);
}

TEST(BufferedOutput, PassesOnLargePiecesAndWhatIsLeftOnFlush) {
  MemoryStream out;
  std::vector<uint8_t> storage;
  BufferedOutput buffered(out, 8, storage);
  const std::vector<uint8_t> bytes = Counting(40);
  buffered.WriteExact(bytes.data(), 5);
  EXPECT_EQ(out.Size(), 0);                   // held
  buffered.WriteExact(bytes.data() + 5, 20);  // as large as the buffer: straight on
  EXPECT_EQ(out.Size(), 25);
  buffered.WriteExact(bytes.data() + 25, 15);
  EXPECT_EQ(buffered.Position(), 40);
  buffered.Flush();
  EXPECT_TRUE(std::vector<uint8_t>(out.Bytes()) == bytes);
  EXPECT_THROW(buffered.Seek(0, SeekOrigin::kBeginning), Error);
  uint8_t byte;
  EXPECT_THROW(buffered.Read(&byte, 1), StreamReadError);
}

#ifdef __linux__
// FileStream and DescriptorStream raise the same errors, with the system's reason: a read the
// system fails (the process's memory at address 0) and a resize of a file open for reading.
TEST(DescriptorStreams, RaiseTheSameErrorsWithTheSystemsReason) {
  TempDir dir;
  {
    FileStream out((dir / "data").string(), FileMode::kCreate);
    out.WriteExact("abcd", 4);
  }
  const std::string read_error = std::string("Stream read error (") + std::strerror(EIO) + ")";
  const std::string resize_error =
      std::string("Stream write error (") + std::strerror(EINVAL) + ")";
  auto message = [](auto&& run) -> std::string {
    try {
      run();
    } catch (const Error& e) {
      return e.what();
    }
    return "no error";
  };
  FileStream memory("/proc/self/mem", FileMode::kOpenReadShared);
  DescriptorStream memory_fd(::open("/proc/self/mem", O_RDONLY | O_CLOEXEC), "/proc/self/mem");
  FileStream file((dir / "data").string(), FileMode::kOpenReadShared);
  DescriptorStream file_fd(::open((dir / "data").c_str(), O_RDONLY | O_CLOEXEC), "data");
  char buffer[4];
  for (Stream* stream : {static_cast<Stream*>(&memory), static_cast<Stream*>(&memory_fd)}) {
    EXPECT_EQ(message([&] { stream->Read(buffer, 4); }), read_error);
    EXPECT_THROW(stream->Read(buffer, 4), StreamReadError);
  }
  EXPECT_EQ(message([&] { memory.ReadAt(0, buffer, 4); }), read_error);
  for (Stream* stream : {static_cast<Stream*>(&file), static_cast<Stream*>(&file_fd)}) {
    EXPECT_EQ(message([&] { stream->SetSize(1); }), resize_error);
    EXPECT_THROW(stream->SetSize(1), StreamWriteError);
    EXPECT_EQ(stream->Size(), 4);
    ASSERT_EQ(stream->Read(buffer, 4), 4);  // the whole file, in order
    EXPECT_EQ(std::string(buffer, 4), "abcd");
  }
}
#endif

}  // namespace
}  // namespace binrepack
