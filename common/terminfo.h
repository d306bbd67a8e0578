// terminfo.h: the cursor capabilities of the user's terminal type.
#ifndef COMMON_TERMINFO_H_
#define COMMON_TERMINFO_H_

#include <string>

namespace common {

// Sets the strings that hide the cursor (civis) and give the terminal's
// normal cursor (cnorm), where terminfo knows the terminal type; leaves
// them as they are otherwise.
void ReadCursorCapabilities(int fd, std::string* hide, std::string* show);

}  // namespace common

#endif  // COMMON_TERMINFO_H_
