#include "services/store/fastlane_location.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr auto android = FastlanePlatform::android;
constexpr auto ios = FastlanePlatform::ios;

TEST(FastlaneLocation, AtRecordsWhichFilesTheFolderHas) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    bool fastfile, appfile, gemfile, locked;
    std::string executable;
  };
  const Case cases[] = {
      {"empty folder", {}, false, false, false, false, "fastlane"},
      {"fastfile and appfile",
       {"fastlane/Fastfile", "fastlane/Appfile"},
       true,
       true,
       false,
       false,
       "fastlane"},
      {"gemfile",
       {"fastlane/Fastfile", "Gemfile"},
       true,
       false,
       true,
       false,
       "bundle exec fastlane"},
      {"locked gemfile",
       {"Gemfile", "Gemfile.lock"},
       false,
       false,
       true,
       true,
       "bundle exec fastlane"},
      {"lock without gemfile", {"Gemfile.lock"}, false, false, false, false, "fastlane"},
      {"files at the wrong level",
       {"Fastfile", "fastlane/Gemfile"},
       false,
       false,
       false,
       false,
       "fastlane"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const std::string& file : c.files) dir.write(file, "");
    const FastlaneLocation location = FastlaneLocation::at(dir.path());
    EXPECT_EQ(location.directory, dir.path());
    EXPECT_EQ(location.fastfile,
              c.fastfile ? std::optional(dir / "fastlane/Fastfile") : std::nullopt);
    EXPECT_EQ(location.appfile, c.appfile ? std::optional(dir / "fastlane/Appfile") : std::nullopt);
    EXPECT_EQ(location.gemfile, c.gemfile ? std::optional(dir / "Gemfile") : std::nullopt);
    EXPECT_EQ(location.gemfileLocked, c.locked);
    EXPECT_EQ(location.executable(), c.executable);
  }

  // A folder that does not exist is a location without files.
  TempDir dir;
  EXPECT_EQ(FastlaneLocation::at(dir / "missing"), FastlaneLocation{dir / "missing"});
}

TEST(FastlaneLocation, SearchesThePlatformFolderFirstOrTheRootFirst) {
  const fs::path root = "/p";
  EXPECT_EQ(FastlaneLocation::searchDirectories(root, android),
            (std::vector<fs::path>{"/p/android", "/p"}));
  EXPECT_EQ(FastlaneLocation::searchDirectories(root, ios),
            (std::vector<fs::path>{"/p/ios", "/p"}));
  EXPECT_EQ(FastlaneLocation::searchDirectories(root, std::nullopt),
            (std::vector<fs::path>{"/p", "/p/android", "/p/ios"}));
}

TEST(FastlaneLocation, FindTakesTheFirstSearchDirectoryWithAFastfile) {
  struct Case {
    const char* name;
    std::vector<std::string> fastfiles;  // folders with "fastlane/Fastfile"
    std::optional<FastlanePlatform> platform;
    std::optional<std::string> found;  // below the root; "" for the root
  };
  const Case cases[] = {
      {"android folder wins for android", {"", "android"}, android, "android"},
      {"root wins without platform", {"", "android"}, std::nullopt, ""},
      {"root when the platform folder has none", {"", "android"}, ios, ""},
      {"android before ios without platform", {"ios", "android"}, std::nullopt, "android"},
      {"ios alone without platform", {"ios"}, std::nullopt, "ios"},
      {"other platform's folder is not searched", {"ios"}, android, std::nullopt},
      {"nothing", {}, std::nullopt, std::nullopt},
      {"a fastlane folder without Fastfile does not count", {}, android, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    fs::create_directories(root / "android/fastlane");
    for (const std::string& folder : c.fastfiles) {
      root.write((folder.empty() ? "" : folder + "/") + "fastlane/Fastfile", "lane :x do\nend\n");
    }
    root.write("android/Gemfile", "source 'https://rubygems.org'\n");
    const std::optional<FastlaneLocation> location =
        FastlaneLocation::find(root.path(), c.platform);
    if (!c.found) {
      EXPECT_EQ(location, std::nullopt);
      continue;
    }
    const fs::path directory = c.found->empty() ? root.path() : root / *c.found;
    EXPECT_EQ(location, FastlaneLocation::at(directory));
  }
}

TEST(FastlaneLocation, RelativeDirectoryNamesTheFolderBelowTheProject) {
  struct Case {
    fs::path directory;
    fs::path root;
    std::string relative;
  };
  const Case cases[] = {
      {"/p", "/p", "."},          {"/p/", "/p", "."},
      {"/p", "/p/", "."},         {"/p/ios", "/p", "ios/"},
      {"/p/ios/", "/p/", "ios/"}, {"/p/android/app", "/p", "android/app/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory.string() + " in " + c.root.string());
    EXPECT_EQ(FastlaneLocation{c.directory}.relativeDirectory(c.root), c.relative);
  }
}

TEST(FastlaneLocation, AFileSystemThatCannotBeAskedThrows) {
  // A name longer than any folder entry may be: the system refuses the
  // question itself, which is no "absent".
  TempDir dir;
  const fs::path root = dir / std::string(300, 'x');
  EXPECT_THROW(FastlaneLocation::find(root, android), fs::filesystem_error);
  EXPECT_THROW(FastlaneLocation::at(root), fs::filesystem_error);
}

}  // namespace
}  // namespace anvilo
