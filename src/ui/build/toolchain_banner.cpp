/*
 * Condenses a list of findings into at most one banner. messageFor decides on text and severity
 * from its argument alone and touches no widget. setFindings compares and stores the list, asks
 * messageFor, and gives the slot either a newly built banner or nullptr for no content.
 */
#include "ui/build/toolchain_banner.h"

#include <QPushButton>
#include <algorithm>

#include "ui/common/message_banner.h"
#include "ui/common/visuals.h"

// Control names: toolchainBanner, toolchainWarning, toolchainCheck.

namespace anvilo {

ToolchainBanner::ToolchainBanner(QWidget* parent) : BannerSlot(parent) {
  setObjectName(QStringLiteral("toolchainBanner"));
}

std::optional<ToolchainBannerMessage> ToolchainBanner::messageFor(
    const std::optional<std::vector<ToolchainBannerFinding>>& findings) {
  if (!findings) return std::nullopt;
  // Points into `findings` instead of copying; valid because the list outlives this call and is
  // not changed in it.
  std::vector<const ToolchainBannerFinding*> kept;
  for (const ToolchainBannerFinding& finding : *findings) {
    if (!finding.optional) kept.push_back(&finding);
  }
  if (kept.empty()) return std::nullopt;
  ToolchainBannerMessage message;
  message.text = QString::fromStdString(kept.front()->title);
  // Three kept findings, the first titled "A", give "A (und 2 weitere)"; a single one shows its
  // title alone.
  if (kept.size() > 1) message.text += QStringLiteral(" (und %1 weitere)").arg(kept.size() - 1);
  // Looks at all kept findings, so an error further down raises the severity even when the title
  // shown belongs to a warning.
  const bool anyError = std::any_of(kept.begin(), kept.end(), [](const auto* finding) {
    return finding->severity == IssueSeverity::error;
  });
  message.severity = anyError ? IssueSeverity::error : IssueSeverity::warning;
  return message;
}

void ToolchainBanner::setFindings(std::optional<std::vector<ToolchainBannerFinding>> findings) {
  // Equal findings keep the present banner and its button instead of rebuilding them. A first call
  // without findings also ends here, as findings_ starts out empty.
  if (findings == findings_) return;
  findings_ = std::move(findings);
  const std::optional<ToolchainBannerMessage> message = messageFor(findings_);
  if (!message) {
    setContent(nullptr);
    return;
  }
  auto* check = new QPushButton(QStringLiteral("Prüfen …"));
  check->setObjectName(QStringLiteral("toolchainCheck"));
  check->setProperty(kVariantProperty, QStringLiteral("text"));
  connect(check, &QPushButton::clicked, this, &ToolchainBanner::checkRequested);
  auto* banner = new MessageBanner(themeOfApplication(), message->text, message->severity, {check});
  banner->setObjectName(QStringLiteral("toolchainWarning"));
  // The severity as a property, for whoever looks at the banner without
  // reading its colours.
  banner->setProperty("severity", message->severity == IssueSeverity::error
                                      ? QStringLiteral("error")
                                      : QStringLiteral("warning"));
  setContent(banner);
}

}  // namespace anvilo
