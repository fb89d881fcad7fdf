// binrepack open | build | run: from the game's CD image to a playable image.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "cli/archive_options.h"
#include "cli/command.h"
#include "cli/interrupt.h"
#include "cli/quiet.h"
#include "io/error.h"
#include "io/utf8_path.h"
#include "patch/patch_file.h"
#include "project/project.h"

namespace binrepack::cli {
namespace {

namespace fs = std::filesystem;

// Connects the project functions to the terminal: steps go to standard output, where -q mutes
// them, and warnings to standard error, where they stay visible. Each step is flushed so that it
// appears while the work goes on, even when output is a pipe.
project::ProjectListener PrintingListener() {
  project::ProjectListener listener;
  listener.step = [](const std::string& line) { std::cout << line << '\n' << std::flush; };
  listener.warning = [](const std::string& message) {
    std::cerr << "binrepack: warning: " << message << '\n';
  };
  // The function itself is stored, not its result, so the long-running work can ask again and
  // again. RunOpen and RunBuild create an InterruptGuard before they pass the listener on.
  listener.stop_requested = InterruptGuard::Interrupted;
  return listener;
}

// An empty FOLDER means the current directory, which is how build and run treat a missing
// argument. RunOpen does not use this, as its default folder is derived from the image's path.
fs::path FolderOrHere(const std::string& folder) {
  return PathFromUtf8(folder.empty() ? std::string(".") : folder);
}

// Works out the target folder, runs OpenProject under an interrupt guard and ends by telling the
// user which command comes next. Errors are not caught here but pass through to the caller of the
// callback.
void RunOpen(const std::string& image, const std::string& folder,
             const project::OpenOptions& options) {
  const fs::path image_path = PathFromUtf8(image);
  const fs::path target =
      folder.empty() ? project::DefaultProjectFolder(image_path) : PathFromUtf8(folder);
  InterruptGuard guard;
  const project::OpenResult result =
      project::OpenProject(image_path, target, options, PrintingListener());
  std::cout << "Edit the entry files and PNGs in " << result.unpacked.string()
            << ", then run: binrepack build " << target.string() << '\n'
            << std::flush;
}

// Where this program lies, to find the window's settings beside it.
fs::path ThisExecutable() {
  // With an error code the call does not throw. Where /proc/self/exe cannot be read, as on systems
  // without it, the result is an empty path, which RunRun passes on to WindowRunSetting as it is.
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : self;
}

// build --patch FILE: the patch's format from FILE's name, as patch create chooses it; asked
// before the build, so that a name without a known format writes nothing.
PatchFormat BuildPatchFormat(const std::string& patch) {
  const auto named = PatchFormatOfName(PathFromUtf8(patch));
  if (!named) {
    throw Error("the format of " + patch +
                " is not known from its name: name it .xdelta, .vcdiff or .ppf; nothing was "
                "written");
  }
  return *named;
}

// Builds the image and then, when --patch was given, makes a patch from the original data to the
// built data. The build is complete before the patch is begun, so an error from CreatePatchFile
// comes after the summary has been printed and the image written.
void RunBuild(const std::string& folder, const project::BuildOptions& options,
              const std::string& patch) {
  // Checked before the build, so that a patch name of no known format writes nothing.
  const bool make_patch = !patch.empty();
  // The value-initialised format is a filler for builds without a patch; the function returns
  // before using it in that case.
  const PatchFormat patch_format = make_patch ? BuildPatchFormat(patch) : PatchFormat{};
  InterruptGuard guard;
  const fs::path project_folder = FolderOrHere(folder);
  const project::BuildResult result =
      project::BuildProject(project_folder, options, PrintingListener());
  std::cout << "Summary: " << result.entries_changed << " of " << result.entries
            << (result.entries == 1 ? " entry" : " entries") << " changed; archive "
            << result.archive_size << " bytes (was " << result.original_size << ") in "
            << result.archive_sectors << " of " << result.file_sectors
            << (result.file_sectors == 1 ? " sector" : " sectors")
            << (result.relocated ? ", relocated" : "")
            << "; image written: " << result.image_written.string() << "; verified\n"
            << std::flush;
  if (!make_patch) return;
  // The patch turns the original's sectors into the built ones: a cue sheet's data file, or
  // the image file itself.
  const fs::path original = project::OriginalData(project::ReadProject(project_folder));
  CreatePatchOptions patch_options;
  // The other patch options keep their defaults, since build offers no switches for them; patch
  // create is the command that does.
  patch_options.format = patch_format;
  const CreatePatchResult made =
      CreatePatchFile(original, result.data_written, PathFromUtf8(patch), patch_options);
  std::cout << "Patch written: " << patch << ", " << PatchFormatName(patch_format) << ", "
            << GroupedNumber(static_cast<uint64_t>(made.patch_size)) << " bytes, from "
            << original.string() << " to " << result.data_written.string() << '\n'
            << std::flush;
  // Both the image and the patch are written by now, so a missing block check is reported as a
  // warning and does not fail the build.
  if (patch_format == PatchFormat::kPpf && !made.block_check) {
    std::cerr << "binrepack: warning: " << original.string()
              << " is too small to hold the block check, so the patch cannot check the copy it "
                 "is applied to (applying it needs --force)\n";
  }
}

// Checks that a built image is recorded and still exists, then looks for an emulator in three
// places, the first hit winning: --emulator, the window's settings, and PATH. `from` follows the
// choice so that the closing message can say where the command came from.
void RunRun(const std::string& folder, const std::string& emulator) {
  const fs::path project_folder = FolderOrHere(folder);
  const project::ProjectFile project = project::ReadProject(project_folder);
  // An empty path means the project has no build recorded. This is tested apart from a missing
  // file so that the two messages can tell the user whether to build for the first time or again.
  if (project.built.empty()) {
    throw Error("no image built yet in " + project_folder.string() + "; run binrepack build " +
                project_folder.string() + " first");
  }
  std::error_code error;
  // Given an error code, the test answers false for a path that is missing or cannot be examined
  // instead of throwing, so both cases end in the message below.
  if (!fs::is_regular_file(project.built, error)) {
    throw Error("the built image " + project.built.string() + " is gone; run binrepack build " +
                project_folder.string() + " again");
  }
  std::string command = emulator;
  std::string from = "--emulator";
  if (command.empty()) {
    const project::RunSetting setting = project::WindowRunSetting(ThisExecutable());
    if (!setting.command.empty()) {
      command = setting.command;
      from = setting.ini.string() + " [Run] Command=";
    }
  }
  if (command.empty()) {
    const char* path = std::getenv("PATH");
    // getenv returns null when PATH is not set, and a string must not be built from null, so an
    // empty search path is passed instead.
    command = project::FindOnPath(project::KnownEmulators(), path ? path : "");
    from = "PATH";
    if (command.empty()) {
      std::string names;
      // Builds the list for the message from the same source the search used, so that the two
      // cannot differ. The separator is put before each name but the first.
      for (const auto& name : project::KnownEmulators())
        names += (names.empty() ? "" : ", ") + name;
      throw Error("no emulator found on PATH (looked for " + names +
                  "); give one with --emulator CMD, or [Run] Command= in the window's settings");
    }
    // The command is split into words next, so the quotes keep a path with spaces, such as
    // "/opt/my tools/mednafen", in one piece. A command from --emulator or the settings is left as
    // written because it may carry arguments of its own.
    command = "\"" + command + "\"";
  }
  // The first word is the program to start, which the message below names. The message follows
  // StartDetached, so it is not printed when that call throws.
  const std::vector<std::string> words = project::EmulatorArguments(command, project.built);
  project::StartDetached(words);
  std::cout << "Started " << words.front() << " on " << project.built.string() << " (from " << from
            << ")\n"
            << std::flush;
}

// Zero, the null character, means that no preset was chosen, and is not the same as the character
// '0' that "--preset 0" gives for stored entries. Taking the first character loses nothing, as the
// option admits only one-letter values.
char PresetOf(const std::string& text) {
  if (text.empty()) return 0;
  return text[0];
}

const CommandRegistrar kProject(80, [](CLI::App& app) {
  const char* kPresetHelp =
      "Compressor preset for the entries deflated again: 0 (stored), 2, f (fast), n (normal), "
      "s (super fast), x (extra: smallest); default: the compressor's default settings";

  auto* open = app.add_subcommand(
      "open",
      "Start a project from a game's CD image: find the BIN archive inside, extract it into "
      "FOLDER, unpack it and export its TIMs as PNGs (the image is only read)");
  struct OpenArgs {
    std::string image, folder;
    project::OpenOptions options;
  };
  // The parser writes into this object after the registration function has returned, so it is
  // shared with the callback, which keeps it alive. The same holds for the arguments of build and
  // run below.
  auto open_args = std::make_shared<OpenArgs>();
  open->add_option("IMAGE", open_args->image, "The CD image: a .cue sheet, a raw .bin or an .iso")
      ->required();
  open->add_option("FOLDER", open_args->folder,
                   "The project folder (default: IMAGE-STEM_mod beside the image); holds "
                   "ARCHIVE-NAME, ARCHIVE-NAME_extract/ and binrepack.ini");
  open->add_option("--archive", open_args->options.archive,
                   "The archive's path in the image, when several files look like one");
  open->add_flag("--force", open_args->options.force,
                 "Start again over an existing project (its edits are replaced)");
  AddJobsOption(open, open_args->options.jobs);
  auto open_quiet = AddQuietOutputFlag(*open);
  open->callback([open_args, open_quiet] {
    const QuietOutput mute(*open_quiet);
    RunOpen(open_args->image, open_args->folder, open_args->options);
  });

  auto* build = app.add_subcommand(
      "build",
      "Build a playable image from a project: import edited PNGs, pack keeping unchanged "
      "entries as stored, check the archive fits its sectors, write IMAGE-STEM-mod beside the "
      "original and verify it");
  // The preset is kept as text beside the options because the option's check compares strings,
  // while BuildOptions takes a single character; the callback converts it.
  struct BuildArgs {
    std::string folder, preset, patch;
    project::BuildOptions options;
  };
  auto build_args = std::make_shared<BuildArgs>();
  build->add_option("FOLDER", build_args->folder, "The project folder (default: here)");
  build->add_flag("--in-place", build_args->options.in_place,
                  "Replace the original image itself, keeping its data file as FILE.orig (later "
                  "builds start from FILE.orig)");
  build->add_flag("--relocate", build_args->options.relocate,
                  "When the archive outgrows its sectors, move it after the last used sector (a "
                  "game that reads the file by sector number will not find it)");
  build->add_option("--preset", build_args->preset, kPresetHelp)
      ->check(CLI::IsMember({"0", "2", "f", "n", "s", "x"}));
  build->add_option("--patch", build_args->patch,
                    "Last, write the patch FILE from the original image to the built one (its "
                    "data file for a cue sheet); the format from FILE's name as patch create "
                    "chooses it: .xdelta or .vcdiff (VCDIFF), .ppf (PPF 3.0)");
  AddJobsOption(build, build_args->options.jobs);
  auto build_quiet = AddQuietOutputFlag(*build);
  build->callback([build_args, build_quiet] {
    const QuietOutput mute(*build_quiet);
    // Works on a copy, so the preset can be filled in without changing what the parser stored.
    project::BuildOptions options = build_args->options;
    options.preset = PresetOf(build_args->preset);
    RunBuild(build_args->folder, options, build_args->patch);
  });

  auto* run = app.add_subcommand(
      "run", "Start an emulator on the image the last build wrote, and return once it has started");
  // These are bound by reference as well, hence the dereference when the options are added. This
  // command has no -q, so its callback creates no QuietOutput.
  auto run_folder = std::make_shared<std::string>();
  auto emulator = std::make_shared<std::string>();
  run->add_option("FOLDER", *run_folder, "The project folder (default: here)");
  run->add_option("--emulator", *emulator,
                  "The command, split into words without a shell; a word {image} becomes the "
                  "image's path (added at the end when there is none). Default: [Run] Command= "
                  "of the window's settings, else the first of mednafen, duckstation, "
                  "duckstation-qt, pcsx-redux on PATH");
  run->callback([run_folder, emulator] { RunRun(*run_folder, *emulator); });
});

}  // namespace
}  // namespace binrepack::cli
