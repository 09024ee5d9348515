#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/editor_validation.h"
#include "models/build_preset.h"
#include "models/build_request.h"
#include "models/config_issue.h"
#include "models/project.h"
#include "ui/theme/theme.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace anvilo {

class IssueSection;
class KeyValueTable;
class StringListEditor;

namespace client {
class ClientState;
}

// What "Speichern" hands back: the edited preset, and the id the preset had
// when the editor opened (none for a new preset), so that a changed id renames
// the preset instead of leaving a copy beside it.
struct PresetEditorResult {
  BuildPreset preset;
  std::optional<std::string> originalId;

  bool operator==(const PresetEditorResult&) const = default;
};

// The project's presets with the edited one in place of the preset with its
// original id (or, for a new preset, of a preset with its id), keeping that
// place; appended when there is none.
std::vector<BuildPreset> withEditedPreset(std::vector<BuildPreset> presets,
                                          const PresetEditorResult& result);
// The project with its presets so placed, for ConfigNotifier::upsertProject.
Project withEditedPreset(Project project, const PresetEditorResult& result);

// The 19 variables a custom script finds in its environment, as the editor's
// reference lists them: name and what it holds.
struct ScriptVariable {
  const char* name;
  const char* description;
};
const std::vector<ScriptVariable>& scriptVariables();

// The modal editor of one build preset of a project. It edits a private copy,
// shows the editor rules' findings and the command the build would run while
// the user types, and saves nothing itself: "Speichern" ends it with result(),
// "Abbrechen" (or any other close) with none. The checks ask the backend
// whether files exist; the preview is the backend's "/builds/preview" answer
// for the form, with secret values masked. Every answer is applied only while
// the dialog exists. Window-modal; deletes itself when closed when opened
// through showPresetEditor. `state` outlives it.
class PresetEditorDialog : public QDialog {
  Q_OBJECT

 public:
  PresetEditorDialog(client::ClientState& state, const Theme& theme, Project project,
                     std::optional<BuildPreset> preset, QWidget* parent = nullptr);
  ~PresetEditorDialog() override;

  // The preset as the form stands.
  BuildPreset current() const;
  // The findings of the editor rules for current().
  const std::vector<ConfigIssue>& checks() const { return findings_; }
  // The findings of the last dry run.
  const std::vector<ConfigIssue>& dryRunIssues() const { return dryRunIssues_; }
  // The preview as shown (empty until the first answer).
  QString previewText() const;
  // The request the preview shows, for current().
  BuildRequest previewRequest() const;
  // Set once "Speichern" was pressed.
  const std::optional<PresetEditorResult>& result() const { return result_; }

 signals:
  // The preview text changed (an answer arrived).
  void previewChanged();

 private:
  QWidget* buildHeader();
  QWidget* buildFlutterSection();
  QWidget* buildCustomSection();
  QWidget* buildVariableReference();
  QWidget* buildPreStepSection();
  QWidget* buildOtherSection();
  QWidget* buildPreview();
  QWidget* buildButtons();
  QLineEdit* textField(const char* name, const std::optional<std::string>& value,
                       bool monospace = true);
  QToolButton* suggestionButton(const char* name, const QString& tooltip, QLineEdit* field);
  QPushButton* pickFileButton(const char* name, QLineEdit* field);

  void setUseRepoScript(bool useRepoScript);
  void togglePreStep(PreStep step, bool ticked);
  void insertVariable(const QString& name);
  void pickRelativeFile(QLineEdit* field);
  void loadProjectHints();
  void dryRun();
  void save();
  // Recomputes the form's findings and visibility and asks for the preview.
  void refresh();
  void requestPreview();
  void showPreview(const QString& text);

  client::ClientState& state_;
  Theme theme_;
  Project project_;
  std::optional<std::string> originalId_;
  BuildPreset draft_;
  bool useRepoScript_ = false;
  std::vector<std::string> entryPoints_;
  std::vector<std::string> buildScripts_;
  std::vector<ConfigIssue> findings_;
  std::vector<ConfigIssue> dryRunIssues_;
  std::optional<PresetEditorResult> result_;
  client::EditorValidation validation_;
  std::string lastPreviewKey_;
  uint64_t previewGeneration_ = 0;

  QLineEdit* name_ = nullptr;
  QLineEdit* id_ = nullptr;
  QComboBox* platform_ = nullptr;
  QButtonGroup* modes_ = nullptr;
  QWidget* flutterSection_ = nullptr;
  QComboBox* outputType_ = nullptr;
  QComboBox* buildMode_ = nullptr;
  QLineEdit* flavor_ = nullptr;
  QLineEdit* target_ = nullptr;
  QToolButton* targetSuggestions_ = nullptr;
  QLineEdit* dartDefineFile_ = nullptr;
  QWidget* exportOptionsRow_ = nullptr;
  QLineEdit* exportOptions_ = nullptr;
  QWidget* customSection_ = nullptr;
  QButtonGroup* scriptSources_ = nullptr;
  QWidget* repoScriptRow_ = nullptr;
  QLineEdit* scriptPath_ = nullptr;
  QToolButton* scriptSuggestions_ = nullptr;
  QWidget* inlineScriptBox_ = nullptr;
  QPlainTextEdit* inlineScript_ = nullptr;
  QWidget* variableChips_ = nullptr;
  QList<QPushButton*> variableButtons_;
  KeyValueTable* dartDefines_ = nullptr;
  KeyValueTable* env_ = nullptr;
  StringListEditor* artifactGlobs_ = nullptr;
  QWidget* extraArgsSection_ = nullptr;
  QCheckBox* autoIncrement_ = nullptr;
  QLineEdit* timeout_ = nullptr;
  IssueSection* checks_ = nullptr;
  IssueSection* dryRunSection_ = nullptr;
  QLabel* previewTitle_ = nullptr;
  QPlainTextEdit* preview_ = nullptr;
  QPushButton* save_ = nullptr;
};

// Opens the editor over context's window (in the application's brand theme)
// for `preset`, or for a new preset when none is given; `done` gets the result
// of "Speichern", or nothing when the editor was left otherwise. Returns the
// open dialog, which deletes itself when closed.
PresetEditorDialog* showPresetEditor(QWidget* context, client::ClientState& state,
                                     const Project& project,
                                     std::function<void(std::optional<PresetEditorResult>)> done,
                                     std::optional<BuildPreset> preset = std::nullopt);

}  // namespace anvilo
