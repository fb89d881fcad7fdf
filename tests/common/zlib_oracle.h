// zlib as an independent oracle: raw deflate streams made and checked by zlib.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace binrepack::testing {

struct ZlibParams {
  int level = Z_DEFAULT_COMPRESSION;
  int window_bits = 15;  // 9..15; raw deflate uses the negative value
  int mem_level = 8;
  int strategy = Z_DEFAULT_STRATEGY;
};

// Raw deflate of `input`. When `flush_every` > 0, a flush of kind `flush` follows every
// `flush_every` input bytes (Z_SYNC_FLUSH or Z_FULL_FLUSH).
inline std::vector<uint8_t> ZlibRawDeflate(const std::vector<uint8_t>& input,
                                           ZlibParams params = {}, size_t flush_every = 0,
                                           int flush = Z_SYNC_FLUSH) {
  z_stream z{};
  if (deflateInit2(&z, params.level, Z_DEFLATED, -params.window_bits, params.mem_level,
                   params.strategy) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::vector<uint8_t> out(deflateBound(&z, input.size()) + 64 +
                           (flush_every ? (input.size() / flush_every + 1) * 16 : 0));
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  size_t offset = 0;
  do {
    const size_t chunk = flush_every ? std::min(flush_every, input.size() - offset) : input.size();
    z.next_in = const_cast<Bytef*>(input.data() + offset);
    z.avail_in = static_cast<uInt>(chunk);
    offset += chunk;
    const int mode = offset >= input.size() ? Z_FINISH : flush;
    const int rc = deflate(&z, mode);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      deflateEnd(&z);
      throw std::runtime_error("deflate failed");
    }
  } while (offset < input.size());
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Raw inflate by zlib; returns false when zlib does not accept `stream` as one complete
// raw deflate stream. `consumed` receives the bytes zlib used.
inline bool ZlibRawInflate(const uint8_t* stream, size_t size, std::vector<uint8_t>& out,
                           size_t* consumed = nullptr, size_t max_output = size_t(1) << 30) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  out.clear();
  z.next_in = const_cast<Bytef*>(stream);
  z.avail_in = static_cast<uInt>(size);
  uint8_t buffer[1 << 15];
  int rc;
  do {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    if (out.size() > max_output) break;
  } while (rc == Z_OK && (z.avail_out == 0 || z.avail_in > 0));
  if (consumed) *consumed = z.total_in;
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

inline std::vector<uint8_t> ZlibRawInflate(const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> out;
  if (!ZlibRawInflate(stream.data(), stream.size(), out))
    throw std::runtime_error("zlib rejects the stream");
  return out;
}

inline uint32_t ZlibCrc32(const std::vector<uint8_t>& data) {
  return static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
}

inline uint32_t ZlibAdler32(const std::vector<uint8_t>& data) {
  return static_cast<uint32_t>(adler32(1L, data.data(), static_cast<uInt>(data.size())));
}

}  // namespace binrepack::testing
