// scan.h: the scan of one file: its lines are read from start to end, the
// progress bar shows how far it has got, and tag lines go to the batch.
#ifndef SCANNER_SCAN_H_
#define SCANNER_SCAN_H_

#include <cstdint>
#include <string_view>

#include "common/text_file.h"
#include "scanner/batch.h"
#include "scanner/progress_bar.h"
#include "scanner/read_ahead.h"
#include "scanner/tag_rule.h"

namespace common {
class Console;
}

namespace scanner {

// Scans the file named by the argument (opened as given) and merges its tag
// lines into the collection under a ScanHeader naming `shown_name`.
// Returns the count of records appended, the ScanHeader included.
// `skip_plain_lines` lets runs of lines that leave no trace be skipped
// many at a time; off, every line gets its own pass. A file bigger than
// the buffer is read ahead by a thread in buffers of `read_ahead_bytes`
// (0: read as it is scanned). All give the same screen, collection and
// count.
std::int64_t ScanFile(
    common::Console& console, std::string_view argument,
    std::string_view shown_name, Collection& collection,
    std::size_t buffer_size = common::TextFile::kDefaultBufferSize,
    bool skip_plain_lines = true,
    std::size_t read_ahead_bytes = ReadAhead::kDefaultBufferBytes);

}  // namespace scanner

#endif  // SCANNER_SCAN_H_
