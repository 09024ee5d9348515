#pragma once

#include <QFrame>
#include <functional>

#include "models/queue_info.h"
#include "ui/theme/theme.h"

namespace anvilo {

// The compact card of one waiting queue entry: its 1-based position among
// the waiting entries, the title, the kind or version, platform and
// pre-steps, and the buttons "Nach oben", "Nach unten" (each disabled when
// the entry cannot move that way) and "Aus der Warteschlange nehmen".
//
//   ┌────┬───────────────────────────────────────────┬──────────┐
//   │ 2. │ Demo · Android APK                        │ ↑  ↓  ✕  │
//   │ 26 │ 1.2.3+4 · Android · Pre-Steps: clean, …   │          │
//   └────┴───────────────────────────────────────────┴──────────┘
class WaitingCard : public QFrame {
  Q_OBJECT

 public:
  // `onMove` gets -1 (up) or +1 (down).
  WaitingCard(const Theme& theme, const QueueEntryInfo& entry, int position, bool canMoveUp,
              bool canMoveDown, std::function<void(int)> onMove, std::function<void()> onRemove,
              QWidget* parent = nullptr);
};

}  // namespace anvilo
