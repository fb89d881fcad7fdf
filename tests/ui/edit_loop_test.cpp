// The edit loop in the window: the status column and its filter, Entries > Show changes, the
// guards asked as questions (unpacking over edited files, packing a folder that does not
// match the archive), and the original kept after a pack.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/file_list.h"
#include "archive/observer.h"
#include "archive/unpack.h"
#include "fixture_archive.h"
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
using testing::RunToEnd;
using testing::SampleEntries;
using testing::WriteFile;

namespace {

// Runs the main window and the entries window on a three-entry archive and its unpacked folder,
// edits files in that folder, and checks statuses, log lines, questions and the bytes on disk.
// Before each test the folder matches the archive, so a difference comes from the test itself.
// Questions are answered by script: answers holds the index of the choice to take, and asked
// collects what was asked. Work ends asynchronously, so the tests wait for a run or a signal
// before they look at results.
QStringList Column(const QAbstractItemModel& model, int column) {
  QStringList values;
  for (int row = 0; row < model.rowCount(); ++row) {
    values << model.index(row, column).data().toString();
  }
  return values;
}

// Binary mode keeps line ends as they are, since the tests below cut the list at byte positions. A
// file that can't be opened reads as an empty string.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// Qt Test runs the private slots as tests, with init() before and cleanup() after each one. The
// class is declared in a .cpp file, so the .moc include at the end is needed for its Q_OBJECT
// code.
class EditLoopTest : public QObject, private testing::WindowFixture {
  Q_OBJECT

 private:
  std::filesystem::path Archive() const { return Path("DATA.BIN"); }
  std::filesystem::path Folder() const { return Path("DATA.BIN_extract"); }

  // A main window on the archive, with an empty log.
  std::unique_ptr<MainWindow> MakeArchiveForm() {
    auto form = MakeForm();
    // Just the archive is set; the form works out the folder itself, and the log lines checked
    // below expect it to be Folder().
    form->ArchiveEdit()->setText(Native(Archive()));
    form->LogPane()->clear();
    return form;
  }

 private slots:
  // The order matters: the archive must be written before Unpack can read it. Tests get the
  // original bytes again by calling BuildArchive(SampleEntries()), which must therefore give the
  // same result each time.
  void init() {
    NewFolder();
    WriteFile(Archive(), BuildArchive(SampleEntries()));
    NullObserver quiet;
    Unpack(Archive(), Folder(), quiet);
  }
  void cleanup() { dir_.reset(); }

  void statusColumnFilterAndRefresh() {
    WriteFile(Folder() / "00001.1", testing::Bytes("HEAD5678"));
    std::filesystem::remove(Folder() / "00003.met");
    EntriesWindow window(IniPath(), &dialogs_);
    // The spy is attached before Open, so the end of the load can't be missed.
    QSignalSpy finished(&window, &EntriesWindow::LoadFinished);
    window.Open(Archive(), Folder());
    QVERIFY(finished.wait(30000));
    QCOMPARE(window.Model()->headerData(EntriesModel::kStatus, Qt::Horizontal).toString(),
             QStringLiteral("Status"));
    QCOMPARE(Column(*window.Model(), EntriesModel::kStatus),
             QStringList({"changed", "unchanged", "missing"}));
    QVERIFY2(window.StatusLabel()->text().contains(QStringLiteral("1 changed, 1 missing")),
             qPrintable(window.StatusLabel()->text()));
    // The filter takes a status word whole: "changed" is not "unchanged".
    window.FilterEdit()->setText(QStringLiteral("changed"));
    QCOMPARE(Column(*window.Filter(), EntriesModel::kName), QStringList({"00001.1"}));
    // The capital M shows that the filter ignores case.
    window.FilterEdit()->setText(QStringLiteral("Missing"));
    QCOMPARE(Column(*window.Filter(), EntriesModel::kName), QStringList({"00003.met"}));
    window.FilterEdit()->clear();

    // Replace from the window: the status follows.
    WriteFile(Path("meta.met"), testing::Bytes("meta"));
    window.SelectName(QStringLiteral("00003.met"));
    dialogs_.file_names = {Native(Path("meta.met"))};
    dialogs_.answers = {0};
    QSignalSpy status(&window, &EntriesWindow::StatusShown);
    window.ReplaceButton()->click();
    QVERIFY(status.wait(30000));
    // The third row goes from missing to unchanged, so file and entry agree again. The first stays
    // changed: replacing one entry must not hide an edit to another.
    QCOMPARE(Column(*window.Model(), EntriesModel::kStatus),
             QStringList({"changed", "unchanged", "unchanged"}));
  }

  void showChangesListsThemInTheLog() {
    WriteFile(Folder() / "00002.tim", testing::Bytes("edited texels"));
    auto form = MakeArchiveForm();
    QVERIFY(RunToEnd(*form, [&] { form->ShowChangesAction()->trigger(); }));
    QStringList lines = LogLines(*form);
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0],
             "Comparing " + Native(Folder()) + " with the entries of " + Native(Archive()));
    QCOMPARE(lines[1], QStringLiteral("00002.tim: changed"));
    QCOMPARE(lines[2], QStringLiteral("Complete!"));
    // The counts add up to the archive's entries, 1 + 0 + 2 = 3. The rest of the line is left
    // unchecked.
    QVERIFY2(
        lines[3].startsWith(QStringLiteral("1 changed, 0 missing, 2 unchanged (3 entries) in ")),
        qPrintable(lines[3]));
    QCOMPARE(ReadFile(Archive()), BuildArchive(SampleEntries()));
    // A clean folder says that packing would change nothing.
    WriteFile(Folder() / "00002.tim", SampleEntries()[1].content);
    form->LogPane()->clear();
    QVERIFY(RunToEnd(*form, [&] { form->ShowChangesAction()->trigger(); }));
    // The fixture's content was written back, so the status has to come from comparing content:
    // the file itself is newer than the unpacking.
    QVERIFY2(LogLines(*form).last().contains(QStringLiteral(": packing would change nothing")),
             qPrintable(LogLines(*form).last()));
  }

  void theEntriesWindowFollowsAPack() {
    WriteFile(Folder() / "00003.met", testing::Bytes("new meta"));
    auto form = MakeArchiveForm();
    form->BrowseEntriesAction()->trigger();
    EntriesWindow* window = form->Entries();
    QVERIFY(window);
    // The entries window exists only after the action has run, so the spy comes late. This works
    // as long as the load ends in the event loop, after this line.
    QSignalSpy loaded(window, &EntriesWindow::LoadFinished);
    QVERIFY(loaded.wait(30000));
    QCOMPARE(Column(*window->Model(), EntriesModel::kStatus),
             QStringList({"unchanged", "unchanged", "changed"}));
    loaded.clear();
    QVERIFY(RunToEnd(*form, [&] { form->PackButton()->click(); }));
    QVERIFY(loaded.wait(30000));  // read again: the archive holds the edit now
    QCOMPARE(Column(*window->Model(), EntriesModel::kStatus),
             QStringList({"unchanged", "unchanged", "unchanged"}));
    // The size comes from the entry as read again, so 8 shows that the edit reached the archive.
    QCOMPARE(window->Model()->Row(2).entry.size, 8u);  // "new meta"
  }

  void unpackingOverEditedFilesAsksFirst() {
    const std::vector<uint8_t> edit = testing::Bytes("my edit");
    WriteFile(Folder() / "00003.met", edit);
    auto form = MakeArchiveForm();
    // Kept: nothing is written.
    dialogs_.answers = {1};
    QVERIFY(RunToEnd(*form, [&] { form->UnpackButton()->click(); }));
    QCOMPARE(dialogs_.Ids(), QStringList({"ReplaceEditedFiles"}));
    const auto& asked = dialogs_.asked.back();
    QVERIFY2(asked.text.contains(QStringLiteral("00003.met")), qPrintable(asked.text));
    // The order of the choices is part of the check, because the scripted answers are indexes: 1
    // keeps the files, 0 replaces them.
    QCOMPARE(asked.choices, QStringList({"Replace them", "Keep my files"}));
    QCOMPARE(ReadFile(Folder() / "00003.met"), edit);
    QCOMPARE(LogLines(*form).last(), QStringLiteral("Not unpacked: the edited files are kept"));
    QVERIFY(!form->Running());
    // Replaced, when the user says so.
    dialogs_.answers = {0};
    form->LogPane()->clear();
    QVERIFY(RunToEnd(*form, [&] { form->UnpackButton()->click(); }));
    // RunToEnd may return while the work that follows the answer is still going. QTRY_VERIFY keeps
    // the event loop turning until the form is idle; the file is compared after that.
    QTRY_VERIFY(!form->Running());
    QCOMPARE(ReadFile(Folder() / "00003.met"), SampleEntries()[2].content);
    QCOMPARE(LogLines(*form)[LogLines(*form).size() - 2], QStringLiteral("Complete!"));
  }

  void packingAFolderThatDropsEntriesAsksFirst() {
    // A list of two lines for an archive of three entries: the pack would drop one.
    const std::string list = ReadText(Folder() / kFileListName);
    // Drops the last line. The search starts at size - 2 to step over the final line end: in
    // "a\nb\nc\n", 6 bytes long, it starts at 4, finds the line end at 3, and keeps the first 4
    // bytes, "a\nb\n". The stream is a temporary, so the file is closed before the pack reads it.
    std::ofstream(Folder() / kFileListName, std::ios::binary | std::ios::trunc)
        << list.substr(0, list.rfind('\n', list.size() - 2) + 1);
    auto form = MakeArchiveForm();
    dialogs_.answers = {1};
    QVERIFY(RunToEnd(*form, [&] { form->PackButton()->click(); }));
    QCOMPARE(dialogs_.Ids(), QStringList({"PackMismatch"}));
    QCOMPARE(dialogs_.asked.back().choices, QStringList({"Pack anyway", "Cancel"}));
    QVERIFY(dialogs_.asked.back().text.contains(Native(Archive()) + ".orig"));
    QCOMPARE(LogLines(*form).last(), QStringLiteral("Not packed: the archive is unchanged"));
    QCOMPARE(ReadFile(Archive()), BuildArchive(SampleEntries()));
    // The question already named the .orig file, but a cancelled pack must not create it.
    QVERIFY(!std::filesystem::exists(Path("DATA.BIN.orig")));

    dialogs_.answers = {0};
    form->LogPane()->clear();
    QVERIFY(RunToEnd(*form, [&] { form->PackButton()->click(); }));
    QTRY_VERIFY(!form->Running());
    const QStringList lines = LogLines(*form);
    QVERIFY2(lines.contains("Original kept as " + Native(Archive()) + ".orig"),
             qPrintable(lines.join('\n')));
    QCOMPARE(lines[lines.size() - 2], QStringLiteral("Complete!"));
    QCOMPARE(ReadFile(Path("DATA.BIN.orig")), BuildArchive(SampleEntries()));
    QVERIFY(ReadFile(Archive()) != BuildArchive(SampleEntries()));

    QVERIFY2(
        dialogs_.asked.back().text.endsWith("Pack anyway? The archive as it is now is kept as " +
                                            Native(Archive()) + ".orig."),
        qPrintable(dialogs_.asked.back().text));

    // The next pack keeps the first original and says so, in its question too: the archive as
    // it is now is not kept. (The list drops one more entry, so the pack asks again.)
    const std::string shorter = ReadText(Folder() / kFileListName);
    // The archive now has two entries and the list goes from two lines to one, so the mismatch
    // comes up again.
    std::ofstream(Folder() / kFileListName, std::ios::binary | std::ios::trunc)
        << shorter.substr(0, shorter.rfind('\n', shorter.size() - 2) + 1);
    form->LogPane()->clear();
    dialogs_.answers = {0};
    QVERIFY(RunToEnd(*form, [&] { form->PackButton()->click(); }));
    QTRY_VERIFY(!form->Running());
    // The recorded questions are not cleared in this test, so the list holds one from each of the
    // three packs.
    QCOMPARE(dialogs_.Ids(), QStringList({"PackMismatch", "PackMismatch", "PackMismatch"}));
    QVERIFY2(dialogs_.asked.back().text.endsWith(
                 "Pack anyway? The archive as it is now is not kept: " + Native(Archive()) +
                 ".orig, kept since an earlier pack, stays as it is (it is never replaced)."),
             qPrintable(dialogs_.asked.back().text));
    QVERIFY2(LogLines(*form).contains("Original kept as " + Native(Archive()) +
                                      ".orig (since an earlier pack; it is never replaced)"),
             qPrintable(LogLines(*form).join('\n')));
    // Still the archive of three entries, not the one of two that the last pack replaced.
    QCOMPARE(ReadFile(Path("DATA.BIN.orig")), BuildArchive(SampleEntries()));
  }

  void packWarnsOfFilesThatAreNotTimsInTheRunThatPacks() {
    // The list drops entry 3, so pack asks first; entry 2's file (the fixture's text) goes into
    // a compressed entry but is no TIM.
    const std::string list = ReadText(Folder() / kFileListName);
    std::ofstream(Folder() / kFileListName, std::ios::binary | std::ios::trunc)
        << list.substr(0, list.rfind('\n', list.size() - 2) + 1);
    auto form = MakeArchiveForm();
    dialogs_.answers = {0};  // Pack anyway
    QVERIFY(RunToEnd(*form, [&] { form->PackButton()->click(); }));
    QTRY_VERIFY(!form->Running());
    QCOMPARE(dialogs_.Ids(), QStringList({"PackMismatch"}));
    const QStringList lines = LogLines(*form);
    const QString opening = "Packing " + Native(Folder()) + " into " + Native(Archive());
    // The opening line is logged by the run that stops to ask and again by the one that packs
    // after the answer.
    QCOMPARE(lines.count(opening), 2);
    // Said once, by the run that packs: the refused one read nothing.
    const QStringList warnings =
        lines.filter(QStringLiteral("Warning: 00002.tim goes into compressed entry 2 but is not "
                                    "a well-formed TIM: "));
    QCOMPARE(warnings.size(), 1);
    // A position after the last opening line places the warning in the second run.
    QVERIFY2(lines.indexOf(warnings.front()) > lines.lastIndexOf(opening),
             qPrintable(lines.join('\n')));
    QCOMPARE(lines[lines.size() - 2], QStringLiteral("Complete!"));
  }
};

// Constructing this static object registers the class before main() starts, so nothing here calls
// it by name.
static testing::RegisterTest<EditLoopTest> register_edit_loop_test;

}  // namespace binrepack

#include "edit_loop_test.moc"
