// PPF patches: versions 1.0, 2.0 and 3.0 read and applied, 3.0 written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "io/stream.h"

namespace binrepack {

enum class PpfImageType : uint8_t { kBin = 0, kGi = 1 };

// Where the block check's 1024 bytes lie in the image.
constexpr int64_t kPpfBlockSize = 1024;
int64_t PpfBlockOffset(PpfImageType type);

struct PpfInfo {
  int version = 0;          // 1, 2 or 3
  std::string description;  // trailing spaces removed
  PpfImageType image_type = PpfImageType::kBin;
  bool block_check = false;
  std::array<uint8_t, kPpfBlockSize> block{};
  bool undo = false;
  std::optional<uint32_t> file_size;  // 2.0: the original file's size
  std::string file_id_diz;            // empty when there is none
  int64_t records_begin = 0;
  int64_t records_end = 0;
  int64_t record_count = 0;
  int64_t changed_bytes = 0;
  int64_t end = 0;  // the end of the last byte any record writes
};

// Reads the header, finds the FILE_ID.DIZ and walks every record, checking each against the
// patch's bounds; raises PatchError on a patch that cannot be read.
PpfInfo ReadPpfInfo(Stream& patch);

// True when `head` starts like a PPF patch.
bool LooksLikePpf(const uint8_t* head, size_t size);

struct PpfApplyOptions {
  bool force = false;  // apply although nothing can be checked
  bool undo = false;   // put back the bytes the patch replaced
};

struct PpfApplyReport {
  int version = 0;
  std::string checked;  // what was checked, for the user ("the block check", ...)
  int64_t records = 0;
  int64_t output_size = 0;
};

// Checks `target` against the patch (every check before anything is written), then copies it
// to `out` (from position 0) with the records applied, or with their undo data when
// `options.undo`. Raises WrongCopyError, NothingToCheckError or PatchError.
PpfApplyReport ApplyPpf(Stream& patch, Stream& target, Stream& out, const PpfApplyOptions& options);

struct PpfCreateOptions {
  std::string description;  // at most 50 bytes of printable ASCII
  PpfImageType image_type = PpfImageType::kBin;
  bool undo = false;
};

struct PpfCreateReport {
  int64_t records = 0;
  int64_t changed_bytes = 0;
  bool block_check = false;
};

// Writes to `patch` the PPF 3.0 patch that turns `original` into `modified`. A `modified`
// shorter than `original` raises Error (PPF cannot shrink a file).
PpfCreateReport CreatePpf(Stream& original, Stream& modified, Stream& patch,
                          const PpfCreateOptions& options);

// Empty when `text` can be a PPF description, else why not.
std::string PpfDescriptionProblem(const std::string& text);

}  // namespace binrepack
