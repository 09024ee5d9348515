#pragma once

#include <QFrame>
#include <QString>
#include <functional>

#include "ui/theme/theme.h"

namespace anvilo {

// One entry of a single choice drawn as a list line: a radio mark (filled
// while `selected`), the title, and under it, when given, `detail` in 11 px
// monospace; `trailing` (a chip, say) is re-parented to its right. A selected
// entry is framed as a card. A click anywhere on it calls `onPick`. Texts
// are shown as plain text.
//
//   ┌─────────────────────────────────────────────┐
//   │ (•)  title                        [trailing] │
//   │      detail in monospace                    │
//   └─────────────────────────────────────────────┘
class ChoiceEntry : public QFrame {
  Q_OBJECT

 public:
  ChoiceEntry(const Theme& theme, const QString& title, const QString& detail, bool selected,
              std::function<void()> onPick, QWidget* trailing = nullptr, QWidget* parent = nullptr);

  bool selected() const { return selected_; }

 private:
  bool selected_;
};

}  // namespace anvilo
