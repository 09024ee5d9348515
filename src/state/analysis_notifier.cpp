#include "state/analysis_notifier.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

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
    done = it->second;
  } else {
    auto entry = value().find(project.id);
    if (!force && entry != value().end() && entry->second.result) co_return;
    done = std::make_shared<Completion>(executor_);
    inFlight_[project.id] = done;
    // A run of its own: it goes on even when the first caller stops waiting.
    asio::co_spawn(executor_, run(std::move(project), done), asio::detached);
  }
  co_await done->wait();
}

asio::awaitable<void> AnalysisNotifier::run(Project project, std::shared_ptr<Completion> done) {
  std::weak_ptr<bool> alive = alive_;
  std::string id = project.id;
  std::optional<AnalysisResult> previous;
  if (auto entry = value().find(id); entry != value().end()) previous = entry->second.result;
  setEntry(id, AnalysisState{previous, true});

  std::exception_ptr failure;
  try {
    const AppSettings& settings = settings_.value();
    AnalysisResult result =
        co_await service_.analyze(std::move(project), settings.extraPath, settings.shellMode);
    if (alive.expired()) co_return;
    setEntry(id, AnalysisState{std::move(result), false});
  } catch (...) {
    // The entry keeps running true and the previous result until a later run.
    failure = std::current_exception();
  }
  if (alive.expired()) co_return;
  inFlight_.erase(id);
  done->complete(failure);
}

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
