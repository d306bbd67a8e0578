// scanner_write_limit_e2e_test.cc: a file size limit reached while the
// scanner appends to the collection.
#include <sys/resource.h>

#include <string>

#include "tests/e2e/scanner_e2e.h"

namespace e2e {
namespace {

class ScannerWriteLimit : public ScannerTest {};

// The limit falls inside a record or exactly where the old collection ends:
// either way the run ends with failure 101 and its line, and the collection
// keeps its old bytes, with no part of a record behind them.
TEST_F(ScannerWriteLimit, FileSizeLimitEndsWithFailure101AndWholeRecords) {
  struct Case {
    const char* what;
    rlim_t limit;  // bytes
  };
  const std::string old_collection = std::string(4094, 'x') + "\r\n";
  const Case cases[] = {
      {"limit inside the first record", old_collection.size() + 10},
      {"limit where the collection ends", old_collection.size()},
  };
  Write("MSG.TXT", "Hola.\r\n\r\n... Una linea de despedida.\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(kCollectionName, old_collection);
    RunOptions options = Options({"MSG.TXT"});
    options.stdout_path = Path("stdout.txt");
    const rlim_t limit = c.limit;
    options.child_setup = FileSizeLimit(limit);
    RunResult r = RunProgram(options);
    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(101, r.exit_code) << r.Describe();
    EXPECT_TRUE(r.stdout_text.starts_with("Runtime error 101 at "))
        << r.stdout_text;
    EXPECT_TRUE(r.cursor_visible);
    EXPECT_EQ(old_collection, Collection());
  }
}

}  // namespace
}  // namespace e2e
