/*
 * Turns requests for work into POSTs and their answers into typed results. A method builds its
 * JSON body at once, passes it to the client and hands the pending answer to a small coroutine
 * that unpacks it: the run itself, a run under "run", or such a run with a reason for skipping.
 * Apart from this, the build number suggestion gathers earlier numbers from two optional callbacks
 * and leaves the arithmetic to a model function.
 */
#include "client/build_starter.h"

#include <utility>

#include "api/api.h"
#include "models/build_number.h"

namespace anvilo::client {

namespace {

// The answer's "run" as run; none when it is missing or null.
std::optional<BuildRun> runIn(const Json& answer) {
  const Json& run = jsonAt(answer, "run");
  // Testing for an object, not just against null, makes a text or a list count as no run too.
  if (!run.is_object()) return std::nullopt;
  return BuildRun::fromJson(run);
}

// For routes whose answer is the run itself. There is no "none" here: the caller gets a run or an
// exception.
QCoro::Task<BuildRun> wholeRun(QCoro::Task<Json> request) {
  Json answer = co_await std::move(request);
  co_return BuildRun::fromJson(asJsonMap(answer));
}

// For routes where no run is a normal outcome: {"run": null} gives none, while a failed request
// still throws at the co_await.
QCoro::Task<std::optional<BuildRun>> runOf(QCoro::Task<Json> request) {
  Json answer = co_await std::move(request);
  co_return runIn(answer);
}

QCoro::Task<PresetEnqueue> presetEnqueueOf(QCoro::Task<Json> request) {
  Json answer = co_await std::move(request);
  // The two fields are read independently, and nothing here ensures that exactly one is set. An
  // answer with neither gives an empty result, so callers should not take a missing run as proof
  // of a reason.
  PresetEnqueue result{.run = runIn(answer), .skipped = std::nullopt};
  if (const Json& skipped = jsonAt(answer, "skipped"); skipped.is_string()) {
    result.skipped = skipped.get<std::string>();
  }
  co_return result;
}

// A task that finishes without a request. enqueueClean is a plain function and cannot return
// std::nullopt as a task itself.
QCoro::Task<std::optional<BuildRun>> noRun() { co_return std::nullopt; }

}  // namespace

BuildStarter::BuildStarter(ApiClient& api, LastSuccessfulBuildNumber lastSuccessfulBuildNumber,
                           LastUploadBuildNumber lastUploadBuildNumber)
    : api_(api),
      lastSuccessfulBuildNumber_(std::move(lastSuccessfulBuildNumber)),
      lastUploadBuildNumber_(std::move(lastUploadBuildNumber)) {}

// The bodies are made before the first suspension, so the arguments taken by
// reference are no longer needed once a method has returned its task.

QCoro::Task<BuildRun> BuildStarter::start(BuildRequest request) {
  return wholeRun(api_.postMap("/builds", request.toJson()));
}

QCoro::Task<PresetEnqueue> BuildStarter::enqueuePreset(const Project& project,
                                                       const BuildPreset& preset, bool clean,
                                                       bool uploadAfter) {
  // A brace list becomes a JSON object only while each element is a pair that starts with a text;
  // an element of another shape would turn the body into an array.
  Json body = {{"projectId", project.id},
               {"presetId", preset.id},
               {"clean", clean},
               {"uploadAfter", uploadAfter}};
  return presetEnqueueOf(api_.postMap("/builds/preset", std::move(body)));
}

QCoro::Task<std::optional<BuildRun>> BuildStarter::enqueueUpload(
    const Artifact& artifact, const Project& project, std::optional<std::string> releaseNotes,
    const std::optional<BuildRun>& sourceRun) {
  Json body = {{"projectId", project.id}, {"artifact", artifact.toJson()}};
  if (sourceRun) body["sourceRunId"] = sourceRun->id;
  body["automatic"] = false;
  // Tests presence, not content: empty notes are still sent as "", while absent ones leave the key
  // out.
  if (releaseNotes) body["releaseNotes"] = std::move(*releaseNotes);
  return runOf(api_.postMap("/builds/upload", std::move(body)));
}

QCoro::Task<std::optional<BuildRun>> BuildStarter::enqueueClean(
    const Project& project, const std::set<std::string>& targetKeys) {
  if (targetKeys.empty()) return noRun();
  // The set yields its keys sorted and without duplicates, so "web" and "apk" go out as ["apk",
  // "web"] whatever order they were picked in.
  Json keys = Json::array();
  for (const std::string& key : targetKeys) keys.push_back(key);
  Json body = {{"projectId", project.id}, {"targetKeys", std::move(keys)}};
  return runOf(api_.postMap("/builds/clean", std::move(body)));
}

QCoro::Task<BuildRun> BuildStarter::enqueueCommands(const std::vector<CommandStep>& commands,
                                                    std::string label, std::string presetName,
                                                    const Project& project) {
  // Made an array explicitly, so that an empty command list goes out as [] and not as null;
  // nothing here refuses such a list.
  Json steps = Json::array();
  for (const CommandStep& step : commands) steps.push_back(step.toJson());
  Json body = {{"projectId", project.id},
               {"label", std::move(label)},
               {"presetName", std::move(presetName)},
               {"commands", std::move(steps)}};
  return wholeRun(api_.postMap("/builds/commands", std::move(body)));
}

std::optional<int64_t> BuildStarter::suggestBuildNumber(const BuildPreset& preset,
                                                        const Project& project,
                                                        std::optional<int64_t> current) const {
  std::optional<int64_t> lastSuccessful;
  // The test is needed because calling an empty std::function throws std::bad_function_call.
  if (lastSuccessfulBuildNumber_)
    lastSuccessful = lastSuccessfulBuildNumber_(project.id, preset.id);
  std::optional<int64_t> uploaded;
  // The upload number is looked up per project and store, not per preset, so two presets for the
  // same store share it, whereas the last successful number belongs to one preset. A platform
  // without a store skips the lookup.
  if (std::optional<StoreTarget> store = storeOf(preset.platform);
      store && lastUploadBuildNumber_) {
    uploaded = lastUploadBuildNumber_(project.id, *store);
  }
  return suggestBuildNumber(preset, current, lastSuccessful, uploaded);
}

// With auto-increment on, current 7, last successful 10 and upload 12 give 13: one above the
// successful build is 11, which the upload then raises.
std::optional<int64_t> BuildStarter::suggestBuildNumber(const BuildPreset& preset,
                                                        std::optional<int64_t> current,
                                                        std::optional<int64_t> lastSuccessfulBuild,
                                                        std::optional<int64_t> uploadBuild) {
  return proposedBuildNumber(preset, current, lastSuccessfulBuild, uploadBuild);
}

std::optional<StoreTarget> BuildStarter::storeOf(BuildPlatform platform) {
  return storeTargetOf(platform);
}

}  // namespace anvilo::client
