/*
 * Sends toolchain and clean-up requests and reports their failures in one of two ways. Edits,
 * previews, command fixes and the daemon stop go through asToolchainErrors and throw, while
 * deletions go through errorLinesOf, which makes an API failure a line of the result. Findings
 * need no request: they lie in a FindingsTable under the address of the object they came with, and
 * ToolchainCompat looks them up there. The functions that post lists build the body before they
 * return, so the lists need not outlive the task.
 */
#include "client/toolchain_api.h"

#include <stdexcept>
#include <utility>

#include "core/json_utils.h"

namespace anvilo::client {
namespace {

// The texts of a list; anything that is no list gives none.
std::vector<std::string> textsOf(const Json& list) {
  std::vector<std::string> texts;
  if (!list.is_array()) return texts;
  for (const Json& element : list) {
    if (element.is_string()) texts.push_back(element.get<std::string>());
  }
  return texts;
}

std::vector<CleanupCandidate> candidatesOf(const Json& answer) {
  std::vector<CleanupCandidate> candidates;
  if (!answer.is_array()) return candidates;
  for (const Json& element : answer) {
    // An element that is no object is read as an empty one and not skipped, so the result keeps
    // the length and order of the answer.
    candidates.push_back(
        CleanupCandidate::fromJson(element.is_object() ? element : Json::object()));
  }
  return candidates;
}

QCoro::Task<std::vector<std::string>> changedOf(QCoro::Task<Json> request) {
  QCoro::Task<Json> wrapped = asToolchainErrors(std::move(request));
  const Json answer = co_await std::move(wrapped);
  co_return textsOf(jsonAt(answer, "changed"));
}

// An answer that is no list reads as nothing to clean; only a failed request throws.
QCoro::Task<std::vector<CleanupCandidate>> previewOf(QCoro::Task<Json> request) {
  QCoro::Task<Json> wrapped = asToolchainErrors(std::move(request));
  const Json answer = co_await std::move(wrapped);
  co_return candidatesOf(answer);
}

// The answer's "errors", or the one line of a refusal or failure of the API.
QCoro::Task<std::vector<std::string>> errorLinesOf(QCoro::Task<Json> request) {
  // Only ApiException becomes a line; other exceptions leave the task. Callers therefore pass the
  // bare request: wrapped by asToolchainErrors it would throw ToolchainApiError, which the catch
  // below does not take.
  std::string refusal;
  try {
    const Json answer = co_await std::move(request);
    co_return textsOf(jsonAt(answer, "errors"));
  } catch (const ApiException& error) {
    refusal = error.message();
  }
  co_return std::vector<std::string>{std::move(refusal)};
}

}  // namespace

// --- FindingsTable -----------------------------------------------------------

void FindingsTable::remember(const std::shared_ptr<const void>& object,
                             std::vector<CompatFinding> findings) {
  // Swept before the null check, so dead entries go even when there is nothing to add.
  std::erase_if(entries_, [](const auto& entry) { return entry.second.object.expired(); });
  if (!object) return;
  // The address is the key, and the weak reference beside it tells whether the object still lives.
  // Remembering the same object again replaces its list.
  entries_.insert_or_assign(object.get(), Entry{object, std::move(findings)});
}

const std::vector<CompatFinding>* FindingsTable::find(const void* object) const {
  auto found = entries_.find(object);
  // An entry can outlast its object until the next sweep. Without this test the list of a dead
  // object could be handed out for its old address.
  if (found == entries_.end() || found->second.object.expired()) return nullptr;
  // The pointer holds until remember() replaces or sweeps this entry; adding other entries does
  // not move it.
  return &found->second.findings;
}

// --- ToolchainCompat ---------------------------------------------------------

std::vector<CompatFinding> ToolchainCompat::evaluate(
    const ProjectToolchain& toolchain, const ToolchainEnvironment* environment) const {
  if (environment) {
    // Tests for a list, not for a non-empty one: an environment with zero findings yields zero and
    // does not fall back to the toolchain's list.
    if (const auto* withEnvironment = findings_.find(environment)) return *withEnvironment;
  }
  if (const auto* withToolchain = findings_.find(&toolchain)) return *withToolchain;
  return {};
}

QCoro::Task<std::vector<std::string>> ToolchainCompat::apply(
    const std::vector<MigrationEdit>& edits) const {
  Json list = Json::array();
  for (const MigrationEdit& edit : edits) list.push_back(edit.toJson());
  return changedOf(api_.postMap("/toolchain/apply-edits", Json{{"edits", std::move(list)}}));
}

QCoro::Task<BuildRun> ToolchainCompat::enqueueCommandFix(const CompatFix& fix,
                                                         const CompatFinding& finding,
                                                         const Project& project) const {
  const CommandFix* commands = fix.asCommand();
  // This function is no coroutine, so the exception leaves the call itself, before there is a task
  // to await.
  if (commands == nullptr) throw std::invalid_argument("Der Vorschlag hat keine Befehle.");
  return asToolchainErrors(starter_.enqueueCommands(
      commands->commands, "Versions-Check · " + finding.title, fix.label, project));
}

// --- ToolchainService --------------------------------------------------------

QCoro::Task<std::string> ToolchainService::stopGradleDaemons(
    std::optional<std::string> projectPath) const {
  Json body = Json::object();
  if (projectPath) body["projectPath"] = std::move(*projectPath);
  QCoro::Task<Json> request =
      asToolchainErrors(api_.postMap("/toolchain/gradle-daemons/stop", std::move(body)));
  const Json answer = co_await std::move(request);
  co_return jsonStringOr(jsonAt(answer, "output"), "");
}

// --- AndroidSdkMigration -----------------------------------------------------

QCoro::Task<std::vector<std::string>> AndroidSdkMigration::apply(
    const std::vector<MigrationEdit>& edits) const {
  return compat_.apply(edits);
}

// --- CleanupService ----------------------------------------------------------

QCoro::Task<std::vector<CleanupCandidate>> CleanupService::previewLogs(int keepDays) const {
  return previewOf(api_.post("/cleanup/logs/preview", Json{{"keepDays", keepDays}}));
}

QCoro::Task<std::vector<CleanupCandidate>> CleanupService::previewArtifacts(
    int keepDays, int keepPerPreset) const {
  return previewOf(api_.post("/cleanup/artifacts/preview",
                             Json{{"keepDays", keepDays}, {"keepPerPreset", keepPerPreset}}));
}

QCoro::Task<std::vector<std::string>> CleanupService::deleteCandidates(
    const std::vector<CleanupCandidate>& candidates) const {
  Json list = Json::array();
  // Candidates travel whole, not as ids, and an empty selection is still sent as a request.
  for (const CleanupCandidate& candidate : candidates) list.push_back(candidate.toJson());
  return errorLinesOf(api_.postMap("/cleanup/delete", Json{{"candidates", std::move(list)}}));
}

// --- SystemCleanupService ----------------------------------------------------

QCoro::Task<std::vector<std::string>> SystemCleanupService::deleteItems(
    const std::vector<SystemCleanItem>& items) const {
  Json ids = Json::array();
  // Only the ids travel here, in the order of the items.
  for (const SystemCleanItem& item : items) ids.push_back(item.id);
  return errorLinesOf(api_.postMap("/cleanup/system/delete", Json{{"ids", std::move(ids)}}));
}

}  // namespace anvilo::client
