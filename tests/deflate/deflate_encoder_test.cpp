// Block encoder, token stream, match finder and driver: exact bytes and token sequences.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "common/chain_bytes.h"
#include "common/temp_dir.h"
#include "common/zlib_oracle.h"
#include "deflate/codec.h"
#include "deflate/compress/encoder.h"
#include "deflate/compress/input_window.h"
#include "deflate/compress/lz_stream.h"
#include "deflate/compress/out_bit_stream.h"
#include "deflate_test_support.h"

namespace binrepack::testing {
namespace {

std::vector<std::vector<int>> CodeLenSymbols(const std::vector<int32_t>& lengths) {
  CodeLenStream stream(nullptr);
  stream.Build(lengths.data(), static_cast<int32_t>(lengths.size()));
  std::vector<std::vector<int>> out;
  for (const uint8_t* p = stream.Begin(); p < stream.End(); ++p) {
    if (*p > 15) {
      out.push_back({*p, p[1]});
      ++p;
    } else {
      out.push_back({*p});
    }
  }
  return out;
}

TEST(CodeLenStream, RunsOfLengths) {
  using V = std::vector<std::vector<int>>;
  const std::pair<std::vector<int32_t>, V> cases[] = {
      {std::vector<int32_t>(8, 8), V{{8}, {16, 3}, {8}}},
      {std::vector<int32_t>(3, 5), V{{5}, {5}, {5}}},
      {std::vector<int32_t>(4, 5), V{{5}, {16, 0}}},
      {std::vector<int32_t>(9, 5), V{{5}, {16, 3}, {5}, {5}}},
      {std::vector<int32_t>(10, 5), V{{5}, {16, 3}, {16, 0}}},
      {std::vector<int32_t>(2, 0), V{{0}, {0}}},
      {std::vector<int32_t>(3, 0), V{{17, 0}}},
      {std::vector<int32_t>(10, 0), V{{17, 7}}},
      {std::vector<int32_t>(11, 0), V{{18, 0}}},
      {std::vector<int32_t>(138, 0), V{{18, 127}}},
      {std::vector<int32_t>(139, 0), V{{18, 127}, {0}}},
      {std::vector<int32_t>(141, 0), V{{18, 127}, {17, 0}}},
      {std::vector<int32_t>(149, 0), V{{18, 127}, {18, 0}}},
      {std::vector<int32_t>{1, 2, 2, 3, 0, 0, 0, 0}, V{{1}, {2}, {2}, {3}, {17, 1}}},
      {std::vector<int32_t>{}, V{}},
  };
  for (const auto& [lengths, symbols] : cases)
    EXPECT_EQ(CodeLenSymbols(lengths), symbols) << lengths.size();
}

TEST(CodeLenStream, CountersAddUpOverBuilds) {
  CodeLenStream stream(nullptr);
  const std::vector<int32_t> a(11, 0), b = {7, 7, 7, 7};
  stream.Build(a.data(), 11);
  stream.Build(b.data(), 4);
  EXPECT_EQ(stream.Buckets()[18], 1);
  EXPECT_EQ(stream.Buckets()[7], 1);
  EXPECT_EQ(stream.Buckets()[16], 1);
  EXPECT_EQ(stream.End() - stream.Begin(), 3);  // only the latest build is kept
}

TEST(CalcDynamicBitCount, EmptyBlockCountsEightySevenBits) {
  int32_t lit[286] = {}, dist[32] = {}, buckets[19] = {}, lengths[318] = {}, cl[19] = {};
  lit[256] = 1;
  lengths[256] = 1;  // literal/length code: symbol 256 only
  lengths[257] = 1;  // distance code: symbol 0 only, right behind it
  buckets[18] = 2;
  buckets[1] = 2;
  cl[18] = 1;
  cl[1] = 1;
  EXPECT_EQ(CalcDynamicBitCount(false, lit, dist, buckets, lengths, cl, 257, 1, 18), 87);
  // Symbol 285 carries 16 extra bits in Deflate64 only.
  int32_t lengths286[318] = {};
  lengths286[285] = 2;
  lit[285] = 3;
  EXPECT_EQ(CalcDynamicBitCount(true, lit, dist, buckets, lengths286, cl, 286, 1, 18) -
                CalcDynamicBitCount(false, lit, dist, buckets, lengths286, cl, 286, 1, 18),
            48);
}

// A token stream over a memory source, for driving the block writers directly.
struct Fixture {
  explicit Fixture(Bytes data, bool deflate64 = false)
      : bytes(std::move(data)),
        source(bytes.data(), static_cast<int64_t>(bytes.size())),
        window(&source, 0, 32768, 32, deflate64, true),
        lz(&window, deflate64, nullptr) {}
  Bytes bytes;
  MemoryView source;
  InputWindow window;
  LZStream lz;
};

Bytes Encode(Fixture& f, bool choose_by_size, bool final_block = true) {
  MemoryStream dest;
  OutBitStream bits(&dest);
  EncodeLZStream(final_block, false, choose_by_size, f.lz, bits, nullptr);
  bits.Finish();
  return dest.TakeBytes();
}

TEST(EncodeLZStream, EmptyBlockIsFixedOrTheTwelveByteDynamicBlock) {
  Fixture a(Bytes{});
  EXPECT_EQ(Encode(a, true), (Bytes{0x03, 0x00}));
  Fixture b(Bytes{});
  EXPECT_EQ(Encode(b, false),
            (Bytes{0x05, 0xC0, 0x81, 0x00, 0x00, 0x00, 0x00, 0x00, 0x90, 0xFF, 0x6B, 0x00}));
  Bytes out;
  const Bytes twelve = Encode(b, false);
  ASSERT_TRUE(ZlibRawInflate(twelve.data(), twelve.size(), out));
  EXPECT_TRUE(out.empty());
}

TEST(EncodeLZStream, ChoiceBySize) {
  // One literal: fixed code (S 15 < D 97, T 40).
  Fixture one(BytesOf("a"));
  one.lz.AddLiteral('a');
  auto blocks = BlockReader(Encode(one, true)).ReadAll();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].type, 1);

  // 256 distinct bytes: stored (T 2080 < S 2167 < D 2267).
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  Fixture distinct(all);
  for (uint8_t c : all) distinct.lz.AddLiteral(c);
  const Bytes stored = Encode(distinct, true);
  Bytes expected = {0x01, 0x00, 0x01, 0xFF, 0xFE};
  Append(expected, all);
  EXPECT_EQ(stored, expected);

  // 1000 literals of one value: dynamic (D 1096 < S 8007 < T 8032).
  Fixture same(Bytes(1000, 'z'));
  for (int i = 0; i < 1000; ++i) same.lz.AddLiteral('z');
  blocks = BlockReader(Encode(same, true)).ReadAll();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].type, 2);
  EXPECT_EQ(Expand(blocks[0].tokens), Bytes(1000, 'z'));
}

TEST(WriteStoredBlock, ChunksOfAtMost65535Bytes) {
  const Bytes data = RandomBytes(65536, 4);
  for (uint32_t count : {65535u, 65536u}) {
    Fixture f(data);
    MemoryStream dest;
    OutBitStream bits(&dest);
    WriteStoredBlock(true, f.lz, bits, count, nullptr);
    EXPECT_EQ(f.lz.StartOfs(), f.window.Position());  // cleared
    bits.Finish();
    const Bytes& out = dest.Bytes();
    const auto blocks = BlockReader(out).ReadAll();
    if (count == 65535) {
      ASSERT_EQ(blocks.size(), 1u);
      EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), (Bytes{0x01, 0xFF, 0xFF, 0x00, 0x00}));
    } else {
      ASSERT_EQ(blocks.size(), 2u);
      EXPECT_FALSE(blocks[0].final_block);
      EXPECT_TRUE(blocks[1].final_block);
      EXPECT_EQ(Bytes(out.begin() + 65540, out.begin() + 65545),
                (Bytes{0x01, 0x01, 0x00, 0xFE, 0xFF}));
    }
    EXPECT_EQ(Expand(BlockReader::Tokens(blocks)), Bytes(data.begin(), data.begin() + count));
  }
}

TEST(LZStream, CountsSizesAndStoredReads) {
  Fixture f(TextBytes(1000, 2));
  EXPECT_EQ(f.lz.StoredSize(), 0u);
  EXPECT_EQ(f.lz.StaticSize(), 7);
  EXPECT_EQ(f.lz.GetLitBuckets()[256], 1);
  f.lz.AddLiteral(0x41);
  f.lz.AddLenDist(258, 1);
  EXPECT_EQ(f.lz.StoredSize(), 259u);
  EXPECT_EQ(f.lz.StaticSize(), 8 + 7 + 8 + 5);
  EXPECT_EQ(f.lz.LiteralCount(), 1);
  EXPECT_EQ(f.lz.LenDistCount(), 1);
  Fixture f64(Bytes{}, true);
  f64.lz.AddLiteral(0x41);
  f64.lz.AddLenDist(258, 1);
  EXPECT_EQ(f64.lz.StaticSize(), 44);

  f.lz.Clear();
  uint8_t buffer[100];
  f.lz.ReadStoredBuffer(buffer, 100);
  EXPECT_TRUE(std::equal(buffer, buffer + 100, f.bytes.begin()));
  f.lz.ReadStoredBuffer(buffer, 100);
  EXPECT_TRUE(std::equal(buffer, buffer + 100, f.bytes.begin() + 100));
}

TEST(LZStream, FullSignal) {
  {
    Fixture f(Bytes{});
    for (int i = 1; i < 32768; ++i) ASSERT_FALSE(f.lz.AddLiteral('x')) << i;
    EXPECT_TRUE(f.lz.AddLiteral('x'));
  }
  {
    Fixture f(Bytes{});
    for (int i = 0; i < 4097; ++i) ASSERT_FALSE(f.lz.AddLiteral('x'));
    for (int i = 1; i < 4095; ++i) ASSERT_FALSE(f.lz.AddLenDist(258, 1));
    EXPECT_TRUE(f.lz.AddLenDist(258, 1));  // token 8192: codes to far less than half
  }
  {
    Fixture f(Bytes{});
    for (int i = 0; i < 4096; ++i) ASSERT_FALSE(f.lz.AddLiteral('x'));
    for (int i = 0; i < 4096; ++i)
      ASSERT_FALSE(f.lz.AddLenDist(258, 1));  // matches do not fall below
  }
  {
    Fixture f(Bytes{});
    for (int i = 1; i < 32768; ++i) ASSERT_FALSE(f.lz.AddLenDist(3, 1));
    EXPECT_TRUE(f.lz.AddLenDist(3, 1));
    // Room for the tokens that may follow the signal.
    for (int i = 0; i < LZStream::kSpareTokens; ++i) EXPECT_TRUE(f.lz.AddLenDist(3, 1));
  }
}

// Steps through the window the way the driver does without lazy matching, recording matches.
struct Walk {
  explicit Walk(const Bytes& data, int32_t win = 32768, int32_t chain = 32)
      : source(data.data(), static_cast<int64_t>(data.size())),
        window(&source, 0, win, chain, false, true) {}
  // Searches the current position and moves past it (and past a match).
  Match Step(bool take = true) {
    Match m;
    const bool found = window.FindLongestMatch(8, m, Match{});
    window.AdvanceByOne();
    if (!found) m.ma_len = 0;
    if (found && take && m.ma_len > 1) window.Advance(m.ma_len - 1, m.ma_len - 1);
    return m;
  }
  MemoryView source;
  InputWindow window;
};

TEST(InputWindow, RunOfOneValue) {
  const Bytes data(300, 7);
  Walk w(data);
  EXPECT_EQ(w.Step().ma_len, 0);
  const Match m = w.Step();
  EXPECT_EQ(m.ma_len, 258);
  EXPECT_EQ(m.ma_dist, 1);
  EXPECT_EQ(w.window.Position(), 259);
}

TEST(InputWindow, NearestOfEqualMatchesAndWindowEdge) {
  Bytes data = BytesOf("abcdXabcdYabcdZ");
  Walk w(data);
  for (int i = 0; i < 10; ++i) w.Step(false);
  const Match m = w.Step();
  EXPECT_EQ(m.ma_len, 4);
  EXPECT_EQ(m.ma_dist, 5);
  EXPECT_EQ(m.ma_lit, 'a');

  // "pq" + filler without repeated triples + "pq"... at exactly 1024 and 1025 bytes back.
  for (int back : {1024, 1025}) {
    Bytes d = BytesOf("pqr");
    for (int i = 3; i < back; ++i)
      d.push_back(static_cast<uint8_t>(0x80 | ((i & 1) ? (i >> 7) & 0x7F : i & 0x7F)));
    const Bytes tail = BytesOf("pqr!");
    Append(d, tail);
    Walk e(d, 1024);
    for (int i = 0; i < back; ++i) e.Step(false);
    const Match found = e.Step();
    EXPECT_EQ(found.ma_len, back == 1024 ? 3 : 0) << back;
  }
}

TEST(InputWindow, HeldBackMatchLongerThanWhatRemains) {
  const Bytes data = BytesOf("abcabcabc");
  MemoryView source(data.data(), 9);
  InputWindow window(&source, 0, 32768, 32, false, true);
  Match m, prev;
  for (int i = 0; i < 3; ++i) {
    window.FindLongestMatch(8, m, Match{});
    window.AdvanceByOne();
  }
  prev.ma_len = 7;
  prev.ma_dist = 3;
  EXPECT_FALSE(window.FindLongestMatch(8, m, prev));  // only 6 bytes remain
  EXPECT_EQ(m.ma_len, 0);
  EXPECT_EQ(m.ma_lit, 'a');
  window.AdvanceByOne();
  for (int i = 0; i < 2; ++i) {
    window.FindLongestMatch(8, m, Match{});
    window.AdvanceByOne();
  }
  // Position 3 was inserted all the same: the last "abc" finds it 3 bytes back, not 6.
  ASSERT_TRUE(window.FindLongestMatch(8, m, Match{}));
  EXPECT_EQ(m.ma_len, 3);
  EXPECT_EQ(m.ma_dist, 3);
}

// A source that delivers at most `chunk` bytes per read.
class TrickleStream : public Stream {
 public:
  TrickleStream(const Bytes& data, int64_t chunk)
      : view_(data.data(), static_cast<int64_t>(data.size())), chunk_(chunk) {}
  int64_t Read(void* buffer, int64_t count) override {
    return view_.Read(buffer, std::min(count, chunk_));
  }
  int64_t Write(const void* buffer, int64_t count) override { return view_.Write(buffer, count); }
  int64_t Seek(int64_t offset, SeekOrigin origin) override { return view_.Seek(offset, origin); }

 private:
  MemoryView view_;
  int64_t chunk_;
};

TEST(InputWindow, SlidesKeepPositionsAndBytes) {
  const Bytes data = TextBytes(200000, 3);
  TrickleStream source(data, 777);
  InputWindow window(&source, 0, 32768, 32, false, true);
  int64_t expected = 0;
  while (window.GetNextKeyLength() == 3) {
    ASSERT_EQ(window.Position(), expected);
    ASSERT_EQ(*window.CurrentPointer(), data[static_cast<size_t>(expected)]);
    Match m;
    if (window.FindLongestMatch(8, m, Match{})) {
      ASSERT_LE(m.ma_dist, 32768);
      ASSERT_LE(m.ma_dist, expected);
      for (int i = 0; i < m.ma_len; ++i) {
        ASSERT_EQ(data[static_cast<size_t>(expected + i)],
                  data[static_cast<size_t>(expected - m.ma_dist + i)]);
      }
      window.AdvanceByOne();
      window.Advance(m.ma_len - 1, m.ma_len - 1);
      expected += m.ma_len;
    } else {
      window.AdvanceByOne();
      ++expected;
    }
  }
  EXPECT_GE(expected, 199998);
  EXPECT_EQ(window.Checksum(), ZlibCrc32(data));
}

// Every search of a window to its end, as (position, length or 0, distance): lazy steps (one
// byte, the match held back) alternate with taken matches, and taken matches insert all or
// all but one of the positions they cover.
std::vector<std::array<int32_t, 3>> WalkWindow(InputWindow& window, int32_t ample_length) {
  std::vector<std::array<int32_t, 3>> out;
  Match m;
  Match prev;
  while (window.GetNextKeyLength() == 3) {
    const bool hit = window.FindLongestMatch(ample_length, m, prev);
    out.push_back({static_cast<int32_t>(window.Position()), hit ? m.ma_len : 0, m.ma_dist});
    window.AdvanceByOne();
    if (hit && out.size() % 2 == 0 && window.GetNextKeyLength() == 3) {
      prev = m;
      continue;
    }
    if (hit) window.Advance(m.ma_len - 1, m.ma_len - (out.size() % 3 == 0 ? 1 : 2));
    prev = Match{};
  }
  return out;
}

// The stored positions are lowered now and then (once per gigabyte in a long run); started
// just below that point, a window finds the same matches as one started as usual, for both
// window sizes and for either kind of step, across a lowering and many slides.
TEST(InputWindow, RebasedPositionsFindTheSameMatches) {
  // Long matches first, so that slides move the buffer by uneven distances before the
  // lowering.
  Bytes data = RunBytes(200000, 7);
  Append(data, TextBytes(150000, 5));
  Append(data, BinaryBytes(120000, 6));
  for (const int32_t win : {32768, 65536}) {
    std::vector<std::array<int32_t, 3>> found[2];
    for (const bool rebased : {false, true}) {
      MemoryView source(data.data(), static_cast<int64_t>(data.size()));
      InputWindow window(&source, 0, win, 64, win == 65536, true);
      if (rebased) window.SetFirstStoredPosition(InputWindow::kRebaseAt - 3 * 65536);
      found[rebased ? 1 : 0] = WalkWindow(window, 32);
    }
    ASSERT_GT(found[0].size(), 10000u);
    EXPECT_TRUE(found[0] == found[1]) << "window " << win;
  }
}

// A window takes over the buffer, heads and links the last one of its thread left, as they
// are: the heads then hold positions of that window, which must stay out of every search.
// The same source packed again right after itself (the heads full of its own positions,
// the buffer of its own bytes), after a long source, after a window of the other size and
// after one started near the lowering of the stored values gives the bytes of a thread
// that never packed anything.
TEST(InputWindow, TablesLeftByEarlierWindowsChangeNothing) {
  const auto pack = [](const Bytes& data, bool deflate64) {
    MemoryView source(data.data(), static_cast<int64_t>(data.size()));
    MemoryStream dest;
    DeflateHelper helper;
    if (deflate64) {
      helper.AssignOptions(helper.Options() | kOptDeflate64);
      helper.SetWindowSize(65536);
    }
    Deflate(source, dest, &helper);
    return dest.TakeBytes();
  };
  Bytes text = TextBytes(6000, 11);
  Append(text, RunBytes(3000, 12));
  const Bytes binary = BinaryBytes(90000, 13);
  Bytes fresh[2];
  std::thread([&] { fresh[0] = pack(text, false); }).join();
  std::thread([&] { fresh[1] = pack(binary, false); }).join();
  ASSERT_FALSE(fresh[0].empty());
  EXPECT_EQ(pack(text, false), fresh[0]);
  EXPECT_EQ(pack(text, false), fresh[0]);
  pack(TextBytes(400000, 14), false);
  EXPECT_EQ(pack(text, false), fresh[0]);
  pack(text, true);
  EXPECT_EQ(pack(text, false), fresh[0]);
  {
    const Bytes data = TextBytes(200000, 15);
    MemoryView source(data.data(), static_cast<int64_t>(data.size()));
    InputWindow window(&source, 0, 32768, 32, false, true);
    window.SetFirstStoredPosition(InputWindow::kRebaseAt - 2 * 65536);
    Match m;
    while (window.GetNextKeyLength() == 3) {
      window.FindLongestMatch(8, m, Match{});
      window.AdvanceByOne();
    }
  }
  EXPECT_EQ(pack(text, false), fresh[0]);
  EXPECT_EQ(pack(binary, false), fresh[1]);
}

// The walk for windows of a power of 2 relies on links that always lead back (the current
// position's link is written after its walk, a position inserted twice links to nothing);
// the walk for any other size checks every link. On a power of 2 both find the same
// matches, for every budget (with none at all too), across slides, in lazy steps and in
// steps that leave positions out.
TEST(InputWindow, BothWalksFindTheSameMatches) {
  Bytes data = RunBytes(30000, 21);
  Append(data, TextBytes(60000, 22));
  Append(data, BinaryBytes(40000, 23));
  Append(data, Bytes(3000, 0));
  Append(data, TextBytes(30000, 24));
  for (const int32_t win : {1024, 32768, 65536}) {
    for (const int32_t chain : {4, 32, 4096, INT32_MAX}) {
      if (chain == INT32_MAX && win != 1024) continue;
      std::vector<std::array<int32_t, 3>> found[2];
      for (const bool any : {false, true}) {
        MemoryView source(data.data(), static_cast<int64_t>(data.size()));
        InputWindow window(&source, 0, win, chain, win == 65536, true);
        window.SetAnyWindowWalk(any);
        found[any ? 1 : 0] = WalkWindow(window, chain == 4 ? 4 : 32);
      }
      ASSERT_GT(found[0].size(), 10000u);
      EXPECT_TRUE(found[0] == found[1]) << "window " << win << ", chain " << chain;
    }
  }
}

TEST(InputWindow, ProgressAtTheMultiplesOf4096WhereAStepEnds) {
  // 100 times 4096 bytes announced: each percentage says which multiple of 4096 the position
  // stood at. Stepping by one reports every multiple; Advance reports one it stops at but not
  // one it jumps over, and a step of no bytes reports the multiple it stands at again; so
  // across slides and after the source is exhausted.
  const int64_t size = 4096 * 100;
  const Bytes data = TextBytes(size, 3);
  MemoryView source(data.data(), size);
  InputWindow window(&source, size, 32768, 32, false, true);
  std::vector<int32_t> seen;
  window.SetOnProgress([&](int32_t percent) { seen.push_back(percent); });
  std::vector<int32_t> expected;
  int stopped_by_advance = 0;
  int jumped_over = 0;
  int repeated = 0;
  uint32_t rng = 1;
  while (window.GetNextKeyLength() == 3) {
    Match m;
    window.FindLongestMatch(8, m, Match{});
    const int64_t position = window.Position();
    const int64_t left = size - position;
    const int64_t to_multiple = (position / 4096 + 1) * 4096 - position;
    rng = rng * 1103515245u + 12345u;
    // By one, to the next multiple, just past it, or a random length.
    const int64_t steps[4] = {1, to_multiple, to_multiple + 1, 2 + (rng >> 8) % 200};
    int64_t step = steps[(rng >> 16) % 4];
    if (step > 258 || step >= left) step = 1;
    if (step == 1) {
      window.AdvanceByOne();
    } else {
      window.Advance(static_cast<int32_t>(step), static_cast<int32_t>(step - 1));
    }
    if (window.Position() % 4096 == 0) {
      expected.push_back(static_cast<int32_t>(window.Position() / 4096));
      if (step > 1) ++stopped_by_advance;
      if ((rng >> 4) % 2 == 0) {
        window.Advance(0, 0);
        expected.push_back(expected.back());
        ++repeated;
      }
    } else if (window.Position() / 4096 != position / 4096) {
      ++jumped_over;
    }
  }
  EXPECT_EQ(seen, expected);
  EXPECT_GT(stopped_by_advance, 5);
  EXPECT_GT(jumped_over, 5);
  EXPECT_GT(repeated, 2);
  EXPECT_GT(expected.size(), 20u);
}

// What a search of a window whose size is a power of 2 must find, worked out without the
// window's tables: the candidates are the inserted positions with the hash of the current
// three bytes, the nearest first, back to exactly one window size; the search visits as many
// as its budget allows (all for a budget of 0 or less) and keeps the first of the longest.
class ChainReference {
 public:
  ChainReference(const Bytes& data, int32_t win_size, int32_t max_match_len)
      : data_(data), win_size_(win_size), max_match_len_(max_match_len), chains_(16384) {}

  // A position less than three bytes before the end is never a candidate.
  void Insert(int64_t p) {
    if (p + 2 < static_cast<int64_t>(data_.size())) chains_[HashAt(p)].push_back(p);
  }

  // (found, length, distance) of the search at c, which also inserts c.
  std::array<int32_t, 3> Search(int64_t c, int32_t chain_len, int32_t ample_length,
                                const Match& prev) {
    const std::vector<int64_t>& chain = chains_[HashAt(c)];
    const int32_t max_len = static_cast<int32_t>(
        std::min<int64_t>(static_cast<int64_t>(data_.size()) - c, max_match_len_));
    const int32_t ample = std::min(ample_length, max_len);
    std::array<int32_t, 3> found{0, 0, 0};
    if (prev.ma_len > max_len) {
      Insert(c);
      return found;
    }
    int32_t best = prev.ma_len == 0 ? 2 : prev.ma_len;
    int32_t dist = 0;
    int64_t budget = best < ample ? chain_len : chain_len / 4;
    if (budget <= 0) budget = INT64_MAX;
    for (auto q = chain.rbegin(); q != chain.rend() && *q >= c - win_size_; ++q) {
      int32_t n = 0;
      while (n < max_len && data_[static_cast<size_t>(c + n)] == data_[static_cast<size_t>(*q + n)])
        ++n;
      if (n > best) {
        best = n;
        dist = static_cast<int32_t>(c - *q);
        if (best >= ample) break;
      }
      if (--budget == 0) break;
    }
    Insert(c);
    if (best >= 3 && prev.ma_len < best) found = {1, best, dist};
    return found;
  }

 private:
  uint32_t HashAt(int64_t p) const {
    const uint8_t* b = data_.data() + p;
    return ((uint32_t{b[0]} << 10) ^ (uint32_t{b[1]} << 5) ^ b[2]) & 0x3FFF;
  }

  const Bytes& data_;
  int32_t win_size_;
  int32_t max_match_len_;
  std::vector<std::vector<int64_t>> chains_;
};

// The search of a window of any power-of-2 size finds what the reference finds, for random
// budgets (odd ones, ones that end within the first candidates, a quarter of 0 that never
// runs out, a budget changed during the run), ample lengths, lazy and taken steps, slides,
// tables left by the window before, and stored positions that are lowered during the run.
TEST(InputWindow, SearchesVisitTheChainOfTheirHash) {
  std::mt19937 rng(2027);
  const int32_t windows[] = {1024, 2048, 4096, 8192, 16384, 32768, 65536};
  const int32_t budgets[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 4096};
  const int32_t amples[] = {3, 4, 8, 16, 32, 64, 258, 1000};
  for (int run = 0; run < 14; ++run) {
    const int32_t win = windows[rng() % std::size(windows)];
    const bool deflate64 = win == 65536 || rng() % 4 == 0;
    // Every fourth source is shorter than 16384 bytes: the window takes its links in twos
    // then, in fours for the longer ones.
    const size_t size = run % 4 == 3 ? 3000 + rng() % 13000 : 20000 + rng() % 90000;
    const Bytes data = ChainBytes(size, rng, 1500, 600);
    int32_t chain = budgets[rng() % std::size(budgets)];
    // A budget without end walks whole chains: only for small windows.
    if (win <= 4096 && rng() % 3 == 0) chain = INT32_MAX;
    const int32_t ample = amples[rng() % std::size(amples)];
    const bool rebased = rng() % 3 == 0;
    SCOPED_TRACE(::testing::Message() << "run " << run << ", window " << win << ", deflate64 "
                                      << deflate64 << ", size " << data.size() << ", chain "
                                      << chain << ", ample " << ample << ", rebased " << rebased);
    MemoryView source(data.data(), static_cast<int64_t>(data.size()));
    InputWindow window(&source, 0, win, chain, deflate64, true);
    if (rebased) window.SetFirstStoredPosition(InputWindow::kRebaseAt - 65536);
    ChainReference reference(data, win, deflate64 ? 65536 : 258);
    Match m;
    Match prev;
    int64_t hits = 0;
    while (window.GetNextKeyLength() == 3) {
      const int64_t c = window.Position();
      if (rng() % 256 == 0) window.SetChainLen(budgets[rng() % std::size(budgets)]);
      const bool hit = window.FindLongestMatch(ample, m, prev);
      const std::array<int32_t, 3> want = reference.Search(c, window.ChainLen(), ample, prev);
      const std::array<int32_t, 3> got{hit ? 1 : 0, hit ? m.ma_len : 0, hit ? m.ma_dist : 0};
      ASSERT_EQ(got, want) << "at " << c << ", held back " << prev.ma_len;
      hits += hit;
      window.AdvanceByOne();
      if (hit && rng() % 2 == 0 && window.GetNextKeyLength() == 3) {
        prev = m;
        continue;
      }
      if (hit) {
        const int32_t count = m.ma_len - 1;
        const int32_t hash_count = rng() % 2 == 0 ? count : count - 1;
        window.Advance(count, hash_count);
        for (int32_t i = count - hash_count; i < count; ++i) reference.Insert(c + 1 + i);
      }
      prev = Match{};
    }
    EXPECT_GT(hits, size >= 20000 ? 1000 : static_cast<int64_t>(size) / 20);
  }
}

TEST(InputWindow, AdvanceChecks) {
  const Bytes data = BytesOf("abcdef");
  MemoryView source(data.data(), 6);
  InputWindow window(&source, 0, 32768, 32, false, false);
  EXPECT_EQ(window.Checksum(), ZlibAdler32(data));
  ExpectCheck([&] { window.Advance(7, 7); },
              "InputWindow.Advance: seem to be advancing into the unknown");
  ExpectCheck([&] { window.Advance(3, 1); }, "InputWindow.Advance: the parameters are plain wrong");
}

std::vector<Token> DefaultTokens(const Bytes& input, std::vector<Block>* blocks_out = nullptr) {
  MemoryView source(input.data(), static_cast<int64_t>(input.size()));
  MemoryStream dest;
  DeflateDefault(source, dest);
  const Bytes packed = dest.TakeBytes();
  const auto blocks = BlockReader(packed).ReadAll();
  if (blocks_out) *blocks_out = blocks;
  return BlockReader::Tokens(blocks);
}

TEST(DeflateDriver, EmptySourceIsOneFixedBlock) {
  MemoryView source(nullptr, 0);
  MemoryStream dest;
  EXPECT_EQ(DeflateDefault(source, dest), 0u);
  EXPECT_EQ(dest.Bytes(), (Bytes{0x03, 0x00}));
}

TEST(DeflateDriver, LazyMatchingTokenSequences) {
  std::vector<Block> blocks;
  EXPECT_EQ(DefaultTokens(BytesOf("abc"), &blocks),
            (std::vector<Token>{Lit('a'), Lit('b'), Lit('c')}));
  EXPECT_EQ(blocks.size(), 1u);
  EXPECT_EQ(DefaultTokens(Bytes(300, 'q')),
            (std::vector<Token>{Lit('q'), Ref(258, 1), Ref(41, 1)}));
  std::vector<Token> expected;
  for (char c : std::string("abcXbcdeYa")) expected.push_back(Lit(c));
  expected.push_back(Ref(4, 6));
  EXPECT_EQ(DefaultTokens(BytesOf("abcXbcdeYabcde")), expected);
}

TEST(DeflateDriver, ThreeByteMatchesReachBack4096BytesAtMost) {
  for (int back : {4096, 4097}) {
    Bytes d = BytesOf("abc");
    for (int i = 3; i < back; ++i)
      d.push_back(static_cast<uint8_t>(0x80 | ((i & 1) ? (i >> 7) & 0x7F : i & 0x7F)));
    const Bytes tail = BytesOf("abc");
    Append(d, tail);
    const auto tokens = DefaultTokens(d);
    ASSERT_EQ(Expand(tokens), d);
    if (back == 4096) {
      EXPECT_EQ(tokens.back(), Ref(3, 4096));
      EXPECT_EQ(tokens.size(), 4097u);
    } else {
      EXPECT_EQ(std::vector<Token>(tokens.end() - 3, tokens.end()),
                (std::vector<Token>{Lit('a'), Lit('b'), Lit('c')}));
      EXPECT_EQ(tokens.size(), 4100u);
    }
  }
}

Bytes DeflateWith(const Bytes& input, DeflateHelper& helper) {
  MemoryView source(input.data(), static_cast<int64_t>(input.size()));
  MemoryStream dest;
  Deflate(source, dest, &helper);
  return dest.TakeBytes();
}

TEST(DeflateDriver, FirstKilobyteDoublesTheTuningUnlessAZeroLiteralCame) {
  // Same lengths as the defaults, but no longer preset 'n': no doubling.
  DeflateHelper untuned;
  untuned.SetAmpleLength(9);
  untuned.SetAmpleLength(8);
  ASSERT_EQ(untuned.PKZipOption(), '?');
  // Literals first, so that the tokens cover exactly 1024 bytes at some point.
  Bytes text = RandomBytes(2000, 21);
  for (auto& b : text) b |= 1;
  const Bytes body = TextBytes(300000, 22);
  Append(text, body);
  Bytes plain_default = DeflateWith(text, *std::make_unique<DeflateHelper>());
  EXPECT_NE(plain_default, DeflateWith(text, untuned));
  EXPECT_LT(plain_default.size(), DeflateWith(text, untuned).size());
  text[100] = 0;  // a literal 0 in the first kilobyte keeps the defaults
  DeflateHelper fresh;
  EXPECT_EQ(DeflateWith(text, fresh), DeflateWith(text, untuned));
  EXPECT_EQ(fresh.PKZipOption(), 'n');  // the caller's settings never change
}

TEST(DeflateDriver, StoredOnlySettings) {
  const Bytes data = RandomBytes(70000, 5);
  DeflateHelper helper;
  helper.SetPKZipOption('0');
  const Bytes out = DeflateWith(data, helper);
  ASSERT_EQ(out.size(), 70000u + 10);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), (Bytes{0x00, 0xFF, 0xFF, 0x00, 0x00}));
  EXPECT_EQ(Bytes(out.begin() + 65540, out.begin() + 65545), (Bytes{0x01, 0x71, 0x11, 0x8E, 0xEE}));
  EXPECT_EQ(ZlibRawInflate(out), data);
  EXPECT_EQ(helper.NormalSize(), 70000);
  EXPECT_EQ(helper.CompressedSize(), 70010);
  const Bytes none = DeflateWith(Bytes{}, helper);
  EXPECT_EQ(none, (Bytes{0x01, 0x00, 0x00, 0xFF, 0xFF}));
}

TEST(DeflateDriver, SourceNotAtOffsetZeroAndDestinationOffset) {
  // Stored blocks re-read the source: they must start where the run started.
  const Bytes data = RandomBytes(5000, 6);
  for (int32_t options : {kOptStored | kOptStatic | kOptDynamic | kOptLazyMatch, kOptStored}) {
    MemoryView source(data.data(), static_cast<int64_t>(data.size()));
    source.Seek(1000, SeekOrigin::kBeginning);
    MemoryStream dest;
    dest.Write("xyz", 3);
    DeflateHelper helper;
    helper.SetOptions(options);
    const uint32_t crc = Deflate(source, dest, &helper);
    const Bytes tail(data.begin() + 1000, data.end());
    EXPECT_EQ(crc, ZlibCrc32(tail));
    EXPECT_EQ(helper.NormalSize(), 4000);
    EXPECT_EQ(helper.CompressedSize(), dest.Size() - 3);
    const Bytes packed(dest.Bytes().begin() + 3, dest.Bytes().end());
    EXPECT_EQ(ZlibRawInflate(packed), tail);
  }
}

TEST(DeflateDriver, Errors) {
  const Bytes data = TextBytes(100000, 7);
  DeflateHelper none;
  none.SetOptions(kOptLazyMatch);
  try {
    DeflateWith(data, none);
    FAIL();
  } catch (const AssertionFailed& e) {
    EXPECT_NE(
        std::string(e.what()).find("Deflate: aHelper.Options must enable some kind of archiving"),
        std::string::npos);
  }
  // A destination that takes less than offered.
  class Short : public Stream {
   public:
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t count) override {
      written_ += count / 2;
      return count / 2;
    }
    int64_t Seek(int64_t, SeekOrigin) override { return written_; }
    int64_t written_ = 0;
  } dest;
  MemoryView source(data.data(), static_cast<int64_t>(data.size()));
  try {
    DeflateDefault(source, dest);
    FAIL();
  } catch (const DeflateError& e) {
    EXPECT_STREQ(e.what(),
                 "Deflate error. (Internal cause: could not write to the output stream "
                 "[InBitStream.obsEmptyBuffer])");
  }
  // Stored blocks of a source that ends before the announced size.
  DeflateHelper stored;
  stored.SetPKZipOption('0');
  stored.SetOnProgressStep([](int32_t) {});
  stored.SetStreamSize(200000);
  MemoryView short_source(data.data(), static_cast<int64_t>(data.size()));
  MemoryStream out;
  EXPECT_THROW(Deflate(short_source, out, &stored), DeflateError);
}

TEST(DeflateDriver, ProgressAndLog) {
  const Bytes data = TextBytes(4096 * 50, 8);
  for (char preset : {'n', '0'}) {
    std::vector<int32_t> seen;
    DeflateHelper helper;
    helper.SetPKZipOption(preset);
    helper.SetStreamSize(-1);
    helper.SetOnProgressStep([&](int32_t percent) { seen.push_back(percent); });
    DeflateWith(data, helper);
    ASSERT_FALSE(seen.empty()) << preset;
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 100);
    EXPECT_GE(seen.front(), 0);
  }
  TempDir dir;
  DeflateHelper logged;
  logged.SetLogFile((dir / "run.log").string());
  const Bytes with_log = DeflateWith(data, logged);
  EXPECT_EQ(
      ReadFileBytes(dir / "run.log"),
      BytesOf("DEFLATING STREAM...\r\nNeed to recompile the app with UseLogging turned on\r\n"));
  DeflateHelper plain;
  EXPECT_EQ(with_log, DeflateWith(data, plain));
}

TEST(DeflateDriver, ShortReadsDoNotEndTheInput) {
  Bytes data = TextBytes(150000, 9);
  Append(data, RunBytes(90000, 10));
  // The same bytes whatever the source delivers per read, in plain and Deflate64 mode.
  for (const bool d64 : {false, true}) {
    DeflateHelper helper;
    if (d64) {
      helper.SetOptions(helper.Options() | kOptDeflate64);
      helper.SetWindowSize(65536);
    }
    MemoryView whole(data.data(), static_cast<int64_t>(data.size()));
    MemoryStream b;
    DeflateHelper whole_helper = helper;
    Deflate(whole, b, &whole_helper);
    for (const int64_t chunk : {1000, 7}) {
      TrickleStream trickle(data, chunk);
      MemoryStream a;
      DeflateHelper trickle_helper = helper;
      Deflate(trickle, a, &trickle_helper);
      EXPECT_EQ(a.Bytes(), b.Bytes()) << "chunk " << chunk << (d64 ? ", Deflate64" : "");
    }
  }
}

TEST(DeflateDriver, Deflate64UsesLongLengthsAndFarDistances) {
  // A 50000-byte random piece repeated at once (a copy 50000 bytes back, beyond plain
  // deflate's 32768), then a run of 70000 bytes (copies far longer than 258).
  const Bytes a = RandomBytes(50000, 10);
  Bytes data = a;
  Append(data, a);  // 50000 bytes back, 50000 long
  const Bytes z(70000, 'z');
  Append(data, z);  // run far longer than 258
  DeflateHelper helper;
  helper.SetOptions(helper.Options() | kOptDeflate64);
  helper.SetWindowSize(65536);
  const Bytes packed = DeflateWith(data, helper);
  const auto tokens = BlockReader::Tokens(BlockReader(packed, true).ReadAll());
  EXPECT_EQ(Expand(tokens), data);
  int max_len = 0, max_dist = 0;
  for (const Token& t : tokens) {
    max_len = std::max(max_len, t.len);
    max_dist = std::max(max_dist, t.dist);
  }
  EXPECT_GT(max_len, 258);
  EXPECT_GT(max_dist, 32768);
  EXPECT_LT(packed.size(), 60000u);
}

}  // namespace
}  // namespace binrepack::testing

namespace binrepack::testing {
namespace {

TEST(DeflateDriver, UnlimitedTuningEnds) {
  // Found by fuzzing: with no candidate limit the walk looped through the candidate one
  // window back, whose link slot is the current position's.
  Bytes data = TextBytes(40000, 60);
  Append(data, TextBytes(40000, 60));
  DeflateHelper helper;
  helper.SetAmpleLength(-1);
  helper.SetChainLength(-1);
  helper.SetMaxLazyLength(-1);
  MemoryView source(data.data(), static_cast<int64_t>(data.size()));
  MemoryStream dest;
  Deflate(source, dest, &helper);
  EXPECT_EQ(ZlibRawInflate(dest.Bytes()), data);
  EXPECT_EQ(helper.AmpleLength(), -1);  // the caller's settings are untouched
}

}  // namespace
}  // namespace binrepack::testing

namespace binrepack::testing {
namespace {

TEST(DeflateDriver, InternalChecksOfSettingsAndTokens) {
  // A plain-deflate block cannot hold a distance above 32768.
  Fixture f(Bytes{});
  f.lz.AddLenDist(3, 40000);
  MemoryStream dest;
  OutBitStream bits(&dest);
  try {
    WriteStaticBlock(true, false, f.lz, bits, nullptr);
    FAIL();
  } catch (const AssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find(
                  "LZStream.Encode: a Deflate64 distance symbol has been generated for Deflate"),
              std::string::npos);
  }
  // A window the setter left at 0 is refused; one above 32768 in plain mode is cut to 32768.
  const Bytes data = TextBytes(100000, 70);
  DeflateHelper zero;
  zero.SetWindowSize(0);
  ASSERT_EQ(zero.WindowSize(), 0);
  EXPECT_THROW(DeflateWith(data, zero), AssertionFailed);
  DeflateHelper wide;
  wide.SetOptions(wide.Options() | kOptDeflate64);
  wide.SetWindowSize(65536);
  wide.SetOptions(wide.Options() & ~kOptDeflate64);
  ASSERT_EQ(wide.WindowSize(), 65536);
  const Bytes packed = DeflateWith(data, wide);
  EXPECT_EQ(ZlibRawInflate(packed), data);
  DeflateHelper normal;
  normal.SetAmpleLength(9);  // same tuning as `wide` ('?' after its option changes)
  normal.SetAmpleLength(8);
  EXPECT_EQ(packed, DeflateWith(data, normal));
}

}  // namespace
}  // namespace binrepack::testing
