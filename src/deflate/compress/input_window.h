// The compressor's view of its source: a sliding history with a lookahead, indexed by a
// hash of three bytes, and the match finder.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

#include "deflate/common/base.h"
#include "deflate/common/checksum.h"
#include "io/little_endian.h"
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
  // N stored positions, newest first: a head and the N - 1 positions after it in its chain,
  // or the N positions after a position in its chain.
  template <int N>
  struct alignas(4 * N) Links {
    uint32_t q[N];
    // The N of a new head s in front of the head's N `o`.
    static Links Push(uint32_t s, const Links& o) {
      if constexpr (N == 2) {
        return Links{{s, o.q[0]}};
      } else {
        return Links{{s, o.q[0], o.q[1], o.q[2]}};
      }
    }
  };
  using Links2 = Links<2>;
  using Links4 = Links<4>;
  // Sources of fewer bytes (all read by the first fill) take the links in twos, whose tables
  // are half as large; longer ones take them in fours, whose walk has half the dependent loads.
  static constexpr int32_t kFoursFrom = 16384;

  static constexpr int32_t kHashSize = 16384;
  static constexpr int32_t kHashMask = kHashSize - 1;
  static constexpr int32_t kSlideDistance = 16384;
  // Spare bytes behind the buffer: hashing and the filters read up to three bytes past the
  // data, and matching compares eight bytes at a time.
  static constexpr int32_t kPadding = 16;
  // Heads and links hold positions as source offsets plus a bias (kFirstPosition in new
  // tables, a multiple of 65536 above every value left in kept ones, see Tables), in 32
  // bits, so a slide of the buffer rewrites none of them. Stored values only grow; 0 (never a
  // stored position) is an empty head. When the stored values pass kRebaseAt, every one of them is
  // lowered by the same multiple of 65536 at the next slide (too old ones become 0), so sources of
  // any size work and the link slot of a position, its stored value modulo the window size, stays
  // the same.
  static constexpr uint32_t kFirstPosition = 65536;
  static constexpr uint32_t kRebaseAt = uint32_t{1} << 30;

  // Reads the first chunk of `stream`. `win_size` is the history size (1024..65536),
  // `chain_length` the candidate budget of one search.
  InputWindow(Stream* stream, int64_t stream_size, int32_t win_size, int32_t chain_length,
              bool use_deflate64, bool use_crc32);
  ~InputWindow();
  InputWindow(const InputWindow&) = delete;
  InputWindow& operator=(const InputWindow&) = delete;

  // Moves forward by `count` bytes, inserting `hash_count` (count or count - 1) of the
  // positions passed over.
  void Advance(int32_t count, int32_t hash_count) {
    BR_CHECK(lookahead_end_ - current_ >= count,
             "InputWindow.Advance: seem to be advancing into the unknown");
    BR_CHECK(hash_count == count || hash_count == count - 1,
             "InputWindow.Advance: the parameters are plain wrong");
    if (hash_count > 0) InsertRun(current_ + (count - hash_count), hash_count);
    current_ += count;
    // A step of no bytes still reports the multiple of 4096 it stands at, once more.
    if (current_ >= advance_event_ || count == 0) AdvanceEvent();
  }
  // Moves forward by one byte without inserting anything.
  void AdvanceByOne() {
    if (++current_ >= by_one_event_) ByOneEvent();
  }
  // Inserts the current position and searches its longest earlier match. Returns true for
  // a match that counts (at least 3 bytes, longer than `prev_match`).
  bool FindLongestMatch(int32_t ample_length, Match& match, const Match& prev_match);
  // The walk a search takes: the one for any window size, or one over the links in twos or
  // in fours (for a power of 2). Fixed for the window once it searched or advanced.
  enum class Walk { kAnyWindow, kTwos, kFours };
  Walk WalkKind() const {
    return any_window_walk_ ? Walk::kAnyWindow : fours_ ? Walk::kFours : Walk::kTwos;
  }
  // FindLongestMatch when the walk is known to be kWalk.
  template <Walk kWalk>
  bool FindLongestMatchBy(int32_t ample_length, Match& match, const Match& prev_match) {
    if constexpr (kWalk == Walk::kAnyWindow) {
      return FindLongestMatchAnyWindow(ample_length, match, prev_match);
    } else if constexpr (kWalk == Walk::kFours) {
      return FindLongestMatchIn<4>(ample_length, match, prev_match);
    } else {
      return FindLongestMatchIn<2>(ample_length, match, prev_match);
    }
  }
  // Bytes from the current position to the end of the data read, at most 3.
  int32_t GetNextKeyLength() const {
    const int32_t left = lookahead_end_ - current_;
    return left < 3 ? left : 3;
  }
  // The byte at the current position; moves on by one and does nothing else.
  uint8_t GetNextChar() { return buffer_[current_++]; }
  // Source offset of the current position, counted from the first byte the window read.
  int64_t Position() const { return current_ + buffer_origin_; }
  // Copies `count` source bytes from `offset` (counted like Position) into `buffer`, and
  // puts the source back where it was.
  void ReadBuffer(void* buffer, int32_t count, int64_t offset);

  int32_t ChainLen() const { return chain_len_; }
  void SetChainLen(int32_t value) { chain_len_ = value; }
  uint32_t Checksum() const { return checksum_.Value(); }
  bool UseDeflate64() const { return use_deflate64_; }
  const ProgressStep& OnProgress() const { return on_progress_; }
  void SetOnProgress(ProgressStep value);
  // For tests: heads and links store positions from `first` (a multiple of 65536, at least
  // 65536) on instead of from kFirstPosition, so that a short source crosses a rebase. Only
  // before the first search or advance.
  void SetFirstStoredPosition(uint32_t first);

  // For tests: every search walks as for a window size that is no power of 2 (the walk
  // that checks each link, over links kept one per slot), which must find the same matches.
  // Only before the first search or advance.
  void SetAnyWindowWalk(bool value);

  // The bytes of the buffer from the current position on (for tests and the driver).
  const uint8_t* CurrentPointer() const { return buffer_ + current_; }

 private:
  static uint32_t Hash(const uint8_t* b) {
    return ((uint32_t{b[0]} << 10) ^ (uint32_t{b[1]} << 5) ^ b[2]) & kHashMask;
  }
  // The hash of the three bytes from b + 1, from the hash `h` of those from b.
  static uint32_t NextHash(uint32_t h, const uint8_t* b) { return ((h << 5) ^ b[3]) & kHashMask; }
  // Stored value of buffer offset p.
  uint32_t Stored(int32_t p) const { return static_cast<uint32_t>(p) + stored_bias_; }
  // Inserts the `count` positions from p on (count > 0).
  void InsertRun(int32_t p, int32_t count) {
    const uint8_t* b = buffer_ + p;
    uint32_t h = Hash(b);
    uint32_t s = Stored(p);
    const uint32_t mask = win_mask_;
    if (!any_window_walk_) {
      if (fours_) {
        InsertInto<4>(b, h, s, mask, count);
      } else {
        InsertInto<2>(b, h, s, mask, count);
      }
      return;
    }
    Links2* const heads = heads2_;
    uint32_t* const links = links_;
    // The first position may be the one a search just inserted; inserted again, it links to
    // nothing, so that a walk ends after it (as it ends before it in that search).
    const uint32_t first = heads[h].q[0];
    links[s & mask] = first == s ? 0 : first;
    heads[h].q[0] = s;
    for (int32_t i = 1; i < count; ++i) {
      h = NextHash(h, b);
      ++b;
      ++s;
      links[s & mask] = heads[h].q[0];
      heads[h].q[0] = s;
    }
  }
  template <int N>
  Links<N>* HeadsOf() const {
    if constexpr (N == 2) {
      return heads2_;
    } else {
      return heads4_;
    }
  }
  template <int N>
  Links<N>* LinksOf() const {
    if constexpr (N == 2) {
      return links2_;
    } else {
      return links4_;
    }
  }
  // InsertRun for a power of 2: a position's N are the head's N it replaces, and the new
  // head's N are the position and the first N - 1 of those.
  template <int N>
  void InsertInto(const uint8_t* b, uint32_t h, uint32_t s, uint32_t mask, int32_t count) {
    Links<N>* const heads = HeadsOf<N>();
    Links<N>* const links = LinksOf<N>();
    Links<N> head = heads[h];
    // The first position may be the one a search just inserted; inserted again, it links to
    // nothing, so that a walk ends after it (as it ends before it in that search).
    if (head.q[0] == s) {
      links[s & mask] = Links<N>{};
      heads[h] = Links<N>::Push(s, Links<N>{});
    } else {
      links[s & mask] = head;
      heads[h] = Links<N>::Push(s, head);
    }
    for (int32_t i = 1; i < count; ++i) {
      h = NextHash(h, b);
      ++b;
      ++s;
      head = heads[h];
      links[s & mask] = head;
      heads[h] = Links<N>::Push(s, head);
    }
  }
  // A search's limits at position c: the longest match there may be, the length that ends
  // the walk, the length a candidate must beat and the candidate budget. `best` is 0 when
  // the held-back match is longer than what remains: there is no search then.
  struct SearchLimits {
    int32_t max_len;
    int32_t ample;
    int32_t best;
    int32_t budget;
  };
  SearchLimits LimitsAt(int32_t c, int32_t ample_length, const Match& prev_match) const {
    const int32_t max_len = std::min(lookahead_end_ - c, max_match_len_);
    const int32_t ample = std::min(ample_length, max_len);
    if (prev_match.ma_len > max_len) return {max_len, ample, 0, 0};
    const int32_t best = prev_match.ma_len == 0 ? 2 : prev_match.ma_len;
    return {max_len, ample, best, best < ample ? chain_len_ : chain_len_ / 4};
  }
  // A search's result: a match counts when it has at least 3 bytes and is longer than the
  // held-back one; otherwise the distance is left as it was.
  static bool SetResult(int32_t best, int32_t dist, const Match& prev_match, Match& match) {
    if (best >= 3 && prev_match.ma_len < best) {
      match.ma_len = best;
      match.ma_dist = dist;
      return true;
    }
    match.ma_len = 0;
    return false;
  }
  static int32_t CommonLength(const uint8_t* a, const uint8_t* b, int32_t limit);
  // FindLongestMatch for a window size that is a power of 2, the links in N.
  template <int N>
  bool FindLongestMatchIn(int32_t ample_length, Match& match, const Match& prev_match);
  // FindLongestMatch for a window size that is no power of 2.
  bool FindLongestMatchAnyWindow(int32_t ample_length, Match& match, const Match& prev_match);
  // The window's start: the oldest position a match may reach.
  int32_t Start() const { return current_ > win_size_ ? current_ - win_size_ : 0; }
  // What AdvanceByOne does past by_one_event_: a progress report, a slide.
  void ByOneEvent();
  // What Advance does past advance_event_: a progress report, a slide.
  void AdvanceEvent();
  void SetByOneEvent();
  // Makes the one-per-slot links of the tables in use.
  void AllocateLinks();
  // Makes the heads and links of the walk the window takes, if absent.
  void AllocateWalkTables();
  void Progress();
  void FillLookAhead();
  void SlideWindow();
  void Rebase();

  // Buffer offsets: current_ is the current position; the window starts win_size_ bytes
  // before it (at 0 while fewer bytes went by); the data read ends at lookahead_end_.
  // The buffer, heads and links. A window leaves them to a later one (of any thread) with
  // the same sizes, which keeps them as they are: every stored value in the heads is below
  // `fresh`, where the next window's stored values begin (below it, they are out of its
  // window); only the bytes just past its first data are cleared, as a new buffer's are.
  struct Tables {
    std::unique_ptr<uint8_t[]> storage;
    // Per bucket its head (first) and, for a window size that is a power of 2, the next
    // one (heads2) or three (heads4) positions of its chain; the walk of any window size
    // uses the heads of heads2. Each set is made when first used (zeroed).
    std::unique_ptr<Links2[]> heads2;
    std::unique_ptr<Links4[]> heads4;
    // The links, one per slot, for a window size that is no power of 2 (and for tests,
    // made by SetAnyWindowWalk); null otherwise.
    std::unique_ptr<uint32_t[]> links;
    // For a power of 2, the links in twos or fours: the slot of position p holds p's link
    // and the next one or three positions of the chain after it, so that one load gives two
    // or four candidates.
    std::unique_ptr<Links2[]> links2;
    std::unique_ptr<Links4[]> links4;
    int32_t buffer_size = 0;
    int32_t win_size = 0;
    uint32_t fresh = kFirstPosition;
  };
  // Tables that ended windows left: a set with these sizes whose stored values may go on
  // (or none), taken out; and a window's set, kept for later windows.
  static std::unique_ptr<Tables> TakeKeptTables(int32_t buffer_size, int32_t win_size);
  static void KeepTables(std::unique_ptr<Tables> tables);
  struct KeptTableList;
  static KeptTableList& KeptTableStore();
  std::unique_ptr<Tables> tables_;
  uint8_t* buffer_;
  int32_t buffer_size_;
  int32_t chain_len_;
  uint32_t* links_;
  Links2* heads2_ = nullptr;
  Links4* heads4_ = nullptr;
  Links2* links2_ = nullptr;
  Links4* links4_ = nullptr;
  binrepack::Checksum checksum_;
  int32_t current_ = 0;
  int32_t lookahead_end_ = 0;
  int32_t max_match_len_;
  bool must_slide_ = true;
  // Set for a window size that is no power of 2 (or by a test).
  bool any_window_walk_ = false;
  // Whether a power of 2 takes the links in fours (see kFoursFrom).
  bool fours_ = false;
  ProgressStep on_progress_;
  // Source offset of buffer offset 0.
  int64_t buffer_origin_ = 0;
  // Stored value of buffer offset 0 (modulo 2^32).
  uint32_t stored_bias_ = kFirstPosition;
  // AdvanceByOne calls ByOneEvent when current_ reaches this offset, Advance calls
  // AdvanceEvent when it reaches advance_event_ (Advance slides also once the source is
  // exhausted).
  int32_t by_one_event_ = 0;
  int32_t advance_event_ = 0;
  Stream* stream_;
  int64_t stream_origin_;
  int64_t stream_size_;
  bool use_deflate64_;
  uint32_t win_mask_;
  int32_t win_size_;
};

// The search is defined here, in the header, so that it is compiled into the compressor's
// loop: a call per position and the members it reloads after one cost as much as a walk
// over a few candidates.
// Number of equal bytes at a and b, at most `limit`.
inline int32_t InputWindow::CommonLength(const uint8_t* a, const uint8_t* b, int32_t limit) {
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

inline bool InputWindow::FindLongestMatch(int32_t ample_length, Match& match,
                                          const Match& prev_match) {
  if (any_window_walk_) return FindLongestMatchAnyWindow(ample_length, match, prev_match);
  if (fours_) return FindLongestMatchIn<4>(ample_length, match, prev_match);
  return FindLongestMatchIn<2>(ample_length, match, prev_match);
}

template <int N>
inline bool InputWindow::FindLongestMatchIn(int32_t ample_length, Match& match,
                                            const Match& prev_match) {
  using L = Links<N>;
  const int32_t c = current_;
  const uint8_t* cp = buffer_ + c;
  const uint32_t cs = Stored(c);
  match.ma_lit = *cp;
  const uint32_t h = Hash(cp);
  L& head = HeadsOf<N>()[h];
  // The first N candidates; they are the current position's N.
  const L own = head;
  const uint32_t first = own.q[0];
  // The next search is most likely at the next position: its head, early. In fours (long
  // sources, whose tables are too large for the nearest cache), the head of the position
  // after it too, and the first load of the next position's walk (its head may still change:
  // a prefetch decides nothing).
  const uint32_t h1 = NextHash(h, cp);
  __builtin_prefetch(&HeadsOf<N>()[h1]);
  if constexpr (N == 4) {
    __builtin_prefetch(&HeadsOf<N>()[NextHash(h1, cp + 1)]);
    __builtin_prefetch(&LinksOf<N>()[HeadsOf<N>()[h1].q[N - 1] & win_mask_]);
  }
  L* const own_quad = &LinksOf<N>()[cs & win_mask_];
  if (first == cs) {
    // Inserted twice: it links to nothing, so that a walk ends after it; no candidate is
    // before it in its own chain.
    *own_quad = L{};
    head = L::Push(cs, L{});
    match.ma_len = 0;
    return false;
  }
  head = L::Push(cs, own);
  const SearchLimits limits = LimitsAt(c, ample_length, prev_match);
  if (limits.best == 0) {
    *own_quad = own;
    match.ma_len = 0;
    return false;
  }
  const int32_t max_len = limits.max_len;
  const int32_t ample = limits.ample;
  int32_t best = limits.best;
  int32_t budget = limits.budget;
  uint32_t dist = 0;
  // Candidates lie in the window when stored from `lowest` on; every link leads to an older
  // position (or to 0). The current position's four are written after the walk: until then
  // its slot keeps the four of the position a window back, which the walk may reach as its
  // last candidate, and whose links lead out of the window.
  const uint32_t lowest = Stored(Start());
  const L* const quads = LinksOf<N>();
  const uint32_t win_mask = win_mask_;
  // The bytes of the candidate stored as q are at `at + q`.
  const uintptr_t at = reinterpret_cast<uintptr_t>(cp) - cs;
  const auto bytes = [at](uint32_t q) { return reinterpret_cast<const uint8_t*>(at + q); };
  // A candidate beats the best length only if its first best + 1 bytes are the current
  // ones; the filters compare some of them before the full comparison does. Bytes read
  // past the data never decide a result: the full comparison stops at max_len, and no
  // candidate can beat a best of max_len.
  const uint32_t head4 = LoadLE32(cp);
  uint32_t tail4 = best >= 3 ? LoadLE32(cp + best - 3) : 0;
  // Whether candidate q ends the walk: it is out of the window, it reaches the ample length,
  // or it spends the last of the budget. While best is 2, a candidate with the first three
  // bytes is the best; after that, one must beat the best.
  const auto step = [&](uint32_t q) {
    if (q < lowest) return true;
    const uint8_t* qp = bytes(q);
    if (best == 2) {
      if (((LoadLE32(qp) ^ head4) & 0xFFFFFF) == 0) {
        best = 3 + CommonLength(cp + 3, qp + 3, max_len - 3);
        dist = cs - q;
        if (best >= ample) return true;
        tail4 = LoadLE32(cp + best - 3);
      }
    } else if (LoadLE32(qp + best - 3) == tail4 && LoadLE32(qp) == head4) {
      // The four bytes that end at byte `best` and the first four.
      const int32_t n = 4 + CommonLength(cp + 4, qp + 4, max_len - 4);
      if (n > best) {
        best = n;
        dist = cs - q;
        if (best >= ample) return true;
        tail4 = LoadLE32(cp + best - 3);
      }
    }
    return --budget == 0;
  };
  if (best < max_len) {
    // Each load gives four candidates, and the load of the next four goes first: the chain
    // of dependent loads is a quarter of the chain.
    L cur = own;
    for (;;) {
      const L next = quads[cur.q[N - 1] & win_mask];
      if constexpr (N == 2) {
        if (step(cur.q[0]) || step(cur.q[1])) break;
      } else {
        if (step(cur.q[0]) || step(cur.q[1]) || step(cur.q[2]) || step(cur.q[3])) break;
      }
      cur = next;
    }
  }
  *own_quad = own;
  return SetResult(best, static_cast<int32_t>(dist), prev_match, match);
}

}  // namespace binrepack
