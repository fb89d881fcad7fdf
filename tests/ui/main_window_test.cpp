// The main window on the offscreen platform: layout, the archive field's proposal of a folder,
// its settings, and unpack and pack run through the buttons.
#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fixture_archive.h"
#include "test_registry.h"
#include "ui/main_window.h"
#include "ui/path_edits.h"
#include "window_fixture.h"

namespace binrepack {

using testing::BuildArchive;
using testing::LogLines;
using testing::Native;
using testing::ReadFile;
using testing::ReadText;
using testing::RunButton;
using testing::SampleEntries;
using testing::WriteFile;

// Checks the window's fixed layout, how its two path fields depend on each other, what it saves on
// closing, and whole runs started with its buttons. Slots that need archives or settings put them
// into the temporary folder first. Since a change to the archive field overwrites the folder
// field, slots that want a folder of their own set it second. Results are checked in three places:
// the log, the message box and the files on disk.
class MainWindowTest : public QObject, private testing::WindowFixture {
  Q_OBJECT

 private slots:
  // A new folder for each slot also means no settings file, so a form made without writing one
  // shows its first-start state.
  void init() { NewFolder(); }
  void cleanup() { dir_.reset(); }

  void initialState() {
    auto form = MakeForm();
    QCOMPARE(form->windowTitle(), QStringLiteral("Zelvorn (PSX) BIN repacker"));
    // The client area is the specified one; the menu bar sits above it.
    const int top = form->ClientRect().top();
    QVERIFY(top > 0);
    // Scaled turns the layout's units into pixels, so the checks hold at other display scales too.
    QCOMPARE(form->ClientRect().size(), QSize(MainWindow::Scaled(434), MainWindow::Scaled(368)));
    QCOMPARE(form->size(), QSize(MainWindow::Scaled(434), MainWindow::Scaled(368) + top));
    QCOMPARE(form->MenuBar()->geometry(), QRect(0, 0, form->width(), top));
    struct Expected {
      QWidget* widget;
      const char* name;
      QRect geometry;
    };
    // Positions are unscaled and relative to the client area. The order of the rows has no meaning
    // here; the tab order is checked separately.
    const Expected controls[] = {
        {form->ArchiveEdit(), "File1", QRect(8, 8, 337, 21)},
        {form->LogPane(), "Memo1", QRect(8, 62, 337, 298)},
        {form->UnpackButton(), "Button1", QRect(351, 8, 75, 21)},
        {form->FolderEdit(), "Dir1", QRect(8, 35, 337, 21)},
        {form->PackButton(), "Button3", QRect(351, 35, 75, 21)},
    };
    for (const Expected& control : controls) {
      QCOMPARE(control.widget->objectName(), QString::fromLatin1(control.name));
      const QRect& g = control.geometry;
      // The offset is added after scaling because it is already in pixels: Dir1 at y 35 is
      // expected at top + Scaled(35), not at Scaled(top + 35).
      QCOMPARE(control.widget->geometry(),
               QRect(MainWindow::Scaled(g.x()), top + MainWindow::Scaled(g.y()),
                     MainWindow::Scaled(g.width()), MainWindow::Scaled(g.height())));
    }
    QCOMPARE(form->UnpackButton()->text(), QStringLiteral("Unpack"));
    QCOMPARE(form->PackButton()->text(), QStringLiteral("Pack"));
    QCOMPARE(form->ArchiveEdit()->text(), MainWindow::InitialArchiveText());
    QCOMPARE(form->FolderEdit()->text(), MainWindow::InitialFolderText());
    QCOMPARE(form->ArchiveEdit()->Filter(), QStringLiteral("BIN files (*.bin);;All (*)"));
    QVERIFY(form->LogPane()->toPlainText().isEmpty());
    // The user can type into the log, which is why Tab needs the check further down.
    QVERIFY(!form->LogPane()->isReadOnly());
    QCOMPARE(form->LogPane()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
#ifndef _WIN32
    QVERIFY(MainWindow::InitialArchiveText().startsWith(QDir::homePath() + '/'));
    QVERIFY(MainWindow::InitialArchiveText().endsWith(QStringLiteral(".BIN")));
#endif

    // Tab order: the creation order, whatever else sits in the focus chain.
    const QList<QWidget*> expected = {form->ArchiveEdit(), form->LogPane(), form->UnpackButton(),
                                      form->FolderEdit(), form->PackButton()};
    QList<QWidget*> order;
    // The focus chain is a ring, so the walk ends when it is back at the archive field. The limit
    // of ten guards against a chain that does not return there.
    QWidget* widget = form->ArchiveEdit();
    do {
      // The chain also holds other widgets, such as the menu bar; those are passed over, and so is
      // a control Tab cannot reach.
      if (expected.contains(widget) && (widget->focusPolicy() & Qt::TabFocus)) order << widget;
      widget = widget->nextInFocusChain();
    } while (widget != form->ArchiveEdit() && order.size() < 10);
    QCOMPARE(order, expected);
    // Tab in the log pane moves the focus on instead of typing a tab.
    form->show();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    form->LogPane()->setFocus();
    QTest::keyClick(form->LogPane(), Qt::Key_Tab);
    // Unpack follows the log pane in the tab order found above.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form->UnpackButton()));
    QVERIFY(form->LogPane()->toPlainText().isEmpty());

    // The controls keep their places and sizes when the window is resized.
    form->resize(700, 600);
    QCOMPARE(form->PackButton()->geometry(),
             QRect(MainWindow::Scaled(351), top + MainWindow::Scaled(35), MainWindow::Scaled(75),
                   MainWindow::Scaled(21)));
    // The menu bar follows the window's width while the controls stay put. 700 is not scaled
    // because resize takes pixels.
    QCOMPARE(form->MenuBar()->width(), 700);
    QCOMPARE(form->LogPane()->size(), QSize(MainWindow::Scaled(337), MainWindow::Scaled(298)));
  }

  void archiveFieldProposesFolder() {
    auto form = MakeForm();
    form->ArchiveEdit()->clear();
    // The proposal is the archive text plus "_extract", even when the text is empty.
    QCOMPARE(form->FolderEdit()->text(), QStringLiteral("_extract"));
    // Every keystroke updates the folder field.
    QTest::keyClicks(form->ArchiveEdit(), "/g/D");
    QCOMPARE(form->FolderEdit()->text(), QStringLiteral("/g/D_extract"));
    QTest::keyClicks(form->ArchiveEdit(), "A");
    QCOMPARE(form->FolderEdit()->text(), QStringLiteral("/g/DA_extract"));
    // An edited folder stays until the archive field changes again.
    form->FolderEdit()->setText(QStringLiteral("/elsewhere"));
    QCOMPARE(form->FolderEdit()->text(), QStringLiteral("/elsewhere"));
    // A change made by the program (as the browse button makes it) counts too; enclosing
    // quotes are not part of the file name.
    form->ArchiveEdit()->setText(QStringLiteral("\"/games/DATA.BIN\""));
    // The field's text keeps the quotes; FileName gives it without them, and the proposal is built
    // from that.
    QCOMPARE(form->ArchiveEdit()->FileName(), QStringLiteral("/games/DATA.BIN"));
    QCOMPARE(form->FolderEdit()->text(), QStringLiteral("/games/DATA.BIN_extract"));
  }

  void firstStartThenSettingsRoundTrip() {
    QVERIFY(!std::filesystem::exists(IniPath()));
    QSize frame;  // what the frame adds to the client area
    {
      auto form = MakeForm();
      QCOMPARE(form->ArchiveEdit()->text(), MainWindow::InitialArchiveText());
      // The archive comes first: setting it proposes a folder, which the next line then replaces.
      form->ArchiveEdit()->setText(QStringLiteral("/data/GAME.BIN"));
      form->FolderEdit()->setText(QStringLiteral("/data/out"));
      form->LogPane()->appendPlainText(QStringLiteral("old line"));
      form->resize(500, 420);
      // Taken before closing. On a platform without window frames it is zero and the sums below
      // are simply 500 and 420.
      frame = form->frameGeometry().size() - form->size();
      QVERIFY(form->close());
      // The form object still exists after close, so its log can be checked: it is emptied and not
      // kept for the next start.
      QVERIFY(form->LogPane()->toPlainText().isEmpty());
    }
    // Exactly the four keys, in this order, with CR LF; the size is the outer one.
    QCOMPARE(ReadText(IniPath()),
             "[Form4]\r\n"
             "Form4_Width=" +
                 std::to_string(500 + frame.width()) +
                 "\r\n"
                 "Form4_Height=" +
                 std::to_string(420 + frame.height()) +
                 "\r\n"
                 "File1=/data/GAME.BIN\r\n"
                 "Dir1=/data/out\r\n");
    auto form = MakeForm();
    // The window system may apply the restored size late, so it is polled. The inner size must
    // come back as 500 by 420, which shows that the frame is taken off again on reading.
    QTRY_COMPARE(form->size(), QSize(500, 420));
    QCOMPARE(form->ArchiveEdit()->text(), QStringLiteral("/data/GAME.BIN"));
    // Restoring the archive path proposed /data/GAME.BIN_extract; the saved folder wins.
    QCOMPARE(form->FolderEdit()->text(), QStringLiteral("/data/out"));
  }

  void otherSectionsAndUnknownKeysStay() {
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // form reads it.
    std::ofstream(IniPath(), std::ios::binary) << "; written on Windows\r\n"
                                                  "[Form1]\r\n"
                                                  "File1=C:\\other.bin\r\n"
                                                  "\r\n"
                                                  "[FORM4]\r\n"
                                                  "form4_width=460\r\n"
                                                  "Removed=still here\r\n"
                                                  "FILE1=C:\\GAME\\DATA.BIN\r\n";
    int height = 0;
    {
      auto form = MakeForm();
      // Found although the file spells section and key in capitals, and not mixed up with the
      // File1 in [Form1].
      QCOMPARE(form->ArchiveEdit()->text(), QStringLiteral("C:\\GAME\\DATA.BIN"));
      // The file has no Dir1, so the folder proposed from the archive path stays.
      QCOMPARE(form->FolderEdit()->text(), QStringLiteral("C:\\GAME\\DATA.BIN_extract"));
      // The saved width is the outer one, so it is compared with the frame's width.
      QTRY_COMPARE(form->frameGeometry().width(), 460);
      // No height was saved; the form's own is noted here because it differs with scale and frame,
      // and closing writes it.
      height = form->frameGeometry().height();
      form->FolderEdit()->setText(QStringLiteral("C:\\new"));
      QVERIFY(form->close());
    }
    QCOMPARE(ReadText(IniPath()),
             "; written on Windows\r\n"
             "[Form1]\r\n"
             "File1=C:\\other.bin\r\n"
             "\r\n"
             "[FORM4]\r\n"
             "Form4_Width=460\r\n"
             "Removed=still here\r\n"
             "File1=C:\\GAME\\DATA.BIN\r\n"
             "Form4_Height=" +
                 std::to_string(height) +
                 "\r\n"
                 "Dir1=C:\\\\new\r\n");
    auto form = MakeForm();
    QCOMPARE(form->FolderEdit()->text(), QStringLiteral("C:\\new"));
  }

  void unpackShowsNamesThenCompleteAndASummary() {
    const auto entries = SampleEntries();
    WriteFile(Path("DATA.BIN"), BuildArchive(entries));
    auto form = MakeForm();
    // A run adds to the log and does not clear it, so this line must still come first afterwards.
    form->LogPane()->appendPlainText(QStringLiteral("earlier"));
    form->ArchiveEdit()->setText(Native(Path("DATA.BIN")));
    QVERIFY(RunButton(*form, form->UnpackButton()));
    QStringList lines = LogLines(*form);
    // Seven lines: the earlier one, the heading, three names, "Complete!" and the summary.
    QCOMPARE(lines.size(), 7);
    const QString summary = lines.takeLast();
    // The time differs from run to run, so the summary is taken off and matched by pattern; the
    // rest can then be compared exactly.
    QVERIFY2(QRegularExpression(QStringLiteral("^3 entries in \\d+\\.\\d+ s$"))
                 .match(summary)
                 .hasMatch(),
             qPrintable(summary));
    QCOMPARE(lines, QStringList({"earlier",
                                 "Unpacking " + Native(Path("DATA.BIN")) + " into " +
                                     Native(Path("DATA.BIN_extract")),
                                 "00001.1", "00002.tim", "00003.met", "Complete!"}));
    QVERIFY(!form->findChild<QMessageBox*>());
    // The bar counts entries: three in all, three done.
    QCOMPARE(form->ProgressBar1()->maximum(), 3);
    QCOMPARE(form->ProgressBar1()->value(), 3);
    const auto folder = Path("DATA.BIN_extract");
    for (const auto& entry : entries) {
      // The files must hold the entries' unpacked content, including the one stored compressed.
      QCOMPARE(ReadFile(folder / entry.name), entry.content);
    }
    QVERIFY(std::filesystem::exists(folder / "_filelist.txt"));
  }

  void packWritesTheFolderBackIntoTheArchive() {
    const auto entries = SampleEntries();
    const auto archive = Path("DATA.BIN");
    WriteFile(archive, BuildArchive(entries));
    auto form = MakeForm();
    form->ArchiveEdit()->setText(Native(archive));
    QVERIFY(RunButton(*form, form->UnpackButton()));
    const auto folder = Path("DATA.BIN_extract");
    const std::vector<uint8_t> replaced = testing::Bytes("HEAD5678");
    WriteFile(folder / "00001.1", replaced);
    // The unpack has logged its own lines; with those gone the positions used below start at the
    // pack's heading.
    form->LogPane()->clear();

    QVERIFY(RunButton(*form, form->PackButton()));
    QVERIFY(!form->findChild<QMessageBox*>());
    QStringList lines = LogLines(*form);
    // Heading, warning, three names, the line about the kept original, "Complete!" and the summary
    // make eight.
    QCOMPARE(lines.size(), 8);
    QVERIFY(lines.takeLast().startsWith(QStringLiteral("3 entries in ")));
    // The window's pack keeps the archive as it was.
    QCOMPARE(lines.takeAt(5), "Original kept as " + Native(archive) + ".orig");
    QCOMPARE(ReadFile(Path("DATA.BIN.orig")), BuildArchive(entries));
    // The compressed entry's file is no TIM (the fixture's texels are text): warned, packed.
    const QString warning = lines.takeAt(1);
    // The detail after the colon is left open; the check is on which file and which entry are
    // named.
    QVERIFY2(warning.startsWith(QStringLiteral("Warning: 00002.tim goes into compressed entry 2 "
                                               "but is not a well-formed TIM: ")),
             qPrintable(warning));
    QCOMPARE(lines, QStringList({"Packing " + Native(folder) + " into " + Native(archive),
                                 "00001.1", "00002.tim", "00003.met", "Complete!"}));

    // Unpacking the packed archive elsewhere gives the folder's files back.
    form->FolderEdit()->setText(Native(Path("again")));
    QVERIFY(RunButton(*form, form->UnpackButton()));
    // The edited file comes back changed and the other two as they were, so the pack took the
    // folder's files and not the old entries.
    QCOMPARE(ReadFile(Path("again") / "00001.1"), replaced);
    QCOMPARE(ReadFile(Path("again") / "00002.tim"), entries[1].content);
    QCOMPARE(ReadFile(Path("again") / "00003.met"), entries[2].content);
  }

  // The demo archive unpacked and packed back through the window in folders whose names hold
  // spaces and letters beyond ASCII, as a Windows user's often do.
  void demoArchiveInFoldersNamedBeyondAscii() {
    namespace fs = std::filesystem;
    // The path is built from UTF-16 text, so no narrow Windows code page gets to change the
    // letters.
    const fs::path folder =
        fs::path(dir_->path().toStdU16String()) / fs::path(u"dossier été") / fs::path(u"日本");
    fs::create_directories(folder);
    const fs::path archive = folder / fs::path(u"démo.bin");
    // The pack writes into its archive, so it works on a copy and the sample in the source tree
    // stays as it is.
    fs::copy_file(fs::path(BINREPACK_SOURCE_DIR) / "samples" / "demo.bin", archive);
    const std::vector<uint8_t> original = ReadFile(archive);
    auto form = MakeForm();
    form->ArchiveEdit()->setText(Native(archive));
    QVERIFY(RunButton(*form, form->UnpackButton()));
    // The text of the box becomes the failure message, which tells more than a bare check that
    // there is none.
    if (const auto* box = form->findChild<QMessageBox*>()) QFAIL(qPrintable(box->text()));
    const fs::path extracted = folder / fs::path(u"démo.bin_extract");
    QCOMPARE(form->FolderEdit()->text(), Native(extracted));
    QVERIFY(LogLines(*form).contains(QStringLiteral("Complete!")));
    std::vector<fs::path> files;
    // The names are collected now and serve again at the end as the list of files to compare.
    for (const auto& file : fs::directory_iterator(extracted)) files.push_back(file.path());
    QCOMPARE(files.size(), size_t{10});  // nine entries and the file list
    QVERIFY(fs::exists(extracted / "_filelist.txt"));

    form->LogPane()->clear();
    QVERIFY(RunButton(*form, form->PackButton()));
    QVERIFY(!form->findChild<QMessageBox*>());
    QVERIFY(LogLines(*form).contains(QStringLiteral("Complete!")));
    // The ending is joined to the native string because the path operator / would make it a new
    // component. The kept original must equal the bytes read before the first unpack.
    QCOMPARE(ReadFile(fs::path(archive.native() + fs::path(".orig").native())), original);

    // The packed archive unpacks into another such folder to the same entry files (the file
    // list differs: it holds the stored sizes of the entries compressed again).
    const fs::path again = folder / fs::path(u"à nouveau");
    form->FolderEdit()->setText(Native(again));
    QVERIFY(RunButton(*form, form->UnpackButton()));
    QVERIFY(!form->findChild<QMessageBox*>());
    for (const auto& file : files) {
      if (file.filename() == "_filelist.txt") continue;
      // Compares content file by file; an entry missing from the second folder would read
      // differently from the first.
      QCOMPARE(ReadFile(again / file.filename()), ReadFile(file));
    }
  }

  void failingUnpackShowsWhatFailedAndTheArchiveState() {
    auto form = MakeForm();
    form->ArchiveEdit()->setText(Native(Path("missing.bin")));
    // A run that fails still counts as finished here; the failure shows in the box.
    QVERIFY(RunButton(*form, form->UnpackButton()));
    // The box is still open while the test goes on, so it can be found as a child of the form by
    // its object name.
    auto* box = form->findChild<QMessageBox*>(QStringLiteral("ErrorBox"));
    QVERIFY(box);
    QVERIFY2(box->text().startsWith(QStringLiteral("Unpack failed.")), qPrintable(box->text()));
    QVERIFY2(box->text().contains(QStringLiteral("missing.bin")), qPrintable(box->text()));
    // The user has to learn not just what failed but what state the archive is in.
    QVERIFY2(box->text().contains(QStringLiteral("The archive is unchanged")),
             qPrintable(box->text()));
    // The box is wide enough for its whole title.
    QCOMPARE(box->windowTitle(), QStringLiteral("Zelvorn (PSX) BIN repacker"));
    // Measured in the title bar's own font, since the box's width would otherwise follow its
    // message text. The hundred pixels beyond the title leave room for the rest of the bar.
    const int title_width = QFontMetrics(QApplication::font("QMdiSubWindowTitleBar"))
                                .horizontalAdvance(box->windowTitle());
    QVERIFY2(
        box->sizeHint().width() > title_width + 100,
        qPrintable(
            QStringLiteral("%1 for a title of %2").arg(box->sizeHint().width()).arg(title_width)));
    QVERIFY(!form->LogPane()->toPlainText().contains(QStringLiteral("Complete!")));
    box->accept();
    // The window goes on: the controls are usable again.
    QVERIFY(form->UnpackButton()->isEnabled());
    QVERIFY(form->ArchiveEdit()->isEnabled());
  }

  void emptyFieldsAreRefusedNotTheWorkingDirectory() {
    WriteFile(Path("DATA.BIN"), BuildArchive(SampleEntries()));
    const QString previous = QDir::currentPath();
    // An empty path could be taken for the working directory. With that set to the test's folder,
    // anything written by mistake lands where the checks after the loop look.
    QVERIFY(QDir::setCurrent(dir_->path()));
    auto form = MakeForm();
    struct Case {
      QString archive;
      QString folder;
      bool pack;
      const char* field;
    };
    // Blanks alone count as empty too, as the second case shows. The field name in each row is the
    // word expected in the message.
    const Case cases[] = {
        {Native(Path("DATA.BIN")), QString(), false, "folder"},
        {Native(Path("DATA.BIN")), QStringLiteral("  "), true, "folder"},
        {QString(), Native(Path("out")), false, "archive"},
    };
    for (const Case& c : cases) {
      form->ArchiveEdit()->setText(c.archive);
      // Set after the archive, whose change has just put a proposal here; the other way round the
      // folder field would not be empty.
      form->FolderEdit()->setText(c.folder);
      (c.pack ? form->PackButton() : form->UnpackButton())->click();
      // Refused before a run begins, so there is no need to wait for one to end.
      QVERIFY(!form->Running());
      auto* box = form->findChild<QMessageBox*>(QStringLiteral("ErrorBox"));
      QVERIFY(box);
      QVERIFY2(box->text().contains(QStringLiteral("the %1 field is empty").arg(c.field)),
               qPrintable(box->text()));
      QVERIFY2(box->text().contains(QStringLiteral("the archive is unchanged")),
               qPrintable(box->text()));
      // The box is a child of the form. If it stayed, findChild in the next round could return
      // this old one.
      delete box;
    }
    QVERIFY(!std::filesystem::exists(Path("_filelist.txt")));
    QVERIFY(!std::filesystem::exists(Path("out")));
    // The second case was a pack, so the archive itself has to be compared as well.
    QCOMPARE(ReadFile(Path("DATA.BIN")), BuildArchive(SampleEntries()));
    // The process shares one working directory; the later slots and the removal of the temporary
    // folder need it back where it was.
    QDir::setCurrent(previous);
  }

  void controlsDisabledDuringRun() {
    WriteFile(Path("DATA.BIN"), BuildArchive(SampleEntries()));
    auto form = MakeForm();
    form->ArchiveEdit()->setText(Native(Path("DATA.BIN")));
    QSignalSpy finished(form.get(), &MainWindow::RunFinished);
    form->UnpackButton()->click();
    // The run ends on the window's thread only, so nothing has been re-enabled yet.
    QVERIFY(form->Running());
    // The casts give the list a single element type; the getters return different widget classes.
    for (QWidget* control :
         {static_cast<QWidget*>(form->ArchiveEdit()), static_cast<QWidget*>(form->FolderEdit()),
          static_cast<QWidget*>(form->UnpackButton()), static_cast<QWidget*>(form->PackButton())}) {
      QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
    }
    QVERIFY(!form->OpenAction()->isEnabled());
    // The log stays usable so that the user can scroll through it during the run.
    QVERIFY(form->LogPane()->isEnabled());
    QVERIFY(finished.wait(30000));
    QVERIFY(!form->Running());
    // The same four controls must come back, or the window would be stuck after one run.
    for (QWidget* control :
         {static_cast<QWidget*>(form->ArchiveEdit()), static_cast<QWidget*>(form->FolderEdit()),
          static_cast<QWidget*>(form->UnpackButton()), static_cast<QWidget*>(form->PackButton())}) {
      QVERIFY2(control->isEnabled(), qPrintable(control->objectName()));
    }
  }
};

static testing::RegisterTest<MainWindowTest> register_main_window_test;

}  // namespace binrepack

#include "main_window_test.moc"
