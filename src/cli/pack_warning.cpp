#include "cli/pack_warning.h"

#include <sstream>

#include "image/image_folder.h"
#include "image/pack_warning.h"

namespace binrepack::cli {

int WarnAboutNonTimEntries(const std::vector<PlannedFile>& files, std::ostream& out, int jobs) {
  std::vector<CompressedEntryFile> candidates;
  for (size_t k = 0; k < files.size(); ++k) {
    if (!files[k].compressed) continue;
    candidates.push_back({files[k].path, files[k].name, static_cast<int>(k + 1)});
  }
  const std::vector<NonTimFile> found = FindNonTimFiles(candidates, jobs);
  // Gathered and written at once: standard error passes on every piece by itself.
  std::ostringstream text;
  for (const NonTimFile& bad : found) {
    text << "binrepack: warning: " << bad.file.name << " goes into compressed entry "
         << bad.file.entry_number << " but is not a well-formed TIM: "
         << (bad.is_png ? "it is a PNG file (turn a picture into the TIM with 'binrepack tim "
                          "import')"
                        : bad.reason)
         << '\n';
  }
  out << text.str() << std::flush;
  return static_cast<int>(found.size());
}

int WarnAboutPicturesNotImported(const std::filesystem::path& folder,
                                 const std::vector<PlannedFile>& files, std::ostream& out) {
  std::vector<std::filesystem::path> paths;
  for (const PlannedFile& file : files) paths.push_back(file.path);
  const std::vector<PictureNotImported> found = FindPicturesNotImported(folder, paths);
  std::ostringstream text;
  for (const PictureNotImported& picture : found) {
    text << "binrepack: warning: edited picture not imported: " << picture.png_name << " ("
         << picture.name << " is packed as it is";
    if (picture.refusal.empty()) {
      text << "; 'binrepack images import' first puts the picture in";
    } else {
      text << "; tim import refuses the picture: " << picture.refusal;
    }
    text << ")\n";
  }
  out << text.str() << std::flush;
  return static_cast<int>(found.size());
}

}  // namespace binrepack::cli
