// The settings file reader and writer: Windows profile files read and updated in place.
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#ifndef _WIN32
#include <sys/mount.h>
#endif

#include "test_registry.h"
#include "ui/ini_file.h"

namespace binrepack {
namespace {

// Binary mode keeps CR LF as two characters on Windows too, so the comparisons below see the bytes
// as they are on disk. A file that cannot be opened gives an empty string.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces what the file held. The stream closes on return, so the text is on disk before an
// IniFile opens the same path. The parent folder has to exist.
void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace

// Checks IniFile from both sides: what it reads back, and the exact bytes it leaves on disk. dir_
// lives as long as the test object, so files written by one slot are still there for the next; a
// new slot needs a file name of its own.
class IniFileTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  std::filesystem::path Path(const char* name) const {
    return std::filesystem::path(dir_.path().toStdString()) / name;
  }

 private slots:
  void readsWindowsFile() {
    const auto path = Path("read.ini");
    // The first [ form4 ] section has blanks around its name and keys, a commented-out File1, a
    // quoted value and File1 twice, so one read can go wrong in several ways.
    WriteText(path,
              "; settings\r\n"
              "[Other]\r\n"
              "File1=wrong section\r\n"
              "  [ form4 ]  \r\n"
              ";File1=a comment\r\n"
              "  FILE1  =  C:\\GAME\\DATA.BIN  \r\n"
              "Dir1=\"C:\\with blanks \"\r\n"
              "File1=second key\r\n"
              "Empty=\r\n"
              "[Form4]\r\n"
              "Later=second section\r\n");
    const IniFile ini(path);
    // The blanks around key and value are dropped, the line starting with a semicolon is skipped,
    // and of the two File1 lines the first wins over "second key".
    QCOMPARE(ini.Read("Form4", "File1").value_or("<none>"), std::string("C:\\GAME\\DATA.BIN"));
    // The enclosing quotes go but the blank before the closing one stays, which is how a value can
    // end in a blank.
    QCOMPARE(ini.Read("FORM4", "dir1").value_or("<none>"), std::string("C:\\with blanks "));
    QCOMPARE(ini.Read("Form4", "Empty").value_or("<none>"), std::string());
    QCOMPARE(ini.Read("Other", "File1").value_or("<none>"), std::string("wrong section"));
    // The first section of a name is the one read.
    QVERIFY(!ini.Read("Form4", "Later"));
    QVERIFY(!ini.Read("Form4", "Missing"));
    QVERIFY(!ini.Read("Missing", "File1"));
    QCOMPARE(ini.ReadString("Form4", "Missing", "default"), std::string("default"));
  }

  void missingFileReadsEmpty() {
    const IniFile ini(Path("missing.ini"));
    QVERIFY(!ini.Read("Form4", "File1"));
    QCOMPARE(ini.Text(), std::string());
    // Opening and reading must not create the file.
    QVERIFY(!std::filesystem::exists(Path("missing.ini")));
  }

  void updatesAndAppendsLeavingTheRestAsItWas() {
    const auto path = Path("update.ini");
    // The text mixes LF and CR LF, starts with a UTF-8 byte order mark and ends without a line
    // break; a writer that normalised lines would change bytes it was not asked to touch.
    WriteText(path,
              "\xEF\xBB\xBF; kept\r\n"
              "[Other]\n"
              "Form4_Width=1\n"
              "\n"
              "[form4]\r\n"
              "Unknown = stays\r\n"
              "dir1=old\r\n"
              "\r\n"
              "[Last]\r\n"
              "Key=value");
    IniFile ini(path);
    ini.WriteString("Form4", "Dir1", "D:\\new");     // replaced where it stands
    // [Other] comes first and holds the same key, so the write has to stay within [form4]. The new
    // line goes before the blank line that ends the section.
    ini.WriteString("Form4", "Form4_Width", "434");  // appended after the last key
    // The last line, "Key=value", has no line end; it must get CR LF first or the section header
    // would be glued to it.
    ini.WriteString("Fresh", "Key", "1");            // a new section at the end
    const std::string expected =
        "\xEF\xBB\xBF; kept\r\n"
        "[Other]\n"
        "Form4_Width=1\n"
        "\n"
        "[form4]\r\n"
        "Unknown = stays\r\n"
        "Dir1=D:\\new\r\n"
        "Form4_Width=434\r\n"
        "\r\n"
        "[Last]\r\n"
        "Key=value\r\n"
        "[Fresh]\r\n"
        "Key=1\r\n";
    QCOMPARE(ReadText(path), expected);
    // The text in memory must match the file after the writes, or later reads from this object
    // would differ from a fresh one.
    QCOMPARE(ini.Text(), expected);
    QCOMPARE(IniFile(path).Read("Form4", "Form4_Width").value_or(""), std::string("434"));
    QCOMPARE(IniFile(path).Read("Other", "Form4_Width").value_or(""), std::string("1"));
  }

  void createsFileOnFirstWrite() {
    // The folder "sub" does not exist yet, so the first write has to create it along with the
    // file.
    const auto path = Path("sub") / "new.ini";
    IniFile ini(path);
    ini.WriteString("Form4", "Form4_Width", "434");
    ini.WriteString("Form4", "Form4_Height", "368");
    QCOMPARE(ReadText(path), std::string("[Form4]\r\nForm4_Width=434\r\nForm4_Height=368\r\n"));
  }

  void failedWriteNamesTheFile() {
    // A regular file where the folder should be: nothing can be written below it.
    const auto blocker = Path("blocker");
    WriteText(blocker, "x");
    const auto path = blocker / "app.ini";
    // Made outside the try block: opening a path that cannot exist is no error, the write is.
    IniFile ini(path);
    try {
      ini.WriteString("Form4", "File1", "x");
      QFAIL("no error raised");
    } catch (const IniWriteError& error) {
      const std::string message = error.what();
      // rfind with position 0 is a test for a prefix. The reason after the colon comes from the
      // system and is left open.
      QVERIFY2(message.rfind("Unable to write to " + path.string() + ": ", 0) == 0,
               message.c_str());
    }
    // The value that could not be saved must not remain readable in memory either.
    QVERIFY(!ini.Read("Form4", "File1"));
  }

  void rewriteKeepsPermissionsAndLeavesNoTemporaryFile() {
    const auto path = Path("perm.ini");
    WriteText(path, "[Form4]\r\nFile1=a\r\n");
    // Windows keeps no group or other permissions: there the file is only rewritten.
#ifndef _WIN32
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
#endif
    IniFile ini(path);
    // One call updates File1 and appends Dir1, so both the replacing and the adding path go
    // through the rewrite.
    ini.WriteStrings("Form4", {{"File1", "b"}, {"Dir1", "c"}});
    QCOMPARE(ReadText(path), std::string("[Form4]\r\nFile1=b\r\nDir1=c\r\n"));
#ifndef _WIN32
    // A file written anew and moved into place would get default permissions unless they are
    // carried over; group read without group write makes a loss visible.
    QCOMPARE(std::filesystem::status(path).permissions(), std::filesystem::perms::owner_read |
                                                              std::filesystem::perms::owner_write |
                                                              std::filesystem::perms::group_read);
#endif
    for (const auto& file : std::filesystem::directory_iterator(dir_.path().toStdString())) {
      QVERIFY2(file.path().extension() != ".tmp",
               qPrintable(QString::fromStdWString(file.path().wstring())));
    }
  }

  void fullDiskLeavesTheFileAsItWas() {
#ifdef _WIN32
    QSKIP("needs a small tmpfs");
#else
    const auto folder = Path("small");
    std::filesystem::create_directories(folder);
    // A mount of 16 KiB can be filled quickly without touching the real disk.
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=16k") != 0) {
      QSKIP("cannot mount a small tmpfs here (needs root)");
    }
    // Declared after the mount has succeeded, so a skipped test unmounts nothing. The destructor
    // also runs when a failed check returns early, and MNT_DETACH works even while a file there is
    // still open.
    struct Unmount {
      std::filesystem::path folder;
      ~Unmount() { ::umount2(folder.c_str(), MNT_DETACH); }
    } unmount{folder};
    const auto path = folder / "binrepack-gui.ini";
    const std::string original = "[Form4]\r\nForm4_Width=434\r\nFile1=/data/GAME.BIN\r\n";
    // Written before the filler takes the remaining space.
    WriteText(path, original);
    {
      // Fill the rest of the disk.
      std::ofstream filler(folder / "filler", std::ios::binary);
      const std::string block(512, 'x');
      // 1000 blocks of 512 bytes are far more than 16 KiB, so the loop ends when a write fails.
      // Flushing after each block brings that failure out at once instead of leaving it in the
      // stream's buffer.
      for (int i = 0; i < 1000 && filler; ++i)
        filler.write(block.data(), block.size()), filler.flush();
    }
    IniFile ini(path);
    try {
      // 6000 characters need more than one 4 KiB page, so the new text cannot fit into the space
      // the short original already occupies.
      ini.WriteString("Form4", "Dir1", std::string(6000, 'd'));
      QFAIL("no error raised on a full disk");
    } catch (const IniWriteError& error) {
      const std::string message = error.what();
      QVERIFY2(message.find("Unable to write to " + path.string()) == 0, message.c_str());
      QVERIFY2(message.find("No space left on device") != std::string::npos, message.c_str());
    }
    QCOMPARE(ReadText(path), original);
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
      const std::string name = file.path().filename().string();
      // Listing the two permitted names catches a leftover temporary file whatever it is called.
      QVERIFY2(name == "binrepack-gui.ini" || name == "filler", name.c_str());
    }
#endif
  }
};

static testing::RegisterTest<IniFileTest> register_ini_file_test;

}  // namespace binrepack

#include "ini_file_test.moc"
