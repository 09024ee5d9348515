#include "ui/settings/codemagic_token_section.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/client_state.h"
#include "client/logged_task.h"
#include "models/token_source.h"
#include "ui/common/status_dot.h"
#include "ui/common/still_shown.h"
#include "ui/common/visuals.h"
#include "ui/theme/icons.h"
#include "ui/widgets/flow_layout.h"

// Control names: codemagicTokenSection; codemagicTokenDot, codemagicTokenSource,
// codemagicTokenTest, codemagicTokenRemove, codemagicTokenEnvironmentNote,
// codemagicTokenCaption, codemagicTokenField, codemagicTokenSave,
// codemagicTokenMessage.

namespace anvilo {

namespace {

constexpr int kButtonIconSize = 16;
constexpr int kDotSize = 9;
constexpr int kFieldWidth = 360;
// U+2022, the bullet that hides each typed character of the token.
constexpr int kTokenBullet = 0x2022;
const QColor kTokenPresentColor(0x2E, 0x9D, 0x4F);

QString qText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A click leaves the focus where it was: a button that takes it and is then
// disabled while the backend answers would hand it to the next field of the
// page (the AI key's), where the user's next keystrokes would land.
void keepFocusOnClick(QPushButton* button) { button->setFocusPolicy(Qt::TabFocus); }

QPushButton* textButton(const QString& text, const QString& name) {
  auto* button = new QPushButton(text);
  button->setObjectName(name);
  button->setProperty(kVariantProperty, QStringLiteral("text"));
  keepFocusOnClick(button);
  return button;
}

}  // namespace

CodemagicTokenSection::CodemagicTokenSection(client::ClientState& state, QWidget* parent)
    : QWidget(parent), state_(state), theme_(themeOfApplication()) {
  setObjectName(QStringLiteral("codemagicTokenSection"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  column->addWidget(statusLine());
  environmentNote_ = smallText(
      theme_, QStringLiteral("CM_API_TOKEN ist gesetzt und hat Vorrang vor dem Schlüsselbund."),
      QStringLiteral("codemagicTokenEnvironmentNote"));
  column->addWidget(environmentNote_);
  column->addWidget(tokenLine());
  message_ = smallText(theme_, {}, QStringLiteral("codemagicTokenMessage"));
  // Backend and Codemagic texts, shown as they come.
  message_->setTextFormat(Qt::PlainText);
  message_->hide();
  column->addWidget(message_);

  client::AsyncEntry<TokenSource>& status = state_.codemagicTokenStatus();
  connect(&status, &client::FamilyEntry::changed, this, &CodemagicTokenSection::refreshStatus);
  refreshStatus();
}

QWidget* CodemagicTokenSection::statusLine() {
  auto* line = new QWidget;
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  dot_ = new StatusDot(theme_.colors().outline, kDotSize);
  dot_->setObjectName(QStringLiteral("codemagicTokenDot"));
  row->addWidget(dot_, 0, Qt::AlignVCenter);
  source_ = new QLabel;
  source_->setObjectName(QStringLiteral("codemagicTokenSource"));
  source_->setWordWrap(true);
  row->addWidget(source_, 1);
  testButton_ =
      textButton(QStringLiteral("Verbindung testen"), QStringLiteral("codemagicTokenTest"));
  connect(testButton_, &QPushButton::clicked, this, &CodemagicTokenSection::test);
  row->addWidget(testButton_);
  removeButton_ = textButton(QStringLiteral("Entfernen"), QStringLiteral("codemagicTokenRemove"));
  connect(removeButton_, &QPushButton::clicked, this, &CodemagicTokenSection::remove);
  row->addWidget(removeButton_);
  return line;
}

QWidget* CodemagicTokenSection::tokenLine() {
  auto* line = new QWidget;
  auto* row = new FlowLayout(line, 12, 8);
  row->setContentsMargins(0, 0, 0, 0);

  auto* fieldBox = new QWidget;
  auto* fieldColumn = new QVBoxLayout(fieldBox);
  fieldColumn->setContentsMargins(0, 0, 0, 0);
  fieldColumn->setSpacing(4);
  token_ = new QLineEdit;
  token_->setObjectName(QStringLiteral("codemagicTokenField"));
  token_->setEchoMode(QLineEdit::Password);
  token_->setFont(codeFont());
  // No completion, no corrections, no smart quotes: a token is taken as typed.
  token_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                              Qt::ImhNoAutoUppercase);
  token_->setStyleSheet(
      QStringLiteral("QLineEdit { lineedit-password-character: %1; }").arg(kTokenBullet));
  token_->setMinimumWidth(kFieldWidth);
  connect(token_, &QLineEdit::returnPressed, this, &CodemagicTokenSection::save);
  auto* caption = new QLabel(QStringLiteral("Neues API-Token"));
  caption->setObjectName(QStringLiteral("codemagicTokenCaption"));
  caption->setBuddy(token_);
  fieldColumn->addWidget(caption);
  fieldColumn->addWidget(token_);
  row->addWidget(fieldBox);

  // White as the filled buttons' text in both schemes.
  saveButton_ = new QPushButton(icon("key", QColor(Qt::white), kButtonIconSize),
                                QStringLiteral("Im Schlüsselbund speichern"));
  saveButton_->setObjectName(QStringLiteral("codemagicTokenSave"));
  saveButton_->setProperty(kVariantProperty, QStringLiteral("filled"));
  saveButton_->setIconSize(QSize(kButtonIconSize, kButtonIconSize));
  keepFocusOnClick(saveButton_);
  connect(saveButton_, &QPushButton::clicked, this, &CodemagicTokenSection::save);
  // Level with the field rather than with its caption.
  auto* saveBox = new QWidget;
  auto* saveColumn = new QVBoxLayout(saveBox);
  saveColumn->setContentsMargins(0, 0, 0, 0);
  saveColumn->setSpacing(4);
  saveColumn->addWidget(new QLabel(QStringLiteral(" ")));
  saveColumn->addWidget(saveButton_);
  saveColumn->addStretch(1);
  row->addWidget(saveBox);
  return line;
}

void CodemagicTokenSection::refreshStatus() {
  // A load again keeps the source shown until its answer; only the first
  // shows "…".
  const std::optional<TokenSource> source = state_.codemagicTokenStatus().value();
  const bool present = source && *source != TokenSource::none;
  dot_->setColor(present ? kTokenPresentColor : theme_.colors().outline);
  source_->setText(QStringLiteral("Token: ") +
                   (source ? qText(label(*source)) : QStringLiteral("…")));
  testButton_->setVisible(present);
  removeButton_->setVisible(source == TokenSource::keychain);
  environmentNote_->setVisible(source == TokenSource::environment);
}

void CodemagicTokenSection::setBusy(bool busy) {
  busy_ = busy;
  testButton_->setEnabled(!busy);
  removeButton_->setEnabled(!busy);
  saveButton_->setEnabled(!busy);
}

void CodemagicTokenSection::showMessage(const QString& message) {
  message_->setText(message);
  message_->setVisible(!message.isEmpty());
}

void CodemagicTokenSection::reloadStatus() {
  client::startLogged(state_.codemagicTokenStatus().load(), "Codemagic-Token prüfen");
}

void CodemagicTokenSection::save() {
  if (busy_) return;
  setBusy(true);
  ifStillShown(
      this, state_.codemagicTokenApi().write(token_->text().toStdString()),
      [this](const std::optional<std::string>& error) {
        if (!error) token_->clear();
        reloadStatus();
        setBusy(false);
        showMessage(error ? QString::fromStdString(*error) : QStringLiteral("Gespeichert."));
        if (!error) test();
      },
      [this](const std::string& failure) {
        setBusy(false);
        showMessage(QString::fromStdString(failure));
      });
}

void CodemagicTokenSection::test() {
  if (busy_) return;
  setBusy(true);
  ifStillShown(
      this, state_.codemagicApi().listApps(),
      [this](const client::CodemagicResult<std::vector<CodemagicApp>>& apps) {
        setBusy(false);
        if (apps.isErr()) {
          showMessage(QString::fromStdString(apps.error().message));
          return;
        }
        showMessage(QStringLiteral("Verbunden – %1 App(s) sichtbar.").arg(apps.value().size()));
      },
      [this](const std::string& failure) {
        setBusy(false);
        showMessage(QString::fromStdString(failure));
      });
}

void CodemagicTokenSection::remove() {
  if (busy_) return;
  setBusy(true);
  ifStillShown(
      this, state_.codemagicTokenApi().remove(),
      [this] {
        reloadStatus();
        setBusy(false);
        showMessage(QStringLiteral("Token aus dem Schlüsselbund entfernt."));
      },
      [this](const std::string& failure) {
        // The request failed, but the keychain may have changed meanwhile.
        reloadStatus();
        setBusy(false);
        showMessage(QString::fromStdString(failure));
      });
}

}  // namespace anvilo
