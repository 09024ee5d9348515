/*
 * Shows how a project's branch compares with its remote and offers pull, commit, push and fetch
 * for it. loadSync reads the comparison into sync_, while runAction carries out a pull, push or
 * commit, reports the result and then has the comparison read again. busy_, preparing_ and the
 * build queue together decide in blocked() whether an action may start. Answers arrive later, when
 * the bar may already show another folder, so their data is used only if the path still matches.
 * refresh() then brings the controls in line with the state.
 */
#include "ui/git/git_sync_bar.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>
#include <vector>

#include "client/client_state.h"
#include "ui/common/feedback.h"
#include "ui/common/literal_text.h"
#include "ui/common/message_banner.h"
#include "ui/common/still_shown.h"
#include "ui/common/visuals.h"
#include "ui/git/commit_dialog.h"
#include "ui/theme/icons.h"
#include "ui/widgets/progress_circle.h"

// Control names: gitSyncBar, gitSyncContent, gitPull, gitCommitPush, gitFetch,
// gitSyncSpinner, gitSyncStatus, gitSyncBanner.

namespace anvilo {

namespace {

constexpr int kIconSize = 16;

// Without a git context there is no commit, and two missing commits compare as equal, so
// setProject sees no change between them.
std::optional<std::string> commitOf(const std::optional<GitContext>& git) {
  return git ? git->commit : std::nullopt;
}

// A comparison not yet read comes first, then a missing upstream, since the counts mean something
// only with one. Behind 3 and ahead 2 read "3 neu im Remote · 2 nicht gepusht"; a count of zero is
// left out.
QString syncText(const std::optional<GitSyncStatus>& sync) {
  if (!sync) return QStringLiteral("Remote-Stand wird gelesen …");
  if (!sync->upstream) return QStringLiteral("Kein Upstream – Push legt den Branch an");
  if (sync->ahead == 0 && sync->behind == 0) {
    return QStringLiteral("Synchron mit ") + QString::fromStdString(*sync->upstream);
  }
  QStringList parts;
  if (sync->behind > 0) parts << QStringLiteral("%1 neu im Remote").arg(sync->behind);
  if (sync->ahead > 0) parts << QStringLiteral("%1 nicht gepusht").arg(sync->ahead);
  return parts.join(QStringLiteral(" · "));
}

}  // namespace

// Keeps a reference to `state`, which must outlive the bar. No comparison is requested here; that
// waits for the first showEvent.
GitSyncBar::GitSyncBar(client::ClientState& state, Project project, std::optional<GitContext> git,
                       std::function<void()> onChanged, QWidget* parent)
    : QWidget(parent),
      state_(state),
      project_(std::move(project)),
      git_(std::move(git)),
      onChanged_(std::move(onChanged)) {
  setObjectName(QStringLiteral("gitSyncBar"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // Everything the bar shows sits in one widget, hidden for a folder that is
  // no repository, so that the bar then takes no room.
  content_ = new QWidget;
  content_->setObjectName(QStringLiteral("gitSyncContent"));
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  column->addWidget(buildRow());
  bannerSlot_ = new QVBoxLayout;
  bannerSlot_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(bannerSlot_);
  outer->addWidget(content_);

  // A build of this folder starting or ending changes whether git may run.
  connect(&state_.buildQueue(), &client::BuildQueue::changed, this, &GitSyncBar::refresh);
  // Must follow buildRow(), which creates the buttons, spinner and label that refresh() writes to.
  refresh();
}

GitSyncBar::~GitSyncBar() = default;

QWidget* GitSyncBar::buildRow() {
  const QColor iconColor = themeOfApplication().colors().onSurface;
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);

  // The button starts without text, because refresh() sets it along with the counts.
  pull_ = new QPushButton(icon("download", iconColor, kIconSize), {});
  pull_->setObjectName(QStringLiteral("gitPull"));
  pull_->setProperty(kVariantProperty, QStringLiteral("outlined"));
  pull_->setIconSize(QSize(kIconSize, kIconSize));
  connect(pull_, &QPushButton::clicked, this, &GitSyncBar::pull);
  line->addWidget(pull_);

  commit_ = new QPushButton(icon("upload", iconColor, kIconSize), {});
  commit_->setObjectName(QStringLiteral("gitCommitPush"));
  commit_->setProperty(kVariantProperty, QStringLiteral("outlined"));
  commit_->setIconSize(QSize(kIconSize, kIconSize));
  connect(commit_, &QPushButton::clicked, this, &GitSyncBar::commit);
  line->addWidget(commit_);

  fetch_ = new QToolButton;
  fetch_->setObjectName(QStringLiteral("gitFetch"));
  fetch_->setIcon(icon("sync", iconColor, kIconSize));
  fetch_->setIconSize(QSize(kIconSize, kIconSize));
  fetch_->setAutoRaise(true);
  fetch_->setToolTip(QStringLiteral("Remote prüfen (git fetch)"));
  connect(fetch_, &QToolButton::clicked, this, &GitSyncBar::fetch);
  line->addWidget(fetch_);

  spinner_ = new ProgressCircle(12, 2);
  spinner_->setObjectName(QStringLiteral("gitSyncSpinner"));
  line->addWidget(spinner_);
  status_ = new QLabel;
  status_->setObjectName(QStringLiteral("gitSyncStatus"));
  status_->setWordWrap(true);
  QFont small = status_->font();
  small.setPixelSize(12);
  status_->setFont(small);
  line->addWidget(status_, 1);
  return row;
}

bool GitSyncBar::isRepository() const { return git_ && git_->isRepository; }

// busy_ covers a running fetch or action, preparing_ the reads before the commit dialog. The open
// dialog itself blocks nothing, which is why its answer is checked against this again.
bool GitSyncBar::blocked() const {
  return busy_ || preparing_ || state_.buildQueue().isPathBusy(project_.path);
}

QString GitSyncBar::statusText() const { return busy_ ? *busy_ : syncText(sync_); }

void GitSyncBar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A widget gets this event each time it is shown again, but the comparison is requested at most
  // the first time. If the folder is no repository then, setProject makes the request once it has
  // become one.
  if (shownOnce_) return;
  shownOnce_ = true;
  if (isRepository()) loadSync(false);
}

void GitSyncBar::setProject(Project project, std::optional<GitContext> git) {
  // These three comparisons need the old project_ and git_, so they must come before the moves
  // below.
  const bool otherFolder = project.path != project_.path;
  const bool otherCommit = commitOf(git) != commitOf(git_);
  const bool wasRepository = isRepository();
  project_ = std::move(project);
  git_ = std::move(git);
  // The comparison and the result belong to the old folder. busy_ stays, because the request
  // behind it is still running and clears it when it answers.
  if (otherFolder) {
    sync_.reset();
    lastResult_.reset();
    rebuildBanner();
  }
  refresh();
  const bool becameRepository = !wasRepository && isRepository();
  // An update that changes only the number of changed files makes no request. Before the first
  // show nothing is loaded either, as showEvent will do it.
  if (shownOnce_ && isRepository() && (otherFolder || otherCommit || becameRepository)) {
    loadSync(false);
  }
}

// `then` runs after success and after failure, and before refresh(), so that the state it changes
// is drawn at once.
void GitSyncBar::loadSync(bool fetch, std::function<void()> then) {
  const std::string path = project_.path;
  ifStillShown(
      this, state_.git().syncStatus(path, fetch),
      [this, path, then](GitSyncStatus sync) {
        // The answer of a folder the bar no longer shows is dropped.
        if (project_.path == path) sync_ = std::move(sync);
        // Runs even if the folder has changed meanwhile; otherwise the busy_ set by fetch() would
        // remain and keep the bar blocked.
        if (then) then();
        refresh();
      },
      [this, then](const std::string& error) {
        // The previous comparison stays.
        qWarning().noquote() << "Git-Abgleich nicht lesbar:" << QString::fromStdString(error);
        if (then) then();
        refresh();
      });
}

void GitSyncBar::fetch() {
  if (blocked()) return;
  busy_ = QStringLiteral("Prüfe Remote …");
  refresh();
  loadSync(true, [this] { busy_.reset(); });
}

void GitSyncBar::pull() {
  if (blocked()) return;
  runAction(QStringLiteral("Hole …"), state_.git().pull(project_.path));
}

void GitSyncBar::commit() {
  if (blocked()) return;
  // Disables the buttons during the reads while the status line keeps showing the comparison,
  // since only busy_ brings a text and the spinner.
  preparing_ = true;
  refresh();
  const std::string path = project_.path;
  ifStillShown(
      this, state_.git().changes(path),
      [this, path](std::vector<GitChange> changes) {
        // Cleared first, so that each early return below leaves the bar usable; runAction sets
        // busy_ for itself.
        preparing_ = false;
        if (project_.path != path) {
          refresh();
          return;
        }
        if (changes.empty()) {
          // With nothing to commit but, say, two commits not pushed, the click pushes at once
          // without a dialog, in line with the "Push (2)" label from refresh(). An unknown
          // comparison counts as nothing to push.
          if (sync_ && sync_->ahead >= 1) {
            runAction(QStringLiteral("Pushe …"), state_.git().push(path));
          } else {
            refresh();
            showToast(this, QStringLiteral("Keine Änderungen zum Committen."));
          }
          return;
        }
        // Nothing has been redrawn since the flag was cleared, so the buttons stay disabled across
        // both reads.
        preparing_ = true;
        ifStillShown(
            this, state_.projectFiles().readVersion(path),
            [this, path, changes](PubspecVersion version) {
              preparing_ = false;
              refresh();
              if (project_.path != path) return;
              openDialog(changes, suggestCommitMessage(changes, version.buildNumber, version.name));
            },
            [this, path, changes](const std::string& error) {
              // Without a version the generic message serves.
              qWarning().noquote() << "Version nicht lesbar:" << QString::fromStdString(error);
              preparing_ = false;
              refresh();
              if (project_.path != path) return;
              openDialog(changes, suggestCommitMessage(changes, std::nullopt, std::nullopt));
            });
      },
      [this](const std::string& error) {
        preparing_ = false;
        refresh();
        showToast(this, QString::fromStdString(error));
      });
}

void GitSyncBar::openDialog(std::vector<GitChange> changes, std::string message) {
  const std::string path = project_.path;
  // The dialog belongs to the window and not to the bar, so it can outlive the bar; the callback
  // must test this pointer before it touches a member.
  QPointer<GitSyncBar> self(this);
  dialog_ = openCommitDialog(
      this, std::move(changes), QString::fromStdString(message), git_ ? git_->branch : std::nullopt,
      [self, path](std::optional<CommitRequest> request) {
        // The order matters, as the later tests use what the earlier ones have checked. The
        // request is dropped after a cancel, after a change of folder, or when a build or another
        // action has begun while the dialog was open.
        if (!self || !request || self->project_.path != path || self->blocked()) return;
        self->runAction(
            request->push ? QStringLiteral("Committe und pushe …") : QStringLiteral("Committe …"),
            self->state_.git().commitAndPush(request->message, request->paths, path,
                                             request->push));
      });
}

// Callers check blocked() first. The previous result and its banner go at the start, so an old
// error does not stand beside a running action.
void GitSyncBar::runAction(const QString& busyText, QCoro::Task<GitSyncResult> task) {
  busy_ = busyText;
  lastResult_.reset();
  rebuildBanner();
  refresh();
  const std::string path = project_.path;
  // Shared by both outcomes. busy_ is cleared before the folder check, because otherwise a dropped
  // result would leave the bar blocked.
  auto finish = [this, path](GitSyncResult result) {
    busy_.reset();
    // The result of a folder the bar no longer shows is dropped.
    if (project_.path != path) {
      refresh();
      return;
    }
    lastResult_ = result;
    rebuildBanner();
    refresh();
    showToast(this, QString::fromStdString(result.message));
    // The callback is foreign code and may delete this bar, so members are used after it only if
    // the pointer still holds.
    QPointer<GitSyncBar> self(this);
    if (onChanged_) onChanged_();
    if (self) loadSync(false);
  };
  ifStillShown(this, std::move(task), finish, [finish](const std::string& error) {
    // A request without an answer reads as a failed action with its reason.
    GitSyncResult failed;
    failed.message = error;
    finish(std::move(failed));
  });
}

// Derives what the controls show from the current state alone, so it can be called at any time and
// as often as needed once the row is built.
void GitSyncBar::refresh() {
  content_->setVisible(isRepository());

  QString pullLabel = QStringLiteral("Pull");
  if (sync_ && sync_->behind > 0) pullLabel += QStringLiteral(" (%1)").arg(sync_->behind);
  pull_->setText(pullLabel);

  QString commitLabel = QStringLiteral("Commit & Push");
  // Uncommitted changes take precedence: three changed files and two unpushed commits read "Commit
  // & Push (3)", and "Push (2)" appears once the folder is clean.
  if (git_ && git_->dirty) {
    commitLabel = QStringLiteral("Commit & Push (%1)").arg(git_->changedFiles);
  } else if (sync_ && sync_->ahead > 0) {
    commitLabel = QStringLiteral("Push (%1)").arg(sync_->ahead);
  }
  // In a Qt button text a single "&" marks a shortcut key and is not drawn, so the label needs
  // literalLabel.
  commit_->setText(literalLabel(commitLabel));

  const bool enabled = !blocked();
  pull_->setEnabled(enabled);
  commit_->setEnabled(enabled);
  fetch_->setEnabled(enabled);

  // A running build or the reads before the commit dialog disable the buttons without turning the
  // spinner.
  spinner_->setVisible(busy_.has_value());
  status_->setText(statusText());
}

void GitSyncBar::rebuildBanner() {
  // Deleting the widget also takes it out of the layout, so the slot holds at most one banner.
  // Deleting a null pointer does nothing.
  delete banner_;
  banner_ = nullptr;
  // A successful result gets no banner; runAction announces it with a toast.
  if (!lastResult_ || lastResult_->ok) return;
  QStringList details;
  // Splitting an empty string gives one empty entry, so without this test the banner would receive
  // a blank detail line.
  if (!lastResult_->output.empty()) {
    details = QString::fromStdString(lastResult_->output).split(QLatin1Char('\n'));
  }
  banner_ = new MessageBanner(themeOfApplication(), QString::fromStdString(lastResult_->message),
                              IssueSeverity::error, {}, details);
  banner_->setObjectName(QStringLiteral("gitSyncBanner"));
  bannerSlot_->addWidget(banner_);
}

}  // namespace anvilo
