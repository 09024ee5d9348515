/*
 * Checks the functions that turn the build form into what the backend and the user get to see, on
 * plain values and without building a widget. Form fields become a BuildRequest, and a request
 * together with the git state becomes a preview key in JSON. An analysis result or a pair of
 * Flutter versions becomes a question or warning in German, or nothing when there is no reason to
 * stop. Missing input is passed as std::nullopt throughout, so the tests pin how absence differs
 * from an empty or zero value.
 */
#include "ui/build/build_form.h"

#include <gtest/gtest.h>

#include "core/json_utils.h"

namespace anvilo::test {
namespace {

TEST(BuildForm, ReadsTheVersionFieldsAsTheRequestCarriesThem) {
  struct Case {
    const char* typed;
    std::optional<int64_t> number;
  };
  // Blanks around the number are dropped, but the rest must be an integer as a whole: "12a" gives
  // no number instead of 12, and "1.5" is not cut to 1.
  const Case cases[] = {{"12", 12},
                        {"  7 ", 7},
                        {"", std::nullopt},
                        {"abc", std::nullopt},
                        {"1.5", std::nullopt},
                        {"12a", std::nullopt},
                        {"   ", std::nullopt}};
  for (const Case& c : cases) {
    BuildForm form;
    form.buildNumberText = QString::fromUtf8(c.typed);
    EXPECT_EQ(form.buildNumber(), c.number) << c.typed;
  }
  BuildForm form;
  form.versionText = QStringLiteral("  1.4.0 ");
  EXPECT_EQ(form.buildName(), "1.4.0");
  // A name of blanks counts as absent and does not become an empty string, so the request carries
  // no build name.
  form.versionText = QStringLiteral("   ");
  EXPECT_EQ(form.buildName(), std::nullopt);
}

TEST(BuildForm, ACleanBuildPutsCleanInFrontOnlyWhenItIsMissing) {
  Project project;
  project.id = "kunde";
  BuildPreset preset;
  preset.id = "apk";
  preset.preSteps = {PreStep::pubGet};
  BuildForm form;
  // The form's steps differ from the preset's on purpose: the request must take its steps from the
  // form while the preset inside it keeps its own single pubGet.
  form.preSteps = {PreStep::pubGet, PreStep::buildRunner};
  form.dartDefines.set("FLAVOR", "prod");
  form.extraArgs = {"--verbose"};
  form.writeBack = true;
  form.versionText = QStringLiteral("2.0.0");

  const BuildRequest plain =
      buildRequestOf(form, project, preset, AppSettings{}, "~/Artefakte", "run-1");
  EXPECT_EQ(plain.preSteps, (std::vector<PreStep>{PreStep::pubGet, PreStep::buildRunner}));
  EXPECT_EQ(plain.preset, preset) << "the preset travels as stored";
  EXPECT_EQ(plain.runId, "run-1");
  EXPECT_EQ(plain.buildName, "2.0.0");
  EXPECT_EQ(plain.buildNumber, std::nullopt) << "an empty field sends no build number";
  EXPECT_TRUE(plain.writeBackToPubspec);
  EXPECT_EQ(plain.artifactRoot, "~/Artefakte");
  EXPECT_EQ(plain.dartDefines.valueOr("FLAVOR", ""), "prod");

  // The last argument asks for a clean build. It is left out above, where the steps stay as the
  // form has them.
  const BuildRequest clean =
      buildRequestOf(form, project, preset, AppSettings{}, "~/Artefakte", "run-2", true);
  EXPECT_EQ(clean.preSteps,
            (std::vector<PreStep>{PreStep::clean, PreStep::pubGet, PreStep::buildRunner}));
  // Here clean stands second. Its presence is enough: it is neither moved to the front nor added
  // again.
  form.preSteps = {PreStep::pubGet, PreStep::clean};
  const BuildRequest already =
      buildRequestOf(form, project, preset, AppSettings{}, "~/Artefakte", "run-3", true);
  EXPECT_EQ(already.preSteps, form.preSteps) << "sent unchanged";
}

TEST(BuildForm, ThePreviewKeyStandsInARepositoryWhileTheGitStateIsUnknown) {
  BuildRequest request;
  request.runId = "vorschau";
  const Json unknown = Json::parse(previewKeyOf(request, std::nullopt));
  EXPECT_EQ(unknown["request"]["runId"], "vorschau");
  EXPECT_EQ(GitContext::fromJson(unknown["git"]),
            (GitContext{std::nullopt, std::nullopt, false, 0, true}));
  GitContext known{"main", "ab12cd3", true, 2, true};
  EXPECT_EQ(GitContext::fromJson(Json::parse(previewKeyOf(request, known))["git"]), known);
  // Once the real state arrives the key has to change, even though the request is the same.
  EXPECT_NE(previewKeyOf(request, known), previewKeyOf(request, std::nullopt));
}

AnalysisIssue issue(AnalysisSeverity severity, std::string message, std::string location) {
  AnalysisIssue made;
  made.severity = severity;
  made.message = std::move(message);
  made.location = std::move(location);
  return made;
}

TEST(BuildForm, TheAnalysisQuestionListsThreeErrorsAndCountsTheRest) {
  AnalysisResult result;
  result.exitCode = 3;
  // The warning comes first in the list to show that it is skipped: it takes none of the three
  // bullets and does not count in the title.
  result.issues.push_back(issue(AnalysisSeverity::warning, "Unused import", "lib/a.dart:1:1"));
  for (int i = 1; i <= 3; ++i) {
    result.issues.push_back(issue(AnalysisSeverity::error, "Fehler " + std::to_string(i),
                                  "lib/main.dart:" + std::to_string(i)));
  }
  auto three = analysisQuestionOf(result);
  ASSERT_TRUE(three);
  EXPECT_EQ(three->title, "Analyse meldet 3 Fehler");
  EXPECT_EQ(three->message,
            "flutter analyze hat Fehler gefunden, die den Build sehr wahrscheinlich scheitern "
            "lassen:\n\n• Fehler 1 (lib/main.dart:1)\n• Fehler 2 (lib/main.dart:2)\n• Fehler 3 "
            "(lib/main.dart:3)\n\nTrotzdem bauen?");

  // Five errors now: three are listed and 5 - 3 = 2 are summed up in the closing bullet. With
  // exactly three that bullet is absent.
  result.issues.push_back(issue(AnalysisSeverity::error, "Fehler 4", "lib/x.dart:4"));
  result.issues.push_back(issue(AnalysisSeverity::error, "Fehler 5", "lib/x.dart:5"));
  auto five = analysisQuestionOf(result);
  ASSERT_TRUE(five);
  EXPECT_EQ(five->title, "Analyse meldet 5 Fehler");
  EXPECT_TRUE(five->message.contains(
      QStringLiteral("• Fehler 3 (lib/main.dart:3)\n• … und 2 weitere\n\nTrotzdem bauen?")))
      << five->message.toStdString();
  EXPECT_FALSE(five->message.contains(QStringLiteral("Fehler 4")));
}

TEST(BuildForm, OnlyABlockingAnalysisAsks) {
  EXPECT_FALSE(analysisQuestionOf(std::nullopt));
  AnalysisResult warnings;
  warnings.exitCode = 0;
  warnings.issues.push_back(issue(AnalysisSeverity::warning, "w", "lib/a.dart:1"));
  EXPECT_FALSE(analysisQuestionOf(warnings));
  // An analysis that could not run does not hold up the build either.
  EXPECT_FALSE(analysisQuestionOf(AnalysisResult::failed("flutter fehlt")));

  // A non-zero exit code is enough to ask, even when no issue was read and the title therefore
  // counts 0.
  AnalysisResult exitOnly;
  exitOnly.exitCode = 1;
  auto asked = analysisQuestionOf(exitOnly);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->title, "Analyse meldet 0 Fehler");
}

TEST(BuildForm, WarnsWhenTheProjectsFlutterVersionDiffersFromItsPin) {
  // Without a configured version or without a pin there is nothing to compare, so no warning
  // appears. The first argument is the configured version, the second the project's pin.
  EXPECT_FALSE(flutterVersionWarning(std::nullopt, "3.24.0"));
  EXPECT_FALSE(flutterVersionWarning("3.24.0", std::nullopt));
  EXPECT_FALSE(flutterVersionWarning("3.24.0", "3.24.0"));
  EXPECT_EQ(flutterVersionWarning("3.24.0", "3.22.1"),
            "Die konfigurierte Flutter-Version 3.24.0 weicht von der .fvmrc des Projekts (3.22.1) "
            "ab. Der Build läuft mit der Projekt-Version – \"fvm use\" wird bewusst nicht "
            "automatisch ausgeführt.");
}

}  // namespace
}  // namespace anvilo::test
