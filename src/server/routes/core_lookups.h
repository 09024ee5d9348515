#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string_view>

#include "core/json_utils.h"
#include "models/analysis.h"
#include "models/build_preset.h"
#include "models/build_run.h"
#include "models/config_state.h"
#include "models/project.h"
#include "server/api_router.h"

namespace anvilo {

class BackendState;
class BuildQueue;

// What a route handler yields: a JSON answer, or nothing for 204.
using RouteAnswer = boost::asio::awaitable<std::optional<Json>>;
using StateHandler = RouteAnswer (*)(BackendState&, ApiRequest);

// A route handler over the state container; the handler itself is a plain
// function, so the coroutine frame holds nothing of the lambda.
inline ApiHandler over(BackendState& state, StateHandler handler) {
  return [&state, handler](ApiRequest request) { return handler(state, std::move(request)); };
}

// Lookups shared by the route modules; each throws the API's 404 when the
// thing is not there.

// The first run of the run list with the id; else 404 „Lauf <id> gibt es
// nicht.".
BuildRun runOr404(const BackendState& state, std::string_view id);
// The configured project with the id; else 404 „Projekt <id> gibt es nicht.".
Project projectOr404(const BackendState& state, std::string_view id);
// The project's first preset with the id; else 404 „Preset <id> gibt es in
// <project name> nicht.".
BuildPreset presetOr404(const Project& project, std::string_view id);

// For routes that write files into a project's folder: 400 „Das Projekt hat
// keinen absoluten Ordnerpfad." unless the project's path is absolute (an
// empty or relative one would put the files wherever the backend happens to
// run), and the 400 of ApiRequest::pathField for a NUL byte in it.
void requireAbsoluteProjectFolder(const Project& project);

// The JSON forms that the routes answer and the state events send.

// {"config", "issues", "loadErrorMessage", "saveErrorMessage", "isLoading"},
// nulls kept.
Json configStateJson(const ConfigState& state);
// One QueueEntryInfo per queue entry, in the queue's order.
Json queueJson(const BuildQueue& queue);
// {"<projectId>": {"running", "result"}, …} in the state's order.
Json analysisJson(const AnalysisStates& states);

}  // namespace anvilo
