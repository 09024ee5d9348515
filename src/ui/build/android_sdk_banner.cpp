/*
 * Warns when a project's target SDK is too low for store updates: setStatus() gets the text from
 * messageFor(), builds a new banner around it or empties the slot, and passes the button's click
 * on as migrateRequested().
 */
#include "ui/build/android_sdk_banner.h"

#include <QPushButton>

#include "ui/common/message_banner.h"
#include "ui/common/visuals.h"

// Control names: androidSdkBanner, androidSdkWarning, androidSdkMigrate.

namespace anvilo {

AndroidSdkBanner::AndroidSdkBanner(QWidget* parent) : BannerSlot(parent) {
  setObjectName(QStringLiteral("androidSdkBanner"));
}

std::optional<QString> AndroidSdkBanner::messageFor(
    const std::optional<AndroidSdkBannerInput>& status) {
  if (!status || !status->buildFilePath || !status->targetSdk) return std::nullopt;
  // A target SDK of 34 gives a message naming 34 and 36, while 36 itself already gives none.
  if (*status->targetSdk >= kRequiredTargetSdk) return std::nullopt;
  return QStringLiteral("Android: targetSdk %1. Der Play Store nimmt Updates nur noch mit %2 an.")
      .arg(*status->targetSdk)
      .arg(kRequiredTargetSdk);
}

void AndroidSdkBanner::setStatus(std::optional<AndroidSdkBannerInput> status) {
  // An equal status keeps the present banner. A first call without a status ends here too, as the
  // slot starts out empty and hidden.
  if (status == status_) return;
  status_ = std::move(status);
  const std::optional<QString> message = messageFor(status_);
  if (!message) {
    setContent(nullptr);
    return;
  }
  auto* migrate = new QPushButton(QStringLiteral("Umstellen …"));
  migrate->setObjectName(QStringLiteral("androidSdkMigrate"));
  migrate->setProperty(kVariantProperty, QStringLiteral("text"));
  connect(migrate, &QPushButton::clicked, this, &AndroidSdkBanner::migrateRequested);
  auto* banner =
      new MessageBanner(themeOfApplication(), *message, IssueSeverity::warning, {migrate});
  banner->setObjectName(QStringLiteral("androidSdkWarning"));
  setContent(banner);
}

}  // namespace anvilo
