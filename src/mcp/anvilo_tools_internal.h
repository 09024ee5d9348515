#pragma once

// What the tool groups of anviloTools share: the argument rules, the schema
// and answer forms, and the context through which every tool reads projects,
// runs and uploads and hands requests to the application. Only the tool
// files include this.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_utils.h"
#include "mcp/anvilo_tools.h"
#include "mcp/inbox_request.h"
#include "mcp/mcp_server.h"
#include "models/build_run.h"
#include "models/project.h"

namespace anvilo::mcp_tools {

// Arguments. A text counts only as a JSON string that is not blank; the
// trimmed readers give it without its surrounding blanks, the raw ones as it
// came (for free texts such as a log or release notes). A missing required
// text throws McpToolError "Argument „<name>" fehlt.".
std::optional<std::string> optionalText(const Json& arguments, std::string_view name);
std::optional<std::string> optionalRawText(const Json& arguments, std::string_view name);
std::string requiredText(const Json& arguments, std::string_view name);
std::string requiredRawText(const Json& arguments, std::string_view name);

// A JSON integer, a number cut toward zero, or a text that parses as an
// integer (sign, decimal or "0x" hex digits, blanks around); anything else,
// and a number outside the 64-bit range, counts as absent.
std::optional<int64_t> optionalInteger(const Json& arguments, std::string_view name);
// The integer, `fallback` when absent, clamped to low..high.
int64_t integerIn(const Json& arguments, std::string_view name, int64_t fallback, int64_t low,
                  int64_t high);

// True only for JSON true ("clean", "upload_after").
bool flag(const Json& arguments, std::string_view name);
// "include_warnings": off only for JSON false.
bool includeWarnings(const Json& arguments);

// {"type": "object", "properties": …} with "required" only when it names
// any; the properties keep the order they were given in.
Json schema(Json properties = Json::object(), const std::vector<std::string>& required = {});
// {"type": type, "description": description}.
Json prop(std::string_view type, std::string_view description);

// The answer form of the tools: JSON indented by two spaces.
std::string json(const Json& value);

// A request id: a random UUID of version 4 (variant 10xx) in lower-case
// hexadecimal, 36 characters, from the system's secure random source.
std::string newId();

// The project that `query` names: the first whose id equals it, else the
// first whose name equals it when both are lower-cased, else the first whose
// folder path equals it. None: throws McpToolError "Projekt „<query>" nicht
// gefunden. Vorhanden: <id> (<name>), …".
Project resolveProject(const std::vector<Project>& projects, std::string_view query);

// The two forms of a run in the tools' answers.
Json runSummary(const BuildRun& run);
Json runDetail(const BuildRun& run);

// The inputs of anviloTools with the conveniences every tool uses. Made once
// by anviloTools and shared by all tools; lives on the worker's event loop.
class ToolContext {
 public:
  // Makes the default autofix coordinator when the inputs carry none.
  explicit ToolContext(AnviloToolsInputs inputs);

  const AnviloToolsInputs& inputs() const { return inputs_; }
  AutoFixCoordinator& autofix() const { return *inputs_.autofix; }
  // A copy of the Codemagic service of this moment: keep it while waiting.
  // Throws std::logic_error when the inputs carry none.
  CodemagicService codemagic() const;
  const ServiceOrigins& origins() const { return inputs_.origins; }

  // The sources, read anew on each call (empty without one).
  boost::asio::awaitable<std::vector<Project>> projects() const;
  boost::asio::awaitable<RunList> runs() const;
  boost::asio::awaitable<std::vector<UploadRecord>> uploads() const;

  // The run with the id; else throws McpToolError "Lauf <id> nicht gefunden.".
  boost::asio::awaitable<SharedRun> runById(std::string id) const;
  // The project the required argument "project" names (resolveProject).
  boost::asio::awaitable<Project> project(const Json& arguments) const;
  // Hands the request to the application. An accepted answer is returned; a
  // refused one throws McpToolError with its message, or "Von der App
  // abgelehnt." when it carries none.
  boost::asio::awaitable<InboxResponse> send(InboxRequest request) const;

 private:
  AnviloToolsInputs inputs_;
};

// The body of a tool: the shared context and the arguments to the answer.
using ToolBody = boost::asio::awaitable<std::string> (*)(std::shared_ptr<const ToolContext>, Json);

// A tool whose handler runs `body` with the context.
McpTool contextTool(std::shared_ptr<const ToolContext> context, std::string name,
                    std::string description, Json inputSchema, bool readOnly, ToolBody body);

// The tool groups in list order.
std::vector<McpTool> repairTools(std::shared_ptr<const ToolContext> context);
std::vector<McpTool> runTools(std::shared_ptr<const ToolContext> context);
std::vector<McpTool> codemagicTools(std::shared_ptr<const ToolContext> context);

}  // namespace anvilo::mcp_tools
