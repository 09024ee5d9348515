/*
 * Builds the MCP tools for projects, runs and uploads and joins them with the repair and Codemagic
 * tools into one list. Each handler is a coroutine that takes the shared context and its arguments
 * by value, so both stay alive in its frame while it waits. Handlers that read ask the context for
 * the current projects, runs or uploads and answer with JSON or plain text; those that change
 * something send an InboxRequest through the context and report the response. Nothing is cached
 * between two calls.
 */
#include "mcp/anvilo_tools.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <map>
#include <utility>

#include "core/on_pool.h"
#include "mcp/anvilo_tools_internal.h"
#include "mcp/run_log_tail.h"
#include "services/codemagic/codemagic_yaml_service.h"

namespace anvilo {

namespace mcp_tools {

namespace {

using Context = std::shared_ptr<const ToolContext>;
using Answer = boost::asio::awaitable<std::string>;

// Any other status counts as finished: it ends the wait in waitForRun and selects the final
// wording of the missing-log error in getRunLog.
bool isActive(RunStatus status) {
  return status == RunStatus::queued || status == RunStatus::running;
}

// The wire keys of the stores with an upload mode, in the stores' order.
Json uploadStores(const UploadConfig& upload) {
  Json stores = Json::array();
  if (upload.androidMode != AndroidUploadMode::none)
    stores.push_back(wire(StoreTarget::googlePlay));
  if (upload.iosMode != IosUploadMode::none) stores.push_back(wire(StoreTarget::appStore));
  if (upload.windowsMode != WindowsUploadMode::none) {
    stores.push_back(wire(StoreTarget::microsoftStore));
  }
  if (upload.macosMode != MacosUploadMode::none) stores.push_back(wire(StoreTarget::macos));
  return stores;
}

// Optional values are left out rather than written as null, and autoUpload and commitWebBuild
// appear only when true. Without a report the key "workflows" is missing, while a report that
// lists none gives an empty array, so a reader can tell the two cases apart.
Json projectEntry(const Project& project, const std::optional<CodemagicYamlReport>& report) {
  Json out{{"id", project.id}, {"name", project.name}, {"path", project.path}};
  if (project.gitBranch) out["gitBranch"] = *project.gitBranch;
  Json presets = Json::array();
  for (const BuildPreset& preset : project.presets) {
    presets.push_back(
        Json{{"id", preset.id}, {"name", preset.name}, {"platform", wire(preset.platform)}});
  }
  out["presets"] = std::move(presets);
  out["upload"] = uploadStores(project.uploadConfig);
  if (project.uploadConfig.autoUpload) out["autoUpload"] = true;
  if (project.commitWebBuild) out["commitWebBuild"] = true;
  if (project.codemagic) {
    const CodemagicLink& link = *project.codemagic;
    Json codemagic{{"appId", link.appId}};
    if (link.appName) codemagic["appName"] = *link.appName;
    if (link.yamlPath) codemagic["yamlPath"] = *link.yamlPath;
    if (link.defaultWorkflowId) codemagic["defaultWorkflowId"] = *link.defaultWorkflowId;
    out["codemagic"] = std::move(codemagic);
  }
  if (report) {
    if (report->path) out["codemagicYaml"] = *report->path;
    Json workflows = Json::array();
    for (const CodemagicWorkflow& workflow : report->workflows) {
      workflows.push_back(workflow.toJson());
    }
    out["workflows"] = std::move(workflows);
    if (!report->findings.empty()) {
      int64_t errors = 0;
      for (const YamlFinding& finding : report->findings) {
        if (finding.severity == IssueSeverity::error) ++errors;
      }
      const auto total = static_cast<int64_t>(report->findings.size());
      // Everything that is not an error counts as a warning: 5 findings with 2 errors give errors
      // 2 and warnings 3.
      out["yamlFindings"] = Json{{"errors", errors}, {"warnings", total - errors}};
    }
  }
  return out;
}

// The projects are inspected one after the other, and the answer keeps the order of the
// configuration. The yaml service is held as a local object, so it stays usable across the waits
// even if the Codemagic service is made anew meanwhile.
Answer listProjects(Context context, Json /*arguments*/) {
  const std::vector<Project> projects = co_await context->projects();
  // The yaml service is stateless; without a Codemagic service a plain one
  // reads the files just as well.
  const CodemagicYamlService yaml =
      context->inputs().codemagic ? context->codemagic().yamlService() : CodemagicYamlService{};
  const std::optional<boost::asio::any_io_executor>& pool = context->inputs().blocking;
  Json out = Json::array();
  for (const Project& project : projects) {
    std::optional<CodemagicYamlReport> report;
    if (pool) {
      // Made before the co_await: g++ 12 may destroy a copy built inside it twice.
      auto inspecting = yaml.inspect(project, *pool);
      report = co_await std::move(inspecting);
    } else {
      // Without a pool the file is read on the calling thread, which holds up the loop until it is
      // done.
      report = yaml.inspectNow(project);
    }
    out.push_back(projectEntry(project, report));
  }
  co_return json(out);
}

// Only hands the build to the application's queue and returns once the queue has answered; the
// build itself is followed with wait_for_run.
Answer startBuild(Context context, Json arguments) {
  InboxRequest request;
  request.id = newId();
  request.kind = InboxKind::build;
  request.project = requiredText(arguments, "project");
  request.preset = optionalText(arguments, "preset");
  request.buildName = optionalText(arguments, "build_name");
  request.buildNumber = optionalInteger(arguments, "build_number");
  request.clean = flag(arguments, "clean");
  request.uploadAfter = flag(arguments, "upload_after");
  // Copied before the request is moved away, because the answer below may still need the id.
  const std::string requestId = request.id;
  auto sending = context->send(std::move(request));
  const InboxResponse response = co_await std::move(sending);
  // A response without run ids falls back to the id of the request, so the caller gets a run_id
  // either way. Of several run ids only the first is reported.
  Json out{{"run_id", response.runIds.empty() ? requestId : response.runIds.front()}};
  if (response.message) out["message"] = *response.message;
  out["next"] = "wait_for_run mit dieser run_id";
  co_return json(out);
}

// Turns the project query into an id first, then walks the runs from newest to oldest and stops
// once enough have matched. The limit counts matches, not runs looked at: with limit 2 and kind
// "upload", builds in between are passed over without using it up.
Answer listRuns(Context context, Json arguments) {
  std::optional<std::string> projectId;
  if (auto query = optionalText(arguments, "project")) {
    const std::vector<Project> projects = co_await context->projects();
    projectId = resolveProject(projects, *query).id;
  }
  const std::optional<std::string> kind = optionalText(arguments, "kind");
  const std::optional<std::string> status = optionalText(arguments, "status");
  const int64_t limit = integerIn(arguments, "limit", 10, 1, 50);
  const RunList runs = co_await context->runs();
  Json out = Json::array();
  for (const SharedRun& run : runs) {
    if (static_cast<int64_t>(out.size()) >= limit) break;
    if (projectId && run->projectId != *projectId) continue;
    // Kind and status are compared as wire text, so an unknown word is no error here; it matches
    // no run and the list comes back empty.
    if (kind && wire(run->kind) != *kind) continue;
    if (status && wire(run->status) != *status) continue;
    out.push_back(runSummary(*run));
  }
  co_return json(out);
}

// The run is dereferenced without a test, so runById has to end in a run or an exception.
Answer getRun(Context context, Json arguments) {
  auto finding = context->runById(requiredText(arguments, "run_id"));
  const SharedRun run = co_await std::move(finding);
  co_return json(runDetail(*run));
}

// Answers with the last lines of the log. A run without a readable tail ends in one of two errors,
// depending on whether it is still active and may yet write a log.
Answer getRunLog(Context context, Json arguments) {
  const std::string runId = requiredText(arguments, "run_id");
  auto finding = context->runById(runId);
  const SharedRun run = co_await std::move(finding);
  const auto limit = static_cast<size_t>(integerIn(arguments, "max_lines", 300, 20, 5000));
  std::optional<std::string> tail;
  if (run->logPath) {
    // Logs run to millions of lines: the loop only waits for the pool.
    const std::filesystem::path file = *run->logPath;
    // The job holds its own copies of the path and the limit, so the pool thread touches neither
    // the run nor the context.
    auto read = [file, limit] { return readLogTail(file, limit); };
    if (context->inputs().blocking) {
      tail = co_await onPool(*context->inputs().blocking, std::move(read));
    } else {
      tail = read();
    }
  }
  // Tests whether a tail was obtained, not whether it has text: an empty string held here is still
  // returned as the answer.
  if (tail) co_return std::move(*tail);
  if (isActive(run->status)) throw McpToolError("Der Lauf hat noch kein Log.");
  throw McpToolError("Kein Log für " + runId + " (aufgeräumt?).");
}

// Looks at the run list again and again until the run is finished or the time is up. An id that is
// not in the list yet is no error before the deadline, so a run that was only just requested can
// still turn up. The steady clock keeps changes of the system time out of the limit.
Answer waitForRun(Context context, Json arguments) {
  const std::string runId = requiredText(arguments, "run_id");
  const auto limit = std::chrono::seconds(integerIn(arguments, "timeout_seconds", 1800, 1, 7200));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer timer(executor);
  for (;;) {
    const RunList runs = co_await context->runs();
    // Taken after the list has arrived, so even the shortest limit gets one look, and the last
    // look happens at or after the deadline. With a limit of 12 seconds and a pause of 5, the
    // looks fall at about 0, 5, 10 and 15 seconds, and the last one answers.
    const bool passed = std::chrono::steady_clock::now() >= deadline;
    SharedRun found;
    for (const SharedRun& run : runs) {
      if (run->id == runId) {
        // A shared pointer of its own, independent of the list it was found in.
        found = run;
        break;
      }
    }
    if (found && (!isActive(found->status) || passed)) {
      Json out = runDetail(*found);
      // Marks an answer given only because the time ran out; without it the caller would have to
      // notice the active status.
      if (isActive(found->status)) out["note"] = "Läuft noch – Zeitlimit erreicht.";
      co_return json(out);
    }
    if (!found && passed) throw McpToolError("Lauf " + runId + " nicht gefunden.");
    // Setting the expiry anew on each round lets one timer serve the whole wait. Only this
    // coroutine is suspended; the loop goes on with other work.
    timer.expires_after(context->inputs().runPollInterval);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

// Sends an upload request that names the build and the artifact only if the caller did; the choice
// is otherwise left to the receiver.
Answer uploadBuild(Context context, Json arguments) {
  InboxRequest request;
  request.id = newId();
  request.kind = InboxKind::upload;
  request.project = requiredText(arguments, "project");
  request.runId = optionalText(arguments, "run_id");
  request.artifact = optionalText(arguments, "artifact");
  request.releaseNotes = optionalRawText(arguments, "release_notes");
  auto sending = context->send(std::move(request));
  const InboxResponse response = co_await std::move(sending);
  // All run ids are passed on, since one request can start several uploads. Unlike startBuild
  // there is no fallback to the request id: if no upload was started, the array is empty and
  // "skipped" carries the message, if there is one.
  Json out{{"upload_run_ids", response.runIds}};
  if (response.message) out["skipped"] = *response.message;
  out["next"] = "wait_for_run je upload_run_id";
  co_return json(out);
}

// Looks the run up first, because the request also needs its project. The response is awaited but
// not read, so the answer confirms the request and not that the run has already stopped.
Answer cancelRun(Context context, Json arguments) {
  std::string runId = requiredText(arguments, "run_id");
  auto finding = context->runById(runId);
  const SharedRun run = co_await std::move(finding);
  InboxRequest request;
  request.id = newId();
  request.kind = InboxKind::cancel;
  request.project = run->projectId;
  request.runId = std::move(runId);
  auto sending = context->send(std::move(request));
  co_await std::move(sending);
  co_return std::string("Abbruch angefordert.");
}

Answer listUploads(Context context, Json arguments) {
  std::optional<std::string> projectId;
  if (auto query = optionalText(arguments, "project")) {
    const std::vector<Project> projects = co_await context->projects();
    projectId = resolveProject(projects, *query).id;
  }
  const std::vector<UploadRecord> history = co_await context->uploads();
  // Per project and store the record with the highest build number; among
  // equal numbers the newer, which the history lists first.
  std::vector<const UploadRecord*> kept;
  // Maps "projectId/store" to the position in kept. The result therefore follows the order in
  // which the pairs first appear in the history, not the order of the keys.
  std::map<std::string, size_t, std::less<>> places;
  for (const UploadRecord& record : history) {
    if (projectId && record.projectId != *projectId) continue;
    std::string key = record.projectId + "/" + std::string(wire(record.store));
    // The size before the push is exactly the position a new record is about to get. For a known
    // pair try_emplace changes nothing and hands back the old position.
    auto [place, isNew] = places.try_emplace(std::move(key), kept.size());
    if (isNew) {
      // Strictly greater, so the first of equal numbers stays: builds 15, 12, 15 keep the first
      // 15. A missing number counts as -1 and loses to every number from 0 up; among records
      // without numbers the first one stays.
      kept.push_back(&record);
    } else if (record.buildNumber.value_or(-1) > kept[place->second]->buildNumber.value_or(-1)) {
      // Replaced in place, so the pair keeps its position in the answer although an older upload
      // now stands for it.
      kept[place->second] = &record;
    }
  }
  Json out = Json::array();
  for (const UploadRecord* record : kept) {
    Json entry{{"project", record->projectId},
               {"store", wire(record->store)},
               {"version", formatVersion(record->versionName, record->buildNumber)},
               {"uploadedAt", formatIsoDateTime(record->uploadedAt)}};
    if (record->channel) entry["channel"] = *record->channel;
    if (record->gitCommit) entry["gitCommit"] = *record->gitCommit;
    if (record->tag) entry["tag"] = *record->tag;
    if (record->releaseNotes) entry["releaseNotes"] = *record->releaseNotes;
    out.push_back(std::move(entry));
  }
  co_return json(out);
}

Json runIdOnly() { return schema(Json{{"run_id", prop("string", "ID des Laufs")}}, {"run_id"}); }

}  // namespace

// The order of the pushes is the order of the tools in the list. The flag before the handler is
// false for start_build, upload_build and cancel_run, the three that send a request. Defaults and
// maxima in the German texts repeat the numbers passed to integerIn in the handlers, and the names
// after the properties match the arguments read with requiredText, so both places have to change
// together.
std::vector<McpTool> runTools(std::shared_ptr<const ToolContext> context) {
  std::vector<McpTool> tools;
  tools.push_back(contextTool(context, "list_projects",
                              "Listet die Projekte der Anvilo mit Pfad, gekoppeltem Git-Branch, "
                              "Codemagic-Verknüpfung und den Workflows aus der codemagic.yaml.",
                              schema(), true, listProjects));
  tools.push_back(contextTool(
      context, "start_build",
      "Reiht einen lokalen Build in die Warteschlange der App ein (die App muss laufen). Ohne "
      "build_name/build_number wie im Build-Tab: Version aus der pubspec.yaml, Build-Nummer über "
      "der höchsten im Store. Gibt die run_id zurück – weiter mit wait_for_run.",
      schema(
          Json{
              {"project", prop("string", "id oder Name des Projekts")},
              {"preset", prop("string", "id oder Name des Presets (bei nur einem optional)")},
              {"build_name", prop("string", "Version, z.B. 1.4.2")},
              {"build_number", prop("integer", "Build-Nummer")},
              {"clean", prop("boolean", "vorher flutter clean")},
              {"upload_after",
               prop("boolean", "nach erfolgreichem Build in die eingerichteten Stores hochladen")},
          },
          {"project"}),
      false, startBuild));
  tools.push_back(
      contextTool(context, "list_runs",
                  "Die letzten lokalen Läufe (Builds, Uploads, Reparaturen), neueste zuerst.",
                  schema(Json{
                      {"project", prop("string", "nur dieses Projekt (id oder Name)")},
                      {"kind", prop("string", "build, upload, clean oder fix")},
                      {"status", prop("string", "queued, running, success, failed, cancelled")},
                      {"limit", prop("integer", "höchstens so viele (Standard 10, max. 50)")},
                  }),
                  true, listRuns));
  tools.push_back(contextTool(context, "get_run",
                              "Ein lokaler Lauf im Detail: Status, Version, Git-Stand, Artefakte, "
                              "Fehlerzeilen, Hinweise und offene Checklisten-Punkte.",
                              runIdOnly(), true, getRun));
  tools.push_back(
      contextTool(context, "get_run_log",
                  "Log eines lokalen Laufs als Klartext, gekürzt auf die letzten max_lines "
                  "Zeilen (der Fehler steht fast immer am Ende).",
                  schema(
                      Json{
                          {"run_id", prop("string", "ID des Laufs")},
                          {"max_lines", prop("integer", "Zeilen (Standard 300, max. 5000)")},
                      },
                      {"run_id"}),
                  true, getRunLog));
  tools.push_back(contextTool(
      context, "wait_for_run",
      "Wartet, bis ein lokaler Lauf fertig ist (oder timeout_seconds vergangen "
      "sind), und liefert dann denselben Inhalt wie get_run.",
      schema(
          Json{
              {"run_id", prop("string", "ID des Laufs")},
              {"timeout_seconds", prop("integer", "höchstens so lange warten (Standard 1800)")},
          },
          {"run_id"}),
      true, waitForRun));
  tools.push_back(contextTool(
      context, "upload_build",
      "Lädt die Artefakte eines erfolgreichen lokalen Builds in die eingerichteten Stores hoch "
      "(über die Warteschlange der App). Ohne run_id der letzte erfolgreiche Build des Projekts, "
      "ohne artifact je Store eines (AAB vor APK). Lädt wirklich hoch.",
      schema(
          Json{
              {"project", prop("string", "id oder Name des Projekts")},
              {"run_id", prop("string", "der Build (Standard: der letzte erfolgreiche)")},
              {"artifact", prop("string", "Typ (aab, apk, ipa, msix) oder Dateiname")},
              {"release_notes",
               prop("string",
                    "Release Notes (Google Play: Track-Text, TestFlight: Was ist zu "
                    "testen)")},
          },
          {"project"}),
      false, uploadBuild));
  tools.push_back(contextTool(context, "cancel_run",
                              "Bricht einen laufenden oder wartenden lokalen Lauf ab.", runIdOnly(),
                              false, cancelRun));
  tools.push_back(
      contextTool(context, "list_uploads",
                  "Welche Version in welchem Store liegt: die letzten Uploads je Projekt und "
                  "Store mit Commit, Tag und Release Notes.",
                  schema(Json{{"project", prop("string", "nur dieses Projekt (id oder Name)")}}),
                  true, listUploads));
  return tools;
}

}  // namespace mcp_tools

// Moves the inputs into one const context that all three groups of tools share.
std::vector<McpTool> anviloTools(AnviloToolsInputs inputs) {
  const auto context = std::make_shared<const mcp_tools::ToolContext>(std::move(inputs));
  std::vector<McpTool> tools = mcp_tools::repairTools(context);
  // The temporary vector lives for the whole loop, so its tools can be moved out instead of
  // copied.
  for (McpTool& tool : mcp_tools::runTools(context)) tools.push_back(std::move(tool));
  for (McpTool& tool : mcp_tools::codemagicTools(context)) tools.push_back(std::move(tool));
  return tools;
}

}  // namespace anvilo
