/*
 * Events, loads and write answers take the same route: configFrom() reads the JSON into a complete
 * ConfigState, and setState() stores it and emits changed(). Writes pass their request to apply(),
 * which turns an answer or an API error into a new state. Two of them first put a locally edited
 * copy through setState() and count it in shownAhead_ until apply() sees the request end. The
 * coroutines hold a QPointer to the notifier, since it may be destroyed while they wait.
 */
#include "client/config_notifier.h"

#include <QPointer>
#include <optional>
#include <utility>

#include "api/api.h"
#include "client/logged_task.h"

namespace anvilo::client {
namespace {

std::optional<std::string> textOrNone(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::string projectPath(std::string_view projectId) {
  return "/config/projects/" + encodeUriComponent(projectId);
}

}  // namespace

ConfigNotifier::ConfigNotifier(ApiClient& api, QObject* parent) : QObject(parent), api_(api) {
  state_.isLoading = true;
  events_ = api_.on("config", [this](const Json& data) { setState(configFrom(data)); });
  invalidations_ = api_.invalidated(
      [](std::string_view key) { return key == "config"; },
      [this](const std::string&) { startLogged(load(), "Konfiguration neu laden"); });
}

ConfigState ConfigNotifier::configFrom(const Json& value) {
  const Json object = asJsonMap(value);
  ConfigState state;
  state.config = AppConfig::fromJson(asJsonMap(jsonAt(object, "config")));
  for (const Json& issue : asJsonList(jsonAt(object, "issues"))) {
    state.issues.push_back(ConfigIssue::fromJson(issue));
  }
  state.loadErrorMessage = textOrNone(jsonAt(object, "loadErrorMessage"));
  state.saveErrorMessage = textOrNone(jsonAt(object, "saveErrorMessage"));
  const Json& loading = jsonAt(object, "isLoading");
  // Only a JSON true counts: 1 or "true" reads as not loading.
  state.isLoading = loading.is_boolean() && loading.get<bool>();
  return state;
}

QCoro::Task<ConfigState> ConfigNotifier::load() {
  QPointer<ConfigNotifier> self(this);
  QCoro::Task<Json> request = api_.get("/config");
  Json answer = co_await std::move(request);
  ConfigState state = configFrom(answer);
  // With the notifier gone there is no state to set, but the caller still gets the one just read.
  if (self) setState(state);
  co_return state;
}

QCoro::Task<ConfigState> ConfigNotifier::reload() {
  QPointer<ConfigNotifier> self(this);
  emit reloadRequested();
  QCoro::Task<Json> request = api_.post("/config/reload");
  Json answer = co_await std::move(request);
  ConfigState state = configFrom(answer);
  if (self) setState(state);
  co_return state;
}

QCoro::Task<void> ConfigNotifier::upsertProject(const Project& project) {
  ConfigState state = state_;
  state.config = state.config.upsertProject(project);
  // Raised before setState(), because directly connected slots of changed() run inside it and may
  // ask aheadOfBackend().
  ++shownAhead_;
  setState(std::move(state));
  return apply(api_.put(projectPath(project.id), project.toJson()), true);
}

QCoro::Task<void> ConfigNotifier::upsertPreset(const std::string& projectId,
                                               const BuildPreset& preset) {
  return apply(api_.put(projectPath(projectId) + "/presets/" + encodeUriComponent(preset.id),
                        preset.toJson()));
}

QCoro::Task<void> ConfigNotifier::deleteProject(const std::string& projectId) {
  ConfigState state = state_;
  state.config = state.config.removeProject(projectId);
  ++shownAhead_;
  setState(std::move(state));
  return apply(api_.del(projectPath(projectId)), true);
}

QCoro::Task<void> ConfigNotifier::reorderProjects(int64_t oldIndex, int64_t newIndex) {
  return apply(
      api_.post("/config/projects/reorder", Json{{"oldIndex", oldIndex}, {"newIndex", newIndex}}));
}

QCoro::Task<void> ConfigNotifier::setArtifactRoot(const std::string& root) {
  return apply(api_.put("/config/artifact-root", Json{{"root", root}}));
}

void ConfigNotifier::clearSaveError() {
  ConfigState state = state_;
  state.saveErrorMessage.reset();
  setState(std::move(state));
  startLogged(api_.post("/config/clear-save-error"), "Speicherfehler zurücksetzen");
}

QCoro::Task<void> ConfigNotifier::apply(QCoro::Task<Json> request, bool shownAhead) {
  QPointer<ConfigNotifier> self(this);
  std::string refusal;
  try {
    Json answer = co_await std::move(request);
    if (self) {
      // Lowered before the state goes out, so slots of changed() see the count without this write:
      // with two such writes open it drops from 2 to 1 and aheadOfBackend() stays true.
      if (shownAhead) --shownAhead_;
      setState(configFrom(answer));
    }
    co_return;
  } catch (const ApiException& error) {
    refusal = error.message();
  } catch (...) {
    if (self && shownAhead) --shownAhead_;
    throw;
  }
  if (!self) co_return;
  if (shownAhead) --shownAhead_;
  // Copied only now, after the wait, so a state that an event or another write set meanwhile is
  // kept and just the error text changes.
  ConfigState state = state_;
  state.saveErrorMessage = std::move(refusal);
  setState(std::move(state));
}

void ConfigNotifier::setState(ConfigState state) {
  // There is no comparison with the old state: changed() goes out even when both are equal, so a
  // listener that cares has to compare for itself.
  state_ = std::move(state);
  emit changed();
}

}  // namespace anvilo::client
