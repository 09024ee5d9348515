#pragma once

#include <QCoroTask>
#include <QObject>
#include <cstdint>
#include <string>

#include "client/api_client.h"
#include "models/build_preset.h"
#include "models/config_state.h"
#include "models/project.h"

namespace anvilo::client {

// The UI side's copy of the configuration with its validation issues and
// load/save errors. Kept current by the "config" event and reloaded on the
// invalidation "config" (and "*"). Writes go to the backend, whose answer (the
// whole configuration state) replaces the copy; some show their change at once.
// Two writes may be in flight at once; the answer handled last wins. Lives on
// the Qt main thread; `api` outlives it.
//
// Writes never throw an API error: the backend's refusal becomes the state's
// saveErrorMessage (the server's text) and a change made at once stays on
// screen. Other failures (none expected) are thrown to the caller.
class ConfigNotifier : public QObject {
  Q_OBJECT

 public:
  // Registers the event and invalidation listeners; does not load. The state
  // starts as the default configuration, flagged as loading.
  explicit ConfigNotifier(ApiClient& api, QObject* parent = nullptr);

  const ConfigState& state() const { return state_; }

  // GET "/config": the new state. A failure is thrown and leaves the state.
  QCoro::Task<ConfigState> load();
  // POST "/config/reload" (the backend reads "config.json" again): the new
  // state. A failure is thrown and leaves the state. Announced first with
  // reloadRequested().
  QCoro::Task<ConfigState> reload();

  // At once the project in place of the one with its id, or appended; then
  // PUT "/config/projects/<id>".
  QCoro::Task<void> upsertProject(const Project& project);
  // PUT "/config/projects/<projectId>/presets/<presetId>"; no change at once.
  QCoro::Task<void> upsertPreset(const std::string& projectId, const BuildPreset& preset);
  // At once without the project; then DELETE "/config/projects/<id>".
  QCoro::Task<void> deleteProject(const std::string& projectId);
  // POST "/config/projects/reorder"; no change at once.
  QCoro::Task<void> reorderProjects(int64_t oldIndex, int64_t newIndex);
  // PUT "/config/artifact-root"; no change at once.
  QCoro::Task<void> setArtifactRoot(const std::string& root);
  // Clears the save error at once, then tells the backend without waiting; the
  // message stays cleared here even when that request fails.
  void clearSaveError();
  // True while a change shown at once (upsertProject, deleteProject) has not
  // yet been answered by the backend: the state is ahead of the backend's.
  bool aheadOfBackend() const { return shownAhead_ > 0; }

  // The lenient reading of a configuration answer or "config" event: anything
  // missing or of the wrong kind reads as its default (an empty configuration,
  // no issues, no errors, not loading); the error messages are taken when
  // they are texts.
  static ConfigState configFrom(const Json& value);

 signals:
  // After every replacement of the state.
  void changed();
  // The user asked to read the configuration from the disk again (reload()),
  // before the request goes out.
  void reloadRequested();

 private:
  // Awaits a write; its answer replaces the state, an API error becomes the
  // save error of the state as it is then.
  // `shownAhead` marks a write whose change the state already shows.
  QCoro::Task<void> apply(QCoro::Task<Json> request, bool shownAhead = false);
  void setState(ConfigState state);

  ApiClient& api_;
  ConfigState state_;
  EventSubscription events_;
  EventSubscription invalidations_;
  int shownAhead_ = 0;
};

}  // namespace anvilo::client
