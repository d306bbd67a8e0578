// wildcard_test.cc: DOS wildcards on Linux names.
#include "launcher/wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace launcher {
namespace {

TEST(Wildcard, MatchesNameAndExtensionSeparately) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      // "*.*" takes every name, "*" only those without an extension.
      {"*.*", "NOTES.TXT", true},
      {"*.*", "NOTES", true},
      {"*.*", "archive.tar.gz", true},
      {"*", "NOTES", true},
      {"*", "NOTES.TXT", false},
      {"*.", "NOTES", true},
      {"*.", "NOTES.TXT", false},
      // ASCII letters without regard to case; other bytes exactly.
      {"*.JDT", "foo.jdt", true},
      {"*.jdt", "FOO.JDT", true},
      {"TAG*.*", "tagLines.msg", true},
      {"\xF1*.TXT", "\xF1u.txt", true},
      {"\xD1*.TXT", "\xF1u.txt", false},
      // "?" is exactly one character, or nothing where the part has run out.
      {"A?.TXT", "A.TXT", true},
      {"A?.TXT", "AB.TXT", true},
      {"A?.TXT", "ABC.TXT", false},
      {"A??", "A", true},
      {"A?C", "AC", false},
      {"A?C", "ABC", true},
      {"FOO.T?T", "FOO.TXT", true},
      {"FOO.T?T", "FOO.TT", false},
      {"FOO.TX?", "FOO.TX", true},
      {"FOO.???", "FOO", true},
      {"?*", "A", true},
      // "*" is any run, also in the middle and in front of more text.
      {"*LOG.TXT", "MAILLOG.TXT", true},
      {"*LOG.TXT", "LOG.TXT", true},
      {"*LOG.TXT", "LOGS.TXT", false},
      {"M*L*G.*", "MAILLOG.X", true},
      {"*A?", "ABA", true},
      // Each part on its own: no "*" runs across the dot.
      {"A*.TXT", "A.B.TXT", true},
      {"A*", "A.B", false},
      {"*.TAR.GZ", "x.tar.gz", true},
      {"*.GZ", "x.tar.gz", true},
      {"*.TAR", "x.tar.gz", false},
      // Without wildcards, the whole name.
      {"README", "readme", true},
      {"README", "README.TXT", false},
      {"NOTES.TXT", "NOTES.TXTX", false},
      {"", "NOTES", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.matches, WildcardMatches(c.pattern, c.name))
        << c.pattern << " ~ " << c.name;
  }
}

TEST(Wildcard, ManyStarsOnALongNameStayQuick) {
  // A pattern that would send a naive matcher down every way of splitting
  // the name among its stars.
  std::string name(250, 'a');
  EXPECT_FALSE(WildcardMatches("*a*a*a*a*a*a*a*a*a*a*a*a*b", name));
  EXPECT_TRUE(WildcardMatches("*a*a*a*a*a*a*a*a*a*a*a*a*a", name));
}

TEST(Wildcard, SplitsTheDirectoryFromTheNamePattern) {
  struct Case {
    const char* pattern;
    const char* directory;
    const char* name_pattern;
  };
  const Case cases[] = {
      {"*.MSG", ".", "*.MSG"},
      {"mail/*.MSG", "mail", "*.MSG"},
      {"/var/mail/*.MSG", "/var/mail", "*.MSG"},
      {"/*.MSG", "/", "*.MSG"},
      {"mail/", "mail", ""},
      {"../a.b/*", "../a.b", "*"},
  };
  for (const Case& c : cases) {
    PatternPlace place = SplitPatternPlace(c.pattern);
    EXPECT_EQ(c.directory, place.directory) << c.pattern;
    EXPECT_EQ(c.name_pattern, place.name_pattern) << c.pattern;
  }
}

}  // namespace
}  // namespace launcher
