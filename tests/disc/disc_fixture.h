// CD images for the disc tests: file systems built by xorriso, a test-only converter to raw
// sectors, and libcdio's tools as the independent reader.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "common/run_binrepack.h"
#include "common/temp_dir.h"
#include "disc/sector.h"

namespace binrepack::testing {

namespace fs = std::filesystem;

struct ShellResult {
  int status;
  std::string out;
};

// Runs a shell command; standard error is kept apart from the output and added on failure.
inline ShellResult Shell(const std::string& command) {
  ShellResult result{-1, ""};
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, got);
  const int raw = ::pclose(pipe);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

inline std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

// Writes `files` (path in the tree -> content) into `tree` and builds an ISO 9660 image of
// it with xorriso, with a Joliet tree beside the primary one. Files are laid out in the
// order of their names.
inline fs::path MakeIso(const fs::path& tree,
                        const std::map<std::string, std::vector<uint8_t>>& files,
                        const fs::path& iso) {
  for (const auto& [name, content] : files) {
    fs::create_directories((tree / name).parent_path());
    WriteFileBytes(tree / name, content);
  }
  const auto made = Shell("xorriso -as mkisofs -quiet -J -V TESTDISC -o " + Q(iso) + " " + Q(tree));
  EXPECT_EQ(made.status, 0) << made.out;
  return iso;
}

// Submode of the converter's sectors: a data sector (0x08).
using SubmodeOf = std::function<uint8_t(uint32_t lba)>;

// The test-only converter: each 2048-byte sector becomes a raw sector (Mode 1, or Mode 2 with
// the subheader's submode from `submode`; a Form 2 sector takes the 2048 bytes and 276 zeros).
inline std::vector<uint8_t> ToRaw(const std::vector<uint8_t>& iso, int mode,
                                  const SubmodeOf& submode = {}) {
  using namespace disc;
  const size_t sectors = iso.size() / kForm1DataSize;
  std::vector<uint8_t> raw(sectors * kRawSectorSize);
  for (size_t lba = 0; lba < sectors; ++lba) {
    uint8_t* s = raw.data() + lba * kRawSectorSize;
    WriteSync(s);
    WriteAddress(s, static_cast<uint32_t>(lba));
    s[kModeOffset] = static_cast<uint8_t>(mode);
    const uint8_t* data = iso.data() + lba * kForm1DataSize;
    if (mode == 1) {
      std::copy(data, data + kForm1DataSize, s + kMode1DataOffset);
      EncodeSector(s, SectorKind::kMode1);
      continue;
    }
    const uint8_t sub = submode ? submode(static_cast<uint32_t>(lba)) : 0x08;
    s[18] = s[22] = sub;
    std::copy(data, data + kForm1DataSize, s + kMode2DataOffset);
    EncodeSector(s, KindOf(s));
  }
  return raw;
}

// A raw Mode 2 image of `iso` with a cue sheet beside it: NAME.bin and NAME.cue.
inline fs::path WriteBinCue(const fs::path& folder, const std::string& name,
                            const std::vector<uint8_t>& raw) {
  WriteFileBytes(folder / (name + ".bin"), raw);
  const std::string cue =
      "FILE \"" + name + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  WriteFileBytes(folder / (name + ".cue"), std::vector<uint8_t>(cue.begin(), cue.end()));
  return folder / (name + ".cue");
}

// "path sector size" of every file, as libcdio's cd-info lists a raw image through its cue
// sheet (or iso-info a plain image, with `options` such as "--no-joliet"), sorted.
inline std::vector<std::string> LibcdioListing(const fs::path& image, bool cue,
                                               const std::string& options = "") {
  const std::string command =
      cue ? "cd-info --no-header --no-device-info -q --iso9660 --cue-file " + Q(image)
          : "iso-info --no-header -q -l " + options + " -i " + Q(image);
  const auto run = Shell(command);
  EXPECT_EQ(run.status, 0) << run.out;
  std::vector<std::string> files;
  std::istringstream lines(run.out);
  std::string line, folder;
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] == '/' && line.back() == ':') {
      folder = line.substr(0, line.size() - 1);
      if (folder.back() == '/') folder.pop_back();
      continue;
    }
    unsigned sector = 0, size = 0;
    char name[512];
    if (std::sscanf(line.c_str(), "  - [LSN %u] %u %*s %*s %*s %*s %511s", &sector, &size, name) ==
        3) {
      std::string clean(name);
      if (const auto semicolon = clean.find(';'); semicolon != std::string::npos) {
        clean.resize(semicolon);
      }
      files.push_back(folder + "/" + clean + " " + std::to_string(sector) + " " +
                      std::to_string(size));
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Reads `sectors` Form 1 sectors from `first` on with libcdio's cd-read.
inline std::vector<uint8_t> LibcdioReadSectors(const fs::path& cue, uint32_t first,
                                               uint32_t sectors, const fs::path& scratch) {
  const auto run = Shell("cd-read --no-header --cue-file " + Q(cue) + " --mode m2f1 --start " +
                         std::to_string(first) + " --number " + std::to_string(sectors) +
                         " --output-file " + Q(scratch));
  EXPECT_EQ(run.status, 0) << run.out;
  auto bytes = ReadFileBytes(scratch);
  fs::remove(scratch);
  return bytes;
}

// Whether python3 runs here; the independent sector checker needs it.
inline bool HavePython() { return Shell("python3 -c 'print(1)'").status == 0; }

inline fs::path OracleScript() {
  return fs::path(BINREPACK_SOURCE_DIR) / "tests" / "disc" / "sector_oracle.py";
}

// Bytes with a recognisable pattern of their own.
inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

}  // namespace binrepack::testing
