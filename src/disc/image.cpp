/*
 * Turns a cue sheet, a raw image or a plain image into a DiscImage that reads the sectors of one
 * data track. A cue sheet is parsed into tracks and its first data track fixes the layout and byte
 * offset, while other files are probed for a sync pattern and then for "CD001". Either way Measure
 * must run last, since it derives the sector count from the layout, offset and track end set
 * before it. Sector reads then go through the bounds check in ReadSectors, and single-sector reads
 * share one internal buffer. DescribeDiscImage stands apart: it builds no DiscImage and answers
 * with an empty string where opening would raise an error.
 */
#include "disc/image.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace binrepack::disc {

namespace {

namespace fs = std::filesystem;

// A cue sheet is a few lines of text; anything much larger is not one.
constexpr int64_t kMaxCueSize = 1 << 20;

// Goes through unsigned char because toupper is undefined for negative values, which bytes above
// 127 become where char is signed.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The extension is compared in upper case, so "disc.cue" and "DISC.CUE" both count as sheets.
bool IsCueName(const fs::path& path) { return Upper(path.extension().string()) == ".CUE"; }

// The words of a cue line; a word in double quotes may hold spaces.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i >= line.size()) break;
    std::string word;
    // A quote is special only as the first character of a word; further in it is an ordinary
    // character. A pair of quotes with nothing between them still gives a word, an empty one.
    if (line[i] == '"') {
      const size_t end = line.find('"', i + 1);
      // Without a closing quote the word takes the rest of the line, and the scan ends there.
      word = line.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
      i = end == std::string::npos ? line.size() : end + 1;
    } else {
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
        word += line[i++];
    }
    words.push_back(word);
  }
  return words;
}

// "mm:ss:ff" in sectors; -1 when malformed.
int64_t ParseTime(const std::string& text) {
  // Minutes, seconds and frames, in that order.
  int parts[3] = {0, 0, 0};
  int part = 0;
  int digits = 0;
  for (char c : text) {
    if (c == ':') {
      // Refuses an empty part, as in "00::10", and a third colon, which would index past parts[2].
      if (digits == 0 || ++part > 2) return -1;
      digits = 0;
    } else if (c >= '0' && c <= '9' && digits < 4) {
      // The limit of four digits a part keeps the result small: the largest time, 9999:59:74, is
      // sector 44,999,999, which fits 32 bits and never equals the UINT32_MAX marker used by
      // ParseCueSheet.
      parts[part] = parts[part] * 10 + (c - '0');
      ++digits;
    } else {
      return -1;
    }
  }
  if (part != 2 || digits == 0 || parts[1] >= 60 || parts[2] >= 75) return -1;
  // A second of CD time is 75 sectors, so "00:02:00" gives (0 * 60 + 2) * 75 + 0 = 150.
  return (int64_t{parts[0]} * 60 + parts[1]) * 75 + parts[2];
}

// A FILE name taken relative to the sheet's folder; both separators count, since sheets are
// written on every system. Refused when it could point outside the folder.
fs::path ResolveCueFile(const std::string& name, const fs::path& folder, const std::string& where) {
  std::string portable = name;
  // Done before the path is built, so that "..\\x.bin" splits into components and its ".." is
  // found on systems where a backslash is an ordinary file name character.
  std::replace(portable.begin(), portable.end(), '\\', '/');
  const fs::path relative(portable);
  // "C:x.bin" is a plain relative name outside Windows, so the path class alone would not refuse
  // it everywhere.
  const bool drive = portable.size() >= 2 && portable[1] == ':';
  if (portable.empty() || relative.is_absolute() || relative.has_root_path() || drive) {
    throw DiscError(where + "the FILE \"" + name +
                    "\" is not a name relative to the cue sheet's folder");
  }
  // The test is on names alone: "a/../b.bin" is refused although it would stay in the folder.
  for (const auto& part : relative) {
    if (part == "..") {
      throw DiscError(where + "the FILE \"" + name + "\" leads out of the cue sheet's folder");
    }
  }
  return folder / relative;
}

// Only a regular file is read: opening a named pipe or a device could wait forever.
void RequireRegularFile(const fs::path& path, const std::string& name) {
  // status follows symbolic links, so a link is judged by what it points to.
  std::error_code error;
  const auto status = fs::status(path, error);
  if (error) throw FileOpenError(path.string(), error.message());
  if (status.type() == fs::file_type::directory) {
    throw DiscError(name + " is a folder, not a CD image");
  }
  if (status.type() != fs::file_type::regular) {
    throw DiscError(name + " is not a regular file, so not a CD image");
  }
}

// A range past the end gives false rather than an error, which lets the probes below try files too
// short to be images. It moves the stream's position.
bool ReadAt(Stream& stream, int64_t offset, void* buffer, int64_t count) {
  if (stream.Size() < offset + count) return false;
  stream.SetPosition(offset);
  stream.ReadExact(buffer, count);
  return true;
}

// One sync pattern is enough, at byte 0 or at byte 16 * 2352 = 37632, so a file whose first sector
// lacks it can still be recognised by sector 16.
bool LooksRaw(Stream& stream) {
  uint8_t head[16];
  for (int64_t sector : {0, 16}) {
    if (ReadAt(stream, sector * kRawSectorSize, head, sizeof head) && HasSync(head)) return true;
  }
  return false;
}

// The identifier follows the descriptor's type byte, hence byte 16 * 2048 + 1 = 32769. The type
// itself is not examined here; IsPrimaryDescriptor is the stricter test.
bool LooksPlain(Stream& stream) {
  uint8_t id[5];
  return ReadAt(stream, 16 * kForm1DataSize + 1, id, sizeof id) && std::memcmp(id, "CD001", 5) == 0;
}

// Each byte is widened before the shift; as a promoted int, a high byte of 128 or more would
// overflow when shifted by 24.
uint32_t Little32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
// The counterpart for the second copy of a number: ISO 9660 stores these fields little-endian
// first, then big-endian.
uint32_t Big32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// Whether the 2048 bytes at `descriptor` are a whole primary volume descriptor of an image of
// `sectors` sectors: type 1, "CD001", version 1, a volume space size (the same in both byte
// orders) and a root directory record that lie within the image.
bool IsPrimaryDescriptor(const uint8_t* descriptor, int64_t sectors) {
  if (descriptor[0] != 1 || std::memcmp(descriptor + 1, "CD001", 5) != 0 || descriptor[6] != 1) {
    return false;
  }
  const uint32_t volume = Little32(descriptor + 80);
  // The volume may be smaller than the image, so extra sectors after it are accepted, but it must
  // reach past sector 16, where this descriptor lies.
  if (volume != Big32(descriptor + 84) || volume <= 16 || volume > sectors) return false;
  const uint8_t* root = descriptor + 156;
  const uint32_t extent = Little32(root + 2);
  const uint32_t size = Little32(root + 10);
  // The root record is 34 bytes long and has the directory flag, 0x02. Its size must be at least
  // 68, room for the two 34-byte entries a directory starts with, for itself and its parent.
  return root[0] == 34 && extent == Big32(root + 6) && size == Big32(root + 14) &&
         (root[25] & 0x02) != 0 && size >= 68 && extent > 16 && extent < sectors;
}

// The primary descriptor at sector 16, read as `layout` says.
bool HasPrimaryDescriptor(Stream& stream, ImageLayout layout) {
  const int64_t sector_size = layout == ImageLayout::kRaw ? kRawSectorSize : kForm1DataSize;
  // Rounds down, so a partial sector at the end does not count towards the limits checked below.
  const int64_t sectors = stream.Size() / sector_size;
  std::vector<uint8_t> sector(static_cast<size_t>(sector_size));
  if (!ReadAt(stream, 16 * sector_size, sector.data(), sector_size)) return false;
  if (layout == ImageLayout::kPlain) return IsPrimaryDescriptor(sector.data(), sectors);
  if (!HasSync(sector.data())) return false;
  // The user data starts later in a Mode 2 sector, which has a subheader after the header; any
  // mode byte other than 1 is treated as Mode 2 here.
  const int offset = sector[kModeOffset] == 1 ? kMode1DataOffset : kMode2DataOffset;
  return IsPrimaryDescriptor(sector.data() + offset, sectors);
}

}  // namespace

// The keywords of a cue sheet that say nothing about where the tracks are.
bool IsOtherCueKeyword(const std::string& command) {
  static const char* const kKeywords[] = {
      "REM",       "CATALOG", "CDTEXTFILE", "TITLE",  "PERFORMER", "SONGWRITER", "COMPOSER",
      "ARRANGER",  "MESSAGE", "DISC_ID",    "GENRE",  "TOC_INFO1", "TOC_INFO2",  "UPC_EAN",
      "SIZE_INFO", "ISRC",    "FLAGS",      "PREGAP", "POSTGAP"};
  for (const char* keyword : kKeywords) {
    if (command == keyword) return true;
  }
  return false;
}

std::vector<CueTrack> ParseCueSheet(const std::string& text, const fs::path& folder,
                                    const std::string& sheet_name) {
  // The sheet is read as a running state: a FILE applies to each TRACK after it until the next
  // FILE, and an INDEX belongs to the latest TRACK.
  std::vector<CueTrack> tracks;
  fs::path file;
  bool have_file = false;
  // A sheet saved by an editor that marks UTF-8 starts with the byte-order mark.
  const bool marked = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
  std::istringstream lines(marked ? text.substr(3) : text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    const std::string where = sheet_name + ", line " + std::to_string(number) + ": ";
    // Words also drops the carriage return that getline leaves on sheets with Windows line ends.
    const auto words = Words(line);
    if (words.empty()) continue;
    const std::string command = Upper(words[0]);
    if (command == "FILE") {
      if (words.size() < 2) throw DiscError(where + "FILE names no file");
      file = ResolveCueFile(words[1], folder, where);
      have_file = true;
    } else if (command == "TRACK") {
      if (!have_file) throw DiscError(where + "TRACK before any FILE");
      if (words.size() < 3) throw DiscError(where + "TRACK needs a number and a type");
      CueTrack track;
      track.number = std::atoi(words[1].c_str());
      track.type = Upper(words[2]);
      track.file = file;
      // UINT32_MAX means "not seen yet" for both fields, as 0 is a valid time.
      track.start = UINT32_MAX;
      track.first_index = UINT32_MAX;
      tracks.push_back(track);
    } else if (command == "INDEX") {
      if (tracks.empty()) throw DiscError(where + "INDEX before any TRACK");
      if (words.size() < 3) throw DiscError(where + "INDEX needs a number and a time");
      const int64_t time = ParseTime(words[2]);
      if (time < 0) throw DiscError(where + "\"" + words[2] + "\" is not a time mm:ss:ff");
      CueTrack& track = tracks.back();
      // The first INDEX counts whatever its number. With INDEX 00 at 00:00:00 and INDEX 01 at
      // 00:02:00, first_index is 0 and start is 150.
      if (track.first_index == UINT32_MAX) track.first_index = static_cast<uint32_t>(time);
      if (std::atoi(words[1].c_str()) == 1) track.start = static_cast<uint32_t>(time);
    } else if (!IsOtherCueKeyword(command)) {
      throw DiscError(where + "unknown keyword \"" + words[0] +
                      "\" (a cue sheet's lines start with FILE, TRACK, INDEX, REM, ...)");
    }
  }
  // Checked after the whole sheet is read, since INDEX 01 may come on any line before the next
  // TRACK. Past this loop no track holds the marker in either field.
  for (auto& track : tracks) {
    if (track.start == UINT32_MAX) {
      throw DiscError(sheet_name + ": track " + std::to_string(track.number) + " has no INDEX 01");
    }
  }
  if (tracks.empty()) throw DiscError(sheet_name + ": the cue sheet lists no track");
  return tracks;
}

DiscImage DiscImage::Open(const fs::path& path) {
  DiscImage image;
  image.path_ = path;
  image.name_ = path.string();
  std::error_code error;
  // Must come before any open, which could block on a pipe; the file a sheet names gets the same
  // check further down.
  RequireRegularFile(path, image.name_);
  if (IsCueName(path)) {
    const auto size = fs::file_size(path, error);
    if (error) throw FileOpenError(path.string(), error.message());
    if (size > static_cast<uintmax_t>(kMaxCueSize)) {
      throw DiscError(image.name_ + " is too large for a cue sheet");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw FileOpenError(path.string(), "cannot read it");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto tracks = ParseCueSheet(text, path.parent_path(), image.name_);
    const CueTrack* data = nullptr;
    // Takes the first track that is neither AUDIO nor CDG; later data tracks are not used.
    for (const auto& track : tracks) {
      if (track.type != "AUDIO" && track.type != "CDG") {
        data = &track;
        break;
      }
    }
    if (!data) throw DiscError(image.name_ + ": the cue sheet lists no data track");
    if (data->type == "MODE1/2352" || data->type == "MODE2/2352") {
      image.layout_ = ImageLayout::kRaw;
    } else if (data->type == "MODE1/2048") {
      image.layout_ = ImageLayout::kPlain;
    } else {
      throw DiscError(image.name_ + ": track " + std::to_string(data->number) + " is " +
                      data->type + "; only MODE1/2352, MODE2/2352 and MODE1/2048 are read");
    }
    if (!fs::exists(data->file, error)) {
      throw DiscError(image.name_ + ": track " + std::to_string(data->number) + " is in \"" +
                      data->file.string() + "\", which does not exist");
    }
    RequireRegularFile(data->file, data->file.string());
    image.data_file_ = data->file;
    // For a raw track with INDEX 01 at 00:02:00 this is 150 * 2352 = 352800 bytes. The layout must
    // be set by now, as SectorSize depends on it.
    image.track_offset_ = int64_t{data->start} * image.SectorSize();
    // Looks for the next track in the same file, skipping those in other files. Its first INDEX
    // ends the data track, not its INDEX 01, so its pregap is not counted as data.
    for (const auto* next = data + 1; next != tracks.data() + tracks.size(); ++next) {
      if (next->file == data->file) {
        image.track_follows_ = true;
        image.track_end_ = int64_t{next->first_index} * kRawSectorSize;
        break;
      }
    }
    image.stream_ =
        std::make_unique<FileStream>(image.data_file_.string(), FileMode::kOpenReadShared);
  } else {
    image.data_file_ = path;
    image.stream_ = std::make_unique<FileStream>(path.string(), FileMode::kOpenReadShared);
    if (LooksRaw(*image.stream_)) {
      image.layout_ = ImageLayout::kRaw;
    } else if (LooksPlain(*image.stream_)) {
      image.layout_ = ImageLayout::kPlain;
    } else {
      throw DiscError(image.name_ +
                      " is not a CD image: no sync pattern at sector 0 or 16 and no \"CD001\" at "
                      "sector 16");
    }
  }
  image.Measure();
  return image;
}

// Takes ownership of the stream. The name also fills both paths, though it need not be a file, and
// the track offset stays 0.
DiscImage DiscImage::FromStream(std::unique_ptr<Stream> stream, const std::string& name) {
  DiscImage image;
  image.path_ = name;
  image.data_file_ = name;
  image.name_ = name;
  image.stream_ = std::move(stream);
  if (LooksRaw(*image.stream_)) {
    image.layout_ = ImageLayout::kRaw;
  } else if (LooksPlain(*image.stream_)) {
    image.layout_ = ImageLayout::kPlain;
  } else {
    throw DiscError(name +
                    " is not a CD image: no sync pattern at sector 0 or 16 and no "
                    "\"CD001\" at sector 16");
  }
  image.Measure();
  return image;
}

// Needs the stream, layout, offset and track end in place. The track ends at the next track or at
// the end of the file, whichever comes first, so a truncated file gives fewer sectors.
void DiscImage::Measure() {
  file_size_ = stream_->Size();
  int64_t end = file_size_;
  if (track_end_ >= 0) end = std::min(end, track_end_);
  // A partial last sector is dropped: 23,620 bytes of raw sectors give 10. A track starting at or
  // past the end gives 0 instead of a negative count.
  const int64_t sectors = end > track_offset_ ? (end - track_offset_) / SectorSize() : 0;
  sector_count_ = static_cast<uint32_t>(std::min<int64_t>(sectors, UINT32_MAX));
  // Sized for the larger, raw sector, so it serves both layouts.
  buffer_.assign(kRawSectorSize, 0);
}

// The mode comes from sector 16 alone. When the image is too short, the read fails or the mode is
// neither 1 nor 2, the answer is the general one, without an error.
std::string DiscImage::Description() const {
  if (layout_ == ImageLayout::kPlain) return "2048-byte sectors";
  try {
    uint8_t head[16];
    if (sector_count_ > 16) {
      stream_->SetPosition(track_offset_ + 16 * int64_t{kRawSectorSize});
      stream_->ReadExact(head, sizeof head);
      if (head[kModeOffset] == 1) return "2352-byte sectors, Mode 1";
      if (head[kModeOffset] == 2) return "2352-byte sectors, Mode 2";
    }
  } catch (const Error&) {
  }
  return "2352-byte sectors";
}

std::string DiscImage::At(uint32_t lba) const {
  return name_ + ", sector " + std::to_string(lba) + ": ";
}

void DiscImage::ReadSectors(uint32_t lba, uint32_t count, uint8_t* buffer) {
  // Subtracting instead of adding lba and count avoids 32-bit overflow. Of 100 sectors, a read of
  // 3 from 98 fails because only 2 remain, and the message names sector 100, the first one
  // missing.
  if (lba >= sector_count_ || count > sector_count_ - lba) {
    const uint32_t first_missing = std::max(lba, sector_count_);
    throw DiscError(At(first_missing) + "past the end of the image, which holds " +
                    std::to_string(sector_count_) + " sectors (is it truncated?)");
  }
  // Widened to 64 bits because byte offsets in a large image exceed 32. The position is set on
  // each read, so no call depends on where an earlier one left the stream.
  stream_->SetPosition(track_offset_ + int64_t{lba} * SectorSize());
  stream_->ReadExact(buffer, int64_t{count} * SectorSize());
}

// Each call overwrites buffer_, so copy the bytes before reading another sector here or through
// ReadSector. ReadSectors with a buffer of the caller's own leaves it alone.
const uint8_t* DiscImage::ReadRawSector(uint32_t lba) {
  ReadSectors(lba, 1, buffer_.data());
  return buffer_.data();
}

SectorData DiscImage::ReadSector(uint32_t lba) {
  const uint8_t* sector = ReadRawSector(lba);
  // Must come before the sync test: a plain sector has no header to look at and is reported as
  // Mode 1.
  if (layout_ == ImageLayout::kPlain) return {sector, kForm1DataSize, SectorKind::kMode1};
  if (!HasSync(sector)) throw DiscError(At(lba) + "no sync pattern: not a data sector");
  const SectorKind kind = KindOf(sector);
  switch (kind) {
    case SectorKind::kMode1:
      return {sector + kMode1DataOffset, kForm1DataSize, kind};
    case SectorKind::kMode2Form1:
      return {sector + kMode2DataOffset, kForm1DataSize, kind};
    case SectorKind::kMode2Form2:
      return {sector + kMode2DataOffset, kForm2DataSize, kind};
    case SectorKind::kNotData:
      // Leaves the switch for the error below, which reports the mode byte found.
      break;
  }
  throw DiscError(At(lba) + "mode " + std::to_string(sector[kModeOffset]) + ": not a data sector");
}

std::string DescribeDiscImage(const fs::path& path) {
  try {
    std::error_code error;
    // On an error, such as a missing file, this is false as well, and the caller just gets an
    // empty string.
    if (!fs::is_regular_file(path, error)) return "";
    if (IsCueName(path)) {
      std::ifstream in(path, std::ios::binary);
      // Only the first 4096 bytes are searched, and resize cuts the text to what was read, so a
      // short sheet leaves no zero bytes behind.
      std::string head(4096, '\0');
      in.read(head.data(), static_cast<std::streamsize>(head.size()));
      head.resize(static_cast<size_t>(in.gcount()));
      head = Upper(head);
      if (head.find("FILE") != std::string::npos && head.find("TRACK") != std::string::npos) {
        return "a cue sheet";
      }
      return "";
    }
    FileStream stream(path.string(), FileMode::kOpenReadShared);
    if (LooksRaw(stream) && HasPrimaryDescriptor(stream, ImageLayout::kRaw)) {
      return "a raw CD image of 2352-byte sectors";
    }
    // Also reached when a sync pattern was found but no valid raw descriptor, so the plain layout
    // still gets its try.
    if (HasPrimaryDescriptor(stream, ImageLayout::kPlain)) {
      return "an ISO 9660 image of 2048-byte sectors";
    }
  } catch (const Error&) {
  }
  return "";
}

}  // namespace binrepack::disc
