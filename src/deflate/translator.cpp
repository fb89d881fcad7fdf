#include "deflate/translator.h"

#include "deflate/base.h"

namespace binrepack {
namespace {

// Each entry greater than the running value becomes the running value; every other
// entry takes it, so an entry ends up with the code of the nearest base at or below it.
void FillForward(uint8_t* table, int count) {
  int running = -1;
  for (int i = 0; i < count; ++i) {
    if (table[i] > running) {
      running = table[i];
    } else {
      table[i] = static_cast<uint8_t>(running);
    }
  }
}

}  // namespace

Translator::Translator() : buffer_(new uint8_t[kBufferSize]()) {
  len_symbols_ = buffer_.get();
  long_dist_symbols_ = buffer_.get() + 256;
  medium_dist_symbols_ = buffer_.get() + 258;
  short_dist_symbols_ = buffer_.get() + 514;
  BuildTables();
}

void Translator::BuildTables() {
  for (int i = 0; i < 28; ++i) len_symbols_[LengthBase[i] - 3] = static_cast<uint8_t>(i);
  len_symbols_[255] = 28;
  FillForward(len_symbols_, 256);
  for (int i = 0; i < 16; ++i) short_dist_symbols_[DistanceBase[i] - 1] = static_cast<uint8_t>(i);
  FillForward(short_dist_symbols_, 256);
  for (int i = 16; i < 30; ++i) {
    medium_dist_symbols_[((DistanceBase[i] - 1) / 128) - 2] = static_cast<uint8_t>(i);
  }
  FillForward(medium_dist_symbols_, 256);
  long_dist_symbols_[0] = 30;
  long_dist_symbols_[1] = 31;
}

const Translator& SharedTranslator() {
  static const Translator translator;
  return translator;
}

}  // namespace binrepack
