/*
 * Pins down what the detector reads from a project folder and which build presets it proposes from
 * the result. The tests of detect() and suggestPresets() compare whole structures for ready-made
 * fixture projects, while the narrower readers mostly get small folders written into a TempDir. A
 * DetectedProject links the two halves: detect() fills it and suggestPresets() consumes it, and
 * some tests build one by hand to reach combinations the fixtures lack. Missing, malformed and
 * unreadable inputs mostly lead to empty results; only a failing existence test is expected to
 * throw.
 */
#include "services/project_detector.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/environment.h"
#include "support/temp_dir.h"
#include "support/test_locations.h"

namespace anvilo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Also takes deeper paths, such as "full/android/app/build.gradle.kts".
fs::path fixture(std::string_view name) { return anvilo::test::fixturesDir() / "projects" / name; }

// Shared by the tests; being const, it only offers its const methods.
const ProjectDetector detector;

// ---- detect on the fixture projects ----------------------------------------

struct DetectCase {
  std::string name;
  DetectedProject expected;  // path is filled in by the test
};

// Fields that are not set here keep the defaults of DetectedProject, so the comparison also proves
// that detection leaves them alone. The groovy project, for instance, sets no build number and
// must not be given one.
std::vector<DetectCase> detectCases() {
  std::vector<DetectCase> cases;

  DetectedProject full;
  full.appName = "full_app";
  full.versionName = "2.3.4";
  full.buildNumber = 56;
  full.flutterVersion = "3.24.0";
  full.packageName = "com.example.full";
  full.bundleId = "com.example.full";
  full.platforms = {BuildPlatform::android, BuildPlatform::ios, BuildPlatform::web,
                    BuildPlatform::macos};
  full.flavors = {"dev", "prod"};
  full.entryPoints = {"lib/main.dart", "lib/main_dev.dart"};
  full.buildScripts = {"bin/deploy.sh", "scripts/Upload Web.sh", "tools/deploy.sh"};
  full.hasPubspec = true;
  full.looksLikeFlutter = true;
  cases.push_back({"full", full});

  DetectedProject groovy;
  groovy.appName = "groovy_app";
  groovy.versionName = "1.0.0";
  groovy.flutterVersion = "3.19.6";  // ".fvmrc" is blank, the legacy file counts
  groovy.packageName = "com.example.groovy";
  groovy.bundleId = "com.example.groovy";
  groovy.platforms = {BuildPlatform::android, BuildPlatform::ios, BuildPlatform::web,
                      BuildPlatform::macos};
  groovy.flavors = {"staging"};
  groovy.entryPoints = {"lib/main_staging.dart"};
  groovy.hasPubspec = true;
  groovy.looksLikeFlutter = true;
  cases.push_back({"groovy", groovy});

  DetectedProject schemes;
  schemes.appName = "schemes_app";
  schemes.versionName = "0.9.0";
  schemes.buildNumber = 3;
  schemes.packageName = "com.example.schemes";  // from build.gradle, the .kts has none
  schemes.platforms = {BuildPlatform::android, BuildPlatform::ios, BuildPlatform::web};
  schemes.flavors = {"Beta", "dev", "prod"};
  schemes.buildScripts = {"scripts/build_web.sh"};
  schemes.hasPubspec = true;
  schemes.looksLikeFlutter = true;
  cases.push_back({"schemes", schemes});

  // Without a pubspec there is no app name or version, and hasPubspec and looksLikeFlutter keep
  // their defaults, but Flutter version, package name, platform, flavors and entry point are still
  // collected.
  DetectedProject kotlinRegister;
  kotlinRegister.flutterVersion = "3.16.0";
  kotlinRegister.packageName = "com.example.register";
  kotlinRegister.platforms = {BuildPlatform::android};
  kotlinRegister.flavors = {"free", "paid"};
  kotlinRegister.entryPoints = {"lib/main.dart"};
  cases.push_back({"kotlin_register", kotlinRegister});

  // The reverse case: a pubspec alone does not make a project look like Flutter.
  DetectedProject pubspecOnly;
  pubspecOnly.appName = "plain_package";
  pubspecOnly.versionName = "0.1.0";
  pubspecOnly.hasPubspec = true;
  cases.push_back({"pubspec_only", pubspecOnly});

  DetectedProject pubspecScripts;
  pubspecScripts.appName = "scripted";
  pubspecScripts.buildScripts = {"bin/Schön bauen.sh"};
  pubspecScripts.hasPubspec = true;
  pubspecScripts.looksLikeFlutter = true;
  cases.push_back({"pubspec_scripts", pubspecScripts});

  return cases;
}

TEST(ProjectDetectorDetect, FixtureProjects) {
  // The reference is not const because the path is filled in per case; the loop keeps the returned
  // vector alive until it ends.
  for (DetectCase& c : detectCases()) {
    SCOPED_TRACE(c.name);
    c.expected.path = fixture(c.name).string();
    DetectedProject actual = detector.detect(fixture(c.name));
    // Compared as indented JSON first for a readable difference on failure; the second check does
    // not depend on what toJson() writes.
    EXPECT_EQ(actual.toJson().dump(2), c.expected.toJson().dump(2));
    EXPECT_EQ(actual, c.expected);
  }
}

TEST(ProjectDetectorDetect, MissingFolderGivesOnlyThePath) {
  TempDir dir;
  // One path that does not exist and one that is a regular file; neither may raise an error or set
  // anything but the path.
  for (fs::path path : {dir / "nowhere", dir.write("a-file", "x")}) {
    DetectedProject expected;
    expected.path = path.string();
    EXPECT_EQ(detector.detect(path), expected) << path;
  }
}

TEST(ProjectDetectorDetect, UnreadablePubspecKeepsOnlyHasPubspec) {
  TempDir dir;
  // A FIFO cannot be read as a file (and must not hang the detection); bytes
  // that are no UTF-8 count as unreadable too.
  fs::create_directories(dir / "fifo");
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  ASSERT_EQ(::mkfifo((dir / "fifo" / "pubspec.yaml").c_str(), 0600), 0);
  // The byte E9 starts a three-byte sequence in UTF-8, and a line break cannot continue it. The
  // other lines are well formed, so the test shows that the whole file is given up, not just the
  // name.
  dir.write("latin1/pubspec.yaml", "name: caf\xE9\nversion: 1.0.0\nflutter:\n");
  for (std::string_view name : {"fifo", "latin1"}) {
    DetectedProject expected;
    expected.path = (dir / name).string();
    expected.hasPubspec = true;
    EXPECT_EQ(detector.detect(dir / name), expected) << name;
  }
}

TEST(ProjectDetectorDetect, PubspecFolderIsNoPubspec) {
  TempDir dir;
  fs::create_directories(dir / "pubspec.yaml");
  EXPECT_FALSE(detector.detect(dir.path()).hasPubspec);
}

TEST(ProjectDetectorDetect, FailingExistenceTestReachesTheCaller) {
  TempDir dir;
  // A link to itself: the system cannot tell whether "android" exists.
  fs::create_symlink("android", dir / "android");
  // Checked on the single step and on detect() as a whole, which must pass the error on and not
  // report the platform as absent.
  EXPECT_THROW(detector.detectPlatforms(dir.path()), fs::filesystem_error);
  EXPECT_THROW(detector.detect(dir.path()), fs::filesystem_error);

  TempDir other;
  // The same rule for the version file. It differs from a file that exists but cannot be read,
  // which counts as missing in UnreadableFileCountsAsMissing.
  fs::create_symlink(".fvmrc", other / ".fvmrc");
  EXPECT_THROW(detector.readFvmVersion(other.path()), fs::filesystem_error);
}

// ---- suggestPresets ---------------------------------------------------------

BuildPreset platformPreset(BuildPlatform platform, std::optional<std::string> flavor = {},
                           std::optional<std::string> target = {}) {
  // Builds the expected preset by hand. The target applies to each platform, but the flavor is
  // stored for Android and iOS only: web and macOS drop it even when a caller passes one.
  BuildPreset preset;
  preset.platform = platform;
  preset.commandMode = CommandMode::flutter;
  preset.buildMode = BuildModeOption::release;
  preset.target = std::move(target);
  preset.preSteps = {PreStep::pubGet};
  switch (platform) {
    case BuildPlatform::android:
      preset.id = "android-release";
      preset.name = "Android \u2013 Play Store (AAB)";
      preset.outputType = OutputType::appbundle;
      // At most one branch runs, so moving the flavor in two of them is fine.
      preset.flavor = std::move(flavor);
      preset.autoIncrementBuildNumber = true;
      break;
    case BuildPlatform::ios:
      preset.id = "ios-release";
      preset.name = "iOS \u2013 App Store (IPA)";
      preset.outputType = OutputType::ipa;
      preset.flavor = std::move(flavor);
      preset.autoIncrementBuildNumber = true;
      break;
    case BuildPlatform::web:
      preset.id = "web-release";
      preset.name = "Web";
      preset.outputType = OutputType::web;
      break;
    case BuildPlatform::macos:
      preset.id = "macos-release";
      preset.name = "macOS (.app)";
      preset.outputType = OutputType::macos;
      break;
    // Only completes the switch; presets for this platform come from scriptPreset().
    case BuildPlatform::other:
      break;
  }
  return preset;
}

BuildPreset iosWithExportOptions(std::optional<std::string> flavor = {},
                                 std::optional<std::string> target = {}) {
  // The expected iOS preset for a project that has its own ios/ExportOptions.plist, as the full
  // fixture does; without that file the field stays empty.
  BuildPreset preset = platformPreset(BuildPlatform::ios, std::move(flavor), std::move(target));
  preset.exportOptionsPlist = "ios/ExportOptions.plist";
  return preset;
}

// The caller passes the id as well, so the expected slugs stand literally in the tests and are not
// computed by a copy of the rule.
BuildPreset scriptPreset(std::string id, std::string script) {
  BuildPreset preset;
  preset.id = std::move(id);
  // Has to come before customScriptPath is set, because script is moved from there.
  preset.name = "Script: " + script;
  preset.platform = BuildPlatform::other;
  preset.commandMode = CommandMode::custom;
  preset.outputType = OutputType::custom;
  preset.buildMode = BuildModeOption::release;
  preset.customScriptPath = std::move(script);
  preset.artifactGlobs = {"build/**"};
  return preset;
}

// Keeps the order of the presets, so a wrong order shows up in the text as well.
std::string dumpAll(const std::vector<BuildPreset>& presets) {
  Json list = Json::array();
  for (const BuildPreset& preset : presets) list.push_back(preset.toJson());
  return list.dump(2);
}

TEST(ProjectDetectorSuggestPresets, FixtureProjects) {
  struct Case {
    std::string name;
    std::vector<BuildPreset> expected;
  };
  const std::string staging = "staging";
  const std::string stagingMain = "lib/main_staging.dart";
  // The full, schemes and kotlin_register projects have several flavors, so none is chosen. Groovy
  // has exactly one, which goes to Android and iOS, and as it has no lib/main.dart its only other
  // entry point becomes the target on all four platforms. A project without platforms and scripts
  // gets no presets.
  const Case cases[] = {
      {"full",
       {platformPreset(BuildPlatform::android), iosWithExportOptions(),
        platformPreset(BuildPlatform::web), platformPreset(BuildPlatform::macos),
        scriptPreset("script-deploy", "bin/deploy.sh"),
        scriptPreset("script-upload-web", "scripts/Upload Web.sh"),
        // Same file name in another folder: same id, kept (the editor reports it).
        scriptPreset("script-deploy", "tools/deploy.sh")}},
      {"groovy",
       {platformPreset(BuildPlatform::android, staging, stagingMain),
        platformPreset(BuildPlatform::ios, staging, stagingMain),
        platformPreset(BuildPlatform::web, std::nullopt, stagingMain),
        platformPreset(BuildPlatform::macos, std::nullopt, stagingMain)}},
      {"schemes",
       {platformPreset(BuildPlatform::android), platformPreset(BuildPlatform::ios),
        platformPreset(BuildPlatform::web),
        scriptPreset("script-build-web", "scripts/build_web.sh")}},
      {"kotlin_register", {platformPreset(BuildPlatform::android)}},
      {"pubspec_only", {}},
      {"pubspec_scripts", {scriptPreset("script-schoen-bauen", "bin/Schön bauen.sh")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs both steps in a row, so a fault in detect() shows up here too.
    std::vector<BuildPreset> actual = detector.suggestPresets(detector.detect(fixture(c.name)));
    EXPECT_EQ(dumpAll(actual), dumpAll(c.expected));
    EXPECT_EQ(actual, c.expected);
  }
}

TEST(ProjectDetectorSuggestPresets, NamesUseAnEnDash) {
  DetectedProject detection;
  detection.path = fixture("full").string();
  detection.platforms = {BuildPlatform::android, BuildPlatform::ios};
  std::vector<BuildPreset> presets = detector.suggestPresets(detection);
  ASSERT_EQ(presets.size(), 2u);
  EXPECT_EQ(presets[0].name, "Android \xE2\x80\x93 Play Store (AAB)");
  EXPECT_EQ(presets[1].name, "iOS \xE2\x80\x93 App Store (IPA)");
}

TEST(ProjectDetectorSuggestPresets, FlavorAndTargetRules) {
  struct Case {
    std::vector<std::string> flavors;
    std::vector<std::string> entryPoints;
    std::optional<std::string> flavor;
    std::optional<std::string> target;
  };
  // A flavor is preset only when there is exactly one: "dev" alone is taken, "dev" with "prod"
  // gives none. A target is needed only when lib/main.dart is missing, so the last case ignores
  // lib/main_dev.dart while the third one uses it.
  const Case cases[] = {
      {{}, {}, std::nullopt, std::nullopt},
      {{"dev"}, {"lib/main.dart"}, "dev", std::nullopt},
      {{"dev", "prod"}, {"lib/main_dev.dart"}, std::nullopt, "lib/main_dev.dart"},
      {{"prod"}, {"lib/main.dart", "lib/main_dev.dart"}, "prod", std::nullopt},
  };
  TempDir dir;  // no ios/ExportOptions.plist
  for (const Case& c : cases) {
    DetectedProject detection;
    detection.path = dir.path().string();
    detection.platforms = {BuildPlatform::android, BuildPlatform::ios, BuildPlatform::web,
                           BuildPlatform::macos};
    detection.flavors = c.flavors;
    detection.entryPoints = c.entryPoints;
    detection.buildScripts = {"tools/run.sh"};
    std::vector<BuildPreset> presets = detector.suggestPresets(detection);
    // Four platforms and one script; the test stops here on another count, as the lines below
    // index up to 4.
    ASSERT_EQ(presets.size(), 5u);
    for (size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(presets[i].id);
      // Relies on the presets following the order of the platforms: Android and iOS come first.
      bool mobile = i < 2;
      EXPECT_EQ(presets[i].flavor, mobile ? c.flavor : std::nullopt);
      EXPECT_EQ(presets[i].target, c.target);
      EXPECT_FALSE(presets[i].exportOptionsPlist.has_value());
    }
    // The expected script preset has neither flavor nor target, so this also shows that a script
    // gets none, whatever the case sets.
    EXPECT_EQ(presets[4], scriptPreset("script-run", "tools/run.sh"));
  }
}

TEST(ProjectDetectorSuggestPresets, ScriptIdsAreSlugsOfTheFileStem) {
  DetectedProject detection;
  // Only the last extension goes: "Release Build.v2" is lowered, and blank and dot become dashes.
  // "Über Alles!" turns its umlaut into "ue" and leaves no dash for the closing mark. "---" has
  // nothing usable left and falls back to "unbenannt".
  detection.buildScripts = {"bin/Release Build.v2.sh", "tools/Über Alles!.sh", "scripts/---.sh"};
  std::vector<std::string> ids;
  for (const BuildPreset& preset : detector.suggestPresets(detection)) ids.push_back(preset.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"script-release-build-v2", "script-ueber-alles",
                                           "script-unbenannt"}));
}

// ---- usesFvm and readFvmVersion ----------------------------------------------

TEST(ProjectDetectorReadFvmVersion, Cases) {
  struct Case {
    const char* label;
    // nullopt means the file is not written at all, while "" creates an empty one; the same goes
    // for the legacy file.
    std::optional<std::string> fvmrc;
    std::optional<std::string> legacy;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"nothing", std::nullopt, std::nullopt, std::nullopt},
      {"flutter key", R"({"flutter": "3.22.1"})", std::nullopt, "3.22.1"},
      {"trimmed", R"({"flutter": " \t3.22.1\u00a0 "})", std::nullopt, "3.22.1"},
      {"flutter before flutterSdkVersion", R"({"flutterSdkVersion": "1", "flutter": "2"})",
       std::nullopt, "2"},
      {"flutterSdkVersion when flutter is blank", R"({"flutter": "  ", "flutterSdkVersion": "3"})",
       std::nullopt, "3"},
      {"flutterSdkVersion when flutter is no text", R"({"flutter": 3, "flutterSdkVersion": "3.1"})",
       std::nullopt, "3.1"},
      {".fvmrc wins", R"({"flutter": "3.22.1"})", R"({"flutterSdkVersion": "3.19.0"})", "3.22.1"},
      {"empty .fvmrc value, legacy file", R"({"flutter": ""})",
       R"({"flutterSdkVersion": "3.19.0"})", "3.19.0"},
      {"legacy: flutterSdkVersion first", std::nullopt,
       R"({"flutter": "2", "flutterSdkVersion": "1"})", "1"},
      {"legacy: flutter as fallback", std::nullopt, R"({"flutter": " 3.10.0 "})", "3.10.0"},
      {"not JSON", "flutter: 3.22.1", std::nullopt, std::nullopt},
      {"not JSON, legacy file", "{", R"({"flutterSdkVersion": "3.19.0"})", "3.19.0"},
      {"JSON list", R"(["3.22.1"])", std::nullopt, std::nullopt},
      {"JSON text", R"("3.22.1")", std::nullopt, std::nullopt},
      {"no UTF-8", "{\"flutter\": \"3.22\xFF\"}", std::nullopt, std::nullopt},
      {"empty file", "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new folder per case, so no file of an earlier case can answer for this one.
    TempDir dir;
    if (c.fvmrc) dir.write(".fvmrc", *c.fvmrc);
    if (c.legacy) dir.write(".fvm/fvm_config.json", *c.legacy);
    EXPECT_EQ(detector.readFvmVersion(dir.path()), c.expected);
  }
}

TEST(ProjectDetectorReadFvmVersion, UnreadableFileCountsAsMissing) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / ".fvmrc").c_str(), 0600), 0);
  // The legacy file must still be reached once .fvmrc turns out to be unreadable.
  dir.write(".fvm/fvm_config.json", R"({"flutterSdkVersion": "3.19.0"})");
  EXPECT_EQ(detector.readFvmVersion(dir.path()), "3.19.0");
  fs::create_directories(dir / "b" / ".fvmrc");  // a folder is no file
  // The parent folder holds a valid legacy file with 3.19.0, so the empty result also shows that
  // parent folders are not searched.
  EXPECT_EQ(detector.readFvmVersion(dir / "b"), std::nullopt);
}

TEST(ProjectDetectorUsesFvm, Cases) {
  TempDir dir;
  fs::create_directories(dir / "plain");
  fs::create_directories(dir / "fvm-folder" / ".fvm");
  dir.write("fvmrc/.fvmrc", R"({"flutter": "3.22.1"})");
  // The file exists but yields no version, which is not enough to count as using FVM.
  dir.write("blank-fvmrc/.fvmrc", R"({"flutter": " "})");
  dir.write("fvm-file/.fvm", "not a folder");

  struct Case {
    const char* folder;
    std::optional<std::string> flutterVersion;
    bool expected;
  };
  // A version stored in the project decides alone, even for a folder that was never created.
  // Otherwise there must be a .fvm folder, not a file of that name, or a .fvmrc that names a
  // version.
  const Case cases[] = {
      {"plain", std::nullopt, false},       {"plain", "3.22.1", true},
      {"missing", "3.22.1", true},          {"missing", std::nullopt, false},
      {"fvm-folder", std::nullopt, true},   {"fvmrc", std::nullopt, true},
      {"blank-fvmrc", std::nullopt, false}, {"fvm-file", std::nullopt, false},
  };
  for (const Case& c : cases) {
    Project project;
    project.path = (dir / c.folder).string();
    project.flutterVersion = c.flutterVersion;
    EXPECT_EQ(detector.usesFvm(project), c.expected)
        << c.folder << " " << c.flutterVersion.value_or("-");
  }
}

TEST(ProjectDetectorUsesFvm, ExpandsTildeInTheProjectPath) {
  TempDir home;
  fs::create_directories(home / "apps" / "shop" / ".fvm");
  test::ScopedEnv env;
  // Has to happen before usesFvm() is asked, which resolves the tilde against this folder.
  env.set("HOME", home.path().c_str());
  Project project;
  project.path = "~/apps/shop";
  EXPECT_TRUE(detector.usesFvm(project));
  // The counter-check: this path expands to an existing folder too, but one without .fvm, so the
  // tilde alone does not lead to true.
  project.path = "~/apps";
  EXPECT_FALSE(detector.usesFvm(project));
}

// ---- identifiers ---------------------------------------------------------------

TEST(ProjectDetectorReadApplicationId, Cases) {
  struct Case {
    const char* label;
    std::optional<std::string> kotlin;
    std::optional<std::string> groovy;
    std::optional<std::string> expected;
  };
  // The Kotlin file is asked first and the Groovy file only if that gives no match, which includes
  // a file that is not UTF-8. Both spellings, with and without "=", are accepted in either file.
  // The longer word applicationIdSuffix must not match, and the value is returned with its blanks.
  const Case cases[] = {
      {"none", std::nullopt, std::nullopt, std::nullopt},
      {"kotlin", R"(applicationId = "com.a")", std::nullopt, "com.a"},
      {"groovy without =", std::nullopt, "applicationId 'com.b'", "com.b"},
      {"kotlin before groovy", R"(applicationId = "com.a")", "applicationId 'com.b'", "com.a"},
      {"kotlin without a match", "android {}", R"(applicationId="com.b")", "com.b"},
      {"first match", "applicationId \"one\"\napplicationId \"two\"", std::nullopt, "one"},
      {"untrimmed", "applicationId = \" com.c \"", std::nullopt, " com.c "},
      {"suffix is no id", R"(applicationIdSuffix = ".dev")", std::nullopt, std::nullopt},
      {"no UTF-8 in kotlin", "applicationId = \"com.\xFF\"", "applicationId 'com.b'", "com.b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    if (c.kotlin) dir.write("android/app/build.gradle.kts", *c.kotlin);
    if (c.groovy) dir.write("android/app/build.gradle", *c.groovy);
    EXPECT_EQ(detector.readApplicationId(dir.path()), c.expected);
  }
}

TEST(ProjectDetectorReadBundleId, Cases) {
  struct Case {
    const char* label;
    std::optional<std::string> pbxproj;
    std::optional<std::string> expected;
  };
  // Unsuitable entries are skipped and the search goes on: values ending in .RunnerTests, values
  // containing a $( ) reference and empty ones. In the first case the test target is passed over
  // and com.example.app is found. Unlike the application id, the value is trimmed and loses its
  // quotes. In the last case C3 would need a continuation byte and meets a semicolon, so the file
  // counts as unreadable.
  const Case cases[] = {
      {"missing", std::nullopt, std::nullopt},
      {"tests target first",
       "PRODUCT_BUNDLE_IDENTIFIER = \"$(PRODUCT_BUNDLE_IDENTIFIER).RunnerTests\";\n"
       "PRODUCT_BUNDLE_IDENTIFIER = com.example.app;\n",
       "com.example.app"},
      {"RunnerTests suffix", "PRODUCT_BUNDLE_IDENTIFIER = com.x.RunnerTests;\n", std::nullopt},
      {"quotes removed, trimmed", "PRODUCT_BUNDLE_IDENTIFIER=  \"com.q\"  ;", "com.q"},
      {"setting reference", "PRODUCT_BUNDLE_IDENTIFIER = \"com.$(SUFFIX)\";", std::nullopt},
      {"empty value", "PRODUCT_BUNDLE_IDENTIFIER = \"\";\nPRODUCT_BUNDLE_IDENTIFIER = com.z;",
       "com.z"},
      {"no UTF-8", "PRODUCT_BUNDLE_IDENTIFIER = com.\xC3;", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    if (c.pbxproj) dir.write("ios/Runner.xcodeproj/project.pbxproj", *c.pbxproj);
    EXPECT_EQ(detector.readBundleId(dir.path()), c.expected);
  }
}

// ---- platforms, flavors, entry points, scripts ---------------------------------

TEST(ProjectDetectorDetectPlatforms, OnlyTheFourFoldersInFixedOrder) {
  TempDir dir;
  // Created in another order than expected below, with two folders that must not be reported.
  for (const char* sub : {"macos", "web", "linux", "windows", "android"}) {
    fs::create_directories(dir / sub);
  }
  dir.write("ios", "a file, not a folder");
  EXPECT_EQ(detector.detectPlatforms(dir.path()),
            (std::vector<BuildPlatform>{BuildPlatform::android, BuildPlatform::web,
                                        BuildPlatform::macos}));
}

TEST(ProjectDetectorParseProductFlavors, Cases) {
  struct Case {
    const char* label;
    std::string gradle;
    std::vector<std::string> expected;
  };
  // Only names that directly head a brace block inside the first productFlavors block count.
  // Nested blocks such as ext or a stay out, and so do statements in front of a flavor. create,
  // register and maybeCreate need a quoted name; getByName and named yield nothing. A block that
  // is never closed is read to the end of the text, so "a { } b {" still gives both.
  const Case cases[] = {
      {"kotlin create",
       "productFlavors {\n  create(\"dev\") {\n    dimension = \"env\"\n  }\n"
       "  create(\"prod\") {\n  }\n}\n",
       {"dev", "prod"}},
      {"groovy blocks",
       "productFlavors {\n  dev { }\n  prod {\n    dimension 'env'\n  }\n}",
       {"dev", "prod"}},
      {"getByName and named", "productFlavors { getByName(\"dev\") { } named(\"prod\") { } }", {}},
      {"register, maybeCreate, single quotes, blanks",
       "productFlavors { register( 'free' ) {} maybeCreate ( \"paid\" ) {} }",
       {"free", "paid"}},
      {"flavor dimension line before the first flavor",
       "productFlavors {\n  flavorDimension \"env\"\n  dev {\n  }\n}",
       {"dev"}},
      {"kotlin statement before the first flavor",
       "productFlavors {\n  dimension = \"x\"\n  create(\"dev\") { }\n}",
       {"dev"}},
      {"nested braces stay inside the flavor",
       "productFlavors { dev { ext { a { } } buildConfigField(\"x\") } prod { } }",
       {"dev", "prod"}},
      {"only the first block", "productFlavors { a { } }\nproductFlavors { b { } }", {"a"}},
      {"block closed: later blocks ignored", "productFlavors { a { } }\nother { b { } }", {"a"}},
      {"unclosed block", "productFlavors { a { } b {", {"a", "b"}},
      {"head without a name", "productFlavors { create { } register(dev) { } \"x\" { } }", {}},
      {"no productFlavors", "android { dev { } }", {}},
      {"no brace after it", "productFlavors = []", {}},
      {"empty text", "", {}},
      {"brace before the word counts not", "{ productFlavors\n}\ndev { }", {}},
  };
  for (const Case& c : cases) {
    // Static and purely textual, so these cases need no folder.
    EXPECT_EQ(ProjectDetector::parseProductFlavors(c.gradle), c.expected) << c.label;
  }
}

TEST(ProjectDetectorParseProductFlavors, FixtureBuildFiles) {
  struct Case {
    const char* file;
    std::vector<std::string> expected;
  };
  // The schemes file yields nothing here although detect() reports Beta, dev and prod for that
  // project, so its flavors come from another source.
  const Case cases[] = {
      {"full/android/app/build.gradle.kts", {"dev", "prod"}},
      {"groovy/android/app/build.gradle", {"staging"}},
      {"schemes/android/app/build.gradle.kts", {}},
      {"kotlin_register/android/app/build.gradle.kts", {"free", "paid"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProjectDetector::parseProductFlavors(test::readFile(fixture(c.file))), c.expected)
        << c.file;
  }
}

TEST(ProjectDetectorDetectFlavors, SchemesWhenGradleHasNone) {
  TempDir dir;
  const fs::path schemes = dir / "ios/Runner.xcodeproj/xcshareddata/xcschemes";
  EXPECT_TRUE(detector.detectFlavors(dir.path()).empty());  // no folder at all

  // Runner is left out of the result although its file is a proper scheme, and the last two names
  // lack the right ending. The others are written unsorted to show that the result is sorted.
  for (const char* name : {"Runner.xcscheme", "zeta.xcscheme", "Alpha.xcscheme", "beta.xcscheme",
                           "notes.txt", "Runner.xcscheme.bak"}) {
    dir.write("ios/Runner.xcodeproj/xcshareddata/xcschemes/" + std::string(name), "");
  }
  // Has the right ending but is a folder, so it must not appear as a flavor.
  fs::create_directories(schemes / "folder.xcscheme");
  dir.write("android/app/build.gradle", "android { }");
  EXPECT_EQ(detector.detectFlavors(dir.path()),
            (std::vector<std::string>{"Alpha", "beta", "zeta"}));

  // The scheme files are still there, so getting only "qa" shows that the sources replace each
  // other and are not merged.
  dir.write("android/app/build.gradle", "productFlavors { qa { } }");
  EXPECT_EQ(detector.detectFlavors(dir.path()), std::vector<std::string>{"qa"});
  // The Kotlin file comes first when it names flavors.
  dir.write("android/app/build.gradle.kts", "productFlavors { create(\"k\") { } }");
  EXPECT_EQ(detector.detectFlavors(dir.path()), std::vector<std::string>{"k"});
}

TEST(ProjectDetectorDetectEntryPoints, MainDartFilesDirectlyInLib) {
  TempDir dir;
  EXPECT_TRUE(detector.detectEntryPoints(dir.path()).empty());
  // What counts is a name starting with a lower-case "main" and ending in ".dart", so even
  // mainly.dart qualifies while Main_x.dart does not. The file below src shows that subfolders are
  // not entered.
  for (const char* name : {"main_prod.dart", "main.dart", "app.dart", "main.dart.bak",
                           "Main_x.dart", "mainly.dart", "src/main_src.dart"}) {
    dir.write("lib/" + std::string(name), "");
  }
  fs::create_directories(dir / "lib" / "main_folder.dart");
  // A link to a file counts like a file and is listed under its own name.
  fs::create_symlink(dir / "lib" / "main.dart", dir / "lib" / "main_link.dart");
  // Plain byte order: "." sorts before "_", and "_" before the "l" of mainly.
  EXPECT_EQ(detector.detectEntryPoints(dir.path()),
            (std::vector<std::string>{"lib/main.dart", "lib/main_link.dart", "lib/main_prod.dart",
                                      "lib/mainly.dart"}));
}

TEST(ProjectDetectorDetectEntryPoints, UnlistableLibGivesNothing) {
  // Root is not bound by the permission bits, so the folder would be listed after all.
  if (::geteuid() == 0) GTEST_SKIP() << "root lists every folder";
  TempDir dir;
  dir.write("lib/main.dart", "");
  // Without the read bit the folder cannot be listed, but the execute bit still lets its files be
  // reached by name, so it is the listing itself that fails.
  fs::permissions(dir / "lib", fs::perms::owner_write | fs::perms::owner_exec);
  EXPECT_TRUE(detector.detectEntryPoints(dir.path()).empty());
}

TEST(ProjectDetectorDetectBuildScripts, ShellFilesOneLevelDeepSorted) {
  TempDir dir;
  dir.write("tools/zz.sh", "");
  dir.write("tools/readme.md", "");
  // Only the folder's direct entries are looked at, so this one must stay out.
  dir.write("tools/deeper/nested.sh", "");
  dir.write("scripts/a.sh", "");
  dir.write("scripts/a.sh.txt", "");
  dir.write("bin/run.sh", "");
  // Neither the ci folder nor the project root is searched; target.sh below only serves as the
  // goal of a link.
  dir.write("ci/other.sh", "");
  dir.write("target.sh", "");
  fs::create_directories(dir / "bin" / "folder.sh");
  fs::create_symlink(dir / "target.sh", dir / "bin" / "linked.sh");
  // A link without an existing goal is skipped without an error, whereas linked.sh counts because
  // its goal is a file.
  fs::create_symlink(dir / "gone.sh", dir / "bin" / "dangling.sh");
  EXPECT_EQ(
      detector.detectBuildScripts(dir.path()),
      (std::vector<std::string>{"bin/linked.sh", "bin/run.sh", "scripts/a.sh", "tools/zz.sh"}));
}

TEST(ProjectDetectorDetectBuildScripts, UnlistableFolderIsSkipped) {
  if (::geteuid() == 0) GTEST_SKIP() << "root lists every folder";
  TempDir dir;
  dir.write("tools/a.sh", "");
  dir.write("bin/b.sh", "");
  // One folder that cannot be listed must not cost the scripts of the others: bin/b.sh is still
  // reported.
  fs::permissions(dir / "tools", fs::perms::owner_write | fs::perms::owner_exec);
  EXPECT_EQ(detector.detectBuildScripts(dir.path()), std::vector<std::string>{"bin/b.sh"});
}

}  // namespace
}  // namespace anvilo
