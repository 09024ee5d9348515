#pragma once

namespace anvilo {

class ApiRouter;
class BackendState;

// The git state of project folders over the API, on top of the container's
// GitService. Every route is a POST whose body names the folder under "path"
// (a required text, read first; 400 before git runs when it or another
// required key is missing or mistyped):
//
//   "/git/read", "/git/branches", "/git/changes", "/git/sync-status" {"fetch"?},
//   "/git/pull", "/git/push", "/git/commit" {"paths"?, "message", "push"? =
//   true}, "/git/checkout" {"branch"}, "/git/remote-status" {"branch"},
//   "/git/commits-since" {"commit", "ref"? = "HEAD"}, "/git/commits-between"
//   {"from"?, "to"? = "HEAD", "max"? = 50}, "/git/remote-url", "/git/repo-root".
//
// Failures of git itself are answers, not request failures. Each request works
// on its own copy of the service, taken when it starts, so a settings change
// meanwhile does not touch it. The state container must outlive the router.
void registerGitRoutes(ApiRouter& router, BackendState& state);

}  // namespace anvilo
