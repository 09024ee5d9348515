/*
 * Pins down the JSON contract of DetectedProject and PubspecVersion. DetectedProject mixes two
 * reading policies: path, the lists and the flags fall back to defaults on a wrong type, while the
 * nullable texts and buildNumber throw an error that names the key. PubspecVersion is lenient
 * throughout and turns unusable values into null. Both write unset optional values as null instead
 * of dropping the key, and both must survive a round trip.
 */
#include "models/detected_project.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "models/pubspec_version.h"

namespace anvilo {
namespace {

// Sets each member to something other than its default, so a key lost in toJson or fromJson shows
// up in the comparisons. A new member should get a value here too.
DetectedProject fullProject() {
  DetectedProject p;
  p.path = "/Users/qv/apps/kunde";
  p.appName = "kunde_app";
  p.versionName = "1.4.0";
  p.buildNumber = 27;
  p.flutterVersion = "3.22.1";
  p.packageName = "de.kunde.app";
  p.bundleId = "de.kunde.app.ios";
  p.gitBranch = "main";
  p.platforms = {BuildPlatform::android, BuildPlatform::ios, BuildPlatform::web};
  p.flavors = {"dev", "prod"};
  p.entryPoints = {"lib/main.dart", "lib/main_dev.dart"};
  p.buildScripts = {"scripts/build.sh"};
  p.hasPubspec = true;
  p.looksLikeFlutter = true;
  return p;
}

TEST(DetectedProject, WriterWritesAllKeysInOrder) {
  EXPECT_EQ(
      fullProject().toJson().dump(),
      R"({"path":"/Users/qv/apps/kunde","appName":"kunde_app","versionName":"1.4.0",)"
      R"("buildNumber":27,"flutterVersion":"3.22.1","packageName":"de.kunde.app",)"
      R"("bundleId":"de.kunde.app.ios","gitBranch":"main","platforms":["android","ios","web"],)"
      R"("flavors":["dev","prod"],"entryPoints":["lib/main.dart","lib/main_dev.dart"],)"
      R"("buildScripts":["scripts/build.sh"],"hasPubspec":true,"looksLikeFlutter":true})");
  // An empty record still writes its full set of keys, with null for unset values and [] for empty
  // lists.
  EXPECT_EQ(DetectedProject{}.toJson().dump(),
            R"({"path":"","appName":null,"versionName":null,"buildNumber":null,)"
            R"("flutterVersion":null,"packageName":null,"bundleId":null,"gitBranch":null,)"
            R"("platforms":[],"flavors":[],"entryPoints":[],"buildScripts":[],)"
            R"("hasPubspec":false,"looksLikeFlutter":false})");
}

TEST(DetectedProject, RoundTrip) {
  EXPECT_EQ(DetectedProject::fromJson(fullProject().toJson()), fullProject());
  EXPECT_EQ(DetectedProject::fromJson(DetectedProject{}.toJson()), DetectedProject{});
}

TEST(DetectedProject, LenientKeys) {
  // Names only what differs from a default record. The numeric path, the text in entryPoints, the
  // object in buildScripts and both non-boolean flags must therefore end up as defaults.
  DetectedProject expected;
  expected.appName = "";
  // 12.9 loses its fraction and is not rounded to 13.
  expected.buildNumber = 12;
  // Unrecognised platform names are kept as other, one entry per name and without merging:
  // "windows" gives one and the wrongly capitalised "Android" the second. The number 3 is no text
  // and is dropped.
  expected.platforms = {BuildPlatform::macos, BuildPlatform::other, BuildPlatform::other};
  expected.flavors = {"a"};
  EXPECT_EQ(DetectedProject::fromJson(
                Json::parse(R"({"path":5,"appName":"","buildNumber":12.9,"versionName":null,)"
                            R"("platforms":["macos","windows","Android",3],"flavors":["a",null],)"
                            R"("entryPoints":"lib/main.dart","buildScripts":{},)"
                            R"("hasPubspec":"true","looksLikeFlutter":1})")),
            expected);

  DetectedProject negative;
  // -3.7 is cut toward zero; rounding down would give -4.
  negative.buildNumber = -3;
  EXPECT_EQ(DetectedProject::fromJson(Json::parse(R"({"buildNumber":-3.7})")), negative);
  EXPECT_EQ(DetectedProject::fromJson(Json::object()), DetectedProject{});
}

TEST(DetectedProject, StrictKeysThrowNamingTheKey) {
  struct Case {
    const char* json;
    const char* message;
  };
  // A numeric text such as "12" is not converted to a build number. Numbers that do not fit get a
  // message of their own: 18446744073709551615 is 2^64 - 1, about twice the largest signed 64-bit
  // value.
  const Case cases[] = {
      {R"({"appName":5})", "„appName\" muss ein Text oder null sein."},
      {R"({"versionName":true})", "„versionName\" muss ein Text oder null sein."},
      {R"({"flutterVersion":["3"]})", "„flutterVersion\" muss ein Text oder null sein."},
      {R"({"packageName":{}})", "„packageName\" muss ein Text oder null sein."},
      {R"({"bundleId":1.5})", "„bundleId\" muss ein Text oder null sein."},
      {R"({"gitBranch":false})", "„gitBranch\" muss ein Text oder null sein."},
      {R"({"buildNumber":"12"})", "„buildNumber\" muss eine Zahl oder null sein."},
      {R"({"buildNumber":true})", "„buildNumber\" muss eine Zahl oder null sein."},
      {R"({"buildNumber":1e300})", "„buildNumber\" liegt außerhalb des Zahlenbereichs."},
      {R"({"buildNumber":18446744073709551615})",
       "„buildNumber\" liegt außerhalb des Zahlenbereichs."},
      {R"([])", "Ein erkanntes Projekt muss ein JSON-Objekt sein."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      DetectedProject::fromJson(Json::parse(c.json));
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// ---- PubspecVersion --------------------------------------------------------

PubspecVersion version(std::optional<std::string> name, std::optional<int64_t> build,
                       std::optional<std::string> raw) {
  // raw is taken as given and not derived from name and build, so a case can make them disagree.
  PubspecVersion v;
  v.name = std::move(name);
  v.buildNumber = build;
  v.raw = std::move(raw);
  return v;
}

// The text is assembled from name and buildNumber, never from raw: "2.0.0+beta" without a build
// number prints as "2.0.0". The plus sign belongs to the build number, so a missing name leaves
// "+7".
TEST(PubspecVersion, TextForm) {
  EXPECT_EQ(version("1.2.0", 7, "1.2.0+7").toString(), "1.2.0+7");
  EXPECT_EQ(version(std::nullopt, 7, std::nullopt).toString(), "+7");
  EXPECT_EQ(version("2.0.0", std::nullopt, "2.0.0+beta").toString(), "2.0.0");
  EXPECT_EQ(PubspecVersion{}.toString(), "");
}

TEST(PubspecVersion, WriterAndRoundTrip) {
  PubspecVersion v = version("1.4.0", 12, "1.4.0+12");
  EXPECT_EQ(v.toJson().dump(), R"({"name":"1.4.0","buildNumber":12,"raw":"1.4.0+12"})");
  EXPECT_EQ(PubspecVersion{}.toJson().dump(), R"({"name":null,"buildNumber":null,"raw":null})");
  EXPECT_EQ(PubspecVersion::fromJson(v.toJson()), v);
  EXPECT_EQ(PubspecVersion::fromJson(PubspecVersion{}.toJson()), PubspecVersion{});
}

// Nothing here throws, unlike the strict keys of DetectedProject. The build number must be a JSON
// integer: 7.0 is dropped although it is whole, where DetectedProject would truncate a fraction.
// An integer that is too large becomes null, while 0, negative numbers and blank texts are kept.
TEST(PubspecVersion, Reading) {
  struct Case {
    const char* json;
    PubspecVersion expected;
  };
  const Case cases[] = {
      {R"({"name":"","buildNumber":0,"raw":" "})", version("", 0, " ")},
      {R"({"name":1,"buildNumber":7.0,"raw":true})", PubspecVersion{}},
      {R"({"buildNumber":"7"})", PubspecVersion{}},
      {R"({"buildNumber":-2})", version(std::nullopt, -2, std::nullopt)},
      {R"({"buildNumber":18446744073709551615})", PubspecVersion{}},
      {R"([1])", PubspecVersion{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(PubspecVersion::fromJson(Json::parse(c.json)), c.expected);
  }
}

}  // namespace
}  // namespace anvilo
