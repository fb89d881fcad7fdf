// Textures in the window: entries that are TIMs by content previewed as pictures, Export PNG...
// and Import PNG... (Qt's own PNG reader checks the pictures), Enter, the folder's version
// beside the archive's; the main form's export and import of every texture, Pack's warning
// about files that are no TIMs, and CD images named instead of read.
#include <QAction>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QtTest>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fixture_archive.h"
#include "image/png.h"
#include "image/tim.h"
#include "image/tim_png.h"
#include "test_registry.h"
#include "tim_fixture.h"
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
using testing::RunToEnd;
using testing::WriteFile;

namespace {

// A whole primary volume descriptor, as a CD image has it at sector 16: type 1, "CD001",
// version 1, the volume size and a root directory at sector 18, in both byte orders.
void PutPrimaryDescriptor(uint8_t* descriptor, uint32_t sectors) {
  // Writes the number twice in eight bytes, low byte first in p[0..3] and high byte first in
  // p[4..7]. For 18 the bytes become 12 00 00 00 00 00 00 12 in hexadecimal.
  auto both32 = [](uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = p[7 - i] = static_cast<uint8_t>(value >> (8 * i));
  };
  descriptor[0] = 1;
  std::copy_n("CD001", 5, descriptor + 1);
  descriptor[6] = 1;
  both32(descriptor + 80, sectors);
  // The root directory's record lies inside the descriptor: 34 bytes, being 33 fixed ones and a
  // one-byte name. The name byte at root[33] is not written here, so the buffer must arrive
  // zeroed, as both callers' images do.
  uint8_t* root = descriptor + 156;
  root[0] = 34;
  both32(root + 2, 18);
  both32(root + 10, 2048);
  // Flag 0x02 marks the record as a directory.
  root[25] = 0x02;
  root[32] = 1;
}

// Six values for a picture 3 wide and 2 high, row by row, so the value at index 2, 0x001F, is
// pixel (2, 0). The first preview test relies on that place.
std::vector<uint8_t> Direct16Tim() {
  std::vector<uint8_t> data;
  for (uint16_t value : {0x0000, 0x8000, 0x001F, 0x83E0, 0x7C00, 0x7FFF}) {
    testing::Put16(data, value);
  }
  return testing::MakeTim(2, 3, 2, data);
}

// A compressed TIM, a raw entry of another kind that is a TIM by its content, a compressed
// entry that is no TIM, and a raw one.
std::vector<FixtureEntry> TextureEntries() {
  // The names and kinds mislead on purpose: 00002.5 is a TIM without the extension, 00003.tim has
  // the extension but holds text. Tests refer to these entries by name, by number and by position
  // ([2] is 00003.tim), and count the log lines they cause, so a change here reaches far.
  return {
      {16, 0x0010, testing::TwoPaletteTim(), "00001.tim"},
      {5, 0, Direct16Tim(), "00002.5"},
      {16, 0x0010, testing::Bytes("no texture here, only text........"), "00003.tim"},
      {17, 0, testing::Bytes("meta"), "00004.met"},
  };
}

// Every pixel of a picture read by Qt, against the image layer's rendering.
bool SamePixels(const QImage& read, const std::vector<Rgba>& expected, int width) {
  // Indexed and RGBA pictures alike are brought to one format first, so that pixel() gives
  // comparable colours. The size is not compared here: the loops follow the picture's own, and
  // `expected` must hold that many rows of `width` pixels.
  const QImage image = read.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const Rgba& c = expected[static_cast<size_t>(y) * width + x];
      const QRgb got = image.pixel(x, y);
      // Where the expected pixel is fully transparent only the alpha is compared, since its colour
      // cannot be seen. Elsewhere all four channels must match.
      if (c.a == 0 ? qAlpha(got) != 0 : got != qRgba(c.r, c.g, c.b, c.a)) return false;
    }
  }
  return true;
}

}  // namespace

// Tests of the entries window. QtTest runs init() before and cleanup() after each test slot, so
// each starts with a freshly written T.BIN, and those that need an unpacked folder call Unpacked()
// first. QObject has to stay the first base class, as moc requires.
class TimActionsTest : public QObject, private testing::WindowFixture {
  Q_OBJECT

 private:
  std::filesystem::path Folder() const { return Path("T.BIN_extract"); }

  std::unique_ptr<EntriesWindow> OpenWindow() {
    auto window = std::make_unique<EntriesWindow>(IniPath(), &dialogs_);
    // The spy is in place before Open, so a load that ends before show() returns is still counted.
    // Waiting unconditionally would then sit out the 30 seconds for a second signal.
    QSignalSpy finished(window.get(), &EntriesWindow::LoadFinished);
    window->Open(Path("T.BIN"), Folder());
    window->show();
    if (finished.isEmpty()) finished.wait(30000);
    return window;
  }

  // Selects an entry and waits for its preview.
  static bool Select(EntriesWindow& window, const QString& name) {
    // Returns false when no preview arrives in 30 seconds. QSignalSpy::wait counts emissions
    // during the wait, not earlier ones, so this depends on PreviewShown coming through the event
    // loop after SelectName has returned.
    QSignalSpy shown(&window, &EntriesWindow::PreviewShown);
    window.SelectName(name);
    return shown.wait(30000);
  }

  // Puts the entries' own contents into the folder, as an unpacking would leave them. The folder
  // and the archive thus agree at the start, and a later difference comes from the action under
  // test.
  void Unpacked() {
    std::filesystem::create_directories(Folder());
    for (const FixtureEntry& entry : TextureEntries())
      WriteFile(Folder() / entry.name, entry.content);
  }

 private slots:
  void init() {
    NewFolder();
    WriteFile(Path("T.BIN"), BuildArchive(TextureEntries()));
  }
  void cleanup() { dir_.reset(); }

  void timsAreKnownByContentWhateverTheirKind() {
    auto window = OpenWindow();
    struct Case {
      const char* name;
      bool picture;
    };
    // The second and third cases carry the point: a picture is expected from 00002.5 and none from
    // 00003.tim, so neither the extension nor the kind can be what decides.
    for (const Case& c : {Case{"00001.tim", true}, Case{"00002.5", true}, Case{"00003.tim", false},
                          Case{"00004.met", false}}) {
      QVERIFY(Select(*window, QString::fromLatin1(c.name)));
      QCOMPARE(window->Preview()->ShowsImage(), c.picture);
      QCOMPARE(window->ExportPngButton()->isEnabled(), c.picture);
      // Enabled whenever a TIM is shown (nothing is unpacked yet: Import PNG says so).
      QCOMPARE(window->ImportPngButton()->isEnabled(), c.picture);
    }
    // The entry of kind 16 that is no TIM: its bytes, and why it is not drawn.
    QVERIFY(Select(*window, QStringLiteral("00003.tim")));
    // The entry's text begins with "no t", whose bytes are 6E 6F 20 74. The dump therefore shows
    // the unpacked content, starting at offset 0.
    QVERIFY(window->Preview()->HexView()->toPlainText().startsWith(
        QStringLiteral("00000000  6E 6F 20 74")));
    QVERIFY(Select(*window, QStringLiteral("00002.5")));
    // The low five bits of 0x001F are red, here 31, and green and blue are 0. Pixel (2, 0) must
    // thus be full red and opaque.
    QCOMPARE(window->Preview()->Image()->Image().pixel(2, 0),
             qRgba(Expand5(31), 0, 0, 255));  // 0x001F
  }

  void exportThenImportThroughTheFolder() {
    Unpacked();
    auto window = OpenWindow();
    QVERIFY(Select(*window, QStringLiteral("00001.tim")));
    QVERIFY(window->ImportPngButton()->isEnabled());
    QVERIFY(!window->Preview()->SourceBox()->isEnabled());  // the folder's file is the same
    // Palette 1 rather than the first, so that an export which ignored the chooser would fail the
    // comparison below.
    window->Preview()->PaletteBox()->setCurrentIndex(1);

    // Export: the palette shown, read back by Qt's own PNG reader.
    const auto png = Folder() / "00001.png";
    // The test dialogs hand out these names in order, one for each open or save dialog, and an
    // empty name once they are used up. The queue is therefore filled again before each click that
    // asks for a file.
    dialogs_.file_names = {Native(png)};
    window->ExportPngButton()->click();
    QCOMPARE(dialogs_.save_filters.value(0), QStringLiteral("PNG pictures (*.png);;All files (*)"));
    const Tim original(testing::TwoPaletteTim());
    QImage picture(Native(png));
    QVERIFY(!picture.isNull());
    QCOMPARE(picture.size(), QSize(8, 4));
    QCOMPARE(picture.format(), QImage::Format_Indexed8);  // indexed, as the TIM
    QVERIFY(SamePixels(picture, RenderRgba(original, 1), 8));
    QVERIFY(window->StatusLabel()->text().contains(QStringLiteral("with palette 1")));

    // An edit in an editor that keeps the indexes (Qt's): palette 1, the one its text names
    // or, where an editor drops the text, the one that holds the picture's colours.
    picture.setPixel(0, 0, 5);
    // In an indexed picture setPixel takes an index, not a colour, so the 5 written above is what
    // must come back as edited.Index(0, 0).
    QVERIFY(picture.save(Native(png), "PNG"));
    dialogs_.file_names = {Native(png)};
    QSignalSpy shown(window.get(), &EntriesWindow::PreviewShown);
    window->ImportPngButton()->click();
    // The ids gather over the whole test, so this single one also shows that the export before it
    // asked and reported nothing through the dialogs.
    QCOMPARE(dialogs_.Ids(), QStringList({"ImportReport"}));
    QVERIFY2(dialogs_.asked.back().text.contains(QStringLiteral("now holds the picture")),
             qPrintable(dialogs_.asked.back().text));
    QVERIFY(dialogs_.asked.back().text.contains(QStringLiteral("(palette 1)")));
    const Tim edited(ReadFile(Folder() / "00001.tim"));
    QCOMPARE(int{edited.Index(0, 0)}, 5);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 8; ++x) {
        // Skips the edited pixel (0, 0). The other 31 of the 8 by 4 picture must keep their
        // indexes.
        if (x || y) QCOMPARE(edited.Index(x, y), original.Index(x, y));
      }
    }
    QCOMPARE(ReadFile(Path("T.BIN")), BuildArchive(TextureEntries()));  // not packed yet

    // The preview now shows what will be packed, and switches back to the archive's entry.
    QVERIFY(shown.wait(30000));
    PreviewPane* preview = window->Preview();
    // The folder's file now differs from the archive's entry, so there are two versions to choose
    // from, where the box was disabled before the import.
    QVERIFY(preview->SourceBox()->isEnabled());
    QCOMPARE(preview->Source(), PreviewSource::kFolder);
    QCOMPARE(preview->CurrentPalette(), 1);
    // Element 0 of the rendering is pixel (0, 0), the edited one, so the two sources can be told
    // apart by it.
    const Rgba now = RenderRgba(edited, 1)[0];
    QCOMPARE(preview->Image()->Image().pixel(0, 0), qRgba(now.r, now.g, now.b, now.a));
    // Index 0 is the archive's entry. The picture is looked at straight afterwards without a wait,
    // so the pane has to switch before setCurrentIndex returns.
    preview->SourceBox()->setCurrentIndex(0);
    QCOMPARE(preview->Source(), PreviewSource::kArchive);
    const Rgba before = RenderRgba(original, 1)[0];
    QCOMPARE(preview->Image()->Image().pixel(0, 0), qRgba(before.r, before.g, before.b, before.a));

    // Importing the same picture again changes nothing, and says so.
    dialogs_.file_names = {Native(png)};
    // The folder's TIM already holds this picture from the import above, so there is no difference
    // left to write.
    window->ImportPngButton()->click();
    QVERIFY2(dialogs_.asked.back().text.contains(QStringLiteral("nothing was rewritten")),
             qPrintable(dialogs_.asked.back().text));
  }

  void refusedImportsLeaveTheFileAsItWas() {
    Unpacked();
    auto window = OpenWindow();
    QVERIFY(Select(*window, QStringLiteral("00001.tim")));
    // One pixel too wide for the 8 by 4 TIM. The message has to name both widths, 9 and 8.
    QImage wrong(9, 4, QImage::Format_ARGB32);
    wrong.fill(Qt::red);
    QVERIFY(wrong.save(Native(Path("wrong.png")), "PNG"));
    dialogs_.file_names = {Native(Path("wrong.png"))};
    window->ImportPngButton()->click();
    QCOMPARE(dialogs_.Ids(), QStringList({"ImportFailed"}));
    const QString text = dialogs_.asked.back().text;
    QVERIFY2(text.contains(QStringLiteral("9")) && text.contains(QStringLiteral("8")),
             qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("The folder's file and the archive are unchanged.")));
    QCOMPARE(ReadFile(Folder() / "00001.tim"), testing::TwoPaletteTim());
    // A file that is no PNG at all.
    WriteFile(Path("text.png"), testing::Bytes("not a picture"));
    dialogs_.file_names = {Native(Path("text.png"))};
    window->ImportPngButton()->click();
    // The list holds the refusal of the wrong size and then this one, since the ids are not
    // cleared between the two clicks.
    QCOMPARE(dialogs_.Ids(), QStringList({"ImportFailed", "ImportFailed"}));
    QCOMPARE(ReadFile(Folder() / "00001.tim"), testing::TwoPaletteTim());
  }

  void importRefusedForWantOfAPaletteTakesTheOneChosenInThePreview() {
    Unpacked();
    auto window = OpenWindow();
    QVERIFY(Select(*window, QStringLiteral("00001.tim")));
    // Palette 1's picture saved as RGBA without text, one pixel in a colour neither palette
    // has: the palette cannot be decided.
    const Tim original(testing::TwoPaletteTim());
    const std::vector<Rgba> shown = RenderRgba(original, 1);
    // ARGB32 makes Qt save colours without indexes, so the import has to find the palette from the
    // colours alone.
    QImage picture(8, 4, QImage::Format_ARGB32);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 8; ++x) {
        const Rgba& c = shown[static_cast<size_t>(y) * 8 + x];
        picture.setPixel(x, y, qRgba(c.r, c.g, c.b, c.a));
      }
    }
    // White is the colour neither palette has. Without this pixel the picture's colours could be
    // looked up in palette 1, and the refusal would not come.
    picture.setPixel(2, 1, qRgba(255, 255, 255, 255));
    const auto png = Path("edited.png");
    QVERIFY(picture.save(Native(png), "PNG"));
    dialogs_.file_names = {Native(png)};
    window->ImportPngButton()->click();
    QCOMPARE(dialogs_.Ids(), QStringList({"ImportNeedsPalette"}));
    const QString refusal = dialogs_.asked.back().text;
    QVERIFY2(refusal.contains(QStringLiteral("none of the 2 palettes holds every colour it uses")),
             qPrintable(refusal));
    QVERIFY(
        refusal.contains(QStringLiteral("Choose the palette in the preview's palette chooser")));
    // The option belongs to the command line, so the window's message must speak of its chooser
    // instead.
    QVERIFY2(!refusal.contains(QStringLiteral("--palette")), qPrintable(refusal));
    QCOMPARE(ReadFile(Folder() / "00001.tim"), testing::TwoPaletteTim());

    // Chosen in the preview: imported with it, the same report as the command line's.
    window->Preview()->PaletteBox()->setCurrentIndex(1);
    dialogs_.file_names = {Native(png)};
    window->ImportPngButton()->click();
    QCOMPARE(dialogs_.Ids().back(), QStringLiteral("ImportReport"));
    const QString report = dialogs_.asked.back().text;
    QVERIFY2(report.contains(QStringLiteral("(palette 1)")), qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral(
                 "palette 1: 1 colour changed (entry 11); palette 0 kept as it was")),
             qPrintable(report));
    const Tim edited(ReadFile(Folder() / "00001.tim"));
    QCOMPARE(int{edited.Index(2, 1)}, 11);
    // White has 31 in each five-bit channel: 31 + 31 * 32 + 31 * 1024 = 32767, which is 0x7FFF,
    // with the top bit clear. The import thus changed the palette's entry to hold the new colour
    // exactly.
    QCOMPARE(edited.PaletteColour(1, 11), uint16_t{0x7FFF});
    // Both palettes serve the same pixels, so an import through palette 1 must leave the 16
    // colours of palette 0 alone.
    for (int i = 0; i < 16; ++i) QCOMPARE(edited.PaletteColour(0, i), original.PaletteColour(0, i));
  }

  void enterExportsATimAndExtractsTheRest() {
    auto window = OpenWindow();
    // A widget gets the keyboard focus only in an active window, so the setFocus below needs this
    // wait.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QVERIFY(Select(*window, QStringLiteral("00002.5")));
    window->Table()->setFocus();
    dialogs_.file_names = {Native(Path("shot.png"))};
    QTest::keyClick(window->Table(), Qt::Key_Return);
    QImage picture(Native(Path("shot.png")));
    QCOMPARE(picture.format(), QImage::Format_ARGB32);  // a 16-bit TIM: RGBA
    QVERIFY(SamePixels(picture, RenderRgba(Tim(Direct16Tim()), 0), 3));
    QVERIFY(Select(*window, QStringLiteral("00003.tim")));
    // The same key now leads to an extraction, which takes its file name from the same queue. The
    // name is given after the first key press, so the two saves cannot swap names.
    dialogs_.file_names = {Native(Path("raw.bin"))};
    QTest::keyClick(window->Table(), Qt::Key_Return);
    // Entry 00003.tim is stored compressed, so equality with its fixture content shows that the
    // extracted file is unpacked.
    QCOMPARE(ReadFile(Path("raw.bin")), TextureEntries()[2].content);
  }

  void neverWritesOverTheArchiveOrTheEntrysFile() {
    Unpacked();
    auto window = OpenWindow();
    QVERIFY(Select(*window, QStringLiteral("00001.tim")));
    // One name for each click below, in order: a picture exported over the archive, one over the
    // entry's own file, and an entry extracted over the archive. All three must be refused
    // although the dialog returned the name.
    dialogs_.file_names = {Native(Path("T.BIN")), Native(Folder() / "00001.tim"),
                           Native(Path("T.BIN"))};
    window->ExportPngButton()->click();
    window->ExportPngButton()->click();
    window->ExtractButton()->click();
    QCOMPARE(dialogs_.Ids(), QStringList({"ProtectedFile", "ProtectedFile", "ProtectedFile"}));
    QCOMPARE(ReadFile(Path("T.BIN")), BuildArchive(TextureEntries()));
    QCOMPARE(ReadFile(Folder() / "00001.tim"), testing::TwoPaletteTim());
  }

  void aCdImageIsNamedNotScanned() {
    // Nineteen sectors, 0 to 18, are the fewest that contain the root directory's sector 18. This
    // file replaces the archive that init() wrote.
    std::vector<uint8_t> image(19 * 2048, 0);
    PutPrimaryDescriptor(image.data() + 16 * 2048, 19);
    WriteFile(Path("T.BIN"), image);
    auto window = OpenWindow();
    QCOMPARE(window->Model()->rowCount(), 0);
    const QString status = window->StatusLabel()->text();
    QVERIFY2(status.contains(QStringLiteral("is a CD image (an ISO 9660 image of 2048-byte "
                                            "sectors), not a BIN archive")),
             qPrintable(status));
    QVERIFY(status.contains(QStringLiteral("Disc > Open disc image...")));
  }
};

// Tests of the main form, which works on whole folders and archives. Here init() makes just an
// empty folder, and each test writes the files it needs.
class FormTexturesTest : public QObject, private testing::WindowFixture {
  Q_OBJECT

 private slots:
  void init() { NewFolder(); }
  void cleanup() { dir_.reset(); }

  void menuExportsAndImportsEveryTexture() {
    const auto folder = Path("F");
    std::filesystem::create_directories(folder);
    WriteFile(folder / "00001.tim", testing::TwoPaletteTim());
    WriteFile(folder / "00002.met", testing::Bytes("meta"));
    auto form = MakeForm();
    form->FolderEdit()->setText(Native(folder));
    form->LogPane()->clear();

    QVERIFY(RunToEnd(*form, [&] { form->ExportTexturesAction()->trigger(); }));
    QStringList lines = LogLines(*form);
    // The four lines are the heading, one line for the single picture, "Complete!" and the tally.
    // 00002.met is no TIM and gets no line of its own, but the tally counts it.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], "Exporting the TIMs of " + Native(folder) + " to PNG");
    QCOMPARE(lines[1], QStringLiteral("00001.png"));
    QCOMPARE(lines[2], QStringLiteral("Complete!"));
    QVERIFY2(
        lines[3].startsWith(QStringLiteral("Exported 1 TIM to PNG; 1 entry file is not a TIM in ")),
        qPrintable(lines[3]));
    QImage picture(Native(folder / "00001.png"));
    // The export of a whole folder uses palette 0, as no preview is there to choose another.
    QVERIFY(SamePixels(picture, RenderRgba(Tim(testing::TwoPaletteTim()), 0), 8));

    // An edited picture goes back into its TIM.
    picture.setPixel(3, 2, 0);
    QVERIFY(picture.save(Native(folder / "00001.png"), "PNG"));
    form->LogPane()->clear();
    QVERIFY(RunToEnd(*form, [&] { form->ImportPngsAction()->trigger(); }));
    lines = LogLines(*form);
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[0], "Importing the edited PNGs of " + Native(folder) + " into their TIMs");
    QCOMPARE(lines[1], QStringLiteral("00001.tim"));
    QCOMPARE(lines[2], QStringLiteral("  1 pixel changed"));
    QCOMPARE(lines[3], QStringLiteral("Complete!"));
    QVERIFY2(
        lines[4].startsWith(QStringLiteral("Imported 1, unchanged 0, refused 0 (1 picture) in ")),
        qPrintable(lines[3]));
    QCOMPARE(int{Tim(ReadFile(folder / "00001.tim")).Index(3, 2)}, 0);
    QCOMPARE(ReadFile(folder / "00002.met"), testing::Bytes("meta"));

    // A picture of another size is refused and named; the TIM stays.
    const std::vector<uint8_t> kept = ReadFile(folder / "00001.tim");
    // 5 by 5 against the TIM's 8 by 4. The file is written over the exported PNG, because the
    // import pairs a picture with its TIM by name: 00001.png with 00001.tim.
    QVERIFY(QImage(5, 5, QImage::Format_ARGB32).save(Native(folder / "00001.png"), "PNG"));
    form->LogPane()->clear();
    QVERIFY(RunToEnd(*form, [&] { form->ImportPngsAction()->trigger(); }));
    lines = LogLines(*form);
    QVERIFY2(lines.size() == 4 &&
                 lines[1].startsWith(QStringLiteral("refused: 00001.png -> 00001.tim: ")),
             qPrintable(lines.join('\n')));
    QVERIFY(lines[3].startsWith(QStringLiteral("Imported 0, unchanged 0, refused 1")));
    QCOMPARE(ReadFile(folder / "00001.tim"), kept);
  }

  void texturesNeedAnUnpackedFolder() {
    auto form = MakeForm();
    form->FolderEdit()->setText(Native(Path("nowhere")));
    // Triggered without RunToEnd, since no run is to start. The error box is already there when
    // trigger() returns, as a child of the form that does not block the test.
    form->ExportTexturesAction()->trigger();
    auto* box = form->findChild<QMessageBox*>(QStringLiteral("ErrorBox"));
    QVERIFY(box);
    QVERIFY2(box->text().contains(QStringLiteral("does not exist yet; unpack the archive first")),
             qPrintable(box->text()));
    QVERIFY(!form->Running());
  }

  void packWarnsAboutAPictureUnderATimsName() {
    const auto archive = Path("DATA.BIN");
    std::vector<FixtureEntry> entries = TextureEntries();
    WriteFile(archive, BuildArchive(entries));
    auto form = MakeForm();
    form->ArchiveEdit()->setText(Native(archive));
    QVERIFY(RunToEnd(*form, [&] { form->UnpackButton()->click(); }));
    const auto folder = Path("DATA.BIN_extract");
    // The format is named because Qt would otherwise choose it from the extension, and .tim is
    // none it knows.
    QVERIFY(QImage(8, 4, QImage::Format_ARGB32).save(Native(folder / "00001.tim"), "PNG"));
    form->LogPane()->clear();
    QVERIFY(RunToEnd(*form, [&] { form->PackButton()->click(); }));
    const QStringList lines = LogLines(*form);
    // Both compressed entries' files are named (the second never was a TIM); the pack goes on.
    QVERIFY2(lines.size() == 10, qPrintable(lines.join('\n')));
    QCOMPARE(lines[1], QStringLiteral("Warning: 00001.tim goes into compressed entry 1 but is "
                                      "not a well-formed TIM: it is a PNG file (turn a picture "
                                      "into the TIM with Import PNG... in the entries window, or "
                                      "Entries > Import edited PNGs)"));
    // The ID is the first four bytes read low byte first: "no t" is 6E 6F 20 74, which gives
    // 0x74206F6E.
    QCOMPARE(lines[2], QStringLiteral("Warning: 00003.tim goes into compressed entry 3 but is "
                                      "not a well-formed TIM: the ID is 0x74206F6E, not "
                                      "0x00000010 (at byte 0)"));
    QCOMPARE(lines[8], QStringLiteral("Complete!"));
    // The warnings belong in the log alone. A message box would hold up a pack that is meant to go
    // on.
    QVERIFY(!form->findChild<QMessageBox*>());
  }

  void packAsksAboutPicturesNotImported() {
    const auto archive = Path("DATA.BIN");
    WriteFile(archive, BuildArchive(TextureEntries()));
    auto form = MakeForm();
    form->ArchiveEdit()->setText(Native(archive));
    QVERIFY(RunToEnd(*form, [&] { form->UnpackButton()->click(); }));
    const auto folder = Path("DATA.BIN_extract");
    // An edit of entry 1's picture, not imported.
    const Tim original(testing::TwoPaletteTim());
    PngImage png = TimToPng(original, 0);
    // Pixels are stored row by row, 8 to a row, so element 9 is (1, 1): 1 * 8 + 1. The last part
    // of the test looks for index 3 there.
    png.pixels[9] = 3;
    WriteFile(folder / "00001.png", EncodePng(png));
    // The archive's bytes before any pack, to prove that Cancel leaves them alone.
    const std::vector<uint8_t> packed = ReadFile(archive);
    form->LogPane()->clear();
    QVERIFY(RunToEnd(*form, [&] { form->ShowChangesAction()->trigger(); }));
    QStringList shown = LogLines(*form);
    // The entry files themselves are all unchanged, so the edited picture is counted apart from
    // the four entries.
    QVERIFY2(shown.size() == 4 &&
                 shown[1] == QStringLiteral("edited picture not imported: 00001.png") &&
                 shown[3].startsWith(QStringLiteral(
                     "0 changed, 0 missing, 4 unchanged (4 entries); 1 edited picture not "
                     "imported in ")),
             qPrintable(shown.join('\n')));

    // Cancel: nothing is done.
    dialogs_.answers = {2};
    form->LogPane()->clear();
    form->PackButton()->click();
    QCOMPARE(dialogs_.Ids(), QStringList({"PicturesNotImported"}));
    QCOMPARE(dialogs_.asked.back().choices,
             QStringList({"Import them first", "Pack without them", "Cancel"}));
    QVERIFY2(dialogs_.asked.back().text.startsWith(
                 QStringLiteral("edited picture not imported: 00001.png\n")),
             qPrintable(dialogs_.asked.back().text));
    QVERIFY(!form->Running());
    QCOMPARE(LogLines(*form), QStringList({"Not packed: the archive is unchanged"}));
    QCOMPARE(ReadFile(archive), packed);

    // Pack without them: the TIM goes in as it is.
    dialogs_.answers = {1};
    form->LogPane()->clear();
    QVERIFY(RunToEnd(*form, [&] { form->PackButton()->click(); }));
    QStringList lines = LogLines(*form);
    QCOMPARE(lines.first(), QStringLiteral("Packing without the edited picture not imported"));
    QVERIFY2(lines.contains(QStringLiteral("Complete!")), qPrintable(lines.join('\n')));
    QCOMPARE(ReadFile(folder / "00001.tim"), testing::TwoPaletteTim());

    // Import them first: the picture goes in, then the pack runs.
    dialogs_.answers = {0};
    form->LogPane()->clear();
    QVERIFY(RunToEnd(*form, [&] { form->PackButton()->click(); }));
    lines = LogLines(*form);
    // The import and the pack each log "Complete!", hence two of them, while a single "Packing "
    // line shows that the pack ran once.
    QVERIFY2(lines.size() > 4 && lines[0].startsWith(QStringLiteral("Importing the edited PNGs")) &&
                 lines[1] == QStringLiteral("00001.tim") &&
                 lines.filter(QStringLiteral("Packing ")).size() == 1 &&
                 lines.filter(QStringLiteral("Complete!")).size() == 2,
             qPrintable(lines.join('\n')));
    QCOMPARE(int{Tim(ReadFile(folder / "00001.tim")).Index(1, 1)}, 3);
    QVERIFY(!form->Running());
    // Nothing left to ask about.
    const auto asked = dialogs_.asked.size();
    QVERIFY(RunToEnd(*form, [&] { form->PackButton()->click(); }));
    QCOMPARE(dialogs_.asked.size(), asked);
  }

  void aCdImageIsNotUnpackedOrPacked() {
    std::vector<uint8_t> image(24 * 2352, 0);
    // A raw sector starts with twelve sync bytes: 00, ten times FF, 00. The last one, at offset
    // 11, is already zero from the vector, and the mode stands at offset 15.
    for (int sector : {0, 16}) {
      image[static_cast<size_t>(sector) * 2352] = 0;
      for (int i = 1; i < 11; ++i) image[static_cast<size_t>(sector) * 2352 + i] = 0xFF;
      image[static_cast<size_t>(sector) * 2352 + 15] = 2;  // Mode 2
    }
    // In a raw Mode 2 sector the data follows 12 sync, 4 header and 8 subheader bytes, hence the
    // 24. The descriptor starts at 16 * 2352 + 24 = 37656. The second 24 is the image's size in
    // sectors.
    PutPrimaryDescriptor(image.data() + 16 * 2352 + 24, 24);
    const auto archive = Path("GAME.bin");
    WriteFile(archive, image);
    auto form = MakeForm();
    form->ArchiveEdit()->setText(Native(archive));
    for (QPushButton* button : {form->UnpackButton(), form->PackButton()}) {
      button->click();
      auto* box = form->findChild<QMessageBox*>(QStringLiteral("ErrorBox"));
      QVERIFY(box);
      QVERIFY2(box->text().contains(QStringLiteral(
                   "is a CD image (a raw CD image of 2352-byte sectors), not a BIN archive")),
               qPrintable(box->text()));
      QVERIFY(box->text().contains(QStringLiteral("the image is unchanged")));
      QVERIFY(box->text().contains(QStringLiteral("open it with Disc > Open disc image...")));
      // The box is a child of the form and would stay there. Deleting it takes it out of the form,
      // so the next round's findChild can find only the box that Pack opened.
      delete box;
      QVERIFY(!form->Running());
    }
    // Unpack must give up before it creates its output folder, not merely before it writes
    // entries.
    QVERIFY(!std::filesystem::exists(Path("GAME.bin_extract")));
    QCOMPARE(ReadFile(archive), image);
  }
};

// These objects add a factory for each class to the list in the registry while the program's
// statics are being set up. The test classes themselves are constructed later, when a factory is
// called.
static testing::RegisterTest<TimActionsTest> register_tim_actions_test;
static testing::RegisterTest<FormTexturesTest> register_form_textures_test;

}  // namespace binrepack

#include "tim_actions_test.moc"
