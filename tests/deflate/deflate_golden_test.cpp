// Golden outputs: SHA-256 of the compressed bytes for inputs made by code, taken from the
// first plain implementation, so that speed work cannot change a byte unnoticed.
// BINREPACK_PRINT_GOLDEN=1 prints the current table instead of checking it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "deflate/codec.h"
#include "deflate_test_support.h"

namespace binrepack::testing {
namespace {

// Ties each named input and named setting to one hash: Digest rebuilds the input, applies the
// setting to a new helper, compresses into memory and hashes the stream. With the environment
// variable set, the second test walks inputs and settings and prints rows; without it, the test
// walks the stored rows and looks both names up again. The lookups throw on an unknown name, so a
// misspelt row fails instead of being passed over. The generators depend only on size and seed,
// which is what lets hashes from separate runs be compared.
Bytes GoldenInput(const std::string& name) {
  if (name == "empty") return {};
  if (name == "abc") return BytesOf("abcXbcdeYabcde");
  if (name == "text64k") return TextBytes(65536, 31);
  if (name == "text1m") return TextBytes(1 << 20, 32);
  if (name == "random200k") return RandomBytes(200000, 33);
  if (name == "runs500k") return RunBytes(500000, 34);
  if (name == "image600k") return ImageBytes(600000, 35);
  if (name == "binary400k") return BinaryBytes(400000, 36);
  if (name == "zeros300k") return Bytes(300000, 0);
  if (name == "mixed") {
    // Changes the kind of data inside one stream, 385000 bytes in all; each generated part has its
    // own seed.
    Bytes m = TextBytes(100000, 37);
    Append(m, RandomBytes(70000, 38));
    Append(m, ImageBytes(120000, 39));
    Append(m, Bytes(5000, 0xAA));
    Append(m, TextBytes(90000, 40));
    return m;
  }
  throw std::runtime_error("no such input " + name);
}

struct Setting {
  const char* name;
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  void (*apply)(DeflateHelper&);
};

const Setting kSettings[] = {
    {"default", [](DeflateHelper&) {}},
    {"x", [](DeflateHelper& h) { h.SetPKZipOption('x'); }},
    {"s", [](DeflateHelper& h) { h.SetPKZipOption('s'); }},
    {"f", [](DeflateHelper& h) { h.SetPKZipOption('f'); }},
    {"static", [](DeflateHelper& h) { h.SetOptions(kOptStatic | kOptLazyMatch); }},
    {"dynamic", [](DeflateHelper& h) { h.SetOptions(kOptDynamic | kOptLazyMatch); }},
    {"nolazy", [](DeflateHelper& h) { h.SetOptions(kOptStored | kOptStatic | kOptDynamic); }},
    {"window4k", [](DeflateHelper& h) { h.SetWindowSize(4096); }},
    {"d64",
     [](DeflateHelper& h) {
       h.SetOptions(h.Options() | kOptDeflate64);
       h.SetWindowSize(65536);
     }},
    {"n", [](DeflateHelper& h) { h.SetPKZipOption('n'); }},
    {"2", [](DeflateHelper& h) { h.SetPKZipOption('2'); }},
    {"0", [](DeflateHelper& h) { h.SetPKZipOption('0'); }},
    {"window1k", [](DeflateHelper& h) { h.SetWindowSize(1024); }},
    {"d64x",
     [](DeflateHelper& h) {
       // The preset goes first, then the Deflate64 flag is ORed into the options in force, so the
       // flag adds to them instead of replacing them.
       h.SetPKZipOption('x');
       h.SetOptions(h.Options() | kOptDeflate64);
       h.SetWindowSize(65536);
     }},
};

struct Golden {
  const char* input;
  const char* setting;
  const char* sha256;
};

// clang-format off
const Golden kGolden[] = {
#include "deflate_golden_table.inc"
};
// clang-format on

std::string Digest(const std::string& input, const Setting& setting) {
  const Bytes data = GoldenInput(input);
  // A new helper for each digest keeps one setting from leaking into the next row.
  DeflateHelper helper;
  setting.apply(helper);
  MemoryView source(data.data(), static_cast<int64_t>(data.size()));
  MemoryStream dest;
  Deflate(source, dest, &helper);
  return Sha256Hex(dest.Bytes());
}

// Returns a reference into the static table, so it stays valid for the caller.
const Setting& SettingNamed(const std::string& name) {
  for (const Setting& s : kSettings) {
    if (name == s.name) return s;
  }
  throw std::runtime_error("no such setting " + name);
}

TEST(DeflateGolden, Sha256Selftest) {
  // The three inputs cover padding alone, a message within one block, and many blocks. 1000000 is
  // exactly 15625 * 64, so in the last case the padding gets a block of its own.
  EXPECT_EQ(Sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex(BytesOf("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex(Bytes(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(DeflateGolden, OutputsAreUnchanged) {
  // Only the presence of the variable counts, not its value.
  if (std::getenv("BINREPACK_PRINT_GOLDEN") != nullptr) {
    static const char* const kInputs[] = {"empty",      "abc",      "text64k",   "text1m",
                                          "random200k", "runs500k", "image600k", "binary400k",
                                          "zeros300k",  "mixed"};
    for (const char* input : kInputs) {
      for (const Setting& s : kSettings) {
        // Each row is printed with its braces and trailing comma, ready for the included table.
        std::cout << "    {\"" << input << "\", \"" << s.name << "\", \"" << Digest(input, s)
                  << "\"},\n";
      }
    }
    GTEST_SKIP() << "printed the table";
  }
  // 10 inputs times 14 settings make 140 rows. Without this floor a short or empty table would
  // pass, because the loop below would check little or nothing.
  ASSERT_GE(std::size(kGolden), 140u);
  for (const Golden& g : kGolden) {
    EXPECT_EQ(Digest(g.input, SettingNamed(g.setting)), g.sha256) << g.input << " / " << g.setting;
  }
}

}  // namespace
}  // namespace binrepack::testing
