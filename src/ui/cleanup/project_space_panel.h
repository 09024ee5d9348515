#pragma once

#include <QMetaObject>
#include <QWidget>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "ui/cleanup/folder_row.h"
#include "ui/cleanup/project_folder.h"
#include "ui/theme/theme.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace anvilo {

namespace client {
class ClientState;
}

class ProgressCircle;
class ToggleChip;

// What the clean targets take up in every project folder of the
// configuration: a chip per target for the choice of what to clean, one row
// per folder (largest first) with its measurement, the sums, and the cleans,
// each one queued run per folder after a confirmation. It deletes nothing
// itself. Follows the configuration, the queue and the measurements; keeps
// the chosen targets ({"build"} at first) and folders while shown. `state`
// outlives it. UI thread only.
class ProjectSpacePanel : public QWidget {
  Q_OBJECT

 public:
  explicit ProjectSpacePanel(client::ClientState& state, QWidget* parent = nullptr);

  const std::set<std::string>& chosenKeys() const { return keys_; }
  // The chosen folders that are still folders of the configuration.
  std::vector<ProjectFolder> chosenFolders() const;

  // What "Wird frei:" reads: the sum over the chosen folders, and over all.
  int64_t chosenBytes() const;
  int64_t allBytes() const;

  // The confirmation's title and message for cleaning `count` folders (the
  // names of the one folder when it is one) of `keys`.
  static QString confirmationTitle(const std::vector<ProjectFolder>& folders);
  static QString confirmationMessage(const std::vector<ProjectFolder>& folders,
                                     const std::set<std::string>& keys);

 private:
  void regroup();
  void redraw();
  FolderMeasurement measurementOf(const ProjectFolder& folder) const;
  void clean(std::vector<ProjectFolder> folders);
  void remeasure();

  client::ClientState& state_;
  Theme theme_;
  std::set<std::string> keys_{"build"};
  std::set<std::string> chosen_;
  std::vector<ProjectFolder> folders_;
  std::vector<QMetaObject::Connection> watching_;

  QWidget* list_ = nullptr;
  QScrollArea* listFrame_ = nullptr;
  QLabel* noProjects_ = nullptr;
  QPushButton* chooseAll_ = nullptr;
  ProgressCircle* measuringCircle_ = nullptr;
  QLabel* measuring_ = nullptr;
  QLabel* freed_ = nullptr;
  QPushButton* cleanChosen_ = nullptr;
};

}  // namespace anvilo
