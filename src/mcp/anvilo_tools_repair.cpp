#include "mcp/anvilo_tools_internal.h"

namespace anvilo::mcp_tools {

// diagnose_build, apply_build_fix and undo_build_fix.
std::vector<McpTool> repairTools(std::shared_ptr<const ToolContext> context) {
  (void)context;
  return {};
}

}  // namespace anvilo::mcp_tools
