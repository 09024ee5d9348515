/*
 * Leads the user from a chosen folder to a finished Project in two steps held by one dialog.
 * detectFolder() starts the coroutine runDetection(), whose result applyDetection() copies into
 * members and the detail fields before rebuildResult() recreates the result widgets. goToDetails()
 * may refill the fields from an adopted settings file, and save() builds the result from fields,
 * ticked presets and that file. Navigation, field edits and configuration changes run through
 * refresh(), which derives visibility, labels and button states from the members and is the place
 * where the rules for continuing are kept.
 */
#include "ui/projects/project_wizard_dialog.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <chrono>
#include <exception>
#include <utility>

#include "client/client_state.h"
#include "client/project_detector.h"
#include "client/project_settings_file_api.h"
#include "core/strings.h"
#include "core/text_paths.h"
#include "ui/common/dialog_result.h"
#include "ui/common/dialog_size.h"
#include "ui/common/form_fields.h"
#include "ui/common/literal_text.h"
#include "ui/common/message_banner.h"
#include "ui/common/section_header.h"
#include "ui/common/still_shown.h"
#include "ui/common/visuals.h"
#include "ui/editors/key_value_table.h"
#include "ui/files/file_pickers.h"
#include "ui/projects/detected_grid.h"
#include "ui/theme/icons.h"

// Control names: projectWizardDialog, wizardTitle, stepChip0, stepChip1,
// wizardSteps, folderStep, detailsStep, folderPath, pickFolderButton,
// detectingBar, detectionErrorBanner, pubspecBanner, settingsErrorBanner,
// adoptBox, adoptCheck, adoptSummary, adoptCommands, detectedSection,
// detectedGrid, suggestionsSection, suggestion_<preset id>,
// suggestionSubtitle_<preset id>, displayName, projectId, idError,
// flutterVersion, packageName, bundleId, playConsoleUrl, appStoreConnectUrl,
// defaultDartDefines, defaultEnv, cancelButton, backButton, primaryButton.

namespace anvilo {

namespace {

constexpr int kMaxWidth = 780;
constexpr int kMaxHeight = 720;

// Takes the length from the view, so the text need not end in a null character.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

QLabel* hint(const QString& content) {
  auto* label = new QLabel(content);
  label->setWordWrap(true);
  QFont font = label->font();
  // Scales relative to the label's own font: 10 pt becomes 8.5 pt.
  font.setPointSizeF(font.pointSizeF() * 0.85);
  label->setFont(font);
  return label;
}

QScrollArea* scrolling(QWidget* body, const char* name) {
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QString::fromLatin1(name));
  // Lets the body grow with the viewport, so the stretches and wrapped labels inside follow the
  // dialog's width. The scroll area takes ownership of the body.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(body);
  return scroll;
}

bool uploadsToAStore(const UploadConfig& upload) {
  return upload.iosMode != IosUploadMode::none || upload.androidMode != AndroidUploadMode::none ||
         upload.windowsMode != WindowsUploadMode::none || upload.macosMode != MacosUploadMode::none;
}

}  // namespace

QString suggestionSubtitle(const BuildPreset& preset) {
  // A custom preset is described by its script alone; platform, output type, flavor and target are
  // left out.
  if (preset.commandMode == CommandMode::custom) {
    return QStringLiteral("Eigenes Script: ") + qs(preset.customScriptPath.value_or(""));
  }
  QString line = qs(label(preset.platform)) + QStringLiteral(" · ") + qs(label(preset.outputType));
  // Flavor and target are added only when set: "dev" and "lib/main_dev.dart" append " · Flavor dev
  // · lib/main_dev.dart" to the platform and output type.
  if (preset.flavor) line += QStringLiteral(" · Flavor ") + qs(*preset.flavor);
  if (preset.target) line += QStringLiteral(" · ") + qs(*preset.target);
  return line;
}

// Builds one line from the parts that apply. A file without an export time, holding 3 presets and
// a store upload but no Codemagic section, starts with "anvilo.json: 3 Preset(s) · Store-Upload.",
// followed by the fixed closing sentence.
QString adoptionSummary(const ProjectSettingsExport& file) {
  QString line = QStringLiteral("anvilo.json");
  if (file.exportedAt) {
    // Qt counts milliseconds since the epoch, whatever the tick of the stored time point. The date
    // shown is the one in the local time zone.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(file.exportedAt->time_since_epoch());
    line +=
        QStringLiteral(" vom ") +
        QDateTime::fromMSecsSinceEpoch(millis.count()).date().toString(QStringLiteral("d.M.yyyy"));
  }
  QStringList parts{QStringLiteral("%1 Preset(s)").arg(file.project.presets.size())};
  if (uploadsToAStore(file.project.uploadConfig)) parts << QStringLiteral("Store-Upload");
  if (file.project.codemagic) parts << QStringLiteral("Codemagic");
  return line + QStringLiteral(": ") + parts.join(QStringLiteral(" · ")) +
         QStringLiteral(". Fehlende Zugangsdaten fragt die Anvilo danach ab.");
}

ProjectWizardDialog::ProjectWizardDialog(client::ClientState& state, const Theme& theme,
                                         std::optional<std::string> initialPath, QWidget* parent)
    : QDialog(parent), state_(state), theme_(theme) {
  setObjectName(QStringLiteral("projectWizardDialog"));
  setWindowModality(Qt::WindowModal);
  setWindowTitle(QStringLiteral("Projekt anlegen"));
  openAtSize(*this, QSize(kMaxWidth, kMaxHeight));

  steps_ = new QStackedWidget;
  steps_->setObjectName(QStringLiteral("wizardSteps"));
  // The order of these two calls fixes the page indexes: step_ is passed straight to
  // setCurrentIndex(), so the folder page must be 0 and the details page 1.
  steps_->addWidget(scrolling(buildFolderStep(), "folderStep"));
  steps_->addWidget(scrolling(buildDetailsStep(), "detailsStep"));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(buildHead());
  layout->addWidget(steps_, 1);
  // The foot comes last because it creates primary_, which refresh() tests to tell whether the
  // dialog is complete. Building it earlier would let refresh() reach widgets that do not exist
  // yet.
  layout->addWidget(buildFoot());

  // The id rule looks at the configuration as it is now.
  connect(&state_.config(), &client::ConfigNotifier::changed, this, [this] { refresh(); });
  refresh();
  // Detection starts only once the widgets stand, as detectFolder() calls refresh() at once to
  // show the progress bar.
  if (initialPath) detectFolder(*initialPath);
}

ProjectWizardDialog::~ProjectWizardDialog() = default;

QWidget* ProjectWizardDialog::buildHead() {
  auto* head = new QWidget;
  auto* row = new QHBoxLayout(head);
  row->setContentsMargins(0, 0, 0, 0);
  auto* title = new QLabel(QStringLiteral("Projekt anlegen"));
  title->setObjectName(QStringLiteral("wizardTitle"));
  title->setProperty(kRoleProperty, QStringLiteral("titleMedium"));
  row->addWidget(title, 1);
  const QString names[2] = {QStringLiteral("1 Ordner"), QStringLiteral("2 Details")};
  for (int index = 0; index < 2; ++index) {
    stepChips_[index] = new QLabel(names[index]);
    stepChips_[index]->setObjectName(QStringLiteral("stepChip%1").arg(index));
    row->addWidget(stepChips_[index]);
  }
  return head;
}

QWidget* ProjectWizardDialog::buildFolderStep() {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);

  auto* folderRow = new QHBoxLayout;
  folderPath_ = new QLabel;
  folderPath_->setObjectName(QStringLiteral("folderPath"));
  folderPath_->setWordWrap(true);
  folderPath_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  pickFolder_ = formButton(QStringLiteral("Ordner wählen …"), "pickFolderButton", "outlined");
  pickFolder_->setIcon(icon("folder_open", theme_.colors().onSurface, 18));
  connect(pickFolder_, &QPushButton::clicked, this, [this] { pickFolder(); });
  folderRow->addWidget(folderPath_, 1);
  folderRow->addWidget(pickFolder_);
  column->addLayout(folderRow);

  detectingBar_ = new QProgressBar;
  detectingBar_->setObjectName(QStringLiteral("detectingBar"));
  // An equal minimum and maximum makes Qt show a moving busy indicator instead of a percentage.
  detectingBar_->setRange(0, 0);
  detectingBar_->setTextVisible(false);
  detectingBar_->setMaximumHeight(4);
  column->addWidget(detectingBar_);

  // Holds only what rebuildResult() puts in; the folder row and the progress bar sit outside it
  // and survive a rebuild.
  resultLayout_ = new QVBoxLayout;
  resultLayout_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(resultLayout_);
  column->addStretch(1);
  return body;
}

QWidget* ProjectWizardDialog::buildDetailsStep() {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);

  const auto field = [this](const char* name, bool monospace) {
    auto* edit = new QLineEdit;
    edit->setObjectName(QString::fromLatin1(name));
    if (monospace) edit->setFont(Theme::monospaceFont());
    // textChanged also fires for setText(), so filling a field from a detection or an adopted file
    // runs refresh() just as typing does. Code that fills fields must therefore have the other
    // members in order first.
    connect(edit, &QLineEdit::textChanged, this, [this] { refresh(); });
    return edit;
  };

  name_ = field("displayName", false);
  id_ = field("projectId", true);
  idError_ = new QLabel(QStringLiteral("Ein Projekt mit dieser ID gibt es schon."));
  idError_->setObjectName(QStringLiteral("idError"));
  idError_->setWordWrap(true);
  idError_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(theme_.colors().error)));
  idError_->hide();
  auto* names = new QHBoxLayout;
  names->addWidget(labeledField(QStringLiteral("Anzeigename"), name_), 3);
  names->addWidget(labeledField(QStringLiteral("ID (Ordnername im Sammelordner)"), id_, idError_),
                   2);
  column->addLayout(names);

  flutterVersion_ = field("flutterVersion", true);
  packageName_ = field("packageName", true);
  bundleId_ = field("bundleId", true);
  auto* identifiers = new QHBoxLayout;
  identifiers->addWidget(labeledField(QStringLiteral("Flutter-Version (fvm)"), flutterVersion_,
                                      hint(QStringLiteral("Leer = die aus .fvmrc des Projekts"))),
                         1);
  identifiers->addWidget(labeledField(QStringLiteral("Android applicationId"), packageName_), 1);
  identifiers->addWidget(labeledField(QStringLiteral("iOS Bundle-ID"), bundleId_), 1);
  column->addLayout(identifiers);

  column->addWidget(new SectionHeader(
      theme_, QStringLiteral("Store-Links"),
      QStringLiteral("Deep-Links auf den Track bzw. die App – öffnen später per Klick.")));
  playConsoleUrl_ = field("playConsoleUrl", true);
  appStoreConnectUrl_ = field("appStoreConnectUrl", true);
  column->addWidget(labeledField(QStringLiteral("Play Console URL"), playConsoleUrl_));
  column->addWidget(labeledField(QStringLiteral("App Store Connect URL"), appStoreConnectUrl_));

  column->addWidget(
      new SectionHeader(theme_, QStringLiteral("Default-Dart-Defines"),
                        QStringLiteral("Landen als Compile-Time-Konstanten in der App.")));
  // The tables report edits by callback, and the dialog keeps the result as maps. currentProject()
  // reads these maps and not the tables.
  dartDefines_ = new KeyValueTable(theme_, {}, [this](const KeyValueTable::Entries& entries) {
    defaultDartDefines_ = KeyValueTable::mapOf(entries);
  });
  dartDefines_->setObjectName(QStringLiteral("defaultDartDefines"));
  column->addWidget(dartDefines_);

  column->addWidget(new SectionHeader(
      theme_, QStringLiteral("Default-Env"),
      QStringLiteral("Prozess-Umgebung für die Toolchain, z.B. JAVA_HOME. Landet nicht in der "
                     "App.")));
  env_ = new KeyValueTable(theme_, {}, [this](const KeyValueTable::Entries& entries) {
    defaultEnv_ = KeyValueTable::mapOf(entries);
  });
  env_->setObjectName(QStringLiteral("defaultEnv"));
  column->addWidget(env_);
  column->addStretch(1);
  return body;
}

QWidget* ProjectWizardDialog::buildFoot() {
  auto* foot = new QWidget;
  // A fixed height leaves spare vertical room to the step pages.
  foot->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(foot);
  row->setContentsMargins(0, 0, 0, 0);
  auto* cancel = formButton(QStringLiteral("Abbrechen"), "cancelButton", "text");
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  back_ = formButton(QStringLiteral("Zurück"), "backButton", "outlined");
  connect(back_, &QPushButton::clicked, this, [this] { goToFolder(); });
  // Starts without a text because refresh() sets it for the current step. The click handler
  // likewise looks at step_ at the time of the click, so one button serves both steps.
  primary_ = formButton(QString(), "primaryButton", "filled");
  connect(primary_, &QPushButton::clicked, this, [this] {
    if (step_ == 0) {
      goToDetails();
    } else {
      save();
    }
  });
  row->addWidget(cancel);
  row->addStretch(1);
  row->addWidget(back_);
  row->addWidget(primary_);
  return foot;
}

void ProjectWizardDialog::pickFolder() {
  // The picker runs `done` only while this dialog (its context) exists.
  pickAnviloDirectory(this, QStringLiteral("Flutter-Projektordner wählen"),
                      [this](std::optional<QString> chosen) {
                        // A cancelled picker yields no value, and the earlier detection and the
                        // fields stay as they were.
                        if (chosen) detectFolder(chosen->toStdString());
                      });
}

// Works in two stages: detect the project and its preset suggestions, then look for a settings
// file in its folder. Failures are returned inside Detection instead of being thrown. The path is
// taken by value so that it lives in the coroutine across the awaits; api is only a reference and
// must outlive the task. No dialog member is touched here.
QCoro::Task<ProjectWizardDialog::Detection> ProjectWizardDialog::runDetection(ApiClient& api,
                                                                              std::string path) {
  Detection found;
  bool detected = false;
  try {
    client::ProjectDetector detector(api);
    QCoro::Task<DetectedProject> detecting = detector.detect(path);
    found.detected = co_await std::move(detecting);
    found.suggestions = detector.suggestPresets(found.detected);
    detected = true;
  } catch (const std::exception& error) {
    found.failure = QStringLiteral("Erkennung fehlgeschlagen: ") + qs(failureText(error));
  }
  if (!detected) co_return found;

  // The path reported by the detector wins over the one passed in, so the settings file is sought
  // in the folder that the project will later point to.
  const std::string folder = found.detected.path.empty() ? path : found.detected.path;
  try {
    const client::ProjectSettingsFileApi files(api);
    QCoro::Task<std::optional<ProjectSettingsExport>> reading = files.read(folder);
    found.file = co_await std::move(reading);
  } catch (const ProjectFileFormatError& error) {
    found.fileError = error.what();
  } catch (const std::exception& error) {
    // Without knowing whether a file is there, adopting or not would be a
    // guess; the detection counts as failed.
    found.failure =
        QStringLiteral("anvilo.json konnte nicht gelesen werden: ") + qs(failureText(error));
  }
  co_return found;
}

void ProjectWizardDialog::detectFolder(const std::string& path) {
  detecting_ = true;
  // Numbers each request so that only the newest one counts. If folder A starts as 1 and folder B
  // as 2 before A is done, A's result meets 1 != 2 and is dropped, while detecting_ stays true
  // until B's arrives.
  const uint64_t generation = ++generation_;
  refresh();
  ifStillShown(this, runDetection(state_.api(), path), [this, generation](Detection found) {
    if (generation != generation_) return;
    applyDetection(std::move(found));
  });
}

void ProjectWizardDialog::applyDetection(Detection found) {
  detecting_ = false;
  // On failure the members of an earlier detection are left alone, so its result can still be
  // listed below the error banner.
  if (found.failure) {
    showDetectionFailure(*found.failure);
    return;
  }
  failure_.reset();
  // The results are stored before any field is filled, because each setText() below can trigger
  // refresh(), which reads detected_. chosen_ must also be ready before rebuildResult(), which
  // takes the initial ticks from it.
  detected_ = std::move(found.detected);
  settingsFile_ = std::move(found.file);
  settingsError_ = std::move(found.fileError);
  suggestions_ = std::move(found.suggestions);
  chosen_.clear();
  for (const BuildPreset& preset : suggestions_) {
    // Presets that run a custom script start unticked; the others start ticked.
    if (preset.commandMode != CommandMode::custom) chosen_.insert(preset.id);
  }
  // A file that would run its own commands here is taken over only on
  // purpose.
  adopt_ = !settingsFile_ || ProjectSettingsFile::commandsCarried(settingsFile_->project).empty();

  std::string name;
  if (detected_->appName) {
    name = *detected_->appName;
  } else {
    const std::string& folder = detected_->path;
    const size_t slash = folder.rfind('/');
    // Without an app name the last path segment serves as the name: "/work/apps/shop" gives
    // "shop". A path without a slash is used whole.
    name = slash == std::string::npos ? folder : folder.substr(slash + 1);
  }
  name_->setText(qs(name));
  // The id is derived from the name once, here. Editing the name afterwards does not change it, so
  // an id typed by the user is not overwritten.
  id_->setText(qs(firstFreeId(slugify(name), takenIds())));
  // Values that were not detected become empty text, which also clears what an earlier folder left
  // in these fields.
  flutterVersion_->setText(qs(detected_->flutterVersion.value_or("")));
  packageName_->setText(qs(detected_->packageName.value_or("")));
  bundleId_->setText(qs(detected_->bundleId.value_or("")));
  rebuildResult();
  refresh();
  emit detectionFinished();
}

void ProjectWizardDialog::showDetectionFailure(const QString& message) {
  failure_ = message;
  rebuildResult();
  refresh();
  emit detectionFinished();
}

void ProjectWizardDialog::rebuildResult() {
  // Reset before the widgets go, since setAdopt() uses this pointer and it would otherwise refer
  // to a deleted section. It stays null when there are no suggestions.
  suggestionsSection_ = nullptr;
  // takeAt() hands over the layout item but not its widget, so both are deleted. This runs for
  // detection outcomes only; ticking a checkbox merely changes members and visibility, so a box is
  // not destroyed inside its own signal.
  while (QLayoutItem* item = resultLayout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  if (failure_) {
    auto* banner = new MessageBanner(theme_, *failure_, IssueSeverity::error);
    banner->setObjectName(QStringLiteral("detectionErrorBanner"));
    resultLayout_->addWidget(banner);
  }
  // After a failure with no earlier success the banner is the whole result.
  if (!detected_) return;

  QString pubspecWarning;
  if (!detected_->hasPubspec) {
    pubspecWarning = QStringLiteral(
        "Keine pubspec.yaml gefunden. Liegt das Flutter-Projekt in einem Unterordner? Anlegen "
        "ist trotzdem möglich.");
  } else if (!detected_->looksLikeFlutter) {
    pubspecWarning = QStringLiteral(
        "Die pubspec.yaml enthält keinen flutter:-Block. Anlegen ist trotzdem möglich.");
  }
  if (!pubspecWarning.isEmpty()) {
    auto* banner = new MessageBanner(theme_, pubspecWarning, IssueSeverity::warning);
    banner->setObjectName(QStringLiteral("pubspecBanner"));
    resultLayout_->addWidget(banner);
  }
  if (settingsError_) {
    auto* banner = new MessageBanner(
        theme_, QStringLiteral("anvilo.json gefunden, aber nicht lesbar: ") + qs(*settingsError_),
        IssueSeverity::warning);
    banner->setObjectName(QStringLiteral("settingsErrorBanner"));
    resultLayout_->addWidget(banner);
  }
  if (settingsFile_) resultLayout_->addWidget(buildAdoptionBox());

  auto* detectedSection = new QWidget;
  detectedSection->setObjectName(QStringLiteral("detectedSection"));
  auto* detectedColumn = new QVBoxLayout(detectedSection);
  detectedColumn->setContentsMargins(0, 0, 0, 0);
  detectedColumn->addWidget(new SectionHeader(theme_, QStringLiteral("Erkannt")));
  auto* grid = new DetectedGrid(theme_, *detected_);
  grid->setObjectName(QStringLiteral("detectedGrid"));
  detectedColumn->addWidget(grid);
  resultLayout_->addWidget(detectedSection);

  if (!suggestions_.empty()) {
    suggestionsSection_ = buildSuggestions();
    // Adopting a file replaces the suggestions, so they are hidden but not removed. Their ticks
    // remain in chosen_ and are back when the adoption is unticked.
    suggestionsSection_->setVisible(!(adopt_ && settingsFile_));
    resultLayout_->addWidget(suggestionsSection_);
  }
}

// Requires settingsFile_ to be set, as it is dereferenced without a test; rebuildResult() calls it
// only then.
QWidget* ProjectWizardDialog::buildAdoptionBox() {
  const ColorScheme& colors = theme_.colors();
  auto* box = new QFrame;
  box->setObjectName(QStringLiteral("adoptBox"));
  // Only the box's own frame gets the tint; the labels inside keep theirs.
  box->setStyleSheet(QStringLiteral("QFrame#adoptBox { background: %1; border: 1px solid %2; "
                                    "border-radius: 8px; }")
                         .arg(cssColor(colors.surfaceContainerHigh), cssColor(colors.primary)));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(12, 10, 12, 10);
  auto* check = new QCheckBox(QStringLiteral("Exportierte Build-Einstellungen übernehmen"));
  check->setObjectName(QStringLiteral("adoptCheck"));
  // The tick is set before the signal is connected, so building the box does not call setAdopt().
  check->setChecked(adopt_);
  connect(check, &QCheckBox::toggled, this, [this](bool ticked) { setAdopt(ticked); });
  column->addWidget(check);
  auto* summary = new QLabel(adoptionSummary(*settingsFile_));
  summary->setObjectName(QStringLiteral("adoptSummary"));
  summary->setWordWrap(true);
  column->addWidget(summary);

  const std::vector<std::string> commands =
      ProjectSettingsFile::commandsCarried(settingsFile_->project);
  if (!commands.empty()) {
    QString listed = QStringLiteral(
        "Die Datei bringt Befehle mit, die beim Build auf diesem Mac laufen – bitte prüfen:");
    for (const std::string& line : commands) listed += QStringLiteral("\n• ") + qs(line);
    auto* list = new QLabel(listed);
    list->setObjectName(QStringLiteral("adoptCommands"));
    list->setWordWrap(true);
    // By default a label guesses whether its text is rich text. Plain text makes a command that
    // contains something like <b> appear literally, so the user reads exactly what the file
    // carries.
    list->setTextFormat(Qt::PlainText);
    list->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(list);
  }
  return box;
}

QWidget* ProjectWizardDialog::buildSuggestions() {
  auto* section = new QWidget;
  section->setObjectName(QStringLiteral("suggestionsSection"));
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(new SectionHeader(
      theme_, QStringLiteral("Preset-Vorschläge"),
      QStringLiteral("Vorschläge, keine Vorgabe – einzeln übernehmen oder verwerfen.")));
  const QString grey = QStringLiteral("color: %1;").arg(cssColor(theme_.colors().onSurfaceVariant));
  for (const BuildPreset& preset : suggestions_) {
    const QString id = qs(preset.id);
    auto* check = new QCheckBox(literalLabel(qs(preset.name)));
    check->setObjectName(QStringLiteral("suggestion_") + id);
    check->setChecked(chosen_.contains(preset.id));
    // The handler keeps its own copy of the id, because a later detection replaces suggestions_
    // and the loop's reference would not outlive that.
    connect(check, &QCheckBox::toggled, this, [this, presetId = preset.id](bool ticked) {
      if (ticked) {
        chosen_.insert(presetId);
      } else {
        chosen_.erase(presetId);
      }
    });
    auto* subtitle = new QLabel(suggestionSubtitle(preset));
    subtitle->setObjectName(QStringLiteral("suggestionSubtitle_") + id);
    subtitle->setStyleSheet(grey);
    subtitle->setContentsMargins(24, 0, 0, 4);
    column->addWidget(check);
    column->addWidget(subtitle);
  }
  return section;
}

void ProjectWizardDialog::setAdopt(bool adopt) {
  adopt_ = adopt;
  if (suggestionsSection_) suggestionsSection_->setVisible(!(adopt_ && settingsFile_));
}

void ProjectWizardDialog::goToDetails() {
  // Repeats the condition that refresh() uses to enable the button in the first step.
  if (!detected_ || detecting_) return;
  if (adopt_ && settingsFile_) {
    const Project adopted =
        ProjectSettingsFile().adopt(*settingsFile_, detected_->path, std::nullopt, takenIds());
    // With adoption on, this happens on each move to the details, so edits made there are replaced
    // by the file's values after going back and forward again.
    name_->setText(qs(adopted.name));
    id_->setText(qs(adopted.id));
    flutterVersion_->setText(qs(adopted.flutterVersion.value_or("")));
    packageName_->setText(qs(adopted.packageName.value_or("")));
    bundleId_->setText(qs(adopted.bundleId.value_or("")));
    playConsoleUrl_->setText(qs(adopted.playConsoleUrl.value_or("")));
    appStoreConnectUrl_->setText(qs(adopted.appStoreConnectUrl.value_or("")));
    // The maps are set directly as well as through the tables, so currentProject() has the adopted
    // values whether or not setEntries() reports back.
    defaultEnv_ = adopted.defaultEnv;
    defaultDartDefines_ = adopted.defaultDartDefines;
    env_->setEntries(KeyValueTable::entriesOf(defaultEnv_));
    dartDefines_->setEntries(KeyValueTable::entriesOf(defaultDartDefines_));
  }
  step_ = 1;
  refresh();
}

void ProjectWizardDialog::goToFolder() {
  step_ = 0;
  refresh();
}

Project ProjectWizardDialog::currentProject() const {
  Project project;
  if (adopt_ && settingsFile_) {
    // Starts from the whole project in the file, which keeps its presets and settings that the
    // dialog has no field for. The suggestions and their ticks play no part in this case.
    project = settingsFile_->project;
  } else {
    // Walking suggestions_ and not chosen_ keeps the presets in the order in which they were
    // suggested.
    for (const BuildPreset& preset : suggestions_) {
      if (chosen_.contains(preset.id)) project.presets.push_back(preset);
    }
  }
  // From here on the fields win over whatever the base project held, and the path is the detected
  // folder's. Optional fields that are blank after trimming become unset, not empty strings.
  project.id = trimmedText(id_);
  project.name = trimmedText(name_);
  project.path = detected_ ? detected_->path : std::string();
  project.flutterVersion = trimmedOrNone(flutterVersion_);
  project.packageName = trimmedOrNone(packageName_);
  project.bundleId = trimmedOrNone(bundleId_);
  project.playConsoleUrl = trimmedOrNone(playConsoleUrl_);
  project.appStoreConnectUrl = trimmedOrNone(appStoreConnectUrl_);
  project.defaultEnv = defaultEnv_;
  project.defaultDartDefines = defaultDartDefines_;
  return project;
}

void ProjectWizardDialog::save() {
  // Brings the button state up to date first, including the id check against the present
  // configuration. The enabled state is then the single test for whether saving is allowed, so the
  // rules need not be repeated here.
  refresh();
  if (step_ != 1 || !primary_->isEnabled()) return;
  // Stored before accept(), so the result is in place by the time the dialog reports that it has
  // finished.
  result_ = currentProject();
  accept();
}

// Collected afresh from the configuration on each call, so projects added while the dialog is open
// count too.
std::set<std::string> ProjectWizardDialog::takenIds() const {
  std::set<std::string> ids;
  for (const Project& project : state_.config().state().config.projects) ids.insert(project.id);
  return ids;
}

// Derives what is shown from the members and can be called at any time and any number of times. It
// fills none of the input fields, so it does not trigger itself through textChanged.
void ProjectWizardDialog::refresh() {
  if (primary_ == nullptr) return;  // still being built
  const ColorScheme& colors = theme_.colors();
  for (int index = 0; index < 2; ++index) {
    const bool current = index == step_;
    stepChips_[index]->setProperty("current", current);
    stepChips_[index]->setStyleSheet(
        QStringLiteral("background: %1; color: %2; border-radius: 12px; padding: 3px 12px;")
            .arg(cssColor(current ? colors.primaryContainer : colors.surfaceContainerHighest),
                 cssColor(current ? colors.onPrimaryContainer : colors.onSurfaceVariant)));
  }
  steps_->setCurrentIndex(step_);
  back_->setVisible(step_ == 1);

  if (detected_) {
    folderPath_->setText(qs(detected_->path));
    folderPath_->setFont(Theme::monospaceFont());
  } else {
    folderPath_->setText(QStringLiteral("Noch kein Ordner gewählt"));
    folderPath_->setFont(font());
  }
  pickFolder_->setEnabled(!detecting_);
  detectingBar_->setVisible(detecting_);

  const std::string id = trimmedText(id_);
  // Compares the trimmed text: with a project "shop" present, " shop " counts as taken. An empty
  // id shows no error but still keeps the button disabled in the second step.
  const bool idTaken = !id.empty() && takenIds().contains(id);
  idError_->setVisible(idTaken);

  if (step_ == 0) {
    primary_->setText(QStringLiteral("Weiter"));
    primary_->setEnabled(detected_.has_value() && !detecting_);
  } else {
    primary_->setText(QStringLiteral("Projekt anlegen"));
    // The second step needs a detection, a name and a free, non-empty id. The other fields may
    // stay empty.
    primary_->setEnabled(detected_.has_value() && !trimmedText(name_).empty() && !id.empty() &&
                         !idTaken);
  }
}

ProjectWizardDialog* showProjectWizard(QWidget* context, client::ClientState& state,
                                       std::optional<std::string> initialPath,
                                       std::function<void(std::optional<Project>)> done) {
  auto* dialog = new ProjectWizardDialog(state, themeOfApplication(), std::move(initialPath),
                                         context ? context->window() : nullptr);
  return openForResult(dialog, std::move(done));
}

}  // namespace anvilo
