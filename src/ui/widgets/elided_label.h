#pragma once

#include <QString>
#include <QWidget>

namespace anvilo {

// One line of text that ends in "…" when its room is narrower than the text.
// It asks for the whole text's width and accepts any less, so a row can give
// it what is left. While cut, and unless it was given a tooltip of its own,
// it shows the whole text as its tooltip. Colour and font come from the
// palette and the stylesheet, as for a QLabel.
class ElidedLabel : public QWidget {
  Q_OBJECT

 public:
  explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

  // The whole text, also while only part of it fits.
  QString text() const { return text_; }
  void setText(const QString& text);
  // What the label shows at its current width.
  QString shownText() const;
  // Where the "…" goes; at the end unless set (a path keeps its file name
  // with Qt::ElideMiddle).
  void setElideMode(Qt::TextElideMode mode);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  Qt::TextElideMode mode_ = Qt::ElideRight;
};

}  // namespace anvilo
