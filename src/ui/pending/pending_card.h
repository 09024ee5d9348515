#pragma once

#include <QFrame>
#include <functional>
#include <optional>
#include <string>

#include "client/client_state.h"
#include "models/build_run.h"
#include "models/project.h"
#include "ui/common/run_sections.h"
#include "ui/theme/theme.h"

class QLabel;

namespace anvilo {

class InlineChecklist;

// One pending build: a clickable line (orange dot, project · preset, version,
// start and git, the next open step, done/all and a chevron) and, while open,
// the run's compact upload section and its checklist under a divider. A click
// on the line calls `onToggle`; the tab decides and hands the new state back
// through setRun. The card keeps the run's id for its whole life, so the tab
// can keep it across changes of the list. Follows the configuration for the
// run's project (none when it was deleted). `state` outlives the card. UI
// thread only.
class PendingCard : public QFrame {
  Q_OBJECT

 public:
  PendingCard(client::ClientState& state, const BuildRun& run, bool collapsed,
              std::function<void()> onToggle, UploadSectionFactory uploadSection = {},
              QWidget* parent = nullptr);

  const std::string& runId() const { return run_.id; }
  const BuildRun& run() const { return run_; }
  bool collapsed() const { return collapsed_; }
  // Shows `run` (of the card's id), open or collapsed. The upload section is
  // made again only when more than the checklist or the notes changed.
  void setRun(const BuildRun& run, bool collapsed);

  // "Als Nächstes: <label>" of the first open item; empty when none is open.
  static QString nextStepText(const BuildRun& run);
  // The line under the title: version, start and, with a branch, git.
  static QString detailText(const BuildRun& run);

 private:
  void fillLine();
  void openBody();
  void closeBody();
  void placeUploadSection();
  void placeChecklist();
  void followConfig();

  client::ClientState& state_;
  BuildRun run_;
  std::optional<Project> project_;
  bool collapsed_ = false;
  std::function<void()> onToggle_;
  UploadSectionFactory uploadSection_;
  Theme theme_;
  QWidget* line_ = nullptr;
  QWidget* lineContent_ = nullptr;
  QWidget* body_ = nullptr;
  QWidget* upload_ = nullptr;
  InlineChecklist* checklist_ = nullptr;
};

}  // namespace anvilo
