/*
 * Exercises the in-memory and file streams, the text-to-integer conversion and the check macro,
 * comparing contents, positions and error texts. The memory stream tests cut and extend one buffer
 * in turn, so each step depends on the size and position the step before it left. File tests work
 * in a directory of their own that lives as long as the test, and close a stream before reopening
 * its file in another mode. Tests that look at an error's text put a failure after the call, so
 * that they can't pass when nothing is thrown.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "io/convert.h"
#include "io/error.h"
#include "io/stream.h"

namespace binrepack {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  // Must be made inside a running test, because current_test_info() is null outside one. The
  // test's name keeps the directories of different tests apart, and remove_all clears what an
  // earlier run with the same path may have left.
  TempDir() {
    path_ = fs::temp_directory_path() /
            ("binrepack_io_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

TEST(MemoryStream, WritePastEndFillsGapWithZeros) {
  MemoryStream s;
  s.WriteExact("ab", 2);
  s.Seek(5, SeekOrigin::kBeginning);
  s.WriteExact("c", 1);
  ASSERT_EQ(s.Size(), 6);
  EXPECT_EQ(std::vector<uint8_t>(s.Bytes()), (std::vector<uint8_t>{'a', 'b', 0, 0, 0, 'c'}));
  EXPECT_EQ(s.Seek(-2, SeekOrigin::kEnd), 4);
  char buffer[4];
  EXPECT_EQ(s.Read(buffer, 4), 2);
  EXPECT_EQ(s.Read(buffer, 4), 0);
  // Cutting the stream below its position, 6 here, pulls the position back to the new end.
  s.SetSize(1);
  EXPECT_EQ(s.Position(), 1);
}

// The stream keeps its bytes in memory that a growth does not clear by itself: an extension by
// SetSize or by a write past the end must still read as zeros where earlier bytes were cut
// away, and SetSizeForOverwrite keeps the bytes before the old end.
TEST(MemoryStream, ExtensionsReadAsZerosWhereBytesWereCut) {
  MemoryStream s;
  s.Reserve(64);
  s.WriteExact("abcdefgh", 8);
  s.SetSize(2);
  s.SetSize(5);
  EXPECT_EQ(std::vector<uint8_t>(s.Bytes()), (std::vector<uint8_t>{'a', 'b', 0, 0, 0}));
  // The old bytes past size 1 may still be in memory; the write at 4 must leave 1 to 3 as zeros
  // before its own.
  s.SetSizeForOverwrite(1);
  s.Seek(4, SeekOrigin::kBeginning);
  s.WriteExact("z", 1);
  EXPECT_EQ(std::vector<uint8_t>(s.Bytes()), (std::vector<uint8_t>{'a', 0, 0, 0, 'z'}));
  // What the bytes from 5 on hold is left open by this call, so only the first five are compared.
  s.SetSizeForOverwrite(40);
  ASSERT_EQ(s.Size(), 40);
  EXPECT_EQ(std::string(s.Bytes().begin(), s.Bytes().begin() + 5), std::string("a\0\0\0z", 5));
  EXPECT_EQ(s.Position(), 5);
}

// A write that overwrites the last bytes and goes on past the end, into reserved room and
// past it: the old bytes before it stay, the written ones replace and extend.
TEST(MemoryStream, WriteOverTheEndReplacesAndExtends) {
  for (const int64_t reserve : {0, 64}) {
    MemoryStream s;
    s.Reserve(reserve);
    s.WriteExact("abcd", 4);
    s.Seek(2, SeekOrigin::kBeginning);
    s.WriteExact("xyz", 3);
    EXPECT_EQ(s.Position(), 5);
    s.WriteExact("0123456789", 10);
    EXPECT_EQ(std::string(s.Bytes().begin(), s.Bytes().end()), "abxyz0123456789")
        << "reserve " << reserve;
  }
}

TEST(MemoryStream, ReadExactPastEndRaisesStreamReadError) {
  MemoryStream s(std::vector<uint8_t>{1, 2, 3});
  char buffer[4];
  try {
    s.ReadExact(buffer, 4);
    FAIL() << "no exception";
  } catch (const StreamReadError& e) {
    EXPECT_STREQ(e.what(), "Stream read error");
  }
}

TEST(MemoryView, ReadsAndRefusesWrites) {
  const uint8_t data[] = {9, 8, 7};
  MemoryView view(data, 3);
  uint8_t out[3];
  view.ReadExact(out, 3);
  EXPECT_EQ(out[2], 7);
  EXPECT_THROW(view.WriteExact(out, 1), StreamWriteError);
  EXPECT_EQ(view.Seek(0, SeekOrigin::kEnd), 3);
}

TEST(FileStream, CreateWriteReopenAndResize) {
  TempDir dir;
  const std::string name = (dir / "a.bin").string();
  {
    FileStream f(name, FileMode::kCreate);
    f.WriteExact("hello world", 11);
    f.Sync();
    EXPECT_EQ(f.Size(), 11);
  }
  {
    FileStream f(name, FileMode::kOpenReadWriteShared);
    f.SetSize(5);
    f.Seek(0, SeekOrigin::kEnd);
    f.WriteExact("!", 1);
  }
  FileStream f(name, FileMode::kOpenReadShared);
  char buffer[16] = {};
  // The file was cut to "hello" and got the "!" at its end, so 6 bytes come back of the 16 asked
  // for. The zeroed buffer ends the string for the comparison.
  EXPECT_EQ(f.Read(buffer, sizeof buffer), 6);
  EXPECT_STREQ(buffer, "hello!");
  EXPECT_THROW(f.WriteExact("x", 1), StreamWriteError);
}

TEST(FileStream, OpenAndCreateErrorsNameTheFileAndReason) {
  TempDir dir;
  const std::string missing = (dir / "missing.bin").string();
  try {
    FileStream f(missing, FileMode::kOpenReadShared);
    FAIL() << "no exception";
  } catch (const FileOpenError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot open file \"" + missing + "\". No such file or directory");
  }
  const std::string nested = (dir / "no" / "such" / "x.bin").string();
  try {
    FileStream f(nested, FileMode::kCreate);
    FAIL() << "no exception";
  } catch (const FileCreateError& e) {
    EXPECT_NE(std::string(e.what()).find(nested), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos);
  }
}

TEST(StrToInt, AcceptsDecimalAndDollarHexadecimal) {
  // Decimal text is limited to the signed range, while $ takes a full 32-bit pattern: $FFFFFFFF is
  // -1, but the next test refuses 2147483648, and $100000000 with its 33 bits.
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {{"0", 0},
               {"42", 42},
               {"-7", -7},
               {"$1F", 31},
               {"$0000ABCD", 0xABCD},
               {"$FFFFFFFF", -1},
               {"2147483647", 2147483647},
               {"-2147483648", INT32_MIN}};
  for (const auto& c : cases) EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
}

TEST(StrToInt, RejectsOtherTextWithItsMessage) {
  for (const char* text : {"", "$", "12a", "2147483648", "$100000000", "1 ", "x"}) {
    try {
      StrToInt(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const ConvertError& e) {
      // The message puts two single quotes on each side of the text, so empty input shows four in
      // a row.
      EXPECT_EQ(std::string(e.what()),
                std::string("''") + text + "'' is not a valid integer value");
    }
  }
}

TEST(AssertionFailed, NamesCheckUnitAndLine) {
  try {
    // This must stay three lines above the __LINE__ below; a line added in between breaks the
    // expected number. The stream_test in the text is this file's name without its extension.
    BR_CHECK(1 + 1 == 3, "arithmetic still works");
    FAIL() << "no exception";
  } catch (const AssertionFailed& e) {
    const int line = __LINE__ - 3;
    EXPECT_EQ(std::string(e.what()),
              "arithmetic still works (stream_test, line " + std::to_string(line) + ")");
  }
}

}  // namespace
}  // namespace binrepack
