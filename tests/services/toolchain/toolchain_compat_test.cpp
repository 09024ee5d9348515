/*
 * Checks how dotted versions are compared and how inspect() reads a project's version pins from
 * files on disk. Each inspect test writes small files into a temporary project folder, calls
 * inspect() on that folder and compares value, file, line number or raw line. Nothing is run and
 * no JDK is looked up here. The order in which files are searched matters as much as the parsing,
 * because one pin can stand in several files.
 */
#include "services/toolchain/toolchain_compat.h"

#include <gtest/gtest.h>

#include "services/android_sdk_rules.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

TEST(AndroidSdkRules, ComparesVersionsPartByPartAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // A missing part counts as 0, so "9" equals "9.0.0". A part that is empty or not purely digits
  // also counts as 0: "1..2" reads as 1.0.2 and "3-rc1" equals "0". The 23-digit number is there
  // because it fits no built-in integer, yet must still compare greater than 1.
  const Case cases[] = {
      {"8.9.1", "8.11.1", -1},
      {"9", "9.0.0", 0},
      {"8.0", "8", 0},
      {"1.10", "1.9", 1},
      {"3-rc1", "0", 0},
      {"1..2", "1.0.2", 0},
      {"", "0", 0},
      {"2.0.1", "2", 1},
      {"99999999999999999999999", "1", 1},
      {"13.0", "12", 1},
      {"1.8.22", "1.8.22", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(AndroidSdkRules::compareVersions(c.a, c.b), c.expected);
    // Swapping the arguments must flip the sign, so each row also proves the opposite direction
    // and a 0 stays 0.
    EXPECT_EQ(AndroidSdkRules::compareVersions(c.b, c.a), -c.expected);
  }
}

TEST(ToolchainCompat, InspectFindsTheFlutterPluginAndKotlinPins) {
  test::TempDir project;
  project.write(".fvmrc", "{\n  \"flutterSdkVersion\": \"3.24.5\"\n}\n");
  project.write("android/settings.gradle.kts",
                "plugins {\n"
                "    // id(\"com.android.application\") version \"7.0.0\" apply false\n"
                "    id(\"com.android.application\") version \"8.7.3\" apply false\n"
                "}\n");
  // The classpath here names AGP 7.4.2 while the settings script names 8.7.3, so the test can tell
  // which file wins. The Kotlin line ends in a carriage return to show that it stays out of the
  // value.
  project.write("android/build.gradle",
                "buildscript {\n"
                "    # ext.kotlin_version = '1.0.0'\n"
                "    ext.kotlin_version = '1.7.10'\r\n"
                "    classpath 'com.android.tools.build:gradle:7.4.2'\n"
                "}\n");
  ProjectToolchain pins = ToolchainCompat().inspect(project.path());
  EXPECT_EQ(pins.projectPath, project.path().string());
  ASSERT_TRUE(pins.fvmrc);
  EXPECT_EQ(pins.fvmrc->value, "3.24.5");
  EXPECT_EQ(pins.fvmrc->lineNumber, 2);
  ASSERT_TRUE(pins.agp);  // the settings script comes before the classpath
  EXPECT_EQ(pins.agp->value, "8.7.3");
  EXPECT_EQ(pins.agp->filePath, (project / "android/settings.gradle.kts").string());
  EXPECT_EQ(pins.agp->lineNumber, 3);
  ASSERT_TRUE(pins.kotlin);
  EXPECT_EQ(pins.kotlin->value, "1.7.10");
  EXPECT_EQ(pins.kotlin->lineNumber, 3);
  // The raw line keeps its carriage return, because an edit built from it is later compared with
  // the file's line character by character.
  EXPECT_EQ(pins.kotlin->line, "    ext.kotlin_version = '1.7.10'\r");
}

TEST(ToolchainCompat, InspectReadsEachPinFromItsFallbackFiles) {
  struct Case {
    const char* file;
    const char* text;
    const char* agp;
    const char* kotlin;
  };
  const Case cases[] = {
      {"android/settings.gradle",
       "plugins {\n  id \"com.android.application\" version '8.1.0' apply false\n"
       "  id \"org.jetbrains.kotlin.android\" version \"1.9.22\" apply false\n}\n",
       "8.1.0", "1.9.22"},
      {"android/build.gradle.kts",
       "classpath(\"com.android.tools.build:gradle:8.2.0\")\n"
       "classpath(\"org.jetbrains.kotlin:kotlin-gradle-plugin:1.8.0\")\n",
       "8.2.0", "1.8.0"},
      {"android/build.gradle", "// classpath 'com.android.tools.build:gradle:7.4.2'\n", nullptr,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    test::TempDir project;
    project.write(c.file, c.text);
    ProjectToolchain pins = ToolchainCompat().inspect(project.path());
    EXPECT_FALSE(pins.fvmrc);
    ASSERT_EQ(pins.agp.has_value(), c.agp != nullptr);
    if (c.agp) {
      EXPECT_EQ(pins.agp->value, c.agp);
    }
    ASSERT_EQ(pins.kotlin.has_value(), c.kotlin != nullptr);
    if (c.kotlin) {
      EXPECT_EQ(pins.kotlin->value, c.kotlin);
    }
  }
  // A folder that does not exist is no error: the result carries the path and no pins.
  EXPECT_EQ(ToolchainCompat().inspect("/nonexistent/project"),
            ProjectToolchain{.projectPath = "/nonexistent/project"});
}

}  // namespace
}  // namespace anvilo
