// banner.h: the scanner's banner, heading its screens and a new collection.
#ifndef SCANNER_BANNER_H_
#define SCANNER_BANNER_H_

#include <string_view>

namespace scanner {

inline constexpr std::string_view kScannerBanner =
    "Varnobelquist v2.0 by Oskavrindel";

}  // namespace scanner

#endif  // SCANNER_BANNER_H_
