#include "ui/build/failure_banner.h"

#include <utility>

#include "client/client_state.h"

// Control names: failureBanner (the factory's widget inside keeps its own).

namespace anvilo {

FailureBanner::FailureBanner(client::ClientState& state, FailureFixFactory fixFactory,
                             std::function<void()> repeat, QWidget* parent)
    : BannerSlot(parent),
      state_(state),
      fixFactory_(std::move(fixFactory)),
      repeat_(std::move(repeat)) {
  setObjectName(QStringLiteral("failureBanner"));
  connect(&state_.runs(), &client::RunsNotifier::changed, this, &FailureBanner::refresh);
  connect(&state_.config(), &client::ConfigNotifier::changed, this, &FailureBanner::refresh);
}

void FailureBanner::setRunId(std::optional<std::string> runId) {
  if (runId == runId_) return;
  runId_ = std::move(runId);
  refresh();
}

void FailureBanner::refresh() {
  const BuildRun* failed = nullptr;
  if (runId_) {
    for (const BuildRun& run : state_.runs().state()) {
      if (run.id == *runId_) {
        if (run.status == RunStatus::failed) failed = &run;
        break;
      }
    }
  }
  if (failed == nullptr) {
    shown_.reset();
    setContent(nullptr);
    return;
  }
  Shown wanted{failed->id, std::nullopt};
  if (const Project* project = state_.config().state().config.projectById(failed->projectId)) {
    wanted.project = *project;
  }
  // Another change of the same failed run (notes, checklist) keeps the
  // widget and whatever the user has done in it.
  if (shown_ == wanted) return;
  shown_ = wanted;
  QWidget* fix = fixFactory_ ? fixFactory_(state_, *failed, wanted.project, repeat_) : nullptr;
  setContent(fix);
}

}  // namespace anvilo
