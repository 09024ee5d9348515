/*
 * Picks the content beneath a run once, in the constructor, from the run's status: the learn-rule
 * prompt on success, the repair widgets on failure, and a hidden widget for anything else. A
 * failed run also subscribes to its diagnoses entry, and the first non-empty answer puts one card
 * into a slot kept for it. The run is held as a copy, so a later status change does not alter a
 * banner that already exists.
 */
#include "ui/autofix/failure_fix_banner.h"

#include <QVBoxLayout>
#include <utility>

#include "client/client_state.h"
#include "ui/autofix/auto_fix_panel.h"
#include "ui/autofix/learn_rule_prompt.h"

// Control names: failureFixBanner (the panel, prompt and card inside keep
// their own).

namespace anvilo {

FailureFixBanner::FailureFixBanner(client::ClientState& state, BuildRun run,
                                   std::optional<Project> project, std::function<void()> retry,
                                   DiagnosisCardServices services, QWidget* parent)
    : QWidget(parent),
      state_(state),
      run_(std::move(run)),
      project_(std::move(project)),
      retry_(std::move(retry)),
      services_(std::move(services)) {
  setObjectName(QStringLiteral("failureFixBanner"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  column->setAlignment(Qt::AlignTop);
  if (run_.status == RunStatus::success) {
    column->addWidget(new LearnRulePrompt(state_, run_));
    return;
  }
  if (run_.status != RunStatus::failed) {
    setVisible(false);
    return;
  }
  if (project_) column->addWidget(new AutoFixPanel(state_, run_, *project_));
  // Created only for a failed run; the early returns above leave it null, and showDiagnosis relies
  // on it.
  diagnosisSlot_ = new QVBoxLayout;
  diagnosisSlot_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(diagnosisSlot_);
  auto& diagnoses = state_.diagnoses().of(run_.id);
  connect(&diagnoses, &client::FamilyEntry::changed, this, &FailureFixBanner::showDiagnosis);
  // An answer that was there before the connection gives no signal here, so the entry is also read
  // once directly.
  showDiagnosis();
}

void FailureFixBanner::showDiagnosis() {
  const auto& entry = state_.diagnoses().of(run_.id);
  // The card keeps its own state (a queued repair); another answer of the
  // same run does not replace it.
  if (diagnosisShown_ || !entry.value() || entry.value()->empty()) return;
  diagnosisShown_ = true;
  diagnosisSlot_->addWidget(
      new DiagnosisCard(state_, entry.value()->front(), run_, project_, retry_, services_));
}

}  // namespace anvilo
