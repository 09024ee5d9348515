#pragma once

namespace anvilo {

class ApiRouter;
class BackendState;
class EventHub;

// The toolchain routes, in this order (the router's matching order):
//
//   POST "/toolchain/detect" {"path"}: {"detected": DetectedProject,
//     "suggestions": [BuildPreset]}, the presets proposed for that detection;
//   POST "/toolchain/entry-points" {"path"}: ["lib/main*.dart", …];
//   POST "/toolchain/build-scripts" {"path"}: ["scripts/build.sh", …];
//   POST "/toolchain/fvm-version" {"path"}: {"version": text or null};
//   POST "/toolchain/uses-fvm" {"project"}: {"usesFvm": bool}, for a Project
//     object (a missing or non-object value reads as an empty one).
//
// "path" is a required text (400 „Feld „path" fehlt oder hat den falschen
// Typ." otherwise); a leading "~" is the home folder, and the path is made
// absolute and normalised as the file routes do. A folder that is not there
// gives an empty detection, empty lists and a null version; so does a path
// holding a NUL byte, which names no folder. Only a failure of the existence
// test itself (a link loop) is an internal error.
//
// The state container's ProjectDetector does the work on the blocking pool,
// on a copy of its own; the answer comes from the worker's event loop. No
// route answers 204. Then come the disk-space and retention routes
// (cleanup_routes.h). The state container and the router must outlive the
// routes' use.
void registerToolchainRoutes(ApiRouter& router, BackendState& state, EventHub& hub);

}  // namespace anvilo
