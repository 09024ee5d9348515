#pragma once

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QPalette>
#include <QString>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>
#include <functional>

#include "ui/theme/theme.h"

namespace anvilo::test {

// Writes what `widget` shows as "snapshots/<name>.png" below the working
// folder, for a person to look at; never compared. Whether it was written.
inline bool saveSnapshot(QWidget& widget, const QString& name) {
  QDir here;
  if (!here.mkpath(QStringLiteral("snapshots"))) return false;
  return widget.grab().save(here.filePath(QStringLiteral("snapshots/%1.png").arg(name)));
}

// Runs `take` in the light and then in the dark brand theme applied to the
// application (screens read their colours from it when they are made), with
// "light" or "dark" as the snapshot's suffix. The application's look is put
// back afterwards for the tests that follow, also when `take` fails.
inline void inEachScheme(const std::function<void(const QString& suffix)>& take) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  struct Restore {
    QApplication* app;
    QString styleName = app->style()->name();
    QPalette palette = app->palette();
    QString styleSheet = app->styleSheet();
    QFont font = app->font();
    ~Restore() {
      app->setStyleSheet(styleSheet);
      QApplication::setStyle(QStyleFactory::create(styleName));
      QApplication::setPalette(palette);
      QApplication::setFont(font);
    }
  } restore{app};
  for (Brightness brightness : {Brightness::light, Brightness::dark}) {
    applyTheme(*app, buildBrandTheme(brightness));
    take(brightness == Brightness::light ? QStringLiteral("light") : QStringLiteral("dark"));
  }
}

}  // namespace anvilo::test
