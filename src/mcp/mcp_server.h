#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_utils.h"

namespace anvilo {

// Runs one tool with its arguments (a JSON object) and yields its whole
// answer text. Throws McpToolError for a failure it foresees.
using McpToolHandler = std::function<boost::asio::awaitable<std::string>(Json arguments)>;

// One tool the MCP server offers to AI agents. Set up once, then only read.
struct McpTool {
  // snake_case, as in "list_projects".
  std::string name;
  // German, for the agent.
  std::string description;
  // JSON Schema of the arguments.
  Json inputSchema = Json::object();
  McpToolHandler handler;
  // True when the tool changes nothing.
  bool readOnlyHint = false;

  // {"name", "description", "inputSchema", "annotations": {"readOnlyHint"}}.
  Json toJson() const;
};

// A failure a tool foresees; its German message goes to the agent as the
// tool's answer, marked as an error.
class McpToolError : public std::runtime_error {
 public:
  explicit McpToolError(const std::string& message) : std::runtime_error(message) {}
};

// The Model Context Protocol server (JSON-RPC 2.0) behind the endpoint "/mcp":
// "initialize", "ping", "tools/list" and "tools/call", nothing else. It knows
// no transport and keeps no state between requests: each body stands alone,
// "initialize" need not come first, and nothing is sent unasked. Lives on the
// backend worker's event loop; requests of different connections interleave
// where a tool waits, the messages of one batch run one after another.
class McpServer {
 public:
  static constexpr std::string_view kName = "qv-anvilo";
  static constexpr std::string_view kVersion = "1.0.0";
  // In the order of preference; the first is the answer to any other request.
  static constexpr std::array<std::string_view, 3> kProtocolVersions = {"2025-06-18", "2025-03-26",
                                                                        "2024-11-05"};

  static constexpr int kParseError = -32700;
  static constexpr int kInvalidRequest = -32600;
  static constexpr int kMethodNotFound = -32601;

  // The tools in list order; a later tool with a name already present
  // replaces the earlier one in its place.
  explicit McpServer(std::vector<McpTool> tools);

  // One request body: a message or a batch (an array, handled element after
  // element). The compact answer text, or nothing when no reply is due (only
  // notifications, an empty batch). Text that is no JSON (or beyond the input
  // limits) is answered with -32700 "Parse error". Throws only what a tool
  // handler's failure cannot be turned into (nothing foreseen).
  boost::asio::awaitable<std::optional<std::string>> handleLine(std::string body);

  // One decoded message: the reply object, or nothing for a notification.
  // A message that is no object, or a request whose "method" is no text,
  // gets -32600 "Invalid Request"; an unknown method -32601.
  boost::asio::awaitable<std::optional<Json>> handle(Json message);

  // The "params" of "tools/call": runs the named tool with the object
  // "arguments" (else none) and yields the tool result. An unknown tool, a
  // McpToolError and any other failure of the tool are tool results with
  // "isError" true; nothing is thrown.
  boost::asio::awaitable<Json> callTool(Json params);

  // {"content": [{"type": "text", "text"}], "isError"}.
  static Json toolResult(std::string text, bool isError = false);
  // {"jsonrpc": "2.0", "id", "result"}.
  static Json result(Json id, Json result);
  // {"jsonrpc": "2.0", "id", "error": {"code", "message"}}.
  static Json errorJson(Json id, int code, std::string message);
  // The encoded error reply with id null and the message "Parse error".
  static std::string error(int code);

  // The text of "instructions" in the answer to "initialize": lines that each
  // end with a line break.
  static std::string_view instructions();

  // The tools in the order of the list.
  const std::vector<McpTool>& tools() const { return tools_; }

 private:
  // The tool with the name, or none.
  const McpTool* findTool(std::string_view name) const;
  Json initializeResult(const Json& params) const;
  Json toolsListResult() const;

  std::vector<McpTool> tools_;
  // Name → place in tools_.
  std::map<std::string, size_t, std::less<>> index_;
};

}  // namespace anvilo
