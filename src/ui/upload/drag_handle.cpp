#include "ui/upload/drag_handle.h"

#include <QApplication>
#include <QCoroTimer>
#include <QDrag>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QUrl>
#include <chrono>

#include "ui/common/still_shown.h"
#include "ui/theme/icons.h"

// Control name: dragHandle (its "exists" property whether the file is there).
//
//   ┌──────┐  40 × 46, radius 6, outline-variant border
//   │  ⋮⋮  │  drag symbol, 18 px
//   │ziehen│  9 px label
//   └──────┘

namespace anvilo {

namespace {

constexpr int kWidth = 40;
constexpr int kHeight = 46;
constexpr int kRadius = 6;
constexpr int kIconSize = 18;

// Runs the desktop's drag loop one turn after it was asked for, so that the
// caller has taken its guard on the handle before the loop can delete it.
QCoro::Task<Qt::DropAction> runDrag(QPointer<QDrag> drag) {
  const std::chrono::milliseconds nextTurn(0);
  co_await QCoro::sleepFor(nextTurn);
  if (!drag) co_return Qt::IgnoreAction;
  co_return drag->exec(Qt::CopyAction);
}

}  // namespace

DragHandle::DragHandle(const Theme& theme, std::string path, bool exists, Artifact artifact,
                       QWidget* parent)
    : QWidget(parent),
      theme_(theme),
      path_(std::move(path)),
      exists_(exists),
      artifact_(std::move(artifact)) {
  setObjectName(QStringLiteral("dragHandle"));
  setFixedSize(kWidth, kHeight);
  setExists(exists);
}

void DragHandle::setExists(bool exists) {
  exists_ = exists;
  setProperty("exists", exists);
  setToolTip(exists ? QStringLiteral("Datei herausziehen – z.B. direkt ins Transporter-Fenster")
                    : QStringLiteral("Datei existiert nicht mehr"));
  setCursor(exists ? Qt::OpenHandCursor : Qt::ArrowCursor);
  update();
}

QSize DragHandle::sizeHint() const { return {kWidth, kHeight}; }

std::unique_ptr<QMimeData> DragHandle::dragData(const std::string& path, const Artifact& artifact) {
  auto data = std::make_unique<QMimeData>();
  // Qt offers a file URL in each platform's own type (on macOS
  // "public.file-url").
  data->setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
  data->setText(QString::fromStdString(artifact.fileName()));
  return data;
}

void DragHandle::paintEvent(QPaintEvent*) {
  const ColorScheme& colors = theme_.colors();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath tile;
  tile.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
  painter.fillPath(tile, exists_ ? colors.surfaceContainerHighest : colors.surfaceContainerLow);
  painter.setPen(QPen(colors.outlineVariant, 1));
  painter.drawPath(tile);
  const QColor ink = exists_ ? colors.primary : colors.outline;
  const QPixmap symbol = iconPixmap("drag_indicator", ink, kIconSize);
  painter.drawPixmap((width() - kIconSize) / 2, 7, symbol);
  QFont label = font();
  label.setPixelSize(9);
  painter.setFont(label);
  painter.setPen(ink);
  painter.drawText(QRect(0, 7 + kIconSize + 2, width(), 14), Qt::AlignHCenter | Qt::AlignTop,
                   QStringLiteral("ziehen"));
}

void DragHandle::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && exists_ && !dragging_) {
    pressed_ = true;
    pressedAt_ = event->position().toPoint();
  }
  event->accept();
}

void DragHandle::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_ || !(event->buttons() & Qt::LeftButton)) return;
  if ((event->position().toPoint() - pressedAt_).manhattanLength() <
      QApplication::startDragDistance()) {
    return;
  }
  pressed_ = false;
  startDrag();
}

void DragHandle::mouseReleaseEvent(QMouseEvent* event) {
  pressed_ = false;
  event->accept();
}

void DragHandle::startDrag() {
  // The drag belongs to the window: the handle may be redrawn away while the
  // desktop's loop runs.
  auto* drag = new QDrag(window());
  drag->setMimeData(dragData(path_, artifact_).release());
  drag->setPixmap(grab());
  dragging_ = true;
  ifStillShown(this, runDrag(drag), [this](Qt::DropAction) {
    dragging_ = false;
    update();
  });
}

}  // namespace anvilo
