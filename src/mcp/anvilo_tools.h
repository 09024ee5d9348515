#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/paths.h"
#include "core/service_origins.h"
#include "mcp/inbox_request.h"
#include "mcp/mcp_server.h"
#include "models/project.h"
#include "models/upload_record.h"
#include "services/autofix/auto_fix_coordinator.h"
#include "services/codemagic/codemagic_service.h"
#include "state/runs_notifier.h"

namespace anvilo {

// What the tools read and whom they hand work to. Given once, when the MCP
// endpoint builds its server; every source is asked anew on each use, so a
// tool always sees the state of the moment. Everything here lives on the
// backend worker's event loop and must outlive the tools, except the blocking
// executor's pool work, which touches none of it.
struct AnviloToolsInputs {
  // The repairs' coordinator; none makes one with its defaults (over `paths`
  // and the blocking executor).
  std::shared_ptr<AutoFixCoordinator> autofix;
  // The Codemagic service of the moment (it is made anew when the settings
  // change); the Codemagic tools call it for every use.
  std::function<const CodemagicService&()> codemagic;
  // Hands build, upload and cancel requests to the application's queue.
  McpInboxDispatch dispatch;
  // The projects of the current configuration, in configuration order.
  std::function<boost::asio::awaitable<std::vector<Project>>()> projects;
  // The run list, newest first.
  std::function<boost::asio::awaitable<RunList>()> runs;
  // The upload history, newest first.
  std::function<boost::asio::awaitable<std::vector<UploadRecord>>()> uploads;

  // Where large file reads (the tail of a run log) run; none reads on the
  // calling thread (tests only).
  std::optional<boost::asio::any_io_executor> blocking;
  // The base addresses of outside services (Codemagic's web interface).
  ServiceOrigins origins;
  // The support folder's paths; only the default autofix coordinator needs
  // them.
  std::optional<AppPaths> paths;
  // The pause between two looks at the run list while wait_for_run waits.
  std::chrono::milliseconds runPollInterval{std::chrono::seconds(5)};
};

// The 22 tools of the MCP server in their fixed order: the three repair
// tools, the nine tools of projects, runs and uploads, the ten Codemagic
// tools. Must be called on the worker's event loop; the tools run there.
std::vector<McpTool> anviloTools(AnviloToolsInputs inputs);

}  // namespace anvilo
