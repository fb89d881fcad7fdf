// What inflate and deflate do to every kind of OUT (files, links, devices, FIFOs, pipes, folders,
// files the user may not write) and with sources read in order (pipes, devices), run as a user
// runs them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/run_binrepack.h"
#include "common/temp_dir.h"
#include "common/zlib_oracle.h"

namespace binrepack {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::ReadFileText;
using testing::ShellQuote;
using testing::TempDir;
using testing::WriteFileBytes;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr uid_t kNobody = 65534;

std::string Exe() {
  const char* exe = std::getenv("BINREPACK_EXE");
  return exe ? exe : "binrepack";
}

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

struct ShellRun {
  int status;  // -1 when killed by a signal
  std::string out;
  std::string err;
  long max_rss_kib;  // the largest resident size of the shell and what it ran
};

// Runs `line` with sh, standard input from /dev/null, standard output and error into files;
// as the unprivileged user nobody when `as_nobody`.
ShellRun Sh(const TempDir& dir, const std::string& line, bool as_nobody = false) {
  const auto out = dir / "sh.out";
  const auto err = dir / "sh.err";
  std::string command = "sh -c " + ShellQuote(line);
  if (as_nobody) command = "setpriv --reuid=nobody --regid=nogroup --clear-groups " + command;
  command += " </dev/null >" + Q(out) + " 2>" + Q(err);
  // Spawned, not forked: a forked child would count this test program's memory as its own.
  char sh[] = "sh";
  char dash_c[] = "-c";
  char* argv[] = {sh, dash_c, command.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) {
    ADD_FAILURE() << "cannot run /bin/sh";
    return {-1, "", "", 0};
  }
  int raw = 0;
  struct rusage usage {};
  ::wait4(pid, &raw, 0, &usage);
  ShellRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFileText(out), ReadFileText(err),
               usage.ru_maxrss};
  fs::remove(out);
  fs::remove(err);
  return run;
}

// Lets the user nobody work in `dir`; false (with the reason) when this run cannot drop
// privileges.
bool HandToNobody(const TempDir& dir, std::string& reason) {
  if (::geteuid() != 0) {
    reason = "not root: cannot switch to the user nobody";
    return false;
  }
  if (std::system("command -v setpriv >/dev/null 2>&1") != 0) {
    reason = "no setpriv to drop privileges";
    return false;
  }
  if (::chown(dir.path().c_str(), kNobody, kNobody) != 0) {
    reason = "cannot hand the test folder to nobody";
    return false;
  }
  if (Sh(dir, "test -x " + ShellQuote(Exe()), true).status != 0) {
    reason = "the user nobody cannot run " + Exe();
    return false;
  }
  return true;
}

std::vector<uint8_t> SampleData() {
  std::vector<uint8_t> data;
  const std::string words[] = {"texture ", "palette ", "entry ", "\n", "clut "};
  for (uint32_t x = 1; data.size() < 120000;) {
    x = x * 1103515245u + 12345u;
    const std::string& w = words[(x >> 16) % 5];
    data.insert(data.end(), w.begin(), w.end());
  }
  return data;
}

std::string VerboseLine(const std::vector<uint8_t>& data, size_t in, size_t out) {
  char line[120];
  std::snprintf(line, sizeof line, "crc32 0x%08X, %zu bytes in, %zu bytes out\n",
                testing::ZlibCrc32(data), in, out);
  return line;
}

// Every kind of OUT a user may name.
enum class Out {
  kNew,             // does not exist yet
  kFile,            // an existing regular file
  kLink,            // a symbolic link to an existing file
  kDevice,          // a character device (a null device made with mknod)
  kFifo,            // a FIFO with a reader
  kDevStdout,       // /dev/stdout while standard output is a pipe
  kStdout,          // "-"
  kFolder,          // an empty folder
  kWriteProtected,  // an existing file the user may not write, in a folder the user may write
};

struct OutCase {
  const char* name;
  Out kind;
};

const std::vector<uint8_t> kOld = {'o', 'l', 'd', '\n'};

// Prepares OUT of one kind in `dir` and turns a command into the shell line that runs it there.
class OutFixture {
 public:
  OutFixture(const TempDir& dir, Out kind) : dir_(dir), kind_(kind) {}

  // False, with the reason, when this machine cannot make this kind of OUT.
  bool Prepare(std::string& reason) {
    switch (kind_) {
      case Out::kNew:
        break;
      case Out::kFile:
        WriteFileBytes(dir_ / "out", kOld);
        fs::permissions(dir_ / "out", fs::perms(0640));
        break;
      case Out::kLink:
        WriteFileBytes(dir_ / "target", kOld);
        fs::create_symlink("target", dir_ / "out");
        break;
      case Out::kDevice: {
        if (::mknod((dir_ / "out").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
          reason = "mknod is not permitted here";
          return false;
        }
        const int fd = ::open((dir_ / "out").c_str(), O_WRONLY);
        if (fd < 0) {
          reason = "device nodes cannot be opened in the temporary folder (nodev)";
          return false;
        }
        ::close(fd);
        break;
      }
      case Out::kFifo:
        if (::mkfifo((dir_ / "out").c_str(), 0666) != 0) {
          reason = "mkfifo failed";
          return false;
        }
        break;
      case Out::kDevStdout:
        // Run as nobody: a program that removed its OUT must not be able to remove /dev/stdout.
        if (!HandToNobody(dir_, reason)) return false;
        break;
      case Out::kStdout:
        break;
      case Out::kFolder:
        fs::create_directory(dir_ / "out");
        break;
      case Out::kWriteProtected:
        if (!HandToNobody(dir_, reason)) return false;
        WriteFileBytes(dir_ / "out", kOld);
        fs::permissions(dir_ / "out", fs::perms(0444));
        if (::chown((dir_ / "out").c_str(), kNobody, kNobody) != 0) {
          reason = "cannot hand the file to nobody";
          return false;
        }
        break;
    }
    return true;
  }

  std::string OutArgument() const {
    if (kind_ == Out::kStdout) return "-";
    if (kind_ == Out::kDevStdout) return "/dev/stdout";
    return Q(dir_ / "out");
  }

  bool AsNobody() const { return kind_ == Out::kDevStdout || kind_ == Out::kWriteProtected; }

  // Runs `command` (which names OUT with OutArgument()); what reached a FIFO or a pipe is in
  // dir/"sink".
  ShellRun Run(const std::string& command) const {
    std::string line = command;
    const std::string sink = Q(dir_ / "sink");
    if (kind_ == Out::kFifo) {
      line = "timeout 20 cat " + Q(dir_ / "out") + " >" + sink + " & " + command +
             "; status=$?; wait; exit $status";
    } else if (kind_ == Out::kDevStdout) {
      const std::string status = Q(dir_ / "status");
      line = "{ " + command + "; echo $? >" + status + "; } | cat >" + sink + "; exit $(cat " +
             status + ")";
    }
    return Sh(dir_, line, AsNobody());
  }

  // What reached OUT after a success.
  std::vector<uint8_t> Received(const ShellRun& run) const {
    switch (kind_) {
      case Out::kFifo:
      case Out::kDevStdout:
        return ReadFileBytes(dir_ / "sink");
      case Out::kStdout:
        return {run.out.begin(), run.out.end()};
      case Out::kLink:
        return ReadFileBytes(dir_ / "target");
      default:
        return ReadFileBytes(dir_ / "out");
    }
  }

  // OUT is as it was before the run (checked after a failure).
  void ExpectUnchanged() const {
    const auto out = dir_ / "out";
    switch (kind_) {
      case Out::kNew:
        EXPECT_FALSE(fs::exists(fs::symlink_status(out)));
        break;
      case Out::kFile:
        EXPECT_EQ(ReadFileBytes(out), kOld);
        EXPECT_EQ(fs::status(out).permissions(), fs::perms(0640));
        break;
      case Out::kWriteProtected:
        EXPECT_EQ(ReadFileBytes(out), kOld);
        EXPECT_EQ(fs::status(out).permissions(), fs::perms(0444));
        break;
      case Out::kLink:
        EXPECT_TRUE(fs::is_symlink(out));
        EXPECT_EQ(ReadFileBytes(dir_ / "target"), kOld);
        break;
      case Out::kDevice:
        EXPECT_TRUE(fs::is_character_file(out));
        break;
      case Out::kFifo:
        EXPECT_TRUE(fs::is_fifo(out));
        break;
      case Out::kDevStdout:
        EXPECT_TRUE(fs::exists(fs::symlink_status("/dev/stdout")));
        break;
      case Out::kStdout:
        break;
      case Out::kFolder:
        EXPECT_TRUE(fs::is_directory(out));
        EXPECT_TRUE(fs::is_empty(out));
        break;
    }
    // Nothing is left beside OUT: no temporary file.
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "out" || name == "target" || name == "sink" || name == "status" ||
                  entry.path().extension() == ".raw")
          << name;
    }
  }

 private:
  const TempDir& dir_;
  Out kind_;
};

std::string CaseName(const ::testing::TestParamInfo<OutCase>& info) { return info.param.name; }
void PrintTo(const OutCase& c, std::ostream* os) { *os << c.name; }

// A failure of the codec leaves OUT exactly as it was, whatever OUT is.
class InflateFailure : public ::testing::TestWithParam<OutCase> {};

TEST_P(InflateFailure, LeavesOutAsItWas) {
  TempDir dir;
  OutFixture fixture(dir, GetParam().kind);
  std::string reason;
  if (!fixture.Prepare(reason)) GTEST_SKIP() << reason;
  const auto data = SampleData();
  auto stream = testing::ZlibRawDeflate(data);
  stream.resize(stream.size() * 3 / 4);  // cut: much decodes before the error
  WriteFileBytes(dir / "cut.raw", stream);
  fs::permissions(dir / "cut.raw", fs::perms(0644));
  const auto run = fixture.Run(ShellQuote(Exe()) + " inflate " + Q(dir / "cut.raw") + " " +
                               fixture.OutArgument());
  EXPECT_EQ(run.status, 1) << run.err;
  if (GetParam().kind == Out::kFolder) {
    EXPECT_EQ(run.err,
              "binrepack: Cannot create file \"" + (dir / "out").string() + "\". Is a directory\n");
  } else {
    EXPECT_EQ(run.err.rfind("binrepack: Inflate error, possibly a corrupted compressed stream. "
                            "(Internal cause: no more compressed data in stream",
                            0),
              0u)
        << run.err;
  }
  fixture.ExpectUnchanged();
}

INSTANTIATE_TEST_SUITE_P(
    Outs, InflateFailure,
    ::testing::Values(OutCase{"NewFile", Out::kNew}, OutCase{"ExistingFile", Out::kFile},
                      OutCase{"SymbolicLink", Out::kLink}, OutCase{"DeviceNode", Out::kDevice},
                      OutCase{"Fifo", Out::kFifo}, OutCase{"DevStdoutPipe", Out::kDevStdout},
                      OutCase{"EmptyFolder", Out::kFolder}),
    CaseName);

// An OUT the user may not write is refused before anything is read or written, even when the
// command would succeed.
TEST(CodecOutput, RefusesAnOutTheUserMayNotWrite) {
  for (const char* command : {"inflate", "deflate"}) {
    SCOPED_TRACE(command);
    TempDir dir;
    OutFixture fixture(dir, Out::kWriteProtected);
    std::string reason;
    if (!fixture.Prepare(reason)) GTEST_SKIP() << reason;
    const auto data = SampleData();
    WriteFileBytes(dir / "in.raw",
                   std::string(command) == "inflate" ? testing::ZlibRawDeflate(data) : data);
    fs::permissions(dir / "in.raw", fs::perms(0644));
    const auto run = fixture.Run(ShellQuote(Exe()) + " " + command + " " + Q(dir / "in.raw") + " " +
                                 fixture.OutArgument());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "binrepack: Cannot create file \"" + (dir / "out").string() +
                           "\". Permission denied\n");
    fixture.ExpectUnchanged();
  }
}

// A success puts the whole result in OUT, and -v counts the bytes that really went out.
struct SuccessCase {
  const char* name;
  Out kind;
  bool deflate;
};

void PrintTo(const SuccessCase& c, std::ostream* os) { *os << c.name; }

class CodecSuccess : public ::testing::TestWithParam<SuccessCase> {};

TEST_P(CodecSuccess, WritesEverythingAndCountsIt) {
  const SuccessCase& c = GetParam();
  TempDir dir;
  OutFixture fixture(dir, c.kind);
  std::string reason;
  if (!fixture.Prepare(reason)) GTEST_SKIP() << reason;
  const auto data = SampleData();
  const auto packed = testing::ZlibRawDeflate(data);
  WriteFileBytes(dir / "in.raw", c.deflate ? data : packed);
  fs::permissions(dir / "in.raw", fs::perms(0644));
  std::vector<uint8_t> expected = data;
  if (c.deflate) {
    // What deflate writes into a new file is what every other kind of OUT must receive.
    ASSERT_EQ(Sh(dir, ShellQuote(Exe()) + " deflate " + Q(dir / "in.raw") + " " +
                          Q(dir / "reference.raw"))
                  .status,
              0);
    expected = ReadFileBytes(dir / "reference.raw");
    EXPECT_EQ(testing::ZlibRawInflate(expected), data);
  }
  const auto run = fixture.Run(ShellQuote(Exe()) + (c.deflate ? " deflate -v " : " inflate -v ") +
                               Q(dir / "in.raw") + " " + fixture.OutArgument());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, c.deflate ? VerboseLine(data, data.size(), expected.size())
                               : VerboseLine(data, packed.size(), data.size()));
  if (c.kind != Out::kDevice) {
    EXPECT_EQ(fixture.Received(run), expected);
  }
  if (c.kind == Out::kFile) {
    EXPECT_EQ(fs::status(dir / "out").permissions(), fs::perms(0640));
  }
  if (c.kind == Out::kLink) {
    EXPECT_TRUE(fs::is_symlink(dir / "out"));
  }
  if (c.kind == Out::kDevice) {
    EXPECT_TRUE(fs::is_character_file(dir / "out"));
  }
  if (c.kind == Out::kFifo) {
    EXPECT_TRUE(fs::is_fifo(dir / "out"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outs, CodecSuccess,
    ::testing::Values(SuccessCase{"InflateNewFile", Out::kNew, false},
                      SuccessCase{"InflateExistingFile", Out::kFile, false},
                      SuccessCase{"InflateSymbolicLink", Out::kLink, false},
                      SuccessCase{"InflateDeviceNode", Out::kDevice, false},
                      SuccessCase{"InflateFifo", Out::kFifo, false},
                      SuccessCase{"InflateDevStdoutPipe", Out::kDevStdout, false},
                      SuccessCase{"InflateStdout", Out::kStdout, false},
                      SuccessCase{"DeflateExistingFile", Out::kFile, true},
                      SuccessCase{"DeflateSymbolicLink", Out::kLink, true},
                      SuccessCase{"DeflateDeviceNode", Out::kDevice, true},
                      SuccessCase{"DeflateFifo", Out::kFifo, true},
                      SuccessCase{"DeflateDevStdoutPipe", Out::kDevStdout, true},
                      SuccessCase{"DeflateStdout", Out::kStdout, true}),
    [](const ::testing::TestParamInfo<SuccessCase>& info) { return std::string(info.param.name); });

// A stop after thirty seconds, and outside the sanitizers a cap on the address space: a source
// read whole would hit one of them. Under the sanitizers freed memory is held back for a while
// (the quarantine), which is no memory of the program's own: it is turned off.
std::string Bounded(const std::string& command) {
  std::string line = "timeout 30 ";
  if (kSanitized) {
    line = "ASAN_OPTIONS=quarantine_size_mb=0:${ASAN_OPTIONS:-} " + line;
  } else {
    line += "prlimit --as=1073741824 ";
  }
  return line + command;
}

TEST(CodecSource, InflateOfTheZeroDeviceFailsAtOnce) {
  TempDir dir;
  const auto run = Sh(dir, Bounded(ShellQuote(Exe()) + " inflate /dev/zero " + Q(dir / "out")));
  EXPECT_EQ(run.status, 1);
  // Zero bytes read as a stored block whose length and its complement disagree.
  EXPECT_EQ(run.err,
            "binrepack: Inflate error, possibly a corrupted compressed stream. (Internal cause: "
            "invalid stored block (length and NOT length do not match) [InflateStoredBlock])\n");
  EXPECT_FALSE(fs::exists(dir / "out"));
}

// 40 MiB through a pipe: the memory used stays far below the source's size.
TEST(CodecSource, PipesAreReadWithBoundedMemory) {
  TempDir dir;
  constexpr long kSourceBytes = 40L << 20;
  // Stored blocks of zeros: a valid stream as large as the data it holds.
  WriteFileBytes(dir / "small.raw", {0x01, 0x04, 0x00, 0xFB, 0xFF, 0, 0, 0, 0});
  {
    std::vector<uint8_t> block(5 + 65535, 0);
    block[1] = block[2] = 0xFF;
    std::FILE* file = std::fopen((dir / "stored.raw").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const long blocks = kSourceBytes / 65535 + 1;
    for (long i = 0; i < blocks; ++i) {
      block[0] = i + 1 == blocks ? 1 : 0;
      std::fwrite(block.data(), 1, block.size(), file);
    }
    std::fclose(file);
  }
  const std::string exe = ShellQuote(Exe());
  const std::string zeros = "head -c " + std::to_string(kSourceBytes) + " /dev/zero | ";
  struct Case {
    const char* name;
    std::string small;  // the same command on a tiny source: the baseline
    std::string large;
  };
  const Case cases[] = {
      {"inflate", "cat " + Q(dir / "small.raw") + " | " + exe + " inflate - /dev/null",
       "cat " + Q(dir / "stored.raw") + " | " + exe + " inflate - /dev/null"},
      {"deflate", "head -c 100 /dev/zero | " + exe + " deflate - /dev/null",
       zeros + exe + " deflate - /dev/null"},
      // Stored blocks need the source's size: what exceeds memory goes to an unnamed file.
      {"deflate stored", "head -c 100 /dev/zero | " + exe + " deflate --preset 0 - /dev/null",
       zeros + exe + " deflate --preset 0 - /dev/null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto small = Sh(dir, Bounded("sh -c " + ShellQuote(c.small)));
    const auto large = Sh(dir, Bounded("sh -c " + ShellQuote(c.large)));
    ASSERT_EQ(small.status, 0) << small.err;
    EXPECT_EQ(large.status, 0) << large.err << " (" << large.max_rss_kib << " KiB)";
    EXPECT_LT(large.max_rss_kib, small.max_rss_kib + 16 * 1024)
        << "baseline " << small.max_rss_kib << " KiB";
  }
}

}  // namespace
}  // namespace binrepack
