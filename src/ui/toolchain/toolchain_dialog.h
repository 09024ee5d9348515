#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <vector>

#include "models/project.h"
#include "models/toolchain.h"
#include "ui/theme/theme.h"
#include "ui/toolchain/toolchain_parts.h"

class QVBoxLayout;

namespace anvilo {

namespace client {
class ClientState;
}

// The modal dialog "Versionen und Kompatibilität" of one project: the
// versions its files pin and the JDK Gradle uses, the Flutter updates and
// the package check, and the compatibility findings with their fixes. A line
// edit is written at once after a confirmation; a command fix is queued as a
// job of the project. It keeps no state of its own but follows the client's
// toolchain, environment and plan of the project; "Neu prüfen" has them
// fetched anew. Answers that arrive after it closed are dropped. Deletes
// itself when closed. `state` outlives it. UI thread only.
class ToolchainCompatDialog : public QDialog {
  Q_OBJECT

 public:
  ToolchainCompatDialog(client::ClientState& state, Project project, ToolchainDocSites sites = {},
                        QWidget* parent = nullptr);
  ~ToolchainCompatDialog() override;

  // Drops the project's toolchain and environment and the release list, so
  // that each is fetched anew (with a refresh on the backend).
  void recheck();

  // The line of the edits' files for the confirmation: each display path
  // once, in order, joined by ", ".
  static QString editedFiles(const std::vector<MigrationEdit>& edits,
                             const std::string& projectPath, const std::string& home);

 private:
  QWidget* buildHeader();
  QWidget* buildFooter();
  void redraw();
  void redrawParts();
  QWidget* versionTable();
  QWidget* findingsPart();
  QWidget* findingCard(const CompatFinding& finding);
  QWidget* fixBlock(const CompatFinding& finding, const CompatFix& fix);
  void applyEdit(const CompatFix& fix);
  void runCommands(const CompatFinding& finding, const CompatFix& fix);
  void openUrl(const std::string& url);

  client::ClientState& state_;
  Project project_;
  ToolchainDocSites sites_;
  Theme theme_;

  QVBoxLayout* body_ = nullptr;
  // The loading, failure or missing text in place of the content.
  QWidget* placeholder_ = nullptr;
  // The content; its two sections keep their own state while it lives.
  QWidget* content_ = nullptr;
  QVBoxLayout* tableSlot_ = nullptr;
  QVBoxLayout* findingsSlot_ = nullptr;
  QWidget* table_ = nullptr;
  QWidget* findings_ = nullptr;
};

// Opens the toolchain dialog over `context`'s window for `project`; `done`,
// when given, runs once it closed. Returns the open dialog.
ToolchainCompatDialog* showToolchainCompatDialog(QWidget* context, client::ClientState& state,
                                                 const Project& project,
                                                 std::function<void()> done = {});

}  // namespace anvilo
