#pragma once

#include <QPushButton>

namespace anvilo {

// A push button whose label (a path, say) gives way to a narrow window: it
// asks for its whole label's width, accepts less, and then shows the label
// shortened in its middle with "…" and whole as tooltip (unless it was given
// a tooltip of its own). Styled like any QPushButton.
class ElidedButton : public QPushButton {
  Q_OBJECT

 public:
  explicit ElidedButton(const QIcon& icon, const QString& text, QWidget* parent = nullptr);

  // The label as it shows at the button's width.
  QString shownText() const;

  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QStyleOptionButton option() const;
};

}  // namespace anvilo
