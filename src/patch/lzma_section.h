// LZMA as the VCDIFF secondary compressor (id 2), the way xdelta3 writes it: each kind of
// section (data, instructions, addresses) is one .xz stream (LZMA2, no check) running through
// the whole patch, flushed at the end of every window's section and never finished. A window's
// compressed section is its decoded length (a VCDIFF integer), then the stream's bytes that
// the flush produced. A section shorter than kMinCompressedSection bytes is stored as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace binrepack {

constexpr size_t kMinCompressedSection = 10;

class SectionCompressor {
 public:
  // `dictionary`: the LZMA dictionary's size in bytes.
  explicit SectionCompressor(uint32_t dictionary);
  ~SectionCompressor();
  SectionCompressor(const SectionCompressor&) = delete;
  SectionCompressor& operator=(const SectionCompressor&) = delete;

  // The compressed form of `section`, which every later window's decoder depends on; empty
  // when the section is too short to be compressed (it is then stored).
  std::vector<uint8_t> Compress(const std::vector<uint8_t>& section);

 private:
  struct State;
  std::unique_ptr<State> state_;
  uint32_t dictionary_;
};

class SectionDecompressor {
 public:
  explicit SectionDecompressor(const char* section_name);
  ~SectionDecompressor();
  SectionDecompressor(const SectionDecompressor&) = delete;
  SectionDecompressor& operator=(const SectionDecompressor&) = delete;

  // Decodes one window's compressed section into exactly its recorded length, which must be
  // 1 to `max_length` bytes, consuming every byte given; raises PatchError on anything else.
  std::vector<uint8_t> Decompress(const uint8_t* data, size_t size, uint64_t max_length);

 private:
  struct State;
  std::unique_ptr<State> state_;
  const char* name_;
};

}  // namespace binrepack
