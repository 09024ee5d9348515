/*
 * Tests how facts about Android plugins are read from build scripts and from a resolved project.
 * The scanner tests hand over script text and check the compile SDK, the Kotlin language version
 * and whether the Kotlin Gradle plugin is applied. The inspector tests write a package
 * configuration, a lock file or build scripts into a temporary folder and check the packages and
 * facts found there. The facts travel as PluginAndroidInfo, whose JSON form has a test of its own,
 * and the last test covers version constraints.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/autofix/gradle_script_scanner.h"
#include "services/autofix/local_plugin_inspector.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

using test::TempDir;

TEST(GradleScriptScannerTest, ReadsTheCompileSdkInEveryWrittenForm) {
  struct Case {
    std::string text;
    std::optional<int64_t> sdk;
    bool fromFlutter;
  };
  // A value taken from flutter.compileSdkVersion has no number to read, so the number stays absent
  // and the flag is set. The last case has neither, which is still a valid Android script.
  const std::vector<Case> cases{
      {"android {\n    compileSdk 34\n}", 34, false},
      {"android {\n    compileSdkVersion 33\n}", 33, false},
      {"android {\n    compileSdk = 34\n}", 34, false},
      {"android {\n    compileSdkVersion(33)\n}", 33, false},
      {"android {\n    compileSdk = flutter.compileSdkVersion\n}", std::nullopt, true},
      {"android {\n    namespace 'x'\n}", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The second argument says whether the text is a Kotlin script; false means Groovy.
    const PluginAndroidInfo info = GradleScriptScanner::inspect(c.text, false);
    EXPECT_TRUE(info.hasAndroid);
    EXPECT_EQ(info.compileSdk, c.sdk);
    EXPECT_EQ(info.compileSdkFromFlutter, c.fromFlutter);
  }
}

TEST(GradleScriptScannerTest, ReadsTheKotlinLanguageVersion) {
  // The underscore of the enum constant becomes a dot, so KOTLIN_1_8 and the quoted "1.8" give the
  // same text. A qualified name before the constant is accepted too.
  EXPECT_EQ(GradleScriptScanner::languageVersionOf(
                "kotlinOptions { languageVersion.set(KotlinVersion.KOTLIN_1_8) }"),
            "1.8");
  EXPECT_EQ(GradleScriptScanner::languageVersionOf("languageVersion = \"1.8\""), "1.8");
  EXPECT_EQ(GradleScriptScanner::languageVersionOf(
                "languageVersion.set(org.jetbrains.kotlin.gradle.dsl.KotlinVersion.KOTLIN_1_6)"),
            "1.6");
  // Other version-like settings, such as the JVM target, must not be taken for the language
  // version.
  EXPECT_EQ(GradleScriptScanner::languageVersionOf("jvmTarget = '17'"), std::nullopt);
}

TEST(GradleScriptScannerTest, TellsWhetherAScriptAppliesTheKotlinGradlePlugin) {
  struct Case {
    std::string text;
    bool kotlinScript;
    bool applies;
  };
  // The language of the script matters: id "kotlin-android" without parentheses counts in Groovy
  // but not in a Kotlin script. Opening and closing quotes must match, a plugin declared with
  // apply false is not applied, and a mention in a comment does not count.
  const std::vector<Case> cases{
      {"apply plugin: 'kotlin-android'\n", false, true},
      {"apply plugin: \"org.jetbrains.kotlin.android\"\n", false, true},
      {"apply plugin: 'kotlin-android\"\n", false, false},
      {"plugins {\n    id 'com.android.library'\n    id 'kotlin-android'\n}\n", false, true},
      {"plugins {\n    id(\"kotlin-android\")\n}\n", false, true},
      {"plugins { alias libs.plugins.kotlin.android }\n", false, true},
      {"plugins {\n    id(\"kotlin-android\")\n}\n", true, true},
      {"plugins {\n    id \"kotlin-android\"\n}\n", true, false},
      {"plugins {\n    alias(libs.plugins.kotlin.android)\n}\n", true, true},
      {"plugins {\n    kotlin(\"android\")\n}\n", true, true},
      {"plugins {\n    id 'com.android.library'\n    nested { }\n    id 'kotlin-android'\n}\n",
       false, false},
      {"plugins {\n    id 'kotlin-android' version '1.9.0' apply false\n}\n", false, false},
      {"// kotlin-android is no longer applied\n", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(GradleScriptScanner::appliesKgp(c.text, c.kotlinScript), c.applies);
  }
}

TEST(PluginAndroidInfoTest, WritesCompactJsonAndReadsItLeniently) {
  PluginAndroidInfo info;
  info.hasAndroid = true;
  info.languageVersion = "1.6";
  info.compileSdk = 31;
  info.file = "/x/android/build.gradle";
  // Absent values are left out, and so are the local file path and a false compileSdkFromFlutter,
  // while hasAndroid and appliesKgp appear even when false.
  EXPECT_EQ(dumpJson(info.toJson()),
            R"({"hasAndroid":true,"appliesKgp":false,"languageVersion":"1.6","compileSdk":31})");
  // The path is not part of the JSON, so it has to be cleared before the round trip can compare
  // equal.
  info.file.reset();
  EXPECT_EQ(PluginAndroidInfo::fromJson(info.toJson()), info);

  // A value of the wrong type falls back to its default instead of throwing: "yes" is not true and
  // the number 1.8 is no text. A fractional SDK is cut, 33.9 to 33, and a file path in the input
  // is ignored.
  const PluginAndroidInfo odd = PluginAndroidInfo::fromJson(Json::parse(
      R"({"hasAndroid":"yes","appliesKgp":true,"languageVersion":1.8,"compileSdk":33.9,
          "compileSdkFromFlutter":true,"file":"/etc"})"));
  EXPECT_FALSE(odd.hasAndroid);
  EXPECT_TRUE(odd.appliesKgp);
  EXPECT_EQ(odd.languageVersion, std::nullopt);
  EXPECT_EQ(odd.compileSdk, 33);
  EXPECT_TRUE(odd.compileSdkFromFlutter);
  EXPECT_EQ(odd.file, std::nullopt);
}

TEST(LocalPluginInspectorTest, ResolvesPackagesFromTheConfigurationAndTheLockFile) {
  TempDir project;
  // Relative URIs start from .dart_tool, so ../ is the project itself and ../../ is the folder
  // beside it. The numeric name and the bare string are dropped.
  project.write(".dart_tool/package_config.json", R"({
    "configVersion": 2,
    "packages": [
      {"name": "http", "rootUri": "../../pub-cache/hosted/pub.dev/http-1.2.0", "packageUri": "lib/"},
      {"name": "local_plugin", "rootUri": "file:///opt/my%20plugins/local_plugin/"},
      {"name": "app", "rootUri": "../"},
      {"name": "not_locked", "rootUri": "../packages/not%5Flocked"},
      {"name": 7, "rootUri": "../x"},
      "skipped",
      {"name": "http", "rootUri": "../../pub-cache/hosted/pub.dev/http-1.2.1"}
    ]
  })");
  // The lock file mixes quoted and unquoted versions and nests another name key below a
  // description; just the package's own version may be picked up.
  project.write("pubspec.lock",
                "packages:\n"
                "  http:\n"
                "    dependency: \"direct main\"\n"
                "    description:\n"
                "      name: http\n"
                "    source: hosted\n"
                "    version: \"1.2.1\"\n"
                "  local_plugin:\n"
                "    dependency: \"direct main\"\n"
                "    version: 0.0.1\n"
                "  app:\n"
                "    version: \"1.0.0+3\"\n");
  const ResolvedPackages packages = LocalPluginInspector().packages(project.path());
  ASSERT_EQ(packages.size(), 4u);
  const std::vector<ResolvedPackage>& all = packages.all();
  // http is listed twice: the later entry replaces the folder but keeps the first position.
  EXPECT_EQ(all[0],
            (ResolvedPackage{"http", "1.2.1",
                             (project.path().parent_path() / "pub-cache/hosted/pub.dev/http-1.2.1")
                                 .lexically_normal()}));
  // The percent escape is decoded to a blank and the trailing slash is removed.
  EXPECT_EQ(all[1], (ResolvedPackage{"local_plugin", "0.0.1", "/opt/my plugins/local_plugin"}));
  EXPECT_EQ(all[2], (ResolvedPackage{"app", "1.0.0+3", project.path()}));
  // A package without a lock entry is still listed, with no version.
  EXPECT_EQ(all[3],
            (ResolvedPackage{"not_locked", std::nullopt, project.path() / "packages/not_locked"}));
}

TEST(LocalPluginInspectorTest, MissingOrBrokenConfigurationsGiveNoPackages) {
  TempDir project;
  EXPECT_TRUE(LocalPluginInspector().packages(project.path()).empty());
  EXPECT_TRUE(LocalPluginInspector().lockedVersions(project.path()).empty());
  // A missing file and text that is not JSON both count as no packages, but valid JSON of the
  // wrong shape, such as the list below, throws.
  project.write(".dart_tool/package_config.json", "{ not json");
  EXPECT_TRUE(LocalPluginInspector().packages(project.path()).empty());
  project.write(".dart_tool/package_config.json", "[1, 2]");
  EXPECT_THROW(LocalPluginInspector().packages(project.path()), std::runtime_error);
}

TEST(LocalPluginInspectorTest, InspectsAPackageFolderPreferringTheKotlinScript) {
  TempDir folder;
  // A folder without Android scripts gives the same value as none(), so callers need no separate
  // error path.
  EXPECT_EQ(LocalPluginInspector().inspectDirectory(folder.path()), PluginAndroidInfo::none());

  folder.write("android/build.gradle", "apply plugin: 'kotlin-android'\nandroid { compileSdk 30 }");
  PluginAndroidInfo groovy = LocalPluginInspector().inspectDirectory(folder.path());
  EXPECT_TRUE(groovy.appliesKgp);
  EXPECT_EQ(groovy.compileSdk, 30);
  EXPECT_EQ(groovy.file, (folder / "android/build.gradle").string());

  // The Groovy script stays in place beside the new one. The .kts file alone now supplies the
  // facts, so the Kotlin plugin no longer counts as applied.
  folder.write("android/build.gradle.kts", "android { compileSdk = 35 }");
  PluginAndroidInfo kotlin = LocalPluginInspector().inspectDirectory(folder.path());
  EXPECT_FALSE(kotlin.appliesKgp);
  EXPECT_EQ(kotlin.compileSdk, 35);
  EXPECT_EQ(kotlin.file, (folder / "android/build.gradle.kts").string());
}

TEST(SatisfiesLowerBoundTest, ComparesOnlyTheLowerBound) {
  struct Case {
    std::optional<std::string> constraint;
    std::optional<std::string> flutter;
    bool satisfied;
  };
  // The upper limit is ignored, a caret counts as its starting version, and a missing part is read
  // as zero, so 3.22 meets ^3.22.0. When the constraint or the Flutter version is unknown, nothing
  // speaks against the package and the answer is true.
  const std::vector<Case> cases{
      {">=3.19.0 <4.0.0", "3.19.0", true},
      {">=3.19.0 <4.0.0", "3.24.5", true},
      {">=3.19.0 <4.0.0", "3.16.9", false},
      {"^3.22.0", "3.19.6", false},
      {"^3.22.0", "3.22", true},
      {"<4.0.0", "1.0.0", true},
      {std::nullopt, "1.0.0", true},
      {">=3.19.0", std::nullopt, true},
      {"any", "0.1.0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.constraint.value_or("-") + " / " + c.flutter.value_or("-"));
    EXPECT_EQ(satisfiesLowerBound(c.constraint, c.flutter), c.satisfied);
  }
}

}  // namespace
}  // namespace anvilo
