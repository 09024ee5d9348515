/*
 * Lays out the controls for one secret and runs its save, test and removal through the functions
 * in the setup, so the same widget serves different services. Two flows meet here: the status
 * entry's change signal redraws the source and decides which buttons show, while the busy flag
 * decides whether they can be clicked. An action sets the flag, starts its request and ends the
 * flag in whichever of its two callbacks runs, before the message is shown. A successful save goes
 * straight on to a test.
 */
#include "ui/settings/keychain_secret_lines.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "client/family_entry.h"
#include "client/logged_task.h"
#include "ui/common/status_dot.h"
#include "ui/common/still_shown.h"
#include "ui/common/visuals.h"
#include "ui/theme/icons.h"
#include "ui/widgets/flow_layout.h"

namespace anvilo {

namespace {

constexpr int kButtonIconSize = 16;
constexpr int kFieldWidth = 360;
// U+2022, the bullet that hides each typed character of the secret.
constexpr int kSecretBullet = 0x2022;
// Fixed, while the dot's other colour, for a missing or unknown source, is the theme's outline
// colour.
const QColor kPresentColor(0x2E, 0x9D, 0x4F);

// A click leaves the focus where it was: a button that takes it and is then
// disabled while the backend answers would hand it to the next field of the
// page, where the user's next keystrokes would land.
void keepFocusOnClick(QPushButton* button) { button->setFocusPolicy(Qt::TabFocus); }

}  // namespace

KeychainSecretLines::KeychainSecretLines(client::AsyncEntry<TokenSource>& status, Setup setup,
                                         QWidget* parent)
    : QWidget(parent), status_(status), setup_(std::move(setup)), theme_(themeOfApplication()) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  column->addWidget(statusLine());
  environmentNote_ =
      smallText(theme_, setup_.environmentNote, setup_.name + QStringLiteral("EnvironmentNote"));
  column->addWidget(environmentNote_);
  column->addWidget(fieldLine());
  message_ = smallText(theme_, {}, setup_.name + QStringLiteral("Message"));
  // Backend and service texts, shown as they come.
  message_->setTextFormat(Qt::PlainText);
  message_->hide();
  column->addWidget(message_);

  // The entry may hold a value already, for which no signal would come, so the first state is
  // drawn by hand. This has to follow statusLine() and the note above, because refreshStatus()
  // uses the dot, the label, both buttons and the note without checking them for null.
  connect(&status_, &client::FamilyEntry::changed, this, &KeychainSecretLines::refreshStatus);
  refreshStatus();
}

// The icon and its colour count only for outlined buttons; the text variant ignores both. The
// button has no parent yet and gets one when the caller's row takes it in.
QPushButton* KeychainSecretLines::lineButton(const QString& text, std::string_view iconName,
                                             const QColor& color, const QString& name) const {
  QPushButton* button = nullptr;
  if (setup_.outlinedButtons) {
    button = new QPushButton(icon(iconName, color, kButtonIconSize), text);
    button->setProperty(kVariantProperty, QStringLiteral("outlined"));
    button->setIconSize(QSize(kButtonIconSize, kButtonIconSize));
  } else {
    button = new QPushButton(text);
    button->setProperty(kVariantProperty, QStringLiteral("text"));
    keepFocusOnClick(button);
  }
  button->setObjectName(name);
  return button;
}

QWidget* KeychainSecretLines::statusLine() {
  auto* line = new QWidget;
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  dot_ = new StatusDot(theme_.colors().outline, setup_.dotSize);
  dot_->setObjectName(setup_.name + QStringLiteral("Dot"));
  row->addWidget(dot_, 0, Qt::AlignVCenter);
  source_ = new QLabel;
  source_->setObjectName(setup_.name + QStringLiteral("Source"));
  source_->setWordWrap(true);
  row->addWidget(source_, 1);
  testButton_ = lineButton(QStringLiteral("Verbindung testen"), "wifi_tethering",
                           theme_.colors().primary, setup_.name + QStringLiteral("Test"));
  connect(testButton_, &QPushButton::clicked, this, &KeychainSecretLines::test);
  row->addWidget(testButton_);
  removeButton_ = lineButton(QStringLiteral("Entfernen"), "delete_outline", theme_.colors().error,
                             setup_.name + QStringLiteral("Remove"));
  connect(removeButton_, &QPushButton::clicked, this, &KeychainSecretLines::remove);
  row->addWidget(removeButton_);
  return line;
}

QWidget* KeychainSecretLines::fieldLine() {
  auto* line = new QWidget;
  auto* row = new FlowLayout(line, 12, 8);
  row->setContentsMargins(0, 0, 0, 0);

  field_ = new QLineEdit;
  field_->setObjectName(setup_.name + QStringLiteral("Field"));
  field_->setEchoMode(QLineEdit::Password);
  field_->setFont(codeFont());
  // No completion, no corrections, no smart quotes: a secret is taken as typed.
  field_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                              Qt::ImhNoAutoUppercase);
  // The style sheet property takes the character as a decimal code point: arg() turns 0x2022 into
  // 8226.
  field_->setStyleSheet(
      QStringLiteral("QLineEdit { lineedit-password-character: %1; }").arg(kSecretBullet));
  field_->setMinimumWidth(kFieldWidth);
  // Enter bypasses the save button and its disabled state, which is why save() checks the busy
  // flag itself.
  connect(field_, &QLineEdit::returnPressed, this, &KeychainSecretLines::save);
  auto* fieldBox = new QWidget;
  auto* fieldColumn = new QVBoxLayout(fieldBox);
  fieldColumn->setContentsMargins(0, 0, 0, 0);
  fieldColumn->setSpacing(4);
  auto* caption = new QLabel(setup_.fieldCaption);
  caption->setObjectName(setup_.name + QStringLiteral("Caption"));
  caption->setBuddy(field_);
  fieldColumn->addWidget(caption);
  fieldColumn->addWidget(field_);
  row->addWidget(fieldBox);

  saveButton_ = new QPushButton(icon("key", setup_.saveIconColor, kButtonIconSize),
                                QStringLiteral("Im Schlüsselbund speichern"));
  saveButton_->setObjectName(setup_.name + QStringLiteral("Save"));
  saveButton_->setProperty(kVariantProperty, QStringLiteral("filled"));
  saveButton_->setIconSize(QSize(kButtonIconSize, kButtonIconSize));
  if (!setup_.outlinedButtons) keepFocusOnClick(saveButton_);
  connect(saveButton_, &QPushButton::clicked, this, &KeychainSecretLines::save);
  // Level with the field rather than with its caption.
  auto* saveBox = new QWidget;
  auto* saveColumn = new QVBoxLayout(saveBox);
  saveColumn->setContentsMargins(0, 0, 0, 0);
  saveColumn->setSpacing(4);
  // The label with a single space is as high as a caption line, and the spacing of 4 equals that
  // of the field's column, so the button starts where the field starts even when the flow layout
  // sets them side by side.
  saveColumn->addWidget(new QLabel(QStringLiteral(" ")));
  saveColumn->addWidget(saveButton_);
  saveColumn->addStretch(1);
  row->addWidget(saveBox);
  return line;
}

// Draws everything that depends on the source. Without a value the label shows "…" and both
// buttons and the note are hidden; none shows its label but no button; keychain shows test and
// remove; environment shows test and the note. An empty optional compares unequal to every source,
// so the last two lines need no check of their own.
void KeychainSecretLines::refreshStatus() {
  // A load again keeps the source shown until its answer; only the first
  // shows "…".
  const std::optional<TokenSource> source = status_.value();
  const bool present = source && *source != TokenSource::none;
  dot_->setColor(present ? kPresentColor : theme_.colors().outline);
  source_->setText(setup_.sourceCaption +
                   (source ? setup_.sourceLabel(*source) : QStringLiteral("…")));
  testButton_->setVisible(present);
  removeButton_->setVisible(source == TokenSource::keychain);
  environmentNote_->setVisible(source == TokenSource::environment);
}

// Disables the buttons only. The field stays editable during a request, so its text may differ
// from what was sent by the time the answer arrives.
void KeychainSecretLines::setBusy(bool busy) {
  busy_ = busy;
  testButton_->setEnabled(!busy);
  removeButton_->setEnabled(!busy);
  saveButton_->setEnabled(!busy);
}

// An empty message hides the label, so it leaves no blank line under the field.
void KeychainSecretLines::showMessage(const QString& message) {
  message_->setText(message);
  message_->setVisible(!message.isEmpty());
}

void KeychainSecretLines::reloadStatus() { client::startLogged(status_.load(), setup_.reloadWhat); }

// A save can fail in two ways: the answer carries an error text, or the request itself fails and
// the second callback runs. In both cases the typed secret stays in the field for another try.
void KeychainSecretLines::save() {
  if (busy_) return;
  setBusy(true);
  ifStillShown(
      this, setup_.write(field_->text().toStdString()),
      [this](const std::optional<std::string>& error) {
        if (!error) field_->clear();
        reloadStatus();
        setBusy(false);
        showMessage(error ? QString::fromStdString(*error) : QStringLiteral("Gespeichert."));
        // Must come after setBusy(false), since test() sets the flag again and the old order would
        // clear it during the test. Both happen in one callback, so no click gets in between, and
        // the test's outcome then replaces "Gespeichert.".
        if (!error) test();
      },
      [this](const std::string& failure) {
        setBusy(false);
        showMessage(QString::fromStdString(failure));
      });
}

// Does not check the flag but simply sets it; CodemagicTokenSection::test asks busy() first for
// that reason. A connection that was refused can arrive as an ordinary outcome text, so the first
// callback does not imply success.
void KeychainSecretLines::test() {
  setBusy(true);
  ifStillShown(
      this, setup_.test(),
      [this](const QString& outcome) {
        setBusy(false);
        showMessage(outcome);
      },
      [this](const std::string& failure) {
        setBusy(false);
        showMessage(QString::fromStdString(failure));
      });
}

void KeychainSecretLines::remove() {
  if (busy_) return;
  setBusy(true);
  ifStillShown(
      this, setup_.remove(),
      [this] {
        // The remove button is not hidden here: it goes when the reloaded status names a source
        // other than the keychain.
        reloadStatus();
        setBusy(false);
        showMessage(setup_.removedMessage);
      },
      [this](const std::string& failure) {
        if (setup_.reloadAfterFailedRemove) reloadStatus();
        setBusy(false);
        showMessage(QString::fromStdString(failure));
      });
}

}  // namespace anvilo
