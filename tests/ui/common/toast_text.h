#pragma once

#include <QLabel>
#include <QString>

#include "ui/common/toast_host.h"
#include "ui/common/ui_wait.h"

namespace anvilo::test {

// The text of the toast the host shows (waits up to `timeoutMs` for one), or
// an empty text.
inline QString shownToastText(ToastHost* host, int timeoutMs = 20000) {
  if (!waitUntil([&] { return host->currentToast() != nullptr; }, timeoutMs)) return {};
  auto* label = host->currentToast()->findChild<QLabel*>(QStringLiteral("toastMessage"));
  return label != nullptr ? label->text() : QString();
}

}  // namespace anvilo::test
