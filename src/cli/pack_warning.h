// Pack's warning about files that go into compressed (TIM) entries but are not TIMs.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "archive/observer.h"

namespace binrepack::cli {

// Writes one warning line on `out` for every file of pack's plan that goes into a compressed
// entry but is not a well-formed TIM, naming the file and what is wrong (a PNG saved under the
// TIM's name is told as such). Files that cannot be read are left to pack to report. Returns
// the number of warnings. The first ten files are named, the rest counted on one more line.
// The files are read on `jobs` threads (0: one per core).
int WarnAboutNonTimEntries(const std::vector<PlannedFile>& files, std::ostream& out, int jobs = 0);

// The same warning for one file that goes into the compressed entry `entry_number` (replace).
int WarnAboutNonTimFile(const std::filesystem::path& path, const std::string& name,
                        int entry_number, std::ostream& out);
// Writes one warning line on `out` for every picture NAME.png of `folder` that is an edit not
// imported into its TIM (importing it now would change the TIM, or the import refuses it):
// pack packs the TIM as it is. Returns the number of warnings. The files are looked at on
// `jobs` threads, as pack's own are.
int WarnAboutPicturesNotImported(const std::filesystem::path& folder,
                                 const std::vector<PlannedFile>& files, std::ostream& out,
                                 int jobs = 1);

}  // namespace binrepack::cli
