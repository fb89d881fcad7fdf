// binrepack tim info | export | import: one TIM texture and its PNG picture.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/json_text.h"
#include "cli/number_option.h"
#include "cli/quiet.h"
#include "image/image_files.h"
#include "image/png.h"
#include "image/tim.h"
#include "image/tim_png.h"
#include "io/error.h"
#include "io/utf8_path.h"

namespace binrepack::cli {
namespace {

namespace fs = std::filesystem;

// Pads to four digits, so 31 becomes "001F" and colours line up in columns. Four digits and the
// terminator fit well within the buffer.
std::string Hex16(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

std::string Position(const TimBlock& block) {
  return std::to_string(block.x) + "," + std::to_string(block.y);
}

// Prints one file's report for people to read. The colours come either as one row per palette or,
// when the TIM has a palette block but no palettes in use, as a single run of everything in the
// block.
void PrintInfoText(const std::string& file, const Tim& tim) {
  const TimBlock& image = tim.ImageBlock();
  std::cout << file << ": well-formed TIM, " << TimModeName(tim.Mode()) << ", " << tim.Width()
            << " x " << tim.Height() << " pixels\n"
            << "  image block: VRAM " << Position(image) << ", W " << image.w << " x H " << image.h
            << " units, " << image.length << " bytes\n";
  if (tim.HasPaletteBlock()) {
    const TimBlock& block = tim.PaletteBlock();
    std::cout << "  palette block: VRAM " << Position(block) << ", W " << block.w << " x H "
              << block.h << ", " << CountText(tim.PaletteColourCount(), "colour", "colours");
    if (tim.PaletteCount() > 0) {
      std::cout << " = " << CountText(tim.PaletteCount(), "palette", "palettes") << " of "
                << tim.PaletteSize() << " colours\n";
    } else {
      std::cout << " (not used by direct colours)\n";
    }
    // With no palettes to divide the block into, the whole block is treated as one group, so the
    // loops below serve both cases: 2 palettes of 16 give two groups of 16, while an unused block
    // of 32 colours gives one group of 32.
    const int per_palette = tim.PaletteCount() > 0 ? tim.PaletteSize() : tim.PaletteColourCount();
    const int palettes = tim.PaletteCount() > 0 ? tim.PaletteCount() : 1;
    for (int p = 0; p < palettes; ++p) {
      if (tim.PaletteCount() > 0) {
        int x = 0, y = 0;
        tim.PalettePosition(p, x, y);
        std::cout << "  palette " << p << " (VRAM " << x << "," << y << "):";
      } else {
        std::cout << "  colours:";
      }
      for (int i = 0; i < per_palette; ++i) {
        // Groups of more than 16 colours are broken into rows of 16, the first break coming before
        // colour 0 so that the heading stands alone. A group of 16 or fewer stays on the heading's
        // line.
        if (i % 16 == 0 && per_palette > 16) std::cout << "\n   ";
        // The block is read as one continuous list: colour 3 of palette 2 with 16 colours each is
        // entry 2 * 16 + 3 = 35.
        std::cout << ' ' << Hex16(tim.BlockColour(p * per_palette + i));
      }
      std::cout << '\n';
    }
  } else {
    std::cout << "  no palette block" << (tim.Indexed() ? " (indexes only)" : "") << '\n';
  }
  std::cout << "  trailing bytes: " << tim.TrailingBytes() << '\n';
}

// Writes one JSON object without a line end, because RunInfo places the separators between the
// objects. Strings go through JsonQuoted, so quotes or backslashes in a file name cannot break the
// syntax.
void PrintInfoJson(const std::string& file, const Tim& tim) {
  const TimBlock& image = tim.ImageBlock();
  std::cout << "{\"file\": " << JsonQuoted(file)
            << ", \"well_formed\": true, \"mode\": " << static_cast<int>(tim.Mode())
            << ", \"mode_name\": " << JsonQuoted(TimModeName(tim.Mode()))
            << ", \"width\": " << tim.Width() << ", \"height\": " << tim.Height()
            << ", \"image\": {\"x\": " << image.x << ", \"y\": " << image.y
            << ", \"w\": " << image.w << ", \"h\": " << image.h << "}";
  if (tim.HasPaletteBlock()) {
    const TimBlock& block = tim.PaletteBlock();
    std::cout << ", \"palette_block\": {\"x\": " << block.x << ", \"y\": " << block.y
              << ", \"w\": " << block.w << ", \"h\": " << block.h << "}";
  } else {
    // The key is present in both cases, so a reader of the JSON can test for null instead of for a
    // missing name.
    std::cout << ", \"palette_block\": null";
  }
  std::cout << ", \"palette_count\": " << tim.PaletteCount()
            << ", \"palette_size\": " << tim.PaletteSize() << ", \"palettes\": [";
  // When the palettes are not in use the count is 0 and the array stays empty; the colours of such
  // a block are listed by the text report alone. Colours are written as decimal numbers here, not
  // in hexadecimal as there.
  for (int p = 0; p < tim.PaletteCount(); ++p) {
    int x = 0, y = 0;
    tim.PalettePosition(p, x, y);
    std::cout << (p ? ", " : "") << "{\"x\": " << x << ", \"y\": " << y << ", \"colours\": [";
    for (int i = 0; i < tim.PaletteSize(); ++i) {
      std::cout << (i ? ", " : "") << tim.PaletteColour(p, i);
    }
    std::cout << "]}";
  }
  std::cout << "], \"trailing_bytes\": " << tim.TrailingBytes() << "}";
}

// With `quiet` (nothing on standard output), what is wrong with a file goes to standard error.
void RunInfo(const std::vector<std::string>& files, bool json, bool quiet) {
  // A bad file does not end the loop: the remaining files are still reported, and the failure is
  // remembered for the exit status at the end.
  bool all_well_formed = true;
  if (json) std::cout << "[";
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& file = files[i];
    // The separator is written before the file is read, so a file that fails still takes its place
    // in the array and the JSON stays valid.
    if (json) std::cout << (i ? ",\n " : "\n ");
    try {
      // The file is read completely before printing begins, so an Error from reading it cannot
      // leave half an object in front of the error entry.
      const Tim tim = ReadTimFile(PathFromUtf8(file));
      json ? PrintInfoJson(file, tim) : PrintInfoText(file, tim);
    } catch (const Error& e) {
      all_well_formed = false;
      // Standard output is muted in this case, so the message below would be lost.
      if (quiet) std::cerr << "binrepack: " << file << ": " << e.what() << '\n';
      if (json) {
        std::cout << "{\"file\": " << JsonQuoted(file)
                  << ", \"well_formed\": false, \"error\": " << JsonQuoted(e.what()) << "}";
      } else {
        std::cout << file << ": " << e.what() << '\n';
      }
    }
  }
  if (json) std::cout << "\n]\n";
  std::cout << std::flush;
  // Set after the closing bracket is written, so the output is complete even when the command
  // reports failure.
  if (!all_well_formed) SetExitStatus(kExitFailure);
}

// A TIM or PNG error, with the file it is about.
Tim ReadTim(const std::string& file) {
  // Only the two TIM errors are given the file's name here. Another Error passes through with its
  // own text.
  try {
    return ReadTimFile(PathFromUtf8(file));
  } catch (const TimFormatError& e) {
    throw Error(file + ": " + e.what());
  } catch (const TimTooLargeError& e) {
    throw Error(file + ": " + e.what());
  }
}

// Takes png_file by value because an empty name is replaced by the default derived from the TIM.
// An existing PNG with a different picture is an error unless `overwrite` is set, so edits that
// were not imported are not lost.
void RunExport(const std::string& tim_file, std::string png_file, int palette, bool overwrite) {
  if (png_file.empty()) png_file = PngPathFor(PathFromUtf8(tim_file)).string();
  const Tim tim = ReadTim(tim_file);
  std::vector<std::string> warnings;
  ExportOutcome outcome;
  // ExportTim is wrapped apart from ReadTim, which has named the file in its own errors already;
  // one block around both would put the name in front twice.
  try {
    outcome = ExportTim(tim, PathFromUtf8(tim_file), palette, PathFromUtf8(png_file), overwrite,
                        warnings);
  } catch (const Error& e) {
    throw Error(tim_file + ": " + e.what());
  }
  // Printed before the outcome is examined, so the warnings are seen even when the export ends in
  // the error below.
  for (const auto& warning : warnings)
    std::cerr << "binrepack: warning: " << tim_file << ": " << warning << '\n';
  if (outcome == ExportOutcome::kKept) {
    throw Error(png_file + " exists and shows another picture than " + tim_file +
                " (edits not imported yet?); it is kept: import it, move it away, or export "
                "with --overwrite");
  }
  std::cout << tim_file << " -> " << png_file << " (" << TimModeName(tim.Mode()) << ", "
            << tim.Width() << " x " << tim.Height();
  if (tim.PaletteCount() > 0) std::cout << ", palette " << palette << " of " << tim.PaletteCount();
  // The kUnchanged outcome counts as success: the PNG is there with the right picture, and the
  // text only notes that it was there before.
  std::cout << ")" << (outcome == ExportOutcome::kUnchanged ? ", already there" : "") << '\n'
            << std::flush;
}

// An empty `palette` leaves the choice to the import, which goes by the PNG's text or its colours
// as the help describes. A number given by the user is passed on as it is.
void RunImport(const std::string& png_file, const std::string& tim_file, std::optional<int> palette,
               bool strict) {
  Tim tim = ReadTim(tim_file);
  ImportOutcome outcome;
  try {
    // The TIM is moved into the call and must not be used after it, so the messages below rely on
    // the file names and the outcome.
    outcome = ImportIntoTimFile(PathFromUtf8(png_file), PathFromUtf8(tim_file), std::move(tim),
                                palette, strict);
  } catch (const PngError& e) {
    // A PngError concerns the picture alone, so only that file is named; a TimImportError is about
    // bringing the two together and names both.
    throw Error(png_file + ": " + e.what());
  } catch (const TimImportError& e) {
    throw Error(png_file + " not imported into " + tim_file + ": " + e.what());
  }
  // The notes tell what was approximated or kept, and come before the closing line that says
  // whether the file was rewritten. They go to standard output, so -q hides them.
  for (const auto& note : outcome.report.Notes()) std::cout << tim_file << ": " << note << '\n';
  std::cout << tim_file << (outcome.changed ? " rewritten from " : " unchanged: it already holds ")
            << png_file << '\n'
            << std::flush;
}

// The adjacent literals form one string, and each line break has to be written out, so a new line
// of help needs its own \n.
const char* kImportHelp =
    "FILE.tim keeps its header, flags, mode, VRAM positions, palette count, other palettes\n"
    "and trailing bytes, and is rewritten through a temporary file and a rename.\n"
    "Import goes by colour, since editors reorder palettes, drop unused entries and lose\n"
    "indexes: each pixel keeps the TIM's index where that index holds its colour, else the\n"
    "lowest index holding it, so a re-save without edits, in any palette order, indexed or\n"
    "RGB(A), gives the TIM back byte for byte, and no other palette's picture moves. A new\n"
    "colour goes into the entry of its PNG index when the editor kept the palette's\n"
    "positions, else into an entry no pixel uses, else to the nearest drawn colour (counted;\n"
    "an error with --strict). Only the chosen palette's colours change.\n"
    "Palette: --palette N, else the PNG's \"TIM palette\" text, else 0 for a TIM of one\n"
    "palette; when the text was stripped (optimisers and GIMP drop it), the palette that holds\n"
    "every colour of the picture, and a refusal naming --palette N when none or several\n"
    "different ones do. A text that names no palette of the TIM is refused.\n"
    "A picture without alpha (RGB, grey, indexed without tRNS) keeps the TIM's value where its\n"
    "colour is the TIM's there (transparency and STP survive), and the report says so; one\n"
    "with alphas 0 and 255 only (PNG8, GIMP's indexed mode, which keep no alpha between)\n"
    "keeps the TIM's STP bit there, and finds a colour the palette holds only with STP set.\n"
    "16-bit channels are rounded to 8 bits. In a 16-bit TIM an opaque black pixel is stored\n"
    "as 0x8000 (drawn black) and counted. The report counts what was stored: the chosen\n"
    "palette's colours changed, pixels changed and approximated. A picture of another width\n"
    "or height is refused: it would move the texture in VRAM.";

const CommandRegistrar kTim(60, [](CLI::App& app) {
  auto* tim = app.add_subcommand("tim", "TIM textures: show one, export it to PNG, import a PNG");
  tim->require_subcommand(1);

  auto* info = tim->add_subcommand(
      "info",
      "Show mode, size, palettes, colours and VRAM positions of TIM files, or what is wrong "
      "(exit status 1 when a file is not a well-formed TIM)");
  // Each value lives in a shared pointer that the callback copies, because the parser fills it in
  // after this function has returned.
  auto files = std::make_shared<std::vector<std::string>>();
  auto json = std::make_shared<bool>(false);
  info->footer(
      "A file is judged by its first 8 bytes before it is read whole: one that does not begin\n"
      "with the TIM ID is read no further, and one longer than 16 MiB (no TIM comes near: the\n"
      "console's video memory holds 1 MiB) is refused unread. So do tim export and import,\n"
      "images export and import, and pack's warning about files that are not TIMs.");
  info->add_option("FILE", *files, "TIM files")->required();
  info->add_flag("--json", *json, "Print the information as JSON");
  auto info_quiet = AddQuietOutputFlag(*info);
  info->callback([files, json, info_quiet] {
    const QuietOutput mute(*info_quiet);
    // The flag is passed along as well as muting the output, since RunInfo must know to send the
    // errors to standard error.
    RunInfo(*files, *json, *info_quiet);
  });

  auto* export_command = tim->add_subcommand(
      "export", "Write FILE.tim as a PNG: indexed (4- and 8-bit), RGBA (16-bit), RGB (24-bit)");
  auto tim_in = std::make_shared<std::string>();
  auto png_out = std::make_shared<std::string>();
  // Export needs a definite palette, so 0 is a real default here, unlike the -1 that import starts
  // from.
  auto export_palette = std::make_shared<int>(0);
  auto overwrite = std::make_shared<bool>(false);
  export_command->add_option("FILE.tim", *tim_in, "The TIM file")->required();
  export_command->add_option("OUT.png", *png_out, "The PNG to write (default: FILE.png)");
  AddWholeNumberOption(export_command, "--palette", *export_palette, "Palette to show (default 0)",
                       0, kMaxPaletteNumber);
  export_command->add_flag(
      "--overwrite", *overwrite,
      "Replace OUT.png even when it shows another picture than the TIM (edits not imported)");
  auto export_quiet = AddQuietOutputFlag(*export_command);
  export_command->callback([tim_in, png_out, export_palette, overwrite, export_quiet] {
    const QuietOutput mute(*export_quiet);
    RunExport(*tim_in, *png_out, *export_palette, *overwrite);
  });

  auto* import_command =
      tim->add_subcommand("import", "Write the picture IN.png back into FILE.tim");
  import_command->footer(kImportHelp);
  auto png_in = std::make_shared<std::string>();
  auto tim_out = std::make_shared<std::string>();
  // The option accepts numbers from 0 up, so -1 can only mean that --palette was not given. The
  // callback turns it into an empty optional, which keeps "--palette 0" distinct from no choice.
  auto import_palette = std::make_shared<int>(-1);
  auto strict = std::make_shared<bool>(false);
  import_command->add_option("IN.png", *png_in, "The picture")->required();
  import_command->add_option("FILE.tim", *tim_out, "The TIM file to rewrite")->required();
  AddWholeNumberOption(import_command, "--palette", *import_palette,
                       "Palette to map to (default: the one the PNG's text names, else the one "
                       "its colours decide)",
                       0, kMaxPaletteNumber);
  import_command->add_flag("--strict", *strict,
                           "Refuse a colour that finds no entry instead of approximating");
  auto import_quiet = AddQuietOutputFlag(*import_command);
  import_command->callback([png_in, tim_out, import_palette, strict, import_quiet] {
    const QuietOutput mute(*import_quiet);
    RunImport(*png_in, *tim_out,
              *import_palette >= 0 ? std::optional<int>(*import_palette) : std::nullopt, *strict);
  });
});

}  // namespace
}  // namespace binrepack::cli
