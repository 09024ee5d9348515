#include "ui/projects/nav_entry.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <utility>

#include "ui/common/click_area.h"
#include "ui/common/visuals.h"
#include "ui/theme/icons.h"
#include "ui/theme/theme.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/progress_circle.h"

// Control names: navEntryIcon, navEntrySpinner, navEntryTitle, navEntrySubtitle,
// navEntryBadge.

namespace anvilo {

namespace {

constexpr int kIconSize = 20;
constexpr int kSpinnerSize = 16;
constexpr int kRadius = 8;
constexpr int kFadeMs = 200;

const ColorScheme& colors() { return kChromeTheme().colors(); }

QColor withAlpha(QColor color, qreal alpha) {
  color.setAlphaF(alpha);
  return color;
}

QString rgba(const QColor& color) {
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(color.red())
      .arg(color.green())
      .arg(color.blue())
      .arg(color.alphaF());
}

}  // namespace

NavEntry::NavEntry(std::string iconName, const QString& title, QWidget* parent)
    : QWidget(parent),
      iconName_(std::move(iconName)),
      badgeColor_(QColor::fromRgb(kBrandColor)),
      fade_(new QVariantAnimation(this)) {
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 7, 10, 7);
  row->setSpacing(10);

  // Icon and spinner share one square, so the texts stay in place.
  auto* mark = new QWidget;
  mark->setFixedSize(kIconSize, kIconSize);
  auto* markLayout = new QHBoxLayout(mark);
  markLayout->setContentsMargins(0, 0, 0, 0);
  icon_ = new QLabel;
  icon_->setObjectName(QStringLiteral("navEntryIcon"));
  icon_->setAlignment(Qt::AlignCenter);
  markLayout->addWidget(icon_, 0, Qt::AlignCenter);
  spinner_ = new ProgressCircle(kSpinnerSize, 2);
  spinner_->setObjectName(QStringLiteral("navEntrySpinner"));
  spinner_->setColor(colors().primary);
  spinner_->setVisible(false);
  markLayout->addWidget(spinner_, 0, Qt::AlignCenter);
  row->addWidget(mark, 0, Qt::AlignVCenter);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  title_ = new QLabel(title);
  title_->setObjectName(QStringLiteral("navEntryTitle"));
  texts->addWidget(title_);
  subtitle_ = new ElidedLabel;
  subtitle_->setObjectName(QStringLiteral("navEntrySubtitle"));
  texts->addWidget(subtitle_);
  row->addLayout(texts, 1);

  badge_ = new QLabel;
  badge_->setObjectName(QStringLiteral("navEntryBadge"));
  badge_->setAlignment(Qt::AlignCenter);
  badge_->setVisible(false);
  row->addWidget(badge_, 0, Qt::AlignVCenter);

  fade_->setDuration(kFadeMs);
  fade_->setStartValue(0.0);
  fade_->setEndValue(1.0);
  connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    highlightLevel_ = value.toReal();
    update();
  });
  makeClickable(this, [this] { emit clicked(); });
  restyle();
}

void NavEntry::setSubtitle(const QString& subtitle) { subtitle_->setText(subtitle); }

QString NavEntry::subtitle() const { return subtitle_->text(); }

void NavEntry::setCount(int count, std::optional<QColor> badgeColor) {
  count_ = count;
  badgeColor_ = badgeColor.value_or(QColor::fromRgb(kBrandColor));
  badge_->setVisible(count > 0);
  badge_->setText(QString::number(count));
  restyle();
}

void NavEntry::setBusy(bool busy) {
  busy_ = busy;
  spinner_->setVisible(busy);
  icon_->setVisible(!busy);
}

void NavEntry::setHighlighted(bool highlighted) {
  if (highlighted == highlighted_) return;
  highlighted_ = highlighted;
  fade_->stop();
  if (highlighted) {
    highlightLevel_ = 0;
    fade_->start();
  } else {
    highlightLevel_ = 0;
  }
  restyle();
  update();
}

void NavEntry::restyle() {
  const ColorScheme& scheme = colors();
  const QColor text = highlighted_ ? scheme.onPrimaryContainer : scheme.onSurface;
  const QColor soft =
      highlighted_ ? withAlpha(scheme.onPrimaryContainer, 0.75) : scheme.onSurfaceVariant;
  icon_->setPixmap(iconPixmap(iconName_, soft, kIconSize));
  title_->setStyleSheet(QStringLiteral("color: %1; font-size: 13px; font-weight: %2;")
                            .arg(cssColor(text), highlighted_ ? "600" : "400"));
  subtitle_->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(rgba(soft)));
  // On the highlighted entry the badge turns around: white pill, coloured
  // number.
  const QColor pill = highlighted_ ? QColor(Qt::white) : badgeColor_;
  const QColor number = highlighted_ ? badgeColor_ : QColor(Qt::white);
  badge_->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 9px; "
                                       "padding: 0px 6px; font-size: 11px; font-weight: 700;")
                            .arg(cssColor(pill), cssColor(number)));
  badge_->setMinimumSize(18, 18);
}

void NavEntry::paintEvent(QPaintEvent*) {
  if (!highlighted_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(withAlpha(colors().primaryContainer, highlightLevel_));
  painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
}

}  // namespace anvilo
