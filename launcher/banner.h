// banner.h: the launcher's banner, which every build of the launcher shows
// and so carries in its file, and the scanner's file never does.
#ifndef LAUNCHER_BANNER_H_
#define LAUNCHER_BANNER_H_

#include <string_view>

namespace launcher {

inline constexpr std::string_view kLauncherBanner =
    "Varnobelquist Patch v1.0 by Oskavrindel";

}  // namespace launcher

#endif  // LAUNCHER_BANNER_H_
