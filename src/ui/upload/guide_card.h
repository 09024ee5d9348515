#pragma once

#include <QFrame>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/theme/theme.h"

namespace anvilo {

// One step of a guide: its text ("**" marks are dropped when shown) and the
// web page it points to, if any.
struct GuideCardStep {
  QString text;
  std::optional<std::string> link;
};

// A card that walks through steps no tool can take over: an icon and a title,
// then one line per step ("1.", "2.", … in the outline colour, the text, and
// an "Öffnen" button for a step with a link), and an optional command as a
// copyable code block. `openUrl` opens a step's link. Holds no state.
class GuideCard : public QFrame {
  Q_OBJECT

 public:
  GuideCard(const Theme& theme, std::string_view iconName, const QString& title,
            std::vector<GuideCardStep> steps, std::optional<QString> command,
            std::function<void(std::string)> openUrl, QWidget* parent = nullptr);

  // The step's text as shown: every "**" removed.
  static QString shownText(const QString& text);
};

}  // namespace anvilo
