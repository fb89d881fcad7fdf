#include "image/image_files.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

#include "image/png.h"
#include "io/error.h"
#include "io/safe_replace.h"
#include "io/stream.h"

namespace binrepack {

namespace fs = std::filesystem;

namespace {

// An existing PNG longer than this is not read to be compared with an export: a TIM holds at
// most 16 MiB of pixels, 32 MiB as RGBA, and a PNG of them is not much longer.
constexpr uintmax_t kMaxComparedPngSize = uintmax_t{64} << 20;

// A FIFO or a device would block or never end: only regular files are read.
FileStream OpenRegularFile(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    throw FileOpenError(path.string(), "not a regular file");
  }
  return FileStream(path.string(), FileMode::kOpenReadShared);
}

// The TIM in the file at `path`, or nothing when it does not begin with the ID and `claimed`
// is asked for (otherwise that raises the TIM's error).
std::optional<Tim> ReadTim(const fs::path& path, bool claimed) {
  FileStream file = OpenRegularFile(path);
  const auto size = static_cast<uint64_t>(file.Size());
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(size, kTimHeaderSize)));
  file.ReadExact(bytes.data(), static_cast<int64_t>(bytes.size()));
  if (claimed && !Tim::HasTimId(bytes)) return std::nullopt;
  CheckTimStart(bytes, size);
  if (size > kMaxTimFileSize) throw TimTooLargeError(size);
  bytes.resize(static_cast<size_t>(size));
  file.ReadExact(bytes.data() + kTimHeaderSize, static_cast<int64_t>(size - kTimHeaderSize));
  return Tim(std::move(bytes));
}

}  // namespace

void CheckTimFile(const fs::path& path) {
  // Palettes included, the headers of nearly every TIM lie in its first KiB.
  constexpr uint64_t kHead = 4096;
  FileStream file = OpenRegularFile(path);
  const auto size = static_cast<uint64_t>(file.Size());
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min(size, kHead)));
  file.ReadExact(bytes.data(), static_cast<int64_t>(bytes.size()));
  CheckTimStart(bytes, size);
  if (size > kMaxTimFileSize) throw TimTooLargeError(size);
  if (CheckTimLayout(bytes, size)) return;
  // A palette block longer than what was read: the image block's header is further on.
  const size_t read = bytes.size();
  bytes.resize(static_cast<size_t>(size));
  file.ReadExact(bytes.data() + read, static_cast<int64_t>(size - read));
  CheckTimLayout(bytes, size);
}

std::vector<uint8_t> ReadWholeFile(const fs::path& path) {
  FileStream file = OpenRegularFile(path);
  std::vector<uint8_t> bytes(static_cast<size_t>(file.Size()));
  file.ReadExact(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

std::vector<uint8_t> ReadFileStart(const fs::path& path, size_t count) {
  FileStream file = OpenRegularFile(path);
  std::vector<uint8_t> bytes(
      static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(file.Size()), count)));
  file.ReadExact(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

TimTooLargeError::TimTooLargeError(uint64_t file_size)
    : Error("the file is " + std::to_string(file_size) + " bytes long, more than the " +
            std::to_string(kMaxTimFileSize >> 20) + " MiB (" + std::to_string(kMaxTimFileSize) +
            " bytes) read as a TIM: no TIM comes near that (the console's video memory holds "
            "1 MiB), so it is not read") {}

Tim ReadTimFile(const fs::path& path) { return *ReadTim(path, false); }

std::optional<Tim> ReadTimFileIfClaimed(const fs::path& path) { return ReadTim(path, true); }

void WriteFileSafely(const fs::path& path, std::span<const uint8_t> bytes,
                     SafeReplace::Sweep sweep) {
  SafeReplace replace(path, SafeReplace::IfMissing::kCreate, SafeReplace::Kind::kKeptFile, sweep);
  replace.Output().WriteExact(bytes.data(), static_cast<int64_t>(bytes.size()));
  replace.Commit();
}

void WriteDerivedFile(const fs::path& path, std::span<const uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::random_device seed;
  // Two draws fill the high and low halves of the 64-bit seed; the shift binds tighter than the
  // xor.
  std::mt19937_64 random(static_cast<uint64_t>(seed()) << 32 ^ seed());
  fs::path temporary;
  std::FILE* file = nullptr;
  for (int attempt = 0; attempt < 100 && !file; ++attempt) {
    std::string suffix;
    // Takes four bits per digit, so the 12 digits use 48 of the 64 random bits.
    for (uint64_t bits = random(), i = 0; i < 12; ++i, bits >>= 4) suffix += kDigits[bits & 15];
    // The temporary lies in the target's own folder, which lets the rename below stay within one
    // file system.
    temporary = path;
    temporary += "." + suffix + ".tmp";
    // "x": never takes over a file that exists.
    file = std::fopen(temporary.string().c_str(), "wbx");
    // A name already taken is worth another draw; any other error, such as a missing folder, would
    // come back each time.
    if (!file && errno != EEXIST) break;
  }
  if (!file) throw FileCreateError(temporary.string(), std::strerror(errno));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Closed even after a short write. fclose flushes what is still buffered, so its failure counts
  // as a failed write too.
  const bool closed = std::fclose(file) == 0;
  std::error_code error;
  if (!written || !closed) {
    fs::remove(temporary, error);
    throw StreamWriteError();
  }
  fs::rename(temporary, path, error);
  if (error) {
    // A second error code, so that the cleanup does not overwrite the rename's error reported
    // below.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw FileCreateError(path.string(), error.message());
  }
}

std::string CountText(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

fs::path PngPathFor(const fs::path& tim_path) {
  fs::path png = tim_path;
  png.replace_extension(".png");
  return png;
}

void CheckPictureSize(const Tim& tim, std::span<const uint8_t> png) {
  const PngSize size = ReadPngSize(png);
  if (size.width != uint32_t(tim.Width()) || size.height != uint32_t(tim.Height())) {
    throw TimImportError("the picture is " + std::to_string(size.width) + " x " +
                         std::to_string(size.height) + " pixels, the TIM is " +
                         std::to_string(tim.Width()) + " x " + std::to_string(tim.Height()) +
                         ": a picture of another size would move the texture in VRAM");
  }
}

PictureCheck CheckPicture(const Tim& tim, std::span<const uint8_t> png) {
  PictureCheck check;
  try {
    CheckPictureSize(tim, png);
    const PngImage picture = DecodePng(png);
    Tim copy = tim;
    check.report = ImportPng(copy, picture, ChoosePalette(tim, picture, std::nullopt), false);
    check.would_change = check.report.Changes();
  } catch (const Error& e) {
    check.refusal = e.what();
  }
  return check;
}

ExportOutcome ExportTim(const Tim& tim, const fs::path& tim_path, int palette,
                        const fs::path& png_path, bool overwrite,
                        std::vector<std::string>& warnings) {
  const std::vector<uint8_t> png = EncodePng(TimToPng(tim, palette, &warnings));
  std::error_code error;
  if (fs::exists(png_path, error)) {
    if (png_path == tim_path || fs::equivalent(png_path, tim_path, error)) {
      throw Error("the picture would replace the TIM file itself: " + png_path.string());
    }
    if (!fs::is_regular_file(png_path, error)) {
      throw Error(png_path.string() + " exists and is not a regular file; it is left alone");
    }
    // A file far larger than any picture of a TIM is not read to be compared: it shows
    // something else, or holds more than the picture.
    const uintmax_t existing_size = fs::file_size(png_path, error);
    if (!error && existing_size > kMaxComparedPngSize) {
      if (!overwrite) return ExportOutcome::kKept;
      WriteDerivedFile(png_path, png);
      return ExportOutcome::kWritten;
    }
    std::vector<uint8_t> existing;
    try {
      existing = ReadWholeFile(png_path);
    } catch (const Error&) {
      if (!overwrite) return ExportOutcome::kKept;
    }
    if (existing == png) return ExportOutcome::kUnchanged;
    if (!overwrite) {
      // Replaced only when importing it would leave the TIM as it is.
      const PictureCheck check = CheckPicture(tim, existing);
      if (!check.refusal.empty() || check.would_change) return ExportOutcome::kKept;
    }
  }
  WriteDerivedFile(png_path, png);
  return ExportOutcome::kWritten;
}

ImportOutcome ImportIntoTimFile(const fs::path& png_path, const fs::path& tim_path,
                                std::optional<int> palette, bool strict) {
  return ImportIntoTimFile(png_path, tim_path, ReadTimFile(tim_path), palette, strict);
}

ImportOutcome ImportIntoTimFile(const fs::path& png_path, const fs::path& tim_path, Tim tim,
                                std::optional<int> palette, bool strict, SafeReplace::Sweep sweep) {
  const std::vector<uint8_t> bytes = ReadWholeFile(png_path);
  // The header's size first: only a picture of the TIM's size is decoded.
  CheckPictureSize(tim, bytes);
  const PngImage picture = DecodePng(bytes);
  ImportOutcome outcome;
  outcome.palette = ChoosePalette(tim, picture, palette);
  const Tim original = tim;
  outcome.report = ImportPng(tim, picture, outcome.palette, strict);
  outcome.changed = tim.Bytes() != original.Bytes();
  if (outcome.changed) WriteFileSafely(tim_path, tim.Bytes(), sweep);
  return outcome;
}

}  // namespace binrepack
