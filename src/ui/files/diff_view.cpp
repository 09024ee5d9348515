/*
 * Builds a scrolling column of widgets that shows proposed file changes line by line. The
 * constructor does the whole job once: it runs lineDiff on the old and new text of each change,
 * puts a header above the hunks and turns each line into a DiffRow with number, marker and text.
 * Afterwards the view holds just the two colours that paintEvent needs for the rounded box, so a
 * later change of the theme or of the file contents needs a new view.
 */
#include "ui/files/diff_view.h"

#include <QDir>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/common/visuals.h"

// Control names: diffScroll, diffHeader, diffRow (property "kind": "same",
// "removed", "added"), diffLineNumber, diffMarker, diffText, diffEllipsis.

namespace anvilo {

namespace {

// Fixed tints: a diff reads the same in both brightnesses.
const QColor kAddedTint(0x2E, 0x9E, 0x44);
const QColor kRemovedTint(0xD3, 0x2F, 0x2F);

QFont diffFont() {
  QFont font = codeFont();
  font.setPointSizeF(11.5);
  return font;
}

// Plain text format matters here: QLabel guesses the format by default and would render source
// code such as "<b>x</b>" as rich text.
QLabel* codeLabel(const QString& name, const QString& text, const QFont& font) {
  auto* label = new QLabel(text);
  label->setObjectName(name);
  label->setFont(font);
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// One row of a hunk; paints its own tint under the labels.
class DiffRow : public QWidget {
 public:
  DiffRow(const DiffLine& line, const QColor& outline) {
    setObjectName(QStringLiteral("diffRow"));
    const char* kind = line.kind == DiffKind::added     ? "added"
                       : line.kind == DiffKind::removed ? "removed"
                                                        : "same";
    setProperty("kind", QString::fromLatin1(kind));
    if (line.kind == DiffKind::added) {
      tint_ = kAddedTint;
      // The shared constant is opaque; the alpha is set on this row's copy so that the colour
      // beneath shines through and the text stays readable.
      tint_.setAlphaF(0.16F);
    } else if (line.kind == DiffKind::removed) {
      tint_ = kRemovedTint;
      tint_.setAlphaF(0.14F);
    }
    const QFont font = diffFont();
    // The new number wins: a line that is 10 in the old text and 12 in the new one shows 12. A
    // line with an old number alone shows that, and one with neither leaves the label empty.
    const std::optional<int> number = line.newLine ? line.newLine : line.oldLine;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(0);
    auto* numberLabel = codeLabel(QStringLiteral("diffLineNumber"),
                                  number ? QString::number(*number) : QString(), font);
    // The same fixed width in each row keeps the columns aligned, since rows have separate
    // layouts.
    numberLabel->setFixedWidth(40);
    numberLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QPalette palette = numberLabel->palette();
    palette.setColor(QPalette::WindowText, outline);
    numberLabel->setPalette(palette);
    row->addWidget(numberLabel);
    const QString marker = line.kind == DiffKind::added     ? QStringLiteral(" +")
                           : line.kind == DiffKind::removed ? QStringLiteral(" -")
                                                            : QString();
    auto* markerLabel = codeLabel(QStringLiteral("diffMarker"), marker, font);
    // Room for the marker in whichever monospace font the system gives.
    markerLabel->setFixedWidth(std::max(18, QFontMetrics(font).horizontalAdvance(marker) + 2));
    row->addWidget(markerLabel);
    // The text label takes the stretch, so spare width goes to the right of the code and not
    // between number and marker.
    row->addWidget(codeLabel(QStringLiteral("diffText"), QString::fromStdString(line.text), font),
                   1);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // A default-constructed QColor is invalid, so an unchanged row paints no tint.
    if (!tint_.isValid()) return;
    QPainter(this).fillRect(rect(), tint_);
  }

 private:
  QColor tint_;
};

}  // namespace

DiffView::DiffView(const Theme& theme, const std::vector<FileChange>& changes, const QString& root,
                   QWidget* parent)
    : QWidget(parent), background_(theme.colors().surface), border_(theme.colors().outlineVariant) {
  setMaximumHeight(kDiffViewMaxHeight);
  const QColor outline = theme.colors().outline;

  auto* frame = new QVBoxLayout(this);
  // The one-pixel margin keeps the child widgets off the border that paintEvent draws along the
  // edge.
  frame->setContentsMargins(1, 1, 1, 1);
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("diffScroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->viewport()->setAutoFillBackground(false);
  frame->addWidget(scroll);

  auto* content = new QWidget;
  content->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 6, 0, 6);
  column->setSpacing(0);
  const QDir rootDir(root);
  for (const FileChange& change : changes) {
    // With the root "/a/b", the path "/a/b/lib/x.dart" reads "lib/x.dart", while "/a/c/x.dart"
    // outside of it reads "../c/x.dart".
    auto* header = new QLabel(rootDir.relativeFilePath(QString::fromStdString(change.path)));
    header->setObjectName(QStringLiteral("diffHeader"));
    header->setContentsMargins(10, 0, 10, 0);
    header->setStyleSheet(QStringLiteral("font-size: 12px; font-weight: 500;"));
    header->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(header);
    const std::vector<DiffHunk> hunks = lineDiff(change.before, change.after);
    for (std::size_t i = 0; i < hunks.size(); ++i) {
      for (const DiffLine& line : hunks[i].lines) column->addWidget(new DiffRow(line, outline));
      // The mark stands between hunks and not after the last: three hunks give two marks, a single
      // hunk none.
      if (i + 1 < hunks.size()) {
        auto* ellipsis = new QLabel(QStringLiteral("⋯"));
        ellipsis->setObjectName(QStringLiteral("diffEllipsis"));
        ellipsis->setContentsMargins(10, 0, 10, 0);
        QPalette palette = ellipsis->palette();
        palette.setColor(QPalette::WindowText, outline);
        ellipsis->setPalette(palette);
        column->addWidget(ellipsis);
      }
    }
    column->addSpacing(6);
  }
  // Takes up the spare height when the rows are shorter than the box, so they stay together at the
  // top.
  column->addStretch(1);
  scroll->setWidget(content);
}

void DiffView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(border_, 1));
  painter.setBrush(background_);
  // A one-pixel pen is centred on its path. Moving the path in by half a pixel keeps the stroke
  // inside the widget: at a width of 100 it runs from 0.5 to 99.5 and covers 0 to 100.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

}  // namespace anvilo
