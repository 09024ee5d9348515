/*
 * Runs code analyses per project and publishes their progress and result as an observable map.
 * analyze either joins the run recorded in inFlight_ or spawns a new one, then waits on that run's
 * completion. run writes the entry twice, as running and as finished, while fail closes a run that
 * threw. Code that resumes after a suspension must check the alive_ flag before it touches a
 * member.
 */
#include "state/analysis_notifier.h"

#include "core/spawn.h"

namespace anvilo {

namespace asio = boost::asio;

AnalysisNotifier::AnalysisNotifier(asio::any_io_executor executor, const AnalysisService& service,
                                   const SettingsNotifier& settings)
    : executor_(std::move(executor)), service_(service), settings_(settings) {}

AnalysisNotifier::~AnalysisNotifier() {
  *alive_ = false;
  // Whoever still waits is let go; the runs themselves end without a trace.
  for (auto& [id, done] : inFlight_) done->complete();
}

asio::awaitable<void> AnalysisNotifier::analyze(Project project, bool force) {
  std::shared_ptr<Completion> done;
  if (auto it = inFlight_.find(project.id); it != inFlight_.end()) {
    // A forced call joins the run in flight as well; force matters only when none is running.
    done = it->second;
  } else {
    auto entry = value().find(project.id);
    // A failed result counts as a result too, so trying again after a failure takes force or
    // invalidateProject.
    if (!force && entry != value().end() && entry->second.result) co_return;
    done = std::make_shared<Completion>(executor_);
    // Recorded before the run is spawned, so the next caller finds it and joins.
    inFlight_[project.id] = done;
    // A run of its own: it goes on even when the first caller stops waiting.
    std::weak_ptr<bool> alive = alive_;
    // Copied because project is moved into run in the same call that still needs the id.
    std::string id = project.id;
    spawnLogged(executor_, run(std::move(project), done), "Analyse " + id,
                [this, alive, id, done](std::exception_ptr error) {
                  if (!alive.expired()) fail(id, done, error);
                });
  }
  // The local pointer keeps the completion valid after the run has removed its record.
  co_await done->wait();
}

asio::awaitable<void> AnalysisNotifier::run(Project project, std::shared_ptr<Completion> done) {
  // The notifier holds the one strong reference, so an expired pointer means its members are gone.
  std::weak_ptr<bool> alive = alive_;
  std::string id = project.id;
  std::optional<AnalysisResult> previous;
  if (auto entry = value().find(id); entry != value().end()) previous = entry->second.result;
  // The earlier result stays in the entry, so listeners still have it to show while the new run
  // works.
  setEntry(id, AnalysisState{previous, true});

  std::exception_ptr failure;
  try {
    const AppSettings& settings = settings_.value();
    AnalysisResult result =
        co_await service_.analyze(std::move(project), settings.extraPath, settings.shellMode);
    if (alive.expired()) co_return;
    setEntry(id, AnalysisState{std::move(result), false});
  } catch (...) {
    failure = std::current_exception();
  }
  if (alive.expired()) co_return;
  if (failure) {
    fail(id, done, failure);
    co_return;
  }
  // The record goes before the waiters are released; one that asks again then starts a new run
  // instead of joining this finished one.
  inFlight_.erase(id);
  done->complete();
}

void AnalysisNotifier::fail(const std::string& projectId, const std::shared_ptr<Completion>& done,
                            std::exception_ptr error) {
  // Only the run's own record goes; a later run of the project has one of its own.
  if (auto it = inFlight_.find(projectId); it != inFlight_.end() && it->second == done) {
    inFlight_.erase(it);
  }
  // A run may get here twice, from its own catch and from the spawn handler; the second time must
  // not overwrite the entry.
  if (done->done()) return;
  // Whoever waits hears of the failure even when the listeners fail again.
  struct Complete {
    const std::shared_ptr<Completion>& done;
    std::exception_ptr error;
    ~Complete() { done->complete(error); }
  } complete{done, error};
  setEntry(projectId, AnalysisState{AnalysisResult::failed("Analyse fehlgeschlagen: " +
                                                           describeException(error)),
                                    false});
}

// Does not stop a run in flight, which writes the entry again when it ends.
void AnalysisNotifier::invalidateProject(std::string_view projectId) {
  auto entry = value().find(std::string(projectId));
  if (entry == value().end()) return;
  AnalysisStates states = value();
  states.erase(std::string(projectId));
  set(std::move(states));
}

void AnalysisNotifier::setEntry(const std::string& projectId, AnalysisState state) {
  AnalysisStates states = value();
  states[projectId] = std::move(state);
  set(std::move(states));
}

}  // namespace anvilo
