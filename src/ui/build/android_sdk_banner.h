#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>

#include "ui/build/banner_slot.h"

namespace anvilo {

// What the build tab knows of a project's Android build file.
struct AndroidSdkBannerInput {
  // None when the project has no Android build file.
  std::optional<std::string> buildFilePath;
  // None when the build file names no target SDK (or not as a number).
  std::optional<int64_t> targetSdk;

  bool operator==(const AndroidSdkBannerInput&) const = default;
};

// The warning that the Play Store takes updates only for a recent target SDK,
// with "Umstellen …". Hidden while there is no status (still loading, or its
// reading failed), without build file or target SDK, and for a target SDK
// the store takes. UI thread only.
class AndroidSdkBanner : public BannerSlot {
  Q_OBJECT

 public:
  // The lowest target SDK the Play Store takes for updates.
  static constexpr int64_t kRequiredTargetSdk = 36;

  explicit AndroidSdkBanner(QWidget* parent = nullptr);

  void setStatus(std::optional<AndroidSdkBannerInput> status);

  // The message the banner shows, or none while it is hidden.
  static std::optional<QString> messageFor(const std::optional<AndroidSdkBannerInput>& status);

 signals:
  // "Umstellen …" was pressed.
  void migrateRequested();

 private:
  std::optional<AndroidSdkBannerInput> status_;
};

}  // namespace anvilo
