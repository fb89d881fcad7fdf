// What the patch code reports: a malformed patch, and a patch made for another file.
#pragma once

#include <cstdint>
#include <string>

#include "io/error.h"

namespace binrepack {

// A patch that cannot be read: truncated, a field out of its bounds, a feature not supported.
class PatchError : public Error {
 public:
  explicit PatchError(const std::string& message) : Error(message) {}
};

// A patch that is sound but belongs to another copy of the file it is applied to.
class WrongCopyError : public PatchError {
 public:
  explicit WrongCopyError(const std::string& message) : PatchError(message) {}
};

// A patch that carries nothing to check the target against, applied without being forced.
class NothingToCheckError : public PatchError {
 public:
  explicit NothingToCheckError(const std::string& message) : PatchError(message) {}
};

// 37664 as "37,664".
std::string GroupedNumber(uint64_t value);

// "this patch was made for another copy of the image: the check at byte 37,664 differs"
std::string WrongCopyAt(uint64_t byte);

}  // namespace binrepack
