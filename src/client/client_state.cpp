#include "client/client_state.h"

#include <stdexcept>
#include <utility>

#include "core/home_io.h"

namespace anvilo::client {
namespace {

ApiClient& required(const std::shared_ptr<ApiClient>& api) {
  if (!api) throw std::logic_error("ClientState braucht einen ApiClient");
  return *api;
}

}  // namespace

ClientState::ClientState(std::shared_ptr<ApiClient> api, QObject* parent)
    : QObject(parent),
      api_(std::move(api)),
      settings_(required(api_), this),
      config_(*api_, this),
      runs_(*api_, this),
      uploadHistory_(*api_, this),
      analysis_(*api_, this),
      selection_(config_, this),
      pendingRuns_(runs_, this),
      projectFiles_(*api_),
      pathExists_([api = api_.get()](const std::string& path) { return pathExistsAt(*api, path); },
                  AsyncFamily<bool>::Lifetime::whileWatched),
      storeLookups_(
          [this](const std::string& projectId) {
            const bool again = !lookedUp_.insert(projectId).second;
            return fetchStoreLookups(*api_, projectId, again);
          },
          AsyncFamily<StoreLookups>::Lifetime::kept),
      lastUploads_(uploadHistory_, storeLookups_),
      buildQueue_(*api_, this),
      buildStarter_(
          *api_,
          [this](std::string_view projectId, std::string_view presetId) {
            std::optional<BuildRun> run = runs_.lastSuccessful(projectId, presetId);
            return run ? run->buildNumber : std::nullopt;
          },
          [this](std::string_view projectId, StoreTarget store) -> std::optional<int64_t> {
            const LastUploads& uploads = lastUploads_.of(std::string(projectId)).value();
            auto found = uploads.find(store);
            return found == uploads.end() ? std::nullopt : found->second.buildNumber;
          }),
      logStore_(
          *api_, [this](std::string_view runId) { return buildQueue_.isRunActive(runId); }, this),
      git_(*api_),
      macActions_(*api_, this),
      remoteAccess_(*api_, this),
      mcpInfo_(*api_, remoteAccess_, this),
      appPaths_(*api_, this),
      credentialExpiry_(*api_, config_, this),
      autofix_(*api_, runs_, buildStarter_, this),
      homeDirectory_(defaultHomeDirectory()) {
  // "Konfiguration neu laden" is the user's way to make the window read the
  // disk again; the folders the screens mark as missing or present are part
  // of that.
  connect(&config_, &ConfigNotifier::reloadRequested, this, &ClientState::recheckPaths);
  // A run that left the queue while no view holds its log lets it go.
  connect(&buildQueue_, &BuildQueue::changed, &logStore_, &ClientLogStore::prune);
}

ClientState::~ClientState() = default;

}  // namespace anvilo::client
