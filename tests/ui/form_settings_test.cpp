// Saving and restoring a form: the keys that the walk over its controls writes and reads.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QWidget>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "test_registry.h"
#include "ui/form_settings.h"

namespace binrepack {

// A control whose edited value is a text that may hold line breaks.
class NoteControl : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE setText USER true)

 public:
  using QWidget::QWidget;
  // The property is marked USER, so Qt's meta-object can name it as the value to edit. Code that
  // walks over controls can then read and write it without knowing this class.
  QString text() const { return text_; }
  void setText(const QString& text) { text_ = text; }

 private:
  // Kept exactly as given, line breaks included, so a round trip can be compared character by
  // character.
  QString text_;
};

namespace {

std::string ReadText(const std::filesystem::path& path) {
  // Binary mode keeps "\r\n" as it is in the file, which the expected texts spell out. A file that
  // cannot be opened gives an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A form owning one control of each kind, in this creation order.
struct SampleForm {
  // Must stay the first member: members are initialised in the order of declaration, and the
  // controls below take this form as their parent. The form owns them, so the plain pointers hold
  // only as long as it lives.
  std::unique_ptr<QWidget> form = std::make_unique<QWidget>();
  // The order of these members is the order of the form's children, and so the order of the keys
  // in the saved file. Moving one changes the text that savesTheWalkInCreationOrder expects.
  QLineEdit* edit = new QLineEdit(form.get());
  QPushButton* button = new QPushButton(QStringLiteral("Go"), form.get());
  QCheckBox* check = new QCheckBox(QStringLiteral("Check"), form.get());
  QSpinBox* spin = new QSpinBox(form.get());
  QDoubleSpinBox* ratio = new QDoubleSpinBox(form.get());
  QComboBox* combo = new QComboBox(form.get());
  QPlainTextEdit* memo = new QPlainTextEdit(form.get());
  QProgressBar* progress = new QProgressBar(form.get());
  NoteControl* note = new NoteControl(form.get());
  // Gets no object name in the constructor, so there is no key to store it under.
  QLineEdit* unnamed = new QLineEdit(form.get());

  SampleForm() {
    form->setObjectName(QStringLiteral("Sample"));
    edit->setObjectName(QStringLiteral("Edit1"));
    button->setObjectName(QStringLiteral("Button1"));
    check->setObjectName(QStringLiteral("Check1"));
    spin->setObjectName(QStringLiteral("Spin1"));
    ratio->setObjectName(QStringLiteral("Ratio1"));
    combo->setObjectName(QStringLiteral("Combo1"));
    memo->setObjectName(QStringLiteral("Memo1"));
    progress->setObjectName(QStringLiteral("Progress1"));
    note->setObjectName(QStringLiteral("Note1"));
    // The items have to be there before a test sets an index: setCurrentIndex(2) needs three of
    // them.
    combo->addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    // The designed size, which the tests expect back whenever a stored size is refused.
    form->resize(300, 200);
  }
};

}  // namespace

class FormSettingsTest : public QObject {
  Q_OBJECT

 private:
  // One folder for the whole class; the tests keep apart by using different file names.
  QTemporaryDir dir_;
  std::filesystem::path Path(const char* name) const {
    return std::filesystem::path(dir_.path().toStdString()) / name;
  }

 private slots:
  void savesTheWalkInCreationOrder() {
    SampleForm sample;
    sample.edit->setText(QStringLiteral("C:\\new folder"));
    sample.check->setChecked(true);
    sample.spin->setValue(42);
    sample.ratio->setValue(2.5);
    sample.combo->setCurrentIndex(2);
    sample.memo->setPlainText(QStringLiteral("log"));
    sample.progress->setValue(50);
    sample.note->setText(QStringLiteral("line 1\r\nline 2"));
    sample.unnamed->setText(QStringLiteral("not stored"));
    const auto path = Path("walk.ini");
    SaveFormSettings(*sample.form, path);
    // Button1, Memo1 and Progress1 have names, and two of them were given values, yet they must
    // not appear. A line break is stored as the two characters \n to keep the value on one line.
    // The backslash is doubled for the same reason: otherwise "C:\new folder" would come back with
    // a line break after the colon.
    QCOMPARE(ReadText(path), std::string("[Sample]\r\n"
                                         "Sample_Width=300\r\n"
                                         "Sample_Height=200\r\n"
                                         "Edit1=C:\\\\new folder\r\n"
                                         "Check1=True\r\n"
                                         "Spin1=42\r\n"
                                         "Ratio1=2.5\r\n"
                                         "Combo1=2\r\n"
                                         "Note1=line 1\\nline 2\r\n"));
  }

  void restoresWhatWasSaved() {
    SampleForm saved;
    // The values saved here differ from those of a new SampleForm, so none of the checks below can
    // pass without the file being read.
    saved.form->resize(320, 240);
    saved.edit->setText(QStringLiteral("C:\\new folder"));
    saved.check->setChecked(true);
    saved.spin->setValue(42);
    saved.ratio->setValue(2.5);
    saved.combo->setCurrentIndex(2);
    saved.note->setText(QStringLiteral("line 1\r\nline 2"));
    const auto path = Path("round.ini");
    SaveFormSettings(*saved.form, path);

    SampleForm restored;
    LoadFormSettings(*restored.form, path);
    QCOMPARE(restored.form->size(), QSize(320, 240));
    QCOMPARE(restored.edit->text(), QStringLiteral("C:\\new folder"));
    QVERIFY(restored.check->isChecked());
    QCOMPARE(restored.spin->value(), 42);
    QCOMPARE(restored.ratio->value(), 2.5);
    QCOMPARE(restored.combo->currentIndex(), 2);
    // The stored \n comes back as "\r\n", the same pair that was saved.
    QCOMPARE(restored.note->text(), QStringLiteral("line 1\r\nline 2"));
  }

  void emptyPathMeansBesideTheExecutable() {
    // The test program's folder (the build folder) can be written.
    const QFileInfo executable(QCoreApplication::applicationFilePath());
    // completeBaseName drops only the last suffix: a program called a.b.exe would give a.b.ini.
    const std::filesystem::path expected =
        std::filesystem::path(executable.absolutePath().toStdString()) /
        (executable.completeBaseName().toStdString() + ".ini");
    QCOMPARE(QString::fromStdWString(DefaultSettingsLocation().WritePath().lexically_normal().wstring()),
             QString::fromStdWString(expected.lexically_normal().wstring()));
    QCOMPARE(DefaultSettingsLocation().ReadPath(), expected);
  }

  void sizesOutsideTheScreenKeepTheDesignedSize() {
    // Taken from the running machine, since the limit is the primary screen without its task bars
    // and differs from one to the next.
    const QSize available = QGuiApplication::primaryScreen()->availableGeometry().size();
    struct Case {
      const char* width;
      const char* height;
      QSize expected;
    };
    // Width and height are judged separately: 250 by -1 keeps the stored width and takes the
    // designed height of 200. Zero is refused, and 1 is the smallest size accepted.
    const Case cases[] = {
        {"-5", "999999999", QSize(300, 200)},
        {"0", "150", QSize(300, 150)},
        {"1", "1", QSize(1, 1)},
        {"250", "-1", QSize(250, 200)},
    };
    for (const Case& size : cases) {
      const auto path = Path("clamp.ini");
      // The stream is a temporary that closes at the end of this statement, so the file is
      // complete when it is loaded.
      std::ofstream(path, std::ios::binary | std::ios::trunc)
          << "[Sample]\r\nSample_Width=" << size.width << "\r\nSample_Height=" << size.height
          << "\r\n";
      // A new form in each round, so that a size left by the previous case cannot satisfy the
      // check.
      SampleForm sample;
      LoadFormSettings(*sample.form, path);
      QCOMPARE(sample.form->size(), size.expected);
    }
    // The available size itself is allowed; one pixel more is not.
    for (const QSize& size : {available, available + QSize(1, 1)}) {
      const auto path = Path("edge.ini");
      std::ofstream(path, std::ios::binary | std::ios::trunc)
          << "[Sample]\r\nSample_Width=" << size.width() << "\r\nSample_Height=" << size.height()
          << "\r\n";
      SampleForm sample;
      LoadFormSettings(*sample.form, path);
      // With one pixel more both dimensions are too large, so both fall back, giving 300 by 200.
      QCOMPARE(sample.form->size(), size == available ? available : QSize(300, 200));
    }
  }

  void badOrMissingValuesLeaveTheCurrentOnes() {
    const auto path = Path("bad.ini");
    // Text that is no number, a number with a letter after it, a word that is neither True nor
    // False, and an empty value. "4x" must not be read as 4. Sample_Height and Edit1 are left out
    // altogether.
    std::ofstream(path, std::ios::binary) << "[sample]\r\nSample_Width=wide\r\nSpin1=4x\r\n"
                                             "Check1=Maybe\r\nCombo1=\r\n";
    SampleForm sample;
    // Set away from what a new control holds, so a load that reset the controls to their defaults
    // would be noticed as well.
    sample.edit->setText(QStringLiteral("current"));
    sample.spin->setValue(3);
    sample.combo->setCurrentIndex(1);
    LoadFormSettings(*sample.form, path);
    QCOMPARE(sample.form->size(), QSize(300, 200));
    QCOMPARE(sample.edit->text(), QStringLiteral("current"));
    QCOMPARE(sample.spin->value(), 3);
    QVERIFY(!sample.check->isChecked());
    QCOMPARE(sample.combo->currentIndex(), 1);

    LoadFormSettings(*sample.form, Path("none.ini"));
    QCOMPARE(sample.edit->text(), QStringLiteral("current"));
    // Loading only reads: a file that is missing changes no control and is not created.
    QVERIFY(!std::filesystem::exists(Path("none.ini")));
  }
};

static testing::RegisterTest<FormSettingsTest> register_form_settings_test;

}  // namespace binrepack

#include "form_settings_test.moc"
