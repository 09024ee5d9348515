/*
 * Edits a copy of a preset in a form, checks it while it is being changed and shows the command it
 * would run. Boxes, tables and lists write into draft_ at once; text fields are read only when
 * current() puts the preset together. Changes lead to refresh(), which sets what is visible,
 * validates the preset, enables saving and asks for a new preview. The preview comes back
 * asynchronously, and previewGeneration_ sorts out answers to an older form. Saving only leaves a
 * result_; storing it is up to the caller, with withEditedPreset as the helper.
 */
#include "ui/presets/preset_editor_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>
#include <vector>

#include "client/client_state.h"
#include "client/project_detector.h"
#include "client/text_providers.h"
#include "core/command_builder.h"
#include "core/script_env.h"
#include "core/secret_keys.h"
#include "core/strings.h"
#include "core/text_paths.h"
#include "models/git.h"
#include "ui/common/dialog_result.h"
#include "ui/common/dialog_size.h"
#include "ui/common/feedback.h"
#include "ui/common/form_fields.h"
#include "ui/common/issue_list.h"
#include "ui/common/issue_section.h"
#include "ui/common/literal_text.h"
#include "ui/common/message_banner.h"
#include "ui/common/section_header.h"
#include "ui/common/still_shown.h"
#include "ui/common/toast_host.h"
#include "ui/common/visuals.h"
#include "ui/editors/key_value_table.h"
#include "ui/editors/string_list_editor.h"
#include "ui/files/file_pickers.h"
#include "ui/theme/icons.h"
#include "ui/widgets/segmented_buttons.h"

// Control names: presetEditorDialog, presetName, presetId, presetPlatform,
// modeFlutter, modeCustom, flutterSection, outputType, buildMode, flavor,
// target, targetSuggestions, dartDefineFromFile, pickDartDefineFile,
// exportOptionsRow, exportOptionsPlist, pickExportOptions, customSection,
// scriptInline, scriptRepo, repoScriptRow, scriptPath, scriptSuggestions,
// pickScriptFile, inlineScriptBox, inlineScript, variablesToggle,
// variableChips, variable_<NAME>, dartDefines, env, preStep_<step>,
// artifactGlobs, extraArgsSection, extraArgs, autoIncrement, timeout,
// checksSection, dryRunSection, previewTitle, copyPreview, previewText,
// cancelButton, dryRunButton, saveButton.

namespace anvilo {

namespace {

// Width and height are handed to openAtSize together as the size to open at.
constexpr int kMaxWidth = 940;
constexpr int kMaxHeight = 820;
constexpr int kMaxPreviewHeight = 190;
// Typing coalesces into one preview request after this pause.
constexpr int kPreviewDelayMs = 60;

const std::vector<OutputType> kOutputTypes{OutputType::appbundle, OutputType::apk, OutputType::ipa,
                                           OutputType::web, OutputType::macos};

// Decodes as UTF-8 and by length, so the view needs no terminating zero; text() below is the way
// back.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }
std::string text(const QString& value) { return value.toStdString(); }

// Turns a field into an optional value: "  dev " becomes "dev", and an empty or blank field
// becomes nullopt, so that no empty string is stored as if it were a value.
std::optional<std::string> nullIfEmpty(const QString& value) {
  std::string trimmed(trim(text(value)));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// The equal stretch gives the widgets the same share of the width, whatever their own size hints.
QWidget* row(std::initializer_list<QWidget*> widgets) {
  auto* box = new QWidget;
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  for (QWidget* widget : widgets) layout->addWidget(widget, 1);
  return box;
}

// Id and name start empty so that the form shows placeholders and not values the user would have
// to delete; current() derives an id if none is typed.
BuildPreset newPreset() {
  BuildPreset preset;
  preset.id.clear();
  preset.name.clear();
  preset.platform = BuildPlatform::android;
  preset.commandMode = CommandMode::flutter;
  preset.outputType = OutputType::appbundle;
  preset.buildMode = BuildModeOption::release;
  preset.preSteps = {PreStep::pubGet};
  return preset;
}

// The repository state the preview of an inline script pretends.
GitContext exampleGit() {
  // These values are fixed, so they go into the preview's key without ever making two equal forms
  // look different.
  GitContext git;
  git.branch = "main";
  git.commit = "a1b2c3d";
  git.isRepository = true;
  return git;
}

// Two-part switch of joined buttons; the group numbers them from 0.
QButtonGroup* segmented(const Theme& theme, QHBoxLayout* layout,
                        std::vector<SegmentedButtons::Segment> parts) {
  // The ids follow the order of `parts`, and the callers rely on it: they take id 1 for the second
  // choice.
  auto* segments = new SegmentedButtons(theme, std::move(parts));
  layout->addWidget(segments);
  layout->addStretch(1);
  return segments->group();
}

}  // namespace

const std::vector<ScriptVariable>& scriptVariables() {
  // Built on the first call and shared afterwards, so the returned reference stays valid. The list
  // order is the order of the chips in the form. AV_DART_DEFINE_<KEY> stands for a family of
  // names, and its chip inserts it with <KEY> as written.
  static const std::vector<ScriptVariable> variables{
      {"AV_PROJECT_ID", "Projekt-ID"},
      {"AV_PROJECT_NAME", "Anzeigename des Projekts"},
      {"AV_PROJECT_PATH", "Absoluter Projektpfad"},
      {"AV_PRESET_ID", "Preset-ID"},
      {"AV_PLATFORM", "android | ios | web | macos | other"},
      {"AV_BUILD_MODE", "release | profile | debug"},
      {"AV_FLAVOR", "Flavor, ggf. leer"},
      {"AV_TARGET", "Entry-Point, ggf. leer"},
      {"AV_BUILD_NAME", "Version aus dem Build-Dialog"},
      {"AV_BUILD_NUMBER", "Build-Nummer aus dem Build-Dialog"},
      {"AV_RUN_ID", "ID dieses Laufs"},
      {"AV_TMP_DIR", "Leeres, laufspezifisches Temp-Verzeichnis"},
      {"AV_ARTIFACT_DIR", "Zielordner im Sammelordner (existiert bereits)"},
      {"AV_GIT_BRANCH", "Aktueller Branch"},
      {"AV_GIT_COMMIT", "Kurzer Commit-Hash"},
      {"AV_DART_DEFINE_<KEY>", "Jeder Dart-Define einzeln"},
      {"AV_DART_DEFINE_ARGS", "Alle Dart-Defines als --dart-define=…-Kette"},
      {"AV_FLUTTER", "fvm flutter bzw. flutter"},
      {"AV_DART", "fvm dart bzw. dart"},
  };
  return variables;
}

std::vector<BuildPreset> withEditedPreset(std::vector<BuildPreset> presets,
                                          const PresetEditorResult& result) {
  // An edited preset is looked up by the id it had when the dialog opened. If "apk" was changed to
  // "apk-dev", the entry "apk" is replaced in place, and the order of the presets stays. A new
  // preset goes by its own id; when nothing matches, also because the original has gone meanwhile,
  // it is appended.
  const std::string& key = result.originalId ? *result.originalId : result.preset.id;
  auto found = std::find_if(presets.begin(), presets.end(),
                            [&](const BuildPreset& preset) { return preset.id == key; });
  if (found != presets.end()) {
    *found = result.preset;
  } else {
    presets.push_back(result.preset);
  }
  return presets;
}

Project withEditedPreset(Project project, const PresetEditorResult& result) {
  project.presets = withEditedPreset(std::move(project.presets), result);
  return project;
}

// Works on its own copies of project and preset, so cancelling needs no undo. The parts are built
// from top to bottom with draft_ as their source, which is why draft_ and useRepoScript_ are set
// before the first build method runs.
PresetEditorDialog::PresetEditorDialog(client::ClientState& state, const Theme& theme,
                                       Project project, std::optional<BuildPreset> preset,
                                       QWidget* parent)
    : QDialog(parent),
      state_(state),
      theme_(theme),
      project_(std::move(project)),
      validation_(state.api()) {
  setObjectName(QStringLiteral("presetEditorDialog"));
  setWindowModality(Qt::WindowModal);
  setWindowTitle(preset ? QStringLiteral("Preset bearbeiten") : QStringLiteral("Neues Preset"));
  openAtSize(*this, QSize(kMaxWidth, kMaxHeight));
  // Empty for a new preset. It keeps the stored id while the id field is edited, so that refresh
  // and withEditedPreset still find the preset's own entry.
  if (preset) originalId_ = preset->id;
  draft_ = preset ? *preset : newPreset();
  // A stored but empty path counts as no path, so such a preset opens with the inline script.
  useRepoScript_ = draft_.customScriptPath && !draft_.customScriptPath->empty();

  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->addWidget(buildHeader());
  column->addWidget(buildFlutterSection());
  column->addWidget(buildCustomSection());

  column->addWidget(new SectionHeader(
      theme_, QStringLiteral("Dart-Defines"),
      QStringLiteral("Compile-Time-Konstanten in der App (String.fromEnvironment).")));
  dartDefines_ = new KeyValueTable(
      theme_, KeyValueTable::entriesOf(draft_.dartDefines),
      [this](const KeyValueTable::Entries& entries) {
        // The map is replaced as a whole, so a row removed from the table also leaves the draft.
        // The env table below works the same way.
        draft_.dartDefines = KeyValueTable::mapOf(entries);
        refresh();
      },
      KeyValueTable::entriesOf(project_.defaultDartDefines));
  dartDefines_->setObjectName(QStringLiteral("dartDefines"));
  column->addWidget(dartDefines_);

  column->addWidget(
      new SectionHeader(theme_, QStringLiteral("Env"),
                        QStringLiteral("Prozess-Umgebung für die Toolchain (JAVA_HOME, "
                                       "DEVELOPER_DIR …). Landet nicht in der App.")));
  env_ = new KeyValueTable(
      theme_, KeyValueTable::entriesOf(draft_.env),
      [this](const KeyValueTable::Entries& entries) {
        draft_.env = KeyValueTable::mapOf(entries);
        refresh();
      },
      KeyValueTable::entriesOf(project_.defaultEnv));
  env_->setObjectName(QStringLiteral("env"));
  column->addWidget(env_);

  column->addWidget(buildPreStepSection());

  column->addWidget(new SectionHeader(
      theme_, QStringLiteral("artifactGlobs"),
      QStringLiteral("Muster relativ zum Projekt, z.B. build/app/outputs/**/*.aab")));
  artifactGlobs_ = new StringListEditor(
      theme_, draft_.artifactGlobs,
      [this](const StringListEditor::Items& items) {
        draft_.artifactGlobs = items;
        refresh();
      },
      QStringLiteral("Muster"), QStringLiteral("build/**/*.aab"));
  artifactGlobs_->setObjectName(QStringLiteral("artifactGlobs"));
  column->addWidget(artifactGlobs_);

  // The section is a widget of its own so that refresh can hide header and list together for a
  // custom script. Dart-Defines, Env, Pre-Steps and artifactGlobs stay visible in both modes.
  extraArgsSection_ = new QWidget;
  extraArgsSection_->setObjectName(QStringLiteral("extraArgsSection"));
  auto* extraColumn = new QVBoxLayout(extraArgsSection_);
  extraColumn->setContentsMargins(0, 0, 0, 0);
  extraColumn->addWidget(new SectionHeader(theme_, QStringLiteral("Extra-Args")));
  auto* extraArgs = new StringListEditor(
      theme_, draft_.extraArgs,
      [this](const StringListEditor::Items& items) {
        draft_.extraArgs = items;
        refresh();
      },
      QStringLiteral("Argument"), QStringLiteral("--obfuscate"));
  extraArgs->setObjectName(QStringLiteral("extraArgs"));
  extraColumn->addWidget(extraArgs);
  column->addWidget(extraArgsSection_);

  column->addWidget(buildOtherSection());

  checks_ = new IssueSection(theme_, QStringLiteral("Prüfung"), QStringLiteral("checksList"));
  checks_->setObjectName(QStringLiteral("checksSection"));
  column->addWidget(checks_);

  // Filled by dryRun alone, whereas checks_ is renewed by refresh. It therefore keeps the findings
  // of the last dry run while the form is edited further.
  dryRunSection_ =
      new IssueSection(theme_, QStringLiteral("Trockenlauf"), QStringLiteral("dryRunList"));
  dryRunSection_->setObjectName(QStringLiteral("dryRunSection"));
  column->addWidget(dryRunSection_);
  column->addStretch(1);

  auto* layout = new QVBoxLayout(this);
  // Only the form scrolls; preview and buttons lie outside the scroll area and stay in view.
  layout->addWidget(formScrollArea(body), 1);
  layout->addWidget(formDivider());
  layout->addWidget(buildPreview());
  layout->addWidget(formDivider());
  // Has to come after all other parts: it sets save_, and from then on refresh no longer returns
  // early but touches the widgets of all sections, the preview included.
  QWidget* buttons = buildButtons();
  layout->addWidget(buttons);

  // The dry run's verdict shows over the dialog, above its buttons.
  (new ToastHost(this))->keepClearOf(buttons);

  // An answer about a file can change the findings.
  connect(&validation_, &client::EditorValidation::changed, this, [this] { refresh(); });
  // The first real pass: earlier calls came to nothing while save_ was null. It sets the
  // visibility of the sections, the first findings and the first preview.
  refresh();
  loadProjectHints();
}

PresetEditorDialog::~PresetEditorDialog() = default;

// The callback stores nothing in draft_; it only starts a refresh, in which current() reads the
// text. A field added with this helper therefore also needs its line in current(), or its input is
// lost.
QLineEdit* PresetEditorDialog::textField(const char* name, const std::optional<std::string>& value,
                                         bool monospace) {
  return formTextField(name, value, monospace, this, [this] { refresh(); });
}

// Makes a button that stays hidden until loadProjectHints has found something to put into its
// menu.
QToolButton* PresetEditorDialog::suggestionButton(const char* name, const QString& tooltip,
                                                  QLineEdit* field) {
  auto* button = new QToolButton;
  button->setObjectName(QString::fromLatin1(name));
  button->setToolTip(tooltip);
  button->setIcon(icon("arrow_drop_down", theme_.colors().onSurface, 20));
  button->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(button);
  menu->setObjectName(QString::fromLatin1(name) + QStringLiteral("Menu"));
  // Takes the action's data and not its text, because the visible text has gone through
  // literalLabel and may differ from the path. With the field as receiver the connection ends when
  // the field does.
  connect(menu, &QMenu::triggered, field,
          [field](QAction* action) { field->setText(action->data().toString()); });
  button->setMenu(menu);
  button->hide();
  return button;
}

QPushButton* PresetEditorDialog::pickFileButton(const char* name, QLineEdit* field) {
  auto* button = new QPushButton(QStringLiteral("Datei …"));
  button->setObjectName(QString::fromLatin1(name));
  button->setProperty(kVariantProperty, QStringLiteral("outlined"));
  connect(button, &QPushButton::clicked, this, [this, field] { pickRelativeFile(field); });
  return button;
}

QWidget* PresetEditorDialog::buildHeader() {
  auto* header = new QWidget;
  auto* column = new QVBoxLayout(header);
  column->setContentsMargins(0, 0, 0, 0);

  name_ = textField("presetName", draft_.name, false);
  id_ = textField("presetId", draft_.id);
  platform_ = new QComboBox;
  platform_->setObjectName(QStringLiteral("presetPlatform"));
  for (BuildPlatform platform : enumValues<BuildPlatform>()) {
    // Each entry carries its enum value as data. Handlers and preselection go through that data,
    // so the order of the entries need not match the enum's numbers.
    platform_->addItem(qs(label(platform)), static_cast<int>(platform));
  }
  platform_->setCurrentIndex(platform_->findData(static_cast<int>(draft_.platform)));
  // `activated` reports only a choice by the user, so the preselection above does not write into
  // the draft.
  connect(platform_, &QComboBox::activated, this, [this](int index) {
    draft_.platform = static_cast<BuildPlatform>(platform_->itemData(index).toInt());
    refresh();
  });
  auto* fields = new QHBoxLayout;
  fields->addWidget(labeledField(QStringLiteral("Preset-Name"), name_), 2);
  fields->addWidget(labeledField(QStringLiteral("ID"), id_), 2);
  fields->addWidget(labeledField(QStringLiteral("Plattform"), platform_), 1);
  column->addLayout(fields);

  auto* modeRow = new QHBoxLayout;
  modes_ = segmented(theme_, modeRow,
                     {{"modeFlutter", QStringLiteral("Flutter-Befehl"), "terminal"},
                      {"modeCustom", QStringLiteral("Eigenes Script"), "code"}});
  // setChecked does not emit idClicked, so showing the stored mode does not count as a change.
  modes_->button(draft_.commandMode == CommandMode::custom ? 1 : 0)->setChecked(true);
  // Only the mode changes here. What was entered for the other mode stays in its fields and in the
  // preset that current() returns, so switching back and forth loses nothing.
  connect(modes_, &QButtonGroup::idClicked, this, [this](int id) {
    draft_.commandMode = id == 1 ? CommandMode::custom : CommandMode::flutter;
    refresh();
  });
  column->addLayout(modeRow);
  return header;
}

// Builds the fields of the Flutter mode in one widget, which refresh shows or hides as a whole.
QWidget* PresetEditorDialog::buildFlutterSection() {
  flutterSection_ = new QWidget;
  flutterSection_->setObjectName(QStringLiteral("flutterSection"));
  auto* column = new QVBoxLayout(flutterSection_);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(new SectionHeader(theme_, QStringLiteral("Flutter-Befehl")));

  outputType_ = new QComboBox;
  outputType_->setObjectName(QStringLiteral("outputType"));
  for (OutputType type : kOutputTypes)
    outputType_->addItem(qs(label(type)), static_cast<int>(type));
  // A stored "custom" type is no choice here: nothing is selected and the
  // checks report it until a type is chosen.
  outputType_->setCurrentIndex(outputType_->findData(static_cast<int>(draft_.outputType)));
  connect(outputType_, &QComboBox::activated, this, [this](int index) {
    draft_.outputType = static_cast<OutputType>(outputType_->itemData(index).toInt());
    refresh();
  });
  buildMode_ = new QComboBox;
  buildMode_->setObjectName(QStringLiteral("buildMode"));
  for (BuildModeOption mode : enumValues<BuildModeOption>()) {
    buildMode_->addItem(qs(label(mode)), static_cast<int>(mode));
  }
  buildMode_->setCurrentIndex(buildMode_->findData(static_cast<int>(draft_.buildMode)));
  connect(buildMode_, &QComboBox::activated, this, [this](int index) {
    draft_.buildMode = static_cast<BuildModeOption>(buildMode_->itemData(index).toInt());
    refresh();
  });
  // An empty field means no flavor: current() turns it into nullopt. Target and the two file
  // fields follow the same rule.
  flavor_ = textField("flavor", draft_.flavor);
  flavor_->setPlaceholderText(QStringLiteral("leer = ohne --flavor"));
  column->addWidget(row({labeledField(QStringLiteral("Output-Typ"), outputType_),
                         labeledField(QStringLiteral("Build-Mode"), buildMode_),
                         labeledField(QStringLiteral("Flavor"), flavor_)}));

  target_ = textField("target", draft_.target);
  target_->setPlaceholderText(QStringLiteral("lib/main.dart"));
  targetSuggestions_ =
      suggestionButton("targetSuggestions", QStringLiteral("Gefundene Entry-Points"), target_);
  auto* targetRow = new QHBoxLayout;
  targetRow->addWidget(labeledField(QStringLiteral("Target (-t)"), target_), 1);
  targetRow->addWidget(targetSuggestions_, 0, Qt::AlignBottom);
  column->addLayout(targetRow);

  dartDefineFile_ = textField("dartDefineFromFile", draft_.dartDefineFromFile);
  auto* defineFileRow = new QHBoxLayout;
  defineFileRow->addWidget(
      labeledField(
          QStringLiteral("--dart-define-from-file"), dartDefineFile_,
          formNote(QStringLiteral("Empfohlener Weg für Secrets – die App liest die Datei nie, sie "
                                  "reicht nur den Pfad weiter."))),
      1);
  defineFileRow->addWidget(pickFileButton("pickDartDefineFile", dartDefineFile_), 0,
                           Qt::AlignVCenter);
  column->addLayout(defineFileRow);

  // A container of its own because refresh shows this row for the output type ipa only. A path
  // typed before the type was changed stays in the preset even while the row is hidden.
  exportOptionsRow_ = new QWidget;
  exportOptionsRow_->setObjectName(QStringLiteral("exportOptionsRow"));
  auto* plistRow = new QHBoxLayout(exportOptionsRow_);
  plistRow->setContentsMargins(0, 0, 0, 0);
  exportOptions_ = textField("exportOptionsPlist", draft_.exportOptionsPlist);
  exportOptions_->setPlaceholderText(QStringLiteral("ios/ExportOptions.plist"));
  plistRow->addWidget(labeledField(QStringLiteral("--export-options-plist"), exportOptions_), 1);
  plistRow->addWidget(pickFileButton("pickExportOptions", exportOptions_), 0, Qt::AlignBottom);
  column->addWidget(exportOptionsRow_);
  return flutterSection_;
}

// Builds both script sources, the path row and the inline editor. refresh shows the one chosen by
// useRepoScript_, so the other keeps its text.
QWidget* PresetEditorDialog::buildCustomSection() {
  customSection_ = new QWidget;
  customSection_->setObjectName(QStringLiteral("customSection"));
  auto* column = new QVBoxLayout(customSection_);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(new SectionHeader(theme_, QStringLiteral("Eigenes Script")));
  column->addWidget(new MessageBanner(
      theme_,
      QStringLiteral("Das Script läuft ohne Sandbox mit den vollen Rechten des angemeldeten "
                     "Benutzers. Die Preset-Konfiguration ist damit ausführbarer Code – relevant, "
                     "wenn Konfigurationen geteilt werden."),
      IssueSeverity::warning));

  auto* sourceRow = new QHBoxLayout;
  scriptSources_ = segmented(theme_, sourceRow,
                             {{"scriptInline", QStringLiteral("Inline")},
                              {"scriptRepo", QStringLiteral("Datei im Repo")}});
  scriptSources_->button(useRepoScript_ ? 1 : 0)->setChecked(true);
  connect(scriptSources_, &QButtonGroup::idClicked, this,
          [this](int id) { setUseRepoScript(id == 1); });
  column->addLayout(sourceRow);

  repoScriptRow_ = new QWidget;
  repoScriptRow_->setObjectName(QStringLiteral("repoScriptRow"));
  auto* repoRow = new QHBoxLayout(repoScriptRow_);
  repoRow->setContentsMargins(0, 0, 0, 0);
  // Read by current() only while a repository script is chosen; loadProjectHints fills the
  // suggestions beside it.
  scriptPath_ = textField("scriptPath", draft_.customScriptPath);
  scriptPath_->setPlaceholderText(QStringLiteral("tools/build_android.sh"));
  scriptSuggestions_ =
      suggestionButton("scriptSuggestions", QStringLiteral("Gefundene Scripts"), scriptPath_);
  repoRow->addWidget(labeledField(QStringLiteral("Script-Pfad (relativ zum Projekt)"), scriptPath_),
                     1);
  repoRow->addWidget(scriptSuggestions_, 0, Qt::AlignBottom);
  repoRow->addWidget(pickFileButton("pickScriptFile", scriptPath_), 0, Qt::AlignBottom);
  column->addWidget(repoScriptRow_);

  inlineScriptBox_ = new QWidget;
  inlineScriptBox_->setObjectName(QStringLiteral("inlineScriptBox"));
  auto* inlineColumn = new QVBoxLayout(inlineScriptBox_);
  inlineColumn->setContentsMargins(0, 0, 0, 0);
  inlineScript_ = new QPlainTextEdit(qs(draft_.customCommand.value_or("")));
  inlineScript_->setObjectName(QStringLiteral("inlineScript"));
  inlineScript_->setFont(Theme::monospaceFont());
  inlineScript_->setLineWrapMode(QPlainTextEdit::NoWrap);
  const int lineHeight = QFontMetrics(inlineScript_->font()).lineSpacing();
  // Keeps the editor between 8 and 18 lines high, plus 12 px: with a line spacing of 16 px that is
  // 140 to 300 px.
  inlineScript_->setMinimumHeight(lineHeight * 8 + 12);
  inlineScript_->setMaximumHeight(lineHeight * 18 + 12);
  // textChanged also fires for text set by code, so insertVariable needs no refresh of its own.
  connect(inlineScript_, &QPlainTextEdit::textChanged, this, [this] { refresh(); });
  inlineColumn->addWidget(labeledField(
      QStringLiteral("Shell-Script"), inlineScript_,
      formNote(QStringLiteral("Empfehlung: mit \"set -euo pipefail\" beginnen, sonst maskieren "
                              "Folgezeilen einen Fehler."))));
  column->addWidget(inlineScriptBox_);
  column->addWidget(buildVariableReference());
  return customSection_;
}

QWidget* PresetEditorDialog::buildVariableReference() {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  auto* toggle = new QToolButton;
  toggle->setObjectName(QStringLiteral("variablesToggle"));
  toggle->setText(QStringLiteral("Verfügbare Variablen"));
  toggle->setCheckable(true);
  toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  toggle->setArrowType(Qt::RightArrow);
  column->addWidget(toggle);
  column->addWidget(
      formNote(QStringLiteral("Als $AV_… im Script oder als {{AV_…}}-Platzhalter. Ergebnisse mit "
                              "ANVILO_ARTIFACT=<pfad> melden – das ist der zuverlässigste Weg zur "
                              "Artefakt-Erkennung.")));

  variableChips_ = new QWidget;
  variableChips_->setObjectName(QStringLiteral("variableChips"));
  auto* grid = new QGridLayout(variableChips_);
  grid->setContentsMargins(0, 0, 0, 0);
  QFont chipFont = Theme::monospaceFont();
  chipFont.setPointSize(11);
  constexpr int kChipsPerRow = 3;
  int index = 0;
  for (const ScriptVariable& variable : scriptVariables()) {
    const QString name = QString::fromUtf8(variable.name);
    auto* chip = new QPushButton(name);
    chip->setObjectName(QStringLiteral("variable_") + name);
    chip->setFont(chipFont);
    chip->setToolTip(QString::fromUtf8(variable.description));
    chip->setProperty(kVariantProperty, QStringLiteral("outlined"));
    // The name is captured by value, since it is a local of the loop and the click comes much
    // later.
    connect(chip, &QPushButton::clicked, this, [this, name] { insertVariable(name); });
    // Collected so that refresh can disable the chips while a repository script is chosen; there
    // is no inline text to insert into then.
    variableButtons_ << chip;
    // Fills the grid row by row: index 4 goes to row 1, column 1. The 19 variables take seven
    // rows, the last with a single chip.
    grid->addWidget(chip, index / kChipsPerRow, index % kChipsPerRow);
    ++index;
  }
  variableChips_->hide();
  connect(toggle, &QToolButton::toggled, this, [this, toggle](bool open) {
    toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    variableChips_->setVisible(open);
  });
  column->addWidget(variableChips_);
  return box;
}

QWidget* PresetEditorDialog::buildPreStepSection() {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(new SectionHeader(theme_, QStringLiteral("Pre-Steps")));
  auto* steps = new QHBoxLayout;
  for (PreStep step : orderedPreSteps()) {
    auto* check = new QCheckBox(qs(label(step)));
    check->setObjectName(QStringLiteral("preStep_") + qs(wire(step)));
    // Set before the connection below is made: `toggled` also fires for changes by code, and the
    // stored ticks would otherwise run through togglePreStep while the form is being built.
    check->setChecked(std::find(draft_.preSteps.begin(), draft_.preSteps.end(), step) !=
                      draft_.preSteps.end());
    connect(check, &QCheckBox::toggled, this,
            [this, step](bool ticked) { togglePreStep(step, ticked); });
    if (step == PreStep::clean) {
      // The note sits under its box; the row's boxes stay on one line.
      auto* withNote = new QWidget;
      auto* stacked = new QVBoxLayout(withNote);
      stacked->setContentsMargins(0, 0, 0, 0);
      stacked->setSpacing(0);
      stacked->addWidget(check);
      stacked->addWidget(formNote(QStringLiteral("kostet Minuten")));
      steps->addWidget(withNote, 0, Qt::AlignTop);
    } else {
      steps->addWidget(check, 0, Qt::AlignTop);
    }
  }
  steps->addStretch(1);
  column->addLayout(steps);
  return box;
}

QWidget* PresetEditorDialog::buildOtherSection() {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(new SectionHeader(theme_, QStringLiteral("Sonstiges")));
  autoIncrement_ = new QCheckBox(QStringLiteral("Build-Nummer automatisch hochzählen"));
  autoIncrement_->setObjectName(QStringLiteral("autoIncrement"));
  // Set before connecting, as with the pre-steps, so the stored value does not come back as a
  // change.
  autoIncrement_->setChecked(draft_.autoIncrementBuildNumber);
  connect(autoIncrement_, &QCheckBox::toggled, this, [this](bool ticked) {
    draft_.autoIncrementBuildNumber = ticked;
    refresh();
  });
  auto* incrementBox = new QWidget;
  auto* incrementColumn = new QVBoxLayout(incrementBox);
  incrementColumn->setContentsMargins(0, 0, 0, 0);
  incrementColumn->addWidget(autoIncrement_);
  incrementColumn->addWidget(formNote(QStringLiteral(
      "Gegenüber dem letzten erfolgreichen Build dieses Presets, nicht gegenüber pubspec.yaml.")));
  incrementColumn->addStretch(1);

  // Shown as plain text, with an empty field for no timeout; current() parses it back into a
  // number.
  timeout_ = textField("timeout",
                       draft_.timeoutMinutes
                           ? std::optional<std::string>(std::to_string(*draft_.timeoutMinutes))
                           : std::nullopt,
                       false);
  column->addWidget(
      row({incrementBox, labeledField(QStringLiteral("Timeout (Minuten)"), timeout_,
                                      formNote(QStringLiteral("Leer = kein Timeout")))}));
  return box;
}

QWidget* PresetEditorDialog::buildPreview() {
  auto* box = new QWidget;
  // Caps title and text together, so a long script scrolls inside the preview and does not take
  // room from the form.
  box->setMaximumHeight(kMaxPreviewHeight);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  auto* titleRow = new QHBoxLayout;
  previewTitle_ = new QLabel;
  previewTitle_->setObjectName(QStringLiteral("previewTitle"));
  previewTitle_->setProperty(kRoleProperty, QStringLiteral("titleSmall"));
  auto* copy = new QToolButton;
  copy->setObjectName(QStringLiteral("copyPreview"));
  copy->setToolTip(QStringLiteral("Kopieren"));
  copy->setIcon(icon("content_copy", theme_.colors().onSurface, 18));
  // Copies the text as shown, so values masked in the preview are masked in the clipboard too.
  // preview_ is read at the click and may therefore be created further down.
  connect(copy, &QToolButton::clicked, this, [this] {
    copyWithToast(this, preview_->toPlainText(), QStringLiteral("In die Zwischenablage kopiert"));
  });
  titleRow->addWidget(previewTitle_, 1);
  titleRow->addWidget(copy);
  column->addLayout(titleRow);
  preview_ = new QPlainTextEdit;
  preview_->setObjectName(QStringLiteral("previewText"));
  preview_->setReadOnly(true);
  preview_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  preview_->setFont(Theme::monospaceFont());
  preview_->setLineWrapMode(QPlainTextEdit::NoWrap);
  preview_->setMinimumHeight(QFontMetrics(preview_->font()).lineSpacing() * 4);
  column->addWidget(preview_, 1);
  return box;
}

QWidget* PresetEditorDialog::buildButtons() {
  auto* cancel = formButton(QStringLiteral("Abbrechen"), "cancelButton", "text");
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* dry = formButton(QStringLiteral("Trockenlauf"), "dryRunButton", "outlined");
  dry->setIcon(icon("checklist", theme_.colors().onSurface, 18));
  // Stays enabled when there are blocking findings, unlike saving: listing them is what the dry
  // run is for.
  connect(dry, &QPushButton::clicked, this, [this] { dryRun(); });
  save_ = formButton(QStringLiteral("Speichern"), "saveButton", "filled");
  connect(save_, &QPushButton::clicked, this, [this] { save(); });
  return formButtonRow({cancel, dry}, save_);
}

BuildPreset PresetEditorDialog::current() const {
  // Starts from draft_, which already holds what boxes, tables and lists have written, and lays
  // the text fields over it. Changes nothing, so validation, preview, dry run and saving can each
  // call it and see the same preset.
  BuildPreset preset = draft_;
  const std::string name(trim(text(name_->text())));
  const std::string id(trim(text(id_->text())));
  // A typed id wins. Without one the id is made from the name, and from "preset" when the name is
  // blank as well. refresh shows the same derived id as the placeholder of the id field, so both
  // places must keep the same rule.
  preset.id = !id.empty() ? id : slugify(name.empty() ? std::string("preset") : name);
  preset.name = name;
  preset.flavor = nullIfEmpty(flavor_->text());
  preset.target = nullIfEmpty(target_->text());
  preset.dartDefineFromFile = nullIfEmpty(dartDefineFile_->text());
  preset.exportOptionsPlist = nullIfEmpty(exportOptions_->text());
  preset.customCommand = nullIfEmpty(inlineScript_->toPlainText());
  // For an inline script the value in draft_ stands, which setUseRepoScript has cleared on the
  // change to inline.
  if (useRepoScript_) preset.customScriptPath = nullIfEmpty(scriptPath_->text());
  bool number = false;
  // "45" or " 45 " gives 45. An empty field, text such as "abc" or "1.5", or a number too large
  // for the type leaves `number` false, and the preset has no timeout.
  const qlonglong minutes =
      QString::fromStdString(std::string(trim(text(timeout_->text())))).toLongLong(&number, 10);
  preset.timeoutMinutes = number ? std::optional<int64_t>(minutes) : std::nullopt;
  return preset;
}

// Run id, version, build number and settings are fixed examples, so the preview depends on the
// form, the project and the artifact root alone. An unchanged form therefore gives an equal
// request, which requestPreview uses to skip it.
BuildRequest PresetEditorDialog::previewRequest() const {
  BuildRequest request =
      BuildRequest::forPreset({.runId = "vorschau",
                               .project = project_,
                               .preset = current(),
                               .settings = AppSettings{},
                               .buildName = "1.0.0",
                               .buildNumber = 1,
                               .artifactRoot = state_.config().state().config.artifactRoot});
  // The preview shows the build command alone.
  request.preSteps.clear();
  return request;
}

QString PresetEditorDialog::previewText() const { return preview_->toPlainText(); }

void PresetEditorDialog::setUseRepoScript(bool useRepoScript) {
  useRepoScript_ = useRepoScript;
  // Without this the saved preset would still carry a path and open as a repository script next
  // time. The text in scriptPath_ is kept, so switching back brings the path in again through
  // current().
  if (!useRepoScript) draft_.customScriptPath.reset();
  refresh();
}

// Keeps the list free of duplicates and in the order of sortedPreSteps, whatever the order of the
// ticks. Unticking removes all occurrences, also those of a stored list that named a step twice.
void PresetEditorDialog::togglePreStep(PreStep step, bool ticked) {
  std::vector<PreStep> steps = draft_.preSteps;
  auto found = std::find(steps.begin(), steps.end(), step);
  if (ticked && found == steps.end()) steps.push_back(step);
  if (!ticked) std::erase(steps, step);
  draft_.preSteps = sortedPreSteps(std::move(steps));
  refresh();
}

void PresetEditorDialog::insertVariable(const QString& name) {
  if (useRepoScript_) return;
  const QString inserted = QStringLiteral("$") + name;
  QTextCursor cursor = inlineScript_->textCursor();
  if (cursor.isNull() || cursor.position() < 0) {
    inlineScript_->setPlainText(inlineScript_->toPlainText() + inserted);
    return;
  }
  // Inserts at the cursor and replaces a selection if there is one. The cursor is then set back
  // into the editor so that typing goes on behind the inserted name.
  cursor.insertText(inserted);
  inlineScript_->setTextCursor(cursor);
}

void PresetEditorDialog::pickRelativeFile(QLineEdit* field) {
  // The folder is expanded and cleaned first, because the chosen path is compared with it as text:
  // a "~" or a doubled slash would keep a file inside the project from being recognised.
  const QString folder =
      QDir::cleanPath(QString::fromStdString(expandTilde(project_.path, state_.homeDirectory())));
  // The choice arrives later, when the field may have been deleted; the pointer is then null and
  // the answer is dropped.
  QPointer<QLineEdit> target(field);
  pickAnviloFile(
      this, QStringLiteral("Datei im Projekt wählen"),
      [target, folder](std::optional<QString> chosen) {
        if (!chosen || !target) return;
        const QString path = QDir::cleanPath(*chosen);
        // The closing slash makes the comparison stop at a folder name: for "/p/app" a file in
        // "/p/app2" is not taken as inside. A folder that already ends in a slash, such as the
        // root, gets no second one.
        const QString prefix =
            folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
        // With the folder "/p/app", "/p/app/tools/b.sh" becomes "tools/b.sh"; a file outside the
        // project keeps its full path.
        target->setText(path.startsWith(prefix) ? path.mid(prefix.size()) : path);
      },
      {}, folder);
}

void PresetEditorDialog::loadProjectHints() {
  // The coroutine captures nothing and takes its input as parameters. Captures would live in the
  // lambda object, which is gone when this function returns, while the path parameter is copied
  // into the coroutine's own frame and survives each co_await.
  auto hints = [](ApiClient& api, std::string path)
      -> QCoro::Task<std::pair<std::vector<std::string>, std::vector<std::string>>> {
    client::ProjectDetector detector(api);
    std::vector<std::string> entryPoints = co_await detector.detectEntryPoints(path);
    std::vector<std::string> scripts = co_await detector.detectBuildScripts(path);
    co_return std::pair{std::move(entryPoints), std::move(scripts)};
  };
  ifStillShown(this, hints(state_.api(), project_.path), [this](auto found) {
    entryPoints_ = std::move(found.first);
    buildScripts_ = std::move(found.second);
    const auto fill = [](QToolButton* button, const std::vector<std::string>& items) {
      // Cleared first, so filling a menu replaces its entries and does not add to them.
      button->menu()->clear();
      for (const std::string& item : items) {
        button->menu()->addAction(literalLabel(qs(item)))->setData(qs(item));
      }
      // With nothing found the button stays hidden, as an empty menu would open to nothing.
      button->setVisible(!items.empty());
    };
    fill(targetSuggestions_, entryPoints_);
    fill(scriptSuggestions_, buildScripts_);
  });
}

// Checks the preset as the form shows it now, saved or not. The findings go into their own section
// and into the toast; save() does not look at them.
void PresetEditorDialog::dryRun() {
  dryRunIssues_ = validation_.dryRun(current(), project_.path);
  dryRunSection_->setIssues(dryRunIssues_);
  showToast(this, hasError(dryRunIssues_)
                      ? QStringLiteral("Trockenlauf: Es gibt Blocker – nichts wurde ausgeführt.")
                      : QStringLiteral("Trockenlauf ohne Blocker – nichts wurde ausgeführt."));
}

void PresetEditorDialog::save() {
  // Brings findings_ up to the present form before they decide. With an error among them the
  // dialog stays open and result_ is not set.
  refresh();
  if (hasError(findings_)) return;
  // Must be set before accept(), which closes the dialog and reports it as finished; whoever reads
  // the result does so after that.
  result_ = PresetEditorResult{current(), originalId_};
  accept();
}

// The single place that makes the widgets follow the draft. It derives everything from the present
// state and takes no hint of what changed, so any handler may call it, and calling it twice does
// no harm.
void PresetEditorDialog::refresh() {
  if (save_ == nullptr) return;  // still being built
  const bool custom = draft_.commandMode == CommandMode::custom;
  flutterSection_->setVisible(!custom);
  customSection_->setVisible(custom);
  extraArgsSection_->setVisible(!custom);
  exportOptionsRow_->setVisible(draft_.outputType == OutputType::ipa);
  repoScriptRow_->setVisible(useRepoScript_);
  inlineScriptBox_->setVisible(!useRepoScript_);
  for (QPushButton* chip : variableButtons_) chip->setEnabled(!useRepoScript_);
  const std::string typedName(trim(text(name_->text())));
  id_->setPlaceholderText(qs(slugify(typedName.empty() ? std::string("preset") : typedName)));
  previewTitle_->setText(custom ? QStringLiteral("Script (aufgelöst)")
                                : QStringLiteral("Kommandozeile"));

  std::vector<BuildPreset> others = project_.presets;
  // Takes the preset's stored entry out of the list, so that it is not checked against itself. The
  // search uses the original id, since the id field may hold another by now. A new preset has no
  // entry, and the list stays whole.
  if (originalId_) {
    auto own = std::find_if(others.begin(), others.end(),
                            [&](const BuildPreset& preset) { return preset.id == *originalId_; });
    if (own != others.end()) others.erase(own);
  }
  findings_ = validation_.validatePreset(current(), project_.path, others);
  checks_->setIssues(findings_);
  save_->setEnabled(!hasError(findings_));
  // Why it is disabled, also while the findings are scrolled out of sight.
  save_->setToolTip(blockingErrorsText(findings_));
  // Also reached when only the findings changed; the key in requestPreview then stops a needless
  // request.
  requestPreview();
}

void PresetEditorDialog::requestPreview() {
  const BuildPreset preset = current();
  if (preset.commandMode == CommandMode::custom && useRepoScript_ && !preset.customScriptPath) {
    // Raising the generation makes an answer still under way too old, or it would overwrite this
    // note. The key is cleared so that going back to the earlier path asks again and does not
    // leave the note standing.
    ++previewGeneration_;
    lastPreviewKey_.clear();
    showPreview(QStringLiteral("(kein Script-Pfad gesetzt)"));
    return;
  }
  const BuildRequest request = previewRequest();
  // The key is the complete request as JSON. It serves both to notice that nothing relevant
  // changed and as the input of commandPreview, so whatever affects the preview has to be part of
  // it.
  std::string key = dumpJson(Json{{"request", request.toJson()}, {"git", exampleGit().toJson()}});
  if (key == lastPreviewKey_) return;
  lastPreviewKey_ = key;
  const uint64_t generation = ++previewGeneration_;

  // What the editor adds to the backend's text: the note on repository
  // scripts, the placeholders left as written; and every secret value masked.
  QString suffix;
  if (preset.commandMode == CommandMode::custom) {
    if (useRepoScript_) {
      suffix = QStringLiteral("\n\n# wird direkt aus dem Repo ausgeführt (nicht kopiert)");
    } else {
      const ScriptEnvBuilder builder;
      // The script is resolved here only for its warnings; the text shown comes from the backend.
      // The names in angle brackets stand for folders that a preview does not have.
      const StringMap env = builder.buildAvEnv("<Sammelordner>", exampleGit(), request, "<Temp>",
                                               project_.flutterVersion.has_value());
      const auto resolved = builder.resolvePlaceholders(preset.customCommand.value_or(""), env);
      if (!resolved.warnings.empty()) {
        // With one warning the suffix is a line break followed by "\n# ..." so a blank line parts
        // the script from the notes, and the "#" keeps each note a shell comment.
        suffix = QStringLiteral("\n");
        for (const std::string& warning : resolved.warnings) suffix += "\n# " + qs(warning);
      }
    }
  }
  // Taken from the same request as the key, so the masking fits the answer even if the form has
  // changed by then.
  const std::vector<std::string> secrets = secretValuesOf(request);

  // Typing comes in bursts: the request goes out once the form rests.
  QTimer::singleShot(
      kPreviewDelayMs, this, [this, generation, key = std::move(key), suffix, secrets] {
        // Three changes within 60 ms might have the generations 5, 6 and 7. All three timers fire,
        // but 5 and 6 end here and only 7 sends a request. The timer is bound to the dialog and
        // does not fire once that is deleted.
        if (generation != previewGeneration_) return;
        ifStillShown(
            this, client::commandPreview(state_.api(), key),
            [this, generation, suffix, secrets](std::string answer) {
              // Checked again, because the form can change while the request is on its way; a late
              // answer must not replace a newer preview.
              if (generation != previewGeneration_) return;
              // Answer and suffix are joined before masking, so a secret value quoted in a warning
              // is hidden as well.
              showPreview(qs(maskSecrets(answer + text(suffix), secrets)));
            },
            [this, generation](const std::string& error) {
              qWarning().noquote() << QStringLiteral("Vorschau fehlgeschlagen: %1").arg(qs(error));
              // Asked again at the next change of the form.
              if (generation == previewGeneration_) lastPreviewKey_.clear();
            });
      });
}

void PresetEditorDialog::showPreview(const QString& value) {
  // Setting equal text would reset selection and scroll position. The return also means that
  // previewChanged is emitted for real changes only.
  if (preview_->toPlainText() == value) return;
  preview_->setPlainText(value);
  emit previewChanged();
}

PresetEditorDialog* showPresetEditor(QWidget* context, client::ClientState& state,
                                     const Project& project,
                                     std::function<void(std::optional<PresetEditorResult>)> done,
                                     std::optional<BuildPreset> preset) {
  // The dialog is modal to its parent window, so the parent is the whole window of `context` and
  // not the widget itself. A null context gives a dialog without a parent.
  auto* dialog = new PresetEditorDialog(state, themeOfApplication(), project, std::move(preset),
                                        context ? context->window() : nullptr);
  return openForResult(dialog, std::move(done));
}

}  // namespace anvilo
