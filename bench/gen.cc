// gen.cc: writes the made-up data the scanner is measured on, a message
// base text file or a PESQUIN.TXT collection. The same flags always give the
// same bytes.
#include <getopt.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "bench/message_base.h"
#include "bench/random.h"
#include "bench/sayings.h"

namespace {

constexpr char kUsage[] =
    "usage: gen messages [--size SIZE] [--blocks N] [--mark-every BYTES] [--all-new N]\n"
    "                    [--seed N] [--sayings N] [-o FILE]\n"
    "       gen collection [--lines N] [--overlap F] [--seed N] [--sayings N] [-o FILE]\n"
    "  --size SIZE         messages: stop after the message that reaches SIZE bytes,\n"
    "                      marks not counted; K, M, G are binary multiples (20M);\n"
    "                      a smaller size with the same seed gives the start of a\n"
    "                      larger base\n"
    "  --blocks N          most blocks of quote and reply text in a message, 1 to 4\n"
    "                      (4); fewer make short messages, more tag lines per MiB\n"
    "  --mark-every BYTES  an end-of-file mark (0x1A) in front of the first line\n"
    "                      that starts BYTES or more after the last mark; the base\n"
    "                      keeps the lines it has without marks\n"
    "  --all-new N         exactly N tag lines, every one distinct and drawn from\n"
    "                      no pool, spread evenly; the base grows past SIZE if it\n"
    "                      must to hold them\n"
    "  --lines N           collection: tag line records, not counting the heading\n"
    "                      and the run headers (20000)\n"
    "  --overlap F         share of the message base's distinct tag lines that the\n"
    "                      collection holds already, 0 to 1 (0.1); every other\n"
    "                      record differs from all of that base's tags\n"
    "  --seed N            the data set (1); a collection and a base share tag\n"
    "                      lines when their seeds and sayings are the same\n"
    "  --sayings N         distinct sayings the base's tag lines are drawn from\n"
    "                      (4000)\n"
    "  -o FILE             write to FILE instead of standard output\n";

constexpr std::string_view kCrLf = "\r\n";

struct Options {
  std::uint64_t size = 20ull << 20, seed = 1, sayings = 4000, lines = 20000;
  double overlap = 0.1;
  bench::MessageBaseShape shape;
  const char* path = nullptr;
};

// "20M", "1G", "512K", "1000": a whole number, with binary multiples where
// `units` allows them.
std::optional<std::uint64_t> Number(const char* text, bool units) {
  char* end = nullptr;
  errno = 0;
  std::uint64_t n = std::strtoull(text, &end, 10);
  if (end == text || *text < '0' || *text > '9' || errno != 0) return std::nullopt;
  std::string_view rest = end;
  int shift = rest.empty()  ? 0
              : !units      ? -1
              : rest == "K" ? 10
              : rest == "M" ? 20
              : rest == "G" ? 30
                            : -1;
  if (shift < 0 || n > (1ull << 40)) return std::nullopt;
  return n << shift;
}

// A run's header record: CR LF, date, time and name, CR LF, then the record's
// own line end.
std::string HeaderRecord(bench::Random& random, std::chrono::sys_days day, int run) {
  std::chrono::year_month_day date(day);
  // Drawn in this order since the first collections were made.
  int second = random.Between(0, 59), minute = random.Between(0, 59), hour = random.Between(0, 23);
  char text[128];
  std::snprintf(text, sizeof text,
                "\r\n%02u/%02u/%d - %02d:%02d:%02d - Scaned File: AREA%d.JDT\r\n",
                static_cast<unsigned>(date.day()), static_cast<unsigned>(date.month()),
                static_cast<int>(date.year()), hour, minute, second, 1000 + run % 9000);
  return std::string(bench::StoredForm(text)) + std::string(kCrLf);
}

bool WriteMessages(std::FILE* out, const Options& o) {
  std::vector<std::string> pool = bench::MakeTagPool(o.seed, static_cast<int>(o.sayings));
  std::size_t pool_size = pool.size();
  bench::MessageBaseWriter writer(out, o.seed, o.shape, std::move(pool));
  if (!writer.WriteUntil(o.size)) return false;
  const bench::MessageBaseCounts& c = writer.counts();
  std::fprintf(
      stderr, "gen: %llu bytes, %llu messages, %llu lines, %llu tag lines %s %zu",
      static_cast<unsigned long long>(c.bytes), static_cast<unsigned long long>(c.messages),
      static_cast<unsigned long long>(c.lines), static_cast<unsigned long long>(c.tag_lines),
      o.shape.all_new > 0 ? "all new, quotes drawn from" : "drawn from", pool_size);
  if (o.shape.mark_every > 0) {
    std::fprintf(stderr, ", %llu marks", static_cast<unsigned long long>(c.marks));
  }
  std::fputc('\n', stderr);
  return true;
}

// The heading, then distinct tag line records with a header record of a
// past run every few thousand lines.
bool WriteCollection(std::FILE* out, const Options& o) {
  // The base's tag lines as the collection would store them, without repeats.
  std::vector<std::string> shared;
  std::unordered_set<std::uint64_t> used;
  for (const std::string& line : bench::MakeTagPool(o.seed, static_cast<int>(o.sayings))) {
    std::string_view stored = bench::StoredForm(line);
    if (used.insert(bench::StableHash(stored)).second) shared.emplace_back(stored);
  }
  bench::Random random(o.seed ^ 0x434F4C4C454354ull);
  // A random choice of them, in random order.
  for (std::size_t i = shared.size(); i > 1; --i) {
    std::swap(shared[i - 1], shared[random.Below(static_cast<std::uint32_t>(i))]);
  }
  std::uint64_t wanted = std::min<std::uint64_t>(std::llround(o.overlap * shared.size()), o.lines);
  shared.resize(wanted);

  auto put = [out](std::string_view bytes) { fwrite_unlocked(bytes.data(), 1, bytes.size(), out); };
  const std::string rule(23, ' ');
  put(std::string(kCrLf) + rule + "Varnobelquist v2.0 by Oskavrindel" + std::string(kCrLf) + rule +
      std::string(33, '\xCD') + std::string(kCrLf));
  std::uint64_t headers = 0, next_header = 0, taken = 0;
  std::chrono::sys_days day = std::chrono::year(2019) / 1 / 3;
  for (std::uint64_t i = 0; i < o.lines && !std::ferror(out); ++i) {
    if (i == next_header) {
      put(HeaderRecord(random, day, static_cast<int>(headers++)));
      day += std::chrono::days(random.Between(0, 4));  // the next run's
      next_header = i + 1500 + random.Below(3000);
    }
    // Selection sampling: exactly `wanted` shared lines, spread evenly.
    std::uint64_t left = o.lines - i, shared_left = wanted - taken;
    if (shared_left > 0 && random.Below(static_cast<std::uint32_t>(left)) < shared_left) {
      put(shared[taken++]);
    } else {
      put(bench::StoredForm(bench::MakeNewTagLine(random, used)));
    }
    put(kCrLf);
  }
  if (o.lines == 0) {
    put(HeaderRecord(random, day, 0));
    headers = 1;
  }
  if (std::ferror(out)) return false;
  std::fprintf(stderr,
               "gen: %llu records, %llu of them shared with the message base, %llu run headers\n",
               static_cast<unsigned long long>(o.lines), static_cast<unsigned long long>(wanted),
               static_cast<unsigned long long>(headers));
  return true;
}

int Usage(const char* problem) {
  std::fprintf(stderr, "gen: %s\n%s", problem, kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view kind = argc > 1 ? argv[1] : "";
  bool messages = kind == "messages";
  if (!messages && kind != "collection") return Usage("say what to write: messages or collection");
  // Each kind takes its own flags and refuses the other's.
  static const option kMessages[] = {{"size", required_argument, nullptr, 's'},
                                     {"blocks", required_argument, nullptr, 'b'},
                                     {"mark-every", required_argument, nullptr, 'k'},
                                     {"all-new", required_argument, nullptr, 'a'},
                                     {"seed", required_argument, nullptr, 'e'},
                                     {"sayings", required_argument, nullptr, 'y'},
                                     {nullptr, 0, nullptr, 0}};
  static const option kCollection[] = {{"lines", required_argument, nullptr, 'l'},
                                       {"overlap", required_argument, nullptr, 'v'},
                                       kMessages[4],
                                       kMessages[5],
                                       kMessages[6]};
  Options o;
  optind = 2;
  for (int c;
       (c = getopt_long(argc, argv, "+o:", messages ? kMessages : kCollection, nullptr)) != -1;) {
    std::optional<std::uint64_t> n;
    if (c != 'o' && c != 'v' && c != '?') n = Number(optarg, c == 's' || c == 'k');
    bool ok = n.has_value();
    char* end = nullptr;
    switch (c) {
      case 's':
        o.size = n.value_or(0);
        break;
      case 'b':
        ok = ok && *n >= 1 && *n <= 4;
        o.shape.max_blocks = static_cast<int>(n.value_or(0));
        break;
      case 'k':
        ok = ok && *n > 0;
        o.shape.mark_every = n.value_or(0);
        break;
      case 'a':
        ok = ok && *n > 0;
        o.shape.all_new = n.value_or(0);
        break;
      case 'l':
        ok = ok && *n <= 100000000;
        o.lines = n.value_or(0);
        break;
      case 'e':
        o.seed = n.value_or(0);
        break;
      case 'y':
        ok = ok && *n > 0 && *n <= 1000000;
        o.sayings = n.value_or(0);
        break;
      case 'v':
        o.overlap = std::strtod(optarg, &end);
        ok = end != optarg && *end == '\0' && o.overlap >= 0 && o.overlap <= 1;
        break;
      case 'o':
        o.path = optarg;
        ok = true;
        break;
      default:
        return Usage("unknown flag or missing value");
    }
    if (!ok) return Usage("bad value");
  }
  if (optind != argc) return Usage("unknown argument");

  std::FILE* out = o.path ? std::fopen(o.path, "wb") : stdout;
  if (!out) {
    std::fprintf(stderr, "gen: cannot create %s: %s\n", o.path, std::strerror(errno));
    return 1;
  }
  std::setvbuf(out, nullptr, _IOFBF, 1 << 20);
  bool ok = messages ? WriteMessages(out, o) : WriteCollection(out, o);
  if (o.path ? std::fclose(out) != 0 : std::fflush(out) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "gen: writing failed: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}
