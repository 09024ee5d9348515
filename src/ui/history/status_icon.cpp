/*
 * Turns a run status into a tinted symbol and a tooltip through draw, which the constructor and
 * setStatus both end in, using colours copied at construction, so an existing icon keeps them.
 */
#include "ui/history/status_icon.h"

#include <string_view>

#include "ui/theme/icons.h"

namespace anvilo {

namespace {

const QColor kSuccessColor(0x43, 0xA0, 0x47);

struct StatusLook {
  std::string_view icon;
  QColor color;
};

StatusLook lookOf(RunStatus status, const ColorScheme& colors) {
  switch (status) {
    case RunStatus::queued:
      return {"schedule", colors.outline};
    case RunStatus::running:
      return {"sync", colors.primary};
    case RunStatus::success:
      return {"check_circle", kSuccessColor};
    case RunStatus::failed:
      return {"cancel", colors.error};
    case RunStatus::cancelled:
      return {"remove_circle_outline", colors.outline};
  }
  // Reached when no case above matches; such a value looks like a failed run.
  return {"cancel", colors.error};
}

}  // namespace

StatusIcon::StatusIcon(const Theme& theme, RunStatus status, QWidget* parent)
    : QLabel(parent), colors_(theme.colors()), status_(status) {
  setObjectName(QStringLiteral("runStatusIcon"));
  setFixedSize(kSize, kSize);
  draw();
}

void StatusIcon::setStatus(RunStatus status) {
  if (status == status_) return;
  status_ = status;
  draw();
}

void StatusIcon::draw() {
  const StatusLook look = lookOf(status_, colors_);
  setPixmap(iconPixmap(look.icon, look.color, kSize));
  const std::string_view text = label(status_);
  // The size goes along because a string_view need not end in a null character, which the
  // pointer-only form of fromUtf8 relies on.
  setToolTip(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

}  // namespace anvilo
