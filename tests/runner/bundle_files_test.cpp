/*
 * Renders the macOS bundle files by running the build's CMake script in a shell, reads them back
 * through Python as JSON and compares keys and values. Both the files rendered at configure time
 * and fresh ones in a temporary folder are checked. The feed cases also hand the rendered bundle
 * to SelfUpdate, so that the script and the application must agree on when updates are possible.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/json_utils.h"
#include "core/shell_quote.h"
#include "services/self_update.h"
#include "support/shell_run.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;

// The property list as Python's plistlib reads it (what a Mac's own readers
// accept), handed back as JSON; a file plistlib refuses fails the test.
Json readPlist(const fs::path& file) {
  // The path arrives as an argument and is not pasted into the script, so it needs no Python
  // escaping. A value without a JSON form, such as a date, makes json.dumps raise and shows up as
  // a failed exit code.
  const std::string script =
      "import json, plistlib, sys\n"
      "with open(sys.argv[1], 'rb') as f: print(json.dumps(plistlib.load(f)))\n";
  const ShellOutcome outcome =
      runShell(shQuote(systemPython()) + " -c " + shQuote(script) + " " + shQuote(file.string()));
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  // EXPECT_EQ does not stop the function, and the output of a failed run is an error text that
  // must not reach the parser. Callers get a null value, which their is_object checks report.
  if (outcome.exitCode != 0) return Json();
  return Json::parse(outcome.output);
}

// Renders the bundle files with the build's own script.
fs::path render(const fs::path& dir, const std::string& version, const std::string& feedUrl,
                const std::string& edKey) {
  // CMake needs the -D definitions ahead of -P to make them visible to the script, so the script
  // option is appended last.
  std::string command = shQuote(ANVILO_CMAKE_COMMAND) + " -DOUT_DIR=" + shQuote(dir.string()) +
                        " -DVERSION=" + shQuote(version);
  // An empty value leaves the definition out altogether, so the script sees an unset variable and
  // not an empty one.
  if (!feedUrl.empty()) command += " -DFEED_URL=" + shQuote(feedUrl);
  if (!edKey.empty()) command += " -DED_KEY=" + shQuote(edKey);
  command += " -P " + shQuote(ANVILO_BUNDLE_FILES_SCRIPT);
  const ShellOutcome outcome = runShell(command);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  return dir / "Info.plist";
}

void expectFixedKeys(const Json& plist, const std::string& version) {
  // Leaves only this helper on failure; the calling test carries on after it.
  ASSERT_TRUE(plist.is_object()) << plist.dump();
  // The empty default turns a missing key into an ordinary mismatch.
  EXPECT_EQ(plist.value("CFBundleIdentifier", ""), "com.qv.anvilo");
  EXPECT_EQ(plist.value("CFBundleDisplayName", ""), "qv Anvilo");
  EXPECT_EQ(plist.value("CFBundleName", ""), "qv Anvilo");
  EXPECT_EQ(plist.value("CFBundleExecutable", ""), "qv Anvilo");
  EXPECT_EQ(plist.value("CFBundlePackageType", ""), "APPL");
  // Both version keys carry the same text, which is why the label expected for 2.3.4 is "2.3.4
  // (2.3.4)".
  EXPECT_EQ(plist.value("CFBundleShortVersionString", ""), version);
  EXPECT_EQ(plist.value("CFBundleVersion", ""), version);
  EXPECT_EQ(plist.value("LSMinimumSystemVersion", ""), "12.0");
  EXPECT_EQ(plist.value("NSPrincipalClass", ""), "NSApplication");
}

// What the build renders at configure time (no update feed configured here).
TEST(BundleFiles, TheBuildsInfoPlistParsesWithTheBundlesKeys) {
  const Json plist = readPlist(ANVILO_RENDERED_INFO_PLIST);
  expectFixedKeys(plist, ANVILO_PROJECT_VERSION);
  EXPECT_FALSE(plist.contains("SUFeedURL"));
  EXPECT_FALSE(plist.contains("SUPublicEDKey"));
}

struct FeedCase {
  std::string name;
  std::string feedUrl;
  std::string edKey;
  bool updatable;
};

class BundleFeed : public ::testing::TestWithParam<FeedCase> {};

// The feed keys come as a pair or not at all, with their values exact even
// where XML must escape them; the application's own check agrees.
TEST_P(BundleFeed, FeedKeysComeAsAPairWithExactValues) {
  const FeedCase& c = GetParam();
  TempDir dir;
  // The usual bundle layout matters: SelfUpdate receives only the path of the executable in
  // Contents/MacOS and has to find the property list from there. The test itself puts no
  // executable at that path.
  const fs::path bundle = dir / "qv Anvilo.app";
  const fs::path plistFile = render(bundle / "Contents", "2.3.4", c.feedUrl, c.edKey);
  const Json plist = readPlist(plistFile);
  expectFixedKeys(plist, "2.3.4");
  if (c.updatable) {
    EXPECT_EQ(plist.value("SUFeedURL", ""), c.feedUrl);
    EXPECT_EQ(plist.value("SUPublicEDKey", ""), c.edKey);
  } else {
    EXPECT_FALSE(plist.contains("SUFeedURL"));
    EXPECT_FALSE(plist.contains("SUPublicEDKey"));
  }
  EXPECT_EQ(SelfUpdate::available(bundle / "Contents" / "MacOS" / "qv Anvilo"), c.updatable);
  EXPECT_EQ(SelfUpdate::versionLabel(bundle / "Contents" / "MacOS" / "qv Anvilo"), "2.3.4 (2.3.4)");
}

// The address in "both" contains &, < and >, which must survive the shell, CMake and XML and come
// back unchanged. The other rows drop one value or both, and a single one is not enough. The row
// names become part of the test names, where GoogleTest allows no blanks or dashes.
INSTANTIATE_TEST_SUITE_P(
    Feeds, BundleFeed,
    ::testing::Values(FeedCase{"both",
                               "https://updates.example.test/anvilo/appcast.xml?channel=a&b=<c>",
                               "q0mY8cF3kUu3bqJz+Jx0cOa/1pXbVf8GJ2yqz0TnG1o=", true},
                      FeedCase{"noFeed", "", "q0mY8cF3kUu3bqJz+Jx0cOa/1pXbVf8GJ2yqz0TnG1o=", false},
                      FeedCase{"noKey", "https://updates.example.test/appcast.xml", "", false},
                      FeedCase{"neither", "", "", false}),
    [](const ::testing::TestParamInfo<FeedCase>& info) { return info.param.name; });

// Exactly the three entitlements, none of the exceptions that hardened
// runtime would otherwise refuse.
TEST(BundleFiles, EntitlementsAreTheThreeWithoutExceptions) {
  TempDir dir;
  // The returned property list path is not needed; the same run also writes the entitlements file
  // read below.
  render(dir.path(), "1.0", "", "");
  for (const fs::path& file :
       {fs::path(ANVILO_RENDERED_ENTITLEMENTS), dir / "anvilo.entitlements"}) {
    SCOPED_TRACE(file.string());
    const Json entitlements = readPlist(file);
    ASSERT_TRUE(entitlements.is_object()) << entitlements.dump();
    // Compares the whole object, so an additional key fails just as a missing or changed one does.
    EXPECT_EQ(entitlements, Json::parse(R"({
      "com.apple.security.app-sandbox": false,
      "com.apple.security.files.user-selected.read-write": true,
      "com.apple.security.network.client": true
    })"));
    // Names the offending exception in the failure message, even if the expected set above is
    // edited later.
    for (const char* forbidden : {"com.apple.security.cs.allow-jit",
                                  "com.apple.security.cs.allow-unsigned-executable-memory",
                                  "com.apple.security.cs.disable-library-validation",
                                  "com.apple.security.cs.disable-executable-page-protection",
                                  "com.apple.security.cs.allow-dyld-environment-variables"}) {
      EXPECT_FALSE(entitlements.contains(forbidden)) << forbidden;
    }
  }
}

}  // namespace
}  // namespace anvilo::test
