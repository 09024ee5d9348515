#include "server/backend.h"

#include <string>
#include <utility>
#include <vector>

#include "core/spawn.h"
#include "server/routes/autofix_routes.h"
#include "server/routes/codemagic_routes.h"
#include "server/routes/core_routes.h"
#include "server/routes/download_routes.h"
#include "server/routes/fs_routes.h"
#include "server/routes/git_routes.h"
#include "server/routes/mac_routes.h"
#include "server/routes/remote_routes.h"
#include "server/routes/store_routes.h"
#include "server/routes/toolchain_routes.h"
#include "server/run_list_cache.h"
#include "server/state_events.h"
#include "services/build_queue.h"

namespace anvilo {

std::unique_ptr<Backend> Backend::create(boost::asio::any_io_executor executor, AppPaths paths,
                                         BackendOptions options,
                                         std::optional<std::filesystem::path> webRoot) {
  std::unique_ptr<Backend> backend(
      new Backend(std::move(executor), std::move(paths), std::move(options), std::move(webRoot)));
  backend->registerRoutes();
  return backend;
}

Backend::Backend(boost::asio::any_io_executor executor, AppPaths paths, BackendOptions options,
                 std::optional<std::filesystem::path> webRoot)
    : executor_(std::move(executor)),
      options_(std::move(options)),
      hub_(executor_),
      logStore_(StreamingLogStore::create(executor_, hub_, options_.logBatchInterval)) {
  BackendStateOptions stateOptions = options_.state;
  stateOptions.logStore = logStore_;
  state_ = std::make_unique<BackendState>(executor_, paths, std::move(stateOptions));
  // The remote-access server serves "/mcp" with the same endpoint; the
  // endpoint reports the remote server's addresses.
  mcp_ = std::make_unique<McpEndpoint>(
      paths.supportDir() / McpEndpoint::fileName,
      McpEndpointOptions{
          .remoteUrls = [this] { return remoteAccess_->state().urls; },
      });
  remoteAccess_ = std::make_unique<RemoteAccess>(
      executor_,
      RemoteServerParts{
          .router = router_,
          .events = hub_,
          .mcp = mcp_->hook(),
          .downloads = downloadHook(downloads_, state_->blockingExecutor()),
      },
      paths.supportDir() / RemoteAccess::fileName, std::move(webRoot), options_.remoteAccess);
}

Backend::~Backend() {
  if (settingsListener_) state_->settings().removeListener(*settingsListener_);
  // The listeners go before the state they listen to.
  stateEvents_.reset();
}

void Backend::registerRoutes() {
  // The order is the router's matching order. Cloud builds and stores go
  // between the download and the toolchain routes, autofix after them.
  registerRemoteRoutes(router_, *remoteAccess_);
  registerMcpRoutes(router_, *mcp_);
  // The core routes' changes reach the event stream through the state
  // listener; it is there before the first request.
  stateEvents_ = std::make_unique<StateEvents>(*state_, hub_);
  BackendState& state = *state_;
  runList_ = std::make_shared<RunListCache>();
  registerCoreRoutes(router_, state, hub_, runList_);
  registerGitRoutes(router_, state);
  registerMacRoutes(router_, state);
  registerCommandRoutes(router_, hub_, commands_);
  registerFsRoutes(router_, state.paths());
  registerDownloadRoutes(
      router_, downloads_,
      DownloadScope{
          .artifactRoot = [&state] { return state.currentConfig().artifactRoot; },
          .artifactPaths = [&state] { return artifactPathsOf(state.runs().runs()); },
      });
  registerCodemagicRoutes(router_, state, hub_);
  registerStoresRoutes(router_, state, hub_, options_.storeDrafts);
  registerToolchainRoutes(router_, state, hub_);
  registerAutofixRoutes(router_, state, hub_);
}

void Backend::load() {
  state_->load();
  // With a long history the list's text takes longer to write than the rest
  // of the start.
  if (options_.writeRunListAhead) {
    spawnLogged(
        executor_,
        RunListCache::encodeOnPool(runList_, state_->runs().value(), state_->blockingExecutor()),
        "Verlaufsliste schreiben");
  }
  remoteAccess_->load();
  mcp_->load();
}

void Backend::startBackgroundServices() {
  try {
    state_->notifications().initialize();
  } catch (...) {
    // The worker's service only forwards; nothing to set up that could matter.
    logUnexpected("Benachrichtigungen", std::current_exception());
  }
  startInboxIfAccepted(state_->currentSettings());
  if (!settingsListener_) {
    settingsListener_ =
        state_->settings().addListener([this] { startInboxIfAccepted(state_->currentSettings()); });
  }
  spawnLogged(executor_, remoteAccess_->apply(), "Fernzugriff");
}

void Backend::startInboxIfAccepted(const AppSettings& settings) {
  if (settings.acceptedDisclaimerVersion >= 3 && options_.startInbox) options_.startInbox();
}

}  // namespace anvilo
