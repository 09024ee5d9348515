/*
 * Shows what a clean of one project would free and hands the chosen keys to the build starter. The
 * body is rebuilt whenever the folder's measurement entry changes, while a change in the build
 * queue or a click on a target only refreshes texts and button state through updateFigures(). The
 * choice lives in keys_ and not in the checkboxes, so it survives a rebuild. The buttons and the
 * confirmation answer close the dialog through finishWith(), which records the outcome before the
 * close is announced.
 */
#include "ui/cleanup/clean_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "client/client_state.h"
#include "core/text_paths.h"
#include "ui/cleanup/clean_targets.h"
#include "ui/cleanup/cleanup_texts.h"
#include "ui/common/dialog_result.h"
#include "ui/common/dialog_size.h"
#include "ui/common/feedback.h"
#include "ui/common/form_fields.h"
#include "ui/common/message_banner.h"
#include "ui/common/still_shown.h"
#include "ui/common/visuals.h"
#include "ui/theme/icons.h"
#include "ui/widgets/progress_circle.h"

// Control names: cleanDialog, cleanTitle, cleanLoading, cleanFailed,
// cleanPath, cleanTarget:<key>, cleanTargetCheck, cleanTargetSize,
// cleanNothing, cleanFreed, cleanTotal, cleanBusyBanner, cleanNote,
// cleanCancel, cleanConfirm.

namespace anvilo {

namespace {

constexpr int kContentWidth = 620;
constexpr int kMargin = 24;
constexpr int kLoadingHeight = 120;
constexpr int kIconSize = 18;

}  // namespace

CleanDialog::CleanDialog(client::ClientState& state, Project project, QWidget* parent)
    : QDialog(parent), state_(state), project_(std::move(project)), theme_(themeOfApplication()) {
  setObjectName(QStringLiteral("cleanDialog"));
  setWindowModality(Qt::WindowModal);
  setWindowTitle(QStringLiteral("Zwischenergebnisse leeren"));
  // The margins lie inside the dialog, so the window is 620 + 2 * 24 = 668 wide to leave 620 for
  // the content.
  openAtWidth(*this, kContentWidth + 2 * kMargin);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kMargin, 16, kMargin, 0);
  column->setSpacing(12);
  auto* title = new QLabel(QStringLiteral("Zwischenergebnisse leeren"));
  title->setObjectName(QStringLiteral("cleanTitle"));
  title->setProperty(kRoleProperty, QStringLiteral("titleMedium"));
  column->addWidget(title);
  // A fixed place between title and buttons where redrawBody() swaps the body. The buttons stay
  // outside it and are built only once.
  bodySlot_ = new QVBoxLayout;
  bodySlot_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(bodySlot_);
  column->addStretch(1);
  // Must precede the first redrawBody(), since that ends in updateFigures(), which uses confirm_
  // without a null check.
  column->addWidget(buildButtons());

  auto& space = state_.projectSpace().of(project_.path);
  connect(&space, &client::FamilyEntry::changed, this, &CleanDialog::redrawBody);
  connect(&state_.buildQueue(), &client::BuildQueue::changed, this, &CleanDialog::updateFigures);
  redrawBody();
}

CleanDialog::~CleanDialog() = default;

QWidget* CleanDialog::buildButtons() {
  auto* cancel = formButton(QStringLiteral("Abbrechen"), "cleanCancel", "text");
  connect(cancel, &QPushButton::clicked, this, [this] { finishWith(false); });
  // Created without text or icon; updateFigures() sets both, depending on whether the project is
  // busy.
  confirm_ = formButton(QString(), "cleanConfirm", "filled");
  confirm_->setIconSize(QSize(kIconSize, kIconSize));
  connect(confirm_, &QPushButton::clicked, this, &CleanDialog::enqueue);
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 10, 0, 14);
  line->setSpacing(8);
  line->addStretch(1);
  line->addWidget(cancel);
  line->addWidget(confirm_);
  return row;
}

// Replaces the whole body with one that fits the entry's present state: loading, failed or
// measured. An entry with none of these leaves the body empty. Only the measured state creates the
// sums and the banner.
void CleanDialog::redrawBody() {
  if (body_ != nullptr) {
    // deleteLater() acts only once control is back in the event loop, so the old body is hidden
    // now to keep it from showing beside the new one.
    body_->hide();
    body_->deleteLater();
  }
  // These widgets are children of the old body. Without the reset, updateFigures() would go on
  // writing to them, and to freed memory once they are deleted.
  freed_ = total_ = nullptr;
  busyBanner_ = nullptr;
  body_ = new QWidget;
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  bodySlot_->addWidget(body_);
  body_->show();

  const auto& entry = state_.projectSpace().of(project_.path);
  // The spinner is for a first measurement only. While a later one runs, the value already there
  // stays on screen.
  if (entry.loading() && !entry.value()) {
    auto* area = new QWidget;
    area->setObjectName(QStringLiteral("cleanLoading"));
    area->setFixedHeight(kLoadingHeight);
    auto* centre = new QHBoxLayout(area);
    centre->addStretch(1);
    centre->addWidget(new ProgressCircle(36, 4));
    centre->addStretch(1);
    column->addWidget(area);
  } else if (entry.error() && !entry.loading()) {
    column->addWidget(plainLabel(
        QStringLiteral("Größe nicht ermittelbar: ") + QString::fromStdString(*entry.error()),
        "cleanFailed"));
  } else if (entry.value()) {
    const ProjectSpace& space = *entry.value();
    QLabel* path = plainLabel(
        QString::fromStdString(collapseTilde(project_.path, state_.homeDirectory())), "cleanPath");
    path->setFont(monoFont(12));
    column->addWidget(path);

    if (space.hasAnything()) {
      for (const CleanTarget& target : space.targets) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("cleanTarget:") + QString::fromStdString(target.key));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto* box = new QCheckBox;
        box->setObjectName(QStringLiteral("cleanTargetCheck"));
        // Restored from keys_, because this checkbox is new after every redraw.
        box->setChecked(keys_.contains(target.key));
        box->setEnabled(target.exists);
        // A copy, since the target belongs to the entry's value and a new measurement may replace
        // that while the handler is still connected.
        const std::string key = target.key;
        connect(box, &QCheckBox::clicked, this, [this, key](bool on) {
          if (on) {
            keys_.insert(key);
          } else {
            keys_.erase(key);
          }
          // Only the figures depend on the choice, so the row under the pointer is not rebuilt.
          updateFigures();
        });
        line->addWidget(box, 0, Qt::AlignTop);
        auto* text = new QVBoxLayout;
        text->setSpacing(1);
        auto* top = new QHBoxLayout;
        QLabel* label = plainLabel(QString::fromStdString(target.label), "cleanTargetLabel", false);
        label->setFont(monoFont(13));
        top->addWidget(label, 1);
        top->addWidget(plainLabel(
            target.exists ? byteText(target.sizeBytes) : QStringLiteral("nicht vorhanden"),
            "cleanTargetSize", false));
        text->addLayout(top);
        QLabel* hint = smallText(theme_, QString::fromStdString(target.hint));
        // Keeps characters such as < in the hint from being read as rich text.
        hint->setTextFormat(Qt::PlainText);
        text->addWidget(hint);
        line->addLayout(text, 1);
        column->addWidget(row);
      }
    } else {
      column->addWidget(plainLabel(
          QStringLiteral("Hier ist nichts zu holen – der Ordner ist schon leer."), "cleanNothing"));
    }

    auto* sums = new QHBoxLayout;
    sums->setSpacing(8);
    // Left empty here, since the amount depends on keys_; updateFigures() fills it at the end. The
    // total beside it does not depend on the choice and is set once per body.
    freed_ = plainLabel(QString(), "cleanFreed", false);
    sums->addWidget(freed_);
    sums->addStretch(1);
    total_ =
        plainLabel(QStringLiteral("gesamt ") + byteText(space.totalBytes()), "cleanTotal", false);
    sums->addWidget(total_);
    column->addLayout(sums);

    // Built for every measured body and then shown or hidden by updateFigures(), so a project
    // becoming busy or idle needs no rebuild.
    busyBanner_ = new MessageBanner(
        theme_,
        QStringLiteral("Für dieses Projekt läuft gerade etwas. Das Aufräumen wird eingereiht und "
                       "startet, sobald der laufende Vorgang fertig ist."),
        IssueSeverity::warning);
    busyBanner_->setObjectName(QStringLiteral("cleanBusyBanner"));
    column->addWidget(busyBanner_);
    column->addWidget(smallText(theme_,
                                QStringLiteral("Alles hier entsteht beim nächsten Build neu – "
                                               "nur eben nicht umsonst: Pods werden neu geladen, "
                                               "Gradle-Caches neu gefüllt."),
                                QStringLiteral("cleanNote")));
  }
  updateFigures();
  // The dialog takes the height its new content needs at its width (wrapped
  // lines are as tall as the width they get, not their hint).
  QTimer::singleShot(0, this, [this] {
    if (!isVisible()) return;
    resize(width(), std::min(layout()->totalHeightForWidth(width()), maximumHeight()));
  });
}

// Brings everything that depends on keys_, the queue or sending_ up to date without touching the
// layout. It may run in any body state, hence the null checks for the widgets that only a measured
// body has.
void CleanDialog::updateFigures() {
  const bool busy = state_.buildQueue().isProjectBusy(project_.id);
  const auto& entry = state_.projectSpace().of(project_.path);
  if (freed_ != nullptr && entry.value()) {
    freed_->setText(QStringLiteral("Wird frei: ") + byteText(freedBytes(*entry.value(), keys_)));
  }
  if (busyBanner_ != nullptr) busyBanner_->setVisible(busy);
  confirm_->setText(busy ? QStringLiteral("Zur Warteschlange") : QStringLiteral("Leeren"));
  confirm_->setIcon(
      icon(busy ? "add_to_queue" : "cleaning_services", QColor(Qt::white), kIconSize));
  confirm_->setEnabled(!keys_.empty() && !sending_);
}

void CleanDialog::enqueue() {
  // Repeats the condition that enables the button, so that one dialog cannot queue two runs.
  if (keys_.empty() || sending_) return;
  // Never reset: success and failure both close the dialog. updateFigures() then disables the
  // button while the answer is pending.
  sending_ = true;
  updateFigures();
  ifStillShown(
      this, state_.buildStarter().enqueueClean(project_, keys_),
      [this](std::optional<BuildRun> run) { finishWith(run.has_value()); },
      [this](const std::string& error) {
        // The window says why nothing was queued once the dialog is gone.
        QPointer<QWidget> window = parentWidget();
        finishWith(false);
        if (window) showToast(window, QString::fromStdString(error));
      });
}

void CleanDialog::finishWith(bool queued) {
  // Set before done(), because the callback given to showCleanDialog() reads outcome() when the
  // dialog closes.
  outcome_ = queued;
  done(queued ? QDialog::Accepted : QDialog::Rejected);
}

CleanDialog* showCleanDialog(QWidget* context, client::ClientState& state, const Project& project,
                             std::function<void(std::optional<bool>)> done) {
  auto* dialog = new CleanDialog(state, project, context ? context->window() : nullptr);
  // The dialog's result code is ignored, as it is Rejected both for the cancel button and for
  // Escape. outcome() tells them apart: false for the first, none for the second.
  return openForResult(dialog, std::function<void(int)>([dialog, done = std::move(done)](int) {
                         if (done) done(dialog->outcome());
                       }));
}

}  // namespace anvilo
