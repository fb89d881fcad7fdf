// The inflate command, run as a program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "common/temp_dir.h"
#include "common/zlib_oracle.h"

namespace binrepack {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// Runs the inflate command through the shell and checks its exit code, output and messages on
// streams from zlib, from the program's own deflate and from bits laid out by hand. RunProgram
// sends both outputs to files in the test's temporary folder and returns them in this struct, with
// a status of -1 if the shell did not exit normally. Each test writes an input file, runs the
// command and compares the result with the data it began from. The handmade streams reach cases
// that plain deflate data does not hold, such as Deflate64 symbols and an invalid block type.
struct Result {
  int status;
  std::string out;
  std::string err;
};

// Runs `binrepack <args>` through the shell, with standard input from `stdin_file` if given.
Result RunProgram(const TempDir& dir, const std::string& args, const std::string& stdin_file = "") {
  const char* exe = std::getenv("BINREPACK_EXE");
  // The check reports a missing variable but does not stop the test, so the command below falls
  // back to a plain name: a std::string must not be built from a null pointer.
  EXPECT_NE(exe, nullptr) << "BINREPACK_EXE is not set";
  const auto out = dir / "stdout.txt";
  const auto err = dir / "stderr.txt";
  std::string command = "'" + std::string(exe ? exe : "binrepack") + "' " + args + " >'" +
                        out.string() + "' 2>'" + err.string() + "'";
  // Without an input file the program reads from /dev/null, so a command that turns to standard
  // input meets its end and does not wait.
  command += stdin_file.empty() ? " </dev/null" : " <'" + stdin_file + "'";
  const int raw = std::system(command.c_str());
  Result r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  // Every run in the same folder overwrites these two files. Their text is copied into the result,
  // so an earlier Result stays valid after the next run.
  const auto o = ReadFileBytes(out);
  const auto e = ReadFileBytes(err);
  r.out.assign(o.begin(), o.end());
  r.err.assign(e.begin(), e.end());
  return r;
}

std::vector<uint8_t> SampleData() {
  std::vector<uint8_t> data;
  // The fixed seed gives the same data in every run, since the standard defines the output of
  // mt19937.
  std::mt19937 rng(21);
  // The last round can add a word of 8 characters and one more byte, so the size ends between
  // 150000 and 150008.
  while (data.size() < 150000) {
    const char* words[] = {"texture ", "palette ", "entry ", "\n"};
    const char* w = words[rng() % 4];
    data.insert(data.end(), w, w + std::char_traits<char>::length(w));
    // About one word in five is followed by a random byte, which breaks up the long repeats.
    if (rng() % 5 == 0) data.push_back(static_cast<uint8_t>(rng()));
  }
  return data;
}

std::string Hex(uint32_t v) {
  // Eight digits and the terminating null.
  char text[9];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

TEST(InflateCommand, FileToFileWithSizes) {
  TempDir dir;
  const auto data = SampleData();
  auto stream = testing::ZlibRawDeflate(data);
  // Taken before the tail is added: "bytes in" must count the stream alone, not the whole file.
  const size_t stream_size = stream.size();
  stream.insert(stream.end(), {'t', 'a', 'i', 'l'});  // data after the stream is not decoded
  WriteFileBytes(dir / "in.raw", stream);
  const Result r = RunProgram(
      dir, "inflate -v '" + (dir / "in.raw").string() + "' '" + (dir / "out.bin").string() + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFileBytes(dir / "out.bin"), data);
  EXPECT_EQ(r.err, "crc32 0x" + Hex(testing::ZlibCrc32(data)) + ", " + std::to_string(stream_size) +
                       " bytes in, " + std::to_string(data.size()) + " bytes out\n");

  // With --test-only there is no OUT argument, and the checksum line still goes to standard error.
  const Result adler =
      RunProgram(dir, "inflate -v --adler32 --test-only '" + (dir / "in.raw").string() + "'");
  EXPECT_EQ(adler.status, 0) << adler.err;
  EXPECT_TRUE(adler.out.empty());
  EXPECT_EQ(adler.err, "adler32 0x" + Hex(testing::ZlibAdler32(data)) + ", " +
                           std::to_string(stream_size) + " bytes in, " +
                           std::to_string(data.size()) + " bytes out\n");
}

TEST(InflateCommand, StandardInputAndOutput) {
  TempDir dir;
  const auto data = SampleData();
  WriteFileBytes(dir / "in.raw", testing::ZlibRawDeflate(data));
  const Result r = RunProgram(dir, "inflate - -", (dir / "in.raw").string());
  EXPECT_EQ(r.status, 0) << r.err;
  // The decoded data can hold zero bytes; a std::string keeps its length, so they survive the
  // comparison.
  EXPECT_EQ(std::vector<uint8_t>(r.out.begin(), r.out.end()), data);
  EXPECT_TRUE(r.err.empty());
}

TEST(InflateCommand, DataErrorCreatesNoOutput) {
  TempDir dir;
  const auto data = SampleData();
  auto stream = testing::ZlibRawDeflate(data);
  stream.resize(stream.size() / 2);  // truncated
  WriteFileBytes(dir / "cut.raw", stream);
  const auto out = dir / "out.bin";
  const Result r =
      RunProgram(dir, "inflate '" + (dir / "cut.raw").string() + "' '" + out.string() + "'");
  EXPECT_EQ(r.status, 1);
  // Only the start of the message is compared, because the text after "InBitStream." is left open.
  EXPECT_EQ(r.err.rfind("binrepack: Inflate error, possibly a corrupted compressed stream. "
                        "(Internal cause: no more "
                        "compressed data in stream [InBitStream.",
                        0),
            0u)
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(out));

  // The low three bits of 0x07 are all ones: a final block of type 3, which deflate reserves. The
  // next run must fail before it decodes a byte.
  WriteFileBytes(dir / "bad.raw", {0x07});
  const Result to_stdout = RunProgram(dir, "inflate '" + (dir / "bad.raw").string() + "' -");
  EXPECT_EQ(to_stdout.status, 1);
  EXPECT_EQ(to_stdout.err,
            "binrepack: Inflate error, possibly a corrupted compressed stream. (Internal cause: "
            "starting new block, but "
            "invalid block type [Inflate])\n");
}

TEST(InflateCommand, Deflate64Option) {
  TempDir dir;
  // Fixed block: 'z', then symbol 285 with 16 extra bits 0x0010 (length 19) at distance 1.
  // Bits: header 1,1,0; 'z' = 0x30+'z' in 8 bits; 285 = 0xC5 in 8 bits; extra; distance 0.
  std::vector<uint8_t> bytes;
  uint64_t acc = 0;
  int n = 0;
  auto bits = [&](uint32_t v, int count) {
    // New bits go above the n already there. The whole stream is 3 + 8 + 8 + 16 + 5 + 7 = 47 bits,
    // so it fits in the 64 of acc.
    acc |= static_cast<uint64_t>(v) << n;
    n += count;
  };
  // Huffman codes go in from their highest bit, unlike the plain numbers that bits() writes: 0xC5
  // enters as 1, 1, 0, 0, 0, 1, 0, 1.
  auto code = [&](uint32_t c, int len) {
    for (int i = len - 1; i >= 0; --i) bits((c >> i) & 1, 1);
  };
  bits(1, 1);
  bits(1, 2);
  code(0x30 + 'z', 8);
  // In the fixed code the symbols from 280 have 8-bit codes starting at 0xC0, so 285 is 0xC0 + 5.
  code(0xC5, 8);
  // Deflate64 adds these extra bits to a base of 3: 16 + 3 = 19.
  bits(16, 16);
  code(0, 5);
  code(0, 7);  // end of block
  // The 47 bits make 6 bytes, lowest first; the unused top bit stays zero.
  for (int i = 0; i < n; i += 8) bytes.push_back(static_cast<uint8_t>(acc >> i));
  WriteFileBytes(dir / "d64.raw", bytes);
  const Result r = RunProgram(dir, "inflate --deflate64 '" + (dir / "d64.raw").string() + "' -");
  EXPECT_EQ(r.status, 0) << r.err;
  // One literal and a match of 19 at distance 1 give 20 letters.
  EXPECT_EQ(r.out, std::string(20, 'z'));
  const Result plain = RunProgram(dir, "inflate '" + (dir / "d64.raw").string() + "' -");
  EXPECT_NE(plain.out, std::string(20, 'z'));  // in plain deflate symbol 285 is length 258
}

TEST(InflateCommand, UsageAndFileErrors) {
  TempDir dir;
  const Result help = RunProgram(dir, "inflate --help");
  EXPECT_EQ(help.status, 0);
  for (const char* word : {"--deflate64", "--adler32", "--test-only", "-v", "IN", "OUT"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
  const Result top = RunProgram(dir, "--help");
  EXPECT_EQ(top.status, 0);
  EXPECT_NE(top.out.find("inflate"), std::string::npos);

  EXPECT_EQ(RunProgram(dir, "inflate").status, 2);
  EXPECT_EQ(RunProgram(dir, "inflate --bogus a b").status, 2);
  // These two bytes are a complete stream, a final fixed block with just its end symbol, so the
  // usage error must come from the missing OUT.
  WriteFileBytes(dir / "in.raw", {0x03, 0x00});
  EXPECT_EQ(RunProgram(dir, "inflate '" + (dir / "in.raw").string() + "'").status,
            2);  // OUT missing

  const Result missing = RunProgram(
      dir, "inflate '" + (dir / "nope.raw").string() + "' '" + (dir / "o").string() + "'");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("nope.raw"), std::string::npos) << missing.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "o"));

  // The same file as IN and OUT is refused and left as it was.
  const auto same = (dir / "in.raw").string();
  const Result self = RunProgram(dir, "inflate '" + same + "' '" + same + "'");
  EXPECT_EQ(self.status, 1);
  EXPECT_EQ(self.err, "binrepack: IN and OUT are the same file: " + same + "\n");
  EXPECT_EQ(ReadFileBytes(same), (std::vector<uint8_t>{0x03, 0x00}));
}

// Writes bits as deflate packs them, least significant first; Huffman codes go in from their
// first bit.
class BitWriter {
 public:
  void Bits(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) Push((value >> i) & 1);
  }
  void Code(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Push((code >> i) & 1);
  }
  void Byte(uint8_t value) { Bits(value, 8); }
  std::vector<uint8_t> Take() { return bytes_; }

 private:
  void Push(uint32_t bit) {
    // A new byte begins at every eighth bit. The first push happens at count 0, so back() has a
    // byte to work on.
    if (count_ % 8 == 0) bytes_.push_back(0);
    bytes_.back() |= static_cast<uint8_t>(bit << (count_ % 8));
    ++count_;
  }
  std::vector<uint8_t> bytes_;
  int count_ = 0;
};

// A stream only Deflate64 reads gets a hint in plain mode, after the codec's own message.
TEST(InflateCommand, HintsAtDeflate64) {
  TempDir dir;
  // A stored block of 40000 bytes, then a fixed-code block with one match at distance 32769
  // (distance symbol 30).
  std::vector<uint8_t> history(40000);
  for (size_t i = 0; i < history.size(); ++i) history[i] = static_cast<uint8_t>('a' + i % 23);
  BitWriter w;
  // Three header bits and the five zeros after them fill one byte, since the length of a stored
  // block starts on a byte boundary.
  w.Bits(0, 3);  // not final, stored; the header ends on a byte boundary
  w.Bits(5, 5);
  w.Bits(40000, 16);
  // A stored block repeats its length inverted: 40000 is 0x9C40, so this is 0x63BF.
  w.Bits(~40000u & 0xFFFF, 16);
  for (uint8_t b : history) w.Byte(b);
  w.Bits(1, 1);
  w.Bits(1, 2);
  // In the fixed code 256, the end of a block, is seven zero bits, and 257 comes next as 0000001.
  w.Code(1, 7);   // length symbol 257: 3
  // Plain deflate stops at distance symbol 29, so 30 is the first one that needs Deflate64.
  w.Code(30, 5);  // distance symbol 30
  w.Bits(0, 14);  // 32769
  w.Code(0, 7);   // end of block
  std::vector<uint8_t> symbol30_expected = history;
  // The copy starts at index 40000 - 32769 = 7231. As 7231 % 23 is 9, the three bytes are "jkl".
  for (int i = 0; i < 3; ++i) symbol30_expected.push_back(symbol30_expected[40000 - 32769 + i]);

  // Our compressor in Deflate64 mode: a match 40000 bytes back needs a dynamic block with more
  // than 30 distance codes.
  std::vector<uint8_t> far(40000);
  std::mt19937 rng(5);
  for (auto& b : far) b = static_cast<uint8_t>('a' + rng() % 26);
  // Repeats the first 3000 bytes at a distance of 40000, beyond the 32768 that plain deflate can
  // reach. That distance has symbol 30, so the block must declare at least 31 distance codes.
  far.insert(far.end(), far.begin(), far.begin() + 3000);
  WriteFileBytes(dir / "far.bin", far);
  ASSERT_EQ(RunProgram(dir, "deflate --deflate64 '" + (dir / "far.bin").string() + "' '" +
                                (dir / "far.raw").string() + "'")
                .status,
            0);

  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
    std::string cause;  // of the plain decoder
    std::vector<uint8_t> decoded;
  };
  const Case cases[] = {
      {"distance symbol 30", w.Take(),
       "decoded an invalid distance symbol: greater than 29 [DecodeData]", symbol30_expected},
      {"31 distance codes", ReadFileBytes(dir / "far.raw"),
       "count of distance codes in dynamic block is greater than 30 [InflateDynamicBlock]", far},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(dir / "in.raw", c.stream);
    const std::string in = "'" + (dir / "in.raw").string() + "'";
    const Result plain = RunProgram(dir, "inflate " + in + " -");
    EXPECT_EQ(plain.status, 1);
    // The whole message is compared: the hint must follow the closing bracket of the decoder's own
    // cause.
    EXPECT_EQ(
        plain.err,
        "binrepack: Inflate error, possibly a corrupted compressed stream. (Internal cause: " +
            c.cause + ") (is this a Deflate64 stream? try --deflate64)\n");
    const Result d64 = RunProgram(dir, "inflate --deflate64 " + in + " -");
    // The same file decodes once the hint's advice is followed.
    EXPECT_EQ(d64.status, 0) << d64.err;
    EXPECT_EQ(std::vector<uint8_t>(d64.out.begin(), d64.out.end()), c.decoded);
  }
  // Other data errors get no hint.
  WriteFileBytes(dir / "bad.raw", {0x07});
  EXPECT_EQ(RunProgram(dir, "inflate '" + (dir / "bad.raw").string() + "' -").err.find("Deflate64"),
            std::string::npos);
}

}  // namespace
}  // namespace binrepack
