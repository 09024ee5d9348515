/*
 * Builds the scrollable settings page and keeps its controls in step with the stored settings. The
 * constructor adds the blocks from top to bottom, connects the settings and path mirrors and fills
 * the controls once. A user's change goes through write(), which sends a changed copy of all
 * settings; the controls then follow the mirror through refreshSettings(). Blocks with a section
 * widget of their own, such as remote access, get the client state or a part of it and do not use
 * write(). The state is held by reference and has to outlive the page.
 */
#include "ui/settings/settings_tab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <string>
#include <utility>

#include "client/client_state.h"
#include "client/logged_task.h"
#include "models/enums.h"
#include "ui/common/section_header.h"
#include "ui/common/visuals.h"
#include "ui/editors/string_list_editor.h"
#include "ui/legal/disclaimer_screen.h"
#include "ui/legal/legal_assets.h"
#include "ui/legal/legal_text_screen.h"
#include "ui/legal/third_party_licenses_screen.h"
#include "ui/settings/ai_settings_section.h"
#include "ui/settings/artifact_root_field.h"
#include "ui/settings/codemagic_token_section.h"
#include "ui/settings/maintenance_section.h"
#include "ui/settings/mcp_section.h"
#include "ui/settings/path_row.h"
#include "ui/settings/remote_access_section.h"
#include "ui/settings/toolchain_section.h"
#include "ui/theme/icons.h"
#include "ui/widgets/flow_layout.h"

// Control names: settingsTab, settingsPage, settingsShellMode,
// settingsParallelBuilds, settingsNotifyOnFinish, settingsAnalyzeOnSelect,
// settingsTagAfterUpload, settingsPushUploadTags, settingsExtraPath,
// artifactRootField, codemagicTokenSection, aiSettingsSection, maintenanceSection,
// pathRowConfig, pathRowRuns, pathRowSettings, pathRowLogs, settingsVersion,
// settingsUpdate, settingsNotice, settingsLicense, settingsThirdParty,
// settingsDiskHint, noticePage.

namespace anvilo {

namespace {

constexpr int kPageMargin = 24;
constexpr int kDropdownWidth = 240;
constexpr int kIconSize = 16;
constexpr int kMinParallel = 1;
// The upper end of the offered numbers, not a limit on the stored one; see parallelChoices().
constexpr int kMaxParallelChoice = 4;

// A dropdown with its caption above and its help text below.
QWidget* labeledDropdown(const Theme& theme, const QString& caption, QComboBox* box,
                         const QString& help) {
  // Box and help text share one fixed width, so that a long help text breaks into lines under the
  // dropdown instead of widening the block and pushing its neighbours into the next line.
  auto* block = new QWidget;
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* label = new QLabel(caption);
  // Links the caption to the dropdown, which gives the box the focus for a shortcut in the caption
  // and names it for assistive tools.
  label->setBuddy(box);
  column->addWidget(label);
  box->setFixedWidth(kDropdownWidth);
  column->addWidget(box);
  QLabel* helpText = smallText(theme, help);
  helpText->setFixedWidth(kDropdownWidth);
  column->addWidget(helpText);
  column->addStretch(1);
  return block;
}

// Has no parent yet; the layout it is added to hands it to that layout's widget.
QCheckBox* settingsSwitch(const QString& text, const QString& name) {
  auto* box = new QCheckBox(text);
  box->setObjectName(name);
  return box;
}

QPushButton* textButton(const QString& text, const QString& name) {
  auto* button = new QPushButton(text);
  button->setObjectName(name);
  button->setProperty(kVariantProperty, QStringLiteral("text"));
  return button;
}

}  // namespace

// Keeps a stored number outside 1 to 4 selectable, so that opening the page neither hides nor
// changes it. Stored 2 gives 1, 2, 3, 4; stored 8 gives 1, 2, 3, 4, 8. The extra number goes to
// the end without sorting, so stored 0 gives 1, 2, 3, 4, 0.
std::vector<int64_t> SettingsTab::parallelChoices(int64_t stored) {
  std::vector<int64_t> choices;
  for (int64_t n = kMinParallel; n <= kMaxParallelChoice; ++n) choices.push_back(n);
  if (std::find(choices.begin(), choices.end(), stored) == choices.end()) {
    choices.push_back(stored);
  }
  return choices;
}

SettingsTab::SettingsTab(client::ClientState& state, QWidget* parent)
    : QWidget(parent), state_(state), theme_(themeOfApplication()) {
  setObjectName(QStringLiteral("settingsTab"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);

  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("settingsPage"));
  auto* page = new QVBoxLayout(content);
  page->setContentsMargins(kPageMargin, 8, kPageMargin, kPageMargin);
  page->setSpacing(8);

  // The order of these calls is the order on the page. Each one also sets the member pointers of
  // its controls, which refreshSettings() and refreshPaths() use unchecked, so all have to run
  // before the refresh calls below.
  addExecution(page);
  addAfterUpload(page);
  addExtraPath(page);
  addArtifactRoot(page);
  addCodemagic(page);
  addAiRepair(page);
  addMcp(page);
  addToolchain(page);
  addMaintenance(page);
  addFiles(page);
  addRemoteAccess(page);
  addAbout(page);
  addHints(page);
  page->addStretch(1);

  // The content gets its layout before it is handed over, as QScrollArea requires; a layout set
  // afterwards would leave the page invisible. The scroll area owns the content from here on.
  scroll->setWidget(content);
  outer->addWidget(scroll);

  connect(&state_.settings(), &client::SettingsNotifier::changed, this,
          &SettingsTab::refreshSettings);
  connect(&state_.appPaths(), &client::AppPathsNotifier::changed, this, &SettingsTab::refreshPaths);
  // The signals report later changes only, so the values already in the mirrors have to be fetched
  // by hand once.
  refreshSettings();
  refreshPaths();
  // The paths come from the backend once; until then the rows stay empty.
  if (state_.appPaths().state() == AppPathsInfo()) {
    // A state equal to a default-constructed one stands for "not loaded yet", so a tab opened
    // later finds the paths and does not ask again. The connection to refreshPaths() is made
    // before this point, so no change caused by the load is missed.
    client::startLogged(state_.appPaths().load(), "Pfade der App laden");
  }
}

void SettingsTab::addExecution(QVBoxLayout* page) {
  page->addWidget(new SectionHeader(theme_, QStringLiteral("Ausführung")));
  // The switches move under the dropdowns where the window is too narrow for
  // all three side by side.
  auto* rowBox = new QWidget;
  auto* row = new FlowLayout(rowBox, 24, 16);
  row->setContentsMargins(0, 0, 0, 0);

  shellMode_ = new QComboBox;
  shellMode_->setObjectName(QStringLiteral("settingsShellMode"));
  for (const auto& member : EnumTraits<ShellMode>::members) {
    // The length is passed along, so the label needs no terminating zero. The items follow the
    // order of EnumTraits<ShellMode>::members, and the handler below uses the item's index to look
    // up the mode there.
    shellMode_->addItem(QString::fromUtf8(member.label.data(), int(member.label.size())));
  }
  // activated() comes from the user's choice and not from setCurrentIndex(). With
  // currentIndexChanged() instead, each refreshSettings() that moves the index would write the
  // settings again.
  connect(shellMode_, &QComboBox::activated, this, [this](int index) {
    if (index < 0) return;
    const ShellMode mode = EnumTraits<ShellMode>::members[size_t(index)].value;
    write([mode](AppSettings& settings) { settings.shellMode = mode; });
  });
  row->addWidget(labeledDropdown(
      theme_, QStringLiteral("Shell-Modus"), shellMode_,
      QStringLiteral("Login-Shell lädt ~/.zshrc – nötig, damit eine per Finder gestartete App "
                     "fvm findet.")));

  parallel_ = new QComboBox;
  parallel_->setObjectName(QStringLiteral("settingsParallelBuilds"));
  connect(parallel_, &QComboBox::activated, this, [this](int index) {
    // The number is taken from the item's data and not derived from its position: with 8 stored,
    // the fifth item at index 4 means 8, not 5. The items themselves are added by
    // refreshSettings().
    const QVariant value = parallel_->itemData(index);
    if (index < 0 || !value.isValid()) return;
    const int64_t count = value.toLongLong();
    write([count](AppSettings& settings) { settings.maxParallelBuilds = count; });
  });
  row->addWidget(labeledDropdown(theme_, QStringLiteral("Parallele Builds"), parallel_,
                                 QStringLiteral("Pro Projekt läuft immer nur einer.")));

  auto* switchesBox = new QWidget;
  auto* switches = new QVBoxLayout(switchesBox);
  switches->setContentsMargins(0, 0, 0, 0);
  switches->setSpacing(4);
  notify_ = settingsSwitch(QStringLiteral("Benachrichtigung bei Build-Ende"),
                           QStringLiteral("settingsNotifyOnFinish"));
  // clicked() is used for the same reason as activated() above: setChecked() in refreshSettings()
  // does not emit it, so showing a value never saves it. The switches further down rely on this
  // too.
  connect(notify_, &QCheckBox::clicked, this, [this](bool on) {
    write([on](AppSettings& settings) { settings.notifyOnFinish = on; });
  });
  switches->addWidget(notify_);
  analyze_ = settingsSwitch(QStringLiteral("flutter analyze beim Projektwechsel"),
                            QStringLiteral("settingsAnalyzeOnSelect"));
  connect(analyze_, &QCheckBox::clicked, this, [this](bool on) {
    write([on](AppSettings& settings) { settings.analyzeOnProjectSelect = on; });
  });
  switches->addWidget(analyze_);
  // Belongs to the analyze switch directly above it, so the two have to stay together in this
  // column.
  switches->addWidget(
      smallText(theme_, QStringLiteral("Zeigt vor dem Build, ob Fehler ihn verhindern. Läuft im "
                                       "Hintergrund.")));
  switches->addStretch(1);
  row->addWidget(switchesBox);
  page->addWidget(rowBox);
}

void SettingsTab::addAfterUpload(QVBoxLayout* page) {
  page->addWidget(new SectionHeader(
      theme_, QStringLiteral("Nach dem Upload"),
      QStringLiteral("Ein Git-Tag <projekt>/<version>+<build> auf dem Commit des Builds zeigt im "
                     "Repository, welcher Stand beim Kunden liegt.")));
  tag_ = settingsSwitch(QStringLiteral("Git-Tag setzen"), QStringLiteral("settingsTagAfterUpload"));
  connect(tag_, &QCheckBox::clicked, this, [this](bool on) {
    write([on](AppSettings& settings) { settings.tagAfterUpload = on; });
  });
  page->addWidget(tag_);
  // Depends on the switch above: refreshSettings() turns it off for input while no tags are set.
  pushTags_ = settingsSwitch(QStringLiteral("Tag nach origin pushen"),
                             QStringLiteral("settingsPushUploadTags"));
  connect(pushTags_, &QCheckBox::clicked, this, [this](bool on) {
    write([on](AppSettings& settings) { settings.pushUploadTags = on; });
  });
  page->addWidget(pushTags_);
}

void SettingsTab::addExtraPath(QVBoxLayout* page) {
  page->addWidget(
      new SectionHeader(theme_, QStringLiteral("Zusätzliche PATH-Einträge"),
                        QStringLiteral("Werden dem PATH vorangestellt, z.B. /opt/homebrew/bin.")));
  // Starts with the rows of the current settings and reports edits through the callback. The saved
  // list comes back through setItems() in refreshSettings().
  extraPath_ = new StringListEditor(
      theme_, state_.settings().state().extraPath,
      [this](const StringListEditor::Items& items) {
        // Capturing `items` by reference is fine because write() calls the change before it
        // returns and copies the list into the settings there. If write() ever deferred the
        // change, this would need a copy.
        write([&items](AppSettings& settings) { settings.extraPath = items; });
      },
      QStringLiteral("Pfad"), QStringLiteral("/opt/homebrew/bin"));
  extraPath_->setObjectName(QStringLiteral("settingsExtraPath"));
  page->addWidget(extraPath_);
}

void SettingsTab::addArtifactRoot(QVBoxLayout* page) {
  page->addWidget(new SectionHeader(theme_, QStringLiteral("Sammelordner")));
  // This value belongs to the configuration and not to AppSettings. The field therefore gets the
  // config notifier itself, and neither write() nor refreshSettings() touches it.
  auto* field = new ArtifactRootField(theme_, state_.config().state().config.artifactRoot,
                                      state_.config(), state_.macActions(), state_.homeDirectory());
  field->setObjectName(QStringLiteral("artifactRootField"));
  page->addWidget(field);
}

void SettingsTab::addCodemagic(QVBoxLayout* page) {
  page->addWidget(new SectionHeader(
      theme_, QStringLiteral("Codemagic"),
      QStringLiteral("Das API-Token steht in Codemagic unter Account settings → API token. Es "
                     "wird im macOS-Schlüsselbund abgelegt, nicht in der config.json.")));
  page->addWidget(new CodemagicTokenSection(state_));
}

void SettingsTab::addAiRepair(QVBoxLayout* page) {
  page->addWidget(new SectionHeader(
      theme_, QStringLiteral("KI-Reparatur"),
      QStringLiteral("Für Build-Fehler, die keine Regel kennt: Claude liest Log und Build-Dateien "
                     "und schlägt eine Änderung vor. Den API-Schlüssel gibt es in der Anthropic "
                     "Console unter „API Keys\"; er wird im macOS-Schlüsselbund abgelegt.")));
  page->addWidget(new AiSettingsSection(state_));
}

void SettingsTab::addMcp(QVBoxLayout* page) {
  page->addWidget(new SectionHeader(
      theme_, QStringLiteral("MCP-Server"),
      QStringLiteral("Damit eine KI (Claude Code, Claude Desktop, …) über die Anvilo lokale und "
                     "Codemagic-Builds starten, Logs lesen und Fehler reparieren kann. Der "
                     "Endpunkt gehört zur App – nichts extra zu installieren.")));
  // The section keeps a reference to this notifier and listens to it, so it needs nothing from the
  // refresh methods here.
  page->addWidget(new McpSection(state_.mcpInfo()));
}

void SettingsTab::addToolchain(QVBoxLayout* page) {
  page->addWidget(new SectionHeader(theme_, QStringLiteral("Toolchain")));
  page->addWidget(new ToolchainSection(state_));
}

void SettingsTab::addMaintenance(QVBoxLayout* page) {
  page->addWidget(new SectionHeader(
      theme_, QStringLiteral("Wartung"),
      QStringLiteral("Gradle- und Dart-Daemons überleben einen Abbruch – hier lassen sie sich "
                     "gezielt beenden.")));
  page->addWidget(new MaintenanceSection(state_));
}

void SettingsTab::addFiles(QVBoxLayout* page) {
  page->addWidget(new SectionHeader(theme_, QStringLiteral("Dateien")));
  // Builds one row, names it and adds it to the page. The rows start without a path; the returned
  // pointers are kept so that refreshPaths() can fill them. The lambda captures by reference,
  // which holds because it is used only within this method.
  auto row = [&](const QString& label, bool editor, const QString& name) {
    auto* pathRow = new PathRow(theme_, label, editor, state_.macActions(), state_.homeDirectory());
    pathRow->setObjectName(name);
    page->addWidget(pathRow);
    return pathRow;
  };
  // The one row with the editor button. The other files and the log folder can only be shown in
  // the Finder.
  configFile_ = row(QStringLiteral("config.json"), true, QStringLiteral("pathRowConfig"));
  runsFile_ = row(QStringLiteral("runs.json"), false, QStringLiteral("pathRowRuns"));
  settingsFile_ = row(QStringLiteral("settings.json"), false, QStringLiteral("pathRowSettings"));
  logsDir_ = row(QStringLiteral("Logs"), false, QStringLiteral("pathRowLogs"));
}

void SettingsTab::addRemoteAccess(QVBoxLayout* page) {
  page->addWidget(new SectionHeader(
      theme_, QStringLiteral("Fernzugriff"),
      QStringLiteral("Die Anvilo auf einem Mac laufen lassen und im Browser von überall "
                     "bedienen")));
  // Like the MCP block, this one follows and changes its own mirror, so a change of remote access
  // does not pass through write().
  page->addWidget(new RemoteAccessSection(state_.remoteAccess()));
}

void SettingsTab::addAbout(QVBoxLayout* page) {
  page->addWidget(new SectionHeader(theme_, QStringLiteral("Über die App")));
  auto* rowBox = new QWidget;
  auto* row = new FlowLayout(rowBox, 12, 8);
  row->setContentsMargins(0, 0, 0, 0);

  // Read once: the version does not change while the application runs. The
  // bundle's label says most; a build outside a bundle has the version the
  // start-up gave the application.
  const client::MacActions& mac = state_.macActions();
  QString version = mac.versionLabel() ? QString::fromStdString(*mac.versionLabel())
                                       : QCoreApplication::applicationVersion();
  // Last step of the chain: the application's version is an empty string if none was set, and the
  // line would then end after "Version".
  if (version.isEmpty()) version = QStringLiteral("unbekannt");
  QLabel* versionText =
      smallText(theme_, QStringLiteral("Version ") + version, QStringLiteral("settingsVersion"));
  // Inside the flow layout the text should take its full width on one line, like the buttons next
  // to it.
  versionText->setWordWrap(false);
  row->addWidget(versionText);

  // Asked once, as the button's label and its enabled state have to agree. While updates are not
  // available the label itself gives the reason, and the disabled button cannot reach
  // checkForUpdates().
  const bool canUpdate = mac.selfUpdateAvailable();
  auto* update = new QPushButton(icon("system_update", theme_.colors().primary, kIconSize),
                                 canUpdate ? QStringLiteral("Nach Updates suchen")
                                           : QStringLiteral("Updates nur in signierten Releases"));
  update->setObjectName(QStringLiteral("settingsUpdate"));
  update->setProperty(kVariantProperty, QStringLiteral("outlined"));
  update->setIconSize(QSize(kIconSize, kIconSize));
  update->setEnabled(canUpdate);
  connect(update, &QPushButton::clicked, this, [this] {
    client::startLogged(state_.macActions().checkForUpdates(), "Nach Updates suchen");
  });
  row->addWidget(update);
  // The line's items start at its top; the text stands level with the
  // buttons' labels.
  versionText->setMinimumHeight(update->sizeHint().height());
  // The minimum height makes the label as tall as the button; the vertical centring then brings
  // the text to the level of the button labels. Neither works without the other.
  versionText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  auto* notice =
      textButton(QStringLiteral("Nutzungshinweis anzeigen"), QStringLiteral("settingsNotice"));
  connect(notice, &QPushButton::clicked, this, &SettingsTab::openNotice);
  row->addWidget(notice);
  auto* license = textButton(QStringLiteral("Lizenzvertrag"), QStringLiteral("settingsLicense"));
  connect(license, &QPushButton::clicked, this, [this] {
    LegalTextScreen::openOver(this, QStringLiteral("Lizenzvertrag (EULA 1.1)"),
                              QString::fromLatin1(kLicenseAsset));
  });
  row->addWidget(license);
  auto* thirdParty =
      textButton(QStringLiteral("Lizenzen Dritter"), QStringLiteral("settingsThirdParty"));
  connect(thirdParty, &QPushButton::clicked, this,
          [this] { ThirdPartyLicensesScreen::openOver(this); });
  row->addWidget(thirdParty);
  page->addWidget(rowBox);
}

void SettingsTab::addHints(QVBoxLayout* page) {
  page->addWidget(new SectionHeader(theme_, QStringLiteral("Hinweise")));
  page->addWidget(smallText(
      theme_,
      QStringLiteral("Liegen Projektordner in iCloud Drive, auf dem Schreibtisch oder in "
                     "Dokumente, braucht die App unter Umständen „Festplattenvollzugriff\" "
                     "(Systemeinstellungen → Datenschutz & Sicherheit → "
                     "Festplattenvollzugriff)."),
      QStringLiteral("settingsDiskHint")));
}

// The way by which the controls on this page change AppSettings. `change` gets a copy of the
// current state and sets its one field, so the others are sent back with the values the mirror has
// at that moment. It runs before this method returns, while the saving goes on afterwards. Nothing
// is set in the controls here; they follow when the mirror reports the change.
void SettingsTab::write(const std::function<void(AppSettings&)>& change) {
  AppSettings settings = state_.settings().state();
  change(settings);
  client::startLogged(state_.settings().update(std::move(settings)), "Einstellungen speichern");
}

// Copies the whole state into the controls, whoever caused the change. The setters used on
// dropdowns and switches do not emit the signals the handlers listen to, so this does not lead
// back into write().
void SettingsTab::refreshSettings() {
  const AppSettings& settings = state_.settings().state();
  // Uses the enum value as the item's index, while the handler uses the index into the members
  // list. Both agree only as long as the ShellMode values count up from 0 in the order of that
  // list.
  shellMode_->setCurrentIndex(static_cast<int>(settings.shellMode));

  // The list is rebuilt each time because its last entry can depend on the stored number: when 8
  // is replaced by 2, the 8 disappears from the choices.
  parallel_->clear();
  for (int64_t choice : parallelChoices(settings.maxParallelBuilds)) {
    parallel_->addItem(QString::number(choice), QVariant::fromValue<qlonglong>(choice));
  }
  // The search finds an item in every case, since parallelChoices() includes the stored number.
  // Items and search value are both wrapped as qlonglong, so they compare as the same type.
  parallel_->setCurrentIndex(
      parallel_->findData(QVariant::fromValue<qlonglong>(settings.maxParallelBuilds)));

  notify_->setChecked(settings.notifyOnFinish);
  analyze_->setChecked(settings.analyzeOnProjectSelect);
  tag_->setChecked(settings.tagAfterUpload);
  // Its value stays visible; it only matters while tags are set at all.
  pushTags_->setChecked(settings.pushUploadTags);
  pushTags_->setEnabled(settings.tagAfterUpload);
  // Leaves the rows alone while they already say the same (the user types).
  extraPath_->setItems(settings.extraPath);
}

// Also runs before the paths are loaded; the rows then get the empty paths of the default state.
// Each row shortens the path for display by itself.
void SettingsTab::refreshPaths() {
  const AppPathsInfo& paths = state_.appPaths().state();
  configFile_->setPath(paths.configFile.path);
  runsFile_->setPath(paths.runsFile.path);
  settingsFile_->setPath(paths.settingsFile.path);
  logsDir_->setPath(paths.logsDir.path);
}

void SettingsTab::openNotice() {
  // The notice in its read-only form, as a page over the window.
  auto* page = new QDialog(window());
  page->setObjectName(QStringLiteral("noticePage"));
  // The dialog is a child of the window and would otherwise stay in memory until the window goes,
  // one more for each time the notice is opened.
  page->setAttribute(Qt::WA_DeleteOnClose);
  page->setWindowModality(Qt::WindowModal);
  page->setWindowTitle(QStringLiteral("Nutzungshinweis"));
  page->resize(window()->size());
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  // The callback captures this pointer and not the tab, because the dialog belongs to the window
  // and does not depend on the tab's lifetime.
  client::MacActions* mac = &state_.macActions();
  auto* notice = new DisclaimerScreen(theme_, true, [mac](std::string url) {
    client::startLogged(mac->openUrl(std::move(url)), "Adresse öffnen");
  });
  // The notice cannot close the dialog itself; its signal does, and closing then deletes both, as
  // the notice is a child of the dialog.
  connect(notice, &DisclaimerScreen::closeRequested, page, &QDialog::close);
  column->addWidget(notice);
  // open() returns at once and blocks input to the parent window only, whereas exec() would hold
  // this method in an event loop of its own. The page pointer must not be kept beyond this call.
  page->open();
}

}  // namespace anvilo
