// run.cc: the scanner's screens and run sequence.
#include "scanner/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/charset.h"
#include "common/clock.h"
#include "common/console.h"
#include "common/source_number.h"
#include "common/text.h"
#include "scanner/banner.h"
#include "scanner/collection.h"
#include "scanner/scan.h"
#include "scanner/timing.h"

MOVRI_SOURCE_NUMBER(1);

namespace scanner {
namespace {

// The form of the argument that is shown and stored: converted from the
// locale's charset to CP437, then upper-cased in ASCII.
std::string ShownName(std::string_view raw_argument) {
  return common::UpperText(common::LocaleToCp437(raw_argument));
}

void Line(common::Console& console, std::string_view text) {
  console.WriteText(common::ScreenText(text));
  console.LineEnd();
}

void ShowUsage(common::Console& console) {
  common::BannerBlock(console, kScannerBanner);
  Line(console, "");
  Line(console, "Modo de uso:");
  Line(console, "");
  Line(console, " MOVRISKA Archivo.Ext");
  Line(console, "");
  Line(console, " Archivo.Ext: Archivo donde se buscaran los TagLines");
  Line(console, "");
  Line(console, " Los TagLines encontrados se grabaran en el archivo PESQUIN.TXT");
}

void ShowMissingFile(common::Console& console, std::string_view shown_name) {
  common::BannerBlock(console, kScannerBanner);
  Line(console, "");
  Line(console, std::string(" El archivo ") + std::string(shown_name) + " no existe!");
}

void ShowIntro(common::Console& console, std::string_view shown_name) {
  common::BannerBlock(console, kScannerBanner);
  Line(console, "");
  Line(console, std::string(" Buscando TagLines en el archivo ") + std::string(shown_name) + "...");
  Line(console, "");
}

// A regular file that opens for reading, or a pipe or FIFO that may be read
// to its end; a device or a socket is no file to search.
bool Searchable(const std::string& argument) {
  struct stat st;
  if (argument.empty() || ::stat(argument.c_str(), &st) != 0) return false;
  if (S_ISREG(st.st_mode)) return common::FileExists(argument);
  // Opening a FIFO to try it would let a waiting writer in, and closing it
  // again would cut that writer off: its permission is all that is looked
  // at until the scan opens it for good.
  return S_ISFIFO(st.st_mode) &&
         ::faccessat(AT_FDCWD, argument.c_str(), R_OK, AT_EACCESS) == 0;
}

}  // namespace

int RunScanner(const std::vector<std::string>& args, common::Console& console,
               const RunOptions& options) {
  if (args.size() != 1) {
    ShowUsage(console);
    return kExitUsage;
  }
  const std::string& argument = args[0];
  const std::string shown_name = ShownName(argument);
  if (!Searchable(argument)) {
    ShowMissingFile(console, shown_name);
    return kExitUsage;
  }
  console.HideCursor();
  ShowIntro(console, shown_name);
  common::TimeOfDay start = common::CaptureClock();

  Collection::Options collection_options;
  collection_options.merge_by_rereading = options.merge_by_rereading;
  Collection collection(collection_options);
  std::int64_t appended = ScanFile(console, argument, shown_name, collection);

  console.LineEnd();
  console.LineEnd();
  Line(console, std::string(" ")
                    .append(std::to_string(appended - 1))
                    .append(" TagLines grabados!"));
  common::TimeOfDay end = common::CaptureClock();
  PrintTimeReport(console, start, end);
  console.ShowCursor();
  return kExitDone;
}

}  // namespace scanner
