// args.h: command-line arguments as the programs use them.
#ifndef COMMON_ARGS_H_
#define COMMON_ARGS_H_

#include <string>
#include <string_view>

namespace common {

// The form of an argument that is shown or stored: converted from the
// locale's charset to CP437, then upper-cased in ASCII.
std::string ShownName(std::string_view raw_argument);

}  // namespace common

#endif  // COMMON_ARGS_H_
