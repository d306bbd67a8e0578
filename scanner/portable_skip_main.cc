// portable_skip_main.cc: the scanner with the skip over plain lines made
// by the portable block code, whatever the processor has, which the
// benchmark sets against the vector code the scanner picks (the code every
// build for a processor without it gets).
#include "common/source_number.h"
#include "scanner/plain_lines.h"
#include "scanner/run.h"

MOVRI_SOURCE_NUMBER(16);

int main(int argc, char** argv) {
  scanner::UseBlockCode(scanner::BlockCode::kPortable);
  return scanner::ScannerMain(argc, argv, scanner::RunOptions{});
}
