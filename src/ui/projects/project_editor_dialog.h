#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <vector>

#include "client/editor_validation.h"
#include "models/config_issue.h"
#include "models/project.h"
#include "ui/projects/codemagic_section.h"
#include "ui/theme/theme.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace anvilo {

namespace client {
class ClientState;
}

class BranchField;
class IssueSection;
class PresetSection;
class UploadSettingsSection;

// The modal editor of one stored project. It works on a private copy: the
// switch, the Codemagic section, the upload settings, the two default tables and the preset
// section replace that copy at once, the text fields are read into current()
// whenever the form is judged, which every keystroke does. The editor rules
// run on current() at every change, whenever the backend answers a file
// question and whenever the configuration changes; an error disables
// "Speichern". It stores nothing itself: "Speichern" ends it with current()
// as result(), "Abbrechen" (or any other close) with none, and every change,
// presets included, is then gone. Window-modal; deletes itself when closed
// when opened through showProjectEditor. `state` outlives it. UI thread only.
class ProjectEditorDialog : public QDialog {
  Q_OBJECT

 public:
  // `linkDialog` opens the Codemagic link dialog; without it the section's
  // link button stays disabled.
  ProjectEditorDialog(client::ClientState& state, const Theme& theme, Project project,
                      CodemagicSection::LinkDialog linkDialog = {}, QWidget* parent = nullptr);
  ~ProjectEditorDialog() override;

  // The working copy with the trimmed texts of the fields; an empty optional
  // text is absent.
  Project current() const;
  // The findings of the editor rules for current().
  const std::vector<ConfigIssue>& checks() const { return findings_; }
  // Set once "Speichern" was pressed.
  const std::optional<Project>& result() const { return result_; }

 private:
  QWidget* buildTitleRow();
  QWidget* buildFolderRow();
  QWidget* buildToolchainRow();
  QWidget* buildWebBuildSwitch();
  QWidget* buildStoreLinks();
  QWidget* buildDefaults();
  QWidget* buildButtons();
  QLineEdit* textField(const char* name, const std::optional<std::string>& value, bool monospace);

  void pickFolder();
  void save();
  // Judges current() and hands it to the sections that show the project.
  void refresh();

  client::ClientState& state_;
  Theme theme_;
  std::string originalId_;
  Project draft_;
  std::vector<ConfigIssue> findings_;
  std::optional<Project> result_;
  client::EditorValidation validation_;

  QLineEdit* name_ = nullptr;
  QLineEdit* path_ = nullptr;
  QLineEdit* flutterVersion_ = nullptr;
  QLineEdit* packageName_ = nullptr;
  QLineEdit* bundleId_ = nullptr;
  BranchField* branch_ = nullptr;
  QCheckBox* commitWebBuild_ = nullptr;
  CodemagicSection* codemagic_ = nullptr;
  QLineEdit* playConsoleUrl_ = nullptr;
  QLineEdit* appStoreConnectUrl_ = nullptr;
  UploadSettingsSection* upload_ = nullptr;
  PresetSection* presets_ = nullptr;
  IssueSection* checks_ = nullptr;
  QPushButton* save_ = nullptr;
};

// Opens the editor over `context`'s window (in the application's brand theme)
// for `project`; `done` gets the project "Speichern" returned, or none when
// the editor was left otherwise. The caller stores the result. Returns the
// open dialog, which deletes itself when closed. `linkDialog` as for the
// editor.
ProjectEditorDialog* showProjectEditor(QWidget* context, client::ClientState& state,
                                       const Project& project,
                                       std::function<void(std::optional<Project>)> done,
                                       CodemagicSection::LinkDialog linkDialog = {});

}  // namespace anvilo
