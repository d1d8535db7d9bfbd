#include "platform/files/private_temp_dir.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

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
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A second call accepts what the first made.
  EXPECT_EQ(ensure_private_dir(dir), dir);
}

TEST(PrivateTempDir, RefusesWhatAnotherUserCouldHavePlanted) {
  testing::TempDir temp;
  const fs::path target = temp / "target";
  fs::create_directory(target);
  fs::permissions(target, fs::perms::owner_all);
  struct Case {
    const char* what;
    fs::path path;
  };
  fs::create_directory_symlink(target, temp / "link");
  std::ofstream(temp / "file") << "x";
  fs::create_directory(temp / "open");
  fs::permissions(temp / "open", fs::perms::all);
  const Case cases[] = {
      {"a link to a directory", temp / "link"},
      {"a regular file", temp / "file"},
      {"a directory others can enter", temp / "open"},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(ensure_private_dir(c.path), std::runtime_error) << c.what;
  }
}

TEST(PrivateTempDir, FallsBackFromAnUnusableRuntimeDirectory) {
  testing::TempDir temp;
  std::ofstream(temp / "not-a-dir") << "x";
  setenv("XDG_RUNTIME_DIR", (temp / "not-a-dir").c_str(), 1);
  const fs::path dir = private_temp_dir();
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(dir.parent_path(), fs::temp_directory_path());
  EXPECT_TRUE(fs::is_directory(dir));
}

}  // namespace
}  // namespace corvalen
