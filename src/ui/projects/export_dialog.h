#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <vector>

#include "client/project_settings_file_api.h"
#include "models/project.h"
#include "models/project_settings.h"

class QCheckBox;
class QWidget;

namespace anvilo {

// Asks what of a project goes into an exported file: shows the target file
// and lists the values that look like secrets, all ticked (ticked values stay
// empty in the file). For the project's "anvilo.json" it also warns once the
// backend has said that the file exists. Window-modal, 560 px wide; deletes
// itself when closed. Every way of closing other than "Exportieren" is a
// cancel.
class ExportDialog : public QDialog {
  Q_OBJECT

 public:
  // The build settings into "<project folder>/anvilo.json".
  ExportDialog(Project project, client::ProjectSettingsFileApi files, QWidget* parent = nullptr);
  // The whole project as a JSON file proposed as `fileName`; the save panel
  // that follows chooses the place and asks before replacing a file.
  ExportDialog(Project project, const QString& fileName, QWidget* parent = nullptr);

  // The ticked suspicious values, in the order of the suspicious list.
  std::vector<OmittedValue> omitted() const;

 signals:
  // "Exportieren" closed the dialog (emitted before finished()).
  void exportChosen(const std::vector<anvilo::OmittedValue>& omitted);

 private:
  ExportDialog(const Project& project, const QString& title, const QString& target,
               const QString& note, QWidget* parent);

  Project project_;
  std::vector<OmittedValue> suspicious_;
  std::vector<QCheckBox*> ticks_;
  QWidget* overwriteWarning_ = nullptr;
};

// Opens an ExportDialog over `context`'s window; `done` gets the values to
// leave empty, or nothing when the dialog was cancelled.
ExportDialog* openExportDialog(QWidget* context, Project project,
                               client::ProjectSettingsFileApi files,
                               std::function<void(std::optional<std::vector<OmittedValue>>)> done);
// The same for the whole project as a JSON file proposed as `fileName`.
ExportDialog* openJsonExportDialog(
    QWidget* context, Project project, const QString& fileName,
    std::function<void(std::optional<std::vector<OmittedValue>>)> done);

}  // namespace anvilo
