// binrepack patch create | apply | info: VCDIFF (xdelta) and PPF patches.
#include <iostream>
#include <memory>
#include <string>

#include "cli/archive_options.h"
#include "cli/command.h"
#include "cli/quiet.h"
#include "io/error.h"
#include "io/utf8_path.h"
#include "patch/patch_error.h"
#include "patch/patch_file.h"

namespace binrepack::cli {
namespace {

// One instance of this struct serves create, apply and info, so a field can mean something
// different in each: undo makes create store the bytes the patch replaces, but makes apply take
// the patch back. An empty string stands for an argument that was not given; image_type starts as
// "bin" instead, so that leaving the option out and choosing bin come to the same.
struct PatchArgs {
  std::string original, modified, patch, target, out, format, description, image_type = "bin";
  bool undo = false, force = false, no_backup = false, no_secondary = false;
};

// Settles the format first, then refuses options that belong to the other format, and calls
// CreatePatchFile last. A usage mistake therefore ends with kExitUsage before that call, while an
// Error thrown by the call ends with kExitFailure.
void RunPatchCreate(const PatchArgs& args) {
  CreatePatchOptions options;
  const auto patch = PathFromUtf8(args.patch);
  // --format wins over the name: "--format ppf" with a PATCH called game.xdelta makes a PPF patch.
  // The option's check admits xdelta, vcdiff and ppf, so whatever is not "ppf" here is one of the
  // two spellings of VCDIFF.
  if (!args.format.empty()) {
    options.format = args.format == "ppf" ? PatchFormat::kPpf : PatchFormat::kVcdiff;
  } else if (const auto named = PatchFormatOfName(patch)) {
    options.format = *named;
  } else {
    std::cerr
        << "binrepack: the format of " << args.patch
        << " is not known from its name: name it .xdelta, .vcdiff or .ppf, or give --format\n";
    SetExitStatus(kExitUsage);
    return;
  }
  // An explicit "--image-type bin" cannot be told from the default, so it passes here with VCDIFF,
  // while gi is refused.
  if (options.format == PatchFormat::kVcdiff &&
      (!args.description.empty() || args.undo || args.image_type != "bin")) {
    std::cerr << "binrepack: --description, --undo and --image-type belong to PPF patches\n";
    SetExitStatus(kExitUsage);
    return;
  }
  if (options.format == PatchFormat::kPpf && args.no_secondary) {
    std::cerr << "binrepack: --no-compress belongs to VCDIFF patches\n";
    SetExitStatus(kExitUsage);
    return;
  }
  // The result is a message, and an empty one means the description is acceptable. A VCDIFF patch
  // arrives here with an empty description, since the check above turns back one that has text.
  if (const std::string problem = PpfDescriptionProblem(args.description); !problem.empty()) {
    std::cerr << "binrepack: " << problem << "\n";
    SetExitStatus(kExitUsage);
    return;
  }
  options.description = args.description;
  options.image_type = args.image_type == "gi" ? PpfImageType::kGi : PpfImageType::kBin;
  options.undo = args.undo;
  options.secondary = !args.no_secondary;
  try {
    const CreatePatchResult result =
        CreatePatchFile(PathFromUtf8(args.original), PathFromUtf8(args.modified), patch, options);
    std::cout << args.patch << ": " << PatchFormatName(options.format) << " patch of "
              << GroupedNumber(static_cast<uint64_t>(result.patch_size)) << " bytes, carrying "
              << GroupedNumber(static_cast<uint64_t>(result.changed)) << " bytes of new data\n";
    // The patch is already written at this point, so this is a warning on standard error, which -q
    // does not hide, and it leaves the exit status as it is.
    if (options.format == PatchFormat::kPpf && !result.block_check) {
      std::cerr << "binrepack: warning: " << args.original
                << " is too small to hold the block check, so the patch cannot check the copy it "
                   "is applied to (applying it needs --force)\n";
    }
  } catch (const Error& e) {
    PrintError(e);
    SetExitStatus(kExitFailure);
  }
}

// Hands the checking and writing to ApplyPatchFile and reports what came back. Results go to
// standard output, while the warning and errors go to standard error, so they are still seen with
// -q.
void RunPatchApply(const PatchArgs& args) {
  ApplyPatchOptions options;
  options.force = args.force;
  options.undo = args.undo;
  options.keep_original = !args.no_backup;
  try {
    // An empty path tells ApplyPatchFile that no OUT was given, the case in which the target
    // itself is replaced.
    const ApplyPatchResult result = ApplyPatchFile(
        PathFromUtf8(args.patch), PathFromUtf8(args.target),
        args.out.empty() ? std::filesystem::path() : PathFromUtf8(args.out), options);
    // An empty text means nothing was compared with the target. The same test decides below
    // whether the summary ends with "(checked: ...)", so a run prints either this warning or that
    // note.
    if (result.checked.empty()) {
      std::cerr << "binrepack: warning: the patch had nothing to check the target against; it was "
                   "applied because of --force\n";
    }
    std::cout << result.written.string() << ": " << (args.undo ? "patch taken back" : "patched")
              << ", " << GroupedNumber(static_cast<uint64_t>(result.output_size)) << " bytes";
    if (!result.checked.empty()) std::cout << " (checked: " << result.checked << ")";
    std::cout << "\n";
    // This must be tested before it is dereferenced, as it holds a path only when a copy of the
    // target was kept.
    if (result.original_kept)
      std::cout << "the target as it was is kept as " << result.original_kept->string() << "\n";
  } catch (const Error& e) {
    PrintError(e);
    std::cerr << "binrepack: nothing was written\n";
    SetExitStatus(kExitFailure);
  }
}

// DescribePatchFile returns its lines together, before the first is printed, so an Error from it
// leaves no half description on standard output.
void RunPatchInfo(const PatchArgs& args) {
  try {
    for (const std::string& line : DescribePatchFile(PathFromUtf8(args.patch)))
      std::cout << line << "\n";
  } catch (const Error& e) {
    PrintError(e);
    SetExitStatus(kExitFailure);
  }
}

const CommandRegistrar kPatch(80, [](CLI::App& app) {
  auto* patch = app.add_subcommand(
      "patch",
      "Make, apply and describe patches of a disc image or an archive: VCDIFF (xdelta, "
      "readable by xdelta3) and PPF (1.0, 2.0 and 3.0 read, 3.0 written)");
  patch->require_subcommand(1);
  // The options are bound to the fields of this object by reference and filled in when the command
  // line is parsed, after this function has returned. The callbacks therefore hold copies of the
  // shared pointer; a plain local variable would be gone by then.
  auto args = std::make_shared<PatchArgs>();

  auto* create = patch->add_subcommand(
      "create",
      "Write PATCH, which turns ORIGINAL into MODIFIED; the format comes from PATCH's "
      "name (.xdelta or .vcdiff: VCDIFF; .ppf: PPF 3.0) or from --format");
  create->add_option("ORIGINAL", args->original, "The file as it was")->required();
  create->add_option("MODIFIED", args->modified, "The file as it is to become")->required();
  create->add_option("PATCH", args->patch, "The patch to write")->required();
  create->add_option("--format", args->format, "The patch's format whatever its name")
      ->check(CLI::IsMember({"xdelta", "vcdiff", "ppf"}));
  create->add_option("--description", args->description,
                     "PPF: the patch's description, at most 50 bytes of ASCII");
  create
      ->add_option(
          "--image-type", args->image_type,
          "PPF: the image type, bin (block check at 0x9320, the default) or gi (at 0x80A0)")
      ->check(CLI::IsMember({"bin", "gi"}));
  create->add_flag("--undo", args->undo,
                   "PPF: carry the bytes the patch replaces, so that it can be taken back");
  create->add_flag("--no-compress", args->no_secondary,
                   "VCDIFF: no LZMA secondary compression of the windows' sections");
  // The three subcommands share this flag as they share args, which works because
  // require_subcommand(1) lets one of them run at a time.
  auto quiet = std::make_shared<bool>(false);
  AddQuietFlag(*create, *quiet);
  create->callback([args, quiet] {
    // The object needs a name: it mutes standard output until the callback returns, whereas an
    // unnamed temporary would be destroyed before the command ran.
    const QuietOutput mute(*quiet);
    RunPatchCreate(*args);
  });

  auto* apply = patch->add_subcommand(
      "apply",
      "Apply PATCH to TARGET, writing OUT, or TARGET's own place (kept as TARGET.orig) without "
      "OUT. Nothing is written unless TARGET passes every check the patch carries: for PPF, the "
      "file size and the 1024-byte block check before writing, for VCDIFF each window's Adler-32 "
      "as it is made. VCDIFF with LZMA or no secondary compression is read (xdelta3's DJW and FGK "
      "are not supported)");
  apply->add_option("PATCH", args->patch, "The patch: VCDIFF or PPF, told by its content")
      ->required();
  apply->add_option("TARGET", args->target, "The copy to patch")->required();
  apply->add_option("OUT", args->out, "The file to write (default: TARGET, replaced once whole)");
  apply->add_flag(
      "--undo", args->undo,
      "Take a PPF patch back with its undo data, after checking that its bytes are in place");
  apply->add_flag("--force", args->force,
                  "Apply a patch that has nothing to check TARGET against (PPF 1.0, PPF 3.0 "
                  "without a block check, a target too small for the block)");
  apply->add_flag("--no-backup", args->no_backup, "Do not keep TARGET as TARGET.orig");
  AddQuietFlag(*apply, *quiet);
  apply->callback([args, quiet] {
    const QuietOutput mute(*quiet);
    RunPatchApply(*args);
  });

  auto* info =
      patch->add_subcommand("info", "Show a patch's format, description, sizes and what it checks");
  info->add_option("PATCH", args->patch, "The patch")->required();
  AddQuietFlag(*info, *quiet);
  info->callback([args, quiet] {
    const QuietOutput mute(*quiet);
    RunPatchInfo(*args);
  });
});

}  // namespace
}  // namespace binrepack::cli
