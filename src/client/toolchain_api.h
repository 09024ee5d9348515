#pragma once

#include <QCoroTask>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/api.h"
#include "client/api_client.h"
#include "client/build_starter.h"
#include "models/build_run.h"
#include "models/cleanup_candidate.h"
#include "models/command_step.h"
#include "models/project.h"
#include "models/system_cleanup.h"
#include "models/toolchain.h"

namespace anvilo::client {

// The failure of a toolchain or clean-up request as the screens see it: the
// message of the backend's error answer and nothing else, so that a screen
// writing it into a sentence shows the backend's German text. The status is
// kept for callers that tell a refusal from a failure.
class ToolchainApiError : public std::exception {
 public:
  explicit ToolchainApiError(std::string message, int statusCode = 0)
      : message_(std::move(message)), statusCode_(statusCode) {}

  const std::string& message() const { return message_; }
  int statusCode() const { return statusCode_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
  int statusCode_;
};

// Awaits the request; an ApiException comes out as a ToolchainApiError with
// the same message, any other failure unchanged.
template <typename T>
QCoro::Task<T> asToolchainErrors(QCoro::Task<T> request) {
  std::optional<ToolchainApiError> failure;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(request);
      co_return;
    } else {
      T value = co_await std::move(request);
      co_return value;
    }
  } catch (const ApiException& error) {
    failure.emplace(error.message(), error.statusCode());
  }
  throw *failure;
}

// The lists of findings that came with fetched toolchains and environments,
// by the very object they came with. An entry holds its object only weakly:
// it goes (at the next registration) once nothing else holds the object, and
// an object made elsewhere, even an equal one, has none. UI thread only.
class FindingsTable {
 public:
  void remember(const std::shared_ptr<const void>& object, std::vector<CompatFinding> findings);
  // The list kept for the object at that address while it lives; none for
  // any other object.
  const std::vector<CompatFinding>* find(const void* object) const;
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::weak_ptr<const void> object;
    std::vector<CompatFinding> findings;
  };
  std::map<const void*, Entry> entries_;
};

// The UI side's compatibility rules: they compute nothing but hand out the
// findings the backend attached to the fetched toolchain and environment,
// write edits through the backend and queue command fixes as a command job.
// `api`, `starter` and `findings` outlive it. UI thread only.
class ToolchainCompat {
 public:
  ToolchainCompat(ApiClient& api, BuildStarter& starter, const FindingsTable& findings)
      : api_(api), starter_(starter), findings_(findings) {}

  // With an environment that came with a findings list (an empty one too):
  // that list; else the list that came with the toolchain; else none.
  // Both objects must be the fetched ones (the client's toolchain families
  // hand them out); copies have no findings.
  std::vector<CompatFinding> evaluate(const ProjectToolchain& toolchain,
                                      const ToolchainEnvironment* environment = nullptr) const;

  // POST "/toolchain/apply-edits" with {"edits"}: the paths of the files the
  // backend wrote (a "changed" that is no list gives none, entries that are
  // no texts are dropped); empty when no line still read as its "before".
  // A refused or failed request throws ToolchainApiError.
  QCoro::Task<std::vector<std::string>> apply(const std::vector<MigrationEdit>& edits) const;

  // Queues the commands of a command fix, in order, as one command job of
  // the project: label "Versions-Check · <finding title>", the fix's label
  // as preset name (POST "/builds/commands"). Throws ToolchainApiError when
  // refused, std::invalid_argument (before anything is sent) for an edit
  // fix.
  QCoro::Task<BuildRun> enqueueCommandFix(const CompatFix& fix, const CompatFinding& finding,
                                          const Project& project) const;

 private:
  ApiClient& api_;
  BuildStarter& starter_;
  const FindingsTable& findings_;
};

// The UI side's tool service: the stop of the Gradle daemons (the report
// comes through the client's report family). `api` outlives it.
class ToolchainService {
 public:
  explicit ToolchainService(ApiClient& api) : api_(api) {}

  // POST "/toolchain/gradle-daemons/stop" with {"projectPath"} (the key left
  // out without a folder): the answer's "output", "" when it has none.
  // Throws ToolchainApiError.
  QCoro::Task<std::string> stopGradleDaemons(std::optional<std::string> projectPath) const;

 private:
  ApiClient& api_;
};

// The UI side's SDK migration: it only forwards the edits of a plan to the
// backend (through ToolchainCompat::apply, same answer and failures).
class AndroidSdkMigration {
 public:
  explicit AndroidSdkMigration(const ToolchainCompat& compat) : compat_(compat) {}

  QCoro::Task<std::vector<std::string>> apply(const std::vector<MigrationEdit>& edits) const;

 private:
  const ToolchainCompat& compat_;
};

// The UI side's retention clean-up: the two previews and the deletion over
// the API. `api` outlives it.
class CleanupService {
 public:
  explicit CleanupService(ApiClient& api) : api_(api) {}

  // POST "/cleanup/logs/preview" with {"keepDays"}: the candidates, oldest
  // first. Throws ToolchainApiError.
  QCoro::Task<std::vector<CleanupCandidate>> previewLogs(int keepDays) const;
  // POST "/cleanup/artifacts/preview" with {"keepDays", "keepPerPreset"}
  // (the backend takes the configured artifact root). Throws
  // ToolchainApiError.
  QCoro::Task<std::vector<CleanupCandidate>> previewArtifacts(int keepDays,
                                                              int keepPerPreset) const;
  // POST "/cleanup/delete" with {"candidates"}: the error lines, empty when
  // everything went. A refused or failed request is one line with its
  // message; never throws an API error.
  QCoro::Task<std::vector<std::string>> deleteCandidates(
      const std::vector<CleanupCandidate>& candidates) const;

 private:
  ApiClient& api_;
};

// The UI side's system clean-up: the deletion of chosen scan items (the
// scan comes through the client's scan family). `api` outlives it.
class SystemCleanupService {
 public:
  explicit SystemCleanupService(ApiClient& api) : api_(api) {}

  // POST "/cleanup/system/delete" with {"ids"}: the error lines, empty when
  // everything went. A refused request (the two 409s) or a failed one is one
  // line with its message; never throws an API error.
  QCoro::Task<std::vector<std::string>> deleteItems(
      const std::vector<SystemCleanItem>& items) const;

 private:
  ApiClient& api_;
};

}  // namespace anvilo::client
