/*
 * Turns loosely typed JSON arguments into C++ values, shapes runs into answer JSON, and lets tool
 * bodies reach the application's data. A handler built by contextTool passes the shared context
 * and the arguments to its body, which reads its arguments, awaits a source or a dispatch through
 * the context, and yields the answer text. Failures meant for the caller leave as McpToolError,
 * while wrongly wired inputs raise std::invalid_argument or std::logic_error. The context keeps no
 * results between calls, so two reads within one tool call may see different lists.
 */
#include "mcp/anvilo_tools_internal.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "core/strings.h"
#include "core/uuid.h"
#include "models/enums.h"

namespace anvilo::mcp_tools {

namespace {

// Returns a pointer to the JSON value itself, not a copy, so the readers below copy the text out
// before they return. The number 5 and the text "  " both give nullptr.
const Json* textArgument(const Json& arguments, std::string_view name) {
  const Json& value = jsonAt(arguments, name);
  if (!value.is_string()) return nullptr;
  if (isBlank(value.get_ref<const std::string&>())) return nullptr;
  return &value;
}

McpToolError missing(std::string_view name) {
  return McpToolError("Argument „" + std::string(name) + "\" fehlt.");
}

}  // namespace

std::optional<std::string> optionalText(const Json& arguments, std::string_view name) {
  const Json* value = textArgument(arguments, name);
  if (value == nullptr) return std::nullopt;
  return std::string(trim(value->get_ref<const std::string&>()));
}

std::optional<std::string> optionalRawText(const Json& arguments, std::string_view name) {
  const Json* value = textArgument(arguments, name);
  if (value == nullptr) return std::nullopt;
  return value->get<std::string>();
}

std::string requiredText(const Json& arguments, std::string_view name) {
  auto text = optionalText(arguments, name);
  if (!text) throw missing(name);
  // *text is an lvalue, so without the move the string would be copied out of the optional.
  return std::move(*text);
}

std::string requiredRawText(const Json& arguments, std::string_view name) {
  auto text = optionalRawText(arguments, name);
  if (!text) throw missing(name);
  return std::move(*text);
}

std::optional<int64_t> optionalInteger(const Json& arguments, std::string_view name) {
  const Json& value = jsonAt(arguments, name);
  // Must come before the signed test: is_number_integer() is also true for unsigned values, and
  // reading 9223372036854775808 as int64_t would turn it negative. Here it counts as absent.
  if (value.is_number_unsigned()) {
    const auto number = value.get<uint64_t>();
    if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) return integerFromReal(value.get<double>());
  if (value.is_string()) return integerFromText(value.get_ref<const std::string&>());
  return std::nullopt;
}

int64_t integerIn(const Json& arguments, std::string_view name, int64_t fallback, int64_t low,
                  int64_t high) {
  // An unreadable value falls back just like an absent one, and the fallback is clamped too. With
  // low 1 and high 100, 500 gives 100 and "abc" gives the fallback. std::clamp requires low <=
  // high.
  const int64_t value = optionalInteger(arguments, name).value_or(fallback);
  return std::clamp(value, low, high);
}

bool flag(const Json& arguments, std::string_view name) {
  const Json& value = jsonAt(arguments, name);
  // The text "true" and the number 1 both count as false.
  return value.is_boolean() && value.get<bool>();
}

bool includeWarnings(const Json& arguments) {
  const Json& value = jsonAt(arguments, "include_warnings");
  // The default is the opposite of flag's: an absent value, null or the text "false" leaves
  // warnings on.
  return !(value.is_boolean() && !value.get<bool>());
}

Json schema(Json properties, const std::vector<std::string>& required) {
  Json out{{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) out["required"] = required;
  return out;
}

Json prop(std::string_view type, std::string_view description) {
  return Json{{"type", type}, {"description", description}};
}

std::string json(const Json& value) { return dumpJson(value, 2); }

std::string newId() { return newUuidV4(); }

// Three separate passes make the kind of match outrank list order: if the first project is named
// "web" and the second has the id "web", the query "web" gives the second. Ids and paths must
// match exactly, including case.
Project resolveProject(const std::vector<Project>& projects, std::string_view query) {
  for (const Project& project : projects) {
    if (project.id == query) return project;
  }
  const std::string lowered = toLowerLatin1(query);
  for (const Project& project : projects) {
    if (toLowerLatin1(project.name) == lowered) return project;
  }
  for (const Project& project : projects) {
    if (project.path == query) return project;
  }
  std::string known;
  for (const Project& project : projects) {
    if (!known.empty()) known += ", ";
    known += project.id + " (" + project.name + ")";
  }
  throw McpToolError("Projekt „" + std::string(query) + "\" nicht gefunden. Vorhanden: " + known);
}

Json runSummary(const BuildRun& run) {
  Json out{
      {"run_id", run.id},
      {"project", run.projectId},
      {"kind", wire(run.kind)},
      {"preset", run.presetName.value_or(run.presetId)},
      {"platform", wire(run.platform)},
      {"status", wire(run.status)},
      {"version", run.versionLabel()},
      {"startedAt", formatIsoDateTime(run.startedAt)},
  };
  // Absent values leave their key out instead of writing null.
  if (run.finishedAt) out["finishedAt"] = formatIsoDateTime(*run.finishedAt);
  if (run.relatedRunId) out["relatedRunId"] = *run.relatedRunId;
  return out;
}

Json runDetail(const BuildRun& run) {
  Json out = runSummary(run);
  if (run.exitCode) out["exitCode"] = *run.exitCode;
  if (run.finishedAt) {
    // The cast cuts off fractions: 59.9 seconds are reported as 59.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(*run.finishedAt - run.startedAt);
    out["durationSeconds"] = seconds.count();
  }
  if (run.gitBranch) out["gitBranch"] = *run.gitBranch;
  if (run.gitCommit) out["gitCommit"] = *run.gitCommit;
  if (run.gitDirty) out["gitDirty"] = true;
  out["command"] = run.commandLine;
  if (!run.artifacts.empty()) {
    Json artifacts = Json::array();
    for (const Artifact& artifact : run.artifacts) {
      // The path is that of the stored copy if there is one, else the place the artifact came
      // from.
      artifacts.push_back(Json{{"type", wire(artifact.type)},
                               {"file", artifact.fileName()},
                               {"path", artifact.storedPath.value_or(artifact.sourcePath)}});
    }
    out["artifacts"] = std::move(artifacts);
  }
  if (!run.errorSummary.empty()) out["errors"] = run.errorSummary;
  if (!run.warnings.empty()) out["warnings"] = run.warnings;
  // Collects only the labels still to be done; a finished or empty checklist leaves the key out.
  Json open = Json::array();
  for (const ChecklistItem& item : run.checklist) {
    if (!item.done) open.push_back(item.label);
  }
  if (!open.empty()) out["openChecklist"] = std::move(open);
  return out;
}

// Once constructed, autofix is set, which is what lets autofix() dereference it unchecked. The
// body must read inputs_, because the parameter has already been moved from.
ToolContext::ToolContext(AnviloToolsInputs inputs) : inputs_(std::move(inputs)) {
  if (!inputs_.autofix) {
    if (!inputs_.paths || !inputs_.blocking) {
      throw std::invalid_argument(
          "anviloTools: ohne Reparatur-Koordinator braucht es Pfade und den Arbeits-Pool");
    }
    inputs_.autofix = std::make_shared<AutoFixCoordinator>(*inputs_.paths, *inputs_.blocking);
  }
}

CodemagicService ToolContext::codemagic() const {
  if (!inputs_.codemagic) throw std::logic_error("anviloTools: kein Codemagic-Dienst");
  return inputs_.codemagic();
}

boost::asio::awaitable<std::vector<Project>> ToolContext::projects() const {
  if (!inputs_.projects) co_return std::vector<Project>{};
  co_return co_await inputs_.projects();
}

boost::asio::awaitable<RunList> ToolContext::runs() const {
  if (!inputs_.runs) co_return RunList{};
  co_return co_await inputs_.runs();
}

boost::asio::awaitable<std::vector<UploadRecord>> ToolContext::uploads() const {
  if (!inputs_.uploads) co_return std::vector<UploadRecord>{};
  co_return co_await inputs_.uploads();
}

// The id is taken by value so that it lives in the coroutine frame across the wait for the runs.
// Null entries in the list are skipped.
boost::asio::awaitable<SharedRun> ToolContext::runById(std::string id) const {
  const RunList runs = co_await this->runs();
  for (const SharedRun& run : runs) {
    if (run && run->id == id) co_return run;
  }
  throw McpToolError("Lauf " + id + " nicht gefunden.");
}

boost::asio::awaitable<Project> ToolContext::project(const Json& arguments) const {
  // The name is copied out before the first suspension, so a missing argument fails without
  // reading the projects, and `arguments` is not touched after the wait. The caller must still
  // keep it alive until the coroutine has started.
  const std::string query = requiredText(arguments, "project");
  const std::vector<Project> projects = co_await this->projects();
  co_return resolveProject(projects, query);
}

boost::asio::awaitable<InboxResponse> ToolContext::send(InboxRequest request) const {
  // Without a dispatcher, each request counts as refused, with the same text as a refusal that
  // gives no reason.
  if (!inputs_.dispatch) throw McpToolError("Von der App abgelehnt.");
  auto dispatching = inputs_.dispatch(std::move(request));
  InboxResponse response = co_await std::move(dispatching);
  if (!response.accepted) {
    // A blank message counts as none, so the caller does not get an empty error.
    const bool said = response.message && !isBlank(*response.message);
    throw McpToolError(said ? *response.message : std::string("Von der App abgelehnt."));
  }
  co_return response;
}

// The handler owns a share of the context, and each call copies another into the body's by-value
// parameter, so the context outlives a call still waiting. The lambda is no coroutine itself: it
// only returns the body's awaitable, so nothing refers to its captures after it returns. `body` is
// a plain function pointer and can carry no state of its own.
McpTool contextTool(std::shared_ptr<const ToolContext> context, std::string name,
                    std::string description, Json inputSchema, bool readOnly, ToolBody body) {
  return McpTool{
      .name = std::move(name),
      .description = std::move(description),
      .inputSchema = std::move(inputSchema),
      .handler = [context = std::move(context),
                  body](Json arguments) { return body(context, std::move(arguments)); },
      .readOnlyHint = readOnly,
  };
}

}  // namespace anvilo::mcp_tools
