// A small game disc for the disc tests: a few files, the demo archive among them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "disc/image.h"
#include "disc/iso9660.h"
#include "disc_fixture.h"

namespace binrepack::testing {

// The files: /A.DAT (3 sectors) is followed at once by /B.DAT; /DATA/GAME.BIN (the demo
// archive) is the last file, with free sectors after it up to the end of the volume.
struct SampleDisc {
  TempDir dir;
  std::map<std::string, std::vector<uint8_t>> files;
  fs::path iso_path;
  std::vector<uint8_t> iso;

  SampleDisc() {
    files["A.DAT"] = Pattern(5000, 1);
    files["B.DAT"] = Pattern(3000, 2);
    files["DATA/GAME.BIN"] = ReadFileBytes(fs::path(BINREPACK_SOURCE_DIR) / "samples" / "demo.bin");
    files["DATA/MOVIE.STR"] = Pattern(3 * 2048, 3);
    iso_path = MakeIso(dir / "tree", files, dir / "disc.iso");
    iso = ReadFileBytes(iso_path);
  }

  // The file's extent in the primary tree, as our reader sees it.
  disc::DiscEntry Entry(const std::string& path) const {
    auto image = disc::DiscImage::FromStream(std::make_unique<MemoryStream>(iso), "disc.iso");
    const auto fs = disc::FileSystem::Read(image);
    const auto* entry = fs.Find(path);
    EXPECT_NE(entry, nullptr) << path;
    return entry ? *entry : disc::DiscEntry{};
  }

  // The raw Mode 2 image: data sectors, the last sector of every file and of the descriptors
  // marked end of record and end of file, MOVIE.STR's sectors Form 2 when asked.
  std::vector<uint8_t> Raw(bool form2_movie = false) const {
    std::vector<std::pair<uint32_t, uint32_t>> extents;  // first, count
    for (const char* name : {"/A.DAT", "/B.DAT", "/DATA/GAME.BIN", "/DATA/MOVIE.STR"}) {
      const auto entry = Entry(name);
      extents.push_back({entry.sector, disc::SectorsFor(entry.size)});
    }
    const auto movie = extents.back();
    return ToRaw(iso, 2, [=](uint32_t lba) -> uint8_t {
      uint8_t submode = 0x08;
      if (form2_movie && lba >= movie.first && lba < movie.first + movie.second) submode = 0x28;
      for (const auto& [first, count] : extents) {
        if (lba + 1 == first + count) submode |= 0x81;
      }
      return submode;
    });
  }
};

}  // namespace binrepack::testing
