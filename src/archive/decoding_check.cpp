#include "archive/decoding_check.h"

#include <algorithm>
#include <cstring>

#include "deflate/codec.h"
#include "io/error.h"

namespace binrepack {

namespace {

// Bytes in flight between the compressor and the decoder.
constexpr size_t kRingSize = 1 << 20;

}  // namespace

// What the decoder reads: the bytes written, in order, waiting for more until the writer has
// finished. The decoder asks for its position and puts it back to just after the stream's last
// byte at its end: those positions are counted, nothing is read again.
class DecodingCheck::Channel final : public Stream {
 public:
  explicit Channel(DecodingCheck& owner) : owner_(owner) {}

  int64_t Read(void* buffer, int64_t count) override {
    std::unique_lock lock(owner_.mutex_);
    owner_.changed_.wait(lock, [this] { return owner_.held_ > 0 || owner_.closed_; });
    auto* to = static_cast<uint8_t*>(buffer);
    int64_t got = 0;
    while (got < count && owner_.held_ > 0) {
      const size_t run = std::min<size_t>(
          {owner_.held_, kRingSize - owner_.head_, static_cast<size_t>(count - got)});
      std::memcpy(to + got, owner_.ring_.data() + owner_.head_, run);
      owner_.head_ = (owner_.head_ + run) % kRingSize;
      owner_.held_ -= run;
      got += static_cast<int64_t>(run);
    }
    owner_.taken_ += got;
    position_ = owner_.taken_;
    owner_.changed_.notify_all();
    return got;
  }
  int64_t Write(const void*, int64_t) override { throw StreamWriteError(); }
  int64_t Seek(int64_t offset, SeekOrigin origin) override {
    const int64_t to = origin == SeekOrigin::kBeginning ? offset
                       : origin == SeekOrigin::kCurrent ? position_ + offset
                                                        : -1;
    // The decoder's last seek may count bytes it padded a cut stream with: the position is only
    // a count, compared with what was written.
    if (to < 0) throw Error("Invalid stream position");
    position_ = to;
    return position_;
  }

 private:
  DecodingCheck& owner_;
  int64_t position_ = 0;
};

DecodingCheck::DecodingCheck(Stream& target, int32_t options)
    : target_(target), options_(options), ring_(kRingSize) {
  decoder_ = std::thread([this] { Decode(); });
}

DecodingCheck::~DecodingCheck() {
  try {
    Finish();
  } catch (...) {
    // Joined either way; a destructor cannot report.
  }
}

void DecodingCheck::Decode() {
  Channel channel(*this);
  MemoryStream nothing;
  DeflateHelper helper;
  helper.SetOptions(helper.Options() | (options_ & (kOptDeflate64 | kOptAdler32)) | kOptTestOnly);
  try {
    checksum_ = Inflate(channel, nothing, &helper);
    decoded_size_ = helper.NormalSize();
    stream_size_ = helper.CompressedSize();
    decoded_ = true;
  } catch (const InflateError&) {
    decoded_ = false;
  } catch (...) {
    failure_ = std::current_exception();
  }
  std::lock_guard lock(mutex_);
  abandoned_ = true;
  changed_.notify_all();
}

int64_t DecodingCheck::Read(void*, int64_t) { throw StreamReadError(); }

int64_t DecodingCheck::Write(const void* data, int64_t count) {
  target_.WriteExact(data, count);
  written_ += count;
  const auto* from = static_cast<const uint8_t*>(data);
  std::unique_lock lock(mutex_);
  for (int64_t done = 0; done < count;) {
    changed_.wait(lock, [this] { return held_ < kRingSize || abandoned_; });
    if (abandoned_) break;  // the decoder has stopped: the rest is of no use to it
    const size_t tail = (head_ + held_) % kRingSize;
    const size_t run =
        std::min<size_t>({kRingSize - held_, kRingSize - tail, static_cast<size_t>(count - done)});
    std::memcpy(ring_.data() + tail, from + done, run);
    held_ += run;
    done += static_cast<int64_t>(run);
    changed_.notify_all();
  }
  return count;
}

int64_t DecodingCheck::Seek(int64_t offset, SeekOrigin origin) {
  // The compressor only asks for the position.
  if (offset == 0 && origin == SeekOrigin::kCurrent) return written_;
  throw Error("Invalid stream position");
}

void DecodingCheck::Finish() {
  if (finished_) return;
  finished_ = true;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  decoder_.join();
}

bool DecodingCheck::Matches(uint64_t size, uint32_t checksum) {
  Finish();
  if (failure_) std::rethrow_exception(failure_);
  return decoded_ && stream_size_ == written_ && static_cast<uint64_t>(decoded_size_) == size &&
         checksum_ == checksum;
}

}  // namespace binrepack
