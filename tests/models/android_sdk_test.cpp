/*
 * Checks the Android SDK levels read from a Flutter project's Gradle files and the plan for
 * raising them to 36. A shared status with known levels and versions is the starting point, and
 * each plan test changes only the fields it is about. The plan sorts what it finds into edits it
 * can make itself, issues it can only report and checks left to a person. Edits carry the full
 * line before and after, so the texts in the settings have to match their raw values.
 */
#include "models/android_sdk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/android_sdk_rules.h"

namespace anvilo {
namespace {

// Only a literal gets a number, so its raw text must start with digits or std::stoi throws. Other
// sources keep the raw expression and leave the value empty. The raw text is copied rather than
// moved because it is read again for the number.
SdkSetting setting(std::string key, std::string raw, SdkSource source, int lineNumber,
                   std::string line) {
  SdkSetting s;
  s.key = std::move(key);
  s.rawValue = raw;
  if (source == SdkSource::literal) s.value = std::stoi(raw);
  s.source = source;
  s.filePath = "/p/android/app/build.gradle.kts";
  s.lineNumber = lineNumber;
  s.line = std::move(line);
  return s;
}

// Both levels lie below 36 but can be edited, and the AGP and Gradle versions are just high enough
// to raise no issue. Tests that need a warning have to lower them.
AndroidSdkStatus status() {
  AndroidSdkStatus status;
  status.buildFilePath = "/p/android/app/build.gradle.kts";
  status.isKotlinDsl = true;
  status.compileSdk = setting("compileSdk", "flutter.compileSdkVersion", SdkSource::flutterSdk, 9,
                              "    compileSdk = flutter.compileSdkVersion");
  status.targetSdk = setting("targetSdk", "34", SdkSource::literal, 20, "        targetSdk = 34");
  status.minSdk = setting("minSdk", "21", SdkSource::literal, 19, "        minSdk = 21");
  status.agpVersion = "8.9.1";
  status.agpFilePath = "/p/android/settings.gradle.kts";
  status.gradleVersion = "8.11.1";
  status.gradleFilePath = "/p/android/gradle/wrapper/gradle-wrapper.properties";
  return status;
}

TEST(AndroidSdkStatus, JsonBothWays) {
  const Json json = status().toJson();
  // Collects the keys in the order they are written, so a moved key fails here even if its value
  // is right.
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"buildFilePath", "isKotlinDsl", "compileSdk",
                                            "targetSdk", "minSdk", "agpVersion", "agpFilePath",
                                            "gradleVersion", "gradleFilePath"}));
  EXPECT_EQ(json["targetSdk"].dump(),
            R"({"key":"targetSdk","rawValue":"34","value":34,"source":"literal",)"
            R"("filePath":"/p/android/app/build.gradle.kts","lineNumber":20,)"
            R"("line":"        targetSdk = 34"})");
  // The Flutter value is an expression and not a number, so the value is null and the source says
  // where it comes from.
  EXPECT_EQ(json["compileSdk"]["value"], nullptr);
  EXPECT_EQ(json["compileSdk"]["source"], "flutterSdk");
  EXPECT_EQ(AndroidSdkStatus::fromJson(json), status());
  EXPECT_EQ(AndroidSdkStatus{}.toJson().dump(),
            R"({"buildFilePath":null,"isKotlinDsl":false,"compileSdk":null,"targetSdk":null,)"
            R"("minSdk":null,"agpVersion":null,"agpFilePath":null,"gradleVersion":null,)"
            R"("gradleFilePath":null})");
}

TEST(AndroidSdkStatus, ReaderIsLenient) {
  // Each field is read for itself. The text "true" is no truth value and "35" is no setting
  // object, so both are ignored. Within targetSdk, 35.9 and 12.7 are cut to 35 and 12, and the
  // unknown source "catalog" becomes unresolved.
  const AndroidSdkStatus read = AndroidSdkStatus::fromJson(
      Json{{"buildFilePath", 7},
           {"isKotlinDsl", "true"},
           {"compileSdk", "35"},
           {"targetSdk", Json{{"value", 35.9}, {"source", "catalog"}, {"lineNumber", 12.7}}},
           {"agpVersion", "8.7.3"}});
  EXPECT_FALSE(read.buildFilePath);
  EXPECT_FALSE(read.isKotlinDsl);
  EXPECT_FALSE(read.compileSdk);
  ASSERT_TRUE(read.targetSdk);
  EXPECT_EQ(read.targetSdk->value, 35);
  EXPECT_EQ(read.targetSdk->source, SdkSource::unresolved);
  EXPECT_EQ(read.targetSdk->lineNumber, 12);
  EXPECT_EQ(read.targetSdk->key, "");
  EXPECT_EQ(read.agpVersion, "8.7.3");
  EXPECT_EQ(AndroidSdkStatus::fromJson(Json("x")), AndroidSdkStatus{});
}

TEST(AndroidSdkRulesPlan, RaisesWhatItCanAndNamesTheRest) {
  AndroidSdkStatus groovy = status();
  // Written without "=" and with a carriage return at the end, to show that an edit replaces the
  // number and nothing else in the line.
  groovy.compileSdk =
      setting("compileSdkVersion", "33", SdkSource::literal, 5, "    compileSdkVersion 33\r");
  groovy.targetSdk =
      setting("targetSdkVersion", "libs.versions.target.get().toInteger()", SdkSource::unresolved,
              12, "        targetSdkVersion libs.versions.target.get().toInteger()");
  groovy.agpVersion = "8.7.3";
  groovy.gradleVersion = "8.10";
  const MigrationPlan plan = AndroidSdkRules::plan(groovy);
  EXPECT_EQ(plan.target, 36);
  // The minSdk of 21 is a literal below 36 too, yet it gets no edit: the plan raises only
  // compileSdk and targetSdk.
  ASSERT_EQ(plan.edits.size(), 1u);
  EXPECT_EQ(plan.edits[0].label, "compileSdkVersion: 33 → 36");
  EXPECT_EQ(plan.edits[0].before, "    compileSdkVersion 33\r");
  // Indentation and "\r" survive, so the new line fits a file with Windows line breaks.
  EXPECT_EQ(plan.edits[0].after, "    compileSdkVersion 36\r");
  EXPECT_EQ(plan.edits[0].lineNumber, 5);
  EXPECT_EQ(plan.edits[0].filePath, "/p/android/app/build.gradle.kts");
  EXPECT_EQ(plan.edits[0].rationale, "Eine Zahl, die direkt im Projekt steht.");
  // The order is fixed: the level first, then AGP, then Gradle. Versions are compared part by part
  // as numbers, so 8.10 is below 8.11.1. Gradle is measured against the AGP version the target
  // needs, 8.9.1, and not against the 8.7.3 found in the project.
  const std::vector<ConfigIssue> issues{
      {IssueSeverity::warning, "targetSdkVersion",
       "targetSdkVersion steht als „libs.versions.target.get().toInteger()\" da – daran ändert "
       "die App nichts. Der Wert kommt vermutlich aus einem Version-Catalog oder einer geteilten "
       "Datei."},
      {IssueSeverity::warning, "agp",
       "Android-Gradle-Plugin 8.7.3 – für compileSdk 36 wird mindestens 8.9.1 erwartet. Gradle "
       "warnt sonst beim Bauen oder bricht ab."},
      {IssueSeverity::warning, "gradle",
       "Gradle 8.10 – zu AGP 8.9.1 gehört mindestens Gradle 8.11.1."},
  };
  EXPECT_EQ(plan.issues, issues);
  ASSERT_EQ(plan.checks.size(), 5u);
  EXPECT_EQ(plan.checks[0].title, "Edge-to-Edge wird erzwungen");
  EXPECT_EQ(plan.checks[0].link,
            "https://developer.android.com/about/versions/16/behavior-changes-16");
  EXPECT_EQ(plan.checks[3].title, "Plugins auf den neuen Stand bringen");
  // Not every check has a page to point to, so the link may be missing.
  EXPECT_EQ(plan.checks[3].link, std::nullopt);
  EXPECT_EQ(plan.checks[4].title, "Auf einem Android-16-Gerät testen");
}

TEST(AndroidSdkRulesPlan, FlutterValuesAndLowLiteralsBecomeEdits) {
  // The second argument replaces the base address of the links, and the path after it stays the
  // same.
  const MigrationPlan plan = AndroidSdkRules::plan(status(), "http://127.0.0.1:9");
  ASSERT_EQ(plan.edits.size(), 2u);
  // A value from the Flutter SDK is replaced by the fixed number, and its rationale differs from
  // the one for a literal.
  EXPECT_EQ(plan.edits[0].label, "compileSdk: flutter.compileSdkVersion → 36");
  EXPECT_EQ(plan.edits[0].after, "    compileSdk = 36");
  EXPECT_EQ(plan.edits[0].rationale,
            "Der Wert kommt bisher aus dem Flutter-SDK und ändert sich mit jedem SDK-Update. Fest "
            "eingetragen ist er nachvollziehbar – und unabhängig davon, welche Flutter-Version "
            "gerade baut.");
  EXPECT_EQ(plan.edits[1].label, "targetSdk: 34 → 36");
  EXPECT_EQ(plan.edits[1].after, "        targetSdk = 36");
  EXPECT_TRUE(plan.issues.empty());  // AGP 8.9.1 and Gradle 8.11.1 are enough
  EXPECT_TRUE(plan.hasEdits());
  EXPECT_EQ(plan.checks[1].link, "http://127.0.0.1:9/about/versions/16/behavior-changes-16");
}

TEST(AndroidSdkRulesPlan, LevelsAtTheTargetNeedNothing) {
  AndroidSdkStatus raised = status();
  raised.compileSdk = setting("compileSdk", "36", SdkSource::literal, 9, "    compileSdk = 36");
  // A level above the target is left as it is: 37 isn't lowered to 36.
  raised.targetSdk = setting("targetSdk", "37", SdkSource::literal, 20, "  targetSdk = 37");
  // Versions that weren't found give no issue, since there is nothing to compare.
  raised.agpVersion.reset();
  raised.gradleVersion.reset();
  const MigrationPlan plan = AndroidSdkRules::plan(raised);
  EXPECT_FALSE(plan.hasEdits());
  EXPECT_TRUE(plan.issues.empty());
  EXPECT_EQ(plan.checks.size(), 5u);

  AndroidSdkStatus noTarget = raised;
  // A missing targetSdk can't be edited, as there is no line to change, so it becomes a warning
  // that names the build file.
  noTarget.targetSdk.reset();
  const MigrationPlan missing = AndroidSdkRules::plan(noTarget);
  EXPECT_EQ(missing.issues,
            (std::vector<ConfigIssue>{{IssueSeverity::warning, "targetSdk",
                                       "Kein targetSdk in build.gradle.kts gefunden. Ohne Eintrag "
                                       "gilt der Wert des Flutter-SDK."}}));

  // A status with nothing in it gives no warning about the missing targetSdk and no checks either.
  // Only the target is still filled in.
  const MigrationPlan empty = AndroidSdkRules::plan(AndroidSdkStatus{});
  EXPECT_FALSE(empty.hasEdits());
  EXPECT_TRUE(empty.issues.empty());
  EXPECT_TRUE(empty.checks.empty());
  EXPECT_EQ(empty.target, 36);
}

}  // namespace
}  // namespace anvilo
