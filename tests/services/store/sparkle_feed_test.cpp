#include "services/store/sparkle_feed.h"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "services/store/appcast.h"
#include "services/store/sparkle_key.h"
#include "services/store/store_transport.h"
#include "support/async.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

const system_clock::time_point kNow =
    sys_days{year{2026} / 1 / 5} + hours{9} + minutes{3} + seconds{7};

std::string infoPlist(std::string_view entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" +
         std::string(entries) + "</dict>\n</plist>\n";
}

constexpr std::string_view kFullPlist =
    "\t<key>CFBundleShortVersionString</key>\n\t<string>3.1.0</string>\n"
    "\t<key>CFBundleVersion</key>\n\t<string>310</string>\n"
    "\t<key>LSMinimumSystemVersion</key>\n\t<string>11.0</string>\n";

class SparkleFeedTest : public ::testing::Test {
 protected:
  SparkleFeedTest() {
    dir.write("build/My App.app/Contents/Info.plist", infoPlist(kFullPlist));
    dmg = dir.write("build/distribution/My-App-3.1.0.dmg", std::string(2 * 1024 * 1024 + 5, 'D'));
    step = SparkleStep{.app = (dir / "build/My App.app").string(),
                       .dmg = dmg.string(),
                       .appcast = (dir / "build/distribution/appcast.xml").string(),
                       .downloadUrl = "https://dl.example.com/apps/My-App-3.1.0.dmg",
                       .appName = "My App"};
  }

  void run(const SparkleStep& runStep, const std::string& keyText,
           std::function<bool()> cancelled = {}) {
    test::runAsync([&](auto) {
      return writeSparkleFeed(
          runStep, keyText, [this](std::string line) { lines.push_back(std::move(line)); },
          SparkleFeedOptions{.cancelled = std::move(cancelled), .now = [] { return kNow; }});
    });
  }

  std::string failure(const SparkleStep& runStep, const std::string& keyText,
                      std::function<bool()> cancelled = {}) {
    try {
      run(runStep, keyText, std::move(cancelled));
    } catch (const StoreApiException& error) {
      return error.message();
    }
    return "kein Fehler";
  }

  test::TempDir dir;
  fs::path dmg;
  SparkleStep step;
  SparkleKey key = SparkleKey::generate();
  std::vector<std::string> lines;
};

TEST_F(SparkleFeedTest, SignsTheImageAndWritesTheFeedBesideIt) {
  struct Case {
    std::string name;
    std::optional<std::string> version, build, notes;
    std::string wantVersion, wantBuild;
  };
  const Case cases[] = {
      {"aus der Info.plist", std::nullopt, std::nullopt, std::nullopt, "3.1.0", "310"},
      {"aus dem Schritt", "3.2.0", "320", "Neu & schneller", "3.2.0", "320"},
      {"nur die Version aus dem Schritt", "3.2.0", " ", std::nullopt, "3.2.0", "310"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    SparkleStep runStep = step;
    runStep.version = c.version;
    runStep.build = c.build;
    runStep.releaseNotes = c.notes;
    run(runStep, key.privateBase64());

    const FileSignature signature = key.signFile(dmg);
    const AppcastEntry entry{.version = c.wantVersion,
                             .build = c.wantBuild,
                             .url = step.downloadUrl,
                             .length = 2 * 1024 * 1024 + 5,
                             .edSignature = signature.signature,
                             .pubDate = kNow,
                             .releaseNotes = c.notes,
                             .minimumSystemVersion = "11.0"};
    EXPECT_EQ(test::readFile(step.appcast), Appcast::build(entry, "My App"));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Signiert mit öffentlichem Schlüssel " + key.publicBase64(),
                         "appcast.xml: Version " + c.wantVersion + " (Build " + c.wantBuild +
                             ") → https://dl.example.com/apps/My-App-3.1.0.dmg"}));
  }
  // Nothing of the writer's temporary files is left beside the feed.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir / "build/distribution")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"My-App-3.1.0.dmg", "appcast.xml"}));
}

TEST_F(SparkleFeedTest, ReplacesAnExistingFeedWithTheNewestRelease) {
  test::writeFile(step.appcast, "<rss><channel><item>alt</item></channel></rss>\n");
  SparkleStep runStep = step;
  runStep.version = "4.0.0";
  runStep.build = "400";
  run(runStep, key.privateBase64());
  const std::string feed = test::readFile(step.appcast);
  EXPECT_EQ(feed.find("alt"), std::string::npos);
  EXPECT_NE(feed.find("<sparkle:version>400</sparkle:version>"), std::string::npos);
  EXPECT_EQ(feed.find("<item>"), feed.rfind("<item>"));
}

TEST_F(SparkleFeedTest, ShowsTheDownloadAddressWithoutItsSecretsButFeedsItWhole) {
  SparkleStep runStep = step;
  runStep.downloadUrl = "https://user:token@dl.example.com/a.dmg?sig=geheim&x=1";
  run(runStep, key.privateBase64());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "appcast.xml: Version 3.1.0 (Build 310) → https://dl.example.com/a.dmg");
  EXPECT_NE(test::readFile(step.appcast)
                .find("url=\"https://user:token@dl.example.com/a.dmg?sig=geheim&amp;x=1\""),
            std::string::npos);
}

TEST_F(SparkleFeedTest, SignsOnThePoolWhenOneIsGiven) {
  boost::asio::thread_pool pool(1);
  test::runAsync([&](auto) {
    return writeSparkleFeed(
        step, key.privateBase64(), {},
        SparkleFeedOptions{.pool = pool.get_executor(), .now = [] { return kNow; }});
  });
  pool.join();
  EXPECT_NE(test::readFile(step.appcast).find(key.signFile(dmg).signature), std::string::npos);
}

TEST_F(SparkleFeedTest, FailuresLeaveTheFeedAsItWas) {
  const std::string old = "<rss>alt</rss>\n";
  const std::string plistPath = (dir / "build/My App.app/Contents/Info.plist").string();
  struct Case {
    std::string name;
    std::string plist;
    std::optional<std::string> version, build;
    std::string keyText;
    bool removeImage = false;
    bool cancel = false;
    std::string message;
  };
  const std::string noBuild =
      infoPlist("\t<key>CFBundleShortVersionString</key>\n\t<string>3.1.0</string>\n");
  const Case cases[] = {
      {"Version ohne Build", noBuild, "3.2.0", std::nullopt, key.privateBase64(), false, false,
       "Version oder Build-Nummer fehlen in " + plistPath + "."},
      {"keine Info.plist-Werte", infoPlist(""), std::nullopt, "5", key.privateBase64(), false,
       false, "Version oder Build-Nummer fehlen in " + plistPath + "."},
      {"Schlüssel kein Base64", infoPlist(kFullPlist), std::nullopt, std::nullopt, "%%%", false,
       false, "Der Sparkle-Schlüssel ist kein gültiges Base64."},
      {"Schlüssel zu kurz", infoPlist(kFullPlist), std::nullopt, std::nullopt, "QUJD", false, false,
       "Ein Sparkle-Schlüssel hat 32 Byte, dieser hat 3."},
      {"Abbild fehlt", infoPlist(kFullPlist), std::nullopt, std::nullopt, key.privateBase64(), true,
       false, "„" + dmg.string() + "\" kann nicht gelesen werden: No such file or directory"},
      {"abgebrochen", infoPlist(kFullPlist), std::nullopt, std::nullopt, key.privateBase64(), false,
       true, "Abgebrochen."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    test::writeFile(plistPath, c.plist);
    test::writeFile(dmg, "DMG");
    if (c.removeImage) fs::remove(dmg);
    for (const bool existing : {false, true}) {
      if (existing) {
        test::writeFile(step.appcast, old);
      } else {
        fs::remove(step.appcast);
      }
      SparkleStep runStep = step;
      runStep.version = c.version;
      runStep.build = c.build;
      EXPECT_EQ(failure(runStep, c.keyText, [&] { return c.cancel; }), c.message);
      if (existing) {
        EXPECT_EQ(test::readFile(step.appcast), old);
      } else {
        EXPECT_FALSE(fs::exists(step.appcast));
      }
      EXPECT_TRUE(lines.empty());
    }
  }
}

}  // namespace
}  // namespace anvilo
