// results.h: reading what the benchmark's runs left behind: hyperfine's
// JSON exports and pty_run's usage files.
#ifndef BENCH_RESULTS_H_
#define BENCH_RESULTS_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bench {

// A JSON value. Only what hyperfine writes is needed: objects, arrays,
// numbers, strings, true, false and null.
struct Json {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;                           // kArray
  std::vector<std::pair<std::string, Json>> fields;  // kObject, in file order

  // The field called `name`, or null when there is none or this is no object.
  const Json* Get(std::string_view name) const;
};

// The whole of `text` as one JSON value; nullopt if it is not valid JSON.
std::optional<Json> ParseJson(std::string_view text);

// Every round of one timed case.
struct CaseRounds {
  std::vector<double> seconds;  // wall time of each round, in round order
  std::vector<int> exit_codes;  // the command's exit code in each round
  long max_rss_kib = -1;        // the largest of the rounds, -1 if not measured
  long long captured_bytes = -1;

  bool Ran() const { return !seconds.empty(); }
  // The first exit code that is not 0, or 0.
  int FirstFailure() const;
};

// Reads DIR/NAME.r1.json, DIR/NAME.r2.json, ... up to the first one missing,
// each a hyperfine export of one command, and beside each the usage file
// NAME.rN.usage if there is one. Sets `error` when a file is unreadable.
CaseRounds LoadCase(const std::string& dir, const std::string& name, std::string& error);

// The middle value; the mean of the two middle ones for an even count.
// REQUIRES: !values.empty().
double Median(std::vector<double> values);

}  // namespace bench

#endif  // BENCH_RESULTS_H_
