/*
 * Turns each kind of work into a job for the build queue and reacts when a run ends. Preset builds
 * are checked and completed first, then go through start(), while command lists, repairs and
 * clean-ups share enqueueCommandJob and uploads build their own job. The queue reports back
 * through onRunUpdate and onRunFinished, and the latter may queue follow-up clean-ups and uploads,
 * so finished runs can feed the queue again. Code that waits holds a weak copy of the lifetime
 * token and tests it before using the state container after the wait.
 */
#include "services/build_starter.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>
#include <utility>

#include "api/api.h"
#include "core/on_pool.h"
#include "core/spawn.h"
#include "core/strings.h"
#include "core/text_paths.h"
#include "core/uuid.h"
#include "models/build_number.h"
#include "services/build_queue.h"
#include "services/pubspec_service.h"
#include "state/backend_state.h"

namespace anvilo {

namespace asio = boost::asio;

namespace {

// The error_code overload makes a missing or unreadable path come back as false instead of
// throwing, so the caller can answer with a reason.
bool folderExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(expandTilde(path), error);
}

}  // namespace

// Everything is taken by value because the coroutine suspends and may outlive the caller's
// objects. The cheap checks come first, so an incomplete preset or a missing folder is answered
// without any wait.
asio::awaitable<PresetStart> BuildStarter::enqueuePreset(Project project, BuildPreset preset,
                                                         std::optional<std::string> buildName,
                                                         std::optional<int64_t> buildNumber,
                                                         std::optional<std::string> runId,
                                                         bool clean, bool uploadAfter) {
  std::vector<ConfigIssue> issues =
      state_.editorValidation().validatePreset(preset, project.path, project.presets);
  // Only the first error is reported; issues that are not errors do not stop the build.
  for (const ConfigIssue& issue : issues) {
    if (issue.isError()) co_return PresetStart{.skipped = "Preset unvollständig: " + issue.message};
  }
  if (!folderExists(project.path)) {
    co_return PresetStart{.skipped = "Projektordner fehlt: " + project.path};
  }

  if (storeTargetOf(preset.platform)) {
    // The lookup feeds the last-upload figures of the build number; a slow or
    // failing store must not hold the build up.
    using namespace asio::experimental::awaitable_operators;
    // The weak copy lives in the coroutine frame, so it can still be asked after the wait even
    // when the starter itself is gone.
    std::weak_ptr<bool> alive = alive_;
    asio::steady_timer timer(co_await asio::this_coro::executor, state_.storeLookupWait());
    try {
      // Whichever side succeeds first cancels the other, so the wait lasts at most about
      // storeLookupWait(). A lookup that throws is swallowed, and the build number is then worked
      // out from whatever uploads are already known.
      co_await (state_.storeLookup(project.id) || timer.async_wait(asio::use_awaitable));
    } catch (...) {
    }
    if (alive.expired()) throw ApiException(500, "Anvilo wird beendet.", "internal");
  }

  // The customer's file may be anything; it is read on the pool, and one
  // above the size limit refuses the start.
  auto readVersion = [folder = std::filesystem::path(expandTilde(project.path))] {
    return PubspecService::readVersion(folder);
  };
  PubspecVersion version = co_await onPool(state_.blockingExecutor(), std::move(readVersion));
  // A number from the caller wins. The suggestion is made only now because it needs both the
  // pubspec's number and the upload figures the lookup may just have refreshed.
  if (!buildNumber) buildNumber = suggestBuildNumber(preset, project, version.buildNumber);
  // An empty run id counts as none and gets a fresh UUID; for the build name only a missing value
  // is replaced, by the pubspec's.
  if (!runId || runId->empty()) runId = newUuidV4();
  if (!buildName) buildName = version.name;

  BuildRequest request = BuildRequest::forPreset({
      .runId = *runId,
      .project = project,
      .preset = preset,
      .settings = state_.currentSettings(),
      .buildName = buildName,
      .buildNumber = buildNumber,
      .artifactRoot = state_.currentConfig().artifactRoot,
  });
  // The clean step goes in front of the preset's own steps. When the preset already lists one, it
  // keeps its place and is not doubled.
  if (clean && std::find(request.preSteps.begin(), request.preSteps.end(), PreStep::clean) ==
                   request.preSteps.end()) {
    request.preSteps.insert(request.preSteps.begin(), PreStep::clean);
  }
  BuildRun run = start(std::move(request));
  // The mark is set only once start() has returned, so a refused run id leaves none behind.
  // autoUploadWhileAlive takes it out again when the run has ended.
  if (uploadAfter) state_.forcedUploadRunIds().insert(run.id);
  co_return PresetStart{.run = std::move(run)};
}

// Both refusals come before the job is built, so a rejected request leaves the history and the
// queue as they were.
BuildRun BuildStarter::start(BuildRequest request) {
  // The run id names the run's log file, temporary folder and history entry;
  // reusing one would overwrite another run's traces.
  if (!isPlainRunId(request.runId)) {
    throw ApiException::badRequest("Ungültige Lauf-ID „" + request.runId + "\".");
  }
  // This covers the runs known to the history; enqueue() itself refuses an id that is still
  // waiting or running.
  if (state_.runs().runById(request.runId)) {
    throw ApiException::conflict("Lauf " + request.runId + " gibt es schon.");
  }
  auto job = std::make_shared<BuildJob>(std::move(request), state_.buildServices());
  return state_.buildQueue().enqueue(std::move(job));
}

// Gathers the three figures that proposedBuildNumber weighs: the pubspec's number, that of the
// preset's last successful run and that of the last upload to the matching store. Each may be
// missing, and for a platform without a store the upload figure always is.
std::optional<int64_t> BuildStarter::suggestBuildNumber(
    const BuildPreset& preset, const Project& project, std::optional<int64_t> pubspecNumber) const {
  std::optional<StoreTarget> store = storeTargetOf(preset.platform);
  std::optional<int64_t> last;
  if (SharedRun run = state_.runs().lastSuccessful(project.id, preset.id)) last = run->buildNumber;
  std::optional<int64_t> uploaded;
  if (store) {
    std::map<StoreTarget, LastUpload> uploads = state_.lastUploads(project.id);
    if (auto found = uploads.find(*store); found != uploads.end()) {
      uploaded = found->second.buildNumber;
    }
  }
  return proposedBuildNumber(preset, pubspecNumber, last, uploaded);
}

// Command lists, repairs and clean-ups all pass through here. The run id is always newly made, so
// start() with its checks of a caller's id is not needed.
BuildRun BuildStarter::enqueueCommandJob(std::string label, std::string presetName,
                                         std::vector<CommandStep> steps, const Project& project,
                                         RunKind kind, std::optional<std::string> relatedRunId) {
  CommandJob::Spec spec{
      .runId = newUuidV4(),
      .project = project,
      .settings = state_.currentSettings(),
      .kind = kind,
      .label = std::move(label),
      .presetName = std::move(presetName),
      .steps = std::move(steps),
      .relatedRunId = std::move(relatedRunId),
  };
  return state_.buildQueue().enqueue(std::make_shared<CommandJob>(std::move(spec), state_.paths()));
}

// Such a run counts as a fix and has no related run. In onRunFinished it therefore neither drops
// the project's space figures nor leads to an automatic upload, which asks for a successful build.
BuildRun BuildStarter::enqueueCommands(std::vector<CommandStep> steps, std::string label,
                                       std::string presetName, const Project& project) {
  return enqueueCommandJob(std::move(label), std::move(presetName), std::move(steps), project,
                           RunKind::fix, std::nullopt);
}

std::optional<BuildRun> BuildStarter::enqueueFix(const Diagnosis& diagnosis,
                                                 const FixOption& option, const Project& project,
                                                 const std::optional<BuildRun>& failedRun) {
  if (!option.isRunnable()) return std::nullopt;
  std::optional<std::string> related;
  if (failedRun) related = failedRun->id;
  return enqueueCommandJob("Reparatur · " + diagnosis.failure.title, option.label, option.commands,
                           project, RunKind::fix, std::move(related));
}

// Given afterBuild, the run is labelled automatic and linked to that build; without it, the same
// commands run as a manual clean-up.
std::optional<BuildRun> BuildStarter::enqueueClean(const Project& project,
                                                   const std::set<std::string>& targets,
                                                   const std::optional<BuildRun>& afterBuild) {
  if (targets.empty()) return std::nullopt;
  std::vector<CommandStep> steps = state_.maintenance().cleanCommands(targets, project);
  if (steps.empty()) return std::nullopt;
  const bool automatic = afterBuild.has_value();
  // The label counts the targets asked for, not the commands made from them: three targets that
  // yield two commands still read "(3 Ordner)".
  const std::string count = std::to_string(targets.size());
  std::string label =
      std::string(automatic ? "Automatisch aufräumen" : "Aufräumen") + " · " + project.name;
  std::string presetName = automatic ? "Aufräumen nach Build (" + count + " Ordner)"
                                     : "Aufräumen (" + count + " Ordner)";
  std::optional<std::string> related;
  if (afterBuild) related = afterBuild->id;
  return enqueueCommandJob(std::move(label), std::move(presetName), std::move(steps), project,
                           RunKind::clean, std::move(related));
}

std::optional<BuildRun> BuildStarter::enqueueUpload(
    const Artifact& artifact, const Project& project, const std::optional<BuildRun>& sourceRun,
    bool automatic, std::optional<int64_t> buildNumber, std::optional<std::string> releaseNotes) {
  // A number passed in goes to the plan as it is; only without one does the source run's number
  // stand in.
  if (!buildNumber && sourceRun) buildNumber = sourceRun->buildNumber;
  std::optional<std::string> versionName;
  std::optional<std::string> gitCommit;
  if (sourceRun) {
    versionName = sourceRun->versionName;
    gitCommit = sourceRun->gitCommit;
  }
  std::optional<UploadPlan> plan = state_.uploads().planFor(artifact, project, releaseNotes,
                                                            buildNumber, versionName, gitCommit);
  if (!plan) return std::nullopt;

  // The id is made here because both the job and the pending history record must carry the same
  // one.
  std::string runId = newUuidV4();
  UploadJobSpec spec{
      .runId = runId,
      .project = project,
      .settings = state_.currentSettings(),
      .label = std::string(automatic ? "Auto-Upload" : "Upload") + " · " + plan->channel,
      .plan = *plan,
      .presetName = "Upload → " + plan->channel,
  };
  if (sourceRun) {
    // This link lets onRunFinished mark the source build as uploaded once the upload succeeds.
    spec.relatedRunId = sourceRun->id;
    spec.versionName = sourceRun->versionName;
    spec.buildNumber = sourceRun->buildNumber;
    spec.presetId = sourceRun->presetId;
  }
  std::shared_ptr<const QueueJob> job = state_.uploads().makeUploadJob(std::move(spec));
  if (!job) return std::nullopt;

  // The pending record must be in place before the job is queued, since the upload history handles
  // the finished run by this id. It is added only after the job exists, so a null job leaves no
  // record. Blank release notes are stored as none.
  if (std::optional<StoreTarget> store = storeTargetForArtifact(artifact.type)) {
    std::optional<std::string> notes;
    if (releaseNotes && !isBlank(*releaseNotes)) notes = std::string(trim(*releaseNotes));
    state_.uploadHistory().addPendingUpload(runId, PendingUpload{plan->channel, notes, *store});
  }
  return state_.buildQueue().enqueue(std::move(job));
}

std::optional<BuildRun> BuildStarter::autoCleanAfter(const BuildRun& run, const Project& project) {
  const AppSettings& settings = state_.currentSettings();
  bool queued = state_.buildQueue().hasQueuedForPath(project.path);
  if (state_.maintenance().autoCleanBlocker(queued, run, settings)) return std::nullopt;
  // The set drops targets listed twice in the settings, which also keeps the folder count in the
  // label right.
  std::set<std::string> targets(settings.autoCleanTargets.begin(), settings.autoCleanTargets.end());
  return enqueueClean(project, targets, run);
}

asio::awaitable<std::vector<BuildRun>> BuildStarter::autoUploadWhileAlive(std::weak_ptr<bool> alive,
                                                                          BuildRun run,
                                                                          Project project) {
  std::vector<BuildRun> started;
  if (alive.expired()) co_return started;
  // The mark is taken out before any other check, so it is used up even when the run failed or the
  // project uploads automatically anyway. A run without the mark and without autoUpload stops at
  // the next line.
  bool forced = state_.forcedUploadRunIds().erase(run.id) > 0;
  if (!project.uploadConfig.autoUpload && !forced) co_return started;
  if (run.kind != RunKind::build || run.status != RunStatus::success) co_return started;

  std::vector<std::pair<StoreTarget, Artifact>> picked =
      state_.uploads().pickAutoUploads(run.artifacts, project);
  if (picked.empty()) co_return started;

  std::set<StoreSecret> stored = co_await state_.storedSecrets(project.id);
  if (alive.expired()) co_return started;
  // The shared pointer keeps the hooks alive across the following wait, whatever becomes of the
  // starter meanwhile.
  std::shared_ptr<StoreUploadHooks> hooks = state_.uploadHooks();
  std::optional<SigningIdentities> identities = co_await hooks->signingIdentitiesFor(project);
  if (alive.expired()) co_return started;
  // Read after both waits, so that an upload recorded in the meantime still counts in the conflict
  // check.
  std::map<StoreTarget, LastUpload> lastUploads = state_.lastUploads(project.id);

  std::vector<std::string> notes;
  // Each store is decided on its own: a version conflict or a validation error adds a note and
  // skips that store, while the others still get their upload. With two picks and one conflict,
  // one run is started and one warning is written.
  for (const auto& [store, artifact] : picked) {
    const std::string storeLabel(label(store));
    std::vector<LastUpload> last;
    if (auto found = lastUploads.find(store); found != lastUploads.end()) {
      last.push_back(found->second);
    }
    if (VersionConflict::check(run.buildNumber, last, run.versionName)) {
      notes.push_back("Auto-Upload nach " + storeLabel + " übersprungen: Build-Nr. " +
                      std::to_string(*run.buildNumber) + " liegt dort schon (zuletzt " +
                      last.front().versionLabel() + ").");
      continue;
    }
    std::optional<ConfigIssue> firstError;
    for (ConfigIssue& issue : state_.uploads().validate(artifact, project, identities, stored)) {
      if (issue.isError()) {
        firstError = std::move(issue);
        break;
      }
    }
    if (firstError) {
      notes.push_back("Auto-Upload nach " + storeLabel + " übersprungen: " + firstError->message);
      continue;
    }
    if (auto upload = enqueueUpload(artifact, project, run, true)) started.push_back(*upload);
  }

  if (!notes.empty()) {
    // The history may hold a newer state of the run after the waits, so the notes are appended to
    // that one; writing back the passed copy would undo changes made since. The copy serves only
    // when the history no longer has the run.
    SharedRun current = state_.runs().runById(run.id);
    BuildRun updated = current ? *current : run;
    updated.warnings.insert(updated.warnings.end(), notes.begin(), notes.end());
    state_.runs().upsert(std::move(updated));
  }
  co_return started;
}

void BuildStarter::onRunUpdate(const BuildRun& run) { state_.runs().upsert(run); }

void BuildStarter::onRunFinished(const BuildRun& run) {
  // Nothing here may disturb the queue, which goes on with its next entry
  // right after this returns: a failing step is logged and the rest runs.
  auto guarded = [&run](std::string_view step, auto&& action) {
    try {
      action();
    } catch (...) {
      logUnexpected(std::string(step) + " nach Lauf " + run.id, std::current_exception());
    }
  };
  guarded("Benachrichtigung", [&] {
    if (state_.currentSettings().notifyOnFinish) state_.notifications().notifyFinished(run);
  });
  guarded("Speichern der Läufe", [&] { state_.runs().saveNow(); });
  // Only upload runs touch the upload history. A successful one also marks its source build, if it
  // has one.
  if (run.kind == RunKind::upload) {
    guarded("Upload-Verlauf", [&] {
      spawnLogged(state_.executor(), state_.uploadHistory().onRunFinished(run),
                  "Upload-Verlauf nach Lauf " + run.id);
      if (run.status == RunStatus::success && run.relatedRunId) {
        state_.runs().markUploaded(*run.relatedRunId);
      }
    });
  }

  // The steps above need only the run; those below need its project and are left out when it no
  // longer exists.
  std::optional<Project> project = state_.projectById(run.projectId);
  if (!project) return;
  if (run.kind == RunKind::build || run.kind == RunKind::clean) {
    guarded("Speicherplatz", [&] { state_.dropProjectSpace(project->path); });
  }
  guarded("Automatisches Aufräumen", [&] { autoCleanAfter(run, *project); });
  guarded("Auto-Upload", [&] {
    // The coroutine gets its own copies of run and project, because it goes on after this callback
    // has returned.
    spawnLogged(state_.executor(), autoUploadAfter(run, *project),
                "Auto-Upload nach Lauf " + run.id);
  });
}

}  // namespace anvilo
