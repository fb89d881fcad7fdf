// The window as a first-day user meets it: questions about a run that ends while they are
// shown, the menu's shortcuts from every field, the command line, the recent archives, and
// the entries window on a small screen.
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QtTest>

#include <QThread>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <memory>

#include "archive/bin_archive.h"
#include "fixture_archive.h"
#include "test_registry.h"
#include "tim_fixture.h"
#include "ui/command_line.h"
#include "ui/entries_model.h"
#include "ui/entries_window.h"
#include "ui/main_window.h"
#include "ui/path_edits.h"
#include "ui/preview_pane.h"
#include "window_fixture.h"

namespace binrepack {

using testing::BuildArchive;
using testing::FixtureEntry;
using testing::LogLines;
using testing::Native;
using testing::ReadFile;
using testing::RunButton;
using testing::SampleEntries;
using testing::WriteFile;

namespace {

// Enough entries that a run is still going when the window is asked to close.
std::vector<FixtureEntry> ManyEntries() {
  std::vector<FixtureEntry> entries;
  for (int i = 1; i <= 3000; ++i)
    entries.push_back({1, 0, testing::Bytes("abcd"), EntryFileName(i, "1")});
  return entries;
}

QString CurrentName(const EntriesWindow& window) {
  const QModelIndex index = window.Table()->currentIndex();
  return index.isValid() ? index.sibling(index.row(), EntriesModel::kName).data().toString()
                         : QString();
}

// Claims every key press with Ctrl for its widget, as a line edit does on X11 with Ctrl+E (end
// of line), whatever keyboard scheme the test's platform has.
class ClaimsControlKeys : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::ShortcutOverride &&
        static_cast<QKeyEvent*>(event)->modifiers() == Qt::ControlModifier) {
      event->accept();
      return true;
    }
    return false;
  }
};

}  // namespace

class WindowTrialTest : public QObject, private testing::WindowFixture {
  Q_OBJECT

  // The archive unpacked and one entry's file edited, so a pack rewrites the archive.
  std::unique_ptr<MainWindow> EditedFolder() {
    WriteFile(Path("MANY.BIN"), BuildArchive(ManyEntries()));
    auto form = MakeForm();
    form->ArchiveEdit()->setText(Native(Path("MANY.BIN")));
    if (!RunButton(*form, form->UnpackButton())) return nullptr;
    WriteFile(Path("MANY.BIN_extract") / "00002.1", testing::Bytes("EDITED"));
    form->LogPane()->clear();
    return form;
  }

 private slots:
  void init() { NewFolder(); }
  void cleanup() { dir_.reset(); }

  void aQuestionAboutARunClosesWhenTheRunEnds_data() {
    QTest::addColumn<bool>("closing");
    QTest::addColumn<QString>("id");
    QTest::newRow("close the window") << true << "CloseDuringRun";
    QTest::newRow("escape") << false << "StopRun";
  }
  void aQuestionAboutARunClosesWhenTheRunEnds() {
    QFETCH(bool, closing);
    QFETCH(QString, id);
    auto form = EditedFolder();
    QVERIFY(form);
    const std::vector<uint8_t> before = ReadFile(Path("MANY.BIN"));
    // The question stays up, as a message box does, until the window closes it.
    int shown = 0;
    dialogs_.on_ask = [&](const Question& question) {
      if (question.id != id) return -2;
      ++shown;
      return dialogs_.ShowUntilClosed();
    };
    QSignalSpy finished(form.get(), &MainWindow::RunFinished);
    form->PackButton()->click();
    QVERIFY(form->Running());
    if (closing) {
      QVERIFY(!form->close());
    } else {
      form->AskToStop();
    }
    QCOMPARE(shown, 1);
    QCOMPARE(dialogs_.closed_questions, QStringList({id}));
    QCOMPARE(finished.size(), 1);
    // The pack was not stopped: the log says it ended and that the question went unanswered;
    // the window stays, to be read.
    QVERIFY(!form->Running());
    QVERIFY(form->isVisible());
    const QStringList lines = LogLines(*form);
    QVERIFY2(lines.contains(QStringLiteral("Complete!")), qPrintable(lines.join('\n')));
    QCOMPARE(lines.last(),
             QStringLiteral("Pack ended before the question was answered; nothing was stopped."));
    QVERIFY(ReadFile(Path("MANY.BIN")) != before);
    // The next Ctrl+Q closes at once: nothing runs.
    QVERIFY(form->close());
    QCOMPARE(shown, 1);
  }

  void aStopThatComesAfterThePacksEndSaysSo() {
    auto form = EditedFolder();
    QVERIFY(form);
    const std::vector<uint8_t> before = ReadFile(Path("MANY.BIN"));
    // "Stop and close", answered once the new archive is in place but before the window has
    // heard of the run's end (no events are handled meanwhile).
    bool rewritten = false;
    dialogs_.on_ask = [&](const Question& question) {
      if (question.id != QLatin1String("CloseDuringRun")) return -2;
      for (int i = 0; i < 6000 && !rewritten; ++i) {
        QThread::msleep(10);
        rewritten = ReadFile(Path("MANY.BIN")) != before;
      }
      return 0;
    };
    QSignalSpy finished(form.get(), &MainWindow::RunFinished);
    form->PackButton()->click();
    QVERIFY(!form->close());
    QVERIFY(rewritten);
    QVERIFY(finished.wait(60000));
    // The window closes, after saying that the archive was rewritten after all.
    QTRY_VERIFY(!form->isVisible());
    QCOMPARE(dialogs_.Ids(), QStringList({"CloseDuringRun", "PackEndedBeforeStop"}));
    QVERIFY2(dialogs_.asked[1].text.startsWith(
                 "The pack ended before it could be stopped: " + Native(Path("MANY.BIN")) +
                 " holds the folder's files now."),
             qPrintable(dialogs_.asked[1].text));
    QVERIFY(
        dialogs_.asked[1].text.contains("Original kept as " + Native(Path("MANY.BIN")) + ".orig"));
  }

  void theDefaultQuestionBoxClosesWhenAsked() {
    // The message box behind Ask: CloseQuestion of another id leaves it; of its own id ends it
    // with no choice (-1). Should that fail, a click on "A" (0) ends it instead.
    QWidget parent;
    parent.show();
    auto shown = [] {
      for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(window);
            box && box->isVisible() && box->objectName() == QLatin1String("Test")) {
          return box;
        }
      }
      return static_cast<QMessageBox*>(nullptr);
    };
    bool kept_by_other = false;
    QTimer::singleShot(50, [&] {
      DefaultUserDialogs().CloseQuestion(QStringLiteral("Other"));
      kept_by_other = shown() != nullptr;
      DefaultUserDialogs().CloseQuestion(QStringLiteral("Test"));
    });
    QTimer::singleShot(20000, [&] {
      if (QMessageBox* box = shown()) box->buttons().value(0)->click();
    });
    const int answer = DefaultUserDialogs().Ask(
        &parent, {QStringLiteral("Test"), QStringLiteral("t"), QStringLiteral("?"), {"A", "B"}});
    QVERIFY(kept_by_other);
    QCOMPARE(answer, -1);
  }

  void menuShortcutsWorkWhateverHasTheFocus() {
    WriteFile(Path("DATA.BIN"), BuildArchive(SampleEntries()));
    // Ctrl+E (Browse entries) with the focus in each field of the main window; the path
    // fields are line edits, which take Ctrl+E for the end of the line on X11.
    for (int field = 0; field < 5; ++field) {
      auto form = MakeForm();
      form->ArchiveEdit()->setText(Native(Path("DATA.BIN")));
      QVERIFY(QTest::qWaitForWindowActive(form.get()));
      QWidget* fields[] = {form->ArchiveEdit(), form->FolderEdit(), form->LogPane(),
                           form->UnpackButton(), form->PackButton()};
      ClaimsControlKeys claims;
      fields[field]->installEventFilter(&claims);
      fields[field]->setFocus();
      QTRY_COMPARE(QApplication::focusWidget(), fields[field]);
      QTest::keyClick(fields[field], Qt::Key_E, Qt::ControlModifier);
      QVERIFY2(form->Entries() && form->Entries()->isVisible(),
               qPrintable(fields[field]->objectName()));
      form->Entries()->close();
    }
    // Ctrl+Q with the focus in each field of the entries window closes the program's window.
    for (int field = 0; field < 4; ++field) {
      auto form = MakeForm();
      form->ArchiveEdit()->setText(Native(Path("DATA.BIN")));
      form->BrowseEntriesAction()->trigger();
      EntriesWindow* entries = form->Entries();
      QVERIFY(QTest::qWaitForWindowActive(entries));
      QWidget* fields[] = {entries->FilterEdit(), entries->Table(), entries->Preview()->HexView(),
                           entries->ExtractButton()};
      ClaimsControlKeys claims;
      fields[field]->installEventFilter(&claims);
      fields[field]->setFocus();
      QTRY_COMPARE(QApplication::focusWidget(), fields[field]);
      QTest::keyClick(fields[field], Qt::Key_Q, Qt::ControlModifier);
      QVERIFY2(!form->isVisible(), qPrintable(fields[field]->objectName()));
      QVERIFY(!entries->isVisible());
    }
  }

  void lineEditsKeepTheirOwnKeys() {
    // Keys that are no menu shortcut still edit the field.
    auto form = MakeForm();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    form->ArchiveEdit()->setText(QStringLiteral("abc"));
    form->ArchiveEdit()->setFocus();
    form->ArchiveEdit()->setCursorPosition(3);
    QTest::keyClick(form->ArchiveEdit(), Qt::Key_A, Qt::ControlModifier);  // select all
    QTest::keyClicks(form->ArchiveEdit(), QStringLiteral("x"));
    QCOMPARE(form->ArchiveEdit()->text(), QStringLiteral("x"));
  }

  void recentArchivesHoldOnlyArchivesThatOpened() {
    auto form = MakeForm();
    // Unpack of a path that does not exist: refused by the run, not remembered.
    form->ArchiveEdit()->setText(Native(Path("NONE.BIN")));
    QVERIFY(RunButton(*form, form->UnpackButton()));
    QVERIFY(form->RecentArchives().isEmpty());
    // The first start's sample path, unpacked as it is: the same.
    form->ArchiveEdit()->setText(MainWindow::InitialArchiveText());
    form->FolderEdit()->setText(Native(Path("sample")));
    QVERIFY(RunButton(*form, form->UnpackButton()));
    QVERIFY(form->RecentArchives().isEmpty());
    // An archive that opened is remembered.
    WriteFile(Path("DATA.BIN"), BuildArchive(SampleEntries()));
    form->ArchiveEdit()->setText(Native(Path("DATA.BIN")));
    QVERIFY(RunButton(*form, form->UnpackButton()));
    QCOMPARE(form->RecentArchives(), QStringList({Native(Path("DATA.BIN"))}));
    // The command line's archive fills the field; one that is not there is not remembered.
    form->OpenArchivePath(Native(Path("OTHER.BIN")));
    QCOMPARE(form->ArchiveEdit()->text(), Native(Path("OTHER.BIN")));
    QCOMPARE(form->FolderEdit()->text(), Native(Path("OTHER.BIN_extract")));
    QCOMPARE(form->RecentArchives(), QStringList({Native(Path("DATA.BIN"))}));
  }

  void theWindowHasItsIcon() {
    auto form = MakeForm();
    const QIcon icon = form->windowIcon();
    QVERIFY(!icon.isNull());
    QVERIFY(!icon.pixmap(QSize(32, 32)).isNull());
    // The entries window shows the same one.
    form->BrowseEntriesAction()->trigger();
    QVERIFY(!form->Entries()->windowIcon().isNull());
  }

  void commandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("text");
    using Action = GuiCommandLine::Action;
    QTest::newRow("none") << QStringList() << int(Action::kOpen) << QString() << QString();
    QTest::newRow("archive") << QStringList({"/g/DATA.BIN"}) << int(Action::kOpen) << "/g/DATA.BIN"
                             << QString();
    QTest::newRow("help") << QStringList({"--help"}) << int(Action::kHelp) << QString()
                          << "Usage: binrepack-gui [ARCHIVE]";
    QTest::newRow("-h after an archive") << QStringList({"A.BIN", "-h"}) << int(Action::kHelp)
                                         << QString() << "Usage: binrepack-gui [ARCHIVE]";
    QTest::newRow("version") << QStringList({"--version"}) << int(Action::kVersion) << QString()
                             << "binrepack-gui ";
    QTest::newRow("unknown option") << QStringList({"--open"}) << int(Action::kError) << QString()
                                    << "binrepack-gui: unknown option --open";
    QTest::newRow("two archives") << QStringList({"A.BIN", "B.BIN"}) << int(Action::kError)
                                  << QString() << "binrepack-gui: one archive at a time";
    QTest::newRow("a name that starts with -")
        << QStringList({"--", "-A.BIN"}) << int(Action::kOpen) << "-A.BIN" << QString();
    QTest::newRow("-") << QStringList({"-"}) << int(Action::kOpen) << "-" << QString();
  }
  void commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(int, action);
    QFETCH(QString, archive);
    QFETCH(QString, text);
    const GuiCommandLine command = ParseGuiCommandLine(arguments);
    QCOMPARE(int(command.action), action);
    QCOMPARE(command.archive, archive);
    QVERIFY2(command.text.startsWith(text), qPrintable(command.text));
  }

  void thePreviewFollowsTheFilter() {
    WriteFile(Path("T.BIN"),
              BuildArchive({{16, 0x0010, testing::TwoPaletteTim(), "00001.tim"},
                            {1, 0x0203, testing::Bytes("plain text.."), "00002.1"},
                            {1, 0x0203, testing::Bytes("more text..."), "00003.1"}}));
    EntriesWindow window(IniPath(), &dialogs_);
    QSignalSpy loaded(&window, &EntriesWindow::LoadFinished);
    window.Open(Path("T.BIN"), Path("T.BIN_extract"));
    window.show();
    QVERIFY(loaded.wait(30000));
    QTRY_COMPARE(window.Preview()->ShownName(), QStringLiteral("00001.tim"));
    QVERIFY(window.Preview()->ShowsImage());

    // The filter drops the TIM: the preview shows an entry the table shows, and the table
    // highlights it.
    window.FilterEdit()->setText(QStringLiteral("00003"));
    const QString third = CurrentName(window);
    QVERIFY2(third.startsWith(QStringLiteral("00003.")), qPrintable(third));
    QVERIFY(window.Table()->selectionModel()->isRowSelected(window.Table()->currentIndex().row()));
    QTRY_COMPARE(window.Preview()->ShownName(), third);
    QVERIFY(!window.ExportPngButton()->isEnabled());
    // A filter that shows nothing: nothing previewed.
    window.FilterEdit()->setText(QStringLiteral("nothing like it"));
    QTRY_COMPARE(window.Preview()->ShownName(), QString());
    QVERIFY(!window.Preview()->ShowsImage());

    // Read again (as after a pack), the selection stays on its entry and the filter stays.
    window.FilterEdit()->setText(QStringLiteral("0000"));
    window.Table()->setCurrentIndex(window.Table()->model()->index(1, EntriesModel::kName));
    const QString second = CurrentName(window);
    QVERIFY2(second.startsWith(QStringLiteral("00002.")), qPrintable(second));
    QSignalSpy rows(&window, &EntriesWindow::RowsLoaded);
    window.Open(Path("T.BIN"), Path("T.BIN_extract"));
    QVERIFY(rows.wait(30000));
    QCOMPARE(CurrentName(window), second);
    QCOMPARE(window.FilterEdit()->text(), QStringLiteral("0000"));

    // An entry asked for while the table is read again (a double-click in the log) is shown
    // even when the filter hid it: the filter goes.
    window.FilterEdit()->setText(second);
    window.Open(Path("T.BIN"), Path("T.BIN_extract"));
    window.SelectName(third);
    QVERIFY(rows.wait(30000));
    QCOMPARE(CurrentName(window), third);
    QCOMPARE(window.FilterEdit()->text(), QString());
  }
};

// The entries window on a 1024 x 768 screen (the ctest entry gives the offscreen platform that
// screen; elsewhere the test is skipped).
class SmallScreenTest : public QObject, private testing::WindowFixture {
  Q_OBJECT

  std::unique_ptr<EntriesWindow> OpenWindow() {
    auto window = std::make_unique<EntriesWindow>(IniPath(), &dialogs_);
    QSignalSpy finished(window.get(), &EntriesWindow::LoadFinished);
    window->Open(Path("T.BIN"), Path("T.BIN_extract"));
    window->show();
    if (finished.isEmpty()) finished.wait(30000);
    return window;
  }

  static void CheckInside(const QWidget& window) {
    const QRect available = window.screen()->availableGeometry();
    QVERIFY2(available.contains(window.frameGeometry()),
             qPrintable(QStringLiteral("%1,%2 %3x%4")
                            .arg(window.frameGeometry().x())
                            .arg(window.frameGeometry().y())
                            .arg(window.frameGeometry().width())
                            .arg(window.frameGeometry().height())));
  }

 private slots:
  void initTestCase() {
    const QSize screen = QGuiApplication::primaryScreen()->size();
    if (screen != QSize(1024, 768)) {
      if (qEnvironmentVariableIsSet("BINREPACK_SMALL_SCREEN")) {
        QFAIL("the offscreen platform's screen is not 1024 x 768");
      }
      QSKIP("needs a 1024 x 768 screen: QT_QPA_PLATFORM=offscreen:configfile=small_screen.json");
    }
  }
  void init() {
    NewFolder();
    // A TIM larger than the preview at 1x, a text entry, and a long name for the Name column.
    std::vector<uint8_t> big;
    for (int i = 0; i < 800 * 500 * 2; ++i) big.push_back(static_cast<uint8_t>(i));
    std::string text(600, 'x');
    text += "text";
    WriteFile(Path("T.BIN"),
              BuildArchive({{16, 0x0010, testing::MakeTim(2, 800, 500, big), "00001.tim"},
                            {16, 0x0010, testing::TwoPaletteTim(), "00002.tim"},
                            {1, 0x0203, testing::Bytes(text), "00003.1"}}));
  }
  void cleanup() { dir_.reset(); }

  void opensInsideTheScreenWithEveryColumnShown() {
    auto window = OpenWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTRY_VERIFY(window->width() <= 1024);
    CheckInside(*window);
    // Every column, Status the last, inside the table's viewport: no column behind a scroll
    // bar.
    QTableView* table = window->Table();
    QTRY_VERIFY2(table->horizontalHeader()->length() <= table->viewport()->width(),
                 qPrintable(QStringLiteral("%1 > %2")
                                .arg(table->horizontalHeader()->length())
                                .arg(table->viewport()->width())));
    QCOMPARE(table->horizontalScrollBar()->maximum(), 0);
    // The preview has room beside it.
    QVERIFY(window->Preview()->width() >= 200);
  }

  void aSavedSizeLargerThanTheScreenIsClamped() {
    std::ofstream(IniPath(), std::ios::binary)
        << "[EntriesWindow]\r\nWidth=3000\r\nHeight=2000\r\nSplitter=2500,500\r\n";
    auto window = OpenWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTRY_VERIFY(window->height() <= 768);
    QVERIFY(window->width() <= 1024);
    CheckInside(*window);
    // A size that fits is kept.
    window->resize(700, 450);
    QVERIFY(window->close());
    auto again = OpenWindow();
    QVERIFY(QTest::qWaitForWindowExposed(again.get()));
    QTRY_COMPARE(again->height(), 450);
  }

  void thePreviewStartsAtAZoomThatFitsThePicture() {
    auto window = OpenWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    PreviewPane* preview = window->Preview();
    QTRY_VERIFY(preview->ShowsImage());
    QTRY_COMPARE(preview->ShownName(), QStringLiteral("00001.tim"));
    // 800 x 500 does not fit at 1x: fitted.
    QTRY_COMPARE(preview->CurrentZoom(), Zoom::kFit);
    const QSize drawn = preview->Image()->Image().size() * preview->Image()->Scale();
    QVERIFY(drawn.width() <= preview->width() && drawn.height() <= preview->height());
    // An 8 x 4 picture: the largest whole zoom, 4x.
    QSignalSpy shown(window.get(), &EntriesWindow::PreviewShown);
    window->SelectName(QStringLiteral("00002.tim"));
    QVERIFY(shown.wait(30000));
    QCOMPARE(preview->CurrentZoom(), Zoom::k4);
    // A zoom chosen in the box stays for the next picture, and is saved.
    preview->ZoomBox()->setCurrentIndex(1);  // 2x
    window->SelectName(QStringLiteral("00001.tim"));
    QVERIFY(shown.wait(30000));
    QCOMPARE(preview->CurrentZoom(), Zoom::k2);
    QVERIFY(window->close());
    QVERIFY(testing::ReadText(IniPath()).find("Zoom=2\r\n") != std::string::npos);
  }

  void theHexViewShowsItsCharacters() {
    auto window = OpenWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QSignalSpy shown(window.get(), &EntriesWindow::PreviewShown);
    window->SelectName(QStringLiteral("00003.1"));
    QVERIFY(shown.wait(30000));
    QPlainTextEdit* hex = window->Preview()->HexView();
    const QStringList lines = hex->toPlainText().split('\n', Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    QVERIFY2(lines.front().endsWith(QString(window->Preview()->HexBytesPerLine(), 'x')),
             qPrintable(lines.front()));
    // Each line, its characters included, inside the view: no scrolling to see them.
    const QFontMetrics metrics(hex->font());
    for (const QString& line : lines) {
      QVERIFY2(metrics.horizontalAdvance(line) <= hex->viewport()->width(), qPrintable(line));
    }
  }
};

static testing::RegisterTest<WindowTrialTest> register_window_trial_test;
static testing::RegisterTest<SmallScreenTest> register_small_screen_test;

}  // namespace binrepack

#include "window_trial_test.moc"
