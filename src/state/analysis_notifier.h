#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/completion.h"
#include "core/notifier.h"
#include "models/analysis.h"
#include "models/project.h"
#include "services/analysis_service.h"
#include "state/settings_notifier.h"

namespace anvilo {

// The code analysis state of every project. One project has at most one
// analysis in flight; whoever asks while it runs waits for the same one.
class AnalysisNotifier : public Notifier<AnalysisStates> {
 public:
  AnalysisNotifier(boost::asio::any_io_executor executor, const AnalysisService& service,
                   const SettingsNotifier& settings);
  ~AnalysisNotifier();

  // Completes when the project's analysis is done: the one in flight, at once
  // when a result exists and force is false, else a new run. A failure of the
  // analysis service reaches the caller, and the project's entry ends with
  // running false and a failed result "Analyse fehlgeschlagen: <detail>". Like
  // every awaitable it does nothing until awaited (or spawned).
  boost::asio::awaitable<void> analyze(Project project, bool force = false);
  void invalidateProject(std::string_view projectId);

 private:
  boost::asio::awaitable<void> run(Project project, std::shared_ptr<Completion> done);
  // Ends a failed run: a failed result in the entry, the in-flight record
  // gone, the failure handed to whoever waits. Does nothing for a run already
  // completed.
  void fail(const std::string& projectId, const std::shared_ptr<Completion>& done,
            std::exception_ptr error);
  void setEntry(const std::string& projectId, AnalysisState state);

  boost::asio::any_io_executor executor_;
  const AnalysisService& service_;
  const SettingsNotifier& settings_;
  std::map<std::string, std::shared_ptr<Completion>, std::less<>> inFlight_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace anvilo
