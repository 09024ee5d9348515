#include "ui/queue/running_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/common/visuals.h"
#include "ui/log/log_view.h"
#include "ui/queue/queue_texts.h"
#include "ui/theme/icons.h"
#include "ui/widgets/progress_circle.h"

// Control names: runningCard (property runId), runningSpinner, runningTitle,
// runningDetail, runningCancel, runningLog.

namespace anvilo {

namespace {

constexpr int kLogHeight = 260;

}  // namespace

RunningCard::RunningCard(const Theme& theme, const QueueEntryInfo& entry,
                         client::ClientLogStore& logs, std::function<void()> onCancel,
                         QWidget* parent)
    : QFrame(parent), runId_(entry.run.id), log_(logs.open(entry.run.id)) {
  setObjectName(QStringLiteral("runningCard"));
  setProperty("runId", QString::fromStdString(runId_));
  setProperty(kRoleProperty, QStringLiteral("card"));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* head = new QHBoxLayout;
  head->setContentsMargins(14, 10, 8, 10);
  head->setSpacing(0);
  auto* spinner = new ProgressCircle(14, 2);
  spinner->setObjectName(QStringLiteral("runningSpinner"));
  head->addWidget(spinner, 0, Qt::AlignVCenter);
  head->addSpacing(12);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  title_ = new QLabel;
  title_->setObjectName(QStringLiteral("runningTitle"));
  title_->setProperty(kRoleProperty, QStringLiteral("titleSmall"));
  texts->addWidget(title_);
  detail_ = new QLabel;
  detail_->setObjectName(QStringLiteral("runningDetail"));
  detail_->setStyleSheet(
      QStringLiteral("color: %1; font-size: 12px;").arg(cssColor(theme.colors().outline)));
  texts->addWidget(detail_);
  head->addLayout(texts, 1);
  auto* cancel =
      new QPushButton(icon("stop", theme.colors().primary, 16), QStringLiteral("Abbrechen"));
  cancel->setObjectName(QStringLiteral("runningCancel"));
  cancel->setProperty(kVariantProperty, QStringLiteral("text"));
  cancel->setIconSize(QSize(16, 16));
  connect(cancel, &QPushButton::clicked, this, [onCancel = std::move(onCancel)] { onCancel(); });
  head->addWidget(cancel, 0, Qt::AlignVCenter);
  column->addLayout(head);

  auto* divider = new QFrame;
  divider->setProperty(kRoleProperty, QStringLiteral("divider"));
  column->addWidget(divider);

  logView_ = new LogView(theme, log_.buffer());
  logView_->setObjectName(QStringLiteral("runningLog"));
  logView_->setFixedHeight(kLogHeight);
  column->addWidget(logView_);

  setEntry(entry);
}

RunningCard::~RunningCard() {
  // The view lets go of the buffer before the hold on it ends.
  logView_->setBuffer(nullptr);
}

void RunningCard::setEntry(const QueueEntryInfo& entry) {
  title_->setText(queueRunTitle(entry.run));
  detail_->setText(runningRunDetail(entry.run));
}

}  // namespace anvilo
