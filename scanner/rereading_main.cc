// rereading_main.cc: the scanner with every merge done by rereading the
// collection, which the benchmark measures the indexed merge against.
#include "common/source_number.h"
#include "scanner/run.h"

MOVRI_SOURCE_NUMBER(14);

int main(int argc, char** argv) {
  scanner::RunOptions options;
  options.merge_by_rereading = true;
  return scanner::ScannerMain(argc, argv, options);
}
