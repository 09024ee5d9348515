// The codemagic.yaml findings dialog: the selection on its own, and the
// dialog against a real backend that analyses and edits a real file.
#include "ui/codemagic/codemagic_yaml_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <optional>
#include <string>
#include <vector>

#include "ui/codemagic/codemagic_live.h"
#include "ui/common/snapshot.h"
#include "ui/theme/theme.h"

namespace anvilo::test {
namespace {

// Makes one finding with one fix per line number; an empty list gives a finding that cannot be
// fixed. The line number is the only part that differs, so it identifies a fix in the results.
YamlFinding findingWith(std::vector<int> lines) {
  YamlFinding finding;
  for (int line : lines) finding.fixes.push_back(YamlFix{line, "vorher", "nachher", "Etikett"});
  return finding;
}

// Reduces fixes to their line numbers and keeps their order, which is what the selection test
// compares.
std::vector<int> linesOf(const std::vector<YamlFix>& fixes) {
  std::vector<int> lines;
  for (const YamlFix& fix : fixes) lines.push_back(fix.line);
  return lines;
}

TEST(YamlDialogState, TicksTheFixableFindingsAndAppliesInTheOrderOfTicking) {
  CodemagicYamlReport report;
  report.findings = {findingWith({1}), findingWith({}), findingWith({3, 4}), findingWith({5})};
  YamlDialogState state;
  state.startFrom(report);
  // The selection holds positions in the report's findings, not in a list of fixable ones:
  // position 1 has no fix and is skipped, giving 0, 2, 3.
  EXPECT_EQ(state.selection, (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(state.count(), 3);
  // A second report does not tick again what was unticked.
  state.toggle(0, false);
  state.startFrom(report);
  EXPECT_EQ(state.selection, (std::vector<int>{2, 3}));
  // A later tick goes to the end.
  state.toggle(0, true);
  EXPECT_EQ(linesOf(state.fixes(report)), (std::vector<int>{3, 4, 5, 1}));
  state.toggle(2, false);
  state.toggle(3, false);
  state.toggle(0, false);
  EXPECT_EQ(state.count(), 0);
  EXPECT_TRUE(state.fixes(report).empty());
}

// Three findings, two of them with a fix: an old Flutter version (the project
// builds with 3.22.1), a deprecated command, and a cd into a missing folder.
constexpr char kYaml[] =
    "workflows:\r\n"
    "  release:\r\n"
    "    name: Release\r\n"
    "    environment:\r\n"
    "      flutter: 3.10.0\r\n"
    "    scripts:\r\n"
    "      - flutter packages get\r\n"
    "      - cd nirgendwo && flutter build apk\r\n";

// Tests write the YAML file, store a project and open the dialog on it, then wait for cards,
// because the report arrives later. The file has to be in place before open() unless its absence
// is the point.
class YamlDialogLive : public CodemagicLive {
 protected:
  // Gives the stored project the Flutter version that the analysis compares with the file, so
  // 3.10.0 in the YAML becomes a finding with 3.22.1 as its fix.
  Project project() {
    Project stored = storeProject();
    stored.flutterVersion = "3.22.1";
    const ClientResponse answer =
        live->request("PUT", "/config/projects/" + stored.id, dumpJson(stored.toJson()));
    // An ASSERT is not possible here, since it needs a function returning void.
    EXPECT_EQ(answer.status, 200) << answer.body;
    // The request went straight to the backend, so the app state has to load its config again to
    // know the new version.
    settledValue(state->config().load());
    return stored;
  }

  void open(const Project& shown) {
    dialog = showCodemagicYamlDialog(&window, *state, shown, [this] { finished = true; });
  }

  // Looks up the cards anew on each call, because a reload changes them, and counts only those not
  // hidden within the dialog. The check is relative to the dialog, so it does not depend on the
  // dialog itself being on screen.
  std::vector<QWidget*> cards() {
    std::vector<QWidget*> shown;
    for (QWidget* each : dialog->findChildren<QWidget*>(QStringLiteral("yamlFinding"))) {
      if (each->isVisibleTo(dialog)) shown.push_back(each);
    }
    return shown;
  }

  QPushButton* applyButton() { return child<QPushButton>(dialog, "yamlApply"); }

  // Does not own the dialog and becomes null once that is destroyed.
  QPointer<CodemagicYamlDialog> dialog;
  // Set by the callback given to open(). A test that opens the dialog again must reset it first,
  // or its next wait ends at once.
  bool finished = false;
};

TEST_F(YamlDialogLive, AppliesTheTickedFixesAndKeepsTheFilesLineEnds) {
  repos.write("work/codemagic.yaml", kYaml);
  open(project());
  ASSERT_TRUE(waitUntil([&] { return cards().size() == 3; }));
  // Both fixable findings are ticked from the start; the cd has no fix and is not counted.
  EXPECT_EQ(applyButton()->text(), QStringLiteral("2 Korrektur(en) anwenden"));
  EXPECT_TRUE(applyButton()->isEnabled());
  EXPECT_EQ(child<QLabel>(dialog, "yamlWorkflows")->text(), QStringLiteral("Workflows: release"));
  EXPECT_TRUE(
      child<QLabel>(dialog, "yamlPath")->text().endsWith(QStringLiteral("work/codemagic.yaml")));

  // Each card shows its exact place; the fixable ones a box, the other an icon.
  std::vector<QString> places;
  int boxes = 0;
  for (QWidget* card : cards()) {
    places.push_back(card->findChild<QLabel*>(QStringLiteral("yamlFindingPlace"))->text());
    if (card->findChild<QCheckBox*>(QStringLiteral("yamlFindingCheck"))) ++boxes;
  }
  EXPECT_EQ(boxes, 2);
  EXPECT_NE(std::find(places.begin(), places.end(),
                      QStringLiteral("workflows.release.environment.flutter · Zeile 5")),
            places.end());
  EXPECT_NE(std::find(places.begin(), places.end(), QStringLiteral("workflows.release · Zeile 7")),
            places.end());
  EXPECT_NE(std::find(places.begin(), places.end(),
                      QStringLiteral("workflows.release.scripts[1] · Zeile 8")),
            places.end());
  QStringList afters;
  for (QLabel* each : dialog->findChildren<QLabel*>(QStringLiteral("yamlFixAfter"))) {
    afters << each->text();
  }
  EXPECT_TRUE(afters.contains(QStringLiteral("flutter: 3.22.1")));
  EXPECT_TRUE(afters.contains(QStringLiteral("- flutter pub get")));

  // Unticking both disables the button.
  std::vector<QCheckBox*> checks;
  for (QCheckBox* each : dialog->findChildren<QCheckBox*>(QStringLiteral("yamlFindingCheck"))) {
    if (each->isVisibleTo(dialog)) checks.push_back(each);
  }
  ASSERT_EQ(checks.size(), 2u);
  for (QCheckBox* each : checks) each->setChecked(false);
  EXPECT_EQ(applyButton()->text(), QStringLiteral("0 Korrektur(en) anwenden"));
  EXPECT_FALSE(applyButton()->isEnabled());
  // Ticking again restores both fixes. Each replaces one line by one line, so applying the first
  // does not shift the line number of the second.
  for (QCheckBox* each : checks) each->setChecked(true);
  applyButton()->click();

  auto* banner = child<QWidget>(dialog, "yamlResult");
  ASSERT_NE(banner, nullptr);
  // The outcome is read from a property, so the wording of the banner can change without breaking
  // the test.
  EXPECT_TRUE(banner->property("ok").toBool());
  // The file now reads as fixed, CR LF on every line.
  EXPECT_EQ(readFile(work() / "codemagic.yaml"),
            "workflows:\r\n"
            "  release:\r\n"
            "    name: Release\r\n"
            "    environment:\r\n"
            "      flutter: 3.22.1\r\n"
            "    scripts:\r\n"
            "      - flutter pub get\r\n"
            "      - cd nirgendwo && flutter build apk\r\n");
  // The report loads again: only the cd is left, and nothing is ticked.
  ASSERT_TRUE(waitUntil([&] { return cards().size() == 1; }));
  // The remaining cd finding has no fix, so the new report offers nothing to tick.
  EXPECT_EQ(applyButton()->text(), QStringLiteral("0 Korrektur(en) anwenden"));
  EXPECT_FALSE(applyButton()->isEnabled());
  // The reload must not take away the banner, or the user would lose the result of the click.
  EXPECT_TRUE(shows(dialog, "yamlResult"));
}

TEST_F(YamlDialogLive, Snapshots) {
  loadFonts();
  repos.write("work/codemagic.yaml", kYaml);
  const Project shown = project();
  inEachScheme([&](const QString& suffix) {
    open(shown);
    // A failed ASSERT leaves only this lambda, not the whole test.
    ASSERT_TRUE(waitUntil([&] { return cards().size() == 3; }));
    spinFor(100);
    saveSnapshot(*dialog, QStringLiteral("codemagic_yaml_") + suffix);
    dialog->reject();
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    // Without this reset the wait in the next scheme would pass before its dialog has closed.
    finished = false;
  });
}

TEST_F(YamlDialogLive, AFixOvertakenByAnEditIsRefusedAndKeepsTheSelection) {
  repos.write("work/codemagic.yaml", kYaml);
  open(project());
  ASSERT_TRUE(waitUntil([&] { return cards().size() == 3; }));
  // The line changes behind the dialog's back.
  std::string changed = kYaml;
  changed.replace(changed.find("flutter: 3.10.0"), 15, "flutter: 3.13.9");
  repos.write("work/codemagic.yaml", changed);
  applyButton()->click();
  auto* banner = child<QWidget>(dialog, "yamlResult");
  ASSERT_NE(banner, nullptr);
  EXPECT_FALSE(banner->property("ok").toBool());
  EXPECT_EQ(dialog->choice().count(), 2);
  EXPECT_EQ(readFile(work() / "codemagic.yaml"), changed);
}

// The version equals the project's and the command is the current one, so neither fixable finding
// arises.
TEST_F(YamlDialogLive, AFileWithoutFindingsHasNothingToApply) {
  repos.write("work/codemagic.yaml",
              "workflows:\n  release:\n    environment:\n      flutter: 3.22.1\n"
              "    scripts:\n      - flutter pub get\n");
  open(project());
  auto* fine = child<QLabel>(dialog, "yamlNoFindings");
  ASSERT_NE(fine, nullptr);
  EXPECT_EQ(fine->text(), QStringLiteral("Keine Befunde – die Datei sieht gut aus."));
  EXPECT_EQ(applyButton()->text(), QStringLiteral("0 Korrektur(en) anwenden"));
  EXPECT_FALSE(applyButton()->isEnabled());
}

TEST_F(YamlDialogLive, WithoutAFileItSaysWhereToNameIt) {
  open(project());
  auto* none = child<QLabel>(dialog, "yamlNoFile");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->text(), QStringLiteral("Keine codemagic.yaml gefunden. Pfad in der Verknüpfung "
                                         "(Projekt bearbeiten → Codemagic) angeben."));
  // "Neu prüfen" finds the file once it is there.
  repos.write("work/codemagic.yaml", kYaml);
  // The check runs again in the same dialog, which has to replace the hint with the three cards.
  child<QPushButton>(dialog, "yamlRecheck")->click();
  ASSERT_TRUE(waitUntil([&] { return cards().size() == 3; }));
  // The close button has to reach the same callback as reject() does in the snapshot test.
  child<QPushButton>(dialog, "yamlClose")->click();
  ASSERT_TRUE(waitUntil([&] { return finished; }));
}

}  // namespace
}  // namespace anvilo::test
