/*
 * Converts between a TIM and a PNG picture in both directions and works out which of a TIM's
 * palettes a picture belongs to. Export copies indexes or colours into a PngImage and records the
 * palette number as text; ChoosePalette reads that text back, or tries the palettes one by one
 * when it is missing. ImportPng then reduces the picture to 16-bit values, giving the TIM the last
 * word where the PNG cannot express transparency or STP, and writes only what differs. Imports
 * work on a copy of the Tim that replaces the caller's at the end, so an exception leaves the
 * original as it was.
 */
#include "image/tim_png.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace binrepack {

namespace {

std::string Size(uint32_t w, uint32_t h) { return std::to_string(w) + " x " + std::to_string(h); }

std::string PixelName(int x, int y) {
  return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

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
  // The division makes the last entry exactly 255: with 16 entries the step is 17, so index 3
  // gives 51; with 256 entries the level is the index itself. The size must be above 1.
  const auto level = static_cast<uint8_t>(index * 255 / (size - 1));
  return {level, level, level, 255};
}

// The picture's pixels as RGBA, whatever its kind.
std::vector<Rgba> PngRgba(const PngImage& png) {
  // Width is widened before the multiplication so that the product is not computed in 32 bits.
  std::vector<Rgba> out(size_t{png.width} * png.height);
  const uint8_t* p = png.pixels.data();
  for (size_t i = 0; i < out.size(); ++i) {
    switch (png.kind) {
      case PngImage::Kind::kIndexed:
        // Indexed pixels take one byte each, whatever the bit depth, and each must be below the
        // size of the palette.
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

// A pixel of the picture as the TIM would store it: its 16-bit value and its class (0
// transparent, 1 opaque, 2 semi-transparent). Opaque black is the value 0x8000 of class 1: the
// only black that is drawn.
struct PixelColour {
  uint16_t value = 0;
  // Needed beside the value because 0x8000 stands for two things: opaque black has kind 1,
  // semi-transparent black has kind 2. Since the comparison covers both fields, these two are
  // unequal.
  uint8_t kind = 0;
  friend bool operator==(const PixelColour&, const PixelColour&) = default;
};

// Alpha 0 drops the colour altogether, so a transparent red and a transparent white both become
// the same value. Any alpha from 1 to 254 counts as semi-transparent and sets STP; the exact alpha
// is lost. Red lies in bits 0-4, green in 5-9 and blue in 10-14.
PixelColour ColourOf(Rgba c) {
  if (c.a == 0) return {kTimTransparent, 0};
  const auto rgb = static_cast<uint16_t>(Reduce8(c.r) | (Reduce8(c.g) << 5) | (Reduce8(c.b) << 10));
  if (c.a != 255) return {static_cast<uint16_t>(rgb | kTimStpBit), 2};
  return {rgb == 0 ? kTimDrawnBlack : rgb, 1};
}

// Classifies a value already in a TIM. Unlike ColourOf, it cannot tell drawn black from
// semi-transparent black, so 0x8000 comes out as class 2.
uint8_t KindOf(uint16_t value) {
  return value == kTimTransparent ? 0 : (value & kTimStpBit) ? 2 : 1;
}

// Whether the picture cannot tell semi-transparency: it has no alpha at all, or only alphas 0
// and 255. An editor that keeps no alpha between them (an indexed save such as PNG8, GIMP's
// indexed mode) makes every semi-transparent colour opaque.
bool NoSemiTransparency(const std::vector<Rgba>& rgba) {
  // A wholly opaque picture also passes, as does an empty one.
  return std::none_of(rgba.begin(), rgba.end(), [](Rgba c) { return c.a != 0 && c.a != 255; });
}

// The picture's pixels as the TIM would store them. Without alpha (the PNG cannot say what was
// transparent), a pixel whose colour is, ignoring STP, the TIM's colour at that spot keeps the
// TIM's value there; `tim_value(x, y)` gives it. With alphas 0 and 255 only (the PNG cannot say
// what was semi-transparent), the same holds for an opaque pixel where the TIM's pixel is drawn:
// it keeps the TIM's STP bit.
template <typename TimValue>
std::vector<PixelColour> PixelColours(const PngImage& png, TimValue tim_value) {
  const std::vector<Rgba> rgba = PngRgba(png);
  std::vector<PixelColour> out(rgba.size());
  const bool no_alpha = !png.has_alpha;
  // The two cases exclude each other: without alpha, even the TIM's transparent pixels can be
  // restored, while with alpha 0 and 255 the picture does say what is transparent and only the STP
  // bit is in doubt.
  const bool no_stp = !no_alpha && NoSemiTransparency(rgba);
  for (size_t i = 0; i < rgba.size(); ++i) {
    out[i] = ColourOf(rgba[i]);
    if (no_alpha || (no_stp && out[i].kind == 1)) {
      const uint16_t tim = tim_value(int(i % png.width), int(i / png.width));
      // Opaque black over a TIM pixel 0x0000 shows the difference: without alpha, both compare as
      // 0 and the pixel stays 0x0000, while with alphas 0 and 255 it was really painted black and
      // stays 0x8000. An opaque 0x001F over 0x801F becomes 0x801F in both cases.
      const uint16_t rgb = out[i].value == kTimDrawnBlack ? 0 : out[i].value & 0x7FFF;
      if ((tim & 0x7FFF) == rgb && (no_alpha || tim != kTimTransparent)) {
        out[i] = {tim, KindOf(tim)};
      }
    }
  }
  return out;
}

// The 8-bit distance of two 16-bit colours' red, green and blue.
long Distance(uint16_t a, uint16_t b) {
  long sum = 0;
  // Shifts 0, 5 and 10 visit the three colour fields; bit 15, the STP bit, takes no part. The
  // result is the sum of squares, without a root, which is enough for comparing.
  for (int shift = 0; shift < 15; shift += 5) {
    const long d = long(Expand5((a >> shift) & 31)) - long(Expand5((b >> shift) & 31));
    sum += d * d;
  }
  return sum;
}

// The nearest entry: a transparent pixel goes to an entry 0x0000 when there is one; a drawn one
// to the nearest drawn entry (any but 0x0000), a tie going to an entry of its STP class, then to
// the lowest index.
int Nearest(const std::vector<uint16_t>& palette, PixelColour colour) {
  if (colour.kind == 0) {
    for (size_t i = 0; i < palette.size(); ++i)
      if (palette[i] == kTimTransparent) return int(i);
  }
  const bool stp = colour.kind == 2;
  int best = -1;
  long best_distance = 0;
  bool best_same_class = false;
  for (size_t i = 0; i < palette.size(); ++i) {
    // A drawn pixel must not land on 0x0000, which would make it vanish, however close black is to
    // its colour.
    if (palette[i] == kTimTransparent) continue;
    const long distance = Distance(palette[i], colour.kind == 0 ? 0 : colour.value);
    const bool same_class = ((palette[i] & kTimStpBit) != 0) == stp;
    if (best < 0 || distance < best_distance ||
        (distance == best_distance && same_class && !best_same_class)) {
      best = int(i);
      best_distance = distance;
      best_same_class = same_class;
    }
  }
  // Nothing was found only if the palette holds nothing but 0x0000; entry 0 is then as good as any
  // other.
  return best < 0 ? 0 : best;
}

// The colours of the palette a picture is mapped to: the TIM's palette, or the grey ramp of a
// TIM without one (which cannot take new colours).
std::vector<uint16_t> MappedPalette(const Tim& tim, int palette) {
  const int size = tim.PaletteSize();
  std::vector<uint16_t> colours(size);
  for (int i = 0; i < size; ++i) {
    // The ramp's entry 0 is opaque black, so it becomes 0x8000 and not 0x0000. With 256 greys on
    // 32 levels, several entries share one value.
    colours[i] =
        tim.PaletteCount() ? tim.PaletteColour(palette, i) : ColourOf(GreyEntry(i, size)).value;
  }
  return colours;
}

// The import into an indexed TIM: `result` gets the new indexes and palette colours, `report`
// the counts. Returns false (and changes nothing) when `only_if_all_held` is set and some colour
// of the picture is not in the palette.
bool ImportIndexed(const Tim& tim, const PngImage& png, int palette, bool strict,
                   bool only_if_all_held, Tim& result, TimImportReport& report) {
  // The picture must have the TIM's size, since pixels of both are addressed by the same position
  // k = y * w + x; both callers check it first. The TIM must be indexed, and `result` must start
  // as a copy of it, because only differences are written.
  const int w = tim.Width(), h = tim.Height();
  const size_t count = size_t(w) * h;
  // Without a palette block no new colour can be placed, so each one ends at the nearest grey or,
  // under strict, raises an error.
  const bool writable = tim.PaletteCount() > 0;
  const std::vector<uint16_t> old_palette = MappedPalette(tim, palette);
  const int size = int(old_palette.size());
  std::vector<uint8_t> old_index(count);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) old_index[size_t(y) * w + x] = tim.Index(x, y);
  const std::vector<PixelColour> colours =
      PixelColours(png, [&](int x, int y) { return old_palette[old_index[size_t(y) * w + x]]; });

  // For each 16-bit value, the lowest palette entry holding it, or -1. Filling from the last entry
  // down lets the lowest one win: a value at entries 3 and 7 ends as 3.
  std::vector<int16_t> lowest(65536, -1);
  for (int i = size - 1; i >= 0; --i) lowest[old_palette[i]] = static_cast<int16_t>(i);
  // A picture that cannot tell semi-transparency (see PixelColours) finds an opaque colour the
  // palette holds only with STP set at that entry.
  const bool no_stp = png.has_alpha && NoSemiTransparency(PngRgba(png));
  // PixelColours restores STP only where the TIM has the same colour at the same spot. This covers
  // a palette colour painted elsewhere: if 0x801F is at entry 5 and 0x001F is nowhere, an opaque
  // 0x001F pixel finds entry 5 instead of asking for a new entry.
  const auto lowest_of = [&](const PixelColour& c) -> int {
    if (lowest[c.value] >= 0 || !no_stp || c.kind != 1) return lowest[c.value];
    return lowest[c.value | kTimStpBit];
  };

  // (1) the index already there, (2) the lowest index of the colour, (3) new (-1).
  std::vector<int> index(count, -1);
  // Entries that some pixel still needs with their old colour. The others are free to take new
  // colours, even if the old picture used them.
  std::vector<bool> used(size, false);
  // New colours in the order they first appear, with the PNG indexes their pixels have.
  std::vector<PixelColour> fresh;
  // One new colour can have several PNG indexes, because different PNG entries may reduce to the
  // same 16-bit value.
  std::vector<std::vector<int>> fresh_png_indexes;
  std::vector<int> fresh_of(count, -1);
  // The new colour of each value (opaque black is stored as 0x8000 too: one new colour).
  std::vector<int> fresh_by_value(65536, -1);
  for (size_t k = 0; k < count; ++k) {
    const uint16_t value = colours[k].value;
    if (old_palette[old_index[k]] == value) {
      index[k] = old_index[k];
    } else if (lowest_of(colours[k]) >= 0) {
      index[k] = lowest_of(colours[k]);
    } else {
      if (fresh_by_value[value] < 0) {
        // This return comes before anything is written to `result` or `report`, which is what lets
        // ChoosePalette try a palette without side effects.
        if (only_if_all_held) return false;
        fresh_by_value[value] = int(fresh.size());
        fresh.push_back(colours[k]);
        fresh_png_indexes.emplace_back();
      }
      const size_t f = size_t(fresh_by_value[value]);
      fresh_of[k] = int(f);
      if (png.kind == PngImage::Kind::kIndexed) {
        std::vector<int>& list = fresh_png_indexes[f];
        const int j = png.pixels[k];
        if (std::find(list.begin(), list.end(), j) == list.end()) list.push_back(j);
      }
      // The pixel has no entry yet: its index is still -1 and must not reach the line that marks
      // entries as used.
      continue;
    }
    used[index[k]] = true;
  }

  // Did the editor keep the palette's positions? Of the PNG entries the picture uses, "kept"
  // ones have their colour at the same index of the palette, "moved" ones at another only. An
  // RGB(A) picture has no positions to keep.
  bool positions_kept = false;
  if (png.kind == PngImage::Kind::kIndexed) {
    std::vector<bool> png_used(png.palette.size(), false);
    for (const uint8_t j : png.pixels) png_used[j] = true;
    // Entries whose colour is nowhere in the TIM's palette are new colours and count for neither
    // side.
    int kept = 0, moved = 0;
    for (size_t j = 0; j < png_used.size(); ++j) {
      if (!png_used[j]) continue;
      const PixelColour c = ColourOf(png.palette[j]);
      const auto same = [&](uint16_t entry) {
        // Compares under the same doubts as PixelColours: without alpha STP is ignored for every
        // entry, so opaque black matches both 0x0000 and 0x8000; with alphas 0 and 255 it is
        // ignored only for opaque colours, and never against a transparent entry.
        const bool stp_aside =
            !png.has_alpha || (no_stp && c.kind == 1 && entry != kTimTransparent);
        return stp_aside ? (entry & 0x7FFF) == (c.value == kTimDrawnBlack ? 0 : c.value & 0x7FFF)
                         : entry == c.value;
      };
      if (j < size_t(size) && same(old_palette[j])) {
        ++kept;
      } else if (std::any_of(old_palette.begin(), old_palette.end(), same)) {
        ++moved;
      }
    }
    // A tie counts as kept, including 0 against 0 when every used colour is new. With 6 entries in
    // place and 4 elsewhere the positions are trusted; an editor that sorted the palette usually
    // tips it the other way.
    positions_kept = kept >= moved;
  }

  std::vector<uint16_t> new_palette = old_palette;
  std::vector<int> entry_of_fresh(fresh.size(), -1);
  // Starts from the entries in use and grows as new colours are placed, so no two new colours get
  // the same entry.
  std::vector<bool> taken = used;
  if (writable && positions_kept) {
    for (size_t f = 0; f < fresh.size(); ++f) {
      // A new colour wants the index it has in the PNG, the lowest first: one found at PNG indexes
      // 9 and 4 tries 4, then 9. An index past the TIM's palette, such as 20 in a 4-bit one, is
      // passed over.
      std::vector<int> candidates = fresh_png_indexes[f];
      std::sort(candidates.begin(), candidates.end());
      for (const int j : candidates) {
        if (j < size && !taken[j]) {
          entry_of_fresh[f] = j;
          taken[j] = true;
          break;
        }
      }
    }
  }
  if (writable) {
    // Colours still without an entry fill the free ones from the bottom up. This is a second pass
    // so that they cannot take an entry that a later colour holds in the PNG. The position never
    // goes back, since a taken entry stays taken.
    int next_free = 0;
    for (size_t f = 0; f < fresh.size(); ++f) {
      if (entry_of_fresh[f] >= 0) continue;
      while (next_free < size && taken[next_free]) ++next_free;
      // The palette is full: this colour and the later ones without an entry keep -1 and are
      // approximated.
      if (next_free == size) break;
      entry_of_fresh[f] = next_free;
      taken[next_free] = true;
    }
  }
  for (size_t f = 0; f < fresh.size(); ++f) {
    if (entry_of_fresh[f] >= 0) new_palette[entry_of_fresh[f]] = fresh[f].value;
  }
  // What is left takes the nearest colour of the palette as it ends up.
  std::vector<int> nearest_of_fresh(fresh.size(), -1);
  for (size_t f = 0; f < fresh.size(); ++f) {
    if (entry_of_fresh[f] < 0) nearest_of_fresh[f] = Nearest(new_palette, fresh[f]);
  }

  for (size_t k = 0; k < count; ++k) {
    bool approximated = false;
    if (index[k] < 0) {
      const int f = fresh_of[k];
      if (entry_of_fresh[f] >= 0) {
        index[k] = entry_of_fresh[f];
      } else {
        index[k] = nearest_of_fresh[f];
        approximated = true;
      }
    }
    const int x = int(k % w), y = int(k / w);
    // Tested before the comparison with the old index, so under strict a missing colour raises an
    // error even when its nearest entry is the one the pixel already has.
    if (approximated && strict) {
      throw TimImportError("strict: " + PixelName(x, y) + " has colour " + Hex16(colours[k].value) +
                           ", which is not in palette " + std::to_string(palette) +
                           " and finds no free entry");
    }
    // Recolouring an entry does not count as changing pixels: if everything drawn with entry 5 is
    // repainted in a new colour that the PNG also keeps at 5, the indexes stay, no pixel is
    // reported and only entry 5 is listed as changed.
    if (index[k] == old_index[k]) continue;
    ++report.changed_pixels;
    // The count is tested before it goes up, so the position is recorded only for the first such
    // pixel in row order.
    if (approximated && report.approximated_pixels++ == 0) {
      report.first_approximated_x = x;
      report.first_approximated_y = y;
    }
    result.SetIndex(x, y, static_cast<uint8_t>(index[k]));
  }
  if (writable) {
    for (int i = 0; i < size; ++i) {
      if (new_palette[i] == old_palette[i]) continue;
      result.SetPaletteColour(palette, i, new_palette[i]);
      report.changed_entries.push_back(i);
    }
  }
  return true;
}

std::string NumberList(const std::vector<int>& numbers) {
  std::string text;
  for (size_t i = 0; i < numbers.size(); ++i) {
    // Gives "4", "4 and 7" or "4, 7 and 9".
    if (i > 0) text += i + 1 == numbers.size() ? " and " : ", ";
    text += std::to_string(numbers[i]);
  }
  return text;
}

}  // namespace

void CheckPaletteNumber(const Tim& tim, int palette) {
  const int count = tim.PaletteCount();
  // The limit is at least 1, so palette 0 is accepted for a TIM that has none. Callers can thus
  // pass 0 for direct modes too.
  if (palette < 0 || palette >= std::max(count, 1)) {
    std::string have = count == 0   ? "it has no palette, only palette 0 may be named"
                       : count == 1 ? "it has 1 palette, number 0"
                                    : "it has " + std::to_string(count) +
                                          " palettes, numbered 0 to " + std::to_string(count - 1);
    throw TimImportError("palette " + std::to_string(palette) +
                         " is past the TIM's palettes: " + have);
  }
}

// Goes through the pixel accessors and yields rows from top to bottom with no padding, the same
// order as PngRgba, so that ImportPng can compare the two lists directly.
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

PngImage TimToPng(const Tim& tim, int palette, std::vector<std::string>* warnings) {
  CheckPaletteNumber(tim, palette);
  PngImage png;
  png.width = static_cast<uint32_t>(tim.Width());
  png.height = static_cast<uint32_t>(tim.Height());
  const int w = tim.Width(), h = tim.Height();
  const auto warn = [warnings](const std::string& text) {
    // A caller not interested in warnings passes null.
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
    // Rows are stepped by the block's W in bytes, not by the picture's width, here and in the
    // other modes below.
    const size_t row_bytes = size_t{tim.ImageBlock().w} * 2;
    for (int y = 0; y < h; ++y, row += row_bytes) {
      uint8_t* out = &png.pixels[size_t(y) * w];
      if (tim.Mode() == TimMode::k8Bit) {
        std::copy(row, row + w, out);
      } else {
        // The low four bits are the left pixel: byte 0x2F gives 15, then 2. Writing in pairs needs
        // an even width, which holds because a 16-bit unit carries four such pixels.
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
      // Copies only whole pixels; bytes left over at the end of a row are skipped by the row step.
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
        // Values are stored low byte first: bytes 0x1F 0x80 make 0x801F.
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
  if (tim.PaletteCount() > 0) {
    int px = 0, py = 0;
    tim.PalettePosition(palette, px, py);
    vram += "; palette " + std::to_string(palette) + " of " + std::to_string(tim.PaletteCount()) +
            " at " + std::to_string(px) + "," + std::to_string(py);
    // ChoosePalette reads this number back at import. It is written only when there is a palette,
    // whereas the VRAM text is always added.
    png.texts.emplace_back(kPngPaletteKeyword, std::to_string(palette));
  }
  png.texts.emplace_back(kPngVramKeyword, vram);
  return png;
}

std::vector<std::string> TimImportReport::Notes() const {
  std::vector<std::string> notes;
  if (!changed_entries.empty()) {
    // At most eight entries are named; with 11 changed, the note lists eight and ends in "and 3
    // more".
    std::vector<int> shown(changed_entries.begin(),
                           changed_entries.begin() + std::min<size_t>(changed_entries.size(), 8));
    std::string entries;
    if (shown.size() < changed_entries.size()) {
      for (const int entry : shown) entries += std::to_string(entry) + ", ";
      // Drops the ", " after the last number. There are always eight numbers in this branch, so
      // the text is long enough.
      entries.resize(entries.size() - 2);
      entries += " and " + std::to_string(changed_entries.size() - shown.size()) + " more";
    } else {
      entries = NumberList(shown);
    }
    std::string note = "palette " + std::to_string(palette) + ": " +
                       Plural(int(changed_entries.size()), "colour", "colours") + " changed (" +
                       (changed_entries.size() == 1 ? "entry " : "entries ") + entries + ")";
    if (palette_count > 1) {
      std::vector<int> others;
      for (int p = 0; p < palette_count; ++p)
        if (p != palette) others.push_back(p);
      note += "; " + std::string(others.size() == 1 ? "palette " : "palettes ") +
              NumberList(others) + " kept as " + (others.size() == 1 ? "it was" : "they were");
    }
    notes.push_back(note);
  }
  if (changed_pixels > 0) {
    notes.push_back(Plural(changed_pixels, "pixel", "pixels") + " changed");
  }
  if (approximated_pixels > 0) {
    notes.push_back(Plural(approximated_pixels, "pixel", "pixels") +
                    " approximated: colour not in the palette and no entry free for it, mapped "
                    "to the nearest colour (first: " +
                    PixelName(first_approximated_x, first_approximated_y) + ")");
  }
  if (drawn_black_pixels > 0) {
    notes.push_back(Plural(drawn_black_pixels, "opaque black pixel", "opaque black pixels") +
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
  if (no_transparency) {
    notes.push_back(
        "the picture has no transparency (no alpha, no tRNS): where its colour is the TIM's, "
        "the TIM's value was kept (transparency and STP included); its other pixels are opaque");
  }
  if (no_semi_transparency) {
    notes.push_back(
        "the picture has no semi-transparent pixel (its editor keeps alpha 0 and 255 only): "
        "where its colour is the TIM's, the TIM's STP bit was kept");
  }
  return notes;
}

TimImportReport ImportPng(Tim& tim, const PngImage& png, int palette, bool strict) {
  CheckPaletteNumber(tim, palette);
  const int w = tim.Width(), h = tim.Height();
  if (png.width != uint32_t(w) || png.height != uint32_t(h)) {
    throw TimImportError("the picture is " + Size(png.width, png.height) + " pixels, the TIM is " +
                         Size(w, h) + ": a picture of another size would move the texture in VRAM");
  }
  if (tim.Mode() == TimMode::kMixed) {
    // Its exported picture comes back as no change; any other is refused.
    if (PngRgba(png) == RenderRgba(tim, 0)) return {};
    throw TimImportError(
        "mixed-mode TIM: its pixels have no fixed meaning, so it is never rewritten from a "
        "picture");
  }
  // Pixels and palette are compared against `tim` and written to `result`, so the decisions never
  // depend on what has already been changed.
  Tim result = tim;
  TimImportReport report;
  report.palette = palette;
  report.palette_count = tim.PaletteCount();

  if (tim.Indexed()) {
    if (tim.PaletteCount() == 0 && png.kind != PngImage::Kind::kIndexed) {
      throw TimImportError(
          "the TIM has no palette of its own, so colours cannot be mapped to it: save the "
          "picture as an indexed PNG (the exported grey palette)");
    }
    // The return value carries nothing here: with only_if_all_held false the function either
    // returns true or throws.
    ImportIndexed(tim, png, palette, strict, false, result, report);
    // The note is given only if the doubt touched this TIM: some pixel was semi-transparent (alpha
    // 0 and 255 only) or anything but opaque (no alpha). It looks at the TIM before the import,
    // since `tim` is not yet replaced.
    if (tim.PaletteCount() > 0 && (!png.has_alpha || NoSemiTransparency(PngRgba(png)))) {
      const std::vector<uint16_t> colours = MappedPalette(tim, palette);
      bool& note = png.has_alpha ? report.no_semi_transparency : report.no_transparency;
      const uint8_t told = png.has_alpha ? 2 : 1;  // semi-transparent; anything but opaque
      for (int y = 0; y < h && !note; ++y)
        for (int x = 0; x < w && !note; ++x) {
          const uint8_t kind = KindOf(colours[tim.Index(x, y)]);
          note = png.has_alpha ? kind == told : kind != told;
        }
    }
  } else if (tim.Mode() == TimMode::k24Bit) {
    const std::vector<Rgba> rgba = PngRgba(png);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const Rgba c = rgba[size_t(y) * w + x];
        const Rgba before = tim.Direct24(x, y);
        // Alpha is left out of the comparison, so a pixel that differs only in alpha is neither
        // written nor counted as ignored.
        if (c.r == before.r && c.g == before.g && c.b == before.b) continue;
        ++report.changed_pixels;
        if (c.a != 255) ++report.alpha_ignored_pixels;
        result.SetDirect24(x, y, c);
      }
    }
  } else {
    const std::vector<Rgba> rgba = PngRgba(png);
    const std::vector<PixelColour> colours =
        PixelColours(png, [&tim](int x, int y) { return tim.Direct16(x, y); });
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const size_t k = size_t(y) * w + x;
        const uint16_t value = colours[k].value;
        if (value == tim.Direct16(x, y)) continue;
        ++report.changed_pixels;
        // The class is needed because semi-transparent black has the same value 0x8000 but was
        // asked for as such, and deserves no note.
        if (value == kTimDrawnBlack && colours[k].kind == 1) ++report.drawn_black_pixels;
        const Rgba c = rgba[k];
        // A channel is exact only if it survives the trip to 5 bits and back. Transparent pixels
        // are left out because their colour is not stored at all.
        if (c.a != 0 && (Expand5(Reduce8(c.r)) != c.r || Expand5(Reduce8(c.g)) != c.g ||
                         Expand5(Reduce8(c.b)) != c.b)) {
          ++report.rounded_pixels;
        }
        result.SetDirect16(x, y, value);
      }
    }
    if (!png.has_alpha) {
      for (int y = 0; y < h && !report.no_transparency; ++y)
        for (int x = 0; x < w && !report.no_transparency; ++x)
          report.no_transparency = KindOf(tim.Direct16(x, y)) != 1;
    } else if (NoSemiTransparency(rgba)) {
      for (int y = 0; y < h && !report.no_semi_transparency; ++y)
        for (int x = 0; x < w && !report.no_semi_transparency; ++x)
          report.no_semi_transparency = KindOf(tim.Direct16(x, y)) == 2;
    }
  }
  // The only write to the caller's Tim, reached once nothing can be refused any more.
  tim = std::move(result);
  return report;
}

// The sources are tried in a fixed order: the caller's number, the PNG's text, the only palette
// there is, then the colours. A number that is given but wrong raises an error instead of falling
// through to the next source.
int ChoosePalette(const Tim& tim, const PngImage& png, std::optional<int> given) {
  if (given) {
    CheckPaletteNumber(tim, *given);
    return *given;
  }
  const std::string keyword = kPngPaletteKeyword;
  // Damaged texts are looked at before the good ones, so a damaged palette text stops the import
  // even if an intact one is also present.
  for (const auto& [damaged, text] : png.damaged_texts) {
    if (damaged == keyword) {
      throw TimImportError("the PNG's \"" + keyword + "\" text chunk, which says \"" + text +
                           "\", has a bad checksum, so the palette it names cannot be trusted" +
                           kPaletteOptionHint);
    }
  }
  const auto named = std::find_if(png.texts.begin(), png.texts.end(),
                                  [&keyword](const auto& text) { return text.first == keyword; });
  if (named != png.texts.end()) {
    const std::string& text = named->second;
    int number = -1;
    // Nine digits at most keep std::stoi in range, as 999999999 fits in an int. Signs and spaces
    // are refused, while leading zeros pass: "01" names palette 1.
    const bool digits =
        !text.empty() && text.size() <= 9 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) number = std::stoi(text);
    const int count = tim.PaletteCount();
    if (!digits || number >= std::max(count, 1)) {
      const std::string have = count == 0 ? "it has no palette"
                               : count == 1
                                   ? "it has 1 palette, number 0"
                                   : "it has " + std::to_string(count) +
                                         " palettes, numbered 0 to " + std::to_string(count - 1);
      throw TimImportError("the PNG's \"" + keyword + "\" text says \"" + text +
                           "\", which is not a palette of this TIM (" + have + ")" +
                           kPaletteOptionHint);
    }
    return number;
  }
  // From here on there are at least two palettes, so the TIM is indexed, as ImportIndexed
  // requires.
  if (tim.PaletteCount() <= 1) return 0;

  // The palettes that hold every colour the picture uses; among them, the TIMs they give.
  std::vector<int> holding;
  std::vector<std::vector<uint8_t>> results;
  bool all_same = true;
  if (png.width == uint32_t(tim.Width()) && png.height == uint32_t(tim.Height())) {
    for (int p = 0; p < tim.PaletteCount(); ++p) {
      Tim result = tim;
      TimImportReport report;
      if (!ImportIndexed(tim, png, p, false, true, result, report)) continue;
      // Since a palette that holds every colour gets no new ones, the results can differ only in
      // pixel indexes. Comparing with the first is enough to know whether they are all equal.
      if (!results.empty() && result.Bytes() != results.front()) all_same = false;
      holding.push_back(p);
      results.push_back(result.Bytes());
    }
  } else {
    return 0;  // refused for its size by the import
  }
  // Several palettes are no obstacle when each leads to the same bytes; the lowest number is then
  // taken.
  if (holding.size() == 1 || (!holding.empty() && all_same)) return holding.front();
  const std::string count = std::to_string(tim.PaletteCount());
  if (holding.empty()) {
    // The exception carries the palettes left to choose from: none here, the ones that fit in the
    // case below.
    throw TimPaletteUndecided("the PNG names no palette (its \"" + keyword +
                                  "\" text is missing) and none of the " + count +
                                  " palettes holds every colour it uses" + kPaletteOptionHint,
                              {});
  }
  throw TimPaletteUndecided("the PNG names no palette (its \"" + keyword +
                                "\" text is missing) and palettes " + NumberList(holding) +
                                " each hold every colour it uses but give different pictures" +
                                kPaletteOptionHint,
                            holding);
}

}  // namespace binrepack
