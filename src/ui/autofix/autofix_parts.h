#pragma once

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <string_view>

class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace anvilo {

// Small pieces that the repair screens share. Texts that come from the AI
// model, a rule or a build log (titles, causes, notes, reasons, progress,
// matched lines) may hold anything, "<b>" included: every label here shows
// its text as plain text, never as rich text.

// A wrapping label of plain text, named `name`.
QLabel* plainLabel(const QString& text, const QString& name, QWidget* parent = nullptr);

// A push button of the theme's `variant` ("filled", "outlined", "text") with
// an icon of the icon font in `iconColor` (none for an empty symbol).
QPushButton* variantButton(const QString& name, const QString& label, const char* variant,
                           std::string_view symbol = {}, const QColor& iconColor = {});

// An icon of the icon font as a fixed-size label.
QLabel* iconLabel(std::string_view symbol, const QColor& color, int size, const QString& name = {});

// A frame with a rounded, painted fill and border, for cards in colours of
// their own (the error notice, the AI card).
class TintedFrame : public QFrame {
  Q_OBJECT

 public:
  TintedFrame(const QColor& fill, const QColor& border, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor fill_;
  QColor border_;
};

// A small label on a rounded ground of `color` at 15 % opacity.
class TintBadge : public QLabel {
  Q_OBJECT

 public:
  TintBadge(const QString& text, const QColor& color, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
};

// Plain text in a monospaced 11 px font that shows at most `maxLines` lines
// at its width, the last one ending in "…" when the text goes on; the whole
// text is its tooltip then.
class ClampedText : public QWidget {
  Q_OBJECT

 public:
  ClampedText(const QString& text, int maxLines, QWidget* parent = nullptr);

  const QString& text() const { return text_; }
  // The lines shown at `width`.
  QStringList shownLines(int width) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  int maxLines_;
};

// A section that opens and closes: a flat toggle with an arrow and the
// title, and its content under it. The content is the caller's.
class Collapsible : public QWidget {
  Q_OBJECT

 public:
  Collapsible(const QString& title, const QString& toggleName, bool open, QWidget* content,
              std::string_view leadingSymbol = {}, QWidget* parent = nullptr);

  bool isOpen() const;
  QToolButton* toggle() const { return toggle_; }

 private:
  void follow(bool open);

  QToolButton* toggle_ = nullptr;
  QWidget* content_ = nullptr;
  QColor iconColor_;
};

}  // namespace anvilo
