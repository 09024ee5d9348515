#pragma once

#include <QCoroTask>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client/api_client.h"
#include "models/artifact.h"
#include "models/build_preset.h"
#include "models/build_request.h"
#include "models/build_run.h"
#include "models/command_step.h"
#include "models/project.h"
#include "models/upload_record.h"

namespace anvilo::client {

// What a preset start gives: the queued run, or no run and the German reason
// why the backend queued nothing.
struct PresetEnqueue {
  std::optional<BuildRun> run;
  std::optional<std::string> skipped;

  bool operator==(const PresetEnqueue&) const = default;
};

// The one way the screens start work in the backend: builds, preset builds,
// uploads, clean-ups and command lists, each one request whose failure
// reaches the caller as ApiException. Holds no state; the client and the two
// sources must outlive it. UI thread only.
class BuildStarter {
 public:
  // The build number of the last successful run of a project's preset, and
  // that of the project's last upload to a store (none when there is none).
  using LastSuccessfulBuildNumber =
      std::function<std::optional<int64_t>(std::string_view projectId, std::string_view presetId)>;
  using LastUploadBuildNumber =
      std::function<std::optional<int64_t>(std::string_view projectId, StoreTarget store)>;

  // A source left empty reads as "none" for every project.
  BuildStarter(ApiClient& api, LastSuccessfulBuildNumber lastSuccessfulBuildNumber = {},
               LastUploadBuildNumber lastUploadBuildNumber = {});

  // The client its requests go through (the repair starters use it too).
  ApiClient& api() const { return api_; }

  // POST "/builds" with the request; the queued run.
  QCoro::Task<BuildRun> start(BuildRequest request);
  // POST "/builds/preset" with {"projectId", "presetId", "clean", "uploadAfter"}.
  QCoro::Task<PresetEnqueue> enqueuePreset(const Project& project, const BuildPreset& preset,
                                           bool clean, bool uploadAfter);
  // POST "/builds/upload" with {"projectId", "artifact", "sourceRunId" (with a
  // source run), "automatic": false, "releaseNotes" (when given)}; none when
  // the backend found no way to upload.
  QCoro::Task<std::optional<BuildRun>> enqueueUpload(const Artifact& artifact,
                                                     const Project& project,
                                                     std::optional<std::string> releaseNotes,
                                                     const std::optional<BuildRun>& sourceRun);
  // POST "/builds/clean" with {"projectId", "targetKeys"}; none when no
  // target applies. No targets: no request, none.
  QCoro::Task<std::optional<BuildRun>> enqueueClean(const Project& project,
                                                    const std::set<std::string>& targetKeys);
  // POST "/builds/commands" with {"projectId", "label", "presetName",
  // "commands": [{"label", "command"}, …]} in the given order.
  QCoro::Task<BuildRun> enqueueCommands(const std::vector<CommandStep>& commands, std::string label,
                                        std::string presetName, const Project& project);

  // The build number to propose for the preset, read from the two sources.
  std::optional<int64_t> suggestBuildNumber(const BuildPreset& preset, const Project& project,
                                            std::optional<int64_t> current) const;
  // The arithmetic: with auto-increment off the current number unchanged;
  // otherwise one above the last successful build, else one above the current
  // number, else none; and then, with an upload build number, at least one
  // above that.
  static std::optional<int64_t> suggestBuildNumber(const BuildPreset& preset,
                                                   std::optional<int64_t> current,
                                                   std::optional<int64_t> lastSuccessfulBuild,
                                                   std::optional<int64_t> uploadBuild);
  // The store a preset's platform uploads to: Google Play for Android, App
  // Store Connect for iOS, the Mac App Store for macOS, none otherwise.
  static std::optional<StoreTarget> storeOf(BuildPlatform platform);

 private:
  ApiClient& api_;
  LastSuccessfulBuildNumber lastSuccessfulBuildNumber_;
  LastUploadBuildNumber lastUploadBuildNumber_;
};

}  // namespace anvilo::client
