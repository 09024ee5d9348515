/*
 * Builds the project form and keeps it judged while it is edited. Values live in two places: the
 * switch, the sections and the tables write into draft_, while the text fields and the branch keep
 * their text in the widget until current() lays it over a copy of draft_. Every change ends in
 * refresh(), which validates current(), shows the findings, enables or disables saving and hands
 * the same project to the sections. save() judges once more, then stores current() in result_ and
 * accepts.
 */
#include "ui/projects/project_editor_dialog.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <utility>

#include "client/client_state.h"
#include "core/strings.h"
#include "ui/common/dialog_result.h"
#include "ui/common/dialog_size.h"
#include "ui/common/form_fields.h"
#include "ui/common/issue_list.h"
#include "ui/common/issue_section.h"
#include "ui/common/section_header.h"
#include "ui/common/visuals.h"
#include "ui/editors/key_value_table.h"
#include "ui/files/file_pickers.h"
#include "ui/projects/branch_field.h"
#include "ui/projects/codemagic_section.h"
#include "ui/projects/preset_section.h"
#include "ui/upload/upload_settings_section.h"

// Control names: projectEditorDialog, projectIdLabel, projectName, projectPath,
// pickProjectFolder, flutterVersion, packageName, bundleId, branchField (with
// projectBranch, branchMenuButton, noBranchesNote), commitWebBuild,
// codemagicSection (codemagicUnlink, codemagicLink, codemagicStatus),
// playConsoleUrl, appStoreConnectUrl, uploadSettingsSection (see
// upload_settings_section.cpp), defaultDartDefines, defaultEnv,
// presetSection, checksSection, checksList, cancelButton, saveButton.

namespace anvilo {

namespace {

constexpr int kMaxWidth = 860;
constexpr int kMaxHeight = 760;

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

}  // namespace

// originalId_ reads project.id before draft_ takes the project by move. That order comes from the
// member declarations in the header, not from this list, so originalId_ has to stay declared
// before draft_.
ProjectEditorDialog::ProjectEditorDialog(client::ClientState& state, const Theme& theme,
                                         Project project, CodemagicSection::LinkDialog linkDialog,
                                         QWidget* parent)
    : QDialog(parent),
      state_(state),
      theme_(theme),
      originalId_(project.id),
      draft_(std::move(project)),
      validation_(state.api()) {
  setObjectName(QStringLiteral("projectEditorDialog"));
  setWindowModality(Qt::WindowModal);
  setWindowTitle(QStringLiteral("Projekt bearbeiten"));
  openAtSize(*this, QSize(kMaxWidth, kMaxHeight));

  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  name_ = textField("projectName", draft_.name, false);
  column->addWidget(labeledField(QStringLiteral("Anzeigename"), name_));
  column->addWidget(buildFolderRow());
  column->addWidget(buildToolchainRow());
  branch_ =
      new BranchField(state_, theme_, qs(draft_.gitBranch.value_or("")), [this] { refresh(); });
  column->addWidget(branch_);
  column->addWidget(buildWebBuildSwitch());
  // The handler writes to draft_ before it refreshes, because current() starts from draft_; the
  // other way round the findings would be those of the previous link. The upload, preset and table
  // handlers keep the same order.
  codemagic_ = new CodemagicSection(
      theme_, draft_,
      [this](std::optional<CodemagicLink> link) {
        draft_.codemagic = std::move(link);
        refresh();
      },
      std::move(linkDialog));
  column->addWidget(codemagic_);
  column->addWidget(buildStoreLinks());
  upload_ = new UploadSettingsSection(state_, theme_, draft_, [this](const UploadConfig& config) {
    draft_.uploadConfig = config;
    refresh();
  });
  column->addWidget(upload_);
  column->addWidget(buildDefaults());
  // A preset change makes a round trip: the section reports the new list, draft_ takes it, and
  // refresh() gives it back through setProject(), which redraws the cards.
  presets_ = new PresetSection(state_, theme_, draft_, [this](std::vector<BuildPreset> presets) {
    draft_.presets = std::move(presets);
    refresh();
  });
  column->addWidget(presets_);

  checks_ = new IssueSection(theme_, QStringLiteral("Prüfung"), QStringLiteral("checksList"));
  checks_->setObjectName(QStringLiteral("checksSection"));
  column->addWidget(checks_);
  column->addStretch(1);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(buildTitleRow());
  // Only the form scrolls and takes the spare height; the title and the buttons stay in view.
  layout->addWidget(formScrollArea(body), 1);
  layout->addWidget(formDivider());
  // buildButtons() sets save_, and from then on refresh() does its work. It has to run after
  // branch_, codemagic_, upload_, presets_ and checks_ are created, because refresh() uses them
  // without null checks.
  layout->addWidget(buildButtons());

  // Answers about folders and files, and another client's change of the
  // configuration, can change the findings.
  connect(&validation_, &client::EditorValidation::changed, this, [this] { refresh(); });
  connect(&state_.config(), &client::ConfigNotifier::changed, this, [this] { refresh(); });
  // Refreshes during the build returned early, so this is the first one that judges the form and
  // fills the sections.
  refresh();
}

ProjectEditorDialog::~ProjectEditorDialog() = default;

// `value` is only the starting text. Later input stays in the field and does not reach draft_, so
// a new text field also needs a line in current(), or its input is lost on saving.
QLineEdit* ProjectEditorDialog::textField(const char* name, const std::optional<std::string>& value,
                                          bool monospace) {
  // Every field redraws, so the sections and the preset editor always get the
  // form as it stands.
  return formTextField(name, value, monospace, this, [this] { refresh(); });
}

QWidget* ProjectEditorDialog::buildTitleRow() {
  auto* box = new QWidget;
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  auto* title = new QLabel(QStringLiteral("Projekt bearbeiten"));
  title->setProperty(kRoleProperty, QStringLiteral("titleLarge"));
  // Shows the id from opening; no field edits it, and current() keeps the one in draft_.
  auto* id = new QLabel(qs(originalId_));
  id->setObjectName(QStringLiteral("projectIdLabel"));
  id->setFont(Theme::monospaceFont());
  id->setTextInteractionFlags(Qt::TextSelectableByMouse);
  row->addWidget(title, 1);
  row->addWidget(id);
  return box;
}

QWidget* ProjectEditorDialog::buildFolderRow() {
  path_ = textField("projectPath", draft_.path, true);
  auto* pick = formButton(QStringLiteral("Ändern …"), "pickProjectFolder", "outlined");
  connect(pick, &QPushButton::clicked, this, [this] { pickFolder(); });
  auto* box = new QWidget;
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(labeledField(QStringLiteral("Projektordner"), path_), 1);
  // labeledField() adds a label to the input, so the button is aligned to the bottom to sit level
  // with the input rather than the label.
  row->addWidget(pick, 0, Qt::AlignBottom);
  return box;
}

QWidget* ProjectEditorDialog::buildToolchainRow() {
  flutterVersion_ = textField("flutterVersion", draft_.flutterVersion, true);
  packageName_ = textField("packageName", draft_.packageName, true);
  bundleId_ = textField("bundleId", draft_.bundleId, true);
  auto* box = new QWidget;
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(labeledField(QStringLiteral("Flutter-Version (fvm)"), flutterVersion_,
                              formNote(QStringLiteral("Leer = .fvmrc des Projekts"))),
                 1);
  row->addWidget(labeledField(QStringLiteral("applicationId"), packageName_), 1);
  row->addWidget(labeledField(QStringLiteral("Bundle-ID"), bundleId_), 1);
  return box;
}

QWidget* ProjectEditorDialog::buildWebBuildSwitch() {
  commitWebBuild_ = new QCheckBox(QStringLiteral("Web-Build committen"));
  commitWebBuild_->setObjectName(QStringLiteral("commitWebBuild"));
  commitWebBuild_->setChecked(draft_.commitWebBuild);
  // Connected after setChecked(), so filling in the stored value does not run the handler.
  connect(commitWebBuild_, &QCheckBox::toggled, this, [this](bool ticked) {
    draft_.commitWebBuild = ticked;
    refresh();
  });
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 12, 0, 0);
  column->setSpacing(2);
  column->addWidget(commitWebBuild_);
  column->addWidget(
      formNote(QStringLiteral("Nach einem erfolgreichen Web-Build wird build/web auf den "
                              "aktuellen Branch committet. Gepusht wird nicht.")));
  return box;
}

QWidget* ProjectEditorDialog::buildStoreLinks() {
  playConsoleUrl_ = textField("playConsoleUrl", draft_.playConsoleUrl, true);
  appStoreConnectUrl_ = textField("appStoreConnectUrl", draft_.appStoreConnectUrl, true);
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(new SectionHeader(theme_, QStringLiteral("Store-Links")));
  column->addWidget(labeledField(QStringLiteral("Play Console URL"), playConsoleUrl_));
  column->addWidget(labeledField(QStringLiteral("App Store Connect URL"), appStoreConnectUrl_));
  return box;
}

QWidget* ProjectEditorDialog::buildDefaults() {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(new SectionHeader(theme_, QStringLiteral("Default-Dart-Defines"),
                                      QStringLiteral("Gelten für alle Presets dieses Projekts.")));
  // The two tables are not kept as members because refresh() never writes to them. They get their
  // entries once, here, and afterwards draft_ follows them.
  auto* defines = new KeyValueTable(theme_, KeyValueTable::entriesOf(draft_.defaultDartDefines),
                                    [this](const KeyValueTable::Entries& entries) {
                                      draft_.defaultDartDefines = KeyValueTable::mapOf(entries);
                                      refresh();
                                    });
  defines->setObjectName(QStringLiteral("defaultDartDefines"));
  column->addWidget(defines);
  column->addWidget(new SectionHeader(
      theme_, QStringLiteral("Default-Env"),
      QStringLiteral("Prozess-Umgebung – beeinflusst die Toolchain, nicht die App.")));
  auto* env = new KeyValueTable(theme_, KeyValueTable::entriesOf(draft_.defaultEnv),
                                [this](const KeyValueTable::Entries& entries) {
                                  draft_.defaultEnv = KeyValueTable::mapOf(entries);
                                  refresh();
                                });
  env->setObjectName(QStringLiteral("defaultEnv"));
  column->addWidget(env);
  return box;
}

QWidget* ProjectEditorDialog::buildButtons() {
  auto* cancel = formButton(QStringLiteral("Abbrechen"), "cancelButton", "text");
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  save_ = formButton(QStringLiteral("Speichern"), "saveButton", "filled");
  connect(save_, &QPushButton::clicked, this, [this] { save(); });
  return formButtonRow({cancel}, save_);
}

// The texts in draft_ are those from opening, so they are replaced here by what the fields hold
// now; reading draft_.name or draft_.path elsewhere gives the old value. A flutterVersion of "
// 3.19 " becomes "3.19", and one of blanks only becomes absent. Name and path are not optional, so
// blank input leaves them as empty strings for the rules to judge.
Project ProjectEditorDialog::current() const {
  Project project = draft_;
  project.name = trimmedText(name_);
  project.path = trimmedText(path_);
  project.flutterVersion = trimmedOrNone(flutterVersion_);
  project.packageName = trimmedOrNone(packageName_);
  project.bundleId = trimmedOrNone(bundleId_);
  // The std::string is made within this statement because the text from toStdString() is a
  // temporary that ends with it.
  const std::string branch(trim(branch_->text().toStdString()));
  project.gitBranch = branch.empty() ? std::nullopt : std::optional<std::string>(branch);
  project.playConsoleUrl = trimmedOrNone(playConsoleUrl_);
  project.appStoreConnectUrl = trimmedOrNone(appStoreConnectUrl_);
  return project;
}

void ProjectEditorDialog::pickFolder() {
  // The chosen folder goes into the field and not into draft_, because current() takes the path
  // from the field. The picker is given the text as typed, saved or not.
  pickAnviloDirectory(
      this, QStringLiteral("Projektordner wählen"),
      [this](std::optional<QString> chosen) {
        // Cancelling changes nothing; the picker does not answer a closed editor.
        if (chosen) path_->setText(*chosen);
      },
      path_->text());
}

// Judges again instead of relying on the button being enabled, so the decision rests on the
// configuration and the texts of this moment. With an error the dialog stays open and result_
// stays empty. result_ is set before accept(), so it is there for whoever reacts to the dialog
// finishing.
void ProjectEditorDialog::save() {
  refresh();
  if (hasError(findings_)) return;
  result_ = current();
  accept();
}

void ProjectEditorDialog::refresh() {
  if (save_ == nullptr) return;  // still being built
  const Project now = current();
  // The form is checked against the projects in the configuration as it is now, together with the
  // id this project was opened with. findings_ is replaced as a whole, so checks(), the list, the
  // button and its tooltip agree.
  findings_ = validation_.validateProject(now, state_.config().state().config.projects,
                                          std::string_view(originalId_));
  checks_->setIssues(findings_);
  // Only errors block saving; other findings are listed and leave the button enabled.
  save_->setEnabled(!hasError(findings_));
  // Why it is disabled, also while the findings are scrolled out of sight.
  save_->setToolTip(blockingErrorsText(findings_));
  // The sections get `now` and not draft_, so they see text that has only been typed: a new path
  // reaches the branch field at once, and a preset editor opened next works on the unsaved form.
  branch_->setFolder(qs(now.path));
  codemagic_->setProject(now);
  upload_->setProject(now);
  presets_->setProject(now);
}

ProjectEditorDialog* showProjectEditor(QWidget* context, client::ClientState& state,
                                       const Project& project,
                                       std::function<void(std::optional<Project>)> done,
                                       CodemagicSection::LinkDialog linkDialog) {
  // The parent is the top-level window around `context`, so the dialog does not go away with a
  // smaller widget inside it. Without a context it has no parent.
  auto* dialog =
      new ProjectEditorDialog(state, themeOfApplication(), project, std::move(linkDialog),
                              context ? context->window() : nullptr);
  return openForResult(dialog, std::move(done));
}

}  // namespace anvilo
