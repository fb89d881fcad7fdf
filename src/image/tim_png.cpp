/*
 * Carries pictures between TIMs and PNGs, and renders a TIM as plain RGBA. Each entry point first
 * checks the palette number. Export keeps indexed pictures indexed, and records the VRAM positions
 * and the chosen palette as PNG texts. Import demands the same picture size, then either takes the
 * PNG's indexes and palette as they are or converts its pixels to the TIM's own format, mapping
 * colours to palette entries where needed. It works on a copy that replaces the caller's TIM at
 * the very end, and counts in a report what was changed or lost, which Notes() puts into words.
 */
#include "image/tim_png.h"

#include <array>
#include <cstdio>
#include <limits>
#include <memory>

namespace binrepack {

namespace {

std::string Size(uint32_t w, uint32_t h) { return std::to_string(w) + " x " + std::to_string(h); }

std::string PixelName(int x, int y) {
  return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

// Six characters and the terminating zero, within the 8 bytes of `text`.
std::string Hex16(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

std::string Plural(int count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// An indexed TIM without palette block is shown with a grey ramp.
Rgba GreyEntry(int index, int size) {
  // Spreads the indexes over 0 to 255: with 16 entries index 1 becomes 17 and index 15 becomes
  // 255, while with 256 entries the level equals the index.
  const auto level = static_cast<uint8_t>(index * 255 / (size - 1));
  return {level, level, level, 255};
}

// The picture's pixels as RGBA, whatever its kind.
std::vector<Rgba> PngRgba(const PngImage& png) {
  std::vector<Rgba> out(size_t{png.width} * png.height);
  const uint8_t* p = png.pixels.data();
  for (size_t i = 0; i < out.size(); ++i) {
    switch (png.kind) {
      case PngImage::Kind::kIndexed:
        out[i] = png.palette[p[i]];
        break;
      case PngImage::Kind::kRgb:
        out[i] = {p[i * 3], p[i * 3 + 1], p[i * 3 + 2], 255};
        break;
      case PngImage::Kind::kRgba:
        out[i] = {p[i * 4], p[i * 4 + 1], p[i * 4 + 2], p[i * 4 + 3]};
        break;
    }
  }
  return out;
}

// 0 transparent, 1 opaque, 2 semi-transparent (STP set).
int TransparencyClass(uint16_t value) {
  return value == kTimTransparent ? 0 : (value & kTimStpBit) ? 2 : 1;
}

// Maps 16-bit colours to palette entries: the lowest entry of the same value, else the nearest
// one (same transparency first, then the smallest distance in red, green and blue).
class PaletteMapper {
 public:
  explicit PaletteMapper(std::vector<uint16_t> palette) : palette_(std::move(palette)) {
    // One slot for each possible 16-bit value, 128 KiB in all, so it is kept on the heap. -1 marks
    // a value not searched yet, which is why the slots are signed and wider than an index.
    cache_ = std::make_unique<std::array<int16_t, 65536>>();
    cache_->fill(-1);
  }

  // The entry for `value`; `exact` tells whether its value is `value`.
  uint8_t Map(uint16_t value, bool& exact) {
    // A reference, so that the result of the search is stored in the table.
    int16_t& cached = (*cache_)[value];
    if (cached < 0) cached = static_cast<int16_t>(Search(value));
    // Worked out on each call, since the table remembers only the entry and not whether it
    // matched.
    exact = palette_[cached] == value;
    return static_cast<uint8_t>(cached);
  }

 private:
  std::vector<uint16_t> palette_;
  std::unique_ptr<std::array<int16_t, 65536>> cache_;

  int Search(uint16_t value) const {
    // Exact matches are looked for first, from the bottom, so duplicates in the palette always
    // resolve to the lowest entry.
    for (size_t i = 0; i < palette_.size(); ++i) {
      if (palette_[i] == value) return static_cast<int>(i);
    }
    int best = 0;
    long best_score = std::numeric_limits<long>::max();
    for (size_t i = 0; i < palette_.size(); ++i) {
      const uint16_t entry = palette_[i];
      // The penalty of 1048576 outweighs the largest possible colour distance, 3 x 31 x 31 = 2883,
      // so an entry of another transparency wins only if no entry shares the value's own.
      long score = TransparencyClass(entry) == TransparencyClass(value) ? 0 : 1L << 20;
      // Shifts 0, 5 and 10 pick the three 5-bit channels; bit 15 takes no part in the distance.
      for (int shift = 0; shift < 15; shift += 5) {
        const long d = long((entry >> shift) & 31) - long((value >> shift) & 31);
        score += d * d;
      }
      // Strictly less, so that among equally near entries the lowest one is kept.
      if (score < best_score) {
        best_score = score;
        best = static_cast<int>(i);
      }
    }
    return best;
  }
};

}  // namespace

void CheckPaletteNumber(const Tim& tim, int palette) {
  const int count = tim.PaletteCount();
  // A count of 0 is raised to 1, so palette 0 is accepted for a TIM without palettes and for
  // direct modes, where callers still have a number to pass.
  if (palette < 0 || palette >= std::max(count, 1)) {
    std::string have = count == 0   ? "it has no palette, only palette 0 may be named"
                       : count == 1 ? "it has 1 palette, number 0"
                                    : "it has " + std::to_string(count) +
                                          " palettes, numbered 0 to " + std::to_string(count - 1);
    throw TimImportError("palette " + std::to_string(palette) +
                         " is past the TIM's palettes: " + have);
  }
}

// For an indexed TIM the palette is converted once and each pixel is then a table lookup. Direct
// modes ignore `palette` after the check, and mixed mode falls into the last branch, read as
// 16-bit colours.
std::vector<Rgba> RenderRgba(const Tim& tim, int palette) {
  CheckPaletteNumber(tim, palette);
  const int w = tim.Width(), h = tim.Height();
  std::vector<Rgba> out(size_t(w) * h);
  if (tim.Indexed()) {
    const int size = tim.PaletteSize();
    std::vector<Rgba> colours(size);
    for (int i = 0; i < size; ++i) {
      colours[i] =
          tim.PaletteCount() ? TimToRgba(tim.PaletteColour(palette, i)) : GreyEntry(i, size);
    }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) out[size_t(y) * w + x] = colours[tim.Index(x, y)];
  } else if (tim.Mode() == TimMode::k24Bit) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) out[size_t(y) * w + x] = tim.Direct24(x, y);
  } else {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) out[size_t(y) * w + x] = TimToRgba(tim.Direct16(x, y));
  }
  return out;
}

// Reads the image rows straight from the TIM's bytes, not pixel by pixel through the accessors, so
// the layout rules of Index, Direct16 and Direct24 are repeated here and must stay in step with
// them.
PngImage TimToPng(const Tim& tim, int palette, std::vector<std::string>* warnings) {
  CheckPaletteNumber(tim, palette);
  PngImage png;
  png.width = static_cast<uint32_t>(tim.Width());
  png.height = static_cast<uint32_t>(tim.Height());
  const int w = tim.Width(), h = tim.Height();
  // Callers that want no warnings pass null.
  const auto warn = [warnings](const std::string& text) {
    if (warnings) warnings->push_back(text);
  };
  if (tim.Indexed()) {
    png.kind = PngImage::Kind::kIndexed;
    png.bit_depth = tim.Mode() == TimMode::k4Bit ? 4 : 8;
    const int size = tim.PaletteSize();
    png.palette.resize(size);
    for (int i = 0; i < size; ++i) {
      png.palette[i] =
          tim.PaletteCount() ? TimToRgba(tim.PaletteColour(palette, i)) : GreyEntry(i, size);
    }
    if (tim.PaletteCount() == 0) {
      warn("the TIM has no palette of its own; its indexes are shown in grey");
    }
    png.pixels.resize(size_t(w) * h);
    const uint8_t* row = tim.Bytes().data() + tim.ImageBlock().DataOffset();
    // The step between rows comes from the block's W, not from the pixel width; the two part ways
    // in 24-bit mode, where rows may end in spare bytes.
    const size_t row_bytes = size_t{tim.ImageBlock().w} * 2;
    for (int y = 0; y < h; ++y, row += row_bytes) {
      uint8_t* out = &png.pixels[size_t(y) * w];
      if (tim.Mode() == TimMode::k8Bit) {
        std::copy(row, row + w, out);
      } else {
        // Low half first, as in Tim::Index. The width is W x 4 and so even, which keeps `out[x +
        // 1]` inside the row.
        for (int x = 0; x < w; x += 2) {
          out[x] = row[x / 2] & 15;
          out[x + 1] = row[x / 2] >> 4;
        }
      }
    }
  } else if (tim.Mode() == TimMode::k24Bit) {
    png.kind = PngImage::Kind::kRgb;
    png.pixels.resize(size_t(w) * h * 3);
    const uint8_t* row = tim.Bytes().data() + tim.ImageBlock().DataOffset();
    const size_t row_bytes = size_t{tim.ImageBlock().w} * 2;
    for (int y = 0; y < h; ++y, row += row_bytes) {
      // Copies only whole pixels: for W 5 that is 9 of the row's 10 bytes, and the spare one is
      // left out of the PNG.
      std::copy(row, row + size_t(w) * 3, &png.pixels[size_t(y) * w * 3]);
    }
  } else {
    if (tim.Mode() == TimMode::kMixed) {
      warn(
          "mixed-mode TIM: its pixels have no fixed meaning and are shown as 16-bit colours; "
          "it is never rewritten from a PNG");
    }
    png.kind = PngImage::Kind::kRgba;
    png.pixels.resize(size_t(w) * h * 4);
    const uint8_t* row = tim.Bytes().data() + tim.ImageBlock().DataOffset();
    const size_t row_bytes = size_t{tim.ImageBlock().w} * 2;
    uint8_t* out = png.pixels.data();
    for (int y = 0; y < h; ++y, row += row_bytes) {
      for (int x = 0; x < w; ++x, out += 4) {
        // Puts the 16-bit colour together low byte first, as the TIM stores it.
        const Rgba c = TimToRgba(static_cast<uint16_t>(row[x * 2] | (row[x * 2 + 1] << 8)));
        out[0] = c.r;
        out[1] = c.g;
        out[2] = c.b;
        out[3] = c.a;
      }
    }
  }

  std::string vram =
      "image at " + std::to_string(tim.ImageBlock().x) + "," + std::to_string(tim.ImageBlock().y);
  // Reads like "image at 640,0; palette 1 of 4 at 0,481". The palette number counts from 0, so the
  // last of four is "3 of 4".
  if (tim.PaletteCount() > 0) {
    int px = 0, py = 0;
    tim.PalettePosition(palette, px, py);
    vram += "; palette " + std::to_string(palette) + " of " + std::to_string(tim.PaletteCount()) +
            " at " + std::to_string(px) + "," + std::to_string(py);
    png.texts.emplace_back(kPngPaletteKeyword, std::to_string(palette));
  }
  png.texts.emplace_back(kPngVramKeyword, vram);
  return png;
}

// Adds a sentence for each counter above zero, in a fixed order. `indexes_kept` gets none, as
// nothing was lost or altered by it.
std::vector<std::string> TimImportReport::Notes() const {
  std::vector<std::string> notes;
  if (palette_entries_changed > 0) {
    notes.push_back("palette edited: " + Plural(palette_entries_changed, "colour", "colours") +
                    " of the PNG's palette written into the TIM's palette");
  }
  if (approximated_pixels > 0) {
    notes.push_back(Plural(approximated_pixels, "pixel", "pixels") +
                    " approximated: colour not in the palette, mapped to the nearest entry "
                    "(first: " +
                    PixelName(first_approximated_x, first_approximated_y) + ")");
  }
  if (drawn_black_pixels > 0) {
    notes.push_back(Plural(drawn_black_pixels, "opaque black pixel", "opaque black pixels") +
                    " stored as 0x8000 (drawn black), since 0x0000 is transparent");
  }
  if (drawn_black_entries > 0) {
    notes.push_back(
        Plural(drawn_black_entries, "opaque black palette colour", "opaque black palette colours") +
        " stored as 0x8000 (drawn black), since 0x0000 is transparent");
  }
  if (rounded_pixels > 0) {
    notes.push_back(Plural(rounded_pixels, "pixel", "pixels") +
                    " rounded to the 32 levels of 16-bit colour");
  }
  if (alpha_ignored_pixels > 0) {
    notes.push_back(Plural(alpha_ignored_pixels, "pixel", "pixels") +
                    " not opaque: 24-bit TIMs have no transparency, their colour was kept");
  }
  return notes;
}

// Throws TimImportError on a refusal. `strict` matters only when colours are mapped to a palette:
// it turns the first colour without an exact entry into an error, while rounding and ignored alpha
// are still just counted.
TimImportReport ImportPng(Tim& tim, const PngImage& png, int palette, bool strict) {
  CheckPaletteNumber(tim, palette);
  const int w = tim.Width(), h = tim.Height();
  if (png.width != uint32_t(w) || png.height != uint32_t(h)) {
    throw TimImportError("the picture is " + Size(png.width, png.height) + " pixels, the TIM is " +
                         Size(w, h) + ": a picture of another size would move the texture in VRAM");
  }
  // Both pictures are compared as RGBA, so the PNG's kind does not matter. Palette 0 is named
  // since it passes the palette check for any TIM.
  if (tim.Mode() == TimMode::kMixed) {
    // Its exported picture comes back as no change; any other is refused.
    if (PngRgba(png) == RenderRgba(tim, 0)) return {};
    throw TimImportError(
        "mixed-mode TIM: its pixels have no fixed meaning, so it is never rewritten from a "
        "picture");
  }
  // Edits go to this copy, so an error partway, such as a strict refusal at a late pixel, leaves
  // the caller's TIM as it was.
  Tim result = tim;
  TimImportReport report;

  if (tim.Indexed()) {
    const int size = tim.PaletteSize();
    const bool own_palette = tim.PaletteCount() > 0;
    bool take_indexes = false;
    if (png.kind == PngImage::Kind::kIndexed) {
      uint8_t highest = 0;
      // A 256-entry palette does not rule out a 4-bit TIM: if the highest index used is 15 the
      // indexes are taken, but 16 sends the picture to colour mapping.
      for (const uint8_t index : png.pixels) highest = std::max(highest, index);
      // A palette of up to the TIM's size, or a longer one whose used entries fit it.
      take_indexes = png.palette.size() <= size_t(size) || highest < size;
    }
    if (take_indexes) {
      report.indexes_kept = true;
      // Without a palette block there is nowhere to store colours, so the PNG's palette is
      // disregarded and only the indexes count.
      if (own_palette) {
        // The shorter of the two palettes decides: a PNG with 10 colours leaves entries 10 and up
        // of the TIM's palette alone, and PNG entries past the TIM's size are passed over.
        const size_t entries = std::min(png.palette.size(), size_t(size));
        for (size_t i = 0; i < entries; ++i) {
          bool black = false;
          const uint16_t value = RgbaToTim(png.palette[i], &black);
          // Compared as 16-bit values, so a PNG colour that converts to the value already stored
          // is neither written nor counted, and the black count covers changed entries only.
          if (value != tim.PaletteColour(palette, int(i))) {
            result.SetPaletteColour(palette, int(i), value);
            ++report.palette_entries_changed;
            if (black) ++report.drawn_black_entries;
          }
        }
      }
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) result.SetIndex(x, y, png.pixels[size_t(y) * w + x]);
    } else {
      if (!own_palette) {
        throw TimImportError(
            "the TIM has no palette of its own, so colours cannot be mapped to it: save the "
            "picture as an indexed PNG (the exported palette), whose indexes are taken as they "
            "are");
      }
      // This path never alters the palette, so colours taken from the TIM before the loop stay
      // valid for the mapper throughout.
      std::vector<uint16_t> colours(size);
      for (int i = 0; i < size; ++i) colours[i] = tim.PaletteColour(palette, i);
      PaletteMapper mapper(std::move(colours));
      const std::vector<Rgba> rgba = PngRgba(png);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          bool black = false;
          const uint16_t value = RgbaToTim(rgba[size_t(y) * w + x], &black);
          // Counted before the palette lookup, whether or not an entry of that value exists.
          if (black) ++report.drawn_black_pixels;
          bool exact = true;
          const uint8_t index = mapper.Map(value, exact);
          if (!exact) {
            if (strict) {
              throw TimImportError("strict: " + PixelName(x, y) + " has colour " + Hex16(value) +
                                   ", which is not in palette " + std::to_string(palette));
            }
            // The increment comes after the comparison, so the position is stored for the first
            // such pixel only, first being topmost and then leftmost.
            if (report.approximated_pixels++ == 0) {
              report.first_approximated_x = x;
              report.first_approximated_y = y;
            }
          }
          result.SetIndex(x, y, index);
        }
      }
    }
  } else if (tim.Mode() == TimMode::k24Bit) {
    const std::vector<Rgba> rgba = PngRgba(png);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const Rgba c = rgba[size_t(y) * w + x];
        // Only counted: the red, green and blue are written whatever the alpha, even for a fully
        // transparent pixel.
        if (c.a != 255) ++report.alpha_ignored_pixels;
        result.SetDirect24(x, y, c);
      }
    }
  } else {
    const std::vector<Rgba> rgba = PngRgba(png);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const Rgba c = rgba[size_t(y) * w + x];
        bool black = false;
        const uint16_t value = RgbaToTim(c, &black);
        if (black) ++report.drawn_black_pixels;
        // A channel survives if reducing it to 5 bits and expanding it again gives the same byte.
        // A pixel counts once however many channels differ, and fully transparent ones are left
        // out.
        if (c.a != 0 && (Expand5(Reduce8(c.r)) != c.r || Expand5(Reduce8(c.g)) != c.g ||
                         Expand5(Reduce8(c.b)) != c.b)) {
          ++report.rounded_pixels;
        }
        result.SetDirect16(x, y, value);
      }
    }
  }
  // The single point where the caller's TIM changes, reached only when every pixel has been
  // accepted.
  tim = std::move(result);
  return report;
}

}  // namespace binrepack
