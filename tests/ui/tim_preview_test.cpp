// The TIM preview: every mode drawn through the widget as the image layer renders it, the
// palette chooser, the STP marks and the details.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QtTest>

#include <string>
#include <vector>

#include "image/tim.h"
#include "image/tim_png.h"
#include "test_registry.h"
#include "tim_fixture.h"
#include "ui/preview_pane.h"
#include "ui/tim_preview.h"

namespace binrepack {

using testing::Colour;
using testing::MakeTim;

namespace {

struct ModeCase {
  const char* name;
  std::vector<uint8_t> bytes;
};

std::vector<ModeCase> EveryMode() {
  std::vector<uint16_t> palette256;
  for (int i = 0; i < 256; ++i) {
    palette256.push_back(i == 0 ? 0 : Colour(i % 32, (i / 8) % 32, 31 - i % 32, i % 5 == 0));
  }
  std::vector<uint8_t> indexes8;
  for (int i = 0; i < 8; ++i) indexes8.push_back(static_cast<uint8_t>(i * 37));
  std::vector<uint8_t> direct16;
  for (uint16_t value : {0x0000, 0x8000, int{Colour(31, 0, 0)}, int{Colour(0, 31, 0, true)},
                         int{Colour(0, 0, 31)}, 0x7FFF}) {
    testing::Put16(direct16, value);
  }
  // 24-bit, W 5: 10 bytes a row, 3 pixels and a spare byte.
  std::vector<uint8_t> direct24;
  for (int y = 0; y < 2; ++y) {
    for (int i = 0; i < 9; ++i) direct24.push_back(static_cast<uint8_t>(y * 100 + i * 27));
    direct24.push_back(0xEE);
  }
  std::vector<uint8_t> mixed;
  for (uint16_t value : {0x1234, 0x0000, 0x8421, 0x7C00}) testing::Put16(mixed, value);
  return {
      {"4-bit, two palettes", testing::TwoPaletteTim()},
      {"8-bit", MakeTim(1, 2, 2, indexes8, palette256)},
      {"16-bit", MakeTim(2, 3, 2, direct16)},
      {"24-bit", MakeTim(3, 5, 2, direct24)},
      {"mixed", MakeTim(4, 2, 2, mixed)},
  };
}

// The colour the view shows at screen pixel (sx, sy) for an image pixel of colour `c`: the
// colour over the checkerboard (squares of 8, the first white).
QColor OverChecker(const Rgba& c, int sx, int sy) {
  const int background = ((sx / 8) + (sy / 8)) % 2 != 0 ? 0xCC : 0xFF;
  auto mix = [&](int value) { return (value * c.a + background * (255 - c.a) + 127) / 255; };
  return QColor(mix(c.r), mix(c.g), mix(c.b));
}

bool Near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
         std::abs(a.blue() - b.blue()) <= 2;
}

}  // namespace

class TimPreviewTest : public QObject {
  Q_OBJECT

 private slots:
  void everyModeIsDrawnAsTheImageLayerRendersIt() {
    for (const ModeCase& mode : EveryMode()) {
      const Tim tim(mode.bytes);
      PreviewPane pane;
      pane.resize(400, 300);
      pane.SetZoom(Zoom::k2);
      pane.ShowImage(QStringLiteral("00001.tim"), TimContent(tim));
      QVERIFY2(pane.ShowsImage(), mode.name);
      const int palettes = std::max(1, tim.PaletteCount());
      QCOMPARE(pane.PaletteBox()->count(), palettes);
      for (int palette = 0; palette < palettes; ++palette) {
        pane.PaletteBox()->setCurrentIndex(palette);
        const std::vector<Rgba> expected = RenderRgba(tim, palette);
        const QImage shot = pane.Image()->grab().toImage();
        QCOMPARE(shot.size(), QSize(tim.Width() * 2, tim.Height() * 2));
        // Every screen pixel is its image pixel (nearest neighbour, 2 x 2) over the board.
        for (int sy = 0; sy < shot.height(); ++sy) {
          for (int sx = 0; sx < shot.width(); ++sx) {
            const Rgba& c = expected[static_cast<size_t>(sy / 2) * tim.Width() + sx / 2];
            const QColor want = OverChecker(c, sx, sy);
            const QColor got = shot.pixelColor(sx, sy);
            QVERIFY2(Near(got, want), qPrintable(QStringLiteral("%1, palette %2, (%3, %4): %5 "
                                                                "instead of %6")
                                                     .arg(mode.name)
                                                     .arg(palette)
                                                     .arg(sx)
                                                     .arg(sy)
                                                     .arg(got.name(), want.name())));
          }
        }
      }
    }
  }

  void detailsNameTheModeSizeAndPositions() {
    const Tim tim(testing::TwoPaletteTim());
    PreviewPane pane;
    pane.ShowImage(QStringLiteral("00009.tim"), TimContent(tim));
    const QString details = pane.Details()->text();
    for (const char* part : {"4-bit indexed", "8 \u00D7 4 pixels", "image at VRAM 640,0",
                             "palette block at VRAM 0,480", "2 palettes of 16 colours",
                             "palette 0 shown, at VRAM 0,480"}) {
      QVERIFY2(details.contains(QString::fromUtf8(part)), qPrintable(details));
    }
    pane.PaletteBox()->setCurrentIndex(1);
    // The second palette follows the first in the block's one row.
    QVERIFY2(pane.Details()->text().contains(QStringLiteral("palette 1 shown, at VRAM 16,480")),
             qPrintable(pane.Details()->text()));
    QCOMPARE(pane.PaletteBox()->itemText(1), QStringLiteral("Palette 1"));
    QCOMPARE(pane.CurrentPalette(), 1);
    QVERIFY(pane.PaletteBox()->isEnabled());
    // A TIM of one palette offers no choice.
    pane.ShowImage(QStringLiteral("00002.tim"), TimContent(Tim(EveryMode()[1].bytes)));
    QCOMPARE(pane.PaletteBox()->count(), 1);
    QVERIFY(!pane.PaletteBox()->isEnabled());
    QCOMPARE(pane.CurrentPalette(), 0);
  }

  void stpPixelsAreMarkedOnRequest() {
    const Tim tim(testing::TwoPaletteTim());
    PreviewPane pane;
    pane.resize(400, 300);
    pane.SetZoom(Zoom::k4);
    pane.ShowImage(QStringLiteral("00009.tim"), TimContent(tim));
    QVERIFY(pane.MarkBox()->isEnabled());
    const QColor magenta(Qt::magenta);
    // Palette 0: indexes 1 and 2 have STP; pixel (x, y) has index x + y.
    auto marked = [&pane, &magenta](int x, int y) {
      return pane.Image()->grab().toImage().pixelColor(x * 4, y * 4) == magenta;
    };
    QVERIFY(!marked(1, 0));  // marks are off
    pane.MarkBox()->setChecked(true);
    QVERIFY(marked(1, 0));
    QVERIFY(marked(0, 2));
    QVERIFY(marked(1, 1));
    QVERIFY(!marked(0, 0));  // transparent, not STP
    QVERIFY(!marked(3, 0));  // opaque
    // Palette 1 has no STP colour: nothing is marked.
    pane.PaletteBox()->setCurrentIndex(1);
    QVERIFY(!marked(1, 0));
    QVERIFY(!marked(0, 2));
    pane.MarkBox()->setChecked(false);
    pane.PaletteBox()->setCurrentIndex(0);
    QVERIFY(!marked(1, 0));
    // A 24-bit TIM has no STP bit: nothing to mark.
    pane.ShowImage(QStringLiteral("00004.tim"), TimContent(Tim(EveryMode()[3].bytes)));
    QVERIFY(!pane.MarkBox()->isEnabled());
  }
};

static testing::RegisterTest<TimPreviewTest> register_tim_preview_test;

}  // namespace binrepack

#include "tim_preview_test.moc"
