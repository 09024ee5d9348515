/*
 * Makes the small strings, fonts and widgets that the clean-up screens have in common. The
 * functions keep no state, and the two that return a widget make it without a parent, so the
 * caller has to put it in a layout or otherwise own it.
 */
#include "ui/cleanup/cleanup_texts.h"

#include <QLabel>
#include <QPushButton>

#include "core/text_paths.h"
#include "ui/common/visuals.h"
#include "ui/theme/theme.h"

namespace anvilo {

QString entryCount(int64_t count) {
  return QString::number(count) +
         (count == 1 ? QStringLiteral(" Eintrag") : QStringLiteral(" Einträge"));
}

QString byteText(std::optional<int64_t> bytes) {
  return QString::fromStdString(formatBytes(bytes));
}

QFont monoFont(int pixelSize) {
  QFont font = codeFont();
  font.setPixelSize(pixelSize);
  return font;
}

QLabel* plainLabel(const QString& text, const char* name, bool wrap) {
  auto* label = new QLabel(text);
  label->setObjectName(QString::fromLatin1(name));
  // Stops Qt from detecting markup, so a text such as "<b>" appears as typed.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(wrap);
  return label;
}

QPushButton* destructiveButton(const QString& text, const char* name) {
  auto* button = new QPushButton(text);
  button->setObjectName(QString::fromLatin1(name));
  button->setProperty(kVariantProperty, QStringLiteral("filled"));
  // Keeps the Return key in a dialog from pressing a button that deletes.
  button->setAutoDefault(false);
  // The one stylesheet knows no error button; the error roles give it here,
  // toned down while it cannot be pressed.
  const ColorScheme colors = themeOfApplication().colors();
  const auto rgba = [](const QColor& color, double alpha) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(alpha);
  };
  // The colours are read once, when the button is made; a later theme change does not reach it.
  button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; }"
                                       "QPushButton:disabled { background: %3; color: %4; }")
                            .arg(cssColor(colors.error), cssColor(colors.onError),
                                 rgba(colors.onSurface, 0.12), rgba(colors.onSurface, 0.38)));
  return button;
}

}  // namespace anvilo
