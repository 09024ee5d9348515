#pragma once

// artifactRootRefusal, which PUT "/config/artifact-root" applies.
#include <memory>

#include "core/artifact_root.h"

namespace anvilo {

class ApiRouter;
class BackendState;
class EventHub;
class RunListCache;

// The core of the API, 39 routes in this order (the router's matching order):
// GET "/" (name, version, home folder, route list); the configuration (GET
// "/config", reload, clear-save-error, a project's PUT and DELETE, reorder,
// artifact root, a preset's PUT and DELETE); GET and PUT "/settings"; the run
// history (list, meta, one run, delete, notes, checklist tick, flush, log, log
// text); GET "/uploads"; a project's store lookup; the queue, the analysis
// and the build starts (build_routes.h); the two path checks.
// A change whose save fails or is refused answers 500 "io" with the German
// save error; the change itself stays in the state. No route publishes an
// event: the state listener, which the caller installs on the same state and
// hub, turns every change into one. Every handler runs on the worker's event
// loop; the state container and the router must outlive the routes' use.
// GET "/runs" answers from `runList`, which the caller may start writing
// ahead of the first request.
void registerCoreRoutes(ApiRouter& router, BackendState& state, EventHub& hub,
                        std::shared_ptr<RunListCache> runList);

}  // namespace anvilo
