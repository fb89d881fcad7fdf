// The entries window: its model (columns, sort, filter), reading on a worker thread, the
// preview, the actions and its settings; and the image view that draws textures.
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTableView>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fixture_archive.h"
#include "test_registry.h"
#include "ui/entries_model.h"
#include "ui/entries_reader.h"
#include "ui/entries_window.h"
#include "ui/preview_pane.h"
#include "ui/user_dialogs.h"
#include "window_fixture.h"

namespace binrepack {

using testing::BuildArchive;
using testing::FixtureEntry;
using testing::ReadFile;
using testing::ReadText;
using testing::SampleEntries;
using testing::WriteFile;

namespace {

// The sample entries, a second compressed one and one whose deflate data is damaged.
std::vector<FixtureEntry> TableEntries() {
  // Position counts here: the tests index this list as 0 to 4 and expect names numbered from 00001
  // to 00005, so a new entry belongs at the end, with a name to match. The content is the same on
  // every call, which lets a test rebuild the archive and compare it byte for byte.
  std::vector<FixtureEntry> entries = SampleEntries();
  std::string big;
  // The letters run "abcdefg" and start again at i = 7, giving 2000 bytes that deflate shrinks
  // well, so stored and unpacked size clearly differ.
  for (int i = 0; i < 2000; ++i) big += static_cast<char>('a' + i % 7);
  entries.push_back({16, 0x0001, testing::Bytes(big), "00004.tim"});
  // BuildArchive compresses kind 16 only, so this entry goes in raw and its stored and unpacked
  // sizes are both 8.
  entries.push_back({5, 0, testing::Bytes("12345678"), "00005.5"});
  return entries;
}

// Gives the display texts from top to bottom as the model presents them. Taking the abstract base
// lets the same helper read EntriesModel in archive order and EntriesFilter after sorting and
// filtering.
QStringList Column(const QAbstractItemModel& model, int column) {
  QStringList values;
  for (int row = 0; row < model.rowCount(); ++row)
    values << model.index(row, column).data().toString();
  return values;
}

}  // namespace

// Drives the reading functions, the model and the filter directly, with no window and no worker
// thread. The unpacked sizes that the worker would deliver are therefore either absent or set by
// hand.
class EntriesModelTest : public QObject {
  Q_OBJECT

 private:
  // Shared by the tests of this class, so each of them writes under a file name of its own (T.BIN,
  // D.BIN, ZEROS.BIN, S.BIN).
  QTemporaryDir dir_;
  std::filesystem::path Path(const char* name) const {
    return std::filesystem::path(dir_.path().toStdString()) / name;
  }

 private slots:
  void rowsFromTheArchive() {
    const auto entries = TableEntries();
    WriteFile(Path("T.BIN"), BuildArchive(entries));
    const std::vector<EntryRow> rows = ReadEntryRows(Path("T.BIN"));
    QCOMPARE(rows.size(), entries.size());
    EntriesModel model;
    model.SetRows(rows);
    QCOMPARE(model.columnCount(), 9);
    QStringList headers;
    for (int column = 0; column < model.columnCount(); ++column) {
      headers << model.headerData(column, Qt::Horizontal).toString();
    }
    // The order of the headers has to stay in step with the column constants of EntriesModel,
    // which the tests use to address cells.
    QCOMPARE(headers, QStringList({"Number", "Name", "Kind", "Info", "Offset", "Stored size",
                                   "Unpacked size", "Compressed", "Status"}));
    // No folder: no status.
    QCOMPARE(Column(model, EntriesModel::kStatus), QStringList({"", "", "", "", ""}));
    // A name is the entry's position counted from 1, in five digits, and an extension taken from
    // the kind: 16 gives tim, 17 gives met, and kinds 1 and 5 appear as plain numbers.
    QCOMPARE(Column(model, EntriesModel::kName),
             QStringList({"00001.1", "00002.tim", "00003.met", "00004.tim", "00005.5"}));
    QCOMPARE(Column(model, EntriesModel::kKind), QStringList({"1", "16", "17", "16", "5"}));
    // Info is shown as four hex digits, so 0x0010 reads "0010" and not "16".
    QCOMPARE(Column(model, EntriesModel::kInfo),
             QStringList({"0203", "0010", "0000", "0001", "0000"}));
    QCOMPARE(Column(model, EntriesModel::kCompressed),
             QStringList({"no", "yes", "no", "yes", "no"}));
    QCOMPARE(model.index(0, EntriesModel::kOffset).data().toString(), QStringLiteral("00000000"));
    // The first entry takes an 8-byte header and 8 bytes of data, so the second begins at 16,
    // which is 10 in hex. The offset points at the header, not at the data.
    QCOMPARE(model.index(1, EntriesModel::kOffset).data().toString(), QStringLiteral("00000010"));
    // The stored size counts the data alone: "HEAD1234" is 8 bytes, without the 8 of the header.
    QCOMPARE(model.index(0, EntriesModel::kStoredSize).data().toInt(), 8);
    // Raw entries know their unpacked size at once; compressed ones wait for the worker.
    QCOMPARE(model.index(0, EntriesModel::kUnpackedSize).data().toInt(), 8);
    QCOMPARE(model.index(1, EntriesModel::kUnpackedSize).data().toString(), QStringLiteral("..."));

    // Inflating into a counting stream gives the entry file's length.
    FileStream file(Path("T.BIN").string(), FileMode::kOpenReadShared);
    QCOMPARE(InflatedSize(file, rows[1].entry), static_cast<int64_t>(entries[1].content.size()));
    QCOMPARE(InflatedSize(file, rows[3].entry), static_cast<int64_t>(entries[3].content.size()));
    // The limit counts inflated bytes, not stored ones: 10 gives "abcdefgabc". A limit beyond the
    // end, as in the INT64_MAX call below, gives the whole content.
    const std::vector<uint8_t> first = ReadEntryContent(file, rows[3].entry, 10);
    QCOMPARE(first,
             std::vector<uint8_t>(entries[3].content.begin(), entries[3].content.begin() + 10));
    QCOMPARE(ReadEntryContent(file, rows[1].entry, INT64_MAX), entries[1].content);
  }

  void damagedAndCutOffEntriesAreShownAsSuch() {
    std::vector<uint8_t> archive = BuildArchive(SampleEntries());
    archive[16 + 8] = 0xFF;  // the compressed entry's first byte: a reserved block type
    archive[16 + 8 + 1] = 0xFF;
    // The archive closes with 8 zero bytes, so dropping 10 also takes two of the four bytes of
    // "meta".
    archive.resize(archive.size() - 10);  // the last entry runs past the end
    WriteFile(Path("D.BIN"), archive);
    const std::vector<EntryRow> rows = ReadEntryRows(Path("D.BIN"));
    QCOMPARE(rows.size(), size_t(3));
    QVERIFY(rows[2].truncated);
    FileStream file(Path("D.BIN").string(), FileMode::kOpenReadShared);
    // The damage shows only on inflating. ReadEntryRows goes by the headers and still lists all
    // three entries.
    QVERIFY_THROWS_EXCEPTION(std::exception, InflatedSize(file, rows[1].entry));
    EntriesModel model;
    model.SetRows(rows);
    // Stands in for what the window reports after a failed inflate: a size of -1 marks the entry
    // as damaged and the message becomes the cell's tooltip. Row 2 needs no such call, because its
    // "cut off" comes from the truncated flag set while reading the rows.
    model.SetUnpackedSize(1, -1, QStringLiteral("Inflate error"));
    QCOMPARE(model.index(1, EntriesModel::kUnpackedSize).data().toString(),
             QStringLiteral("damaged"));
    QCOMPARE(model.index(1, EntriesModel::kUnpackedSize).data(Qt::ToolTipRole).toString(),
             QStringLiteral("Inflate error"));
    QCOMPARE(model.index(2, EntriesModel::kUnpackedSize).data().toString(),
             QStringLiteral("cut off"));
  }

  void notAnArchiveIsRefused() {
    // Zeros scan as one entry per 8 bytes: a file of them is not a BIN archive.
    const std::filesystem::path zeros = Path("ZEROS.BIN");
    // Two entries' worth above the limit, so the count is still too high if one group of 8 zeros
    // is taken as the archive's end. The stream is a temporary that closes at the semicolon, so
    // the file is complete before it is read.
    std::ofstream(zeros, std::ios::binary)
        .write(std::string(8 * (kMaxWindowEntries + 2), '\0').data(), 8 * (kMaxWindowEntries + 2));
    try {
      ReadEntryRows(zeros);
      QFAIL("no error");
    } catch (const std::exception& error) {
      // Only a part of the message is compared, so that text around it, such as a path, does not
      // matter; on a mismatch the whole message is printed.
      QVERIFY2(std::string(error.what()).find("entries: this does not look like a BIN archive") !=
                   std::string::npos,
               error.what());
    }
  }

  void sortsAndFilters() {
    WriteFile(Path("S.BIN"), BuildArchive(TableEntries()));
    EntriesModel model;
    model.SetRows(ReadEntryRows(Path("S.BIN")));
    EntriesFilter filter;
    filter.setSourceModel(&model);
    // Numbers sort as numbers, not as texts.
    filter.sort(EntriesModel::kStoredSize, Qt::DescendingOrder);
    const QStringList sizes = Column(filter, EntriesModel::kStoredSize);
    // Neighbours are compared instead of fixed values, because the stored sizes of the two
    // compressed entries depend on the compressor.
    for (int i = 1; i < sizes.size(); ++i)
      QVERIFY(sizes[i - 1].toLongLong() >= sizes[i].toLongLong());
    filter.sort(EntriesModel::kKind, Qt::AscendingOrder);
    QCOMPARE(Column(filter, EntriesModel::kKind).first(), QStringLiteral("1"));
    // This is what tells the two kinds of sorting apart: as texts, "5" would come after "17" and
    // be last.
    QCOMPARE(Column(filter, EntriesModel::kKind).last(), QStringLiteral("17"));
    // Back to archive order, since the cases below list their names in that order.
    filter.sort(EntriesModel::kNumber, Qt::AscendingOrder);

    struct Case {
      const char* text;
      QStringList names;
    };
    // The cases show that letter case and surrounding blanks are ignored, that a match may lie
    // anywhere in the name, and that an empty text lets all rows through. Each text replaces the
    // one before it.
    const Case cases[] = {
        {"", {"00001.1", "00002.tim", "00003.met", "00004.tim", "00005.5"}},
        {"TIM", {"00002.tim", "00004.tim"}},
        {" met ", {"00003.met"}},
        {"16", {"00002.tim", "00004.tim"}},  // a kind
        {"5", {"00005.5"}},                  // the kind 5 and the name that holds a 5
        {"00001", {"00001.1"}},
        {"zzz", {}},
    };
    for (const Case& c : cases) {
      filter.SetFilterText(QString::fromLatin1(c.text));
      QCOMPARE(Column(filter, EntriesModel::kName), c.names);
    }
  }
};

// QObject has to stay the first base, as moc requires. The folder, the ini path and the scripted
// dialogs_ come from WindowFixture.
class EntriesWindowTest : public QObject, private testing::WindowFixture {
  Q_OBJECT

 private:
  // A window on the table's archive, shown, with everything read.
  std::unique_ptr<EntriesWindow> OpenWindow() {
    auto window = std::make_unique<EntriesWindow>(IniPath(), &dialogs_);
    // The spy must exist before Open, or an early signal would be missed. wait() only counts
    // signals that arrive after it is called, so it is skipped when one is already there;
    // otherwise it would sit out the full 30 seconds.
    QSignalSpy finished(window.get(), &EntriesWindow::LoadFinished);
    window->Open(Path("T.BIN"), Path("T.BIN_extract"));
    window->show();
    if (finished.isEmpty()) finished.wait(30000);
    return window;
  }

  static QString CurrentName(const EntriesWindow& window) {
    // Goes through the sibling cell, so it works whichever column is current. With no current row
    // the result is an empty string.
    return window.Table()->currentIndex().siblingAtColumn(EntriesModel::kName).data().toString();
  }

 private slots:
  // Qt Test runs init before and cleanup after each test, so files and settings written by one
  // test do not reach the next.
  void init() {
    NewFolder();
    WriteFile(Path("T.BIN"), BuildArchive(TableEntries()));
  }
  void cleanup() { dir_.reset(); }

  void readsEveryEntryAndItsUnpackedSize() {
    {
      // Reading happens on a worker: Open returns before the table is filled.
      EntriesWindow window(IniPath(), &dialogs_);
      QSignalSpy rows(&window, &EntriesWindow::RowsLoaded);
      window.Open(Path("T.BIN"), Path("T.BIN_extract"));
      // Nothing runs the event loop between Open and these two checks, so they see the window
      // before any result is delivered. The wait below runs it.
      QVERIFY(window.Loading());
      QCOMPARE(window.Model()->rowCount(), 0);
      QVERIFY(rows.wait(30000));
      // RowsLoaded comes before the sizes are complete, so leaving this scope may destroy the
      // window while its worker is still reading; that has to work too.
      QCOMPARE(window.Model()->rowCount(), 5);
    }
    auto window = OpenWindow();
    QVERIFY(!window->Loading());
    const auto entries = TableEntries();
    QCOMPARE(window->Model()->rowCount(), static_cast<int>(entries.size()));
    for (int row = 0; row < window->Model()->rowCount(); ++row) {
      // After LoadFinished the compressed rows also show a number; a leftover "..." would convert
      // to 0 and fail here.
      QCOMPARE(window->Model()->index(row, EntriesModel::kUnpackedSize).data().toLongLong(),
               static_cast<qlonglong>(entries[static_cast<size_t>(row)].content.size()));
    }
    QCOMPARE(window->StatusLabel()->text(), QStringLiteral("5 entries"));
    QVERIFY(window->windowTitle().contains(QStringLiteral("T.BIN")));
    // A missing archive says why in the window instead of a table.
    QSignalSpy finished(window.get(), &EntriesWindow::LoadFinished);
    // Opening again in the same window must drop the five old rows, and LoadFinished has to come
    // on failure as well, or a caller would wait for ever.
    window->Open(Path("missing.bin"), Path("x"));
    QVERIFY(finished.wait(30000));
    QCOMPARE(window->Model()->rowCount(), 0);
    QVERIFY2(window->StatusLabel()->text().contains(QStringLiteral("missing.bin")),
             qPrintable(window->StatusLabel()->text()));
  }

  void arrowsMoveAndThePreviewFollows() {
    auto window = OpenWindow();
    // Key events depend on focus, which a window only has once it is active.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    // Once read, the first entry is selected and previewed.
    QCOMPARE(CurrentName(*window), QStringLiteral("00001.1"));
    // (16, 8 or 4 bytes a line, as many as fit the pane with their characters.)
    QTRY_VERIFY(window->Preview()->HexView()->toPlainText().startsWith(
        QStringLiteral("00000000  48 45 41 44")));  // "HEAD"
    window->Table()->setFocus();
    // The current row changes within the key press and is checked at once, while the preview
    // arrives later and therefore needs QTRY_VERIFY.
    QTest::keyClick(window->Table(), Qt::Key_Down);
    QCOMPARE(CurrentName(*window), QStringLiteral("00002.tim"));
    // The preview of a compressed entry shows its inflated bytes: "texel 0;" ...
    QTRY_VERIFY(window->Preview()->HexView()->toPlainText().startsWith(
        QStringLiteral("00000000  74 65 78 65")));
    // The content is longer than the preview limit, so the limit sets the number of lines. It is
    // worked out from the bytes per line because that depends on the width of the pane.
    QCOMPARE(window->Preview()->HexView()->toPlainText().count('\n'),
             EntriesWindow::kPreviewBytes / window->Preview()->HexBytesPerLine());
    // The name ends in .tim, but the content is plain text and no texture, so the pane stays with
    // the bytes.
    QVERIFY(!window->Preview()->ShowsImage());
  }

  void enterExtractsTheSelectedEntry() {
    auto window = OpenWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    window->SelectName(QStringLiteral("00004.tim"));
    window->Table()->setFocus();
    // The answer has to be queued before the key press, which opens the dialog. The first press
    // uses up this one name, so the second finds none and counts as cancelled.
    dialogs_.file_names = {QString::fromStdString(Path("out.tim").string())};
    QTest::keyClick(window->Table(), Qt::Key_Return);
    QCOMPARE(ReadFile(Path("out.tim")), TableEntries()[3].content);
    // A cancelled dialog writes nothing.
    QTest::keyClick(window->Table(), Qt::Key_Enter);
    // The two files are T.BIN and out.tim.
    QCOMPARE(std::distance(std::filesystem::directory_iterator(dir_->path().toStdString()), {}), 2);
  }

  void replacePutsAFileInTheFolderAfterAsking() {
    auto window = OpenWindow();
    window->SelectName(QStringLiteral("00003.met"));
    // No folder yet: said so, nothing asked.
    window->ReplaceButton()->click();
    // Ids() keeps adding up over the test, so each check lists the dialogs seen so far, in order.
    QCOMPARE(dialogs_.Ids(), QStringList({"NoFolder"}));
    std::filesystem::create_directories(Path("T.BIN_extract"));
    WriteFile(Path("T.BIN_extract") / "00003.met", testing::Bytes("meta"));
    WriteFile(Path("mine.met"), testing::Bytes("my own meta"));
    const QString mine = QString::fromStdString(Path("mine.met").string());
    // Cancelled at the question: the folder's file stays.
    dialogs_.file_names = {mine};
    // Answers are button indexes: 1 backs out of the question and 0 agrees to the replacement. The
    // file name is queued anew for each click.
    dialogs_.answers = {1};
    window->ReplaceButton()->click();
    QCOMPARE(ReadFile(Path("T.BIN_extract") / "00003.met"), testing::Bytes("meta"));
    dialogs_.file_names = {mine};
    dialogs_.answers = {0};
    window->ReplaceButton()->click();
    QCOMPARE(dialogs_.Ids(), QStringList({"NoFolder", "ReplaceFile", "ReplaceFile"}));
    QCOMPARE(ReadFile(Path("T.BIN_extract") / "00003.met"), testing::Bytes("my own meta"));
    // The archive itself is not touched.
    QCOMPARE(ReadFile(Path("T.BIN")), BuildArchive(TableEntries()));

    window->OpenFolderButton()->click();
    QCOMPARE(dialogs_.opened_folders,
             QStringList({QString::fromStdString(Path("T.BIN_extract").string())}));
    // The selected 00003.met holds no image, so there is nothing to export as PNG or to replace by
    // one.
    QVERIFY(!window->ExportPngButton()->isEnabled());
    QVERIFY(!window->ImportPngButton()->isEnabled());
  }

  void remembersSizeSplitterAndZoomInItsOwnSection() {
    // A section belonging to another form is already in the file. It must survive unchanged, with
    // the window's own section added after it.
    std::ofstream(IniPath(), std::ios::binary) << "[Form4]\r\nForm4_Width=434\r\n";
    QList<int> saved_sizes;
    {
      auto window = OpenWindow();
      // A table wide enough for its columns: the splitter is kept as it was left.
      window->resize(780, 450);
      window->Splitter()->setSizes({560, 200});
      // Read back rather than taken as 560 and 200, because QSplitter fits the requested sizes to
      // the space it has.
      saved_sizes = window->Splitter()->sizes();
      window->Preview()->ZoomBox()->setCurrentIndex(3);  // fit
      // Closing is what writes the settings. The text is read right after this scope, before a
      // second window could change it.
      QVERIFY(window->close());
    }
    const std::string ini = ReadText(IniPath());
    // rfind with position 0 succeeds only at the very start, so this is a test for a prefix.
    QVERIFY2(
        ini.rfind("[Form4]\r\nForm4_Width=434\r\n[EntriesWindow]\r\nWidth=780\r\nHeight=450\r\n",
                  0) == 0,
        ini.c_str());
    QVERIFY2(ini.find("Zoom=fit\r\n") != std::string::npos, ini.c_str());
    auto window = OpenWindow();
    QCOMPARE(window->size(), QSize(780, 450));
    QCOMPARE(window->Preview()->CurrentZoom(), Zoom::kFit);
    QVERIFY2(ini.find(QStringLiteral("Splitter=%1,%2\r\n")
                          .arg(saved_sizes[0])
                          .arg(saved_sizes[1])
                          .toStdString()) != std::string::npos,
             ini.c_str());
    QCOMPARE(window->Splitter()->sizes(), saved_sizes);
  }
};

class ImageViewTest : public QObject {
  Q_OBJECT

 private slots:
  void nearestNeighbourZoomOverACheckerboard() {
    QImage image(2, 2, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(255, 0, 0, 255));
    image.setPixel(1, 0, qRgba(0, 255, 0, 255));
    image.setPixel(0, 1, qRgba(0, 0, 255, 255));
    image.setPixel(1, 1, qRgba(0, 0, 0, 0));  // transparent
    ImageView view;
    // Fit has to fill this size: 64 screen pixels for 2 image pixels gives the scale of 32
    // expected below. The positions read from the grabbed picture assume a device pixel ratio of
    // 1.
    view.resize(64, 64);
    view.SetImage(image);
    for (const auto& [zoom, scale] : {std::pair{Zoom::k1, 1}, {Zoom::k2, 2}, {Zoom::k4, 4}}) {
      view.SetZoom(zoom);
      QCOMPARE(view.Scale(), static_cast<double>(scale));
      const QImage shot = view.grab().toImage();
      // Each image pixel is a block of scale × scale screen pixels of its own colour.
      for (int y = 0; y < scale; ++y) {
        // The image starts in the view's top left corner, not in its centre. At scale 4 red covers
        // 0 to 3 and green 4 to 7 across.
        for (int x = 0; x < scale; ++x) {
          QCOMPARE(shot.pixelColor(x, y), QColor(255, 0, 0));
          QCOMPARE(shot.pixelColor(scale + x, y), QColor(0, 255, 0));
          QCOMPARE(shot.pixelColor(x, scale + y), QColor(0, 0, 255));
          // The transparent pixel shows the checkerboard (its first square is white).
          QCOMPARE(shot.pixelColor(scale + x, scale + y), QColor(Qt::white));
        }
      }
    }
    view.SetZoom(Zoom::kFit);
    QCOMPARE(view.Scale(), 32.0);
    const QImage fitted = view.grab().toImage();
    // Pixel 31 is the last of the red block and 32 the first of the green one. Smooth scaling
    // would blend the colours at this edge.
    QCOMPARE(fitted.pixelColor(31, 31), QColor(255, 0, 0));
    QCOMPARE(fitted.pixelColor(32, 0), QColor(0, 255, 0));
    // Under the transparent pixel the checkerboard alternates.
    QVERIFY(fitted.pixelColor(36, 36) != fitted.pixelColor(44, 36));
  }

  void zoomNames() {
    for (Zoom zoom : {Zoom::k1, Zoom::k2, Zoom::k4, Zoom::kFit}) {
      QCOMPARE(ZoomFromName(ZoomName(zoom)), zoom);
    }
    // A name that is not known, as a settings file may hold, falls back to the plain size.
    QCOMPARE(ZoomFromName(QStringLiteral("8")), Zoom::k1);
  }

  void imagePreviewChoosesPalettes() {
    PreviewPane pane;
    QImage first(1, 1, QImage::Format_ARGB32);
    first.fill(Qt::red);
    QImage second(1, 1, QImage::Format_ARGB32);
    second.fill(Qt::blue);
    // Two images stand for one texture under two palettes; the palette box picks which of them is
    // drawn.
    pane.ShowImage(QStringLiteral("00002.tim"), {{first, second}, {}, {}, QStringLiteral("4-bit")});
    QVERIFY(pane.ShowsImage());
    QCOMPARE(pane.PaletteBox()->count(), 2);
    QVERIFY(pane.PaletteBox()->isEnabled());
    QVERIFY(!pane.MarkBox()->isEnabled());  // nothing to mark
    QCOMPARE(pane.Image()->Image().pixelColor(0, 0), QColor(Qt::red));
    pane.PaletteBox()->setCurrentIndex(1);
    QCOMPARE(pane.Image()->Image().pixelColor(0, 0), QColor(Qt::blue));
    pane.ShowHex(QStringLiteral("00003.met"), {1, 2}, 2);
    QVERIFY(!pane.ShowsImage());
    // The box was enabled for the image a moment ago, so going over to bytes has to switch it off
    // again.
    QVERIFY(!pane.PaletteBox()->isEnabled());
  }
};

// Static objects, constructed at program start in the order they stand here.
static testing::RegisterTest<EntriesModelTest> register_entries_model_test;
static testing::RegisterTest<EntriesWindowTest> register_entries_window_test;
static testing::RegisterTest<ImageViewTest> register_image_view_test;

}  // namespace binrepack

#include "entries_window_test.moc"
