// charset_test.cc: code page 437 on the screen and from the command line.
#include "common/charset.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(Charset, GlyphsInUtf8) {
  GlyphTable utf8 = GlyphsFor("UTF-8");
  EXPECT_EQ("\u2550", utf8[0xCD]);
  EXPECT_EQ("\u2592", utf8[0xB1]);
  EXPECT_EQ("\u2588", utf8[0xDB]);
  EXPECT_EQ("\u00F1", utf8[0xA4]);
  EXPECT_EQ("A", utf8['A']);
  // Control bytes show as symbols and never reach the terminal raw.
  EXPECT_EQ("\u2190", utf8[0x1B]);
  EXPECT_EQ("\u266A", utf8[0x0D]);
  // The plain C locale is drawn in UTF-8 too.
  EXPECT_EQ("\u2550", GlyphsFor("ANSI_X3.4-1968")[0xCD]);
}

TEST(Charset, GlyphsInAnotherCharsetAreTransliterated) {
  GlyphTable latin1 = GlyphsFor("ISO-8859-1");
  EXPECT_EQ("\xF1", latin1[0xA4]);  // ñ exists there
  EXPECT_EQ("A", latin1['A']);
  EXPECT_FALSE(latin1[0xCD].empty());
  EXPECT_EQ(std::string::npos, latin1[0x1B].find('\x1B'));
}

// Where a charset has no glyph for the screen's drawing bytes, each gets
// its own ASCII stand-in: the bar's shaded and filled cells stay distinct.
TEST(Charset, MissingDrawingGlyphsGetDistinctAsciiStandIns) {
  struct Case {
    const char* codeset;
    unsigned char byte;
    std::string glyph;
  };
  const Case cases[] = {
      {"ISO-8859-1", 0xCD, "="}, {"ISO-8859-1", 0xB1, ":"},
      {"ISO-8859-1", 0xDB, "#"}, {"ISO-8859-15", 0xB1, ":"},
      {"ISO-8859-15", 0xDB, "#"},
      // KOI8-R has these glyphs of its own.
      {"KOI8-R", 0xCD, "\xA0"}, {"KOI8-R", 0xB1, "\x91"},
      {"KOI8-R", 0xDB, "\x8D"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.glyph, GlyphsFor(c.codeset)[c.byte])
        << c.codeset << " " << static_cast<int>(c.byte);
}

TEST(Charset, ArgumentsConvertToCp437) {
  struct Case {
    std::string in;
    std::string codeset;
    std::string out;
  };
  const Case cases[] = {
      {"caf\u00E9.txt", "UTF-8", "caf\x82.txt"},
      {"a\u00F1o", "UTF-8", "a\xA4o"},
      {"euro\u20AC", "UTF-8", "euro?"},
      {"bad\xFF", "UTF-8", "bad?"},
      {"a\xF1o", "ISO-8859-1", "a\xA4o"},
      {"plain", "ANSI_X3.4-1968", "plain"},
      // The screen's symbols for control bytes never turn into those bytes.
      {"a\u2192b\u266A\u25D9\u2190\u263A\u2302.txt", "UTF-8", "a?b?????.txt"},
      {"a\x1A", "ISO-8859-1",
       "a\x1A"},  // a control character typed in stays itself
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, ToCp437(c.in, c.codeset)) << c.in;
}

}  // namespace
}  // namespace common
