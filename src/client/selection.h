#pragma once

#include <QObject>
#include <optional>
#include <string>

#include "client/config_notifier.h"
#include "models/app_tab.h"
#include "models/build_run.h"
#include "models/project.h"

namespace anvilo::client {

// What the main window shows: the tab, the selected project, and a run that
// the build screen is asked to repeat. Each value announces its own changes,
// and only real ones. Lives on the Qt main thread; `config` outlives it.
class Selection : public QObject {
  Q_OBJECT

 public:
  explicit Selection(ConfigNotifier& config, QObject* parent = nullptr);

  // Initially the build tab.
  AppTab selectedTab() const { return tab_; }
  void setSelectedTab(AppTab tab);

  // The id chosen in the sidebar; initially none.
  const std::optional<std::string>& selectedProjectId() const { return projectId_; }
  void setSelectedProjectId(std::optional<std::string> projectId);

  // The project of the selected id, else (also when nothing is selected) the
  // first project of the configuration; none only without projects. Follows
  // the id and the configuration.
  const std::optional<Project>& selectedProject() const { return project_; }

  // A run the build screen is to take as the template of its next request;
  // the build screen clears it when it does.
  const std::optional<BuildRun>& repeatRunRequest() const { return repeatRun_; }
  void setRepeatRunRequest(std::optional<BuildRun> run);

  // Set by the repair screens when the next repeat is to start by itself; the
  // build screen clears it when it starts that build. A plain flag: nobody
  // watches it, it is read when the repeat request is taken.
  bool autoStartRepeat() const { return autoStartRepeat_; }
  void setAutoStartRepeat(bool on) { autoStartRepeat_ = on; }

 signals:
  void tabChanged();
  void projectIdChanged();
  // The selected project is another one, or the same one changed.
  void projectChanged();
  void repeatRunRequestChanged();

 private:
  void updateProject();

  ConfigNotifier& config_;
  AppTab tab_ = AppTab::build;
  std::optional<std::string> projectId_;
  std::optional<Project> project_;
  std::optional<BuildRun> repeatRun_;
  bool autoStartRepeat_ = false;
};

}  // namespace anvilo::client
