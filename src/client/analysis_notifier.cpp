/*
 * Mirrors the backend's analysis states; a loaded answer or an event replaces them whole through
 * setState(), which emits changed(). analyze() does not touch the mirror: its outcome comes back
 * through the event listener. invalidateProject() instead edits the mirror ahead of the backend.
 */
#include "client/analysis_notifier.h"

#include <QPointer>
#include <utility>

#include "api/api.h"
#include "client/logged_task.h"

namespace anvilo::client {
namespace {

std::string analysisPath(std::string_view projectId) {
  return "/analysis/" + encodeUriComponent(projectId);
}

QCoro::Task<void> awaitAnswer(QCoro::Task<Json> request) { co_await std::move(request); }

QCoro::Task<void> nothingToDo() { co_return; }

}  // namespace

AnalysisNotifier::AnalysisNotifier(ApiClient& api, QObject* parent) : QObject(parent), api_(api) {
  events_ = api_.on("analysis", [this](const Json& data) { setState(analysisFrom(data)); });
  // invalidated() lets "*" through by itself, so the test names only this notifier's own key.
  invalidations_ =
      api_.invalidated([](std::string_view key) { return key == "analysis"; },
                       [this](const std::string&) { startLogged(load(), "Analyse neu laden"); });
}

AnalysisStates AnalysisNotifier::analysisFrom(const Json& value) {
  AnalysisStates states;
  const Json object = asJsonMap(value);
  for (const auto& [projectId, item] : object.items()) {
    const Json entry = asJsonMap(item);
    AnalysisState state;
    const Json& running = jsonAt(entry, "running");
    // The type check comes first because get<bool>() throws on any other JSON type.
    state.running = running.is_boolean() && running.get<bool>();
    // Anything but null counts as a result: a damaged one reads as empty.
    const Json& result = jsonAt(entry, "result");
    if (!result.is_null()) state.result = AnalysisResult::fromJson(asJsonMap(result));
    states[projectId] = std::move(state);
  }
  return states;
}

QCoro::Task<void> AnalysisNotifier::load() {
  QPointer<AnalysisNotifier> self(this);
  QCoro::Task<Json> request = api_.get("/analysis");
  Json answer = co_await std::move(request);
  // The notifier may be destroyed while the answer is on its way; its members must not be touched
  // then.
  if (!self) co_return;
  setState(analysisFrom(answer));
}

// Not a coroutine itself: path and body are built before it returns, so `project` need only last
// for the call.
QCoro::Task<void> AnalysisNotifier::analyze(const Project& project, bool force) {
  if (!force) {
    auto entry = state_.find(project.id);
    if (entry != state_.end() && entry->second.result) return nothingToDo();
  }
  return awaitAnswer(api_.post(analysisPath(project.id), Json{{"force", force}}));
}

void AnalysisNotifier::invalidateProject(const std::string& projectId) {
  AnalysisStates states = state_;
  // An id without an entry leaves the copy as it was, yet changed() is still emitted and the
  // DELETE still sent.
  states.erase(projectId);
  setState(std::move(states));
  startLogged(api_.del(analysisPath(projectId)), "Analyse verwerfen");
}

void AnalysisNotifier::setState(AnalysisStates states) {
  state_ = std::move(states);
  emit changed();
}

}  // namespace anvilo::client
