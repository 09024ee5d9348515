/*
 * Checks what is read from the Info.plist of a macOS app bundle: version facts, the label made
 * from them, and whether the updater is configured. Each case writes a property list into a
 * temporary bundle. MacDistribution is given the bundle's folder, while SelfUpdate starts from an
 * executable and first has to find the bundle around it. Missing or unusable data is expected to
 * give empty results, not exceptions.
 */
#include "services/self_update.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "services/mac_distribution.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Wraps the body in the header and the dict of a property list, so the cases contain only keys and
// values.
std::string plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n" +
         body + "</dict>\n</plist>\n";
}

// A bundle "Anvilo.app" in a temporary folder; its executable need not exist.
struct Bundle {
  // Must be declared before the two paths, because members are initialised in this order and both
  // are built from it.
  TempDir dir;
  fs::path root = dir / "Anvilo.app";
  fs::path executable = root / "Contents/MacOS/Anvilo";

  void writePlist(const std::string& text) const {
    dir.write("Anvilo.app/Contents/Info.plist", text);
  }
};

TEST(MacDistributionTest, ReadsTheThreeVersionFacts) {
  Bundle bundle;
  // A comment between key and value is passed over, and the blanks in " 57 " are trimmed to "57".
  bundle.writePlist(
      plist("  <key>CFBundleName</key>\n  <string>Anvilo</string>\n"
            "  <key>CFBundleShortVersionString</key>\n  <string>2.4.0</string>\n"
            "  <key>CFBundleVersion</key>\n  <!-- set by the build -->\n  <string> 57 </string>\n"
            "  <key>LSMinimumSystemVersion</key>\n  <string>12.0</string>\n"));
  EXPECT_EQ(MacDistribution::readBundleVersion(bundle.root),
            (BundleVersion{.version = "2.4.0", .build = "57", .minimumSystem = "12.0"}));
}

TEST(MacDistributionTest, MissingOrUnusableValuesGiveNothing) {
  struct Case {
    const char* name;
    // Keeps "no file" apart from a file whose content is unusable.
    std::optional<std::string> text;  // none: no Info.plist at all
    BundleVersion expected;
  };
  // Each value stands alone: an unusable one leaves its field empty and the others are still read.
  // In the case of another type, the integer is ignored and the build must not pick up "11.0", the
  // string of the next key.
  const std::vector<Case> cases{
      {"no file", std::nullopt, {}},
      {"no property list", "CFBundleShortVersionString=2.4.0", {}},
      {"binary property list", std::string("bplist00\xd1\x01\x02", 11), {}},
      {"only the version",
       plist("<key>CFBundleShortVersionString</key><string>1.0</string>"),
       {.version = "1.0"}},
      {"value of another type",
       plist("<key>CFBundleVersion</key><integer>57</integer>"
             "<key>LSMinimumSystemVersion</key><string>11.0</string>"),
       {.minimumSystem = "11.0"}},
      {"empty and blank strings",
       plist("<key>CFBundleShortVersionString</key><string/>"
             "<key>CFBundleVersion</key><string>  </string>"),
       {}},
      {"entities",
       plist("<key>CFBundleShortVersionString</key><string>1.0 &amp; 2</string>"),
       {.version = "1.0 & 2"}},
      {"unterminated string", plist("<key>CFBundleVersion</key><string>57"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new bundle for each case, so no Info.plist is left over from the one before.
    Bundle bundle;
    if (c.text) bundle.writePlist(*c.text);
    EXPECT_EQ(MacDistribution::readBundleVersion(bundle.root), c.expected);
  }
}

TEST(SelfUpdateTest, VersionLabels) {
  struct Case {
    std::string body;
    std::optional<std::string> label;
  };
  // The build number is added in parentheses when there is one. A build number without a version
  // gives no label.
  const std::vector<Case> cases{
      {"<key>CFBundleShortVersionString</key><string>2.4.0</string>"
       "<key>CFBundleVersion</key><string>57</string>",
       "2.4.0 (57)"},
      {"<key>CFBundleShortVersionString</key><string>2.4.0</string>", "2.4.0"},
      {"<key>CFBundleVersion</key><string>57</string>", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Bundle bundle;
    bundle.writePlist(plist(c.body));
    EXPECT_EQ(SelfUpdate::versionLabel(bundle.executable), c.label);
  }
}

// The feed's address and the public key are both required; with either one alone, updates are not
// offered.
TEST(SelfUpdateTest, AvailableNeedsBothUpdaterKeys) {
  struct Case {
    std::string body;
    bool available;
  };
  const std::vector<Case> cases{
      {"<key>SUFeedURL</key><string>https://example.com/appcast.xml</string>"
       "<key>SUPublicEDKey</key><string>c2lnbg==</string>",
       true},
      {"<key>SUFeedURL</key><string>https://example.com/appcast.xml</string>", false},
      {"<key>SUPublicEDKey</key><string>c2lnbg==</string>", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Bundle bundle;
    bundle.writePlist(plist(c.body));
    EXPECT_EQ(SelfUpdate::available(bundle.executable), c.available);
  }
  Bundle unreadable;
  // Something exists at the path but cannot be read as a file; the answer is false and no
  // exception.
  fs::create_directories(unreadable.root / "Contents/Info.plist");  // a folder in its place
  EXPECT_FALSE(SelfUpdate::available(unreadable.executable));
}

TEST(SelfUpdateTest, OutsideABundleNothingIsAvailable) {
  TempDir dir;
  // An Info.plist near the executable does not make a bundle: the executable
  // must lie in "Contents/MacOS".
  dir.write("Info.plist", plist("<key>SUFeedURL</key><string>x</string>"
                                "<key>SUPublicEDKey</key><string>y</string>"
                                "<key>CFBundleShortVersionString</key><string>1.0</string>"));
  // The Info.plist above holds both updater keys and a version, so a search that accepted any
  // nearby file would give results here. An empty path and a bare file name have no folders to
  // examine and must be handled too.
  for (const fs::path& executable :
       {dir / "bin/anvilo", dir / "Contents/bin/anvilo", fs::path(), fs::path("anvilo")}) {
    SCOPED_TRACE(executable.string());
    EXPECT_FALSE(SelfUpdate::available(executable));
    EXPECT_EQ(SelfUpdate::versionLabel(executable), std::nullopt);
  }
  // The test program itself lies in a build folder.
  EXPECT_FALSE(SelfUpdate::runningExecutable().empty());
  // Without arguments the running program is examined. Its path was just shown to be known, so
  // these results mean that it lies outside a bundle.
  EXPECT_FALSE(SelfUpdate::available());
  EXPECT_EQ(SelfUpdate::versionLabel(), std::nullopt);
}

// Taking the executable, "MacOS" and "Contents" off the path leaves the bundle's folder; a path
// without these two folders gives nothing.
TEST(SelfUpdateTest, BundleOfAnExecutableInContentsMacOs) {
  EXPECT_EQ(SelfUpdate::bundleOf("/Applications/Anvilo.app/Contents/MacOS/Anvilo"),
            fs::path("/Applications/Anvilo.app"));
  EXPECT_EQ(SelfUpdate::bundleOf("/opt/anvilo/bin/anvilo"), std::nullopt);
}

}  // namespace
}  // namespace anvilo
