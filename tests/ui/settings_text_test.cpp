// Values of form settings on one line of the settings file.
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <string>

#include "test_registry.h"
#include "ui/settings_text.h"

// Checks that text survives the trip onto one settings line and back, and that numbers which
// cannot be parsed give the caller's default. Each data row pairs a text with its encoded form,
// and one test body runs both directions over it. The metatype declaration lets std::string be the
// type of those data columns.
Q_DECLARE_METATYPE(std::string)

namespace binrepack {

class SettingsTextTest : public QObject {
  Q_OBJECT

 private slots:
  void encodesOnOneLine_data() {
    QTest::addColumn<std::string>("text");
    QTest::addColumn<std::string>("encoded");
    QTest::newRow("empty") << std::string() << std::string();
    QTest::newRow("plain path") << std::string("C:\\GAME\\DATA.BIN")
                                << std::string("C:\\GAME\\DATA.BIN");
    QTest::newRow("line breaks") << std::string("one\r\ntwo\r\n") << std::string("one\\ntwo\\n");
    QTest::newRow("lone LF stays") << std::string("a\nb") << std::string("a\nb");
    QTest::newRow("backslash n") << std::string("C:\\new") << std::string("C:\\\\new");
    // A run of backslashes is doubled only when an n or a line break follows it: the two before
    // "nas" become four, the one before "share" stays single.
    QTest::newRow("share") << std::string("\\\\nas\\share") << std::string("\\\\\\\\nas\\share");
    QTest::newRow("trailing backslash") << std::string("C:\\1\\") << std::string("C:\\1\\");
    // The backslash doubles, the CR LF adds backslash-n, and the plain n follows. Decoding the run
    // of three gives back one backslash and a break.
    QTest::newRow("break after backslash") << std::string("a\\\r\nn") << std::string("a\\\\\\nn");
    QTest::newRow("run before break") << std::string("\\\\\r\n") << std::string("\\\\\\\\\\n");
  }
  void encodesOnOneLine() {
    QFETCH(std::string, text);
    QFETCH(std::string, encoded);
    QCOMPARE(EncodeSettingsText(text), encoded);
    QCOMPARE(DecodeSettingsText(encoded), text);
  }

  void readsTheBackslashNRule() {
    // What the plain rule (every CR LF as backslash-n) writes reads back the same way.
    QCOMPARE(DecodeSettingsText("line1\\nline2\\n"), std::string("line1\r\nline2\r\n"));
    QCOMPARE(DecodeSettingsText("C:\\GAME"), std::string("C:\\GAME"));
  }

  void parsesNumbersWithDefault() {
    QCOMPARE(ParseSettingsInt("434", 7), 434);
    QCOMPARE(ParseSettingsInt("-12", 7), -12);
    // The dollar sign marks hexadecimal: 0x1B2 is 256 + 176 + 2 = 434.
    QCOMPARE(ParseSettingsInt("$1B2", 7), 434);
    QCOMPARE(ParseSettingsInt("", 7), 7);
    QCOMPARE(ParseSettingsInt("43x", 7), 7);
    QCOMPARE(ParseSettingsInt("99999999999", 7), 7);
    QCOMPARE(FormatSettingsFloat(1.5), std::string("1.5"));
    QCOMPARE(FormatSettingsFloat(434), std::string("434"));
    QCOMPARE(ParseSettingsFloat("0.1", 2), 0.1);
    // QCOMPARE allows doubles a small relative tolerance, so this asks for enough digits, not
    // identical bits.
    QCOMPARE(ParseSettingsFloat(FormatSettingsFloat(1.0 / 3), 2), 1.0 / 3);
    QCOMPARE(ParseSettingsFloat("1.5x", 2), 2.0);
    QCOMPARE(ParseSettingsFloat("", 2), 2.0);
  }
};

static testing::RegisterTest<SettingsTextTest> register_settings_text_test;

}  // namespace binrepack

#include "settings_text_test.moc"
