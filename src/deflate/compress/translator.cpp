/*
 * Hands out one function-local static whose lookups read compile-time tables.
 */
#include "deflate/compress/translator.h"

namespace binrepack {

const Translator& SharedTranslator() {
  static const Translator translator;
  return translator;
}

}  // namespace binrepack
