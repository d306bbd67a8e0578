// charset.h: code page 437 and the locale's charset.
#ifndef COMMON_CHARSET_H_
#define COMMON_CHARSET_H_

#include <string>
#include <string_view>

#include "common/glyphs.h"

namespace common {

// Appends the UTF-8 bytes of a code point.
void AppendUtf8(std::string& out, char32_t c);

// Glyphs for the given charset name (nl_langinfo(CODESET)). UTF-8, and the
// plain C/POSIX charset, give UTF-8; others go through iconv with
// transliteration, and where the charset has nothing that fits, a readable
// ASCII stand-in (= for the double rule, : for a shaded cell, # for a full
// block, '?' for the rest).
GlyphTable GlyphsFor(std::string_view codeset);
// Glyphs for the current locale; calls setlocale(LC_ALL, "") once.
GlyphTable GlyphsForLocale();

// Converts text in the given charset to CP437; characters CP437 lacks, and
// bytes that are no character, become '?'.
std::string ToCp437(std::string_view text, std::string_view codeset);
std::string LocaleToCp437(std::string_view text);

// A file's name as every screen shows it: from the locale's charset into
// CP437, its ASCII letters in upper case (a UTF-8 "año.jdt" is "AñO.JDT").
std::string ShownFileName(std::string_view name);

}  // namespace common

#endif  // COMMON_CHARSET_H_
