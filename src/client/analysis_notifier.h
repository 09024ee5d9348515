#pragma once

#include <QCoroTask>
#include <QObject>
#include <string>

#include "client/api_client.h"
#include "models/analysis.h"
#include "models/project.h"

namespace anvilo::client {

// The UI side's copy of the code-analysis state of every project (by project
// id). Replaced whole by each "analysis" event; reloaded on the invalidation
// "analysis" (and "*"). Results arrive only as events. Lives on the Qt main
// thread; `api` outlives it.
class AnalysisNotifier : public QObject {
  Q_OBJECT

 public:
  // Registers the event and invalidation listeners; does not load.
  explicit AnalysisNotifier(ApiClient& api, QObject* parent = nullptr);

  const AnalysisStates& state() const { return state_; }

  // GET "/analysis". A failure is thrown and leaves the state as it was.
  QCoro::Task<void> load();
  // POST "/analysis/<id>" with {"force": force} and awaits the answer (the
  // result comes later as event); failures are thrown. Without force nothing
  // is sent when the project already has a result (an entry that is only
  // running, or none, is analysed).
  QCoro::Task<void> analyze(const Project& project, bool force = false);
  // Drops the project's entry at once, then DELETE "/analysis/<id>" without
  // waiting.
  void invalidateProject(const std::string& projectId);

  // The lenient reading of an analysis answer or event: an object of project
  // ids (anything else gives no entries); an entry that is no object reads as
  // empty; "running" is true only for JSON true; a "result" that is missing or
  // null gives none, any other value a result read as object.
  static AnalysisStates analysisFrom(const Json& value);

 signals:
  // After every replacement of the state.
  void changed();

 private:
  void setState(AnalysisStates states);

  ApiClient& api_;
  AnalysisStates state_;
  EventSubscription events_;
  EventSubscription invalidations_;
};

}  // namespace anvilo::client
