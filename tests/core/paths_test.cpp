/*
 * Checks where the application's files live, who may access them, and the text helpers for paths
 * and sizes. The AppPaths tests first derive paths without touching the disk, then create folders
 * in temporary directories and compare permission bits read by modeOf. Tests of the home directory
 * set HOME and USERPROFILE through ScopedEnv, while most tilde cases pass the home in. The
 * remaining tests cover free directory names, byte counts under a foreign locale, and slugs.
 */
#include "core/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <locale>
#include <vector>

#include "core/home_io.h"
#include "core/text_paths.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace fs = std::filesystem;

using test::ScopedEnv;

TEST(HomeDirectory, FromHomeThenUserProfileThenTemp) {
  ScopedEnv env;
  env.set("HOME", "/Users/demo");
  env.set("USERPROFILE", "/profile");
  EXPECT_EQ(defaultHomeDirectory(), "/Users/demo");
  EXPECT_EQ(AppPaths::defaultPaths().supportDir(),
            fs::path("/Users/demo/Library/Application Support/com.qv.anvilo"));

  env.set("HOME", "");
  EXPECT_EQ(defaultHomeDirectory(), "") << "an empty HOME still counts";

  // A null value removes the variable, in contrast to the empty text above, so the lookup moves on
  // to USERPROFILE.
  env.set("HOME", nullptr);
  EXPECT_EQ(defaultHomeDirectory(), "/profile");
  EXPECT_EQ(AppPaths::defaultPaths().supportDir(),
            fs::path("/profile/Library/Application Support/com.qv.anvilo"));

  env.set("USERPROFILE", nullptr);
  EXPECT_EQ(defaultHomeDirectory(), fs::temp_directory_path().string());
}

TEST(AppPaths, DerivedPaths) {
  AppPaths paths("/s");
  EXPECT_EQ(paths.configFile(), fs::path("/s/config.json"));
  EXPECT_EQ(paths.runsFile(), fs::path("/s/runs.json"));
  EXPECT_EQ(paths.settingsFile(), fs::path("/s/settings.json"));
  EXPECT_EQ(paths.uploadsFile(), fs::path("/s/uploads.json"));
  EXPECT_EQ(paths.runTmpDir("r1"), fs::path("/s/tmp/r1"));
  EXPECT_EQ(paths.logFileFor("r1"), fs::path("/s/logs/r1.log"));
}

TEST(AppPaths, EnsureDirectoriesCreatesAndRepeatsHarmlessly) {
  test::TempDir dir;
  AppPaths paths(dir / "a/b/support");
  paths.ensureDirectories();
  paths.ensureDirectories();
  EXPECT_TRUE(fs::is_directory(paths.logsDir()));
  EXPECT_TRUE(fs::is_directory(paths.tmpDir()));
  EXPECT_FALSE(fs::exists(paths.runTmpDir("r1"))) << "derived paths create nothing";
}

// lstat looks at a link itself instead of its target. The mask drops the file type and keeps the
// permission bits, so the result compares directly with values such as 0700. On failure the zeroed
// struct yields 0 and the expectation reports the path.
mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(AppPaths, EnsureDirectoriesMakesTheFoldersOwnerOnly) {
  test::TempDir dir;
  // The umask is set for the whole process and decides the mode of the parents: 0777 without 022
  // is 0755. Fixing it makes that check independent of the machine, and it has to be put back
  // before the test ends.
  const mode_t previous = ::umask(022);
  AppPaths fresh(dir / "a/b/support");
  fresh.ensureDirectories();
  for (const fs::path& folder : {fresh.supportDir(), fresh.logsDir(), fresh.tmpDir()}) {
    EXPECT_EQ(modeOf(folder), 0700u) << folder;
  }
  EXPECT_EQ(modeOf(dir / "a/b"), 0755u) << "parents get the usual mode";

  // Folders of an earlier version lose what group and others could do.
  AppPaths earlier(dir / "earlier");
  fs::create_directories(earlier.logsDir());
  fs::create_directories(earlier.tmpDir());
  ::chmod(earlier.supportDir().c_str(), 0755);
  ::chmod(earlier.logsDir().c_str(), 0775);
  ::chmod(earlier.tmpDir().c_str(), 0500);
  // Each mode keeps just the owner's share of what it had: 0775 becomes 0700, and 0500 stays 0500
  // because the missing write permission is not added.
  earlier.ensureDirectories();
  ::umask(previous);
  EXPECT_EQ(modeOf(earlier.supportDir()), 0700u);
  EXPECT_EQ(modeOf(earlier.logsDir()), 0700u);
  EXPECT_EQ(modeOf(earlier.tmpDir()), 0500u) << "only ever narrowed";
}

TEST(AppPaths, TightenFileModesMakesDocumentsAndLogsOwnerOnly) {
  test::TempDir dir;
  AppPaths paths(dir / "support");
  paths.ensureDirectories();
  struct Case {
    fs::path file;
    mode_t before;
    mode_t after;
  };
  // The new mode is the old one without the bits for group and others, so 0444 becomes 0400 and
  // gains no write permission. notes.txt lies in the logs folder but lacks the .log ending, so it
  // keeps 0644.
  const std::vector<Case> cases = {
      {paths.configFile(), 0644, 0600},        {paths.settingsFile(), 0664, 0600},
      {paths.runsFile(), 0604, 0600},          {paths.uploadsFile(), 0640, 0600},
      {paths.logFileFor("run-1"), 0644, 0600}, {paths.logFileFor("run-2"), 0600, 0600},
      {paths.logFileFor("run-3"), 0444, 0400}, {paths.logsDir() / "notes.txt", 0644, 0644},
  };
  for (const Case& c : cases) {
    // The file is written before its mode is set, because one case is read-only and because chmod,
    // unlike creating a file, ignores the umask.
    test::writeFile(c.file, "{}");
    ::chmod(c.file.c_str(), c.before);
  }
  // A link in the logs is left alone, and so is what it leads to.
  const fs::path outside = dir.write("outside.log", "mine");
  ::chmod(outside.c_str(), 0644);
  // The link's own name ends in .log like a real log, so it has to be recognised as a link. A
  // chmod through it would change outside.log from 0644 to 0600.
  fs::create_symlink(outside, paths.logFileFor("linked"));

  paths.tightenFileModes();
  for (const Case& c : cases) EXPECT_EQ(modeOf(c.file), c.after) << c.file;
  EXPECT_EQ(modeOf(outside), 0644u);

  // Nothing there at all is no failure.
  AppPaths(dir / "nothing").tightenFileModes();
}

TEST(AppPaths, EnsureDirectoriesPassesFailuresOn) {
  test::TempDir dir;
  dir.write("blocker", "a file where the folder should be");
  // The support folder's path is taken by a regular file, so it cannot be created, and the caller
  // must hear of it.
  AppPaths paths(dir / "blocker");
  EXPECT_THROW(paths.ensureDirectories(), fs::filesystem_error);
}

TEST(TildePaths, ExpandAndCollapse) {
  struct Case {
    const char* input;
    const char* expanded;
    const char* collapsed;
  };
  // Only a leading "~" alone or before a slash means home, so "~other/x" stays as it is.
  // Collapsing needs a whole path component to match: "/Users/demo2" begins with the same letters
  // as the home but is a different folder.
  const Case cases[] = {
      {"~", "/Users/demo", "~"},
      {"~/a/b", "/Users/demo/a/b", "~/a/b"},
      {"a/~/b", "a/~/b", "a/~/b"},
      {"", "", ""},
      {"~other/x", "~other/x", "~other/x"},
      {"/Users/demo", "/Users/demo", "~"},
      {"/Users/demo/x", "/Users/demo/x", "~/x"},
      {"/Users/demo2/x", "/Users/demo2/x", "/Users/demo2/x"},
      {"/Users/demo2", "/Users/demo2", "/Users/demo2"},
      {"/opt/x", "/opt/x", "/opt/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(expandTilde(c.input, "/Users/demo"), c.expanded);
    EXPECT_EQ(collapseTilde(c.input, "/Users/demo"), c.collapsed);
  }
  // A trailing slash on the home must neither double in the result nor stop the match.
  EXPECT_EQ(expandTilde("~/x", "/Users/demo/"), "/Users/demo/x");
  EXPECT_EQ(collapseTilde("/Users/demo/x", "/Users/demo/"), "~/x");
  // An empty home is a prefix of any path. Without a special case "/Users/demo" would turn into
  // "~/Users/demo".
  EXPECT_EQ(collapseTilde("/Users/demo", ""), "/Users/demo");
}

TEST(TildePaths, WithoutExplicitHomeUseTheEnvironment) {
  ScopedEnv env;
  env.set("HOME", "/home/tester");
  EXPECT_EQ(expandTilde("~/Builds"), "/home/tester/Builds");
  EXPECT_EQ(collapseTilde("/home/tester/Builds"), "~/Builds");
}

TEST(UniqueDirectory, FirstFreeNameAmongSuffixes) {
  test::TempDir dir;
  EXPECT_EQ(uniqueDirectory(dir / "run"), dir / "run");
  fs::create_directory(dir / "run");
  fs::create_directory(dir / "run_2");
  // The numbering starts at 2, and with run and run_2 taken the next free name is run_3. The name
  // is not reserved, so a caller must create the folder itself.
  EXPECT_EQ(uniqueDirectory(dir / "run"), dir / "run_3");
  EXPECT_FALSE(fs::exists(dir / "run_3")) << "nothing is created";
  dir.write("file", "x");
  EXPECT_EQ(uniqueDirectory(dir / "file"), dir / "file_2") << "a file in the way counts too";
}

TEST(FormatBytes, UnitsAndRounding) {
  struct Case {
    std::optional<int64_t> bytes;
    const char* text;
  };
  // The unit is chosen before rounding: 1048575 is one byte short of a megabyte, so it is shown as
  // 1024 KB. Small amounts get one decimal, while 150 KB has none. GB is the largest unit, so 5 *
  // 1024 GB reads 5120 GB. The int64_t factor keeps that product from overflowing an int.
  const Case cases[] = {
      {std::nullopt, "–"}, {0, "0 B"},
      {512, "512 B"},      {1023, "1023 B"},
      {1024, "1.0 KB"},    {1536, "1.5 KB"},
      {153600, "150 KB"},  {1048575, "1024 KB"},
      {1048576, "1.0 MB"}, {int64_t{5} * 1024 * 1024 * 1024 * 1024, "5120 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatBytes(c.bytes), c.text);
}

// A German-style global locale (comma as decimal point) must not leak into the
// display text; the facet stands in for a system locale the machine may lack.
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST(FormatBytes, DecimalPointWhateverTheLocale) {
  // The new locale takes ownership of the facet, so there is no delete. The call returns the
  // former global locale, which is restored before the check so that later tests do not inherit
  // the comma.
  std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  std::string text = formatBytes(1536);
  std::locale::global(previous);
  EXPECT_EQ(text, "1.5 KB");
}

TEST(Slugify, Table) {
  struct Case {
    const char* text;
    const char* slug;
  };
  // Umlauts and ß are spelled out, and a run of other characters becomes one dash, with none left
  // at the ends. The é has no such spelling and joins the space after it, so "Café 1" gives
  // "caf-1". When nothing remains, the slug is "unbenannt".
  const Case cases[] = {
      {"Mein Projekt (Beta)!", "mein-projekt-beta"},
      {"Größe", "groesse"},
      {"---", "unbenannt"},
      {"", "unbenannt"},
      {"ÄÖÜ äöü ß", "aeoeue-aeoeue-ss"},
      {"com.kunde.app_v2", "com-kunde-app-v2"},
      {"Café 1", "caf-1"},
      {"  A  ", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(slugify(c.text), c.slug) << c.text;
}

}  // namespace
}  // namespace anvilo
