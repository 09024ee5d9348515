#pragma once

#include <QWidget>
#include <string>

#include "client/runs_notifier.h"
#include "models/build_run.h"
#include "ui/theme/theme.h"

namespace anvilo {

// A run's checklist inside a pending card: a header with "Checkliste", a
// button that ticks the first open item and "Alles abhaken"; under it the
// items as compact boxes side by side (300 x 30 px, wrapping), the first open
// one emphasised; then the run's notes. Every tick goes to the run mirror,
// which changes at once and sends one request per item. Shows the run it was
// made with. `runs` outlives the widget. UI thread only.
class InlineChecklist : public QWidget {
  Q_OBJECT

 public:
  InlineChecklist(client::RunsNotifier& runs, const Theme& theme, const BuildRun& run,
                  QWidget* parent = nullptr);

  // Ticks every item of the run that is not done, in stored order, as the
  // mirror holds the run now (one toggle per item). Items already done are not
  // touched; an unknown run does nothing.
  static void tickAll(client::RunsNotifier& runs, const std::string& runId);

 private:
  QWidget* headerRow(const Theme& theme);
  QWidget* itemRows(const Theme& theme);

  client::RunsNotifier& runs_;
  BuildRun run_;
};

}  // namespace anvilo
