// run.cc: the scanner's screens and run sequence.
#include "scanner/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <new>
#include <source_location>
#include <string>

#include "common/charset.h"
#include "common/clock.h"
#include "common/console.h"
#include "common/failure.h"
#include "common/io.h"
#include "common/self_check.h"
#include "common/source_number.h"
#include "common/text.h"
#include "common/trusted_path.h"
#include "common/unique_fd.h"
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
  return common::ShownFileName(raw_argument);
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
// to its end; a device or a socket is no file to search. Links are followed
// only as common/trusted_path allows, and a FIFO only of the user or of root
// is read: in a directory others may write, anyone could plant a link to
// the user's private files or a FIFO that never ends.
bool Searchable(const std::string& argument) {
  common::TrustedPlace place = common::ResolveTrusted(argument);
  // Too few descriptors to look is the shortage, not a missing file.
  if (place.error == EMFILE || place.error == ENFILE || place.error == ENOMEM) {
    common::Fail(common::FailureNumberFor(place.error), std::source_location::current());
  }
  if (argument.empty() || place.refused || place.error != 0) return false;
  const int dir = place.directory.get();
  const char* leaf = place.name.c_str();
  const int follow = place.kernel_link ? 0 : AT_SYMLINK_NOFOLLOW;
  struct stat st;
  if (::fstatat(dir, leaf, &st, follow) != 0) return false;
  if (S_ISFIFO(st.st_mode) && !common::OwnedByUserOrRoot(st.st_uid)) return false;
  // Opening a FIFO to try it would let a waiting writer in, and closing it
  // again would cut that writer off: its permission is all that is looked
  // at until the scan opens it for good.
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) return false;
  return ::faccessat(dir, leaf, R_OK, AT_EACCESS | (place.kernel_link ? 0 : AT_SYMLINK_NOFOLLOW)) == 0;
}

// True when the file to scan is the run's standard input and that is a pipe
// (`cat | MOVRISKA.EXE /dev/stdin`): the keyboard may be what feeds it, and
// the user then types with the cursor shown until the pipe has ended.
bool FedThroughStandardInput(const std::string& argument) {
  struct stat named, input;
  return ::fstat(STDIN_FILENO, &input) == 0 && S_ISFIFO(input.st_mode) &&
         ::stat(argument.c_str(), &named) == 0 && named.st_dev == input.st_dev &&
         named.st_ino == input.st_ino;
}

// How long a run with no terminal waits for a lock someone else holds: no
// one is there to end the wait.
constexpr auto kUnseenLockWait = std::chrono::minutes(3);

bool HasTerminal() {
  common::UniqueFd tty(::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC));
  return tty.valid();
}

// Says, while a lock someone else holds keeps the run waiting, who holds
// it: on a terminal in the empty row above the progress bar, cleared once
// the wait is over; with plain rows on standard error at once.
LockWaiting WaitingOn(common::Console& console) {
  LockWaiting waiting;
  if (!HasTerminal()) waiting.limit = kUnseenLockWait;
  auto shown = std::make_shared<std::size_t>(0);
  waiting.announce = [&console, shown](const std::string& holder) {
    std::string text = std::string(" ") + std::string(kCollectionName) +
                       " esta bloqueado por " +
                       (holder.empty() ? std::string("otro proceso") : holder) +
                       ", esperando...";
    if (text.size() > common::Console::kColumns - 1)
      text.resize(common::Console::kColumns - 1);
    if (console.plain()) {
      console.Flush();  // the rows complete so far come first
      (void)common::WriteAll(STDERR_FILENO, text + "\n");
      return;
    }
    const int row = console.CursorRow(), column = console.CursorColumn();
    if (row < 2) return;
    console.MoveCursor(1, row - 1);
    console.WriteText(text);
    console.MoveCursor(column, row);
    console.Flush();
    *shown = text.size();
  };
  waiting.over = [&console, shown] {
    if (*shown == 0) return;
    const int row = console.CursorRow(), column = console.CursorColumn();
    console.MoveCursor(1, row - 1);
    console.WriteText(std::string(*shown, ' '));
    console.MoveCursor(column, row);
    console.Flush();
    *shown = 0;
  };
  return waiting;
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
  // The bar hides the cursor in any case, once the text is all there.
  if (!FedThroughStandardInput(argument)) console.HideCursor();
  ShowIntro(console, shown_name);
  common::TimeOfDay start = common::CaptureClock();

  Collection::Options collection_options;
  collection_options.merge_by_rereading = options.merge_by_rereading;
  collection_options.lock_waiting = WaitingOn(console);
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

int ScannerMain(int argc, char** argv, const RunOptions& options,
                std::source_location entry) {
  // A file-size limit and a closed output are failures the run reports
  // through its write calls (EFBIG, EPIPE), not reasons to die unheard.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  // First, while every file descriptor is still free.
  const common::SelfCheck self_check = common::CheckThisProgram();
  if (self_check.verdict == common::SelfCheck::Verdict::kChanged) {
    return common::kSelfCheckFailedExitCode;
  }
  common::InstallSignalHandlers();
  std::vector<std::string> args(argv + 1, argv + argc);
  common::Console& console = common::Console::ForThisProcess();
  console.SilenceKeys();
  try {
    if (self_check.verdict == common::SelfCheck::Verdict::kNotRead) {
      common::Fail(common::FailureNumberFor(self_check.error), entry);
    }
    int code = RunScanner(args, console, options);
    console.WriteOut();
    return code;
  } catch (const common::FailureStop& stop) {
    return common::EndWithFailure(console, stop);
  } catch (const common::UserBreak&) {
    return common::EndWithBreak(console);
  } catch (const std::bad_alloc&) {
    return common::EndWithFailure(console, {common::kFailureNoMemory});
  }
}

}  // namespace scanner
