#include "mcp/mcp_endpoint.h"

#include <stdexcept>
#include <utility>

#include "api/api.h"
#include "core/spawn.h"
#include "server/api_auth.h"
#include "server/api_router.h"

namespace anvilo {

namespace {

// Characters, not bytes: a token of multi-byte letters is no longer than it
// looks.
size_t characterCount(std::string_view text) {
  size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

using RouteAnswer = boost::asio::awaitable<std::optional<Json>>;

// A browser session through remote access never sees the MCP token: the
// endpoint keeps accepting that token after the session has ended (log-out,
// a new password), so a session that had read it would outlive itself. Its
// info carries no "token", and snippets made from it carry none either.
RouteAnswer infoAnswer(McpEndpoint& endpoint, bool remote) {
  if (!remote) co_return endpoint.info().toJson();
  Json info = endpoint.infoWithoutToken().toJson();
  info.erase("token");
  co_return info;
}

RouteAnswer newTokenAnswer(McpEndpoint& endpoint, bool remote) {
  if (remote) {
    throw ApiException(403, "Das MCP-Token ist nur im Fenster dieses Macs verfügbar.", "forbidden");
  }
  endpoint.regenerateToken();
  co_return endpoint.info().toJson();
}

// A tool that changes something answers only once the notice is accepted,
// asked on every call: the notice can be withdrawn no more than it can be
// bypassed by a tool that does not go through the dispatch.
boost::asio::awaitable<std::string> gatedCall(McpToolHandler handler,
                                              std::function<bool()> noticeAccepted,
                                              Json arguments) {
  if (!noticeAccepted || !noticeAccepted()) {
    throw McpToolError(std::string(McpEndpoint::noticeGateText));
  }
  co_return co_await handler(std::move(arguments));
}

}  // namespace

McpEndpoint::McpEndpoint(std::filesystem::path file, McpEndpointOptions options)
    : options_(std::move(options)),
      store_(std::move(file), JsonFileStore::Options{.finalNewline = false, .ownerOnly = true}) {}

McpEndpoint::~McpEndpoint() = default;

void McpEndpoint::load() {
  auto read = store_.read();
  if (!read.isOk()) {
    // The defaults stay; the user is not bothered, the log keeps a line.
    logUnexpected("mcp.json", read.error().display());
    return;
  }
  if (!read.value()) return;
  const Json& document = *read.value();
  const Json& token = jsonAt(document, "token");
  if (token.is_string() && characterCount(token.get_ref<const std::string&>()) >= minTokenLength) {
    token_ = token.get<std::string>();
  }
  const Json& port = jsonAt(document, "port");
  if (port.is_number_integer()) {
    // A real such as 9000.0 is no integer; an unsigned one too large for a
    // signed one is out of range anyway.
    const int64_t value =
        port.is_number_unsigned() && port.get<uint64_t>() > 65535 ? 0 : port.get<int64_t>();
    if (value >= 1 && value <= 65535) preferredPort_ = static_cast<uint16_t>(value);
  }
}

bool McpEndpoint::accepts(std::optional<std::string_view> token) const {
  // An endpoint without a token admits no MCP bearer at all.
  if (!token || token->empty() || token_.empty()) return false;
  return constantTimeEquals(*token, token_);
}

boost::asio::awaitable<std::optional<std::string>> McpEndpoint::handle(std::string body) {
  McpServer& mcp = server();
  co_return co_await mcp.handleLine(std::move(body));
}

boost::asio::awaitable<InboxResponse> McpEndpoint::dispatch(InboxRequest request) {
  if (!options_.noticeAccepted || !options_.noticeAccepted() || !options_.handleRequest) {
    throw McpToolError(std::string(noticeGateText));
  }
  McpInboxDispatch handler = options_.handleRequest;
  co_return co_await handler(std::move(request));
}

McpServer& McpEndpoint::server() {
  if (!server_) {
    std::vector<McpTool> tools;
    if (options_.tools) tools = options_.tools();
    for (McpTool& tool : tools) {
      if (tool.readOnlyHint || !tool.handler) continue;
      tool.handler = [handler = std::move(tool.handler),
                      accepted = options_.noticeAccepted](Json arguments) {
        return gatedCall(handler, accepted, std::move(arguments));
      };
    }
    server_ = std::make_unique<McpServer>(std::move(tools));
  }
  return *server_;
}

std::string McpEndpoint::ensureToken() {
  if (token_.empty()) {
    token_ = ApiAuth::randomToken();
    save();
  }
  return token_;
}

void McpEndpoint::regenerateToken() {
  // In use before the save: a failed save must not leave the old token valid.
  token_ = ApiAuth::randomToken();
  save();
}

McpInfo McpEndpoint::info() {
  McpInfo info = infoWithoutToken();
  info.token = ensureToken();
  return info;
}

McpInfo McpEndpoint::infoWithoutToken() const {
  McpInfo info;
  if (boundPort_) {
    info.localUrl = "http://127.0.0.1:" + std::to_string(*boundPort_) + "/mcp";
    info.port = *boundPort_;
  }
  info.preferredPort = preferredPort_;
  if (options_.remoteUrls) {
    for (const std::string& url : options_.remoteUrls()) info.remoteUrls.push_back(url + "/mcp");
  }
  return info;
}

void McpEndpoint::save() {
  auto written = store_.write(Json{{"token", token_}, {"port", preferredPort_}});
  if (!written.isOk()) throw std::runtime_error(written.error().display());
}

McpHook McpEndpoint::hook() {
  return McpHook{
      .accepts = [this](std::optional<std::string_view> token) { return accepts(token); },
      .handle = [this](std::string body) { return handle(std::move(body)); },
  };
}

void registerMcpRoutes(ApiRouter& router, McpEndpoint& endpoint) {
  McpEndpoint* mcp = &endpoint;
  router.get("/mcp", [mcp](ApiRequest request) { return infoAnswer(*mcp, request.remote); });
  router.post("/mcp/token",
              [mcp](ApiRequest request) { return newTokenAnswer(*mcp, request.remote); });
}

}  // namespace anvilo
