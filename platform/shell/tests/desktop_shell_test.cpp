/*
 * Tests DesktopShell with shell scripts written into a temporary directory in place of the
 * desktop's opener. The scripts record what they were given, or exit with a chosen status. The
 * tests check that a file name arrives as one argument and that option-like names are made
 * relative. A checked launch must report a non-zero exit or a missing opener, and report nothing
 * on success. Checked launches need a QCoreApplication, which each CheckedLaunchTest makes and
 * then pumps until a report comes or the script's process has been reaped.
 */
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <QCoreApplication>

#include "platform/shell/shell.h"
#include "testing/gui_wait.h"
#include "testing/temp_dir.h"

namespace corvalen::shell {
namespace {

// A stand-in opener that writes each argument it gets on a line of its own,
// and its working directory last.
class DesktopShellTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The script writes a temporary log and moves it into place last, so wait_for_log never reads
    // a half-written file. pwd adds the working directory LaunchFile set.
    std::ofstream(opener) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << log_tmp << "\npwd >> "
                          << log_tmp << "\nmv " << log_tmp << " " << log << "\n";
    // owner_all makes the script executable; without it the opener could not be started.
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  }

  std::string wait_for_log() {
    // LaunchFile is detached and reports nothing, so the test polls for the log to appear.
    corvalen::testing::wait_until([&] { return std::filesystem::exists(log); });
    std::ifstream in(log);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  testing::TempDir dir;
  std::filesystem::path opener = dir / "opener.sh";
  std::filesystem::path log = dir / "args.log";
  std::filesystem::path log_tmp = dir / "args.tmp";
};

TEST_F(DesktopShellTest, FileNameReachesTheOpenerWholeAndRunsNothing) {
  // Spaces, ';', $(...) and backquotes would split the name or run a command if they went through
  // a shell. The file "pwned" exists only if a command ran.
  const std::string name = "/tmp/a file; touch " + (dir / "pwned").string() + " $(id) `x` " + std::string(100, 'n');
  DesktopShell(opener.string()).LaunchFile(name, "", dir.path().string(), SW_SHOW);
  EXPECT_EQ(wait_for_log(), name + "\n" + dir.path().string() + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

TEST(DesktopShellArguments, ParametersFollowAsOneArgumentAndOptionLikeNamesAreMadeRelative) {
  EXPECT_EQ(DesktopShell::arguments("a.avi", ""), std::vector<std::string>{"a.avi"});
  EXPECT_EQ(DesktopShell::arguments("browser", "https://x.example/?a=1 b"),
            (std::vector<std::string>{"browser", "https://x.example/?a=1 b"}));
  // A leading '-' gains "./" so the opener reads it as a file rather than an option.
  EXPECT_EQ(DesktopShell::arguments("--help", ""), std::vector<std::string>{"./--help"});
}

// The report of a checked launch arrives through the event loop. Each
// stand-in opener leaves its process id, so that the loop can run until the
// shell has reaped it.
class CheckedLaunchTest : public ::testing::Test {
protected:
  void write_opener(const std::string& body) {
    // The file is removed first, so a process id left by the previous case cannot make
    // opener_reaped true too early.
    std::filesystem::remove(pid_file);
    // $$ is the script's own process id. It is written through a temporary file and mv, so
    // opener_reaped never reads half a number.
    std::ofstream(opener) << "#!/bin/sh\necho $$ > " << pid_file << ".tmp && mv " << pid_file << ".tmp " << pid_file
                          << "\n"
                          << body << "\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  }

  bool opener_reaped() const {
    std::ifstream in(pid_file);
    int pid = 0;
    // The process's /proc entry stays until its parent reaps it, so its absence means the shell's
    // waitpid has run.
    return (in >> pid) && !std::filesystem::exists("/proc/" + std::to_string(pid));
  }

  std::optional<int> launch(const std::string& opener_path, const std::string& file) {
    std::optional<int> reported;
    DesktopShell shell(opener_path);
    shell.LaunchFileChecked(file, [&](int status) { reported = status; });
    // The loop stops on a report or a reaped opener. A zero exit reports nothing, so the reap is
    // then the only sign the launch ended.
    corvalen::testing::pump_until([&] { return reported || opener_reaped(); });
    QCoreApplication::processEvents();  // a report the reaping queued
    return reported;
  }

  int argc = 1;
  char name[16] = "shell_tests";
  char* argv[2] = {name, nullptr};
  QCoreApplication app{argc, argv};
  testing::TempDir dir;
  std::filesystem::path opener = dir / "xdg-open";
  std::filesystem::path pid_file = dir / "opener.pid";
};

TEST_F(CheckedLaunchTest, OpenerExitStatusIsReportedOnlyWhenNotZero) {
  struct Case {
    const char* body;
    std::optional<int> reported;
  };
  // kill -TERM ends the script by signal 15, which Watch reports as 128 + 15 = 143.
  for (const Case& c : {Case{"exit 3", 3}, Case{"exit 4", 4}, Case{"kill -TERM $$", 128 + 15}}) {
    write_opener(c.body);
    EXPECT_EQ(launch(opener.string(), "/guide/index.html"), c.reported) << c.body;
  }
}

TEST_F(CheckedLaunchTest, SuccessReportsNothing) {
  const auto opened = dir / "opened";
  // The script writes its first argument to a file, to show that the "./" prefix reaches the
  // opener in a checked launch too.
  write_opener("printf '%s' \"$1\" > " + opened.string());
  EXPECT_EQ(launch(opener.string(), "-guide.html"), std::nullopt);
  EXPECT_TRUE(opener_reaped());
  std::ifstream in(opened);
  std::string got;
  std::getline(in, got);
  EXPECT_EQ(got, "./-guide.html");
}

TEST_F(CheckedLaunchTest, OpenerFoundOnPathAndMissingOpenerReported) {
  write_opener("exit 3");
  const std::string saved_path = std::getenv("PATH");
  // With PATH holding only the temporary directory, posix_spawnp can find "xdg-open" there and
  // nowhere else.
  setenv("PATH", dir.path().c_str(), 1);
  const auto from_path = launch("xdg-open", "/guide/index.html");
  // No file has this name, so the test expects posix_spawnp to fail and LaunchFileChecked to call
  // the report at once with kOpenerNotStarted.
  const auto missing = launch((dir / "no-such-opener").string(), "/guide/index.html");
  // PATH is restored before the expectations, so later tests run with the usual search path.
  setenv("PATH", saved_path.c_str(), 1);
  EXPECT_EQ(from_path, 3);
  EXPECT_EQ(missing, Shell::kOpenerNotStarted);
}

}  // namespace
}  // namespace corvalen::shell
