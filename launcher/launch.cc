// launch.cc: the launcher's screens, its search loop and the scanner runs.
#include "launcher/launch.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <source_location>

#include "common/failure.h"
#include "common/signals.h"
#include "common/text.h"
#include "launcher/match_search.h"
#include "launcher/running_child.h"

extern char** environ;

namespace launcher {
namespace {

constexpr std::string_view kLauncherBanner =
    "Varnobelquist Patch v1.0 by Oskavrindel";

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

// Spawn attributes that give the child the default SIGINT and an empty
// signal mask: an ignored signal would otherwise outlive the exec.
class ScannerAttributes {
 public:
  ScannerAttributes() {
    ::posix_spawnattr_init(&attributes_);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    ::posix_spawnattr_setsigdefault(&attributes_, &defaults);
    sigset_t none;
    sigemptyset(&none);
    HoldStopsUntilExec(&none);
    ::posix_spawnattr_setsigmask(&attributes_, &none);
    ::posix_spawnattr_setflags(&attributes_,
                               POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~ScannerAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  ScannerAttributes(const ScannerAttributes&) = delete;
  ScannerAttributes& operator=(const ScannerAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// One scanner run for every match of the pattern, in directory order.
void LaunchMatches(std::string_view pattern, common::Console& console) {
  MatchSearch search(pattern);
  while (const char* name = search.Next()) {
    // What the launcher has shown must stand before the scanner's screens.
    console.WriteOut();
    SpawnScanner(name);
  }
}

}  // namespace

void SpawnScanner(const char* bare_name) {
  IgnoredInterrupts ignored;
  ScannerAttributes attributes;
  char* argv[] = {const_cast<char*>(kScannerPath), const_cast<char*>(bare_name),
                  nullptr};
  // SIGTERM, SIGHUP or SIGQUIT from here on reach the scanner too: they
  // wait until it is known as the running child.
  sigset_t fatal, before;
  sigemptyset(&fatal);
  for (int signal : common::kPassedOnSignals) sigaddset(&fatal, signal);
  ::sigprocmask(SIG_BLOCK, &fatal, &before);
  pid_t child;
  // No shell: the name is one argument, whatever characters it holds.
  int spawned = ::posix_spawn(&child, kScannerPath, nullptr, attributes.get(),
                              argv, environ);
  if (spawned == 0) SetRunningChild(child);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  if (spawned != 0) return;
  int status;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  SetRunningChild(0);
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
  if (!common::FileExists(kScannerName)) {
    WriteLine(console, "");
    WriteLine(console, kMissingScannerLine);
    console.WriteOut();
    return 1;
  }
  // A shell hands over an unquoted wildcard as the names it matched, so
  // every argument is a pattern of its own.
  for (std::string_view pattern : args) LaunchMatches(pattern, console);
  // Nothing is written to the screen in the search loop, so a Ctrl-C noted
  // between the runs is acted on here.
  if (common::BreakPending()) throw common::UserBreak{};
  console.WriteOut();
  return 0;
}

}  // namespace launcher
