// Patches as files: made from two files, applied to one (through a temporary file, so that the
// target is untouched unless every check passes), described.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "patch/ppf.h"

namespace binrepack {

enum class PatchFormat { kVcdiff, kPpf };

// The format a patch file's name asks for (.xdelta, .vcdiff, .ppf), if any.
std::optional<PatchFormat> PatchFormatOfName(const std::filesystem::path& patch);
// The format of a patch's bytes; raises PatchError when it is neither.
PatchFormat PatchFormatOfFile(const std::filesystem::path& patch);
const char* PatchFormatName(PatchFormat format);

struct CreatePatchOptions {
  PatchFormat format = PatchFormat::kVcdiff;
  bool secondary = true;    // VCDIFF: LZMA on the sections
  std::string description;  // PPF
  PpfImageType image_type = PpfImageType::kBin;
  bool undo = false;  // PPF: carry the bytes replaced
};

struct CreatePatchResult {
  int64_t patch_size = 0;
  int64_t changed = 0;      // bytes the patch carries (VCDIFF: added, PPF: changed)
  bool block_check = true;  // PPF: whether the original was large enough to hold the block
};

// Writes PATCH (through a temporary file) from ORIGINAL and MODIFIED.
CreatePatchResult CreatePatchFile(const std::filesystem::path& original,
                                  const std::filesystem::path& modified,
                                  const std::filesystem::path& patch,
                                  const CreatePatchOptions& options);

struct ApplyPatchOptions {
  bool force = false;
  bool undo = false;
  bool keep_original = true;  // without OUT: keep TARGET as TARGET.orig
};

struct ApplyPatchResult {
  PatchFormat format = PatchFormat::kVcdiff;
  std::string checked;  // what was checked; empty when nothing was (forced)
  int64_t output_size = 0;
  std::filesystem::path written;
  std::optional<std::filesystem::path> original_kept;
};

// Applies PATCH to TARGET, writing OUT, or TARGET's own place when `out` is empty.
ApplyPatchResult ApplyPatchFile(const std::filesystem::path& patch,
                                const std::filesystem::path& target,
                                const std::filesystem::path& out, const ApplyPatchOptions& options);

// What `patch info` prints: one "name: value" line each, then a FILE_ID.DIZ if there is one.
std::vector<std::string> DescribePatchFile(const std::filesystem::path& patch);

}  // namespace binrepack
