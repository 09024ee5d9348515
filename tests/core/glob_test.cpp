/*
 * Checks glob matching from the text of a pattern up to the paths found on disk. One part looks at
 * the pure functions: why a glob is refused, which folder comes before its first wildcard, which
 * folders need listing and what regular expression it becomes. The other part runs matchGlobs on
 * temporary trees, including links, an entry limit and folders that cannot be listed. Results are
 * compared as whole vectors, so order and duplicates count as well as the paths.
 */
#include "core/glob.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/regex.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

// A small Flutter project after a few builds.
class GlobTree : public ::testing::Test {
 protected:
  // Writes 14 files, which brings 13 folders with them; StopsAfterTheEntryLimit relies on the sum.
  // A file added here changes that number and may add matches to the table below.
  GlobTree() {
    for (const char* file : {
             "build/app/outputs/app-release.aab",
             "build/app/outputs/bundle/prodRelease/app-prod-release.aab",
             "build/app/outputs/flutter-apk/app-release.apk",
             "build/app/outputs/flutter-apk/app-release.apk.sha1",
             "build/web/index.html",
             "build/web/assets/a.js",
             "build/ios/ipa/Shop App.ipa",
             "top.apk",
             "sub/inner.apk",
             "lib/main.dart",
             "odd/a[1].txt",
             "odd/a1.txt",
             "odd/ab.txt",
             "odd/abc.txt",
         }) {
      root.write(file, "x");
    }
  }

  Paths match(const Paths& globs) const { return matchGlobs(globs, root.path()); }

  test::TempDir root;
};

TEST_F(GlobTree, MatchesTable) {
  struct Case {
    const char* name;
    Paths globs;
    Paths expected;
  };
  // Expected paths are relative to the root and sorted across globs, not grouped by glob. Blanks
  // around a glob are trimmed before it is judged, so " /tmp" is refused as absolute, while blanks
  // inside a name count.
  const Case cases[] = {
      {"bundles and apks below build/app/outputs",
       {"build/app/outputs/**/*.aab", "build/app/outputs/flutter-apk/*.apk"},
       {"build/app/outputs/app-release.aab",
        "build/app/outputs/bundle/prodRelease/app-prod-release.aab",
        "build/app/outputs/flutter-apk/app-release.apk"}},
      {"a glob without wildcards matches the folder itself", {"build/web"}, {"build/web"}},
      {"top level only", {"*.apk"}, {"top.apk"}},
      {"any depth",
       {"**/*.apk"},
       {"build/app/outputs/flutter-apk/app-release.apk", "sub/inner.apk", "top.apk"}},
      {"folders count too",
       {"build/web/**"},
       {"build/web/assets", "build/web/assets/a.js", "build/web/index.html"}},
      {"blanks in names", {" build/ios/ipa/*.ipa "}, {"build/ios/ipa/Shop App.ipa"}},
      {"brackets are literal", {"odd/a[1].txt"}, {"odd/a[1].txt"}},
      {"question mark is one character", {"odd/a?.txt"}, {"odd/a1.txt", "odd/ab.txt"}},
      {"overlapping globs give each path once",
       {"**/*.aab", "build/**/*.aab", "build/app/outputs/*.aab"},
       {"build/app/outputs/app-release.aab",
        "build/app/outputs/bundle/prodRelease/app-prod-release.aab"}},
      {"missing prefix folder", {"build/macos/**/*.app"}, {}},
      {"a file as prefix", {"lib/main.dart/*"}, {}},
      {"blank globs are dropped", {"", "   "}, {}},
      {"no globs", {}, {}},
      {"letter case counts", {"**/*.APK"}, {}},
      {"refused globs match nothing",
       {"/etc/*", "~/x/*", "../*", "build/../../*", "**/..", " /tmp"},
       {}},
      {"refused globs do not stop the others", {"../**", "lib/*.dart"}, {"lib/main.dart"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(match(c.globs), c.expected);
  }
}

TEST_F(GlobTree, MissingRootGivesNothing) {
  EXPECT_EQ(matchGlobs({"**"}, root / "nowhere"), Paths{});
  // A root that is a file gives an empty result just as a missing one does, not an exception.
  EXPECT_EQ(matchGlobs({"**"}, root / "top.apk"), Paths{});
}

TEST_F(GlobTree, RootWithTrailingSeparatorOrRelativeRoot) {
  // The spelling of the root must not leak into the results, which stay relative without a leading
  // slash or dot.
  EXPECT_EQ(matchGlobs({"sub/*"}, root.path().string() + "/"), Paths{"sub/inner.apk"});
  EXPECT_EQ(matchGlobs({"sub/*"}, root.path() / "."), Paths{"sub/inner.apk"});
}

TEST_F(GlobTree, StopsAfterTheEntryLimit) {
  // Since ** matches each entry, the number of results shows how many entries were taken before
  // the limit ended the listing.
  EXPECT_EQ(matchGlobs({"**"}, root.path(), 5).size(), 5u);
  EXPECT_EQ(matchGlobs({"**"}, root.path(), 0), Paths{});
  // 14 files and 13 folders; the root itself is not among them.
  EXPECT_EQ(matchGlobs({"**"}, root.path()).size(), 27u);
}

TEST(GlobListingRoots, ListsOnlyBelowTheStaticPrefixes) {
  struct Case {
    const char* name;
    Paths globs;
    Paths expected;
  };
  // A root that lies below another is dropped, as the upper one covers it. Below means past a
  // separator: build/webapp starts with the text build/web but is a folder of its own and has to
  // stay.
  const Case cases[] = {
      {"one root for two globs",
       {"build/app/outputs/**/*.aab", "build/app/outputs/flutter-apk/*.apk"},
       {"build/app/outputs"}},
      {"empty prefix covers all", {"build/web/**", "*.apk"}, {""}},
      {"siblings stay apart",
       {"build/web/*", "build/webapp/*", "build/ios/*"},
       {"build/ios", "build/web", "build/webapp"}},
      {"refused and blank globs are not listed", {"/etc/*", "", "../x/*", "lib/*"}, {"lib"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(globListingRoots(c.globs), c.expected);
  }
}

TEST(GlobProblem, NamesWhyAGlobIsRefused) {
  EXPECT_EQ(globProblem("/etc/passwd"), "Muster „/etc/passwd\" darf nicht mit / oder ~ beginnen.");
  // The message quotes the glob after trimming.
  EXPECT_EQ(globProblem("  ~/.ssh/* "), "Muster „~/.ssh/*\" darf nicht mit / oder ~ beginnen.");
  EXPECT_EQ(globProblem("build/../../*"),
            "Muster „build/../../*\" darf kein ..-Segment enthalten.");
  EXPECT_EQ(globProblem(".."), "Muster „..\" darf kein ..-Segment enthalten.");
  // Only a segment that is exactly two dots is refused, so a..b and ..a pass. Empty and blank
  // globs are no problem here either; matchGlobs just drops them.
  for (const char* fine : {"build/**/*.aab", "a..b/*", "..a/x", "x/...", "./build", "", "  "}) {
    EXPECT_EQ(globProblem(fine), std::nullopt) << fine;
  }
}

TEST(GlobToRegExp, Translation) {
  struct Case {
    std::string glob;
    std::string expected;
  };
  const Case cases[] = {
      {"build/app/outputs/**/*.aab", R"(^build/app/outputs/(?:.*/)?[^/]*\.aab$)"},
      {"**", "^.*$"},
      {"**.apk", R"(^.*\.apk$)"},
      {"***", "^.*[^/]*$"},
      {"a?b", "^a[^/]b$"},
      {R"(\^$.|+()[]{})", R"(^\\\^\$\.\|\+\(\)\[\]\{\}$)"},
      {"ä-# ~", "^ä-# ~$"},
      {"", "^$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.glob);
    EXPECT_EQ(globToRegExp(c.glob), c.expected);
  }
}

TEST(GlobToRegExp, Matching) {
  struct Case {
    std::string glob;
    std::string path;
    bool matches;
  };
  // In the first row the optional group is empty. outputs.aab fails because the slash after
  // outputs is still required. Braces are plain characters, not alternatives.
  const Case cases[] = {
      {"build/app/outputs/**/*.aab", "build/app/outputs/app-release.aab", true},
      {"build/app/outputs/**/*.aab", "build/app/outputs/a/b/c.aab", true},
      {"build/app/outputs/**/*.aab", "build/app/outputs.aab", false},
      {"*.apk", "sub/x.apk", false},
      {"**/*.apk", "x.apk", true},
      {"build/**", "build/x/y", true},
      {"{a,b}.txt", "a.txt", false},
      {"{a,b}.txt", "{a,b}.txt", true},
      {"x.y", "xzy", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.glob + " ~ " + c.path);
    // search would accept a hit anywhere in the path; the ^ and $ from the translation are what
    // make it cover the whole path.
    EXPECT_EQ(Regex(globToRegExp(c.glob)).search(c.path), c.matches);
  }
}

TEST(GlobStaticPrefix, FolderBeforeTheFirstWildcard) {
  struct Case {
    std::string glob;
    std::string expected;
  };
  // The last segment is left out even without a wildcard, so build/web gives build, the folder in
  // which web itself can be found. A wildcard inside a segment drops that whole segment: a/b?/c
  // gives a.
  const Case cases[] = {
      {"build/app/outputs/**/*.aab", "build/app/outputs"},
      {"build/app/outputs/flutter-apk/*.apk", "build/app/outputs/flutter-apk"},
      {"build/web", "build"},
      {"*.apk", ""},
      {"file.txt", ""},
      {"a/b?/c", "a"},
      {"a/b/", "a/b"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.glob);
    EXPECT_EQ(globStaticPrefix(c.glob), c.expected);
  }
}

// Links: never followed while listing, and a match whose real place is outside
// the project is dropped.
TEST(MatchGlobs, LinksStayInsideTheRoot) {
  test::TempDir outside;
  outside.write("secret.txt", "x");
  outside.write("folder/deep.txt", "x");
  test::TempDir root;
  root.write("build/web/index.html", "x");
  root.write("in.txt", "x");
  // Three links lead outside, two lead to places inside the root and one has no target, so each
  // outcome for a link can be told apart below.
  fs::create_symlink(outside / "secret.txt", root / "leak.txt");
  fs::create_directory_symlink(outside / "folder", root / "outdir");
  fs::create_directory_symlink(root / "build/web", root / "webdir");
  fs::create_symlink(root / "in.txt", root / "alias.txt");
  fs::create_symlink(root / "gone.txt", root / "dangling.txt");
  fs::create_directory_symlink(outside.path(), root / "build/outside");

  // alias.txt stays because its target is inside the root. leak.txt leads outside and dangling.txt
  // leads nowhere, so both are dropped.
  EXPECT_EQ(matchGlobs({"**/*.txt"}, root.path()), (Paths{"alias.txt", "in.txt"}));
  // A folder link to the inside counts as a match itself, while outdir is missing because its
  // target lies outside.
  EXPECT_EQ(matchGlobs({"*"}, root.path()), (Paths{"alias.txt", "build", "in.txt", "webdir"}));
  // A link folder as the listing folder: listed only when it leads inside.
  EXPECT_EQ(matchGlobs({"outdir/*"}, root.path()), Paths{});
  EXPECT_EQ(matchGlobs({"build/outside/**"}, root.path()), Paths{});
  // The match is named by the path through the link, not by its real place build/web/index.html.
  EXPECT_EQ(matchGlobs({"webdir/*"}, root.path()), Paths{"webdir/index.html"});
}

// The lowest descriptor number that is free: with the soft limit a few above
// it, at most a few more files can be opened (new descriptors take the lowest
// free number; open ones above the limit stay valid).
int lowestFreeDescriptor() {
  std::vector<int> open;
  for (const auto& entry : fs::directory_iterator("/dev/fd")) {
    open.push_back(std::stoi(entry.path().filename().string()));
  }
  // Counts up to the first number not in the list: with 0, 1, 2 and 4 open it gives 3.
  int free = 0;
  while (std::find(open.begin(), open.end(), free) != open.end()) ++free;
  return free;
}

TEST(MatchGlobs, AFolderThatCannotBeListedEndsTheCall) {
  test::TempDir root;
  root.write("deep/file.txt", "x");
  if (geteuid() != 0) {
    fs::create_directories(root / "deep/locked");
    // Without rights the folder cannot be opened. The exception has to reach the caller, as a
    // shorter list would look like a complete result.
    fs::permissions(root / "deep/locked", fs::perms::none);
    EXPECT_THROW(matchGlobs({"deep/**"}, root.path()), fs::filesystem_error);
    return;
  }
  // Folder rights do not hold back the superuser; running out of file
  // descriptors in a deep tree (one is open per level) fails the listing too.
  fs::path folder = root / "deep";
  // 64 levels are far more than the few descriptors left under the lowered limit, so the listing
  // runs out partway down.
  for (int depth = 0; depth < 64; ++depth) folder /= "d";
  // The tree has to exist before the limit is lowered, so that only the listing runs under it.
  fs::create_directories(folder);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Only the soft limit is changed. The hard limit stays as it was, so the old value can be set
  // again afterwards.
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowestFreeDescriptor() + 8);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  // The outcome is only noted here and checked after the limit is restored. The limit holds for
  // the whole process, so leaving the test early would starve the tests that follow.
  bool threw = false;
  try {
    matchGlobs({"deep/**"}, root.path());
  } catch (const fs::filesystem_error&) {
    threw = true;
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_TRUE(threw);
}

}  // namespace
}  // namespace anvilo
