#pragma once

#include <QCoroTask>
#include <QObject>
#include <cstdint>
#include <optional>
#include <string>

#include "client/api_client.h"
#include "models/mcp_info.h"

namespace anvilo::client {

class RemoteAccessNotifier;

// The UI side's copy of how AI agents reach the MCP endpoint ("/mcp"). It
// loads when a view first asks for it and keeps its value while the
// application runs; once loaded it loads again whenever remote access starts
// or stops or its addresses change (the endpoint lists them). A token
// replacement's answer becomes the value. Only the newest request's answer is
// taken. `api` and `remoteAccess` outlive it. UI thread only.
class McpInfoNotifier : public QObject {
  Q_OBJECT

 public:
  McpInfoNotifier(ApiClient& api, RemoteAccessNotifier& remoteAccess, QObject* parent = nullptr);

  // Whether a load was ever started.
  bool started() const { return started_; }
  // A load runs.
  bool loading() const { return loading_; }
  // The newest value; none until a load succeeded.
  const std::optional<McpInfo>& info() const { return info_; }
  // The text of the newest load's failure; none once a load succeeded.
  const std::optional<std::string>& error() const { return error_; }

  // GET "/mcp" (the first one makes the backend create the token). A failure
  // becomes error() and is thrown; the value stays.
  QCoro::Task<void> load();
  // POST "/mcp/token": a new token, the old one is refused at once. A failure
  // is thrown and leaves everything as it was.
  QCoro::Task<void> regenerateToken();

 signals:
  // After every change of started(), loading(), info() or error().
  void changed();

 private:
  void followRemoteAccess();

  ApiClient& api_;
  RemoteAccessNotifier& remoteAccess_;
  // The remote-access state the value was loaded under: its running flag and
  // its URLs joined with blanks.
  std::pair<bool, std::string> remoteKey_;
  bool started_ = false;
  bool loading_ = false;
  std::optional<McpInfo> info_;
  std::optional<std::string> error_;
  uint64_t latestRequest_ = 0;
};

}  // namespace anvilo::client
