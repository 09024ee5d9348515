#include "ui/autofix/diagnosis_card.h"

#include <utility>

#include "client/client_state.h"
#include "ui/common/visuals.h"

namespace anvilo {

OptionBlock::OptionBlock(client::ClientState& state, FixOption option, Diagnosis diagnosis,
                         BuildRun run, std::optional<Project> project, std::function<void()> queued,
                         QWidget* parent)
    : QWidget(parent),
      state_(state),
      theme_(themeOfApplication()),
      option_(std::move(option)),
      diagnosis_(std::move(diagnosis)),
      run_(std::move(run)),
      project_(std::move(project)),
      queued_(std::move(queued)) {
  setObjectName(QStringLiteral("optionBlock"));
}

void OptionBlock::run() {}

void OptionBlock::refreshButton() {}

DiagnosisCard::DiagnosisCard(client::ClientState& state, Diagnosis diagnosis, BuildRun run,
                             std::optional<Project> project, std::function<void()> retry,
                             DiagnosisCardServices services, QWidget* parent)
    : QWidget(parent),
      state_(state),
      theme_(themeOfApplication()),
      diagnosis_(std::move(diagnosis)),
      run_(std::move(run)),
      project_(std::move(project)),
      retry_(std::move(retry)),
      services_(std::move(services)) {
  setObjectName(QStringLiteral("diagnosisCard"));
}

void DiagnosisCard::markQueued() { queued_ = true; }

}  // namespace anvilo
