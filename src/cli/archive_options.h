// Options shared by the archive commands (unpack, pack, list, verify, status, extract, replace).
#pragma once

#include <cstddef>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "archive/bin_archive.h"
#include "cli/disc_guard.h"
#include "cli/number_option.h"
#include "cli/quiet.h"
#include "io/error.h"
#include "io/ordered_work.h"
#include "io/utf8_path.h"

namespace binrepack::cli {

struct ArchiveOptions {
  bool quiet = false;
  size_t max_entries = kDefaultMaxEntries;
  int jobs = 0;  // 0: one thread per core
};

// --jobs N on the commands that work entry by entry (unpack, pack, verify, status).
inline void AddJobsOption(CLI::App* command, int& jobs) {
  AddWholeNumberOption(command, "-j,--jobs", jobs,
                       "Work on N entries at once (default: one per core; the output is the same "
                       "whatever N)",
                       1, kMaxJobs);
}

// --max-entries N on every archive command.
inline void AddMaxEntriesOption(CLI::App* command, size_t& max_entries) {
  AddWholeNumberOption(
      command, "--max-entries", max_entries,
      "Read archives of up to N entries (default " + std::to_string(kDefaultMaxEntries) + ")", 1,
      kMaxArchiveEntries);
}

// --max-entries N; -q on the commands that print names and a summary.
inline void AddArchiveOptions(CLI::App* command, ArchiveOptions& options, bool with_quiet) {
  AddMaxEntriesOption(command, options.max_entries);
  if (with_quiet) {
    AddQuietFlag(*command, options.quiet);
  }
}

// Refuses, unless `force`, a file that does not look like a BIN archive: "FILE does not look
// like a BIN archive: its first entry claims N bytes in a file of M", with the way past it.
inline void RefuseUnlikeArchiveUnlessForced(const std::string& archive, bool force) {
  if (force) return;
  try {
    RefuseUnlikeArchive(PathFromUtf8(archive));
  } catch (const NotBinArchiveError& e) {
    throw Error(std::string(e.what()) + " (--force reads it all the same)");
  }
}

// What every archive command refuses, unless `force`, before it reads ARCHIVE: a CD image
// (RefuseDiscImage) and a file that does not look like a BIN archive.
inline void RefuseUnlessArchive(const std::string& archive, bool force) {
  RefuseDiscImage(archive, force);
  RefuseUnlikeArchiveUnlessForced(archive, force);
}

// Prints an error the way every command does, with a hint where one helps.
inline void PrintError(const Error& error) {
  std::cerr << "binrepack: " << error.what() << "\n";
  if (dynamic_cast<const TooManyEntriesError*>(&error) != nullptr) {
    std::cerr << "binrepack: if it is one all the same, --max-entries N reads up to N entries\n";
  }
}

}  // namespace binrepack::cli
