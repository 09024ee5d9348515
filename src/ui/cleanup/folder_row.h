#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "models/project_space.h"
#include "ui/cleanup/project_folder.h"
#include "ui/theme/theme.h"

namespace anvilo {

// Where a folder's measurement stands, as a row shows it.
struct FolderMeasurement {
  // The measurement; none while there is none and when the last one failed.
  std::optional<ProjectSpace> space;
  bool loading = false;
  bool failed = false;

  // What a clean of `keys` frees here; none without a measurement.
  std::optional<int64_t> freeable(const std::set<std::string>& keys) const;
};

// One folder of the project space panel: a checkbox for the choice, the
// projects' names, an hourglass while the queue works in the folder, what a
// clean of the chosen targets frees, a button to clean this folder alone,
// and under it the path and the sizes of its targets. Shows what it is given;
// the panel makes it anew when anything changes. UI thread only.
class FolderRow : public QWidget {
  Q_OBJECT

 public:
  FolderRow(const Theme& theme, const ProjectFolder& folder, const FolderMeasurement& measurement,
            const std::set<std::string>& keys, bool chosen, bool busy, std::string_view home,
            std::function<void(bool chosen)> choose, std::function<void()> cleanThis,
            QWidget* parent = nullptr);

  // The detail line under the path.
  static QString detailText(const FolderMeasurement& measurement);
};

}  // namespace anvilo
