#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/shell/shell.h"
#include "testing/temp_dir.h"

namespace corvalen::shell {
namespace {

// A stand-in opener that writes each argument it gets on a line of its own,
// and its working directory last.
class DesktopShellTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::ofstream(opener) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << log_tmp << "\npwd >> "
                          << log_tmp << "\nmv " << log_tmp << " " << log << "\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  }

  std::string wait_for_log() {
    for (int i = 0; i < 500 && !std::filesystem::exists(log); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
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
  const std::string name = "/tmp/a file; touch " + (dir / "pwned").string() + " $(id) `x` " + std::string(100, 'n');
  DesktopShell(opener.string()).LaunchFile(name, "", dir.path().string(), SW_SHOW);
  EXPECT_EQ(wait_for_log(), name + "\n" + dir.path().string() + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

TEST(DesktopShellArguments, ParametersFollowAsOneArgumentAndOptionLikeNamesAreMadeRelative) {
  EXPECT_EQ(DesktopShell::arguments("a.avi", ""), std::vector<std::string>{"a.avi"});
  EXPECT_EQ(DesktopShell::arguments("browser", "https://x.example/?a=1 b"),
            (std::vector<std::string>{"browser", "https://x.example/?a=1 b"}));
  EXPECT_EQ(DesktopShell::arguments("--help", ""), std::vector<std::string>{"./--help"});
}

}  // namespace
}  // namespace corvalen::shell
