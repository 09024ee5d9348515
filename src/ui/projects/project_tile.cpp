/*
 * Draws one project row and turns raw mouse input into four signals. setProject() pushes a
 * project's state into child widgets that the constructor creates once, and ends in setMark(),
 * which shows either the spinner or the dot. The mouse handlers share pressedAt_ and dragging_: a
 * left press arms the row, a long enough move turns it into a drag, and the release emits dropped
 * or clicked. Painting reads the same selection and drag state.
 */
#include "ui/projects/project_tile.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

#include "ui/common/status_dot.h"
#include "ui/common/visuals.h"
#include "ui/theme/icons.h"
#include "ui/theme/theme.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/progress_circle.h"
#include "ui/widgets/sidebar_row.h"

// Control names: projectTileMark (the dot), projectTileSpinner, projectTileTitle,
// projectTileSubtitle, projectTileActions.

namespace anvilo {

namespace {

constexpr int kDotSize = 9;
constexpr int kSpinnerSize = 10;

const ColorScheme& colors() { return kChromeTheme().colors(); }

}  // namespace

ProjectTile::ProjectTile(QWidget* parent) : QWidget(parent), highlight_(new RowHighlight(this)) {
  setObjectName(QStringLiteral("projectTile"));
  setCursor(Qt::PointingHandCursor);
  title_ = new ElidedLabel;
  title_->setObjectName(QStringLiteral("projectTileTitle"));
  const SidebarRowParts parts = layOutSidebarRow(this, QMargins(10, 6, 2, 6), kSpinnerSize + 2,
                                                 kSpinnerSize, colors().primary, title_);
  markHolder_ = parts.mark;
  spinner_ = parts.spinner;
  spinner_->setObjectName(QStringLiteral("projectTileSpinner"));
  subtitle_ = parts.subtitle;
  subtitle_->setObjectName(QStringLiteral("projectTileSubtitle"));

  actions_ = new QToolButton;
  actions_->setObjectName(QStringLiteral("projectTileActions"));
  actions_->setToolTip(QStringLiteral("Aktionen"));
  actions_->setAutoRaise(true);
  actions_->setIcon(icon("more_vert", colors().onSurfaceVariant, 18));
  actions_->setIconSize(QSize(18, 18));
  // Without focus on the button, opening the menu leaves the keyboard focus where it was. The
  // button handles its own left clicks, so they neither select the row nor arm a drag.
  actions_->setFocusPolicy(Qt::NoFocus);
  connect(actions_, &QToolButton::clicked, this,
          [this] { emit menuRequested(mapToGlobal(QPoint(width(), height() / 2))); });
  parts.row->addWidget(actions_, 0, Qt::AlignVCenter);
}

// The highlight is the one holder of the selection; setProject() writes it, and colours and
// painting read it from here.
bool ProjectTile::selected() const { return highlight_->on(); }

QString ProjectTile::subtitleOf(const Project& project, bool folderMissing) {
  const size_t presets = project.presets.size();
  // Only a count of exactly one drops the plural: 0 gives "0 Presets", 1 gives "1 Preset".
  QString text = QStringLiteral("%1 Preset%2").arg(presets).arg(presets == 1 ? "" : "s");
  if (project.gitBranch && !project.gitBranch->empty()) {
    text += QStringLiteral(" · ⑂ ") + QString::fromStdString(*project.gitBranch);
  }
  if (folderMissing) text += QStringLiteral(" · Ordner fehlt");
  return text;
}

void ProjectTile::setProject(const Project& project, bool selected, bool busy, bool folderMissing) {
  projectId_ = project.id;
  setProperty("projectId", QString::fromStdString(project.id));
  folderMissing_ = folderMissing;
  // The highlight and folderMissing_ must be set before setMark() runs at the end, because it
  // derives the dot's colour from both.
  highlight_->set(selected);
  const ColorScheme& scheme = colors();
  title_->setText(QString::fromStdString(project.name));
  // A missing folder outranks selection for the colour, while the weight follows selection alone:
  // a selected row without its folder is drawn in the outline colour at weight 600.
  const QColor titleColor = folderMissing ? scheme.outline
                            : selected    ? scheme.onPrimaryContainer
                                          : scheme.onSurface;
  title_->setStyleSheet(QStringLiteral("color: %1; font-size: 13px; font-weight: %2;")
                            .arg(cssColor(titleColor), selected ? "600" : "400"));
  subtitle_->setText(subtitleOf(project, folderMissing));
  subtitle_->setStyleSheet(
      QStringLiteral("color: %1; font-size: 11px;").arg(cssColor(scheme.onSurfaceVariant)));
  setMark(busy);
}

void ProjectTile::setMark(bool busy) {
  spinner_->setVisible(busy);
  const ColorScheme& scheme = colors();
  const QColor color = folderMissing_ ? scheme.outline
                       : selected()   ? scheme.onPrimaryContainer
                                      : scheme.primary;
  const QString tooltip = folderMissing_ ? QStringLiteral("Ordner nicht gefunden") : QString();
  // A dot cannot change its colour; a new one takes the old one's place.
  if (!dot_ || dot_->color() != color || dot_->toolTip() != tooltip) {
    // Deleting a widget also takes it out of its layout, so markHolder_ does not collect old dots.
    delete dot_;
    dot_ = new StatusDot(color, kDotSize, tooltip);
    dot_->setObjectName(QStringLiteral("projectTileMark"));
    markHolder_->addWidget(dot_, 0, Qt::AlignCenter);
  }
  dot_->setVisible(!busy);
}

void ProjectTile::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    emit menuRequested(event->globalPosition().toPoint());
    event->accept();
    return;
  }
  if (event->button() == Qt::LeftButton) {
    pressedAt_ = event->position().toPoint();
    dragging_ = false;
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void ProjectTile::mouseMoveEvent(QMouseEvent* event) {
  if (!pressedAt_ || !(event->buttons() & Qt::LeftButton)) return;
  // Past the threshold dragging_ stays set, so moving back near the start still reports a drag.
  // With a drag distance of 10, an offset of (4, 5) sums to 9 and is ignored, while (6, 5) sums to
  // 11 and starts one.
  if (!dragging_ && (event->position().toPoint() - *pressedAt_).manhattanLength() <
                        QApplication::startDragDistance()) {
    return;
  }
  dragging_ = true;
  emit dragMoved(event->globalPosition().toPoint());
}

void ProjectTile::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressedAt_) return;
  // The press state is cleared before a signal goes out, and no member is touched after it. A
  // release outside the row without a drag emits nothing.
  pressedAt_.reset();
  if (dragging_) {
    dragging_ = false;
    emit dropped(event->globalPosition().toPoint());
  } else if (rect().contains(event->position().toPoint())) {
    emit clicked();
  }
}

void ProjectTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (selected()) {
    highlight_->paint(painter, colors().primaryContainer);
  } else if (dragging_) {
    paintSidebarRowBackground(painter, *this, colors().surfaceContainerHigh);
  }
}

}  // namespace anvilo
