#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "core/notifier.h"
#include "core/paths.h"
#include "mcp/mcp_endpoint.h"
#include "server/api_router.h"
#include "server/downloads.h"
#include "server/event_hub.h"
#include "server/remote_access.h"
#include "server/routes/command_routes.h"
#include "server/routes/draft_table.h"
#include "server/streaming_log_store.h"
#include "state/backend_state.h"

namespace anvilo {

class RunListCache;
class StateEvents;

// How long GET "/runs"'s text is kept after its last request. A client asks
// for the whole list when it (re)connects; several clients starting together
// are served by one text.
inline constexpr std::chrono::milliseconds kRunListIdleRelease{1000};

// What the creator of the backend may replace besides the state container's
// options: how often log lines go out, and the background services.
struct BackendOptions {
  BackendStateOptions state;
  std::chrono::milliseconds logBatchInterval = StreamingLogStore::kBatchInterval;
  // Starts the inbox of AI agents (once the first-start notice was accepted);
  // default: the state container's inbox processor.
  std::function<void()> startInbox;
  // Seams of remote access (clock, host name, delays, server limits).
  RemoteAccessOptions remoteAccess;
  // Bounds and clock of the store routes' drafts.
  DraftTable::Options storeDrafts;
  // Writes GET "/runs"'s text as soon as the history is loaded, for a client
  // that asks for the whole list first thing (the window). Others keep the
  // memory of that text until someone asks.
  bool writeRunListAhead = false;
  // How long GET "/runs"'s text is kept after the last request for it.
  std::chrono::milliseconds runListIdleRelease = kRunListIdleRelease;
};

// The root object of the backend worker: the event hub, the streaming log
// store, the state container, the route table with every route module in its
// fixed order, download tickets, remote access and the MCP endpoint. Made once
// by the worker's entry; lives on the worker's event loop and ends with it.
class Backend {
 public:
  // Assembles the backend and registers the route modules in the order in
  // which the router tries them: remote access, MCP, core, git, mac, command,
  // files, download, cloud builds, stores, toolchain, autofix (features that
  // are not built in leave their place empty). Throws what a module throws.
  static std::unique_ptr<Backend> create(boost::asio::any_io_executor executor, AppPaths paths,
                                         BackendOptions options = {},
                                         std::optional<std::filesystem::path> webRoot = {});
  ~Backend();
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // Reads settings, configuration, runs, upload history, the remote-access
  // state and the MCP endpoint's file, in this order. Throws when a store
  // throws.
  void load();

  // Starts what runs by itself: the notification service, the inbox once
  // the first-start notice is accepted (at once, or when the settings say so
  // later), and the remote-access server when the settings ask for it (not
  // awaited; its failure is the remote-access state's error). Returns at once.
  void startBackgroundServices();

  BackendState& state() { return *state_; }
  EventHub& events() { return hub_; }
  ApiRouter& router() { return router_; }
  StreamingLogStore& logStore() { return *logStore_; }
  DownloadTickets& downloads() { return downloads_; }
  RemoteAccess& remoteAccess() { return *remoteAccess_; }
  McpEndpoint& mcp() { return *mcp_; }
  const boost::asio::any_io_executor& executor() const { return executor_; }

 private:
  Backend(boost::asio::any_io_executor executor, AppPaths paths, BackendOptions options,
          std::optional<std::filesystem::path> webRoot);
  void registerRoutes();
  void startInboxIfAccepted(const AppSettings& settings);

  boost::asio::any_io_executor executor_;
  BackendOptions options_;
  EventHub hub_;
  std::shared_ptr<StreamingLogStore> logStore_;
  std::unique_ptr<BackendState> state_;
  ApiRouter router_;
  DownloadTickets downloads_;
  // The endpoint outlives the remote-access server, which holds its hook.
  std::unique_ptr<McpEndpoint> mcp_;
  std::unique_ptr<RemoteAccess> remoteAccess_;
  CommandRoutes commands_;
  std::unique_ptr<StateEvents> stateEvents_;
  // GET "/runs"'s text; its first one is written as soon as the history is
  // loaded.
  std::shared_ptr<RunListCache> runList_;
  std::optional<ChangeNotifier::ListenerId> settingsListener_;
};

}  // namespace anvilo
