/*
 * Builds the form for submitting a finished .msix through Partner Center and keeps it in step with
 * the host's set-up state. The switch and the secret write into that state at once, while the ids
 * and the expiry date stay in their fields until applyTo() copies them into a config. Edits end in
 * the host's changed(). refresh() works the other way: it derives the switch, the hints, the
 * remove button and the test row from the state and the current field texts.
 */
#include "ui/setup/microsoft_tab.h"

#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "ui/common/form_fields.h"
#include "ui/common/formatting.h"
#include "ui/common/visuals.h"
#include "ui/setup/store_setup_rows.h"

// Control names: microsoftTab, msSubmitSwitch, msStoreId, msTenantId,
// msClientId, msClientSecret, msSecretHint, msSecretExpires,
// msSecretExpiresError, msRemoveSecret, msTestRow.

namespace anvilo {

namespace {

// Pending writes, the removal, the stored check and the test result are all looked up under this
// one key.
constexpr StoreSecret kSecret = StoreSecret::msClientSecret;
constexpr char kPartnerCenter[] = "https://partner.microsoft.com";

}  // namespace

// Fills the id and expiry fields from the config once; refresh() leaves their texts alone, so
// typing is not overwritten. The switch position, the hints and the test row get their state only
// in refresh(), which is not called here.
MicrosoftTab::MicrosoftTab(StoreSetupHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  setObjectName(QStringLiteral("microsoftTab"));
  const Theme& theme = host.theme();
  const UploadConfig& config = host.setup().config;
  auto* column = new QVBoxLayout(this);
  column->setSpacing(8);

  submitSwitch_ =
      modeSwitch(QStringLiteral("Direkt über die Partner-Center-API einreichen"), "msSubmitSwitch");
  // Goes straight into the shared config, because applyTo() does not write the mode.
  connect(submitSwitch_, &QCheckBox::toggled, this, [this](bool on) {
    host_.setup().config.windowsMode =
        on ? WindowsUploadMode::partnerCenter : WindowsUploadMode::none;
    host_.changed();
  });
  column->addWidget(submitSwitch_);
  auto* intro = new QLabel(QStringLiteral(
      "Hochgeladen wird eine fertige .msix. Sie entsteht nur auf Windows (flutter build windows + "
      "dart run msix:create mit store: true im pubspec.yaml) – liegt sie in einem Build-Ergebnis, "
      "steht dort „Jetzt hochladen\"."));
  intro->setWordWrap(true);
  column->addWidget(intro);

  auto open = [this](const std::string& url) { host_.openLink(url); };
  column->addWidget(setupHeading(theme, QStringLiteral("1 · Zugang in Partner Center")));
  column->addWidget(stepGuide(
      theme,
      {{QStringLiteral("Partner Center → Kontoeinstellungen → Benutzerverwaltung → Microsoft "
                       "Entra-Anwendungen: Anwendung hinzufügen, Rolle „Manager\"."),
        std::string(kPartnerCenter) + "/dashboard/account/v3/usermanagement"},
       {QStringLiteral("Die Anwendung öffnen: Mandanten-ID und Client-ID übernehmen, unter „Neuen "
                       "Schlüssel hinzufügen\" einen Schlüssel erzeugen. Er ist nur einmal "
                       "sichtbar."),
        ""},
       {QStringLiteral("Die Store-ID steht bei der App unter Produktverwaltung → Produktidentität "
                       "(12 Zeichen, z.B. 4QWZ7RK2XT9D)."),
        std::string(kPartnerCenter) + "/dashboard/apps-and-games/overview"},
       {QStringLiteral("Die erste Einreichung einmal von Hand vollständig abschließen (inkl. "
                       "Altersfreigabe) – die API kopiert immer die letzte."),
        ""}},
      open));

  column->addWidget(setupHeading(theme, QStringLiteral("2 · Zugangsdaten")));
  // A test result holds only for the ids it was run with, so editing one drops it before the host
  // hears of the change.
  auto edited = [this] {
    host_.setup().dropTest(kSecret);
    host_.changed();
  };
  storeId_ = formTextField("msStoreId", config.msStoreId, true, this, edited);
  tenantId_ = formTextField("msTenantId", config.msTenantId, true, this, edited);
  clientId_ = formTextField("msClientId", config.msClientId, true, this, edited);
  // Starts empty even when a secret is stored, and an empty field means keep: it drops the pending
  // write instead of queuing an empty value. The test result goes in both cases, since it belongs
  // to the secret used before.
  secret_ = formTextField("msClientSecret", std::nullopt, false, this, [this] {
    StoreSetupState& setup = host_.setup();
    const std::string typed = trimmedText(secret_);
    if (typed.empty()) {
      setup.dropWrite(kSecret);
    } else {
      setup.write(kSecret, SecretInput::ofValue(typed));
    }
    setup.dropTest(kSecret);
    host_.changed();
  });
  secret_->setEchoMode(QLineEdit::Password);
  // No predictive text or typographic replacement in a secret.
  secret_->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                               Qt::ImhNoAutoUppercase | Qt::ImhHiddenText);
  secretHint_ = formNote(QStringLiteral("Im Schlüsselbund – leer lassen = behalten"));
  secretHint_->setObjectName(QStringLiteral("msSecretHint"));

  auto* firstRow = new QHBoxLayout;
  firstRow->addWidget(labeledField(QStringLiteral("Store-ID"), storeId_), 1);
  firstRow->addWidget(labeledField(QStringLiteral("Mandanten-ID (Tenant)"), tenantId_), 1);
  column->addLayout(firstRow);
  auto* secondRow = new QHBoxLayout;
  secondRow->addWidget(labeledField(QStringLiteral("Client-ID"), clientId_), 1);
  secondRow->addWidget(labeledField(QStringLiteral("Schlüssel"), secret_, secretHint_), 1);
  column->addLayout(secondRow);

  // Shown as a local date, because applyTo() reads the field back as a local day.
  std::optional<std::string> expiry;
  if (config.msClientSecretExpiresAt) {
    expiry = formatGermanDate(localTime(*config.msClientSecretExpiresAt)).toStdString();
  }
  expires_ = formTextField("msSecretExpires", expiry, false, this, [this] { host_.changed(); });
  auto* expiresNotes = new QWidget;
  auto* notes = new QVBoxLayout(expiresNotes);
  notes->setContentsMargins(0, 0, 0, 0);
  notes->setSpacing(2);
  notes->addWidget(
      formNote(QStringLiteral("Steht in Azure beim Schlüssel – für die Ablaufwarnung")));
  expiresError_ = errorText(theme, "msSecretExpiresError");
  // The text is fixed; refresh() only decides whether it shows.
  expiresError_->setText(QStringLiteral("Datum als TT.MM.JJJJ"));
  notes->addWidget(expiresError_);
  column->addWidget(
      labeledField(QStringLiteral("Schlüssel gültig bis (TT.MM.JJJJ)"), expires_, expiresNotes));

  remove_ = formButton(QStringLiteral("Aus Schlüsselbund entfernen"), "msRemoveSecret", "text");
  connect(remove_, &QPushButton::clicked, this, [this] {
    host_.setup().remove(kSecret);
    host_.changed();
  });
  column->addWidget(remove_, 0, Qt::AlignLeft);

  column->addWidget(setupHeading(theme, QStringLiteral("3 · Prüfen")));
  testRow_ = new TestRow(theme, QStringLiteral("Meldet sich an und liest die App – ändert nichts."),
                         [this] {
                           // The ids are taken from the fields when the test starts, not from the
                           // config, so text that has not been applied yet is what gets tested.
                           host_.testSecret(kSecret, {{"tenantId", trimmedText(tenantId_)},
                                                      {"clientId", trimmedText(clientId_)},
                                                      {"storeId", trimmedText(storeId_)}});
                         });
  testRow_->setObjectName(QStringLiteral("msTestRow"));
  column->addWidget(testRow_);
  column->addStretch(1);
}

void MicrosoftTab::applyTo(UploadConfig& config) const {
  config.msStoreId = trimmedOrNone(storeId_);
  config.msTenantId = trimmedOrNone(tenantId_);
  config.msClientId = trimmedOrNone(clientId_);
  // Reset first, so that a blank or unreadable date does not leave the former one in the config.
  config.msClientSecretExpiresAt.reset();
  if (const std::optional<QDate> date = parseGermanDate(expires_->text())) {
    // The start of that day in local time: 05.03.2027 in a UTC+1 zone is stored as the instant
    // 04.03.2027 23:00 UTC.
    const QDateTime midnight(*date, QTime(0, 0));
    config.msClientSecretExpiresAt =
        TimePoint(std::chrono::milliseconds(midnight.toMSecsSinceEpoch()));
  }
}

void MicrosoftTab::clearSecret() {
  // The field's callback takes an empty text as a wish to drop the pending write and the test
  // result, so this clearing must not reach it.
  const QSignalBlocker quiet(secret_);
  secret_->clear();
}

void MicrosoftTab::refresh() {
  const StoreSetupState& setup = host_.setup();
  {
    // Without the blocker a changed position would run the toggled handler, which reports an edit
    // to the host that nobody made.
    const QSignalBlocker quiet(submitSwitch_);
    submitSwitch_->setChecked(setup.config.windowsMode == WindowsUploadMode::partnerCenter);
  }
  // Once something is typed, leaving the field empty to keep the stored secret no longer applies,
  // so the hint goes.
  secretHint_->setVisible(setup.has(kSecret) && secret_->text().isEmpty());
  const QString expiry = expires_->text().trimmed();
  // The date is optional: blank shows no error, and only text that does not parse does.
  expiresError_->setVisible(!expiry.isEmpty() && !parseGermanDate(expiry));
  // Also while marked for removal: it is still in the keychain until saved.
  remove_->setVisible(setup.isStored(kSecret));
  // A test can start only with a secret at hand and with all three ids matching their patterns,
  // judged by the current field texts.
  const bool ready = setup.has(kSecret) &&
                     StoreIdPatterns::storeId().search(trimmedText(storeId_)) &&
                     StoreIdPatterns::guid().search(trimmedText(tenantId_)) &&
                     StoreIdPatterns::guid().search(trimmedText(clientId_));
  // No entry means that there is no result to show, for instance because an edit has dropped it.
  auto found = setup.tests.find(kSecret);
  testRow_->showState(
      ready, found == setup.tests.end() ? std::nullopt : std::optional<SecretTest>(found->second));
}

}  // namespace anvilo
