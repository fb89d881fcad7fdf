// Reads arbitrary bytes as a CD image: a plain image, or (first byte odd) the same bytes laid
// out as raw Mode 2 sectors; every file is extracted, and (second bit) the first file is
// replaced in a copy on disk, after which it must read back as the new content. The third bit
// feeds the bytes to the cue sheet parser instead. Nothing may crash, hang or allocate
// without bound.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "disc/files.h"
#include "disc/image.h"
#include "disc/iso9660.h"
#include "disc/sector.h"
#include "io/error.h"
#include "io/stream.h"

namespace fs = std::filesystem;
using namespace binrepack;
using namespace binrepack::disc;

namespace {

// Aborts by itself instead of using assert, so the checks also hold in builds with NDEBUG.
void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

// Made once per process, on the first call. The process id keeps parallel fuzzers apart, and
// remove_all clears what an earlier process with the same id left behind.
const fs::path& Root() {
  static const fs::path root = [] {
    auto path = fs::temp_directory_path() / ("binrepack_disc_fuzz_" + std::to_string(::getpid()));
    fs::remove_all(path);
    fs::create_directories(path);
    return path;
  }();
  return root;
}

// Only whole blocks of kForm1DataSize bytes are taken: a shorter tail is dropped, and data under
// one block gives an empty image.
std::vector<uint8_t> AsRaw(const uint8_t* data, size_t size) {
  const size_t sectors = size / kForm1DataSize;
  std::vector<uint8_t> raw(sectors * kRawSectorSize);
  for (size_t lba = 0; lba < sectors; ++lba) {
    uint8_t* s = raw.data() + lba * kRawSectorSize;
    WriteSync(s);
    WriteAddress(s, static_cast<uint32_t>(lba));
    s[kModeOffset] = 2;
    // The subheader is stored twice, four bytes apart, so both copies get the same submode.
    // Sectors 3, 10, 17 and so on get 0x28, which adds the Form 2 bit, so that both forms appear
    // in one image.
    s[kSubmodeOffset] = s[kSubmodeOffset + 4] = (lba % 7 == 3) ? 0x28 : 0x08;
    std::copy(data + lba * kForm1DataSize, data + (lba + 1) * kForm1DataSize, s + kMode2DataOffset);
  }
  return raw;
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  ++data;
  --size;
  // This bit wins over the other two: the input goes to the parser and no image is built.
  if (flags & 4) {
    try {
      const auto tracks =
          ParseCueSheet(std::string(reinterpret_cast<const char*>(data), size), Root(), "fuzz.cue");
      Check(!tracks.empty(), "a parsed sheet has tracks");
      for (const auto& track : tracks) {
        // The comparison is on the path's text alone, so the track's file need not exist. An empty
        // result means no relative path could be formed, and a ".." part would lead out of the
        // folder.
        const fs::path relative = track.file.lexically_relative(Root());
        Check(!relative.empty(), "inside the sheet's folder");
        for (const auto& part : relative) Check(part != "..", "no parent component");
      }
    } catch (const Error&) {
    }
    return 0;
  }
  // Kept outside the try block because the same bytes are written to disk later for the
  // replacement.
  std::vector<uint8_t> bytes =
      (flags & 1) ? AsRaw(data, size) : std::vector<uint8_t>(data, data + size);
  std::vector<std::pair<DiscEntry, uint64_t>> files;
  try {
    DiscImage image =
        DiscImage::FromStream(std::make_unique<MemoryView>(bytes.data(), bytes.size()), "fuzz.img");
    const FileSystem fs = FileSystem::Read(image);
    for (const auto& entry : fs.Entries()) {
      Check(FileSystem::Normalize(FileSystem::Normalize(entry.path)) ==
                FileSystem::Normalize(entry.path),
            "normal form is stable");
      // At most eight files are extracted, which bounds the work, while the check above still runs
      // for every entry.
      if (entry.directory || files.size() >= 8) continue;
      MemoryStream out;
      try {
        const uint64_t got = ExtractFile(image, entry, out);
        Check(got == static_cast<uint64_t>(out.Size()), "extract counts its bytes");
        // The bound is computed in 64 bits, so a huge size in a record cannot wrap the product.
        Check(got <= uint64_t{SectorsFor(entry.size)} * kForm2DataSize, "extract bounded");
        // Reached only when extraction succeeded, so files[0] is the first file that could be
        // read, not simply the first one listed.
        files.push_back({entry, got});
      } catch (const DiscError&) {
      }
    }
    if (flags & 1) VerifySectors(image);
  } catch (const Error&) {
    return 0;
  }
  if (!(flags & 2) || files.empty()) return 0;
  const fs::path path = Root() / "image.bin";
  const fs::path source = Root() / "new.dat";
  WriteFile(path, bytes);
  // The top five flag bits set the length, from 1 to 21701 bytes: flags of 0x0A give 701.
  std::vector<uint8_t> content(static_cast<size_t>(flags >> 3) * 700 + 1, 0x5A);
  WriteFile(source, content);
  ReplaceOptions options;
  options.relocate = true;
  try {
    const ReplaceResult result = ReplaceFile(path, files[0].first.path, source, options);
    // The image is opened again from disk, so the checks see what was really written and not state
    // left from the replacement.
    DiscImage image = DiscImage::Open(path);
    const FileSystem fs = FileSystem::Read(image);
    const DiscEntry* entry = fs.Find(files[0].first.path);
    Check(entry != nullptr, "the file is still there");
    Check(entry->sector == result.new_sector, "its record points at the new sector");
    MemoryStream out;
    ExtractFile(image, *entry, out);
    if (entry->size == content.size()) Check(out.Bytes() == content, "reads back as written");
  } catch (const Error&) {
  }
  // Reached after a rejected replacement as well, so the next input does not find these files.
  fs::remove(path);
  fs::remove(source);
  return 0;
}
