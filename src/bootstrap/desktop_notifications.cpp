/*
 * Shows notifications as messages of a tray icon that setUp() creates when the desktop has a tray.
 */
#include "bootstrap/desktop_notifications.h"

#include <QApplication>
#include <QString>

namespace anvilo {

bool TrayNotificationPlatform::setUp(std::string_view applicationName) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
  tray_ = std::make_unique<QSystemTrayIcon>(QApplication::windowIcon());
  tray_->setToolTip(QString::fromUtf8(applicationName.data(), qsizetype(applicationName.size())));
  tray_->show();
  return true;
}

void TrayNotificationPlatform::show(std::string_view title, std::string_view body) {
  // Without a successful setUp() there is no icon, and the notification is dropped silently.
  if (!tray_) return;
  tray_->showMessage(QString::fromUtf8(title.data(), qsizetype(title.size())),
                     QString::fromUtf8(body.data(), qsizetype(body.size())));
}

}  // namespace anvilo
