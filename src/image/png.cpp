/*
 * Converts between PNG bytes in memory and PngImage, with libspng doing the compression and the
 * pixel work. Reading takes two passes over the same bytes: WalkChunks checks the chunk structure
 * and collects the tEXt chunks, then DecodePng lets libspng deliver the palette and the pixels and
 * adds the texts of the walk. ReadPngSize needs the first pass alone. EncodePng goes the other
 * way, from header to palette, texts and pixels, packing small indexes itself. Check turns
 * libspng's error codes into PngError, and Context frees the library's state when one is thrown.
 */
#include "image/png.h"

#include <spng.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace binrepack {

namespace {

// Lets unique_ptr release the context on every way out, also when Check throws halfway through a
// picture.
struct ContextFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

// libspng returns 0 for success; `what` opens the message, so it should name the step that failed.
void Check(int error, const char* what) {
  if (error) throw PngError(std::string(what) + ": " + spng_strerror(error));
}

// Pictures larger than this are refused before any memory is taken for them (a TIM is at
// most 65535 x 65535 units, and no texture comes near it).
constexpr uint32_t kMaxSide = 1 << 16;
// The area needs its own limit: two sides of 65536 each pass kMaxSide but make 2^32 pixels. A
// picture of 16384 x 16384 is exactly 2^28 and is still accepted; as RGBA it takes 1 GiB.
constexpr size_t kMaxPixels = size_t{1} << 28;

// zlib's Z_RLE strategy (the PNG library passes it on to zlib).
constexpr int kZlibRle = 3;

// The largest chunk length a PNG may give.
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;

// PNG stores its numbers with the high byte first. Each byte is widened before the shift, since a
// plain int would overflow at p[0] << 24. The bytes 00 00 00 0D give 13.
uint32_t ReadBig32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The CRC-32 of PNG chunks (the polynomial of zlib and gzip).
uint32_t ChunkCrc(const uint8_t* data, size_t size) {
  // Built at the first call; the initialisation of a static local is thread-safe, so pictures may
  // be read on several threads. Entry n is the remainder of the single byte n, taken low bit
  // first.
  static const auto kTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
    return table;
  }();
  // PNG starts the register with all ones and inverts the result. The four bytes "IEND" alone, an
  // empty chunk, give 0xAE426082.
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) crc = kTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// A chunk type as the messages name it: its four letters, or their codes when one is not a
// letter.
std::string ChunkName(const uint8_t* type) {
  // One byte that is not a letter discards the letters gathered so far, so a name is either four
  // letters or one code: 49 48 44 00 becomes 0x49484400.
  std::string name;
  for (int i = 0; i < 4; ++i) {
    const bool letter = (type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z');
    if (!letter) {
      char text[24];
      std::snprintf(text, sizeof text, "0x%02X%02X%02X%02X", type[0], type[1], type[2], type[3]);
      return text;
    }
    name += static_cast<char>(type[i]);
  }
  return name;
}

// What the walk over the chunks found before any decoding.
struct ChunkWalk {
  // Set from IHDR. A walk that returns has met that chunk, because any other first chunk is
  // refused.
  PngSize size;
  std::vector<std::pair<std::string, std::string>> texts;
  // Kept apart so that a caller can tell a text that was damaged from one that was never there.
  std::vector<std::pair<std::string, std::string>> damaged_texts;
};

// Walks the chunks from the signature to IEND, checking what the decoder would otherwise
// report without naming the chunk: the header first and once, 13 bytes long, lengths that fit
// the file, and the checksums of the critical chunks. tEXt chunks are read here too.
ChunkWalk WalkChunks(std::span<const uint8_t> bytes) {
  if (!HasPngSignature(bytes)) throw PngError("not a PNG file (no PNG signature)");
  ChunkWalk walk;
  size_t at = 8;
  for (int index = 0;; ++index) {
    const std::string where = " at byte " + std::to_string(at);
    // A chunk takes at least 12 bytes: length, type and checksum, four each. The subtraction can't
    // wrap: the signature test guarantees 8 bytes, and `at` advances only past chunks found to
    // fit.
    if (bytes.size() - at < 12) {
      throw PngError("PNG reader: the file ends" + (bytes.size() == at
                                                        ? std::string(" before its IEND chunk")
                                                        : " inside a chunk header" + where));
    }
    const uint8_t* chunk = bytes.data() + at;
    const uint32_t length = ReadBig32(chunk);
    const std::string name = ChunkName(chunk + 4);
    if (length > kMaxChunkLength) {
      throw PngError("PNG reader: chunk " + name + where + " claims " + std::to_string(length) +
                     " bytes, more than a PNG chunk may hold");
    }
    // With at least 12 bytes known to remain, this subtraction can't wrap either. With 20 bytes
    // left, a length of 8 fits and 9 is refused. The checksum below reads to the chunk's end, so
    // it must come after this test.
    if (length > bytes.size() - at - 12) {
      throw PngError("PNG reader: chunk " + name + where + " claims " + std::to_string(length) +
                     " bytes, past the file's end (" + std::to_string(bytes.size()) + " bytes)");
    }
    // The checksum covers the type and the data but not the length, and stands right after the
    // data.
    const bool crc_ok = ChunkCrc(chunk + 4, size_t{length} + 4) == ReadBig32(chunk + 8 + length);
    // A capital first letter marks a chunk that a decoder can't do without. Damage to the others,
    // tEXt among them, does not stop the walk.
    const bool critical = chunk[4] >= 'A' && chunk[4] <= 'Z';
    if (!crc_ok && critical) {
      throw PngError("PNG reader: chunk " + name + where + " has a bad checksum");
    }
    if (index == 0 && name != "IHDR") {
      throw PngError("PNG reader: the first chunk is " + name + ", not IHDR");
    }
    const uint8_t* body = chunk + 8;
    if (name == "IHDR") {
      if (index > 0) throw PngError("PNG reader: a second IHDR chunk" + where);
      if (length != 13) {
        throw PngError("PNG reader: chunk IHDR is " + std::to_string(length) +
                       " bytes long, not 13");
      }
      // The sides are taken as written; the limits on them are applied in DecodePng, not here.
      walk.size = {ReadBig32(body), ReadBig32(body + 4)};
    } else if (name == "tEXt") {
      const uint8_t* end = body + length;
      // The first zero byte separates keyword from text: "A", 0, "bc" gives "A" and "bc". Without
      // one the whole body becomes the keyword and the text is empty. Such a chunk is kept only
      // when its checksum is bad, since the damage may have hit the separator itself.
      const uint8_t* nul = std::find(body, end, uint8_t{0});
      std::string keyword(body, nul);
      std::string text(nul == end ? end : nul + 1, end);
      if (!crc_ok) {
        walk.damaged_texts.emplace_back(std::move(keyword), std::move(text));
      } else if (nul != end) {
        walk.texts.emplace_back(std::move(keyword), std::move(text));
      }
    } else if (name == "IEND") {
      // Whatever follows IEND is not looked at.
      break;
    }
    // The header chunk at byte 8 holds 13 bytes, so the next chunk starts at 8 + 13 + 12 = 33.
    at += size_t{length} + 12;
  }
  return walk;
}

}  // namespace

// When a keyword occurs twice the first one wins. An empty result may also mean a text that is
// present but empty.
std::string PngImage::Text(const std::string& keyword) const {
  for (const auto& [key, text] : texts) {
    if (key == keyword) return text;
  }
  return {};
}

bool HasPngSignature(std::span<const uint8_t> bytes) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return bytes.size() >= 8 && std::memcmp(bytes.data(), kSignature, 8) == 0;
}

// The caller supplies Channels() bytes for each pixel and, for an indexed picture, at most 256
// palette entries, each index fitting in bit_depth bits. None of this is checked here before use.
std::vector<uint8_t> EncodePng(const PngImage& image, int level) {
  Context ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) throw PngError("PNG writer: out of memory");
  Check(spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1), "PNG writer");
  Check(spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, level), "PNG writer");
  // Fast settings: zlib's run-length strategy (matches at distance 1 only) at level 1; colour
  // rows take the Sub filter, which turns flat areas and the constant alpha into runs of zeros;
  // indexes are not filtered (a filter means nothing to palette indexes).
  Check(spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_STRATEGY, kZlibRle), "PNG writer");
  Check(spng_set_option(ctx.get(), SPNG_FILTER_CHOICE,
                        image.kind == PngImage::Kind::kIndexed ? SPNG_FILTER_CHOICE_NONE
                                                               : SPNG_FILTER_CHOICE_SUB),
        "PNG writer");

  // Zeroed first, so the fields not set below keep 0, which means no interlacing. The picture's
  // own bit_depth counts for indexed pictures only; colour is written with 8 bits a channel.
  spng_ihdr ihdr{};
  ihdr.width = image.width;
  ihdr.height = image.height;
  ihdr.bit_depth =
      static_cast<uint8_t>(image.kind == PngImage::Kind::kIndexed ? image.bit_depth : 8);
  ihdr.color_type = image.kind == PngImage::Kind::kIndexed ? SPNG_COLOR_TYPE_INDEXED
                    : image.kind == PngImage::Kind::kRgb   ? SPNG_COLOR_TYPE_TRUECOLOR
                                                           : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  Check(spng_set_ihdr(ctx.get(), &ihdr), "PNG writer (header)");

  std::vector<uint8_t> packed;
  const uint8_t* data = image.pixels.data();
  size_t data_size = image.pixels.size();
  if (image.kind == PngImage::Kind::kIndexed) {
    spng_plte plte{};
    plte.n_entries = static_cast<uint32_t>(image.palette.size());
    spng_trns trns{};
    bool any_alpha = false;
    for (size_t i = 0; i < image.palette.size(); ++i) {
      plte.entries[i] = {image.palette[i].r, image.palette[i].g, image.palette[i].b, 255};
      trns.type3_alpha[i] = image.palette[i].a;
      // The tRNS chunk ends at the last entry that is not opaque: alphas 0, 255, 128, 255 store
      // three values, and a reader takes the rest as 255.
      if (image.palette[i].a != 255) trns.n_type3_entries = static_cast<uint32_t>(i + 1);
      any_alpha = any_alpha || image.palette[i].a != 255;
    }
    Check(spng_set_plte(ctx.get(), &plte), "PNG writer (palette)");
    // An opaque palette gets no tRNS at all, so DecodePng reports has_alpha as false for it.
    if (any_alpha) Check(spng_set_trns(ctx.get(), &trns), "PNG writer (transparency)");
    if (image.bit_depth < 8) {
      // Packs indexes into bytes, leftmost pixel in the high bits.
      const int depth = image.bit_depth;
      // Each row starts on a fresh byte: 5 pixels of 4 bits are 20 bits, rounded up to 3 bytes.
      const size_t row_bytes = (size_t{image.width} * depth + 7) / 8;
      packed.assign(row_bytes * image.height, 0);
      for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* in = &image.pixels[size_t{y} * image.width];
        uint8_t* out = &packed[y * row_bytes];
        for (uint32_t x = 0; x < image.width; ++x) {
          // At depth 4 the shift is 4 for even x and 0 for odd x, so indexes 3 and 10 become 0x3A.
          // The bits are merged without a mask: an index too large for the depth would spill into
          // its neighbour.
          const int shift = 8 - depth - static_cast<int>((x * depth) % 8);
          out[x * depth / 8] |= static_cast<uint8_t>(in[x] << shift);
        }
      }
      data = packed.data();
      data_size = packed.size();
    }
  }

  std::vector<spng_text> texts(image.texts.size());
  for (size_t i = 0; i < image.texts.size(); ++i) {
    // The keyword field is a fixed array, so a longer keyword is cut to fit. The text is not
    // copied: the entry points into `image`, and the const_cast is there only because the field is
    // a plain char pointer.
    std::snprintf(texts[i].keyword, sizeof texts[i].keyword, "%s", image.texts[i].first.c_str());
    texts[i].type = SPNG_TEXT;
    texts[i].length = image.texts[i].second.size();
    texts[i].text = const_cast<char*>(image.texts[i].second.c_str());
  }
  if (!texts.empty()) {
    Check(spng_set_text(ctx.get(), texts.data(), static_cast<uint32_t>(texts.size())),
          "PNG writer (text)");
  }

  // SPNG_FMT_PNG means the rows already have the layout the header announces, which is why small
  // indexes were packed above. SPNG_ENCODE_FINALIZE writes the closing IEND.
  Check(spng_encode_image(ctx.get(), data, data_size, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE),
        "PNG writer");
  size_t length = 0;
  int error = 0;
  void* buffer = spng_get_png_buffer(ctx.get(), &length, &error);
  Check(error, "PNG writer");
  std::vector<uint8_t> out(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + length);
  // The buffer belongs to the caller once fetched; freeing the context does not release it.
  std::free(buffer);
  return out;
}

// Goes through the whole file, checksums included, so its cost grows with the file's length and a
// fault after the header still throws.
PngSize ReadPngSize(std::span<const uint8_t> bytes) { return WalkChunks(bytes).size; }

PngImage DecodePng(std::span<const uint8_t> bytes) {
  ChunkWalk walk = WalkChunks(bytes);
  Context ctx(spng_ctx_new(0));
  if (!ctx) throw PngError("PNG reader: out of memory");
  // The limits must be set before the header is fetched, which is when libspng checks the sides
  // against them.
  Check(spng_set_image_limits(ctx.get(), kMaxSide, kMaxSide), "PNG reader");
  Check(spng_set_chunk_limits(ctx.get(), 1 << 26, 1 << 26), "PNG reader");
  Check(spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()), "PNG reader");
  spng_ihdr ihdr{};
  Check(spng_get_ihdr(ctx.get(), &ihdr), "PNG reader (header)");
  if (size_t{ihdr.width} * ihdr.height > kMaxPixels) {
    throw PngError("PNG picture too large: " + std::to_string(ihdr.width) + " x " +
                   std::to_string(ihdr.height) + " pixels");
  }
  PngImage image;
  image.width = ihdr.width;
  image.height = ihdr.height;
  spng_trns trns{};
  // A picture without tRNS is normal, so an error code here means "none" and does not go through
  // Check.
  const bool has_trns = spng_get_trns(ctx.get(), &trns) == 0;
  image.has_alpha = has_trns || ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                    ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;

  if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
    image.kind = PngImage::Kind::kIndexed;
    image.bit_depth = ihdr.bit_depth;
    spng_plte plte{};
    Check(spng_get_plte(ctx.get(), &plte), "PNG reader (palette)");
    image.palette.resize(plte.n_entries);
    for (uint32_t i = 0; i < plte.n_entries; ++i) {
      // tRNS may be shorter than the palette: with 3 alphas for 16 colours, entries 3 to 15 are
      // opaque.
      const uint8_t alpha = has_trns && i < trns.n_type3_entries ? trns.type3_alpha[i] : 255;
      image.palette[i] = {plte.entries[i].red, plte.entries[i].green, plte.entries[i].blue, alpha};
    }
    // Indexes as they are, one byte each, interlaced pictures put together (8-bit grey output
    // is not the indexes; the library's own format, one row after another, is).
    size_t size = 0;
    Check(spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &size), "PNG reader");
    std::vector<uint8_t> raw(size);
    // No SPNG_DECODE_TRNS here: the alphas already stand in the palette, and the pixels must stay
    // indexes.
    Check(spng_decode_image(ctx.get(), raw.data(), raw.size(), SPNG_FMT_PNG, 0), "PNG reader");
    const int depth = ihdr.bit_depth;
    const size_t row_bytes = (size_t{ihdr.width} * depth + 7) / 8;
    image.pixels.resize(size_t{ihdr.width} * ihdr.height);
    const unsigned mask = (1u << depth) - 1;
    for (uint32_t y = 0; y < ihdr.height; ++y) {
      const uint8_t* in = &raw[y * row_bytes];
      uint8_t* out = &image.pixels[size_t{y} * ihdr.width];
      if (depth == 8) {
        std::memcpy(out, in, ihdr.width);
        continue;
      }
      for (uint32_t x = 0; x < ihdr.width; ++x) {
        const int shift = 8 - depth - static_cast<int>((x * depth) % 8);
        // The reverse of the packing in EncodePng: at depth 4 the byte 0x3A gives 3, then 10.
        out[x] = static_cast<uint8_t>((in[x * depth / 8] >> shift) & mask);
      }
    }
    // Checked once for the whole picture, so callers can look up the palette by any pixel. With 5
    // colours, index 4 passes and 5 is refused.
    const auto highest = std::max_element(image.pixels.begin(), image.pixels.end());
    if (highest != image.pixels.end() && *highest >= image.palette.size()) {
      throw PngError("PNG picture uses index " + std::to_string(*highest) + " of a " +
                     std::to_string(image.palette.size()) + "-entry palette");
    }
  } else if (ihdr.bit_depth == 16) {
    // Rounded to the nearest 8-bit level, not cut to the high byte.
    image.kind = PngImage::Kind::kRgba;
    size_t size = 0;
    Check(spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA16, &size), "PNG reader");
    // `size` counts bytes and each channel takes two, hence half as many elements; the decoder is
    // still given the byte count.
    std::vector<uint16_t> wide(size / 2);
    Check(spng_decode_image(ctx.get(), wide.data(), size, SPNG_FMT_RGBA16, SPNG_DECODE_TRNS),
          "PNG reader");
    image.pixels.resize(wide.size());
    // A channel of 255 out of 65535 becomes 1, where its high byte would give 0.
    for (size_t i = 0; i < wide.size(); ++i) image.pixels[i] = Reduce16(wide[i]);
  } else {
    // Grey and RGB files end up here too, so decoding never yields kRgb. Their alpha is 255 unless
    // tRNS says otherwise; has_alpha tells whether the file itself had any.
    image.kind = PngImage::Kind::kRgba;
    size_t size = 0;
    Check(spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size), "PNG reader");
    image.pixels.resize(size);
    Check(spng_decode_image(ctx.get(), image.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS),
          "PNG reader");
  }
  image.texts = std::move(walk.texts);
  image.damaged_texts = std::move(walk.damaged_texts);
  return image;
}

}  // namespace binrepack
