// The repair tools: the rule-based diagnosis of a failed build's log, the
// application of one of its proposals with a backup, and its undo. None of
// them runs the commands a repair needs; the answers name them instead.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/date_time.h"
#include "core/on_pool.h"
#include "mcp/anvilo_tools_internal.h"
#include "services/autofix/auto_fix_coordinator.h"
#include "services/autofix/patch_applier.h"
#include "services/build_doctor.h"
#include "services/codemagic/codemagic_service.h"
#include "services/project_detector.h"

namespace anvilo::mcp_tools {

namespace {

namespace asio = boost::asio;

using Context = std::shared_ptr<const ToolContext>;
using Answer = asio::awaitable<std::string>;

// Of a cloud build's failed steps, this many last lines each.
constexpr int kCodemagicLogLines = 3000;

constexpr std::string_view kNoRuleHint =
    "Keine Regel passt. Fehler im Log selbst untersuchen und im Projekt beheben.";

// Where the analysed log came from.
struct LogSource {
  std::string log;
  // The run a repair round is recorded under; none for a passed log.
  std::optional<std::string> runId;
  // German, for the answer.
  std::string description;
};

// The run's start in local time, "2026-03-05 15:07:09.123", with three more
// digits when it has microseconds besides the milliseconds. The runs made
// here carry the clock's full resolution in memory and microseconds in
// "runs.json"; anything finer than a microsecond is cut.
std::string startTimeText(TimePoint time) {
  std::string text = formatIsoDateTime(time);
  if (const size_t t = text.find('T'); t != std::string::npos) text[t] = ' ';
  return text;
}

// The value of a cloud call, or its German failure as the tool's.
template <typename T>
T cloudValue(CodemagicService::Res<T> result) {
  if (result.isErr()) throw McpToolError(result.error().message);
  return std::move(result).value();
}

template <typename T>
asio::awaitable<T> ready(T value) {
  co_return value;
}

// Runs `work` on the blocking pool when there is one, else right away. A
// plain function, as onPool: g++ 12 frees a coroutine's by-value lambda
// parameter twice.
template <typename Work>
asio::awaitable<std::invoke_result_t<Work&>> offLoop(const ToolContext& context, Work work) {
  if (const std::optional<asio::any_io_executor>& pool = context.inputs().blocking) {
    return onPool(*pool, std::move(work));
  }
  return ready(work());
}

// "fvm flutter" for a project that builds through fvm, else "flutter".
asio::awaitable<std::string> flutterFor(const ToolContext& context, Project project) {
  auto probe = [project] { return ProjectDetector().usesFvm(project); };
  const bool fvm = co_await offLoop(context, std::move(probe));
  co_return fvm ? std::string("fvm flutter") : std::string("flutter");
}

// The log to analyse: the passed one, the failure log of a cloud build, or
// that of a local build of the project (the named run, else the newest that
// failed).
asio::awaitable<LogSource> buildLog(const ToolContext& context, const Project& project,
                                    const Json& arguments) {
  if (std::optional<std::string> log = optionalRawText(arguments, "log")) {
    co_return LogSource{.log = std::move(*log), .description = "übergebenes Log"};
  }
  if (std::optional<std::string> buildId = optionalText(arguments, "codemagic_build_id")) {
    // A copy: the state container may replace its service while this waits.
    const CodemagicService service = context.codemagic();
    std::string fetchedId = *buildId;
    CodemagicService::Res<CodemagicBuild> fetched = co_await service.build(std::move(fetchedId));
    CodemagicBuild build = cloudValue(std::move(fetched));
    CodemagicService::Res<std::string> failure =
        co_await service.failureLog(std::move(build), kCodemagicLogLines);
    co_return LogSource{.log = cloudValue(std::move(failure)),
                        .runId = "codemagic:" + *buildId,
                        .description = "Codemagic-Build " + *buildId};
  }

  const std::optional<std::string> runId = optionalText(arguments, "run_id");
  const RunList runs = co_await context.runs();
  SharedRun found;
  for (const SharedRun& run : runs) {
    if (!run || run->projectId != project.id || run->kind != RunKind::build) continue;
    if (runId ? run->id == *runId : run->status == RunStatus::failed) {
      found = run;
      break;
    }
  }
  if (!found) {
    if (runId) throw McpToolError("Lauf " + *runId + " nicht gefunden.");
    throw McpToolError("Kein gescheiterter lokaler Build für „" + project.name +
                       "\". log oder codemagic_build_id angeben.");
  }
  // Up to 256 KiB of a file.
  auto collect = [run = *found] { return BuildDoctor().collectLog(run); };
  std::string log = co_await offLoop(context, std::move(collect));
  co_return LogSource{
      .log = std::move(log),
      .runId = found->id,
      .description = "lokaler Build " + found->id + " vom " + startTimeText(found->startedAt)};
}

Answer diagnoseBuild(Context context, Json arguments) {
  const Project project = co_await context->project(arguments);
  LogSource source = co_await buildLog(*context, project, arguments);
  std::string flutter = co_await flutterFor(*context, project);
  const bool warnings = includeWarnings(arguments);
  const std::filesystem::path folder = project.path;
  std::filesystem::path analysed = folder;
  const AutoFixReport report = co_await context->autofix().analyze(
      std::move(flutter), std::move(source.log), std::move(analysed), warnings);
  Json answer{{"source", source.description}};
  Json body = report.toJson(folder);
  for (auto item = body.begin(); item != body.end(); ++item) answer[item.key()] = *item;
  if (report.proposals.empty()) answer["hint"] = kNoRuleHint;
  co_return json(answer);
}

// "Vorschlag „x" gibt es (nicht mehr). Vorhanden: a, b".
std::string unknownProposal(const std::string& id, const std::vector<FixProposal>& proposals) {
  std::string text = "Vorschlag „" + id + "\" gibt es (nicht mehr). Vorhanden: ";
  for (size_t i = 0; i < proposals.size(); ++i) {
    if (i > 0) text += ", ";
    text += proposals[i].id;
  }
  return text;
}

Answer applyBuildFix(Context context, Json arguments) {
  const Project project = co_await context->project(arguments);
  const std::string proposalId = requiredText(arguments, "proposal_id");
  LogSource source = co_await buildLog(*context, project, arguments);
  std::string flutter = co_await flutterFor(*context, project);
  // Analysed anew, warnings included, so the proposal is the one that fits
  // the files as they are now.
  std::filesystem::path analysed = project.path;
  const AutoFixReport report = co_await context->autofix().analyze(
      std::move(flutter), std::move(source.log), std::move(analysed));
  const FixProposal* chosen = nullptr;
  for (const FixProposal& proposal : report.proposals) {
    if (proposal.id == proposalId) {
      chosen = &proposal;
      break;
    }
  }
  if (chosen == nullptr) throw McpToolError(unknownProposal(proposalId, report.proposals));

  std::optional<std::string> signature = report.facts.errorSignature();
  std::string projectId = project.id;
  std::optional<std::string> projectName = project.name;
  FixProposal proposal = *chosen;
  std::filesystem::path folder = project.path;
  std::string runId = source.runId.value_or("mcp");
  const AppliedFix applied = co_await context->autofix().apply(
      std::move(signature), std::move(projectId), std::move(projectName), std::move(folder),
      std::move(proposal), std::move(runId));

  Json answer{{"applied", applied.round.has_value()}};
  if (applied.result.backupId) answer["backup_id"] = *applied.result.backupId;
  answer["written"] = applied.result.written;
  if (!applied.result.skipped.empty()) answer["skipped"] = applied.result.skipped;
  Json commands = Json::array();
  for (const CommandStep& step : chosen->commands) commands.push_back(step.command);
  answer["run_next"] = std::move(commands);
  answer["working_directory"] = project.path;
  co_return json(answer);
}

Answer undoBuildFix(Context context, Json arguments) {
  std::string backupId = requiredText(arguments, "backup_id");
  UndoResult result;
  // An id that names no backup folder ("..", a path) undoes nothing and
  // marks no round.
  if (PatchApplier::plainBackupId(backupId)) {
    result = co_await context->autofix().undo(std::move(backupId));
  }
  co_return json(result.toJson());
}

// The properties both tools take to find the log, in their order.
Json sourceProperties() {
  return Json{
      {"project", prop("string", "id oder Name des Projekts")},
      {"run_id", prop("string", "lokaler Lauf (Standard: der letzte gescheiterte Build)")},
      {"codemagic_build_id", prop("string", "statt lokal: Log dieses Codemagic-Builds")},
      {"log", prop("string", "statt lokal: dieses Log analysieren")},
  };
}

}  // namespace

std::vector<McpTool> repairTools(std::shared_ptr<const ToolContext> context) {
  Json diagnoseProperties = sourceProperties();
  diagnoseProperties["include_warnings"] = prop(
      "boolean", "auch Vorwarnungen, an denen der Build (noch) nicht scheitert (Standard: ja)");
  Json applyProperties = sourceProperties();
  applyProperties["proposal_id"] = prop("string", "id des Vorschlags aus diagnose_build");

  std::vector<McpTool> tools;
  tools.push_back(
      contextTool(context, "diagnose_build",
                  "Analysiert einen gescheiterten Build mit den Regeln der Anvilo: Befund "
                  "(fehlgeschlagener Task, Kotlin-/Dart-Fehler, veraltete Plugins, "
                  "Deployment-Target, compileSdk …) und Reparaturvorschläge mit Diff. "
                  "Ändert nichts.",
                  schema(std::move(diagnoseProperties), {"project"}), true, diagnoseBuild));
  tools.push_back(contextTool(
      context, "apply_build_fix",
      "Wendet einen Vorschlag aus diagnose_build an (gleiche Quelle angeben). "
      "Schreibt die Dateien mit Sicherung; Dateien, die sich seit der Diagnose "
      "geändert haben, bleiben unangetastet. Die nötigen Befehle (pub get, pod "
      "install) stehen in der Antwort und werden nicht ausgeführt.",
      schema(std::move(applyProperties), {"project", "proposal_id"}), false, applyBuildFix));
  tools.push_back(contextTool(
      context, "undo_build_fix",
      "Nimmt eine mit apply_build_fix geschriebene Änderung zurück – nur für "
      "Dateien, die seitdem nicht weiter bearbeitet wurden.",
      schema(Json{{"backup_id", prop("string", "backup_id aus apply_build_fix")}}, {"backup_id"}),
      false, undoBuildFix));
  return tools;
}

}  // namespace anvilo::mcp_tools
