#pragma once

#include <QMetaObject>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/client_state.h"
#include "models/app_tab.h"
#include "models/project.h"

class QFrame;
class QMenu;
class QToolButton;
class QPushButton;
class QVBoxLayout;

namespace anvilo {

class NavEntry;
class ProjectTile;

// The project dialogs that other screens supply to the sidebar. An empty
// service leaves its controls disabled.
struct ProjectSidebarServices {
  // The project wizard; `done` gets the new project, or none when cancelled.
  std::function<void(QWidget* context, client::ClientState& state,
                     std::optional<std::string> initialPath,
                     std::function<void(std::optional<Project>)> done)>
      projectWizard;
  // The project editor; `done` gets the edited project, or none.
  std::function<void(QWidget* context, client::ClientState& state, const Project& project,
                     std::function<void(std::optional<Project>)> done)>
      projectEditor;
  // The check of the credentials the project needs on this machine; with
  // `onlyIfMissing` its dialog opens only when something is missing.
  std::function<void(QWidget* context, client::ClientState& state, const Project& project,
                     bool onlyIfMissing)>
      missingSecrets;
};

// The left column of the main window: the brand, the five global views with
// their live counters, the configured projects in configuration order (drag a
// row to reorder them; each row's menu holds the per-project operations), and
// the controls that add a project or import one from a JSON file. A folder
// dropped onto it starts the wizard there. It keeps no data of its own: every
// change goes to the configuration mirror, and the list follows the mirror.
// Menus, dialogs and toasts run in the sidebar's own context, so they outlive
// a row that is rebuilt while they are open.
class ProjectSidebar : public QWidget {
  Q_OBJECT

 public:
  ProjectSidebar(client::ClientState& state, ProjectSidebarServices services = {},
                 QWidget* parent = nullptr);

  // Selects the project; from a global view it switches to the build tab, a
  // project tab stays.
  void selectProject(const std::string& projectId);

  // The first free id of base, base-2, base-3 … among `taken`.
  static std::string freeId(const std::string& base, const std::vector<std::string>& taken);
  // "<id>-kopie", else the first free "<id>-kopie-2", "<id>-kopie-3" ….
  static std::string copyId(const std::string& id, const std::vector<std::string>& taken);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* brandRow();
  QWidget* navigation();
  QWidget* projectHeader();
  QWidget* emptyState();
  QWidget* bottomRow();

  void refreshNavigation();
  void refreshTabHighlight();
  void refreshProjects();
  void refreshTiles();
  void watchFolders();
  bool folderMissing(const std::string& path);

  // The row's menu at `globalPos`.
  void openMenu(const std::string& projectId, QPoint globalPos);
  std::optional<Project> projectOf(const std::string& projectId) const;
  std::vector<std::string> takenIds() const;

  void addProject(std::optional<std::string> initialPath);
  void importJson();
  void adoptImported(Project imported);
  // The credential check after a project arrived (wizard, dropped folder,
  // imports): its dialog only when something is missing.
  void checkArrived(const Project& project);
  void duplicate(const Project& project);
  void exportJson(const Project& project);
  void deleteProject(const Project& project);

  // The reorder drag: the gap under the pointer, the marker there, the move.
  int gapAt(QPoint globalPos) const;
  void showDropMarker(ProjectTile* tile, QPoint globalPos);
  void finishDrag(ProjectTile* tile, QPoint globalPos);

  client::ClientState& state_;
  ProjectSidebarServices services_;
  std::map<AppTab, NavEntry*> navEntries_;
  QWidget* listArea_ = nullptr;
  QVBoxLayout* listLayout_ = nullptr;
  QFrame* dropMarker_ = nullptr;
  QWidget* empty_ = nullptr;
  QWidget* list_ = nullptr;
  // The rows by project id, kept while their project is configured.
  std::map<std::string, ProjectTile*> tiles_;
  // The watched folder answers by path.
  std::map<std::string, QMetaObject::Connection> folderWatches_;
};

}  // namespace anvilo
