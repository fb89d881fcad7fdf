// The main form's menu bar, its questions during a run, drag and drop, and the log pane's
// way into the entries window (offscreen; the questions are answered by TestDialogs).
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTextBlock>
#include <QUrl>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "archive/bin_archive.h"
#include "fixture_archive.h"
#include "io/version.h"
#include "test_registry.h"
#include "ui/entries_model.h"
#include "ui/entries_window.h"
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

namespace {

// Enough small entries that a run is still going when the test asks it to stop.
std::vector<testing::FixtureEntry> ManyEntries() {
  std::vector<testing::FixtureEntry> entries;
  // closingDuringARunAsks compares its line count with this 4000, so the two numbers have to
  // change together. The first name must come out as 00001.1, the file the pack test edits.
  for (int i = 1; i <= 4000; ++i) {
    entries.push_back({1, 0, testing::Bytes("abcd"), EntryFileName(i, "1")});
  }
  return entries;
}

// Looks through the menu's own items, not its submenus, and gives null when none matches. The
// mnemonic mark is removed from a copy of the text, so "&Quit" is found as "Quit" and the menu
// keeps its label.
QAction* FindAction(QMenu* menu, const QString& text) {
  for (QAction* action : menu->actions()) {
    if (action->text().remove('&') == text) return action;
  }
  return nullptr;
}

}  // namespace

// Drives the main window as a user would, through menu actions, keys, mouse and drop events, and
// then reads its fields, log and settings file. Questions are answered from dialogs_, so answers
// and file names have to be queued before the step that asks. A run goes on after the click that
// starts it; the slots wait for RunFinished before they look at its results.
class MainMenuTest : public QObject, private testing::WindowFixture {
  Q_OBJECT

 private:
  // Sends a drag and a drop of these paths to the window; true when the drop was taken.
  static bool Drop(MainWindow& form, const QStringList& paths) {
    // Both events hold a pointer to this object, so it has to outlive them.
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    // The centre of the client area lies below the menu bar.
    const QPoint at = form.ClientRect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &enter);
    // A real drag that is refused on entering does not lead to a drop, so none is sent here.
    if (!enter.isAccepted()) return false;
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &drop);
    return drop.isAccepted();
  }

 private slots:
  // QtTest calls init before and cleanup after each test function, so archives and settings from
  // one slot do not reach the next.
  void init() { NewFolder(); }
  void cleanup() { dir_.reset(); }

  void menusHoldTheirItems() {
    auto form = MakeForm();
    const QList<QAction*> menus = form->MenuBar()->actions();
    // The checks below address the menus by position, so the order counts as well as the number.
    QCOMPARE(menus.size(), 4);
    QCOMPARE(menus[0]->text(), QStringLiteral("&File"));
    QCOMPARE(menus[1]->text(), QStringLiteral("&Entries"));
    QCOMPARE(menus[2]->text(), QStringLiteral("&Disc"));
    QCOMPARE(menus[3]->text(), QStringLiteral("&Help"));
    QCOMPARE(form->QuitAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    QCOMPARE(form->BrowseEntriesAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+E")));
    QVERIFY(FindAction(menus[0]->menu(), QStringLiteral("Open archive...")));
    QVERIFY(FindAction(menus[0]->menu(), QStringLiteral("Quit")));
    QVERIFY(FindAction(menus[1]->menu(), QStringLiteral("Browse entries...")));
    // These three are usable from the start, before an archive has been opened through the menu.
    QVERIFY(form->ExportTexturesAction()->isEnabled());
    QVERIFY(form->ImportPngsAction()->isEnabled());
    QVERIFY(form->ShowChangesAction()->isEnabled());
    // No recent archive yet: the submenu is there but empty.
    QVERIFY(form->RecentMenu()->actions().isEmpty());
    QVERIFY(!form->RecentMenu()->isEnabled());
  }

  void helpNamesTheVersionAndTheLoop() {
    auto form = MakeForm();
    form->AboutAction()->trigger();
    form->HowToAction()->trigger();
    // The order matters: the texts are read below as asked[0] for About and asked[1] for HowTo.
    QCOMPARE(dialogs_.Ids(), QStringList({"About", "HowTo"}));
    QVERIFY2(dialogs_.asked[0].text.contains(QStringLiteral("binrepack ") + kVersion),
             qPrintable(dialogs_.asked[0].text));
    const QString how_to = dialogs_.asked[1].text;
    for (const char* step :
         {"unpack", "edit", "pack", "play", "Browse entries", "Export all textures to PNG",
          "Import edited PNGs", "Show changes", "ARCHIVE.orig"}) {
      // Case is ignored because a step may stand at the start of a sentence.
      QVERIFY2(how_to.contains(QString::fromLatin1(step), Qt::CaseInsensitive), step);
    }
  }

  void openArchiveAndTheLastFiveInTheirOwnSection() {
    {
      auto form = MakeForm();
      // Seven archives are two more than the list holds, so A1 and A2 have to drop out.
      for (int i = 1; i <= 7; ++i) {
        std::string name = "A";
        name += std::to_string(i);
        name += ".BIN";
        WriteFile(Path(name), BuildArchive(SampleEntries()));
        // The name is queued first; the open dialog raised by the next trigger takes it as its
        // answer.
        dialogs_.file_names.push_back(Native(Path(name)));
        form->OpenAction()->trigger();
      }
      QCOMPARE(form->ArchiveEdit()->text(), Native(Path("A7.BIN")));
      QCOMPARE(form->FolderEdit()->text(), Native(Path("A7.BIN_extract")));
      // Opening one again moves it to the top instead of listing it twice.
      dialogs_.file_names.push_back(Native(Path("A4.BIN")));
      form->OpenAction()->trigger();
      // After the seven the list reads A7, A6, A5, A4, A3. Opening A4 again takes it out of fourth
      // place and puts it first; A3 stays fifth and nothing is lost.
      QCOMPARE(form->RecentArchives(),
               QStringList({Native(Path("A4.BIN")), Native(Path("A7.BIN")), Native(Path("A6.BIN")),
                            Native(Path("A5.BIN")), Native(Path("A3.BIN"))}));
      // A cancelled dialog changes nothing.
      form->OpenAction()->trigger();
      QCOMPARE(form->ArchiveEdit()->text(), Native(Path("A4.BIN")));
      // Closing is what saves the list. The form then goes out of scope, so the one made further
      // down has the file as its source.
      QVERIFY(form->close());
    }
    const std::string ini = ReadText(IniPath());
    const size_t recent = ini.find("[RecentArchives]\r\n");
    QVERIFY2(recent != std::string::npos, ini.c_str());
    // The form's own section keeps exactly its four keys.
    const std::string form_section = ini.substr(0, recent);
    // Counting equals signs before the [RecentArchives] header counts the keys there: width,
    // height, archive and folder. This relies on the form's section being written first.
    QCOMPARE(static_cast<int>(std::count(form_section.begin(), form_section.end(), '=')), 4);
    // The CR LF in the search text makes the whole value match, not just its beginning.
    QVERIFY(ini.find("Archive1=" + Native(Path("A4.BIN")).toStdString() + "\r\n") != std::string::npos);
    QVERIFY(ini.find("Archive5=" + Native(Path("A3.BIN")).toStdString() + "\r\n") != std::string::npos);
    QVERIFY(ini.find("Archive6=") == std::string::npos);

    auto form = MakeForm();
    QCOMPARE(form->RecentMenu()->actions().size(), 5);
    // Index 2 is the third item, A6 in the order A4, A7, A6, A5, A3. Choosing it fills both
    // fields, as the open dialog does.
    form->RecentMenu()->actions()[2]->trigger();
    QCOMPARE(form->ArchiveEdit()->text(), Native(Path("A6.BIN")));
    QCOMPARE(form->FolderEdit()->text(), Native(Path("A6.BIN_extract")));
  }

  void quitClosesAndSaves() {
    auto form = MakeForm();
    // Shortcuts fire in the active window, so the key must not be sent earlier.
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form.get(), Qt::Key_Q, Qt::ControlModifier);
    QVERIFY(!form->isVisible());
    QVERIFY(std::filesystem::exists(IniPath()));
  }

  void browseEntriesOpensTheEntriesWindow() {
    WriteFile(Path("DATA.BIN"), BuildArchive(SampleEntries()));
    auto form = MakeForm();
    form->ArchiveEdit()->setText(Native(Path("DATA.BIN")));
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form.get(), Qt::Key_E, Qt::ControlModifier);
    EntriesWindow* entries = form->Entries();
    QVERIFY(entries);
    QVERIFY(entries->isVisible());
    // It has to be a window of its own, not a widget laid out inside the main form.
    QVERIFY(entries->isWindow());
    // The rows may arrive after the window is shown, so the count is polled until the three sample
    // entries are there.
    QTRY_COMPARE(entries->Model()->rowCount(), 3);
  }

  void doubleClickOnANameInTheLogShowsTheEntry() {
    WriteFile(Path("DATA.BIN"), BuildArchive(SampleEntries()));
    auto form = MakeForm();
    form->ArchiveEdit()->setText(Native(Path("DATA.BIN")));
    QVERIFY(RunButton(*form, form->UnpackButton()));
    // Block 0 is the "Unpacking ..." line and block 1 is 00001.1, which puts the second entry in
    // block 2.
    QTextBlock block = form->LogPane()->document()->findBlockByNumber(2);
    QCOMPARE(block.text(), QStringLiteral("00002.tim"));
    QTextCursor cursor(block);
    // cursorRect gives the thin caret before the first letter; four pixels to the right the click
    // lands on the name. The rectangle is in viewport coordinates, so the click goes to the
    // viewport.
    const QPoint at = form->LogPane()->cursorRect(cursor).center() + QPoint(4, 0);
    QTest::mouseDClick(form->LogPane()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    EntriesWindow* entries = form->Entries();
    QVERIFY(entries);
    QTRY_VERIFY(entries->Table()->currentIndex().isValid());
    // The current index may be in another column of the row, so the name is fetched from its own
    // column.
    QCOMPARE(
        entries->Table()->currentIndex().siblingAtColumn(EntriesModel::kName).data().toString(),
        QStringLiteral("00002.tim"));
  }

  void dropSetsTheFields() {
    const auto archive = Path("GAME.BIN");
    WriteFile(archive, BuildArchive(SampleEntries()));
    std::filesystem::create_directories(Path("mod folder"));
    WriteFile(Path("notes.txt"), testing::Bytes("x"));
    auto form = MakeForm();
    QVERIFY(Drop(*form, {Native(archive)}));
    QCOMPARE(form->ArchiveEdit()->text(), Native(archive));
    QCOMPARE(form->FolderEdit()->text(), Native(archive) + QStringLiteral("_extract"));
    // A dropped folder changes the folder field alone, whereas the archive above also brought its
    // proposed folder.
    QVERIFY(Drop(*form, {Native(Path("mod folder"))}));
    QCOMPARE(form->ArchiveEdit()->text(), Native(archive));
    QCOMPARE(form->FolderEdit()->text(), Native(Path("mod folder")));
    // Anything else is refused and changes nothing: another kind of file, two at once, a
    // file that does not exist.
    for (const QStringList& refused : {QStringList{Native(Path("notes.txt"))},
                                       QStringList{Native(archive), Native(Path("mod folder"))},
                                       QStringList{Native(Path("gone.bin"))}}) {
      QVERIFY2(!Drop(*form, refused), qPrintable(refused.join(' ')));
    }
    QCOMPARE(form->ArchiveEdit()->text(), Native(archive));
    QCOMPARE(form->FolderEdit()->text(), Native(Path("mod folder")));
    // Nor during a run.
    form->FolderEdit()->setText(Native(Path("out")));
    // The spy has to exist before the click, or a quick run could end unseen.
    QSignalSpy finished(form.get(), &MainWindow::RunFinished);
    form->UnpackButton()->click();
    // The drop is sent straight after the click, before the event loop has had a chance to deliver
    // the end of the run.
    QVERIFY(!Drop(*form, {Native(Path("mod folder"))}));
    QVERIFY(finished.wait(30000));
    QCOMPARE(form->FolderEdit()->text(), Native(Path("out")));
  }

  void escapeStopsAPackBetweenEntriesAndTheArchiveIsUnchanged() {
    const auto archive = Path("MANY.BIN");
    const std::vector<uint8_t> original = BuildArchive(ManyEntries());
    WriteFile(archive, original);
    auto form = MakeForm();
    form->ArchiveEdit()->setText(Native(archive));
    QVERIFY(RunButton(*form, form->UnpackButton()));
    // Without an edit a finished pack could give the same bytes, and the comparison at the end
    // would not show whether the archive had been written.
    WriteFile(Path("MANY.BIN_extract") / "00001.1", testing::Bytes("EDIT"));
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    // Escape when nothing runs asks nothing.
    QTest::keyClick(form.get(), Qt::Key_Escape);
    QVERIFY(dialogs_.asked.empty());

    // "Keep running" lets the run go on to its end; "Stop" stops it between entries.
    dialogs_.answers = {1};
    // One spy serves both runs: each wait returns on the next signal after it is called.
    QSignalSpy finished(form.get(), &MainWindow::RunFinished);
    // Another folder keeps the edited 00001.1 from being overwritten by this second unpack.
    form->FolderEdit()->setText(Native(Path("again")));
    form->UnpackButton()->click();
    // Sent before the event loop can handle the end of the run, so the key still finds a run to
    // stop.
    QTest::keyClick(form.get(), Qt::Key_Escape);
    QVERIFY(finished.wait(60000));
    QCOMPARE(dialogs_.Ids(), QStringList({"StopRun"}));
    // The last line is the summary with the time, so "Complete!" is the one before it.
    QCOMPARE(LogLines(*form).value(LogLines(*form).size() - 2), QStringLiteral("Complete!"));

    // The second run also logged "Complete!"; with it cleared, the check below speaks of the pack
    // alone.
    form->LogPane()->clear();
    form->FolderEdit()->setText(Native(Path("MANY.BIN_extract")));
    dialogs_.answers = {0};
    form->PackButton()->click();
    QTest::keyClick(form.get(), Qt::Key_Escape);
    QVERIFY(finished.wait(60000));
    // The list of questions grows over the whole slot, so the pack's question is the second.
    QCOMPARE(dialogs_.Ids(), QStringList({"StopRun", "StopRun"}));
    QVERIFY2(dialogs_.asked[1].text.contains(QStringLiteral("pack")),
             qPrintable(dialogs_.asked[1].text));
    QCOMPARE(dialogs_.asked[1].choices, QStringList({"Stop", "Keep running"}));
    QCOMPARE(LogLines(*form).last(), QStringLiteral("Stopped: the archive is unchanged"));
    QVERIFY(!form->LogPane()->toPlainText().contains(QStringLiteral("Complete!")));
    // A stop the user asked for is not reported as a failure.
    QVERIFY(!form->findChild<QMessageBox*>(QStringLiteral("ErrorBox")));
    QCOMPARE(ReadFile(archive), original);
  }

  void closingDuringARunAsks() {
    const auto archive = Path("MANY.BIN");
    WriteFile(archive, BuildArchive(ManyEntries()));
    auto form = MakeForm();
    form->ArchiveEdit()->setText(Native(archive));
    QSignalSpy finished(form.get(), &MainWindow::RunFinished);

    // Keep running: the window stays and the run ends as usual.
    dialogs_.answers = {1};
    form->UnpackButton()->click();
    // close() gives false when the window refuses, here because the answer was to keep running.
    QVERIFY(!form->close());
    QCOMPARE(dialogs_.Ids(), QStringList({"CloseDuringRun"}));
    QCOMPARE(dialogs_.asked[0].choices, QStringList({"Stop and close", "Keep running"}));
    QVERIFY(form->isVisible());
    QVERIFY(finished.wait(60000));
    QVERIFY(form->LogPane()->toPlainText().contains(QStringLiteral("Complete!")));
    QVERIFY(form->isVisible());
    // A refused close must not save the settings; the next part relies on the file still being
    // absent.
    QVERIFY(!std::filesystem::exists(IniPath()));

    // Stop and close: the run stops between entries, then the window closes and saves.
    dialogs_.answers = {0};
    form->FolderEdit()->setText(Native(Path("second")));
    form->UnpackButton()->click();
    // The window refuses this close as well: the run has to reach the end of an entry first. It
    // closes by itself later.
    QVERIFY(!form->close());
    QVERIFY(form->isVisible());
    QVERIFY(finished.wait(60000));
    // The window may close a little after RunFinished is signalled, so this is polled.
    QTRY_VERIFY(!form->isVisible());
    QVERIFY(std::filesystem::exists(IniPath()));
    QVERIFY(!form->findChild<QMessageBox*>(QStringLiteral("ErrorBox")));
    // Stopped before the end: the list has fewer lines than the archive has entries.
    const std::string list = ReadText(Path("second") / "_filelist.txt");
    QVERIFY(std::count(list.begin(), list.end(), '\n') < 4000);
  }

  void browseDialogsStartAtHomeWhenThePathDoesNotExist() {
    // The second argument tells whether the path is meant as a folder. A missing path gives the
    // home folder either way, not its nearest existing parent.
    QCOMPARE(BrowseStartFolder(Native(Path("no/such/DATA.BIN")), false), QDir::homePath());
    QCOMPARE(BrowseStartFolder(Native(Path("no/such/folder")), true), QDir::homePath());
    QCOMPARE(BrowseStartFolder(QString(), true), QDir::homePath());
    WriteFile(Path("DATA.BIN"), testing::Bytes("x"));
    // For a file the dialog starts in the folder that holds it; for an existing folder it starts
    // in that folder itself.
    QCOMPARE(BrowseStartFolder(Native(Path("DATA.BIN")), false), dir_->path());
    QCOMPARE(BrowseStartFolder(dir_->path(), true), dir_->path());
    // The first start's initial paths stay as they are.
    auto form = MakeForm();
    QCOMPARE(form->ArchiveEdit()->text(), MainWindow::InitialArchiveText());
  }
};

static testing::RegisterTest<MainMenuTest> register_main_menu_test;

}  // namespace binrepack

#include "main_menu_test.moc"
