/*
 * Checks a Huffman tree class through its packed 32-bit table entries. Split unpacks an entry into
 * value, code length and extra-bit count, and CheckText turns a failed check into text that
 * StartsWith compares. The static literal and distance trees are checked against known codes, a
 * full round trip and concurrent first use. Trees built by hand then cover equal, empty,
 * incomplete, over-long and over-subscribed lengths, and reading from an offset.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "deflate/common/base.h"
#include "deflate/common/huffman.h"

namespace binrepack {
namespace {

struct Entry {
  uint32_t value, length, extra;
};
// Bits 0 to 15 hold the value, 16 to 23 the length and 24 to 31 the extra-bit count. The cast to
// unsigned makes the shifts bring in zeros, so an extra count of 128 or more would not turn
// negative.
Entry Split(int32_t e) {
  const auto u = static_cast<uint32_t>(e);
  return {u & 0xFFFF, (u >> 16) & 0xFF, u >> 24};
}

// Only AssertionFailed is caught; another exception type escapes and fails the test. When nothing
// is thrown, the text returned matches none of the expected prefixes.
std::string CheckText(const std::function<void()>& f) {
  try {
    f();
  } catch (const AssertionFailed& e) {
    return e.what();
  }
  return "(no check failed)";
}

// Searching backwards from position 0 can match only at the start. Expected texts stop before the
// line number, so edits to the checked source don't break them.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

TEST(HuffmanTree, StaticLiteralEntries) {
  const HuffmanTree& t = StaticLiteralTree();
  EXPECT_EQ(t.LookupBitLength(), 9);
  struct Case {
    int symbol;
    Entry expected;
  };
  // Encode values are bit-reversed, ready to be written low bit first: symbol 0 has code 00110000,
  // which becomes 00001100, or 0x0C.
  const Case encodes[] = {{0, {0x0C, 8, 0}},    {143, {0xFD, 8, 0}}, {144, {0x13, 9, 0}},
                          {256, {0x00, 7, 0}},  {279, {0x74, 7, 4}}, {280, {0x03, 8, 4}},
                          {285, {0xA3, 8, 16}}, {287, {0xE3, 8, 99}}};
  for (const auto& c : encodes) {
    const Entry e = Split(t.Encode(c.symbol));
    EXPECT_EQ(e.value, c.expected.value) << c.symbol;
    EXPECT_EQ(e.length, c.expected.length) << c.symbol;
    EXPECT_EQ(e.extra, c.expected.extra) << c.symbol;
  }
  // Here the symbol field holds the bits to look up, and the expected value is the decoded symbol.
  const Case decodes[] = {{0, {256, 7, 0}}, {0x0C, {0, 8, 0}}, {0x1FF, {255, 9, 0}}};
  for (const auto& c : decodes) {
    const Entry e = Split(t.Decode(static_cast<uint32_t>(c.symbol)));
    EXPECT_EQ(e.value, c.expected.value) << c.symbol;
    EXPECT_EQ(e.length, c.expected.length) << c.symbol;
    EXPECT_EQ(e.extra, c.expected.extra) << c.symbol;
  }
  // 0x200 is the first value that needs ten bits, one more than the lookup takes.
  EXPECT_TRUE(StartsWith(CheckText([&] { t.Decode(0x200); }),
                         "HuffmanTree.Decode: trying to decode too many bits, use LookupBitLength "
                         "property (huffman, line "));
  // Every symbol's code, looked up, decodes back to the symbol.
  for (int s = 0; s < 288; ++s) {
    const Entry enc = Split(t.Encode(s));
    // A code shorter than 9 bits owns each slot whose low bits match it, whatever follows: a 7-bit
    // code fills 1 << 2 = 4 slots.
    for (uint32_t high = 0; high < (1u << (9 - enc.length)); ++high) {
      const Entry dec = Split(t.Decode(enc.value | (high << enc.length)));
      ASSERT_EQ(dec.value, static_cast<uint32_t>(s));
      ASSERT_EQ(dec.length, enc.length);
    }
  }
}

TEST(HuffmanTree, StaticDistanceEntries) {
  const HuffmanTree& t = StaticDistanceTree();
  EXPECT_EQ(t.LookupBitLength(), 5);
  const std::pair<int, Entry> encodes[] = {
      {0, {0x00, 5, 0}}, {4, {0x04, 5, 1}}, {29, {0x17, 5, 13}}, {31, {0x1F, 5, 14}}};
  for (const auto& [symbol, expected] : encodes) {
    const Entry e = Split(t.Encode(symbol));
    EXPECT_EQ(e.value, expected.value) << symbol;
    EXPECT_EQ(e.length, expected.length) << symbol;
    EXPECT_EQ(e.extra, expected.extra) << symbol;
  }
  // The bits of 1 reversed over five places give code 10000, symbol 16.
  const Entry d = Split(t.Decode(1));
  EXPECT_EQ(d.value, 16u);
  EXPECT_EQ(d.length, 5u);
  EXPECT_EQ(d.extra, 7u);
}

TEST(HuffmanTree, StaticTablesBuiltOnceAcrossThreads) {
  std::vector<const HuffmanTree*> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The vector has its full size beforehand and each thread writes only its own element, so the
    // threads need no lock.
    threads.emplace_back([&seen, i] {
      seen[i] = (i % 2) ? &StaticDistanceTree() : &StaticLiteralTree();
      EXPECT_EQ(seen[i]->Decode(0) & 0xFFFF, (i % 2) ? 0 : 256);
    });
  }
  for (auto& t : threads) t.join();
  // Elements 0 and 1 are the references for even and odd threads; equal addresses show that each
  // tree exists once.
  for (int i = 2; i < 8; ++i) EXPECT_EQ(seen[i], seen[i % 2]);
}

TEST(HuffmanTree, CodeLengthCodeOfFourEqualLengths) {
  HuffmanTree t(19, 7, HuffmanUsage::kDecoding);
  const int32_t lengths[] = {2, 2, 2, 2};
  const uint8_t no_extra[] = {0};
  // The extra bits start at symbol 65535, beyond this alphabet, so the entries carry an extra
  // count of 0.
  t.Build(lengths, 0, 4, no_extra, 65535);
  EXPECT_EQ(t.LookupBitLength(), 2);
  EXPECT_EQ(t.Encodes(), nullptr);
  // Lookup 1 reads bit 1 first, then 0, which is code 10 and so symbol 2.
  const uint32_t expected[] = {0, 2, 1, 3};
  for (uint32_t v = 0; v < 4; ++v) {
    const Entry e = Split(t.Decode(v));
    EXPECT_EQ(e.value, expected[v]);
    EXPECT_EQ(e.length, 2u);
    EXPECT_EQ(e.extra, 0u);
  }
}

TEST(HuffmanTree, IncompleteAndEmptyCodes) {
  HuffmanTree empty(30, 15, HuffmanUsage::kBoth);
  const int32_t zeros[30] = {};
  empty.Build(zeros, 0, 30, DistanceExtraBits, 0);
  EXPECT_EQ(empty.LookupBitLength(), 0);
  // With no codes the lookup length is 0, so 0 is the only value accepted and it yields -1; 1
  // already has too many bits.
  EXPECT_EQ(empty.Decode(0), -1);
  EXPECT_TRUE(StartsWith(CheckText([&] { empty.Decode(1); }),
                         "HuffmanTree.Decode: trying to decode too many bits"));
  EXPECT_EQ(empty.Encodes()[3], -1);

  // One code of length 1 and one of length 3 leave lookup values that start no code.
  HuffmanTree partial(4, 15, HuffmanUsage::kBoth);
  const int32_t lengths[] = {1, 0, 3};
  const uint8_t no_extra[] = {0};
  partial.Build(lengths, 0, 3, no_extra, 65535);
  EXPECT_EQ(partial.LookupBitLength(), 3);
  int unused = 0;
  // Symbol 0 has code 0 and takes 0, 2, 4 and 6; symbol 2 has code 100, reversed to 1. That leaves
  // 3, 5 and 7.
  for (uint32_t v = 0; v < 8; ++v) unused += partial.Decode(v) == -1;
  EXPECT_EQ(unused, 3);                // 8 values: 4 for the 1-bit code, 1 for the 3-bit code
  EXPECT_EQ(partial.Encodes()[3], 0);  // past the built range: untouched
  EXPECT_TRUE(StartsWith(
      CheckText([&] { partial.Encode(1); }),
      "HuffmanTree.Encode: trying to encode a symbol that was not used (huffman, line "));
  EXPECT_TRUE(StartsWith(
      CheckText([&] { partial.Encode(4); }),
      "HuffmanTree.Encode: trying to encode a symbol that is not in the alphabet (huffman, line "));
  EXPECT_TRUE(
      StartsWith(CheckText([&] { partial.Encode(-1); }),
                 "HuffmanTree.Encode: trying to encode a symbol that is not in the alphabet"));
}

TEST(HuffmanTree, MisuseFailsChecks) {
  EXPECT_TRUE(StartsWith(
      CheckText([] { HuffmanTree t(1, 15, HuffmanUsage::kBoth); }),
      "HuffmanTree.Create: a huffman tree must be for at least two symbols (huffman, line "));
  const uint8_t no_extra[] = {0};
  HuffmanTree t(4, 15, HuffmanUsage::kDecoding);
  const int32_t too_long[] = {1, 16};
  EXPECT_TRUE(StartsWith(CheckText([&] { t.Build(too_long, 0, 2, no_extra, 65535); }),
                         "HuffmanTree.Build: a code length is greater than 15 (huffman, line "));
  HuffmanTree small(19, 7, HuffmanUsage::kDecoding);
  // 8 would pass a limit of 15; the limit enforced is the one given to this tree's constructor.
  const int32_t eight[] = {8, 1};
  EXPECT_TRUE(StartsWith(CheckText([&] { small.Build(eight, 0, 2, no_extra, 65535); }),
                         "HuffmanTree.Build: a code length is greater than 7"));
  // Three codes of length 1 do not fit the code space: rejected before the table is written.
  const int32_t over[] = {1, 1, 1};
  // Each 1-bit code takes half the code space, so three need 3/2.
  EXPECT_TRUE(HuffmanTree::IsOverSubscribed(over, 3));
  EXPECT_TRUE(StartsWith(CheckText([&] { t.Build(over, 0, 3, no_extra, 65535); }),
                         "HuffmanTree.Build: the code lengths over-subscribe the code space"));
  // 1/2 + 1/4 + 1/8 + 1/8 is exactly 1: a full code space is still allowed.
  const int32_t full[] = {1, 2, 3, 3};
  EXPECT_FALSE(HuffmanTree::IsOverSubscribed(full, 4));
}

TEST(HuffmanTree, BuildsFromOffsetAndExtraStart) {
  // Lengths taken from index 2 of the array; extra bits from symbol 1 on.
  const int32_t lengths[] = {9, 9, 1, 2, 2};
  const uint8_t extra[] = {5, 6};
  HuffmanTree t(3, 15, HuffmanUsage::kBoth);
  // Symbol s takes its length from lengths[2 + s] and, from symbol 1 on, its extra count from
  // extra[s - 1].
  t.Build(lengths, 2, 3, extra, 1);
  EXPECT_EQ(t.LookupBitLength(), 2);
  const Entry s0 = Split(t.Encode(0)), s1 = Split(t.Encode(1)), s2 = Split(t.Encode(2));
  EXPECT_EQ(s0.value, 0u);
  EXPECT_EQ(s0.extra, 0u);
  EXPECT_EQ(s1.value, 1u);  // code 10 reversed
  EXPECT_EQ(s1.extra, 5u);
  EXPECT_EQ(s2.value, 3u);  // code 11
  EXPECT_EQ(s2.extra, 6u);
  EXPECT_EQ(Split(t.Decode(1)).value, 1u);
  EXPECT_EQ(Split(t.Decode(3)).extra, 6u);
  // The low bit of 2 is 0, which completes symbol 0's 1-bit code; the higher bit belongs to
  // whatever follows.
  EXPECT_EQ(Split(t.Decode(2)).value, 0u);
}

}  // namespace
}  // namespace binrepack
