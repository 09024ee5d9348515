/*
 * Wires a log buffer, a row model and a list into one widget. The constructor builds the toolbar
 * and the line area before it calls setBuffer(), since refresh() writes to the counter, the note
 * and the stacked pages. After that, each changed() of the buffer syncs the model, refreshes
 * counter and page and, while follow_ is on, queues a scroll to the end. The text filter and the
 * error toggle go to the model directly and end in refresh() as well.
 */
#include "ui/log/log_view.h"

#include <QAction>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "core/plural.h"
#include "ui/common/feedback.h"
#include "ui/common/visuals.h"
#include "ui/log/log_line_model.h"
#include "ui/log/log_row_delegate.h"
#include "ui/log/toggle_chip.h"
#include "ui/theme/icons.h"

// Control names: logToolbar, logFilter, logErrorsOnly, logFollow, logCounter,
// logCopy, logConsole, logLines, logList, logEmpty.

namespace anvilo {

namespace {

constexpr int kFilterWidth = 260;
// Equals ToggleChip::kHeight, so the field and the chips beside it are equally high.
constexpr int kFilterHeight = 32;
constexpr int kIconSize = 18;
// Space above the first and below the last row.
constexpr int kListPadding = 6;

// The button has no parent until it is added to a layout. It shows only an icon, so the tooltip
// serves as its accessible name too.
QToolButton* iconButton(const QString& name, std::string_view symbol, const QColor& color,
                        const QString& tooltip) {
  auto* button = new QToolButton;
  button->setObjectName(name);
  button->setIcon(icon(symbol, color, kIconSize));
  button->setIconSize(QSize(kIconSize, kIconSize));
  button->setToolTip(tooltip);
  button->setAccessibleName(tooltip);
  button->setAutoRaise(true);
  return button;
}

}  // namespace

// model_ is created first because lineArea() hands it to the list and setBuffer() fills it.
// openInConsole is moved into toolbar() and must not be used here afterwards.
LogView::LogView(const Theme& theme, client::LogBuffer* buffer, std::function<void()> openInConsole,
                 QWidget* parent)
    : QWidget(parent), model_(new LogLineModel(this)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(toolbar(theme, std::move(openInConsole)));
  auto* divider = new QFrame;
  divider->setProperty(kRoleProperty, QStringLiteral("divider"));
  column->addWidget(divider);
  column->addWidget(lineArea(), 1);

  setBuffer(buffer);
}

LogView::~LogView() {
  // The buffer may outlive the view; it must not call back into it.
  disconnect(changedSubscription_);
  disconnect(destroyedSubscription_);
}

QWidget* LogView::toolbar(const Theme& theme, std::function<void()> openInConsole) {
  const ColorScheme& colors = theme.colors();
  auto* bar = new QFrame;
  bar->setObjectName(QStringLiteral("logToolbar"));
  bar->setStyleSheet(QStringLiteral("QFrame#logToolbar { background: %1; border: none; }")
                         .arg(cssColor(colors.surfaceContainerLow)));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(12, 8, 8, 8);
  row->setSpacing(8);

  filterField_ = new QLineEdit;
  filterField_->setObjectName(QStringLiteral("logFilter"));
  filterField_->setFixedSize(kFilterWidth, kFilterHeight);
  filterField_->setPlaceholderText(QStringLiteral("Filtern …"));
  filterField_->setAccessibleName(QStringLiteral("Filtern"));
  filterField_->setFont(codeFont());
  filterField_->setClearButtonEnabled(false);
  filterField_->addAction(icon("search", colors.onSurfaceVariant, 18), QLineEdit::LeadingPosition);
  // The theme's padding of 10 leaves no room for a line in 32; the focus
  // border is one wider, its padding one less, so the text stays in place.
  filterField_->setStyleSheet(QStringLiteral(
      "QLineEdit { padding: 0 8px 0 2px; } QLineEdit:focus { padding: 0 7px 0 1px; }"));
  // Runs on each edit, but the model compares trimmed texts, so a trailing space causes no reset
  // of the rows.
  connect(filterField_, &QLineEdit::textChanged, this, [this](const QString& text) {
    model_->setFilter(text);
    refresh();
  });
  row->addWidget(filterField_);

  auto* errorsOnly = new ToggleChip(theme, QStringLiteral("Nur Fehler"), false, [this](bool on) {
    model_->setErrorsOnly(on);
    refresh();
  });
  errorsOnly->setObjectName(QStringLiteral("logErrorsOnly"));
  row->addWidget(errorsOnly);

  auto* follow = new ToggleChip(theme, QStringLiteral("Am Ende festhalten"), follow_,
                                [this](bool on) { follow_ = on; });
  follow->setObjectName(QStringLiteral("logFollow"));
  row->addWidget(follow);

  row->addStretch(1);
  counter_ = new QLabel;
  counter_->setObjectName(QStringLiteral("logCounter"));
  counter_->setStyleSheet(
      QStringLiteral("color: %1; font-size: 11px;").arg(cssColor(colors.outline)));
  row->addWidget(counter_);

  auto* copy = iconButton(QStringLiteral("logCopy"), "content_copy", colors.onSurfaceVariant,
                          QStringLiteral("Log kopieren"));
  connect(copy, &QToolButton::clicked, this, [this] {
    // The whole held log (or its errors), whatever the text filter shows.
    const std::string text = buffer_ ? buffer_->asText(model_->errorsOnly()) : std::string();
    copyWithToast(this, QString::fromStdString(text), QStringLiteral("Log kopiert"));
  });
  row->addWidget(copy);

  // Calling an empty std::function throws, so without an action there is no button. The test has
  // to come before the move into the click handler.
  if (openInConsole) {
    auto* console = iconButton(QStringLiteral("logConsole"), "open_in_new", colors.onSurfaceVariant,
                               QStringLiteral("Log in Console öffnen"));
    connect(console, &QToolButton::clicked, this,
            [openInConsole = std::move(openInConsole)] { openInConsole(); });
    row->addWidget(console);
  }
  return bar;
}

QWidget* LogView::lineArea() {
  const Theme& theme = kLogTheme();
  const QColor background = theme.colors().surfaceContainerLowest;
  auto* area = new QWidget;
  area->setObjectName(QStringLiteral("logLines"));
  applyTheme(*area, theme);
  QPalette palette = area->palette();
  palette.setColor(QPalette::Window, background);
  area->setPalette(palette);
  lines_ = new QStackedLayout(area);

  list_ = new QListView;
  list_->setObjectName(QStringLiteral("logList"));
  list_->setStyleSheet(
      QStringLiteral("QListView { background: %1; border: none; padding: %2px 0; }")
          .arg(cssColor(background))
          .arg(kListPadding));
  list_->setUniformItemSizes(true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // setItemDelegate() takes no ownership; list_ as the parent deletes the delegate.
  list_->setItemDelegate(new LogRowDelegate(theme, list_));
  list_->setModel(model_);
  auto* copyRows = new QAction(list_);
  copyRows->setShortcut(QKeySequence::Copy);
  // Limits the copy shortcut to a focused list, so in the filter field it still copies the field's
  // own text.
  copyRows->setShortcutContext(Qt::WidgetShortcut);
  connect(copyRows, &QAction::triggered, this, &LogView::copySelectedRows);
  list_->addAction(copyRows);
  lines_->addWidget(list_);

  empty_ = new QLabel;
  empty_->setObjectName(QStringLiteral("logEmpty"));
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setStyleSheet(
      QStringLiteral("color: %1; font-size: 12px;").arg(cssColor(theme.colors().outline)));
  lines_->addWidget(empty_);
  return area;
}

void LogView::setBuffer(client::LogBuffer* buffer) {
  // Dropping the old connections first keeps a former buffer from driving the view, and a second
  // call with the same buffer from connecting twice. On the first call both are empty and
  // disconnecting them does nothing.
  disconnect(changedSubscription_);
  disconnect(destroyedSubscription_);
  buffer_ = buffer;
  if (buffer) {
    changedSubscription_ =
        connect(buffer, &client::LogBuffer::changed, this, &LogView::onBufferChanged);
    // QPointers are already null when destroyed is emitted, so buffer_ needs no reset. The model
    // still has its row numbers, though, and the explicit null makes it clear them.
    destroyedSubscription_ = connect(buffer, &QObject::destroyed, this, [this] {
      model_->setBuffer(nullptr);
      refresh();
    });
  }
  model_->setBuffer(buffer);
  refresh();
}

QString LogView::filter() const { return model_->filter(); }

bool LogView::errorsOnly() const { return model_->errorsOnly(); }

// Before anything is dropped only the visible count shows, even when a filter hides lines: 150
// visible of 230 held reads "150 Zeilen". The held and dropped counts join it afterwards.
QString LogView::counterText(int64_t visible, int64_t held, uint64_t dropped) {
  if (dropped == 0) return QString::fromStdString(countOf(visible, "Zeile", "Zeilen"));
  return QStringLiteral("%1 von %2 (%3 verworfen, vollständig auf Platte)")
      .arg(visible)
      .arg(QString::fromStdString(countOf(held, "Zeile", "Zeilen")))
      .arg(dropped);
}

void LogView::onBufferChanged() {
  // The rows must be current before refresh() counts them.
  model_->sync();
  refresh();
  if (follow_) scrollToEndSoon();
}

// Derives counter and page from the model's rows and the buffer's counts, so it has to run after a
// change to either. The counter is set before the early return because both pages need it.
void LogView::refresh() {
  const int visible = model_->rowCount();
  const client::LogBuffer* buffer = model_->buffer();
  const int64_t held = buffer ? static_cast<int64_t>(buffer->length()) : 0;
  counter_->setText(counterText(visible, held, buffer ? buffer->dropped() : 0));
  if (visible > 0) {
    lines_->setCurrentWidget(list_);
    return;
  }
  // Lines held but none visible means the text filter or the error toggle hides them all. Having
  // no buffer counts as zero held.
  empty_->setText(held > 0 ? QStringLiteral("Keine Zeile passt zum Filter.")
                           : QStringLiteral("Noch keine Ausgabe."));
  lines_->setCurrentWidget(empty_);
}

void LogView::scrollToEndSoon() {
  // One jump per turn of the loop, after the rows of this change are in.
  if (scrollPending_) return;
  scrollPending_ = true;
  // With this as context the call is dropped if the view is destroyed first. follow_ is asked
  // again because the toggle may have been turned off since the jump was queued.
  QTimer::singleShot(0, this, [this] {
    scrollPending_ = false;
    if (follow_) list_->scrollToBottom();
  });
}

void LogView::copySelectedRows() {
  // selectedRows() promises no row order, so the indexes are sorted: picking rows 7, 3 and 5
  // copies 3, 5, 7.
  QModelIndexList selected = list_->selectionModel()->selectedRows();
  std::sort(selected.begin(), selected.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  std::string text;
  for (const QModelIndex& index : selected) {
    // Null when the line has left the buffer but its row is not yet removed; such a row is
    // skipped.
    const LogLine* line = model_->line(index.row());
    if (!line) continue;
    if (!text.empty()) text += '\n';
    text += line->fileLine();
  }
  if (text.empty()) return;
  copyWithToast(this, QString::fromStdString(text),
                QStringLiteral("In die Zwischenablage kopiert"));
}

}  // namespace anvilo
