#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "core/service_origins.h"
#include "models/codemagic.h"
#include "models/project.h"
#include "ui/theme/theme.h"

class QLabel;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace anvilo {

namespace client {
class ClientState;
}

class CodemagicBuildList;

// The Codemagic dialogs that the tab opens but other screens own. Each opens
// over `context` for `project` and returns at once; a missing one leaves its
// buttons disabled.
struct CodemagicTabDialogs {
  // The link dialog; `done` gets the chosen link, or nothing when cancelled.
  using LinkDialog =
      std::function<void(QWidget* context, client::ClientState& state, const Project& project,
                         std::function<void(std::optional<CodemagicLink>)> done)>;
  // A dialog whose only outcome is that it closed.
  using ProjectDialog = std::function<void(QWidget* context, client::ClientState& state,
                                           const Project& project, std::function<void()> closed)>;

  LinkDialog link;
  // The guided set-up ("Bei Codemagic einrichten …", "Auto-Builds …").
  ProjectDialog setup;
  // The codemagic.yaml findings ("Ansehen", "Prüfen & reparieren …").
  ProjectDialog yamlFindings;
  // The web interface's base address ("/app/<id>" follows).
  ServiceOrigins origins;
};

// The Codemagic side of the selected project: without a project a note;
// without a link the offer to set one up or link an existing app; with one
// the header (app, "Auto-Builds …", "Codemagic", refresh, "Build starten …"),
// the no-token banner, the codemagic.yaml summary and the recent cloud builds
// beside the detail of the chosen one (5 to 6).
//
//   ┌ ☁ App-Name         Auto-Builds …  Codemagic  ⟳  [Build starten …] ┐
//   ├────────────────────────────────────────────────────────────────────┤
//   │ [banner: kein Token → Einstellungen]                              │
//   │ ● codemagic.yaml  2 Workflow(s) · keine Befunde          Ansehen │
//   ├──────────────────────────────┬─────────────────────────────────────┤
//   │ Builds in Codemagic  [nur main] │ detail of the chosen build        │
//   │ ● #12 · release · main        │                                   │
//   └──────────────────────────────┴─────────────────────────────────────┘
//
// Everything comes from the client state's Codemagic providers; while a
// build of the loaded list is active the list (and the chosen build) is
// reloaded every 15 seconds. The chosen build and the branch filter last as
// long as the tab; another project clears the choice. `state` outlives the
// tab. UI thread only.
class CodemagicTab : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kPollIntervalMs = 15000;

  CodemagicTab(client::ClientState& state, std::function<void()> openSettings,
               CodemagicTabDialogs dialogs = {}, QWidget* parent = nullptr);
  ~CodemagicTab() override;

  // Loads the project's builds, its codemagic.yaml report and the chosen
  // build with its failure log again.
  void refresh();
  // One tick of the poll: reloads the list and the chosen build only while
  // a build of the loaded list is active.
  void refreshIfActive();
  // Opens the start dialog; a started build is selected and the list loads
  // again.
  void startBuild();

  const std::optional<std::string>& selectedBuildId() const { return selectedBuildId_; }
  void selectBuild(const std::optional<std::string>& buildId);
  bool onlyOwnBranch() const { return onlyOwnBranch_; }
  QTimer* pollTimer() const { return pollTimer_; }

 private:
  void followSelection();
  QWidget* buildNotLinked(const Project& project);
  QWidget* buildLinked(const Project& project);
  QWidget* buildHeader(const Project& project);
  void showTokenBanner();
  void showYamlSummary();
  void showDetail();
  void linkChosen(const Project& project, const CodemagicLink& link);
  void refreshNotLinkedText();

  client::ClientState& state_;
  std::function<void()> openSettings_;
  CodemagicTabDialogs dialogs_;
  Theme theme_;

  std::optional<std::string> selectedBuildId_;
  bool onlyOwnBranch_ = false;
  QTimer* pollTimer_ = nullptr;

  // What the view was built for: the project's id, name, branch and link.
  std::optional<Project> shown_;
  QVBoxLayout* column_ = nullptr;
  QPointer<QWidget> page_;
  // Parts of the linked view.
  QPointer<QVBoxLayout> bannerSlot_;
  QPointer<QWidget> yamlSummary_;
  QPointer<CodemagicBuildList> buildList_;
  QPointer<QVBoxLayout> detailSlot_;
  QPointer<QWidget> detail_;
  // Part of the not-linked view.
  QPointer<QLabel> notLinkedText_;
};

}  // namespace anvilo
