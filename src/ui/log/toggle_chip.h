#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <functional>

#include "ui/theme/theme.h"

namespace anvilo {

// A checkable chip: a rounded box with its label, outlined while off, filled
// and with a check mark in front while on. Each click flips it and calls
// `onChanged` with the new state (setChecked from code calls it as well).
class ToggleChip : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int kHeight = 32;

  ToggleChip(const Theme& theme, const QString& label, bool selected,
             std::function<void(bool)> onChanged, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QColor border_;
  QColor text_;
  QColor selectedFill_;
  QColor selectedText_;
  QColor hover_;
  QColor focus_;
  bool hovered_ = false;
};

}  // namespace anvilo
