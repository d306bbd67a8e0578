// gen_collection.cc: writes a made-up PESQUIN.TXT collection for measuring
// the scanner: the heading, then distinct tag line records with a header
// record of a past run every few thousand lines. A chosen share of the tag
// lines of the message base made with the same seed is in it; every other
// line differs from all of that base's tags.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "bench/options.h"
#include "bench/random.h"
#include "bench/sayings.h"

namespace {

// Builds the collection in two stages. First main remakes the tag pool from the seed and the
// sayings count, reduces it to distinct stored forms, shuffles them and keeps the share asked for.
// Then it walks the record positions once, mixing those lines with newly made ones and putting in
// run headers, while a buffer collects the text and goes out in pieces of about a mebibyte. One
// generator drives the shuffle, the headers and the records in turn, so an added or moved draw
// changes the output after it. The summary goes to stderr and leaves standard output to the data.
constexpr char kUsage[] =
    "usage: gen_collection [--lines N] [--overlap F] [--seed N] [--sayings N]\n"
    "                      [--header-every N] [-o FILE]\n"
    "  --lines N         tag line records, not counting heading and headers\n"
    "                    (default 20000)\n"
    "  --overlap F       share of the message base's distinct tag lines that\n"
    "                    the collection holds already, 0 to 1 (default 0.1)\n"
    "  --seed N          the message base's seed (default 1)\n"
    "  --sayings N       the message base's --sayings (default 4000)\n"
    "  --header-every N  about this many records between run headers\n"
    "                    (default 3000)\n"
    "  -o FILE           write to FILE instead of standard output\n";

constexpr std::string_view kCrLf = "\r\n";

int Usage(const char* problem) {
  std::fprintf(stderr, "gen_collection: %s\n%s", problem, kUsage);
  return 2;
}

std::string Two(int n) {
  std::string s = n < 10 ? "0" : "";
  s += std::to_string(n);
  return s;
}

// The day the headers of a collection start from, moved on run by run.
struct Day {
  int day = 3, month = 1, year = 2019;
  // Goes one day at a time so that month and year ends carry over: two days after 28 February 2020
  // is 1 March, since the leap year gives February 29 days.
  void Advance(int days) {
    static constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int i = 0; i < days; ++i) {
      bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
      int length = kLengths[month - 1] + (month == 2 && leap ? 1 : 0);
      if (++day > length) {
        day = 1;
        if (++month > 12) {
          month = 1;
          ++year;
        }
      }
    }
  }
};

std::string Heading() {
  std::string h(kCrLf);
  h += std::string(23, ' ') + "Varnobelquist v2.0 by Oskavrindel";
  h += kCrLf;
  // The rule is 33 bytes long, as wide as the title above it, and has the same indent.
  h += std::string(23, ' ') + std::string(33, '\xCD');
  h += kCrLf;
  return h;
}

// A run's header record: CR LF, date, time and name, CR LF, then the record's
// own line end.
std::string HeaderRecord(bench::Random& random, const Day& day, int run) {
  // Run 0 gives AREA1000 and run 8999 gives AREA9999; run 9000 starts at AREA1000 again, so the
  // number keeps four digits.
  std::string name = "AREA" + std::to_string(1000 + run % 9000) + ".JDT";
  std::string text = std::string(kCrLf) + Two(day.day) + "/" + Two(day.month) + "/" +
                     std::to_string(day.year) + " - " + Two(random.Between(0, 23)) + ":" +
                     Two(random.Between(0, 59)) + ":" + Two(random.Between(0, 59)) +
                     " - Scaned File: " + name + std::string(kCrLf);
  // The cut comes before the last CR LF is added, so the record keeps its own line end whatever
  // the length of the text.
  return text.substr(0, bench::kStoredBytes) + std::string(kCrLf);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t lines = 20000, seed = 1, sayings = 4000, header_every = 3000;
  double overlap = 0.1;
  const char* path = nullptr;

  std::vector<std::string_view> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (i + 1 >= args.size()) return Usage("unknown flag or missing value");
    std::string_view value = args[++i];
    std::optional<std::uint64_t> n = bench::ParseCount(value);
    if (arg == "--lines" && n && *n <= 100000000) {
      lines = *n;
    } else if (arg == "--seed" && n) {
      seed = *n;
    } else if (arg == "--sayings" && n && *n > 0 && *n <= 1000000) {
      sayings = *n;
    } else if (arg == "--header-every" && n && *n > 0) {
      header_every = *n;
    } else if (arg == "--overlap" && bench::ParseFraction(value)) {
      overlap = *bench::ParseFraction(value);
    } else if (arg == "-o") {
      // args starts at argv[1] and i already stands on the value, so this is the same argument as
      // a C string for fopen.
      path = argv[1 + i];
    } else {
      return Usage("unknown flag or bad value");
    }
  }

  // The base's tag lines as the collection would store them, without repeats.
  std::vector<std::string> shared;
  // Holds the hashes of the whole pool, also of the lines that the resize below drops. New lines
  // are checked against it, so an unchosen tag of the base can't slip in and raise the overlap.
  std::unordered_set<std::uint64_t> used;
  for (const std::string& line : bench::MakeTagPool(seed, static_cast<int>(sayings))) {
    std::string_view stored = bench::StoredForm(line);
    if (used.insert(bench::StableHash(stored)).second) shared.emplace_back(stored);
  }
  bench::Random random(seed ^ 0x434F4C4C454354ull);
  // A random choice of them, in random order.
  for (std::size_t i = shared.size(); i > 1; --i) {
    std::swap(shared[i - 1], shared[random.Below(static_cast<std::uint32_t>(i))]);
  }
  std::uint64_t wanted = static_cast<std::uint64_t>(std::llround(overlap * shared.size()));
  // There are only as many places as records; without this limit the summary would claim more
  // shared lines than were written.
  if (wanted > lines) wanted = lines;
  shared.resize(wanted);

  std::FILE* out = path ? std::fopen(path, "wb") : stdout;
  if (!out) {
    std::fprintf(stderr, "gen_collection: cannot create %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  std::string buffer = Heading();
  std::uint64_t bytes = 0, headers = 0, next_header = 0, taken = 0;
  Day day;
  bool ok = true;
  for (std::uint64_t i = 0; i < lines && ok; ++i) {
    if (i == next_header) {
      buffer += HeaderRecord(random, day, static_cast<int>(headers));
      ++headers;
      day.Advance(random.Between(0, 4));
      // With the default of 3000 the next header comes 1500 to 4499 records on, about 3000 on
      // average.
      next_header = i + header_every / 2 + random.Below(static_cast<std::uint32_t>(header_every));
    }
    // Selection sampling: exactly `wanted` shared lines, spread evenly.
    std::uint64_t left = lines - i, shared_left = wanted - taken;
    // With 10 places and 3 shared lines left, the chance is 3 in 10. Once both numbers are equal
    // each draw succeeds, so no shared line is left over at the end.
    if (shared_left > 0 && random.Below(static_cast<std::uint32_t>(left)) < shared_left) {
      buffer += shared[taken++];
    } else {
      buffer += bench::StoredForm(bench::MakeNewTagLine(random, used));
    }
    buffer += kCrLf;
    if (buffer.size() >= (1u << 20)) {
      ok = std::fwrite(buffer.data(), 1, buffer.size(), out) == buffer.size();
      bytes += buffer.size();
      buffer.clear();
    }
  }
  // The loop writes the first header at record 0, so with no records it has to be added here.
  if (lines == 0) {
    buffer += HeaderRecord(random, day, 0);
    headers = 1;
  }
  ok = ok && std::fwrite(buffer.data(), 1, buffer.size(), out) == buffer.size();
  bytes += buffer.size();
  // Buffered data may fail only now, so the result counts as a write error. The file is closed
  // even after an earlier failure; standard output is just flushed.
  if (path ? std::fclose(out) != 0 : std::fflush(out) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "gen_collection: writing failed: %s\n", std::strerror(errno));
    return 1;
  }
  std::fprintf(stderr,
               "gen_collection: %llu bytes, %llu records, %llu of them shared with the "
               "message base, %llu run headers\n",
               static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(lines),
               static_cast<unsigned long long>(wanted), static_cast<unsigned long long>(headers));
  return 0;
}
