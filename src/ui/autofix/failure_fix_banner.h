#pragma once

#include <QWidget>
#include <functional>
#include <optional>

#include "models/build_run.h"
#include "models/project.h"
#include "ui/autofix/diagnosis_card.h"

class QVBoxLayout;

namespace anvilo {

namespace client {
class ClientState;
}

// The one entry of the repair screens under a finished run. A successful
// run gets the learn-rule prompt; a failed one the auto-fix panel (only while
// its project exists) and the card of the first known-failure diagnosis of
// its log (none while they load, when their request failed or when there is
// none), which gets the project (or none), `retry` and the dialogs of
// `services`; any other status shows nothing. Holds no state of its own. The
// state outlives the banner. UI thread only.
class FailureFixBanner : public QWidget {
  Q_OBJECT

 public:
  FailureFixBanner(client::ClientState& state, BuildRun run, std::optional<Project> project,
                   std::function<void()> retry, DiagnosisCardServices services = {},
                   QWidget* parent = nullptr);

 private:
  void showDiagnosis();

  client::ClientState& state_;
  BuildRun run_;
  std::optional<Project> project_;
  std::function<void()> retry_;
  DiagnosisCardServices services_;
  QVBoxLayout* diagnosisSlot_ = nullptr;
  bool diagnosisShown_ = false;
};

}  // namespace anvilo
