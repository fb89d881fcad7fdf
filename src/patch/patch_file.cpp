/*
 * Carries out patch operations on named files: it checks the names, settles the format, opens the
 * streams and passes them to the VCDIFF or PPF code. Creating and applying both write to the
 * output of a SafeReplace and call Commit as the last step on the files, so an exception on the
 * way skips it. Applying and describing take the format from the patch's first bytes, while
 * creating takes it from the options. The reports that come back are turned into result fields or
 * printable lines.
 */
#include "patch/patch_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <system_error>

#include "io/backup.h"
#include "io/error.h"
#include "io/safe_replace.h"
#include "io/stream.h"
#include "patch/patch_error.h"
#include "patch/vcdiff.h"

namespace binrepack {

namespace {

namespace fs = std::filesystem;

std::string Lower(std::string text) {
  // std::tolower is undefined for negative values other than EOF, so the character goes through
  // unsigned char first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Whether two names are one file: the same file when both exist, else the same path.
bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code error;
  // Catches hard links and symbolic links too. It gives false with an error when a file is
  // missing, as a new output usually is, and the paths are then compared instead.
  if (fs::equivalent(a, b, error)) return true;
  // Resolves the part of the path that exists and normalizes the rest, so "dir/../p.ppf" and
  // "p.ppf" compare equal. A path that cannot be resolved counts as different.
  const fs::path x = fs::weakly_canonical(a, error);
  if (error) return false;
  const fs::path y = fs::weakly_canonical(b, error);
  return !error && x == y;
}

// Patches and the files they are made from or applied to are regular files: a FIFO or a
// device would be read once, or block the program.
void RequireRegularFile(const fs::path& path, const char* role) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // A missing file gets its own message. Symbolic links are followed by fs::status, so a link to a
  // regular file is accepted.
  if (status.type() == fs::file_type::not_found)
    throw Error(std::string(role) + " " + path.string() + " does not exist");
  if (!fs::is_regular_file(status))
    throw Error(std::string(role) + " " + path.string() + " is not a regular file");
}

std::string Bytes(int64_t count) { return GroupedNumber(static_cast<uint64_t>(count)) + " bytes"; }

}  // namespace

std::optional<PatchFormat> PatchFormatOfName(const fs::path& patch) {
  // Lowercased so that "GAME.PPF" is recognized like "game.ppf". Only the last extension counts.
  const std::string extension = Lower(patch.extension().string());
  if (extension == ".xdelta" || extension == ".vcdiff") return PatchFormat::kVcdiff;
  if (extension == ".ppf") return PatchFormat::kPpf;
  return std::nullopt;
}

const char* PatchFormatName(PatchFormat format) {
  return format == PatchFormat::kPpf ? "PPF" : "VCDIFF";
}

PatchFormat PatchFormatOfFile(const fs::path& patch) {
  RequireRegularFile(patch, "PATCH");
  FileStream stream(patch.string(), FileMode::kOpenReadShared);
  uint8_t head[8] = {};
  // A short file may give fewer than eight bytes. The count goes along, so the zeros filling the
  // rest of the array are not judged as content.
  const int64_t got = stream.Read(head, sizeof head);
  if (LooksLikeVcdiff(head, static_cast<size_t>(got))) return PatchFormat::kVcdiff;
  if (LooksLikePpf(head, static_cast<size_t>(got))) return PatchFormat::kPpf;
  throw PatchError(patch.string() + " is neither a VCDIFF (xdelta) patch nor a PPF patch");
}

CreatePatchResult CreatePatchFile(const fs::path& original, const fs::path& modified,
                                  const fs::path& patch, const CreatePatchOptions& options) {
  // Tested before anything is opened for writing, because the finished patch would otherwise take
  // the place of one of its own inputs.
  if (SameFile(patch, original) || SameFile(patch, modified)) {
    throw Error("PATCH " + patch.string() +
                " is one of the two files it is made from: nothing is written");
  }
  RequireRegularFile(original, "ORIGINAL");
  RequireRegularFile(modified, "MODIFIED");
  FileStream source(original.string(), FileMode::kOpenReadShared);
  FileStream target(modified.string(), FileMode::kOpenReadShared);
  CreatePatchResult result;
  // Created after both inputs are checked and opened, so a missing or unreadable input is reported
  // before an output is begun.
  SafeReplace replace(patch, SafeReplace::IfMissing::kCreate, SafeReplace::Kind::kFreshOutput);
  if (options.format == PatchFormat::kVcdiff) {
    VcdiffCreateOptions vcdiff;
    // Only the file names go into the patch, without their directories.
    vcdiff.source_name = original.filename().string();
    vcdiff.target_name = modified.filename().string();
    vcdiff.secondary = options.secondary;
    result.changed = CreateVcdiff(source, target, replace.Output(), vcdiff).added;
  } else {
    PpfCreateOptions ppf;
    ppf.description = options.description;
    ppf.image_type = options.image_type;
    ppf.undo = options.undo;
    const PpfCreateReport report = CreatePpf(source, target, replace.Output(), ppf);
    // For PPF this counts the bytes carried in records, including equal bytes merged between two
    // nearby changes.
    result.changed = report.changed_bytes;
    result.block_check = report.block_check;
  }
  // The size is taken while the output stream is still at hand, before Commit.
  result.patch_size = replace.Output().Size();
  replace.Commit();
  return result;
}

ApplyPatchResult ApplyPatchFile(const fs::path& patch, const fs::path& target, const fs::path& out,
                                const ApplyPatchOptions& options) {
  // The three name tests come first. An empty `out` means that TARGET itself is replaced, so the
  // tests on OUT apply only when one is given.
  if (SameFile(patch, target))
    throw Error("PATCH and TARGET are one file (" + target.string() + "): nothing is written");
  if (!out.empty() && SameFile(patch, out))
    throw Error("PATCH and OUT are one file (" + out.string() + "): nothing is written");
  if (!out.empty() && SameFile(target, out)) {
    throw Error("OUT is TARGET (" + out.string() +
                "): nothing is written; leave OUT out to replace TARGET, "
                "which keeps it as " +
                OriginalPath(target).string());
  }
  RequireRegularFile(target, "TARGET");
  ApplyPatchResult result;
  result.format = PatchFormatOfFile(patch);
  // This has to wait until the format is known from the patch's bytes, but it still precedes the
  // creation of the output.
  if (options.undo && result.format != PatchFormat::kPpf) {
    throw Error("--undo takes back a PPF patch that carries undo data; a VCDIFF patch has none");
  }
  FileStream patch_stream(patch.string(), FileMode::kOpenReadShared);
  // Held by pointer so that it can be closed before the end of the function, ahead of the
  // replacement.
  auto source = std::make_unique<FileStream>(target.string(), FileMode::kOpenReadShared);
  const fs::path written = out.empty() ? target : out;
  // TARGET replaced is a kept file (flushed before it takes the old one's place); OUT is a new
  // file, made afresh whatever had its name.
  SafeReplace replace(
      written, out.empty() ? SafeReplace::IfMissing::kRefuse : SafeReplace::IfMissing::kCreate,
      out.empty() ? SafeReplace::Kind::kKeptFile : SafeReplace::Kind::kFreshOutput);
  if (result.format == PatchFormat::kVcdiff) {
    const VcdiffApplyReport report =
        ApplyVcdiff(patch_stream, *source, replace.Output(), options.force);
    result.output_size = report.output_size;
    // With no checked window, `checked` stays empty, which tells the caller that nothing was
    // verified. Three checked windows out of four read "the Adler-32 of 3 of 4 windows".
    if (report.checked_windows > 0) {
      result.checked = "the Adler-32 of " + std::to_string(report.checked_windows) + " of " +
                       std::to_string(report.windows) +
                       (report.windows == 1 ? " window" : " windows");
    }
  } else {
    PpfApplyOptions ppf;
    ppf.force = options.force;
    ppf.undo = options.undo;
    const PpfApplyReport report = ApplyPpf(patch_stream, *source, replace.Output(), ppf);
    result.output_size = report.output_size;
    result.checked = report.checked;
  }
  // Every check passed: only now is anything put in a file's place.
  source.reset();
  // The original is kept before Commit, while TARGET's name still stands for the old contents.
  // With an OUT, TARGET is not replaced and needs no copy.
  if (out.empty() && options.keep_original) result.original_kept = KeepOriginal(target);
  replace.Commit();
  result.written = written;
  return result;
}

std::vector<std::string> DescribePatchFile(const fs::path& patch) {
  std::vector<std::string> lines;
  // This also rejects a path that is not a regular file and bytes of neither format, so the code
  // below handles just two cases.
  const PatchFormat format = PatchFormatOfFile(patch);
  FileStream stream(patch.string(), FileMode::kOpenReadShared);
  if (format == PatchFormat::kVcdiff) {
    const VcdiffInfo info = ReadVcdiffInfo(stream);
    lines.push_back("format: VCDIFF (xdelta)");
    lines.push_back(std::string("secondary compression: ") +
                    (info.secondary == 2 ? "LZMA" : "none"));
    if (!info.source_name.empty()) lines.push_back("made from: " + info.source_name);
    if (!info.target_name.empty()) lines.push_back("makes: " + info.target_name);
    // The raw header is shown only when no source name was read from it, so that the names are not
    // printed twice.
    if (info.source_name.empty() && !info.app_header.empty())
      lines.push_back("application header: " + info.app_header);
    lines.push_back("output size: " + Bytes(info.target_size));
    lines.push_back("reads the original up to: " + Bytes(info.source_needed));
    lines.push_back("windows: " + std::to_string(info.windows));
    // Zero windows must be tested first: the counts would then be equal, and the next branch would
    // claim checksums that do not exist.
    if (info.windows == 0) {
      lines.push_back("checks: nothing (the patch makes an empty file)");
    } else if (info.checked_windows == info.windows) {
      lines.push_back("checks: the Adler-32 of every window's bytes, as they are made");
    } else if (info.checked_windows > 0) {
      lines.push_back("checks: the Adler-32 of " + std::to_string(info.checked_windows) + " of " +
                      std::to_string(info.windows) + " windows");
    } else {
      lines.push_back("checks: nothing (no window carries a checksum; apply needs --force)");
    }
    return lines;
  }
  const PpfInfo info = ReadPpfInfo(stream);
  lines.push_back("format: PPF " + std::to_string(info.version) + ".0");
  lines.push_back("description: " + info.description);
  if (info.version == 3)
    lines.push_back(std::string("image type: ") +
                    (info.image_type == PpfImageType::kGi ? "GI" : "BIN"));
  // ReadPpfInfo sets the file size for version 2 alone, whose header stores it.
  if (info.file_size) lines.push_back("original size: " + Bytes(*info.file_size));
  lines.push_back("records: " + GroupedNumber(static_cast<uint64_t>(info.record_count)) +
                  ", changing " + Bytes(info.changed_bytes));
  lines.push_back("writes up to: " + Bytes(info.end));
  std::vector<std::string> checks;
  if (info.file_size) checks.push_back("the file size");
  if (info.block_check) {
    char where[32];
    // A version 2 header has no image type, so its block is at the BIN offset, printed as 0x9320.
    // Version 3 names its own type.
    std::snprintf(where, sizeof where, "0x%X",
                  static_cast<unsigned>(info.version == 2 ? PpfBlockOffset(PpfImageType::kBin)
                                                          : PpfBlockOffset(info.image_type)));
    checks.push_back(std::string("the 1024-byte block at ") + where);
  }
  if (info.undo) checks.push_back("the bytes it replaces (its undo data)");
  std::string text;
  for (size_t k = 0; k < checks.size(); ++k) text += (k == 0 ? "" : "; ") + checks[k];
  // Empty text means that the patch has neither a size, a block nor undo data to compare.
  lines.push_back("checks: " +
                  (text.empty() ? std::string("nothing (apply needs --force)") : text));
  if (info.version == 3)
    lines.push_back(std::string("undo data: ") +
                    (info.undo ? "yes (patch apply --undo takes it back)" : "no"));
  if (!info.file_id_diz.empty()) {
    lines.push_back("FILE_ID.DIZ:");
    std::string line;
    // Carriage returns are dropped, so CRLF and LF text give the same lines.
    for (char c : info.file_id_diz) {
      if (c == '\r') continue;
      if (c == '\n') {
        lines.push_back("  " + line);
        line.clear();
      } else {
        line += c;
      }
    }
    // Text that does not end in a newline still has its last line pending here.
    if (!line.empty()) lines.push_back("  " + line);
  }
  return lines;
}

}  // namespace binrepack
