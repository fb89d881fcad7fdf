#include "disc/files.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>

#include "io/ordered_work.h"
#include "io/safe_replace.h"

namespace binrepack::disc {

namespace {

namespace fs = std::filesystem;

// Sectors read, encoded and written per step.
constexpr uint32_t kBatch = 256;
// Bytes copied per step when the image is copied whole.
constexpr int64_t kCopyBlock = int64_t{8} << 20;

// Submode bit given to sectors that have no old subheader to take over.
constexpr uint8_t kSubmodeData = 0x08;
constexpr uint8_t kEndMarks = kSubmodeEndOfRecord | kSubmodeEndOfFile;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// An empty file passes whatever its sector number. The room is found by subtraction because the
// sum of two 32-bit numbers could wrap: with 1000 sectors, a 3-sector file at 998 fails as 3 >
// 1000 - 998.
void CheckExtent(const DiscImage& image, const DiscEntry& entry) {
  const uint32_t sectors = SectorsFor(entry.size);
  if (sectors == 0) return;
  if (entry.sector >= image.SectorCount() || sectors > image.SectorCount() - entry.sector) {
    throw DiscError(image.At(entry.sector) + "the file \"" + entry.path + "\" (" +
                    std::to_string(sectors) + " sectors from sector " +
                    std::to_string(entry.sector) +
                    ") runs past the end of the image, which "
                    "holds " +
                    std::to_string(image.SectorCount()) + " sectors");
  }
}

// The 4-byte subheader is stored twice in a row, so both copies of the submode byte must change
// together.
void SetSubmode(uint8_t* sector, uint8_t submode) {
  sector[kSubmodeOffset] = submode;
  sector[kSubmodeOffset + 4] = submode;
}

// A Form 2 sector has 2324 data bytes from offset 24, so its EDC starts at 24 + 2324 = 2348.
uint32_t StoredForm2Edc(const uint8_t* sector) { return GetLittle32(sector + 2348); }

// `check` runs before each block and aborts the copy by throwing; a read that returns nothing ends
// the loop.
void CopyWhole(Stream& from, Stream& to, const std::function<void()>& check) {
  std::vector<uint8_t> block(static_cast<size_t>(kCopyBlock));
  from.SetPosition(0);
  to.SetPosition(0);
  for (;;) {
    check();
    const int64_t got = from.Read(block.data(), kCopyBlock);
    if (got <= 0) break;
    to.WriteExact(block.data(), got);
  }
}

bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code error;
  return fs::equivalent(a, b, error) && !error;
}

// Whether `path` lies inside `folder` (both canonical).
bool IsInside(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

// A cue sheet's FILE is rewritten only when it is a file inside the sheet's folder: a link is
// followed only to a regular file there, never to an image elsewhere.
void RequireDataFileInside(const DiscImage& image) {
  if (SameFile(image.DataFile(), image.Path())) return;
  fs::path folder = image.Path().parent_path();
  if (folder.empty()) folder = ".";
  std::error_code error;
  const fs::path real = fs::canonical(image.DataFile(), error);
  std::error_code folder_error;
  const fs::path real_folder = fs::canonical(folder, folder_error);
  if (error || folder_error || !IsInside(real, real_folder)) {
    throw DiscError(image.Name() + ": its FILE " + image.DataFile().string() +
                    " is a symbolic link to " + (error ? std::string("nowhere") : real.string()) +
                    ", outside the cue sheet's folder: only an image inside the folder is "
                    "rewritten (copy it there, or name it directly)");
  }
}

// The new content may not be the image it is written into, nor that image's ".orig".
void RefuseImageAsInput(const DiscImage& image, const fs::path& file) {
  for (const fs::path& target : {image.DataFile(), image.Path()}) {
    fs::path orig = target;
    orig += ".orig";
    if (SameFile(file, target)) {
      throw DiscError(file.string() + " is the image itself; give another FILE");
    }
    if (SameFile(file, orig)) {
      throw DiscError(file.string() + " is the original kept beside " + target.string() +
                      ", the image itself; give another FILE");
    }
  }
}

// What the old extent's sectors say about the new content: their kinds decide how much of it
// each sector takes, and their subheaders are kept.
struct OldExtent {
  bool raw = false;
  uint32_t sectors = 0;
  std::vector<SectorKind> kinds;
  std::vector<bool> without_edc;    // Form 2 sectors that store no EDC (zero)
  std::vector<uint8_t> subheaders;  // 8 bytes per sector
  // Sectors added after the old last one are like it: the same file number, channel, form
  // and submode, without its end marks.
  uint8_t template_subheader[4] = {0, 0, kSubmodeData, 0};
  uint8_t end_marks = kEndMarks;
  uint8_t mode = 2;  // the mode of the image's data sectors
  bool added_form2 = false;

  // The user data the new content's sector `i` holds.
  int Capacity(uint32_t i) const {
    const bool form2 = i < sectors ? kinds[i] == SectorKind::kMode2Form2 : added_form2;
    return form2 ? kForm2DataSize : kForm1DataSize;
  }
};

OldExtent ReadOldExtent(DiscImage& image, const DiscEntry& entry) {
  OldExtent old;
  old.raw = image.Layout() == ImageLayout::kRaw;
  old.sectors = SectorsFor(entry.size);
  old.kinds.assign(old.sectors, SectorKind::kMode1);
  old.without_edc.assign(old.sectors, false);
  if (!old.raw) return old;
  old.mode = image.ReadRawSector(16)[kModeOffset];
  if (old.mode != 1 && old.mode != 2) throw DiscError(image.At(16) + "not a data sector");
  old.subheaders.resize(size_t{old.sectors} * 8);
  std::vector<uint8_t> batch(static_cast<size_t>(kBatch) * kRawSectorSize);
  for (uint32_t first = 0; first < old.sectors; first += kBatch) {
    const uint32_t count = std::min(kBatch, old.sectors - first);
    image.ReadSectors(entry.sector + first, count, batch.data());
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t i = first + k;
      const uint8_t* sector = batch.data() + size_t{k} * kRawSectorSize;
      if (!HasSync(sector) || KindOf(sector) == SectorKind::kNotData) {
        throw DiscError(image.At(entry.sector + i) + "sector " + std::to_string(i) + " of \"" +
                        entry.path + "\" is not a data sector");
      }
      old.kinds[i] = KindOf(sector);
      old.without_edc[i] = old.kinds[i] == SectorKind::kMode2Form2 && StoredForm2Edc(sector) == 0;
      std::memcpy(old.subheaders.data() + size_t{i} * 8, sector + kSubheaderOffset, 8);
      if (i + 1 == old.sectors) {
        std::memcpy(old.template_subheader, sector + kSubheaderOffset, 4);
        old.end_marks = sector[kSubmodeOffset] & kEndMarks;
      }
    }
  }
  if (old.sectors == 0 && entry.xa_form2) old.template_subheader[2] = kSubmodeForm2;
  old.template_subheader[2] = static_cast<uint8_t>(old.template_subheader[2] & ~kEndMarks);
  old.added_form2 = old.mode == 2 && (old.template_subheader[2] & kSubmodeForm2) != 0;
  return old;
}

// The sectors `length` bytes take and the size the records give them; a file with Form 2
// sectors is read back whole sectors at a time, so content that stops inside one is refused
// unless `pad` fills the rest with zeros.
void SizeNewContent(const OldExtent& old, int64_t length, const fs::path& file,
                    const DiscEntry& entry, bool pad, ReplaceResult& result) {
  uint32_t needed = 0;
  bool any_form2 = false;
  int64_t room = 0;  // the user data the needed sectors hold
  for (; room < length; ++needed) {
    room += old.Capacity(needed);
    any_form2 = any_form2 || old.Capacity(needed) == kForm2DataSize;
  }
  result.new_sectors = needed;
  result.new_size = any_form2 ? needed * 2048 : static_cast<uint32_t>(length);
  if (any_form2 && room != length) {
    if (!pad) {
      throw DiscError(file.string() + ": " + std::to_string(length) + " bytes, but \"" +
                      entry.path + "\" has Form 2 sectors, which hold " +
                      std::to_string(kForm2DataSize) +
                      " bytes each and are read back whole: its last sector would hold " +
                      std::to_string(room - length) +
                      " bytes that are not in the file (--pad fills them with zeros)");
    }
    result.padding = static_cast<uint32_t>(room - length);
  }
}

// Refuses a place for the new content that lies over the file system's own structures or over
// another file (an inconsistent image may let a file's extent run into a directory).
void CheckPlaceIsFree(const DiscImage& image, const FileSystem& fs, const DiscEntry& entry,
                      const ReplaceResult& result) {
  const uint64_t new_end = uint64_t{result.new_sector} + result.new_sectors;
  for (const UsedRange& range : fs.Used()) {
    if (range.file || range.count == 0) continue;
    if (range.first < new_end && uint64_t{range.first} + range.count > result.new_sector) {
      throw DiscError(image.At(std::max(range.first, result.new_sector)) + "\"" + entry.path +
                      "\" would be written over sectors the file system uses for its own "
                      "structures (sectors " +
                      std::to_string(range.first) + " to " +
                      std::to_string(range.first + range.count - 1) +
                      "); the image is "
                      "inconsistent and stays as it was");
    }
  }
  if (const std::string other = fs.FileOverlapping(entry, result.new_sector, result.new_sectors);
      !other.empty()) {
    throw DiscError(image.At(result.new_sector) + "\"" + entry.path +
                    "\" would be written over \"" + other +
                    "\"; the image is inconsistent and stays as it was");
  }
}

// Where the new content goes: where the file is when it fits there without changing another
// file, else (with `relocate`) after everything the image holds; and the volume's new size.
void PlaceNewContent(const DiscImage& image, const FileSystem& fs, const DiscEntry& entry,
                     bool relocate, ReplaceResult& result) {
  const uint32_t needed = result.new_sectors;
  // Room where the file is: up to the next sector the file system uses, the volume's end and
  // the image's end.
  uint32_t limit = std::min(fs.VolumeSpaceSize(), image.SectorCount());
  uint32_t last_used = 0;
  for (const UsedRange& range : fs.Used()) {
    if (range.count == 0) continue;
    last_used = std::max(last_used, range.first + range.count);
    if (range.first > entry.sector) limit = std::min(limit, range.first);
  }
  const uint32_t available = limit > entry.sector ? limit - entry.sector : 0;
  result.new_sector = entry.sector;
  // Another file whose extent lies in the sectors the new content needs (files may share a
  // sector: a 0-byte file often points at the next file's) would change with it.
  const std::string sharer = fs.FileOverlapping(entry, entry.sector, needed);
  const bool too_long = needed > std::max(available, result.old_sectors);
  if (too_long || !sharer.empty()) {
    if (!relocate && too_long) {
      throw DiscError(image.At(entry.sector) + "\"" + entry.path + "\" needs " +
                      std::to_string(needed) + " sectors, but only " + std::to_string(available) +
                      " are free from its sector " + std::to_string(entry.sector) +
                      " to the next used sector " + std::to_string(limit) +
                      "; --relocate moves it after the last used sector");
    }
    if (!relocate) {
      throw DiscError(image.At(entry.sector) + "\"" + entry.path + "\" shares its sectors with \"" +
                      sharer + "\": writing " + std::to_string(needed) +
                      (needed == 1 ? " sector" : " sectors") + " from sector " +
                      std::to_string(entry.sector) +
                      " would change that file too; --relocate gives it sectors of its own "
                      "after the last used sector");
    }
    if (image.TrackFollows()) {
      throw DiscError(image.Name() + ": another track follows the data track in " +
                      image.DataFile().string() + ", so \"" + entry.path +
                      "\" cannot be moved past the data track's end");
    }
    // After everything the image holds, so that no sector of it is overwritten, even one the
    // file system does not claim (a game may read such sectors by number).
    result.new_sector = std::max({last_used, fs.VolumeSpaceSize(), image.SectorCount()});
    if (uint64_t{result.new_sector} + needed > UINT32_MAX / 2) {
      throw DiscError(image.Name() + ": the image cannot grow by " + std::to_string(needed) +
                      " sectors");
    }
    result.relocated = true;
  }
  result.new_volume_size =
      std::max(fs.VolumeSpaceSize(), result.relocated ? result.new_sector + needed : 0u);
  CheckPlaceIsFree(image, fs, entry, result);
}

// The header and subheader of the new content's raw sector `i` at `lba`: a sector the image
// does not have yet gets its sync and address; a Mode 2 sector keeps the old one's subheader
// (or the old last one's, without its end marks), the end marks moving to the new last sector.
// Returns whether the sector stores no EDC, as the old one did not.
bool FillRawHeader(uint8_t* sector, uint32_t i, uint32_t lba, bool existing, const OldExtent& old,
                   uint32_t needed) {
  if (!existing) {
    std::memset(sector, 0, kRawSectorSize);
    WriteSync(sector);
    WriteAddress(sector, lba);
  }
  sector[kModeOffset] = old.mode;
  if (old.mode != 2) return false;
  bool keep_zero_edc = false;
  if (i < old.sectors) {
    std::memcpy(sector + kSubheaderOffset, old.subheaders.data() + size_t{i} * 8, 8);
    keep_zero_edc = old.without_edc[i];
  } else {
    std::memcpy(sector + kSubheaderOffset, old.template_subheader, 4);
    std::memcpy(sector + kSubheaderOffset + 4, old.template_subheader, 4);
  }
  uint8_t submode = sector[kSubmodeOffset];
  if (i + 1 == needed) {
    submode = static_cast<uint8_t>((submode & ~kEndMarks) | old.end_marks);
  } else if (i + 1 == old.sectors) {
    // The old last sector now lies inside the file.
    submode = static_cast<uint8_t>(submode & ~kEndMarks);
  }
  SetSubmode(sector, submode);
  return keep_zero_edc;
}

// Writes the new content's sectors (`length` bytes of `input`) into `out`, a batch at a time.
// Sectors the image has keep their sync and address.
void WriteContent(DiscImage& image, const OldExtent& old, const ReplaceResult& result,
                  Stream& input, int64_t length, Stream& out, const std::function<void()>& check) {
  const int sector_size = image.SectorSize();
  const uint32_t needed = result.new_sectors;
  std::vector<uint8_t> batch(static_cast<size_t>(kBatch) * sector_size);
  // The new content of a batch's sectors, read in one piece.
  std::vector<uint8_t> content(static_cast<size_t>(kBatch) * kForm2DataSize);
  input.SetPosition(0);
  int64_t position = 0;  // in the input
  for (uint32_t first = 0; first < needed; first += kBatch) {
    check();
    const uint32_t count = std::min(kBatch, needed - first);
    const uint32_t first_lba = result.new_sector + first;
    const uint32_t existing =
        first_lba < image.SectorCount() ? std::min(count, image.SectorCount() - first_lba) : 0;
    if (old.raw && existing > 0) image.ReadSectors(first_lba, existing, batch.data());
    int64_t batch_content = 0;
    for (uint32_t k = 0; k < count; ++k) batch_content += old.Capacity(first + k);
    batch_content = std::min(batch_content, length - position);
    input.ReadExact(content.data(), batch_content);
    const uint8_t* from = content.data();
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t i = first + k;
      uint8_t* sector = batch.data() + size_t{k} * sector_size;
      const int take = old.Capacity(i);
      const int64_t part = std::min<int64_t>(take, length - position);
      uint8_t* data = sector;
      bool keep_zero_edc = false;
      if (old.raw) {
        keep_zero_edc = FillRawHeader(sector, i, first_lba + k, k < existing, old, needed);
        data += old.mode == 1 ? kMode1DataOffset : kMode2DataOffset;
      }
      std::memset(data, 0, static_cast<size_t>(old.raw ? take : kForm1DataSize));
      std::memcpy(data, from, static_cast<size_t>(part));
      from += part;
      position += part;
      if (old.raw) EncodeSector(sector, KindOf(sector), !keep_zero_edc);
    }
    out.SetPosition(image.TrackOffset() + int64_t{first_lba} * sector_size);
    out.WriteExact(batch.data(), int64_t{count} * sector_size);
  }
}

}  // namespace

// The reference is to the entry that `fs` handed out, so keep `fs` alive while using it.
const DiscEntry& FindFile(const DiscImage& image, const FileSystem& fs, std::string_view path) {
  const DiscEntry* entry = fs.Find(path);
  if (!entry) {
    throw DiscError(image.Name() + ": no file \"" + std::string(path) +
                    "\" in the image (binrepack disc list " + image.Name() + " shows its files)");
  }
  if (entry->directory) {
    throw DiscError(image.Name() + ": \"" + entry->path + "\" is a folder, not a file");
  }
  return *entry;
}

SectorKind FirstSectorKind(DiscImage& image, const DiscEntry& entry) {
  CheckExtent(image, entry);
  if (image.Layout() == ImageLayout::kPlain || entry.size == 0) {
    return entry.xa_form2 ? SectorKind::kMode2Form2 : SectorKind::kMode1;
  }
  return image.ReadSector(entry.sector).kind;
}

uint64_t ExtractFile(DiscImage& image, const DiscEntry& entry, Stream& out,
                     const std::function<bool()>& stop_requested) {
  CheckExtent(image, entry);
  const uint32_t sectors = SectorsFor(entry.size);
  bool form2 = entry.xa_form2;
  uint64_t written = 0;
  for (uint32_t i = 0; i < sectors; ++i) {
    // The callback may be an empty std::function, hence the test before the call. It is asked at
    // sector 0 and then once per 256 sectors.
    if (i % kBatch == 0 && stop_requested && stop_requested()) {
      throw DiscError("interrupted while copying " + entry.path + " out of " + image.Name());
    }
    const SectorData data = image.ReadSector(entry.sector + i);
    // Stays true once set, by the directory flag or by the first Form 2 sector met, and then the
    // last sector is not trimmed.
    form2 = form2 || data.kind == SectorKind::kMode2Form2;
    int size = data.size;
    // Only the last sector is cut to the file size: for 5000 bytes, sector index 2 gives 5000 - 2
    // * 2048 = 904 bytes.
    if (i + 1 == sectors && !form2) size = static_cast<int>(entry.size - uint64_t{i} * 2048);
    out.WriteExact(data.data, size);
    written += static_cast<uint64_t>(size);
  }
  return written;
}

ReplaceResult ReplaceFile(const fs::path& image_path, std::string_view path, const fs::path& file,
                          const ReplaceOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  DiscImage image = DiscImage::Open(image_path);
  RequireDataFileInside(image);
  const FileSystem fs = FileSystem::Read(image);
  const DiscEntry& entry = FindFile(image, fs, path);
  CheckExtent(image, entry);

  std::error_code error;
  if (!fs::is_regular_file(file, error)) {
    throw FileOpenError(file.string(), error ? error.message() : "not a regular file");
  }
  RefuseImageAsInput(image, file);
  FileStream input(file.string(), FileMode::kOpenReadShared);
  const int64_t length = input.Size();
  if (length > int64_t{UINT32_MAX}) {
    throw DiscError(file.string() + ": " + std::to_string(length) +
                    " bytes; a file on a CD holds at most 4294967295");
  }

  ReplaceResult result;
  result.path = entry.path;
  result.old_sector = entry.sector;
  result.old_sectors = SectorsFor(entry.size);
  result.old_size = entry.size;
  result.old_volume_size = fs.VolumeSpaceSize();
  const OldExtent old = ReadOldExtent(image, entry);
  SizeNewContent(old, length, file, entry, options.pad, result);
  PlaceNewContent(image, fs, entry, options.relocate, result);

  auto check = [&] {
    if (options.stop_requested && options.stop_requested()) {
      throw DiscError("interrupted; " + image.DataFile().string() + " is unchanged");
    }
  };
  SafeReplace replacement(image.DataFile());
  try {
    Stream& out = replacement.Output();
    {
      FileStream original(image.DataFile().string(), FileMode::kOpenReadShared);
      CopyWhole(original, out, check);
    }
    WriteContent(image, old, result, input, length, out, check);
    // Directory records and, when the volume grows, the volume descriptors.
    result.records = fs.RecordsOf(entry).size();
    const std::optional<uint32_t> extent =
        result.relocated ? std::optional<uint32_t>(result.new_sector) : std::nullopt;
    for (const PatchedSector& sector :
         fs.PatchRecords(image, entry, result.new_size, extent, result.new_volume_size)) {
      out.SetPosition(image.TrackOffset() + int64_t{sector.lba} * image.SectorSize());
      out.WriteExact(sector.bytes.data(), static_cast<int64_t>(sector.bytes.size()));
    }
    check();
    result.prepare_seconds = Seconds(started);
    const auto committing = std::chrono::steady_clock::now();
    replacement.Commit();
    result.commit_seconds = Seconds(committing);
  } catch (const StreamWriteError& e) {
    throw DiscError("cannot write the new image beside " + image.DataFile().string() + ": " +
                    e.what() + "; " + image.DataFile().string() + " is unchanged");
  }
  return result;
}

SectorReport VerifySectors(DiscImage& image, int jobs,
                           const std::function<void(const std::string&)>& warn) {
  SectorReport report;
  report.sectors = image.SectorCount();
  report.audio_from = image.SectorCount();
  if (image.Layout() != ImageLayout::kRaw) return report;

  // What the count needs of one sector, found by the workers.
  struct Checked {
    unsigned faults;
    uint8_t mode;
    SectorKind kind;
    bool without_edc;  // a Form 2 sector whose EDC is 0
  };
  struct Worker {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(static_cast<size_t>(kBatch) * kRawSectorSize);
  };
  // The batches are read one at a time (the image has one position) and checked at once.
  std::mutex reading;
  auto check_batch = [&](size_t index, Worker& worker) {
    const uint32_t first = static_cast<uint32_t>(index) * kBatch;
    const uint32_t count = std::min(kBatch, image.SectorCount() - first);
    {
      std::lock_guard guard(reading);
      image.ReadSectors(first, count, worker.bytes.data());
    }
    std::vector<Checked> checked(count);
    for (uint32_t k = 0; k < count; ++k) {
      const uint8_t* sector = worker.bytes.data() + static_cast<size_t>(k) * kRawSectorSize;
      const unsigned faults = CheckSector(sector);
      const SectorKind kind = KindOf(sector);
      checked[k] = {faults, sector[kModeOffset], kind,
                    kind == SectorKind::kMode2Form2 && StoredForm2Edc(sector) == 0};
    }
    return checked;
  };

  // Without a cue sheet the image's end may be an audio track, which has no sync pattern: a run
  // of such sectors counts as bad only when a data sector follows it.
  const bool bare = image.Path() == image.DataFile();
  constexpr uint32_t kNoRun = UINT32_MAX;
  uint32_t run = kNoRun;
  auto count_batch = [&](size_t index, std::vector<Checked>& checked) {
    const uint32_t first = static_cast<uint32_t>(index) * kBatch;
    for (uint32_t k = 0; k < checked.size(); ++k) {
      const uint32_t lba = first + k;
      const Checked& sector = checked[k];
      if (sector.faults & kFaultSync) {
        if (!bare) {
          report.bad.push_back({lba, sector.faults});
        } else if (run == kNoRun) {
          run = lba;
        }
        continue;
      }
      for (; run != kNoRun && run < lba; ++run) report.bad.push_back({run, kFaultSync});
      run = kNoRun;
      if (sector.faults) report.bad.push_back({lba, sector.faults, sector.mode});
      switch (sector.kind) {
        case SectorKind::kMode1:
          ++report.mode1;
          break;
        case SectorKind::kMode2Form1:
          ++report.form1;
          break;
        case SectorKind::kMode2Form2:
          ++report.form2;
          if (sector.without_edc) ++report.form2_without_edc;
          break;
        case SectorKind::kNotData:
          if (!(sector.faults & kFaultMode)) ++report.empty;
          break;
      }
    }
  };

  const size_t batches = (size_t{image.SectorCount()} + kBatch - 1) / kBatch;
  OrderedWorkSettings settings;
  settings.jobs = ResolveJobs(jobs, batches);
  // A few batches ahead per thread, so that none waits behind a slow one.
  settings.window = static_cast<size_t>(settings.jobs) * 4;
  settings.warn = warn;
  RunOrdered<std::vector<Checked>, Worker>(batches, settings, check_batch, count_batch,
                                           [](size_t) { return false; });
  if (run != kNoRun) report.audio_from = run;
  return report;
}

}  // namespace binrepack::disc
