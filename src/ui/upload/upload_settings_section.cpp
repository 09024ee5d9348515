/*
 * Edits a project's upload configuration on one card per platform and shows which credentials are
 * at hand. config_ is the working copy: an input copies it, sets its option and hands the copy to
 * change(), which stores it, redraws through refresh() and then calls onChanged_. refresh() writes
 * config_ and the answers of the shared lookups into the widgets, with filling_ set so that these
 * writes do not count as edits. When a watched lookup changes, refresh() runs again. The cards
 * must all be built before the first refresh(), which touches widgets on each of them.
 */
#include "ui/upload/upload_settings_section.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <utility>

#include "client/client_state.h"
#include "core/strings.h"
#include "core/text_paths.h"
#include "core/url_display.h"
#include "ui/common/form_fields.h"
#include "ui/common/message_banner.h"
#include "ui/common/section_header.h"
#include "ui/common/visuals.h"
#include "ui/files/file_pickers.h"
#include "ui/setup/fastlane_setup_dialog.h"
#include "ui/setup/store_setup_dialog.h"
#include "ui/theme/icons.h"

// Control names: uploadSettingsSection, uploadFastlane, uploadStoreSetup,
// uploadAutoUpload, uploadAutoUploadNote; iosUploadCard, iosUploadMode,
// ascApiKeyId, ascApiIssuerId, ascProvider, ascKeyLine (holding ascKeyNote,
// uploadStoredRow or uploadMissingRow), validateBeforeUpload, iosLane;
// androidUploadCard, androidUploadMode, playAccountLine, playTrackApi,
// playDraft, playProductionWarningApi, playJsonKeyPath, playJsonKeyHelp,
// playJsonKeyPick, playTrackSupply, skipUploadMetadata,
// playProductionWarningSupply, androidLane; windowsUploadCard,
// windowsUploadMode, windowsIds, windowsSecretLine, windowsEdit;
// macosUploadCard, macosUploadMode, macosSummary, macosMissing, macosEdit.
// A missing-secret row's button is uploadMissingSetUp (property "tab").

namespace anvilo {

namespace {

// A QRgb starts with the alpha byte, here opaque; QColor::fromRgba() takes it over.
constexpr QRgb kStoredGreen = 0xFF43A047;
constexpr int kModeWidth = 220;
constexpr int kTrackWidth = 160;
const QString kDash = QStringLiteral("–");

QString text(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// Only the test trims: "  " gives the dash, while a value with spaces around it is shown as it is.
QString orDash(const std::optional<std::string>& value) {
  return value && !trim(*value).empty() ? text(*value) : kDash;
}

// "  A1 " becomes "A1" and "   " becomes unset, so a cleared field leaves no empty string in the
// configuration and refresh() can simply ask whether a value is there. The explicit std::string
// copies the trimmed part before the temporary it came from is gone.
std::optional<std::string> trimmedOrUnset(const QString& typed) {
  const std::string value(trim(typed.toStdString()));
  if (value.empty()) return std::nullopt;
  return value;
}

bool blank(const std::optional<std::string>& value) { return !value || trim(*value).empty(); }

// takeAt() hands the item to the caller, so it is deleted here; deleting a layout item leaves its
// widget alive, which is why that is handled separately. Only widgets lying directly in the slot
// are removed, not those in a nested layout.
void clear(QVBoxLayout* slot) {
  while (QLayoutItem* item = slot->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      // Gone from the screen at once; deleted later, since its own button may
      // be what led here.
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
}

// The entries follow EnumTraits, but the selection uses the enumerator's number. Both must agree:
// the member at position 1 has to have the value 1. wayChoice() and refresh() rely on the same
// rule.
template <typename Mode>
QComboBox* modeChoice(const char* name, Mode current) {
  auto* combo = new QComboBox;
  combo->setObjectName(QString::fromLatin1(name));
  combo->setFixedWidth(kModeWidth);
  combo->setAccessibleName(QStringLiteral("Weg"));
  for (const EnumMember<Mode>& member : EnumTraits<Mode>::members) {
    combo->addItem(text(member.label), text(member.wire));
  }
  combo->setCurrentIndex(static_cast<int>(current));
  return combo;
}

QLabel* monoLine(const char* name) {
  auto* label = new QLabel;
  label->setObjectName(QString::fromLatin1(name));
  label->setFont(codeFont());
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// Returns the container and hands its layout out through `column`. Having each way in a widget of
// its own lets refresh() show or hide it with one call.
QWidget* panel(QVBoxLayout*& column) {
  auto* box = new QWidget;
  column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  return box;
}

// Makes a fixed place for rows that change: refresh() empties the returned layout with clear() and
// fills it again, while the holder keeps its position in the card.
QVBoxLayout* slotIn(QVBoxLayout* column, const char* name) {
  auto* holder = new QWidget;
  holder->setObjectName(QString::fromLatin1(name));
  auto* slot = new QVBoxLayout(holder);
  slot->setContentsMargins(0, 0, 0, 0);
  slot->setSpacing(4);
  column->addWidget(holder);
  return slot;
}

// The production warning of both Play ways.
QWidget* productionWarning(const Theme& theme, const char* name) {
  auto* banner = new MessageBanner(theme,
                                   QStringLiteral("Track „production\" veröffentlicht für alle "
                                                  "Nutzer. Für Testverteilung ist „internal\" "
                                                  "gemeint."),
                                   IssueSeverity::warning);
  banner->setObjectName(QString::fromLatin1(name));
  return banner;
}

}  // namespace

// config_ starts as a copy of the project's upload configuration and is replaced only in change()
// afterwards. project_ stays as it was handed over until setProject() brings another.
UploadSettingsSection::UploadSettingsSection(client::ClientState& state, const Theme& theme,
                                             const Project& project, ChangeHandler onChanged,
                                             QWidget* parent)
    : QWidget(parent),
      state_(state),
      theme_(theme),
      project_(project),
      config_(project.uploadConfig),
      onChanged_(std::move(onChanged)) {
  setObjectName(QStringLiteral("uploadSettingsSection"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(header());
  column->addWidget(autoUploadRow());
  column->addWidget(iosCard());
  column->addWidget(androidCard());
  column->addWidget(windowsCard());
  column->addWidget(macosCard());

  // The keychain's answer redraws the stored and missing rows.
  secretsWatch_ = connect(&state_.storedSecrets().of(project_.id), &client::FamilyEntry::changed,
                          this, [this] { refresh(); });
  // So far the panels of the different ways are all set up alike and the slots are empty; this
  // call hides the ways not chosen and fills the rows.
  refresh();
}

UploadSettingsSection::~UploadSettingsSection() = default;

// Takes the project over but leaves config_ alone, so edits made here are kept. The stored secrets
// are looked up by project id, so a new id means another entry: the old watch is cut, the new one
// set, and the rows are drawn from the new answer. With the same id there is nothing to redraw.
void UploadSettingsSection::setProject(const Project& project) {
  const bool otherId = project.id != project_.id;
  project_ = project;
  if (!otherId) return;
  disconnect(secretsWatch_);
  secretsWatch_ = connect(&state_.storedSecrets().of(project_.id), &client::FamilyEntry::changed,
                          this, [this] { refresh(); });
  refresh();
}

QWidget* UploadSettingsSection::header() {
  auto* buttons = new QWidget;
  auto* row = new QHBoxLayout(buttons);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  QPushButton* fastlane = formButton(QStringLiteral("fastlane"), "uploadFastlane", "text");
  fastlane->setIcon(icon("help_outline", theme_.colors().primary, 18));
  // project_ is read at the click, so the dialog gets the one last set by setProject().
  connect(fastlane, &QPushButton::clicked, this,
          [this] { showFastlaneSetupDialog(this, state_, project_); });
  QPushButton* setUp =
      formButton(QStringLiteral("Store-Upload einrichten"), "uploadStoreSetup", "tonal");
  setUp->setIcon(icon("cloud_upload", theme_.colors().onSecondaryContainer, 18));
  connect(setUp, &QPushButton::clicked, this, [this] { openStoreSetup(0); });
  row->addWidget(fastlane);
  row->addWidget(setUp);
  return new SectionHeader(
      theme_, QStringLiteral("Upload"),
      QStringLiteral(
          "Direkter Upload aus der App heraus. Zugangsdaten bleiben außerhalb der Konfiguration."),
      buttons);
}

QWidget* UploadSettingsSection::autoUploadRow() {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  // The local `box` hides the method of that name, hence `this->`.
  autoUpload_ =
      this->box("uploadAutoUpload", QStringLiteral("Erfolgreiche Builds automatisch hochladen"),
                config_.autoUpload, [](UploadConfig& c, bool on) { c.autoUpload = on; });
  autoUploadNote_ = smallText(theme_, {}, QStringLiteral("uploadAutoUploadNote"));
  column->addWidget(autoUpload_);
  column->addWidget(autoUploadNote_);
  return box;
}

// The starting text goes in before the signal is connected and so does not count as an edit. After
// that each keystroke passes through trimmedOrUnset() and `set` into a copy of config_, and on to
// change().
QLineEdit* UploadSettingsSection::field(
    const char* name, const std::optional<std::string>& value, const QString& placeholder,
    std::function<void(UploadConfig&, std::optional<std::string>)> set) {
  auto* edit = new QLineEdit(text(value.value_or("")));
  edit->setObjectName(QString::fromLatin1(name));
  edit->setFont(codeFont());
  edit->setPlaceholderText(placeholder);
  connect(edit, &QLineEdit::textChanged, this, [this, set = std::move(set)](const QString& typed) {
    // setText() fires textChanged as typing does; the flag keeps text set by the code from coming
    // back as an edit.
    if (filling_) return;
    UploadConfig next = config_;
    set(next, trimmedOrUnset(typed));
    change(std::move(next));
  });
  return edit;
}

// Works like field() for a switch. toggled also fires when refresh() calls setChecked() with a
// different value, so without the filling_ test a redraw would call change() and with it refresh()
// again.
QCheckBox* UploadSettingsSection::box(const char* name, const QString& label, bool value,
                                      std::function<void(UploadConfig&, bool)> set) {
  auto* check = new QCheckBox(label);
  check->setObjectName(QString::fromLatin1(name));
  check->setChecked(value);
  connect(check, &QCheckBox::toggled, this, [this, set = std::move(set)](bool on) {
    if (filling_) return;
    UploadConfig next = config_;
    set(next, on);
    change(std::move(next));
  });
  return check;
}

// Used for both Play ways. Each combo writes the same playTrack, and the refresh() inside change()
// brings the other one into line.
QComboBox* UploadSettingsSection::trackChoice(const char* name) {
  auto* combo = new QComboBox;
  combo->setObjectName(QString::fromLatin1(name));
  combo->setFixedWidth(kTrackWidth);
  combo->setAccessibleName(QStringLiteral("Track"));
  combo->addItems({QStringLiteral("internal"), QStringLiteral("alpha"), QStringLiteral("beta"),
                   QStringLiteral("production")});
  // activated fires for a choice by the user and not for setCurrentIndex(), so this needs no
  // filling_ test.
  connect(combo, &QComboBox::activated, this, [this, combo](int) {
    UploadConfig next = config_;
    next.playTrack =
        combo->currentText().isEmpty() ? "internal" : combo->currentText().toStdString();
    change(std::move(next));
  });
  return combo;
}

// A card: platform icon, title, and the way at the right; below, the panels.
namespace {

// Hands the layout below the head line out through `column`, where the caller adds its panels.
// Placing `mode` in the layout makes the frame its parent.
QFrame* card(const Theme& theme, const char* name, const char* glyph, const QString& title,
             QComboBox* mode, QVBoxLayout*& column) {
  auto* frame = new QFrame;
  frame->setObjectName(QString::fromLatin1(name));
  frame->setProperty(kRoleProperty, QStringLiteral("card"));
  column = new QVBoxLayout(frame);
  column->setContentsMargins(16, 12, 16, 12);
  column->setSpacing(10);
  auto* head = new QHBoxLayout;
  head->setSpacing(8);
  auto* symbol = new QLabel;
  symbol->setPixmap(iconPixmap(glyph, theme.colors().onSurfaceVariant, 20));
  auto* heading = new QLabel(title);
  heading->setProperty(kRoleProperty, QStringLiteral("titleSmall"));
  head->addWidget(symbol);
  head->addWidget(heading, 1);
  auto* way = new QLabel(QStringLiteral("Weg"));
  head->addWidget(way);
  head->addWidget(mode);
  column->addLayout(head);
  return frame;
}

// A null note gives no label under the field. Passing `noteOut` asks for the label even then,
// empty, so that the caller can fill it later, as the key-file help does.
QWidget* withNote(const Theme& theme, const QString& label, QWidget* field, const QString& note,
                  QLabel** noteOut = nullptr) {
  QLabel* below = note.isNull() && !noteOut ? nullptr : smallText(theme, note);
  if (noteOut) *noteOut = below;
  return labeledField(label, field, below);
}

}  // namespace

// One handler serves the four mode enums through the member pointer. The index becomes the mode by
// a plain cast, so the combo's order must match the enumerators' values.
template <typename Mode>
QComboBox* UploadSettingsSection::wayChoice(const char* name, Mode UploadConfig::*mode) {
  QComboBox* choice = modeChoice(name, config_.*mode);
  connect(choice, &QComboBox::activated, this, [this, mode](int index) {
    // -1 is Qt's index for no entry and would cast to a value that is no mode.
    if (index < 0) return;
    UploadConfig next = config_;
    next.*mode = static_cast<Mode>(index);
    change(std::move(next));
  });
  return choice;
}

// The member pointer serves twice: to read the starting value and, inside the handler, to write
// the new one. The box is returned because refresh() sets it again.
QCheckBox* UploadSettingsSection::notedBox(QVBoxLayout* column, const char* name,
                                           const QString& label, bool UploadConfig::*option,
                                           const QString& note) {
  QCheckBox* check =
      box(name, label, config_.*option, [option](UploadConfig& c, bool on) { c.*option = on; });
  column->addWidget(check);
  column->addWidget(smallText(theme_, note));
  return check;
}

void UploadSettingsSection::setupButton(QVBoxLayout* column, const QString& label, const char* name,
                                        int tab) {
  QPushButton* edit = formButton(label, name, "text");
  edit->setIcon(icon("edit", theme_.colors().primary, 16));
  connect(edit, &QPushButton::clicked, this, [this, tab] { openStoreSetup(tab); });
  column->addWidget(edit, 0, Qt::AlignLeft);
}

// The card needs two things from here: the panel to show or hide, as the return value, and the
// input itself, through `laneField`.
QWidget* UploadSettingsSection::lanePanel(const char* name,
                                          std::optional<std::string> UploadConfig::*lane,
                                          const QString& placeholder, const QString& note,
                                          QLineEdit*& laneField) {
  QVBoxLayout* column = nullptr;
  QWidget* holder = panel(column);
  laneField = field(name, config_.*lane, placeholder,
                    [lane](UploadConfig& c, std::optional<std::string> v) { c.*lane = v; });
  column->addWidget(withNote(theme_, QStringLiteral("Lane"), laneField, note));
  return holder;
}

// Builds the panels of both ways at once; refresh() then shows the one that fits iosMode, or
// neither. Switching back and forth therefore keeps the typed text.
QWidget* UploadSettingsSection::iosCard() {
  iosMode_ = wayChoice("iosUploadMode", &UploadConfig::iosMode);
  QVBoxLayout* column = nullptr;
  QFrame* frame = card(theme_, "iosUploadCard", "apple", QStringLiteral("iOS · App Store Connect"),
                       iosMode_, column);

  QVBoxLayout* altool = nullptr;
  iosAltool_ = panel(altool);
  ascKeyId_ = field("ascApiKeyId", config_.ascApiKeyId, QStringLiteral("A1B2C3D4E5"),
                    [](UploadConfig& c, std::optional<std::string> v) { c.ascApiKeyId = v; });
  ascIssuerId_ = field("ascApiIssuerId", config_.ascApiIssuerId, QStringLiteral("4d2e8a1c-…"),
                       [](UploadConfig& c, std::optional<std::string> v) { c.ascApiIssuerId = v; });
  ascProvider_ = field("ascProvider", config_.ascProvider, {},
                       [](UploadConfig& c, std::optional<std::string> v) { c.ascProvider = v; });
  auto* ids = new QHBoxLayout;
  ids->setSpacing(8);
  ids->addWidget(withNote(theme_, QStringLiteral("API-Key-ID"), ascKeyId_, {}), 1);
  ids->addWidget(withNote(theme_, QStringLiteral("Issuer-ID"), ascIssuerId_, {}), 2);
  ids->addWidget(withNote(theme_, QStringLiteral("asc-provider"), ascProvider_,
                          QStringLiteral("nur bei mehreren Teams")),
                 1);
  altool->addLayout(ids);
  // Stays empty here. Which row belongs in it depends on the key id, the keychain and the file
  // lookup, and refresh() decides that.
  ascKeyLine_ = slotIn(altool, "ascKeyLine");
  validate_ = notedBox(altool, "validateBeforeUpload", QStringLiteral("Vor dem Upload validieren"),
                       &UploadConfig::validateBeforeUpload,
                       QStringLiteral("Kostet ein paar Minuten, fängt aber Signierungsfehler ab, "
                                      "bevor Apple sie per Mail meldet."));
  column->addWidget(iosAltool_);

  iosLane_ =
      lanePanel("iosLane", &UploadConfig::iosLane, QStringLiteral("ios beta"),
                QStringLiteral("Der IPA-Pfad wird als ipa:<pfad> übergeben."), iosLaneField_);
  column->addWidget(iosLane_);
  return frame;
}

// The api and supply panels each have their own track combo and production warning, since only one
// panel shows at a time. Both combos stand for the same playTrack, but the warnings follow
// different conditions in refresh().
QWidget* UploadSettingsSection::androidCard() {
  androidMode_ = wayChoice("androidUploadMode", &UploadConfig::androidMode);
  QVBoxLayout* column = nullptr;
  QFrame* frame = card(theme_, "androidUploadCard", "shop",
                       QStringLiteral("Android · Play Console"), androidMode_, column);

  QVBoxLayout* api = nullptr;
  androidApi_ = panel(api);
  auto* apiRow = new QHBoxLayout;
  apiRow->setSpacing(12);
  auto* accountHolder = new QWidget;
  accountHolder->setObjectName(QStringLiteral("playAccountLine"));
  playAccountLine_ = new QVBoxLayout(accountHolder);
  playAccountLine_->setContentsMargins(0, 0, 0, 0);
  apiTrack_ = trackChoice("playTrackApi");
  apiRow->addWidget(accountHolder, 1);
  apiRow->addWidget(labeledField(QStringLiteral("Track"), apiTrack_), 0, Qt::AlignTop);
  api->addLayout(apiRow);
  playDraft_ = notedBox(
      api, "playDraft", QStringLiteral("Nur als Entwurf anlegen"), &UploadConfig::playDraft,
      QStringLiteral("Pflicht, solange die App in der Play Console noch nie "
                     "veröffentlicht wurde. Freigeben dann in der Play Console."));
  apiProductionWarning_ = productionWarning(theme_, "playProductionWarningApi");
  api->addWidget(apiProductionWarning_);
  column->addWidget(androidApi_);

  QVBoxLayout* supply = nullptr;
  androidSupply_ = panel(supply);
  auto* supplyRow = new QHBoxLayout;
  supplyRow->setSpacing(8);
  playJsonKey_ =
      field("playJsonKeyPath", config_.playJsonKeyPath, {},
            [](UploadConfig& c, std::optional<std::string> v) { c.playJsonKeyPath = v; });
  QPushButton* pick = formButton(QStringLiteral("Datei …"), "playJsonKeyPick", "outlined");
  connect(pick, &QPushButton::clicked, this, &UploadSettingsSection::pickKeyFile);
  supplyTrack_ = trackChoice("playTrackSupply");
  supplyRow->addWidget(withNote(theme_, QStringLiteral("Service-Account-JSON"), playJsonKey_,
                                QString(), &playJsonHelp_),
                       1);
  // withNote() has just created this label and stored it in playJsonHelp_, so the name can be set
  // only after that call.
  playJsonHelp_->setObjectName(QStringLiteral("playJsonKeyHelp"));
  supplyRow->addWidget(pick, 0, Qt::AlignTop);
  supplyRow->addWidget(labeledField(QStringLiteral("Track"), supplyTrack_), 0, Qt::AlignTop);
  supply->addLayout(supplyRow);
  skipMetadata_ =
      notedBox(supply, "skipUploadMetadata", QStringLiteral("Nur das Artefakt hochladen"),
               &UploadConfig::skipUploadMetadata,
               QStringLiteral("Ohne das lädt supply auch Store-Texte, Bilder und "
                              "Changelogs hoch und überschreibt womöglich gepflegte "
                              "Einträge."));
  supplyProductionWarning_ = productionWarning(theme_, "playProductionWarningSupply");
  supply->addWidget(supplyProductionWarning_);
  column->addWidget(androidSupply_);

  androidLane_ =
      lanePanel("androidLane", &UploadConfig::androidLane, QStringLiteral("android internal"),
                QStringLiteral("Der AAB-Pfad wird als aab:<pfad> übergeben."), androidLaneField_);
  column->addWidget(androidLane_);
  return frame;
}

// The ids are shown as text only; changing them goes through the setup dialog, whose result comes
// back in openStoreSetup().
QWidget* UploadSettingsSection::windowsCard() {
  windowsMode_ = wayChoice("windowsUploadMode", &UploadConfig::windowsMode);
  QVBoxLayout* column = nullptr;
  QFrame* frame = card(theme_, "windowsUploadCard", "window",
                       QStringLiteral("Windows · Microsoft Store"), windowsMode_, column);
  QVBoxLayout* partner = nullptr;
  windowsPanel_ = panel(partner);
  windowsIds_ = monoLine("windowsIds");
  partner->addWidget(windowsIds_);
  windowsSecretLine_ = slotIn(partner, "windowsSecretLine");
  setupButton(partner, QStringLiteral("IDs und Schlüssel ändern …"), "windowsEdit", 2);
  column->addWidget(windowsPanel_);
  return frame;
}

// One panel serves the macOS ways together. What differs between them is in the summary line and
// in the rows of macosMissing_, both redrawn by refresh().
QWidget* UploadSettingsSection::macosCard() {
  macosMode_ = wayChoice("macosUploadMode", &UploadConfig::macosMode);
  QVBoxLayout* column = nullptr;
  QFrame* frame =
      card(theme_, "macosUploadCard", "laptop", QStringLiteral("macOS"), macosMode_, column);
  QVBoxLayout* mac = nullptr;
  macosPanel_ = panel(mac);
  macosSummary_ = monoLine("macosSummary");
  mac->addWidget(macosSummary_);
  macosMissing_ = slotIn(mac, "macosMissing");
  setupButton(mac, QStringLiteral("macOS-Verteilung einrichten …"), "macosEdit", 3);
  column->addWidget(macosPanel_);
  return frame;
}

// Builds the line from the parts that fit the way. Way github with the repository "team/app",
// Sparkle on and key id "K1" gives "Developer ID, notarisiert · team/app · Sparkle an · Key K1". A
// way outside the three direct ones gives just the key part, with a dash when there is no id.
QString UploadSettingsSection::macosSummary(const UploadConfig& config) {
  QStringList parts;
  const MacosUploadMode mode = config.macosMode;
  const bool direct = mode == MacosUploadMode::github || mode == MacosUploadMode::webhook ||
                      mode == MacosUploadMode::artifact;
  if (direct) {
    parts << QStringLiteral("Developer ID, notarisiert");
    if (mode == MacosUploadMode::github) parts << orDash(config.githubRepo);
    if (mode == MacosUploadMode::webhook) {
      // The address may carry a token in its query or user info.
      parts << (blank(config.webhookUrl) ? kDash : text(urlForDisplay(*config.webhookUrl)));
    }
    if (mode == MacosUploadMode::artifact) {
      // Strict mode rejects a malformed address instead of repairing it. Only the host is shown,
      // without port, path or user info; package "app" with an unreadable server gives "app @ –".
      const QUrl server(text(config.artifactServer()), QUrl::StrictMode);
      const QString host = server.isValid() && !server.host().isEmpty() ? server.host() : kDash;
      parts << orDash(config.artifactPackage) + QStringLiteral(" @ ") + host;
    }
    parts << (config.sparkle ? QStringLiteral("Sparkle an") : QStringLiteral("ohne Sparkle"));
  }
  parts << QStringLiteral("Key ") + orDash(config.ascApiKeyId);
  return parts.join(QStringLiteral(" · "));
}

// The one place where config_ is replaced. The widgets are redrawn before the handler runs, so
// whatever the handler does finds the section already in step with the new configuration.
void UploadSettingsSection::change(UploadConfig next) {
  config_ = std::move(next);
  refresh();
  if (onChanged_) onChanged_(config_);
}

// Until the entry has a value the set is empty, so refresh() treats each secret as missing at
// first; the entry's change then triggers the redraw.
std::set<StoreSecret> UploadSettingsSection::stored() const {
  const auto& value = state_.storedSecrets().of(project_.id).value();
  return value ? *value : std::set<StoreSecret>{};
}

// Adds to the slot without emptying it; the caller has run clear() before.
void UploadSettingsSection::storedRow(QVBoxLayout* slot, const QString& message) {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("uploadStoredRow"));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(6);
  auto* check = new QLabel;
  check->setPixmap(iconPixmap("check_circle", QColor::fromRgba(kStoredGreen), 15));
  auto* label = smallText(theme_, message, QStringLiteral("uploadStoredText"));
  line->addWidget(check, 0, Qt::AlignVCenter);
  line->addWidget(label, 1);
  slot->addWidget(row);
}

// Appends a banner, so several can stand below each other, as in the macOS slot. Its button can
// lead to change() and from there to clear(), which removes this same banner; that is why clear()
// puts the deletion off.
void UploadSettingsSection::missingRow(QVBoxLayout* slot, const QString& message, int tab,
                                       const char* name) {
  QPushButton* setUp = formButton(QStringLiteral("Einrichten …"), "uploadMissingSetUp", "text");
  setUp->setProperty("tab", tab);
  connect(setUp, &QPushButton::clicked, this, [this, tab] { openStoreSetup(tab); });
  auto* banner = new MessageBanner(theme_, message, IssueSeverity::warning, {setUp});
  banner->setObjectName(QString::fromLatin1(name));
  slot->addWidget(banner);
}

// Moves a watch only when its key has changed; otherwise each redraw would cut and renew the
// connection. After typing "A1" and then "A1B" the watch sits on the entry for "A1B", and a late
// answer for "A1" redraws nothing. An unset field leaves no watch. refresh() calls this before it
// reads the entries, so a later answer finds its watch in place.
void UploadSettingsSection::follow() {
  // The key-file lookups follow the trimmed fields, whatever the way.
  const std::optional<std::string> keyId = config_.ascApiKeyId;
  if (keyId != watchedKeyId_) {
    disconnect(ascKeyWatch_);
    watchedKeyId_ = keyId;
    if (keyId) {
      ascKeyWatch_ = connect(&state_.ascKeyFile().of(*keyId), &client::FamilyEntry::changed, this,
                             [this] { refresh(); });
    }
  }
  const std::optional<std::string> keyFile = config_.playJsonKeyPath;
  if (keyFile != watchedKeyFile_) {
    disconnect(keyFileWatch_);
    watchedKeyFile_ = keyFile;
    if (keyFile) {
      keyFileWatch_ = connect(&state_.keyFileExists().of(*keyFile), &client::FamilyEntry::changed,
                              this, [this] { refresh(); });
    }
  }
}

// Brings combos, boxes, notes, rows and panel visibility in line with config_ and the lookups. The
// line edits are left out, so a redraw during typing does not move the cursor; code that changes
// their values from elsewhere has to set the text itself, as openStoreSetup() and pickKeyFile()
// do.
void UploadSettingsSection::refresh() {
  follow();
  const std::set<StoreSecret> secrets = stored();
  auto has = [&secrets](StoreSecret secret) { return secrets.contains(secret); };
  // The earlier value is put back at the end, not plain false, so a refresh() that runs while
  // filling_ is already set does not release it too early.
  const bool blocked = filling_;
  filling_ = true;

  // Without any upload way the box is disabled, but its tick still shows the configured value.
  autoUpload_->setEnabled(!config_.isEmpty());
  autoUpload_->setChecked(config_.autoUpload);
  autoUploadNote_->setText(
      config_.isEmpty()
          ? QStringLiteral("Erst unten einen Upload-Weg wählen.")
          : QStringLiteral("Nach jedem erfolgreichen Build landen AAB, IPA und macOS-App ohne "
                           "Rückfrage in den eingerichteten Stores. Eine Build-Nummer, die dort "
                           "schon liegt, wird übersprungen."));

  // iOS
  iosMode_->setCurrentIndex(static_cast<int>(config_.iosMode));
  iosAltool_->setVisible(config_.iosMode == IosUploadMode::altool);
  iosLane_->setVisible(config_.iosMode == IosUploadMode::lane);
  validate_->setChecked(config_.validateBeforeUpload);
  clear(ascKeyLine_);
  // The order ranks the sources: without a key id there is nothing to look for, a key in the
  // keychain settles the matter, and only then does the file lookup count.
  if (!config_.ascApiKeyId) {
    ascKeyLine_->addWidget(smallText(
        theme_, QStringLiteral("Ohne Key-ID lässt sich der private Schlüssel nicht zuordnen."),
        QStringLiteral("ascKeyNote")));
  } else if (has(StoreSecret::ascPrivateKey)) {
    storedRow(ascKeyLine_, QStringLiteral("Schlüssel liegt im Schlüsselbund dieses Macs."));
  } else {
    const auto& lookup = state_.ascKeyFile().of(*config_.ascApiKeyId);
    // The value is nested: the outer level says whether the lookup has answered, the inner one
    // whether it found a path. Answered without a path gives the missing row, and so does a failed
    // lookup. Only `found` guarantees both levels, which the double dereference below needs.
    const bool found = lookup.value() && *lookup.value() && !lookup.error();
    // A lookup that is asked again but still holds an earlier answer does not stop here, so the
    // row stays while it loads.
    if (lookup.loading() && !lookup.value()) {
      // Nothing until the lookup has answered.
    } else if (!found) {
      missingRow(ascKeyLine_,
                 QStringLiteral("Kein AuthKey_%1.p8 gefunden – weder im Schlüsselbund noch unter "
                                "~/.appstoreconnect/private_keys/.")
                     .arg(text(*config_.ascApiKeyId)),
                 1, "ascKeyMissing");
    } else {
      // Not a storedRow(), because the path is set in the code font. It can wrap over several
      // lines, so the tick is aligned with the first one.
      auto* row = new QWidget;
      row->setObjectName(QStringLiteral("uploadStoredRow"));
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(0, 0, 0, 0);
      line->setSpacing(6);
      auto* check = new QLabel;
      check->setPixmap(iconPixmap("check_circle", QColor::fromRgba(kStoredGreen), 15));
      auto* where = new QLabel(QStringLiteral("Schlüssel gefunden: ") +
                               text(collapseTilde(**lookup.value(), state_.homeDirectory())));
      where->setObjectName(QStringLiteral("uploadStoredText"));
      where->setFont(codeFont());
      where->setWordWrap(true);
      line->addWidget(check, 0, Qt::AlignTop);
      line->addWidget(where, 1);
      ascKeyLine_->addWidget(row);
    }
  }

  // Android
  androidMode_->setCurrentIndex(static_cast<int>(config_.androidMode));
  androidApi_->setVisible(config_.androidMode == AndroidUploadMode::api);
  androidSupply_->setVisible(config_.androidMode == AndroidUploadMode::supply);
  androidLane_->setVisible(config_.androidMode == AndroidUploadMode::lane);
  const QString track = text(config_.playTrack);
  // A track that is not among the four entries gives -1 and shows the first entry, "internal".
  // config_ keeps its own value until the user picks one, and the warnings below go by config_.
  for (QComboBox* combo : {apiTrack_, supplyTrack_}) {
    const int index = combo->findText(track);
    combo->setCurrentIndex(index >= 0 ? index : 0);
  }
  playDraft_->setChecked(config_.playDraft);
  skipMetadata_->setChecked(config_.skipUploadMetadata);
  const bool production = config_.playTrack == "production";
  // A draft is not released to users, so playDraft silences the warning of the api way: production
  // with draft shows none, production without draft shows it. The supply panel has no draft option
  // and warns on production alone.
  apiProductionWarning_->setVisible(production && !config_.playDraft);
  supplyProductionWarning_->setVisible(production);
  clear(playAccountLine_);
  if (has(StoreSecret::playServiceAccount)) {
    storedRow(playAccountLine_, QStringLiteral("Service-Account liegt im Schlüsselbund."));
  } else {
    missingRow(playAccountLine_, QStringLiteral("Noch kein Service-Account hinterlegt."), 0,
               "playAccountMissing");
  }
  if (!config_.playJsonKeyPath) {
    playJsonHelp_->setText(QStringLiteral("Aus der Play Console → API-Zugriff"));
  } else {
    const auto& exists = state_.keyFileExists().of(*config_.playJsonKeyPath);
    // Only an answered yes counts as found; while the question is open or after an error the line
    // says the file was not found.
    const bool there = !exists.loading() && !exists.error() && exists.value().value_or(false);
    playJsonHelp_->setText(there ? QStringLiteral("Datei gefunden")
                                 : QStringLiteral("Datei nicht gefunden"));
  }

  // Windows
  windowsMode_->setCurrentIndex(static_cast<int>(config_.windowsMode));
  windowsPanel_->setVisible(config_.windowsMode == WindowsUploadMode::partnerCenter);
  // The three values go in with one arg() call, so a "%2" inside an id is not taken for a
  // placeholder, as it would be with chained calls.
  windowsIds_->setText(
      QStringLiteral("Store-ID %1 · Tenant %2 · Client %3")
          .arg(orDash(config_.msStoreId), orDash(config_.msTenantId), orDash(config_.msClientId)));
  clear(windowsSecretLine_);
  if (has(StoreSecret::msClientSecret)) {
    storedRow(windowsSecretLine_,
              QStringLiteral("Partner-Center-Schlüssel liegt im Schlüsselbund."));
  } else {
    missingRow(windowsSecretLine_, QStringLiteral("Noch kein Partner-Center-Schlüssel hinterlegt."),
               2, "msSecretMissing");
  }

  // macOS
  const MacosUploadMode mac = config_.macosMode;
  // The same three ways as in macosSummary(); another direct way has to be added in both places.
  const bool direct = mac == MacosUploadMode::github || mac == MacosUploadMode::webhook ||
                      mac == MacosUploadMode::artifact;
  macosMode_->setCurrentIndex(static_cast<int>(mac));
  macosPanel_->setVisible(mac != MacosUploadMode::none);
  macosSummary_->setText(macosSummary(config_));
  clear(macosMissing_);
  // The tests from here on are independent, and each adds its own row. Way artifact with a bucket,
  // Sparkle on and no secret stored gives four: key, token, bucket account and Sparkle key.
  if (!has(StoreSecret::ascPrivateKey)) {
    missingRow(
        macosMissing_,
        QStringLiteral("Der App-Store-Connect-Schlüssel fehlt (auch für die Notarisierung)."), 1,
        "macAscMissing");
  }
  if (mac == MacosUploadMode::webhook && !has(StoreSecret::webhookSecret)) {
    missingRow(macosMissing_, QStringLiteral("Noch kein Webhook-Geheimnis hinterlegt."), 3,
               "macWebhookMissing");
  }
  if (mac == MacosUploadMode::artifact && !has(StoreSecret::artifactToken)) {
    missingRow(macosMissing_, QStringLiteral("Noch kein Pultaris-API-Token hinterlegt."), 3,
               "macArtifactTokenMissing");
  }
  // The bucket is optional, so its account is asked for only when a bucket is named.
  if (mac == MacosUploadMode::artifact && !blank(config_.artifactBucket) &&
      !has(StoreSecret::artifactBucketAccount)) {
    missingRow(macosMissing_,
               QStringLiteral("Noch kein Service-Account für den Bucket-Upload hinterlegt."), 3,
               "macBucketMissing");
  }
  if (direct && config_.sparkle && !has(StoreSecret::sparkleKey)) {
    missingRow(macosMissing_, QStringLiteral("Noch kein Sparkle-Schlüssel hinterlegt."), 3,
               "macSparkleMissing");
  }
  filling_ = blocked;
}

// `tab` picks the dialog's page: callers here use 0 with the Play account, 1 with the App Store
// Connect key, 2 with Partner Center and 3 with macOS. The dialog starts from config_, edits of
// this section included. Its answer comes later, so the guard checks that the section still
// exists; no result leaves everything as it was.
void UploadSettingsSection::openStoreSetup(int tab) {
  showStoreSetupDialog(
      this, state_, tab, project_, config_,
      [guard = QPointer<UploadSettingsSection>(this)](std::optional<UploadConfig> result) {
        if (!guard || !result) return;
        UploadSettingsSection* self = guard;
        // The two ids the dialog edits show in their fields, too.
        self->filling_ = true;
        // filling_ is set around both setText() calls; otherwise each would call change() with the
        // old configuration plus one id. This way the result arrives in a single change().
        self->ascKeyId_->setText(text(result->ascApiKeyId.value_or("")));
        self->ascIssuerId_->setText(text(result->ascApiIssuerId.value_or("")));
        self->filling_ = false;
        self->change(*result);
      });
}

// The picker answers later as well, hence the guard; a cancelled choice gives no path and changes
// nothing.
void UploadSettingsSection::pickKeyFile() {
  pickAnviloFile(this, QStringLiteral("Service-Account-JSON wählen"),
                 [guard = QPointer<UploadSettingsSection>(this)](std::optional<QString> path) {
                   if (!guard || !path) return;
                   UploadSettingsSection* self = guard;
                   self->filling_ = true;
                   // refresh() does not write this field, so the path is put in here, with
                   // filling_ keeping it from counting as typed. The configuration then gets the
                   // path exactly as picked, without the trimming that typed text goes through.
                   self->playJsonKey_->setText(*path);
                   self->filling_ = false;
                   UploadConfig next = self->config_;
                   next.playJsonKeyPath = path->toStdString();
                   self->change(std::move(next));
                 },
                 {QStringLiteral("json")});
}

}  // namespace anvilo
