/*
 * Checks the text form of the file list: how a line is written, how the text is parsed and sorted
 * by offset, and what a bad line is reported as. FileListLine supplies well-formed lines, so the
 * writer and the parser are tested against each other, while text typed by hand covers forms the
 * writer does not produce. ParseFileList works on a string and names the list _filelist.txt in its
 * errors; ReadFileList goes through a file in a temporary folder and names its path. Line numbers
 * refer to the text as written, whether or not it is sorted.
 */
#include "archive/file_list.h"

#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "io/error.h"

namespace binrepack {
namespace {

using testing::TempDir;
using testing::WriteFileBytes;

// Gives just the cause of the error, without the list's name, the line number or the hint that
// what() adds. Text that parses gives "no error", which then fails the caller's comparison
// visibly.
std::string ConvertMessage(std::string_view text, bool sort = false) {
  try {
    ParseFileList(text, sort);
  } catch (const FileListError& e) {
    return e.cause();
  }
  return "no error";
}

// The arguments come as offset, index, size, name, but the line puts the name before the size. The
// offset is eight upper-case hexadecimal digits; index and size are decimal, and a size of
// 0xFFFFFFFF must come out as 4294967295, not as -1.
TEST(WriteFileListLine, WritesFourTabbedFieldsAndCrLf) {
  MemoryStream list;
  WriteFileListLine(list, 0, 1, 2048, "00001.tim");
  WriteFileListLine(list, 0x00ABCDEF, 12, 0, "00012.3");
  WriteFileListLine(list, 0xFFFFFFFF, 2147483647, 0xFFFFFFFF, "a name.met");
  const std::string expected =
      "00000000\t1\t00001.tim\t2048\r\n"
      "00ABCDEF\t12\t00012.3\t0\r\n"
      "FFFFFFFF\t2147483647\ta name.met\t4294967295\r\n";
  EXPECT_EQ(std::string(list.Bytes().begin(), list.Bytes().end()), expected);
}

TEST(WriteFileListLine, FailedWriteRaisesStreamWriteError) {
  const uint8_t bytes[4] = {};
  // A view over constant bytes cannot be written to, which makes the write fail without needing a
  // file.
  MemoryView read_only(bytes, sizeof bytes);
  EXPECT_THROW(WriteFileListLine(read_only, 0, 1, 4, "00001.3"), StreamWriteError);
}

TEST(ReadFileList, ReadsBackWhatUnpackWrites) {
  std::string text;
  text += FileListLine(0, 1, 2048, "00001.tim");
  text += FileListLine(0x808, 2, 100, "00002.met");
  // The largest values that can be read back: an offset may fill 32 bits, but a size ends at
  // 2147483647.
  text += FileListLine(0xFFFFFFFF, 3, 2147483647, "00003.255");
  const auto infos = ParseFileList(text, true);
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_EQ(infos[0].pos, 0u);
  EXPECT_EQ(infos[0].index, 1);
  EXPECT_EQ(infos[0].name, "00001.tim");
  EXPECT_EQ(infos[0].size, 2048u);
  // The line has no field for c_size, so parsing leaves it at 0.
  EXPECT_EQ(infos[0].c_size, 0u);
  EXPECT_EQ(infos[1].pos, 0x808u);
  EXPECT_EQ(infos[1].name, "00002.met");
  EXPECT_EQ(infos[2].pos, 4294967295u);
  EXPECT_EQ(infos[2].size, 2147483647u);
}

TEST(ReadFileList, SortPutsLinesInOffsetOrder) {
  // Offsets that order differently as plain bytes once case differs (a > F > 9 in ASCII).
  const std::string text =
      "0000A000\t4\t00004.tim\t1\r\n"
      "00000010\t2\t00002.1\t1\r\n"
      "0000f000\t6\t00006.tim\t1\r\n"
      "00000000\t1\t00001.tim\t1\r\n"
      "00009000\t3\t00003.2\t1\r\n"
      "0000b000\t5\t00005.tim\t1";
  // The indexes were chosen to match the offset order, so after sorting, position i must hold
  // index i + 1.
  const auto sorted = ParseFileList(text, true);
  ASSERT_EQ(sorted.size(), 6u);
  const uint32_t offsets[] = {0, 0x10, 0x9000, 0xA000, 0xB000, 0xF000};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(sorted[i].pos, offsets[i]) << i;
    EXPECT_EQ(sorted[i].index, static_cast<int32_t>(i + 1));
  }
  const auto unsorted = ParseFileList(text, false);
  ASSERT_EQ(unsorted.size(), 6u);
  EXPECT_EQ(unsorted[0].pos, 0xA000u);
  // The last line has no line ending and must still be read.
  EXPECT_EQ(unsorted[5].pos, 0xB000u);
}

TEST(ReadFileList, SortOfManyUnpackLinesIsScanOrder) {
  std::vector<std::string> lines;
  uint32_t offset = 0;
  for (int i = 1; i <= 1500; ++i) {
    lines.push_back(FileListLine(offset, i, 4, "x"));
    // Steps grow with i, so the gaps are uneven. The offsets end near 1.11 billion, below the
    // 32-bit limit, so they never wrap and the written order is truly ascending.
    offset += 0x1F3C + static_cast<uint32_t>(i) * 977;
  }
  std::string reversed;
  // Fully reversed input, so a sort that did nothing would fail at the first index.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) reversed += *it;
  const auto infos = ParseFileList(reversed, true);
  ASSERT_EQ(infos.size(), 1500u);
  for (size_t i = 0; i < infos.size(); ++i) ASSERT_EQ(infos[i].index, static_cast<int32_t>(i + 1));
}

// Lines are compared as text, which agrees with numeric order as long as offsets have the same
// number of digits. A TAB sorts before a digit, so "10" comes before "100"; bytes beyond ASCII
// come after the letters, and a line that is the start of another comes first.
TEST(CompareFileListLines, IgnoresCaseAndPutsSymbolsBeforeDigitsBeforeLetters) {
  EXPECT_EQ(CompareFileListLines("0000ABCD", "0000abcd"), 0);
  EXPECT_LT(CompareFileListLines("00009FFF", "0000a000"), 0);
  EXPECT_LT(CompareFileListLines("0000A000", "0000b000"), 0);
  EXPECT_LT(CompareFileListLines("10\tx", "100\tx"), 0);
  EXPECT_LT(CompareFileListLines("_", "0"), 0);
  EXPECT_LT(CompareFileListLines("z", "\xC4"), 0);
  EXPECT_LT(CompareFileListLines("ab", "abc"), 0);
  EXPECT_GT(CompareFileListLines("b", "A"), 0);
}

TEST(ReadFileList, LineEndingsAndEmptyList) {
  // Empty text is a list of no entries, unlike a lone line ending, which counts as a blank line
  // and is an error.
  EXPECT_TRUE(ParseFileList("", true).empty());
  const auto infos = ParseFileList("0\t1\ta\t2\n10\t2\tb\t3\r20\t3\tc\t4\r\n30\t4\td\t5", false);
  // The four lines end in LF, CR, CR LF and nothing, and CR LF must count as one ending. The
  // offset "10" is hexadecimal, so it reads as 16.
  ASSERT_EQ(infos.size(), 4u);
  EXPECT_EQ(infos[1].pos, 0x10u);
  EXPECT_EQ(infos[2].name, "c");
  EXPECT_EQ(infos[3].size, 5u);
}

TEST(ReadFileList, FieldsAsTheLineHoldsThem) {
  // Lower-case digits, a short offset, spaces before numbers, spaces inside a name, an
  // empty name, and a line whose third TAB is missing (empty name, the rest is the size).
  const auto infos = ParseFileList(
      "00ab00cd\t 7\t my file .tim \t 12\r\n"
      "1F\t8\t\t0\r\n"
      "20\t9\t33\r\n",
      false);
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_EQ(infos[0].pos, 0x00AB00CDu);
  EXPECT_EQ(infos[0].index, 7);
  // A name is kept exactly as it stands between its TABs, spaces included, while spaces in front
  // of a number are skipped.
  EXPECT_EQ(infos[0].name, " my file .tim ");
  EXPECT_EQ(infos[0].size, 12u);
  EXPECT_EQ(infos[1].pos, 0x1Fu);
  EXPECT_EQ(infos[1].name, "");
  EXPECT_EQ(infos[2].index, 9);
  EXPECT_EQ(infos[2].name, "");
  EXPECT_EQ(infos[2].size, 33u);
}

TEST(ReadFileList, FieldThatIsNoNumberNamesItsText) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The offset is the text before the first TAB, so a line without one has an empty offset, shown
  // as $ alone. Spaces are accepted before a number but not after it, as "1 " shows. The limits
  // are tested one step beyond: nine hexadecimal digits, and 2147483648 for index and size. With
  // two TABs the last field is taken as the size, so the name "a" is reported as a bad number.
  const Case cases[] = {
      {"no tabs at all", "''$'' is not a valid integer value"},
      {"\r\n", "''$'' is not a valid integer value"},
      {"0000000G\t1\ta\t1", "''$0000000G'' is not a valid integer value"},
      {"100000000\t1\ta\t1", "''$100000000'' is not a valid integer value"},
      {"00000000\t1 \ta\t1", "''1 '' is not a valid integer value"},
      {"00000000\t\ta\t1", "'''' is not a valid integer value"},
      {"00000000\t2147483648\ta\t1", "''2147483648'' is not a valid integer value"},
      {"00000000\t1\ta\t2147483648", "''2147483648'' is not a valid integer value"},
      {"00000000\t1\ta\t", "'''' is not a valid integer value"},
      {"00000000\t1\ta\t12x", "''12x'' is not a valid integer value"},
      {"00000000\t1\ta", "''a'' is not a valid integer value"},
      {"00000000\t1\ta\t1\r\n\r\n", "''$'' is not a valid integer value"},
  };
  for (const auto& c : cases) EXPECT_EQ(ConvertMessage(c.text), c.message) << c.text;
}

TEST(ReadFileList, ReadsAFileAndReportsAMissingOne) {
  TempDir dir;
  const auto path = dir / kFileListName;
  // Written with the higher offset first, so the order checked below comes from sorting.
  const std::string text = FileListLine(4, 2, 9, "00002.9") + FileListLine(0, 1, 4, "00001.3");
  WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
  const auto infos = ReadFileList(path, true);
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].name, "00001.3");
  EXPECT_EQ(infos[1].name, "00002.9");

  const auto missing = dir / "missing.txt";
  try {
    ReadFileList(missing, true);
    FAIL() << "no error";
  } catch (const FileOpenError& e) {
    EXPECT_NE(std::string(e.what()).find(missing.string()), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
  }
}

// An error names the list and the line where it stands in the file, before sorting, and says
// which editing accident it looks like.
TEST(ReadFileList, ErrorsNameTheLineAsWrittenAndTheLikelyCause) {
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  };
  const std::string good = FileListLine(0x10, 2, 4, "00002.3") + FileListLine(0, 1, 4, "00001.3");
  const Case cases[] = {
      {"bad line sorted first, third as written", good + "0000000x\t3\t00003.3\t4\r\n",
       "_filelist.txt line 3: ''$0000000x'' is not a valid integer value"},
      {"blank line at the end", good + "\r\n",
       "_filelist.txt line 3: ''$'' is not a valid integer value (a blank line at the end of the "
       "list: remove it)"},
      {"blank lines at the end", good + "\r\n  \r\n",
       "_filelist.txt line 3: ''$'' is not a valid integer value (a blank line at the end of the "
       "list: remove it)"},
      {"blank line in the middle", FileListLine(0, 1, 4, "a") + "\r\n" + FileListLine(4, 2, 4, "b"),
       "_filelist.txt line 2: ''$'' is not a valid integer value (the line is blank)"},
      {"tabs turned into spaces", good + "00000020 3 00003.3 4\r\n",
       "_filelist.txt line 3: ''$'' is not a valid integer value (the line has no TAB between "
       "its fields: were the tabs turned into spaces?)"},
      {"byte-order mark", "\xEF\xBB\xBF" + good,
       "_filelist.txt line 1: ''$\\xEF\\xBB\\xBF00000010'' is not a valid integer value (the list "
       "begins with a UTF-8 byte-order mark: save it without one)"},
      {"control bytes escaped", good + "0000\x1b[2J\t3\tx\t4\r\n",
       "_filelist.txt line 3: ''$0000\\x1B[2J'' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool sort : {false, true}) {
      try {
        ParseFileList(c.text, sort);
        ADD_FAILURE() << "no error";
      } catch (const FileListError& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
      }
    }
  }
}

// A list of as many lines as the archive has entries, plus blank lines at its end, is told by
// the blank-line hint rather than as a list of too many lines; a line of text past the last
// one is still too many.
TEST(ReadFileList, BlankLinesPastTheLastEntryAreToldAsSuch) {
  struct Case {
    const char* what;
    std::string tail;  // after two good lines
    // True only if nothing but blank lines follows the second entry; the last case has text after
    // a blank line and is therefore told as too many lines.
    bool blank;        // told as a blank line at the end, else as too many lines
  };
  const Case cases[] = {
      {"CR LF", "\r\n", true},
      {"LF", "\n", true},
      {"spaces and several lines", "  \r\n\t\r\n\r\n", true},
      {"a line of text", "00000020\t3\t00003.3\t4\r\n", false},
      {"a blank line, then text", "\r\nx\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto list = dir / "_filelist.txt";
    const std::string text =
        FileListLine(0, 1, 4, "00001.3") + FileListLine(4, 2, 4, "00002.3") + c.tail;
    WriteFileBytes(list, std::vector<uint8_t>(text.begin(), text.end()));
    const std::string expected =
        c.blank
            ? list.string() +
                  " line 3: ''$'' is not a valid integer value (a blank line at the end of "
                  "the list: remove it)"
            : "The file list " + list.string() + " has more lines than the archive has 2 entries";
    try {
      // The 2 is the number of entries in the archive, so any third line is already beyond the
      // limit and the reader has to decide which of the two errors fits.
      ReadFileList(list, true, 2);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
  }
}

TEST(ReadFileList, LinesKeepTheirPlaceInTheFile) {
  const std::string text =
      FileListLine(8, 3, 4, "c") + FileListLine(0, 1, 4, "a") + FileListLine(4, 2, 4, "b");
  const auto infos = ParseFileList(text, true);
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_EQ(infos[0].name, "a");
  // Lines count from 1 in the unsorted text: "a" sorts first but was written second.
  EXPECT_EQ(infos[0].line, 2);
  EXPECT_EQ(infos[1].line, 3);
  EXPECT_EQ(infos[2].line, 1);
}

TEST(ReadFileList, AFileErrorNamesTheFile) {
  TempDir dir;
  const auto path = dir / kFileListName;
  // The added line ending makes a blank second line, which is the error this test needs.
  const std::string text = FileListLine(0, 1, 4, "00001.3") + "\r\n";
  WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
  try {
    ReadFileList(path, true);
    FAIL() << "no error";
  } catch (const FileListError& e) {
    // A result of 0 from rfind with start 0 means the message begins with this text, so the full
    // path stands in front of the line number.
    EXPECT_EQ(std::string(e.what()).rfind(path.string() + " line 2: ", 0), 0u) << e.what();
    EXPECT_EQ(e.line(), 2);
  }
}

}  // namespace
}  // namespace binrepack
