// scan.h: the scan of one file: its lines are read from start to end, the
// progress bar shows how far it has got, and tag lines go to the batch.
#ifndef SCANNER_SCAN_H_
#define SCANNER_SCAN_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/short_string.h"
#include "common/text_file.h"
#include "scanner/batch.h"

namespace common {
class Console;
}

namespace scanner {

inline constexpr int kBarCells = 20;
inline constexpr char kShadedCell = static_cast<char>(0xB1);
inline constexpr char kFilledCell = static_cast<char>(0xDB);

// True when the first "..." of the line starts at its first or second byte.
bool IsTagLine(std::string_view line);
// The bar column of a percentage from 0 to 100 (37 to 56); 0 for others.
int ProgressColumn(std::int64_t percent);
// position * 100 div size, exact for every 64-bit size. REQUIRES: size > 0.
std::int64_t Percent(std::int64_t position, std::int64_t size);

struct ScanState {
  common::TextFile source;
  std::int64_t size = 0;
  std::int64_t position = 0;
  std::optional<std::int64_t> previous;
  int bar_row = 0;
  common::LineText line;
  TagBatch batch;
};

// Scans the file named by the argument (opened as given) and merges its tag
// lines into the collection under a ScanHeader naming `shown_name`.
// Returns the count of records appended, the ScanHeader included.
// `pass_plain_lines` lets runs of lines that leave no trace be passed over
// many at a time; off, every line gets its own pass. Both give the same
// screen, collection and count.
std::int64_t ScanFile(common::Console& console, std::string_view argument,
                      std::string_view shown_name, Collection& collection,
                      std::size_t buffer_size = common::TextFile::kDefaultBufferSize,
                      bool pass_plain_lines = true);

}  // namespace scanner

#endif  // SCANNER_SCAN_H_
