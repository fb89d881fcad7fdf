// binrepack disc list | extract | replace | verify: the files of a CD image.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>

#include "cli/command.h"
#include "cli/interrupt.h"
#include "cli/json_text.h"
#include "cli/progress.h"
#include "cli/quiet.h"
#include "disc/files.h"
#include "disc/image.h"
#include "disc/iso9660.h"
#include "io/error.h"
#include "io/file_type.h"
#include "io/safe_replace.h"
#include "io/stream.h"
#include "io/utf8_path.h"

namespace binrepack::cli {
namespace {

namespace fs = std::filesystem;
using disc::DiscEntry;
using disc::DiscImage;
using disc::FileSystem;
using disc::SectorKind;

// A JSON string; bytes that are not ASCII are taken as Latin-1, so the output stays valid.

void RunList(const std::string& path, bool json) {
  DiscImage image = DiscImage::Open(PathFromUtf8(path));
  // Here fs names the file system and hides the namespace alias above.
  const FileSystem fs = FileSystem::Read(image);
  // Per file: its entry and its form (1 or 2; 0 when its sectors cannot be read, with the
  // reason among the problems).
  struct Row {
    // Points into fs instead of copying, so fs must stay unchanged while the rows are in use.
    const DiscEntry* entry;
    int form;
  };
  std::vector<Row> rows;
  std::vector<std::pair<size_t, std::string>> problems;  // row, reason
  uint64_t total = 0;
  for (const DiscEntry& entry : fs.Entries()) {
    if (entry.directory) continue;
    Row row{&entry, 1};
    try {
      // The first sector decides for the whole file; whatever is not Mode 2 Form 2 shows as form
      // 1.
      row.form = disc::FirstSectorKind(image, entry) == SectorKind::kMode2Form2 ? 2 : 1;
    } catch (const disc::DiscError& e) {
      row.form = 0;
      // rows.size() is the index this row is about to get, as push_back comes below. The problems
      // are therefore sorted by row, which problem_of needs.
      problems.emplace_back(rows.size(), e.what());
    }
    total += entry.size;
    rows.push_back(row);
  }
  // Finds a row's problem with a cursor that moves forward and is kept between calls, so it must
  // be asked in rising order of i. With problems at rows 2 and 5, rows 0 and 1 give null, row 2
  // gives the first, row 3 moves on to the second and gives null, and row 5 gives it. Going back
  // to row 2 after that would give null.
  auto problem_of = [&, next = size_t{0}](size_t i) mutable -> const std::string* {
    while (next < problems.size() && problems[next].first < i) ++next;
    return next < problems.size() && problems[next].first == i ? &problems[next].second : nullptr;
  };
  if (json) {
    std::cout << "{\n  \"image\": " << JsonQuoted(path)
              << ",\n  \"sectors\": " << image.SectorCount()
              << ",\n  \"format\": " << JsonQuoted(image.Description())
              << ",\n  \"volume_sectors\": " << fs.VolumeSpaceSize() << ",\n  \"files\": [";
    for (size_t i = 0; i < rows.size(); ++i) {
      const Row& row = rows[i];
      std::cout << (i ? ",\n" : "\n") << "    {\"path\": " << JsonQuoted(row.entry->path)
                << ", \"sector\": " << row.entry->sector << ", \"size\": " << row.entry->size
                << ", \"form\": " << (row.form ? std::to_string(row.form) : "null");
      if (const std::string* problem = problem_of(i)) {
        std::cout << ", \"problem\": " << JsonQuoted(*problem);
      }
      std::cout << "}";
    }
    std::cout << (rows.empty() ? "]\n}\n" : "\n  ]\n}\n") << std::flush;
    return;
  }
  std::printf("%10s %12s %4s  %s\n", "sector", "size", "form", "path");
  for (const Row& row : rows) {
    std::printf("%10u %12u %4s  %s%s\n", row.entry->sector, row.entry->size,
                row.form ? std::to_string(row.form).c_str() : "?", row.entry->path.c_str(),
                row.form ? "" : "  (cannot be read; see below)");
  }
  std::printf("%zu %s, %llu bytes; %u %s (%s)\n", rows.size(), rows.size() == 1 ? "file" : "files",
              static_cast<unsigned long long>(total), image.SectorCount(),
              image.SectorCount() == 1 ? "sector" : "sectors", image.Description().c_str());
  // The table is flushed first, so that the reasons on standard error follow it when both go to
  // one terminal.
  std::fflush(stdout);
  for (const auto& [row, problem] : problems) {
    std::cerr << "binrepack: " << problem << "\n";
    SetExitStatus(kExitFailure);
  }
}

// Compares the files themselves, not the spelling of the paths, so a link to the image is
// recognised. A path that does not exist yields an error or false, and so counts as a different
// file.
bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code error;
  return fs::equivalent(a, b, error) && !error;
}

// A destination that compares what is written with a file instead of writing it.
class ComparingOutput final : public Stream {
 public:
  explicit ComparingOutput(const fs::path& file)
      : file_(file.string(), FileMode::kOpenReadShared) {}
  int64_t Read(void*, int64_t) override { throw StreamReadError(); }
  int64_t Write(const void* data, int64_t count) override {
    // After a first difference the data is accepted unread, so the extraction runs to its normal
    // end. The count written_ stops growing then; RunExtract uses Size() just where Same() is
    // true.
    if (differs_) return count;
    buffer_.resize(static_cast<size_t>(count));
    int64_t got = 0;
    while (got < count) {
      const int64_t n = file_.Read(buffer_.data() + got, count - got);
      if (n <= 0) break;
      got += n;
    }
    // A file that ends early differs. With 3000 bytes on disk and two writes of 2048, the second
    // finds 952 bytes, and got != count settles it without comparing the buffer.
    differs_ = got != count || std::memcmp(buffer_.data(), data, static_cast<size_t>(count)) != 0;
    written_ += count;
    return count;
  }
  int64_t Seek(int64_t offset, SeekOrigin origin) override {
    // Asking for the current position is answered; a real move is refused, since the comparison
    // runs strictly forward.
    if (offset == 0 && origin == SeekOrigin::kCurrent) return written_;
    throw StreamWriteError();
  }
  int64_t Size() override { return written_; }
  void SetSize(int64_t) override { throw StreamWriteError(); }
  // After the last write: the file holds exactly what was written.
  bool Same() { return !differs_ && file_.Size() == written_; }

 private:
  FileStream file_;
  std::vector<uint8_t> buffer_;
  bool differs_ = false;
  int64_t written_ = 0;
};

// Three outcomes for an OUT that exists without --force: a regular file with the same content is
// left as it is and reported as success, one that differs is refused, and something that is not a
// regular file is refused without being read. A missing OUT, or --force, leads to SafeReplace
// below.
void RunExtract(const std::string& path, const std::string& file, std::string out, bool force) {
  DiscImage image = DiscImage::Open(PathFromUtf8(path));
  // The variable hides the alias fs as a plain name alone: before :: the language looks up
  // namespaces and types, so fs::path further down still means std::filesystem.
  const FileSystem fs = FileSystem::Read(image);
  const DiscEntry& entry = disc::FindFile(image, fs, file);
  if (out.empty()) out = fs::path(entry.path).filename().string();
  // The path given and the data file can be two files, as with a cue sheet and its .bin, so OUT is
  // compared with both. --force does not lift this.
  if (SameFile(PathFromUtf8(out), image.Path()) || SameFile(PathFromUtf8(out), image.DataFile())) {
    throw Error(out + " is the image itself; give another OUT");
  }
  InterruptGuard guard;
  std::error_code error;
  // symlink_status does not follow links, so a link whose target is gone counts as existing.
  const bool existed =
      fs::symlink_status(PathFromUtf8(out), error).type() != fs::file_type::not_found;
  // An OUT that holds something else (a packed archive, an edit) is replaced only when asked.
  if (existed && !force && fs::is_regular_file(PathFromUtf8(out), error)) {
    // Extracts into the comparison instead of onto the disk, so OUT is read but not written. Equal
    // bytes are not enough for Same(), which compares the sizes too: an OUT of 5000 bytes that
    // starts with the 4096 bytes of the file differs.
    ComparingOutput compared(PathFromUtf8(out));
    disc::ExtractFile(image, entry, compared, InterruptGuard::Interrupted);
    if (compared.Same()) {
      std::cout << entry.path << " -> " << out << " (" << compared.Size()
                << " bytes, already there)\n"
                << std::flush;
      return;
    }
    throw Error(out + " exists and differs from " + entry.path + " of " + path +
                "; it is unchanged (--force replaces it)");
  }
  if (existed && !force) {
    throw Error(out + " exists and is " +
                FileTypeText(fs::symlink_status(PathFromUtf8(out), error).type()) +
                "; it is unchanged (--force replaces it)");
  }
  SafeReplace replacement(PathFromUtf8(out), SafeReplace::IfMissing::kCreate);
  uint64_t bytes = 0;
  try {
    bytes = disc::ExtractFile(image, entry, replacement.Output(), InterruptGuard::Interrupted);
    // Reached once the extraction is complete; an error thrown before it leaves OUT as it was.
    replacement.Commit();
  } catch (const StreamWriteError& e) {
    throw Error("cannot write " + out + ": " + e.what() + "; " + out +
                (existed ? " is unchanged" : " was not made"));
  }
  std::cout << entry.path << " -> " << out << " (" << bytes << " bytes)\n" << std::flush;
}

void RunReplace(const std::string& path, const std::string& file, const std::string& source,
                bool relocate, bool pad, bool verbose) {
  disc::ReplaceOptions options;
  options.relocate = relocate;
  options.pad = pad;
  InterruptGuard guard;
  options.stop_requested = InterruptGuard::Interrupted;
  // The work happens in this call; what follows turns its result into text. Notices about padding
  // and moving go to standard error, the summary to standard output.
  const disc::ReplaceResult result =
      disc::ReplaceFile(PathFromUtf8(path), file, PathFromUtf8(source), options);
  if (result.padding > 0) {
    std::cerr << "binrepack: " << source << " padded with " << result.padding
              << " zero bytes to fill the last Form 2 sector of " << result.path << "\n";
  }
  if (result.relocated) {
    std::cerr << "binrepack: warning: " << result.path << " moved from sector " << result.old_sector
              << " to sector " << result.new_sector
              << "; a game that reads the file by sector number will not find it\n";
  }
  std::cout << result.path << ": " << result.new_size << " bytes in " << result.new_sectors
            << (result.new_sectors == 1 ? " sector" : " sectors") << " at sector "
            << result.new_sector << " (was " << result.old_size << " bytes in "
            << result.old_sectors << (result.old_sectors == 1 ? " sector" : " sectors") << "); "
            << result.records << (result.records == 1 ? " directory record" : " directory records")
            << " updated";
  if (result.new_volume_size != result.old_volume_size) {
    std::cout << "; volume " << result.old_volume_size << " -> " << result.new_volume_size
              << " sectors";
  }
  std::cout << "\n" << std::flush;
  if (verbose) {
    char line[128];
    std::snprintf(line, sizeof line, "written in %.3f s, flushed to disk and renamed in %.3f s\n",
                  result.prepare_seconds, result.commit_seconds);
    std::cerr << line;
  }
}

std::string Address(uint32_t lba) {
  // A CD address counts 75 frames to a second and 60 seconds to a minute, hence 4500 frames a
  // minute. Once the offset is added, an address of 4650 gives 4650 / 4500 = 1, 4650 / 75 % 60 = 2
  // and 4650 % 75 = 0, so 01:02:00.
  const uint32_t address = lba + disc::kAddressOffset;
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", address / 4500, address / 75 % 60,
                address % 75);
  return text;
}

void RunVerify(const std::string& path) {
  DiscImage image = DiscImage::Open(PathFromUtf8(path));
  if (image.Layout() != disc::ImageLayout::kRaw) {
    std::cout << path << " has 2048-byte sectors, which carry no EDC or ECC: nothing to check\n";
    return;
  }
  const disc::SectorReport report = disc::VerifySectors(image, 0, [](const std::string& message) {
    ProgressLine none(false);
    PrintWarning(none, message);
  });
  // Limits the lines printed, not the count: 130 bad sectors give 100 lines, then "... and 30 more
  // bad sectors", and the total below is still 130.
  constexpr size_t kShown = 100;
  for (size_t i = 0; i < report.bad.size() && i < kShown; ++i) {
    const auto& bad = report.bad[i];
    std::string what;
    // faults is a set of bits and one sector may have several. The sync and mode texts assign, so
    // the mode text replaces the sync one, while EDC and ECC append, with a comma if something is
    // there: both together read "bad EDC, bad ECC".
    if (bad.faults & disc::kFaultSync) what = "no sync pattern";
    if (bad.faults & disc::kFaultMode) {
      what = bad.mode == 0 ? "Mode 0 (an empty sector) but holds data: a data sector of an "
                             "impossible mode"
                           : "mode byte " + std::to_string(bad.mode) +
                                 ": a data sector of an impossible mode";
    }
    if (bad.faults & disc::kFaultEdc) what += what.empty() ? "bad EDC" : ", bad EDC";
    if (bad.faults & disc::kFaultEcc) what += what.empty() ? "bad ECC" : ", bad ECC";
    std::cout << "sector " << bad.sector << " (" << Address(bad.sector) << "): " << what << "\n";
  }
  if (report.bad.size() > kShown) {
    std::cout << "... and " << report.bad.size() - kShown << " more bad sectors\n";
  }
  // Needs audio_from to be no greater than sectors, as the result is unsigned. With 300000 sectors
  // and audio from 280000 on, 20000 are audio; when the two are equal there is none and the notice
  // is left out.
  const uint32_t audio = report.sectors - report.audio_from;
  if (audio > 0) {
    std::cout << "the " << audio << (audio == 1 ? " sector" : " sectors") << " from sector "
              << report.audio_from << " (" << Address(report.audio_from)
              << ") on have no sync pattern: the rest looks like audio (an audio track after the "
                 "data track; give the cue sheet to check each track as what it is)\n";
  }
  // Sector numbers start at 0, so audio_from doubles as the number of sectors before the audio.
  std::cout << report.audio_from << " sectors" << (audio > 0 ? " of data" : "") << " ("
            << report.mode1 << " Mode 1, " << report.form1 << " Form 1, " << report.form2
            << " Form 2 of which " << report.form2_without_edc << " without EDC, " << report.empty
            << " empty): ";
  if (report.bad.empty()) {
    std::cout << "all sound\n";
  } else {
    std::cout << report.bad.size() << (report.bad.size() == 1 ? " sector is" : " sectors are")
              << " bad\n";
    SetExitStatus(kExitFailure);
  }
  std::cout << std::flush;
}

const CommandRegistrar kDisc(70, [](CLI::App& app) {
  auto* disc = app.add_subcommand(
      "disc",
      "Read and write the files of a CD image (.cue sheet, raw .bin of 2352-byte sectors, or "
      ".iso)");
  // Exactly one of the subcommands below must be given; disc alone is a usage error.
  disc->require_subcommand(1);

  // One set of arguments serves the four subcommands, because a single one runs per call. Fields
  // that a subcommand has no option for keep their defaults. The callbacks share ownership, so the
  // set outlives this setup.
  struct Args {
    std::string image, path, out, file;
    bool json = false, relocate = false, pad = false, verbose = false, force = false, quiet = false;
  };
  auto args = std::make_shared<Args>();
  const char* kImageHelp = "The CD image: a .cue sheet, a raw .bin image or an .iso image";

  auto* list = disc->add_subcommand("list", "List the path, sector, size and form of each file");
  list->add_option("IMAGE", args->image, kImageHelp)->required();
  list->add_flag("--json", args->json, "Print the list as JSON");
  AddQuietFlag(*list, args->quiet);
  list->callback([args] {
    const QuietOutput mute(args->quiet);
    RunList(args->image, args->json);
  });

  auto* extract = disc->add_subcommand("extract", "Copy the file PATH out of IMAGE into OUT");
  extract->add_option("IMAGE", args->image, kImageHelp)->required();
  extract
      ->add_option("PATH", args->path,
                   "The file in the image, e.g. /DATA/GAME.BIN (case and \";1\" optional)")
      ->required();
  extract->add_option("OUT", args->out, "The file to write (default: PATH's name, here)");
  extract->add_flag("--force", args->force,
                    "Replace an OUT that exists and holds something else than the file");
  AddQuietFlag(*extract, args->quiet);
  extract->callback([args] {
    const QuietOutput mute(args->quiet);
    RunExtract(args->image, args->path, args->out, args->force);
  });

  auto* replace = disc->add_subcommand(
      "replace",
      "Write FILE over the file PATH of IMAGE, with new sector checks and directory sizes");
  replace->add_option("IMAGE", args->image, kImageHelp)->required();
  replace->add_option("PATH", args->path, "The file in the image")->required();
  replace->add_option("FILE", args->file, "The new content")->required();
  replace->add_flag("--relocate", args->relocate,
                    "When FILE does not fit where the old file is, or another file shares its "
                    "sectors, move it after the last used sector (a game that reads it by sector "
                    "number will not find it)");
  replace->add_flag("--pad", args->pad,
                    "When PATH has Form 2 sectors (2324 bytes each) and FILE stops inside one, "
                    "fill the rest of it with zeros (and say so) instead of refusing");
  auto* verbose =
      replace->add_flag("-v,--verbose", args->verbose, "Print how long writing and flushing took");
  AddQuietFlag(*replace, args->quiet)->excludes(verbose);
  replace->callback([args] {
    const QuietOutput mute(args->quiet);
    RunReplace(args->image, args->path, args->file, args->relocate, args->pad, args->verbose);
  });

  auto* verify = disc->add_subcommand("verify", "Check the EDC and ECC of every sector");
  verify->add_option("IMAGE", args->image, kImageHelp)->required();
  AddQuietFlag(*verify, args->quiet);
  verify->callback([args] {
    // Made before the work starts and kept to the end of the callback, so it covers the output of
    // the whole run.
    const QuietOutput mute(args->quiet);
    RunVerify(args->image);
  });
});

}  // namespace
}  // namespace binrepack::cli
