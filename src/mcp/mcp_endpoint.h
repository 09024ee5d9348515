#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/json_file_store.h"
#include "mcp/inbox_request.h"
#include "mcp/mcp_server.h"
#include "models/mcp_info.h"
#include "server/api_server.h"

namespace anvilo {

class ApiRouter;

// What the backend plugs into the endpoint.
struct McpEndpointOptions {
  // The URLs of the remote-access server while it runs, else none; each gets
  // "/mcp" appended in McpInfo. Read anew for every info().
  std::function<std::vector<std::string>()> remoteUrls;
  // The tools of the MCP server; read once, when the server is built. None
  // without it.
  std::function<std::vector<McpTool>()> tools;
  // Whether the user has accepted the first-start notice; asked anew on
  // every dispatch and every call of a tool that changes something. Without
  // it nothing is accepted.
  std::function<bool()> noticeAccepted;
  // Handles a request once the notice is accepted (the inbox processor's
  // handle). Without it every request is refused.
  McpInboxDispatch handleRequest;
};

// Everything that makes the MCP server reachable: the token AI agents present,
// the preferred and the bound port of the loopback server, and the server
// itself, built on first use. Token and preferred port are kept in "mcp.json"
// (owner-only, as it holds the token). Lives on the backend worker's event
// loop and must outlive every API server that got its hook(); all members
// must be called there. Saves run on the loop and are complete when they
// return, so two of them never share the temporary file.
class McpEndpoint {
 public:
  static constexpr std::string_view fileName = "mcp.json";
  static constexpr uint16_t defaultPort = 8788;
  // Shorter tokens in the file are ignored.
  static constexpr size_t minTokenLength = 20;

  // `file` is "mcp.json" in the support folder. No token, preferred port
  // 8788, no bound port until load() and setBoundPort().
  explicit McpEndpoint(std::filesystem::path file, McpEndpointOptions options = {});
  ~McpEndpoint();
  McpEndpoint(const McpEndpoint&) = delete;
  McpEndpoint& operator=(const McpEndpoint&) = delete;

  // Reads the file when it exists: "token" when it is a text of at least 20
  // characters, "port" when it is an integer from 1 to 65535; anything else
  // keeps the value held. A file that cannot be read or is no JSON changes
  // nothing. Never fails, reports nothing.
  void load();

  // True when the token is the MCP token: both not empty and equal over every
  // character, compared without stopping at the first difference.
  bool accepts(std::optional<std::string_view> token) const;

  // The MCP server's answer to a request body (McpServer::handleLine).
  boost::asio::awaitable<std::optional<std::string>> handle(std::string body);

  // The MCP server, built on the first call, then kept.
  McpServer& server();

  // The refusal of every request and of every tool that changes something
  // while the first-start notice is not accepted.
  static constexpr std::string_view noticeGateText =
      "Die qv Anvilo nimmt erst Aufträge an, wenn der Nutzungshinweis in der App bestätigt ist.";

  // Hands a build, upload or cancel request to the handler once the notice
  // is accepted and yields its answer unchanged (a refusal included). Throws
  // McpToolError with noticeGateText before that; a failure of the handler
  // passes on.
  boost::asio::awaitable<InboxResponse> dispatch(InboxRequest request);

  // The token; when there is none yet, a new one is made and saved first.
  // Throws std::runtime_error when saving fails (the new token is in use all
  // the same).
  std::string ensureToken();
  // A new token, in use at once, then saved; throws as ensureToken.
  void regenerateToken();
  // The connection data; makes a token when there is none (throws as
  // ensureToken).
  McpInfo info();
  // The same with an empty token, for those who must not see it; makes none.
  McpInfo infoWithoutToken() const;
  // Writes {"token", "port"} with two-space indentation and no final line
  // break; the file has mode 600 from its first byte on (a temporary file
  // "mcp.json.tmp" renamed over it). Throws std::runtime_error with the
  // German reason when the folder, the temporary file or the rename fails.
  void save();

  // What the API server calls on the path "/mcp".
  McpHook hook();

  const std::filesystem::path& file() const { return store_.file(); }
  const std::string& token() const { return token_; }
  uint16_t preferredPort() const { return preferredPort_; }
  std::optional<uint16_t> boundPort() const { return boundPort_; }
  // Set by whoever started the loopback server, once it listens.
  void setBoundPort(uint16_t port) { boundPort_ = port; }

 private:
  McpEndpointOptions options_;
  JsonFileStore store_;
  std::string token_;
  uint16_t preferredPort_ = defaultPort;
  std::optional<uint16_t> boundPort_;
  std::unique_ptr<McpServer> server_;
};

// GET "/mcp": info() as McpInfo JSON. POST "/mcp/token": a new token, then
// the info with it. A failed save answers 500. The token is for the window of
// this Mac only: through the remote-access server GET "/mcp" answers the info
// without "token" and POST "/mcp/token" 403. The endpoint must outlive the
// router.
void registerMcpRoutes(ApiRouter& router, McpEndpoint& endpoint);

}  // namespace anvilo
