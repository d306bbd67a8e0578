// scanner_corpus_e2e_test.cc: real message texts and tag-line lists, kept
// beside the repository (never in it), scanned one after another into one
// collection: every count and every byte must be what the merge rule gives.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/text.h"
#include "tests/e2e/scanner_e2e.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Feeds the same files in the same order to the program and to CollectionModel, so that both
// collections grow in step. After each run the count on the screen must match what the model's
// Scan returned, and at the end the collected bytes are compared with the stamps normalized. With
// no corpus directory, or no usable file in it, the test is skipped.
class ScannerCorpus : public ScannerTest {};

TEST_F(ScannerCorpus, RealFilesMergeIntoOneCollectionAsTheRuleSays) {
  const fs::path corpus =
      fs::path(MOVRI_SOURCE_DIR).parent_path() / "shared" / "corpus";
  std::error_code error;
  if (!fs::is_directory(corpus, error))
    GTEST_SKIP() << "no corpus at " << corpus;

  std::vector<std::string> files;
  for (const fs::directory_entry& entry :
       fs::recursive_directory_iterator(corpus, error)) {
    if (entry.is_regular_file() && entry.path().extension() != ".md")
      files.push_back(fs::canonical(entry.path()).string());
  }
  // Directory iteration has no defined order, and a tag line is stored under the first file that
  // holds it, so sorting keeps the result repeatable.
  std::sort(files.begin(), files.end());
  if (files.empty()) GTEST_SKIP() << "the corpus at " << corpus << " is empty";

  CollectionModel model;
  int total = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    int expected = model.Scan(ReadFile(file), common::UpperText(file));
    total += expected;
    RunResult r = Scan({file});
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
    // A row of 0 means no result line was found; it must be ruled out before row - 2 is used to
    // locate the bar.
    int row = ResultRow(r);
    ASSERT_NE(0, row) << r.Describe();
    EXPECT_EQ(std::string(" ").append(std::to_string(expected)).append(" TagLines grabados!"),
              r.Row(row));
    EXPECT_EQ(FilledBarColumns(r, row - 2).count(56), 1u)
        << "the last pass fills the 100% cell";
  }
  EXPECT_GT(total, 100) << "the corpus should hold real tag lines";
  std::string collection = Collection();
  // One run header per file is expected. NormalizeStamps also rewrites the stamps in place, so it
  // has to come before the comparison with the model.
  EXPECT_EQ(static_cast<int>(files.size()), NormalizeStamps(collection));
  EXPECT_TRUE(collection == model.bytes())
      << "the collection differs from the rule's; first "
         "difference at byte "
      << std::distance(collection.begin(),
                       std::mismatch(collection.begin(), collection.end(),
                                     model.bytes().begin(), model.bytes().end())
                           .first);
}

}  // namespace
}  // namespace e2e
