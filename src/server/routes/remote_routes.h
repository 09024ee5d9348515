#pragma once

namespace anvilo {

class ApiRouter;
class RemoteAccess;

// The remote-access settings over the API; every answer is the
// RemoteAccessState JSON after the operation:
//
//   GET  "/remote-access"
//   PUT  "/remote-access" RemoteAccessConfig JSON (the whole configuration: a
//        missing member takes its default), plus "currentPassword" (string),
//        which a browser must give; a restart of the server that the browser
//        talks to happens shortly after the answer
//   PUT  "/remote-access/password" {"password", "currentPassword"?}: the
//        browser must give the current one
//   POST "/remote-access/logout-all": ends every browser session
//
// Wrong current passwords answer 403 "wrong_password" late and count toward
// the address's limit of failed logins (429 "rate_limited"). Registered first
// of all route modules. The remote access must outlive the router.
void registerRemoteRoutes(ApiRouter& router, RemoteAccess& access);

}  // namespace anvilo
