/*
 * Formats byte counts and the wrong-copy message for the patch code's errors.
 */
#include "patch/patch_error.h"

namespace binrepack {

std::string GroupedNumber(uint64_t value) {
  std::string digits = std::to_string(value);
  std::string grouped;
  // The first group takes the odd digits: "37664" gives "37", then ",664". With six digits it
  // takes three, avoiding a leading comma.
  const size_t first = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
  grouped = digits.substr(0, first);
  for (size_t k = first; k < digits.size(); k += 3) {
    grouped += ',';
    grouped += digits.substr(k, 3);
  }
  return grouped;
}

std::string WrongCopyAt(uint64_t byte) {
  return "this patch was made for another copy of the image: the check at byte " +
         GroupedNumber(byte) + " differs";
}

}  // namespace binrepack
