#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "models/git.h"
#include "models/project.h"

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace anvilo {

class CommitDialog;
class ProgressCircle;

namespace client {
class ClientState;
}

// The row under a project's git state in the build tab: pull, commit and
// push, a fetch that refreshes the comparison with the upstream, the
// comparison as a short text (a spinner and the busy text while an action
// runs), and under the row the error banner of the last action. All git work
// goes through the client state's GitApi; one action at a time, and none
// while the build queue holds a queued or running entry of the same folder.
// Empty (no height) while the git state is none or no repository. Answers
// that arrive after the bar has gone or moved to another folder are dropped.
// The state must outlive the bar. UI thread only.
class GitSyncBar : public QWidget {
  Q_OBJECT

 public:
  // `onChanged` is called after every finished pull, push or commit (the
  // build tab rereads the git state then).
  GitSyncBar(client::ClientState& state, Project project, std::optional<GitContext> git,
             std::function<void()> onChanged, QWidget* parent = nullptr);
  ~GitSyncBar() override;

  // Gives the bar the project and git state the build tab now shows. Another
  // folder forgets the comparison and the last result and reads anew; the
  // same folder with another commit reads anew keeping the old comparison.
  void setProject(Project project, std::optional<GitContext> git);

  const Project& project() const { return project_; }
  const std::optional<GitContext>& gitState() const { return git_; }
  const std::optional<GitSyncStatus>& syncStatus() const { return sync_; }
  const std::optional<QString>& busyText() const { return busy_; }
  const std::optional<GitSyncResult>& lastResult() const { return lastResult_; }
  // The commit dialog while it is open.
  CommitDialog* commitDialog() const { return dialog_; }

  // The comparison text, or the busy text while busy.
  QString statusText() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* buildRow();
  bool isRepository() const;
  bool blocked() const;
  // Reads the comparison of the current folder (fetching first with `fetch`);
  // `then` runs when the answer is in, applied or not, if the bar still is.
  void loadSync(bool fetch, std::function<void()> then = {});
  void fetch();
  void pull();
  void commit();
  void openDialog(std::vector<GitChange> changes, std::string message);
  // Busy with `busyText` until `task` answers, then its result as toast and
  // banner, the change callback and a fresh comparison.
  void runAction(const QString& busyText, QCoro::Task<GitSyncResult> task);
  void refresh();
  void rebuildBanner();

  client::ClientState& state_;
  Project project_;
  std::optional<GitContext> git_;
  std::function<void()> onChanged_;
  std::optional<GitSyncStatus> sync_;
  std::optional<QString> busy_;
  // Between the commit button and its dialog (changes and version asked):
  // the buttons stay off so that no second action starts meanwhile.
  bool preparing_ = false;
  std::optional<GitSyncResult> lastResult_;
  bool shownOnce_ = false;
  QPointer<CommitDialog> dialog_;

  QWidget* content_;
  QPushButton* pull_;
  QPushButton* commit_;
  QToolButton* fetch_;
  ProgressCircle* spinner_;
  QLabel* status_;
  QVBoxLayout* bannerSlot_;
  QWidget* banner_ = nullptr;
};

}  // namespace anvilo
