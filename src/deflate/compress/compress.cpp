// The compressor: raw deflate and Deflate64 streams from any source, and what fixes their bytes.
//
// The output bytes are part of the product: an archive repacked twice from the same files must
// come out the same, and the same as earlier versions wrote it. They depend on the source's bytes
// and the settings alone (the preset letter, the options, the three tuning lengths and the window
// size), not on how the source delivers them (short reads), on a progress handler, on the
// processor (the BMI2 and carry-less-multiply copies compute the same) or on the build. Every
// stage below decides some of them; a change to any tie, limit or order in it changes bytes.
//
// Pipeline. Deflate takes a private copy of the settings and picks a route by the block kinds
// the options allow: stored alone goes to DeflateStoredBlocks, which copies the source in blocks
// of 65535 bytes without any matching; every other choice runs DeflateStaticDynamic, the LZ77
// loop below, whose blocks are written fixed-code only (static alone), dynamic only (dynamic
// alone), or as the smallest of the three kinds (more than one kind allowed).
//
// Input window and match finder (InputWindow). The source is read in chunks into a buffer of the
// window size, a slide distance of 16384 bytes and the longest match; the buffer slides when the
// window start passes the slide distance. Each position is inserted under a hash of its next
// three bytes (16384 heads) and linked to the previous position of the same hash. A search walks
// the candidates newest first, at most ChainLength of them, and stops early at a match of the
// ample length; a candidate replaces the best only when it is strictly longer, so of two equal
// matches the nearer one wins. A match counts when it has at least 3 bytes and is longer than the
// one held back by the lazy step. A window size that is no power of 2 has a walk of its own
// (FindLongestMatchAnyWindow). Plain deflate reaches 32768 bytes back at most, Deflate64
// 65536.
//
// Lazy matching (the loop in DeflateStaticDynamic). A 3-byte match farther than 4096 bytes back
// is dropped (it seldom saves a bit). A match found is held back for one
// position; when the next position finds a longer one, the held match becomes the literal of its
// first byte and the new one is held instead. A held match of MaxLazyLength or more is taken at
// once; otherwise it is taken when the next search finds nothing better; either way the window
// advances over it inserting every position it covers. Without kOptLazyMatch MaxLazyLength is 0,
// so every match is taken when found. With the preset 'n', the first time the current block's
// tokens cover exactly 1024 bytes, a block with no zero byte among its literals so far doubles
// the three tuning lengths for the rest of the run. At the end the last one or two bytes, which
// no search covers, go out as literals (or as the held 3-byte match).
//
// The token stream (LZStream). Literals and matches are kept apart: the literals in order, and
// per match the count of literals before it, its length and distance; the symbol counts of both
// alphabets are kept as tokens come. A block ends at 32768 tokens, or earlier at a multiple of
// 8192 tokens when matches are fewer than literals and the estimated coded size (8 bits a
// literal, 13 a match, and the distances' extra bits) is below half the bytes covered. The
// held-back match then becomes the first token of the next block, whose start is set one byte
// lower.
//
// Block choice (EncodeLZStream). With more than one kind allowed, the sizes in bits of the
// dynamic block (d, header and code-length code included), the fixed-code block (s) and the
// stored blocks ((bytes + 4) * 8, t) are compared: s < d picks stored when t < s and fixed-code
// otherwise; else t < d picks stored; else dynamic. On a tie dynamic wins over the other two,
// and fixed-code over stored.
//
// Huffman code lengths (GenerateCodeLengths, package-merge). The literal/length and distance
// codes are limited to 15 bits, the code-length code to 7. The weights are sorted by a Hoare
// partition quicksort whose handling of equal weights decides which symbols get the longer codes;
// in every merge a leaf goes before a package of equal weight. The counts of lengths sent (HLIT,
// HDIST, HCLEN of at least 4) drop the trailing zero lengths, the code lengths are run-length
// coded with symbols 16, 17 and 18 (CodeLenStream), and the codes are the canonical ones of
// their lengths (HuffmanTree).
//
// The bit writer (OutBitStream) and the token writer. Bit fields go out least significant bit
// first, gathered in 64 bits and stored low byte first as soon as 32 are pending, through a
// 16384-byte buffer written in chunks of exactly that size; Finish pads the last byte with zero
// bits. The token writer (LZStream::Encode) borrows the pending bits and the buffer position as
// a Cursor and adds three literal codes (up to 45 bits) or a length and a distance with their
// extra bits (up to 48) before each store of whole bytes: that budget holds only if the cursor
// starts with fewer than 8 bits pending. The writer itself keeps up to 31, so Lend stores the
// whole bytes before it hands the state out. Handing out the 31 was a fault of this code: a
// block whose first literals had long codes pushed bits out of the 64 and wrote a stream that
// did not decode, or decoded to other bytes (a user's reproduction is in the deflate fuzz
// corpus); the debug and sanitizer builds check the budget at every Add.
//
// What guards the bytes. tests/deflate/deflate_golden_test.cpp holds the SHA-256 of the output
// of generated inputs under every preset and block kind, taken from the first plain
// implementation; bench/deflate_ab/exact.sh builds the compressor of two revisions and compares
// their output over a corpus, its slices and hostile inputs with every preset, block kind,
// window size and tuning set by hand, and checks that zlib decodes every stream to its input.
// Work on speed runs both before it is committed.

#include "deflate/codec.h"

#include <climits>
#include <memory>

#include "deflate/common/base.h"
#include "deflate/common/checksum.h"
#include "deflate/compress/encoder.h"
#include "deflate/compress/input_window.h"
#include "deflate/compress/lz_stream.h"
#include "deflate/compress/out_bit_stream.h"
#include "io/little_endian.h"

namespace binrepack {
namespace {

// Doubles a tuning length, staying within 32 bits.
int32_t Doubled(int32_t value) {
  const int64_t doubled = int64_t{value} * 2;
  return doubled > INT32_MAX ? INT32_MAX : static_cast<int32_t>(doubled);
}

void WriteBlock(bool final_block, bool use_deflate64, bool static_only, bool choose_by_size,
                LZStream& lz_strm, OutBitStream& bit_strm, Logger* log) {
  if (static_only) {
    WriteStaticBlock(final_block, use_deflate64, lz_strm, bit_strm, log);
  } else {
    EncodeLZStream(final_block, use_deflate64, choose_by_size, lz_strm, bit_strm, log);
  }
}

// The LZ77 loop with lazy matching, up to the last two bytes, compiled once per walk of the
// match finder so that the search goes into the loop without a choice at every position;
// leaves the match still held back in `prev_match`.
template <InputWindow::Walk kWalk>
void MatchLoop(bool static_only, bool choose_by_size, bool use_deflate64, InputWindow& window,
               LZStream& lz_strm, OutBitStream& bit_strm, DeflateHelper& helper, Logger* log,
               Match& prev_match) {
  // The search's result; the match held back by the lazy step is the caller's.
  Match match;
  bool full = false;
  bool kilobyte_test_pending = true;
  int32_t ample_length = helper.AmpleLength();
  int32_t max_lazy = helper.MaxLazyLength();
  while (window.GetNextKeyLength() == 3) {
    if (kilobyte_test_pending && lz_strm.StoredSize() == 1024) {
      if (helper.PKZipOption() == 'n' && lz_strm.GetLitBuckets()[0] == 0) {
        helper.SetAmpleLength(Doubled(helper.AmpleLength()));
        helper.SetMaxLazyLength(Doubled(helper.MaxLazyLength()));
        helper.SetChainLength(Doubled(helper.ChainLength()));
        window.SetChainLen(helper.ChainLength());
        ample_length = helper.AmpleLength();
        max_lazy = helper.MaxLazyLength();
      }
      kilobyte_test_pending = false;
    }
    if (full) {
      WriteBlock(false, use_deflate64, static_only, choose_by_size, lz_strm, bit_strm, log);
      lz_strm.Clear();
      full = false;
      // The held-back match becomes the new block's first token.
      if (prev_match.ma_len != 0) lz_strm.SetStartOfs(window.Position() - 1);
    }
    bool found = window.FindLongestMatchBy<kWalk>(ample_length, match, prev_match);
    if (found && match.ma_len == 3 && match.ma_dist > 4096) found = false;
    if (found) {
      if (prev_match.ma_len != 0) full = lz_strm.AddLiteral(prev_match.ma_lit);
      // Field by field: a copy of the whole struct loads its first 8 bytes at once, which
      // cannot be forwarded from the search's separate stores and stalls (when the search is
      // not inlined).
      prev_match.ma_len = match.ma_len;
      prev_match.ma_dist = match.ma_dist;
      prev_match.ma_lit = match.ma_lit;
      window.AdvanceByOne();
      const int32_t len = prev_match.ma_len;
      if (len >= max_lazy) {
        full = lz_strm.AddLenDist(len, prev_match.ma_dist);
        window.Advance(len - 1, len - 1);
        prev_match.ma_len = 0;
      }
    } else if (prev_match.ma_len != 0) {
      const int32_t len = prev_match.ma_len;
      full = lz_strm.AddLenDist(len, prev_match.ma_dist);
      window.Advance(len - 1, len - 2);
      prev_match.ma_len = 0;
    } else {
      full = lz_strm.AddLiteral(match.ma_lit);
      window.AdvanceByOne();
    }
  }
}

// The LZ77 compressor with lazy matching; `helper` is the run's private settings.
uint32_t DeflateStaticDynamic(bool static_only, bool choose_by_size, Stream& source,
                              Stream& destination, DeflateHelper& helper, Logger* log) {
  const bool use_deflate64 = (helper.Options() & kOptDeflate64) != 0;
  const bool use_crc32 = (helper.Options() & kOptAdler32) == 0;
  int32_t window_size = helper.WindowSize();
  // Plain deflate reaches 32768 bytes back at most.
  if (!use_deflate64 && window_size > 32768) window_size = 32768;
  BR_CHECK(window_size >= 1024 && window_size <= 65536,
           "Deflate: aHelper.WindowSize must be 1024..65536");

  InputWindow window(&source, helper.StreamSize(), window_size, helper.ChainLength(), use_deflate64,
                     use_crc32);
  window.SetOnProgress(helper.OnProgressStep());
  OutBitStream bit_strm(&destination);
  LZStream lz_strm(&window, use_deflate64, log);

  // The match held back by the lazy step.
  Match prev_match;
  switch (window.WalkKind()) {
    case InputWindow::Walk::kAnyWindow:
      MatchLoop<InputWindow::Walk::kAnyWindow>(static_only, choose_by_size, use_deflate64, window,
                                               lz_strm, bit_strm, helper, log, prev_match);
      break;
    case InputWindow::Walk::kTwos:
      MatchLoop<InputWindow::Walk::kTwos>(static_only, choose_by_size, use_deflate64, window,
                                          lz_strm, bit_strm, helper, log, prev_match);
      break;
    case InputWindow::Walk::kFours:
      MatchLoop<InputWindow::Walk::kFours>(static_only, choose_by_size, use_deflate64, window,
                                           lz_strm, bit_strm, helper, log, prev_match);
      break;
  }

  const int32_t left = window.GetNextKeyLength();
  if (left > 0) {
    if (prev_match.ma_len != 0) {
      BR_CHECK(prev_match.ma_len == 3, "DeflateStaticDynamic: previous match should be length 3");
      lz_strm.AddLenDist(prev_match.ma_len, prev_match.ma_dist);
    } else {
      for (int32_t i = 0; i < left; ++i) lz_strm.AddLiteral(window.GetNextChar());
    }
  }
  WriteBlock(true, use_deflate64, static_only, choose_by_size, lz_strm, bit_strm, log);
  const uint32_t checksum = window.Checksum();
  bit_strm.Finish();
  return checksum;
}

// Writes the source as stored blocks only.
uint32_t DeflateStoredBlocks(Stream& source, Stream& destination, DeflateHelper& helper,
                             Logger* /*log*/) {
  Checksum checksum(Checksum::KindOf(helper.Options()));
  int64_t remaining = helper.StreamSize();
  if (remaining <= 0) {
    const int64_t position = source.Position();
    remaining = source.Seek(0, SeekOrigin::kEnd) - position;
    source.Seek(position, SeekOrigin::kBeginning);
  }
  const ProgressStep& on_progress = helper.OnProgressStep();
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[65535]);
  int64_t total = 0;
  if (remaining <= 0) {
    static constexpr uint8_t kEmptyFinalBlock[5] = {0x01, 0x00, 0x00, 0xFF, 0xFF};
    destination.WriteExact(kEmptyFinalBlock, 5);
  }
  while (remaining > 0) {
    // Never more than announced, so that the last block carries the final bit.
    const int64_t wanted = remaining < 65535 ? remaining : 65535;
    const int64_t n = source.Read(buffer.get(), wanted);
    if (n <= 0) {
      throw InternalDeflateError(
          "the source delivered fewer bytes than announced [DeflateStoredBlocks]");
    }
    total += n;
    if (on_progress && helper.StreamSize() > 0) {
      on_progress(ProgressPercent(total, helper.StreamSize()));
    }
    checksum.Update(buffer.get(), static_cast<int32_t>(n));
    const auto len = static_cast<uint16_t>(n);
    uint8_t header[5] = {static_cast<uint8_t>(n == remaining ? 1 : 0)};
    StoreLE16(header + 1, len);
    StoreLE16(header + 3, static_cast<uint16_t>(~len));
    destination.WriteExact(header, 5);
    destination.WriteExact(buffer.get(), n);
    remaining -= n;
  }
  return checksum.Value();
}

}  // namespace

uint32_t Deflate(Stream& source, Stream& destination, DeflateHelper* helper) {
  if (helper != nullptr) {
    BR_CHECK((helper->Options() & (kOptStored | kOptStatic | kOptDynamic)) != 0,
             "Deflate: aHelper.Options must enable some kind of archiving");
  }
  DeflateHelper settings;
  if (helper != nullptr) settings.Assign(*helper);
  const int64_t source_start = source.Position();
  const int64_t dest_start = destination.Position();
  if (!settings.OnProgressStep()) {
    settings.SetOnProgressStep(nullptr);
    settings.SetStreamSize(0);
  } else if (settings.StreamSize() == -1) {
    settings.SetStreamSize(source.Size());
  }
  if ((settings.Options() & kOptLazyMatch) == 0) settings.SetMaxLazyLength(0);
  if (settings.AmpleLength() == -1) settings.SetAmpleLength(INT32_MAX);
  if (settings.MaxLazyLength() == -1) settings.SetMaxLazyLength(INT32_MAX);
  if (settings.ChainLength() == -1) settings.SetChainLength(INT32_MAX);

  std::unique_ptr<Logger> log;
  if (!settings.LogFile().empty()) {
    log = std::make_unique<Logger>(settings.LogFile());
    log->WriteLine("DEFLATING STREAM...");
    log->WriteLine("Need to recompile the app with UseLogging turned on");
  }

  uint32_t checksum;
  try {
    const int32_t kinds = settings.Options() & (kOptStored | kOptStatic | kOptDynamic);
    if (kinds == kOptStored) {
      checksum = DeflateStoredBlocks(source, destination, settings, log.get());
    } else if (kinds == kOptStatic) {
      checksum = DeflateStaticDynamic(true, false, source, destination, settings, log.get());
    } else if (kinds == kOptDynamic) {
      checksum = DeflateStaticDynamic(false, false, source, destination, settings, log.get());
    } else {
      checksum = DeflateStaticDynamic(false, true, source, destination, settings, log.get());
    }
  } catch (const InternalDeflateError& error) {
    throw DeflateError(error.what());
  }
  if (helper != nullptr) {
    helper->SetNormalSize(source.Position() - source_start);
    helper->SetCompressedSize(destination.Position() - dest_start);
  }
  return checksum;
}

uint32_t DeflateDefault(Stream& source, Stream& destination) {
  return Deflate(source, destination, nullptr);
}

}  // namespace binrepack
