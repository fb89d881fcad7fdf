// binrepack unpack ARCHIVE [FOLDER] and binrepack list ARCHIVE.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "archive/bin_archive.h"
#include "archive/entry_content.h"
#include "archive/guards.h"
#include "archive/unpack.h"
#include "cli/command.h"
#include "cli/progress.h"
#include "io/error.h"
#include "io/stream.h"

namespace binrepack::cli {
namespace {

// Prints each finished entry on standard output and keeps the progress line below them.
class UnpackPrinter final : public ArchiveObserver {
 public:
  UnpackPrinter(ProgressLine& progress, const std::vector<BinEntry>& entries)
      : progress_(progress), entries_(entries) {
    for (const auto& entry : entries_) total_bytes_ += entry.size;
  }

  void EntryCompleted(const std::string& name, int number, int count) override {
    completed_ = number;
    if (number >= 1 && number <= static_cast<int>(entries_.size())) {
      done_bytes_ += entries_[number - 1].size;
    }
    progress_.Clear();
    std::cout << name << '\n' << std::flush;
    progress_.Update(number, count, done_bytes_, total_bytes_, "");
  }

  int completed() const { return completed_; }

 private:
  ProgressLine& progress_;
  const std::vector<BinEntry>& entries_;
  uint64_t total_bytes_ = 0;
  uint64_t done_bytes_ = 0;
  int completed_ = 0;
};

// The entries as a scan sees them, for progress and error context; empty when the archive
// cannot be read (unpack then reports why).
std::vector<BinEntry> TryScan(const std::string& archive) {
  try {
    FileStream stream(archive, FileMode::kOpenReadShared);
    return ScanBinArchive(stream);
  } catch (const Error&) {
    return {};
  }
}

void RunUnpack(const std::string& archive, std::string folder, const UnpackOptions& options) {
  if (folder.empty()) folder = archive + "_extract";
  const std::vector<BinEntry> entries = TryScan(archive);
  ProgressLine progress;
  UnpackPrinter printer(progress, entries);
  try {
    Unpack(archive, folder, printer, options);
  } catch (const GuardRefusal& e) {
    progress.Clear();
    std::cerr << "binrepack: " << e.what() << " (--force replaces them)\n";
    SetExitStatus(kExitFailure);
    return;
  } catch (const Error& e) {
    progress.Clear();
    std::cerr << "binrepack: " << e.what() << "\n";
    // Open and create errors name their file; for the others, say where the run stopped.
    const bool names_file = dynamic_cast<const FileOpenError*>(&e) != nullptr ||
                            dynamic_cast<const FileCreateError*>(&e) != nullptr;
    const int failed = printer.completed() + 1;
    if (!names_file && failed <= static_cast<int>(entries.size())) {
      std::cerr << "binrepack: stopped at entry " << failed << " of " << entries.size() << " ("
                << entries[failed - 1].name << "); ";
      if (printer.completed() == 0) {
        std::cerr << "no entry before it was written\n";
      } else {
        std::cerr << (printer.completed() == 1
                          ? "the entry"
                          : "the " + std::to_string(printer.completed()) + " entries")
                  << " before it " << (printer.completed() == 1 ? "is" : "are") << " in " << folder
                  << "\n";
      }
    }
    SetExitStatus(kExitFailure);
    return;
  }
  progress.Clear();
  std::cout << "Complete!\n" << std::flush;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void RunList(const std::string& archive, bool json) {
  FileStream stream(archive, FileMode::kOpenReadShared);
  const std::vector<BinEntry> entries = ScanBinArchive(stream);
  const int64_t archive_size = stream.Size();
  uint64_t compressed_bytes = 0, raw_bytes = 0;
  int compressed_count = 0;
  for (const auto& entry : entries) {
    if (IsCompressedEntry(entry.kind, entry.info)) {
      ++compressed_count;
      compressed_bytes += entry.size;
    } else {
      raw_bytes += entry.size;
    }
  }
  const int raw_count = static_cast<int>(entries.size()) - compressed_count;
  auto past_end = [archive_size](const BinEntry& entry) {
    return int64_t{entry.offset} + kBinEntryHeaderSize + entry.size > archive_size;
  };
  // Each entry's unpacked size, compressed entries inflated into nothing.
  std::vector<EntryPreview> previews;
  previews.reserve(entries.size());
  for (const auto& entry : entries) previews.push_back(PreviewEntry(stream, entry));
  auto unpacked = [&previews](size_t i) {
    return previews[i].whole ? std::to_string(previews[i].unpacked_size) : std::string();
  };

  if (json) {
    std::cout << "{\n  \"archive\": " << JsonString(archive)
              << ",\n  \"archive_size\": " << archive_size << ",\n  \"entries\": [";
    for (size_t i = 0; i < entries.size(); ++i) {
      const auto& entry = entries[i];
      std::cout << (i ? ",\n" : "\n") << "    {\"index\": " << i + 1
                << ", \"offset\": " << entry.offset << ", \"kind\": " << int{entry.kind}
                << ", \"info\": " << entry.info << ", \"size\": " << entry.size
                << ", \"unpacked_size\": " << (previews[i].whole ? unpacked(i) : "null")
                << ", \"name\": " << JsonString(entry.name) << ", \"compressed\": "
                << (IsCompressedEntry(entry.kind, entry.info) ? "true" : "false")
                << ", \"past_end\": " << (past_end(entry) ? "true" : "false") << "}";
    }
    std::cout << (entries.empty() ? "],\n" : "\n  ],\n") << "  \"count\": " << entries.size()
              << ",\n  \"compressed_count\": " << compressed_count
              << ",\n  \"compressed_bytes\": " << compressed_bytes
              << ",\n  \"raw_count\": " << raw_count << ",\n  \"raw_bytes\": " << raw_bytes
              << "\n}\n";
    return;
  }

  std::printf("%7s  %-8s  %4s  %-4s  %10s  %10s  %-12s  %s\n", "index", "offset", "kind", "info",
              "size", "unpacked", "name", "compressed");
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    const char* note = past_end(entry)      ? "  (runs past the end of the archive)"
                       : !previews[i].whole ? "  (does not decode)"
                                            : "";
    std::printf("%7zu  %08X  %4u  %04X  %10u  %10s  %-12s  %s%s\n", i + 1,
                static_cast<unsigned>(entry.offset), unsigned{entry.kind}, unsigned{entry.info},
                static_cast<unsigned>(entry.size), previews[i].whole ? unpacked(i).c_str() : "?",
                entry.name.c_str(), IsCompressedEntry(entry.kind, entry.info) ? "yes" : "no", note);
  }
  std::printf("%zu entries, %llu bytes: %d compressed (%llu bytes), %d raw (%llu bytes)\n",
              entries.size(), static_cast<unsigned long long>(compressed_bytes + raw_bytes),
              compressed_count, static_cast<unsigned long long>(compressed_bytes), raw_count,
              static_cast<unsigned long long>(raw_bytes));
  std::fflush(stdout);
}

const CommandRegistrar kUnpack(10, [](CLI::App& app) {
  auto* command = app.add_subcommand(
      "unpack", "Write every entry of ARCHIVE into FOLDER, with the file list _filelist.txt");
  auto archive = std::make_shared<std::string>();
  auto folder = std::make_shared<std::string>();
  command->add_option("ARCHIVE", *archive, "The BIN archive")->required();
  command->add_option("FOLDER", *folder, "The output folder (default: ARCHIVE_extract)");
  auto force = std::make_shared<bool>(false);
  command->add_flag("--force", *force, "Replace entry files that hold edits");
  command->callback(
      [archive, folder, force] { RunUnpack(*archive, *folder, UnpackOptions{.force = *force}); });
});

const CommandRegistrar kList(30, [](CLI::App& app) {
  auto* command = app.add_subcommand("list", "List the entries of ARCHIVE without unpacking it");
  auto archive = std::make_shared<std::string>();
  auto json = std::make_shared<bool>(false);
  command->add_option("ARCHIVE", *archive, "The BIN archive")->required();
  command->add_flag("--json", *json, "Print the list as JSON");
  command->callback([archive, json] { RunList(*archive, *json); });
});

}  // namespace
}  // namespace binrepack::cli
