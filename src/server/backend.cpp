#include "server/backend.h"

#include <string>
#include <utility>
#include <vector>

#include "core/spawn.h"
#include "mcp/anvilo_tools.h"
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
#include "state/mcp_inbox_processor.h"

namespace anvilo {

namespace {

// The MCP tools' view of the state container: every source reads it anew.
boost::asio::awaitable<std::vector<Project>> configuredProjects(const BackendState& state) {
  co_return state.currentConfig().projects;
}
boost::asio::awaitable<RunList> runList(const BackendState& state) {
  co_return state.runs().value();
}
boost::asio::awaitable<std::vector<UploadRecord>> uploadList(const BackendState& state) {
  co_return state.uploadHistory().value();
}

AnviloToolsInputs mcpToolInputs(BackendState& state, McpEndpoint& endpoint) {
  return AnviloToolsInputs{
      // The container owns the coordinator and outlives the endpoint.
      .autofix = std::shared_ptr<AutoFixCoordinator>(std::shared_ptr<void>(),
                                                     &state.autofix().autoFixCoordinator()),
      .codemagic = [&state]() -> const CodemagicService& { return state.codemagicService(); },
      .dispatch =
          [&endpoint](InboxRequest request) { return endpoint.dispatch(std::move(request)); },
      .projects = [&state] { return configuredProjects(state); },
      .runs = [&state] { return runList(state); },
      .uploads = [&state] { return uploadList(state); },
      .blocking = state.blockingExecutor(),
      .origins = state.origins(),
      .paths = state.paths(),
  };
}

}  // namespace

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
  // endpoint reports the remote server's addresses. Requests reach the inbox
  // processor only once the first-start notice is accepted; the endpoint asks
  // anew for every request.
  BackendState* state = state_.get();
  mcp_ = std::make_unique<McpEndpoint>(
      paths.supportDir() / McpEndpoint::fileName,
      McpEndpointOptions{
          .remoteUrls = [this] { return remoteAccess_->state().urls; },
          .tools = [this] { return anviloTools(mcpToolInputs(*state_, *mcp_)); },
          .noticeAccepted =
              [state] { return state->currentSettings().acceptedDisclaimerVersion >= 3; },
          .handleRequest =
              [state](InboxRequest request) {
                return state->mcpInboxProcessor().handle(std::move(request));
              },
      });
  if (!options_.startInbox) {
    options_.startInbox = [state] { state->mcpInboxProcessor().start(); };
  }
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
  runList_ = std::make_shared<RunListCache>(options_.runListIdleRelease);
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
