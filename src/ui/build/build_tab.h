#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/client_log_store.h"
#include "client/client_state.h"
#include "client/editor_validation.h"
#include "models/git.h"
#include "models/project.h"
#include "ui/build/android_sdk_banner.h"
#include "ui/build/build_form.h"
#include "ui/build/flutter_update_banner.h"
#include "ui/build/toolchain_banner.h"
#include "ui/common/run_sections.h"
#include "ui/theme/theme.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace anvilo {

class AnalysisBanner;
class ElidedLabel;
class FailureBanner;
class GitStatusRow;
class GitSyncBar;
class LastUploadRow;
class LogView;
class NoPresetsCard;
class PresetSelector;
class RunConfigSection;

// What the project, toolchain and repair screens supply to the build tab. An
// empty dialog leaves its button disabled; an empty source leaves its banner
// out.
struct BuildTabServices {
  using ProjectDialog =
      std::function<void(QWidget* context, client::ClientState& state, const Project& project)>;

  // The project editor; `done` gets the edited project, or none.
  std::function<void(QWidget* context, client::ClientState& state, const Project& project,
                     std::function<void(std::optional<Project>)> done)>
      projectEditor;
  // The versions and compatibility dialog ("Versionen", "Prüfen …").
  ProjectDialog toolchainDialog;
  // The migration of the Android API level ("Umstellen …").
  ProjectDialog androidMigrationDialog;
  // The clean-up dialog; `done` gets whether a clean-up was queued.
  std::function<void(QWidget* context, client::ClientState& state, const Project& project,
                     std::function<void(bool queued)> done)>
      cleanDialog;

  // The banners' figures for a project; asked whenever the tab prepares it.
  std::function<QCoro::Task<AndroidSdkBannerInput>(client::ClientState& state,
                                                   const Project& project)>
      androidSdkStatus;
  std::function<QCoro::Task<std::optional<std::vector<ToolchainBannerFinding>>>(
      client::ClientState& state, const Project& project)>
      toolchainFindings;
  std::function<QCoro::Task<std::optional<FlutterUpdateBannerPlan>>(client::ClientState& state,
                                                                    const Project& project)>
      flutterUpdatePlan;
  // Applies a pending Flutter hotfix when the project asks for it; the new
  // and the old version when one was applied.
  std::function<QCoro::Task<std::optional<std::pair<std::string, std::string>>>(
      client::ClientState& state, const Project& project)>
      autoApplyFlutterHotfix;

  // The repair offer above the log of a failed run.
  FailureFixFactory failureFix;
};

// The first tab of a project: pick a preset, see the folder's git state, set
// version, build number and the overrides of the next run, see the command
// the backend would run, and start it; below, the log of the project's
// running build or of the last one started here. The form is prepared anew
// from the project and preset whenever another project is shown, another
// preset is picked or takes the place of a removed one, git changes or a run
// is repeated; what the user typed is then replaced, and no start is possible
// until it is done. Everything else comes from the client state's mirrors.
// `state` outlives the tab. UI thread only.
class BuildTab : public QWidget {
  Q_OBJECT

 public:
  explicit BuildTab(client::ClientState& state, BuildTabServices services = {},
                    QWidget* parent = nullptr);
  ~BuildTab() override;

  const BuildForm& form() const { return form_; }
  // The preset whose card is highlighted: the selected id when the project
  // still has it, else the project's first preset.
  std::optional<BuildPreset> currentPreset() const;
  // The run whose log is shown: the project's running one, else the last one
  // started here.
  std::optional<std::string> shownRunId() const;
  const QString& lastPreview() const { return lastPreview_; }
  const std::optional<GitContext>& gitContext() const { return git_; }
  // Whether the tab is preparing a project or preset (reads in flight).
  bool preparing() const { return preparing_ > 0; }

 private:
  struct StartRequest;

  void buildLayout();
  QWidget* buildHeader();
  QWidget* buildVersionRow();
  QWidget* buildStartRow();

  // Follows the mirrors: the selected project, the queue and the folder check.
  void refresh();
  void followFolder(const std::string& path);
  bool folderExists() const;
  void updateBusy();
  void updateLogArea();
  void updateBanners();
  // Shows the Flutter update banner when it has something to say and may.
  void placeFlutterBanner();
  void showPreview(const QString& text);
  void requestPreview();
  void storeForm(BuildForm form);
  void readFormFields();

  void selectProject();
  // Whether the current preset is not the one the form was prepared for.
  bool presetChangedUnderneath() const;
  void prepareChangedPreset();
  void selectPreset(const Project& project, const BuildPreset& preset,
                    std::function<void()> then = {});
  void refreshGit(const Project& project, std::function<void()> then,
                  std::function<void()> failed = {});
  void onGitChanged();
  void editPreset();
  void createPreset();
  void pubUpgrade();
  void cleanProject();
  void editProject();
  void openToolchainDialog();
  void openLogInConsole();
  void repeatShown();
  void applyRepeat();
  void autoUpdateFlutter(const Project& project);
  void cancelProjectRun();
  void whenIdle(std::function<void()> then);
  void settled();

  void startBuild(const Project& project, const BuildPreset& preset, bool clean,
                  bool announceQueued);
  // The start once the folder is known to be there.
  void startInFolder(const Project& project, const BuildPreset& preset, bool clean,
                     bool announceQueued);
  void checkAlreadyUploaded(const Project& project, const BuildPreset& preset,
                            std::function<void(bool goOn)> done);
  void confirmAnalysis(const Project& project, std::function<void()> goOn);
  void sendRequest(const Project& project, const BuildPreset& preset, bool clean,
                   bool announceQueued);
  void resuggestAfterStoreLookup(const Project& project, const BuildPreset& preset,
                                 std::optional<int64_t> pubspecBuild,
                                 std::optional<int64_t> earlier);
  // Calls `then` once the project's store lookup is no longer loading (true
  // when it succeeded), or after `timeoutMs` with false.
  void whenLookupSettled(const std::string& projectId, std::optional<int> timeoutMs,
                         std::function<void(bool succeeded)> then);

  client::ClientState& state_;
  BuildTabServices services_;
  Theme theme_;
  client::EditorValidation validation_;

  BuildForm form_;
  std::optional<std::string> selectedPresetId_;
  std::optional<std::string> lastProjectId_;
  bool configExpanded_ = false;
  std::optional<GitContext> git_;
  std::optional<QString> fvmWarning_;
  // The notice of an applied Flutter hotfix and its project's id.
  std::optional<std::pair<QString, std::string>> hotfixNotice_;
  std::map<std::string, std::string> shownRuns_;
  QString lastPreview_;
  std::string previewKey_;
  int preparing_ = 0;
  std::vector<std::function<void()>> afterPreparing_;

  std::string folderPath_;
  QMetaObject::Connection folderConnection_;
  client::LogBufferHandle logHandle_;

  QLabel* emptyText_ = nullptr;
  QScrollArea* content_ = nullptr;
  QWidget* formPart_ = nullptr;
  QVBoxLayout* formColumn_ = nullptr;
  ElidedLabel* projectName_ = nullptr;
  ElidedLabel* projectPath_ = nullptr;
  QPushButton* cleanUp_ = nullptr;
  QPushButton* versions_ = nullptr;
  QPushButton* pubUpgrade_ = nullptr;
  QPushButton* editProject_ = nullptr;
  QWidget* missingFolder_ = nullptr;
  QWidget* fvmBannerHolder_ = nullptr;
  QWidget* folderBanners_ = nullptr;
  AnalysisBanner* analysisBanner_ = nullptr;
  AndroidSdkBanner* androidBanner_ = nullptr;
  ToolchainBanner* toolchainBanner_ = nullptr;
  FlutterUpdateBanner* flutterBanner_ = nullptr;
  NoPresetsCard* noPresets_ = nullptr;
  QWidget* presetArea_ = nullptr;
  PresetSelector* presets_ = nullptr;
  GitStatusRow* gitRow_ = nullptr;
  GitSyncBar* gitBar_ = nullptr;
  QLineEdit* versionEdit_ = nullptr;
  QLineEdit* buildNumberEdit_ = nullptr;
  QCheckBox* writeBack_ = nullptr;
  LastUploadRow* lastUpload_ = nullptr;
  RunConfigSection* config_ = nullptr;
  QWidget* previewHolder_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* clean_ = nullptr;
  QPushButton* queue_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QWidget* logArea_ = nullptr;
  FailureBanner* failureBanner_ = nullptr;
  LogView* logView_ = nullptr;
};

}  // namespace anvilo
