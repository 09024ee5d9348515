#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_utils.h"

namespace anvilo {

// How AI agents reach the MCP endpoint, as the settings show it: the loopback
// address, the token, the bound and the preferred port, and the addresses
// through remote access.
struct McpInfo {
  // "http://127.0.0.1:<port>/mcp"; none while no port is bound.
  std::optional<std::string> localUrl;
  std::string token;
  // The port the loopback server listens on; none while it is not bound.
  std::optional<int64_t> port;
  // The port the loopback server tries first.
  int64_t preferredPort = 8788;
  // Each remote-access URL followed by "/mcp" while remote access runs.
  std::vector<std::string> remoteUrls;

  // Lenient: a blank "localUrl" counts as none, a missing "token" as "";
  // "port" and "preferredPort" also as a real (truncated) or a text holding
  // an integer, a missing "preferredPort" 8788; only the texts of
  // "remoteUrls" are kept.
  static McpInfo fromJson(const Json& json);
  // "localUrl", "token", "port", "preferredPort", "remoteUrls"; keys without a
  // value and an empty "remoteUrls" are left out.
  Json toJson() const;

  // The snippets that set up an AI client for the endpoint at `url` (the
  // address shown); each carries the token. "anvilo" is the server's key in
  // every client's configuration.
  //
  // "Bearer <token>".
  std::string authorizationHeader() const;
  // The Claude Code command line that adds the server over HTTP.
  std::string claudeCodeCommand(const std::string& url) const;
  // claude_desktop_config.json: the outside package "mcp-remote" started
  // through npx, the header passed through the environment variable
  // AUTH_HEADER, which the client expands. Two-space indentation.
  std::string claudeDesktopConfig(const std::string& url) const;
  // A client's own HTTP transport (".mcp.json"). Two-space indentation.
  std::string mcpJsonConfig(const std::string& url) const;

  bool operator==(const McpInfo&) const = default;
};

}  // namespace anvilo
