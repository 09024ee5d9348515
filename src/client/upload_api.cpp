/*
 * Turns typed upload questions into JSON posts and the answers back into typed results. Each
 * coroutine builds its request, suspends until the client has the answer, then reads it; planFor
 * goes through check instead of posting itself. Arguments come by value, so they live in the
 * coroutine's frame across the suspension even when the caller's own objects are gone.
 */
#include "client/upload_api.h"

#include <utility>

#include "core/json_utils.h"

namespace anvilo::client {

QCoro::Task<UploadCheck> UploadApi::check(Artifact artifact, Project project) const {
  Json body{{"artifact", artifact.toJson()}, {"project", project.toJson()}};
  QCoro::Task<Json> request = api_.postMap("/uploads/check", std::move(body));
  const Json answer = co_await std::move(request);
  co_return UploadCheck::fromJson(answer);
}

QCoro::Task<std::optional<UploadPlanInfo>> UploadApi::planFor(Artifact artifact,
                                                              Project project) const {
  QCoro::Task<UploadCheck> request = check(std::move(artifact), std::move(project));
  UploadCheck answer = co_await std::move(request);
  co_return std::move(answer.plan);
}

QCoro::Task<bool> UploadApi::keyFileExists(std::string path) const {
  QCoro::Task<Json> request =
      api_.postMap("/uploads/key-file-exists", Json{{"path", std::move(path)}});
  const Json answer = co_await std::move(request);
  // Compared rather than converted: an "exists" of 1 or "true" gives false here, where get<bool>()
  // would throw.
  co_return jsonAt(answer, "exists") == Json(true);
}

QCoro::Task<std::optional<std::string>> UploadApi::findAscKeyFile(std::string keyId) const {
  QCoro::Task<Json> request =
      api_.postMap("/uploads/asc-key-file", Json{{"keyId", std::move(keyId)}});
  const Json answer = co_await std::move(request);
  const Json& path = jsonAt(answer, "path");
  // A present value of another type is a fault of the answer, not "none".
  if (path.is_null()) co_return std::nullopt;
  co_return path.get<std::string>();
}

QCoro::Task<ReleaseNotesSuggestion> UploadApi::suggestReleaseNotes(
    Artifact artifact, Project project, std::optional<BuildRun> sourceRun,
    std::optional<std::string> versionLabel) const {
  Json body = Json::object();
  body["projectId"] = project.id;
  body["artifactType"] = std::string(wire(artifact.type));
  // Optional values are left out rather than sent as null: with neither a run nor a label the body
  // holds just projectId and artifactType.
  if (sourceRun) body["sourceRunId"] = sourceRun->id;
  if (versionLabel) body["versionLabel"] = *versionLabel;
  QCoro::Task<Json> request = api_.postMap("/uploads/release-notes", std::move(body));
  const Json answer = co_await std::move(request);
  co_return ReleaseNotesSuggestion::fromJson(answer);
}

}  // namespace anvilo::client
