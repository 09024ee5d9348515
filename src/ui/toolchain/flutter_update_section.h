#pragma once

#include <QCoroTask>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "models/flutter_update.h"
#include "models/project.h"
#include "ui/theme/theme.h"
#include "ui/toolchain/toolchain_parts.h"

class QVBoxLayout;

namespace anvilo {

namespace client {
class ClientState;
}

// The section "Flutter-Updates" of the toolchain dialog: the client's update
// plan of the project with a card for the newest hotfix of its line and one
// for the newest release of a newer line (each with its line edits, the
// toolchain gaps it brings and the button that applies it after a
// confirmation), and between them the switch that lets the build tab take
// hotfixes over without asking. It keeps nothing of its own but follows the
// plan, the project's environment (for the JDK) and the configuration (for
// the project record). `state` outlives it. UI thread only.
class FlutterUpdateSection : public QWidget {
  Q_OBJECT

 public:
  FlutterUpdateSection(client::ClientState& state, Project project, ToolchainDocSites sites = {},
                       QWidget* parent = nullptr);

  // The configuration's current record of the project, else the given one.
  Project shownProject() const;

  // The line under a card's gaps: "• <component> <current> → <target>", and
  // " – nicht automatisch: <blocker>" when it has one.
  static QString gapLine(const ToolchainGap& gap);
  // The card's description (hotfix or release, with its date and Dart).
  static QString description(const FlutterUpdate& update);
  // The question before an update is applied.
  static QString confirmation(const FlutterUpdate& update, const QString& files);

 private:
  void redraw();
  QWidget* planView(const FlutterUpdatePlan& plan, std::optional<int> jdkMajor);
  QWidget* updateCard(const FlutterUpdate& update, std::optional<int> jdkMajor);
  QWidget* autoHotfixSwitch(const std::string& pinned);

  client::ClientState& state_;
  Project project_;
  ToolchainDocSites sites_;
  Theme theme_;
  QVBoxLayout* slot_ = nullptr;
  QWidget* shown_ = nullptr;
};

// Asks whether to apply `update` to the project, applies it and reports how
// it went as a toast. Nothing happens when declined or when `context` has
// gone meanwhile.
void confirmFlutterUpdate(QWidget* context, client::ClientState& state, const Project& project,
                          const FlutterUpdate& update);

// Writes the update's line edits through the backend, drops the project's
// toolchain and environment, and when a file changed moves the project's
// Flutter setting along (when it named the old version) and queues
// "fvm install" and "fvm flutter pub get". The paths of the changed files;
// a refused request throws.
QCoro::Task<std::vector<std::string>> applyFlutterUpdate(client::ClientState& state,
                                                         Project project, FlutterUpdate update);

// Applies the plan's hotfix when the project asks for it (its automatic
// hotfix switch is on), nothing of it is queued or running, and the hotfix
// changes only the fvm pins. The applied hotfix, or none; a plan that cannot
// be had gives none, a failed apply throws.
QCoro::Task<std::optional<FlutterUpdate>> autoApplyFlutterHotfix(client::ClientState& state,
                                                                 Project project);

}  // namespace anvilo
