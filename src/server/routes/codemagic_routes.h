#pragma once

namespace anvilo {

class ApiRouter;
class BackendState;
class EventHub;

// The cloud-build routes, in this order (the router's matching order), then
// the project settings file and secret-requirement routes:
//
//   GET/PUT/DELETE "/codemagic/token"          the token's source; store; remove
//   GET  "/codemagic/apps", POST "/codemagic/apps"        list; create an app
//   POST "/codemagic/suggest-apps", "/codemagic/app", "/codemagic/default-branch"
//   GET  "/codemagic/projects/:id/builds"
//   POST "/codemagic/check-start", "/codemagic/builds"
//   GET  "/codemagic/builds/:id", "/codemagic/builds/:id/failure-log"
//   POST "/codemagic/builds/:id/cancel"
//   GET  "/codemagic/projects/:id/yaml", POST "/codemagic/projects/:id/yaml/fixes"
//   POST "/codemagic/auto-build/plan", "/codemagic/auto-build/apply", "/codemagic/commit-yaml"
//   GET  "/codemagic/github/available", POST "/codemagic/github/webhook"
//   POST "/codemagic/artefacts/target", "/codemagic/artefacts/download"
//
// Results of the Codemagic service answer 200 with {"ok": value} or
// {"error": {"kind", "message", "statusCode"?}}. Most routes take the whole
// project record under "project" (400 „Feld „project" fehlt." without it);
// the routes under "/codemagic/projects/:id" look the project up instead.
//
// Paths that come from a body are guarded before anything is written: an
// artefact target must stay strictly inside the artifact root (400), a second
// download into a target still loading is 409 „Wird schon geladen.", and a
// codemagic.yaml applied or committed must be a configured project's (400).
// Download progress goes out as "codemagic.download" at most every 100 ms per
// download. The service is read from the state container for every request;
// the container, the hub and the router must outlive the routes' use.
void registerCodemagicRoutes(ApiRouter& router, BackendState& state, EventHub& hub);

}  // namespace anvilo
