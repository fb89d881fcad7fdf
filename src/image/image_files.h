// Files of TIM textures and their PNG pictures: reading whole files, safe writes, and the
// export and import of one TIM file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/tim.h"
#include "image/tim_png.h"
#include "io/safe_replace.h"

namespace binrepack {

std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path);

// The first `count` bytes of a regular file (all of it when it is shorter).
std::vector<uint8_t> ReadFileStart(const std::filesystem::path& path, size_t count);

// A file that claims to be a TIM (it begins with the ID) and is longer than kMaxTimFileSize:
// it is not read.
class TimTooLargeError : public Error {
 public:
  explicit TimTooLargeError(uint64_t file_size);
};

// Reads a TIM file, judging it by its first bytes before it is read whole: a file that is not
// regular, one too short for the header or whose ID is not the TIM's (TimFormatError, as Tim
// raises), and one longer than kMaxTimFileSize (TimTooLargeError) are refused after reading at
// most 8 bytes. Then the whole file is parsed and validated (TimFormatError).
Tim ReadTimFile(const std::filesystem::path& path);
// Raises what ReadTimFile raises for the file at `path`, reading only its first KiBs where the
// TIM's headers lie within them (a file of a well-formed TIM, or not, is judged without being
// read whole).
void CheckTimFile(const std::filesystem::path& path);
// The same for a file that may be something else: nothing when it does not begin with the TIM
// ID (only its first 8 bytes are read).
std::optional<Tim> ReadTimFileIfClaimed(const std::filesystem::path& path);

// Writes a file through a temporary file and a rename, creating it when it does not exist;
// flushed to the disk before the rename (SafeReplace), for files that hold the user's work.
// `sweep`: whether the file's stale temporary files are removed first (see SafeReplace).
void WriteFileSafely(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                     SafeReplace::Sweep sweep = SafeReplace::Sweep::kNow);

// Writes a file made from others (an exported PNG) through a temporary file and a rename, so
// its name never shows a partial file, without waiting for the disk: if the system goes down
// the file may be lost, but it can be made again from its source, which is not touched.
void WriteDerivedFile(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// "1 entry", "2 entries".
std::string CountText(size_t count, const char* one, const char* many);

// The picture file of a TIM: its name with the extension .png.
std::filesystem::path PngPathFor(const std::filesystem::path& tim_path);

// Refuses (TimImportError) a PNG whose header gives another size than the TIM's, before
// anything of the picture is decoded.
void CheckPictureSize(const Tim& tim, std::span<const uint8_t> png);

// What importing the PNG `png` into `tim` now would do, as an import without --palette.
struct PictureCheck {
  bool would_change = false;  // the import would change the TIM
  std::string refusal;        // the import would refuse it: why (empty otherwise)
  TimImportReport report;
};
PictureCheck CheckPicture(const Tim& tim, std::span<const uint8_t> png);

enum class ExportOutcome { kWritten, kUnchanged, kKept };

// Writes the PNG of `tim` to `png_path`. An existing file there is replaced only when it shows
// the TIM as it is (importing it would change nothing), or with `overwrite`; otherwise it is
// kept (kKept), since it may hold edits not imported yet. kUnchanged: it has these very bytes.
// A `png_path` that is the TIM file `tim_path` itself is refused (Error), whatever `overwrite`.
ExportOutcome ExportTim(const Tim& tim, const std::filesystem::path& tim_path, int palette,
                        const std::filesystem::path& png_path, bool overwrite,
                        std::vector<std::string>& warnings);

struct ImportOutcome {
  bool changed = false;
  int palette = 0;
  TimImportReport report;
};

// Imports the PNG at `png_path` into the TIM file `tim_path` with `palette` (or, without one,
// the palette ChoosePalette decides), rewriting the file safely when its bytes change. Raises
// Error (TimFormatError, PngError, TimImportError, file errors) when it does not go in.
ImportOutcome ImportIntoTimFile(const std::filesystem::path& png_path,
                                const std::filesystem::path& tim_path, std::optional<int> palette,
                                bool strict);
// The same for a TIM already read from `tim_path`; `sweep` as for WriteFileSafely.
ImportOutcome ImportIntoTimFile(const std::filesystem::path& png_path,
                                const std::filesystem::path& tim_path, Tim tim,
                                std::optional<int> palette, bool strict,
                                SafeReplace::Sweep sweep = SafeReplace::Sweep::kNow);

}  // namespace binrepack
