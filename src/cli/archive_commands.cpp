// binrepack unpack ARCHIVE [FOLDER] and binrepack list ARCHIVE.
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/bin_archive.h"
#include "archive/entry_content.h"
#include "archive/guards.h"
#include "archive/listed_name.h"
#include "archive/unpack.h"
#include "cli/archive_options.h"
#include "cli/command.h"
#include "cli/interrupt.h"
#include "cli/json_text.h"
#include "cli/progress.h"
#include "cli/quiet.h"
#include "image/tim.h"
#include "io/error.h"
#include "io/ordered_work.h"
#include "io/stream.h"
#include "io/stream_section.h"
#include "io/utf8_path.h"

namespace binrepack::cli {
namespace {

// Bytes of each entry kept for its TIM headers: enough for a palette block of several
// 256-colour palettes before the image block's header.
constexpr size_t kListHeadSize = 4096;

// Prints each finished entry on standard output and keeps the progress line below them.
class UnpackPrinter final : public ArchiveObserver {
 public:
  UnpackPrinter(ProgressLine& progress, bool quiet) : progress_(progress), quiet_(quiet) {}

  void Planned(const std::vector<uint64_t>& entry_bytes) override {
    planned_ = true;
    count_ = entry_bytes.size();
  }

  void EntryFinished(const EntryDone& done) override {
    // Set before the quiet test, so RunUnpack can tell how far a failed run got under -q too.
    completed_ = done.number;
    if (quiet_) return;
    // The progress text is wiped before the name is printed and drawn again after the flush; in
    // another order the two would mix on a terminal.
    progress_.Clear();
    std::cout << DisplayName(done.name) << '\n' << std::flush;
    progress_.Update(done.number, done.count, done.bytes_done, done.bytes_total, "");
  }

  bool StopRequested() override { return InterruptGuard::Interrupted(); }

  void Warning(const std::string& message) override { PrintWarning(progress_, message); }

  bool planned() const { return planned_; }
  int completed() const { return completed_; }
  size_t count() const { return count_; }

 private:
  // Held by reference: the progress line must outlive the printer, which RunUnpack ensures by
  // declaring it first.
  ProgressLine& progress_;
  bool quiet_;
  bool planned_ = false;
  size_t count_ = 0;
  int completed_ = 0;
};

void RunUnpack(const std::string& archive, std::string folder, const ArchiveOptions& options,
               bool force) {
  if (folder.empty()) folder = archive + "_extract";
  ProgressLine progress(!options.quiet && StderrIsTerminal());
  UnpackPrinter printer(progress, options.quiet);
  try {
    InterruptGuard guard;
    UnpackOptions unpack_options;
    unpack_options.force = force;
    unpack_options.max_entries = options.max_entries;
    unpack_options.jobs = options.jobs;
    Unpack(PathFromUtf8(archive), PathFromUtf8(folder), printer, unpack_options);
  } catch (const GuardRefusal& e) {
    progress.Clear();
    std::cerr << "binrepack: " << e.what() << " (--force replaces them)\n";
    SetExitStatus(kExitFailure);
    return;
  } catch (const Error& e) {
    progress.Clear();
    PrintError(e);
    // Once entries were written, say where what was finished is.
    const int done = printer.completed();
    // completed() is the number of the last entry reported, not a tally, so "the first N" holds
    // because entries are reported in order. After 3 of 10 the line reads "the first 3 entries of
    // 10 are in" and the folder; a failure before the first entry finishes prints no such line.
    if (printer.planned() && done > 0) {
      std::cerr << "binrepack: "
                << (done == 1 ? std::string("the first entry")
                              : "the first " + std::to_string(done) + " entries")
                << " of " << printer.count() << (done == 1 ? " is" : " are") << " in " << folder
                << "\n";
    }
    SetExitStatus(kExitFailure);
    return;
  }
  progress.Clear();
  if (!options.quiet) std::cout << "Complete!\n" << std::flush;
}

// What list shows of each entry beyond its header: its unpacked size, compressed entries
// inflated into nothing, and what its first bytes tell when they are a TIM's headers; only
// these are kept, not the bytes.
struct ListRow {
  // False when the entry could not be previewed in full; unpacked_size is then not shown and tim
  // stays empty.
  bool whole = false;
  uint64_t unpacked_size = 0;
  std::optional<TimHeaderInfo> tim;
};

// The archive's entries as list shows them, and its totals.
struct ListedArchive {
  ScannedArchive scanned;
  std::vector<ListRow> rows;
  // The byte totals add up the sizes recorded in the headers, not the unpacked sizes, and include
  // entries that run past the end.
  uint64_t compressed_bytes = 0;
  uint64_t raw_bytes = 0;
  int compressed_count = 0;
  int raw_count = 0;

  bool PastEnd(const BinEntry& entry) const {
    // The sum is made in 64 bits, as offset plus size can exceed 32. The comparison is strict: an
    // entry whose last byte is the file's last byte is inside.
    return int64_t{entry.offset} + kBinEntryHeaderSize + entry.size > scanned.size;
  }
  std::string Unpacked(size_t i) const {
    return rows[i].whole ? std::to_string(rows[i].unpacked_size) : std::string();
  }
};

ListedArchive ReadForList(const std::string& archive, size_t max_entries) {
  ListedArchive listed;
  listed.scanned = OpenAndScan(PathFromUtf8(archive), FileMode::kOpenReadShared, max_entries);
  const std::vector<BinEntry>& entries = listed.scanned.entries;
  for (const auto& entry : entries) {
    if (IsCompressedEntry(entry.kind, entry.info)) {
      ++listed.compressed_count;
      listed.compressed_bytes += entry.size;
    } else {
      listed.raw_bytes += entry.size;
    }
  }
  // Derived by subtraction, so the two counts add up to the entry count: 10 entries with 7
  // compressed leave 3 raw.
  listed.raw_count = static_cast<int>(entries.size()) - listed.compressed_count;
  // The entries are inflated on every core, each worker reading the archive through a view of
  // its own (positional reads); the rows are kept in entry order.
  FileStream& file = *listed.scanned.file;
  const int64_t file_size = listed.scanned.size;
  struct ListWorker {
    // Empty until the worker's first entry, because a section needs the file and its size, which a
    // default-made worker lacks.
    std::optional<FileSection> archive;
  };
  OrderedWorkSettings settings;
  // list has no --jobs option, so it passes 0, one thread per core. The window follows from the
  // result: 8 jobs allow 32 entries in flight, which limits the previews waiting for an earlier
  // entry.
  settings.jobs = ResolveJobs(0, entries.size());
  settings.window = 4 * static_cast<size_t>(settings.jobs);
  settings.warn = [](const std::string& message) {
    ProgressLine none(false);
    PrintWarning(none, message);
  };
  listed.rows.reserve(entries.size());
  // Results arrive in entry order and are appended, so rows[i] describes entries[i]; both printers
  // rely on that pairing. The last function answers false, so the listing is not cut short between
  // entries.
  RunOrdered<ListRow, ListWorker>(
      entries.size(), settings,
      [&](size_t i, ListWorker& worker) {
        if (!worker.archive) worker.archive.emplace(file, 0, file_size);
        const EntryPreview preview = PreviewEntry(*worker.archive, entries[i], kListHeadSize);
        ListRow row;
        row.whole = preview.whole;
        row.unpacked_size = preview.unpacked_size;
        // The head holds at most kListHeadSize bytes, so the parser also gets the full unpacked
        // size. An entry that is not whole is not parsed, even if its first bytes are a TIM's.
        if (preview.whole) row.tim = ParseTimHeader(preview.head, preview.unpacked_size);
        return row;
      },
      [&](size_t, ListRow& row) { listed.rows.push_back(std::move(row)); },
      [](size_t) { return false; });
  return listed;
}

// Writes the JSON by hand, piece by piece: names and paths go through JsonQuoted, and a comma
// precedes each entry but the first, so none trails the last. Unknown values are written as null
// rather than left out, which gives the entries the same keys.
void PrintListJson(const std::string& archive, const ListedArchive& listed) {
  const std::vector<BinEntry>& entries = listed.scanned.entries;
  std::cout << "{\n  \"archive\": " << JsonQuoted(archive)
            << ",\n  \"archive_size\": " << listed.scanned.size << ",\n  \"entries\": [";
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    const ListRow& row = listed.rows[i];
    // The index starts at 1, the number Name() takes. int{} makes kind print as a number, where a
    // character-sized type would print as a character.
    std::cout << (i ? ",\n" : "\n") << "    {\"index\": " << i + 1
              << ", \"offset\": " << entry.offset << ", \"kind\": " << int{entry.kind}
              << ", \"info\": " << entry.info << ", \"size\": " << entry.size
              << ", \"unpacked_size\": " << (row.whole ? listed.Unpacked(i) : "null")
              << ", \"name\": " << JsonQuoted(entry.Name(static_cast<int32_t>(i + 1)))
              << ", \"compressed\": "
              << (IsCompressedEntry(entry.kind, entry.info) ? "true" : "false")
              << ", \"past_end\": " << (listed.PastEnd(entry) ? "true" : "false") << ", \"tim\": ";
    if (row.tim) {
      std::cout << "{\"mode\": " << JsonQuoted(TimModeName(row.tim->mode))
                << ", \"width\": " << row.tim->width << ", \"height\": " << row.tim->height << "}";
    } else {
      std::cout << "null";
    }
    std::cout << "}";
  }
  std::cout << (entries.empty() ? "],\n" : "\n  ],\n") << "  \"count\": " << entries.size()
            << ",\n  \"compressed_count\": " << listed.compressed_count
            << ",\n  \"compressed_bytes\": " << listed.compressed_bytes
            << ",\n  \"raw_count\": " << listed.raw_count
            << ",\n  \"raw_bytes\": " << listed.raw_bytes << "\n}\n";
}

// Prints the table with printf, whose column widths must agree between the heading and both row
// formats. The heading "compressed" is 10 characters wide, hence %-10s in the format for rows with
// an image.
void PrintListText(const ListedArchive& listed) {
  const std::vector<BinEntry>& entries = listed.scanned.entries;
  std::printf("%7s  %-8s  %4s  %-4s  %10s  %10s  %-12s  %s\n", "index", "offset", "kind", "info",
              "size", "unpacked", "name", "compressed  image");
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    const ListRow& row = listed.rows[i];
    // One note per entry, with the range test first: an entry that runs past the end may fail to
    // decode as well, and then the range is the reason shown.
    const char* note = listed.PastEnd(entry) ? "  (runs past the end of the archive)"
                       : !row.whole          ? "  (does not decode)"
                                             : "";
    std::string tim;
    if (row.tim) {
      tim = "  TIM " + std::to_string(row.tim->width) + "x" + std::to_string(row.tim->height) +
            " " + TimModeName(row.tim->mode);
    }
    // The image column only where there is one: no line ends in spaces.
    std::printf(tim.empty() ? "%7zu  %08X  %4u  %04X  %10u  %10s  %-12s  %s%s%s\n"
                            : "%7zu  %08X  %4u  %04X  %10u  %10s  %-12s  %-10s%s%s\n",
                i + 1, static_cast<unsigned>(entry.offset), unsigned{entry.kind},
                unsigned{entry.info}, static_cast<unsigned>(entry.size),
                row.whole ? listed.Unpacked(i).c_str() : "?",
                entry.Name(static_cast<int32_t>(i + 1)).c_str(),
                IsCompressedEntry(entry.kind, entry.info) ? "yes" : "no", note, tim.c_str());
  }
  std::printf("%s, %llu bytes: %d compressed (%llu bytes), %d raw (%llu bytes)\n",
              CountOf(entries.size(), "entry", "entries").c_str(),
              static_cast<unsigned long long>(listed.compressed_bytes + listed.raw_bytes),
              listed.compressed_count, static_cast<unsigned long long>(listed.compressed_bytes),
              listed.raw_count, static_cast<unsigned long long>(listed.raw_bytes));
}

void RunList(const std::string& archive, bool json, size_t max_entries) {
  // The archive is read in full before the first line is printed, so an error there leaves
  // standard output empty.
  const ListedArchive listed = ReadForList(archive, max_entries);
  if (json) {
    PrintListJson(archive, listed);
    return;
  }
  PrintListText(listed);
  std::fflush(stdout);
}

// The constructor runs during static initialisation and hands over the setup, which needs an app
// to work on. The setup in turn returns before the arguments are parsed, so the option targets
// live in shared pointers that the callback's captures keep alive.
const CommandRegistrar kUnpack(10, [](CLI::App& app) {
  auto* command = app.add_subcommand(
      "unpack", "Write every entry of ARCHIVE into FOLDER, with the file list _filelist.txt");
  auto archive = std::make_shared<std::string>();
  auto folder = std::make_shared<std::string>();
  auto options = std::make_shared<ArchiveOptions>();
  command->add_option("ARCHIVE", *archive, "The BIN archive")->required();
  command->add_option("FOLDER", *folder, "The output folder (default: ARCHIVE_extract)");
  AddArchiveOptions(command, *options, true);
  AddJobsOption(command, options->jobs);
  auto force = std::make_shared<bool>(false);
  command->add_flag("--force", *force,
                    "Replace entry files that hold edits; read ARCHIVE even when it does not "
                    "look like an archive or looks like a CD image");
  command->callback([archive, folder, options, force] {
    // Refused before RunUnpack starts; this call is outside RunUnpack's handlers, so its error
    // leaves the callback.
    RefuseUnlessArchive(*archive, *force);
    RunUnpack(*archive, *folder, *options, *force);
  });
});

const CommandRegistrar kList(30, [](CLI::App& app) {
  auto* command = app.add_subcommand("list", "List the entries of ARCHIVE without unpacking it");
  auto archive = std::make_shared<std::string>();
  auto json = std::make_shared<bool>(false);
  auto options = std::make_shared<ArchiveOptions>();
  command->add_option("ARCHIVE", *archive, "The BIN archive")->required();
  command->add_flag("--json", *json, "Print the list as JSON");
  // No -q from here: list takes its flag from AddQuietOutputFlag, whose value feeds the
  // QuietOutput in the callback.
  AddArchiveOptions(command, *options, false);
  auto quiet = AddQuietOutputFlag(*command);
  auto force = std::make_shared<bool>(false);
  command->add_flag(
      "--force", *force,
      "Read ARCHIVE even when it does not look like an archive or looks like a CD image");
  command->callback([archive, json, options, force, quiet] {
    // Declared outside the try block, so it lasts through the error handling as well.
    const QuietOutput mute(*quiet);
    try {
      RefuseUnlessArchive(*archive, *force);
      RunList(*archive, *json, options->max_entries);
    } catch (const Error& e) {
      PrintError(e);
      SetExitStatus(kExitFailure);
    }
  });
});

}  // namespace
}  // namespace binrepack::cli
