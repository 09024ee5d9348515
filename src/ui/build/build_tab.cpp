/*
 * Lets the user set up, start and follow builds of the selected project. Signals of the client
 * state lead to refresh() or to narrower updates. Filling the form is asynchronous:
 * selectProject() reads the folder and its git state, then selectPreset() reads the version and
 * fills form_, from which fields and command preview are drawn. preparing_ counts the preparations
 * under way; each increment needs exactly one settled(), and until the count is zero the start
 * buttons are disabled and work given to whenIdle() waits. Git and banner answers that arrive
 * after a switch are dropped by comparing lastProjectId_.
 */
#include "ui/build/build_tab.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "client/logged_task.h"
#include "client/project_detector.h"
#include "client/text_providers.h"
#include "core/command_builder.h"
#include "core/secret_keys.h"
#include "ui/build/analysis_banner.h"
#include "ui/build/failure_banner.h"
#include "ui/build/git_status_row.h"
#include "ui/build/last_upload_row.h"
#include "ui/build/no_presets_card.h"
#include "ui/build/preset_selector.h"
#include "ui/build/run_config_section.h"
#include "ui/commands/command_output_dialog.h"
#include "ui/common/copyable_code_block.h"
#include "ui/common/feedback.h"
#include "ui/common/message_banner.h"
#include "ui/common/still_shown.h"
#include "ui/common/visuals.h"
#include "ui/git/commit_dialog.h"
#include "ui/git/git_sync_bar.h"
#include "ui/log/log_view.h"
#include "ui/presets/preset_editor_dialog.h"
#include "ui/theme/icons.h"
#include "ui/widgets/elided_label.h"

// Control names: buildTab, buildTabEmpty, buildScroll, buildPage, buildForm,
// buildProjectName, buildProjectPath, buildCleanUp, buildVersions,
// buildPubUpgrade, buildEditProject, buildMissingFolder, buildFvmWarning,
// buildVersion, buildNumber, buildWriteBack, buildPreview, buildStart,
// buildClean, buildQueue, buildCancel, buildLogArea, buildLog (and those of
// the parts).

namespace anvilo {

namespace {

constexpr int kIconSize = 18;
// The log's least height (its tool row and some six lines): below it the tab
// scrolls rather than squeezing the log away. Small enough that a window of
// 1280×800 shows the whole form and the log's newest lines at once.
constexpr int kLogMinHeight = 160;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The icon is drawn in the caller's colour, which has to suit the variant: the filled start button
// passes onPrimary, the outlined ones primary or error.
QPushButton* actionButton(const char* name, std::string_view glyph, const QString& label,
                          const char* variant, const QColor& iconColor) {
  auto* button = new QPushButton(icon(glyph, iconColor, kIconSize), label);
  button->setObjectName(QString::fromLatin1(name));
  button->setProperty(kVariantProperty, QString::fromLatin1(variant));
  button->setIconSize(QSize(kIconSize, kIconSize));
  return button;
}

QLabel* caption(const QString& text) {
  auto* label = new QLabel(text);
  label->setStyleSheet(QStringLiteral("font-size: 11px;"));
  return label;
}

// Copies only the four parts that RunConfigSection edits. The version fields and the write-back
// flag stay outside, so an edit there cannot overwrite them.
RunOverrides overridesOf(const BuildForm& form) {
  RunOverrides overrides;
  overrides.dartDefines = form.dartDefines;
  overrides.env = form.env;
  overrides.preSteps = form.preSteps;
  overrides.extraArgs = form.extraArgs;
  return overrides;
}

// The git state and the .fvmrc pin of a folder, read one after the other.
struct FolderState {
  GitContext git;
  std::optional<std::string> fvmVersion;
};

// The path is taken by value, so that it lives in the coroutine's frame across both waits; a
// reference could dangle once the caller has returned.
QCoro::Task<FolderState> readFolderState(client::ClientState& state, std::string path) {
  FolderState folder;
  folder.git = co_await state.git().read(path);
  client::ProjectDetector detector(state.api());
  folder.fvmVersion = co_await detector.readFvmVersion(path);
  co_return folder;
}

}  // namespace

BuildTab::BuildTab(client::ClientState& state, BuildTabServices services, QWidget* parent)
    : QWidget(parent),
      state_(state),
      services_(std::move(services)),
      theme_(themeOfApplication()),
      validation_(state.api()) {
  setObjectName(QStringLiteral("buildTab"));
  // The widgets must exist before the signals are connected and refresh() runs, since the slots
  // use them without a null check.
  buildLayout();

  connect(&state_.selection(), &client::Selection::projectChanged, this, &BuildTab::refresh);
  // A queue change touches only the buttons and the log; the form and a preparation under way are
  // left alone.
  connect(&state_.buildQueue(), &client::BuildQueue::changed, this, [this] {
    updateBusy();
    updateLogArea();
  });
  // The settings and the configured artifact folder are part of the preview's request, so a change
  // of either may call for a new preview. requestPreview() itself drops the calls that change
  // nothing.
  connect(&state_.settings(), &client::SettingsNotifier::changed, this, &BuildTab::requestPreview);
  connect(&state_.config(), &client::ConfigNotifier::changed, this, &BuildTab::requestPreview);
  connect(&state_.selection(), &client::Selection::repeatRunRequestChanged, this, [this] {
    if (state_.selection().repeatRunRequest()) {
      // The timer lets whoever set the request finish its other changes to the selection first.
      // whenIdle() then holds the repeat back until a preparation under way has filled the form;
      // otherwise that preparation would overwrite the repeated values.
      QTimer::singleShot(0, this, [this] { whenIdle([this] { applyRepeat(); }); });
    }
  });
  refresh();
  // A request may have been set before this tab existed, and its signal is not sent again, so it
  // is looked for once here.
  if (state_.selection().repeatRunRequest()) {
    QTimer::singleShot(0, this, [this] { whenIdle([this] { applyRepeat(); }); });
  }
}

BuildTab::~BuildTab() = default;

// ---------------------------------------------------------------- layout

void BuildTab::buildLayout() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  emptyText_ = new QLabel(QStringLiteral("Links ein Projekt auswählen oder anlegen."));
  emptyText_->setObjectName(QStringLiteral("buildTabEmpty"));
  emptyText_->setAlignment(Qt::AlignCenter);
  outer->addWidget(emptyText_, 1);

  // One scroll area for the whole tab: the form never scrolls on its own, so
  // its start buttons cannot slip out of sight above a log; where the window
  // is too short for the form and the log's least height, the tab scrolls.
  content_ = new QScrollArea;
  content_->setObjectName(QStringLiteral("buildScroll"));
  content_->setWidgetResizable(true);
  content_->setFrameShape(QFrame::NoFrame);
  outer->addWidget(content_, 1);
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("buildPage"));
  auto* pageColumn = new QVBoxLayout(page);
  pageColumn->setContentsMargins(0, 0, 0, 0);
  pageColumn->setSpacing(0);

  formPart_ = new QWidget;
  formPart_->setObjectName(QStringLiteral("buildForm"));
  formColumn_ = new QVBoxLayout(formPart_);
  formColumn_->setContentsMargins(20, 16, 20, 16);
  formColumn_->setSpacing(12);
  pageColumn->addWidget(formPart_);

  formColumn_->addWidget(buildHeader());

  missingFolder_ = new MessageBanner(
      theme_,
      QStringLiteral("Der Projektordner existiert nicht mehr. Build ist nicht möglich – bitte den "
                     "Pfad im Projekt-Editor korrigieren."),
      IssueSeverity::error);
  missingFolder_->setObjectName(QStringLiteral("buildMissingFolder"));
  formColumn_->addWidget(missingFolder_);

  fvmBannerHolder_ = new QWidget;
  auto* fvmLayout = new QVBoxLayout(fvmBannerHolder_);
  fvmLayout->setContentsMargins(0, 0, 0, 0);
  formColumn_->addWidget(fvmBannerHolder_);

  // The banners about the folder's contents sit together, so that a missing
  // folder hides them all, also one whose figures arrive later; inside, each
  // banner hides itself while it has nothing to say.
  folderBanners_ = new QWidget;
  auto* folderColumn = new QVBoxLayout(folderBanners_);
  folderColumn->setContentsMargins(0, 0, 0, 0);
  folderColumn->setSpacing(12);
  formColumn_->addWidget(folderBanners_);

  // An empty project serves both parts that need one at construction, until refresh() gives them
  // the selected one through setProject().
  const Project placeholder;
  analysisBanner_ = new AnalysisBanner(state_, placeholder);
  folderColumn->addWidget(analysisBanner_);
  androidBanner_ = new AndroidSdkBanner;
  connect(androidBanner_, &AndroidSdkBanner::migrateRequested, this, [this] {
    // The project is looked up at the click rather than captured, so the dialog gets the one
    // selected now.
    const auto& project = state_.selection().selectedProject();
    if (project && services_.androidMigrationDialog) {
      services_.androidMigrationDialog(this, state_, *project);
    }
  });
  folderColumn->addWidget(androidBanner_);
  toolchainBanner_ = new ToolchainBanner;
  connect(toolchainBanner_, &ToolchainBanner::checkRequested, this, &BuildTab::openToolchainDialog);
  folderColumn->addWidget(toolchainBanner_);
  flutterBanner_ = new FlutterUpdateBanner;
  connect(flutterBanner_, &FlutterUpdateBanner::versionsRequested, this,
          &BuildTab::openToolchainDialog);
  // Placed in the form column and not among the folder banners, because a hotfix notice stays
  // visible even when the folder is missing. placeFlutterBanner() therefore decides about it
  // separately.
  formColumn_->addWidget(flutterBanner_);

  noPresets_ = new NoPresetsCard;
  connect(noPresets_, &NoPresetsCard::createRequested, this, &BuildTab::createPreset);
  formColumn_->addWidget(noPresets_);

  presetArea_ = new QWidget;
  auto* presetColumn = new QVBoxLayout(presetArea_);
  presetColumn->setContentsMargins(0, 0, 0, 0);
  presetColumn->setSpacing(12);
  presets_ = new PresetSelector;
  connect(presets_, &PresetSelector::presetSelected, this, [this](const QString& id) {
    const auto& project = state_.selection().selectedProject();
    if (!project) return;
    const BuildPreset* preset = project->presetById(id.toStdString());
    if (preset == nullptr) return;
    // Set before selectPreset() starts reading, so that currentPreset() answers with the new pick
    // at once and a refresh() in the meantime does not take it for a preset changed elsewhere.
    selectedPresetId_ = preset->id;
    presets_->setPresets(*project, selectedPresetId_);
    selectPreset(*project, *preset);
  });
  presetColumn->addWidget(presets_);
  gitRow_ = new GitStatusRow;
  presetColumn->addWidget(gitRow_);
  gitBar_ = new GitSyncBar(state_, placeholder, std::nullopt, [this] { onGitChanged(); });
  presetColumn->addWidget(gitBar_);
  presetColumn->addWidget(buildVersionRow());
  lastUpload_ = new LastUploadRow(state_);
  presetColumn->addWidget(lastUpload_);
  config_ = new RunConfigSection;
  connect(config_, &RunConfigSection::edited, this, [this](const RunOverrides& overrides) {
    // Starting from a copy of form_ keeps version, build number and write-back flag. The pre-steps
    // are sorted because the form holds them in execution order.
    BuildForm form = form_;
    form.dartDefines = overrides.dartDefines;
    form.env = overrides.env;
    form.preSteps = sortedPreSteps(overrides.preSteps);
    form.extraArgs = overrides.extraArgs;
    storeForm(std::move(form));
  });
  // Remembered in the tab because selectPreset() sets the section's state again after giving it
  // new overrides.
  connect(config_, &RunConfigSection::expandedChanged, this,
          [this](bool expanded) { configExpanded_ = expanded; });
  presetColumn->addWidget(config_);
  previewHolder_ = new QWidget;
  previewHolder_->setObjectName(QStringLiteral("buildPreview"));
  auto* previewLayout = new QVBoxLayout(previewHolder_);
  previewLayout->setContentsMargins(0, 0, 0, 0);
  presetColumn->addWidget(previewHolder_);
  presetColumn->addWidget(buildStartRow());
  formColumn_->addWidget(presetArea_);
  formColumn_->addStretch(1);

  logArea_ = new QWidget;
  logArea_->setObjectName(QStringLiteral("buildLogArea"));
  auto* logColumn = new QVBoxLayout(logArea_);
  logColumn->setContentsMargins(0, 0, 0, 0);
  logColumn->setSpacing(0);
  auto* divider = new QFrame;
  divider->setProperty("role", QStringLiteral("divider"));
  divider->setFixedHeight(1);
  logColumn->addWidget(divider);
  failureBanner_ = new FailureBanner(state_, services_.failureFix, [this] { repeatShown(); });
  logColumn->addWidget(failureBanner_);
  logView_ = new LogView(theme_, nullptr, [this] { openLogInConsole(); });
  logView_->setObjectName(QStringLiteral("buildLog"));
  // The log asks for no height beyond its least: the form comes first, and
  // the log takes what is left (so the tab scrolls only below that least).
  logView_->setMinimumHeight(kLogMinHeight);
  logView_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
  logColumn->addWidget(logView_, 1);
  pageColumn->addWidget(logArea_, 1);
  content_->setWidget(page);
}

QWidget* BuildTab::buildHeader() {
  auto* header = new QWidget;
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* names = new QVBoxLayout;
  names->setSpacing(2);
  // Name and folder give way to the buttons and end in "…" when the window
  // is too narrow for them; the whole text is their tooltip then.
  projectName_ = new ElidedLabel;
  projectName_->setObjectName(QStringLiteral("buildProjectName"));
  QFont title = projectName_->font();
  title.setPixelSize(22);
  title.setWeight(QFont::ExtraBold);
  projectName_->setFont(title);
  names->addWidget(projectName_);
  projectPath_ = new ElidedLabel;
  projectPath_->setObjectName(QStringLiteral("buildProjectPath"));
  QFont path = codeFont();
  path.setPixelSize(11);
  projectPath_->setFont(path);
  projectPath_->setElideMode(Qt::ElideMiddle);
  names->addWidget(projectPath_);
  row->addLayout(names, 1);

  const QColor iconColor = theme_.colors().primary;
  cleanUp_ = actionButton("buildCleanUp", "cleaning_services", QStringLiteral("Aufräumen"),
                          "outlined", iconColor);
  connect(cleanUp_, &QPushButton::clicked, this, &BuildTab::cleanProject);
  versions_ = actionButton("buildVersions", "checklist", QStringLiteral("Versionen"), "outlined",
                           iconColor);
  connect(versions_, &QPushButton::clicked, this, &BuildTab::openToolchainDialog);
  pubUpgrade_ = actionButton("buildPubUpgrade", "upgrade", QStringLiteral("pub upgrade"),
                             "outlined", iconColor);
  connect(pubUpgrade_, &QPushButton::clicked, this, &BuildTab::pubUpgrade);
  editProject_ = actionButton("buildEditProject", "settings", QStringLiteral("Projekt bearbeiten"),
                              "outlined", iconColor);
  connect(editProject_, &QPushButton::clicked, this, &BuildTab::editProject);
  for (QPushButton* button : {cleanUp_, versions_, pubUpgrade_, editProject_}) {
    row->addWidget(button, 0, Qt::AlignTop);
  }
  return header;
}

QWidget* BuildTab::buildVersionRow() {
  auto* holder = new QWidget;
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);

  auto* versionColumn = new QVBoxLayout;
  versionColumn->setSpacing(2);
  versionColumn->addWidget(caption(QStringLiteral("Version (--build-name)")));
  versionEdit_ = new QLineEdit;
  versionEdit_->setObjectName(QStringLiteral("buildVersion"));
  versionEdit_->setFixedWidth(180);
  versionEdit_->setFont(codeFont());
  versionColumn->addWidget(versionEdit_);
  row->addLayout(versionColumn);

  auto* numberColumn = new QVBoxLayout;
  numberColumn->setSpacing(2);
  numberColumn->addWidget(caption(QStringLiteral("Build-Nr (--build-number)")));
  buildNumberEdit_ = new QLineEdit;
  buildNumberEdit_->setObjectName(QStringLiteral("buildNumber"));
  buildNumberEdit_->setFixedWidth(160);
  buildNumberEdit_->setFont(codeFont());
  // Only a hint for input methods. Any text can still be typed, and BuildForm::buildNumber()
  // decides whether it counts as a number.
  buildNumberEdit_->setInputMethodHints(Qt::ImhDigitsOnly);
  numberColumn->addWidget(buildNumberEdit_);
  row->addLayout(numberColumn);

  for (QLineEdit* edit : {versionEdit_, buildNumberEdit_}) {
    // textEdited is sent for typing but not for setText(), so storeForm() can write the fields
    // without ending up here again.
    connect(edit, &QLineEdit::textEdited, this, &BuildTab::readFormFields);
  }

  auto* writeBackColumn = new QVBoxLayout;
  writeBackColumn->setSpacing(0);
  writeBack_ = new QCheckBox(QStringLiteral("In pubspec.yaml zurückschreiben"));
  writeBack_->setObjectName(QStringLiteral("buildWriteBack"));
  connect(writeBack_, &QCheckBox::toggled, this, [this](bool on) {
    // toggled is also sent when storeForm() sets the box. form_ already holds the new value then,
    // and this test ends the round.
    if (form_.writeBack == on) return;
    BuildForm form = form_;
    form.writeBack = on;
    storeForm(std::move(form));
  });
  writeBackColumn->addWidget(writeBack_);
  auto* subtitle = caption(
      QStringLiteral("Schreibt nur die version:-Zeile. Es wird nie automatisch committet."));
  subtitle->setWordWrap(true);
  writeBackColumn->addWidget(subtitle);
  row->addLayout(writeBackColumn, 1);
  return holder;
}

QWidget* BuildTab::buildStartRow() {
  auto* holder = new QWidget;
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  const QColor onPrimary = theme_.colors().onPrimary;
  const QColor primary = theme_.colors().primary;
  start_ = actionButton("buildStart", "play_arrow", QStringLiteral("Build starten"), "filled",
                        onPrimary);
  clean_ = actionButton("buildClean", "cleaning_services", QStringLiteral("Clean Build"),
                        "outlined", primary);
  queue_ =
      actionButton("buildQueue", "queue", QStringLiteral("Zur Warteschlange"), "outlined", primary);
  cancel_ = actionButton("buildCancel", "stop", QStringLiteral("Abbrechen (⌘.)"), "outlined",
                         theme_.colors().error);
  // The click handlers copy this lambda, since it is local and gone when the method returns.
  // Project and preset are read at the click; without either nothing starts.
  auto startWith = [this](bool clean, bool announce) {
    const auto& project = state_.selection().selectedProject();
    const auto preset = currentPreset();
    if (project && preset) startBuild(*project, *preset, clean, announce);
  };
  connect(start_, &QPushButton::clicked, this, [startWith] { startWith(false, false); });
  connect(clean_, &QPushButton::clicked, this, [startWith] { startWith(true, false); });
  connect(queue_, &QPushButton::clicked, this, [startWith] { startWith(false, true); });
  connect(cancel_, &QPushButton::clicked, this, &BuildTab::cancelProjectRun);
  for (QPushButton* button : {start_, clean_, queue_, cancel_}) row->addWidget(button);
  row->addStretch(1);
  return holder;
}

// ---------------------------------------------------------------- following

std::optional<BuildPreset> BuildTab::currentPreset() const {
  const auto& project = state_.selection().selectedProject();
  if (!project || project->presets.empty()) return std::nullopt;
  // An id that the project no longer has falls through to the first preset, as does a missing id,
  // so a project with presets always has a current one.
  if (selectedPresetId_) {
    if (const BuildPreset* preset = project->presetById(*selectedPresetId_)) return *preset;
  }
  return project->presets.front();
}

std::optional<std::string> BuildTab::shownRunId() const {
  const auto& project = state_.selection().selectedProject();
  if (!project) return std::nullopt;
  // A running build wins over the remembered run, so the log turns to it without a click. The
  // remembered run is kept per project, and coming back to a project shows its own log again.
  if (auto running = state_.buildQueue().runningFor(project->id)) return running->run.id;
  const auto found = shownRuns_.find(project->id);
  if (found != shownRuns_.end()) return found->second;
  return std::nullopt;
}

// May run at any time and repeatedly. Only a new project id or a current preset that changed
// without a pick starts a preparation; the rest redraws from the present state.
void BuildTab::refresh() {
  const auto& project = state_.selection().selectedProject();
  emptyText_->setVisible(!project);
  content_->setVisible(project.has_value());
  if (!project) {
    // Forgetting the id makes choosing the same project again count as a switch, so it is prepared
    // anew, and answers still on their way no longer match.
    lastProjectId_.reset();
    logHandle_.reset();
    logView_->setBuffer(nullptr);
    return;
  }
  if (lastProjectId_ != project->id) {
    lastProjectId_ = project->id;
    // Raised here and not in selectProject(), so that updateBusy() further down already disables
    // the start buttons while the form holds the former project's values. selectProject() owes the
    // matching settled().
    ++preparing_;
    QTimer::singleShot(0, this, [this] { selectProject(); });
  } else if (presetChangedUnderneath()) {
    // A preparation under way may itself set the selected preset, so this waits for it, and
    // prepareChangedPreset() then looks again whether anything is left to do.
    whenIdle([this] { prepareChangedPreset(); });
  }
  followFolder(project->path);

  projectName_->setText(qs(project->name));
  projectPath_->setText(qs(project->path));
  analysisBanner_->setProject(*project);
  gitBar_->setProject(*project, git_);

  const bool hasPresets = !project->presets.empty();
  noPresets_->setVisible(!hasPresets);
  presetArea_->setVisible(hasPresets);
  // Without presets these parts sit in the hidden presetArea_ and keep their old content, which
  // does no harm.
  if (const auto preset = currentPreset()) {
    presets_->setPresets(*project, preset->id);
    lastUpload_->setSubject(*project, *preset);
    gitRow_->setState(git_, project->gitBranch);
  }
  updateBanners();
  updateBusy();
  updateLogArea();
  requestPreview();
}

bool BuildTab::presetChangedUnderneath() const {
  const auto preset = currentPreset();
  // An empty selectedPresetId_ differs from each id too, which covers the first preset of a
  // project that had none.
  return preset && selectedPresetId_ != preset->id;
}

// A preset removed elsewhere (or the first one added to a project without
// presets) changes the current preset without a pick; it is prepared like a
// picked one, so that the form never carries another preset's overrides.
void BuildTab::prepareChangedPreset() {
  const auto& project = state_.selection().selectedProject();
  // Time may have passed in whenIdle(), so the conditions that led here are tested again. A second
  // waiting call also ends here, once the first has set selectedPresetId_.
  if (!project || lastProjectId_ != project->id || !presetChangedUnderneath()) return;
  const auto preset = currentPreset();
  selectedPresetId_ = preset->id;
  selectPreset(*project, *preset);
}

void BuildTab::followFolder(const std::string& path) {
  // The connection is tested as well, because before the first call there is none, and an empty
  // path would already equal the initial folderPath_.
  if (path == folderPath_ && folderConnection_) return;
  disconnect(folderConnection_);
  folderPath_ = path;
  auto& entry = state_.pathExists().of(path);
  folderConnection_ = connect(&entry, &client::FamilyEntry::changed, this, [this] {
    updateBanners();
    updateBusy();
  });
}

// Unknown counts as existing: while the check loads, after it failed and without a path, the tab
// stays usable. Only a definite no brings up the missing-folder banner and disables the start
// buttons.
bool BuildTab::folderExists() const {
  if (folderPath_.empty()) return true;
  auto& entry = state_.pathExists().of(folderPath_);
  if (entry.loading() || entry.error() || !entry.value()) return true;
  return *entry.value();
}

void BuildTab::updateBanners() {
  const auto& project = state_.selection().selectedProject();
  if (!project) return;
  const bool exists = folderExists();
  pubUpgrade_->setEnabled(exists);
  cleanUp_->setEnabled(exists && services_.cleanDialog != nullptr);
  versions_->setEnabled(exists && services_.toolchainDialog != nullptr);
  // Does not depend on the folder, unlike the buttons above, since the editor is where a wrong
  // path gets corrected.
  editProject_->setEnabled(services_.projectEditor != nullptr);
  missingFolder_->setVisible(!exists);

  // takeAt() hands the layout item over to the caller, who must delete it. That does not delete
  // the widget inside, which therefore goes separately through deleteLater().
  while (QLayoutItem* item = fvmBannerHolder_->layout()->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  if (fvmWarning_) {
    auto* banner = new MessageBanner(theme_, *fvmWarning_, IssueSeverity::warning);
    banner->setObjectName(QStringLiteral("buildFvmWarning"));
    fvmBannerHolder_->layout()->addWidget(banner);
  }
  fvmBannerHolder_->setVisible(fvmWarning_.has_value());

  folderBanners_->setVisible(exists);
  // The notice carries the id of its project, so a hotfix that was finished after a switch does
  // not appear under another project.
  const bool ownNotice = hotfixNotice_ && hotfixNotice_->second == project->id;
  flutterBanner_->setNotice(ownNotice ? std::optional<QString>(hotfixNotice_->first)
                                      : std::nullopt);
  placeFlutterBanner();
}

void BuildTab::placeFlutterBanner() {
  const auto& project = state_.selection().selectedProject();
  // Both a new notice and an arriving plan can fill or empty the banner, so updateBanners() and
  // the plan's answer end here. A notice of the shown project outweighs a missing folder; a mere
  // plan does not.
  const bool ownNotice = project && hotfixNotice_ && hotfixNotice_->second == project->id;
  // An empty banner would still take the layout's spacing.
  flutterBanner_->setVisible(flutterBanner_->content() != nullptr && (ownNotice || folderExists()));
}

void BuildTab::updateBusy() {
  const auto& project = state_.selection().selectedProject();
  if (!project) return;
  const bool busy = state_.buildQueue().isProjectBusy(project->id);
  const bool exists = folderExists();
  start_->setText(busy ? QStringLiteral("Zur Warteschlange") : QStringLiteral("Build starten"));
  start_->setIcon(icon(busy ? "queue" : "play_arrow", theme_.colors().onPrimary, kIconSize));
  // With a busy project the start button already reads "Zur Warteschlange", so a separate queue
  // button would only double it, and the cancel button appears instead.
  queue_->setVisible(!busy);
  cancel_->setVisible(busy);
  // While the form is prepared it may still hold another project's or
  // preset's values.
  for (QPushButton* button : {start_, clean_, queue_}) {
    button->setEnabled(exists && preparing_ == 0);
  }
}

void BuildTab::updateLogArea() {
  const auto runId = shownRunId();
  logArea_->setVisible(runId.has_value());
  // Beside a log the form keeps its natural height and the log takes the
  // rest; alone, the form (with the stretch at its end) fills the tab.
  formPart_->setSizePolicy(QSizePolicy::Preferred,
                           runId ? QSizePolicy::Fixed : QSizePolicy::Preferred);
  // Passed on before the early returns below, so that the failure banner also learns when there is
  // no run or the run is unchanged.
  failureBanner_->setRunId(runId);
  if (!runId) {
    logHandle_.reset();
    logView_->setBuffer(nullptr);
    return;
  }
  // The queue signals often, and the open handle already serves this run; opening it again would
  // give the view a new buffer for the same log each time.
  if (logHandle_ && logHandle_.runId() == *runId) return;
  logHandle_ = state_.logStore().open(*runId);
  logView_->setBuffer(logHandle_.buffer());
}

void BuildTab::readFormFields() {
  BuildForm form = form_;
  form.versionText = versionEdit_->text();
  form.buildNumberText = buildNumberEdit_->text();
  storeForm(std::move(form));
}

// Every change of the form comes through here, whether typed, picked or repeated. form_ is set
// before the widgets, which the write-back handler relies on. A field is written only when its
// text differs, because setText() would move the cursor to the end while the user is typing.
void BuildTab::storeForm(BuildForm form) {
  form_ = std::move(form);
  if (versionEdit_->text() != form_.versionText) versionEdit_->setText(form_.versionText);
  if (buildNumberEdit_->text() != form_.buildNumberText) {
    buildNumberEdit_->setText(form_.buildNumberText);
  }
  if (writeBack_->isChecked() != form_.writeBack) writeBack_->setChecked(form_.writeBack);
  requestPreview();
}

void BuildTab::requestPreview() {
  const auto& project = state_.selection().selectedProject();
  const auto preset = currentPreset();
  if (!project || !preset) return;
  // The run id is a constant, so that it cannot make two otherwise equal forms look different.
  const BuildRequest request =
      buildRequestOf(form_, *project, *preset, state_.settings().state(),
                     state_.config().state().config.artifactRoot, "vorschau");
  std::string key = previewKeyOf(request, git_);
  // previewKey_ names the last question asked, answered or not, so repeated refreshes of an
  // unchanged form end here without asking the backend.
  if (key == previewKey_) return;
  previewKey_ = key;
  // Collected from the very request the key describes and carried along to its answer, since the
  // form may hold other values by then.
  const std::vector<std::string> secrets = secretValuesOf(request);
  ifStillShown(
      this, client::commandPreview(state_.api(), key),
      [this, key, secrets](const std::string& answer) {
        // Answers can overtake one another. One that no longer belongs to the latest key is
        // dropped, as a newer question has been asked.
        if (key != previewKey_) return;
        // Masked here too, so the screen never shows a secret-looking value,
        // whatever text the backend sends.
        showPreview(qs(maskSecrets(answer, secrets)));
      },
      [this, key](const std::string&) {
        // The last text stays; the same form asks again next time.
        if (key == previewKey_) previewKey_.clear();
      });
  // An empty block holds the place until the first answer; after that the old command stays until
  // the new one arrives.
  if (lastPreview_.isEmpty() && previewHolder_->layout()->count() == 0) showPreview({});
}

void BuildTab::showPreview(const QString& text) {
  lastPreview_ = text;
  while (QLayoutItem* item = previewHolder_->layout()->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  const auto preset = currentPreset();
  // The title depends on the preset's command mode, which can change with the preset, so the block
  // is built anew for each text.
  const bool custom = preset && preset->commandMode == CommandMode::custom;
  auto* block = new CopyableCodeBlock(
      theme_, text,
      custom ? QStringLiteral("Auszuführendes Script") : QStringLiteral("Auszuführender Befehl"),
      std::nullopt, [this] { editPreset(); });
  previewHolder_->layout()->addWidget(block);
}

// ---------------------------------------------------------------- preparing

void BuildTab::whenIdle(std::function<void()> then) {
  // With nothing under way the work runs before this method returns. Otherwise it runs in the
  // order given, once the last preparation has settled.
  if (preparing_ == 0) {
    then();
    return;
  }
  afterPreparing_.push_back(std::move(then));
}

void BuildTab::settled() {
  // Preparations overlap: selectPreset() inside selectProject() raises the count to 2, its
  // continuation brings it to 1 and its own end to 0. Only the last call goes on to wake the
  // buttons and the waiting work.
  if (--preparing_ > 0) return;
  updateBusy();
  // Moved out first, because a callback may start another preparation and add new work through
  // whenIdle(). That must neither disturb this loop nor run in it.
  auto waiting = std::move(afterPreparing_);
  afterPreparing_.clear();
  for (auto& then : waiting) then();
}

void BuildTab::selectProject() {
  const auto& selected = state_.selection().selectedProject();
  // The selection may have changed before the timer fired. The count raised by refresh() still has
  // to be given back, or the start buttons would stay disabled.
  if (!selected || selected->id != lastProjectId_) {
    settled();
    return;
  }
  // A copy, because the callbacks below outlive this call and the selected project can be replaced
  // while they wait.
  const Project project = *selected;
  if (const auto preset = currentPreset()) {
    selectedPresetId_ = preset->id;
  } else {
    selectedPresetId_.reset();
  }
  if (hotfixNotice_ && hotfixNotice_->second != project.id) hotfixNotice_.reset();
  // The former project's warning and git state go at once rather than when the new ones arrive, so
  // that they never stand beside the new project's name.
  fvmWarning_.reset();
  git_.reset();
  updateBanners();

  // The banners' figures come from their own sources, in the background.
  if (services_.androidSdkStatus) {
    // Emptied before asking, so the former project's finding is not shown while the new one loads,
    // and a failed call leaves the banner empty. The two banners after this one follow the same
    // pattern.
    androidBanner_->setStatus(std::nullopt);
    ifStillShown(this, services_.androidSdkStatus(state_, project),
                 [this, id = project.id](const AndroidSdkBannerInput& status) {
                   if (lastProjectId_ == id) androidBanner_->setStatus(status);
                 });
  }
  if (services_.toolchainFindings) {
    toolchainBanner_->setFindings(std::nullopt);
    ifStillShown(this, services_.toolchainFindings(state_, project),
                 [this, id = project.id](const auto& findings) {
                   if (lastProjectId_ == id) toolchainBanner_->setFindings(findings);
                 });
  }
  if (services_.flutterUpdatePlan) {
    flutterBanner_->setPlan(std::nullopt);
    ifStillShown(this, services_.flutterUpdatePlan(state_, project),
                 [this, id = project.id](const auto& plan) {
                   if (lastProjectId_ != id) return;
                   flutterBanner_->setPlan(plan);
                   placeFlutterBanner();
                 });
  }

  // From here each step starts the next: folder check, git state, version, hotfix. Whichever end
  // the chain reaches, by success or failure, it must call settled() once for the increment made
  // in refresh().
  ifStillShown(
      this, state_.projectFiles().directoryExists(project.path),
      [this, project](bool exists) {
        if (exists && state_.settings().state().analyzeOnProjectSelect) {
          // Not forced, unlike the analysis from the banner's buttons, and not waited for, so it
          // does not hold up the form.
          client::startLogged(state_.analysis().analyze(project, false), "Analyse");
        }
        refreshGit(
            project,
            [this, project, exists] {
              // Shared by both ways out, so that settled() is called once whether or not a preset
              // gets prepared in between.
              auto finish = [this, project, exists] {
                if (exists) autoUpdateFlutter(project);
                settled();
              };
              // Taken afresh from the configuration, because the project may have been edited or
              // removed during the reads. In that case, or after a switch, the preset is left
              // alone.
              const Project* now = state_.config().state().config.projectById(project.id);
              const auto preset = currentPreset();
              if (now != nullptr && preset && lastProjectId_ == project.id) {
                selectPreset(*now, *preset, finish);
              } else {
                finish();
              }
            },
            [this] { settled(); });
      },
      [this](const std::string&) { settled(); });
}

void BuildTab::selectPreset(const Project& project, const BuildPreset& preset,
                            std::function<void()> then) {
  // This count is the method's own and is given back at the end of apply; a caller that holds a
  // count itself must settle it through `then`.
  ++preparing_;
  updateBusy();
  // Captures copies, since it runs after the version has been read, when the caller's references
  // may no longer be valid.
  auto apply = [this, project, preset, then](std::optional<PubspecVersion> pubspec) {
    const std::optional<int64_t> pubspecBuild =
        pubspec ? pubspec->buildNumber : std::optional<int64_t>();
    const std::optional<int64_t> suggestion =
        state_.buildStarter().suggestBuildNumber(preset, project, pubspecBuild);
    selectedPresetId_ = preset.id;
    // Starting from form_ keeps the write-back choice; the overrides are replaced as a whole by
    // those of the project and the preset.
    BuildForm form = form_;
    form.dartDefines = BuildRequest::mergeDartDefines(project, preset);
    form.env = BuildRequest::mergePresetEnv(project, preset);
    form.preSteps = sortedPreSteps(preset.preSteps);
    form.extraArgs = preset.extraArgs;
    // A failed read keeps what the version field holds.
    if (pubspec) form.versionText = pubspec->name ? qs(*pubspec->name) : QString();
    // Without a suggestion the field is emptied, so that it cannot keep the number of the preset
    // shown before.
    form.buildNumberText = suggestion ? QString::number(*suggestion) : QString();
    storeForm(std::move(form));
    // Filled from form_ after it was stored, so the section and the form hold the same values in
    // the same order.
    config_->setOverrides(overridesOf(form_), preset.commandMode == CommandMode::custom);
    config_->setExpanded(configExpanded_);
    // selectedPresetId_ is already set, so this refresh does not take the preset for one changed
    // elsewhere and prepare it again.
    refresh();
    resuggestAfterStoreLookup(project, preset, pubspecBuild, suggestion);
    // Runs before this method's settled(), so that a repeat can put its own version and number
    // into the form while the buttons are still disabled.
    if (then) then();
    settled();
  };
  // A failed read still applies the preset, only without the figures from pubspec.yaml; both ways
  // reach settled() through apply.
  ifStillShown(
      this, state_.projectFiles().readVersion(project.path),
      [apply](PubspecVersion version) { apply(std::move(version)); },
      [apply](const std::string&) { apply(std::nullopt); });
}

void BuildTab::refreshGit(const Project& project, std::function<void()> then,
                          std::function<void()> failed) {
  ifStillShown(
      this, readFolderState(state_, project.path),
      [this, project, then](FolderState folder) {
        // The answers are kept only while their project is shown, but then() runs in either case,
        // because callers settle their count through it.
        if (lastProjectId_ == project.id) {
          git_ = folder.git;
          fvmWarning_ = flutterVersionWarning(project.flutterVersion, folder.fvmVersion);
          refresh();
        }
        then();
      },
      [failed](const std::string&) {
        if (failed) failed();
      });
}

void BuildTab::onGitChanged() {
  const auto& project = state_.selection().selectedProject();
  if (!project) return;
  // The git action may have changed pubspec.yaml, so the preset is prepared again after the git
  // state has been read. This count spans both steps, with selectPreset() adding its own inside,
  // so the buttons do not wake up in between.
  ++preparing_;
  updateBusy();
  refreshGit(
      *project,
      [this] {
        const auto& now = state_.selection().selectedProject();
        const auto preset = currentPreset();
        if (now && preset) {
          selectPreset(*now, *preset, [this] { settled(); });
        } else {
          settled();
        }
      },
      [this] { settled(); });
}

void BuildTab::autoUpdateFlutter(const Project& project) {
  if (!services_.autoApplyFlutterHotfix) return;
  ifStillShown(
      this, services_.autoApplyFlutterHotfix(state_, project),
      [this, project](const std::optional<std::pair<std::string, std::string>>& applied) {
        if (!applied) return;
        hotfixNotice_ = std::make_pair(
            QStringLiteral("Flutter-Hotfix übernommen: .fvmrc steht jetzt auf %1 (vorher %2). fvm "
                           "install ist eingereiht; die Änderung ist noch nicht committet.")
                .arg(qs(applied->first), qs(applied->second)),
            project.id);
        updateBanners();
        // The hotfix rewrote .fvmrc, so git state and version pin are read once more. This reading
        // is not counted in preparing_, hence the empty continuation.
        refreshGit(project, [] {});
      });
}

// ---------------------------------------------------------------- actions

void BuildTab::createPreset() {
  const auto& project = state_.selection().selectedProject();
  if (!project) return;
  // Only the id is kept for the callback, as the selection may have moved on when the editor
  // closes.
  const std::string projectId = project->id;
  showPresetEditor(this, state_, *project,
                   [this, projectId](std::optional<PresetEditorResult> result) {
                     if (!result) return;
                     // Only stores the preset. Preparing it is left to refresh(), which notices a
                     // project's first preset because no id was selected before.
                     client::startLogged(state_.config().upsertPreset(projectId, result->preset),
                                         "Preset speichern");
                   });
}

void BuildTab::editPreset() {
  const auto& project = state_.selection().selectedProject();
  const auto preset = currentPreset();
  if (!project || !preset) return;
  const std::string projectId = project->id;
  showPresetEditor(
      this, state_, *project,
      [this, projectId](std::optional<PresetEditorResult> result) {
        if (!result) return;
        // The edit is put into the project as stored now, not as it was when the dialog opened, so
        // other changes made meanwhile are kept.
        const Project* stored = state_.config().state().config.projectById(projectId);
        if (stored == nullptr) return;
        // A changed id renames the preset: the one with the original id is
        // replaced, never kept beside the new one.
        const Project edited = withEditedPreset(*stored, *result);
        const BuildPreset saved = result->preset;
        // Taken before the store changes the mirror, so the renamed preset
        // does not read as one removed elsewhere.
        selectedPresetId_ = saved.id;
        ifStillShown(this, state_.config().upsertProject(edited), [this, projectId, saved] {
          const Project* now = state_.config().state().config.projectById(projectId);
          if (now == nullptr) return;
          // Set once more: until the save had arrived the new id was unknown to the project, and a
          // refresh() in that time may have fallen back to the first preset.
          selectedPresetId_ = saved.id;
          if (const BuildPreset* preset = now->presetById(saved.id)) selectPreset(*now, *preset);
        });
      },
      *preset);
}

void BuildTab::editProject() {
  const auto& project = state_.selection().selectedProject();
  if (!project || !services_.projectEditor) return;
  services_.projectEditor(this, state_, *project, [this](std::optional<Project> edited) {
    if (edited) client::startLogged(state_.config().upsertProject(*edited), "Projekt speichern");
  });
}

void BuildTab::openToolchainDialog() {
  const auto& project = state_.selection().selectedProject();
  if (project && services_.toolchainDialog) services_.toolchainDialog(this, state_, *project);
}

void BuildTab::cleanProject() {
  const auto& project = state_.selection().selectedProject();
  if (!project || !services_.cleanDialog) return;
  // The dialog may report after this tab is gone; the guarded pointer is null then, where a
  // captured this would dangle.
  QPointer<BuildTab> self(this);
  services_.cleanDialog(this, state_, *project, [self](bool queued) {
    if (self && queued) {
      showToast(self,
                QStringLiteral("Aufräumen eingereiht – Fortschritt im Tab „Warteschlange\"."));
    }
  });
}

void BuildTab::pubUpgrade() {
  const auto& selected = state_.selection().selectedProject();
  if (!selected) return;
  const Project project = *selected;
  client::ProjectDetector detector(state_.api());
  ifStillShown(this, detector.usesFvm(project), [this, project](bool fvm) {
    CommandOutputRequest request;
    request.title = QStringLiteral("pub upgrade · %1").arg(qs(project.name));
    request.command = CommandBuilder::pubUpgradeCommand(fvm);
    request.workingDirectory = project.path;
    request.shellMode = state_.settings().state().shellMode;
    request.extraPath = state_.settings().state().extraPath;
    request.env = project.defaultEnv;
    request.successMessage = QStringLiteral(
        "Abhängigkeiten aktualisiert – pubspec.lock wurde neu geschrieben (nicht committet).");
    QPointer<BuildTab> self(this);
    showCommandOutputDialog(this, state_.api(), std::move(request), [self, project](bool ok) {
      if (!self || !ok) return;
      // The upgrade changed the dependencies, so the old verdict no longer holds. It is dropped
      // first, and the analysis is then forced.
      self->state_.analysis().invalidateProject(project.id);
      client::startLogged(self->state_.analysis().analyze(project, true), "Analyse");
    });
  });
}

void BuildTab::cancelProjectRun() {
  const auto& project = state_.selection().selectedProject();
  if (!project) return;
  std::optional<std::string> runId;
  // The running build comes first. Otherwise the project's first active queue entry is taken, so
  // one press cancels one run and leaves later ones waiting.
  if (auto running = state_.buildQueue().runningFor(project->id)) {
    runId = running->run.id;
  } else {
    for (const QueueEntryInfo& entry : state_.buildQueue().active()) {
      if (entry.run.projectId == project->id) {
        runId = entry.run.id;
        break;
      }
    }
  }
  if (runId) client::startLogged(state_.buildQueue().cancel(*runId), "Build abbrechen");
}

void BuildTab::openLogInConsole() {
  const auto runId = shownRunId();
  if (!runId) return;
  for (const BuildRun& run : state_.runs().state()) {
    // A run without a log file has nothing to open, and the click does nothing.
    if (run.id == *runId && run.logPath) {
      client::startLogged(state_.macActions().openInConsole(*run.logPath), "Konsole öffnen");
      return;
    }
  }
}

void BuildTab::repeatShown() {
  const auto runId = shownRunId();
  if (!runId) return;
  for (const BuildRun& run : state_.runs().state()) {
    if (run.id == *runId) {
      // Takes the same way as a repeat asked for elsewhere: the selection's signal brings the run
      // to applyRepeat(). The auto-start flag is not touched here.
      state_.selection().setRepeatRunRequest(run);
      return;
    }
  }
}

void BuildTab::applyRepeat() {
  auto request = state_.selection().repeatRunRequest();
  // Several calls can be waiting for the same request; the first takes and clears it, and the
  // others end here.
  if (!request) return;
  const BuildRun run = *request;
  state_.selection().setRepeatRunRequest(std::nullopt);
  // The wish to start belongs to this request, also when it cannot be met;
  // left set it would start the next plain repeat.
  const bool autoStart = state_.selection().autoStartRepeat();
  state_.selection().setAutoStartRepeat(false);
  const Project* project = state_.config().state().config.projectById(run.projectId);
  const BuildPreset* preset = project != nullptr ? project->presetById(run.presetId) : nullptr;
  if (project == nullptr || preset == nullptr) {
    showToast(this, QStringLiteral("Projekt oder Preset existiert nicht mehr."));
    return;
  }
  selectedPresetId_ = preset->id;
  // Copies, because the pointers lead into the configuration's state, which may be replaced while
  // selectPreset() reads the version.
  const Project chosenProject = *project;
  const BuildPreset chosenPreset = *preset;
  selectPreset(chosenProject, chosenPreset, [this, run, chosenProject, chosenPreset, autoStart] {
    BuildForm form = form_;
    // These values replace what selectPreset() has just filled in. A run without a version name
    // keeps the one from pubspec.yaml, but a run without a build number empties the field, so that
    // a fresh suggestion is not mistaken for the run's number.
    if (run.versionName) form.versionText = qs(*run.versionName);
    form.buildNumberText = run.buildNumber ? QString::number(*run.buildNumber) : QString();
    storeForm(std::move(form));
    if (autoStart) startBuild(chosenProject, chosenPreset, false, true);
  });
}

}  // namespace anvilo
