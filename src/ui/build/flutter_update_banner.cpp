/*
 * Builds the strip that points to a newer Flutter version, or hides it. Both setters store their
 * value and lead to one rebuild, which asks `textFor` for the message: no message empties the
 * slot, any other makes a fresh strip. The notice and the plan are kept apart, so clearing the
 * notice brings the plan's text back.
 */
#include "ui/build/flutter_update_banner.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "ui/common/visuals.h"
#include "ui/theme/icons.h"

// Control names: flutterUpdateBanner, flutterUpdateStrip, flutterUpdateIcon,
// flutterUpdateText, flutterVersions.

namespace anvilo {

namespace {

constexpr int kIconSize = 18;

QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

FlutterUpdateBanner::FlutterUpdateBanner(QWidget* parent) : BannerSlot(parent) {
  setObjectName(QStringLiteral("flutterUpdateBanner"));
}

std::optional<QString> FlutterUpdateBanner::textFor(
    const std::optional<QString>& notice, const std::optional<FlutterUpdateBannerPlan>& plan) {
  if (notice) return notice;
  if (!plan || !plan->hasUpdates()) return std::nullopt;
  if (plan->hotfixVersion) {
    return QStringLiteral("Flutter-Hotfix %1 verfügbar – das Projekt steht auf %2.")
        .arg(text(*plan->hotfixVersion), text(plan->current));
  }
  // `front()` is evaluated even when `newestVersion` is set, so the list must not be empty. That
  // holds here: the plan has updates and no hotfix, which leaves only a filled list.
  const std::string& version = plan->newestVersion.value_or(plan->releaseVersions.front());
  return QStringLiteral("Neuere Flutter-Version %1 verfügbar – das Projekt steht auf %2.")
      .arg(text(version), text(plan->current));
}

void FlutterUpdateBanner::setNotice(std::optional<QString> notice) {
  // An equal value keeps the present strip instead of replacing its widgets for nothing.
  if (notice == notice_) return;
  notice_ = std::move(notice);
  rebuild();
}

void FlutterUpdateBanner::setPlan(std::optional<FlutterUpdateBannerPlan> plan) {
  if (plan == plan_) return;
  plan_ = std::move(plan);
  rebuild();
}

void FlutterUpdateBanner::rebuild() {
  const std::optional<QString> message = textFor(notice_, plan_);
  if (!message) {
    setContent(nullptr);
    return;
  }
  // Read on each rebuild, so a new strip takes the theme's current colours.
  const ColorScheme colors = themeOfApplication().colors();
  auto* strip = new QFrame;
  strip->setObjectName(QStringLiteral("flutterUpdateStrip"));
  strip->setStyleSheet(QStringLiteral("QFrame#flutterUpdateStrip { background: %1; border: none; }")
                           .arg(cssColor(colors.secondaryContainer)));
  auto* row = new QHBoxLayout(strip);
  row->setContentsMargins(16, 8, 16, 8);
  row->setSpacing(10);

  auto* upgrade = new QLabel;
  upgrade->setObjectName(QStringLiteral("flutterUpdateIcon"));
  upgrade->setPixmap(iconPixmap("upgrade", colors.onSecondaryContainer, kIconSize));
  upgrade->setFixedSize(kIconSize, kIconSize);
  row->addWidget(upgrade);

  auto* label = new QLabel(*message);
  label->setObjectName(QStringLiteral("flutterUpdateText"));
  label->setWordWrap(true);
  label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(colors.onSecondaryContainer)));
  // The text takes the spare width, which keeps the button at the right edge.
  row->addWidget(label, 1);

  auto* versions = new QPushButton(QStringLiteral("Versionen …"));
  versions->setObjectName(QStringLiteral("flutterVersions"));
  versions->setProperty(kVariantProperty, QStringLiteral("text"));
  connect(versions, &QPushButton::clicked, this, &FlutterUpdateBanner::versionsRequested);
  row->addWidget(versions);
  setContent(strip);
}

}  // namespace anvilo
