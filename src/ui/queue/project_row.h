#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "models/project.h"
#include "ui/theme/theme.h"

class QCheckBox;
class QComboBox;

namespace anvilo {

// One project line of the batch build dialog: a checkbox (ticked when a
// preset is chosen; ticking chooses the first preset, unticking none), the
// name with the bound branch, a dropdown of "nicht bauen" and the presets,
// and a note on the project's upload ("kein Upload", "Auto-Upload",
// "Upload möglich"). It reports each choice the user makes through
// `onChoice` and shows what setChoice gives it; a choice matching none of
// the presets shows as none.
class ProjectRow : public QWidget {
  Q_OBJECT

 public:
  using Choice = std::optional<std::string>;

  ProjectRow(const Theme& theme, const Project& project, const Choice& choice,
             std::function<void(Choice)> onChoice, QWidget* parent = nullptr);

  const std::string& projectId() const { return projectId_; }
  void setChoice(const Choice& choice);
  // While the dialog sends its requests nothing can be changed.
  void setBusy(bool busy);

  // The note on the project's upload.
  static QString uploadNote(const Project& project);

 private:
  std::string projectId_;
  std::optional<std::string> firstPreset_;
  std::function<void(Choice)> onChoice_;
  QCheckBox* check_;
  QComboBox* presets_;
};

}  // namespace anvilo
