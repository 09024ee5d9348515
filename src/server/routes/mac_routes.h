#pragma once

namespace anvilo {

class ApiRouter;
class BackendState;

// The Mac's side effects over the API, on top of the container's MacosActions,
// notification service and self-update:
//
//   GET  "/mac/info": {"transporterInstalled", "selfUpdateAvailable",
//        "versionLabel" (text or null)}
//   POST "/mac/notify" {"title", "body"} and "/mac/self-update/check": 204 once
//        handed on to the window
//   POST "/mac/reveal", "/mac/open-path", "/mac/open-directory-of",
//        "/mac/console", "/mac/terminal" {"path"}, "/mac/open-url" {"url"},
//        "/mac/open-with" {"app", "path"?}: {"ok": whether "open" succeeded}
//   POST "/mac/transporter" {"path"}: reveals the file, starts Transporter; 204
//
// Keys are read before anything opens (400 when one is missing). A path that
// starts with "-" (which "open" would take for an option) answers 400
// „Ungültiger Pfad „<path>".", and "/mac/open-url" opens only http and https
// addresses with a host, else 400 „Nur http- und https-Adressen lassen sich
// öffnen."; neither starts anything. The state container must outlive the
// router.
void registerMacRoutes(ApiRouter& router, BackendState& state);

}  // namespace anvilo
