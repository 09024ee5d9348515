/*
 * Shows the repair proposals for one run and carries out applying, undoing and AI analysis. The
 * content is not updated piece by piece: changes in the fix entry, the AI session, the settings,
 * the key status or busy_ all lead to rebuild(), which discards the widgets and makes them anew
 * from the current state. Actions run as coroutines that set busy_ first, send the request, then
 * reload the fix data and clear busy_. The panel may be closed during any wait, so each
 * continuation checks a guarded pointer before it touches a member.
 */
#include "ui/autofix/auto_fix_panel.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <utility>

#include "client/client_state.h"
#include "client/logged_task.h"
#include "models/claude_model.h"
#include "ui/autofix/autofix_parts.h"
#include "ui/autofix/proposal_card.h"
#include "ui/common/feedback.h"
#include "ui/common/formatting.h"
#include "ui/common/still_shown.h"
#include "ui/common/visuals.h"
#include "ui/history/history_style.h"
#include "ui/theme/theme.h"
#include "ui/widgets/progress_circle.h"

// Control names: autoFixPanel, autoFixLoading, autoFixError, sameErrorNotice,
// sameErrorText, sameErrorUndo, proposalCard (rule proposals),
// aiProposalCard, aiCard, aiCardText, aiAnalyzeButton, aiSpinner,
// aiProgress, aiResult, aiLastApplied, aiUndoButton, warningsSection,
// warningsToggle, warningCard.

namespace anvilo {
namespace {

QString qtext(const std::string& text) { return QString::fromStdString(text); }

// Rounds to two decimals with a point: 0.047 becomes "0.05".
QString dollars(double usd) { return QString::number(usd, 'f', 2); }

}  // namespace

bool AutoFixPanel::sameErrorAgain(const client::AutoFixChain& chain) const {
  // A round applied for this very run carries this run's error as the one it
  // was meant to fix; only a later failure can show that it did not help.
  const client::AutoFixRound* last = chain.lastRound();
  return chain.sameErrorAgain() && last != nullptr && last->runId != run_.id;
}

// The order of the cases decides which text wins: a missing key hides everything else, used-up
// rounds come next, and only then does it matter whether rule proposals are shown above the card.
QString AutoFixPanel::aiCardText(bool keyPresent, int roundsLeft, size_t aiRounds, bool hasBlocking,
                                 const QString& modelLabel) {
  if (!keyPresent) {
    return QStringLiteral(
        "Für die KI-Analyse einen Claude-API-Schlüssel unter Einstellungen → KI-Reparatur "
        "hinterlegen.");
  }
  // The number can be negative when the limit was lowered below the rounds already done.
  if (roundsLeft <= 0) {
    return QStringLiteral(
               "Die KI hat hier schon %1-mal repariert, ohne dass der Build durchlief. Ab jetzt "
               "bitte von Hand weiter.")
        .arg(aiRounds);
  }
  if (hasBlocking) {
    return QStringLiteral("Falls die Vorschläge oben nicht passen: %1 sucht selbst.")
        .arg(modelLabel);
  }
  return QStringLiteral(
             "Keine Regel passt auf diesen Fehler. %1 kann Log und Build-Dateien lesen und eine "
             "Änderung vorschlagen – Zugangsdaten werden nie gesendet.")
      .arg(modelLabel);
}

// Empty when there is a proposal and no cost, and aiCard() then adds no label. Without a proposal
// or a reason, and with a cost of 0.03, it reads "Kein Vorschlag. Kosten dieser Analyse: 0.03 $."
QString AutoFixPanel::aiResultLine(const client::AiFixResult& result) {
  QStringList parts;
  if (!result.proposal) {
    parts << (result.reason ? qtext(*result.reason) : QStringLiteral("Kein Vorschlag."));
  }
  if (result.costUsd > 0) {
    parts << QStringLiteral("Kosten dieser Analyse: %1 $.").arg(dollars(result.costUsd));
  }
  return parts.join(QLatin1Char(' '));
}

// Two files written, one skipped and a rebuild give "2 Datei(en) geändert. 1 übersprungen, weil
// inzwischen anders. Neuer Build ist eingereiht." The parts for skipped files and the rebuild
// appear only when they apply.
QString AutoFixPanel::appliedToast(size_t written, size_t skipped, bool rebuild) {
  QStringList parts{QStringLiteral("%1 Datei(en) geändert.").arg(written)};
  if (skipped > 0) parts << QStringLiteral("%1 übersprungen, weil inzwischen anders.").arg(skipped);
  if (rebuild) parts << QStringLiteral("Neuer Build ist eingereiht.");
  return parts.join(QLatin1Char(' '));
}

// Keeps its own copies of the run and the project, but only a reference to the state, which must
// outlive the panel.
AutoFixPanel::AutoFixPanel(client::ClientState& state, BuildRun run, Project project,
                           QWidget* parent)
    : QWidget(parent), state_(state), run_(std::move(run)), project_(std::move(project)) {
  setObjectName(QStringLiteral("autoFixPanel"));
  content_ = new QVBoxLayout(this);
  content_->setContentsMargins(0, 0, 0, 0);
  content_->setSpacing(10);

  auto& fix = state_.runAutoFix().of(run_.id);
  connect(&fix, &client::FamilyEntry::changed, this, [this] {
    // The flag covers one reload. It is cleared once loading has ended, and before the rebuild, so
    // that a later reload started elsewhere shows the progress bar again.
    if (!state_.runAutoFix().of(run_.id).loading()) ownReload_ = false;
    rebuild();
  });
  connect(&state_.aiFixSession(run_.id), &client::AiFixSessionNotifier::changed, this,
          &AutoFixPanel::rebuild);
  connect(&state_.settings(), &client::SettingsNotifier::changed, this, &AutoFixPanel::rebuild);
  connect(&state_.anthropicKeyStatus(), &client::FamilyEntry::changed, this,
          &AutoFixPanel::rebuild);
  // The signals report only later changes, so the first content has to be built here.
  rebuild();
}

// Empties the layout, then shows the first state that applies: loading, error, nothing to show
// (the panel hides itself), or the full set of cards. Pointers to child widgets are invalid for
// callers after this.
void AutoFixPanel::rebuild() {
  // A rebuild may come from a click inside the old content: it goes later,
  // out of sight and out of the tree at once.
  while (QLayoutItem* item = content_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->setParent(nullptr);
      widget->deleteLater();
    }
    // takeAt() hands the layout item to the caller; deleting it does not delete the widget, which
    // is dealt with above.
    delete item;
  }
  const auto& entry = state_.runAutoFix().of(run_.id);
  // The bar appears on a first load and on a reload started elsewhere. After the panel's own
  // reload the old cards stay until the new data arrives, which avoids a flicker after each
  // action.
  const bool showBar = entry.loading() && (!entry.value() || !ownReload_);
  if (showBar) {
    auto* bar = new QProgressBar;
    bar->setObjectName(QStringLiteral("autoFixLoading"));
    // An empty range makes Qt show a busy indicator without a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    content_->addWidget(bar);
    setVisible(true);
    return;
  }
  if (entry.error()) {
    content_->addWidget(
        plainLabel(QStringLiteral("Reparaturvorschläge konnten nicht berechnet werden: ") +
                       qtext(*entry.error()),
                   QStringLiteral("autoFixError")));
    setVisible(true);
    return;
  }
  // Two levels are tested: the entry may have no value yet, or it may have one that holds no fix
  // data for this run. Both must be ruled out before the double dereference below.
  if (!entry.value() || !entry.value()->has_value()) {
    setVisible(false);
    return;
  }
  setVisible(true);
  const client::RunAutoFix& fix = **entry.value();
  const client::AiFixSession& session = state_.aiFixSession(run_.id).session();

  // sameErrorAgain() is true only if a last round exists, so the dereference is covered.
  if (sameErrorAgain(fix.chain)) content_->addWidget(sameErrorNotice(*fix.chain.lastRound()));
  for (const client::FixProposal& proposal : fix.report.blocking()) {
    content_->addWidget(proposalCard(proposal, true));
  }
  if (session.result && session.result->proposal) {
    QWidget* card = proposalCard(*session.result->proposal, true);
    // Gives the card its own name, so that it can be told from the rule proposals made by the same
    // function.
    card->setObjectName(QStringLiteral("aiProposalCard"));
    content_->addWidget(card);
  }
  content_->addWidget(aiCard(fix));
  // Warnings do not stop the build, so their cards start collapsed and come after everything that
  // concerns the failure.
  const std::vector<client::FixProposal> warnings = fix.report.warnings();
  if (!warnings.empty()) {
    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    for (const client::FixProposal& proposal : warnings) {
      QWidget* card = proposalCard(proposal, false);
      card->setObjectName(QStringLiteral("warningCard"));
      column->addWidget(card);
    }
    auto* section = new Collapsible(
        QStringLiteral("Vorwarnungen (%1) – baut noch, bald nicht mehr").arg(warnings.size()),
        QStringLiteral("warningsToggle"), warningsOpen_, list, "schedule");
    section->setObjectName(QStringLiteral("warningsSection"));
    // The section is made anew on each rebuild; the member carries its open state across.
    connect(section->toggle(), &QAbstractButton::toggled, this,
            [this](bool open) { warningsOpen_ = open; });
    content_->addWidget(section);
  }
}

QWidget* AutoFixPanel::proposalCard(const client::FixProposal& proposal, bool expanded) {
  QPointer<AutoFixPanel> self(this);
  // The action owns a copy of the proposal, since applying it triggers rebuilds and a reload that
  // replace both this card and the data behind it. The task is started detached, with its failures
  // logged under the given name.
  auto applyAction = [self, proposal](bool rebuild) {
    if (!self || self->busy_) return;
    client::startLogged(self->apply(proposal, rebuild), "Reparatur anwenden");
  };
  return new ProposalCard(proposal, qtext(project_.path), busy_, expanded, true,
                          std::move(applyAction));
}

QWidget* AutoFixPanel::sameErrorNotice(const client::AutoFixRound& last) {
  const Theme theme = themeOfApplication();
  const ColorScheme& colors = theme.colors();
  auto* notice = new TintedFrame(colors.errorContainer, colors.error);
  notice->setObjectName(QStringLiteral("sameErrorNotice"));
  auto* row = new QHBoxLayout(notice);
  row->setContentsMargins(14, 10, 14, 10);
  row->setSpacing(10);
  row->addWidget(iconLabel("repeat", colors.error, 20), 0, Qt::AlignTop);
  QLabel* text =
      plainLabel(QStringLiteral("Derselbe Fehler wie vor „%1“. Die Reparatur hat nicht geholfen – "
                                "zurücknehmen und anders ansetzen.")
                     .arg(qtext(last.title)),
                 QStringLiteral("sameErrorText"));
  QPalette palette = text->palette();
  palette.setColor(QPalette::WindowText, colors.onErrorContainer);
  text->setPalette(palette);
  row->addWidget(text, 1);
  auto* undoButton =
      variantButton(QStringLiteral("sameErrorUndo"), QStringLiteral("Zurücknehmen"), "text");
  undoButton->setEnabled(!busy_);
  // Captures a copy of the round: the reference points into the fix entry, whose content a reload
  // can replace while the button still exists.
  connect(undoButton, &QPushButton::clicked, this, [this, last] { undo(last); });
  row->addWidget(undoButton, 0, Qt::AlignVCenter);
  return notice;
}

QWidget* AutoFixPanel::aiCard(const client::RunAutoFix& fix) {
  const Theme theme = themeOfApplication();
  const ColorScheme& colors = theme.colors();
  const AppSettings& settings = state_.settings().state();
  const auto& key = state_.anthropicKeyStatus();
  // A status that is still loading or failed to load counts as no key, so the analysis stays
  // disabled until a key is confirmed.
  const bool keyPresent = key.value() && !key.error() && *key.value() != TokenSource::none;
  const size_t aiRounds = fix.chain.aiRounds();
  // Both sides are made signed first. With a limit of 3 and 5 rounds done the result is -2; an
  // unsigned subtraction would wrap to a huge number and enable the button.
  const int roundsLeft = static_cast<int>(settings.aiMaxRounds) - static_cast<int>(aiRounds);
  const QString modelLabel = qtext(ClaudeModel::byId(std::string_view(settings.aiModel)).label);
  const client::AiFixSession& session = state_.aiFixSession(run_.id).session();

  auto* card = new TintedFrame(colors.surfaceContainerLow, colors.outlineVariant);
  card->setObjectName(QStringLiteral("aiCard"));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(14, 10, 14, 10);
  column->setSpacing(6);
  auto* top = new QHBoxLayout;
  top->setSpacing(10);
  top->addWidget(iconLabel("auto_awesome", colors.primary, 20), 0, Qt::AlignTop);
  top->addWidget(plainLabel(aiCardText(keyPresent, roundsLeft, aiRounds,
                                       !fix.report.blocking().empty(), modelLabel),
                            QStringLiteral("aiCardText")),
                 1);
  // While an analysis runs the spinner takes the place of the button, so no second one can be
  // started from here.
  if (session.running) {
    auto* spinner = new ProgressCircle(18, 2);
    spinner->setObjectName(QStringLiteral("aiSpinner"));
    top->addWidget(spinner, 0, Qt::AlignVCenter);
  } else {
    auto* analyze =
        variantButton(QStringLiteral("aiAnalyzeButton"), QStringLiteral("Mit Claude analysieren"),
                      "outlined", "auto_awesome", colors.primary);
    analyze->setEnabled(keyPresent && roundsLeft > 0 && !busy_);
    connect(analyze, &QPushButton::clicked, this, &AutoFixPanel::startAi);
    top->addWidget(analyze, 0, Qt::AlignVCenter);
  }
  column->addLayout(top);

  if (session.running && session.progress) {
    QLabel* progress = plainLabel(qtext(*session.progress), QStringLiteral("aiProgress"));
    progress->setFont(history_style::smallFont(progress->font()));
    column->addWidget(progress);
  }
  // The result of an earlier analysis stays hidden while a new one runs.
  if (!session.running && session.result) {
    const QString line = aiResultLine(*session.result);
    if (!line.isEmpty()) column->addWidget(plainLabel(line, QStringLiteral("aiResult")));
  }
  // When the same error came back, the notice at the top already offers to undo this round, so the
  // row is left out and only one undo button shows.
  if (const client::AutoFixRound* last = fix.chain.lastRound();
      last != nullptr && !sameErrorAgain(fix.chain)) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    const QString applied =
        last->appliedAt ? formatDateTime(localTime(*last->appliedAt)) : QString();
    QLabel* text = plainLabel(
        QStringLiteral("Zuletzt angewendet: „%1“ (%2).").arg(qtext(last->title), applied),
        QStringLiteral("aiLastApplied"));
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, colors.onSurfaceVariant);
    text->setPalette(palette);
    row->addWidget(text, 1);
    auto* undoButton = variantButton(QStringLiteral("aiUndoButton"), QStringLiteral("Zurücknehmen"),
                                     "text", "undo", colors.primary);
    undoButton->setEnabled(!busy_);
    const client::AutoFixRound round = *last;
    connect(undoButton, &QPushButton::clicked, this, [this, round] { undo(round); });
    row->addWidget(undoButton, 0, Qt::AlignVCenter);
    column->addLayout(row);
  }
  return card;
}

// The buttons read busy_ only when they are made, so a change needs a rebuild to enable or disable
// them. An unchanged value returns early and spares the existing widgets.
void AutoFixPanel::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  rebuild();
}

void AutoFixPanel::reloadFix() {
  // Set before the invalidation, so that a change signal sent from within it already finds the
  // flag and keeps the cards on screen.
  ownReload_ = true;
  state_.runAutoFix().invalidate(run_.id);
}

// Fetches today's spending first, because the confirmation shows it next to the daily budget; the
// analysis itself starts only from confirmAi(). Model label and budget are taken at the click, so
// a settings change during the load does not alter the dialog.
void AutoFixPanel::startAi() {
  if (busy_) return;
  const AppSettings& settings = state_.settings().state();
  const QString modelLabel = qtext(ClaudeModel::byId(std::string_view(settings.aiModel)).label);
  const double budget = settings.aiDailyBudgetUsd;
  auto done = [this, modelLabel, budget](double spent) { confirmAi(spent, modelLabel, budget); };
  ifStillShown(this, state_.aiSpentToday().load(), std::move(done));
}

void AutoFixPanel::confirmAi(double spent, const QString& modelLabel, double budget) {
  const QString message =
      QStringLiteral(
          "Gesendet werden ein Auszug aus dem Log, die Build-Dateien des Projekts und auf "
          "Nachfrage der KI einzelne Projektdateien. Dateien mit Zugangsdaten (key.properties, "
          "Keystores, .env, google-services.json …) werden nie gesendet, Passwortzeilen "
          "geschwärzt.\n\nHeute ausgegeben: %1 $ von %2 $. Eine Analyse kostet je nach Fehler "
          "meist einige Cent.")
          .arg(dollars(spent), dollars(budget));
  QPointer<AutoFixPanel> self(this);
  // The ids are copied for the callback, which runs when the user answers and must not depend on
  // this call's locals.
  const std::string projectId = project_.id;
  const std::string runId = run_.id;
  confirm(
      this, message, QStringLiteral("Mit %1 analysieren?").arg(modelLabel),
      [self, projectId, runId](bool confirmed) {
        // The panel may have closed while the dialog was open; the guard comes before state_ is
        // reached through it.
        if (!confirmed || !self) return;
        client::startLogged(self->state_.aiFixSession(runId).start(projectId),
                            "KI-Analyse starten");
      },
      ConfirmOptions{.confirmLabel = QStringLiteral("Analysieren"), .destructive = false});
}

// Asks first and hands over to undoConfirmed(). The round is copied into the callback, since the
// fix data it came from may be reloaded while the dialog is open.
void AutoFixPanel::undo(const client::AutoFixRound& round) {
  if (busy_) return;
  QPointer<AutoFixPanel> self(this);
  confirm(
      this,
      QStringLiteral("Stellt die Dateien so her, wie sie vor der Reparatur waren. Dateien, die "
                     "seitdem weiter bearbeitet wurden, bleiben unangetastet. Danach ggf. pub get "
                     "erneut ausführen."),
      QStringLiteral("„%1“ zurücknehmen?").arg(qtext(round.title)),
      [self, round](bool confirmed) {
        if (!confirmed || !self) return;
        client::startLogged(self->undoConfirmed(round), "Reparatur zurücknehmen");
      },
      ConfirmOptions{.confirmLabel = QStringLiteral("Zurücknehmen"), .destructive = false});
}

// Awaits a request and turns an exception into a toast. An empty result means either that the
// panel is gone or that the request failed and the user has been told; in both cases the caller
// just returns. On failure it also clears the busy state the caller had set, so callers must not
// clear it again.
template <typename T>
QCoro::Task<std::optional<T>> AutoFixPanel::answerOf(QCoro::Task<T> request) {
  QPointer<AutoFixPanel> self(this);
  std::optional<T> answer;
  std::string failure;
  try {
    answer = co_await std::move(request);
  } catch (const std::exception& error) {
    failure = failureText(error);
  }
  // Checked before setBusy() and the toast, both of which need a living panel.
  if (!self) co_return std::nullopt;
  if (!failure.empty()) {
    setBusy(false);
    showToast(this, qtext(failure));
  }
  co_return answer;
}

QCoro::Task<void> AutoFixPanel::undoConfirmed(client::AutoFixRound round) {
  QPointer<AutoFixPanel> self(this);
  setBusy(true);
  QCoro::Task<std::optional<client::UndoOutcome>> waiting =
      answerOf(state_.autoFixApi().undo(round.backupId));
  const std::optional<client::UndoOutcome> answer = co_await std::move(waiting);
  if (!self || !answer) co_return;
  const client::UndoOutcome& outcome = *answer;
  // Files edited since the repair are left alone by the undo, so a partial result is reported with
  // both counts.
  if (!outcome.skipped.empty()) {
    showToast(this, QStringLiteral("%1 wiederhergestellt, %2 übersprungen (seitdem geändert).")
                        .arg(outcome.restored.size())
                        .arg(outcome.skipped.size()));
  } else {
    showToast(this, QStringLiteral("%1 Datei(en) wiederhergestellt.").arg(outcome.restored.size()));
  }
  // The chain has changed on the other side, so the proposals and the last round shown here are
  // out of date and must be fetched again.
  reloadFix();
  setBusy(false);
}

// Works in a fixed order: write the files, queue the commands, report, then request the rebuild.
// Each step that stops early reloads the fix data and clears the busy state itself, except a
// failed apply request, which answerOf() has already handled.
QCoro::Task<void> AutoFixPanel::apply(client::FixProposal proposal, bool rebuild) {
  QPointer<AutoFixPanel> self(this);
  setBusy(true);
  // Copies on the coroutine frame, used instead of the members from here on, because the panel can
  // disappear at a wait or during the tab change below.
  const Project project = project_;
  const BuildRun run = run_;
  client::ClientState& state = state_;
  QCoro::Task<std::optional<client::ApplyOutcome>> waiting =
      answerOf(state.autoFixApi().apply(project, proposal, run.id));
  const std::optional<client::ApplyOutcome> answer = co_await std::move(waiting);
  if (!self || !answer) co_return;
  const client::ApplyOutcome& outcome = *answer;
  // No round although there were changes means that nothing was written. A proposal made only of
  // commands has no changes; it passes this test and goes on to the queue.
  if (!outcome.round && !proposal.changes.empty()) {
    showToast(this, QStringLiteral("Die Dateien haben sich seit dem Vorschlag geändert – nichts "
                                   "geschrieben. Vorschläge werden neu berechnet."));
    reloadFix();
    setBusy(false);
    co_return;
  }
  // The commands (pub get, pod install …) must be in the queue before the
  // rebuild is asked for: the queue runs a project's runs one at a time, so
  // they finish first. A refused command run stops here, without a rebuild
  // that would fail again and use up a round.
  if (!proposal.commands.empty()) {
    const std::string label = "Reparatur · " + proposal.title;
    std::string failure;
    QCoro::Task<BuildRun> commands =
        state.buildStarter().enqueueCommands(proposal.commands, label, "Auto-Fix", project);
    try {
      co_await std::move(commands);
    } catch (const std::exception& error) {
      failure = failureText(error);
    }
    // If the panel was closed during the wait, the commands stay queued but no rebuild is
    // requested.
    if (!self) co_return;
    if (!failure.empty()) {
      showToast(this, QStringLiteral("Befehle nicht eingereiht: ") + qtext(failure));
      reloadFix();
      setBusy(false);
      co_return;
    }
  }
  showToast(this,
            appliedToast(outcome.result.written.size(), outcome.result.skipped.size(), rebuild));
  // An applied AI proposal is used up; clearing the session removes its card. Rule proposals have
  // no session to clear and are renewed by the reload.
  if (proposal.source == client::FixSource::ai) state.aiFixSession(run.id).clear();
  if (rebuild) {
    client::Selection& selection = state.selection();
    // Project, auto-start flag and run are set before the tab changes, so that the build tab finds
    // the complete request when it is shown.
    selection.setSelectedProjectId(project.id);
    selection.setAutoStartRepeat(true);
    selection.setRepeatRunRequest(run);
    selection.setSelectedTab(AppTab::build);
  }
  // Changing the selection can lead listeners to close this panel, so the guard is needed here
  // even without a wait in between.
  if (!self) co_return;
  reloadFix();
  setBusy(false);
}

}  // namespace anvilo
