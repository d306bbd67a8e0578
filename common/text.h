// text.h: small text helpers shared by both programs: centring, the banner
// block, ASCII upper case, two-digit fields and the file existence test.
#ifndef COMMON_TEXT_H_
#define COMMON_TEXT_H_

#include <array>
#include <string>
#include <string_view>

#include "common/short_string.h"

namespace common {

class Console;

// The rule under a banner is made of this byte (a double horizontal line).
inline constexpr char kRuleByte = static_cast<char>(0xCD);

// (80 - length) div 2 spaces, then the text.
ScreenText CenterText(std::string_view text);
// The three lines of a banner block: empty, the centred banner, the
// centred rule of 0xCD as long as the banner.
std::array<ScreenText, 3> BannerLines(std::string_view banner);
// Writes the banner block to the console, each line ended.
void BannerBlock(Console& console, std::string_view banner);

// ASCII a-z to A-Z; every other byte stays.
constexpr char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string UpperText(std::string_view text);
// "0" in front of a one-character text; others unchanged.
std::string PadTwo(std::string_view digits);
std::string PadTwo(int number);

// True when the name is not empty and names something that opens
// read-only and is not a directory. Never blocks, never fails.
bool FileExists(const std::string& name);

}  // namespace common

#endif  // COMMON_TEXT_H_
