// The table of the decoder's messages (deflate/inflate_messages.h) against the decoder: its
// sources raise no message the table lacks and every message of the table is still raised
// there, and every error a run of hostile streams meets carries a listed message.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "deflate/codec.h"
#include "deflate/inflate_messages.h"
#include "deflate_test_support.h"

namespace binrepack::testing {
namespace {

namespace fs = std::filesystem;

const std::string kPrefix =
    "Inflate error, possibly a corrupted compressed stream. (Internal cause: ";

std::set<std::string> TableTexts() {
  std::set<std::string> texts;
  for (const InflateMessage& m : kInflateMessages) {
    EXPECT_TRUE(texts.insert(m.text).second) << "listed twice: " << m.text;
    EXPECT_GT(std::string(m.meaning).size(), 10u) << "no meaning given: " << m.text;
  }
  return texts;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The decoder's messages end with the routine that raises them, in brackets ("... [Inflate]")
// or braces ("... {ReadLitDistCodeLengths}"); adjacent string literals are one text.
std::set<std::string> MessagesInSources(const fs::path& folder) {
  static const std::regex kJoin("\"\\s*\\n\\s*\"");
  static const std::regex kLiteral("\"((?:[^\"\\\\\\n]|\\\\.)*)\"");
  static const std::regex kTagged(".* (\\[[A-Za-z.]+\\]|\\{[A-Za-z.]+\\})");
  std::set<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".h" && ext != ".cpp") continue;
    const std::string text = std::regex_replace(ReadText(entry.path()), kJoin, "");
    for (std::sregex_iterator it(text.begin(), text.end(), kLiteral), end; it != end; ++it) {
      const std::string literal = (*it)[1];
      if (std::regex_match(literal, kTagged)) found.insert(literal);
    }
  }
  return found;
}

TEST(InflateMessages, TableListsExactlyWhatTheDecoderRaises) {
  const fs::path deflate = fs::path(BINREPACK_SOURCE_DIR) / "src" / "deflate";
  std::set<std::string> raised = MessagesInSources(deflate / "decompress");
  const std::set<std::string> shared = MessagesInSources(deflate / "common");
  raised.insert(shared.begin(), shared.end());
  const std::set<std::string> listed = TableTexts();
  for (const std::string& text : raised) {
    EXPECT_TRUE(listed.count(text)) << "raised by the decoder, missing from the table: " << text;
  }
  for (const std::string& text : listed) {
    EXPECT_TRUE(raised.count(text)) << "in the table, raised nowhere: " << text;
  }
  // The scan itself finds the messages (a broken pattern would find none and pass the above).
  EXPECT_GE(raised.size(), 20u);
}

// Decodes `bytes` and returns the internal cause of the InflateError it raises, empty if none.
std::string CauseOf(const Bytes& bytes, int32_t options) {
  MemoryView source(bytes.data(), static_cast<int64_t>(bytes.size()));
  MemoryStream destination;
  DeflateHelper helper;
  helper.SetOptions(options);
  try {
    Inflate(source, destination, &helper);
  } catch (const InflateError& e) {
    const std::string what = e.what();
    EXPECT_EQ(what.rfind(kPrefix, 0), 0u) << what;
    EXPECT_EQ(what.back(), ')') << what;
    return what.substr(kPrefix.size(), what.size() - kPrefix.size() - 1);
  }
  return "";
}

TEST(InflateMessages, EveryErrorOfHostileStreamsIsListed) {
  std::vector<Bytes> inputs;
  const fs::path corpus = fs::path(BINREPACK_SOURCE_DIR) / "fuzz" / "regression" / "inflate";
  for (const auto& entry : fs::directory_iterator(corpus)) {
    const std::string text = ReadText(entry.path());
    inputs.emplace_back(text.begin(), text.end());
  }
  // Streams of each block kind, cut short and with bytes changed.
  for (const int32_t kinds : {kOptStored, kOptStatic, kOptDynamic}) {
    const Bytes text = TextBytes(3000, static_cast<uint32_t>(kinds));
    MemoryView source(text.data(), static_cast<int64_t>(text.size()));
    MemoryStream packed;
    DeflateHelper helper;
    helper.SetOptions(kinds | kOptLazyMatch);
    Deflate(source, packed, &helper);
    const Bytes stream = packed.Bytes();
    for (size_t cut = 0; cut < stream.size(); cut += 7) {
      inputs.emplace_back(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
    }
    const Bytes noise = RandomBytes(3 * 400, static_cast<uint32_t>(kinds) + 100);
    for (size_t i = 0; i < 400; ++i) {
      Bytes changed = stream;
      const size_t at = noise[3 * i] * 257u + noise[3 * i + 1];
      changed[at % changed.size()] ^= static_cast<uint8_t>(noise[3 * i + 2] | 1);
      inputs.push_back(std::move(changed));
    }
  }
  for (size_t seed = 0; seed < 300; ++seed) {
    inputs.push_back(RandomBytes(1 + seed % 97, static_cast<uint32_t>(seed + 7)));
  }

  const std::set<std::string> listed = TableTexts();
  std::set<std::string> met;
  for (const Bytes& input : inputs) {
    for (const int32_t options : {15, 15 | kOptDeflate64}) {
      const std::string cause = CauseOf(input, options);
      if (cause.empty()) continue;
      EXPECT_TRUE(listed.count(cause)) << "not in the table: " << cause;
      met.insert(cause);
    }
  }
  // The inputs reach many of the decoder's errors, not one or two.
  EXPECT_GE(met.size(), 10u) << met.size() << " distinct messages met";
}

}  // namespace
}  // namespace binrepack::testing
