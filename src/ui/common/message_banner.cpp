/*
 * Draws a coloured box with an icon, a message, detail lines and action widgets. The constructor
 * picks both colours from theme and severity: the foreground goes into the icon and the labels'
 * style sheets, the background into background_ for paintEvent. Nothing is recomputed later, so a
 * changed theme needs a new banner.
 */
#include "ui/common/message_banner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/common/visuals.h"

// Control names: bannerIcon, bannerMessage, bannerDetail (one per line).

namespace anvilo {

// An error falls back from the container colour to the plain error colour when the scheme leaves
// the former unset. foregroundColor falls back in the same way, so a scheme has to set both
// container colours or neither for the pair to match. Warnings depend on the brightness alone.
QColor MessageBanner::backgroundColor(const Theme& theme, IssueSeverity severity) {
  const ColorScheme& c = theme.colors();
  if (severity == IssueSeverity::error)
    return c.errorContainer.isValid() ? c.errorContainer : c.error;
  return theme.brightness() == Brightness::dark ? QColor(0x3A, 0x2E, 0x12)
                                                : QColor(0xFF, 0xF4, 0xE0);
}

QColor MessageBanner::foregroundColor(const Theme& theme, IssueSeverity severity) {
  const ColorScheme& c = theme.colors();
  if (severity == IssueSeverity::error)
    return c.onErrorContainer.isValid() ? c.onErrorContainer : c.onError;
  return theme.brightness() == Brightness::dark ? QColor(0xF5, 0xD5, 0x8A)
                                                : QColor(0x6B, 0x4A, 0x00);
}

MessageBanner::MessageBanner(const Theme& theme, const QString& message, IssueSeverity severity,
                             const QList<QWidget*>& actions, const QStringList& details,
                             QWidget* parent)
    : QWidget(parent), background_(backgroundColor(theme, severity)) {
  const QColor foreground = foregroundColor(theme, severity);
  // The app stylesheet colours every text; the severity colour has to win.
  const QString textStyle = QStringLiteral("color: %1;").arg(cssColor(foreground));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 10, 12, 10);
  row->setSpacing(0);

  auto* icon = new QLabel;
  icon->setObjectName(QStringLiteral("bannerIcon"));
  icon->setPixmap(
      glyphPixmap(severity == IssueSeverity::error ? Glyph::errorOutline : Glyph::warningOutline,
                  foreground, 18));
  icon->setFixedSize(18, 18);
  row->addWidget(icon, 0, Qt::AlignTop);
  row->addSpacing(10);

  auto* column = new QVBoxLayout;
  column->setSpacing(0);
  auto* text = new QLabel(message);
  text->setObjectName(QStringLiteral("bannerMessage"));
  text->setWordWrap(true);
  text->setStyleSheet(textStyle);
  column->addWidget(text);
  for (const QString& detail : details) {
    column->addSpacing(4);
    auto* line = new QLabel(codeHtml(detail));
    line->setObjectName(QStringLiteral("bannerDetail"));
    // Set outright, because QLabel would otherwise guess from the content whether it is markup.
    line->setTextFormat(Qt::RichText);
    line->setFont(codeFont());
    line->setWordWrap(true);
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line->setStyleSheet(textStyle);
    column->addWidget(line);
  }
  row->addLayout(column, 1);
  // Has to follow addLayout, since setAlignment finds only layouts already in the row. Without it
  // the column would be stretched to the height of taller actions.
  row->setAlignment(column, Qt::AlignTop);

  for (QWidget* action : actions) row->addWidget(action, 0, Qt::AlignTop);
}

void MessageBanner::paintEvent(QPaintEvent*) {
  // A plain QWidget subclass does not fill its own background. Children paint after their parent,
  // so the labels and actions end up on top of this fill.
  QPainter painter(this);
  painter.fillRect(rect(), background_);
}

}  // namespace anvilo
