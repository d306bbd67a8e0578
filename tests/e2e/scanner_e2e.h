// scanner_e2e.h: what the scanner's end-to-end tests share: a fresh
// directory per test, running MOVRISKA.EXE there, the fixed screen texts, and
// a byte-level model of what the collection file must hold.
#ifndef TESTS_E2E_SCANNER_E2E_H_
#define TESTS_E2E_SCANNER_E2E_H_

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/pty_harness.h"

namespace e2e {

inline const std::string kScanner =
    std::string(MOVRI_BUILD_DIR) + "/MOVRISKA.EXE";
inline const std::string kCollectionName = "PESQUIN.TXT";

// Child setups for RunOptions::child_setup. StdinFromPipe: standard input
// is a pipe that a writer of its own fills with `source` and closes, as a
// shell's `printf ... |` would. FileSizeLimit: the files the run writes may
// grow to `limit` bytes (RLIMIT_FSIZE).
std::function<bool()> StdinFromPipe(std::string source);
std::function<bool()> FileSizeLimit(rlim_t limit);

// The banner block as the screen shows it (UTF-8) and as a new collection
// file starts (CP437 bytes, CR LF).
inline const std::string kBannerRow =
    std::string(23, ' ') + "Varnobelquist v2.0 by Oskavrindel";
std::string RuleRow();  // 23 spaces and 33 x U+2550
std::string
CollectionHeading();  // empty line, banner, rule of 0xCD, each + CR LF

// The progress bar row with the cells of `filled` columns (37..56) full.
std::string BarRow(const std::set<int>& filled);
// The columns whose cells show a full block on `row`.
std::set<int> FilledBarColumns(const RunResult& r, int row);

// The lines a scan picks out of a source, in order: lines end at CR, CR LF
// or a 0x1A, which is stepped over; each is looked at by its first 80
// bytes; a tag line has its first "..." at its first or second byte.
std::vector<std::string> TagLinesOf(std::string_view source);

// PESQUIN.TXT as the merge rule builds it, reread for every line. Run headers
// carry "DD/MM/YYYY" and "HH:MM:SS" in place of the date and the time; compare
// with NormalizeStamps() of the real file.
class CollectionModel {
 public:
  CollectionModel() = default;
  explicit CollectionModel(std::string existing)
      : bytes_(std::move(existing)), exists_(true) {}

  // One scanner run over `source`, shown as `shown_name` (CP437, upper case).
  // Returns the count the result line shows.
  int Scan(std::string_view source, std::string_view shown_name);
  const std::string& bytes() const { return bytes_; }
  // One line merged by the rule; true when it was appended.
  bool Merge(std::string_view text);

 private:
  std::string bytes_;
  bool exists_ = false;
};

// The run header record for a name, with the stamp placeholders, cut to 80.
std::string ModelHeader(std::string_view shown_name);
// Replaces the date and time of each run header in a collection by the
// placeholders, where they have the right shape. Returns how many it found.
int NormalizeStamps(std::string& collection);

// Checks the three timing rows starting at `row`: their labels, hh:mm:ss.cc
// values, and that the duration is the end minus the start.
void ExpectTimingReport(const RunResult& r, int row);

// The row that holds " N TagLines grabados!", or 0.
int ResultRow(const RunResult& r);

class ScannerTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.File(name); }
  void Write(const std::string& name, const std::string& bytes) const {
    ASSERT_TRUE(WriteFile(Path(name), bytes)) << name;
  }
  std::string Read(const std::string& name) const {
    return ReadFile(Path(name));
  }
  std::string Collection() const { return Read(kCollectionName); }
  bool CollectionExists() const;

  // Options for the scanner with `args`, in the test's directory.
  RunOptions Options(const std::vector<std::string>& args) const;
  RunResult Scan(const std::vector<std::string>& args) const {
    return RunProgram(Options(args));
  }
  // A run that must end normally: exit code 0, cursor shown again.
  RunResult ScanOk(const std::string& name) const;

  TempDir dir_;
};

}  // namespace e2e

#endif  // TESTS_E2E_SCANNER_E2E_H_
