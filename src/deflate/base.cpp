#include "deflate/base.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define BINREPACK_CRC_CLMUL 1
#endif

namespace binrepack {

// DeflateHelper

void DeflateHelper::Assign(const DeflateHelper& helper) {
  ample_length_ = helper.ample_length_;
  chain_length_ = helper.chain_length_;
  log_file_ = helper.log_file_;
  max_lazy_ = helper.max_lazy_;
  on_progress_step_ = helper.on_progress_step_;
  options_ = helper.options_;
  part_size_ = helper.part_size_;
  stream_size_ = helper.stream_size_;
  window_size_ = helper.window_size_;
  zip_option_ = helper.zip_option_;
}

void DeflateHelper::SetLength(int32_t& field, int32_t value) {
  if (value == field) return;
  // -1 means no limit; anything else below 4 is raised to 4.
  if (value != -1 && value < 4) value = 4;
  field = value;
  zip_option_ = '?';
}

void DeflateHelper::SetAmpleLength(int32_t value) { SetLength(ample_length_, value); }
void DeflateHelper::SetChainLength(int32_t value) { SetLength(chain_length_, value); }
void DeflateHelper::SetMaxLazyLength(int32_t value) { SetLength(max_lazy_, value); }

void DeflateHelper::SetOptions(int32_t value) {
  if (value == options_) return;
  options_ = value;
  zip_option_ = '?';
}

void DeflateHelper::SetWindowSize(int32_t value) {
  if (value == window_size_) return;
  // Rounds a non-negative size up to a multiple of 1024 (division truncates toward zero).
  int64_t rounded = (static_cast<int64_t>(value) + 1023) / 1024 * 1024;
  if (rounded > 32768) rounded = (options_ & kOptDeflate64) ? 65536 : 32768;
  window_size_ = static_cast<int32_t>(rounded);
}

void DeflateHelper::SetPKZipOption(char value) {
  if (value >= 'A' && value <= 'Z') value = static_cast<char>(value - 'A' + 'a');
  if (value == zip_option_) return;
  constexpr int32_t kBlockBits = kOptStored | kOptStatic | kOptDynamic;
  constexpr int32_t kLowFour = kBlockBits | kOptLazyMatch;
  auto apply = [&](int32_t options, int32_t ample, int32_t chain, int32_t lazy) {
    options_ = options;
    ample_length_ = ample;
    chain_length_ = chain;
    max_lazy_ = lazy;
    zip_option_ = value;
  };
  switch (value) {
    case '0':
      apply((options_ & ~kLowFour) | kOptStored, 8, 32, 16);
      break;
    case '2':
      apply(options_ | kLowFour, 8, 32, 16);
      break;
    case 'f':
      apply(options_ | kBlockBits, 4, 32, 6);
      break;
    case 'n':
      apply(options_ | kLowFour, 16, 32, 24);
      break;
    case 's':
      apply(options_ | kBlockBits, 4, 4, 4);
      break;
    case 'x':
      apply(options_ | kLowFour, 64, 4096, 258);
      break;
    default:
      break;  // an unknown letter changes nothing
  }
}

// Exceptions

InflateError::InflateError(const std::string& message)
    : Error("Inflate error, possibly a corrupted compressed stream. (Internal cause: " + message +
            ")") {}

InflateError InflateError::CreateUnknown(const std::string& message,
                                         const std::string& error_message) {
  return InflateError(Raw{}, message + ": " + error_message);
}

DeflateError::DeflateError(const std::string& message)
    : Error("Deflate error. (Internal cause: " + message + ")") {}

DeflateError DeflateError::CreateUnknown(const std::string& message,
                                         const std::string& error_message) {
  return DeflateError(Raw{}, message + ": " + error_message);
}

// Logger

Logger::Logger(const std::string& log_name) {
  BR_CHECK(!log_name.empty(), "Logger.Create: a filename must be provided for the logger");
  buffer_ = std::make_unique<uint8_t[]>(kBufferSize);
  cur_pos_ = buffer_.get();
  stream_ = std::make_unique<FileStream>(log_name, FileMode::kCreate);
}

Logger::~Logger() {
  try {
    WriteOutBuffer();
  } catch (...) {
    // A destructor cannot report; what could not be written is lost.
  }
}

int64_t Logger::Read(void*, int64_t) {
  BR_CHECK(false, "Logger.Read: loggers are write-only, no reading allowed");
  return 0;
}

int64_t Logger::Seek(int64_t offset, SeekOrigin origin) {
  BR_CHECK(offset == 0 && (origin == SeekOrigin::kCurrent || origin == SeekOrigin::kEnd),
           "Logger.Seek: loggers are write-only, no seeking allowed");
  return stream_->Position() + (cur_pos_ - buffer_.get());
}

bool Logger::WriteOutBuffer() {
  const int64_t pending = cur_pos_ - buffer_.get();
  if (pending == 0) return true;
  const int64_t written = std::max<int64_t>(stream_->Write(buffer_.get(), pending), 0);
  if (written == pending) {
    cur_pos_ = buffer_.get();
    return true;
  }
  if (written > 0) {
    std::memmove(buffer_.get(), buffer_.get() + written, static_cast<size_t>(pending - written));
    cur_pos_ -= written;
  }
  return false;
}

int64_t Logger::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const auto* in = static_cast<const uint8_t*>(buffer);
  uint8_t* const end = buffer_.get() + kBufferSize;
  if (cur_pos_ == end && !WriteOutBuffer()) return 0;
  int64_t n = std::min<int64_t>(count, end - cur_pos_);
  std::memcpy(cur_pos_, in, static_cast<size_t>(n));
  cur_pos_ += n;
  int64_t accepted = n;
  while (accepted < count) {
    if (!WriteOutBuffer()) return accepted;
    // The buffer may still hold an unwritten rest only after a failure, so it is empty here.
    n = std::min<int64_t>(count - accepted, kBufferSize);
    std::memcpy(buffer_.get(), in + accepted, static_cast<size_t>(n));
    cur_pos_ = buffer_.get() + n;
    accepted += n;
  }
  return accepted;
}

void Logger::WriteStr(const std::string& s) {
  if (!s.empty()) WriteExact(s.data(), static_cast<int64_t>(s.size()));
}

void Logger::WriteLine(const std::string& s) {
  WriteStr(s);
  WriteStr(line_delim_ == LineDelimiter::kCRLF ? "\r\n" : "\n");
}

// Checksums

namespace {

// Tables for eight bytes at a time: kSlices[k][n] is the register change of byte n followed
// by k zero bytes. Row 0 is Crc32Table; each byte still costs one table lookup.
struct Crc32Slices {
  uint32_t values[8][256];
};
constexpr Crc32Slices MakeSlices() {
  Crc32Slices s{};
  for (int n = 0; n < 256; ++n) s.values[0][n] = Crc32Table[n];
  for (int k = 1; k < 8; ++k) {
    for (int n = 0; n < 256; ++n) {
      const uint32_t prev = s.values[k - 1][n];
      s.values[k][n] = Crc32Table[prev & 0xFF] ^ (prev >> 8);
    }
  }
  return s;
}
constexpr Crc32Slices kSlices = MakeSlices();

inline uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

#ifdef BINREPACK_CRC_CLMUL
// CRC-32 register over `len` bytes (at least 64, a multiple of 16) by folding 64 bytes at a
// time with carry-less multiplication, then a Barrett reduction to 32 bits. The constants are
// powers of x modulo the CRC polynomial, bit-reflected.
#define BR_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

BR_CLMUL_TARGET inline __m128i Load128(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Folds `x` over 128 bits onto `next`.
BR_CLMUL_TARGET inline __m128i Fold128(__m128i x, __m128i k, __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, next), lo);
}

BR_CLMUL_TARGET uint32_t Crc32Fold(uint32_t crc, const uint8_t* buf, size_t len) {
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i k5k0 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  __m128i x1 = Load128(buf), x2 = Load128(buf + 16), x3 = Load128(buf + 32), x4 = Load128(buf + 48);
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x0 = k1k2;
  buf += 64;
  len -= 64;
  while (len >= 64) {
    x1 = Fold128(x1, x0, Load128(buf));
    x2 = Fold128(x2, x0, Load128(buf + 16));
    x3 = Fold128(x3, x0, Load128(buf + 32));
    x4 = Fold128(x4, x0, Load128(buf + 48));
    buf += 64;
    len -= 64;
  }
  x0 = k3k4;
  x1 = Fold128(x1, x0, x2);
  x1 = Fold128(x1, x0, x3);
  x1 = Fold128(x1, x0, x4);
  while (len >= 16) {
    x1 = Fold128(x1, x0, Load128(buf));
    buf += 16;
    len -= 16;
  }
  // 128 bits to 64.
  __m128i t2 = _mm_clmulepi64_si128(x1, x0, 0x10);
  const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t2);
  t2 = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, mask32);
  x1 = _mm_clmulepi64_si128(x1, k5k0, 0x00);
  x1 = _mm_xor_si128(x1, t2);
  // Barrett reduction to 32 bits.
  t2 = _mm_and_si128(x1, mask32);
  t2 = _mm_clmulepi64_si128(t2, poly, 0x10);
  t2 = _mm_and_si128(t2, mask32);
  t2 = _mm_clmulepi64_si128(t2, poly, 0x00);
  x1 = _mm_xor_si128(x1, t2);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool HasCarrylessMultiply() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}
#endif

}  // namespace

void Crc32Update(uint32_t& crc, const void* buffer, int32_t count) {
  if (count <= 0) return;
  const auto* p = static_cast<const uint8_t*>(buffer);
  uint32_t c = crc;
#ifdef BINREPACK_CRC_CLMUL
  if (count >= 256 && HasCarrylessMultiply()) {
    const auto folded = static_cast<int32_t>(count & ~15);
    c = Crc32Fold(c, p, static_cast<size_t>(folded));
    p += folded;
    count -= folded;
  }
#endif
  const auto& t = kSlices.values;
  while (count >= 8) {
    const uint32_t a = Load32(p) ^ c;
    const uint32_t b = Load32(p + 4);
    c = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^
        t[3][b & 0xFF] ^ t[2][(b >> 8) & 0xFF] ^ t[1][(b >> 16) & 0xFF] ^ t[0][b >> 24];
    p += 8;
    count -= 8;
  }
  while (count-- > 0) c = Crc32Table[(c ^ *p++) & 0xFF] ^ (c >> 8);
  crc = c;
}

void Adler32Update(uint32_t& adler, const void* buffer, int32_t count) {
  if (count <= 0) return;
  constexpr uint32_t kBase = 65521;
  constexpr int32_t kChunk = 2048;  // keeps both sums within 32 bits
  const auto* p = static_cast<const uint8_t*>(buffer);
  uint32_t s1 = adler & 0xFFFF;
  uint32_t s2 = adler >> 16;
  while (count > 0) {
    int32_t n = std::min(count, kChunk);
    count -= n;
    while (n >= 4) {
      s1 += p[0];
      s2 += s1;
      s1 += p[1];
      s2 += s1;
      s1 += p[2];
      s2 += s1;
      s1 += p[3];
      s2 += s1;
      p += 4;
      n -= 4;
    }
    while (n-- > 0) {
      s1 += *p++;
      s2 += s1;
    }
    s1 %= kBase;
    s2 %= kBase;
  }
  adler = s1 + (s2 << 16);
}

}  // namespace binrepack
