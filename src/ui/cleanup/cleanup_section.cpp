/*
 * Lets the user set how long artifacts and logs are kept, list what those limits would remove, and
 * delete exactly that list after a confirmation. Three members drive the lower part: busy_ while a
 * request runs, failure_ for a failed preview and candidates_ for the last list. Each step changes
 * them and then calls redraw(), which derives the buttons and the result area from them alone.
 * candidates_ distinguishes no list (none) from a preview that found nothing (an empty vector).
 */
#include "ui/cleanup/cleanup_section.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <utility>

#include "client/client_state.h"
#include "client/logged_task.h"
#include "core/text_paths.h"
#include "ui/cleanup/cleanup_texts.h"
#include "ui/cleanup/number_field.h"
#include "ui/common/feedback.h"
#include "ui/common/formatting.h"
#include "ui/common/still_shown.h"
#include "ui/common/visuals.h"
#include "ui/widgets/flow_layout.h"

// Control names: cleanupSection, retentionArtifactDays, retentionPerPreset,
// retentionLogDays, retentionPreview, retentionDelete, retentionFailure,
// retentionNothing, retentionList, retentionCandidate, retentionPath,
// retentionDetail.

namespace anvilo {

namespace {

// The list grows up to this height and scrolls beyond it.
constexpr int kListHeight = 220;
constexpr size_t kToastLines = 3;

}  // namespace

CleanupSection::CleanupSection(client::ClientState& state, QWidget* parent)
    : QWidget(parent), state_(state), theme_(themeOfApplication()) {
  setObjectName(QStringLiteral("cleanupSection"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  // Each field shows the setting once and keeps what the user typed.
  const AppSettings& settings = state_.settings().state();
  // Applies one change to a fresh copy of the settings at the time of the edit, so that one field
  // does not write back old values of the others. The field callbacks hold copies of this lambda,
  // because the local one is gone when the constructor returns.
  auto write = [this](std::function<void(AppSettings&)> change) {
    AppSettings changed = state_.settings().state();
    change(changed);
    client::startLogged(state_.settings().update(std::move(changed)), "Einstellungen speichern");
  };
  auto* fieldsBox = new QWidget;
  auto* fields = new FlowLayout(fieldsBox, 16, 8);
  fields->setContentsMargins(0, 0, 0, 0);
  auto* artifactDays = new NumberField(
      QStringLiteral("Artefakte behalten (Tage)"), settings.keepArtifactDays,
      [write](int64_t days) { write([days](AppSettings& s) { s.keepArtifactDays = days; }); });
  artifactDays->setObjectName(QStringLiteral("retentionArtifactDays"));
  fields->addWidget(artifactDays);
  auto* perPreset =
      new NumberField(QStringLiteral("Behalten pro Preset"), settings.keepArtifactsPerPreset,
                      [write](int64_t count) {
                        write([count](AppSettings& s) { s.keepArtifactsPerPreset = count; });
                      });
  perPreset->setObjectName(QStringLiteral("retentionPerPreset"));
  fields->addWidget(perPreset);
  auto* logDays = new NumberField(
      QStringLiteral("Logs behalten (Tage)"), settings.keepLogsDays,
      [write](int64_t days) { write([days](AppSettings& s) { s.keepLogsDays = days; }); });
  logDays->setObjectName(QStringLiteral("retentionLogDays"));
  fields->addWidget(logDays);
  column->addWidget(fieldsBox);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  preview_ = new QPushButton(QStringLiteral("Vorschau der Löschkandidaten"));
  preview_->setObjectName(QStringLiteral("retentionPreview"));
  preview_->setProperty(kVariantProperty, QStringLiteral("outlined"));
  connect(preview_, &QPushButton::clicked, this, &CleanupSection::preview);
  buttons->addWidget(preview_);
  delete_ = destructiveButton(QString(), "retentionDelete");
  connect(delete_, &QPushButton::clicked, this, &CleanupSection::confirmDeletion);
  buttons->addWidget(delete_);
  buttons->addStretch(1);
  column->addLayout(buttons);

  resultSlot_ = new QVBoxLayout;
  resultSlot_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(resultSlot_);
  // Puts the buttons into their first state; with no candidates yet, the delete button is hidden.
  redraw();
}

// Names at most the first three errors to keep the toast short: with five errors the last two are
// left out, and without any the plain success text is returned.
QString CleanupSection::deletionToast(const std::vector<std::string>& errors) {
  if (errors.empty()) return QStringLiteral("Gelöscht.");
  QStringList first;
  for (size_t i = 0; i < errors.size() && i < kToastLines; ++i) {
    first << QString::fromStdString(errors[i]);
  }
  return QStringLiteral("Mit Fehlern gelöscht: ") + first.join(QStringLiteral(", "));
}

// Fetches artifact and log candidates as one list. A list from an earlier preview stays visible,
// with both buttons disabled, until the answer replaces it.
void CleanupSection::preview() {
  if (busy_) return;
  busy_ = true;
  failure_.reset();
  redraw();
  // The settings of this moment, read once for both previews.
  const AppSettings settings = state_.settings().state();
  // Takes its inputs as parameters and captures nothing. Parameters are kept in the coroutine's
  // frame, but captures would live in this lambda object, which is destroyed when preview()
  // returns while the coroutine may still be suspended.
  auto both = [](client::CleanupService& service,
                 AppSettings settings) -> QCoro::Task<std::vector<CleanupCandidate>> {
    QCoro::Task<std::vector<CleanupCandidate>> artifactsRequest = service.previewArtifacts(
        int(settings.keepArtifactDays), int(settings.keepArtifactsPerPreset));
    // The two requests run one after the other, so artifacts come before logs in the list. An
    // exception from either ends the whole task, and no half list is delivered.
    std::vector<CleanupCandidate> all = co_await std::move(artifactsRequest);
    QCoro::Task<std::vector<CleanupCandidate>> logsRequest =
        service.previewLogs(int(settings.keepLogsDays));
    std::vector<CleanupCandidate> logs = co_await std::move(logsRequest);
    all.insert(all.end(), logs.begin(), logs.end());
    co_return all;
  };
  ifStillShown(
      this, both(state_.cleanupService(), settings),
      [this](std::vector<CleanupCandidate> found) {
        busy_ = false;
        // Assigned even when empty, since that is what makes redraw() report that there is nothing
        // to delete.
        candidates_ = std::move(found);
        redraw();
      },
      [this](const std::string& error) {
        busy_ = false;
        failure_ = QStringLiteral("Vorschau fehlgeschlagen: ") + QString::fromStdString(error);
        redraw();
      });
}

void CleanupSection::confirmDeletion() {
  if (busy_ || !candidates_ || candidates_->empty()) return;
  // A copy, so what gets deleted is what the user was asked about, even if candidates_ is replaced
  // while the question is open.
  const std::vector<CleanupCandidate> chosen = *candidates_;
  // The answer can arrive after the section is gone; the QPointer is null then and the handler
  // stops.
  QPointer<CleanupSection> self(this);
  confirm(this,
          QStringLiteral("Die aufgelisteten Ordner und Dateien werden endgültig gelöscht. Die "
                         "Einträge in der Historie bleiben erhalten, verweisen dann aber auf "
                         "nicht mehr vorhandene Dateien."),
          entryCount(int64_t(chosen.size())) + QStringLiteral(" löschen?"),
          [self, chosen](bool confirmed) {
            if (!self || !confirmed) return;
            self->busy_ = true;
            self->redraw();
            ifStillShown(self.data(), self->state_.cleanupService().deleteCandidates(chosen),
                         [self](std::vector<std::string> errors) {
                           self->busy_ = false;
                           // The list is dropped even if some deletions failed, because it no
                           // longer matches the disk. Another deletion needs a new preview.
                           self->candidates_.reset();
                           self->redraw();
                           showToast(self, deletionToast(errors));
                         });
          });
}

// Derives the whole visible state from busy_, failure_ and candidates_, so it can be called after
// any change. A failure takes precedence over a list, and with neither the result area stays
// empty.
void CleanupSection::redraw() {
  preview_->setEnabled(!busy_);
  const bool any = candidates_ && !candidates_->empty();
  delete_->setVisible(any);
  delete_->setEnabled(!busy_);
  if (any) delete_->setText(entryCount(int64_t(candidates_->size())) + QStringLiteral(" löschen"));

  if (result_ != nullptr) {
    // Hidden at once because deleteLater() removes it only later; until then it would be visible
    // next to its successor.
    result_->hide();
    result_->deleteLater();
    result_ = nullptr;
  }
  if (failure_) {
    QLabel* failure = plainLabel(*failure_, "retentionFailure");
    failure->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(theme_.colors().error)));
    result_ = failure;
  } else if (candidates_ && candidates_->empty()) {
    result_ = plainLabel(QStringLiteral("Nichts zu löschen."), "retentionNothing");
  } else if (candidates_) {
    result_ = candidateList();
  }
  if (result_ != nullptr) {
    resultSlot_->addWidget(result_);
    result_->show();
  }
}

// Expects candidates_ to be set and dereferences it unchecked; redraw() calls it only in that
// case.
QWidget* CleanupSection::candidateList() {
  auto* list = new QWidget;
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(8, 6, 8, 6);
  rows->setSpacing(6);
  for (const CleanupCandidate& candidate : *candidates_) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("retentionCandidate"));
    auto* lines = new QVBoxLayout(row);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(1);
    QLabel* path =
        plainLabel(QString::fromStdString(collapseTilde(candidate.path, state_.homeDirectory())),
                   "retentionPath");
    path->setFont(monoFont(12));
    lines->addWidget(path);
    QLabel* detail = smallText(theme_,
                               QString::fromStdString(candidate.reason) + QStringLiteral(" · ") +
                                   byteText(candidate.sizeBytes) + QStringLiteral(" · ") +
                                   formatDateTime(localTime(candidate.modified)),
                               QStringLiteral("retentionDetail"));
    // The reason is shown as it is, without being read as markup.
    detail->setTextFormat(Qt::PlainText);
    lines->addWidget(detail);
    rows->addWidget(row);
  }
  // Takes up spare height, so that a few rows stay at the top instead of spreading out.
  rows->addStretch(1);
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("retentionList"));
  scroll->setProperty(kRoleProperty, QStringLiteral("card"));
  // Lets the list follow the width of the view. With the horizontal bar off, anything wider would
  // be cut off.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(list);
  scroll->setMaximumHeight(kListHeight);
  // A short list gets just the height it needs and a long one stops at the limit: a hint of 100
  // gives 102, a hint of 700 gives 220.
  scroll->setMinimumHeight(std::min(kListHeight, list->sizeHint().height() + 2));
  return scroll;
}

}  // namespace anvilo
