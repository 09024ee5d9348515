/*
 * Exercises the dependency report on two levels. The plain tests feed a fixed JSON report to the
 * parser and check the statuses and version comparisons that come out. The fixture tests lay out a
 * small project on disk, put a scripted flutter on the search path and run the whole report, so
 * that command output, lock file and plugin build scripts meet in one list. Each fixture test must
 * add its fake flutter before asking for a report on a project, since the settings point at the
 * fake tools' folder.
 */
#include "services/autofix/package_health.h"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <string>
#include <vector>

#include "support/async.h"
#include "support/fake_tools.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

using test::FakeTools;
using test::TempDir;

// Two progress lines stand before the JSON, so a parser must look for its start. Of the six
// entries, the object without a package name and the bare 7 are dropped, which leaves four
// statuses.
constexpr std::string_view kOutdated = R"(Resolving dependencies...
Downloading packages...
{
  "packages": [
    {"package": "camera", "kind": "direct", "isDiscontinued": false,
     "current": {"version": "0.10.5"}, "upgradable": {"version": "0.10.6"},
     "resolvable": {"version": "0.11.0"}, "latest": {"version": "0.11.0"}},
    {"package": "flutter_lints", "kind": "dev",
     "current": {"version": "2.0.3"}, "latest": {"version": "4.0.0"}},
    {"package": "old_plugin", "kind": "direct", "isDiscontinued": true, "replacedBy": "new_plugin",
     "current": {"version": "1.0.0"}, "latest": {"version": "2.0.0"}},
    {"package": "meta", "current": {"version": "1.9.1"}, "latest": null},
    {"no": "package"},
    7
  ]
}
)";

TEST(PackageHealthTest, ParsesTheOutdatedReportAfterItsProgressLines) {
  const std::vector<PackageStatus> statuses = PackageHealth::parseOutdated(kOutdated);
  ASSERT_EQ(statuses.size(), 4u);
  EXPECT_EQ(statuses[0].toJson(), Json::parse(R"({"name": "camera", "kind": "direct",
      "current": "0.10.5", "upgradable": "0.10.6", "resolvable": "0.11.0", "latest": "0.11.0"})"));
  // The kind here is dev: a dev dependency counts as direct too, since the project names it
  // itself.
  EXPECT_TRUE(statuses[1].isDirect());
  EXPECT_EQ(statuses[2].toJson(), Json::parse(R"({"name": "old_plugin", "kind": "direct",
      "current": "1.0.0", "latest": "2.0.0", "discontinued": true, "replacedBy": "new_plugin"})"));
  // The meta entry has no kind and falls back to transitive; its null latest becomes an absent
  // value, not an error.
  EXPECT_EQ(statuses[3].kind, "transitive");
  EXPECT_FALSE(statuses[3].isDirect());
  EXPECT_EQ(statuses[3].latest, std::nullopt);
  EXPECT_EQ(PackageStatus::fromJson(statuses[2].toJson()), statuses[2]);

  EXPECT_TRUE(PackageHealth::parseOutdated("no json here").empty());
  EXPECT_TRUE(PackageHealth::parseOutdated("{ broken").empty());
  EXPECT_TRUE(PackageHealth::parseOutdated(R"({"packages": {}})").empty());
  // Unusable text and a packages value that is no list give an empty result, but a field of the
  // wrong type inside a named entry throws.
  EXPECT_THROW(PackageHealth::parseOutdated(R"({"packages": [{"package": "x", "kind": 3}]})"),
               std::invalid_argument);
}

TEST(PackageHealthTest, TellsMajorUpdatesApart) {
  struct Case {
    std::string current;
    std::string latest;
    bool major;
  };
  // With a leading zero the second number decides: 0.3.1 to 0.4.0 is major, 0.3.1 to 0.3.9 is not.
  // A downgrade such as 2.0.0 to 1.0.0 is never major, and build or pre-release suffixes do not
  // hide the step from 1 to 2.
  const std::vector<Case> cases{{"1.4.2", "2.0.0", true},  {"0.3.1", "0.4.0", true},
                                {"1.4.2", "1.9.0", false}, {"2.0.0", "1.0.0", false},
                                {"0.3.1", "0.3.9", false}, {"1.0.0+3", "2.0.0-dev.1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current + " → " + c.latest);
    PackageStatus status{.name = "x", .kind = "direct", .current = c.current, .latest = c.latest};
    EXPECT_EQ(status.hasMajorUpdate(), c.major);
  }
  const PackageHealthReport report{.packages = PackageHealth::parseOutdated(kOutdated)};
  std::vector<std::string> names;
  for (const PackageStatus& status : report.majorUpdates()) names.push_back(status.name);
  // camera goes from 0.10 to 0.11; the discontinued package is left out.
  EXPECT_EQ(names, (std::vector<std::string>{"camera", "flutter_lints"}));
  EXPECT_EQ(report.discontinued().size(), 1u);
  EXPECT_EQ(PackageHealthReport::fromJson(report.toJson()), report);
}

// Both packages have an Android script that applies the Kotlin plugin, one in each Groovy
// spelling. The rootUri values are relative to .dart_tool, so ../cache/camera lands in the
// project's cache folder.
class PackageHealthReportTest : public ::testing::Test {
 protected:
  PackageHealthReportTest() {
    project.id = "p1";
    project.path = dir.path().string();
    dir.write(
        "pubspec.lock",
        "packages:\n  camera:\n    version: \"0.10.5\"\n  kgp_plugin:\n    version: \"3.1.0\"\n");
    dir.write(".dart_tool/package_config.json",
              R"({"packages": [{"name": "camera", "rootUri": "../cache/camera"},
                               {"name": "kgp_plugin", "rootUri": "../cache/kgp_plugin"}]})");
    dir.write("cache/camera/android/build.gradle", "apply plugin: 'kotlin-android'\n");
    dir.write("cache/kgp_plugin/android/build.gradle", "plugins {\n    id 'kotlin-android'\n}\n");
    settings.shellMode = ShellMode::direct;
    settings.extraPath = {tools.binDir().string()};
  }

  // The lambda may capture the argument by reference because runAsync hands back the finished
  // report before this method returns.
  PackageHealthReport report(std::optional<Project> given) {
    return test::runAsync([&](auto) {
      return PackageHealth().report(given, settings, "flutter", pool.get_executor());
    });
  }

  boost::asio::thread_pool pool{2};
  TempDir dir;
  FakeTools tools;
  Project project;
  AppSettings settings;
};

TEST_F(PackageHealthReportTest, RunsTheOutdatedCommandAndAddsThePluginFacts) {
  test::writeFile(dir / "outdated.json", std::string(kOutdated));
  tools.add("flutter", "cat '" + (dir / "outdated.json").string() + "'\nexit 0");
  const PackageHealthReport result = report(project);
  EXPECT_EQ(result.error, std::nullopt);
  EXPECT_EQ(tools.calls("flutter"),
            (std::vector<std::vector<std::string>>{{"pub", "outdated", "--json"}}));
  // Four entries come from the command; kgp_plugin is missing there and is appended from the
  // resolved packages, with its version 3.1.0 taken from the lock file.
  ASSERT_EQ(result.packages.size(), 5u);
  EXPECT_TRUE(result.packages[0].appliesKotlinGradlePlugin);  // camera, resolved
  EXPECT_FALSE(result.packages[1].appliesKotlinGradlePlugin);
  EXPECT_EQ(result.packages[4].toJson(), Json::parse(R"({"name": "kgp_plugin",
      "kind": "transitive", "current": "3.1.0", "appliesKotlinGradlePlugin": true})"));
}

TEST_F(PackageHealthReportTest, AFailedCommandGivesItsFirstLinesAsTheError) {
  // The error text takes standard error first, then standard output, and stops after three lines,
  // so the fourth line is absent below.
  tools.add("flutter",
            "echo 'Because x depends on y' >&2\necho 'which is broken' >&2\n"
            "echo 'version solving failed.'\necho 'fourth line'\nexit 1");
  EXPECT_EQ(report(project),
            (PackageHealthReport{.packages = {},
                                 .error = "flutter pub outdated ist gescheitert: Because x "
                                          "depends on y\nwhich is broken\nversion solving "
                                          "failed."}));

  // Success without any JSON is no error. The plugin facts are still gathered, which is why two
  // packages appear.
  tools.add("flutter", "echo 'nothing to report'\nexit 0");
  const PackageHealthReport quiet = report(project);
  EXPECT_EQ(quiet.error, std::nullopt);
  ASSERT_EQ(quiet.packages.size(), 2u);  // the resolved plugins that apply the plugin
  EXPECT_EQ(quiet.packages[0].name, "camera");

  EXPECT_EQ(report(std::nullopt), (PackageHealthReport{.packages = {}, .error = "Projekt fehlt."}));
}

}  // namespace
}  // namespace anvilo
