// Extract: chosen entries of an archive into a folder, each written as unpack writes it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/bin_archive.h"
#include "archive/observer.h"

namespace binrepack {

// The entry (0-based) that `wanted` names: its number in scan order (42) or its file name as
// unpack gives it (00042.tim). Anything else raises Error saying why.
size_t ResolveEntry(const std::vector<BinEntry>& entries, const std::string& wanted);

struct ExtractOptions {
  // Replaces files that hold something else than the entry; without it they are refused
  // (GuardRefusal) before anything is written.
  bool force = false;
  // The most entries the archive may have (TooManyEntriesError beyond).
  size_t max_entries = kDefaultMaxEntries;
};

// Writes the entries named by `wanted` (each once) into `folder`, named and filled as unpack
// writes them, and nothing else: no file list. Creates the folder's last level if missing.
// Every name is resolved and every existing file compared before anything is written; each
// file is written to a temporary file renamed into place, and a symbolic link of that name is
// replaced, never written through. The observer hears of each entry written.
void Extract(const std::filesystem::path& archive, const std::vector<std::string>& wanted,
             const std::filesystem::path& folder, ArchiveObserver& observer,
             const ExtractOptions& options);

}  // namespace binrepack
