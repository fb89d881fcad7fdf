// disc_bench: how long putting a file back into a CD image takes.
//
//   disc_bench make-image DIR [FILE_MB] [IMAGE_MB]
//       builds DIR/disc.bin, a raw Mode 2 Form 1 image of about IMAGE_MB (700) holding
//       /BIG.DAT of FILE_MB (100) and filler, from a file system made by xorriso
//   disc_bench replace DIR [RUNS]
//       replaces /BIG.DAT by new content of the same size RUNS (3) times, alternating with the
//       other way of keeping the image whole (a journal of the old sectors, fsynced, then the
//       sectors written in place and fsynced), and prints the times of each
//   disc_bench make-trees DIR
//       writes crafted 2048-byte images of hostile directory trees for the walk's memory bound
//       (bench/disc/walk_memory.sh measures the commands on them): deep.iso, a chain of 8000
//       folders (16 MB); long.iso, 128 folders of 220-byte names holding 60000 files of
//       220-byte names (16 MB); wide.iso, 199,990 files in one folder (9 MB), just inside the
//       bound on records
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "disc/files.h"
#include "disc/image.h"
#include "disc/iso9660.h"
#include "disc/nested_tree_iso.h"
#include "disc/sector.h"
#include "io/error.h"

namespace fs = std::filesystem;
using namespace binrepack;
using namespace binrepack::disc;
using Clock = std::chrono::steady_clock;

namespace {

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Fills a file from a linear congruential generator, so a seed gives the same bytes each time. The
// multiplier is odd, so different seeds never meet: the streams of seeds 1 and 2 differ in every
// 32-bit word (1015568748 against 1017233273 in the first).
void WritePattern(const fs::path& path, uint64_t size, uint32_t seed) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<uint32_t> block(1 << 18);
  uint32_t x = seed;
  for (uint64_t done = 0; done < size;) {
    for (auto& word : block) word = x = x * 1664525u + 1013904223u;
    // A block is 2^18 words, 1 MiB; only the last write can be shorter.
    const uint64_t n = std::min<uint64_t>(size - done, block.size() * 4);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    done += n;
  }
}

int MakeImage(const fs::path& dir, uint64_t file_mb, uint64_t image_mb) {
  const fs::path tree = dir / "tree";
  fs::create_directories(tree);
  WritePattern(tree / "BIG.DAT", file_mb << 20, 1);
  { std::ofstream fill(tree / "FILL.DAT", std::ios::binary | std::ios::trunc); }
  // resize_file needs an existing file, hence the empty one just made. By default this is 700 -
  // 100 = 600 MiB.
  fs::resize_file(tree / "FILL.DAT", (image_mb - file_mb) << 20);  // sparse: reads as zeros
  const std::string command =
      "xorriso -as mkisofs -quiet -o '" + (dir / "disc.iso").string() + "' '" + tree.string() + "'";
  if (std::system(command.c_str()) != 0) return 1;
  const auto start = Clock::now();
  std::ifstream in(dir / "disc.iso", std::ios::binary);
  std::ofstream out(dir / "disc.bin", std::ios::binary | std::ios::trunc);
  std::vector<uint8_t> iso(kForm1DataSize), raw(kRawSectorSize);
  uint32_t lba = 0;
  // Each 2048 bytes of the ISO become one raw sector of 2352, so 100 MiB of data takes 51200
  // sectors, 120.4 MB. The loop ends at the first read that can't fill a sector.
  while (in.read(reinterpret_cast<char*>(iso.data()), kForm1DataSize)) {
    std::memset(raw.data(), 0, raw.size());
    WriteSync(raw.data());
    WriteAddress(raw.data(), lba++);
    raw[kModeOffset] = 2;
    // The subheader is stored twice, four bytes apart, and the copies have to agree. 0x08 marks
    // data; the Form 2 bit stays clear, to match the sector kind below.
    raw[kSubmodeOffset] = raw[kSubmodeOffset + 4] = 0x08;
    std::memcpy(raw.data() + kMode2DataOffset, iso.data(), kForm1DataSize);
    // Last, because the check bytes are computed over the subheader and the data.
    EncodeSector(raw.data(), SectorKind::kMode2Form1);
    out.write(reinterpret_cast<const char*>(raw.data()), kRawSectorSize);
  }
  // Closing writes out what the stream still buffers, so that it counts in the time printed next.
  out.close();
  std::printf("%s: %u sectors (%.0f MB), encoded in %.2f s\n", (dir / "disc.bin").c_str(), lba,
              lba * double{kRawSectorSize} / 1e6, Since(start));
  fs::remove(dir / "disc.iso");
  fs::remove_all(tree);
  WritePattern(dir / "new.dat", file_mb << 20, 2);
  return 0;
}

// The alternative: the old sectors into a journal, fsynced, then the new ones in place, fsynced.
void JournalRun(const fs::path& image_path, const fs::path& file, double& prepare,
                double& journal_sync, double& image_sync) {
  const auto start = Clock::now();
  // Used only to find where the file lies. It is opened by path in each run because ReplaceFile
  // has just put a new image under this name; a descriptor kept from before would still lead to
  // the old one.
  DiscImage image = DiscImage::Open(image_path);
  const FileSystem fs = FileSystem::Read(image);
  const DiscEntry& entry = FindFile(image, fs, "/BIG.DAT");
  // The count comes from the file in the image, so the new content must have the same size, as
  // make-image gives it.
  const uint32_t sectors = SectorsFor(entry.size);
  const int fd = ::open(image_path.c_str(), O_RDWR);
  const int journal =
      ::open((image_path.string() + ".journal").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  const int in = ::open(file.c_str(), O_RDONLY);
  std::vector<uint8_t> batch(256 * kRawSectorSize);
  for (uint32_t first = 0; first < sectors; first += 256) {
    const uint32_t count = std::min(256u, sectors - first);
    const off_t at = (off_t{entry.sector} + first) * kRawSectorSize;
    if (::pread(fd, batch.data(), count * kRawSectorSize, at) < 0) std::abort();
    if (::write(journal, batch.data(), count * kRawSectorSize) < 0) std::abort();
  }
  prepare = Since(start);
  auto step = Clock::now();
  ::fsync(journal);
  // The journal must be on disk before the first sector is overwritten, or a crash midway could
  // leave neither the old content nor the new.
  journal_sync = Since(step);
  step = Clock::now();
  for (uint32_t first = 0; first < sectors; first += 256) {
    const uint32_t count = std::min(256u, sectors - first);
    const off_t at = (off_t{entry.sector} + first) * kRawSectorSize;
    // Read again because the sync, address and subheader of each sector stay. Only the data is
    // replaced, and the check bytes are then renewed to fit it.
    if (::pread(fd, batch.data(), count * kRawSectorSize, at) < 0) std::abort();
    for (uint32_t k = 0; k < count; ++k) {
      uint8_t* s = batch.data() + size_t{k} * kRawSectorSize;
      if (::read(in, s + kMode2DataOffset, kForm1DataSize) < 0) std::abort();
      EncodeSector(s, SectorKind::kMode2Form1);
    }
    if (::pwrite(fd, batch.data(), count * kRawSectorSize, at) < 0) std::abort();
  }
  // Added to the time of the first loop, so prepare covers both passes but neither fsync.
  prepare += Since(step);
  step = Clock::now();
  ::fsync(fd);
  image_sync = Since(step);
  ::close(in);
  ::close(fd);
  ::close(journal);
  // Only after the image's fsync are the old sectors no longer needed.
  fs::remove(image_path.string() + ".journal");
}

int Replace(const fs::path& dir, int runs) {
  const fs::path image = dir / "disc.bin";
  const fs::path file = dir / "new.dat";
  std::printf("%-28s %10s %10s %10s\n", "run", "write s", "fsync s", "total s");
  for (int run = 0; run < runs; ++run) {
    const ReplaceResult result = ReplaceFile(image, "/BIG.DAT", file, {});
    std::printf("%-28s %10.3f %10.3f %10.3f   (%u sectors)\n", "new image + rename",
                result.prepare_seconds, result.commit_seconds,
                result.prepare_seconds + result.commit_seconds, result.new_sectors);
    double prepare, journal_sync, image_sync;
    JournalRun(image, file, prepare, journal_sync, image_sync);
    std::printf("%-28s %10.3f %10.3f %10.3f   (journal fsync %.3f, image fsync %.3f)\n",
                "journal + in place", prepare, journal_sync + image_sync,
                prepare + journal_sync + image_sync, journal_sync, image_sync);
    // Shows each run as it ends, even when stdout is a pipe or a file.
    std::fflush(stdout);
  }
  return 0;
}

int MakeTrees(const fs::path& dir) {
  fs::create_directories(dir);
  const struct {
    const char* name;
    testing::TreeShape shape;
  } images[] = {
      {"deep.iso", {8000, 30, 1, 12}},
      {"long.iso", {128, 220, 60000, 220}},
      {"wide.iso", {1, 8, 199990, 12}},
  };
  for (const auto& image : images) {
    const auto bytes = testing::NestedTreeIso(image.shape);
    std::ofstream out(dir / image.name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw Error("cannot write " + (dir / image.name).string());
    std::printf("%s: %zu bytes\n", (dir / image.name).c_str(), bytes.size());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc >= 3 && std::strcmp(argv[1], "make-image") == 0) {
      return MakeImage(argv[2], argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 100,
                       argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 700);
    }
    if (argc >= 3 && std::strcmp(argv[1], "make-trees") == 0) return MakeTrees(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "replace") == 0) {
      return Replace(argv[2], argc > 3 ? std::atoi(argv[3]) : 3);
    }
  } catch (const Error& e) {
    std::fprintf(stderr, "disc_bench: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: disc_bench make-image DIR [FILE_MB] [IMAGE_MB]\n"
               "       disc_bench replace DIR [RUNS]\n"
               "       disc_bench make-trees DIR\n");
  return 2;
}
