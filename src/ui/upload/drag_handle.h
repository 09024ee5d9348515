#pragma once

#include <QMimeData>
#include <QPoint>
#include <QWidget>
#include <memory>
#include <string>

#include "models/artifact.h"
#include "ui/theme/theme.h"

namespace anvilo {

// The tile beside an artifact with which its file is dragged out of the
// window (into Transporter, say): a drag symbol and "ziehen", in the primary
// colour while the file exists. A missing file cannot be dragged. A drag
// offers the file URL of `path` with the artifact's file name, for copying
// only. The drag runs the desktop's own loop (QDrag::exec, the only nested
// loop the window allows): nothing after it touches the handle unless it
// still exists. No state beyond its three fields.
class DragHandle : public QWidget {
  Q_OBJECT

 public:
  DragHandle(const Theme& theme, std::string path, bool exists, Artifact artifact,
             QWidget* parent = nullptr);

  const std::string& path() const { return path_; }
  bool exists() const { return exists_; }
  void setExists(bool exists);
  bool dragging() const { return dragging_; }

  // What a drag offers: the file URL of `path` and the artifact's file name
  // as its text.
  static std::unique_ptr<QMimeData> dragData(const std::string& path, const Artifact& artifact);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void startDrag();

  Theme theme_;
  std::string path_;
  bool exists_;
  Artifact artifact_;
  QPoint pressedAt_;
  bool pressed_ = false;
  bool dragging_ = false;
};

}  // namespace anvilo
