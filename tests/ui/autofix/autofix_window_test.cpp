// The repair screens through the whole window, against a real backend with
// a fake flutter, a fake pod, the fake keychain and the fake AI service: the
// panel under a failed build in the build tab and the history, applying with
// and without a rebuild (the rebuild only after the commands were taken),
// undo, the same-error notice, the AI card's states, and a rule learned from
// a green build that is proposed at the next failure.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>
#include <string>

#include "bootstrap/anvilo_app.h"
#include "bootstrap/app_window.h"
#include "bootstrap/load_client_state.h"
#include "client/autofix_live.h"
#include "models/claude_model.h"
#include "ui/autofix/auto_fix_panel.h"
#include "ui/autofix/failure_fix_banner.h"
#include "ui/autofix/learn_rule_prompt.h"
#include "ui/autofix/proposal_card.h"
#include "ui/build/build_tab.h"
#include "ui/common/snapshot.h"
#include "ui/common/toast_host.h"
#include "ui/common/ui_wait.h"
#include "ui/history/run_detail.h"
#include "ui/history/run_row.h"
#include "ui/shell/app_shell.h"

namespace anvilo::test {
namespace {

using namespace std::chrono_literals;

// Sends a mouse click to the middle of the widget, so it also works for widgets that are no
// buttons, such as a history row's line. On null the assertion leaves only this helper; the
// calling test runs on.
void click(QWidget* widget) {
  ASSERT_TRUE(widget);
  leftClick(widget, QRectF(widget->rect()).center());
}

// A missing root or label reads as an empty text. Checks with isEmpty() therefore also hold when
// the label is not there at all.
QString labelText(QWidget* root, const char* name) {
  auto* label = root != nullptr ? root->findChild<QLabel*>(QString::fromLatin1(name)) : nullptr;
  return label != nullptr ? label->text() : QString();
}

// Puts the real window on top of the backend that RepairLive provides. SetUp opens no window: a
// test calls openWindow() itself, so it can first store a key or let a build fail and then see how
// the window shows what already happened.
class AutofixWindow : public RepairLive {
 protected:
  void SetUp() override {
    RepairLive::SetUp();
    addRepairProject("andere", "Andere");
  }

  // A test that stopped half way may leave a dialog up or a request held at the relay, so both are
  // released before the queue is emptied. The window has to go before the base fixture, since its
  // widgets work on the state that was handed to them.
  void TearDown() override {
    closeDialogs();
    if (relay) relay->openAll();
    emptyLiveQueue(live);
    live.settle();
    window.reset();
    live.settle();
    RepairLive::TearDown();
  }

  // The window as the application shows it, notice accepted.
  void openWindow() {
    loadState();
    // The client state is loaded before the window is built, so the screens start from the
    // backend's data.
    settledValue(loadClientState(*state));
    window = std::make_unique<AppWindow>();
    toasts = new ToastHost(window.get());
    app = new AnviloApp(*state, *window);
    window->setCentralWidget(app);
    window->resize(1400, 1000);
    window->show();
    // The shell is not there until the notice is accepted, so the tick and the click come first
    // and the shell is awaited.
    auto* tick = window->findChild<QCheckBox*>(QStringLiteral("disclaimerTick"));
    ASSERT_TRUE(tick);
    tick->setChecked(true);
    window->findChild<QPushButton*>(QStringLiteral("disclaimerAccept"))->click();
    ASSERT_TRUE(waitUntil([&] { return app->shell() != nullptr && app->shell()->isVisible(); }));
  }

  // Switches through the shared selection state and not by clicks. The project is set first, so
  // the tab that comes up is already about it.
  void show(AppTab tab, const std::string& projectId = "kunde") {
    state->selection().setSelectedProjectId(projectId);
    state->selection().setSelectedTab(tab);
    live.settle();
    spinFor(100);
  }

  BuildTab* buildTab() const { return window->findChild<BuildTab*>(); }

  // Starts the build from the tab and waits for the failure's panel.
  std::string failFromTab() {
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failure here
    // is reported, but the test goes on with the answered id.
    show(AppTab::build);
    EXPECT_TRUE(waitUntil([&] { return buildTab() && !buildTab()->preparing(); }));
    // Taken before the click to tell the new run from an older failed one. With two runs in the
    // list, only a third or later run that stands at the front and has failed ends the wait.
    const size_t runs = state->runs().state().size();
    window->findChild<QPushButton*>(QStringLiteral("buildStart"))->click();
    EXPECT_TRUE(waitUntil(
        [&] {
          const auto& list = state->runs().state();
          return list.size() > runs && list.front().status == RunStatus::failed;
        },
        30000));
    const std::string runId = state->runs().state().front().id;
    // The proposal arrives after the run's status, so it gets a wait of its own.
    EXPECT_TRUE(waitUntil([&] { return cardIn(buildTab()) != nullptr; }, 15000));
    return runId;
  }

  // The first rule proposal card under `root`.
  static ProposalCard* cardIn(QWidget* root, const char* name = "proposalCard") {
    // Hidden cards are passed over. The name chooses between rule cards ("proposalCard") and those
    // of the AI ("aiProposalCard"). Tests look the card up again after a step that may redraw the
    // panel, as an old pointer may no longer be the card on screen.
    if (root == nullptr) return nullptr;
    for (ProposalCard* card : root->findChildren<ProposalCard*>(QString::fromLatin1(name))) {
      if (card->isVisible()) return card;
    }
    return nullptr;
  }
  AutoFixPanel* panelIn(QWidget* root) const {
    return root != nullptr ? root->findChild<AutoFixPanel*>() : nullptr;
  }

  // Opens the history row of the run and returns its detail.
  RunDetail* openInHistory(const std::string& runId) {
    // A row tells its run only through its detail, so closed rows are opened one after the other
    // until the id fits, and a wrong one is clicked again to close it. If the third row is the
    // right one, the first two end up closed and the third stays open. Null means no row fits, so
    // the run must already be in the list when this is called.
    show(AppTab::history);
    // The row may still be open from an earlier call; clicking it would close it.
    for (RunRow* row : window->findChildren<RunRow*>()) {
      if (row->detail() != nullptr && row->detail()->run().id == runId) return row->detail();
    }
    for (RunRow* row : window->findChildren<RunRow*>()) {
      if (row->detail() != nullptr) continue;
      click(row->findChild<QWidget*>(QStringLiteral("runRowLine")));
      live.settle();
      if (row->detail() != nullptr && row->detail()->run().id == runId) return row->detail();
      click(row->findChild<QWidget*>(QStringLiteral("runRowLine")));
    }
    return nullptr;
  }

  // The dialog appears some time after the click, so this waits for a visible one. The result of
  // the wait is ignored because `found` stays null when the time runs out.
  QDialog* openConfirm() const {
    QDialog* found = nullptr;
    waitUntil([&] {
      for (QDialog* dialog : window->findChildren<QDialog*>(QStringLiteral("confirmDialog"))) {
        if (dialog->isVisible()) found = dialog;
      }
      return found != nullptr;
    });
    return found;
  }
  // Takes null from openConfirm() and fails the test then, so callers can pass its answer on
  // directly. The short spin lets the window react to the choice.
  void answer(QDialog* dialog, bool accept) {
    ASSERT_TRUE(dialog);
    dialog
        ->findChild<QPushButton*>(accept ? QStringLiteral("confirmAccept")
                                         : QStringLiteral("confirmCancel"))
        ->click();
    spinFor(50);
  }
  void closeDialogs() {
    // TearDown also runs for a test that never got as far as opening the window.
    if (!window) return;
    for (QDialog* dialog : window->findChildren<QDialog*>()) {
      if (dialog->isVisible()) dialog->reject();
    }
    spinFor(50);
  }

  // Waits for a toast with exactly this text.
  bool toastSays(const QString& text) const {
    // Looks only at the toast on show, so one that was already replaced is missed. Call it right
    // after the action, and in the order in which the toasts appear.
    return waitUntil([&] {
      auto* toast = toasts->currentToast();
      auto* label = toast ? toast->findChild<QLabel*>(QStringLiteral("toastMessage")) : nullptr;
      return label != nullptr && label->text() == text;
    });
  }

  // A banner for the run made anew in the light and the dark theme, as a
  // picture.
  void snapshotBanner(const std::string& runId, const QString& name) {
    // The banner needs the run as the client knows it, so a run that has not reached the client
    // yet fails here.
    const std::optional<BuildRun> run = mirrorRun(runId);
    ASSERT_TRUE(run);
    loadFonts();
    inEachScheme([&](const QString& suffix) {
      // Host and banner are built inside the loop, so their widgets are created with the scheme
      // already set and take nothing over from the other one.
      QWidget host;
      host.resize(900, 200);
      auto* column = new QVBoxLayout(&host);
      column->addWidget(new FailureFixBanner(*state, *run, project(run->projectId), {}));
      column->addStretch(1);
      host.show();
      live.settle();
      spinFor(150);
      // The height the banner needs is known only once its content has loaded, so the host starts
      // at 200 and is fitted afterwards.
      host.resize(900, host.sizeHint().height());
      spinFor(50);
      saveSnapshot(host, QStringLiteral("autofix_%1_%2").arg(name, suffix));
    });
  }

  std::unique_ptr<AppWindow> window;
  // Both belong to the window through Qt's parent links and must not be used after window.reset().
  AnviloApp* app = nullptr;
  ToastHost* toasts = nullptr;
};

// Follows one repair from the failed build to the green one. The relay between client and backend
// holds the command request, which makes the order of the requests visible: commands first, and
// the rebuild only after they were accepted.
TEST_F(AutofixWindow, ABuildTabRepairRebuildsOnlyAfterItsCommandsWereTaken) {
  openWindow();
  // Changes the replies on their way to the client so that the proposal brings a command to run.
  // It has to be in place before the build fails, as the panel then asks for its proposals.
  relay->rewritePrefix("GET /autofix/runs/", withPubGet);
  const std::string failed = failFromTab();
  ProposalCard* card = cardIn(buildTab());
  ASSERT_TRUE(card);
  EXPECT_TRUE(labelText(card, "proposalBadge").startsWith(QStringLiteral("Regel · ")));
  EXPECT_TRUE(card->findChild<QWidget*>(QStringLiteral("proposalDiff"))->isVisible());
  EXPECT_EQ(labelText(card, "proposalCommandsLabel"), QStringLiteral("Danach:"));
  // Without a key the AI card says where to put one.
  AutoFixPanel* panel = panelIn(buildTab());
  EXPECT_EQ(labelText(panel, "aiCardText"), AutoFixPanel::aiCardText(false, 3, 0, true, QString()));
  EXPECT_FALSE(panel->findChild<QPushButton*>(QStringLiteral("aiAnalyzeButton"))->isEnabled());
  snapshotBanner(failed, QStringLiteral("panel_regel"));

  // The command run is held: no rebuild goes out before it is taken.
  const size_t startsBefore = relay->count("POST /builds");
  relay->hold("POST /builds/commands");
  cardIn(buildTab())->findChild<QPushButton*>(QStringLiteral("applyRebuildButton"))->click();
  // The relay counts a request when it arrives, so a held one already shows.
  ASSERT_TRUE(waitUntil([&] { return relay->count("POST /builds/commands") == 1; }));
  // While the request is under way the panel is busy and the other apply button is locked, so the
  // same proposal cannot be applied a second time.
  EXPECT_TRUE(panelIn(buildTab())->busy());
  EXPECT_FALSE(
      cardIn(buildTab())->findChild<QPushButton*>(QStringLiteral("applyOnlyButton"))->isEnabled());
  // Gives a rebuild that was sent too early half a second to show up; checking at once would prove
  // nothing.
  live.settle(500ms);
  EXPECT_EQ(relay->count("POST /builds"), startsBefore);
  relay->open("POST /builds/commands");
  // The panel's toast comes before the build tab's own one for the rebuild.
  EXPECT_TRUE(toastSays(AutoFixPanel::appliedToast(1, 0, true)));
  ASSERT_TRUE(waitUntil([&] { return relay->count("POST /builds") == startsBefore + 1; }));
  // The second search starts at the command request because the failed build's own "POST /builds"
  // lies before it. With requests at 3 (build), 8 (commands) and 9 (build) it finds 9, where a
  // search from the start would find 3.
  EXPECT_LT(relay->indexOf("POST /builds/commands"),
            relay->indexOf("POST /builds", relay->indexOf("POST /builds/commands")));
  EXPECT_NE(gradleText(), kOldKotlinScript);
  // pub get ran first, then the build, which is green now.
  ASSERT_TRUE(waitUntil(
      [&] {
        // The kind is checked as well, so that the finished command run is not taken for the
        // rebuild.
        const auto& list = state->runs().state();
        return !list.empty() && list.front().kind == RunKind::build &&
               list.front().status == RunStatus::success;
      },
      30000));
  const std::string calls = control.read("calls");
  // The log also holds the first, failed build, hence rfind for the last one. The order build, pub
  // get, build passes; build, pub get does not. A missing "pub get" gives npos, which is larger
  // than any position and fails too.
  EXPECT_LT(calls.find("pub get"), calls.rfind("build apk")) << calls;
}

// The counterpart to the test above: the command request is turned down, and then no rebuild may
// follow.
TEST_F(AutofixWindow, ARefusedCommandRunIsShownAndNothingIsRebuilt) {
  openWindow();
  relay->rewritePrefix("GET /autofix/runs/", withPubGet);
  failFromTab();
  const size_t startsBefore = relay->count("POST /builds");
  // Only the command request is refused; the toast has to carry this message behind its own words.
  relay->refuse("POST /builds/commands", ApiException(409, "Das Projekt ist gesperrt."));
  cardIn(buildTab())->findChild<QPushButton*>(QStringLiteral("applyRebuildButton"))->click();
  EXPECT_TRUE(toastSays(QStringLiteral("Befehle nicht eingereiht: Das Projekt ist gesperrt.")));
  live.settle(500ms);
  EXPECT_EQ(relay->count("POST /builds"), startsBefore);
  // It is not enough that no request went out. The shared selection must not keep a start for
  // later either, and the panel has to take clicks again.
  EXPECT_FALSE(state->selection().autoStartRepeat());
  EXPECT_FALSE(panelIn(buildTab())->busy());
}

// Works on a build that ran before the window opened, so the panel in the history comes from
// loaded data. The first half applies and takes back; the second applies again and lets the build
// fail once more to bring up the notice.
TEST_F(AutofixWindow, TheHistoryOffersUndoAndTellsWhenTheSameErrorCameBack) {
  // As long as this file is there the build fails even with the fix applied, which the second half
  // depends on.
  control.write("fail", "");
  const std::string failed = buildToEnd();
  openWindow();
  RunDetail* detail = openInHistory(failed);
  ASSERT_TRUE(detail);
  ASSERT_TRUE(waitUntil([&] { return cardIn(detail) != nullptr; }));
  cardIn(detail)->findChild<QPushButton*>(QStringLiteral("applyOnlyButton"))->click();
  EXPECT_TRUE(toastSays(AutoFixPanel::appliedToast(1, 0, false)));
  // The line about the last repair comes with the panel's next update, not with the toast, so it
  // is awaited.
  ASSERT_TRUE(waitUntil([&] { return !labelText(panelIn(detail), "aiLastApplied").isEmpty(); }));
  EXPECT_TRUE(labelText(panelIn(detail), "aiLastApplied")
                  .startsWith(QStringLiteral("Zuletzt angewendet: „")));

  // Undo asks first; cancelling changes nothing.
  panelIn(detail)->findChild<QPushButton*>(QStringLiteral("aiUndoButton"))->click();
  QDialog* question = openConfirm();
  ASSERT_TRUE(question);
  EXPECT_TRUE(labelText(question, "confirmTitle").endsWith(QStringLiteral("“ zurücknehmen?")));
  saveSnapshot(*question, QStringLiteral("autofix_zuruecknehmen_light"));
  answer(question, false);
  EXPECT_NE(gradleText(), kOldKotlinScript);
  panelIn(detail)->findChild<QPushButton*>(QStringLiteral("aiUndoButton"))->click();
  answer(openConfirm(), true);
  EXPECT_TRUE(toastSays(QStringLiteral("1 Datei(en) wiederhergestellt.")));
  // Compares the whole text, so undo has to bring the file back exactly and not merely revert the
  // one edit roughly.
  EXPECT_EQ(gradleText(), kOldKotlinScript);

  // Applied again, and the build fails the same way: the new failure's
  // panel says so at its top and has no "Zuletzt angewendet" line.
  ASSERT_TRUE(waitUntil([&] { return cardIn(panelIn(detail)) != nullptr; }));
  cardIn(panelIn(detail))->findChild<QPushButton*>(QStringLiteral("applyOnlyButton"))->click();
  EXPECT_TRUE(toastSays(AutoFixPanel::appliedToast(1, 0, false)));
  const std::string again = buildToEnd();
  // openInHistory() goes through the rows only once, so the window has to know the new run before
  // the call.
  ASSERT_TRUE(mirrorHas(again, RunStatus::failed));
  RunDetail* second = openInHistory(again);
  ASSERT_TRUE(second);
  ASSERT_TRUE(
      waitUntil([&] { return second->findChild<QWidget*>(QStringLiteral("sameErrorNotice")); }));
  EXPECT_TRUE(
      labelText(second, "sameErrorText").startsWith(QStringLiteral("Derselbe Fehler wie vor „")));
  EXPECT_TRUE(labelText(second, "aiLastApplied").isEmpty());
  snapshotBanner(again, QStringLiteral("gleicher_fehler"));
  // The notice's button takes back the repair made before this second failure, though it is
  // pressed in the panel of the later run.
  second->findChild<QPushButton*>(QStringLiteral("sameErrorUndo"))->click();
  answer(openConfirm(), true);
  EXPECT_TRUE(toastSays(QStringLiteral("1 Datei(en) wiederhergestellt.")));
}

// Lets the model propose a title and a cause full of tags and checks that the user sees the tags
// themselves.
TEST_F(AutofixWindow, ModelTextIsShownLiterally) {
  // A title and a cause with markup, as a model could write them.
  storeKey();
  // No rule knows this error, so the panel offers only the analysis by the AI, as the card's text
  // below confirms.
  control.write("log", "Error: <b>kaputt</b> in Zeile 3\nFAILURE: Build failed.\n");
  const std::string failed = buildToEnd();
  // Queued before the click, so the answer is ready when the analysis asks the fake service.
  ai.push(aiToolUses(
      {FakeAiServer::toolUse("p", "propose_fix",
                             Json{{"title", "<b>x</b>"},
                                  {"cause", "<i>weil</i>"},
                                  {"confidence", "low"},
                                  {"signature", "kaputt"},
                                  {"edits", Json::array({Json{{"path", "android/build.gradle"},
                                                              {"search", "'1.7.10'"},
                                                              {"replace", "'1.9.24'"}}})}})}));
  openWindow();
  RunDetail* detail = openInHistory(failed);
  ASSERT_TRUE(detail);
  ASSERT_TRUE(
      waitUntil([&] { return panelIn(detail) != nullptr && panelIn(detail)->isVisible(); }));
  AutoFixPanel* panel = panelIn(detail);
  EXPECT_TRUE(labelText(panel, "aiCardText").startsWith(QStringLiteral("Keine Regel passt")));
  panel->findChild<QPushButton*>(QStringLiteral("aiAnalyzeButton"))->click();
  answer(openConfirm(), true);
  ASSERT_TRUE(
      waitUntil([&] { return cardIn(panelIn(detail), "aiProposalCard") != nullptr; }, 20000));
  ProposalCard* card = cardIn(panelIn(detail), "aiProposalCard");
  for (const char* name : {"proposalTitle", "proposalCause"}) {
    auto* label = card->findChild<QLabel*>(QString::fromLatin1(name));
    ASSERT_TRUE(label) << name;
    // Comparing text() alone would not do: a QLabel returns the same string whether or not it
    // draws it as markup, and its default format guesses from the tags.
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << name;
  }
  EXPECT_EQ(labelText(card, "proposalTitle"), QStringLiteral("<b>x</b>"));
  EXPECT_EQ(labelText(card, "proposalCause"), QStringLiteral("<i>weil</i>"));
  // The badge turns the "low" of the model's answer into the German word.
  EXPECT_EQ(labelText(card, "proposalBadge"), QStringLiteral("KI · niedrig"));
  // The title as it is drawn: the tags are there, not bold text.
  auto* title = card->findChild<QLabel*>(QStringLiteral("proposalTitle"));
  // Drawn as markup the label would need the width of a single bold x. Drawn literally it needs at
  // least that of all eight characters.
  EXPECT_GE(title->sizeHint().width(),
            title->fontMetrics().horizontalAdvance(QStringLiteral("<b>x</b>")));
}

// Takes an AI repair through its whole life: question, progress, cost, applying, the used-up
// limit, the green build that offers it as a rule, and the next failure that the saved rule
// answers. The steps build on each other, so their order cannot be changed.
TEST_F(AutofixWindow, TheAiCardRunsWithProgressCostsAndALearnedRuleFollows) {
  storeKey();
  const std::string failed = buildToEnd();
  openWindow();
  show(AppTab::build);
  RunDetail* detail = openInHistory(failed);
  ASSERT_TRUE(detail);
  ASSERT_TRUE(waitUntil([&] { return cardIn(detail) != nullptr; }));
  // The label is looked up and not written out, so the expected texts follow the model table.
  const QString model = QString::fromStdString(ClaudeModel::byId(std::string_view()).label);
  EXPECT_TRUE(waitUntil([&] {
    return labelText(panelIn(detail), "aiCardText") ==
           AutoFixPanel::aiCardText(true, 3, 0, true, model);
  }));

  // The first answer of the service is late, so the card shows its progress.
  FakeHttpReply first =
      aiToolUses({FakeAiServer::toolUse("r", "read_file", Json{{"path", "android/build.gradle"}})});
  // An empty piece in front carries the delay, so the reply comes late while its content stays the
  // same.
  first.pieces.insert(first.pieces.begin(), {1500ms, ""});
  ai.push(std::move(first));
  // The analysis takes two answers: the first asks to read a file, and the second, sent after the
  // file's content went back, holds the proposal.
  ai.push(aiToolUses({aiKotlinProposal()}));
  panelIn(detail)->findChild<QPushButton*>(QStringLiteral("aiAnalyzeButton"))->click();
  QDialog* question = openConfirm();
  ASSERT_TRUE(question);
  EXPECT_EQ(labelText(question, "confirmTitle"), QStringLiteral("Mit %1 analysieren?").arg(model));
  EXPECT_TRUE(labelText(question, "confirmMessage")
                  .contains(QStringLiteral("Heute ausgegeben: 0.00 $ von 5.00 $.")));
  saveSnapshot(*question, QStringLiteral("autofix_ki_bestaetigen_light"));
  answer(question, true);
  ASSERT_TRUE(waitUntil([&] {
    AutoFixPanel* now = panelIn(detail);
    return now && now->findChild<QWidget*>(QStringLiteral("aiSpinner")) &&
           !labelText(now, "aiProgress").isEmpty();
  }));
  // During the analysis the button is gone altogether, so a second one cannot be started from this
  // panel.
  EXPECT_FALSE(panelIn(detail)->findChild<QPushButton*>(QStringLiteral("aiAnalyzeButton")));
  ASSERT_TRUE(
      waitUntil([&] { return cardIn(panelIn(detail), "aiProposalCard") != nullptr; }, 20000));
  EXPECT_EQ(labelText(panelIn(detail), "aiResult"),
            QStringLiteral("Kosten dieser Analyse: 0.03 $."));
  EXPECT_EQ(labelText(cardIn(panelIn(detail), "aiProposalCard"), "proposalBadge"),
            QStringLiteral("KI · hoch"));
  snapshotBanner(failed, QStringLiteral("panel_ki"));

  // Applied without a rebuild; with one AI round allowed the card says the
  // rounds are used up.
  cardIn(panelIn(detail), "aiProposalCard")
      ->findChild<QPushButton*>(QStringLiteral("applyOnlyButton"))
      ->click();
  EXPECT_TRUE(toastSays(AutoFixPanel::appliedToast(1, 0, false)));
  ASSERT_TRUE(waitUntil([&] { return !cardIn(panelIn(detail), "aiProposalCard"); }));
  // Lowered only now that one round is used. One allowed less one used leaves none, so the
  // expected card text goes from the numbers 3 and 0 to 0 and 1.
  setSettings(Json{{"aiMaxRounds", 1}});
  ASSERT_TRUE(waitUntil([&] {
    return labelText(panelIn(detail), "aiCardText") ==
           AutoFixPanel::aiCardText(true, 0, 1, true, model);
  }));
  // With the rounds used up the button is still there but disabled, unlike during a running
  // analysis, where it is missing.
  EXPECT_FALSE(
      panelIn(detail)->findChild<QPushButton*>(QStringLiteral("aiAnalyzeButton"))->isEnabled());

  // The green build offers the rule; saved, it is gone and proposed at the
  // next failure of the same kind.
  const std::string green = buildToEnd();
  ASSERT_TRUE(mirrorHas(green, RunStatus::success));
  RunDetail* greenDetail = openInHistory(green);
  ASSERT_TRUE(greenDetail);
  ASSERT_TRUE(waitUntil([&] {
    return greenDetail->findChild<QWidget*>(QStringLiteral("learnRuleCard")) != nullptr;
  }));
  EXPECT_EQ(
      labelText(greenDetail, "learnRuleText"),
      QStringLiteral("Die KI-Reparatur „Kotlin anheben (KI)“ hat zu diesem erfolgreichen Build "
                     "geführt. Als Regel speichern, damit der gleiche Fehler künftig ohne KI "
                     "behoben wird?"));
  snapshotBanner(green, QStringLiteral("regel_lernen"));
  greenDetail->findChild<QPushButton*>(QStringLiteral("learnRuleSave"))->click();
  EXPECT_TRUE(toastSays(QStringLiteral("Regel gespeichert.")));
  // Saving has to take the offer away, so the same rule cannot be stored twice from this card.
  EXPECT_TRUE(waitUntil([&] {
    return greenDetail->findChild<QWidget*>(QStringLiteral("learnRuleCard")) == nullptr;
  }));

  // Brings the old error back by writing the file directly. The undo is not used, so the learned
  // rule is tested on a plain new failure.
  live.home().write("projekte/kunde/android/build.gradle", std::string(kOldKotlinScript));
  const std::string next = buildToEnd();
  ASSERT_TRUE(mirrorHas(next, RunStatus::failed));
  RunDetail* nextDetail = openInHistory(next);
  ASSERT_TRUE(nextDetail);
  ASSERT_TRUE(waitUntil([&] {
    for (ProposalCard* card : nextDetail->findChildren<ProposalCard*>()) {
      // Asks for the proposal's source, because the built-in rule may propose a fix for this error
      // too and the order of the cards is not fixed here.
      if (card->proposal().source == client::FixSource::learned) return true;
    }
    return false;
  }));
}

}  // namespace
}  // namespace anvilo::test
