// TIM textures to PNG pictures and back, exactly.
//
// Indexed TIMs (4 and 8 bits) become indexed PNGs whose palette is the chosen TIM palette in
// its own order (tRNS holding the alphas), 16-bit and mixed TIMs RGBA PNGs, 24-bit TIMs RGB
// PNGs. Importing changes only the pixels and, for new colours, entries of the chosen palette;
// everything else in the TIM (other palettes included) stays as it was.
//
// Import goes by colour, since editors reorder palettes, drop or add entries and lose indexes:
// each pixel keeps the TIM's index where that index holds its colour, else takes the lowest
// index holding it. A new colour goes into the entry of its PNG index when the editor kept the
// palette's positions, else into an entry no pixel uses, else to the nearest drawn colour. A
// picture without alpha keeps the TIM's value wherever its colour is the TIM's there.
#pragma once

#include <optional>
#include <string>
#include <utility>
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

// What an import stored, for its report. Every count is of what changed in the TIM, so an
// import whose counts are all zero leaves the TIM as it is ("importing this PNG would change the
// TIM" means exactly that Changes() is true).
struct TimImportReport {
  int palette = 0;                   // the palette the picture was mapped to
  int palette_count = 0;             // palettes of the TIM
  std::vector<int> changed_entries;  // entries of that palette given another colour
  int changed_pixels = 0;            // pixels whose stored index or value changed
  int approximated_pixels = 0;       // of them: colour not in the palette, no entry free for it,
  int first_approximated_x = -1;     //   mapped to the nearest colour (the first of them)
  int first_approximated_y = -1;
  int drawn_black_pixels = 0;         // of them (direct 16-bit): opaque black stored as 0x8000
  int rounded_pixels = 0;             // of them (16-bit): colours between the 32 levels, rounded
  int alpha_ignored_pixels = 0;       // of them (24-bit): pixels not opaque, alpha dropped
  bool no_transparency = false;       // the picture had no alpha and no tRNS, where the TIM has
                                      // transparent or semi-transparent pixels
  bool no_semi_transparency = false;  // the picture had alphas 0 and 255 only, where the TIM
                                      // has semi-transparent pixels
  bool Changes() const { return !changed_entries.empty() || changed_pixels > 0; }
  // One line a point worth telling, empty when there is none.
  std::vector<std::string> Notes() const;
};

// Writes `png` into `tim` with palette `palette`, by colour (see the header comment). With
// `strict`, a colour that would be approximated is an error naming the first such pixel. Raises
// TimImportError when the picture cannot go in; `tim` is then unchanged.
TimImportReport ImportPng(Tim& tim, const PngImage& png, int palette, bool strict);

// The end of ChoosePalette's refusals: what the command line offers instead.
inline constexpr const char* kPaletteOptionHint = "; name the palette with --palette N";

// The palette's number could not be decided: the PNG names none and the TIM has several.
class TimPaletteUndecided : public TimImportError {
 public:
  TimPaletteUndecided(const std::string& message, std::vector<int> candidates)
      : TimImportError(message), candidates_(std::move(candidates)) {}
  // The palettes that hold every colour of the picture (they give different TIMs); empty when
  // none does.
  const std::vector<int>& candidates() const { return candidates_; }

 private:
  std::vector<int> candidates_;
};

// The palette a picture goes into: `given` (the user's choice) when set; else the one the
// PNG's "TIM palette" text names (a text that names no palette of this TIM, or whose chunk
// is damaged, is refused naming what it says); else palette 0 for a TIM with at most one
// palette; else the palette that holds every colour the picture uses (several that give the
// same TIM: the lowest). Raises TimImportError, or TimPaletteUndecided when no palette or
// several different ones fit.
int ChoosePalette(const Tim& tim, const PngImage& png, std::optional<int> given);

}  // namespace binrepack
