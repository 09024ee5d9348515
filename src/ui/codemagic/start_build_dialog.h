#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/string_map.h"
#include "models/codemagic.h"
#include "models/project.h"
#include "ui/theme/theme.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace anvilo {

namespace client {
class ClientState;
}

class ProgressCircle;
class SegmentedButtons;

// "Codemagic-Build · <project>": starts one cloud build of the project's
// linked app by hand. The user picks the workflow of codemagic.yaml (or types
// its key when there is no file), a branch or a tag and optional variables;
// 400 ms after the last relevant change the backend's pre-flight check runs
// and its blocker and warnings show as banners. "In Codemagic starten" is
// enabled only with a workflow, a ref and a check without blocker; a refused
// start shows its reason and leaves everything as it was. Answers that
// arrive after the dialog closed are dropped. Window-modal; `state`
// outlives it. UI thread only.
class StartBuildDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kCheckDelayMs = 400;

  StartBuildDialog(client::ClientState& state, Project project, QWidget* parent = nullptr);
  ~StartBuildDialog() override;

  // The chosen workflow, else the typed key without blanks around; none when
  // that is empty.
  std::optional<std::string> workflowId() const;
  const std::optional<StartBuildCheck>& check() const { return check_; }
  bool starting() const { return starting_; }
  // The check requests sent so far.
  int checkRequests() const { return checkRequests_; }
  const std::vector<std::string>& knownBranches() const { return knownBranches_; }
  // The menu of the known branches.
  QMenu* branchMenu() const { return branchMenus_; }
  // The new build's id once a start succeeded.
  const std::optional<std::string>& startedBuildId() const { return buildId_; }

  // Restarts the 400 ms wait before the next pre-flight check.
  void scheduleCheck();
  // Asks the backend to start the build.
  void start();

  void reject() override;
  void done(int result) override;

 private:
  void init();
  void followReport();
  void runCheck();
  void refresh();
  void pickBranch(const QString& branch);
  std::optional<std::string> trimmedRef() const;

  client::ClientState& state_;
  Project project_;
  Theme theme_;

  std::optional<std::string> chosenWorkflow_;
  bool tag_ = false;
  StringMap variables_;
  std::vector<std::string> knownBranches_;
  std::optional<StartBuildCheck> check_;
  bool starting_ = false;
  std::optional<std::string> error_;
  std::optional<std::string> buildId_;
  bool closed_ = false;
  int checkRequests_ = 0;
  // What the workflow control was built for: the report's workflow ids.
  std::optional<std::vector<std::string>> workflowsShown_;

  QTimer* checkTimer_ = nullptr;
  QWidget* scroll_ = nullptr;
  QVBoxLayout* workflowSlot_ = nullptr;
  QComboBox* workflowMenu_ = nullptr;
  QLineEdit* workflowField_ = nullptr;
  QLabel* triggerNote_ = nullptr;
  SegmentedButtons* refKind_ = nullptr;
  QLabel* refLabel_ = nullptr;
  QLineEdit* refField_ = nullptr;
  QToolButton* branchMenu_ = nullptr;
  QMenu* branchMenus_ = nullptr;
  QVBoxLayout* banners_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* start_ = nullptr;
  ProgressCircle* spinner_ = nullptr;
};

// Opens the dialog over `context`'s window for the linked `project`; `done`
// gets the new build's id, or nothing when the user cancelled. Returns the
// open dialog, which deletes itself when closed.
StartBuildDialog* showStartCodemagicBuildDialog(
    QWidget* context, client::ClientState& state, const Project& project,
    std::function<void(std::optional<std::string>)> done);

}  // namespace anvilo
