// report.cc: the benchmark's table. Reads the results bench/run.sh left in
// one directory (a hyperfine export and a pty_run usage file per case and
// round, and a file of facts about the data and the checks) and prints the
// medians, ratios, growth curves and a PASS/FAIL line per target.
//
//   report RESULTS_DIR
#include <sys/utsname.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/results.h"

namespace {

// Reads the facts into a map, then prints the case table, the growth curves, the targets and the
// checks, in that order. Case loads a case's results on first use and keeps them, so Time, RssMib
// and Ratio can ask for one name many times. A case that did not run or ended badly becomes a text
// reason in place of a number; the tables print it and the ratio targets count it as FAIL. dir and
// facts must be filled before the first lookup, because cases are loaded from dir and timeout
// reasons quote facts.
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kRssCapKib = 64 * 1024;   // every case up to 3M records
constexpr double kCapRecords = 3'000'000;  // beyond it, 16 bytes per record more
constexpr double kBytesPerRecordBeyond = 16;
constexpr double kSmallRunKib = 10 * 1024;

std::string dir;
std::map<std::string, std::string> facts;
// Filled by Case on demand. A std::map keeps its elements in place when others are added, so the
// references Case returns stay valid while more cases load.
std::map<std::string, bench::CaseRounds> cases;
// Set by Case when results cannot be loaded. The report still runs to its end, and main then
// returns 2.
bool load_failed = false;

// A missing fact reads as an empty string: a flag such as literal_cut then counts as not set, and
// Same answers "NO COUNT".
std::string Fact(const std::string& key) {
  auto it = facts.find(key);
  return it == facts.end() ? "" : it->second;
}
// A fact as a number; a list item (a number already) as itself.
double Num(const std::string& key) {
  // The item "3000000" names no fact, so the key itself is parsed and gives 3000000. A missing
  // fact such as "lines" is parsed the same way, and atof makes 0 of its name. Looking with count
  // first keeps facts[key] from adding empty entries.
  return std::atof((facts.count(key) ? facts[key] : key).c_str());
}
std::vector<std::string> List(const std::string& key) {
  // Splits at white space. A missing fact gives an empty list, so the loops over curve_records or
  // marks_every then print no rows.
  std::istringstream in(Fact(key));
  std::vector<std::string> items;
  for (std::string item; in >> item;) items.push_back(item);
  return items;
}

// 1234567 -> "1,234,567".
std::string Commas(double value) {
  std::string digits = std::to_string(std::llabs(std::llround(value)));
  // The sign is decided apart from the digits, at the point where llround leaves zero: -0.4 prints
  // as "0" and -0.5 as "-1".
  std::string out = value <= -0.5 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits still to come are a multiple of three: in 1234567 that
    // is before index 1, with 6 left, and index 4, with 3 left.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

const bench::CaseRounds& Case(const std::string& name) {
  auto it = cases.find(name);
  if (it == cases.end()) {
    std::string error;
    // The entry is stored even when loading reports an error, so a broken case is read and
    // complained about once, however many rows and targets use it.
    it = cases.emplace(name, bench::LoadCase(dir, name, error)).first;
    if (!error.empty()) {
      std::fprintf(stderr, "report: %s\n", error.c_str());
      load_failed = true;
    }
  }
  return it->second;
}

// A case's median, or nothing when it did not run or a round did not end
// well; `why` then says what happened instead.
struct Timing {
  bool ok = false;
  double median = 0, min = 0;
  std::string why;
};
Timing Time(const std::string& name) {
  const bench::CaseRounds& c = Case(name);
  Timing t;
  if (!c.Ran()) {
    t.why = "not run";
  } else if (int code = c.FirstFailure(); code == 124) {
    // pty_run ends with 124 when its time limit ran out. The prefix test matches
    // small_literal_tenth as well as small_literal, so both are reported against the literal
    // merge's own limit.
    t.why =
        "over " + Fact(name.rfind("small_literal", 0) == 0 ? "literal_timeout" : "timeout") + " s";
  } else if (code != 0) {
    t.why = "exit code " + std::to_string(code);
  } else {
    t.ok = true;
    t.median = bench::Median(c.seconds);
    t.min = *std::min_element(c.seconds.begin(), c.seconds.end());
  }
  return t;
}

std::string RssMib(const std::string& name) {
  long kib = Case(name).max_rss_kib;
  // A negative figure means that no peak was recorded; it is shown as a dash.
  return kib < 0 ? "-" : Fixed(kib / 1024.0, 1);
}

// One line of the case table. MiB/s only where there is a MiB to read.
void Row(const std::string& label, const std::string& name, double bytes) {
  Timing t = Time(name);
  std::size_t rounds = Case(name).seconds.size();
  // 1024 MiB read in a median of 2 s shows as 512. Inputs under one MiB and failed cases get a
  // dash.
  std::string rate = bytes >= kMiB && t.ok ? Fixed(bytes / kMiB / t.median, 0) : "-";
  if (t.ok) {
    std::printf(" %-66s %6zu %9.3f %9.3f %9s %8s\n", label.c_str(), rounds, t.median, t.min,
                rate.c_str(), RssMib(name).c_str());
  } else {
    // The reason takes the place of both time columns: its width of 19 is two columns of 9 and the
    // space between them, so the columns after it stay aligned.
    std::printf(" %-66s %6zu %19s %9s %8s\n", label.c_str(), rounds, t.why.c_str(), rate.c_str(),
                RssMib(name).c_str());
  }
}

// A measured value, or why there is none.
struct Measure {
  bool ok = false;
  double value = 0;
  std::string why;
};
// Time of a over time of b, so a result above 1 means that a is slower. When either case has no
// median, the reason carries that case's name, and a is looked at first.
Measure Ratio(const std::string& a, const std::string& b) {
  Timing ta = Time(a), tb = Time(b);
  if (!ta.ok) return {false, 0, a + " " + ta.why};
  if (!tb.ok) return {false, 0, b + " " + tb.why};
  return {true, ta.median / tb.median, ""};
}

// Both counters grow only in Verdict, so the closing tally is right only once the last target has
// been printed.
int targets = 0, met = 0;
void Verdict(const std::string& target, const std::string& measured, bool pass) {
  ++targets;
  met += pass;
  std::printf(" %-58s %-34s %s\n", target.c_str(), measured.c_str(), pass ? "PASS" : "FAIL");
}
std::string Shown(const Measure& m, const std::string& unit, int decimals = 2) {
  return m.ok ? Fixed(m.value, decimals) + unit : m.why;
}
// A target met in both terminal modes.
void BothModes(const std::string& target, const Measure& pty, const Measure& no_tty, bool at_most,
               double limit) {
  // A measure without a value fails whichever way the limit points. Both modes share one verdict,
  // so a single missing or slow mode fails the target.
  auto pass = [&](const Measure& m) {
    return m.ok && (at_most ? m.value <= limit : m.value >= limit);
  };
  Verdict(target, "pty " + Shown(pty, "x") + "  no tty " + Shown(no_tty, "x"),
          pass(pty) && pass(no_tty));
}

// A count the runs gave against the one the data gives; a run cut short
// leaves no count.
std::string Same(const std::string& got, const std::string& expected) {
  if (got.empty() || got == "-") return "NO COUNT";
  // The counts are compared as text, so both facts must be written in the same form: "1000" and
  // "1,000" would differ.
  return got == expected ? "same" : "DIFFERENT";
}

std::string Machine() {
  std::string model = "?";
  std::ifstream cpu("/proc/cpuinfo");
  for (std::string line; std::getline(cpu, line);) {
    if (line.rfind("model name", 0) == 0) {
      model = line.substr(line.find(": ") + 2);
      break;
    }
  }
  // Zeroed first, so that release is an empty string if uname fails.
  utsname u{};
  uname(&u);
  return std::to_string(std::thread::hardware_concurrency()) + " CPUs " + model + ", Linux " +
         u.release;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: report RESULTS_DIR\n", stderr);
    return 2;
  }
  dir = argv[1];
  std::ifstream in(dir + "/facts");
  if (!in) {
    std::fprintf(stderr, "report: no %s/facts\n", dir.c_str());
    return 2;
  }
  for (std::string line; std::getline(in, line);) {
    // Only the first space separates: "marks_every 64 4096" gives the key marks_every and the
    // value "64 4096", which List splits later. A line without a space is skipped, and a repeated
    // key keeps its last value.
    std::size_t space = line.find(' ');
    if (space != std::string::npos) facts[line.substr(0, space)] = line.substr(space + 1);
  }

  const double base = Num("base_bytes"), dense = Num("dense_bytes");
  const std::string mib = Commas(base / kMiB), dense_mib = Commas(dense / kMiB);
  const std::string lines = Commas(Num("lines"));
  // The items stay strings because each serves twice: as a number through Num and, unchanged, as
  // the end of a case name such as "dense_" + r.
  const std::vector<std::string> records = List("curve_records");
  const std::vector<std::string> marks = List("marks_every");
  const double files = Num("files");

  // --- the data and the cases ---
  std::string sizes;
  for (const std::string& r : records) sizes += (sizes.empty() ? "" : ", ") + Commas(Num(r));
  std::printf("MOVRISKA benchmark, %s, %s\n", Fact("date").c_str(), Machine().c_str());
  std::printf("data: message base %s bytes (lone CR; %s),\n", Commas(base).c_str(),
              Fact("base_log").c_str());
  std::printf(
      "      collection %s lines, %s bytes, holding %g%% of the base's distinct tag lines\n",
      lines.c_str(), Commas(Num("collection_bytes")).c_str(), Num("overlap") * 100);
  std::printf("      dense base %s bytes (short messages; %s),\n", Commas(dense).c_str(),
              Fact("dense_log").c_str());
  std::printf("      collections for it of %s records, each holding %g%% of its tag lines,\n",
              sizes.c_str(), Num("overlap") * 100);
  std::printf(
      "      %s small files of %s bytes in all, a %s MiB base with end-of-file marks\n"
      "      (0x1A) at line starts, a base of %s distinct tag lines\n",
      Commas(files).c_str(), Commas(Num("batch_bytes")).c_str(),
      Commas(Num("marks_bytes") / kMiB).c_str(), Commas(Num("add_lines")).c_str());
  std::printf(
      "scanner runs: TERM=%s LC_ALL=%s; pty = own pseudo-terminal 80x25, no tty = new\n"
      "session, screen as text on stderr; wc and the pipeline run with LC_ALL=C. Times\n"
      "are wall seconds (hyperfine), the page cache warm; peak RSS from wait4, largest of\n"
      "the rounds. A run is cut after %s s (the literal merge after %s s).\n\n",
      Fact("term").c_str(), Fact("locale").c_str(), Fact("timeout").c_str(),
      Fact("literal_timeout").c_str());

  std::printf(" %-66s %6s %9s %9s %9s %8s\n", "case", "rounds", "median s", "min s", "MiB/s",
              "RSS MiB");
  Row("1  MOVRISKA, " + mib + " MiB base -> empty collection, pty", "run1_pty", base);
  Row("1  MOVRISKA, " + mib + " MiB base -> empty collection, no tty", "run1_notty", base);
  Row("2  MOVRISKA, " + mib + " MiB base -> " + lines + "-line collection, pty", "run2_pty", base);
  Row("2  MOVRISKA, " + mib + " MiB base -> " + lines + "-line collection, no tty", "run2_notty",
      base);
  Row("3  wc -l, " + mib + " MiB base", "wc", base);
  Row("4  tr | grep | cut | awk >> OUT, " + mib + " MiB base", "pipe", base);
  const double small = Num("small_bytes");
  Row("5  MOVRISKA, " + Commas(small / kMiB) + " MiB -> " + Commas(Num("small_lines")) +
          " lines, indexed merge",
      "small_indexed", small);
  // A literal merge cut at its time limit is estimated from a tenth of the
  // base, scaled by the bytes a reread-per-line merge reads for each.
  const bool literal_cut = Fact("literal_cut") == "1";
  // Whichever case is picked, this one Timing also feeds the "indexed >= 100x faster" target
  // further down.
  Timing literal = Time(literal_cut ? "small_literal_tenth" : "small_literal");
  if (literal_cut && literal.ok) {
    // If the full merge rereads 100 times the bytes of the tenth and the tenth took 2 s, the
    // estimate is 200 s. The smallest time and the peak RSS are not scaled; the row shows dashes
    // for them.
    double scale = Num("full_work") / Num("tenth_work");
    std::printf(" %-66s %6d %9.3f %9s %9.0f %8s\n",
                "5  MOVRISKA_LITERAL, same, literal merge (estimate*)", 1, literal.median * scale,
                "-", small / kMiB / (literal.median * scale), "-");
    std::printf("    * cut at %s s; extrapolated: %.1f s on a tenth x bytes reread (%s / %s)\n",
                Fact("literal_timeout").c_str(), literal.median, Fact("full_work").c_str(),
                Fact("tenth_work").c_str());
    // Scaled only after the note above has printed the time measured on the tenth. From here on
    // the median stands for the whole base, which the target needs.
    literal.median *= scale;
  } else {
    // Also reached when the merge was cut and the run on a tenth failed too; the row then shows
    // that run's reason.
    Row("5  MOVRISKA_LITERAL, same, literal merge",
        literal_cut ? "small_literal_tenth" : "small_literal", small);
  }
  std::printf(" 6  peak RSS of run 2: pty %s MiB, no tty %s MiB (run 1, no tty: %s MiB)\n",
              RssMib("run2_pty").c_str(), RssMib("run2_notty").c_str(),
              RssMib("run1_notty").c_str());
  const double tty_bytes = static_cast<double>(Case("run1_pty").captured_bytes);
  std::printf(" 7  bytes the terminal received in run 1: %s (largest of %zu rounds; run 2: %s)\n",
              Commas(tty_bytes).c_str(), Case("run1_pty").seconds.size(),
              Commas(static_cast<double>(Case("run2_pty").captured_bytes)).c_str());
  Row("8  MOVRISKA, " + dense_mib + " MiB dense base -> empty collection, pty", "dense_pty", dense);
  Row("8  MOVRISKA, " + dense_mib + " MiB dense base -> empty collection, no tty", "dense_notty",
      dense);
  Row("8  wc -l, " + dense_mib + " MiB dense base", "dense_wc", dense);
  Row("8  tr | grep | cut | awk >> OUT, " + dense_mib + " MiB dense base", "dense_pipe", dense);
  for (const std::string& r : records) {
    Row("9  MOVRISKA, dense base -> " + Commas(Num(r)) + "-record collection, no tty", "dense_" + r,
        dense);
  }
  const std::string batch = Commas(files) + " files";
  Row("10 MOVRIPEL, " + batch + " -> empty collection, no tty", "batch_empty", Num("batch_bytes"));
  Row("10 MOVRIPEL, " + batch + " -> " + lines + "-line collection, no tty", "batch_full",
      Num("batch_bytes"));
  const double marked = Num("marks_bytes");
  const std::string marks_mib = Commas(marked / kMiB);
  Row("11 MOVRISKA, " + marks_mib + " MiB base without marks -> empty, no tty", "marks_0", marked);
  for (const std::string& m : marks) {
    Row("11 MOVRISKA, " + marks_mib + " MiB base, a mark every " + m + " bytes, no tty",
        "marks_" + m, marked);
  }
  Row("12 MOVRISKA, " + Commas(Num("add_lines")) + " distinct tag lines -> empty, no tty", "adds",
      Num("add_bytes"));
  Row("13 MOVRISKA, one small file (" + Commas(Num("one_bytes")) + " bytes) -> empty, no tty",
      "one_small", Num("one_bytes"));

  // --- growth curves ---
  std::printf("\n growth: dense base into a collection of N records, no tty\n");
  std::printf(" %14s %10s %13s %11s %9s\n", "records", "median s", "over empty s", "ns/record",
              "RSS MiB");
  // The run into an empty collection is the base line for the curve and, again, for the ns/record
  // targets.
  Timing empty = Time("dense_notty");
  auto curve_line = [&](const std::string& label, const std::string& name, double n) {
    Timing t = Time(name);
    if (!t.ok) {
      std::printf(" %14s %10s %13s %11s %9s\n", label.c_str(), t.why.c_str(), "-", "-",
                  RssMib(name).c_str());
    } else if (n == 0 || !empty.ok) {
      // Without a growth to show, for zero records or with no base line, the time stands alone;
      // this also keeps n == 0 out of the division below.
      std::printf(" %14s %10.3f %13s %11s %9s\n", label.c_str(), t.median, "-", "-",
                  RssMib(name).c_str());
    } else {
      // The time over the empty run is spread over the records: 0.07 s more for 1,000,000 records
      // is 70 ns each.
      std::printf(" %14s %10.3f %13.3f %11.1f %9s\n", label.c_str(), t.median,
                  t.median - empty.median, (t.median - empty.median) / n * 1e9,
                  RssMib(name).c_str());
    }
  };
  curve_line("0", "dense_notty", 0);
  for (const std::string& r : records) curve_line(Commas(Num(r)), "dense_" + r, Num(r));
  std::printf("\n growth: %s MiB base with a mark (0x1A) every N bytes, no tty\n",
              marks_mib.c_str());
  std::printf(" %14s %10s %11s %9s\n", "every N bytes", "median s", "x no marks", "RSS MiB");
  Timing unmarked = Time("marks_0");
  auto marks_line = [&](const std::string& label, const std::string& name) {
    Timing t = Time(name);
    // The strings Fixed returns live until the printf call is complete, so their c_str() pointers
    // may be passed here but not kept for later.
    std::printf(" %14s %10s %11s %9s\n", label.c_str(),
                t.ok ? Fixed(t.median, 3).c_str() : t.why.c_str(),
                t.ok && unmarked.ok ? Fixed(t.median / unmarked.median, 2).c_str() : "-",
                RssMib(name).c_str());
  };
  marks_line("none", "marks_0");
  for (const std::string& m : marks) marks_line(m, "marks_" + m);

  // --- targets ---
  std::printf("\n %-58s %-34s %s\n", "target", "measured", "verdict");
  // Turns a share of the pipeline's time into "times faster": a ratio of 0.25 becomes 4, which
  // meets a limit of at least 3. A failed measure passes through with its reason.
  auto inverse = [](Measure m) {
    if (m.ok) m.value = 1 / m.value;
    return m;
  };
  BothModes("run 1 <= 3x wc -l", Ratio("run1_pty", "wc"), Ratio("run1_notty", "wc"), true, 3);
  BothModes("run 2 <= 1.5x run 1", Ratio("run2_pty", "run1_pty"), Ratio("run2_notty", "run1_notty"),
            true, 1.5);
  BothModes("run 1 >= 3x faster than the pipeline", inverse(Ratio("run1_pty", "pipe")),
            inverse(Ratio("run1_notty", "pipe")), false, 3);
  {
    Timing indexed = Time("small_indexed");
    // The reason is filled in even when both cases ended well; Shown reads it only if ok is false.
    // A literal merge that failed is named before an indexed one.
    Measure m{literal.ok && indexed.ok,
              literal.ok && indexed.ok ? literal.median / indexed.median : 0,
              !literal.ok ? "literal " + literal.why : "indexed " + indexed.why};
    Verdict("indexed >= 100x faster than literal (5)",
            Shown(m, "x") + (literal_cut && m.ok ? " (estimate)" : ""), m.ok && m.value >= 100);
  }
  {
    long rss = std::max(Case("run2_pty").max_rss_kib, Case("run2_notty").max_rss_kib);
    Verdict("peak RSS of run 2 <= 64 MiB", Fixed(rss / 1024.0, 1) + " MiB",
            rss >= 0 && rss <= kRssCapKib);
  }
  // The lower bound makes a negative count fail instead of passing as a small one.
  Verdict("terminal bytes of run 1 <= 16 KiB", Commas(tty_bytes) + " bytes",
          tty_bytes >= 0 && tty_bytes <= 16384);
  BothModes("dense base (8) <= 1.3x wc -l", Ratio("dense_pty", "dense_wc"),
            Ratio("dense_notty", "dense_wc"), true, 1.3);
  BothModes("dense base (8) >= 5x faster than the pipeline",
            inverse(Ratio("dense_pty", "dense_pipe")), inverse(Ratio("dense_notty", "dense_pipe")),
            false, 5);
  for (const std::string& r : records) {
    double n = Num(r);
    Timing t = Time("dense_" + r);
    // Same sum as in the growth curve. A failure of the case itself is reported before one of the
    // empty run.
    Measure m{t.ok && empty.ok, t.ok && empty.ok ? (t.median - empty.median) / n * 1e9 : 0,
              t.ok ? "empty run " + empty.why : t.why};
    Verdict("into " + Commas(n) + " records (9): <= 70 ns/record more", Shown(m, " ns", 1),
            m.ok && m.value <= 70);
  }
  {
    Measure m = Ratio("batch_full", "batch_empty");
    Timing full = Time("batch_full"), none = Time("batch_empty");
    // Both runs go over the same files, so the ratio of the totals is also the ratio per child.
    // The times shown are per file: 2 s over 1000 files is 2.00 ms.
    std::string shown = m.ok ? Fixed(full.median / files * 1000, 2) + " ms vs " +
                                   Fixed(none.median / files * 1000, 2) + " ms: " + Shown(m, "x")
                             : m.why;
    Verdict("launcher (10): per child into " + lines + " <= 4x into empty", shown,
            m.ok && m.value <= 4);
  }
  // With an empty list min_element returns the end, which must not be dereferenced.
  if (!marks.empty()) {
    // The densest marks are the hardest case.
    std::string densest = *std::min_element(marks.begin(), marks.end(), [](auto& a, auto& b) {
      return std::atof(a.c_str()) < std::atof(b.c_str());
    });
    Measure m = Ratio("marks_" + densest, "marks_0");
    Verdict("a mark every " + densest + " bytes (11) <= 1.5x none", Shown(m, "x"),
            m.ok && m.value <= 1.5);
  }
  {
    // Every run of the programs as shipped, up to 3M records in the collection.
    std::vector<std::pair<std::string, double>> runs = {{"run1_pty", 0},
                                                        {"run1_notty", 0},
                                                        {"run2_pty", Num("lines")},
                                                        {"run2_notty", Num("lines")},
                                                        {"small_indexed", Num("small_lines")},
                                                        {"dense_pty", 0},
                                                        {"dense_notty", 0},
                                                        {"batch_empty", 0},
                                                        {"batch_full", Num("lines")},
                                                        {"marks_0", 0},
                                                        {"adds", Num("add_lines")},
                                                        {"one_small", 0}};
    for (const std::string& m : marks) runs.emplace_back("marks_" + m, 0);
    for (const std::string& r : records) runs.emplace_back("dense_" + r, Num(r));
    std::string worst, unfinished;
    long worst_kib = -1;
    for (const auto& [name, n] : runs) {
      // The number beside each name is the size of the collection it merges into. Larger ones are
      // left to the loop below, where the limit grows with the records.
      if (n > kCapRecords) continue;
      if (Time(name).ok) {
        if (Case(name).max_rss_kib > worst_kib) {
          worst_kib = Case(name).max_rss_kib;
          worst = name;
        }
      } else {
        // One unfinished case fails the whole target, and the names are listed in place of a peak
        // that would cover only part of the runs.
        unfinished += (unfinished.empty() ? "" : " ") + name;
      }
    }
    Verdict("peak RSS <= 64 MiB, every case up to 3M records",
            unfinished.empty() ? Fixed(worst_kib / 1024.0, 1) + " MiB (" + worst + ")"
                               : "unfinished: " + unfinished,
            unfinished.empty() && worst_kib >= 0 && worst_kib <= kRssCapKib);
    for (const std::string& r : records) {
      double n = Num(r);
      if (n <= kCapRecords) continue;
      // For 10,000,000 records, 7,000,000 lie beyond the cap and add 109,375 KiB to the 65,536,
      // which makes 174,911 KiB, or 170.8 MiB.
      double limit_kib = kRssCapKib + (n - kCapRecords) * kBytesPerRecordBeyond / 1024;
      Timing t = Time("dense_" + r);
      long kib = Case("dense_" + r).max_rss_kib;
      Verdict("peak RSS into " + Commas(n) + " <= " + Fixed(limit_kib / 1024, 1) + " MiB",
              t.ok ? RssMib("dense_" + r) + " MiB" : RssMib("dense_" + r) + " MiB, " + t.why,
              t.ok && kib >= 0 && kib <= limit_kib);
    }
    long kib = Case("one_small").max_rss_kib;
    Verdict("peak RSS of one small file (13) < 10 MiB", RssMib("one_small") + " MiB",
            Time("one_small").ok && kib >= 0 && kib < kSmallRunKib);
  }

  // The checks below print their own result and do not enter this tally.
  std::printf(" %d of %d targets met\n", met, targets);

  // --- checks: the scanner against what the data holds ---
  std::printf("\n check: run 1 stored %s lines, the pipeline found %s distinct: %s\n",
              Commas(Num("run1_stored")).c_str(), Commas(Num("pipe_distinct")).c_str(),
              Same(Fact("run1_stored"), Fact("pipe_distinct")).c_str());
  std::printf(" check: run 2 stored %s lines, %s of those were not in the collection: %s\n",
              Commas(Num("run2_stored")).c_str(), Commas(Num("run2_expected")).c_str(),
              Same(Fact("run2_stored"), Fact("run2_expected")).c_str());
  std::printf(" check: the dense run stored %s lines, the pipeline found %s distinct: %s\n",
              Commas(Num("dense_stored")).c_str(), Commas(Num("dense_distinct")).c_str(),
              Same(Fact("dense_stored"), Fact("dense_distinct")).c_str());
  std::string curve = "same";
  for (const std::string& stored : List("curve_stored")) {
    // One size that differs is enough to replace "same"; if several do, the last one's result is
    // shown.
    if (std::string one = Same(stored, Fact("curve_expected")); one != "same") curve = one;
  }
  std::printf(" check: into each collection size the dense run stored %s lines, %s expected: %s\n",
              Fact("curve_stored").c_str(), Commas(Num("curve_expected")).c_str(), curve.c_str());
  // This result is printed as the facts file gives it; nothing is compared here.
  std::printf(" check: the collections of the marked bases are those of the unmarked one: %s\n",
              Fact("marks_same").c_str());
  std::printf(" check: the distinct-line run stored %s lines of %s: %s\n",
              Commas(Num("add_stored")).c_str(), Commas(Num("add_lines")).c_str(),
              Same(Fact("add_stored"), Fact("add_lines")).c_str());
  // Missed targets and differing checks leave the exit code at 0, so a caller has to read the
  // printed lines for them.
  return load_failed ? 2 : 0;
}
