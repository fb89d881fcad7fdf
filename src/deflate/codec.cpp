// The codec's face outside its two halves: the settings object's rules and the public errors.
#include "deflate/codec.h"

namespace binrepack {

// DeflateHelper

void DeflateHelper::Assign(const DeflateHelper& helper) {
  // Plain member copies matter here: the setters would turn the preset letter into '?' and could
  // round the window size again. A new setting has to be added to this list by hand, or the copy
  // silently keeps its old value.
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

// The field is a reference to one of this object's own length members. A value of 0 or -5 is
// stored as 4, while -1 is stored unchanged.
void DeflateHelper::SetLength(int32_t& field, int32_t value) {
  if (value == field) return;
  // -1 means no limit; anything else below 4 is raised to 4.
  if (value != -1 && value < 4) value = 4;
  field = value;
  // '?' matches no preset, so a later SetPKZipOption call with a real letter passes its equality
  // test and applies the whole preset again.
  zip_option_ = '?';
}

void DeflateHelper::SetAmpleLength(int32_t value) { SetLength(ample_length_, value); }
void DeflateHelper::SetChainLength(int32_t value) { SetLength(chain_length_, value); }
void DeflateHelper::SetMaxLazyLength(int32_t value) { SetLength(max_lazy_, value); }

// Any changed bit drops the preset letter, even one that has nothing to do with tuning;
// AssignOptions avoids that.
void DeflateHelper::SetOptions(int32_t value) {
  if (value == options_) return;
  options_ = value;
  zip_option_ = '?';
}

void DeflateHelper::SetWindowSize(int32_t value) {
  if (value == window_size_) return;
  // Rounds a non-negative size up to a multiple of 1024 (division truncates toward zero).
  int64_t rounded = (static_cast<int64_t>(value) + 1023) / 1024 * 1024;
  // The cap reads the options as they are now, so kOptDeflate64 must be set before the window
  // size. For example, 1025 becomes 2048, and 40000 becomes 40960 and then 65536 with Deflate64 or
  // 32768 without. The 64-bit sum cannot overflow for values near the int32_t maximum.
  if (rounded > 32768) rounded = (options_ & kOptDeflate64) ? 65536 : 32768;
  window_size_ = static_cast<int32_t>(rounded);
}

void DeflateHelper::SetPKZipOption(char value) {
  if (value >= 'A' && value <= 'Z') value = static_cast<char>(value - 'A' + 'a');
  if (value == zip_option_) return;
  constexpr int32_t kBlockBits = kOptStored | kOptStatic | kOptDynamic;
  constexpr int32_t kLowFour = kBlockBits | kOptLazyMatch;
  // Writes the members directly, since the setters would replace the letter with '?'. The letter
  // is recorded only here, so an unknown one leaves the previous letter in place.
  auto apply = [&](int32_t options, int32_t ample, int32_t chain, int32_t lazy) {
    options_ = options;
    ample_length_ = ample;
    chain_length_ = chain;
    max_lazy_ = lazy;
    zip_option_ = value;
  };
  switch (value) {
    case '0':
      // Clears the four low bits before setting the stored one, and keeps the format and checksum
      // bits: 0x1F becomes 0x11.
      apply((options_ & ~kLowFour) | kOptStored, 8, 32, 16);
      break;
    case '2':
      apply(options_ | kLowFour, 8, 32, 16);
      break;
    case 'f':
      // Only the block bits are added, here and for 's', so the lazy matching bit stays as it was.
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
  // The Raw tag selects the private constructor, which takes the text as it is, without the
  // "Internal cause" wording of the public one.
  return InflateError(Raw{}, message + ": " + error_message);
}

DeflateError::DeflateError(const std::string& message)
    : Error("Deflate error. (Internal cause: " + message + ")") {}

DeflateError DeflateError::CreateUnknown(const std::string& message,
                                         const std::string& error_message) {
  return DeflateError(Raw{}, message + ": " + error_message);
}

}  // namespace binrepack
