// What the Codemagic screens say about builds, steps and codemagic.yaml
// reports: status colours, row titles and subtitles, the detail's commit
// line, the branch filter and the report summary.
#include "ui/codemagic/codemagic_texts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/environment.h"
#include "ui/theme/theme.h"

namespace anvilo::test {
namespace {

using namespace std::chrono_literals;

// The table pins four colour groups: blue from queued to finishing, green for finished and also
// for warning, red for failed and timeout, grey for canceled, skipped and unknown. A status added
// to the enum is not picked up here by itself; it needs its own row.
TEST(CodemagicTexts, EveryStatusHasItsLabelAndColour) {
  struct Case {
    CodemagicBuildStatus status;
    const char* label;
    QRgb color;
  };
  const std::vector<Case> cases{
      {CodemagicBuildStatus::queued, "wartet", 0xFF3F5EFB},
      {CodemagicBuildStatus::preparing, "bereitet vor", 0xFF3F5EFB},
      {CodemagicBuildStatus::fetching, "lädt Quellen", 0xFF3F5EFB},
      {CodemagicBuildStatus::building, "baut", 0xFF3F5EFB},
      {CodemagicBuildStatus::testing, "testet", 0xFF3F5EFB},
      {CodemagicBuildStatus::publishing, "veröffentlicht", 0xFF3F5EFB},
      {CodemagicBuildStatus::finishing, "schließt ab", 0xFF3F5EFB},
      {CodemagicBuildStatus::finished, "erfolgreich", 0xFF2E9D4F},
      {CodemagicBuildStatus::warning, "mit Warnungen", 0xFF2E9D4F},
      {CodemagicBuildStatus::failed, "fehlgeschlagen", 0xFFD93025},
      {CodemagicBuildStatus::timeout, "Zeitüberschreitung", 0xFFD93025},
      {CodemagicBuildStatus::canceled, "abgebrochen", 0xFF8A8A8A},
      {CodemagicBuildStatus::skipped, "übersprungen", 0xFF8A8A8A},
      {CodemagicBuildStatus::unknown, "unbekannt", 0xFF8A8A8A},
  };
  for (const Case& c : cases) {
    // The label goes into the failure message, since the two expectations below look the same for
    // each row. A mismatch does not end the loop, so one run reports all wrong rows.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(codemagicStatusLabel(c.status), QString::fromUtf8(c.label));
    EXPECT_EQ(codemagicStatusColor(c.status).rgba(), c.color);
  }
}

// Steps carry free text instead of the build enum, so this mapping is separate and has to agree
// with the build colours. A missing text is grey like "skipped", while "building" gets the blue of
// work in progress.
TEST(CodemagicTexts, StepDotsFollowTheServicesStatusText) {
  EXPECT_EQ(codemagicActionColor(std::string("success")).rgba(), 0xFF2E9D4Fu);
  EXPECT_EQ(codemagicActionColor(std::string("failed")).rgba(), 0xFFD93025u);
  EXPECT_EQ(codemagicActionColor(std::string("timeout")).rgba(), 0xFFD93025u);
  EXPECT_EQ(codemagicActionColor(std::string("skipped")).rgba(), 0xFF8A8A8Au);
  EXPECT_EQ(codemagicActionColor(std::nullopt).rgba(), 0xFF8A8A8Au);
  EXPECT_EQ(codemagicActionColor(std::string("building")).rgba(), 0xFF3F5EFBu);
}

TEST(CodemagicTexts, RowTitleAndSubtitleLeaveOutWhatTheBuildLacks) {
  // Times go in as UTC and are expected one hour later, 13:07 as 14:07, so the texts hold only in
  // a zone at UTC+1 in March. The object has to live until the last expectation.
  ScopedTimeZone zone;
  CodemagicBuild started{.id = "b1",
                         .status = CodemagicBuildStatus::finished,
                         .workflowId = "release",
                         .branch = "main",
                         .index = 12,
                         .commitMessage = "Login repariert\nund mehr",
                         .startedAt = utcTime(2025, 3, 5, 13, 7),
                         .finishedAt = utcTime(2025, 3, 5, 13, 10, 7)};
  EXPECT_EQ(codemagicBuildTitle(started), QStringLiteral("#12 · release · main"));
  // From 13:07:00 to 13:10:07 are 187 seconds, shown as 3m 7s. The commit message is cut at its
  // line break, so the row stays on one line.
  EXPECT_EQ(codemagicBuildSubtitle(started),
            QStringLiteral("erfolgreich · 05.03.2025 14:07 · 3m 7s · Login repariert"));
  EXPECT_EQ(codemagicDetailTitle(started), QStringLiteral("#12 · erfolgreich"));

  // Neither index nor workflow nor start: no "#", "?" and only the status.
  CodemagicBuild waiting{.id = "b2", .status = CodemagicBuildStatus::queued, .tag = "v1.0"};
  // A tag build has no branch, so the tag takes the branch's place, marked with "Tag". The missing
  // workflow leaves no empty part between separators.
  EXPECT_EQ(codemagicBuildTitle(waiting), QStringLiteral("? · Tag v1.0"));
  EXPECT_EQ(codemagicBuildSubtitle(waiting), QStringLiteral("wartet"));
  // Unlike the row title, the detail title puts no "?" in place of a missing index.
  EXPECT_EQ(codemagicDetailTitle(waiting), QStringLiteral("wartet"));

  // A running build counts up to now.
  CodemagicBuild running{.id = "b3",
                         .status = CodemagicBuildStatus::building,
                         .branch = "dev",
                         .startedAt = utcTime(2025, 3, 5, 13, 0)};
  // The second argument stands in for the current time, which keeps the result independent of the
  // clock: 13:00:00 to 13:00:42 gives 42s.
  EXPECT_EQ(codemagicBuildSubtitle(running, utcTime(2025, 3, 5, 13, 0, 42)),
            QStringLiteral("baut · 05.03.2025 14:00 · 42s"));
}

TEST(CodemagicTexts, CommitLineShowsEightCharactersAndTheMessagesFirstLine) {
  CodemagicBuild build{.id = "b"};
  // With neither hash nor message the result is nullopt and not an empty text, so a caller can
  // tell that there is no line to show.
  EXPECT_EQ(codemagicCommitText(build), std::nullopt);
  build.commitHash = std::string(40, 'a');
  EXPECT_EQ(codemagicCommitText(build), QStringLiteral("aaaaaaaa"));
  // A hash shorter than eight characters stays whole. The message ends its first line with CR LF,
  // and the CR must not remain at the end of the text.
  build.commitHash = "abc";
  build.commitMessage = "Erste Zeile\r\nZweite";
  EXPECT_EQ(codemagicCommitText(build), QStringLiteral("abc – Erste Zeile"));
}

TEST(CodemagicTexts, StepDurationCountsFromItsStart) {
  CodemagicBuildAction action;
  // Without a start there is nothing to count from, and the text is empty.
  EXPECT_EQ(codemagicActionDuration(action), QString());
  action.startedAt = utcTime(2025, 1, 1, 10, 0);
  // An unfinished step counts up to the time passed in: 65 seconds become 1m 5s.
  EXPECT_EQ(codemagicActionDuration(action, utcTime(2025, 1, 1, 10, 1, 5)),
            QStringLiteral("1m 5s"));
  action.finishedAt = utcTime(2025, 1, 1, 12, 5);
  // With an end set, no current time is needed. 10:00 to 12:05 are 125 minutes, split into 2h 5m;
  // the seconds are no longer shown.
  EXPECT_EQ(codemagicActionDuration(action), QStringLiteral("2h 5m"));
}

TEST(CodemagicTexts, BranchFilterHidesOtherBranchesAndTagBuildsOnlyWithABranch) {
  const std::vector<CodemagicBuild> builds{
      {.id = "a", .branch = "main"}, {.id = "b", .tag = "v1"}, {.id = "c", .branch = "dev"}};
  // Joining the one-letter ids lets a single comparison check both which builds remain and their
  // order.
  auto ids = [](const std::vector<CodemagicBuild>& shown) {
    std::string out;
    for (const CodemagicBuild& build : shown) out += build.id;
    return out;
  };
  // With the filter switched off the branch passed along has no effect.
  EXPECT_EQ(ids(shownCodemagicBuilds(builds, false, std::string("main"))), "abc");
  // The tag build "b" has no branch to match and goes along with "c" from dev.
  EXPECT_EQ(ids(shownCodemagicBuilds(builds, true, std::string("main"))), "a");
  // Without a known branch there is nothing to compare with, so the switched-on filter keeps the
  // whole list instead of emptying it.
  EXPECT_EQ(ids(shownCodemagicBuilds(builds, true, std::nullopt)), "abc");
  // These builds leave their status at the default, which does not count as active; a queued build
  // already does.
  EXPECT_FALSE(anyCodemagicBuildActive(builds));
  EXPECT_TRUE(anyCodemagicBuildActive({{.id = "q", .status = CodemagicBuildStatus::queued}}));
}

// Severity and fixability are set independently, because the summary counts them separately. A
// finding is fixable when its fixes list is not empty; the contents of the fix do not matter here.
YamlFinding finding(IssueSeverity severity, bool fixable) {
  YamlFinding made;
  made.severity = severity;
  made.message = "Befund";
  if (fixable) made.fixes.push_back(YamlFix{.line = 3, .before = "a", .after = "b", .label = "x"});
  return made;
}

TEST(CodemagicTexts, YamlSummaryCountsErrorsHintsAndFixableFindings) {
  const Theme light = buildBrandTheme(Brightness::light);
  CodemagicYamlReport report;
  report.path = "/p/codemagic.yaml";
  report.workflows = {CodemagicWorkflow{.id = "release"}, CodemagicWorkflow{.id = "debug"}};
  EXPECT_EQ(yamlSummaryText(report), QStringLiteral("2 Workflow(s) · keine Befunde"));
  EXPECT_EQ(yamlSummaryColor(report, light).rgba(), 0xFF2E9D4Fu);
  EXPECT_EQ(yamlSummaryAction(report), QStringLiteral("Ansehen"));

  // Two errors and one warning, of which only the first error has a fix: hence 2 Fehler, 1
  // Hinweis(e) and 1 automatisch behebbar.
  report.findings = {finding(IssueSeverity::error, true), finding(IssueSeverity::error, false),
                     finding(IssueSeverity::warning, false)};
  EXPECT_EQ(yamlSummaryText(report),
            QStringLiteral("2 Workflow(s) · 2 Fehler · 1 Hinweis(e) · 1 automatisch behebbar"));
  // One error is enough to decide the colour, even with a warning beside it. It comes from the
  // theme, which is why the function takes one.
  EXPECT_EQ(yamlSummaryColor(report, light), light.colors().error);
  EXPECT_EQ(yamlSummaryAction(report), QStringLiteral("Prüfen & reparieren …"));

  report.findings = {finding(IssueSeverity::warning, false)};
  // Counts of zero are left out, so neither errors nor fixable findings are mentioned.
  EXPECT_EQ(yamlSummaryText(report), QStringLiteral("2 Workflow(s) · 1 Hinweis(e)"));
  EXPECT_EQ(yamlSummaryColor(report, light).rgba(), 0xFFE08700u);
}

// A missing name and a name equal to the id give the same plain label, so the id never appears
// twice.
TEST(CodemagicTexts, WorkflowLabelNamesTheIdOnlyWhenItDiffers) {
  EXPECT_EQ(codemagicWorkflowLabel({.id = "release"}), QStringLiteral("release"));
  EXPECT_EQ(codemagicWorkflowLabel({.id = "release", .name = "release"}),
            QStringLiteral("release"));
  EXPECT_EQ(codemagicWorkflowLabel({.id = "release", .name = "Android Release"}),
            QStringLiteral("Android Release (release)"));
}

}  // namespace
}  // namespace anvilo::test
