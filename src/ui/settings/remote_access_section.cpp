/*
 * Shows the state of the remote server and sends the user's changes to it. The constructor builds
 * the controls once; after that refresh() copies the mirror's state into them, at every change of
 * the mirror and before and after each action. The click handlers start a request on the notifier
 * and hand it to run(), which locks the action controls through busy_, waits for the answer and
 * reports it as a toast. Port and path fields stand apart: they are filled at construction and
 * read back by configFromFields(), and refresh() leaves them alone.
 */
#include "ui/settings/remote_access_section.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>
#include <string>
#include <utility>

#include "client/remote_access.h"
#include "ui/common/feedback.h"
#include "ui/common/message_banner.h"
#include "ui/common/still_shown.h"
#include "ui/common/visuals.h"
#include "ui/theme/icons.h"

// Control names: remoteAccessSection, remoteStatusIcon, remoteStatus,
// remoteFingerprintRow, remoteFingerprint, remoteBanner, remoteWebMissing,
// remoteEnabled, remoteTlsHint, remoteControlWarning, remotePort, remoteCert, remoteKey,
// remoteSave, remotePasswordLabel, remotePassword, remotePasswordHelp,
// remoteSetPassword, remoteLogoutAll.

namespace anvilo {

namespace {

// The globe of a running server.
const QColor kRunningColor(0x2E, 0x9D, 0x4F);
constexpr int kStatusIconSize = 20;
constexpr int kButtonIconSize = 16;
// U+2022, the bullet that hides each typed character of the password.
constexpr int kPasswordBullet = 0x2022;

// A text field with its caption above and an optional help text below.
QWidget* labeledField(QLabel* caption, QLineEdit* field, QLabel* help) {
  // The widgets come in without a parent; the layout gives them to the box, so they live as long
  // as it does. `help` may be null, in which case nothing is added for it.
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  caption->setBuddy(field);
  column->addWidget(caption);
  column->addWidget(field);
  if (help) column->addWidget(help);
  // The stretch takes the surplus height. Fields with and without a help text stand side by side
  // in one row, and without it the shorter columns would spread out and their fields would no
  // longer line up.
  column->addStretch(1);
  return box;
}

// `button` in a column under an empty caption, so that it stands level with
// the fields beside it rather than with their captions.
QWidget* besideFields(QPushButton* button) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  // Margins and spacing have to equal those in labeledField(), or the button shifts against the
  // fields.
  column->setSpacing(4);
  column->addWidget(new QLabel(QStringLiteral(" ")));
  column->addWidget(button);
  column->addStretch(1);
  return box;
}

QLineEdit* monospaceField(const QString& name, const QString& text) {
  auto* field = new QLineEdit(text);
  field->setObjectName(name);
  field->setFont(codeFont());
  return field;
}

// Counterpart of pathOf(): no path becomes an empty field, and an empty field becomes no path
// again, so saving an untouched form does not turn "none" into an empty string.
QString pathOrEmpty(const std::optional<std::string>& path) {
  return path ? QString::fromStdString(*path) : QString();
}

std::optional<std::string> pathOf(const QLineEdit* field) {
  // Spaces around a pasted path are dropped, and a field that holds nothing but spaces counts as
  // empty.
  const QString text = field->text().trimmed();
  if (text.isEmpty()) return std::nullopt;
  return text.toStdString();
}

}  // namespace

// The order matters: the row builders set the member pointers that refresh() uses without checking
// them, so refresh() must not run, directly or through the signal, before all of them have been
// called.
RemoteAccessSection::RemoteAccessSection(client::RemoteAccessNotifier& remoteAccess,
                                         QWidget* parent)
    : QWidget(parent), remoteAccess_(remoteAccess), theme_(themeOfApplication()) {
  setObjectName(QStringLiteral("remoteAccessSection"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  column->addWidget(statusRow());
  // An empty layout that reserves the banner's place between status and switch. rebuildBanner()
  // adds and removes the banner in here without having to know its position in the column.
  bannerSlot_ = new QVBoxLayout;
  bannerSlot_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(bannerSlot_);
  webMissing_ = smallText(theme_,
                          QStringLiteral("Dieser Build bringt die Web-Oberfläche nicht mit – "
                                         "erreichbar ist dann nur die API. Release-Builds "
                                         "enthalten sie."),
                          QStringLiteral("remoteWebMissing"));
  column->addWidget(webMissing_);
  column->addWidget(switchBlock());
  column->addWidget(serverRow());
  column->addWidget(passwordRow());

  logoutAll_ = new QPushButton(icon("logout", theme_.colors().onSurface, kButtonIconSize),
                               QStringLiteral("Alle Browser abmelden"));
  logoutAll_->setObjectName(QStringLiteral("remoteLogoutAll"));
  logoutAll_->setProperty(kVariantProperty, QStringLiteral("outlined"));
  logoutAll_->setIconSize(QSize(kButtonIconSize, kButtonIconSize));
  connect(logoutAll_, &QPushButton::clicked, this, &RemoteAccessSection::logoutAll);
  column->addWidget(logoutAll_, 0, Qt::AlignLeft);

  connect(&remoteAccess_, &client::RemoteAccessNotifier::changed, this,
          &RemoteAccessSection::refresh);
  refresh();
}

QWidget* RemoteAccessSection::statusRow() {
  auto* block = new QWidget;
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);

  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  statusIcon_ = new QLabel;
  statusIcon_->setObjectName(QStringLiteral("remoteStatusIcon"));
  row->addWidget(statusIcon_, 0, Qt::AlignTop);
  status_ = new QLabel;
  status_->setObjectName(QStringLiteral("remoteStatus"));
  status_->setWordWrap(true);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  row->addWidget(status_, 1);
  column->addLayout(row);

  // A browser meets a self-signed certificate first: this is what the user
  // compares before trusting it.
  fingerprintRow_ = new QWidget;
  fingerprintRow_->setObjectName(QStringLiteral("remoteFingerprintRow"));
  auto* fingerprintColumn = new QVBoxLayout(fingerprintRow_);
  // The indent is the icon's width plus the row's spacing, 20 + 8 = 28 pixels, so the fingerprint
  // starts under the status text and not under the icon. A change of the spacing above has to be
  // repeated here.
  fingerprintColumn->setContentsMargins(kStatusIconSize + 8, 0, 0, 0);
  fingerprintColumn->setSpacing(2);
  fingerprintColumn->addWidget(
      smallText(theme_, QStringLiteral("SHA-256-Fingerabdruck des Zertifikats – vor dem "
                                       "Vertrauen im Browser vergleichen:")));
  fingerprint_ = new QLabel;
  fingerprint_->setObjectName(QStringLiteral("remoteFingerprint"));
  fingerprint_->setFont(codeFont());
  fingerprint_->setWordWrap(true);
  fingerprint_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  fingerprintColumn->addWidget(fingerprint_);
  column->addWidget(fingerprintRow_);
  return block;
}

QWidget* RemoteAccessSection::switchBlock() {
  auto* block = new QWidget;
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  enabled_ = new QCheckBox(QStringLiteral("Fernzugriff im Browser erlauben"));
  enabled_->setObjectName(QStringLiteral("remoteEnabled"));
  // Only the user's click acts; refresh() sets the value from the state.
  connect(enabled_, &QCheckBox::clicked, this, &RemoteAccessSection::toggle);
  column->addWidget(enabled_);
  // The server always speaks TLS: without the user's files with a
  // certificate it made itself, which a browser warns about at first.
  column->addWidget(smallText(
      theme_,
      QStringLiteral("Dieselbe Oberfläche im Browser, geschützt mit Passwort und immer über "
                     "HTTPS. Ohne eigene Zertifikatsdateien mit einem selbst erstellten "
                     "Zertifikat: Der Browser warnt beim ersten Aufruf – seinen Fingerabdruck "
                     "mit dem hier angezeigten vergleichen."),
      QStringLiteral("remoteTlsHint")));
  column->addWidget(
      smallText(theme_,
                QStringLiteral("Wer das Passwort kennt, steuert alle Builds und Befehle "
                               "dieses Macs."),
                QStringLiteral("remoteControlWarning")));
  return block;
}

QWidget* RemoteAccessSection::serverRow() {
  // Read once to fill the fields. Setting them again in refresh() would overwrite what the user is
  // typing whenever the mirror changes.
  const RemoteAccessConfig& config = remoteAccess_.state().config;
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(12);

  port_ = new QLineEdit(QString::number(config.port));
  port_->setObjectName(QStringLiteral("remotePort"));
  // This is a hint for input methods and does not reject other characters, which is why
  // configFromFields() still checks whether the text is a number.
  port_->setInputMethodHints(Qt::ImhDigitsOnly);
  port_->setFixedWidth(100);
  line->addWidget(labeledField(new QLabel(QStringLiteral("Port")), port_, nullptr));

  cert_ = monospaceField(QStringLiteral("remoteCert"), pathOrEmpty(config.tlsCertPath));
  line->addWidget(labeledField(new QLabel(QStringLiteral("TLS-Zertifikat (PEM, optional)")), cert_,
                               smallText(theme_, QStringLiteral("Pfad auf dem Mac der Anvilo"))),
                  1);
  key_ = monospaceField(QStringLiteral("remoteKey"), pathOrEmpty(config.tlsKeyPath));
  line->addWidget(
      labeledField(new QLabel(QStringLiteral("Privater Schlüssel (PEM, optional)")), key_, nullptr),
      1);

  save_ = new QPushButton(QStringLiteral("Speichern"));
  save_->setObjectName(QStringLiteral("remoteSave"));
  save_->setProperty(kVariantProperty, QStringLiteral("outlined"));
  connect(save_, &QPushButton::clicked, this, &RemoteAccessSection::save);
  line->addWidget(besideFields(save_));
  return row;
}

QWidget* RemoteAccessSection::passwordRow() {
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(12);

  password_ = new QLineEdit;
  password_->setObjectName(QStringLiteral("remotePassword"));
  password_->setEchoMode(QLineEdit::Password);
  // No suggestions, no corrections, nothing kept by an input method.
  password_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                 Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  // The style sheet wants the character as a decimal code: 0x2022 is inserted as 8226.
  password_->setStyleSheet(
      QStringLiteral("QLineEdit { lineedit-password-character: %1; }").arg(kPasswordBullet));
  passwordLabel_ = new QLabel;
  passwordLabel_->setObjectName(QStringLiteral("remotePasswordLabel"));
  // Label and help stay empty here; refresh() words them by whether a password is already set.
  passwordHelp_ = smallText(theme_, {}, QStringLiteral("remotePasswordHelp"));
  password_->setMinimumWidth(320);
  line->addWidget(labeledField(passwordLabel_, password_, passwordHelp_));
  // The Return key takes the same way as the button. The field stays enabled during an action, so
  // the busy_ check in setPassword() is what stops a second request from here.
  connect(password_, &QLineEdit::returnPressed, this, &RemoteAccessSection::setPassword);

  setPassword_ = new QPushButton(QStringLiteral("Passwort setzen"));
  setPassword_->setObjectName(QStringLiteral("remoteSetPassword"));
  setPassword_->setProperty(kVariantProperty, QStringLiteral("filled"));
  connect(setPassword_, &QPushButton::clicked, this, &RemoteAccessSection::setPassword);
  line->addWidget(besideFields(setPassword_));
  line->addStretch(1);
  return row;
}

QString RemoteAccessSection::statusText() const {
  // `running` is asked before `enabled`, so a server that runs is reported as reachable whatever
  // the switch says. The second case is a server that is switched on but does not run; the banner
  // can then give the reason. Two addresses A and B with three sessions read "Erreichbar unter A,
  // B · 3 Browser angemeldet"; with no session the last part is left out.
  const RemoteAccessState& state = remoteAccess_.state();
  if (state.running) {
    QStringList urls;
    for (const std::string& url : state.urls) urls << QString::fromStdString(url);
    QString text = QStringLiteral("Erreichbar unter ") + urls.join(QStringLiteral(", "));
    if (state.sessions != 0) {
      text += QStringLiteral(" · %1 Browser angemeldet").arg(state.sessions);
    }
    return text;
  }
  if (state.config.enabled) return QStringLiteral("Eingeschaltet, aber nicht erreichbar");
  return QStringLiteral("Aus – die Anvilo ist nur an diesem Mac bedienbar.");
}

RemoteAccessConfig RemoteAccessSection::configFromFields() const {
  // Starts from a copy of the mirror's configuration, so that whatever has no field here, such as
  // the switch, is sent back unchanged.
  RemoteAccessConfig config = remoteAccess_.state().config;
  bool whole = false;
  // " 8443 " gives 8443. An empty field, "84x" or a number too large for 64 bits leaves `whole`
  // false, and the mirror's port stays in the configuration without a message.
  const qint64 port = port_->text().trimmed().toLongLong(&whole);
  if (whole) config.port = port;
  config.tlsCertPath = pathOf(cert_);
  config.tlsKeyPath = pathOf(key_);
  return config;
}

// Sends the port and path fields along with the switch, so edits not saved yet take effect with
// it. `enabled` is the box's new state after the click; run() then calls refresh(), which sets the
// box to the mirror's value again, so after a failure it shows what the mirror holds and not what
// was clicked.
void RemoteAccessSection::toggle(bool enabled) {
  if (busy_) return;
  RemoteAccessConfig config = configFromFields();
  config.enabled = enabled;
  run(remoteAccess_.update(std::move(config)), enabled
                                                   ? QStringLiteral("Fernzugriff eingeschaltet")
                                                   : QStringLiteral("Fernzugriff ausgeschaltet"));
}

void RemoteAccessSection::save() {
  if (busy_) return;
  // The switch keeps the mirror's value here; only port and paths come from the fields.
  run(remoteAccess_.update(configFromFields()), QStringLiteral("Gespeichert"));
}

void RemoteAccessSection::setPassword() {
  if (busy_) return;
  // The text is sent exactly as typed, without the trimming the path fields get, since spaces may
  // belong to a password. The copy is kept for the comparison after the answer.
  const QString sent = password_->text();
  run(remoteAccess_.setPassword(sent.toStdString()), QStringLiteral("Passwort gesetzt"),
      [this, sent] {
        // What was typed while the request ran is kept.
        if (password_->text() == sent) password_->clear();
      });
}

void RemoteAccessSection::logoutAll() {
  if (busy_) return;
  run(remoteAccess_.logoutAll(), QStringLiteral("Alle Browser abgemeldet"));
}

// `action` is a request already created by the caller; this method does the waiting. The callers
// test busy_ before they create it, because a test in here would come too late to prevent the
// request.
void RemoteAccessSection::run(QCoro::Task<void> action, const QString& successText,
                              std::function<void()> then) {
  busy_ = true;
  // Runs after busy_ is set, so that it turns the controls off and parks the focus.
  refresh();
  ifStillShown(
      this, std::move(action),
      [this, successText, then = std::move(then)] {
        // busy_ has to fall before refresh(), which reads it to turn the controls on again and
        // return the focus. `then` comes in between, so the password field is already cleared when
        // the controls are usable.
        busy_ = false;
        if (then) then();
        refresh();
        showToast(this, successText);
      },
      [this](const std::string& error) {
        // A failure has to release the section as well, or all actions would stay blocked. `then`
        // is skipped, so a rejected password remains in the field for correction.
        busy_ = false;
        refresh();
        showToast(this, QString::fromStdString(error));
      });
}

// Can be called at any time after construction and as often as needed: it derives everything from
// the mirror, busy_ and the current focus. The focus is parked before the controls are turned off
// and returned after they are turned on, and this order must be kept.
void RemoteAccessSection::refresh() {
  const RemoteAccessState& state = remoteAccess_.state();
  statusIcon_->setPixmap(state.running
                             ? iconPixmap("public", kRunningColor, kStatusIconSize)
                             : iconPixmap("public_off", theme_.colors().outline, kStatusIconSize));
  status_->setText(statusText());
  // A fingerprint is shown only while the server runs; otherwise the text is emptied too, so none
  // of an earlier run lingers in the hidden label. The optional is read only when this is true.
  const bool showFingerprint = state.running && state.fingerprint.has_value();
  fingerprint_->setText(showFingerprint ? QString::fromStdString(*state.fingerprint) : QString());
  fingerprintRow_->setVisible(showFingerprint);
  rebuildBanner();
  webMissing_->setVisible(!state.webAvailable);

  // Turning off the control that has the focus would hand the focus on to the
  // next one (the port field, its text selected) and scroll the settings page
  // there; the section holds the focus while the action runs and gives it
  // back afterwards.
  const QList<QWidget*> actions{enabled_, save_, setPassword_, logoutAll_};
  QWidget* focused = QApplication::focusWidget();
  if (busy_ && focused != nullptr && actions.contains(focused)) {
    // A further refresh() during the same action finds the focus on the section itself, which is
    // not in the list, so the remembered control is not overwritten. If Return in the password
    // field started the action, nothing is parked, as that field stays enabled.
    parkedFocus_ = focused;
    setFocus(Qt::OtherFocusReason);
  }

  // setChecked() does not emit clicked(), so this cannot start toggle() and with it another
  // request.
  enabled_->setChecked(state.config.enabled);
  enabled_->setEnabled(!busy_);
  save_->setEnabled(!busy_);

  passwordLabel_->setText(state.passwordSet ? QStringLiteral("Neues Passwort")
                                            : QStringLiteral("Passwort"));
  passwordHelp_->setText(state.passwordSet ? QStringLiteral("Ein neues Passwort meldet alle "
                                                            "Browser ab")
                                           : QStringLiteral("Mindestens 10 Zeichen"));
  setPassword_->setEnabled(!busy_);

  // Without sessions there is nobody to sign out. After a successful sign-out the button can
  // therefore vanish while it is the parked control.
  logoutAll_->setVisible(state.sessions > 0);
  logoutAll_->setEnabled(!busy_);

  if (!busy_ && parkedFocus_) {
    // The focus goes back only if the section still has it, so a user who moved on meanwhile is
    // not pulled back, and only to a visible control. The remembered control is forgotten in
    // either case.
    if (hasFocus() && parkedFocus_->isVisible()) parkedFocus_->setFocus(Qt::OtherFocusReason);
    parkedFocus_.clear();
  }
}

// A missing password comes before the server's own error, since it is the step the user can take
// at once. While remote access is off there is no text, and an existing banner is removed.
void RemoteAccessSection::rebuildBanner() {
  const RemoteAccessState& state = remoteAccess_.state();
  QString text;
  if (state.config.enabled) {
    if (!state.passwordSet) {
      text = QStringLiteral("Zuerst ein Passwort setzen.");
    } else if (state.error) {
      text = QString::fromStdString(*state.error);
    }
  }
  // The same banner stays, so that a state event does not make it flicker.
  if (text == bannerText_ && (banner_ != nullptr) == !text.isEmpty()) return;
  // Reached only when something changes. At the first call without a warning, both texts are empty
  // and there is no banner, so the check above has already returned.
  bannerText_ = text;
  // Deleting the widget also takes it out of bannerSlot_. The pointer is reset at once because the
  // early return below would otherwise leave it dangling for the next call.
  delete banner_;
  banner_ = nullptr;
  if (text.isEmpty()) return;
  banner_ = new MessageBanner(theme_, text, IssueSeverity::warning);
  banner_->setObjectName(QStringLiteral("remoteBanner"));
  bannerSlot_->addWidget(banner_);
}

}  // namespace anvilo
