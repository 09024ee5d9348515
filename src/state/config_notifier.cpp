/*
 * Publishes the application's configuration as one observable state and sends each edit on to the
 * repository. load() replaces the whole state with what the repository returns, while the editing
 * methods copy the current config or one project, change the copy and end in persist(). persist()
 * is the single place that saves, so edits that reach it share the same error handling. The state
 * object is never changed in place: each step copies value(), alters the copy and hands it to
 * set().
 */
#include "state/config_notifier.h"

#include <algorithm>

namespace anvilo {

namespace {

// Loading is already true before the first load(), so an observer can tell "not read yet" from an
// empty configuration.
ConfigState initialState() {
  ConfigState state;
  state.isLoading = true;
  return state;
}

}  // namespace

ConfigNotifier::ConfigNotifier(ConfigRepository& repository)
    : Notifier<ConfigState>(initialState()), repository_(repository) {}

void ConfigNotifier::load() {
  // Starts from the current state, so the old config and messages stay visible during a reload.
  ConfigState loading = value();
  loading.isLoading = true;
  set(std::move(loading));

  // Must come before the read. Its outcome is dropped; what load() returns decides what the state
  // reports.
  static_cast<void>(repository_.createIfMissing());
  ConfigLoadResult loaded = repository_.load();
  // A fresh state, not a copy, so messages from an earlier load or save disappear.
  ConfigState state;
  state.config = std::move(loaded.config);
  state.issues = std::move(loaded.issues);
  // A repository error takes precedence over issues found in the content. Issues below error level
  // are published without a load error message.
  if (loaded.error) {
    state.loadErrorMessage = loaded.error->display();
  } else if (std::any_of(state.issues.begin(), state.issues.end(),
                         [](const ConfigIssue& issue) { return issue.isError(); })) {
    state.loadErrorMessage = "config.json enthält Fehler und wurde nicht geladen.";
  }
  state.isLoading = false;
  set(std::move(state));
}

ConfigNotifier::SaveResult ConfigNotifier::persist(AppConfig config) {
  ConfigState state = value();
  state.config = std::move(config);
  state.saveErrorMessage.reset();
  set(std::move(state));
  // Saves from the published state because the parameter has been moved from by now.
  auto saved = repository_.save(value().config);
  if (saved.isErr()) {
    // Takes value() again, since the earlier copy was moved into set().
    ConfigState failed = value();
    failed.saveErrorMessage = saved.error().display();
    set(std::move(failed));
  }
  return saved;
}

ConfigNotifier::SaveResult ConfigNotifier::upsertProject(const Project& project) {
  return persist(value().config.upsertProject(project));
}

ConfigNotifier::SaveResult ConfigNotifier::deleteProject(std::string_view id) {
  return persist(value().config.removeProject(id));
}

ConfigNotifier::SaveResult ConfigNotifier::upsertPreset(std::string_view projectId,
                                                        const BuildPreset& preset) {
  const Project* found = value().config.projectById(projectId);
  if (found == nullptr) return ok();
  // Edits a copy; `found` points to a project in the current config, which changes only through
  // persist().
  Project project = *found;
  auto it = std::find_if(project.presets.begin(), project.presets.end(),
                         [&](const BuildPreset& p) { return p.id == preset.id; });
  if (it != project.presets.end()) {
    *it = preset;
  } else {
    project.presets.push_back(preset);
  }
  return upsertProject(project);
}

ConfigNotifier::SaveResult ConfigNotifier::deletePreset(std::string_view projectId,
                                                        std::string_view presetId) {
  const Project* found = value().config.projectById(projectId);
  if (found == nullptr) return ok();
  Project project = *found;
  // An unknown preset id removes nothing, but the project is still saved.
  std::erase_if(project.presets, [&](const BuildPreset& p) { return p.id == presetId; });
  return upsertProject(project);
}

ConfigNotifier::SaveResult ConfigNotifier::setArtifactRoot(std::string root) {
  AppConfig config = value().config;
  config.artifactRoot = std::move(root);
  return persist(std::move(config));
}

ConfigNotifier::SaveResult ConfigNotifier::reorderProjects(int64_t oldIndex, int64_t newIndex) {
  AppConfig config = value().config;
  auto count = static_cast<int64_t>(config.projects.size());
  if (oldIndex < 0 || oldIndex >= count) return ok();
  Project moving = std::move(config.projects[static_cast<size_t>(oldIndex)]);
  config.projects.erase(config.projects.begin() + oldIndex);
  // The new index counts positions after the removal. Moving index 0 of [A, B, C] to 2 leaves [B,
  // C], clamps to 0..2 and gives [B, C, A]; an index of 9 ends the same way.
  int64_t target = std::clamp<int64_t>(newIndex, 0, static_cast<int64_t>(config.projects.size()));
  config.projects.insert(config.projects.begin() + target, std::move(moving));
  return persist(std::move(config));
}

void ConfigNotifier::clearSaveError() {
  ConfigState state = value();
  state.saveErrorMessage.reset();
  set(std::move(state));
}

}  // namespace anvilo
