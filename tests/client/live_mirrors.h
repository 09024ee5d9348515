#pragma once

// The client state's mirrors as the screens' tests read them: loading the
// ones the build and repair screens read, finding a run and waiting for its
// status.

#include <optional>
#include <string>

#include "client/client_state.h"
#include "client/settle.h"
#include "models/build_run.h"
#include "ui/common/ui_wait.h"

namespace anvilo::test {

// Loads every mirror the build and repair screens read.
inline void loadScreenMirrors(client::ClientState& state) {
  settledValue(state.settings().load());
  settledValue(state.config().load());
  settledValue(state.runs().load());
  settledValue(state.uploadHistory().load());
  settledValue(state.analysis().load());
  settledValue(state.buildQueue().load());
}

// The run in the mirror, else null.
inline const BuildRun* mirroredRun(client::ClientState& state, const std::string& runId) {
  for (const BuildRun& run : state.runs().state()) {
    if (run.id == runId) return &run;
  }
  return nullptr;
}

// Waits until the run mirror holds the run with that status.
inline bool mirrorShows(client::ClientState& state, const std::string& runId, RunStatus status) {
  return waitUntil(
      [&] {
        const BuildRun* run = mirroredRun(state, runId);
        return run != nullptr && run->status == status;
      },
      15000);
}

}  // namespace anvilo::test
