#pragma once

#include <QWidget>
#include <functional>
#include <optional>

#include "client/client_state.h"
#include "models/build_run.h"
#include "models/project.h"

namespace anvilo {

// Sections that the repair and upload screens supply for a run, placed by the
// build tab, the history and the pending view. A factory that is empty or
// returns nullptr leaves its place out.

// The repair offer of a failed run, given the run, its project (none when
// deleted) and the callback that builds it again.
using FailureFixFactory =
    std::function<QWidget*(client::ClientState& state, const BuildRun& run,
                           const std::optional<Project>& project, std::function<void()> rerun)>;

// The upload section of a run, given the run and its project (none when
// deleted). `compact` leaves its heading out.
using UploadSectionFactory =
    std::function<QWidget*(client::ClientState& state, const BuildRun& run,
                           const std::optional<Project>& project, bool compact)>;

}  // namespace anvilo
