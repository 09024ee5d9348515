#pragma once

#include "server/routes/draft_table.h"

namespace anvilo {

class ApiRouter;
class BackendState;
class EventHub;

// The store routes, in this order (the router's matching order); ":id" is a
// project id:
//
//   GET  "/projects/:id/store-secrets": StoreSecretsStatus, the kinds the
//        keychain holds with the service account's e-mail and the update
//        key's public half where they parse;
//   POST "/projects/:id/store-secrets/inspect" {"secret", "path"}:
//        SecretFileInfo of a picked key file, whose value the backend keeps as
//        a draft;
//   POST "/projects/:id/store-secrets/sparkle-key": a new update-signing key
//        as a draft, {"draft", "sparklePublicKey"};
//   POST "/projects/:id/store-secrets/test" {"secret", "input"?, "params"?}:
//        {"ok", "message"} of a live test with the input's value (a draft or
//        a literal value), else the keychain's;
//   POST "/projects/:id/store-secrets/save" {"remove"?, "write"?}: removals
//        first, then the writes in order until the first failure; {"error"}
//        with "<label> ließ sich nicht speichern: <reason>" or null;
//   POST "/uploads/check" {"project", "artifact"}: UploadCheck;
//   POST "/uploads/asc-key-file" {"keyId"}: {"path"} of the key file or null;
//   POST "/uploads/release-notes" {"projectId", "sourceRunId"?,
//        "artifactType", "versionLabel"?}: ReleaseNotesSuggestion of the
//        commits since the last upload to the artifact's store, written by the
//        AI service with the stored key and booked in the usage ledger; 404
//        for an unknown project or run, 400 for an artifact without a store,
//        422 with code "ai" and the message for a missing key, a reached
//        budget, no commits and the AI service's failures;
//   POST "/macos/has-sparkle" {"projectPath"}: {"hasSparkle"};
//   POST "/macos/sparkle-plist" {"projectPath", "feedUrl", "publicKey"}:
//        {"error"} (null when written);
//   POST "/uploads/key-file-exists" {"path"}: {"exists"}, a regular file at
//        the path with "~" expanded.
//
// The secret routes name a kind by its key; an unknown one answers 400
// „Unbekannte Zugangsdaten.". Credential problems are data with status 200.
//
// The module keeps the drafts (DraftTable, with `drafts` as its bounds and
// clock): values read from key files or generated, held in memory under a
// random id of 16 hex digits, bound to a project and a kind; only the id ever
// leaves the backend, and a draft ends when a save stores it, when it expires
// or when newer ones push it out. Values are never logged and never put into
// an answer or error text. Every save publishes the invalidation "secrets/<projectId>", also
// when it fails. Files and the property list are read on the state's
// blocking executor. The state container, the hub and the router must
// outlive the routes' use.
void registerStoresRoutes(ApiRouter& router, BackendState& state, EventHub& hub,
                          DraftTable::Options drafts = {});

}  // namespace anvilo
