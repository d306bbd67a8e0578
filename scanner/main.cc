// main.cc: the scanner's entry: argv in, exit code out.
#include "common/source_number.h"
#include "scanner/run.h"

MOVRI_SOURCE_NUMBER(10);

int main(int argc, char** argv) { return scanner::ScannerMain(argc, argv, {}); }
