/*
 * Tests how the user guide is located: in the source tree beside the built program, in the
 * installed tree before the source copy, and by its installed place when it exists nowhere. It
 * also checks that every in-page link in the guide has a target. The Help menu tests cover mapping
 * each status of the desktop opener to a message, the home page defaulting to the guide, an
 * address read from the settings file, and reporting a missing guide without launching anything.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <QAction>

#include "app/tests/app_fixture.h"
#include "app/user_guide.h"
#include "settings/stored_settings.h"

namespace corvalen::app {
namespace {

namespace fs = std::filesystem;

TEST(UserGuide, FoundBesideTheBuiltProgramInTheSourceTree) {
  const fs::path guide = find_user_guide(CORVALEN_PROGRAM_DIR);
  EXPECT_EQ(guide, fs::path(CORVALEN_SOURCE_DIR) / "docs" / "guide" / "index.html");
  EXPECT_TRUE(fs::is_regular_file(guide));
}

// The value of each attribute that begins with `opening`, up to its closing quote.
std::vector<std::string> attribute_values(const std::string& page, const std::string& opening) {
  std::vector<std::string> values;
  // The search resumes after each opening. A last value with no closing quote is dropped.
  for (std::size_t at = page.find(opening); at != std::string::npos; at = page.find(opening, at)) {
    at += opening.size();
    const std::size_t quote = page.find('"', at);
    if (quote == std::string::npos) break;
    values.push_back(page.substr(at, quote - at));
  }
  return values;
}

// The contents and the index lead into the page; a link to a place that is
// not there leads nowhere, silently.
TEST(UserGuide, EveryLinkWithinThePageHasItsPlace) {
  std::ifstream in(fs::path(CORVALEN_SOURCE_DIR) / "docs" / "guide" / "index.html");
  const std::string page{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The leading space keeps attributes whose names merely end in "id", such as data-id, from
  // counting as places.
  const std::vector<std::string> ids = attribute_values(page, " id=\"");
  const std::set<std::string> places(ids.begin(), ids.end());
  const std::vector<std::string> links = attribute_values(page, "href=\"#");
  // Guards against the test passing with nothing to check.
  ASSERT_FALSE(links.empty());
  for (const std::string& link : links) {
    EXPECT_TRUE(places.contains(link)) << "the guide links to #" << link << ", which it does not have";
  }
}

TEST(UserGuide, FoundInTheInstalledTreeBeforeTheSourceCopy) {
  const corvalen::testing::TempDir root;
  fs::create_directories(root / "usr" / "bin");
  fs::create_directories(root / "usr" / "share" / "corvalen" / "guide");
  std::ofstream(root / "usr" / "share" / "corvalen" / "guide" / "index.html") << "<title>Guide</title>\n";
  // Only the installed copy exists; the program directory usr/bin leads to it through
  // share/corvalen.
  EXPECT_EQ(find_user_guide(root / "usr" / "bin"), root / "usr" / "share" / "corvalen" / "guide" / "index.html");
}

TEST(UserGuide, WhenMissingEverywhereTheInstalledPlaceIsNamed) {
  const corvalen::testing::TempDir root;
  // Neither candidate exists, so the relative installed path is resolved against the program
  // directory: bin/../share/guide.html becomes share/guide.html.
  EXPECT_EQ(find_user_guide(root / "bin", "../share/guide.html", root / "src" / "guide.html"),
            root / "share" / "guide.html");
}

using HelpMenuTest = AppTest;

TEST_F(HelpMenuTest, GuideThatDoesNotOpenIsReportedWithItsPlace) {
  struct Case {
    int status;
    std::string reason;
  };
  // The not-started status and 2 to 4 each have their own reason. Any other status, such as 1, is
  // reported with its number.
  const std::vector<Case> cases = {
      {shell::Shell::kOpenerNotStarted, "the desktop's opener, xdg-open, could not be started"},
      {2, "the desktop could not find the file"},
      {3, "the desktop has no program to open it with"},
      {4, "the program that should open it failed"},
      {1, "the desktop's opener, xdg-open, ended with status 1"},
  };
  for (const Case& c : cases) {
    form().ContentsandIndex1->trigger();
    ASSERT_FALSE(shell.failures.empty());
    // The recording shell keeps a failure callback per launch; calling the last one simulates the
    // opener ending with that status.
    shell.failures.back()(c.status);
    ASSERT_FALSE(shown().empty());
    EXPECT_EQ(shown().back(),
              (MessageRequest{"Corvalen could not open the user guide: " + c.reason + ".\n\nIt is the file " +
                                  user_guide.string() + "; open it in a web browser.",
                              "Corvalen", MessageIcon::Exclamation, MessageButtons::Ok}));
  }
  // Each trigger launched exactly once, whatever its failure.
  EXPECT_EQ(shell.launches.size(), cases.size());
}

TEST_F(HelpMenuTest, HomePageDefaultsToTheGuideAndAnotherAddressIsReportedAsSuch) {
  form().TamselHomepage1->trigger();
  ASSERT_EQ(shell.launches.size(), 1u);
  EXPECT_EQ(shell.launches[0].file, settings::file_address(user_guide));
  // Written after the first trigger. The second trigger reads the new address from the file, so
  // its message names that address rather than a file.
  std::ofstream(ini_path) << "[Help]\nHomePage=https://corvalen.example/\n";
  form().TamselHomepage1->trigger();
  shell.failures.back()(3);
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0].text,
            "Corvalen could not open the home page: the desktop has no program to open it with.\n\n"
            "Its address is https://corvalen.example/.");
}

TEST_F(HelpMenuTest, MissingGuideIsReportedWithoutLaunchingAnything) {
  // The home page defaults to the guide, so with the file gone both actions give the same message
  // and launch nothing.
  fs::remove(user_guide);
  form().ContentsandIndex1->trigger();
  form().TamselHomepage1->trigger();
  EXPECT_TRUE(shell.launches.empty());
  ASSERT_EQ(shown().size(), 2u);
  EXPECT_EQ(shown()[0].text, "The user guide is not installed: there is no file " + user_guide.string() + ".");
  EXPECT_EQ(shown()[1], shown()[0]);
}

}  // namespace
}  // namespace corvalen::app
