#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "client/client_state.h"
#include "models/build_run.h"
#include "models/project.h"
#include "ui/common/run_sections.h"
#include "ui/theme/theme.h"

class QVBoxLayout;

namespace anvilo {

class NotesField;

// Sections of the run detail that other screens supply: the repair offer for
// a failed build and the upload section of a run with artifacts.
struct RunDetailSections {
  FailureFixFactory failureFixBanner;
  // Shown only for runs with artifacts.
  UploadSectionFactory uploadSection;
};

// Everything kept about one run, shown under its row in the history: hints,
// the error summary, the command that ran (secret-looking values masked),
// the artifacts, the checklist, free notes, the log, the project's store
// consoles and building the same again. Checklist ticks and notes go to the
// run mirror; the other actions to the backend's Mac actions. Redrawn from
// each run handed to setRun and from every change of the configuration; the
// notes field is made once per run and keeps what it shows. `state` outlives
// the panel. UI thread only.
class RunDetail : public QWidget {
  Q_OBJECT

 public:
  RunDetail(client::ClientState& state, BuildRun run, std::function<void()> onRerun,
            RunDetailSections sections = {}, QWidget* parent = nullptr);

  const BuildRun& run() const { return run_; }
  // Shows `run`; a run of another id also starts a new notes field.
  void setRun(BuildRun run);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void followConfig();
  void rebuild();
  void fillTop(QVBoxLayout* top);
  void fillActions(QVBoxLayout* actions);
  void addErrorSummary(QVBoxLayout* top);
  void copyLog();
  void startNotes();

  client::ClientState& state_;
  BuildRun run_;
  std::optional<Project> project_;
  std::function<void()> onRerun_;
  RunDetailSections sections_;
  Theme theme_;
  bool errorSummaryOpen_ = false;
  QWidget* top_ = nullptr;
  QWidget* notesHolder_ = nullptr;
  QPointer<NotesField> notes_;
  QWidget* actions_ = nullptr;
};

}  // namespace anvilo
