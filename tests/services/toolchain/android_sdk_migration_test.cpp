/*
 * Checks how SDK levels, the Android plugin version and the Gradle version are read from a project
 * directory, and how raised levels are written back. Each test builds a small project in a
 * temporary directory, lets inspect() read it and compares the status with the written text. The
 * last test runs the whole chain: inspect() gives the status, AndroidSdkRules::plan() turns it
 * into edits, and apply() writes them to disk. The edits describe lines as inspect() found them,
 * so they go stale as soon as the file changes.
 */
#include "services/toolchain/android_sdk_migration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "models/android_sdk_rules.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A Flutter app as "flutter create" writes it today: Kotlin build scripts,
// the plugin in the settings script, the SDK levels from the Flutter SDK.
void writeKotlinApp(const TempDir& project) {
  // Three plugins carry a version here. The loader's 1.0.0 stands before the Android plugin's
  // 8.7.3, so a reader that takes the first version it meets would report the wrong one.
  project.write("android/settings.gradle.kts",
                "pluginManagement {\n"
                "    includeBuild(\"$flutterSdkPath/packages/flutter_tools/gradle\")\n"
                "}\n\n"
                "plugins {\n"
                "    id(\"dev.flutter.flutter-plugin-loader\") version \"1.0.0\"\n"
                "    id(\"com.android.application\") version \"8.7.3\" apply false\n"
                "    id(\"org.jetbrains.kotlin.android\") version \"2.1.0\" apply false\n"
                "}\n");
  project.write("android/app/build.gradle.kts",
                "android {\n"
                "    namespace = \"com.example.demo\"\n"
                "    // compileSdk = 33\n"
                "    compileSdk = flutter.compileSdkVersion\n"
                "    ndkVersion = flutter.ndkVersion\n"
                "\n"
                "    defaultConfig {\n"
                "        applicationId = \"com.example.demo\"\n"
                "        minSdk = flutter.minSdkVersion\n"
                "        targetSdk = 35 // Play verlangt 35\n"
                "        versionCode = flutter.versionCode\n"
                "    }\n"
                "}\n");
  // A properties file escapes the colon as "\:", hence the doubled backslash. This address ends in
  // "-all", the Groovy app's in "-bin", so the version has to be cut out of both forms.
  project.write(
      "android/gradle/wrapper/gradle-wrapper.properties",
      "distributionBase=GRADLE_USER_HOME\n"
      "distributionUrl=https\\://services.gradle.org/distributions/gradle-8.10-all.zip\n");
}

// An older app: Groovy scripts, the plugin on the root script's classpath,
// literal levels with the "…Version" keys, CRLF line ends.
void writeGroovyApp(const TempDir& project) {
  project.write("android/build.gradle",
                "buildscript {\r\n"
                "    dependencies {\r\n"
                "        classpath 'com.android.tools.build:gradle:8.1.0'\r\n"
                "    }\r\n"
                "}\r\n");
  // No plugin is named here, which leaves the classpath line of the root script as the source of
  // the plugin version.
  project.write("android/settings.gradle", "include ':app'\r\n");
  project.write("android/app/build.gradle",
                "android {\r\n"
                "    compileSdkPreview 36\r\n"
                "    compileSdkVersion 33\r\n"
                "    defaultConfig {\r\n"
                "        # targetSdkVersion 30\r\n"
                "        minSdkVersion 21\r\n"
                "        targetSdkVersion 33\r\n"
                "    }\r\n"
                "}\r\n");
  project.write("android/gradle/wrapper/gradle-wrapper.properties",
                "distributionUrl=https\\://services.gradle.org/distributions/gradle-7.5-bin.zip\n"
                "distributionSha256Sum=abc\n");
}

TEST(AndroidSdkMigrationInspect, KotlinScriptsWithFlutterValues) {
  TempDir project;
  writeKotlinApp(project);
  // inspect() takes the project root and finds the files below android/ itself.
  const AndroidSdkStatus status = AndroidSdkMigration::inspect(project.path());
  const std::string build = (project / "android/app/build.gradle.kts").string();
  EXPECT_EQ(status.buildFilePath, build);
  EXPECT_TRUE(status.isKotlinDsl);
  ASSERT_TRUE(status.compileSdk);
  // The whole setting is compared: a level taken from Flutter keeps its expression as raw value,
  // has no number, and remembers its file, its line counted from 1 and the full line with
  // indentation.
  EXPECT_EQ(*status.compileSdk, (SdkSetting{"compileSdk", "flutter.compileSdkVersion", std::nullopt,
                                            SdkSource::flutterSdk, build, 4,
                                            "    compileSdk = flutter.compileSdkVersion"}));
  ASSERT_TRUE(status.targetSdk);
  // The trailing comment stays in the raw value. The text is then no plain number, so the level
  // counts as unresolved and not as the literal 35.
  EXPECT_EQ(status.targetSdk->rawValue, "35 // Play verlangt 35");
  EXPECT_EQ(status.targetSdk->value, std::nullopt);
  EXPECT_EQ(status.targetSdk->source, SdkSource::unresolved);
  EXPECT_EQ(status.targetSdk->lineNumber, 10);
  ASSERT_TRUE(status.minSdk);
  EXPECT_EQ(status.minSdk->source, SdkSource::flutterSdk);
  EXPECT_EQ(status.agpVersion, "8.7.3");
  EXPECT_EQ(status.agpFilePath, (project / "android/settings.gradle.kts").string());
  EXPECT_EQ(status.gradleVersion, "8.10");
  EXPECT_EQ(status.gradleFilePath,
            (project / "android/gradle/wrapper/gradle-wrapper.properties").string());
}

TEST(AndroidSdkMigrationInspect, GroovyScriptsWithLiterals) {
  TempDir project;
  writeGroovyApp(project);
  const AndroidSdkStatus status = AndroidSdkMigration::inspect(project.path());
  EXPECT_FALSE(status.isKotlinDsl);
  ASSERT_TRUE(status.compileSdk && status.targetSdk && status.minSdk);
  // compileSdkPreview is another key; the commented targetSdkVersion does not count.
  EXPECT_EQ(status.compileSdk->key, "compileSdkVersion");
  EXPECT_EQ(status.compileSdk->value, 33);
  EXPECT_EQ(status.compileSdk->source, SdkSource::literal);
  EXPECT_EQ(status.compileSdk->lineNumber, 3);
  // Lines are split at "\n" alone, so the "\r" remains part of the stored text. That lets an edit
  // match the line on disk exactly and keep its line end.
  EXPECT_EQ(status.compileSdk->line, "    compileSdkVersion 33\r");
  EXPECT_EQ(status.targetSdk->value, 33);
  EXPECT_EQ(status.targetSdk->lineNumber, 7);
  EXPECT_EQ(status.minSdk->value, 21);
  EXPECT_EQ(status.agpVersion, "8.1.0");
  EXPECT_EQ(status.agpFilePath, (project / "android/build.gradle").string());
  EXPECT_EQ(status.gradleVersion, "7.5");
}

TEST(AndroidSdkMigrationInspect, TheKotlinBuildFileWinsAndMissingFilesGiveNothing) {
  TempDir project;
  writeKotlinApp(project);
  // With both scripts present, a level of 30 would show that the Groovy one had been read.
  project.write("android/app/build.gradle", "android {\n    compileSdkVersion 30\n}\n");
  EXPECT_EQ(AndroidSdkMigration::inspect(project.path()).compileSdk->rawValue,
            "flutter.compileSdkVersion");

  TempDir empty;
  // A directory without any of the files is no error; the result equals a default status.
  EXPECT_EQ(AndroidSdkMigration::inspect(empty.path()), AndroidSdkStatus{});

  TempDir bare;
  // A build file without levels still sets its path, which tells "no levels given" apart from "no
  // build file".
  bare.write("android/app/build.gradle", "android {\n}\n");
  const AndroidSdkStatus status = AndroidSdkMigration::inspect(bare.path());
  EXPECT_TRUE(status.buildFilePath);
  EXPECT_FALSE(status.compileSdk || status.targetSdk || status.minSdk);
  EXPECT_FALSE(status.agpVersion || status.gradleVersion);
}

TEST(AndroidSdkMigrationInspect, AnUnreadableScriptBesideTheBuildFileFails) {
  // Permission bits do not stop root from reading, so the chmod below would have no effect.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir project;
  writeKotlinApp(project);
  const fs::path settings = project / "android/settings.gradle.kts";
  ASSERT_EQ(::chmod(settings.c_str(), 0), 0);
  // A missing script gives nothing, but one that exists and cannot be read throws. EXPECT is used
  // and not ASSERT, so the next line restores the mode even when this check fails.
  EXPECT_THROW(AndroidSdkMigration::inspect(project.path()), std::system_error);
  ::chmod(settings.c_str(), 0644);

  // An unreadable build file itself only hides the levels.
  const fs::path build = project / "android/app/build.gradle.kts";
  ASSERT_EQ(::chmod(build.c_str(), 0), 0);
  const AndroidSdkStatus status = AndroidSdkMigration::inspect(project.path());
  ::chmod(build.c_str(), 0644);
  EXPECT_TRUE(status.buildFilePath);
  EXPECT_FALSE(status.compileSdk || status.targetSdk);
  // The plugin version comes from the settings script, which is readable again, so the hidden
  // build file does not affect it.
  EXPECT_EQ(status.agpVersion, "8.7.3");
}

TEST(AndroidSdkMigrationApply, RaisesTheLevelsOnDiskOnce) {
  TempDir project;
  writeGroovyApp(project);
  const fs::path build = project / "android/app/build.gradle";
  const MigrationPlan plan = AndroidSdkRules::plan(AndroidSdkMigration::inspect(project.path()));
  // Compile and target level go from 33 to 36, one edit each; the minimum of 21 gets none.
  ASSERT_EQ(plan.edits.size(), 2u);
  const std::vector<fs::path> roots{project.path()};
  // Two edits hit the same file, yet its path is returned once.
  EXPECT_EQ(AndroidSdkMigration::apply(plan.edits, roots),
            (std::vector<std::string>{build.string()}));
  // Comparing the whole file shows that only two numbers changed; the preview key, the commented
  // line and the CRLF ends stay.
  EXPECT_EQ(test::readFile(build),
            "android {\r\n"
            "    compileSdkPreview 36\r\n"
            "    compileSdkVersion 36\r\n"
            "    defaultConfig {\r\n"
            "        # targetSdkVersion 30\r\n"
            "        minSdkVersion 21\r\n"
            "        targetSdkVersion 36\r\n"
            "    }\r\n"
            "}\r\n");
  // Applied once more, the lines no longer read as before: nothing changes.
  EXPECT_TRUE(AndroidSdkMigration::apply(plan.edits, roots).empty());
  // A fresh inspection now reads 36 for both levels, so the rules find nothing left to raise.
  const MigrationPlan again = AndroidSdkRules::plan(AndroidSdkMigration::inspect(project.path()));
  EXPECT_FALSE(again.hasEdits());
}

}  // namespace
}  // namespace anvilo
