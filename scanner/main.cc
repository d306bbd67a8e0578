// main.cc: the scanner's entry: argv in, exit code out.
#include "scanner/run.h"

int main(int argc, char** argv) { return scanner::ScannerMain(argc, argv, {}); }
