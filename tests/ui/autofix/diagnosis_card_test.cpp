// The diagnosis card against the real backend: a failed build whose log
// names a broken CocoaPods, its diagnosis as the backend makes it, the repair
// queued after a confirmation (and the button that follows the queue), a
// refused repair, the follow-up dialogs through the card's services, and the
// card's parts for diagnoses of every shape.
#include "ui/autofix/diagnosis_card.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/autofix_live.h"
#include "ui/autofix/repair_window.h"
#include "ui/common/copyable_code_block.h"
#include "ui/common/snapshot.h"
#include "ui/common/toast_host.h"
#include "ui/theme/theme.h"

namespace anvilo::test {
namespace {

// Drives the diagnosis card as a widget in a shown window, checking its named child widgets and
// the requests that pass the relay. failedRun() makes a failed build, diagnosesOf() fetches what
// the backend concluded from it, and place() builds a card from that; the tests without a build
// use diagnosisWith() and a hand-made BuildRun instead. place() deletes the card before it, so
// widget pointers taken from an earlier card are dead after the call. Marker files in the control
// folder steer the tools: "fail" lies there during the build, "hold" keeps the repair's brew
// waiting.
constexpr std::string_view kPodsLog =
    "Warning: CocoaPods is installed but broken. Skipping pod install.\n"
    "Error: Build failed.\n";

// The label is copied into the option because the explanation after it still reads it: "A" gives
// the explanation "Erklärung zu A". The commands come in by value and are moved out one by one,
// all under the same step label.
FixOption runnable(std::string label, std::vector<std::string> commands) {
  FixOption option{.label = label, .explanation = "Erklärung zu " + label};
  for (std::string& command : commands) option.commands.push_back({"Schritt", std::move(command)});
  return option;
}

// Has a command as well as the flag, so a card that only asked whether there are commands would
// wrongly offer to run it.
FixOption inTerminal(std::string label) {
  FixOption option = runnable(std::move(label), {"sudo gem install cocoapods"});
  option.needsTerminal = true;
  return option;
}

// The options go into both the failure and the diagnosis. The copy into the failure has to come
// first, since the second assignment moves the vector away.
Diagnosis diagnosisWith(std::vector<FixOption> options, FixAction action = FixAction::none) {
  Diagnosis diagnosis;
  diagnosis.failure.id = "beispiel";
  diagnosis.failure.title = "Ein bekannter Fehler";
  diagnosis.failure.cause = "Die Ursache in einem Satz.";
  diagnosis.failure.action = action;
  diagnosis.failure.options = options;
  diagnosis.matchedLine = "error: something went wrong";
  diagnosis.options = std::move(options);
  return diagnosis;
}

// The card sits in the column of the base's window, so the last one is deleted with the window in
// the base's TearDown; only place() deletes a card by hand.
class DiagnosisCardTest : public RepairWindowLive {
 protected:
  void SetUp() override {
    RepairWindowLive::SetUp();
    // The repair waits while the control folder holds "hold".
    tools.add("brew", "while [ -f '" + (control.path() / "hold").string() +
                          "' ]; do sleep 0.05; done\nexit 0\n");
    openWindow(QSize(760, 900));
  }

  // A failed build with the broken CocoaPods in its log, seen by the mirror.
  std::string failedRun() {
    // Both files must lie in the control folder before buildToEnd(), because the build picks them
    // up while it runs.
    control.write("log", std::string(kPodsLog));
    control.write("fail", "");
    const std::string runId = buildToEnd();
    std::filesystem::remove(control.path() / "fail");
    loadState();
    // An EXPECT, since gtest's ASSERT macros return without a value and cannot stand in a function
    // that returns a string. The callers dereference mirrorRun(runId) next, which needs this run
    // in the mirror.
    EXPECT_TRUE(mirrorHas(runId, RunStatus::failed));
    return runId;
  }

  // The list may be empty, so callers assert on that before they take front().
  std::vector<Diagnosis> diagnosesOf(const std::string& runId) {
    return settledValue(state->diagnoses().refresh(runId));
  }

  // Deletes the old card at once rather than later, so that a lookup by name in the window cannot
  // find widgets of two cards. On the first call the pointer is null and the delete does nothing.
  DiagnosisCard* place(Diagnosis diagnosis, const BuildRun& run, std::optional<Project> project,
                       DiagnosisCardServices services = {}) {
    delete card;
    card = new DiagnosisCard(
        *state, std::move(diagnosis), run, std::move(project), [this] { ++retries; },
        std::move(services));
    // Index 0 puts the card above the stretch that ends the column.
    column->insertWidget(0, card);
    card->show();
    // Gives the event loop time for pending layout and show events, so callers can read visibility
    // directly after the call.
    spinFor(50);
    return card;
  }

  // Names such as "optionAction" and "optionLabel" occur once per option, so within narrows the
  // search to one section. A null within stands for the whole card, also when it comes from a
  // lookup that found nothing. The cast gives both branches of the conditional the same type.
  template <typename T = QWidget>
  T* child(const char* name, QWidget* within = nullptr) const {
    return (within ? within : static_cast<QWidget*>(card))
        ->findChild<T*>(QString::fromLatin1(name));
  }
  // False both for a widget that does not exist and for one that is hidden, itself or through a
  // parent, so an EXPECT_FALSE on it accepts either.
  bool shown(const char* name, QWidget* within = nullptr) const {
    QWidget* widget = child(name, within);
    return widget != nullptr && widget->isVisible();
  }
  // A closed dialog can remain a child of the window until it is deleted, so the first match by
  // name is not enough and only a visible one counts.
  QDialog* confirmDialog() const {
    for (QDialog* dialog : window->findChildren<QDialog*>(QStringLiteral("confirmDialog"))) {
      if (dialog->isVisible()) return dialog;
    }
    return nullptr;
  }
  // An empty string means that no toast is up, which is what the refused repair compares against.
  QString toast() const {
    QWidget* current = window->findChild<ToastHost*>()->currentToast();
    return current ? current->findChild<QLabel*>(QStringLiteral("toastMessage"))->text()
                   : QString();
  }
  // Looked up anew on each call, so a waitUntil() around it reads the button that the card has at
  // that moment.
  QPushButton* primaryAction() const {
    return child<QPushButton>("optionAction", child("diagnosisPrimary"));
  }
  // Method and path in one string, the form in which the relay's refuse, allow, count and indexOf
  // name a request.
  std::string fixPath(const std::string& runId) const {
    return "POST /autofix/diagnosis/" + runId + "/fix";
  }

  // A QPointer turns null when the card is deleted elsewhere, which keeps the delete in place()
  // valid.
  QPointer<DiagnosisCard> card;
  // Counts the retry callbacks of all cards placed in one test; place() does not reset it.
  int retries = 0;
};

// Uses one card for the whole way of a repair. The cancelled attempt comes first, while the count
// of fix requests must still be zero; after the accepted one that check would no longer say
// anything.
TEST_F(DiagnosisCardTest, QueuesTheRepairAfterConfirmationAndOffersToBuildAgain) {
  const std::string runId = failedRun();
  const std::vector<Diagnosis> diagnoses = diagnosesOf(runId);
  ASSERT_FALSE(diagnoses.empty());
  ASSERT_EQ(diagnoses.front().failure.id, "cocoapods_broken");
  place(diagnoses.front(), *mirrorRun(runId), project());

  EXPECT_EQ(child<QLabel>("diagnosisTitle")->text(),
            QStringLiteral("CocoaPods ist installiert, aber nicht lauffähig"));
  EXPECT_TRUE(shown("diagnosisCause"));
  EXPECT_EQ(child("diagnosisMatchedLine")->toolTip(),
            QString::fromStdString(diagnoses.front().matchedLine));
  EXPECT_EQ(child<QToolButton>("diagnosisDocs")->toolTip(), QStringLiteral("Dokumentation öffnen"));
  EXPECT_EQ(child<QLabel>("optionLabel", child("diagnosisPrimary"))->text(),
            QStringLiteral("Über Homebrew neu installieren"));
  // One block per command; the confirmation further down names the same number, "2 Befehle".
  EXPECT_EQ(child("diagnosisPrimary")->findChildren<CopyableCodeBlock*>().size(), 2u);
  EXPECT_EQ(primaryAction()->text(), QStringLiteral("Beheben"));
  EXPECT_FALSE(shown("diagnosisAction"));
  // The second way needs a terminal; it waits behind the fold.
  EXPECT_EQ(child<QPushButton>("diagnosisOthersToggle")->text(), QStringLiteral("Andere Wege (1)"));
  EXPECT_FALSE(shown("diagnosisOthers"));
  child<QPushButton>("diagnosisOthersToggle")->click();
  ASSERT_TRUE(shown("diagnosisOthers"));
  auto* terminal = child<QPushButton>("optionAction", child("diagnosisOthers"));
  EXPECT_EQ(terminal->text(), QStringLiteral("Terminal öffnen"));
  // Refused before the click, so the backend never gets to open a terminal. The relay still
  // records the request, which is all the next checks need.
  relay->refuse("POST /mac/terminal", ApiException(500, "kein Terminal hier"));
  terminal->click();
  ASSERT_TRUE(waitUntil([&] { return relay->count("POST /mac/terminal") == 1; }));
  // The body holds the project's path and nothing else: the option's command is not sent along.
  EXPECT_EQ(relay->bodies()[size_t(relay->indexOf("POST /mac/terminal"))],
            (Json{{"path", projectPath()}}));

  // Cancelled: nothing goes out.
  primaryAction()->click();
  ASSERT_TRUE(waitUntil([&] { return confirmDialog() != nullptr; }));
  EXPECT_EQ(confirmDialog()->findChild<QLabel*>(QStringLiteral("confirmTitle"))->text(),
            QStringLiteral("„Über Homebrew neu installieren\" ausführen?"));
  EXPECT_EQ(confirmDialog()->findChild<QLabel*>(QStringLiteral("confirmMessage"))->text(),
            QStringLiteral("Das führt 2 Befehle im Projektordner aus. Der Fortschritt steht im "
                           "Tab „Warteschlange\"."));
  confirmDialog()->findChild<QPushButton*>(QStringLiteral("confirmCancel"))->click();
  // That nothing is sent cannot be waited for, so the loop turns for a while to let a mistaken
  // request reach the relay before the count is read.
  spinFor(100);
  EXPECT_EQ(relay->count(fixPath(runId)), 0u);
  EXPECT_FALSE(shown("diagnosisRetryRow"));

  // Confirmed: the repair is queued, the toast says so, the card offers to
  // build again, and the button reads as the queue stands.
  control.write("hold", "");
  primaryAction()->click();
  ASSERT_TRUE(waitUntil([&] { return confirmDialog() != nullptr; }));
  confirmDialog()->findChild<QPushButton*>(QStringLiteral("confirmAccept"))->click();
  ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("Reparatur eingereiht."); }));
  const int sent = relay->indexOf(fixPath(runId));
  // Must stop the test when the request was not found: a negative index cast to size_t below would
  // read far outside the list.
  ASSERT_GE(sent, 0);
  // The request names the option by its index and carries no command text, so the backend has to
  // find the commands itself.
  EXPECT_EQ(
      relay->bodies()[size_t(sent)],
      (Json{{"projectId", "kunde"}, {"diagnosisId", "cocoapods_broken"}, {"optionIndex", 0}}));
  EXPECT_TRUE(card->queued());
  // A widget added to a shown layout shows on the next turn of the loop.
  ASSERT_TRUE(waitUntil([&] { return shown("diagnosisRetryRow"); }));
  EXPECT_EQ(child<QLabel>("diagnosisRetryText")->text(),
            QStringLiteral("Sobald die Reparatur durch ist, lohnt ein erneuter Versuch."));
  // This state can be seen for certain only because "hold" was written before the click; otherwise
  // brew could end before the wait first looks.
  EXPECT_TRUE(waitUntil(
      [&] { return primaryAction()->text() == QStringLiteral("Zur Warteschlange"); }, 10000));
  // Lets brew exit, whereupon the repair leaves the queue and the same button offers the repair
  // again.
  std::filesystem::remove(control.path() / "hold");
  EXPECT_TRUE(
      waitUntil([&] { return primaryAction()->text() == QStringLiteral("Beheben"); }, 20000));
  child<QPushButton>("diagnosisRetry")->click();
  EXPECT_EQ(retries, 1);

  ASSERT_TRUE(loadFonts());
  // Each scheme gets a new card, so the snapshot does not carry the queued state from above. A new
  // card starts with the fold closed, hence the click before the picture.
  inEachScheme([&](const QString& suffix) {
    place(diagnoses.front(), *mirrorRun(runId), project());
    child<QPushButton>("diagnosisOthersToggle")->click();
    spinFor(100);
    saveSnapshot(*card, QStringLiteral("diagnosis_card_") + suffix);
  });
}

// The same steps as for an accepted repair, but the relay answers with a 409. The text of the
// exception must reach the card unchanged.
TEST_F(DiagnosisCardTest, ARefusedRepairShowsItsReasonWithoutToastOrRetry) {
  const std::string runId = failedRun();
  const std::vector<Diagnosis> diagnoses = diagnosesOf(runId);
  ASSERT_FALSE(diagnoses.empty());
  place(diagnoses.front(), *mirrorRun(runId), project());
  relay->refuse(fixPath(runId), ApiException(409, "Das Projekt gehört nicht zu diesem Lauf."));
  primaryAction()->click();
  ASSERT_TRUE(waitUntil([&] { return confirmDialog() != nullptr; }));
  confirmDialog()->findChild<QPushButton*>(QStringLiteral("confirmAccept"))->click();
  // The error label is the sign that the answer has arrived. Without this wait the checks for no
  // toast and no retry row would pass simply because nothing had happened yet.
  ASSERT_TRUE(waitUntil([&] { return shown("optionError"); }));
  EXPECT_EQ(child<QLabel>("optionError")->text(),
            QStringLiteral("Das Projekt gehört nicht zu diesem Lauf."));
  EXPECT_EQ(toast(), QString());
  EXPECT_FALSE(card->queued());
  EXPECT_FALSE(shown("diagnosisRetryRow"));

  // A failure that does not suggest another try shows no retry row.
  relay->allow(fixPath(runId));
  Diagnosis noRetry = diagnoses.front();
  // Only this flag differs from the diagnosis whose card did show the retry row in the test
  // before.
  noRetry.failure.retryHint = false;
  place(noRetry, *mirrorRun(runId), project());
  primaryAction()->click();
  ASSERT_TRUE(waitUntil([&] { return confirmDialog() != nullptr; }));
  confirmDialog()->findChild<QPushButton*>(QStringLiteral("confirmAccept"))->click();
  ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("Reparatur eingereiht."); }));
  EXPECT_TRUE(card->queued());
  EXPECT_FALSE(shown("diagnosisRetryRow"));
}

TEST_F(DiagnosisCardTest, TheFollowUpDialogsGoThroughTheServices) {
  // No build runs here, but place() dereferences state, so it has to be loaded all the same.
  loadState();
  const BuildRun run{.id = "r1", .projectId = "kunde", .status = RunStatus::failed};
  struct Case {
    FixAction action;
    const char* label;
    const char* variant;
  };
  const Case cases[] = {
      {FixAction::cleanDialog, "Zwischenergebnisse leeren …", "outlined"},
      {FixAction::uploadSetup, "Upload-Einrichtung prüfen …", "outlined"},
      {FixAction::toolchainCheck, "Versionen prüfen …", "filled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> opened;
    // Makes a service that records its name and the project it was given instead of opening a
    // dialog: dialog("clean") called for the project "kunde" adds "clean kunde". It keeps a
    // reference to opened, which lives for one round of the loop.
    auto dialog = [&opened](const char* name) {
      return [&opened, name](QWidget*, client::ClientState&, const Project& shown) {
        opened.push_back(std::string(name) + " " + shown.id);
      };
    };
    // All three services are supplied in each round, so a button wired to the wrong dialog shows
    // up as a wrong name.
    DiagnosisCardServices services{.cleanDialog = dialog("clean"),
                                   .fastlaneSetupDialog = dialog("fastlane"),
                                   .toolchainDialog = dialog("toolchain")};
    place(diagnosisWith({runnable("A", {"flutter clean"})}, c.action), run, project(), services);
    auto* action = child<QPushButton>("diagnosisAction");
    ASSERT_TRUE(action);
    EXPECT_EQ(action->text(), QString::fromUtf8(c.label));
    EXPECT_EQ(action->property(kVariantProperty).toString(), QString::fromLatin1(c.variant));
    ASSERT_TRUE(action->isEnabled());
    action->click();
    const char* expected = c.action == FixAction::cleanDialog   ? "clean kunde"
                           : c.action == FixAction::uploadSetup ? "fastlane kunde"
                                                                : "toolchain kunde";
    // Comparing the whole list also proves that one click opened one dialog and no second one.
    EXPECT_EQ(opened, (std::vector<std::string>{expected}));

    // Without its dialog, or without the project, the button stays disabled;
    // without the project so does every other action but the documentation.
    place(diagnosisWith({runnable("A", {"flutter clean"})}, c.action), run, project());
    EXPECT_FALSE(child<QPushButton>("diagnosisAction")->isEnabled());
    // One option that runs and one for the terminal, so both kinds of button are checked without a
    // project, the second of them behind the fold.
    Diagnosis withDocs =
        diagnosisWith({runnable("A", {"flutter clean"}), inTerminal("B")}, c.action);
    withDocs.failure.docUrl = "https://example.com/hilfe";
    // The services are passed again, so here the missing project is the only reason for the
    // disabled button.
    place(withDocs, run, std::nullopt, services);
    EXPECT_FALSE(child<QPushButton>("diagnosisAction")->isEnabled());
    for (QPushButton* option : card->findChildren<QPushButton*>(QStringLiteral("optionAction"))) {
      EXPECT_FALSE(option->isEnabled()) << option->text().toStdString();
    }
    EXPECT_TRUE(child("diagnosisDocs")->isEnabled());
  }
}

// The table covers how the card splits options into the primary one and the fold. The fold's
// number is the count of options less the primary one: three options give "Andere Wege (2)".
TEST_F(DiagnosisCardTest, ShowsTheOptionsAsTheDiagnosisHasThem) {
  loadState();
  const BuildRun run{.id = "r1", .projectId = "kunde", .status = RunStatus::failed};
  struct Case {
    const char* name;
    std::vector<FixOption> options;
    // Empty means that the card must not have this section at all, not that its text is empty.
    std::optional<QString> primary;  // its button
    std::optional<QString> others;   // the fold's title
  };
  const std::vector<Case> cases{
      {"none", {}, std::nullopt, std::nullopt},
      {"one", {runnable("A", {"pod install"})}, QStringLiteral("Beheben"), std::nullopt},
      {"terminal only",
       {inTerminal("A"), inTerminal("B")},
       QStringLiteral("Terminal öffnen"),
       QStringLiteral("Andere Wege (1)")},
      {"three, runnable second",
       {inTerminal("A"), runnable("B", {"pod install"}), FixOption{.label = "C"}},
       QStringLiteral("Beheben"),
       QStringLiteral("Andere Wege (2)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    place(diagnosisWith(c.options), run, project());
    // Counts the blocks behind the closed fold too, since findChildren does not ask for
    // visibility: three options give three blocks.
    EXPECT_EQ(card->findChildren<OptionBlock*>().size(), c.options.size());
    EXPECT_EQ(child("diagnosisPrimary") != nullptr, c.primary.has_value());
    if (c.primary) {
      EXPECT_EQ(primaryAction()->text(), *c.primary);
    }
    auto* toggle = child<QPushButton>("diagnosisOthersToggle");
    EXPECT_EQ(toggle != nullptr, c.others.has_value());
    // The toggle is tested as well because the EXPECT above does not stop the test when it is
    // missing.
    if (c.others && toggle) {
      EXPECT_EQ(toggle->text(), *c.others);
    }
  }
  // The primary one is the first runnable option; the fold keeps the rest in
  // their order.
  place(diagnosisWith(cases[3].options), run, project());
  // A comes first but needs a terminal and C has no commands, so B is taken although it is second.
  EXPECT_EQ(child<QLabel>("optionLabel", child("diagnosisPrimary"))->text(), QStringLiteral("B"));
  QStringList folded;
  for (QLabel* label :
       child("diagnosisOthers")->findChildren<QLabel*>(QStringLiteral("optionLabel"))) {
    folded << label->text();
  }
  EXPECT_EQ(folded, (QStringList{QStringLiteral("A"), QStringLiteral("C")}));

  // Texts of the log and the catalogue are shown as written.
  Diagnosis marked = diagnosisWith({runnable("<b>fett</b>", {"echo '<i>'"})});
  marked.failure.title = "<b>x</b>";
  marked.failure.cause = "<i>y</i>";
  marked.matchedLine = "<b>error</b>";
  place(marked, run, project());
  for (const char* name :
       {"diagnosisTitle", "diagnosisCause", "optionLabel", "optionExplanation"}) {
    auto* label = child<QLabel>(name);
    ASSERT_TRUE(label) << name;
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << name;
  }
  EXPECT_EQ(child<QLabel>("diagnosisTitle")->text(), QStringLiteral("<b>x</b>"));
}

}  // namespace
}  // namespace anvilo::test
