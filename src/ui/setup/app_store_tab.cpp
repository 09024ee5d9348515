/*
 * Builds the App Store page of the set-up dialog and keeps it in step with the host's set-up
 * state. The switches, a picked key file and its removal write to that state at once and then call
 * host_.changed(). The two id fields differ: their text stays in the line edits until applyTo()
 * copies it into a config. refresh() goes the other way, from state to widgets, and leaves the id
 * fields alone, so typing is not disturbed. The connection test's verdict lies in the state under
 * kSecret and is dropped when an id is edited or a new key is picked.
 */
#include "ui/setup/app_store_tab.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "core/strings.h"
#include "core/text_paths.h"
#include "ui/common/form_fields.h"
#include "ui/common/message_banner.h"
#include "ui/setup/store_setup_rows.h"

// Control names: appStoreTab, ascUploadSwitch, ascBundle, ascBundleMissing,
// ascKeyRow, ascKeyId, ascIssuerId, ascValidate, ascTestRow.

namespace anvilo {

namespace {

constexpr StoreSecret kSecret = StoreSecret::ascPrivateKey;
constexpr char kConnect[] = "https://appstoreconnect.apple.com";

}  // namespace

AppStoreTab::AppStoreTab(StoreSetupHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  setObjectName(QStringLiteral("appStoreTab"));
  const Theme& theme = host.theme();
  const UploadConfig& config = host.setup().config;
  auto* column = new QVBoxLayout(this);
  column->setSpacing(8);

  uploadSwitch_ = modeSwitch(QStringLiteral("Direkt hochladen (xcrun altool mit API-Schlüssel)"),
                             "ascUploadSwitch");
  connect(uploadSwitch_, &QCheckBox::toggled, this, [this](bool on) {
    StoreSetupState& setup = host_.setup();
    // Taken from original(), because the current config already says altool by the time the switch
    // goes off.
    const IosUploadMode before = setup.original().iosMode;
    // Switching off goes back to the earlier way: with lane as the original mode, on gives altool
    // and off gives lane again. If the original was altool itself, off gives none.
    setup.config.iosMode = on ? IosUploadMode::altool
                              : (before == IosUploadMode::altool ? IosUploadMode::none : before);
    host_.changed();
  });
  column->addWidget(uploadSwitch_);

  const std::string bundle = bundleId();
  if (!bundle.empty()) {
    column->addWidget(
        codeLine(QStringLiteral("App: ") + QString::fromStdString(bundle), "ascBundle"));
  } else {
    // Only a warning, since a missing id blocks just the connection test: refresh() then reports
    // the test row as not ready.
    auto* missing = new MessageBanner(
        theme,
        QStringLiteral("Im Projekt fehlt die Bundle-ID. Ohne sie lässt sich die Verbindung nicht "
                       "prüfen; der Upload selbst liest sie aus der IPA."),
        IssueSeverity::warning);
    missing->setObjectName(QStringLiteral("ascBundleMissing"));
    column->addWidget(missing);
  }

  auto open = [this](const std::string& url) { host_.openLink(url); };
  column->addWidget(setupHeading(theme, QStringLiteral("1 · API-Schlüssel anlegen")));
  column->addWidget(stepGuide(
      theme,
      {{QStringLiteral("App Store Connect → Benutzer und Zugriff → Integrationen → App Store "
                       "Connect API → Team-Schlüssel: neuen Schlüssel mit der Rolle „App "
                       "Manager\" anlegen. Persönliche Schlüssel nimmt altool nicht an."),
        std::string(kConnect) + "/access/integrations/api"},
       {QStringLiteral("Die .p8 herunterladen – das geht nur einmal. Key-ID und Issuer-ID stehen "
                       "auf derselben Seite."),
        ""},
       {QStringLiteral("Die App muss in App Store Connect angelegt sein (Apps → +), mit derselben "
                       "Bundle-ID."),
        std::string(kConnect) + "/apps"}},
      open));

  column->addWidget(setupHeading(theme, QStringLiteral("2 · Schlüssel")));
  keyRow_ = new SecretRow(
      theme, [this] { pickKey(); },
      [this] {
        host_.setup().remove(kSecret);
        host_.changed();
      });
  keyRow_->setObjectName(QStringLiteral("ascKeyRow"));
  column->addWidget(keyRow_);

  // A changed id makes the last verdict stale.
  auto edited = [this] {
    host_.setup().dropTest(kSecret);
    host_.changed();
  };
  // `edited` only drops the verdict and tells the host; it does not copy the ids into the config.
  keyId_ = formTextField("ascKeyId", config.ascApiKeyId, true, this, edited);
  issuerId_ = formTextField("ascIssuerId", config.ascApiIssuerId, true, this, edited);
  auto* ids = new QHBoxLayout;
  ids->addWidget(labeledField(QStringLiteral("Key-ID"), keyId_), 1);
  ids->addWidget(labeledField(QStringLiteral("Issuer-ID"), issuerId_), 2);
  column->addLayout(ids);

  // checkRow() fills validate_ through the pointer, so the connection below has to come after it.
  column->addWidget(checkRow(theme, QStringLiteral("Vor dem Upload validieren"),
                             QStringLiteral("Kostet ein paar Minuten, fängt aber Signierungsfehler "
                                            "ab, bevor Apple sie per Mail meldet."),
                             "ascValidate", &validate_));
  connect(validate_, &QCheckBox::toggled, this, [this](bool on) {
    host_.setup().config.validateBeforeUpload = on;
    host_.changed();
  });

  column->addWidget(setupHeading(theme, QStringLiteral("3 · Prüfen")));
  testRow_ = new TestRow(
      theme, QStringLiteral("Fragt App Store Connect nach der App zur Bundle-ID – ändert nichts."),
      [this] {
        // The ids are read at the click, so the test uses what is typed now, even before applyTo()
        // ran.
        host_.testSecret(kSecret,
                         {{"keyId", keyId()}, {"issuerId", issuerId()}, {"bundleId", bundleId()}});
      });
  testRow_->setObjectName(QStringLiteral("ascTestRow"));
  column->addWidget(testRow_);
  column->addStretch(1);
}

std::string AppStoreTab::bundleId() const {
  // The trimmed view points into the temporary that value_or() returns, so it is copied to a
  // string within the same statement. A missing id and a blank one both come out empty.
  return std::string(trim(host_.project().bundleId.value_or("")));
}

std::string AppStoreTab::keyId() const { return trimmedText(keyId_); }
std::string AppStoreTab::issuerId() const { return trimmedText(issuerId_); }

// Touches the two ids only; mode and validation are already in the state's config through their
// switches.
void AppStoreTab::applyTo(UploadConfig& config) const {
  config.ascApiKeyId = trimmedOrNone(keyId_);
  config.ascApiIssuerId = trimmedOrNone(issuerId_);
}

void AppStoreTab::refresh() {
  const StoreSetupState& setup = host_.setup();
  {
    // Without the blocker setChecked() would run the toggled handler, which writes a mode back
    // into the state and calls host_.changed() in the middle of a refresh.
    const QSignalBlocker quiet(uploadSwitch_);
    uploadSwitch_->setChecked(setup.config.iosMode == IosUploadMode::altool);
  }
  {
    const QSignalBlocker quiet(validate_);
    validate_->setChecked(setup.config.validateBeforeUpload);
  }
  std::optional<QString> detail;
  // The file's path is shown only while its key still waits to be written.
  if (setup.ascFile.path && setup.pendingWrite(kSecret) != nullptr) {
    detail = QString::fromStdString(collapseTilde(*setup.ascFile.path, host_.home()));
  }
  // A stored key marked for removal no longer counts as stored.
  keyRow_->showState(detail, setup.isStored(kSecret) && !setup.isRemoval(kSecret),
                     QStringLiteral("Im Schlüsselbund"), setup.ascFile.error);
  // The Key-ID only has to be filled in, while the Issuer-ID has to match the GUID pattern.
  const bool ready = setup.has(kSecret) && !bundleId().empty() && !keyId().empty() &&
                     StoreIdPatterns::guid().search(issuerId());
  auto found = setup.tests.find(kSecret);
  // No entry in tests means there is no verdict to show, which is passed on as nullopt.
  testRow_->showState(
      ready, found == setup.tests.end() ? std::nullopt : std::optional<SecretTest>(found->second));
}

void AppStoreTab::pickKey() {
  host_.pickKeyFile(kSecret, QStringLiteral("AuthKey_<KEY-ID>.p8 wählen"), {QStringLiteral("p8")},
                    [this](const SecretFileInfo& info, const std::string& path) {
                      StoreSetupState& setup = host_.setup();
                      // Without a draft the file gave no usable key. Only the error is noted; an
                      // earlier path and pending key stay as they are.
                      if (!info.draft) {
                        setup.ascFile.error = info.error.value_or("");
                        host_.changed();
                        return;
                      }
                      setup.ascFile.path = path;
                      setup.ascFile.error.reset();
                      // Written before the id field is set below, because that edit already calls
                      // host_.changed() and the host should see the new key by then.
                      setup.write(kSecret, SecretInput::ofDraft(*info.draft));
                      // Picking a key turns on direct upload only if no way was chosen; a project
                      // set to lane stays on lane.
                      if (setup.config.iosMode == IosUploadMode::none) {
                        setup.config.iosMode = IosUploadMode::altool;
                      }
                      // Replaces what was typed; the edit drops the verdict.
                      if (info.keyId) keyId_->setText(QString::fromStdString(*info.keyId));
                      // Needed besides the edit above: a file without a Key-ID, or with the one
                      // already in the field, causes no edit, yet the old verdict belongs to the
                      // old key.
                      setup.dropTest(kSecret);
                      host_.changed();
                    });
}

}  // namespace anvilo
