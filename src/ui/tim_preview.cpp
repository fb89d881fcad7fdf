/*
 * Builds the preview of a TIM as plain data: pictures, masks and a line of text. TimContent runs
 * over the palettes and calls TimPicture and StpMask for each, and both of these render the pixels
 * anew through RenderRgba. The entries of palettes and marks share one index, so each palette adds
 * to both, even when its mask is null.
 */
#include "ui/tim_preview.h"

#include <QCoreApplication>
#include <QString>

#include "image/tim_png.h"

namespace binrepack {

namespace {

// Free functions have no tr() of their own, so the translation context is named here.
QString Tr(const char* text) { return QCoreApplication::translate("TimPreview", text); }

QString Position(const TimBlock& block) {
  return QStringLiteral("%1,%2").arg(block.x).arg(block.y);
}

}  // namespace

QImage TimPicture(const Tim& tim, int palette) {
  const std::vector<Rgba> pixels = RenderRgba(tim, palette);
  QImage image(tim.Width(), tim.Height(), QImage::Format_ARGB32);
  for (int y = 0; y < tim.Height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < tim.Width(); ++x) {
      // Pixels lie row by row without padding, while image rows are reached through scanLine;
      // widening y first keeps the product in size_t.
      const Rgba& c = pixels[static_cast<size_t>(y) * tim.Width() + x];
      line[x] = qRgba(c.r, c.g, c.b, c.a);
    }
  }
  return image;
}

QImage StpMask(const Tim& tim, int palette) {
  // 24-bit pixels carry no STP bit; every other mode renders STP as alpha 128.
  if (tim.Mode() == TimMode::k24Bit) return {};
  const std::vector<Rgba> pixels = RenderRgba(tim, palette);
  QImage mask(tim.Width(), tim.Height(), QImage::Format_ARGB32);
  // A new QImage holds uninitialised pixels, so the mask must be cleared before single pixels are
  // set.
  mask.fill(Qt::transparent);
  bool any = false;
  for (int y = 0; y < tim.Height(); ++y) {
    for (int x = 0; x < tim.Width(); ++x) {
      if (pixels[static_cast<size_t>(y) * tim.Width() + x].a != kStpAlpha) continue;
      mask.setPixel(x, y, qRgba(255, 255, 255, 255));
      any = true;
    }
  }
  // A null image tells the caller that nothing is marked, without a search through the mask.
  return any ? mask : QImage();
}

ImageContent TimContent(const Tim& tim) {
  ImageContent content;
  // A TIM without palettes still gets one picture, drawn with palette index 0.
  const int count = std::max(1, tim.PaletteCount());
  for (int palette = 0; palette < count; ++palette) {
    content.palettes.push_back(TimPicture(tim, palette));
    content.marks.push_back(StpMask(tim, palette));
    // Without palettes the position list stays empty, so it can be shorter than the list of
    // pictures.
    if (tim.PaletteCount() > 0) {
      int x = 0;
      int y = 0;
      tim.PalettePosition(palette, x, y);
      content.palette_positions.push_back(QStringLiteral("%1,%2").arg(x).arg(y));
    }
  }
  const TimBlock& image = tim.ImageBlock();
  QString details = Tr("TIM, %1, %2 \u00D7 %3 pixels; image at VRAM %4 (%5 \u00D7 %6 units)")
                        .arg(QString::fromLatin1(TimModeName(tim.Mode())))
                        .arg(tim.Width())
                        .arg(tim.Height())
                        .arg(Position(image))
                        .arg(image.w)
                        .arg(image.h);
  // The block and its palettes are tested separately, so a block that yields no palettes is still
  // described by position and size.
  if (tim.HasPaletteBlock()) {
    const TimBlock& block = tim.PaletteBlock();
    details += Tr("; palette block at VRAM %1 (%2 \u00D7 %3)")
                   .arg(Position(block))
                   .arg(block.w)
                   .arg(block.h);
    if (tim.PaletteCount() > 0) {
      details +=
          tim.PaletteCount() == 1
              ? Tr(", 1 palette of %1 colours").arg(tim.PaletteSize())
              : Tr(", %1 palettes of %2 colours").arg(tim.PaletteCount()).arg(tim.PaletteSize());
    }
  }
  if (tim.TrailingBytes() > 0) {
    // The cast selects one definite arg() overload whatever integer type the count has.
    details += Tr("; %1 trailing bytes").arg(static_cast<qulonglong>(tim.TrailingBytes()));
  }
  content.details = details;
  return content;
}

}  // namespace binrepack
