#pragma once

#include <QPlainTextEdit>
#include <string>

#include "client/runs_notifier.h"

namespace anvilo {

// The free notes of one run: starts with the notes the run had when the field
// was made and sends the whole text to the run mirror on every edit (an empty
// text removes the notes). Later changes of the run's notes from elsewhere do
// not replace what the field shows. Belongs to one run for its whole life;
// `runs` outlives it.
class NotesField : public QPlainTextEdit {
  Q_OBJECT

 public:
  NotesField(client::RunsNotifier& runs, std::string runId, const std::string& notes,
             QWidget* parent = nullptr);

  const std::string& runId() const { return runId_; }

 private:
  void fitHeight();

  client::RunsNotifier& runs_;
  std::string runId_;
};

}  // namespace anvilo
