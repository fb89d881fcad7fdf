#include "deflate/input_window.h"

#include <algorithm>
#include <bit>

#include "io/little_endian.h"

namespace binrepack {
namespace {

// Number of equal bytes at a and b, at most `limit`.
inline int32_t CommonLength(const uint8_t* a, const uint8_t* b, int32_t limit) {
  int32_t n = 0;
  while (n < limit) {
    // Loaded low byte first, the first byte that differs is the lowest set byte.
    const uint64_t x = LoadLE64(a + n) ^ LoadLE64(b + n);
    if (x != 0) {
      n += std::countr_zero(x) >> 3;
      return n < limit ? n : limit;
    }
    n += 8;
  }
  return limit;
}

}  // namespace

InputWindow::InputWindow(Stream* stream, int64_t stream_size, int32_t win_size,
                         int32_t chain_length, bool use_deflate64, bool use_crc32)
    : chain_len_(chain_length),
      checksum_(use_crc32 ? ChecksumKind::kCrc32 : ChecksumKind::kAdler32),
      stream_(stream),
      stream_size_(stream_size),
      use_deflate64_(use_deflate64),
      win_mask_(static_cast<uint32_t>(win_size - 1)),
      win_size_(win_size) {
  BR_CHECK(win_size >= 1024 && win_size <= 65536,
           "InputWindow.Create: the window size must be 1024..65536");
  max_match_len_ = use_deflate64 ? 65536 : 258;
  buffer_size_ = win_size + kSlideDistance + max_match_len_;
  // Zeroed, so that even the bytes past the data that hashing and the filters may read
  // are defined (they never decide a result).
  storage_.reset(new uint8_t[static_cast<size_t>(buffer_size_) + kPadding]());
  buffer_ = storage_.get();
  hash_heads_.reset(new int32_t[kHashSize]);
  heads_ = hash_heads_.get();
  std::fill(heads_, heads_ + kHashSize, -1);
  // The links are not cleared: no slot is read before a position was inserted into it.
  hash_chains_.reset(new int32_t[static_cast<size_t>(win_size)]);
  links_ = hash_chains_.get();
  stream_origin_ = stream->Position();
  FillLookAhead();
}

void InputWindow::FillLookAhead() {
  // One request, repeated while the source delivers part of it, so that a source that
  // delivers less than asked before its end is not taken for exhausted.
  int64_t delivered = 0;
  for (;;) {
    const int64_t wanted = buffer_size_ - lookahead_end_;
    if (wanted == 0) break;
    const int64_t n = stream_->Read(buffer_ + lookahead_end_, wanted);
    if (n <= 0) break;
    checksum_.Update(buffer_ + lookahead_end_, static_cast<int32_t>(n));
    lookahead_end_ += static_cast<int32_t>(n);
    delivered += n;
  }
  if (delivered == 0) must_slide_ = false;
}

void InputWindow::Advance(int32_t count, int32_t hash_count) {
  BR_CHECK(lookahead_end_ - current_ >= count,
           "InputWindow.Advance: seem to be advancing into the unknown");
  BR_CHECK(hash_count == count || hash_count == count - 1,
           "InputWindow.Advance: the parameters are plain wrong");
  if (hash_count == count - 1) {
    for (int32_t p = current_ + 1, end = current_ + count; p < end; ++p) Insert(p);
  } else {
    for (int32_t p = current_, end = current_ + count; p < end; ++p) Insert(p);
  }
  current_ += count;
  if (advance_start_) {
    start_ += count;
    start_offset_ += count;
  } else if (current_ - start_ >= win_size_) {
    advance_start_ = true;
    const int32_t move = current_ - win_size_ - start_;
    start_ += move;
    start_offset_ += move;
  }
  if (on_progress_) Progress(count);
  if (start_ >= kSlideDistance) SlideWindow();
}

void InputWindow::Progress(int32_t count) {
  bytes_used_ += count;
  // No percentage exists for an unknown or empty size.
  if (bytes_used_ % 4096 == 0 && stream_size_ > 0) {
    on_progress_(ProgressPercent(bytes_used_, stream_size_));
  }
}

void InputWindow::SlideWindow() {
  const int32_t d = start_;
  std::memmove(buffer_, buffer_ + d, static_cast<size_t>(lookahead_end_ - d));
  start_ = 0;
  current_ -= d;
  lookahead_end_ -= d;
  slot_bias_ += static_cast<uint32_t>(d);
  for (int32_t i = 0; i < kHashSize; ++i) heads_[i] = std::max(heads_[i] - d, -1);
  for (int32_t i = 0; i < win_size_; ++i) links_[i] = std::max(links_[i] - d, -1);
  FillLookAhead();
}

bool InputWindow::FindLongestMatch(int32_t ample_length, Match& match, const Match& prev_match) {
  const int32_t c = current_;
  const uint8_t* cp = buffer_ + c;
  int32_t q;
  {
    int32_t& head = heads_[Hash(c)];
    q = head;
    Link(c) = q;
    head = c;
  }
  const int32_t max_len = std::min(lookahead_end_ - c, max_match_len_);
  const int32_t ample = std::min(ample_length, max_len);
  int32_t best;
  if (prev_match.ma_len == 0) {
    best = 2;
  } else if (prev_match.ma_len > max_len) {
    match.ma_len = 0;
    match.ma_lit = *cp;
    return false;
  } else {
    best = prev_match.ma_len;
  }
  int32_t budget = best < ample ? chain_len_ : chain_len_ / 4;
  int32_t dist = 0;
  const uint16_t head2 = LoadLE16(cp);
  uint16_t tail2 = LoadLE16(cp + best - 1);
  const int32_t start = start_;
  const uint8_t* const buffer = buffer_;
  const int32_t* const links = links_;
  const uint32_t slot_bias = slot_bias_;
  const uint32_t win_mask = win_mask_;
  while (q >= start && q < c) {
    const uint8_t* qp = buffer + q;
    // Both two-byte filters must pass; the one at the end of the best match rejects more.
    if (LoadLE16(qp + best - 1) == tail2 && LoadLE16(qp) == head2) {
      const int32_t n = 2 + CommonLength(cp + 2, qp + 2, max_len - 2);
      if (n > best) {
        best = n;
        dist = c - q;
        if (best >= ample) break;
        tail2 = LoadLE16(cp + best - 1);
      }
    }
    if (--budget == 0) break;
    // A link leads further back, except the one of the candidate exactly a window back: its
    // slot is the current position's, which leads to the first candidate again. From there
    // the walk would only revisit candidates (no result can change), and with an unlimited
    // budget it would never end.
    const int32_t next = links[(static_cast<uint32_t>(q) + slot_bias) & win_mask];
    if (next >= q) break;
    q = next;
  }
  if (best >= 3 && prev_match.ma_len < best) {
    match.ma_len = best;
    match.ma_dist = dist;
    match.ma_lit = *cp;
    return true;
  }
  match.ma_len = 0;
  match.ma_lit = *cp;
  return false;
}

void InputWindow::ReadBuffer(void* buffer, int32_t count, int64_t offset) {
  const int64_t saved = stream_->Position();
  stream_->Seek(stream_origin_ + offset, SeekOrigin::kBeginning);
  stream_->ReadExact(buffer, count);
  stream_->Seek(saved, SeekOrigin::kBeginning);
}

}  // namespace binrepack
