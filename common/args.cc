// args.cc: the shown and stored form of a command-line argument.
#include "common/args.h"

#include "common/charset.h"
#include "common/text.h"

namespace common {

std::string ShownName(std::string_view raw_argument) {
  return UpperText(LocaleToCp437(raw_argument));
}

}  // namespace common
