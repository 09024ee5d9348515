/*
 * Turns lookups in the backend state into either a value or a thrown ApiException, so that a
 * handler can use the result without a check of its own, and encodes state values as JSON.
 */
#include "server/routes/core_lookups.h"

#include <filesystem>

#include "api/api.h"
#include "services/build_queue.h"
#include "state/backend_state.h"

namespace anvilo {

BuildRun runOr404(const BackendState& state, std::string_view id) {
  // The run is returned by value, so a handler may keep it across a co_await.
  if (SharedRun run = state.runs().runById(id)) return *run;
  throw ApiException::notFound("Lauf " + std::string(id) + " gibt es nicht.");
}

Project projectOr404(const BackendState& state, std::string_view id) {
  if (std::optional<Project> project = state.projectById(id)) return std::move(*project);
  throw ApiException::notFound("Projekt " + std::string(id) + " gibt es nicht.");
}

BuildPreset presetOr404(const Project& project, std::string_view id) {
  // presetById points into the project; returning a copy lets the preset outlive it.
  if (const BuildPreset* preset = project.presetById(id)) return *preset;
  throw ApiException::notFound("Preset " + std::string(id) + " gibt es in " + project.name +
                               " nicht.");
}

void requireAbsoluteProjectFolder(const Project& project) {
  // This comes first because is_absolute judges a path by its start and would accept a NUL byte
  // further on.
  requireNoNulInPath(project.path, "project.path");
  if (!std::filesystem::path(project.path).is_absolute()) {
    throw ApiException::badRequest("Das Projekt hat keinen absoluten Ordnerpfad.");
  }
}

Json configStateJson(const ConfigState& state) { return state.toJson(); }

Json queueJson(const BuildQueue& queue) {
  Json list = Json::array();
  for (const QueueEntryInfo& entry : queue.listing()) list.push_back(entry.toJson());
  return list;
}

Json analysisJson(const AnalysisStates& states) {
  Json map = Json::object();
  for (const auto& [projectId, state] : states) map[projectId] = state.toJson();
  return map;
}

}  // namespace anvilo
