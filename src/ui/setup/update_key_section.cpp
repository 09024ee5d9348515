/*
 * Shows the Sparkle update key, lets the user generate or import one, and has its public key and
 * the feed address written to Info.plist. Generating and importing both end in setKey, which puts
 * the new key into the host's shared state as a pending write; writing to Info.plist works only
 * with a key that is already stored. Results go into that state first and host_.changed() is
 * called afterwards, so that the redraw finds them. refresh draws from the state, and busy_ locks
 * the buttons while a request started here is under way.
 */
#include "ui/setup/update_key_section.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "client/client_state.h"
#include "ui/common/form_fields.h"
#include "ui/common/message_banner.h"
#include "ui/common/still_shown.h"
#include "ui/common/visuals.h"
#include "ui/files/file_pickers.h"
#include "ui/setup/store_setup_rows.h"
#include "ui/theme/icons.h"

// Control names: updateKeySection, updateSparkleMissing, updateKeyStatus,
// generateKey, importKey, updateKeyReplaceWarning, updateKeyError,
// updatePublicKey, updateFeedUrl, writeInfoPlist, writeInfoPlistHint,
// plistMessage.

namespace anvilo {

namespace {

constexpr StoreSecret kSecret = StoreSecret::sparkleKey;

QString qs(const std::string& text) { return QString::fromStdString(text); }

QLabel* caption(const QString& text) {
  auto* label = new QLabel(text);
  QFont small = label->font();
  small.setPixelSize(12);
  small.setBold(true);
  label->setFont(small);
  return label;
}

}  // namespace

// Creates every widget once; refresh later changes only texts, icons, visibility and enabled
// states, and has to run before the section matches the state. The host is kept by reference and
// must outlive the section.
UpdateKeySection::UpdateKeySection(StoreSetupHost& host, QWidget* parent)
    : QWidget(parent), host_(host) {
  setObjectName(QStringLiteral("updateKeySection"));
  const Theme& theme = host.theme();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 4, 0, 0);
  column->setSpacing(8);

  sparkleMissing_ = new MessageBanner(
      theme,
      QStringLiteral("Sparkle ist im Projekt nicht zu finden. Die App braucht das auf Sparkle "
                     "aufbauende Update-Paket „auto_updater\" oder Sparkle selbst – sonst sucht "
                     "sie nie nach Updates."),
      IssueSeverity::warning);
  sparkleMissing_->setObjectName(QStringLiteral("updateSparkleMissing"));
  column->addWidget(sparkleMissing_);

  auto* keyRow = new QHBoxLayout;
  keyRow->setSpacing(8);
  keyIcon_ = new QLabel;
  keyIcon_->setFixedSize(16, 16);
  keyStatus_ = new QLabel;
  keyStatus_->setObjectName(QStringLiteral("updateKeyStatus"));
  keyStatus_->setWordWrap(true);
  generate_ = formButton(QStringLiteral("Erzeugen"), "generateKey", "outlined");
  connect(generate_, &QPushButton::clicked, this, [this] { generate(); });
  import_ = formButton(QStringLiteral("Importieren …"), "importKey", "text");
  connect(import_, &QPushButton::clicked, this, [this] { importKey(); });
  keyRow->addWidget(keyIcon_, 0, Qt::AlignVCenter);
  keyRow->addWidget(keyStatus_, 1);
  keyRow->addWidget(generate_);
  keyRow->addWidget(import_);
  column->addLayout(keyRow);

  replaceWarning_ = new MessageBanner(
      theme,
      QStringLiteral("Ein neuer Schlüssel macht alle installierten Versionen blind für Updates, "
                     "die ihn nicht kennen – sie müssen einmal von Hand aktualisiert werden."),
      IssueSeverity::warning);
  replaceWarning_->setObjectName(QStringLiteral("updateKeyReplaceWarning"));
  column->addWidget(replaceWarning_);
  keyError_ = errorText(theme, "updateKeyError");
  column->addWidget(keyError_);

  // Key, feed address and write button share a container, so that refresh can hide them together
  // while no public key is known.
  values_ = new QWidget;
  auto* values = new QVBoxLayout(values_);
  values->setContentsMargins(0, 0, 0, 0);
  values->setSpacing(4);
  values->addWidget(caption(QStringLiteral("SUPublicEDKey")));
  publicKey_ = codeLine(QString(), "updatePublicKey");
  values->addWidget(publicKey_);
  values->addWidget(caption(QStringLiteral("SUFeedURL")));
  feed_ = codeLine(QString(), "updateFeedUrl");
  values->addWidget(feed_);
  auto* writeRow = new QHBoxLayout;
  writeRow->setSpacing(12);
  writePlist_ = formButton(QStringLiteral("In Info.plist eintragen"), "writeInfoPlist", "outlined");
  connect(writePlist_, &QPushButton::clicked, this, [this] { writeInfoPlist(); });
  writeRow->addWidget(writePlist_, 0, Qt::AlignTop);
  writeHint_ = smallText(theme,
                         QStringLiteral("Erst „Übernehmen\" drücken: eingetragen wird nur der "
                                        "Schlüssel, der im Schlüsselbund liegt."),
                         QStringLiteral("writeInfoPlistHint"));
  writeRow->addWidget(writeHint_, 1);
  values->addLayout(writeRow);
  column->addWidget(values_);

  plistMessage_ = new QLabel;
  plistMessage_->setObjectName(QStringLiteral("plistMessage"));
  plistMessage_->setWordWrap(true);
  plistMessage_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(plistMessage_);

  // The Sparkle question is asked once per folder; its answer redraws.
  auto& hasSparkle = host_.client().projectHasSparkle().of(host_.project().path);
  // The entry comes from the client and is not owned here. With the section as context, the
  // connection ends when the section is destroyed.
  connect(&hasSparkle, &client::FamilyEntry::changed, this, [this] { host_.changed(); });
}

// The address is kept because writeInfoPlist runs later, on a press, and must use the one last
// shown.
void UpdateKeySection::refresh(const std::optional<std::string>& feedUrl) {
  feedUrl_ = feedUrl;
  const StoreSetupState& setup = host_.setup();
  const Theme& theme = host_.theme();
  const auto& hasSparkle = host_.client().projectHasSparkle().of(host_.project().path);
  // Unknown (not answered, or failed) counts as present.
  sparkleMissing_->setVisible(hasSparkle.value().has_value() && !hasSparkle.error() &&
                              !*hasSparkle.value());

  const bool known = setup.sparklePublicKey.has_value();
  const bool pending = setup.pendingWrite(kSecret) != nullptr;
  keyIcon_->setPixmap(known ? iconPixmap("lock", QColor::fromRgba(kSetupGreen), 16)
                            : iconPixmap("key_off", theme.colors().outline, 16));
  // A pending key is tested before the stored case, because sparklePublicKey can be that of
  // either. With a stored key and a newly generated one, the text announces the new key and the
  // warning below appears.
  keyStatus_->setText(!known ? QStringLiteral("Noch kein Sparkle-Schlüssel")
                      : pending
                          ? QStringLiteral("Neuer Schlüssel – wird beim Übernehmen gespeichert")
                          : QStringLiteral("Im Schlüsselbund"));
  generate_->setText(known ? QStringLiteral("Neu erzeugen") : QStringLiteral("Erzeugen"));
  generate_->setEnabled(!busy_);
  import_->setEnabled(!busy_);
  // A first key replaces nothing, so the warning also requires that the keychain already holds
  // one.
  replaceWarning_->setVisible(known && pending && setup.isStored(kSecret));
  keyError_->setText(setup.sparkleError ? qs(*setup.sparkleError) : QString());
  keyError_->setVisible(setup.sparkleError.has_value());

  values_->setVisible(known);
  publicKey_->setText(known ? qs(*setup.sparklePublicKey) : QString());
  feed_->setText(feedUrl ? qs(*feedUrl) : QStringLiteral("– erst Ziel eintragen –"));
  // Both parts are needed: the secret must be listed as stored, and its public key must be known,
  // as that is the value to be written.
  const bool stored = setup.storedSparklePublicKey().has_value() && setup.isStored(kSecret);
  writePlist_->setEnabled(feedUrl.has_value() && !pending && stored && !busy_);
  writeHint_->setVisible(pending);

  plistMessage_->setVisible(setup.plistMessage.has_value());
  plistMessage_->setText(setup.plistMessage ? qs(*setup.plistMessage) : QString());
  // The empty style sheet restores the default colour after an earlier failure.
  plistMessage_->setStyleSheet(
      setup.plistOk ? QString() : QStringLiteral("color: %1;").arg(cssColor(theme.colors().error)));
}

// The flag is set before the redraw is asked for, so that refresh already sees the new value.
void UpdateKeySection::setBusy(bool busy) {
  busy_ = busy;
  host_.changed();
}

// Asks the backend for a new key of this project. Both answers have to clear busy_, otherwise the
// buttons would stay disabled.
void UpdateKeySection::generate() {
  setBusy(true);
  ifStillShown(
      this, host_.client().storeSecretsApi().generateSparkleKey(host_.project().id),
      [this](SecretFileInfo info) {
        // Cleared directly and not through setBusy, because setKey ends with host_.changed() and
        // one redraw is enough.
        busy_ = false;
        setKey(info);
      },
      [this](const std::string& error) {
        // Stored before setBusy, whose redraw then shows it. A key already pending from an earlier
        // attempt is left as it is.
        host_.setup().sparkleError = error;
        setBusy(false);
      });
}

// The empty extension list leaves the picker unrestricted. The chosen path is ignored, as this
// section shows only the public key, and busy_ is not touched here.
void UpdateKeySection::importKey() {
  host_.pickKeyFile(kSecret,
                    QStringLiteral("Exportierten Sparkle-Schlüssel wählen (generate_keys -x)"), {},
                    [this](const SecretFileInfo& info, const std::string&) { setKey(info); });
}

// A result without a draft changes nothing but the error, so the key shown before and its pending
// write remain. A draft replaces an earlier pending one, which means that generating twice leaves
// only the second key to be saved.
void UpdateKeySection::setKey(const SecretFileInfo& info) {
  StoreSetupState& setup = host_.setup();
  if (!info.draft) {
    setup.sparkleError = info.error.value_or("");
  } else {
    setup.write(kSecret, SecretInput::ofDraft(*info.draft));
    setup.sparklePublicKey = info.sparklePublicKey;
    // Both messages belong to the time before this key: the error to an earlier attempt, the
    // Info.plist result to another public key.
    setup.sparkleError.reset();
    setup.plistMessage.reset();
  }
  host_.changed();
}

// Repeats the main conditions of the button, and thereby ensures that the two optionals
// dereferenced below hold a value.
void UpdateKeySection::writeInfoPlist() {
  const StoreSetupState& setup = host_.setup();
  // Only the key the keychain holds: a new one may still be cancelled.
  if (!feedUrl_ || setup.pendingWrite(kSecret) != nullptr || !setup.storedSparklePublicKey()) {
    return;
  }
  // The values are copied before setBusy, because its redraw can run refresh, which assigns
  // feedUrl_ anew. The copies can then be moved into the request without emptying the members.
  std::string feed = *feedUrl_;
  std::string folder = host_.project().path;
  std::string key = *setup.storedSparklePublicKey();
  setBusy(true);
  ifStillShown(
      this,
      host_.client().macDistributionApi().writeSparkleInfoPlist(std::move(feed), std::move(folder),
                                                                std::move(key)),
      [this](std::optional<std::string> error) {
        // This callback means that the request was answered, which is not yet success: the answer
        // may carry an error, and only an empty optional sets plistOk. A failed request goes to
        // the second callback. Both leave their text in plistMessage, and plistOk decides its
        // colour.
        StoreSetupState& state = host_.setup();
        state.plistOk = !error;
        state.plistMessage =
            error ? *error
                  : std::string(
                        "Eingetragen in macos/Runner/Info.plist – wirksam ab dem nächsten "
                        "Build. Die Änderung gehört ins Repository.");
        setBusy(false);
      },
      [this](const std::string& error) {
        host_.setup().plistOk = false;
        host_.setup().plistMessage = error;
        setBusy(false);
      });
}

}  // namespace anvilo
