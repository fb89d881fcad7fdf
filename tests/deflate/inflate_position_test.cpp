// Where the decoder leaves its source after a data error inside a long block: just after the
// last byte from which it consumed a bit, whichever of its two paths (the fast one over the
// buffered bytes, the symbol-by-symbol one near the end of the data) met the error. The
// expected position comes from the bit writer that made the stream.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "deflate/codec.h"
#include "stream_builder.h"

namespace binrepack {
namespace {

using testing::BitWriter;

enum class ErrorKind { kInvalidLength, kInvalidDistance, kDistanceTooFar };

struct Made {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> output;  // what the decoder must have produced before the error
  size_t consumed_bits = 0;     // bits the decoder consumed before it failed
  std::string message;
};

// Writes the distance `dist` (1 to 65536) as a fixed distance code with its extra bits.
void FixedDistance(BitWriter& w, int dist) {
  static const int kBase[32] = {1,    2,    3,    4,     5,     7,     9,     13,
                                17,   25,   33,   49,    65,    97,    129,   193,
                                257,  385,  513,  769,   1025,  1537,  2049,  3073,
                                4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
  int d = 31;
  while (kBase[d] > dist) --d;
  w.FixedDist(d);
  const int extra = d < 4 ? 0 : d / 2 - 1;
  w.Bits(static_cast<uint32_t>(dist - kBase[d]), extra);
}

// The start of one fixed-code block: `literals` tokens, mostly literals and every 37th a short
// copy, with the output they decode to.
struct Prefix {
  BitWriter writer;
  std::vector<uint8_t> output;
};

Prefix MakePrefix(int literals) {
  std::mt19937 rng(static_cast<uint32_t>(literals));
  Prefix p;
  p.writer.Header(true, 1);
  for (int i = 0; i < literals; ++i) {
    if (i % 37 == 36) {
      // Length 3 to 10 (symbols 257 to 264, no extra bits), a distance within the output.
      const int len = 3 + static_cast<int>(rng() % 8);
      const int dist = 1 + static_cast<int>(rng() % std::min<size_t>(p.output.size(), 300));
      p.writer.FixedLit(254 + len);
      FixedDistance(p.writer, dist);
      for (int k = 0; k < len; ++k) p.output.push_back(p.output[p.output.size() - dist]);
    } else {
      const auto byte = static_cast<uint8_t>(rng());
      p.writer.FixedLit(byte);
      p.output.push_back(byte);
    }
  }
  return p;
}

// The prefix, then the error, then `filler` bytes of noise that the decoder must not reach.
Made MakeStream(const Prefix& prefix, ErrorKind kind, int filler) {
  std::mt19937 rng(static_cast<uint32_t>(filler * 3 + static_cast<int>(kind)));
  BitWriter w = prefix.writer;
  Made m;
  m.output = prefix.output;
  const std::string cause =
      "Inflate error, possibly a corrupted compressed stream. (Internal cause: ";
  switch (kind) {
    case ErrorKind::kInvalidLength:
      m.consumed_bits = w.BitCount();  // the invalid symbol is not consumed
      w.FixedLit(286 + static_cast<int>(rng() % 2));
      m.message = cause + "decoded an invalid length symbol: greater than 285 [DecodeData])";
      break;
    case ErrorKind::kInvalidDistance:
      w.FixedLit(258);                 // length 4
      m.consumed_bits = w.BitCount();  // the length is consumed, the distance code is not
      w.FixedDist(30 + static_cast<int>(rng() % 2));
      m.message = cause + "decoded an invalid distance symbol: greater than 29 [DecodeData])";
      break;
    case ErrorKind::kDistanceTooFar:
      w.FixedLit(258);
      FixedDistance(w, static_cast<int>(m.output.size()) + 1);
      m.consumed_bits = w.BitCount();  // length and distance are both consumed
      m.message =
          cause + "decoded a distance that reaches before the start of the output [DecodeData])";
      break;
  }
  // A few more bits in the error's last byte, then whole bytes of noise.
  w.Bits(rng(), 5);
  m.bytes = w.Bytes();
  for (int i = 0; i < filler; ++i) m.bytes.push_back(static_cast<uint8_t>(rng()));
  return m;
}

TEST(InflatePosition, AfterDataErrorsInLongBlocks) {
  // Counts around the bit stream's 16 KiB buffer (about 15400 fixed codes fill one), output
  // past one and two window slides (32 KiB each; the copies make the output about 18% longer
  // than the count); fillers below, at and above the fast path's 32-byte margin.
  const int kLiterals[] = {0, 1, 2, 3, 4, 30, 1000, 15300, 15450, 28000, 40000, 56000};
  const int kFillers[] = {0, 1, 7, 31, 32, 33, 100, 20000};
  const ErrorKind kKinds[] = {ErrorKind::kInvalidLength, ErrorKind::kInvalidDistance,
                              ErrorKind::kDistanceTooFar};
  for (const int literals : kLiterals) {
    const Prefix prefix = MakePrefix(literals);
    for (const bool deflate64 : {false, true}) {
      for (const ErrorKind kind : kKinds) {
        // Deflate64's fixed distance codes are all valid; plain deflate reaches 32768 back.
        if (kind == ErrorKind::kInvalidDistance && deflate64) continue;
        const size_t reach = deflate64 ? 65536 : 32768;
        if (kind == ErrorKind::kDistanceTooFar && prefix.output.size() >= reach) continue;
        for (const int filler : kFillers) {
          const Made m = MakeStream(prefix, kind, filler);
          SCOPED_TRACE(::testing::Message()
                       << "deflate64 " << deflate64 << ", literals " << literals << ", kind "
                       << static_cast<int>(kind) << ", filler " << filler);
          // A memory view is decoded where it lies; a memory stream is read through the bit
          // stream's 16 KiB buffer, whose end the fast path meets every 16 KiB.
          MemoryView view(m.bytes.data(), static_cast<int64_t>(m.bytes.size()));
          MemoryStream stream(m.bytes);
          for (Stream* source : {static_cast<Stream*>(&view), static_cast<Stream*>(&stream)}) {
            MemoryStream dest;
            DeflateHelper helper;
            helper.SetOptions(15 | (deflate64 ? kOptDeflate64 : 0));
            std::string error;
            try {
              Inflate(*source, dest, &helper);
            } catch (const InflateError& e) {
              error = e.what();
            }
            ASSERT_EQ(error, m.message) << (source == &view ? "view" : "stream");
            ASSERT_TRUE(dest.Bytes() == m.output) << (source == &view ? "view" : "stream");
            ASSERT_EQ(source->Position(), static_cast<int64_t>((m.consumed_bits + 7) / 8))
                << (source == &view ? "view" : "stream");
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace binrepack
