/*
 * Turns the text of an MCP request into the text of its answer. The body is parsed once, each
 * message in it is matched against the supported methods, and a tool call is awaited and its
 * outcome wrapped in a reply. A fault in the message itself becomes a JSON-RPC error object,
 * whereas a failing tool still gives an ordinary result that is marked as an error. The tool list
 * and its name index are filled by the constructor and only read afterwards, so requests that
 * interleave while a tool waits can share them.
 */
#include "mcp/mcp_server.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/json_input.h"
#include "core/spawn.h"

namespace anvilo {

namespace {

// Sent to the agent with the answer to "initialize". The tool names in it are plain text that
// nothing here compares with the registered tools, so renaming a tool means changing it here as
// well.
constexpr std::string_view kInstructions =
    "Die qv Anvilo verwaltet lokale Flutter-Projekte und deren Builds in\n"
    "Codemagic. Projekte werden über ihre id oder ihren Namen angesprochen\n"
    "(list_projects).\n"
    "\n"
    "Typischer Ablauf, um einen gescheiterten Codemagic-Build zu reparieren:\n"
    "1. codemagic_list_builds → den gescheiterten Build finden.\n"
    "2. codemagic_get_build_log → Log der gescheiterten Schritte lesen.\n"
    "3. Liegt der Fehler in der codemagic.yaml: codemagic_get_config lesen,\n"
    "   ändern, mit codemagic_validate_config prüfen und mit\n"
    "   codemagic_write_config schreiben. Liegt er im Code: im Projekt ändern.\n"
    "4. Committen und pushen – Codemagic baut nur, was im Remote liegt. Das macht\n"
    "   der Server bewusst nicht selbst.\n"
    "5. codemagic_start_build auf dem Branch, dann codemagic_wait_for_build.\n"
    "\n"
    "Lokale Build-Fehler (und Codemagic-Logs) lassen sich auch mit den Regeln der\n"
    "Anvilo reparieren:\n"
    "1. diagnose_build → Befund und Vorschläge mit Diff. Quelle: der letzte\n"
    "   gescheiterte lokale Build, ein Codemagic-Build oder ein übergebenes Log.\n"
    "2. apply_build_fix mit derselben Quelle und der proposal_id → schreibt die\n"
    "   Änderung mit Sicherung. Befehle (pub get, pod install) führt der Server\n"
    "   nicht aus; sie stehen in der Antwort.\n"
    "3. undo_build_fix mit der backup_id nimmt die Änderung zurück.\n"
    "Vorschläge zeigen, bevor sie angewendet werden – sie ändern Projektdateien.\n"
    "\n"
    "Lokale Builds und Uploads laufen über die Warteschlange der App (sie muss\n"
    "geöffnet sein):\n"
    "1. list_projects → Projekt und Preset wählen.\n"
    "2. start_build → run_id. Version und Build-Nummer wie im Build-Tab, sofern\n"
    "   nicht angegeben; upload_after lädt danach hoch.\n"
    "3. wait_for_run bzw. get_run → Status, Artefakte, Fehlerzeilen.\n"
    "4. Gescheitert: get_run_log lesen, mit diagnose_build/apply_build_fix oder im\n"
    "   Code reparieren, start_build erneut.\n"
    "5. Erfolgreich: upload_build (optional mit release_notes), dann wait_for_run\n"
    "   auf die Upload-Läufe.\n"
    "list_uploads zeigt, welche Version in welchem Store liegt.\n"
    "Uploads gehen wirklich in die Stores – nur auf ausdrücklichen Wunsch.\n";

// The object itself, or an empty object for anything else.
Json objectOrEmpty(const Json& value) { return value.is_object() ? value : Json::object(); }

}  // namespace

// The handler is left out: this is the description sent to the agent, not something the tool could
// be rebuilt from.
Json McpTool::toJson() const {
  return Json{{"name", name},
              {"description", description},
              {"inputSchema", inputSchema},
              {"annotations", Json{{"readOnlyHint", readOnlyHint}}}};
}

McpServer::McpServer(std::vector<McpTool> tools) {
  for (McpTool& tool : tools) {
    // tools_.size() is the place the tool takes if its name is new. The key is a copy of the name,
    // so moving the tool afterwards leaves the index intact. The names a, b, a give a → 0 and b →
    // 1; the third tool finds a at 0 and overwrites that place, leaving two tools.
    auto [place, added] = index_.try_emplace(tool.name, tools_.size());
    if (added) {
      tools_.push_back(std::move(tool));
    } else {
      tools_[place->second] = std::move(tool);
    }
  }
}

std::string_view McpServer::instructions() { return kInstructions; }

// The pointer leads into tools_ and stays valid across a waiting tool only because the vector is
// not changed after construction. The transparent comparator of index_ allows the lookup without
// building a string.
const McpTool* McpServer::findTool(std::string_view name) const {
  auto found = index_.find(name);
  return found == index_.end() ? nullptr : &tools_[found->second];
}

boost::asio::awaitable<std::optional<std::string>> McpServer::handleLine(std::string body) {
  Json message;
  try {
    message = parseJsonInput(body);
  } catch (const std::invalid_argument&) {
    co_return error(kParseError);
  }
  // Swapping with an empty string gives the buffer back, which clear() need not do. Otherwise a
  // large body would stay in memory for as long as a tool waits.
  std::string().swap(body);

  // Everything but an array goes this way, even a bare number, which handle() then rejects.
  if (!message.is_array()) {
    std::optional<Json> reply = co_await handle(std::move(message));
    if (!reply) co_return std::nullopt;
    co_return dumpJson(*reply);
  }
  // One after another: a message starts when the one before it has finished.
  Json replies = Json::array();
  // The replies keep the order of the batch, with no gap for a notification: a request, a
  // notification and the number 5 give two replies, the second an "Invalid Request" with id null.
  // A batch of one request is still answered with an array.
  for (Json& element : message) {
    std::optional<Json> reply = co_await handle(std::move(element));
    if (reply) replies.push_back(std::move(*reply));
  }
  if (replies.empty()) co_return std::nullopt;
  co_return dumpJson(replies);
}

boost::asio::awaitable<std::optional<Json>> McpServer::handle(Json message) {
  if (!message.is_object()) co_return errorJson(nullptr, kInvalidRequest, "Invalid Request");
  // A notification has no "id" at all; an "id" of null is a request whose
  // reply carries null.
  const bool notification = !message.contains("id");
  // Looked up only when the key exists, as operator[] on a mutable object would insert it. The id
  // is handed back as it came, whatever its type.
  Json id = notification ? Json() : message["id"];
  // A reference into message, which therefore must not be moved from before the name is copied out
  // below.
  const Json& method = jsonAt(message, "method");
  if (!method.is_string()) {
    if (notification) co_return std::nullopt;
    co_return errorJson(std::move(id), kInvalidRequest, "Invalid Request");
  }
  // Nothing runs for a notification, whatever it asks for.
  if (notification) co_return std::nullopt;

  const std::string name = method.get<std::string>();
  // Parameters given by position (an array) count as none.
  Json params = objectOrEmpty(jsonAt(message, "params"));
  if (name == "initialize") co_return result(std::move(id), initializeResult(params));
  if (name == "ping") co_return result(std::move(id), Json::object());
  if (name == "tools/list") co_return result(std::move(id), toolsListResult());
  if (name == "tools/call") {
    Json called = co_await callTool(std::move(params));
    co_return result(std::move(id), std::move(called));
  }
  co_return errorJson(std::move(id), kMethodNotFound, "Method not found: " + name);
}

// Takes params by value so that they live in the coroutine frame: name refers into them.
boost::asio::awaitable<Json> McpServer::callTool(Json params) {
  const Json& name = jsonAt(params, "name");
  const McpTool* tool = name.is_string() ? findTool(name.get_ref<const std::string&>()) : nullptr;
  if (tool == nullptr) {
    const std::string given = name.is_string() ? name.get<std::string>() : dumpJson(name);
    co_return toolResult("Unbekanntes Werkzeug: " + given, true);
  }
  Json arguments = objectOrEmpty(jsonAt(params, "arguments"));

  std::string text;
  bool failed = false;
  try {
    // A tool without a handler ends up in the general catch below, since calling an empty
    // std::function throws std::bad_function_call.
    text = co_await tool->handler(std::move(arguments));
  } catch (const McpToolError& error) {
    // A foreseen failure is not logged; its message alone is the answer.
    text = error.what();
    failed = true;
  } catch (...) {
    // Unforeseen: the agent learns of it in the answer, the log keeps a line.
    std::exception_ptr error = std::current_exception();
    logUnexpected("MCP-Werkzeug " + tool->name, error);
    text = "Interner Fehler in " + tool->name + ": " + describeException(error);
    failed = true;
  }
  co_return toolResult(std::move(text), failed);
}

Json McpServer::initializeResult(const Json& params) const {
  std::string version(kProtocolVersions.front());
  const Json& asked = jsonAt(params, "protocolVersion");
  if (asked.is_string()) {
    const std::string& text = asked.get_ref<const std::string&>();
    auto known = std::find(kProtocolVersions.begin(), kProtocolVersions.end(), text);
    // A known version is echoed: asked for "2025-03-26", the server answers the same. An unknown
    // or absent one leaves "2025-06-18", the front of the list. The choice is not stored and
    // changes no later answer.
    if (known != kProtocolVersions.end()) version = text;
  }
  return Json{
      {"protocolVersion", version},
      {"capabilities", Json{{"tools", Json{{"listChanged", false}}}}},
      {"serverInfo", Json{{"name", std::string(kName)}, {"version", std::string(kVersion)}}},
      {"instructions", std::string(kInstructions)}};
}

// The whole list goes out in one answer; parameters of the request are not looked at.
Json McpServer::toolsListResult() const {
  Json list = Json::array();
  for (const McpTool& tool : tools_) list.push_back(tool.toJson());
  return Json{{"tools", std::move(list)}};
}

Json McpServer::toolResult(std::string text, bool isError) {
  // Json::array is spelled out so that "content" is a list even with its single entry.
  return Json{{"content", Json::array({Json{{"type", "text"}, {"text", std::move(text)}}})},
              {"isError", isError}};
}

Json McpServer::result(Json id, Json result) {
  return Json{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"result", std::move(result)}};
}

Json McpServer::errorJson(Json id, int code, std::string message) {
  return Json{{"jsonrpc", "2.0"},
              {"id", std::move(id)},
              {"error", Json{{"code", code}, {"message", std::move(message)}}}};
}

std::string McpServer::error(int code) { return dumpJson(errorJson(nullptr, code, "Parse error")); }

}  // namespace anvilo
