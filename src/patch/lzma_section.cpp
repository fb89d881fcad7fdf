/*
 * Compresses and decompresses patch sections with liblzma, keeping one coder alive across calls.
 * Each object starts its coder on first real use and then feeds it one section per call, so the
 * sections must be decoded in the order in which they were encoded. A section is framed by its
 * decoded length, which tells the decoder how much output to expect from a stream that never
 * reaches its end.
 */
#include "patch/lzma_section.h"

#include <lzma.h>

#include <string>

#include "patch/patch_error.h"
#include "patch/vcdiff_format.h"

namespace binrepack {

namespace {

// The most memory a section's LZMA decoder may take (its dictionary, mostly): xdelta3 -9
// writes dictionaries of 64 MiB.
constexpr uint64_t kDecoderMemory = uint64_t{80} << 20;

}  // namespace

struct SectionCompressor::State {
  lzma_stream stream = LZMA_STREAM_INIT;
  ~State() { lzma_end(&stream); }
};

SectionCompressor::SectionCompressor(uint32_t dictionary) : dictionary_(dictionary) {}
SectionCompressor::~SectionCompressor() = default;

std::vector<uint8_t> SectionCompressor::Compress(const std::vector<uint8_t>& section) {
  if (section.size() < kMinCompressedSection) return {};
  // State is stored only once the encoder has started, so a failed start leaves nothing behind and
  // State's destructor releases the partial stream.
  if (!state_) {
    auto state = std::make_unique<State>();
    lzma_options_lzma options;
    // lzma_lzma_preset returns true on failure.
    if (lzma_lzma_preset(&options, 6)) throw Error("LZMA: no such preset");
    options.dict_size = dictionary_;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_stream_encoder(&state->stream, filters, LZMA_CHECK_NONE) != LZMA_OK) {
      throw Error("LZMA: the encoder could not start (out of memory?)");
    }
    state_ = std::move(state);
  }
  std::vector<uint8_t> out;
  vcdiff::PutInteger(out, section.size());
  size_t used = out.size();
  // A first guess at the room needed: half the input plus some slack. The loop doubles it if the
  // flush fills it.
  out.resize(used + section.size() / 2 + 4096);
  lzma_stream* s = &state_->stream;
  s->next_in = section.data();
  s->avail_in = section.size();
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    s->next_out = out.data() + used;
    s->avail_out = out.size() - used;
    // A sync flush pushes out what the section needs to be decoded now, yet keeps the dictionary
    // for later sections.
    const lzma_ret ret = lzma_code(s, LZMA_SYNC_FLUSH);
    used = out.size() - s->avail_out;
    // For a flush, LZMA_STREAM_END means the flush is complete, not that the stream is closed; the
    // encoder accepts more input afterwards.
    if (ret == LZMA_STREAM_END) break;
    if (ret != LZMA_OK) throw Error("LZMA: compression failed (code " + std::to_string(ret) + ")");
  }
  out.resize(used);
  return out;
}

struct SectionDecompressor::State {
  lzma_stream stream = LZMA_STREAM_INIT;
  ~State() { lzma_end(&stream); }
};

SectionDecompressor::SectionDecompressor(const char* section_name) : name_(section_name) {}
SectionDecompressor::~SectionDecompressor() = default;

std::vector<uint8_t> SectionDecompressor::Decompress(const uint8_t* data, size_t size,
                                                     uint64_t max_length) {
  const std::string what = std::string("VCDIFF: the compressed ") + name_ + " section of a window ";
  uint64_t length = 0;
  size_t k = 0;
  for (;; ++k) {
    // Nine bytes of 7 bits give 63 bits, so the shift cannot overflow. The bytes 0x81 0x00 decode
    // to 128.
    if (k == size || k == 9) throw PatchError(what + "is truncated");
    length = (length << 7) | (data[k] & 0x7F);
    if ((data[k] & 0x80) == 0) break;
  }
  ++k;
  // Tested before the output is allocated, so a corrupt length cannot ask for more than the window
  // allows.
  if (length == 0 || length > max_length) {
    throw PatchError(what + "claims " + GroupedNumber(length) + " bytes, " +
                     (length == 0 ? "none" : "more than its window allows"));
  }
  if (!state_) {
    auto state = std::make_unique<State>();
    const lzma_ret ret = lzma_stream_decoder(&state->stream, kDecoderMemory, 0);
    if (ret != LZMA_OK) throw Error("LZMA: the decoder could not start (out of memory?)");
    state_ = std::move(state);
  }
  std::vector<uint8_t> out(static_cast<size_t>(length));
  lzma_stream* s = &state_->stream;
  s->next_in = data + k;
  s->avail_in = size - k;
  s->next_out = out.data();
  s->avail_out = out.size();
  while (s->avail_out > 0) {
    const size_t before_in = s->avail_in;
    const size_t before_out = s->avail_out;
    const lzma_ret ret = lzma_code(s, LZMA_RUN);
    if (ret == LZMA_MEMLIMIT_ERROR) {
      throw PatchError(what + "needs an LZMA dictionary larger than the 80 MiB allowed");
    }
    if (ret != LZMA_OK) throw PatchError(what + "holds corrupt LZMA data");
    // A call that neither consumes nor produces anything means the input has run out early;
    // without this test the loop could spin.
    if (s->avail_in == before_in && s->avail_out == before_out) {
      throw PatchError(what + "ends before its " + GroupedNumber(length) + " bytes");
    }
  }
  // Whatever input is left must be the flush's tail, producing nothing.
  while (s->avail_in > 0) {
    // One byte of room is offered so that surplus output shows itself by filling it. The tail has
    // to be consumed here because the next section continues the same stream.
    uint8_t spare;
    s->next_out = &spare;
    s->avail_out = 1;
    const size_t before_in = s->avail_in;
    const lzma_ret ret = lzma_code(s, LZMA_RUN);
    if (ret != LZMA_OK || s->avail_out == 0 || s->avail_in == before_in) {
      throw PatchError(what + "holds more data than the length it claims");
    }
  }
  return out;
}

}  // namespace binrepack
