#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "models/android_sdk.h"
#include "models/project.h"
#include "ui/theme/theme.h"
#include "ui/toolchain/toolchain_parts.h"

class QPushButton;
class QVBoxLayout;

namespace anvilo {

namespace client {
class ClientState;
}

// The modal dialog that raises a project's Android API levels to 36: where
// compileSdk, targetSdk and minSdk come from, what stands in the way, the
// planned line edits with a check box each, and what to verify afterwards.
// The ticked edits are written through the backend after a confirmation;
// the dialog then stays open and shows the status read anew. It follows the
// client's SDK status of the project and plans from it itself. Deletes
// itself when closed. `state` outlives it. UI thread only.
class AndroidMigrationDialog : public QDialog {
  Q_OBJECT

 public:
  AndroidMigrationDialog(client::ClientState& state, Project project, ToolchainDocSites sites = {},
                         QWidget* parent = nullptr);
  ~AndroidMigrationDialog() override;

  // The ticked edits, as positions in the plan's list.
  const std::set<size_t>& selection() const { return selected_; }
  const std::vector<std::string>& changedFiles() const { return changed_; }

  // Asks, then writes the ticked edits.
  void apply();

 private:
  QWidget* buildFooter();
  void redraw();
  QWidget* content(const MigrationPlan& plan);
  void updateApplyButton();

  client::ClientState& state_;
  Project project_;
  ToolchainDocSites sites_;
  Theme theme_;
  std::set<size_t> selected_;
  bool filled_ = false;
  std::vector<std::string> changed_;
  std::vector<MigrationEdit> planEdits_;

  QVBoxLayout* body_ = nullptr;
  QWidget* shown_ = nullptr;
  QPushButton* apply_ = nullptr;
};

// Opens the migration dialog over `context`'s window for `project`; `done`,
// when given, runs once it closed. Returns the open dialog.
AndroidMigrationDialog* showAndroidMigrationDialog(QWidget* context, client::ClientState& state,
                                                   const Project& project,
                                                   std::function<void()> done = {});

}  // namespace anvilo
