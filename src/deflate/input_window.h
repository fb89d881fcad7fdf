// The compressor's view of its source: a sliding history with a lookahead, indexed by a
// hash of three bytes, and the match finder.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

#include "deflate/base.h"
#include "deflate/checksum.h"
#include "io/stream.h"

namespace binrepack {

// A match found by the window; ma_len 0 means none. ma_lit is the byte at the searched
// position, the literal to emit when the match is not taken.
struct Match {
  int32_t ma_len = 0;
  int32_t ma_dist = 0;
  uint8_t ma_lit = 0;
};

class InputWindow {
 public:
  static constexpr int32_t kHashSize = 16384;
  static constexpr int32_t kHashMask = kHashSize - 1;
  static constexpr int32_t kSlideDistance = 16384;
  // Spare bytes behind the buffer: hashing reads two bytes past the data, and matching
  // compares eight bytes at a time.
  static constexpr int32_t kPadding = 16;

  // Reads the first chunk of `stream`. `win_size` is the history size (1024..65536),
  // `chain_length` the candidate budget of one search.
  InputWindow(Stream* stream, int64_t stream_size, int32_t win_size, int32_t chain_length,
              bool use_deflate64, bool use_crc32);
  InputWindow(const InputWindow&) = delete;
  InputWindow& operator=(const InputWindow&) = delete;

  // Moves forward by `count` bytes, inserting `hash_count` (count or count - 1) of the
  // positions passed over.
  void Advance(int32_t count, int32_t hash_count);
  // Moves forward by one byte without inserting anything.
  void AdvanceByOne() {
    ++current_;
    if (advance_start_) {
      ++start_;
      ++start_offset_;
      if (must_slide_ && start_ >= kSlideDistance) SlideWindow();
    } else if (current_ - start_ == win_size_) {
      advance_start_ = true;
    }
    if (on_progress_) Progress(1);
  }
  // Inserts the current position and searches its longest earlier match. Returns true for
  // a match that counts (at least 3 bytes, longer than `prev_match`).
  bool FindLongestMatch(int32_t ample_length, Match& match, const Match& prev_match);
  // Bytes from the current position to the end of the data read, at most 3.
  int32_t GetNextKeyLength() const {
    const int32_t left = lookahead_end_ - current_;
    return left < 3 ? left : 3;
  }
  // The byte at the current position; moves on by one and does nothing else.
  uint8_t GetNextChar() { return buffer_[current_++]; }
  // Source offset of the current position, counted from the first byte the window read.
  int64_t Position() const { return (current_ - start_) + start_offset_; }
  // Copies `count` source bytes from `offset` (counted like Position) into `buffer`, and
  // puts the source back where it was.
  void ReadBuffer(void* buffer, int32_t count, int64_t offset);

  int32_t ChainLen() const { return chain_len_; }
  void SetChainLen(int32_t value) { chain_len_ = value; }
  uint32_t Checksum() const { return checksum_.Value(); }
  bool UseDeflate64() const { return use_deflate64_; }
  const ProgressStep& OnProgress() const { return on_progress_; }
  void SetOnProgress(ProgressStep value) { on_progress_ = std::move(value); }

  // The bytes of the buffer from the current position on (for tests and the driver).
  const uint8_t* CurrentPointer() const { return buffer_ + current_; }

 private:
  uint32_t Hash(int32_t p) const {
    const uint8_t* b = buffer_ + p;
    return ((uint32_t{b[0]} << 10) ^ (uint32_t{b[1]} << 5) ^ b[2]) & kHashMask;
  }
  int32_t& Link(int32_t p) { return links_[(static_cast<uint32_t>(p) + slot_bias_) & win_mask_]; }
  void Insert(int32_t p) {
    int32_t& head = heads_[Hash(p)];
    Link(p) = head;
    head = p;
  }
  void Progress(int32_t count);
  void FillLookAhead();
  void SlideWindow();

  // Positions are offsets into the buffer; -1 is an empty head or link.
  bool advance_start_ = false;
  std::unique_ptr<uint8_t[]> storage_;
  uint8_t* buffer_;
  int32_t buffer_size_;
  int64_t bytes_used_ = 0;
  int32_t chain_len_;
  std::unique_ptr<int32_t[]> hash_chains_;
  int32_t* links_;
  std::unique_ptr<int32_t[]> hash_heads_;
  int32_t* heads_;
  binrepack::Checksum checksum_;
  int32_t current_ = 0;
  int32_t lookahead_end_ = 0;
  int32_t max_match_len_;
  bool must_slide_ = true;
  ProgressStep on_progress_;
  int32_t start_ = 0;
  int64_t start_offset_ = 0;
  Stream* stream_;
  int64_t stream_origin_;
  int64_t stream_size_;
  bool use_deflate64_;
  uint32_t win_mask_;
  int32_t win_size_;
  // Link slots are taken by source offset, so they stay addressable across slides:
  // slot of p = (p + source offset of the buffer start) and win_mask_.
  uint32_t slot_bias_ = 0;
};

}  // namespace binrepack
