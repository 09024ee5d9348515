/*
 * Carries the details of the MCP endpoint to and from JSON and renders the setup snippets for AI
 * clients. Each snippet takes its credential from `authorizationHeader`, so the "Bearer" form is
 * set in one place and the output holds the token in plain text.
 */
#include "models/mcp_info.h"

namespace anvilo {

namespace {

// The server's key in every client's configuration.
constexpr char kServerKey[] = "anvilo";

}  // namespace

McpInfo McpInfo::fromJson(const Json& json) {
  McpInfo info;
  info.localUrl = jsonString(jsonAt(json, "localUrl"));
  const Json& token = jsonAt(json, "token");
  if (token.is_string()) info.token = token.get<std::string>();
  info.port = jsonInt(jsonAt(json, "port"));
  // Falls back to the member's own initial value, so the default port is set only in the struct.
  info.preferredPort = jsonInt(jsonAt(json, "preferredPort")).value_or(info.preferredPort);
  info.remoteUrls = jsonStringList(jsonAt(json, "remoteUrls"));
  return info;
}

Json McpInfo::toJson() const {
  return pruneJson(Json{{"localUrl", jsonOrNull(localUrl)},
                        {"token", token},
                        {"port", jsonOrNull(port)},
                        {"preferredPort", preferredPort},
                        {"remoteUrls", remoteUrls}});
}

std::string McpInfo::authorizationHeader() const { return "Bearer " + token; }

std::string McpInfo::claudeCodeCommand(const std::string& url) const {
  // The header contains blanks, and the quotes keep it one shell argument.
  return "claude mcp add --transport http " + std::string(kServerKey) + " " + url +
         " --header \"Authorization: " + authorizationHeader() + "\"";
}

std::string McpInfo::claudeDesktopConfig(const std::string& url) const {
  // The argument has no blank after "Authorization:"; the value, whose "Bearer " does contain one,
  // travels in the environment variable.
  const Json server{
      {"command", "npx"},
      {"args", Json::array({"-y", "mcp-remote", url, "--header", "Authorization:${AUTH_HEADER}"})},
      {"env", Json{{"AUTH_HEADER", authorizationHeader()}}},
  };
  return Json{{"mcpServers", Json{{kServerKey, server}}}}.dump(2);
}

std::string McpInfo::mcpJsonConfig(const std::string& url) const {
  const Json server{
      {"type", "http"},
      {"url", url},
      {"headers", Json{{"Authorization", authorizationHeader()}}},
  };
  return Json{{"mcpServers", Json{{kServerKey, server}}}}.dump(2);
}

}  // namespace anvilo
