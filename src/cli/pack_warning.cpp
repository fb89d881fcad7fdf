#include "cli/pack_warning.h"

#include <algorithm>

#include "archive/listed_name.h"
#include "cli/image_files.h"
#include "image/png.h"
#include "image/tim.h"
#include "io/error.h"
#include "io/stream.h"

namespace binrepack::cli {

namespace fs = std::filesystem;

namespace {

// Why the file is not a well-formed TIM; empty when it is one, or cannot be read (pack reports
// that itself).
std::string NotATimReason(const fs::path& file) {
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return {};
  std::vector<uint8_t> bytes;
  try {
    bytes = ReadWholeFile(file);
  } catch (const Error&) {
    return {};
  }
  if (HasPngSignature(bytes)) {
    return "it is a PNG file (turn a picture into the TIM with 'binrepack tim import')";
  }
  try {
    Tim tim(std::move(bytes));
  } catch (const TimFormatError& e) {
    return e.what();
  }
  return {};
}

void Warn(std::ostream& out, const std::string& name, size_t number, const std::string& reason) {
  out << "binrepack: warning: " << name << " goes into compressed entry " << number
      << " but is not a well-formed TIM: " << reason << '\n';
}

}  // namespace

int WarnAboutNonTimEntries(const std::vector<PlannedFile>& files, std::ostream& out) {
  int warnings = 0;
  for (size_t k = 0; k < files.size(); ++k) {
    if (!files[k].compressed) continue;
    const std::string reason = NotATimReason(files[k].path);
    if (reason.empty()) continue;
    ++warnings;
    Warn(out, files[k].name, k + 1, reason);
  }
  out << std::flush;
  return warnings;
}

}  // namespace binrepack::cli
