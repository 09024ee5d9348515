#pragma once

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "models/config_issue.h"
#include "ui/build/banner_slot.h"

namespace anvilo {

// One finding of the check of a project's toolchain.
struct ToolchainBannerFinding {
  // Optional findings (a tool only some builds need) never show here.
  bool optional = false;
  IssueSeverity severity = IssueSeverity::warning;
  std::string title;

  bool operator==(const ToolchainBannerFinding&) const = default;
};

// What the banner says about a list of findings.
struct ToolchainBannerMessage {
  QString text;
  IssueSeverity severity = IssueSeverity::warning;

  bool operator==(const ToolchainBannerMessage&) const = default;
};

// The toolchain's findings that are not optional as one banner: the first
// one's title (and how many more there are), an error when any of them is
// one, and "Prüfen …". Hidden while the findings are none (loading, failed,
// or the project has no toolchain) and when no finding is left. UI thread
// only.
class ToolchainBanner : public BannerSlot {
  Q_OBJECT

 public:
  explicit ToolchainBanner(QWidget* parent = nullptr);

  void setFindings(std::optional<std::vector<ToolchainBannerFinding>> findings);

  // What the banner shows, or none while it is hidden.
  static std::optional<ToolchainBannerMessage> messageFor(
      const std::optional<std::vector<ToolchainBannerFinding>>& findings);

 signals:
  // "Prüfen …" was pressed.
  void checkRequested();

 private:
  std::optional<std::vector<ToolchainBannerFinding>> findings_;
};

}  // namespace anvilo
