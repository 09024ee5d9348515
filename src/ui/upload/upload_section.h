#pragma once

#include <QWidget>
#include <optional>

#include "client/client_state.h"
#include "models/build_run.h"
#include "models/project.h"

namespace anvilo {

// Everything to hand a run's artifacts on: one UploadCard per artifact, in
// the run's order, with the manual ways of that artifact and project; unless
// compact, under the header "Hochladen" with a hint on dragging. A run
// without artifacts shows only "Kein Artefakt vorhanden – nichts
// hochzuladen.". Holds no state of its own: the run detail and the pending
// cards build it again when the run or the project changes. `state`
// outlives it.
class UploadSection : public QWidget {
  Q_OBJECT

 public:
  UploadSection(client::ClientState& state, const BuildRun& run,
                const std::optional<Project>& project, bool compact, QWidget* parent = nullptr);
};

}  // namespace anvilo
