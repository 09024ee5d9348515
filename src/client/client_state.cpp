#include "client/client_state.h"

#include <stdexcept>
#include <utility>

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
      lastUploads_(uploadHistory_, storeLookups_) {}

ClientState::~ClientState() = default;

}  // namespace anvilo::client
