// scanner_e2e_support.cc: the shared pieces of the scanner's end-to-end tests.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "tests/e2e/scanner_e2e.h"

namespace e2e {

std::function<bool()> StdinFromPipe(std::string source) {
  return [source = std::move(source)] {
    int p[2];
    if (::pipe(p) != 0) return false;
    // The writer is a process of its own because a pipe holds only a limited amount: writing a
    // large source from here would block before the program that reads it has started.
    if (::fork() == 0) {
      ::close(p[0]);
      (void)!::write(p[1], source.data(), source.size());
      ::_exit(0);
    }
    ::close(p[1]);
    // The write end is closed by now, since a reader that keeps one open itself never sees end of
    // file.
    return ::dup2(p[0], 0) == 0;
  };
}

std::function<bool()> FileSizeLimit(rlim_t limit) {
  return [limit] {
    // Soft and hard limit are set alike, so an unprivileged run cannot raise its own limit again.
    const rlimit size = {limit, limit};
    return ::setrlimit(RLIMIT_FSIZE, &size) == 0;
  };
}
namespace {

constexpr char kEndMark = '\x1A';
constexpr size_t kAppendWindow = 128;
const std::string kFullBlock = "\u2588";
const std::string kShade = "\u2592";
// 21 characters, exactly as long as a real stamp, so replacing one by the other moves no other
// byte and sizes stay comparable.
const std::string kStampPlaceholder = "DD/MM/YYYY - HH:MM:SS";
const std::string kScanedFile = " - Scaned File: ";

std::string Repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

bool IsTag(std::string_view line) {
  size_t at = line.find("...");
  return at == 0 || at == 1;
}

// Bytes [begin, end) of a line: up to a CR or an end mark, then past the CR
// and an LF right after it. Returns where the next line starts.
size_t LineEnd(std::string_view text, size_t begin, size_t* end) {
  size_t pos = begin;
  while (pos < text.size() && text[pos] != '\r' && text[pos] != kEndMark) ++pos;
  *end = pos;
  if (pos < text.size() && text[pos] == '\r') {
    ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
  }
  // At an end mark this is the position of the mark itself, possibly equal to begin. Callers have
  // to stop or step over it, or they would loop forever.
  return pos;
}

bool Digits(std::string_view text, size_t at, size_t count) {
  for (size_t i = at; i < at + count; ++i)
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
      return false;
  return true;
}

// "dd/mm/yyyy - hh:mm:ss" at `at`.
bool IsStamp(std::string_view text, size_t at) {
  // Only the shape is checked, so 99/99/9999 passes. The separators are indexed directly; the
  // caller passes a position with 21 bytes before a match, which keeps them in range.
  return Digits(text, at, 2) && text[at + 2] == '/' &&
         Digits(text, at + 3, 2) && text[at + 5] == '/' &&
         Digits(text, at + 6, 4) && text.substr(at + 10, 3) == " - " &&
         Digits(text, at + 13, 2) && text[at + 15] == ':' &&
         Digits(text, at + 16, 2) && text[at + 18] == ':' &&
         Digits(text, at + 19, 2);
}

struct Clock {
  int hour, minute, second, hundredths;
};

bool ParseClock(const std::string& text, Clock* clock) {
  if (text.size() != 11) return false;
  // sscanf alone would take blanks or signs as part of a number, hence the digit checks after it.
  // The length test above keeps the fixed indices in range.
  return std::sscanf(text.c_str(), "%2d:%2d:%2d.%2d", &clock->hour,
                     &clock->minute, &clock->second, &clock->hundredths) == 4 &&
         text[2] == ':' && text[5] == ':' && text[8] == '.' &&
         Digits(text, 0, 2) && Digits(text, 3, 2) && Digits(text, 6, 2) &&
         Digits(text, 9, 2);
}

}  // namespace

std::string RuleRow() { return std::string(23, ' ') + Repeat("\u2550", 33); }

std::string CollectionHeading() {
  return "\r\n" + kBannerRow + "\r\n" + std::string(23, ' ') +
         std::string(33, '\xCD') + "\r\n";
}

// The text before the bar is 36 characters wide, which puts the first cell in column 37. Columns
// outside 37..56 in the set are ignored.
std::string BarRow(const std::set<int>& filled) {
  std::string row = " Total revisado del archivo:     0% ";
  for (int col = 37; col <= 56; ++col)
    row += filled.count(col) ? kFullBlock : kShade;
  return row + " 100%";
}

std::set<int> FilledBarColumns(const RunResult& r, int row) {
  std::set<int> filled;
  // Looks at the whole row, so a full block outside the bar shows up in a comparison too.
  for (int col = 1; col <= kColumns; ++col)
    if (r.CellText(row, col) == kFullBlock) filled.insert(col);
  return filled;
}

std::vector<std::string> TagLinesOf(std::string_view source) {
  std::vector<std::string> tags;
  size_t pos = 0;
  while (pos < source.size()) {
    if (source[pos] == kEndMark) {  // the scan steps over the mark
      ++pos;
      continue;
    }
    size_t end;
    size_t next = LineEnd(source, pos, &end);
    // Only the stored text is cut; next comes from the full line, so the tail of a long line is
    // skipped and not taken for a line.
    std::string_view line = source.substr(pos, std::min<size_t>(end - pos, 80));
    if (IsTag(line)) tags.emplace_back(line);
    pos = next;
  }
  return tags;
}

std::string ModelHeader(std::string_view shown_name) {
  std::string header = "\r\n" + kStampPlaceholder + kScanedFile +
                       std::string(shown_name) + "\r\n";
  // Stamp, label and leading CR LF take 39 bytes, so a name of up to 39 keeps its closing CR LF; a
  // longer one loses it to the cut.
  return header.substr(0, 80);
}

int CollectionModel::Scan(std::string_view source,
                          std::string_view shown_name) {
  int appended = Merge(ModelHeader(shown_name)) ? 1 : 0;
  for (const std::string& tag : TagLinesOf(source))
    appended += Merge(tag) ? 1 : 0;
  // The header starts with CR LF and so never equals a reread line: it is appended each time, and
  // its 1 is taken off again. A tag repeated in the source counts once.
  return appended - 1;
}

bool CollectionModel::Merge(std::string_view text) {
  if (!exists_) {
    bytes_ = CollectionHeading();
    exists_ = true;
  }
  // Reread everything up to the first end mark, lines cut to 255 bytes.
  bool found = false;
  size_t pos = 0;
  while (pos < bytes_.size() && bytes_[pos] != kEndMark) {
    size_t end;
    size_t next = LineEnd(bytes_, pos, &end);
    // Lines are compared whole: a stored line that merely begins with the text is no match.
    if (std::string_view(bytes_).substr(
            pos, std::min<size_t>(end - pos, 255)) == text)
      found = true;
    pos = next;
  }
  // Appending cuts the file at an end mark among its last 128 bytes.
  size_t window =
      bytes_.size() > kAppendWindow ? bytes_.size() - kAppendWindow : 0;
  // In a file of 300 bytes the search starts at 172: a mark at 200 cuts the file there, one at 100
  // stays. Lines appended behind a mark that stays are not seen by the reread above, so they are
  // appended again.
  size_t mark = bytes_.find(kEndMark, window);
  if (mark != std::string::npos) bytes_.resize(mark);
  // Comes after the cut, because a line already present still shortens the file.
  if (found) return false;
  bytes_ += std::string(text) + "\r\n";
  return true;
}

int NormalizeStamps(std::string& collection) {
  int count = 0;
  for (size_t at = collection.find(kScanedFile); at != std::string::npos;
       at = collection.find(kScanedFile, at + 1)) {
    // The stamp's 21 bytes and the CR LF before them make 23; the size test keeps the unsigned
    // subtraction from wrapping.
    if (at < 23 || collection.compare(at - 23, 2, "\r\n") != 0) continue;
    if (!IsStamp(collection, at - 21)) continue;
    collection.replace(at - 21, kStampPlaceholder.size(), kStampPlaceholder);
    ++count;
  }
  return count;
}

void ExpectTimingReport(const RunResult& r, int row) {
  const std::string labels[] = {
      " Comienzo de busqueda:  ", " Fin de busqueda:       ",
      " Duracion de busqueda:  "};
  Clock clocks[3];
  for (int i = 0; i < 3; ++i) {
    std::string text = r.Row(row + i);
    ASSERT_EQ(labels[i], text.substr(0, 24)) << "row " << row + i << "\n"
                                             << r.Describe();
    ASSERT_TRUE(ParseClock(text.substr(24), &clocks[i]))
        << "row " << row + i << ": [" << text << "]\n"
        << r.Describe();
    EXPECT_LT(clocks[i].hour, 24);
    EXPECT_LT(clocks[i].minute, 60);
    EXPECT_LT(clocks[i].second, 60);
  }
  auto hundredths = [](const Clock& c) {
    return ((c.hour * 60 + c.minute) * 60 + c.second) * 100 + c.hundredths;
  };
  constexpr int kDay = 24 * 60 * 60 * 100;
  // Adding a day before the modulo covers a run across midnight: 23:59:59.50 to 00:00:00.25 gives
  // 25 - 8639950 + 8640000 = 75 hundredths.
  int elapsed = (hundredths(clocks[1]) - hundredths(clocks[0]) + kDay) % kDay;
  EXPECT_EQ(elapsed, hundredths(clocks[2])) << r.Describe();
}

int ResultRow(const RunResult& r) {
  for (int row = 1; row <= kRows; ++row) {
    std::string text = r.Row(row);
    // The ending is 19 characters long, so more than 20 leaves room for the blank and at least one
    // digit.
    if (text.size() > 20 && text.ends_with(" TagLines grabados!")) return row;
  }
  return 0;
}

bool ScannerTest::CollectionExists() const {
  struct stat st;
  return ::stat(Path(kCollectionName).c_str(), &st) == 0;
}

RunOptions ScannerTest::Options(const std::vector<std::string>& args) const {
  RunOptions options;
  options.argv = {kScanner};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.cwd = dir_.path();
  return options;
}

RunResult ScannerTest::ScanOk(const std::string& name) const {
  RunResult r = Scan({name});
  // EXPECT, since gtest's ASSERT macros need a function returning void; the caller gets the result
  // even after a failure.
  EXPECT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
  EXPECT_TRUE(r.cursor_visible) << r.Describe();
  return r;
}

}  // namespace e2e
