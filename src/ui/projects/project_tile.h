#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>

#include "models/project.h"

class QHBoxLayout;
class QToolButton;

namespace anvilo {

class ElidedLabel;
class ProgressCircle;
class RowHighlight;
class StatusDot;

// One project row of the sidebar: a status mark (a small progress circle
// while the project builds, a grey dot when its folder is missing), name,
// preset count with branch, and the actions button. A click selects, a
// secondary click or the button asks for the menu; pressing and moving drags
// the row, which the list places (the row only reports the pointer).
class ProjectTile : public QWidget {
  Q_OBJECT

 public:
  explicit ProjectTile(QWidget* parent = nullptr);

  void setProject(const Project& project, bool selected, bool busy, bool folderMissing);
  const std::string& projectId() const { return projectId_; }
  bool selected() const;
  bool folderMissing() const { return folderMissing_; }

  // "3 Presets · ⑂ main · Ordner fehlt".
  static QString subtitleOf(const Project& project, bool folderMissing);

 signals:
  void clicked();
  // At `globalPos`: the pointer for a secondary click, the right edge's
  // middle for the actions button.
  void menuRequested(QPoint globalPos);
  // The row is being dragged; the pointer is at `globalPos`.
  void dragMoved(QPoint globalPos);
  // The row was let go at `globalPos`.
  void dropped(QPoint globalPos);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void setMark(bool busy);

  std::string projectId_;
  bool folderMissing_ = false;
  QHBoxLayout* markHolder_;
  ProgressCircle* spinner_;
  StatusDot* dot_ = nullptr;
  ElidedLabel* title_;
  ElidedLabel* subtitle_;
  QToolButton* actions_;
  RowHighlight* highlight_;
  // Where the left button went down; dragging starts past the toolkit's
  // drag distance.
  std::optional<QPoint> pressedAt_;
  bool dragging_ = false;
};

}  // namespace anvilo
