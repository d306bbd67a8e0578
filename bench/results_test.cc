/*
 * Checks the JSON reader and Median through their public functions, with all input held in the
 * source and no files read. One test walks a complete export the way LoadCase does, from results
 * to the first run and its arrays. Another runs a table of short texts that must be accepted or
 * refused, then looks at a few parsed values. LoadCase itself is not called here.
 */
#include "bench/results.h"

#include <gtest/gtest.h>

namespace bench {
namespace {

// What hyperfine 1.15 writes for one command run once with -i: a null
// standard deviation, and a null exit code for a run a signal ended.
constexpr std::string_view kExport = R"({
  "results": [
    {
      "command": "pty_run --no-tty -- \"a b\\c\" \u00e9",
      "mean": 0.011996575,
      "stddev": null,
      "median": 0.011996575,
      "user": 0.0,
      "system": 1.4889999999999999e-3,
      "times": [
        0.011996575,
        2.5
      ],
      "exit_codes": [
        124,
        null
      ]
    }
  ]
})";

TEST(ParseJson, ReadsAHyperfineExport) {
  std::optional<Json> doc = ParseJson(kExport);
  // ASSERT ends the test here on a failed parse; going on would dereference an empty optional. The
  // pointer and size checks below guard the later lines in the same way.
  ASSERT_TRUE(doc);
  const Json* results = doc->Get("results");
  ASSERT_TRUE(results);
  ASSERT_EQ(results->items.size(), 1u);
  const Json& run = results->items[0];
  EXPECT_EQ(run.Get("command")->text, "pty_run --no-tty -- \"a b\\c\" \xC3\xA9");
  EXPECT_EQ(run.Get("stddev")->kind, Json::Kind::kNull);
  EXPECT_DOUBLE_EQ(run.Get("system")->number, 1.489e-3);
  const Json* times = run.Get("times");
  ASSERT_EQ(times->items.size(), 2u);
  EXPECT_DOUBLE_EQ(times->items[1].number, 2.5);
  EXPECT_EQ(run.Get("exit_codes")->items[0].number, 124);
  EXPECT_EQ(run.Get("exit_codes")->items[1].kind, Json::Kind::kNull);
  EXPECT_EQ(run.Get("missing"), nullptr);
}

TEST(ParseJson, ValuesAndRejections) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  const Case cases[] = {
      {"[]", true},
      {"{}", true},
      {" [1, -2.5e3, true, false, null, \"\\t\\/\"] ", true},
      {"{\"a\": {\"b\": [[]]}}", true},
      {"", false},
      {"[1,]", false},
      {"[1 2]", false},
      {"{\"a\" 1}", false},
      {"{\"a\": 1", false},
      {"\"unterminated", false},
      {"\"bad \\q escape\"", false},
      {"\"raw\nnewline\"", false},
      {"\"\\u12G4\"", false},
      {"nul", false},
      {"1 2", false},
      {"-", false},
      {std::string_view("[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
                        "[[[[[[[[[[[[[["
                        "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"
                        "]]]]]]]]]]]]]]"),
       false},
  };
  // The table shows only whether a text is accepted; the text is printed on failure to tell which
  // row it was.
  for (const Case& c : cases) {
    EXPECT_EQ(ParseJson(c.text).has_value(), c.valid) << c.text;
  }
  // A parser that mixed up true and false would still pass the table, so the values are checked
  // here.
  std::optional<Json> doc = ParseJson("[true, false, -2.5e3]");
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->items[0].boolean);
  EXPECT_FALSE(doc->items[1].boolean);
  EXPECT_DOUBLE_EQ(doc->items[2].number, -2500);
}

TEST(Median, OddAndEvenCounts) {
  EXPECT_DOUBLE_EQ(Median({3}), 3);
  EXPECT_DOUBLE_EQ(Median({5, 1, 3}), 3);
  EXPECT_DOUBLE_EQ(Median({4, 1, 3, 2}), 2.5);
}

}  // namespace
}  // namespace bench
