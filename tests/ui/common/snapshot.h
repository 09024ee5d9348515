#pragma once

#include <QDir>
#include <QString>
#include <QWidget>

namespace anvilo::test {

// Writes what `widget` shows as "snapshots/<name>.png" below the working
// folder, for a person to look at; never compared. Whether it was written.
inline bool saveSnapshot(QWidget& widget, const QString& name) {
  QDir here;
  if (!here.mkpath(QStringLiteral("snapshots"))) return false;
  return widget.grab().save(here.filePath(QStringLiteral("snapshots/%1.png").arg(name)));
}

}  // namespace anvilo::test
