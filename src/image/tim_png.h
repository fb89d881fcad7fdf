// TIM textures to PNG pictures and back, exactly.
//
// Indexed TIMs (4 and 8 bits) become indexed PNGs whose palette is the chosen TIM palette in
// its own order (tRNS holding the alphas), 16-bit and mixed TIMs RGBA PNGs, 24-bit TIMs RGB
// PNGs. Importing changes only the pixels and, from an indexed PNG with other colours, the
// chosen palette's colours; everything else in the TIM stays as it was.
#pragma once

#include <string>
#include <vector>

#include "image/png.h"
#include "image/tim.h"

namespace binrepack {

// tEXt keywords the exported PNG carries, for information: the palette number, and the VRAM
// positions.
inline constexpr const char* kPngPaletteKeyword = "TIM palette";
inline constexpr const char* kPngVramKeyword = "TIM VRAM";

// A palette number the TIM does not have, a picture of another size, a mixed-mode TIM, or an
// approximation under strict mapping: the picture is not imported.
class TimImportError : public Error {
 public:
  explicit TimImportError(const std::string& message) : Error(message) {}
};

// Raises TimImportError unless `palette` is one of the TIM's palettes (0 is always accepted
// for a TIM without palettes).
void CheckPaletteNumber(const Tim& tim, int palette);

// The picture as RGBA, row by row, with palette `palette` for an indexed TIM.
std::vector<Rgba> RenderRgba(const Tim& tim, int palette);

// The PNG of a TIM with palette `palette`; `warnings` receives what the user should know (a
// mixed-mode TIM, an indexed TIM without palette shown in grey).
PngImage TimToPng(const Tim& tim, int palette, std::vector<std::string>* warnings = nullptr);

// What an import did, for its report.
struct TimImportReport {
  bool indexes_kept = false;        // an indexed PNG's indexes were taken as they are
  int palette_entries_changed = 0;  // colours written into the chosen palette
  int approximated_pixels = 0;      // colours not in the palette, mapped to the nearest entry
  int first_approximated_x = -1;    //   the first of them
  int first_approximated_y = -1;
  int drawn_black_pixels = 0;    // opaque black stored as 0x8000 (0x0000 is transparent)
  int drawn_black_entries = 0;   // the same, for colours written into the palette
  int rounded_pixels = 0;        // 16-bit: colours between the 32 levels, rounded
  int alpha_ignored_pixels = 0;  // 24-bit: pixels not opaque, alpha dropped
  // One line a point worth telling, empty when there is none.
  std::vector<std::string> Notes() const;
};

// Writes `png` into `tim` with palette `palette` (see the header comment). With `strict`, a
// colour that is not in the palette is an error naming the first such pixel. Raises
// TimImportError when the picture cannot go in; `tim` is then unchanged.
TimImportReport ImportPng(Tim& tim, const PngImage& png, int palette, bool strict);

}  // namespace binrepack
