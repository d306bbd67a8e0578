// gen_messages.cc: writes a made-up message base text file for measuring
// the scanner. The same flags always give the same bytes.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/message_base.h"
#include "bench/options.h"
#include "bench/sayings.h"

namespace {

// Turns the flags into a size, a seed and a shape, then leaves the text itself to
// MessageBaseWriter. The tag pool is made from the seed and the sayings count alone, before any
// message, and is handed over to the writer. After the writing, main reads the writer's counts for
// a summary on stderr, so the data on standard output stays unmixed. Bad flags end with status 2,
// failures to create or write the output with 1.
constexpr char kUsage[] =
    "usage: gen_messages [--size SIZE] [--seed N] [--sayings N] [--blocks N]\n"
    "                    [--mark-every BYTES] [--all-new N] [--crlf] [-o FILE]\n"
    "  --size SIZE         stop after the message that reaches SIZE bytes, marks\n"
    "                      not counted; K, M, G are binary multiples (default 20M)\n"
    "  --seed N            the data set (default 1); a smaller size with the same\n"
    "                      seed gives the start of a larger base\n"
    "  --sayings N         distinct sayings the tag lines are drawn from (default\n"
    "                      4000); must match gen_collection's for --overlap to\n"
    "                      mean anything\n"
    "  --blocks N          most blocks of quote and reply text in a message, 1 to 4\n"
    "                      (default 4); fewer make short messages, more tag lines\n"
    "                      per MiB\n"
    "  --mark-every BYTES  an end-of-file mark (0x1A) in front of the first line\n"
    "                      that starts BYTES or more after the last mark (default\n"
    "                      none); the base keeps the lines it has without marks\n"
    "  --all-new N         exactly N tag lines, every one distinct and drawn from\n"
    "                      no pool, spread evenly over the base; the base grows\n"
    "                      past SIZE if it must to hold them (default: none)\n"
    "  --crlf              end lines in CR LF instead of the lone CR of message bases\n"
    "  -o FILE             write to FILE instead of standard output\n";

int Usage(const char* problem) {
  std::fprintf(stderr, "gen_messages: %s\n%s", problem, kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t size = 20ull << 20;
  std::uint64_t seed = 1;
  std::uint64_t sayings = 4000;
  // Flags that aren't given leave the shape's own defaults in place.
  bench::MessageBaseShape shape;
  const char* path = nullptr;

  std::vector<std::string_view> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    bool has_value = i + 1 < args.size();
    // The flags without a value are tested before has_value, so that they also work as the last
    // argument.
    if (arg == "--crlf") {
      shape.line_end = bench::LineEnd::kCarriageReturnLineFeed;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!has_value) {
      return Usage("unknown flag or missing value");
    } else if (arg == "--size") {
      // Moving i here uses up the value, and the loop's own step then lands on the next flag.
      auto v = bench::ParseSize(args[++i]);
      if (!v) return Usage("bad --size");
      size = *v;
    } else if (arg == "--seed") {
      auto v = bench::ParseCount(args[++i]);
      if (!v) return Usage("bad --seed");
      seed = *v;
    } else if (arg == "--sayings") {
      auto v = bench::ParseCount(args[++i]);
      // The upper limit also keeps the later cast of sayings to int in range.
      if (!v || *v == 0 || *v > 1000000) return Usage("bad --sayings");
      sayings = *v;
    } else if (arg == "--blocks") {
      auto v = bench::ParseCount(args[++i]);
      if (!v || *v < 1 || *v > 4) return Usage("bad --blocks");
      shape.max_blocks = static_cast<int>(*v);
    } else if (arg == "--mark-every") {
      auto v = bench::ParseSize(args[++i]);
      // Zero is refused because a mark_every of 0 stands for no marks, as the summary below shows;
      // leaving the flag out is the way to ask for that.
      if (!v || *v == 0) return Usage("bad --mark-every");
      shape.mark_every = *v;
    } else if (arg == "--all-new") {
      auto v = bench::ParseCount(args[++i]);
      if (!v || *v == 0) return Usage("bad --all-new");
      shape.all_new = *v;
    } else if (arg == "-o") {
      // args[i] is argv[i + 1], hence the extra 1; fopen needs the C string, not a view.
      path = argv[1 + ++i];
    } else {
      return Usage("unknown flag");
    }
  }

  // Opening waits until all flags have passed, since "wb" empties an existing file: a mistyped
  // flag leaves the old data alone. Binary mode keeps the CR and LF bytes as written on systems
  // that translate line ends.
  std::FILE* out = path ? std::fopen(path, "wb") : stdout;
  if (!out) {
    std::fprintf(stderr, "gen_messages: cannot create %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  std::vector<std::string> pool = bench::MakeTagPool(seed, static_cast<int>(sayings));
  // Taken before the move below, after which the size of pool can no longer be relied on for the
  // summary.
  std::size_t pool_size = pool.size();
  bench::MessageBaseWriter writer(out, seed, shape, std::move(pool));
  bool ok = writer.WriteUntil(size);
  // Closing can bring out a late write error, so it must come before ok is tested. It also runs
  // when WriteUntil has failed.
  if (path && std::fclose(out) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "gen_messages: writing failed: %s\n", std::strerror(errno));
    return 1;
  }
  const bench::MessageBaseCounts& c = writer.counts();
  std::fprintf(stderr,
               "gen_messages: %llu bytes, %llu messages, %llu lines, %llu tag lines "
               "%s %zu",
               static_cast<unsigned long long>(c.bytes),
               static_cast<unsigned long long>(c.messages),
               static_cast<unsigned long long>(c.lines),
               static_cast<unsigned long long>(c.tag_lines),
               shape.all_new > 0 ? "all new, quotes drawn from" : "drawn from", pool_size);
  // The summary line is still open here; the mark count joins it only when marks were asked for,
  // and the newline after it ends the line in both cases.
  if (shape.mark_every > 0) {
    std::fprintf(stderr, ", %llu marks", static_cast<unsigned long long>(c.marks));
  }
  std::fputc('\n', stderr);
  return 0;
}
