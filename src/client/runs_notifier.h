#pragma once

#include <QCoroTask>
#include <QObject>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/api_client.h"
#include "models/build_run.h"

namespace anvilo::client {

// The UI side's copy of the run history, newest first. A "run" event replaces
// the run of its id in place or puts a new one in front; "run.removed" drops
// it; the invalidation "runs" (and "*") reloads the whole list. Events and
// answers may arrive in any order; the last one handled wins. Lives on the Qt
// main thread; `api` outlives it.
class RunsNotifier : public QObject {
  Q_OBJECT

 public:
  // Registers the event and invalidation listeners; does not load.
  explicit RunsNotifier(ApiClient& api, QObject* parent = nullptr);

  const std::vector<BuildRun>& state() const { return state_; }
  // Per run of the state, in its order: a number that stays while the run in
  // that place keeps its value and is new whenever it gets another one, so
  // that followers can tell real changes without copies of the runs.
  const std::vector<uint64_t>& revisions() const { return revisions_; }
  // Where the backend set aside an unreadable run file, as of the last load.
  const std::optional<std::string>& corruptBackupPath() const { return corruptBackupPath_; }

  // GET "/history/meta", then GET "/runs". A failure is thrown and leaves the
  // state (and the backup path) as it was.
  QCoro::Task<void> load();
  // The run with the new notes at once, then PUT "/runs/<id>/notes" without
  // waiting. An unknown run id does nothing (no request).
  void setNotes(std::string_view runId, std::string notes);
  // Every checklist item of the run with that key toggled at once, then POST
  // "/runs/<id>/checklist/<key>/toggle" without waiting. An unknown run id
  // does nothing (no request).
  void toggleChecklistItem(std::string_view runId, std::string_view key);
  // POST "/runs/flush": completes when the backend has written the list;
  // failures are thrown.
  QCoro::Task<void> flush();

  // The newest run, or none for an empty history.
  std::optional<BuildRun> lastRun() const;
  // The newest successful run of the project and preset, or none.
  std::optional<BuildRun> lastSuccessful(std::string_view projectId,
                                         std::string_view presetId) const;

  // The runs of GET "/runs"'s answer: a list of run objects read straight into
  // the records; anything else as a Json tree, by ApiClient::getList's rules
  // (a non-list as none, a non-object item as {}) and BuildRun::fromJson.
  static std::vector<BuildRun> readRuns(std::string answer);
  // The answer cut into at most `count` lists for reading side by side: cut
  // only where an object ends and the next one, starting with "id", begins
  // (`},{"id":`), each piece in brackets of its own and with room for the
  // reader's padding. Read one by one they give the runs of the whole, unless
  // one of them is declined: a cut anywhere but between two items of the list
  // leaves a piece that is no well-formed list. One piece (the answer) when
  // there is nowhere to cut.
  static std::vector<std::string> runListParts(std::string_view answer, size_t count);
  // What a JSON reader needs readable past a text's end (simdjson's padding).
  static constexpr size_t kReadPadding = 64;

 signals:
  // After every replacement of the state.
  void changed();

 private:
  void setState(std::vector<BuildRun> runs);
  // The run in place of the first one of its id, or in front of all others
  // when there is none.
  void put(BuildRun run);
  uint64_t newRevision() { return ++lastRevision_; }
  const BuildRun* find(std::string_view runId) const;
  // Sends a run's notes one request at a time: parallel requests could
  // overtake each other and leave an older text stored.
  QCoro::Task<void> sendNotes(std::string runId, std::string notes);

  ApiClient& api_;
  std::vector<BuildRun> state_;
  std::vector<uint64_t> revisions_;
  uint64_t lastRevision_ = 0;
  std::optional<std::string> corruptBackupPath_;
  // Per run with a notes request under way: the newest text typed since, to
  // be sent when it ends (none when nothing newer waits).
  std::map<std::string, std::optional<std::string>, std::less<>> notesWaiting_;
  EventSubscription runEvents_;
  EventSubscription removedEvents_;
  EventSubscription invalidations_;
};

}  // namespace anvilo::client
