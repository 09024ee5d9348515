#pragma once

namespace anvilo {

class ApiRouter;
class BackendState;

// The project settings file "anvilo.json" of a project folder over the API;
// the file work runs on the blocking pool:
//
//   "/project-settings/info"  {"path"}              → {"path": <folder>/anvilo.json, "exists"}
//   "/project-settings/read"  {"path"}              → {"export": <the decoded file, or null>}
//   "/project-settings/write" {"project", "omit"?}  → {"path": <the written file>}
//   "/secret-requirements"    {"project", "omitted"?} → [SecretRequirement, …]
//
// A file that is no project settings file is 422 "format", one that cannot
// be read or written 500 "io", each with its message. The requirement check
// takes the project as sent (also an unsaved one) and asks the keychain. The
// cloud-build routes register these after their own.
void registerProjectSettingsRoutes(ApiRouter& router, BackendState& state);

}  // namespace anvilo
