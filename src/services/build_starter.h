#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "models/artifact.h"
#include "models/build_preset.h"
#include "models/build_request.h"
#include "models/build_run.h"
#include "models/command_step.h"
#include "models/diagnosis.h"
#include "models/project.h"

namespace anvilo {

class BackendState;

// The outcome of a preset build start: the waiting run, or the German reason
// why nothing was queued.
struct PresetStart {
  std::optional<BuildRun> run;
  std::optional<std::string> skipped;
};

// The backend's only entry for work: turns build requests, preset builds,
// command lists, repairs, clean-ups and uploads into queue jobs, and handles
// every finished run (notification, save, upload history, automatic clean-up
// and upload). Keeps no state of its own; reads the state container whenever
// it is called. Lives on the worker's event loop; the container outlives it.
// A coroutine of the starter that is still waiting when the starter goes ends
// without touching anything.
class BuildStarter {
 public:
  explicit BuildStarter(BackendState& state) : state_(state) {}

  // Checks the preset against the editor rules and the project folder, waits
  // a little for the store lookup of store platforms, completes build name,
  // number and run id and queues the build. An incomplete preset or a missing
  // folder is no failure: the answer carries the reason in `skipped`.
  boost::asio::awaitable<PresetStart> enqueuePreset(Project project, BuildPreset preset,
                                                    std::optional<std::string> buildName,
                                                    std::optional<int64_t> buildNumber,
                                                    std::optional<std::string> runId, bool clean,
                                                    bool uploadAfter);
  // Queues the request as a build and answers its waiting run. A run id that
  // is no plain path segment is refused with 400, one already used by a run
  // of the history or the queue with 409.
  BuildRun start(BuildRequest request);
  // The next build number of the preset: one above the last successful build,
  // and above the last upload to the platform's store.
  std::optional<int64_t> suggestBuildNumber(const BuildPreset& preset, const Project& project,
                                            std::optional<int64_t> pubspecNumber) const;

  BuildRun enqueueCommands(std::vector<CommandStep> steps, std::string label,
                           std::string presetName, const Project& project);
  // Nothing when the option cannot run unattended.
  std::optional<BuildRun> enqueueFix(const Diagnosis& diagnosis, const FixOption& option,
                                     const Project& project,
                                     const std::optional<BuildRun>& failedRun);
  // Nothing when no target is given or none applies to the project.
  std::optional<BuildRun> enqueueClean(const Project& project, const std::set<std::string>& targets,
                                       const std::optional<BuildRun>& afterBuild = std::nullopt);
  // Nothing when the project's upload settings give no way to upload it.
  std::optional<BuildRun> enqueueUpload(const Artifact& artifact, const Project& project,
                                        const std::optional<BuildRun>& sourceRun,
                                        bool automatic = false,
                                        std::optional<int64_t> buildNumber = std::nullopt,
                                        std::optional<std::string> releaseNotes = std::nullopt);

  std::optional<BuildRun> autoCleanAfter(const BuildRun& run, const Project& project);
  boost::asio::awaitable<std::vector<BuildRun>> autoUploadAfter(BuildRun run, Project project) {
    return autoUploadWhileAlive(alive_, std::move(run), std::move(project));
  }

  // The queue's callbacks: every new or changed run, and every final run.
  void onRunUpdate(const BuildRun& run);
  void onRunFinished(const BuildRun& run);

 private:
  BuildRun enqueueCommandJob(std::string label, std::string presetName,
                             std::vector<CommandStep> steps, const Project& project, RunKind kind,
                             std::optional<std::string> relatedRunId);

  // A spawned coroutine may first run after the starter is gone: it gets the
  // lifetime token with its arguments and looks at it before anything else.
  boost::asio::awaitable<std::vector<BuildRun>> autoUploadWhileAlive(std::weak_ptr<bool> alive,
                                                                     BuildRun run, Project project);

  BackendState& state_;
  // Coroutines of the starter outlive a call; after a wait they check this
  // before they touch the state container again.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace anvilo
