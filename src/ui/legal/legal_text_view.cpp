#include "ui/legal/legal_text_view.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QStackedLayout>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/legal/legal_assets.h"
#include "ui/widgets/progress_circle.h"

// Control names: legalTextLoading, legalTextError, legalTextLines.

namespace anvilo {

// Every row is one line high and as wide as the widest line, so that the list
// can use uniform row sizes (it asks the first row only) and never elides.
class LegalLineDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void setRowSize(QSize size) { rowSize_ = size; }
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return rowSize_;
  }

 private:
  QSize rowSize_;
};

namespace {

// The list of lines: the text's margins as viewport margins, Copy for the
// selected rows (Qt's own copies only the current one) and a context menu.
class LineList : public QListView {
 public:
  explicit LineList(LegalTextView* owner) : owner_(owner) { setViewportMargins(24, 16, 24, 24); }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->matches(QKeySequence::Copy)) {
      owner_->copySelection();
      event->accept();
      return;
    }
    QListView::keyPressEvent(event);
  }

  void contextMenuEvent(QContextMenuEvent* event) override {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* copy =
        menu->addAction(QStringLiteral("Kopieren"), owner_, &LegalTextView::copySelection);
    copy->setEnabled(selectionModel()->hasSelection());
    menu->addAction(QStringLiteral("Alles auswählen"), this, &QListView::selectAll);
    menu->popup(event->globalPos());
  }

 private:
  LegalTextView* owner_;
};

}  // namespace

LegalTextView::LegalTextView(const QString& assetPath, QWidget* parent)
    : QWidget(parent), assetPath_(assetPath) {
  pages_ = new QStackedLayout(this);

  auto* loading = new QWidget;
  loading->setObjectName(QStringLiteral("legalTextLoading"));
  auto* loadingLayout = new QVBoxLayout(loading);
  loadingLayout->addWidget(new ProgressCircle, 0, Qt::AlignCenter);
  pages_->addWidget(loading);

  error_ = new QLabel;
  error_->setObjectName(QStringLiteral("legalTextError"));
  error_->setAlignment(Qt::AlignCenter);
  error_->setWordWrap(true);
  error_->setMargin(24);
  pages_->addWidget(error_);

  model_ = new QStringListModel(this);
  delegate_ = new LegalLineDelegate(this);
  auto* list = new LineList(this);
  list_ = list;
  list_->setObjectName(QStringLiteral("legalTextLines"));
  list_->setModel(model_);
  list_->setItemDelegate(delegate_);
  list_->setUniformItemSizes(true);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setTextElideMode(Qt::ElideNone);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setFont(legalTextFont());
  // The theme pads item rows; a text's lines sit tight like a page.
  list_->setStyleSheet(QStringLiteral("QListView::item { padding: 0px; border: none; }"));
  pages_->addWidget(list_);

  pages_->setCurrentIndex(0);
  QTimer::singleShot(0, this, &LegalTextView::load);
}

void LegalTextView::load() {
  const LegalAssetText read = readLegalAsset(assetPath_);
  if (!read.ok) {
    state_ = State::failed;
    error_->setText(QStringLiteral("Der Text ließ sich nicht laden: %1").arg(read.error));
    pages_->setCurrentWidget(error_);
    emit finishedLoading();
    return;
  }
  QString text = read.text;
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  lines_ = text.split(QLatin1Char('\n'));
  // A final line break ends the last line; it opens no further one.
  if (lines_.size() > 1 && lines_.back().isEmpty()) lines_.removeLast();

  QStringList shown;
  shown.reserve(lines_.size());
  const QFontMetrics metrics(list_->font());
  int width = 0;
  for (const QString& line : lines_) {
    shown << (line.isEmpty() ? QStringLiteral(" ") : line);
    width = std::max(width, metrics.horizontalAdvance(shown.back()));
  }
  const int height =
      std::max(metrics.height(), qRound(list_->font().pixelSize() * kLegalLineHeight));
  delegate_->setRowSize(QSize(width + 4, height));
  model_->setStringList(shown);

  state_ = State::loaded;
  pages_->setCurrentWidget(list_);
  emit finishedLoading();
}

void LegalTextView::copySelection() {
  QModelIndexList rows = list_->selectionModel()->selectedIndexes();
  if (rows.isEmpty()) return;
  std::sort(rows.begin(), rows.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  QStringList picked;
  picked.reserve(rows.size());
  for (const QModelIndex& row : rows) picked << lines_.value(row.row());
  QGuiApplication::clipboard()->setText(picked.join(QLatin1Char('\n')));
}

}  // namespace anvilo
