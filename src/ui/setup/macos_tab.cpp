/*
 * Builds the macOS tab of the store setup and keeps it in step with the setup state it shares
 * through the host. The mode, the secrets and the Sparkle box write into that state as they
 * change, while the plain text fields hold their text until applyTo() copies it into a config.
 * refresh() goes the other way and derives visibility, hints and texts from the state, from the
 * fields here and from the key fields of the App Store tab. The constructor builds the parts for
 * every mode but chooses none, so refresh() has to run before the tab shows the right ones.
 */
#include "ui/setup/macos_tab.h"

#include <openssl/rand.h>

#include <QByteArray>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "core/text_paths.h"
#include "ui/common/form_fields.h"
#include "ui/common/message_banner.h"
#include "ui/common/visuals.h"
#include "ui/setup/app_store_tab.h"
#include "ui/setup/secret_clipboard.h"
#include "ui/setup/store_setup_rows.h"
#include "ui/setup/update_key_section.h"

// Control names: macosTab, macosMode, macosKeyNote, macosKeyMissing,
// macAppStoreSection, macDirectSection, macSignIdentity, macGithubPart,
// macGithubRepo, macWebhookPart, macWebhookUrl, macWebhookSecret,
// macWebhookSecretHint, macGenerateSecret, macDownloadBase, macArtifactPart,
// macArtifactServer, macArtifactPackage, macArtifactSoftwareId,
// macArtifactToken, macArtifactTokenHint, macArtifactBucket, macBucketPart,
// macBucketRow, macBucketTestRow, macFlowText, macSparkle, macSparkleSubtitle,
// updateKeySection.

namespace anvilo {

namespace {

constexpr StoreSecret kBucket = StoreSecret::artifactBucketAccount;
constexpr char kConnect[] = "https://appstoreconnect.apple.com";
constexpr char kDeveloper[] = "https://developer.apple.com";

// A string_view need not end in a zero byte, so its length is passed along.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

QLabel* wrapped(const QString& text, const char* name = nullptr) {
  auto* label = new QLabel(text);
  if (name) label->setObjectName(QLatin1String(name));
  label->setWordWrap(true);
  return label;
}

// Passing the box to the layout's constructor installs the layout on it, so a box must not have
// one yet. The margins are zero so that nested parts line up with the fields around them.
QVBoxLayout* plainColumn(QWidget* box) {
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  return column;
}

}  // namespace

// Holds the App Store tab by reference, since a widget cannot be copied; that tab has to stay
// alive as long as refresh() may run here.
MacosTab::MacosTab(StoreSetupHost& host, const AppStoreTab& appStore,
                   std::chrono::milliseconds clipboardClearDelay, QWidget* parent)
    : QWidget(parent), host_(host), appStore_(appStore), clipboardClearDelay_(clipboardClearDelay) {
  setObjectName(QStringLiteral("macosTab"));
  const Theme& theme = host.theme();
  auto* column = plainColumn(this);
  column->setContentsMargins(9, 9, 9, 9);

  mode_ = new QComboBox;
  mode_->setObjectName(QStringLiteral("macosMode"));
  std::vector<MacosUploadMode> modes = availableMacosUploadModes();
  const MacosUploadMode current = host.setup().config.macosMode;
  // The configured mode may be missing from the modes offered. It is appended then, so that
  // refresh() finds an entry for it and does not fall back to the first one.
  if (std::find(modes.begin(), modes.end(), current) == modes.end()) modes.push_back(current);
  for (MacosUploadMode mode : modes) mode_->addItem(qs(label(mode)), static_cast<int>(mode));
  // Connected only after the entries are in: the first addItem() on an empty combo box moves the
  // index from -1 to 0, and with the handler attached that would overwrite the configured mode
  // with the first entry.
  connect(mode_, &QComboBox::currentIndexChanged, this, [this](int index) {
    host_.setup().config.macosMode =
        index < 0 ? MacosUploadMode::none
                  : static_cast<MacosUploadMode>(mode_->itemData(index).toInt());
    host_.changed();
  });
  column->addWidget(labeledField(QStringLiteral("Verteilung"), mode_));

  keyNote_ = wrapped(QString(), "macosKeyNote");
  column->addWidget(keyNote_);
  keyMissing_ = new MessageBanner(
      theme,
      QStringLiteral("Braucht den App-Store-Connect-Schlüssel aus dem Tab „App Store\" – dort "
                     "Schlüssel, Key-ID und Issuer-ID eintragen."),
      IssueSeverity::warning);
  keyMissing_->setObjectName(QStringLiteral("macosKeyMissing"));
  column->addWidget(keyMissing_);

  appStoreSection_ = buildAppStoreSection();
  column->addWidget(appStoreSection_);
  directSection_ = buildDirectSection();
  column->addWidget(directSection_);
  column->addStretch(1);
}

// Hands back two things: the box, and through `column` its layout, already holding the heading and
// the guide, so that the caller adds its fields below them. The box has no parent until the caller
// puts it into a layout.
QWidget* MacosTab::guidedSection(const char* name, const QString& heading,
                                 const std::vector<GuideStep>& steps, QVBoxLayout*& column) {
  const Theme& theme = host_.theme();
  auto* box = new QWidget;
  box->setObjectName(QString::fromLatin1(name));
  column = plainColumn(box);
  column->addWidget(setupHeading(theme, heading));
  column->addWidget(
      stepGuide(theme, steps, [this](const std::string& url) { host_.openLink(url); }));
  return box;
}

// Holds instructions only and no inputs: this mode needs nothing beyond the App Store Connect key,
// which refresh() reads from the other tab and the state.
QWidget* MacosTab::buildAppStoreSection() {
  QVBoxLayout* column = nullptr;
  QWidget* box = guidedSection(
      "macAppStoreSection", QStringLiteral("Mac App Store"),
      {{QStringLiteral("In App Store Connect bei der App die Plattform macOS hinzufügen (oder eine "
                       "eigene macOS-App mit derselben Bundle-ID anlegen)."),
        std::string(kConnect) + "/apps"},
       {QStringLiteral("Im Xcode-Projekt (macos/Runner.xcworkspace) ein Team setzen und "
                       "„Automatically manage signing\" einschalten. Die App muss in der Sandbox "
                       "laufen."),
        ""},
       {QStringLiteral("Zertifikat und Profil holt Xcode beim Export mit dem API-Schlüssel selbst. "
                       "Dafür braucht der Schlüssel die Rolle „Admin\"; sonst Zertifikate einmal "
                       "in Xcode unter Settings → Accounts anlegen."),
        ""}},
      column);
  column->addWidget(wrapped(QStringLiteral(
      "Ablauf: xcodebuild archive → -exportArchive (app-store-connect) → xcrun altool "
      "--upload-app -t macos. Validieren vorab wie bei iOS.")));
  return box;
}

// Makes a masked field whose text becomes the pending write of `secret` on each change. It starts
// empty even if a value is stored, because the stored value is never put into a widget; the hint
// beside it tells the user instead.
QLineEdit* MacosTab::secretField(const char* name, StoreSecret secret) {
  auto* field = new QLineEdit;
  field->setObjectName(QLatin1String(name));
  field->setEchoMode(QLineEdit::Password);
  field->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                             Qt::ImhNoAutoUppercase | Qt::ImhHiddenText);
  connect(field, &QLineEdit::textChanged, this, [this, field, secret] {
    StoreSetupState& setup = host_.setup();
    const std::string typed = trimmedText(field);
    // A field with only spaces counts as empty. That takes back the pending write instead of
    // writing an empty secret, which is how "leer lassen = behalten" in the hint comes true.
    // Typing "ab" and deleting it again thus leaves no pending write.
    if (typed.empty()) {
      setup.dropWrite(secret);
    } else {
      setup.write(secret, SecretInput::ofValue(typed));
    }
    host_.changed();
  });
  return field;
}

// Builds the GitHub, webhook and artifact parts together, whatever the mode is; refresh() shows
// the one that fits. applyTo() reads the fields of all three, so they have to exist in every mode,
// and text typed for one channel survives a switch to another.
QWidget* MacosTab::buildDirectSection() {
  const Theme& theme = host_.theme();
  const UploadConfig& config = host_.setup().config;
  // Despite its name this does not call the member refresh(); it only reports an edit to the host.
  // The edited text itself stays in the field until applyTo() fetches it.
  auto refresh = [this] { host_.changed(); };
  QVBoxLayout* column = nullptr;
  QWidget* box = guidedSection(
      "macDirectSection", QStringLiteral("1 · Developer ID"),
      {{QStringLiteral("Im Apple Developer Portal ein Zertifikat „Developer ID Application\" "
                       "anlegen (nur der Account Holder) und in den Schlüsselbund dieses Macs "
                       "legen."),
        std::string(kDeveloper) + "/account/resources/certificates/list"}},
      column);
  signIdentity_ = formTextField("macSignIdentity", config.macSignIdentity, true, this, refresh);
  column->addWidget(labeledField(
      QStringLiteral("Signier-Identität (optional)"), signIdentity_,
      formNote(QStringLiteral("Leer: die einzige „Developer ID Application\" im Schlüsselbund"))));

  // This part, the webhook part and the artifact part all carry the number 2, since only one of
  // them shows at a time between steps 1 and 3.
  githubPart_ = new QWidget;
  githubPart_->setObjectName(QStringLiteral("macGithubPart"));
  auto* github = plainColumn(githubPart_);
  github->addWidget(setupHeading(theme, QStringLiteral("2 · GitHub-Release")));
  githubRepo_ = formTextField("macGithubRepo", config.githubRepo, false, this, refresh);
  github->addWidget(labeledField(
      QStringLiteral("Repository (owner/repo)"), githubRepo_,
      formNote(
          QStringLiteral("Hochgeladen wird mit gh – einmal „gh auth login\" auf diesem Mac."))));
  column->addWidget(githubPart_);

  webhookPart_ = new QWidget;
  webhookPart_->setObjectName(QStringLiteral("macWebhookPart"));
  auto* webhook = plainColumn(webhookPart_);
  webhook->addWidget(setupHeading(theme, QStringLiteral("2 · Webhook")));
  webhookUrl_ = formTextField("macWebhookUrl", config.webhookUrl, false, this, refresh);
  webhook->addWidget(labeledField(QStringLiteral("Webhook-Adresse (https://…)"), webhookUrl_));
  webhookSecret_ = secretField("macWebhookSecret", StoreSecret::webhookSecret);
  webhookSecretHint_ = formNote(QString());
  webhookSecretHint_->setObjectName(QStringLiteral("macWebhookSecretHint"));
  auto* generate =
      formButton(QStringLiteral("Erzeugen und kopieren"), "macGenerateSecret", "outlined");
  connect(generate, &QPushButton::clicked, this, [this] { generateWebhookSecret(); });
  auto* secretRow = new QHBoxLayout;
  secretRow->addWidget(labeledField(QStringLiteral("Geheimnis für die Signatur"), webhookSecret_,
                                    webhookSecretHint_),
                       1);
  secretRow->addWidget(generate, 0, Qt::AlignTop | Qt::AlignRight);
  webhook->addLayout(secretRow);
  downloadBase_ = formTextField("macDownloadBase", config.downloadBaseUrl, false, this, refresh);
  downloadBase_->setPlaceholderText(QStringLiteral("https://downloads.example.com/app/"));
  webhook->addWidget(
      labeledField(QStringLiteral("Download-Adresse des Servers (für Sparkle)"), downloadBase_,
                   formNote(QStringLiteral("Dort liegen danach DMG und appcast.xml, z.B. "
                                           "https://downloads.example.com/app/"))));
  column->addWidget(webhookPart_);

  artifactPart_ = buildArtifactSection();
  column->addWidget(artifactPart_);

  column->addWidget(setupHeading(theme, QStringLiteral("3 · Sparkle-Updates")));
  sparkle_ = new QCheckBox(QStringLiteral("Updates über Sparkle anbieten"));
  sparkle_->setObjectName(QStringLiteral("macSparkle"));
  // The box is not set to the configured value here. refresh() does that with signals blocked, so
  // this handler does not run for it.
  connect(sparkle_, &QCheckBox::toggled, this, [this](bool on) {
    host_.setup().config.sparkle = on;
    host_.changed();
  });
  column->addWidget(sparkle_);
  sparkleSubtitle_ = smallText(theme, QString(), QStringLiteral("macSparkleSubtitle"));
  sparkleSubtitle_->setContentsMargins(24, 0, 0, 0);
  column->addWidget(sparkleSubtitle_);
  updateKey_ = new UpdateKeySection(host_);
  column->addWidget(updateKey_);
  return box;
}

// Builds the channel that uploads to the artifact server, by an upload link or, once a bucket is
// named, directly with a service account. The widgets of the second way sit in bucketPart_, which
// refresh() shows only while the bucket field has text.
QWidget* MacosTab::buildArtifactSection() {
  const Theme& theme = host_.theme();
  const UploadConfig& config = host_.setup().config;
  auto refresh = [this] { host_.changed(); };
  QVBoxLayout* column = nullptr;
  QWidget* box = guidedSection(
      "macArtifactPart", QStringLiteral("2 · Ostrikon Artifact"),
      {{QStringLiteral("Im Pultaris unter Software die App anlegen (Paketname wie das "
                       "GitHub-Repository) und ihre ID notieren."),
        ""},
       {QStringLiteral("Einen API-Token mit Schreibrecht „software“ anlegen. Bei einem Token mit "
                       "Pfad-Beschränkung die beiden Pfade unter "
                       "/api/softwaremanagement/buildartifacts/externals freigeben."),
        ""}},
      column);
  // Taken from a default ServiceOrigins, so the placeholder and the note below name the same
  // server.
  const QString defaultServer = qs(ServiceOrigins{}.artifactServer);
  artifactServer_ =
      formTextField("macArtifactServer", config.artifactServerUrl, true, this, refresh);
  artifactServer_->setPlaceholderText(defaultServer);
  column->addWidget(labeledField(QStringLiteral("Pultaris"), artifactServer_,
                                 formNote(QStringLiteral("Leer = ") + defaultServer)));
  artifactPackage_ =
      formTextField("macArtifactPackage", config.artifactPackage, true, this, refresh);
  artifactPackage_->setPlaceholderText(QStringLiteral("beispiel-gmbh/kundenapp"));
  column->addWidget(labeledField(QStringLiteral("Paketname der Software"), artifactPackage_));
  artifactSoftwareId_ =
      formTextField("macArtifactSoftwareId", config.artifactSoftwareId, true, this, refresh);
  // Only a hint for input methods such as on-screen keyboards. It filters no keys, and the ID is
  // handled as text throughout.
  artifactSoftwareId_->setInputMethodHints(Qt::ImhDigitsOnly);
  column->addWidget(labeledField(
      QStringLiteral("Software-ID"), artifactSoftwareId_,
      formNote(QStringLiteral("Für die Appcast-Adresse, die Sparkle in der App abfragt"))));
  artifactToken_ = secretField("macArtifactToken", StoreSecret::artifactToken);
  artifactTokenHint_ = formNote(QString());
  artifactTokenHint_->setObjectName(QStringLiteral("macArtifactTokenHint"));
  column->addWidget(labeledField(QStringLiteral("API-Token"), artifactToken_, artifactTokenHint_));
  artifactBucket_ = formTextField("macArtifactBucket", config.artifactBucket, true, this, refresh);
  artifactBucket_->setPlaceholderText(QStringLiteral("kundenapp-releases"));
  column->addWidget(labeledField(
      QStringLiteral("Cloud-Storage-Bucket (optional)"), artifactBucket_,
      formNote(QStringLiteral("Gesetzt: direkter Upload mit eigenem Service-Account. Leer: "
                              "Upload-Link vom Pultaris."))));

  bucketPart_ = new QWidget;
  bucketPart_->setObjectName(QStringLiteral("macBucketPart"));
  auto* bucket = plainColumn(bucketPart_);
  bucketRow_ = new SecretRow(
      theme, [this] { pickBucketAccount(); },
      [this] {
        host_.setup().remove(kBucket);
        host_.changed();
      });
  bucketRow_->setObjectName(QStringLiteral("macBucketRow"));
  bucket->addWidget(bucketRow_);
  bucketTest_ = new TestRow(
      theme, QStringLiteral("Fragt nur die Berechtigung ab – lädt nichts hoch."), [this] {
        // The name is read from the field at the click, because the config does not hold the typed
        // bucket before applyTo() runs. The test therefore checks what the user sees.
        host_.testSecret(kBucket, {{"bucket", trimmedText(artifactBucket_)}});
      });
  bucketTest_->setObjectName(QStringLiteral("macBucketTestRow"));
  bucket->addWidget(bucketTest_);
  column->addWidget(bucketPart_);
  flowText_ = wrapped(QString(), "macFlowText");
  column->addWidget(flowText_);
  return box;
}

// Makes a new random signing secret, puts it into the field as the pending value and copies it for
// use at the receiver. The 32 bytes are 256 bits; at 6 bits per character base64url needs 43
// characters, and the one "=" that would pad them to 44 is left out.
void MacosTab::generateWebhookSecret() {
  std::array<unsigned char, 32> bytes{};
  // RAND_bytes answers 1 only on success. On failure the method leaves field, state and clipboard
  // as they were, since the array would otherwise pass its zeros off as a secret.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return;
  const QString secret = QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()))
          .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
  bytes.fill(0);
  // The field's change makes it the pending value.
  webhookSecret_->setText(secret);
  // Base64url has no spaces, so the trimming in the field's handler changes nothing and this is
  // the same value that the handler wrote.
  host_.setup().write(StoreSecret::webhookSecret, SecretInput::ofValue(secret.toStdString()));
  // The field is masked, so the clipboard is how the user gets the value to the receiver. The
  // delay given to the constructor goes along.
  copySecretToClipboard(secret, clipboardClearDelay_);
  host_.changed();
}

// Lets the host pick and check the key file and takes the outcome in the callback. Nothing in the
// state changes before that callback runs.
void MacosTab::pickBucketAccount() {
  host_.pickKeyFile(kBucket, QStringLiteral("Service-Account-JSON wählen"),
                    {QStringLiteral("json")},
                    [this](const SecretFileInfo& info, const std::string& path) {
                      StoreSetupState& setup = host_.setup();
                      // No draft means the file was not accepted. Only the error is set; the path,
                      // the email and the write of an earlier choice stay, so a wrong pick does
                      // not lose a good one.
                      if (!info.draft) {
                        setup.bucketFile.error = info.error.value_or("");
                        host_.changed();
                        return;
                      }
                      // Path and email serve the display in refresh(). What gets stored is the
                      // draft below, and this code does not open the file itself.
                      setup.bucketFile.path = path;
                      setup.bucketFile.email = info.playEmail;
                      setup.bucketFile.error.reset();
                      setup.write(kBucket, SecretInput::ofDraft(*info.draft));
                      // A result gained with the former key says nothing about the new one.
                      setup.dropTest(kBucket);
                      host_.changed();
                    });
}

// Works on a copy of the config with the current field texts applied, so the address follows the
// typing while the shared state stays as it is.
std::optional<std::string> MacosTab::feedUrl() const {
  UploadConfig config = host_.setup().config;
  applyTo(config);
  return config.sparkleFeedUrl();
}

// Copies the text fields into `config`, those of hidden channels too, so a change of mode loses no
// settings. " me/app " becomes "me/app", and a blank field becomes none. The mode and the Sparkle
// switch are not handled here because their handlers write them to the shared config at once;
// secrets go through pending writes.
void MacosTab::applyTo(UploadConfig& config) const {
  config.macSignIdentity = trimmedOrNone(signIdentity_);
  config.githubRepo = trimmedOrNone(githubRepo_);
  config.webhookUrl = trimmedOrNone(webhookUrl_);
  config.downloadBaseUrl = trimmedOrNone(downloadBase_);
  config.artifactServerUrl = trimmedOrNone(artifactServer_);
  config.artifactPackage = trimmedOrNone(artifactPackage_);
  config.artifactSoftwareId = trimmedOrNone(artifactSoftwareId_);
  config.artifactBucket = trimmedOrNone(artifactBucket_);
}

// Empties the field of a secret without touching the state. A secret that has no text field on
// this tab, such as the bucket account, is ignored.
void MacosTab::clearSecret(StoreSecret secret) {
  QLineEdit* field = secret == StoreSecret::webhookSecret   ? webhookSecret_
                     : secret == StoreSecret::artifactToken ? artifactToken_
                                                            : nullptr;
  if (field == nullptr) return;
  // Without the blocker the field's handler would see an empty text, drop the pending write and
  // report a change to the host.
  const QSignalBlocker quiet(field);
  field->clear();
}

// Brings all parts in line with the state and the fields. The two widgets whose handlers write to
// the config, mode_ and sparkle_, are set with signals blocked; otherwise a refresh could itself
// write to the config and call host_.changed().
void MacosTab::refresh() {
  const StoreSetupState& setup = host_.setup();
  const MacosUploadMode mode = setup.config.macosMode;
  {
    const QSignalBlocker quiet(mode_);
    // findData() answers -1 for a mode without an entry; max() turns that into the first entry, so
    // the box does not go blank.
    mode_->setCurrentIndex(std::max(0, mode_->findData(static_cast<int>(mode))));
  }
  // Needs all three parts: the key itself from the state, and key ID and issuer ID as they stand
  // in the other tab. With a key and a key ID but no issuer ID, for example, the warning shows. A
  // change in that tab therefore needs a refresh here as well.
  const bool keyReady = setup.has(StoreSecret::ascPrivateKey) && !appStore_.keyId().empty() &&
                        !appStore_.issuerId().empty();
  // This note and the warning banner exclude each other, and without a distribution mode neither
  // shows. Both kinds of distribution need the key: the store mode for the upload, the direct ones
  // for the notarization.
  keyNote_->setVisible(mode != MacosUploadMode::none && keyReady);
  keyNote_->setText(
      QStringLiteral("Nutzt den App-Store-Connect-Schlüssel aus dem Tab „App Store\" "
                     "(Key-ID ") +
      qs(appStore_.keyId()) + QStringLiteral(")") +
      (mode == MacosUploadMode::appStore ? QString() : QStringLiteral(" für die Notarisierung")) +
      QStringLiteral("."));
  keyMissing_->setVisible(mode != MacosUploadMode::none && !keyReady);

  // The direct modes are listed one by one, so that "none" and any mode not named here show
  // neither section.
  const bool direct = mode == MacosUploadMode::github || mode == MacosUploadMode::webhook ||
                      mode == MacosUploadMode::artifact;
  appStoreSection_->setVisible(mode == MacosUploadMode::appStore);
  directSection_->setVisible(direct);
  githubPart_->setVisible(mode == MacosUploadMode::github);
  webhookPart_->setVisible(mode == MacosUploadMode::webhook);
  artifactPart_->setVisible(mode == MacosUploadMode::artifact);

  // Shown only while a secret exists and its field is empty, the one case where leaving the field
  // alone keeps a value. As soon as something is typed, the hint tells what the secret is for.
  const QString keep = QStringLiteral("Im Schlüsselbund – leer lassen = behalten");
  webhookSecretHint_->setText(setup.has(StoreSecret::webhookSecret) &&
                                      webhookSecret_->text().isEmpty()
                                  ? keep
                                  : QStringLiteral("Der Empfänger prüft damit X-Anvilo-Signature"));
  artifactTokenHint_->setText(setup.has(StoreSecret::artifactToken) &&
                                      artifactToken_->text().isEmpty()
                                  ? keep
                                  : QStringLiteral("Geht als x-qv-jwt-token an das Pultaris"));

  // Read from the field, not from the config, so that the bucket part and the flow text react
  // while the user types.
  const std::string bucket = trimmedText(artifactBucket_);
  bucketPart_->setVisible(!bucket.empty());
  std::optional<QString> detail;
  // A path alone is not enough. It can still be set when no write is pending, and then the file is
  // not what would be saved, so the row leaves it out.
  if (setup.bucketFile.path && setup.pendingWrite(kBucket) != nullptr) {
    QString text = qs(collapseTilde(*setup.bucketFile.path, host_.home()));
    if (setup.bucketFile.email) text += QStringLiteral(" · ") + qs(*setup.bucketFile.email);
    detail = text;
  }
  // A stored key that is marked for removal counts as gone here, so the row shows the state as it
  // will be after saving.
  bucketRow_->showState(detail, setup.isStored(kBucket) && !setup.isRemoval(kBucket),
                        QStringLiteral("Service-Account im Schlüsselbund"), setup.bucketFile.error);
  // No entry means that there is no result to show, for example after pickBucketAccount() dropped
  // it for a new key.
  auto found = setup.tests.find(kBucket);
  bucketTest_->showState(setup.has(kBucket), found == setup.tests.end()
                                                 ? std::nullopt
                                                 : std::optional<SecretTest>(found->second));
  flowText_->setText(
      bucket.empty()
          ? QStringLiteral("Ablauf: signieren, DMG, notarisieren, dann Upload-Link holen, DMG "
                           "direkt in den Speicher laden und als Build im Branch „release“ "
                           "anlegen.")
          : QStringLiteral("Ablauf: signieren, DMG, notarisieren, DMG mit dem Service-Account nach "
                           "gs://") +
                qs(bucket) +
                QStringLiteral(" laden, dann Build mit Version und Sparkle-Signatur per API im "
                               "Branch „release“ anlegen oder ergänzen."));

  {
    const QSignalBlocker quiet(sparkle_);
    sparkle_->setChecked(setup.config.sparkle);
  }
  // In artifact mode the server makes the appcast from its builds; in the other modes the file is
  // delivered along with the DMG.
  sparkleSubtitle_->setText(
      mode == MacosUploadMode::artifact
          ? QStringLiteral("Signiert das DMG mit EdDSA. Den Appcast liefert das Pultaris aus "
                           "seinen Builds.")
          : QStringLiteral("Signiert das DMG mit EdDSA und liefert eine appcast.xml mit. Die "
                           "installierte App findet neue Versionen dann selbst."));
  updateKey_->setVisible(setup.config.sparkle);
  // Runs even while the section is hidden, so its address is current as soon as Sparkle is
  // switched on. feedUrl() is computed anew because it depends on fields that the config does not
  // have yet.
  updateKey_->refresh(feedUrl());
}

}  // namespace anvilo
