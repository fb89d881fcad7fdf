/*
 * Warns about files that a pack would take in but that probably are not what the user meant:
 * non-TIMs bound for compressed entries, and edited pictures not yet imported. Each warning
 * function builds the list its finder needs, lets the finder examine the files, and formats what
 * comes back. The text is gathered and written in one go, and the number of findings is returned.
 * Nothing here stops a pack.
 */
#include "cli/pack_warning.h"

#include <sstream>

#include "image/image_folder.h"
#include "image/pack_warning.h"

namespace binrepack::cli {

namespace {

// Files named one by one in the warning; the rest are counted.
constexpr size_t kMaxNamedFiles = 10;

// Returns the number of files found, not of lines written: 13 files give 11 lines and the result
// 13.
int PrintWarnings(const std::vector<NonTimFile>& found, std::ostream& out) {
  // Gathered and written at once: standard error passes on every piece by itself.
  std::ostringstream text;
  for (size_t i = 0; i < found.size() && i < kMaxNamedFiles; ++i) {
    const NonTimFile& bad = found[i];
    text << "binrepack: warning: " << bad.file.name << " goes into compressed entry "
         << bad.file.entry_number << " but is not a well-formed TIM: "
         << (bad.is_png ? "it is a PNG file (turn a picture into the TIM with 'binrepack tim "
                          "import')"
                        : bad.reason)
         << '\n';
  }
  // With 13 found the line speaks of 3 more files, with 11 of "1 more file goes", hence the
  // singular forms.
  if (found.size() > kMaxNamedFiles) {
    const size_t rest = found.size() - kMaxNamedFiles;
    text << "binrepack: warning: " << rest << (rest == 1 ? " more file goes" : " more files go")
         << " into compressed entries but " << (rest == 1 ? "is not a" : "are not")
         << " well-formed TIM" << (rest == 1 ? "" : "s") << '\n';
  }
  out << text.str() << std::flush;
  return static_cast<int>(found.size());
}

}  // namespace

int WarnAboutNonTimEntries(const std::vector<PlannedFile>& files, std::ostream& out, int jobs) {
  std::vector<CompressedEntryFile> candidates;
  // The entry number is the position in the whole plan, counted from 1. Raw entries are skipped
  // but still counted: if only the second file is compressed, it is reported as entry 2.
  for (size_t k = 0; k < files.size(); ++k) {
    if (!files[k].compressed) continue;
    candidates.push_back({files[k].path, files[k].name, static_cast<int>(k + 1)});
  }
  return PrintWarnings(FindNonTimFiles(candidates, jobs), out);
}

int WarnAboutNonTimFile(const std::filesystem::path& path, const std::string& name,
                        int entry_number, std::ostream& out) {
  return PrintWarnings(FindNonTimFiles({{path, name, entry_number}}, 1), out);
}

int WarnAboutPicturesNotImported(const std::filesystem::path& folder,
                                 const std::vector<PlannedFile>& files, std::ostream& out,
                                 int jobs) {
  std::vector<std::filesystem::path> paths;
  // Every planned file is passed on, raw or compressed, unlike in the TIM warning.
  for (const PlannedFile& file : files) paths.push_back(file.path);
  const std::vector<PictureNotImported> found = FindPicturesNotImported(folder, paths, jobs);
  std::ostringstream text;
  for (const PictureNotImported& picture : found) {
    text << "binrepack: warning: edited picture not imported: " << picture.png_name << " ("
         << picture.name << " is packed as it is";
    // An empty refusal means the import would accept the picture, so the user is pointed to it;
    // otherwise the reason is shown.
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
