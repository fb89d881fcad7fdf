#include "deflate/compress/input_window.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <mutex>
#include <vector>

#include "io/little_endian.h"

namespace binrepack {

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
  // The slots of positions less than a window apart differ only for a power of 2.
  any_window_walk_ = (win_size & (win_size - 1)) != 0;
  max_match_len_ = use_deflate64 ? 65536 : 258;
  buffer_size_ = win_size + kSlideDistance + max_match_len_;
  tables_ = TakeKeptTables(buffer_size_, win_size);
  const bool reused = tables_ != nullptr;
  if (!reused) {
    tables_ = std::make_unique<Tables>();
    tables_->buffer_size = buffer_size_;
    tables_->win_size = win_size;
    // Zeroed, so that even the bytes past the data that hashing and the filters may read
    // are defined (they never decide a result).
    tables_->storage.reset(new uint8_t[static_cast<size_t>(buffer_size_) + kPadding]());
  }
  buffer_ = tables_->storage.get();
  links_ = tables_->links.get();
  stored_bias_ = tables_->fresh;
  stream_origin_ = stream->Position();
  FillLookAhead();
  fours_ = !any_window_walk_ && lookahead_end_ >= kFoursFrom;
  // Only the tables of the walk this window takes (a kept set goes to windows of its size).
  AllocateWalkTables();
  if (reused) {
    // What hashing may read past the data (at most three bytes) is 0, as in a new buffer;
    // the padding behind the buffer is never written.
    const int32_t end = std::min(lookahead_end_ + kPadding, buffer_size_);
    std::fill(buffer_ + lookahead_end_, buffer_ + end, uint8_t{0});
  }
  SetByOneEvent();
}

InputWindow::~InputWindow() {
  // Every stored value so far is below the bias plus the buffer size.
  const uint64_t end = uint64_t{stored_bias_} + static_cast<uint64_t>(buffer_size_);
  const uint64_t fresh = (end + 65535) / 65536 * 65536;
  if (fresh < kRebaseAt / 2) {
    tables_->fresh = static_cast<uint32_t>(fresh);
  } else {
    if (heads2_ != nullptr) std::fill(heads2_, heads2_ + kHashSize, Links2{});
    if (heads4_ != nullptr) std::fill(heads4_, heads4_ + kHashSize, Links4{});
    tables_->fresh = kFirstPosition;
  }
  KeepTables(std::move(tables_));
}

// The kept tables, shared by all threads under a mutex, the most recent last. Not one set per
// thread in a thread-local object: on some runtimes (MinGW-w64) the destructor of a thread-local
// object runs at the thread's end after its storage was freed, and reads a freed pointer.
struct InputWindow::KeptTableList {
  std::mutex mutex;
  std::vector<std::unique_ptr<Tables>> tables;
};

InputWindow::KeptTableList& InputWindow::KeptTableStore() {
  static KeptTableList store;
  return store;
}

namespace {

// Sets kept at most: as many as windows at work at once on a machine with many cores.
constexpr size_t kMaxKeptTables = 32;

}  // namespace

std::unique_ptr<InputWindow::Tables> InputWindow::TakeKeptTables(int32_t buffer_size,
                                                                 int32_t win_size) {
  KeptTableList& store = KeptTableStore();
  const std::lock_guard<std::mutex> lock(store.mutex);
  for (auto it = store.tables.rbegin(); it != store.tables.rend(); ++it) {
    const Tables& t = **it;
    if (t.buffer_size == buffer_size && t.win_size == win_size && t.fresh < kRebaseAt / 2) {
      std::unique_ptr<Tables> taken = std::move(*it);
      store.tables.erase(std::next(it).base());
      return taken;
    }
  }
  return nullptr;
}

void InputWindow::KeepTables(std::unique_ptr<Tables> tables) {
  std::unique_ptr<Tables> dropped;
  KeptTableList& store = KeptTableStore();
  const std::lock_guard<std::mutex> lock(store.mutex);
  if (store.tables.size() >= kMaxKeptTables) {
    dropped = std::move(store.tables.front());
    store.tables.erase(store.tables.begin());
  }
  store.tables.push_back(std::move(tables));
}

void InputWindow::AllocateLinks() {
  // The links are not cleared: no slot is read before a position was inserted into it.
  tables_->links.reset(new uint32_t[static_cast<size_t>(win_size_)]);
  links_ = tables_->links.get();
}

void InputWindow::AllocateWalkTables() {
  Tables& t = *tables_;
  const auto slots = static_cast<size_t>(win_size_);
  // The links of a power of 2 are cleared once: a search reads those of the last candidate
  // of the head's N, also of an empty one, whose slot may not have been written (what it
  // reads then decides nothing: no walk goes past a position before the window).
  if (any_window_walk_ || !fours_) {
    if (!t.heads2) t.heads2.reset(new Links2[kHashSize]());
  } else if (!t.heads4) {
    t.heads4.reset(new Links4[kHashSize]());
  }
  if (any_window_walk_) {
    if (!t.links) AllocateLinks();
  } else if (!fours_) {
    if (!t.links2) t.links2.reset(new Links2[slots]());
  } else if (!t.links4) {
    t.links4.reset(new Links4[slots]());
  }
  heads2_ = t.heads2.get();
  heads4_ = t.heads4.get();
  links2_ = t.links2.get();
  links4_ = t.links4.get();
}

void InputWindow::SetAnyWindowWalk(bool value) {
  any_window_walk_ = value;
  AllocateWalkTables();
}

void InputWindow::SetOnProgress(ProgressStep value) {
  on_progress_ = std::move(value);
  SetByOneEvent();
}

void InputWindow::SetFirstStoredPosition(uint32_t first) {
  BR_CHECK(first >= 65536 && first % 65536 == 0 && current_ == 0,
           "InputWindow.SetFirstStoredPosition: a multiple of 65536, before the first step");
  // Heads left by an earlier window may hold values from `first` on: they go.
  if (first < stored_bias_) {
    if (heads2_ != nullptr) std::fill(heads2_, heads2_ + kHashSize, Links2{});
    if (heads4_ != nullptr) std::fill(heads4_, heads4_ + kHashSize, Links4{});
  }
  stored_bias_ = first;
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

void InputWindow::SetByOneEvent() {
  // The buffer slides once the window start passes kSlideDistance (in AdvanceByOne only
  // while the source has more); a progress report is due at each multiple of 4096 source
  // bytes that the position reaches (Advance reports it only when it stops there: the first
  // multiple past the position at this call, or a later one, always comes with an event).
  const int64_t slide = int64_t{win_size_} + kSlideDistance;
  int64_t report = INT32_MAX;
  if (on_progress_ && stream_size_ > 0) {
    const int64_t position = Position();
    report = (position / 4096 + 1) * 4096 - buffer_origin_;
  }
  by_one_event_ = static_cast<int32_t>(std::min<int64_t>(must_slide_ ? slide : INT32_MAX, report));
  advance_event_ = static_cast<int32_t>(std::min<int64_t>(slide, report));
}

void InputWindow::ByOneEvent() {
  if (must_slide_ && current_ - win_size_ >= kSlideDistance) SlideWindow();
  Progress();
  SetByOneEvent();
}

void InputWindow::AdvanceEvent() {
  Progress();
  if (current_ - win_size_ >= kSlideDistance) SlideWindow();
  SetByOneEvent();
}

void InputWindow::Progress() {
  // No percentage exists for an unknown or empty size.
  if (on_progress_ && stream_size_ > 0) {
    const int64_t position = Position();
    if (position % 4096 == 0) on_progress_(ProgressPercent(position, stream_size_));
  }
}

void InputWindow::SlideWindow() {
  const int32_t d = current_ - win_size_;
  std::memmove(buffer_, buffer_ + d, static_cast<size_t>(lookahead_end_ - d));
  current_ -= d;
  lookahead_end_ -= d;
  buffer_origin_ += d;
  stored_bias_ += static_cast<uint32_t>(d);
  if (stored_bias_ >= kRebaseAt) Rebase();
  FillLookAhead();
}

void InputWindow::Rebase() {
  // Every stored value from the window start on stays above 0 and keeps its order and its
  // residue modulo 65536; older ones, which no search reaches, become 0.
  const uint32_t lower = (stored_bias_ - 65536) & ~uint32_t{65535};
  const auto lowered = [lower](uint32_t v) { return v > lower ? v - lower : 0; };
  const auto lower_all = [lowered](auto* values, int32_t count) {
    if (values == nullptr) return;
    for (int32_t i = 0; i < count; ++i) {
      for (uint32_t& q : values[i].q) q = lowered(q);
    }
  };
  lower_all(heads2_, kHashSize);
  lower_all(heads4_, kHashSize);
  lower_all(links2_, win_size_);
  lower_all(links4_, win_size_);
  if (links_ != nullptr) {
    for (int32_t i = 0; i < win_size_; ++i) links_[i] = lowered(links_[i]);
  }
  stored_bias_ -= lower;
}

bool InputWindow::FindLongestMatchAnyWindow(int32_t ample_length, Match& match,
                                            const Match& prev_match) {
  const int32_t c = current_;
  const uint8_t* cp = buffer_ + c;
  const uint32_t cs = Stored(c);
  // The slots of positions less than a window apart may be the same: the current position's
  // link goes in first, and a link may lead forward.
  uint32_t q;
  {
    Links2& head = heads2_[Hash(cp)];
    q = head.q[0];
    links_[cs & win_mask_] = q;
    head.q[0] = cs;
  }
  match.ma_lit = *cp;
  const SearchLimits limits = LimitsAt(c, ample_length, prev_match);
  if (limits.best == 0) {
    match.ma_len = 0;
    return false;
  }
  const int32_t max_len = limits.max_len;
  const int32_t ample = limits.ample;
  int32_t best = limits.best;
  int32_t budget = limits.budget;
  int32_t dist = 0;
  // A candidate lies in the window when its distance is 1 to `span`.
  const uint32_t span = static_cast<uint32_t>(c - Start());
  const uint32_t* const links = links_;
  const uint32_t win_mask = win_mask_;
  // A candidate beats the best length only if its first best + 1 bytes are the current
  // ones; the filters compare some of them before the full comparison does. Bytes read
  // past the data never decide a result: the full comparison stops at max_len, and no
  // candidate can beat a best of max_len.
  const uint32_t head4 = LoadLE32(cp);
  uint32_t d = cs - q;
  if (best == 2) {
    // No match yet: the first three bytes.
    for (;;) {
      if (d - 1 >= span) goto done;
      const uint8_t* qp = cp - d;
      if (((LoadLE32(qp) ^ head4) & 0xFFFFFF) == 0) {
        const int32_t n = 3 + CommonLength(cp + 3, qp + 3, max_len - 3);
        if (n > 2) {
          best = n;
          dist = static_cast<int32_t>(d);
          if (best >= ample) goto done;
          if (--budget == 0) goto done;
          const uint32_t next = links[q & win_mask];
          if (next >= q) goto done;
          d += q - next;
          q = next;
          break;
        }
      }
      if (--budget == 0) goto done;
      // A link leads further back, except the one of the candidate exactly a window back:
      // its slot is the current position's, which leads to the first candidate again. From
      // there the walk would only revisit candidates (no result can change), and with an
      // unlimited budget it would never end.
      const uint32_t next = links[q & win_mask];
      if (next >= q) goto done;
      d += q - next;
      q = next;
    }
  }
  {
    // best >= 3: the four bytes that end at byte `best` and the first four.
    uint32_t tail4 = LoadLE32(cp + best - 3);
    while (d - 1 < span) {
      const uint8_t* qp = cp - d;
      if (LoadLE32(qp + best - 3) == tail4 && LoadLE32(qp) == head4) {
        const int32_t n = 4 + CommonLength(cp + 4, qp + 4, max_len - 4);
        if (n > best) {
          best = n;
          dist = static_cast<int32_t>(d);
          if (best >= ample) break;
          tail4 = LoadLE32(cp + best - 3);
        }
      }
      if (--budget == 0) break;
      const uint32_t next = links[q & win_mask];
      if (next >= q) break;
      d += q - next;
      q = next;
    }
  }
done:
  return SetResult(best, dist, prev_match, match);
}

void InputWindow::ReadBuffer(void* buffer, int32_t count, int64_t offset) {
  const int64_t saved = stream_->Position();
  stream_->Seek(stream_origin_ + offset, SeekOrigin::kBeginning);
  stream_->ReadExact(buffer, count);
  stream_->Seek(saved, SeekOrigin::kBeginning);
}

}  // namespace binrepack
