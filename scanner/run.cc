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

// The path by which the file open as `fd` is opened again, by the kernel's
// own link to it rather than by any name it has in a directory.
std::string ThroughDescriptor(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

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

// A regular file that may be read, or a pipe or FIFO that may be read to
// its end; a device or a socket is no file to search. Links are followed
// only as common/trusted_path allows, and a FIFO only of the user or of root
// is read: in a directory others may write, anyone could plant a link to
// the user's private files or a FIFO that never ends. The file is opened
// once, as itself (O_PATH: a FIFO is not opened for reading, which would
// let a waiting writer in), judged on that descriptor, and the scan reads
// it through that descriptor: no name is looked up a second time, so
// nothing swapped in meanwhile is what is read. Not valid when the file is
// not to be searched.
common::UniqueFd OpenSearchable(const std::string& argument) {
  if (argument.empty()) return common::UniqueFd();
  int error = 0;
  bool refused = false;
  common::UniqueFd fd = common::OpenTrusted(argument, O_PATH, &error, &refused);
  // Too few descriptors to look is the shortage, not a missing file.
  if (!fd.valid() && (error == EMFILE || error == ENFILE || error == ENOMEM)) {
    common::Fail(common::FailureNumberFor(error), std::source_location::current());
  }
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return common::UniqueFd();
  if (S_ISFIFO(st.st_mode) && !common::OwnedByUserOrRoot(st.st_uid)) return common::UniqueFd();
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) return common::UniqueFd();
  if (::faccessat(AT_FDCWD, ThroughDescriptor(fd.get()).c_str(), R_OK, AT_EACCESS) != 0)
    return common::UniqueFd();
  return fd;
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
    // A redraw the terminal needs (a new width, a return to the
    // foreground) is made first, from the run's own place.
    console.WriteText("");
    const int row = console.CursorRow();
    if (row < 2) return;
    console.WriteTextAt(1, row - 1, text);
    *shown = text.size();
  };
  waiting.over = [&console, shown] {
    if (*shown == 0) return;
    console.WriteText("");
    console.WriteTextAt(1, console.CursorRow() - 1, std::string(*shown, ' '));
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
  // Set up before the file to scan is opened and held, as when that file
  // was only looked at by name here: under a low `ulimit -n` this set-up
  // has as many descriptors as it had.
  Collection::Options collection_options;
  collection_options.merge_by_rereading = options.merge_by_rereading;
  collection_options.lock_waiting = WaitingOn(console);
  Collection collection(collection_options);
  common::UniqueFd source = OpenSearchable(argument);
  if (!source.valid()) {
    ShowMissingFile(console, shown_name);
    return kExitUsage;
  }
  // The bar hides the cursor in any case, once the text is all there.
  if (!FedThroughStandardInput(argument)) console.HideCursor();
  ShowIntro(console, shown_name);
  common::TimeOfDay start = common::CaptureClock();

  // The checked descriptor is let go as soon as the scan is over, or
  // stopped: a run short of descriptors has one more for what follows.
  std::int64_t appended = [&] {
    const common::UniqueFd checked = std::move(source);
    return ScanFile(console, ThroughDescriptor(checked.get()), shown_name, collection);
  }();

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
