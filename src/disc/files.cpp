#include "disc/files.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <system_error>

#include "io/safe_replace.h"

namespace binrepack::disc {

namespace {

namespace fs = std::filesystem;

// Sectors read, encoded and written per step.
constexpr uint32_t kBatch = 256;
// Bytes copied per step when the image is copied whole.
constexpr int64_t kCopyBlock = int64_t{8} << 20;

constexpr uint8_t kSubmodeData = 0x08;
constexpr uint8_t kEndMarks = kSubmodeEndOfRecord | kSubmodeEndOfFile;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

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

void SetSubmode(uint8_t* sector, uint8_t submode) {
  sector[kSubmodeOffset] = submode;
  sector[kSubmodeOffset + 4] = submode;
}

uint32_t StoredForm2Edc(const uint8_t* sector) { return GetLittle32(sector + 2348); }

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

}  // namespace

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
    if (i % kBatch == 0 && stop_requested && stop_requested()) {
      throw DiscError("interrupted while copying " + entry.path + " out of " + image.Name());
    }
    const SectorData data = image.ReadSector(entry.sector + i);
    form2 = form2 || data.kind == SectorKind::kMode2Form2;
    int size = data.size;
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
  const bool raw = image.Layout() == ImageLayout::kRaw;
  const int sector_size = image.SectorSize();

  // The old extent's sectors: their kinds decide how much of the new file each one takes.
  std::vector<SectorKind> old_kinds(result.old_sectors, SectorKind::kMode1);
  std::vector<bool> old_without_edc(result.old_sectors, false);
  uint8_t template_subheader[4] = {0, 0, kSubmodeData, 0};
  uint8_t end_marks = kEndMarks;
  uint8_t mode = 2;
  std::vector<uint8_t> old_subheaders;  // 8 bytes per old sector
  std::vector<uint8_t> batch(static_cast<size_t>(kBatch) * sector_size);
  if (raw) {
    mode = image.ReadRawSector(16)[kModeOffset];
    if (mode != 1 && mode != 2) throw DiscError(image.At(16) + "not a data sector");
    old_subheaders.resize(size_t{result.old_sectors} * 8);
    for (uint32_t first = 0; first < result.old_sectors; first += kBatch) {
      const uint32_t count = std::min(kBatch, result.old_sectors - first);
      image.ReadSectors(entry.sector + first, count, batch.data());
      for (uint32_t k = 0; k < count; ++k) {
        const uint32_t i = first + k;
        const uint8_t* sector = batch.data() + size_t{k} * kRawSectorSize;
        if (!HasSync(sector) || KindOf(sector) == SectorKind::kNotData) {
          throw DiscError(image.At(entry.sector + i) + "sector " + std::to_string(i) + " of \"" +
                          entry.path + "\" is not a data sector");
        }
        old_kinds[i] = KindOf(sector);
        old_without_edc[i] = old_kinds[i] == SectorKind::kMode2Form2 && StoredForm2Edc(sector) == 0;
        std::memcpy(old_subheaders.data() + size_t{i} * 8, sector + kSubheaderOffset, 8);
        // Sectors added after the old last one are like it: the same file number, channel,
        // form and submode, without its end marks.
        if (i + 1 == result.old_sectors) {
          std::memcpy(template_subheader, sector + kSubheaderOffset, 4);
          end_marks = sector[kSubmodeOffset] & kEndMarks;
        }
      }
    }
    if (result.old_sectors == 0 && entry.xa_form2) template_subheader[2] = kSubmodeForm2;
    template_subheader[2] = static_cast<uint8_t>(template_subheader[2] & ~kEndMarks);
  }
  const bool added_form2 = raw && mode == 2 && (template_subheader[2] & kSubmodeForm2) != 0;
  auto capacity = [&](uint32_t i) {
    const bool form2 =
        i < result.old_sectors ? old_kinds[i] == SectorKind::kMode2Form2 : added_form2;
    return form2 ? kForm2DataSize : kForm1DataSize;
  };
  uint32_t needed = 0;
  bool any_form2 = false;
  int64_t room = 0;  // the user data the needed sectors hold
  for (; room < length; ++needed) {
    room += capacity(needed);
    any_form2 = any_form2 || capacity(needed) == kForm2DataSize;
  }
  result.new_sectors = needed;
  result.new_size = any_form2 ? needed * 2048 : static_cast<uint32_t>(length);
  // A file with Form 2 sectors is read back whole sectors at a time: content that stops inside
  // one would come back with the rest of that sector.
  if (any_form2 && room != length) {
    if (!options.pad) {
      throw DiscError(file.string() + ": " + std::to_string(length) + " bytes, but \"" +
                      entry.path + "\" has Form 2 sectors, which hold " +
                      std::to_string(kForm2DataSize) +
                      " bytes each and are read back whole: its last sector would hold " +
                      std::to_string(room - length) +
                      " bytes that are not in the file (--pad fills them with zeros)");
    }
    result.padding = static_cast<uint32_t>(room - length);
  }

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
    if (!options.relocate && too_long) {
      throw DiscError(image.At(entry.sector) + "\"" + entry.path + "\" needs " +
                      std::to_string(needed) + " sectors, but only " + std::to_string(available) +
                      " are free from its sector " + std::to_string(entry.sector) +
                      " to the next used sector " + std::to_string(limit) +
                      "; --relocate moves it after the last used sector");
    }
    if (!options.relocate) {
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
  // Never over anything else the file system holds (an inconsistent image may let a file's
  // extent run into a directory).
  const uint64_t new_end = uint64_t{result.new_sector} + needed;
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

  if (const std::string other = fs.FileOverlapping(entry, result.new_sector, needed);
      !other.empty()) {
    throw DiscError(image.At(result.new_sector) + "\"" + entry.path +
                    "\" would be written over \"" + other +
                    "\"; the image is inconsistent and stays as it was");
  }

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

    // The file's sectors, a batch at a time.
    input.SetPosition(0);
    for (uint32_t first = 0; first < needed; first += kBatch) {
      check();
      const uint32_t count = std::min(kBatch, needed - first);
      const uint32_t first_lba = result.new_sector + first;
      // Sectors the image has keep their sync and address; new ones get them here.
      const uint32_t existing =
          first_lba < image.SectorCount() ? std::min(count, image.SectorCount() - first_lba) : 0;
      if (raw && existing > 0) image.ReadSectors(first_lba, existing, batch.data());
      for (uint32_t k = 0; k < count; ++k) {
        const uint32_t i = first + k;
        uint8_t* sector = batch.data() + size_t{k} * sector_size;
        const int take = capacity(i);
        const int64_t part = std::min<int64_t>(take, length - input.Position());
        if (!raw) {
          std::memset(sector, 0, kForm1DataSize);
          input.ReadExact(sector, part);
          continue;
        }
        if (k >= existing) {
          std::memset(sector, 0, kRawSectorSize);
          WriteSync(sector);
          WriteAddress(sector, first_lba + k);
        }
        sector[kModeOffset] = mode;
        bool keep_zero_edc = false;
        if (mode == 2) {
          if (i < result.old_sectors) {
            std::memcpy(sector + kSubheaderOffset, old_subheaders.data() + size_t{i} * 8, 8);
            keep_zero_edc = old_without_edc[i];
          } else {
            std::memcpy(sector + kSubheaderOffset, template_subheader, 4);
            std::memcpy(sector + kSubheaderOffset + 4, template_subheader, 4);
          }
          uint8_t submode = sector[kSubmodeOffset];
          if (i + 1 == needed) {
            submode = static_cast<uint8_t>((submode & ~kEndMarks) | end_marks);
          } else if (i + 1 == result.old_sectors) {
            // The old last sector now lies inside the file.
            submode = static_cast<uint8_t>(submode & ~kEndMarks);
          }
          SetSubmode(sector, submode);
        }
        const int data_offset = mode == 1 ? kMode1DataOffset : kMode2DataOffset;
        std::memset(sector + data_offset, 0, static_cast<size_t>(take));
        input.ReadExact(sector + data_offset, part);
        EncodeSector(sector, KindOf(sector), !keep_zero_edc);
      }
      out.SetPosition(image.TrackOffset() + int64_t{first_lba} * sector_size);
      out.WriteExact(batch.data(), int64_t{count} * sector_size);
    }

    // Directory records and, when the volume grows, the volume descriptors.
    std::map<uint32_t, std::vector<uint8_t>> patched;
    auto patch = [&](uint32_t lba) -> uint8_t* {
      auto [it, added] = patched.try_emplace(lba);
      if (added) {
        if (raw) image.ReadSector(lba);  // a directory sector must be a data sector
        const uint8_t* sector = image.ReadRawSector(lba);
        it->second.assign(sector, sector + sector_size);
      }
      const int offset = !raw                           ? 0
                         : it->second[kModeOffset] == 1 ? kMode1DataOffset
                                                        : kMode2DataOffset;
      return it->second.data() + offset;
    };
    const auto records = fs.RecordsOf(entry);
    result.records = records.size();
    for (const RecordPlace& place : records) {
      uint8_t* record = patch(place.sector) + place.offset;
      PutBoth32(record + kRecordSize, result.new_size);
      if (result.relocated) PutBoth32(record + kRecordExtent, result.new_sector);
    }
    if (result.new_volume_size != fs.VolumeSpaceSize()) {
      for (uint32_t lba : fs.VolumeDescriptors()) {
        PutBoth32(patch(lba) + kDescriptorVolumeSpaceSize, result.new_volume_size);
      }
    }
    for (auto& [lba, sector] : patched) {
      if (raw) EncodeSector(sector.data(), KindOf(sector.data()));
      out.SetPosition(image.TrackOffset() + int64_t{lba} * sector_size);
      out.WriteExact(sector.data(), sector_size);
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

SectorReport VerifySectors(DiscImage& image) {
  SectorReport report;
  report.sectors = image.SectorCount();
  report.audio_from = image.SectorCount();
  if (image.Layout() != ImageLayout::kRaw) return report;
  // Without a cue sheet the image's end may be an audio track, which has no sync pattern: a run
  // of such sectors counts as bad only when a data sector follows it.
  const bool bare = image.Path() == image.DataFile();
  constexpr uint32_t kNoRun = UINT32_MAX;
  uint32_t run = kNoRun;
  std::vector<uint8_t> batch(static_cast<size_t>(kBatch) * kRawSectorSize);
  for (uint32_t first = 0; first < image.SectorCount(); first += kBatch) {
    const uint32_t count = std::min(kBatch, image.SectorCount() - first);
    image.ReadSectors(first, count, batch.data());
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t lba = first + k;
      const uint8_t* sector = batch.data() + static_cast<size_t>(k) * kRawSectorSize;
      const unsigned faults = CheckSector(sector);
      if (faults & kFaultSync) {
        if (!bare) {
          report.bad.push_back({lba, faults});
        } else if (run == kNoRun) {
          run = lba;
        }
        continue;
      }
      for (; run != kNoRun && run < lba; ++run) report.bad.push_back({run, kFaultSync});
      run = kNoRun;
      if (faults) report.bad.push_back({lba, faults, sector[kModeOffset]});
      switch (KindOf(sector)) {
        case SectorKind::kMode1:
          ++report.mode1;
          break;
        case SectorKind::kMode2Form1:
          ++report.form1;
          break;
        case SectorKind::kMode2Form2:
          ++report.form2;
          if (StoredForm2Edc(sector) == 0) ++report.form2_without_edc;
          break;
        case SectorKind::kNotData:
          if (!(faults & kFaultMode)) ++report.empty;
          break;
      }
    }
  }
  if (run != kNoRun) report.audio_from = run;
  return report;
}

}  // namespace binrepack::disc
