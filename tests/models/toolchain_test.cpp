#include "models/toolchain.h"

#include <gtest/gtest.h>

#include <chrono>

namespace anvilo {
namespace {

FileValue sampleValue() {
  return FileValue{.value = "8.3",
                   .filePath = "/p/android/gradle/wrapper/gradle-wrapper.properties",
                   .lineNumber = 3,
                   .line = "distributionUrl=https\\://services.gradle.org/gradle-8.3-all.zip\r"};
}

TEST(ToolchainRecords, WritersPutEveryKeyInOrderWithNullForAbsentValues) {
  ProjectToolchain toolchain;
  toolchain.projectPath = "/p";
  toolchain.gradle = sampleValue();
  toolchain.hasNewDslFlag = true;
  const Json json = toolchain.toJson();
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"projectPath", "fvmrc", "legacyFvm", "gradle",
                                            "gradleHasChecksum", "agp", "kotlin", "gradleJavaHome",
                                            "userGradleJavaHome", "gradlePropertiesTail",
                                            "hasNewDslFlag", "hasBuiltInKotlinFlag"}));
  EXPECT_TRUE(json["fvmrc"].is_null());
  EXPECT_EQ(json["gradle"].dump(),
            R"({"value":"8.3","filePath":"/p/android/gradle/wrapper/gradle-wrapper.properties",)"
            R"("lineNumber":3,"line":"distributionUrl=https\\://services.gradle.org/)"
            R"(gradle-8.3-all.zip\r"})");
  EXPECT_EQ(ProjectToolchain::fromJson(json), toolchain);

  JdkInfo jdk{.major = 21, .version = "21.0.3+9", .source = JdkSource::flutterDoctor};
  EXPECT_EQ(jdk.toJson().dump(),
            R"({"major":21,"version":"21.0.3+9","source":"flutterDoctor","home":null})");
  ToolchainEnvironment environment{
      .jdk = jdk, .installedJdks = {{17, "17.0.10", "/jdk17"}}, .probeLog = "log\n"};
  EXPECT_EQ(environment.toJson().dump(),
            R"({"jdk":{"major":21,"version":"21.0.3+9","source":"flutterDoctor","home":null},)"
            R"("installedJdks":[{"major":17,"version":"17.0.10","home":"/jdk17"}],)"
            R"("probeLog":"log\n"})");
  EXPECT_EQ(ToolchainEnvironment::fromJson(environment.toJson()), environment);
  EXPECT_EQ(ToolchainEnvironment{}.toJson().dump(),
            R"({"jdk":null,"installedJdks":[],"probeLog":""})");
}

TEST(ToolchainRecords, FixesAndFindingsTravelBothWays) {
  MigrationEdit edit{.filePath = "/p/a",
                     .lineNumber = 2,
                     .before = "x=1",
                     .after = "x=2\ny=3",
                     .label = "x 1 → 2",
                     .rationale = "Grund."};
  CompatFinding finding{
      .id = "jdk_too_new",
      .severity = IssueSeverity::error,
      .title = "JDK 21 ist zu neu für Gradle 8.3",
      .detail = "…",
      .fixes = {CompatFix::command("Flutter auf JDK 17 umstellen", "Erklärung",
                                   {{"JDK für Flutter festlegen", "flutter config --jdk-dir=/j"}}),
                CompatFix::edit("Gradle auf 8.14.3 anheben", "E", {edit}, true)},
      .optional = false};
  const Json json = finding.toJson();
  EXPECT_EQ(json["fixes"][0].dump(),
            R"({"label":"Flutter auf JDK 17 umstellen","explanation":"Erklärung","type":"command",)"
            R"("commands":[{"label":"JDK für Flutter festlegen",)"
            R"("command":"flutter config --jdk-dir=/j"}]})");
  EXPECT_EQ(json["fixes"][1].dump(),
            R"({"label":"Gradle auf 8.14.3 anheben","explanation":"E","type":"edit","edits":[)"
            R"({"filePath":"/p/a","lineNumber":2,"before":"x=1","after":"x=2\ny=3",)"
            R"("label":"x 1 → 2","rationale":"Grund."}],"isAgp9Upgrade":true})");
  EXPECT_EQ(json["severity"], "error");
  EXPECT_EQ(CompatFinding::fromJson(json), finding);
}

TEST(ToolchainRecords, ReadersFallBackOnMissingOrMistypedKeys) {
  // A FileValue that is a text or a number reads as absent.
  ProjectToolchain toolchain = ProjectToolchain::fromJson(
      Json::parse(R"({"gradle": "8.3", "agp": 7, "kotlin": {"value": 1, "lineNumber": 12.7},
                     "gradleHasChecksum": "true", "hasNewDslFlag": 1})"));
  EXPECT_FALSE(toolchain.gradle);
  EXPECT_FALSE(toolchain.agp);
  ASSERT_TRUE(toolchain.kotlin);
  EXPECT_EQ(toolchain.kotlin->value, "");
  EXPECT_EQ(toolchain.kotlin->lineNumber, 12);
  EXPECT_FALSE(toolchain.gradleHasChecksum);
  EXPECT_FALSE(toolchain.hasNewDslFlag);
  EXPECT_EQ(toolchain.projectPath, "");

  // Tool report entries: "required" unless false, "found" only when true.
  ToolchainReport report = ToolchainReport::fromJson(Json::parse(
      R"({"entries": [{"name": "fvm", "found": "yes"}, 3,
                      {"name": "pod", "found": true, "required": false}],
          "checkedAt": "kein Datum"})"));
  ASSERT_EQ(report.entries.size(), 3u);
  EXPECT_TRUE(report.entries[0].required);
  EXPECT_FALSE(report.entries[0].found);
  EXPECT_TRUE(report.entries[1].required);  // a non-object entry: all defaults
  EXPECT_FALSE(report.entries[2].required);
  EXPECT_TRUE(report.hasProblems());
  EXPECT_LT(std::chrono::system_clock::now() - report.checkedAt, std::chrono::hours(1));
  EXPECT_TRUE(ToolchainReport::fromJson(Json::parse(R"({"entries": {}})")).entries.empty());

  // A finding with "info" or no severity is a warning; a fix without "type"
  // is an edit fix without edits.
  for (const char* text : {R"({"severity": "info", "fixes": [{}]})", R"({"fixes": [{}]})"}) {
    SCOPED_TRACE(text);
    CompatFinding finding = CompatFinding::fromJson(Json::parse(text));
    EXPECT_EQ(finding.severity, IssueSeverity::warning);
    ASSERT_EQ(finding.fixes.size(), 1u);
    ASSERT_NE(finding.fixes[0].asEdit(), nullptr);
    EXPECT_TRUE(finding.fixes[0].asEdit()->edits.empty());
    EXPECT_FALSE(finding.fixes[0].isAgp9Upgrade());
  }
  CompatFix command = CompatFix::fromJson(Json::parse(R"({"type": "command", "commands": 5})"));
  ASSERT_NE(command.asCommand(), nullptr);
  EXPECT_TRUE(command.asCommand()->commands.empty());

  // An unknown source reads as found on the PATH.
  JdkInfo jdk = JdkInfo::fromJson(Json::parse(R"({"major": 17.9, "source": "sdkman", "home": 4})"));
  EXPECT_EQ(jdk.source, JdkSource::javaOnPath);
  EXPECT_EQ(jdk.major, 17);
  EXPECT_FALSE(jdk.home);

  ToolchainEnvironment environment = ToolchainEnvironment::fromJson(
      Json::parse(R"({"jdk": "21", "installedJdks": [7, {"major": 21}], "probeLog": 3})"));
  EXPECT_FALSE(environment.jdk);
  ASSERT_EQ(environment.installedJdks.size(), 2u);
  EXPECT_EQ(environment.installedJdks[0], InstalledJdk{});
  EXPECT_EQ(environment.installedJdks[1].major, 21);
  EXPECT_EQ(environment.probeLog, "");

  std::vector<MigrationEdit> edits =
      migrationEditsFromJson(Json::parse(R"([1, {"lineNumber": 4.5}])"));
  ASSERT_EQ(edits.size(), 2u);
  EXPECT_EQ(edits[0], MigrationEdit{});
  EXPECT_EQ(edits[1].lineNumber, 4);
  EXPECT_TRUE(migrationEditsFromJson(Json("x")).empty());
}

TEST(ToolchainRecords, SourcesCarryTheirGermanLabels) {
  EXPECT_EQ(label(JdkSource::gradleProperties), "org.gradle.java.home im Projekt");
  EXPECT_EQ(label(JdkSource::userGradleProperties), "org.gradle.java.home in ~/.gradle");
  EXPECT_EQ(label(JdkSource::flutterDoctor), "flutter doctor");
  EXPECT_EQ(label(JdkSource::javaOnPath), "java im PATH");
}

}  // namespace
}  // namespace anvilo
