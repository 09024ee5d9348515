#pragma once

// The Codemagic tools with the timing of their wait made explicit, so that
// tests can count the waits instead of sitting through them. Only the tool
// files and their tests include this.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "mcp/anvilo_tools_internal.h"

namespace anvilo::mcp_tools {

struct CodemagicToolOptions {
  // The pause between two looks at a build while codemagic_wait_for_build waits.
  std::chrono::milliseconds pollInterval{std::chrono::seconds(15)};
  // The clock of that wait's deadline; none: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> now;
  // The pause itself; none: a timer on the tool's event loop, which goes on
  // serving other requests meanwhile.
  std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)> pause;
};

// The ten Codemagic tools in list order.
std::vector<McpTool> codemagicTools(std::shared_ptr<const ToolContext> context,
                                    CodemagicToolOptions options);

}  // namespace anvilo::mcp_tools
