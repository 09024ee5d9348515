#include "mcp/anvilo_tools_internal.h"

namespace anvilo::mcp_tools {

// The ten tools of cloud builds and codemagic.yaml.
std::vector<McpTool> codemagicTools(std::shared_ptr<const ToolContext> context) {
  (void)context;
  return {};
}

}  // namespace anvilo::mcp_tools
