/*
 * Tests the three directory functions against a scratch directory. It checks that every directory
 * they make has mode 0700. It checks that links, files, directories others can reach and other
 * users' directories are refused with a message naming the reason. It checks that private_temp_dir
 * falls back from XDG_STATE_HOME to HOME, then XDG_RUNTIME_DIR, then the system temporary
 * directory. Environment changes the variables for one case and restores them when the case ends.
 */
#include "platform/files/private_temp_dir.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/temp_dir.h"

namespace corvalen {
namespace {

namespace fs = std::filesystem;

TEST(PrivateTempDir, CreatesADirectoryOnlyTheUserCanEnter) {
  testing::TempDir temp;
  const fs::path dir = ensure_private_dir(temp / "mine");
  struct stat info {};
  ASSERT_EQ(lstat(dir.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // Masking with 0777 drops the file-type bits. The check passes under any usual umask, because a
  // umask only clears bits and those like 022 or 077 leave the owner's bits alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A second call accepts what the first made.
  EXPECT_EQ(ensure_private_dir(dir), dir);
}

TEST(PrivateTempDir, RefusesWhatAnotherUserCouldHavePlantedAndSaysWhy) {
  testing::TempDir temp;
  const fs::path target = temp / "target";
  fs::create_directory(target);
  fs::permissions(target, fs::perms::owner_all);
  struct Case {
    const char* what;
    fs::path path;
    const char* says;
  };
  // The link points to a 0700 directory of this user's, so following it would pass every check;
  // only lstat makes it "not a directory".
  fs::create_directory_symlink(target, temp / "link");
  std::ofstream(temp / "file") << "x";
  fs::create_directory(temp / "open");
  fs::permissions(temp / "open", fs::perms::all);
  fs::create_directory(temp / "theirs");
  fs::permissions(temp / "theirs", fs::perms::owner_all);
  // Another user's: the tests may run as root, which can hand it over; else
  // a system directory is someone else's.
  const fs::path theirs =
      geteuid() == 0 && chown((temp / "theirs").c_str(), 65534, 65534) == 0 ? temp / "theirs" : fs::path("/usr");
  const Case cases[] = {
      {"a link to a directory", temp / "link", "it is not a directory"},
      {"a regular file", temp / "file", "it is not a directory"},
      {"a directory anyone can write to", temp / "open", "other users can reach it"},
      {"another user's directory", theirs, "it belongs to another user"},
  };
  for (const Case& c : cases) {
    try {
      ensure_private_dir(c.path);
      ADD_FAILURE() << c.what << " was accepted";
    } catch (const std::runtime_error& refusal) {
      EXPECT_NE(std::string(refusal.what()).find(c.says), std::string::npos) << c.what << ": " << refusal.what();
    }
  }
  // The target still has the mode it was given, so no refusal above changed what the link points
  // to.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_all) << "the link was followed";
}

TEST(PrivateTempDir, AChosenFolderHoldsTheFilesInADirectoryOfTheirOwnOrIsRefusedWithTheReason) {
  testing::TempDir temp;
  const fs::path mine = temp / "mine";
  fs::create_directory(mine);
  // replace sets exactly 0755: group and others may read and enter but not write. chosen_temp_dir
  // accepts this, since it checks only the write bits (0022).
  fs::permissions(mine,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec,
                  fs::perm_options::replace);
  EXPECT_EQ(chosen_temp_dir(mine), mine / "corvalen");
  struct stat info {};
  ASSERT_EQ(lstat((mine / "corvalen").c_str(), &info), 0);
  // The new subdirectory is 0700 even though the folder holding it is 0755.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  fs::create_directory(temp / "open");
  fs::permissions(temp / "open", fs::perms::all);
  fs::create_directory(temp / "group");
  // 0770: group write alone is enough for a refusal.
  fs::permissions(temp / "group", fs::perms::owner_all | fs::perms::group_all, fs::perm_options::replace);
  fs::create_directory_symlink(mine, temp / "link");
  fs::create_directory(temp / "theirs");
  const bool can_give_away = geteuid() == 0 && chown((temp / "theirs").c_str(), 65534, 65534) == 0;
  struct Case {
    const char* what;
    fs::path folder;
    const char* says;
  };
  const Case cases[] = {
      {"anyone can write to it", temp / "open", "other users can write to it"},
      {"its group can write to it", temp / "group", "other users can write to it"},
      {"a link", temp / "link", "it is not a directory"},
      {"missing", temp / "missing", "No such file or directory"},
      {"relative", "relative/folder", "it is not a full path"},
      {"another user's", can_give_away ? temp / "theirs" : fs::path("/usr"), "it belongs to another user"},
  };
  for (const Case& c : cases) {
    try {
      chosen_temp_dir(c.folder);
      ADD_FAILURE() << c.what << " was accepted";
    } catch (const std::runtime_error& refusal) {
      EXPECT_NE(std::string(refusal.what()).find(c.says), std::string::npos) << c.what << ": " << refusal.what();
      // Each refusal also names the folder it was given.
      EXPECT_NE(std::string(refusal.what()).find(c.folder.string()), std::string::npos) << c.what;
    }
  }
}

// The environment of one case, restored afterwards.
class Environment {
public:
  // For each name, the current value is saved (nullopt when unset), and then the variable is set
  // or unset as given.
  Environment(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name);
      // The old value is copied, because the setenv or unsetenv that follows may invalidate the
      // pointer getenv returned.
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) {
        setenv(name, value->c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

private:
  // Names are stored as strings, so the restore does not depend on pointers the caller passed in.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(PrivateTempDir, LivesInTheStateDirectoryOnDiskAndFallsBackInOrder) {
  testing::TempDir temp;
  fs::create_directories(temp / "home");
  fs::create_directories(temp / "run");
  fs::permissions(temp / "run", fs::perms::owner_all);
  std::ofstream(temp / "not-a-dir") << "x";
  const std::string home = (temp / "home").string(), run = (temp / "run").string(),
                    file = (temp / "not-a-dir").string();
  struct Case {
    const char* what;
    std::optional<std::string> state_home, home, runtime;
    fs::path expected;
  };
  // Each case traces one path through private_temp_dir. "relative" is skipped because a state home
  // must start with '/'. A state home that is a file makes mkdir of file/corvalen fail, so the
  // runtime directory serves. In "nothing usable" the runtime directory is that file too, so the
  // result is corvalen-<uid> under the system temporary directory.
  const Case cases[] = {
      {"the state directory named", (temp / "state").string(), home, run, temp / "state" / "corvalen"},
      {"the state directory's default", std::nullopt, home, run, temp / "home" / ".local/state/corvalen"},
      {"a relative state directory is ignored", "relative", home, run, temp / "home" / ".local/state/corvalen"},
      {"a state directory that is a file", file, std::nullopt, run, temp / "run" / "corvalen"},
      {"nothing usable", file, std::nullopt, file,
       fs::temp_directory_path() / ("corvalen-" + std::to_string(geteuid()))},
  };
  for (const Case& c : cases) {
    // Constructed inside the loop, so each case's variables are restored before the next case is
    // set.
    const Environment environment{{"XDG_STATE_HOME", c.state_home}, {"HOME", c.home}, {"XDG_RUNTIME_DIR", c.runtime}};
    EXPECT_EQ(private_temp_dir(), c.expected) << c.what;
    struct stat info {};
    ASSERT_EQ(lstat(c.expected.c_str(), &info), 0) << c.what;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << c.what;
  }
  struct stat state_info {};
  ASSERT_EQ(lstat((temp / "state").c_str(), &state_info), 0);
  // temp/state did not exist before the first case, so private_temp_dir created it and replaced
  // its mode with owner_all.
  EXPECT_EQ(state_info.st_mode & 0777, 0700u) << "a state directory made here is the user's alone";
}

}  // namespace
}  // namespace corvalen
