#include "image/image_files.h"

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

std::vector<uint8_t> ReadWholeFile(const fs::path& path) {
  // A FIFO or a device would block or never end: only regular files are read.
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    throw FileOpenError(path.string(), "not a regular file");
  }
  FileStream file(path.string(), FileMode::kOpenReadShared);
  std::vector<uint8_t> bytes(static_cast<size_t>(file.Size()));
  file.ReadExact(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

void WriteFileSafely(const fs::path& path, std::span<const uint8_t> bytes) {
  SafeReplace replace(path, SafeReplace::IfMissing::kCreate);
  replace.Output().WriteExact(bytes.data(), static_cast<int64_t>(bytes.size()));
  replace.Commit();
}

void WriteDerivedFile(const fs::path& path, std::span<const uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::random_device seed;
  std::mt19937_64 random(static_cast<uint64_t>(seed()) << 32 ^ seed());
  fs::path temporary;
  std::FILE* file = nullptr;
  for (int attempt = 0; attempt < 100 && !file; ++attempt) {
    std::string suffix;
    for (uint64_t bits = random(), i = 0; i < 12; ++i, bits >>= 4) suffix += kDigits[bits & 15];
    temporary = path;
    temporary += "." + suffix + ".tmp";
    // "x": never takes over a file that exists.
    file = std::fopen(temporary.string().c_str(), "wbx");
    if (!file && errno != EEXIST) break;
  }
  if (!file) throw FileCreateError(temporary.string(), std::strerror(errno));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool closed = std::fclose(file) == 0;
  std::error_code error;
  if (!written || !closed) {
    fs::remove(temporary, error);
    throw StreamWriteError();
  }
  fs::rename(temporary, path, error);
  if (error) {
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
  return ImportIntoTimFile(png_path, tim_path, Tim(ReadWholeFile(tim_path)), palette, strict);
}

ImportOutcome ImportIntoTimFile(const fs::path& png_path, const fs::path& tim_path, Tim tim,
                                std::optional<int> palette, bool strict) {
  const std::vector<uint8_t> bytes = ReadWholeFile(png_path);
  // The header's size first: only a picture of the TIM's size is decoded.
  CheckPictureSize(tim, bytes);
  const PngImage picture = DecodePng(bytes);
  ImportOutcome outcome;
  outcome.palette = ChoosePalette(tim, picture, palette);
  const Tim original = tim;
  outcome.report = ImportPng(tim, picture, outcome.palette, strict);
  outcome.changed = tim.Bytes() != original.Bytes();
  if (outcome.changed) WriteFileSafely(tim_path, tim.Bytes());
  return outcome;
}

}  // namespace binrepack
