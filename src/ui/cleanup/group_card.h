#pragma once

#include <QFrame>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "models/system_cleanup.h"
#include "ui/theme/theme.h"

class QCheckBox;
class QToolButton;

namespace anvilo {

// One group of the system clean-up as an expandable card, open at first:
// the group's label, the count and total size of its items, and one row per
// item (in the given order) with a checkbox, the title, "empfohlen" for a
// recommended item and its size, the detail under it (and the command of an
// item that has no paths). Toggling a checkbox calls `toggled` with the
// item's id; the owner keeps the selection and hands it back through
// showSelection. UI thread only.
class GroupCard : public QFrame {
  Q_OBJECT

 public:
  GroupCard(const Theme& theme, SystemCleanGroup group, std::vector<SystemCleanItem> items,
            const std::set<std::string>& selection,
            std::function<void(const std::string& id, bool selected)> toggled,
            QWidget* parent = nullptr);

  void showSelection(const std::set<std::string>& selection);
  bool expanded() const;
  void setExpanded(bool open);

 private:
  QWidget* itemRow(const Theme& theme, const SystemCleanItem& item);

  std::function<void(const std::string&, bool)> toggled_;
  std::map<std::string, QCheckBox*> boxes_;
  QToolButton* toggle_ = nullptr;
  QWidget* body_ = nullptr;
};

}  // namespace anvilo
