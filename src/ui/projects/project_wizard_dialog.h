#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QString>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/text_paths.h"
#include "models/build_preset.h"
#include "models/detected_project.h"
#include "models/project.h"
#include "models/project_settings.h"
#include "ui/theme/theme.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace anvilo {

class ApiClient;
class KeyValueTable;

namespace client {
class ClientState;
}

// The line under a suggested preset's name: "Eigenes Script: <path>" for a
// preset in custom command mode, else platform and output type, then
// " · Flavor <flavor>" and " · <target>" when it has them.
QString suggestionSubtitle(const BuildPreset& preset);

// What an adopted settings file brings, in one line: "anvilo.json", the local
// export date when known, the preset count, "Store-Upload" and "Codemagic"
// when the file sets them, and the note on missing credentials.
QString adoptionSummary(const ProjectSettingsExport& file);

// The two-step dialog through which a new project enters the configuration.
// The first step takes a folder, lets the backend detect what it holds, reads
// its "anvilo.json" and proposes build presets; the second collects name, id,
// identifiers, store links and default variables. It saves nothing itself:
// "Projekt anlegen" ends it with result(), "Abbrechen" (or any other close)
// with none. An id that a configured project already has is refused, so a
// stored project is never replaced through it. Answers are applied only while
// the dialog exists. Window-modal; `state` outlives it.
class ProjectWizardDialog : public QDialog {
  Q_OBJECT

 public:
  ProjectWizardDialog(client::ClientState& state, const Theme& theme,
                      std::optional<std::string> initialPath, QWidget* parent = nullptr);
  ~ProjectWizardDialog() override;

  // Detects `path` (as "Ordner wählen …" does for a chosen folder) and fills
  // the fields from the result. Started at once when the dialog was given an
  // initial path.
  void detectFolder(const std::string& path);

  // 0 for the folder step, 1 for the details step.
  int step() const { return step_; }
  bool isDetecting() const { return detecting_; }
  // The last finished detection.
  const std::optional<DetectedProject>& detected() const { return detected_; }
  // The settings file read from the detected folder.
  const std::optional<ProjectSettingsExport>& settingsFile() const { return settingsFile_; }
  bool adoptsSettingsFile() const { return adopt_; }
  // The suggested presets in the detector's order, and the ticked ones' ids.
  const std::vector<BuildPreset>& suggestions() const { return suggestions_; }
  const std::set<std::string>& chosenSuggestions() const { return chosen_; }

  // The project "Projekt anlegen" would hand back now (also when disabled).
  Project currentProject() const;
  // Set once "Projekt anlegen" was pressed.
  const std::optional<Project>& result() const { return result_; }

 signals:
  // A detection ended (with a result or with the error banner).
  void detectionFinished();

 private:
  // What one detection brought: the detector's result and proposals, the
  // folder's settings file or why it cannot be read, or why the detection
  // failed as a whole.
  struct Detection {
    DetectedProject detected;
    std::vector<BuildPreset> suggestions;
    std::optional<ProjectSettingsExport> file;
    std::optional<std::string> fileError;
    std::optional<QString> failure;
  };
  // Touches no widget, so it may outlive the dialog; `api` outlives it.
  static QCoro::Task<Detection> runDetection(ApiClient& api, std::string path);

  QWidget* buildHead();
  QWidget* buildFolderStep();
  QWidget* buildDetailsStep();
  QWidget* buildFoot();

  void pickFolder();
  void applyDetection(Detection detection);
  void showDetectionFailure(const QString& message);
  // Rebuilds what the first step shows below the folder line.
  void rebuildResult();
  QWidget* buildAdoptionBox();
  QWidget* buildSuggestions();
  void setAdopt(bool adopt);
  void goToDetails();
  void goToFolder();
  void save();
  // The ids of all configured projects.
  std::set<std::string> takenIds() const;
  // Step chips, the foot's buttons and the id rule, from the current state.
  void refresh();

  client::ClientState& state_;
  Theme theme_;
  int step_ = 0;
  bool detecting_ = false;
  uint64_t generation_ = 0;
  std::optional<DetectedProject> detected_;
  std::optional<ProjectSettingsExport> settingsFile_;
  std::optional<std::string> settingsError_;
  std::optional<QString> failure_;
  bool adopt_ = true;
  std::vector<BuildPreset> suggestions_;
  std::set<std::string> chosen_;
  StringMap defaultDartDefines_;
  StringMap defaultEnv_;
  std::optional<Project> result_;

  QLabel* stepChips_[2] = {nullptr, nullptr};
  QStackedWidget* steps_ = nullptr;
  QLabel* folderPath_ = nullptr;
  QPushButton* pickFolder_ = nullptr;
  QProgressBar* detectingBar_ = nullptr;
  QVBoxLayout* resultLayout_ = nullptr;
  QWidget* suggestionsSection_ = nullptr;
  QLineEdit* name_ = nullptr;
  QLineEdit* id_ = nullptr;
  QLabel* idError_ = nullptr;
  QLineEdit* flutterVersion_ = nullptr;
  QLineEdit* packageName_ = nullptr;
  QLineEdit* bundleId_ = nullptr;
  QLineEdit* playConsoleUrl_ = nullptr;
  QLineEdit* appStoreConnectUrl_ = nullptr;
  KeyValueTable* dartDefines_ = nullptr;
  KeyValueTable* env_ = nullptr;
  QPushButton* back_ = nullptr;
  QPushButton* primary_ = nullptr;
};

// Opens the wizard over `context`'s window (in the application's brand
// theme), detecting `initialPath` at once when given; `done` gets the new
// project, or none when cancelled. Returns the open dialog, which deletes
// itself when closed.
ProjectWizardDialog* showProjectWizard(QWidget* context, client::ClientState& state,
                                       std::optional<std::string> initialPath,
                                       std::function<void(std::optional<Project>)> done);

}  // namespace anvilo
