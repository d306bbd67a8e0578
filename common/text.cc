// text.cc: centring, banners, ASCII upper case, two-digit fields and the
// file existence test.
#include "common/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/console.h"

namespace common {

ScreenText CenterText(std::string_view text) {
  ScreenText line;
  // The length test keeps the unsigned subtraction from wrapping for texts over 80; an odd gap
  // rounds down, so 75 characters get 2 spaces in front.
  std::size_t pad = text.size() < 80 ? (80 - text.size()) / 2 : 0;
  line.Assign(std::string(pad, ' '));
  line.Append(text);
  return line;
}

std::array<ScreenText, 3> BannerLines(std::string_view banner) {
  // The rule has the banner's length, so it gets the same padding and lines up under it.
  return {ScreenText(), CenterText(banner),
          CenterText(std::string(banner.size(), kRuleByte))};
}

void BannerBlock(Console& console, std::string_view banner) {
  for (const ScreenText& line : BannerLines(banner)) {
    console.WriteText(line);
    console.LineEnd();
  }
}

std::string UpperText(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = UpperAscii(c);
  return upper;
}

std::string PadTwo(std::string_view digits) {
  if (digits.size() == 1) return std::string("0").append(digits);
  return std::string(digits);
}

// 7 gives "07"; -5 is already two characters and stays "-5".
std::string PadTwo(int number) { return PadTwo(std::to_string(number)); }

bool FileExists(const std::string& name) {
  if (name.empty()) return false;
  // Non-blocking, so that a FIFO without a writer cannot hang the test.
  int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // A file that exists but may not be read counts as missing too.
  if (fd < 0) return false;
  struct stat st;
  // Asks about the descriptor, so the answer holds for what was opened even if the name changes
  // meanwhile.
  bool ok = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  ::close(fd);
  return ok;
}

}  // namespace common
