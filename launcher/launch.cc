// launch.cc: the launcher's screens, its search loop and the scanner runs.
#include "launcher/launch.h"

#include <signal.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <source_location>
#include <string>

#include "common/charset.h"
#include "common/failure.h"
#include "common/held_signals.h"
#include "common/signals.h"
#include "common/source_number.h"
#include "common/text.h"
#include "launcher/banner.h"
#include "launcher/match_search.h"
#include "launcher/running_child.h"
#include "launcher/scanner_file.h"

MOVRI_SOURCE_NUMBER(9);

namespace launcher {
namespace {

constexpr std::string_view kUsageLines[] = {
    "",
    "Patch para poder buscar TagLines en varios archivos a la vez",
    "",
    "Sintaxis:",
    "",
    " MOVRIPEL.EXE ?/Comodines.?/Comodines",
    "",
    "Ej:  MOVRIPEL.EXE *.JDT",
    "     MOVRIPEL.EXE TAG*.*",
};

constexpr std::string_view kMissingScannerLine =
    " Se requiere que el archivo MOVRISKA.EXE este en el mismo directorio";

void WriteLine(common::Console& console, std::string_view text) {
  console.WriteText(text);
  console.LineEnd();
}

// While it lives, SIGINT is ignored: a Ctrl-C on the terminal reaches the
// whole foreground group, and it is meant for the running scan only.
class IgnoredInterrupts {
 public:
  IgnoredInterrupts() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &saved_);
  }
  ~IgnoredInterrupts() { ::sigaction(SIGINT, &saved_, nullptr); }
  IgnoredInterrupts(const IgnoredInterrupts&) = delete;
  IgnoredInterrupts& operator=(const IgnoredInterrupts&) = delete;

 private:
  struct sigaction saved_;
};

// Why the scanner's file is not run, after the empty line.
constexpr std::string_view kOthersLinkLine =
    " El archivo MOVRISKA.EXE es un enlace de otro usuario: no se ejecuta";
constexpr std::string_view kOthersFileLine =
    " El archivo MOVRISKA.EXE es de otro usuario: no se ejecuta";
constexpr std::string_view kWritableByAllLine =
    " El archivo MOVRISKA.EXE lo puede modificar cualquiera: no se ejecuta";
constexpr std::string_view kWritableByGroupLine =
    " El archivo MOVRISKA.EXE lo puede modificar su grupo: no se ejecuta";
constexpr std::string_view kNotTheScannerLine =
    " El archivo MOVRISKA.EXE no es el buscador de TagLines: no se ejecuta";

// Why a scanner run could not start, in a few words.
std::string StartFailureReason(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return "sin permiso de ejecucion";
    case ENOEXEC:
      return "no es un programa de este sistema";
    case ENOENT:
      return "falta el programa que lo interpreta";
    case ENOMEM:
      return "falta memoria";
    case EAGAIN:
      return "demasiados procesos";
    case ETXTBSY:
      return "esta abierto para escritura";
    case E2BIG:
      return "argumentos demasiado largos";
    default:
      return "error del sistema " + std::to_string(error);
  }
}

// A shortage that may be over a moment later.
bool Transient(int error) { return error == EAGAIN || error == ENOMEM; }

void Pause() {
  timespec pause{0, 100 * 1000 * 1000};
  ::nanosleep(&pause, nullptr);
}

// How the runs of a batch went so far.
struct BatchOutcome {
  bool all_started = true;
  bool any_failed = false;  // a run that ended with a failure stop
};

// One scanner run for every match of the pattern, in directory order.
void LaunchMatches(std::string_view pattern, const ScannerFile& scanner,
                   common::Console& console, BatchOutcome& outcome) {
  MatchSearch search(pattern);
  while (const char* match = search.Next()) {
    const std::string path = search.PathOf(match);
    const char* name = path.c_str();
    // What the launcher has shown must stand before the scanner's screens.
    console.WriteOut();
    ScanOutcome run = SpawnScanner(scanner, name);
    if (Transient(run.start_error)) {
      Pause();
      run = SpawnScanner(scanner, name);
    }
    if (run.failed) outcome.any_failed = true;
    if (run.start_error == 0) continue;
    outcome.all_started = false;
    WriteLine(console, "");
    WriteLine(console, " MOVRISKA.EXE no se pudo ejecutar para " +
                           common::ShownFileName(name) + ": " +
                           StartFailureReason(run.start_error));
    console.WriteOut();
  }
}

// The screen for a scanner's file that is not run; false when it is run.
bool RefusedScanner(const ScannerFile& scanner, common::Console& console) {
  std::string_view why;
  switch (scanner.verdict()) {
    case ScannerVerdict::kRunnable:
      return false;
    case ScannerVerdict::kNotOpened:
      common::Fail(common::FailureNumberFor(scanner.error()),
                   std::source_location::current());
    case ScannerVerdict::kMissing:
      why = kMissingScannerLine;
      break;
    case ScannerVerdict::kOthersLink:
      why = kOthersLinkLine;
      break;
    case ScannerVerdict::kOthersFile:
      why = kOthersFileLine;
      break;
    case ScannerVerdict::kWritableByAll:
      why = kWritableByAllLine;
      break;
    case ScannerVerdict::kWritableByGroup:
      why = kWritableByGroupLine;
      break;
    case ScannerVerdict::kNotTheScanner:
      why = kNotTheScannerLine;
      break;
  }
  WriteLine(console, "");
  WriteLine(console, why);
  console.WriteOut();
  return true;
}

}  // namespace

bool EndedWithFailure(int status) {
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    // Done, a missing file, a Ctrl-C: the scan's own ordinary ends.
    return code != 0 && code != 1 && code != common::kUserBreakExitCode;
  }
  // Killed (a crash, the memory killer), but not by a Ctrl-C.
  return WIFSIGNALED(status) && WTERMSIG(status) != SIGINT;
}

ScanOutcome SpawnScanner(const ScannerFile& scanner, const char* name) {
  IgnoredInterrupts ignored;
  char* argv[] = {const_cast<char*>(kScannerPath), const_cast<char*>(name),
                  nullptr};
  std::optional<ScannerStart> start;
  {
    // Every signal held while the child is made, so that none reaches it
    // with the launcher's handling, and SIGTERM, SIGHUP or SIGQUIT wait
    // until it is known as the running child.
    common::HeldSignals held;
    // No shell: the name is one argument, whatever characters it holds.
    start.emplace(scanner.Start(argv));
    if (start->child() > 0) {
      SetRunningChild(start->child());
      // A Ctrl-Z held back while the child was made was meant for the whole
      // job, which the child is now part of: it stops too, as it would have
      // had it been there, rather than run on behind the shell's prompt and
      // take the shell's modes for its own.
      sigset_t pending;
      if (::sigpending(&pending) == 0 && sigismember(&pending, SIGTSTP))
        ::kill(start->child(), SIGTSTP);
    }
  }
  if (start->child() <= 0) return {start->error(), false};
  int error = start->AwaitStart();
  int status;
  pid_t ended;
  while ((ended = ::waitpid(start->child(), &status, 0)) < 0 &&
         errno == EINTR) {
  }
  SetRunningChild(0);
  // A child that could not run the scanner ends with a code of its own.
  bool failed = error == 0 && ended > 0 && EndedWithFailure(status);
  return {error, failed};
}

int RunLauncher(std::span<const std::string_view> args,
                common::Console& console,
                const common::SelfCheck& self_check) {
  common::BannerBlock(console, kLauncherBanner);
  switch (self_check.verdict) {
    case common::SelfCheck::Verdict::kPasses:
      break;
    case common::SelfCheck::Verdict::kChanged:
      console.WriteOut();
      return common::kSelfCheckFailedExitCode;
    case common::SelfCheck::Verdict::kNotRead:
      common::Fail(common::FailureNumberFor(self_check.error),
                   std::source_location::current());
  }
  if (args.empty() || args.front().empty()) {
    for (std::string_view line : kUsageLines) WriteLine(console, line);
    console.WriteOut();
    return 1;
  }
  const ScannerFile scanner(kScannerPath);
  if (RefusedScanner(scanner, console)) return 1;
  // A shell hands over an unquoted wildcard as the names it matched, so
  // every argument is a pattern of its own.
  BatchOutcome outcome;
  for (std::string_view pattern : args) {
    LaunchMatches(pattern, scanner, console, outcome);
  }
  // The search loop writes to the screen only for a run that could not
  // start, so a Ctrl-C noted between the runs is acted on here at the latest.
  if (common::BreakPending()) throw common::UserBreak{};
  console.WriteOut();
  if (!outcome.all_started) return kStartFailedExitCode;
  return outcome.any_failed ? kScanFailedExitCode : 0;
}

}  // namespace launcher
