#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/theme/theme.h"

class QLabel;

namespace anvilo {

// A command or an output shown as selectable monospace text in a framed box,
// with a copy button (toast "Befehl kopiert") and, when `onEdit` is given, an
// edit button. An empty text shows "(leer)" but copies the empty text.
class CopyableCodeBlock : public QWidget {
  Q_OBJECT

 public:
  CopyableCodeBlock(const Theme& theme, const QString& text, const QString& label = {},
                    std::optional<int> maxLines = std::nullopt, std::function<void()> onEdit = {},
                    QWidget* parent = nullptr);

  // The text as the block shows it (first maxLines lines, "(leer)" when empty).
  static QString shownText(const QString& text, std::optional<int> maxLines);

  // Shows and copies `text` from now on; the block stays in its place.
  void setText(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  std::optional<int> maxLines_;
  QLabel* code_ = nullptr;
  QColor background_;
  QColor border_;
};

}  // namespace anvilo
