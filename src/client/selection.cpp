#include "client/selection.h"

#include <utility>

namespace anvilo::client {

Selection::Selection(ConfigNotifier& config, QObject* parent) : QObject(parent), config_(config) {
  connect(&config_, &ConfigNotifier::changed, this, &Selection::updateProject);
  updateProject();
}

void Selection::setSelectedTab(AppTab tab) {
  if (tab == tab_) return;
  tab_ = tab;
  emit tabChanged();
}

void Selection::setSelectedProjectId(std::optional<std::string> projectId) {
  if (projectId == projectId_) return;
  projectId_ = std::move(projectId);
  emit projectIdChanged();
  updateProject();
}

void Selection::setRepeatRunRequest(std::optional<BuildRun> run) {
  if (run == repeatRun_) return;
  repeatRun_ = std::move(run);
  emit repeatRunRequestChanged();
}

void Selection::updateProject() {
  const std::vector<Project>& projects = config_.state().config.projects;
  std::optional<Project> project;
  if (!projects.empty()) {
    const Project* chosen = projectId_ ? config_.state().config.projectById(*projectId_) : nullptr;
    project = chosen != nullptr ? *chosen : projects.front();
  }
  if (project == project_) return;
  project_ = std::move(project);
  emit projectChanged();
}

}  // namespace anvilo::client
