/*
 * Checks what the parser reads out of build logs: failed tasks, compile errors, SDK, Kotlin and
 * deployment versions, and outdated packages. Larger logs come from fixture files and show several
 * facts side by side, while a table of short logs covers single rules, such as which of two
 * conflicting lines wins. From the facts follow the primary error, its signature with changing
 * parts replaced, and a JSON form; the tests follow that path. The last tests call the parser's
 * static helpers directly.
 */
#include "services/autofix/log_facts.h"

#include <gtest/gtest.h>

#include "core/regex.h"
#include "support/temp_dir.h"
#include "support/test_locations.h"

namespace anvilo {
namespace {

// The name is relative to the log folder of the test fixtures.
std::string fixtureLog(const char* name) {
  return test::readFile(test::fixturesDir() / "autofix/logs" / name);
}

// A new parser for each log, so nothing can carry over from one case to the next.
LogFacts parse(std::string_view log) { return LogFactParser().parse(log); }

TEST(LogFacts, GradleLogGivesTaskErrorsKotlinFactsAndPackages) {
  LogFacts facts = parse(fixtureLog("gradle_kotlin.log"));
  EXPECT_EQ(facts.failedTask, ":camera_android:compileReleaseKotlin");
  // The module is the part of the task path in front of the task's own name.
  EXPECT_EQ(facts.failedModule, "camera_android");
  EXPECT_EQ(facts.whatWentWrong,
            "Execution failed for task ':camera_android:compileReleaseKotlin'.");
  ASSERT_EQ(facts.kotlinErrors.size(), 2u);
  EXPECT_EQ(facts.kotlinErrors[0],
            (CompileError{.message = "Unresolved reference: FlutterFragmentActivity",
                          .file = "/Users/dev/shop/android/app/src/main/kotlin/com/example/shop/"
                                  "MainActivity.kt",
                          .row = 12,
                          .line = "e: file:///Users/dev/shop/android/app/src/main/kotlin/com/"
                                  "example/shop/MainActivity.kt:12:5 Unresolved reference: "
                                  "FlutterFragmentActivity"}));
  // This error names no place in the source, so file and row stay unset rather than empty or zero.
  EXPECT_FALSE(facts.kotlinErrors[1].file);
  EXPECT_FALSE(facts.kotlinErrors[1].row);
  EXPECT_EQ(facts.languageVersionUsed, "1.6");
  EXPECT_EQ(facts.languageVersionMinimum, "1.8");
  EXPECT_EQ(facts.languageVersionLine,
            "e: Language version 1.6 is no longer supported; please, use version 1.8 or greater.");
  // The too-low line wins over the earlier soon-dropped one, and the version
  // ends before the sentence's full stop.
  EXPECT_EQ(facts.kotlinProject, "1.7.10");
  EXPECT_EQ(facts.kotlinFlutterMinimum, "1.8.22");
  EXPECT_TRUE(facts.kotlinBlocksBuild);
  EXPECT_EQ(facts.kotlinLine,
            "Error: Your project's Kotlin version (1.7.10) is lower than Flutter's minimum "
            "supported version of 1.8.22. Please upgrade your Kotlin version.");
  ASSERT_EQ(facts.outdatedPackages.size(), 3u);
  EXPECT_EQ(facts.outdatedPackages[0],
            (OutdatedPackage{.name = "async", .current = "2.11.0", .latest = "2.12.0"}));
  // A discontinued package is reported without a newer version, so latest stays unset and
  // replacedBy names the successor.
  EXPECT_EQ(facts.outdatedPackages[1], (OutdatedPackage{.name = "flutter_markdown",
                                                        .current = "0.6.18",
                                                        .discontinued = true,
                                                        .replacedBy = "flutter_markdown_plus"}));
  // The build suffix "+1" belongs to the version and must not be cut off.
  EXPECT_EQ(facts.outdatedPackages[2].latest, "0.10.10+1");
  ASSERT_EQ(facts.discontinued().size(), 1u);
  EXPECT_EQ(facts.discontinued()[0].name, "flutter_markdown");
  EXPECT_FALSE(facts.succeeded);
  // The failed task, the compile errors and a blocking Kotlin version are known here too, yet the
  // unsupported language version comes first.
  EXPECT_EQ(facts.primaryError(), facts.languageVersionLine);
  // Numbers become "#", so "1.6" turns into "#.#" and the same error with other versions has the
  // same signature.
  EXPECT_EQ(facts.errorSignature(),
            "e: Language version #.# is no longer supported; please, use version #.# or greater.");

  // The JSON form leaves out the raw lines and the unset fields: the second Kotlin error has only
  // its message.
  EXPECT_EQ(
      dumpJson(facts.toJson()),
      R"({"failedTask":":camera_android:compileReleaseKotlin","failedModule":"camera_android",)"
      R"("whatWentWrong":"Execution failed for task ':camera_android:compileReleaseKotlin'.",)"
      R"("kotlinErrors":[{"message":"Unresolved reference: FlutterFragmentActivity","file":)"
      R"("/Users/dev/shop/android/app/src/main/kotlin/com/example/shop/MainActivity.kt",)"
      R"("row":12},{"message":"Language version 1.6 is no longer supported; please, use )"
      R"(version 1.8 or greater."}],"unsupportedKotlinLanguageVersion":{"used":"1.6",)"
      R"("minimum":"1.8"},"kotlinVersion":{"project":"1.7.10","flutterMinimum":"1.8.22",)"
      R"("blocksBuild":true},"outdatedPackages":[{"name":"async","current":"2.11.0",)"
      R"("latest":"2.12.0"},{"name":"flutter_markdown","current":"0.6.18","discontinued":)"
      R"(true,"replacedBy":"flutter_markdown_plus"},{"name":"camera_android","current":)"
      R"("0.10.8+2","latest":"0.10.10+1"}],"succeeded":false})");
}

TEST(LogFacts, XcodeLogGivesTheHighestDeploymentTargetAndDartErrors) {
  LogFacts facts = parse(fixtureLog("xcode_pods.log"));
  EXPECT_EQ(facts.deploymentPlatform, "ios");
  // The minimum may come from a later line than deploymentLine, which stays with the first one
  // found.
  EXPECT_EQ(facts.deploymentMinimum, "13.0");  // of the short form, without its full stop
  ASSERT_TRUE(facts.deploymentLine);
  EXPECT_TRUE(
      facts.deploymentLine->starts_with("/Users/dev/shop/ios/Pods/Pods.xcodeproj: warning"));
  EXPECT_NE(facts.deploymentLine->find("'FMDB'"), std::string::npos);  // the first line
  ASSERT_EQ(facts.dartErrors.size(), 2u);
  EXPECT_EQ(facts.dartErrors[0],
            (CompileError{.message = "The getter 'totl' isn't defined for the class 'Cart'.",
                          .file = "lib/screens/cart.dart",
                          .row = 48,
                          .line = "lib/screens/cart.dart:48:17: Error: The getter 'totl' isn't "
                                  "defined for the class 'Cart'."}));
  // The deployment target goes before the Dart errors found in the same log.
  EXPECT_EQ(facts.primaryError(), facts.deploymentLine);
  // The project's path shrinks to "<pfad>", so the signature does not depend on where the project
  // lies on a machine.
  EXPECT_EQ(facts.errorSignature(),
            "<pfad>: warning: The iOS deployment target 'IPHONEOS_DEPLOYMENT_TARGET' is set to "
            "#.#, but the range of supported deployment target versions is #.# to #.#.#. (in "
            "target 'FMDB' from project 'Pods')");
  // The line itself is not part of the JSON, only the platform and the version.
  EXPECT_EQ(facts.toJson()["deploymentTargetTooLow"],
            (Json{{"platform", "ios"}, {"minimum", "13.0"}}));
}

TEST(LogFacts, AarMetadataLogGivesCompileSdkAndKotlinPluginFacts) {
  LogFacts facts = parse(fixtureLog("aar_metadata.log"));
  EXPECT_EQ(facts.failedTask, ":app:checkReleaseAarMetadata");
  EXPECT_EQ(facts.failedModule, "app");
  // The log line writes the module as ":camera_android"; the fact drops the colon.
  EXPECT_EQ(facts.compileSdkModule, "camera_android");
  EXPECT_EQ(facts.compileSdkCurrent, 33);
  EXPECT_EQ(facts.compileSdkRequired, 35);
  EXPECT_EQ(facts.compileSdkLine, ":camera_android is currently compiled against android-33.");
  EXPECT_TRUE(facts.appAppliesKgp);
  EXPECT_EQ(facts.appKgpPath, "/Users/dev/shop/android/app");
  EXPECT_EQ(facts.pluginsApplyingKgp,
            (std::vector<std::string>{"sentry_flutter", "camera_android"}));
  EXPECT_EQ(facts.deploymentPlatform, "macos");
  EXPECT_EQ(facts.deploymentMinimum, "10.13");
  // The log also yields a failed task and a macOS deployment target, but the compile SDK line is
  // the primary error.
  EXPECT_EQ(facts.primaryError(), facts.compileSdkLine);
  Json json = facts.toJson();
  EXPECT_EQ(json["compileSdkTooLow"],
            (Json{{"module", "camera_android"}, {"current", 33}, {"required", 35}}));
  // The path stands here in place of a plain true when the log names one; the last case of the
  // table below shows the other form.
  EXPECT_EQ(json["appAppliesKotlinGradlePlugin"], "/Users/dev/shop/android/app");
  EXPECT_EQ(json["pluginsApplyingKotlinGradlePlugin"], (Json{"sentry_flutter", "camera_android"}));
}

TEST(LogFacts, EmptyLogHasNoFacts) {
  LogFacts facts = parse("");
  EXPECT_EQ(facts, LogFacts{});
  EXPECT_FALSE(facts.primaryError());
  EXPECT_FALSE(facts.errorSignature());
  // Even with nothing found, succeeded is written.
  EXPECT_EQ(dumpJson(facts.toJson()), R"({"succeeded":false})");
}

TEST(LogFacts, SmallLogsGiveTheirFacts) {
  // The check is a plain function pointer, so the lambdas in the table cannot capture anything and
  // get all they need from the facts.
  struct Case {
    const char* name;
    const char* log;
    void (*check)(const LogFacts&);
  };
  // Success goes by order: a failure after "Built" ends as false, a "Built" after a failure as
  // true. The required SDK level instead goes by size, so 35 followed by 34 stays 35.
  const Case cases[] = {
      {"the last success or failure line decides",
       "12:00:00.000 [out] √ Built build/app/outputs/flutter-apk/app-release.apk\n"
       "12:00:01.000 [err] BUILD FAILED in 3s\n",
       [](const LogFacts& f) { EXPECT_FALSE(f.succeeded); }},
      {"success after failure", "BUILD FAILED\r\n✓ Built build/ios/ipa\r\n",
       [](const LogFacts& f) { EXPECT_TRUE(f.succeeded); }},
      {"a German failure line anywhere", "✓ Built x\rGradle-Build fehlgeschlagen (Exit-Code 1)",
       [](const LogFacts& f) { EXPECT_FALSE(f.succeeded); }},
      {"required SDK levels in either order",
       "compile against version 35 or later\ncompile against version 34 or later\n",
       [](const LogFacts& f) { EXPECT_EQ(f.compileSdkRequired, 35); }},
      {"deployment targets rise, platform and line stay",
       "The iOS deployment target is too low. Xcode requires at least 12.0.\n"
       "The macOS deployment target is too low. Xcode requires at least 13.0.\n"
       "The iOS deployment target is too low. Xcode requires at least 9.0.\n",
       [](const LogFacts& f) {
         // The three lines ask for 12.0, 13.0 and 9.0. The macOS line raises the minimum to 13.0,
         // but platform and line stay with the first. Versions have to be compared as numbers,
         // since as text "9.0" would sort behind "13.0".
         EXPECT_EQ(f.deploymentPlatform, "ios");
         EXPECT_EQ(f.deploymentMinimum, "13.0");
         EXPECT_EQ(f.deploymentLine,
                   "The iOS deployment target is too low. Xcode requires at least 12.0.");
       }},
      {"a too-low Kotlin line keeps its values against a later soon-dropped one",
       "Kotlin version (1.6.0) is lower than Flutter's minimum supported version of 1.7.0.\n"
       "Kotlin version (1.7.10) will soon be dropped. Please upgrade your Kotlin version to a "
       "version of at least 2.1.0.\n",
       [](const LogFacts& f) {
         // The line that blocks the build wins over the later warning, so neither 1.7.10 nor 2.1.0
         // may replace its values.
         EXPECT_EQ(f.kotlinProject, "1.6.0");
         EXPECT_EQ(f.kotlinFlutterMinimum, "1.7.0");
         EXPECT_TRUE(f.kotlinBlocksBuild);
         EXPECT_EQ(f.primaryError(), f.kotlinLine);
       }},
      {"a soon-dropped Kotlin line alone does not block and is no primary error",
       "Kotlin version (1.7.10) will soon be dropped. Please upgrade your Kotlin version to a "
       "version of at least 2.1.0.\n",
       [](const LogFacts& f) {
         // The minimum is read without the full stop that ends the sentence. As a warning it sets
         // the fact, yet gives no primary error.
         EXPECT_EQ(f.kotlinFlutterMinimum, "2.1.0");
         EXPECT_FALSE(f.kotlinBlocksBuild);
         EXPECT_FALSE(f.primaryError());
       }},
      {"What went wrong as the last line", "* What went wrong:\n",
       [](const LogFacts& f) { EXPECT_FALSE(f.whatWentWrong); }},
      {"only the first What went wrong counts",
       "  * What went wrong:  \n  first  \n* What went wrong:\nsecond\n",
       [](const LogFacts& f) {
         // The text is the line below the heading, without its surrounding blanks. With no more
         // specific error known, the signature is built from it.
         EXPECT_EQ(f.whatWentWrong, "first");
         EXPECT_EQ(f.errorSignature(), "first");
       }},
      {"a one-segment task has no module",
       "Execution failed for task ':compileKotlin'.\nExecution failed for task ':a:b:c'.\n",
       [](const LogFacts& f) {
         // The first failed task is kept even though it has no module. Taking module "b" from the
         // second line would pair it with the wrong task.
         EXPECT_EQ(f.failedTask, ":compileKotlin");
         EXPECT_FALSE(f.failedModule);
       }},
      {"a package reported twice keeps its first place with its last values",
       "  a 1.0.0 (1.1.0 available)\n  b 2.0.0 (3.0.0 available)\n  a 1.0.0 (discontinued)\n",
       [](const LogFacts& f) {
         // The later report replaces the whole entry, not just single fields: the version 1.1.0
         // from the first line is gone, but "a" still stands before "b".
         ASSERT_EQ(f.outdatedPackages.size(), 2u);
         EXPECT_EQ(f.outdatedPackages[0],
                   (OutdatedPackage{.name = "a", .current = "1.0.0", .discontinued = true}));
         EXPECT_EQ(f.outdatedPackages[1].name, "b");
       }},
      {"three blanks are no package line", "   a 1.0.0 (1.1.0 available)\n",
       [](const LogFacts& f) { EXPECT_TRUE(f.outdatedPackages.empty()); }},
      {"the app's Kotlin plugin without a path",
       "w: The app applies the Kotlin Gradle Plugin, which will cause trouble\n",
       [](const LogFacts& f) {
         EXPECT_TRUE(f.appAppliesKgp);
         // Without a path the JSON says true, so readers of this key must expect either a boolean
         // or a text.
         EXPECT_EQ(f.toJson()["appAppliesKotlinGradlePlugin"], true);
       }},
  };
  for (const auto& c : cases) {
    // Names the case in a failure message, since all cases share the same loop.
    SCOPED_TRACE(c.name);
    c.check(parse(c.log));
  }
}

// The time stamp and the "[err]" tag must not hide the error or end up in its signature.
TEST(LogFacts, TimeStampedKotlinErrorHasItsPathAndSignature) {
  LogFacts facts = parse(
      "09:41:07.250 [err] e: file:///Users/anna/work/shop/lib/Foo.kt:12:5 Type mismatch: "
      "inferred type is Int but Long? was expected in 3 places\n");
  ASSERT_EQ(facts.kotlinErrors.size(), 1u);
  EXPECT_EQ(facts.kotlinErrors[0].file, "/Users/anna/work/shop/lib/Foo.kt");
  EXPECT_EQ(facts.kotlinErrors[0].row, 12);
  EXPECT_EQ(facts.kotlinErrors[0].message,
            "Type mismatch: inferred type is Int but Long? was expected in 3 places");
  // The path is replaced together with the slashes in front of it, which leaves "file:" standing.
  // Row and column become ":#:#", and the 3 in the message becomes "#" as well.
  EXPECT_EQ(facts.errorSignature(),
            "e: file:<pfad>:#:# Type mismatch: inferred type is Int but Long? was expected in # "
            "places");
}

// The cap applies to the JSON only; the facts keep all seven errors.
TEST(LogFacts, JsonCapsCompileErrorsAtFive) {
  std::string log;
  for (int i = 0; i < 7; ++i) log += "e: error " + std::to_string(i) + "\n";
  LogFacts facts = parse(log);
  EXPECT_EQ(facts.kotlinErrors.size(), 7u);
  EXPECT_EQ(facts.toJson()["kotlinErrors"].size(), 5u);
}

// The prefix exists twice, as a pattern and as the code of strip(), and both must cut at the same
// place. The lines include near misses, such as a three-digit hour, a one-digit minute and an
// unknown tag, where the two could easily drift apart. Whoever changes one has to change the
// other.
TEST(LogFactParser, StripRemovesWhatThePrefixPatternMatches) {
  const Regex prefix(LogFactParser::kPrefixPattern);
  const char* lines[] = {
      "12:03:04.567 [out] text",
      "1:03:04 [err]  two blanks",
      "12:03:04.5x [out] bad fraction",
      "12:03:04.  [av] dot",
      "123:03:04 [out] three",
      "12:3:04 [out] short",
      "[av]text",
      "[err]\ttab",
      "12:03:04\t\t[out] tabs",
      "12:03:04[out] glued",
      "  indented",
      "",
      "12:03:04 ",
      "[info] other tag",
      "07:00:00.1 plain",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    auto match = prefix.find(line);
    // The pattern has to match each line, even the empty one, where the match can only be empty
    // and nothing is cut off.
    ASSERT_TRUE(match);
    EXPECT_EQ(LogFactParser::strip(line), std::string_view(line).substr(match->end()));
  }
}

TEST(LogFactParser, VersionsAndModules) {
  EXPECT_TRUE(LogFactParser::versionLess("12.0", "13"));
  // Missing parts count as zero, so "13" equals "13.0.0" and is not greater.
  EXPECT_FALSE(LogFactParser::versionLess("13.0.0", "13"));
  EXPECT_FALSE(LogFactParser::versionLess("1.2.3.4", "1.2.3.5"));  // only three parts count
  // A part that is not a number ranks below 1 instead of making the comparison fail.
  EXPECT_TRUE(LogFactParser::versionLess("1.x", "1.1"));
  EXPECT_EQ(LogFactParser::module(":app:compileReleaseKotlin"), "app");
  EXPECT_EQ(LogFactParser::module(":a:b:c"), "b");
  // Empty segments between doubled colons are skipped, which leaves "x" and "y", and the one
  // before the last is the module.
  EXPECT_EQ(LogFactParser::module("::x::y"), "x");
  // With a single segment there is only the task's name, so there is no module to return.
  EXPECT_FALSE(LogFactParser::module(":compileKotlin"));
}

}  // namespace
}  // namespace anvilo
