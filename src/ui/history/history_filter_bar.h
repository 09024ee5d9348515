#pragma once

#include <QWidget>
#include <functional>
#include <optional>

#include "models/enums.h"
#include "ui/theme/theme.h"

class QComboBox;
class QLabel;

namespace anvilo {

class ToggleChip;

// The history's filters, left to right: the chip limiting the list to the
// selected project, the status drop-down ("Alle Status" or one status) and
// the counter "<shown> von <all>". Holds no filter state of its own: the tab
// hands it in with present() and hears the user's choices through the callbacks.
class HistoryFilterBar : public QWidget {
  Q_OBJECT

 public:
  HistoryFilterBar(const Theme& theme, std::function<void(bool)> onOnlyProjectChanged,
                   std::function<void(std::optional<RunStatus>)> onStatusChanged,
                   QWidget* parent = nullptr);

  // `projectName`: the selected project's name, none without a selection.
  void present(bool onlyProject, const std::optional<QString>& projectName,
               std::optional<RunStatus> status, size_t allRuns, size_t shownRuns);

 private:
  std::function<void(bool)> onOnlyProjectChanged_;
  std::function<void(std::optional<RunStatus>)> onStatusChanged_;
  ToggleChip* chip_ = nullptr;
  QComboBox* status_ = nullptr;
  QLabel* counter_ = nullptr;
  bool showing_ = false;
};

}  // namespace anvilo
