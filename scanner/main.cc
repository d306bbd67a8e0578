// main.cc: the scanner's entry: argv in, exit code out.
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "common/source_number.h"
#include "scanner/run.h"

MOVRI_SOURCE_NUMBER(10);

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // The threads that read a big file in parts never allocate, so one heap
  // serves them all: else each has a heap of its own mapped at its first
  // free, when it ends, and those mappings hold up the others' page faults
  // while a pass ends.
  mallopt(M_ARENA_MAX, 1);
#endif
  return scanner::ScannerMain(argc, argv, {});
}
