// skip_choice.cc: the scan of one file with a chosen way of skipping plain
// lines, so that the benchmark can set the codes against each other on one
// machine: "none" (every line its own pass), "portable" (the plain C++
// block code every build without vector code gets), a vector code by name,
// or "best" (what the scanner itself picks). Merges into PESQUIN.TXT as the
// scanner does and shows its plain rows, with no integrity check or signal
// handling; exit code 0, or the failure number.
//
//   skip_choice CODE FILE
//   skip_choice --codes     # the codes this machine can run, the best last
#include <cstdio>
#include <string>
#include <string_view>

#include "common/console.h"
#include "common/failure.h"
#include "common/text.h"
#include "scanner/collection.h"
#include "scanner/plain_lines.h"
#include "scanner/scan.h"

namespace {

std::string_view NameOf(scanner::BlockCode code) {
  switch (code) {
    case scanner::BlockCode::kPortable: return "portable";
    case scanner::BlockCode::kSse2: return "sse2";
    case scanner::BlockCode::kAvx2: return "avx2";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--codes") {
    for (scanner::BlockCode code : scanner::UsableBlockCodes()) {
      std::printf("%.*s\n", static_cast<int>(NameOf(code).size()), NameOf(code).data());
    }
    return 0;
  }
  std::string_view wanted = argc == 3 ? argv[1] : "";
  bool skip = wanted != "none", found = !skip || wanted == "best";
  for (scanner::BlockCode code : scanner::UsableBlockCodes()) {
    if (NameOf(code) == wanted) scanner::UseBlockCode(code), found = true;
  }
  if (!found) {
    std::fprintf(stderr, "usage: skip_choice none|best|CODE FILE; this machine's codes:");
    for (scanner::BlockCode code : scanner::UsableBlockCodes()) {
      std::fprintf(stderr, " %.*s", static_cast<int>(NameOf(code).size()), NameOf(code).data());
    }
    std::fprintf(stderr, "\n");
    return 2;
  }
  common::Console& console = common::Console::ForThisProcess();
  try {
    scanner::Collection collection;
    std::int64_t appended = scanner::ScanFile(console, argv[2], common::UpperText(argv[2]),
                                              collection, common::TextFile::kDefaultBufferSize,
                                              skip);
    console.WriteOut();
    std::fprintf(stderr, "\n %lld TagLines grabados!\n", static_cast<long long>(appended - 1));
    return 0;
  } catch (const common::FailureStop& stop) {
    return common::EndWithFailure(console, stop);
  }
}
