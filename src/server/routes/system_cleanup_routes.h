#pragma once

namespace anvilo {

class ApiRouter;
class BackendState;
class EventHub;

// The system clean-up routes:
//
//   GET "/cleanup/system" [?refresh=1]: [SystemCleanItem], the kept scan of
//     the caches and SDK parts outside the project folders; computed on the
//     first request and again after "refresh=1" (only that value) or a
//     deletion.
//   POST "/cleanup/system/delete" {"ids": [text]}: {"errors": [text]}. Refused
//     with 409 „In der Warteschlange läuft etwas." while the build queue has
//     an entry, and with 409 „Die Suche ist veraltet – bitte neu suchen."
//     when not every id (duplicates once) names an item of the finished scan;
//     both before anything is deleted. While the deletion runs the queue
//     starts nothing, so a build enqueued meanwhile waits for its end. Then
//     the kept scan is dropped and "cleanup/system" is published.
//
// The state container, the router and the hub must outlive the routes' use.
void registerSystemCleanupRoutes(ApiRouter& router, BackendState& state, EventHub& hub);

}  // namespace anvilo
