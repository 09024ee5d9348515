/*
 * Shows the present contents of the queue and of the run mirror as one row of widgets. The
 * constructor builds the parts once and connects both sources to refresh, which reads everything
 * again and shows, hides or refills the parts. The ready mark and the running group exclude each
 * other, and so do the cancel button and the last run. Cancelling goes the other way: the button
 * asks first, then hands the work to the queue, and the row follows when the queue reports a
 * change.
 */
#include "ui/shell/status_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <algorithm>
#include <string_view>

#include "client/build_queue.h"
#include "client/logged_task.h"
#include "client/runs_notifier.h"
#include "models/build_run.h"
#include "ui/common/feedback.h"
#include "ui/common/formatting.h"
#include "ui/common/status_dot.h"
#include "ui/common/visuals.h"
#include "ui/theme/icons.h"
#include "ui/theme/theme.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/progress_circle.h"

// Control names: statusBar, statusReady, statusRunning, statusSpinner,
// statusRunningText, statusElapsed, statusQueued, statusCancelAll,
// statusLastRun, statusLastRunDot, statusLastRunText.

namespace anvilo {

namespace {

constexpr int kHeight = 34;
constexpr int kPadding = 12;
constexpr int kDotSize = 9;
const QColor kSuccessColor(0x43, 0xA0, 0x47);

// The length is passed along because a string_view need not end in a null character.
QString text(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// "<project> · <preset> · <version>", names falling back to their ids.
QString runningLine(const BuildRun& run) {
  // One arg call with three texts fills all places in a single pass, so a project named "%2" stays
  // as it is; chained calls would replace inside the inserted name.
  return QStringLiteral("%1 · %2 · %3")
      .arg(text(run.projectName.value_or(run.projectId)),
           text(run.presetName.value_or(run.presetId)), text(run.versionLabel()));
}

QString lastRunLine(const BuildRun& run) {
  return QStringLiteral("Zuletzt: %1 · %2 · %3")
      .arg(text(run.presetName.value_or(run.presetId)), text(label(run.status)),
           formatDuration(run.duration()));
}

QColor lastRunColor(const BuildRun& run, const ColorScheme& colors) {
  switch (run.status) {
    case RunStatus::success:
      return kSuccessColor;
    case RunStatus::failed:
      return colors.error;
    // Any state other than success and failed falls to the neutral outline colour below, including
    // one added to the enum later.
    default:
      return colors.outline;
  }
}

// Singular and plural need their own sentence: 3 gives "3 Builds werden abgebrochen." Zero does
// not get here, since askToCancelAll returns before.
QString cancelQuestion(size_t count) {
  return count == 1 ? QStringLiteral("1 Build wird abgebrochen.")
                    : QStringLiteral("%1 Builds werden abgebrochen.").arg(count);
}

}  // namespace

StatusBar::StatusBar(client::BuildQueue& queue, client::RunsNotifier& runs, QWidget* parent,
                     ElapsedTime::Clock now)
    : QWidget(parent), queue_(queue), runs_(runs) {
  setObjectName(QStringLiteral("statusBar"));
  applyTheme(*this, kChromeTheme());
  const ColorScheme& colors = kChromeTheme().colors();
  const QString outlineText = QStringLiteral("color: %1;").arg(cssColor(colors.outline));
  setFixedHeight(kHeight);
  QFont small = font();
  small.setPixelSize(12);
  setFont(small);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kPadding, 0, kPadding, 0);
  row->setSpacing(0);

  // The parts start without a parent; adding them to a widget's layout gives them to that widget,
  // which then deletes them.
  ready_ = new QWidget;
  ready_->setObjectName(QStringLiteral("statusReady"));
  {
    auto* line = new QHBoxLayout(ready_);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    line->addWidget(new StatusDot(colors.outline, kDotSize));
    line->addWidget(new QLabel(QStringLiteral("Bereit")));
  }
  row->addWidget(ready_);

  running_ = new QWidget;
  running_->setObjectName(QStringLiteral("statusRunning"));
  {
    auto* line = new QHBoxLayout(running_);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    auto* spinner = new ProgressCircle(13, 2);
    spinner->setObjectName(QStringLiteral("statusSpinner"));
    spinner->setColor(colors.primary);
    line->addWidget(spinner);
    line->addSpacing(10);
    runningText_ = new ElidedLabel;
    runningText_->setObjectName(QStringLiteral("statusRunningText"));
    line->addWidget(runningText_);
    line->addSpacing(12);
    // The zero start is not seen: the group is shown only with a running entry, and refreshRunning
    // then sets that entry's start.
    elapsed_ = new ElapsedTime(TimePoint{}, nullptr, std::move(now));
    elapsed_->setObjectName(QStringLiteral("statusElapsed"));
    line->addWidget(elapsed_);
  }
  // Shrinks below its text when the row is short: the name is cut, the
  // buttons stay.
  row->addWidget(running_);

  queued_ = new QLabel;
  queued_->setObjectName(QStringLiteral("statusQueued"));
  queued_->setStyleSheet(outlineText);
  queued_->setContentsMargins(16, 0, 0, 0);
  row->addWidget(queued_);

  // The stretch takes the free width and so pushes the cancel button or the last run to the right
  // edge.
  row->addStretch(1);

  cancelAll_ = new QPushButton(icon("stop", colors.primary, 16), QStringLiteral("Abbrechen (⌘.)"));
  cancelAll_->setObjectName(QStringLiteral("statusCancelAll"));
  cancelAll_->setProperty(kVariantProperty, QStringLiteral("text"));
  cancelAll_->setIconSize(QSize(16, 16));
  // A click leaves the keyboard focus where it was, for example in a text field.
  cancelAll_->setFocusPolicy(Qt::NoFocus);
  connect(cancelAll_, &QPushButton::clicked, this, &StatusBar::askToCancelAll);
  row->addWidget(cancelAll_);

  lastRun_ = new QWidget;
  lastRun_->setObjectName(QStringLiteral("statusLastRun"));
  {
    auto* line = new QHBoxLayout(lastRun_);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    lastRunText_ = new QLabel;
    lastRunText_->setObjectName(QStringLiteral("statusLastRunText"));
    line->addWidget(lastRunText_);
  }
  row->addWidget(lastRun_);

  connect(&queue_, &client::BuildQueue::changed, this, &StatusBar::refresh);
  connect(&runs_, &client::RunsNotifier::changed, this, &StatusBar::refresh);
  // The signals report only later changes, so what the queue and the mirror already hold is read
  // here once.
  refresh();
}

void StatusBar::refresh() {
  refreshRunning();
  const std::vector<QueueEntryInfo> active = queue_.active();
  // The active list holds running and waiting entries together. With one running and two queued
  // the count is 2 and the label reads "2 in der Warteschlange"; with none queued the label is
  // hidden.
  const auto waiting = std::count_if(active.begin(), active.end(), [](const QueueEntryInfo& e) {
    return e.run.status == RunStatus::queued;
  });
  queued_->setVisible(waiting > 0);
  queued_->setText(QStringLiteral("%1 in der Warteschlange").arg(waiting));
  cancelAll_->setVisible(!active.empty());
  // The last run is read only when nothing is active; otherwise its place at the right belongs to
  // the cancel button.
  if (active.empty()) {
    refreshLastRun();
  } else {
    lastRun_->hide();
  }
}

void StatusBar::refreshRunning() {
  const std::optional<QueueEntryInfo> entry = queue_.currentlyRunning();
  // Both visibilities come from the same value, so exactly one of the two parts is shown.
  ready_->setVisible(!entry);
  running_->setVisible(entry.has_value());
  if (!entry) return;
  runningText_->setText(runningLine(entry->run));
  // Runs again at every change of queue or mirror without disturbing the display, because the
  // label computes its text from the start time and does not count up.
  elapsed_->setStart(entry->run.startedAt);
}

void StatusBar::refreshLastRun() {
  const std::optional<BuildRun> run = runs_.lastRun();
  lastRun_->setVisible(run.has_value());
  if (!run) return;
  const QColor color = lastRunColor(*run, kChromeTheme().colors());
  // A dot cannot change its colour; a new one takes the old one's place.
  if (!lastRunDot_ || lastRunDot_->color() != color) {
    // Deleting a widget also takes it out of its layout. On the first run the pointer is null and
    // delete does nothing.
    delete lastRunDot_;
    lastRunDot_ = new StatusDot(color, kDotSize);
    lastRunDot_->setObjectName(QStringLiteral("statusLastRunDot"));
    // Position 0 puts the dot before the text. The cast holds because the constructor gave
    // lastRun_ a QHBoxLayout.
    static_cast<QHBoxLayout*>(lastRun_->layout())->insertWidget(0, lastRunDot_);
  }
  lastRunText_->setText(lastRunLine(*run));
}

void StatusBar::askToCancelAll() {
  // The count belongs to the moment of asking, while cancelAll runs after the answer; builds that
  // start or end in between can make the two differ.
  const size_t count = queue_.active().size();
  if (count == 0) return;
  // The queue gets a pointer of its own, so the callback need not reach it through this, which may
  // be gone by then.
  client::BuildQueue* queue = &queue_;
  confirm(
      this, cancelQuestion(count), QStringLiteral("Alle Builds abbrechen?"),
      [queue, guard = QPointer<StatusBar>(this)](bool confirmed) {
        // The queue outlives the bar; the guard only says the window still
        // stands, so nothing is cancelled from a closed window.
        if (!confirmed || !guard) return;
        client::startLogged(queue->cancelAll(), "Alle Builds abbrechen");
      },
      ConfirmOptions{QStringLiteral("Alle abbrechen"), true});
}

void StatusBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The palette's window colour is the surface role, whereas the bar uses surfaceContainerLow; in
  // the chrome scheme both are 0xFF101010, so a change to either role alone would set the bar
  // apart.
  painter.fillRect(rect(), kChromeTheme().colors().surfaceContainerLow);
}

}  // namespace anvilo
