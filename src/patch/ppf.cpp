/*
 * Reads, applies and creates PPF patches: versions 1 to 3 are read, version 3 is written.
 * ReadPpfInfo decodes the header, finds where the records end and walks through them all, so a
 * malformed record is reported before applying goes further. ApplyPpf then makes one pass over the
 * records to check the target and a second to write them over a copy of it. CreatePpf compares two
 * streams in chunks and gathers nearby differences into records, which RecordWriter buffers.
 * RecordInput hands out pointers into its buffer, so what one record needs together must be taken
 * together.
 */
#include "patch/ppf.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "io/error.h"
#include "io/little_endian.h"
#include "patch/block_reader.h"
#include "patch/patch_error.h"

namespace binrepack {

namespace {

constexpr int64_t kDescriptionLength = 50;
// In versions 2 and 3 the block begins at byte 60 and is 1024 bytes long, so the header ends at
// 1084.
constexpr int64_t kHeaderWithBlock = 1084;
constexpr char kDizBegin[] = "@BEGIN_FILE_ID.DIZ";
constexpr char kDizEnd[] = "@END_FILE_ID.DIZ";
// The FILE_ID.DIZ is looked for in this many bytes at the end of the patch.
constexpr int64_t kDizSearch = 1 << 16;
constexpr int64_t kChunk = 1 << 20;

[[noreturn]] void Corrupt(const std::string& what) { throw PatchError("PPF: " + what); }

// The records of a patch, read forward through a buffer.
class RecordInput {
 public:
  RecordInput(Stream& stream, int64_t begin, int64_t end)
      : stream_(stream), position_(begin), end_(end) {}
  bool AtEnd() const { return position_ >= end_; }
  int64_t Position() const { return position_; }

  // The next `count` bytes, valid until the next call.
  const uint8_t* Take(int64_t count) {
    // Tested before reading, so a record cannot run into the FILE_ID.DIZ or past the end of the
    // patch.
    if (count > end_ - position_) {
      Corrupt("the record at byte " + GroupedNumber(static_cast<uint64_t>(record_start_)) +
              " runs past the end of the patch's records (the patch is truncated or corrupt)");
    }
    // Refills only when the buffer holds too little. The unread bytes move to the front of a new
    // buffer, and pointers from earlier calls become invalid.
    if (next_ + count > static_cast<int64_t>(buffer_.size())) {
      const int64_t keep = static_cast<int64_t>(buffer_.size()) - next_;
      // Reads at least 64 KiB ahead, but not past the records' end. If 3 bytes are kept and 100
      // remain in all, it reads 97.
      const int64_t fill =
          std::min<int64_t>(std::max<int64_t>(count - keep, 1 << 16), end_ - position_ - keep);
      std::vector<uint8_t> fresh(static_cast<size_t>(keep + fill));
      if (keep > 0) std::memcpy(fresh.data(), buffer_.data() + next_, static_cast<size_t>(keep));
      // The kept bytes are the ones at position_, so reading resumes after them. Seeking each time
      // lets other readers move the stream between refills.
      stream_.SetPosition(position_ + keep);
      stream_.ReadExact(fresh.data() + keep, fill);
      buffer_ = std::move(fresh);
      next_ = 0;
    }
    const uint8_t* p = buffer_.data() + next_;
    next_ += count;
    position_ += count;
    return p;
  }
  // Remembers where the record begins, so that errors name its start and not the field where
  // reading stopped.
  void StartRecord() { record_start_ = position_; }
  int64_t RecordStart() const { return record_start_; }

 private:
  Stream& stream_;
  int64_t position_;
  int64_t end_;
  int64_t record_start_ = 0;
  std::vector<uint8_t> buffer_;
  int64_t next_ = 0;
};

struct Record {
  uint64_t offset = 0;
  int64_t length = 0;             // bytes written
  const uint8_t* data = nullptr;  // `length` bytes; for a run, none
  bool run = false;
  uint8_t run_value = 0;
  const uint8_t* undo = nullptr;  // 3.0 with undo data
};

// Reads the next record; the pointers are valid until the next call.
Record NextRecord(RecordInput& in, const PpfInfo& info) {
  in.StartRecord();
  Record r;
  // Version 3 has 64-bit offsets; versions 1 and 2 have 32-bit ones.
  if (info.version == 3) {
    r.offset = LoadLE64(in.Take(8));
  } else {
    r.offset = LoadLE32(in.Take(4));
  }
  const uint8_t length = *in.Take(1);
  // In version 1, length 0 marks a run: the two bytes that follow are the value and the count. The
  // bytes 0x00 0x05 there mean five zeros.
  if (length == 0) {
    if (info.version != 1) {
      Corrupt("the record at byte " + GroupedNumber(static_cast<uint64_t>(in.RecordStart())) +
              " has length 0");
    }
    const uint8_t* run = in.Take(2);
    if (run[1] == 0)
      Corrupt("the record at byte " + GroupedNumber(static_cast<uint64_t>(in.RecordStart())) +
              " repeats a byte 0 times");
    r.run_value = run[0];
    r.run = true;
    r.length = run[1];
    return r;
  }
  r.length = length;
  // The new bytes and the undo data must stay valid together: taken in one piece.
  const uint8_t* p = in.Take(info.undo ? 2 * length : length);
  r.data = p;
  if (info.undo) r.undo = p + length;
  return r;
}

// Finds the FILE_ID.DIZ at the end of the patch; sets its text and where the records end.
void FindDiz(Stream& patch, int64_t header_end, int64_t size, PpfInfo& info) {
  // Until both markers are found, the records are taken to run to the end of the patch. The early
  // returns below rely on this.
  info.records_end = size;
  // The search does not go back into the header, whose description could hold the marker's text.
  const int64_t from = std::max(header_end, size - kDizSearch);
  if (size - from < static_cast<int64_t>(sizeof kDizEnd - 1)) return;
  std::string tail(static_cast<size_t>(size - from), '\0');
  patch.SetPosition(from);
  patch.ReadExact(tail.data(), static_cast<int64_t>(tail.size()));
  // The last end marker is used, then the nearest begin marker before it, so similar text earlier
  // in the record data is passed over.
  const size_t end = tail.rfind(kDizEnd);
  if (end == std::string::npos) return;
  // After the end marker only the text's length (2 or 4 bytes) may follow.
  if (tail.size() - (end + sizeof kDizEnd - 1) > 4) return;
  const size_t begin = tail.rfind(kDizBegin, end);
  if (begin == std::string::npos) return;
  info.file_id_diz =
      tail.substr(begin + sizeof kDizBegin - 1, end - (begin + sizeof kDizBegin - 1));
  // The records stop where the begin marker starts; otherwise its text would be parsed as records.
  info.records_end = from + static_cast<int64_t>(begin);
}

std::string CheckedList(const std::vector<std::string>& checks) {
  std::string text;
  for (size_t k = 0; k < checks.size(); ++k) {
    // Joins with commas and a final "and": three checks read "a, b and c", two read "a and b".
    if (k > 0) text += k + 1 == checks.size() ? " and " : ", ";
    text += checks[k];
  }
  return text;
}

}  // namespace

int64_t PpfBlockOffset(PpfImageType type) { return type == PpfImageType::kGi ? 0x80A0 : 0x9320; }

bool LooksLikePpf(const uint8_t* head, size_t size) {
  // The size is tested first, so the fixed positions are not read from a shorter buffer. "PPF30"
  // is accepted, "PPF40" is not.
  return size >= 5 && std::memcmp(head, "PPF", 3) == 0 && head[3] >= '1' && head[3] <= '3' &&
         head[4] == '0';
}

std::string PpfDescriptionProblem(const std::string& text) {
  if (text.size() > static_cast<size_t>(kDescriptionLength)) {
    return "a PPF description holds at most 50 bytes (this one has " + std::to_string(text.size()) +
           ")";
  }
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7E) return "a PPF description is printable ASCII only";
  }
  return {};
}

PpfInfo ReadPpfInfo(Stream& patch) {
  const int64_t size = patch.Size();
  uint8_t head[kHeaderWithBlock] = {};
  // Reads up to the largest header size. A small patch gives less, and `need` then checks the
  // length that its version requires.
  const int64_t got = std::min<int64_t>(size, kHeaderWithBlock);
  patch.SetPosition(0);
  patch.ReadExact(head, got);
  if (!LooksLikePpf(head, static_cast<size_t>(got)))
    Corrupt("this is not a PPF patch (its first bytes differ)");
  PpfInfo info;
  info.version = head[3] - '0';
  auto need = [&](int64_t bytes) {
    if (got < bytes)
      Corrupt("the patch is truncated (its header needs " + std::to_string(bytes) + " bytes)");
  };
  need(56);
  // The method byte repeats the version less one: 2 for PPF30.
  if (head[5] != info.version - 1) {
    Corrupt("the header's method byte is " + std::to_string(head[5]) + ", not " +
            std::to_string(info.version - 1) + " as PPF" + std::to_string(info.version) +
            "0 has it");
  }
  info.description.assign(reinterpret_cast<const char*>(head + 6),
                          static_cast<size_t>(kDescriptionLength));
  // The description has a fixed width of 50 bytes; trailing spaces and zeros are its padding.
  while (!info.description.empty() &&
         (info.description.back() == ' ' || info.description.back() == '\0')) {
    info.description.pop_back();
  }
  int64_t header_end = 56;
  if (info.version == 2) {
    need(kHeaderWithBlock);
    info.file_size = LoadLE32(head + 56);
    // Version 2 has no flag for the block: the header always carries it.
    info.block_check = true;
    std::memcpy(info.block.data(), head + 60, kPpfBlockSize);
    header_end = kHeaderWithBlock;
  } else if (info.version == 3) {
    need(60);
    if (head[56] > 1)
      Corrupt("the image type " + std::to_string(head[56]) + " is unknown (0 BIN, 1 GI)");
    // Values other than 0 and 1 are refused because the undo flag decides how long a record is;
    // misreading it would throw off the position of the next one.
    if (head[57] > 1 || head[58] > 1) Corrupt("the block check or undo flag is neither 0 nor 1");
    info.image_type = static_cast<PpfImageType>(head[56]);
    info.block_check = head[57] == 1;
    info.undo = head[58] == 1;
    header_end = 60;
    // Without a block the records begin right after the 60 bytes, and the 1024 bytes are absent
    // rather than zeroed.
    if (info.block_check) {
      need(kHeaderWithBlock);
      std::memcpy(info.block.data(), head + 60, kPpfBlockSize);
      header_end = kHeaderWithBlock;
    }
  }
  info.records_begin = header_end;
  FindDiz(patch, header_end, size, info);
  RecordInput in(patch, info.records_begin, info.records_end);
  // An error in the layout of a record is thrown from this walk. Its pointers into the buffer are
  // not kept, only the totals.
  while (!in.AtEnd()) {
    const Record r = NextRecord(in, info);
    ++info.record_count;
    info.changed_bytes += r.length;
    // The offset is capped at half the int64_t range, so adding the length cannot overflow, even
    // when a corrupt 64-bit offset is read.
    info.end = std::max<int64_t>(
        info.end, static_cast<int64_t>(std::min<uint64_t>(r.offset, INT64_MAX / 2)) + r.length);
  }
  return info;
}

PpfApplyReport ApplyPpf(Stream& patch, Stream& target, Stream& out,
                        const PpfApplyOptions& options) {
  const PpfInfo info = ReadPpfInfo(patch);
  const int64_t target_size = target.Size();
  BlockReader reader(target, target_size, int64_t{1} << 16, 16);
  PpfApplyReport report;
  report.version = info.version;
  std::vector<std::string> checks;
  // Large enough for one record: its length comes from a single byte, so it is at most 255.
  std::vector<uint8_t> bytes(256);

  // Undoing requires the bytes that the patch wrote to be in the target still. The size and block
  // checks are left out, since they describe the file before patching.
  if (options.undo) {
    if (!info.undo)
      throw PatchError("this PPF patch carries no undo data: it cannot be taken back");
    RecordInput in(patch, info.records_begin, info.records_end);
    while (!in.AtEnd()) {
      const Record r = NextRecord(in, info);
      // The offset is tested first, so the unsigned subtraction cannot wrap. In a file of 1000
      // bytes, a record at 990 fits with length 10 and fails with 11.
      if (r.offset > static_cast<uint64_t>(target_size) ||
          static_cast<uint64_t>(r.length) > target_size - r.offset) {
        throw WrongCopyError("the patched bytes are not in place: the patch wrote up to byte " +
                             GroupedNumber(r.offset + static_cast<uint64_t>(r.length)) +
                             ", past the end of the file (" +
                             GroupedNumber(static_cast<uint64_t>(target_size)) +
                             " bytes); nothing is undone");
      }
      reader.Read(static_cast<int64_t>(r.offset), bytes.data(), r.length);
      for (int64_t k = 0; k < r.length; ++k) {
        if (bytes[static_cast<size_t>(k)] != r.data[k]) {
          throw WrongCopyError("the patched bytes are not in place: byte " +
                               GroupedNumber(r.offset + static_cast<uint64_t>(k)) +
                               " differs from what the patch wrote; nothing is undone");
        }
      }
    }
    checks.push_back("the patched bytes");
  } else {
    if (info.file_size) {
      if (*info.file_size != static_cast<uint64_t>(target_size)) {
        throw WrongCopyError("this patch was made for another copy of the image: it expects " +
                             GroupedNumber(*info.file_size) + " bytes, the target holds " +
                             GroupedNumber(static_cast<uint64_t>(target_size)));
      }
      checks.push_back("the file size");
    }
    if (info.block_check) {
      const int64_t at =
          info.version == 2 ? PpfBlockOffset(PpfImageType::kBin) : PpfBlockOffset(info.image_type);
      // A target too small to hold the block skips this check without an error. If nothing else
      // was checked, the patch is then refused below unless forced.
      if (target_size >= at + kPpfBlockSize) {
        std::vector<uint8_t> block(kPpfBlockSize);
        reader.Read(at, block.data(), kPpfBlockSize);
        for (int64_t k = 0; k < kPpfBlockSize; ++k) {
          if (block[static_cast<size_t>(k)] != info.block[static_cast<size_t>(k)]) {
            throw WrongCopyError(WrongCopyAt(static_cast<uint64_t>(at + k)));
          }
        }
        checks.push_back("the 1024-byte block check");
      }
    }
    // Each record's length is the file's length so far: a record may extend the file at its
    // end, never leave a hole.
    int64_t length = target_size;
    bool undo_checked = false;
    RecordInput in(patch, info.records_begin, info.records_end);
    while (!in.AtEnd()) {
      const Record r = NextRecord(in, info);
      // With a length of 1000, a record at byte 1000 with 20 bytes is allowed and raises the
      // length to 1020; one at byte 1001 is refused.
      if (r.offset > static_cast<uint64_t>(length)) {
        throw PatchError(
            "PPF: the record at byte " + GroupedNumber(static_cast<uint64_t>(in.RecordStart())) +
            " writes at byte " + GroupedNumber(r.offset) + ", past the end of the file (" +
            GroupedNumber(static_cast<uint64_t>(length)) + " bytes)");
      }
      length = std::max<int64_t>(length, static_cast<int64_t>(r.offset) + r.length);
      if (r.undo && r.offset < static_cast<uint64_t>(target_size)) {
        // Only bytes that the target already had can be compared. A record of 10 bytes starting 4
        // before the end has its first 4 checked.
        const int64_t inside =
            std::min<int64_t>(r.length, target_size - static_cast<int64_t>(r.offset));
        reader.Read(static_cast<int64_t>(r.offset), bytes.data(), inside);
        for (int64_t k = 0; k < inside; ++k) {
          if (bytes[static_cast<size_t>(k)] != r.undo[k]) {
            throw WrongCopyError(WrongCopyAt(r.offset + static_cast<uint64_t>(k)) +
                                 " (the bytes the patch replaces)");
          }
        }
        // Set only when something was compared: a patch whose records all lie past the old end
        // verifies nothing this way.
        undo_checked = true;
      }
    }
    if (undo_checked) checks.push_back("the bytes it replaces");
    // Force matters only here. It permits applying without a check, but a check that fails above
    // still throws.
    if (checks.empty() && !options.force) {
      std::string why;
      if (info.version == 1) {
        why = "a PPF 1.0 patch carries nothing to check";
      } else if (!info.block_check) {
        why = "this PPF patch has no block check";
      } else {
        why = "the target is too small to hold the block the patch checks";
      }
      throw NothingToCheckError(
          why +
          ", so nothing tells whether the target is the copy it was made for; "
          "apply it with --force to do so anyway");
    }
  }
  report.checked = CheckedList(checks);

  // Every check passed: the copy with the records written over it.
  target.SetPosition(0);
  // The whole target is copied first and the records go over it, so bytes that no record covers
  // keep their old values.
  out.SetPosition(0);
  out.CopyFrom(target, target_size);
  report.output_size = target_size;
  // A new reader starts again at the first record, since the checking pass has used up its own.
  RecordInput in(patch, info.records_begin, info.records_end);
  while (!in.AtEnd()) {
    const Record r = NextRecord(in, info);
    out.SetPosition(static_cast<int64_t>(r.offset));
    if (r.run) {
      std::fill(bytes.begin(), bytes.begin() + r.length, r.run_value);
      out.WriteExact(bytes.data(), r.length);
    } else {
      // The undo pointer is set here when undoing: info.undo was required above, and runs, which
      // carry none, occur only in version 1.
      out.WriteExact(options.undo ? r.undo : r.data, r.length);
    }
    // Grows when a record extends the file, and stays at target_size when all of them lie inside
    // it.
    report.output_size =
        std::max<int64_t>(report.output_size, static_cast<int64_t>(r.offset) + r.length);
    ++report.records;
  }
  return report;
}

namespace {

// Collects records and writes them through a buffer.
class RecordWriter {
 public:
  RecordWriter(Stream& patch, bool undo) : patch_(patch), undo_(undo) {}

  // The caller keeps `data` between 1 and 255 bytes, because the length is stored in one byte and
  // 0 is not a valid length in version 3. `old` must be as long as `data`, as one length serves
  // both.
  void Put(int64_t offset, const std::vector<uint8_t>& data, const std::vector<uint8_t>& old) {
    uint8_t head[9];
    StoreLE64(head, static_cast<uint64_t>(offset));
    head[8] = static_cast<uint8_t>(data.size());
    buffer_.insert(buffer_.end(), head, head + 9);
    buffer_.insert(buffer_.end(), data.begin(), data.end());
    if (undo_) buffer_.insert(buffer_.end(), old.begin(), old.end());
    ++records_;
    changed_ += static_cast<int64_t>(data.size());
    // Bounds the memory used; the remainder stays buffered until the caller's final Flush, without
    // which the last records would be lost.
    if (buffer_.size() >= static_cast<size_t>(kChunk)) Flush();
  }
  void Flush() {
    patch_.WriteExact(buffer_.data(), static_cast<int64_t>(buffer_.size()));
    buffer_.clear();
  }
  int64_t Records() const { return records_; }
  int64_t Changed() const { return changed_; }

 private:
  Stream& patch_;
  bool undo_;
  std::vector<uint8_t> buffer_;
  int64_t records_ = 0;
  int64_t changed_ = 0;
};

}  // namespace

// Writes the header first, then the records in ascending order of offset. `patch` is written from
// its current position, and both inputs are rewound after the block is read.
PpfCreateReport CreatePpf(Stream& original, Stream& modified, Stream& patch,
                          const PpfCreateOptions& options) {
  const std::string problem = PpfDescriptionProblem(options.description);
  if (!problem.empty()) throw Error(problem);
  const int64_t old_size = original.Size();
  const int64_t new_size = modified.Size();
  // Records can overwrite or append, but none can cut the file short.
  if (new_size < old_size) {
    throw Error(
        "PPF cannot express a file that shrinks (from " +
        GroupedNumber(static_cast<uint64_t>(old_size)) + " to " +
        GroupedNumber(static_cast<uint64_t>(new_size)) +
        " bytes): make an xdelta patch instead (a PATCH ending in .xdelta, or --format xdelta)");
  }
  PpfCreateReport report;
  const int64_t block_at = PpfBlockOffset(options.image_type);
  // An original too small to hold the block gives a patch without one, and the report tells the
  // caller so.
  report.block_check = old_size >= block_at + kPpfBlockSize;
  std::vector<uint8_t> header(60, 0);
  std::memcpy(header.data(), "PPF30", 5);
  header[5] = 2;
  // The description is padded with spaces, which ReadPpfInfo strips again. It fits the 50 bytes
  // because its length was checked above.
  std::fill(header.begin() + 6, header.begin() + 56, ' ');
  std::memcpy(header.data() + 6, options.description.data(), options.description.size());
  header[56] = static_cast<uint8_t>(options.image_type);
  header[57] = report.block_check ? 1 : 0;
  header[58] = options.undo ? 1 : 0;
  if (report.block_check) {
    header.resize(kHeaderWithBlock);
    original.SetPosition(block_at);
    original.ReadExact(header.data() + 60, kPpfBlockSize);
  }
  patch.WriteExact(header.data(), static_cast<int64_t>(header.size()));

  RecordWriter writer(patch, options.undo);
  // Equal bytes between two changes this close are carried in one record rather than two.
  const int64_t merge_gap = options.undo ? 4 : 8;
  std::vector<uint8_t> data, old;         // the open record
  std::vector<uint8_t> gap_new, gap_old;  // equal bytes after its last change
  // -1 means that no record is open. The open record and its gap outlive a chunk, so a change
  // crossing a chunk boundary is not split there.
  int64_t record_start = -1;
  // Writes the open record, if there is one, and drops the equal bytes gathered after its last
  // change, as they need no patching.
  auto close = [&] {
    if (record_start >= 0) writer.Put(record_start, data, old);
    record_start = -1;
    data.clear();
    old.clear();
    gap_new.clear();
    gap_old.clear();
  };
  std::vector<uint8_t> a(static_cast<size_t>(kChunk)), b(static_cast<size_t>(kChunk));
  original.SetPosition(0);
  modified.SetPosition(0);
  for (int64_t start = 0; start < new_size; start += kChunk) {
    const int64_t n = std::min(kChunk, new_size - start);
    // The part of this chunk that the original still covers. For a chunk at 1 MiB and an original
    // of 1.5 MiB it is 0.5 MiB; past the original's end it is 0.
    const int64_t in_old = std::clamp<int64_t>(old_size - start, 0, n);
    modified.ReadExact(b.data(), n);
    if (in_old > 0) original.ReadExact(a.data(), in_old);
    // Bytes past the original's end are zeroed, so stale data from the previous chunk does not end
    // up as their undo data.
    std::fill(a.begin() + in_old, a.begin() + n, 0);
    int64_t k = 0;
    while (k < n) {
      const int64_t position = start + k;
      // An appended byte counts as changed even when it is zero; otherwise the patched file could
      // come out too short.
      const bool changed =
          position >= old_size || a[static_cast<size_t>(k)] != b[static_cast<size_t>(k)];
      if (!changed) {
        if (record_start < 0) {
          // Skip equal bytes quickly.
          int64_t same = k;
          // Stops at in_old, since the zeros after it are not the original's bytes. At least one
          // step is made, because byte k was just found equal.
          while (same < in_old && a[static_cast<size_t>(same)] == b[static_cast<size_t>(same)])
            ++same;
          k = same;
          continue;
        }
        // An equal byte after a change is held back: it joins the record only if another change
        // follows soon enough.
        gap_new.push_back(b[static_cast<size_t>(k)]);
        gap_old.push_back(a[static_cast<size_t>(k)]);
        // Without undo, the ninth equal byte in a row closes the record.
        if (static_cast<int64_t>(gap_new.size()) > merge_gap) close();
        ++k;
        continue;
      }
      // The record, the gap and this byte must fit in 255. With 250 bytes, a gap of 5 and this one
      // they make 256, so the record is closed, the gap is dropped and a new record starts here.
      if (record_start >= 0 && data.size() + gap_new.size() + 1 > 255) close();
      if (record_start < 0) record_start = position;
      // The gap goes in before the changed byte to keep the data contiguous from record_start.
      data.insert(data.end(), gap_new.begin(), gap_new.end());
      old.insert(old.end(), gap_old.begin(), gap_old.end());
      gap_new.clear();
      gap_old.clear();
      data.push_back(b[static_cast<size_t>(k)]);
      old.push_back(a[static_cast<size_t>(k)]);
      ++k;
    }
  }
  // The last record has no later gap to close it. It must reach the writer before the flush and
  // before the totals are read.
  close();
  writer.Flush();
  report.records = writer.Records();
  report.changed_bytes = writer.Changed();
  return report;
}

}  // namespace binrepack
