#include "ui/queue/waiting_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/common/visuals.h"
#include "ui/queue/queue_texts.h"
#include "ui/theme/icons.h"

// Control names: waitingCard (property runId), waitingPosition, waitingTitle,
// waitingDetail, waitingUp, waitingDown, waitingRemove.

namespace anvilo {

namespace {

constexpr int kPositionWidth = 26;
constexpr int kIconSize = 18;

QToolButton* iconButton(const char* name, std::string_view glyph, const QString& tip,
                        const QColor& color) {
  auto* button = new QToolButton;
  button->setObjectName(QString::fromLatin1(name));
  button->setIcon(icon(glyph, color, kIconSize));
  button->setIconSize(QSize(kIconSize, kIconSize));
  button->setToolTip(tip);
  button->setAutoRaise(true);
  return button;
}

}  // namespace

WaitingCard::WaitingCard(const Theme& theme, const QueueEntryInfo& entry, int position,
                         bool canMoveUp, bool canMoveDown, std::function<void(int)> onMove,
                         std::function<void()> onRemove, QWidget* parent)
    : QFrame(parent) {
  setObjectName(QStringLiteral("waitingCard"));
  setProperty("runId", QString::fromStdString(entry.run.id));
  setProperty(kRoleProperty, QStringLiteral("card"));
  const QString outline = cssColor(theme.colors().outline);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 6, 8);
  row->setSpacing(0);

  auto* number = new QLabel(QStringLiteral("%1.").arg(position));
  number->setObjectName(QStringLiteral("waitingPosition"));
  number->setFixedWidth(kPositionWidth);
  number->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(outline));
  row->addWidget(number);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* title = new QLabel(queueRunTitle(entry.run));
  title->setObjectName(QStringLiteral("waitingTitle"));
  texts->addWidget(title);
  auto* detail = new QLabel(waitingRunDetail(entry));
  detail->setObjectName(QStringLiteral("waitingDetail"));
  QFont mono = codeFont();
  mono.setPixelSize(11);
  detail->setFont(mono);
  detail->setStyleSheet(QStringLiteral("color: %1;").arg(outline));
  texts->addWidget(detail);
  row->addLayout(texts, 1);

  const QColor iconColor = theme.colors().onSurfaceVariant;
  auto* up = iconButton("waitingUp", "arrow_upward", QStringLiteral("Nach oben"), iconColor);
  up->setEnabled(canMoveUp);
  connect(up, &QToolButton::clicked, this, [onMove] { onMove(-1); });
  row->addWidget(up);
  auto* down = iconButton("waitingDown", "arrow_downward", QStringLiteral("Nach unten"), iconColor);
  down->setEnabled(canMoveDown);
  connect(down, &QToolButton::clicked, this, [onMove] { onMove(1); });
  row->addWidget(down);
  auto* remove = iconButton("waitingRemove", "close",
                            QStringLiteral("Aus der Warteschlange nehmen"), iconColor);
  connect(remove, &QToolButton::clicked, this, [onRemove = std::move(onRemove)] { onRemove(); });
  row->addWidget(remove);
}

}  // namespace anvilo
