#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date_time.h"
#include "core/json_utils.h"
#include "core/result.h"
#include "core/service_origins.h"
#include "models/enums.h"

namespace anvilo {

// The state of a cloud build as the Codemagic service reports it.
enum class CodemagicBuildStatus {
  queued,
  preparing,
  fetching,
  building,
  testing,
  publishing,
  finishing,
  finished,
  warning,
  failed,
  timeout,
  canceled,
  skipped,
  unknown
};

template <>
struct EnumTraits<CodemagicBuildStatus> {
  static constexpr std::string_view name = "CodemagicBuildStatus";
  static constexpr CodemagicBuildStatus fallback = CodemagicBuildStatus::unknown;
  static constexpr std::array<EnumMember<CodemagicBuildStatus>, 14> members{{
      {CodemagicBuildStatus::queued, "queued", "wartet"},
      {CodemagicBuildStatus::preparing, "preparing", "bereitet vor"},
      {CodemagicBuildStatus::fetching, "fetching", "lädt Quellen"},
      {CodemagicBuildStatus::building, "building", "baut"},
      {CodemagicBuildStatus::testing, "testing", "testet"},
      {CodemagicBuildStatus::publishing, "publishing", "veröffentlicht"},
      {CodemagicBuildStatus::finishing, "finishing", "schließt ab"},
      {CodemagicBuildStatus::finished, "finished", "erfolgreich"},
      {CodemagicBuildStatus::warning, "warning", "mit Warnungen"},
      {CodemagicBuildStatus::failed, "failed", "fehlgeschlagen"},
      {CodemagicBuildStatus::timeout, "timeout", "Zeitüberschreitung"},
      {CodemagicBuildStatus::canceled, "canceled", "abgebrochen"},
      {CodemagicBuildStatus::skipped, "skipped", "übersprungen"},
      {CodemagicBuildStatus::unknown, "unknown", "unbekannt"},
  }};
};

// The build is still queued or running.
bool isActive(CodemagicBuildStatus status);
// The build ended in failure or ran out of time.
bool isFailure(CodemagicBuildStatus status);

// What went wrong in the Codemagic client. Travels by member name; the labels
// are the names too, since these kinds are never shown as such.
enum class CodemagicErrorKind { noToken, unauthorized, notFound, network, server, invalid };

template <>
struct EnumTraits<CodemagicErrorKind> {
  static constexpr std::string_view name = "CodemagicErrorKind";
  static constexpr CodemagicErrorKind fallback = CodemagicErrorKind::invalid;
  static constexpr std::array<EnumMember<CodemagicErrorKind>, 6> members{{
      {CodemagicErrorKind::noToken, "noToken", "noToken"},
      {CodemagicErrorKind::unauthorized, "unauthorized", "unauthorized"},
      {CodemagicErrorKind::notFound, "notFound", "notFound"},
      {CodemagicErrorKind::network, "network", "network"},
      {CodemagicErrorKind::server, "server", "server"},
      {CodemagicErrorKind::invalid, "invalid", "invalid"},
  }};
};

// One step of a cloud build, possibly with sub-steps.
struct CodemagicBuildAction {
  std::optional<std::string> id;
  std::string name = "Schritt";
  std::optional<std::string> status;
  std::optional<std::string> type;
  std::optional<std::string> logUrl;
  std::optional<TimePoint> startedAt;
  std::optional<TimePoint> finishedAt;
  std::optional<std::string> command;
  std::vector<CodemagicBuildAction> subactions;

  // A step without name is named by its command's first line, else its type.
  static CodemagicBuildAction fromJson(const Json& json);
  Json toJson() const;

  // The step failed or ran out of time.
  bool isFailed() const;

  bool operator==(const CodemagicBuildAction&) const = default;
};

struct CodemagicArtefact {
  std::string name = "Artefakt";
  std::string url;
  std::optional<std::string> type;
  std::optional<int64_t> size;  // bytes
  std::optional<std::string> versionName;

  static CodemagicArtefact fromJson(const Json& json);
  Json toJson() const;

  bool operator==(const CodemagicArtefact&) const = default;
};

// A cloud build. Reads both the service's JSON and our own.
struct CodemagicBuild {
  std::string id;
  std::string appId;
  CodemagicBuildStatus status = CodemagicBuildStatus::unknown;
  std::optional<std::string> workflowId;
  std::optional<std::string> branch;
  std::optional<std::string> tag;
  std::optional<int64_t> index;  // the build's running number in the app
  std::optional<std::string> message;
  std::optional<std::string> commitHash;
  std::optional<std::string> commitMessage;
  std::optional<std::string> startedBy;
  std::optional<TimePoint> createdAt;
  std::optional<TimePoint> startedAt;
  std::optional<TimePoint> finishedAt;
  std::vector<CodemagicBuildAction> buildActions;
  std::vector<CodemagicArtefact> artefacts;
  std::vector<std::string> labels;

  static CodemagicBuild fromJson(const Json& json);
  Json toJson() const;
  // The compact form handed to the MCP tools.
  Json toSummaryJson(const ServiceOrigins& origins = {}) const;

  // Time from start to end (or to `now` while it runs); nothing before it started.
  std::optional<std::chrono::milliseconds> duration(
      TimePoint now = std::chrono::system_clock::now()) const;
  // "Tag <tag>", else the branch, else "?".
  std::string refLabel() const;
  // The build's page in the Codemagic web interface.
  std::string webUrl(const ServiceOrigins& origins = {}) const;
  // The failed steps and their failed direct sub-steps, in order.
  std::vector<CodemagicBuildAction> failedActions() const;

  bool operator==(const CodemagicBuild&) const = default;
};

struct CodemagicApp {
  std::string id;
  std::string appName = "?";
  std::vector<std::string> branches;
  std::optional<std::string> repositoryUrl;
  std::optional<std::string> lastBuildId;

  static CodemagicApp fromJson(const Json& json);
  Json toJson() const;

  bool operator==(const CodemagicApp&) const = default;
};

// A project's link to its Codemagic app (the project record's "codemagic").
struct CodemagicLink {
  std::string appId;  // trimmed, never blank
  std::optional<std::string> appName;
  // "codemagic.yaml" of the project, absolute or relative to the project
  // folder; when set, no search for the file takes place.
  std::optional<std::string> yamlPath;
  std::optional<std::string> defaultWorkflowId;

  // Nothing unless the value is an object with a non-blank "appId".
  static std::optional<CodemagicLink> fromJson(const Json& json);
  Json toJson() const;

  bool operator==(const CodemagicLink&) const = default;
};

// The pre-flight check before a build start.
struct StartBuildCheck {
  std::optional<std::string> blocker;  // German reason that forbids the start
  std::vector<std::string> warnings;

  static StartBuildCheck fromJson(const Json& json);
  Json toJson() const;

  bool operator==(const StartBuildCheck&) const = default;
};

// The failure of the Codemagic client and service.
struct CodemagicError {
  CodemagicErrorKind kind = CodemagicErrorKind::invalid;
  std::string message = "Unbekannter Fehler";  // German, for the user
  std::optional<int64_t> statusCode;           // HTTP status of the service's answer

  static CodemagicError fromJson(const Json& json);
  Json toJson() const;
  // "CodemagicError(notFound 404): <message>", for logs.
  std::string toString() const;

  bool operator==(const CodemagicError&) const = default;
};

// The API envelope of a Codemagic result: {"ok": value} or {"error": {...}}.
template <typename T, typename Encode>
Json codemagicResultToJson(const Result<T, CodemagicError>& result, Encode encode) {
  if (result.isOk()) return Json{{"ok", Json(encode(result.value()))}};
  return Json{{"error", result.error().toJson()}};
}

template <typename T>
Json codemagicResultToJson(const Result<T, CodemagicError>& result) {
  return codemagicResultToJson(result, [](const T& value) { return Json(value); });
}

// Reads the envelope leniently: only an object under "error" makes a failure;
// anything else is a success decoded from "ok" (null when missing).
template <typename T, typename Decode>
Result<T, CodemagicError> codemagicResultFromJson(const Json& json, Decode decode) {
  const Json& error = jsonAt(json, "error");
  if (error.is_object()) return Err<CodemagicError>{CodemagicError::fromJson(error)};
  return Ok<T>{T(decode(jsonAt(json, "ok")))};
}

// The address a GitHub webhook calls to start builds of the app.
std::string codemagicWebhookUrl(std::string_view appId, const ServiceOrigins& origins = {});
// The GitHub page on which a user adds such a webhook by hand.
std::string githubWebhookSettingsUrl(std::string_view owner, std::string_view name,
                                     const ServiceOrigins& origins = {});

// The comparable form of a repository address: lower case, without scheme,
// user, ".git" and trailing slashes, SSH short form turned into host/path.
std::string normalizeRepoUrl(std::string_view url);

struct GithubRepo {
  std::string owner;
  std::string name;
  bool operator==(const GithubRepo&) const = default;
};

// Owner and name of a GitHub remote in HTTPS or SSH form, in the input's case.
std::optional<GithubRepo> githubRepoFromRemote(std::string_view remote,
                                               const ServiceOrigins& origins = {});

}  // namespace anvilo
