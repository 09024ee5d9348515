#pragma once

#include <QCoroTask>
#include <optional>
#include <string>

#include "client/api_client.h"
#include "models/artifact.h"
#include "models/build_run.h"
#include "models/project.h"
#include "models/upload_plan.h"
#include "models/upload_record.h"

namespace anvilo::client {

// The upload routes of the backend: the check and plan of an artifact's
// upload, the App Store Connect key-file lookup, whether a key file is there,
// and the release-notes suggestion. Holds only the client, which must outlive
// it. Failures reach the caller as ApiException; an answer of the wrong shape
// as std::invalid_argument. UI thread only.
class UploadApi {
 public:
  explicit UploadApi(ApiClient& api) : api_(api) {}

  // POST "/uploads/check" with {"artifact", "project"}: the project is sent
  // as the caller holds it (the backend plans with that record, also an
  // unsaved one) and the backend adds the keychain's state.
  QCoro::Task<UploadCheck> check(Artifact artifact, Project project) const;
  // Only the plan of check(); none when no upload way fits the artifact.
  QCoro::Task<std::optional<UploadPlanInfo>> planFor(Artifact artifact, Project project) const;
  // POST "/uploads/key-file-exists" with {"path"} ("~" allowed): true only
  // when the answer's "exists" is the boolean true.
  QCoro::Task<bool> keyFileExists(std::string path) const;
  // POST "/uploads/asc-key-file" with {"keyId"}: the path of the first
  // "AuthKey_<keyId>.p8" found, none when none is (a missing or null "path").
  QCoro::Task<std::optional<std::string>> findAscKeyFile(std::string keyId) const;
  // POST "/uploads/release-notes" with {"projectId", "artifactType",
  // "sourceRunId" (with a source run), "versionLabel" (when given)}. The AI
  // call takes seconds; a refusal (no key, over budget) is an ApiException
  // with the backend's text.
  QCoro::Task<ReleaseNotesSuggestion> suggestReleaseNotes(
      Artifact artifact, Project project, std::optional<BuildRun> sourceRun,
      std::optional<std::string> versionLabel) const;

 private:
  ApiClient& api_;
};

}  // namespace anvilo::client
