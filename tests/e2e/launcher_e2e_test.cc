// launcher_e2e_test.cc: the built launcher starting the built scanner, in a
// scratch directory of its own, on a terminal and without one.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/text.h"
#include "tests/e2e/holds.h"
#include "tests/e2e/pty_harness.h"

namespace e2e {
namespace {

const std::string kBuildDir = MOVRI_BUILD_DIR;

std::string Rule(int length) {
  std::string rule;
  for (int i = 0; i < length; ++i) rule += "\u2550";
  return rule;
}

// The launcher's banner block as rows of the screen.
const std::vector<std::string> kBannerRows = {
    "",
    std::string(20, ' ') + "Varnobelquist Patch v1.0 by Oskavrindel",
    std::string(20, ' ') + Rule(39),
};

// A message with one tag line of its own.
std::string Message(const std::string& name) {
  return "Hola a todos.\r\n\r\n... Linea de " + name + "\r\n";
}

// A scratch directory holding copies of both programs, as a user would
// have them side by side.
class LauncherDir {
 public:
  LauncherDir() {
    for (const char* program : {"MOVRISKA.EXE", "MOVRIPEL.EXE"}) {
      std::filesystem::copy_file(kBuildDir + "/" + program, dir_.File(program));
    }
  }

  std::string File(const std::string& name) const { return dir_.File(name); }
  const std::string& path() const { return dir_.path(); }

  void WriteMessage(const std::string& name) const {
    ASSERT_TRUE(WriteFile(File(name), Message(name))) << name;
  }

  // The launcher run here with these arguments.
  RunResult Launch(std::vector<std::string> args,
                   Terminal terminal = Terminal::kPty,
                   std::optional<Input> input = std::nullopt) const {
    RunOptions options;
    options.argv = {File("MOVRIPEL.EXE")};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.cwd = dir_.path();
    options.terminal = terminal;
    options.input = std::move(input);
    return RunProgram(options);
  }
  // The same, with the programs held at `holds`, and further inputs.
  RunResult Launch(std::vector<std::string> args, const Holds& holds, Input input,
                   std::vector<Input> more_input) const {
    RunOptions options;
    options.argv = {File("MOVRIPEL.EXE")};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.cwd = dir_.path();
    holds.AddTo(options);
    options.input = std::move(input);
    options.more_input = std::move(more_input);
    return RunProgram(options);
  }

  // The names among `names` in the order this directory gives them, upper
  // case as the scanner shows and stores them.
  std::vector<std::string> InDirectoryOrder(
      const std::vector<std::string>& names) const {
    std::vector<std::string> ordered;
    DIR* dir = ::opendir(dir_.path().c_str());
    if (dir == nullptr) return ordered;
    while (const dirent* entry = ::readdir(dir)) {
      if (std::find(names.begin(), names.end(), entry->d_name) != names.end()) {
        ordered.push_back(common::UpperText(entry->d_name));
      }
    }
    ::closedir(dir);
    return ordered;
  }

  // The scanned names of the ScanHeader records in the collection, in the
  // order they were appended. A record is CR LF, "dd/mm/yyyy - hh:mm:ss -
  // Scaned File: NAME", CR LF, and the CR LF that ends every record.
  std::vector<std::string> ScannedNames() const {
    const std::string collection = ReadFile(File("PESQUIN.TXT"));
    const std::string marker = " - Scaned File: ";
    std::vector<std::string> names;
    for (std::size_t at = collection.find(marker); at != std::string::npos;
         at = collection.find(marker, at + 1)) {
      // "\r\n" + 10 characters of date + " - " + 8 of time.
      constexpr std::size_t kLead = 2 + 10 + 3 + 8;
      if (at < kLead) continue;
      const std::string lead = collection.substr(at - kLead, kLead);
      if (lead.compare(0, 2, "\r\n") != 0 || lead[4] != '/' || lead[7] != '/' ||
          lead.compare(12, 3, " - ") != 0 || lead[17] != ':' ||
          lead[20] != ':') {
        continue;
      }
      std::size_t name_start = at + marker.size();
      std::size_t end = collection.find("\r\n\r\n", name_start);
      if (end == std::string::npos) continue;
      names.push_back(collection.substr(name_start, end - name_start));
    }
    return names;
  }

 private:
  TempDir dir_;
};

// Every row the run left, those scrolled off the top included.
std::vector<std::string> AllRows(const RunResult& r) {
  std::vector<std::string> rows = r.scrollback;
  std::vector<std::string> screen = r.screen.Rows();
  while (!screen.empty() && screen.back().empty()) screen.pop_back();
  rows.insert(rows.end(), screen.begin(), screen.end());
  return rows;
}

std::vector<std::string> RowsStartingWith(const std::vector<std::string>& rows,
                                          const std::string& start) {
  std::vector<std::string> found;
  for (const std::string& row : rows) {
    if (row.rfind(start, 0) == 0) found.push_back(row);
  }
  return found;
}

std::vector<std::string> IntroRows(const std::vector<std::string>& names) {
  std::vector<std::string> rows;
  for (const std::string& name : names) {
    rows.push_back(" Buscando TagLines en el archivo " + name + "...");
  }
  return rows;
}

TEST(Launcher, WithoutAPatternShowsTheUsageScreen) {
  std::vector<std::string> expected = kBannerRows;
  for (const char* row :
       {"", "Patch para poder buscar TagLines en varios archivos a la vez", "",
        "Sintaxis:", "", " MOVRIPEL.EXE ?/Comodines.?/Comodines", "",
        "Ej:  MOVRIPEL.EXE *.JDT", "     MOVRIPEL.EXE TAG*.*"}) {
    expected.push_back(row);
  }
  const std::vector<std::vector<std::string>> arguments = {
      {}, {""}, {"", "*.MSG"}};
  for (const std::vector<std::string>& args : arguments) {
    LauncherDir dir;
    dir.WriteMessage("A.MSG");
    RunResult r = dir.Launch(args);
    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(1, r.exit_code) << args.size() << " arguments";
    for (int row = 1; row <= static_cast<int>(expected.size()); ++row) {
      EXPECT_EQ(expected[row - 1], r.Row(row)) << "row " << row << "\n"
                                               << r.Describe();
    }
    EXPECT_EQ("", r.Row(static_cast<int>(expected.size()) + 1));
    EXPECT_EQ(static_cast<int>(expected.size()) + 1, r.cursor_row);
    EXPECT_EQ(1, r.cursor_column);
    // The launcher leaves the cursor alone.
    EXPECT_FALSE(r.cursor_was_hidden);
    EXPECT_TRUE(dir.ScannedNames().empty());
  }
}

TEST(Launcher, WithoutTheScannerSaysSoAndSearchesNothing) {
  LauncherDir dir;
  ASSERT_EQ(0, ::unlink(dir.File("MOVRISKA.EXE").c_str()));
  dir.WriteMessage("A.MSG");
  RunResult r = dir.Launch({"*.MSG"});
  ASSERT_TRUE(r.exited) << r.Describe();
  EXPECT_EQ(1, r.exit_code) << r.Describe();
  std::vector<std::string> expected = kBannerRows;
  expected.push_back("");
  expected.push_back(
      " Se requiere que el archivo MOVRISKA.EXE este en el mismo directorio");
  expected.push_back("");
  for (int row = 1; row <= static_cast<int>(expected.size()); ++row) {
    EXPECT_EQ(expected[row - 1], r.Row(row)) << "row " << row << "\n"
                                             << r.Describe();
  }
  EXPECT_EQ(6, r.cursor_row);
  EXPECT_EQ(1, r.cursor_column);
  EXPECT_FALSE(std::filesystem::exists(dir.File("PESQUIN.TXT")));
}

TEST(Launcher, RunsTheScannerOnceForEachMatchInDirectoryOrder) {
  LauncherDir dir;
  const std::vector<std::string> names = {"UNO.MSG", "DOS.MSG", "TRES.MSG"};
  for (const std::string& name : names) dir.WriteMessage(name);
  dir.WriteMessage("OTRO.TXT");
  const std::vector<std::string> order = dir.InDirectoryOrder(names);

  RunResult r = dir.Launch({"*.MSG"});
  ASSERT_TRUE(r.exited) << r.Describe();
  EXPECT_EQ(0, r.exit_code) << r.Describe();

  EXPECT_EQ(order, dir.ScannedNames());
  std::vector<std::string> rows = AllRows(r);
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(kBannerRows,
            std::vector<std::string>(rows.begin(), rows.begin() + 3));
  EXPECT_EQ(IntroRows(order), RowsStartingWith(rows, " Buscando TagLines"));
  EXPECT_EQ(std::vector<std::string>(3, " 1 TagLines grabados!"),
            RowsStartingWith(rows, " 1 TagLines"));
  const std::string collection = ReadFile(dir.File("PESQUIN.TXT"));
  for (const std::string& name : names) {
    EXPECT_NE(std::string::npos,
              collection.find("\r\n... Linea de " + name + "\r\n"))
        << name;
  }
  EXPECT_TRUE(r.cursor_visible);
}

// What a pattern hands to the scanner, seen in the collection's headers.
TEST(Launcher, HandsOverTheOrdinaryFilesThatMatch) {
  enum class Kind { kMessage, kDirectory, kFifo };
  struct Entry {
    std::string name;
    Kind kind = Kind::kMessage;
  };
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::vector<std::string> args;
    std::vector<std::string> handed_over;  // in directory order, unless
    bool in_argument_order = false;        // the arguments give the order
  };
  const std::string heading =
      "\r\n" + std::string(23, ' ') + "Varnobelquist v2.0 by Oskavrindel" +
      "\r\n" + std::string(23, ' ') + std::string(33, '\xCD') + "\r\n";
  const Case cases[] = {
      {"letters of either case",
       {{"notas.jdt"}, {"OTRAS.JDT"}, {"Mixto.Jdt"}, {"notas.txt"}},
       {"*.JDT"},
       {"notas.jdt", "OTRAS.JDT", "Mixto.Jdt"}},
      {"hidden files, a subdirectory and a FIFO",
       {{".oculto.msg"},
        {"carpeta.msg", Kind::kDirectory},
        {"tubo.msg", Kind::kFifo},
        {"visible.msg"}},
       {"*.msg"},
       {"visible.msg"}},
      {"*.* with the collection and the programs",
       {{"notas.msg"}, {"PESQUIN.TXT"}},
       {"*.*"},
       {"notas.msg", "PESQUIN.TXT", "MOVRISKA.EXE", "MOVRIPEL.EXE"}},
      {"names as a shell expands a pattern",
       {{"a.msg"}, {"b.msg"}, {"c.msg"}, {"d.txt"}},
       {"a.msg", "b.msg", "c.msg"},
       {"a.msg", "b.msg", "c.msg"},
       true},
      {"a pattern that matches nothing", {{"notas.msg"}}, {"*.XYZ"}, {}},
      {"a directory that does not exist", {{"notas.msg"}}, {"falta/*.*"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LauncherDir dir;
    for (const Entry& entry : c.entries) {
      const std::string path = dir.File(entry.name);
      switch (entry.kind) {
        case Kind::kMessage:
          ASSERT_TRUE(WriteFile(path, entry.name == "PESQUIN.TXT"
                                          ? heading
                                          : Message(entry.name)));
          break;
        case Kind::kDirectory:
          ASSERT_EQ(0, ::mkdir(path.c_str(), 0755));
          break;
        case Kind::kFifo:
          ASSERT_EQ(0, ::mkfifo(path.c_str(), 0644));
          break;
      }
    }
    std::vector<std::string> expected;
    if (c.in_argument_order) {
      for (const std::string& name : c.handed_over)
        expected.push_back(common::UpperText(name));
    } else {
      expected = dir.InDirectoryOrder(c.handed_over);
    }
    ASSERT_EQ(c.handed_over.size(), expected.size());

    RunResult r = dir.Launch(c.args, Terminal::kNone);
    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(0, r.exit_code) << r.Describe();
    EXPECT_EQ(expected, dir.ScannedNames());
    if (expected.empty()) {
      EXPECT_FALSE(std::filesystem::exists(dir.File("PESQUIN.TXT")));
    }
  }
}

// A directory in front of the pattern: each scan gets the match behind that
// directory, as it would be named by hand, and its header names it so; a
// file of the same name in the current directory is not scanned in its
// place. A pattern without a directory still hands over bare names.
TEST(Launcher, SearchesADirectoryInFrontAndHandsOverItsPaths) {
  LauncherDir dir;
  ASSERT_EQ(0, ::mkdir(dir.File("correo").c_str(), 0755));
  ASSERT_TRUE(
      WriteFile(dir.File("correo/solo_alli.msg"), Message("solo_alli.msg")));
  ASSERT_TRUE(
      WriteFile(dir.File("correo/tambien.msg"), Message("correo/tambien.msg")));
  dir.WriteMessage("tambien.msg");  // the namesake here

  RunResult r = dir.Launch({"correo/*.MSG"}, Terminal::kNone);
  ASSERT_TRUE(r.exited) << r.Describe();
  EXPECT_EQ(0, r.exit_code) << r.Describe();
  std::vector<std::string> scanned = dir.ScannedNames();
  std::sort(scanned.begin(), scanned.end());
  EXPECT_EQ((std::vector<std::string>{"CORREO/SOLO_ALLI.MSG",
                                      "CORREO/TAMBIEN.MSG"}),
            scanned);
  const std::string collection = ReadFile(dir.File("PESQUIN.TXT"));
  EXPECT_NE(std::string::npos,
            collection.find("\r\n... Linea de correo/tambien.msg\r\n"));
  EXPECT_EQ(std::string::npos,
            collection.find("\r\n... Linea de tambien.msg\r\n"))
      << "the namesake in the current directory was scanned";

  // Without a terminal every program writes its screen to standard error
  // before it starts another or ends: the launcher's banner comes first,
  // then each scanner run's screen.
  const std::string& err = r.stderr_text;
  std::string banner;
  for (const std::string& row : kBannerRows) banner += row + "\n";
  EXPECT_EQ(0u, err.find(banner)) << err;
  for (const char* name : {"CORREO/SOLO_ALLI.MSG", "CORREO/TAMBIEN.MSG"}) {
    EXPECT_NE(std::string::npos,
              err.find(std::string(" Buscando TagLines en el archivo ") + name +
                       "...\n"))
        << err;
  }
  EXPECT_EQ(std::string::npos, err.find("no existe!")) << err;
  EXPECT_EQ(std::string::npos, err.find("Patch", banner.size())) << err;
  EXPECT_TRUE(r.stdout_text.empty()) << r.stdout_text;

  // The bare pattern here finds and names only the namesake.
  ASSERT_EQ(0, ::unlink(dir.File("PESQUIN.TXT").c_str()));
  r = dir.Launch({"*.MSG"}, Terminal::kNone);
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
  EXPECT_EQ(std::vector<std::string>{"TAMBIEN.MSG"}, dir.ScannedNames());
  EXPECT_NE(std::string::npos, ReadFile(dir.File("PESQUIN.TXT"))
                                   .find("\r\n... Linea de tambien.msg\r\n"));
}

TEST(Launcher, ACtrlCEndsTheRunningScanOnlyAndTheLauncherGoesOn) {
  LauncherDir dir;
  // Every line is a new tag line, so every line is merged; the scan is held
  // half way until the Ctrl-C has come.
  constexpr int kLines = 400000;
  std::string big;
  big.reserve(kLines * 46);
  char line[64];
  for (int i = 0; i < kLines; ++i) {
    int n = std::snprintf(line, sizeof line,
                          "... Linea %06d del archivo grande\r\n", i);
    big.append(line, static_cast<std::size_t>(n));
  }
  ASSERT_TRUE(WriteFile(dir.File("grande.msg"), big));
  dir.WriteMessage("chico.msg");

  // Sent once the big file's bar has its second cell: by then its first
  // batch, with its header, is in the collection.
  Input ctrl_c{
      "\x03", {}, [](const Screen& screen) {
        std::vector<std::string> rows = screen.Rows();
        bool intro =
            !RowsStartingWith(rows, IntroRows({"GRANDE.MSG"})[0]).empty();
        int bar_row = 0;
        for (std::size_t r = 0; r < rows.size(); ++r) {
          if (rows[r].rfind(" Total revisado", 0) == 0) bar_row = static_cast<int>(r) + 1;
        }
        return intro && bar_row != 0 && screen.CellText(bar_row, 38) == "\u2588";
      }};
  auto holds = Holds::Make({"MOVRISKA.EXE:read:grande.msg:4000000"});
  RunResult r = dir.Launch({"grande.msg", "chico.msg"}, *holds,
                           Holds::Once(holds, 0, ctrl_c), {Holds::Releasing(holds, 0)});
  ASSERT_TRUE(r.exited) << r.Describe();
  ASSERT_TRUE(r.input_sent) << r.Describe();
  EXPECT_EQ(0, r.exit_code) << r.Describe();

  EXPECT_EQ((std::vector<std::string>{"GRANDE.MSG", "CHICO.MSG"}),
            dir.ScannedNames());
  const std::string collection = ReadFile(dir.File("PESQUIN.TXT"));
  std::size_t big_lines = 0;
  for (std::size_t at = collection.find("del archivo grande");
       at != std::string::npos;
       at = collection.find("del archivo grande", at + 1)) {
    ++big_lines;
  }
  EXPECT_LT(big_lines, static_cast<std::size_t>(kLines));
  EXPECT_NE(std::string::npos,
            collection.find("\r\n... Linea de chico.msg\r\n"));

  // The big scan stopped before its result; the small one ran to its end.
  std::vector<std::string> rows = AllRows(r);
  EXPECT_EQ(IntroRows({"GRANDE.MSG", "CHICO.MSG"}),
            RowsStartingWith(rows, " Buscando TagLines"));
  std::vector<std::string> results;
  for (const std::string& row : rows) {
    if (row.find("TagLines grabados!") != std::string::npos)
      results.push_back(row);
  }
  EXPECT_EQ(std::vector<std::string>{" 1 TagLines grabados!"}, results)
      << r.Describe();
  EXPECT_TRUE(r.cursor_visible);
}

// A batch of a big file and a small one, as a shell's job, for acting on
// while the big one is scanned.
class LauncherJob {
 public:
  LauncherJob() {
    std::string big;
    for (int i = 0; i < 300000; ++i)
      big += "... Linea " + std::to_string(i) + " del archivo grande\r\n";
    EXPECT_TRUE(WriteFile(dir_.File("a_grande.msg"), big));
    dir_.WriteMessage("b_chico.msg");
  }
  // The scan of the big file is held half way (at its read from the
  // fifth MiB on) until the test lets it go: hold 0 of holds().
  RunOptions Options() const {
    RunOptions options;
    holds_->AddTo(options);
    options.argv = {dir_.File("MOVRIPEL.EXE"), "a_grande.msg", "b_chico.msg"};
    options.cwd = dir_.path();
    options.shell = true;
    options.rows = 60;
    options.child_setup = [] {
      rlimit none{0, 0};  // no core file from SIGQUIT
      return ::setrlimit(RLIMIT_CORE, &none) == 0;
    };
    return options;
  }
  std::vector<std::string> ScannedNames() const { return dir_.ScannedNames(); }
  const std::shared_ptr<Holds>& holds() const { return holds_; }

  // The big file's second cell: its first batch, with its header, is in
  // the collection by then.
  static bool Scanning(const Screen& screen) {
    for (int row = 1; row <= screen.rows(); ++row)
      if (screen.Row(row).starts_with(" Total revisado") &&
          screen.CellText(row, 38) == "\u2588")
        return true;
    return false;
  }

 private:
  LauncherDir dir_;
  std::shared_ptr<Holds> holds_ =
      Holds::Make({"MOVRISKA.EXE:read:a_grande.msg:4000000"});
};

// A signal that ends the launcher during a scan ends that scan too, before
// the launcher itself ends by the same signal; no later file is scanned and
// the terminal is left as found.
TEST(Launcher, FatalSignalsEndTheRunningScanAndTheBatch) {
  struct Case {
    std::string name;
    Input input;
    int signal;
  };
  const Case cases[] = {
      {"SIGTERM", Input{"", {}, LauncherJob::Scanning, SIGTERM, true}, SIGTERM},
      {"SIGHUP", Input{"", {}, LauncherJob::Scanning, SIGHUP, true}, SIGHUP},
      {"Ctrl-\\", Input{"\x1c", {}, LauncherJob::Scanning}, SIGQUIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherJob job;
    RunOptions options = job.Options();
    options.input = Holds::Once(job.holds(), 0, c.input);
    options.more_input = {Holds::Releasing(job.holds(), 0)};
    RunResult r = RunProgram(options);
    ASSERT_TRUE(r.input_sent) << r.Describe();
    ASSERT_FALSE(r.exited) << r.Describe();
    EXPECT_EQ(c.signal, r.signal) << r.Describe();
    EXPECT_FALSE(r.group_outlived) << "the scanner outlived the launcher";
    EXPECT_EQ(std::vector<std::string>{"A_GRANDE.MSG"}, job.ScannedNames());
    EXPECT_TRUE(r.shell_reported && r.modes_as_found) << r.Describe();
    EXPECT_TRUE(r.cursor_visible) << r.Describe();
    EXPECT_EQ(1, r.cursor_column) << r.Describe();
  }
}

// Ctrl-Z stops the launcher and its running scan together; "fg" continues
// both, and the batch runs to its end.
TEST(Launcher, CtrlZStopsTheBatchAndFgContinuesIt) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "under ThreadSanitizer a handler waits until its thread "
                  "leaves the call it is in: the launcher's SIGTSTP handler "
                  "never runs while it waits for its scanner";
#endif
  LauncherJob job;
  RunOptions options = job.Options();
  options.input = Holds::Once(job.holds(), 0, Input{"\x1a", {}, LauncherJob::Scanning});
  options.more_input = {Input{"fg\r", {}, [](const Screen& screen) {
                                for (int row = 1; row <= screen.rows(); ++row)
                                  if (screen.Row(row) == "$") return true;
                                return false;
                              }},
                        Holds::Releasing(job.holds(), 0)};
  RunResult r = RunProgram(options);
  ASSERT_TRUE(r.exited) << r.Describe();
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ(3, r.inputs_sent);
  EXPECT_EQ(1, r.stops);
  EXPECT_EQ((std::vector<std::string>{"A_GRANDE.MSG", "B_CHICO.MSG"}),
            job.ScannedNames());
  EXPECT_TRUE(r.modes_as_found) << r.Describe();
  EXPECT_TRUE(r.cursor_visible);
}

// A memory shortage in the launcher itself is the failure stop for it,
// 203, on a row of its own below the banner, as in the scanner. The
// shortage is real: the allocation that copies the pattern fails.
TEST(Launcher, AMemoryShortageIsFailure203) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's own allocator cannot be failed from outside";
#else
  LauncherDir dir;
  // A pattern of a length no other allocation of the run has.
  const std::string pattern(99990, 'A');
  RunOptions options;
  options.argv = {dir.File("MOVRIPEL.EXE"), pattern};
  options.cwd = dir.path();
  options.env = {"TERM=xterm", "LANG=C.UTF-8",
                 std::string("LD_PRELOAD=") + FAIL_ALLOC_SHIM,
                 "FAIL_ALLOC_SIZE=" + std::to_string(pattern.size() + 1)};
  RunResult r = RunProgram(options);
  ASSERT_TRUE(r.exited) << r.Describe();
  EXPECT_EQ(203, r.exit_code) << r.Describe();
  for (int row = 1; row <= 3; ++row) EXPECT_EQ(kBannerRows[row - 1], r.Row(row));
  EXPECT_TRUE(r.Row(4).starts_with("Runtime error 203 at 000A:")) << r.Describe();
  EXPECT_TRUE(r.cursor_visible);
#endif
}

}  // namespace
}  // namespace e2e
