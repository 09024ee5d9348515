/*
 * A clickable sidebar row with icon, title, subtitle and a count badge, where a spinner can take
 * the icon's place. Colours depend on two pieces of state, the highlight and the badge colour, and
 * restyle() derives them all in one place. Whatever changes either of them has to call it
 * afterwards, as setCount() and setHighlighted() do. The row's background is not part of the style
 * sheets but painted in paintEvent().
 */
#include "ui/projects/nav_entry.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <utility>

#include "ui/common/click_area.h"
#include "ui/common/visuals.h"
#include "ui/theme/icons.h"
#include "ui/theme/theme.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/progress_circle.h"
#include "ui/widgets/sidebar_row.h"

// Control names: navEntryIcon, navEntrySpinner, navEntryTitle, navEntrySubtitle,
// navEntryBadge.

namespace anvilo {

namespace {

constexpr int kIconSize = 20;
constexpr int kSpinnerSize = 16;

// The row takes its colours from the chrome theme, not from a theme passed in by the caller.
const ColorScheme& colors() { return kChromeTheme().colors(); }

QColor withAlpha(QColor color, qreal alpha) {
  color.setAlphaF(alpha);
  return color;
}

// Writes the alpha out as well, which the softened subtitle colour needs; opaque red gives
// "rgba(255, 0, 0, 1)".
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
      highlight_(new RowHighlight(this)) {
  // Makes Qt repaint the row when the mouse enters or leaves it.
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  title_ = new QLabel(title);
  title_->setObjectName(QStringLiteral("navEntryTitle"));
  const SidebarRowParts parts = layOutSidebarRow(this, QMargins(10, 7, 10, 7), kIconSize,
                                                 kSpinnerSize, colors().primary, title_);
  icon_ = new QLabel;
  icon_->setObjectName(QStringLiteral("navEntryIcon"));
  icon_->setAlignment(Qt::AlignCenter);
  // The icon joins the spinner in the mark's layout, so setBusy() can swap them in the same spot.
  parts.mark->insertWidget(0, icon_, 0, Qt::AlignCenter);
  spinner_ = parts.spinner;
  spinner_->setObjectName(QStringLiteral("navEntrySpinner"));
  subtitle_ = parts.subtitle;
  subtitle_->setObjectName(QStringLiteral("navEntrySubtitle"));

  badge_ = new QLabel;
  badge_->setObjectName(QStringLiteral("navEntryBadge"));
  badge_->setAlignment(Qt::AlignCenter);
  badge_->setVisible(false);
  parts.row->addWidget(badge_, 0, Qt::AlignVCenter);

  makeClickable(this, [this] { emit clicked(); });
  // Comes last because restyle() touches the icon, both texts and the badge, which must all exist
  // by then.
  restyle();
}

void NavEntry::setSubtitle(const QString& subtitle) { subtitle_->setText(subtitle); }

QString NavEntry::subtitle() const { return subtitle_->text(); }

// Zero or a negative count hides the badge. Leaving out the colour returns to the brand colour
// instead of keeping the previous one: after a red 3, a plain 4 appears in the brand colour.
void NavEntry::setCount(int count, std::optional<QColor> badgeColor) {
  count_ = count;
  badgeColor_ = badgeColor.value_or(QColor::fromRgb(kBrandColor));
  badge_->setVisible(count > 0);
  badge_->setText(QString::number(count));
  restyle();
}

void NavEntry::setBusy(bool busy) {
  busy_ = busy;
  // Exactly one of the two is switched on, so the mark is neither empty nor doubled.
  spinner_->setVisible(busy);
  icon_->setVisible(!busy);
}

bool NavEntry::highlighted() const { return highlight_->on(); }

void NavEntry::setHighlighted(bool highlighted) {
  // Restyles only when set() reports true, which spares rebuilding the pixmap and style sheets on
  // repeated calls.
  if (highlight_->set(highlighted)) restyle();
}

void NavEntry::restyle() {
  const ColorScheme& scheme = colors();
  const bool highlighted = highlight_->on();
  const QColor text = highlighted ? scheme.onPrimaryContainer : scheme.onSurface;
  const QColor soft =
      highlighted ? withAlpha(scheme.onPrimaryContainer, 0.75) : scheme.onSurfaceVariant;
  // The colour is baked into the pixmap, so a style sheet could not change it and the icon is
  // rendered anew.
  icon_->setPixmap(iconPixmap(iconName_, soft, kIconSize));
  title_->setStyleSheet(QStringLiteral("color: %1; font-size: 13px; font-weight: %2;")
                            .arg(cssColor(text), highlighted ? "600" : "400"));
  subtitle_->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(rgba(soft)));
  // On the highlighted entry the badge turns around: white pill, coloured
  // number.
  const QColor pill = highlighted ? QColor(Qt::white) : badgeColor_;
  const QColor number = highlighted ? badgeColor_ : QColor(Qt::white);
  badge_->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 9px; "
                                       "padding: 0px 6px; font-size: 11px; font-weight: 700;")
                            .arg(cssColor(pill), cssColor(number)));
  // 18 px is twice the 9 px corner radius, which gives the badge fully rounded ends at its minimum
  // height.
  badge_->setMinimumSize(18, 18);
}

void NavEntry::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Child widgets are drawn after their parent, so the highlight lies behind the icon and the
  // texts.
  highlight_->paint(painter, colors().primaryContainer);
}

}  // namespace anvilo
