// glyphs.h: how each CP437 byte is put on the screen.
#ifndef COMMON_GLYPHS_H_
#define COMMON_GLYPHS_H_

#include <array>
#include <string>

namespace common {

// Each CP437 byte's bytes in the output charset.
using GlyphTable = std::array<std::string, 256>;

}  // namespace common

#endif  // COMMON_GLYPHS_H_
