#pragma once

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "ui/build/banner_slot.h"

namespace anvilo {

// The Flutter versions a project could move to.
struct FlutterUpdateBannerPlan {
  // The version the project is on.
  std::string current;
  // The newest release's version, when known.
  std::optional<std::string> newestVersion;
  // A hotfix release of the project's own line.
  std::optional<std::string> hotfixVersion;
  // The newer releases, in the order the plan lists them.
  std::vector<std::string> releaseVersions;

  bool hasUpdates() const { return hotfixVersion.has_value() || !releaseVersions.empty(); }

  bool operator==(const FlutterUpdateBannerPlan&) const = default;
};

// A strip over the full width that tells of a newer Flutter version (or
// shows a notice given instead), with "Versionen …". Hidden without notice
// while the plan is none (loading, failed, no plan) or has no updates. UI
// thread only.
class FlutterUpdateBanner : public BannerSlot {
  Q_OBJECT

 public:
  explicit FlutterUpdateBanner(QWidget* parent = nullptr);

  // A notice wins over the plan while it is set.
  void setNotice(std::optional<QString> notice);
  void setPlan(std::optional<FlutterUpdateBannerPlan> plan);

  // The text of the strip, or none while it is hidden.
  static std::optional<QString> textFor(const std::optional<QString>& notice,
                                        const std::optional<FlutterUpdateBannerPlan>& plan);

 signals:
  // "Versionen …" was pressed.
  void versionsRequested();

 private:
  void rebuild();

  std::optional<QString> notice_;
  std::optional<FlutterUpdateBannerPlan> plan_;
};

}  // namespace anvilo
