#pragma once

#include <QSystemTrayIcon>
#include <memory>
#include <string_view>

#include "services/notification_service.h"

namespace anvilo {

// Desktop notifications of the UI side through the system tray's messages
// (native notifications on macOS). Set-up fails where the desktop has no tray.
class TrayNotificationPlatform : public NotificationPlatform {
 public:
  bool setUp(std::string_view applicationName) override;
  void show(std::string_view title, std::string_view body) override;

 private:
  std::unique_ptr<QSystemTrayIcon> tray_;
};

}  // namespace anvilo
