#include "image/pack_warning.h"

#include <string_view>
#include <system_error>
#include <utility>

#include "image/image_files.h"
#include "image/png.h"
#include "image/tim.h"
#include "io/error.h"

namespace binrepack {

namespace fs = std::filesystem;

std::vector<NonTimFile> FindNonTimFiles(const std::vector<CompressedEntryFile>& files) {
  std::vector<NonTimFile> found;
  for (const CompressedEntryFile& file : files) {
    std::error_code error;
    if (!fs::is_regular_file(file.path, error)) continue;
    std::vector<uint8_t> bytes;
    try {
      bytes = ReadWholeFile(file.path);
    } catch (const Error&) {
      continue;
    }
    if (HasPngSignature(bytes)) {
      found.push_back({file, true, ""});
      continue;
    }
    try {
      Tim tim(std::move(bytes));
    } catch (const TimFormatError& e) {
      // The caller says "is not a well-formed TIM"; the error's own opening says it too.
      std::string reason = e.what();
      constexpr std::string_view kOpening = "not a well-formed TIM: ";
      if (reason.starts_with(kOpening)) reason.erase(0, kOpening.size());
      found.push_back({file, false, std::move(reason)});
    }
  }
  return found;
}

}  // namespace binrepack
