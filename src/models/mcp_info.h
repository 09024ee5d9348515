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

  bool operator==(const McpInfo&) const = default;
};

}  // namespace anvilo
