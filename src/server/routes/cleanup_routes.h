#pragma once

namespace anvilo {

class ApiRouter;
class BackendState;
class EventHub;

// The disk-space and retention routes, in this order:
//
//   GET  "/cleanup/project-space?path=…[&refresh=1]": ProjectSpace, the kept
//     measurement of the folder at that path text (400 „path fehlt." when the
//     parameter is missing or empty); "refresh" exactly "1" measures anew;
//   POST "/cleanup/artifacts/preview" {"keepDays", "keepPerPreset"}:
//     [CleanupCandidate], the run folders under the configured artifact root;
//   POST "/cleanup/logs/preview" {"keepDays"}: [CleanupCandidate], the logs;
//   POST "/cleanup/delete" {"candidates": [CleanupCandidate]}: {"errors":
//     [text]}. Deletes only what a fresh preview with the current retention
//     settings proposes, strictly inside the artifact root or the logs folder
//     (never either folder itself); else 400 and nothing is deleted;
//   GET  "/runs/:id/diagnosis": [Diagnosis], kept per run until the run list
//     or the configuration changes; 404 „Lauf <id> gibt es nicht.".
//
// The integer fields are required (400 „Feld „<name>" fehlt oder hat den
// falschen Typ."). The logs and artifact folders of queued or running runs are
// never proposed. Previews, measurements and deletions run on the blocking
// pool from a snapshot taken on the event loop.
//
// Also watches the run list: when build or clean runs end in one change, the
// key "project-space" is invalidated once. The state container, the router
// and the hub must outlive the routes' use.
void registerCleanupRoutes(ApiRouter& router, BackendState& state, EventHub& hub);

}  // namespace anvilo
