#include "ui/settings/ai_settings_section.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>

#include "client/client_state.h"
#include "client/logged_task.h"
#include "models/claude_model.h"
#include "models/token_source.h"
#include "ui/common/status_dot.h"
#include "ui/common/still_shown.h"
#include "ui/common/visuals.h"
#include "ui/theme/icons.h"
#include "ui/widgets/flow_layout.h"

// Control names: aiSettingsSection; aiKeyDot, aiKeySource, aiKeyTest,
// aiKeyRemove, aiKeyEnvironmentNote, aiKeyCaption, aiKeyField, aiKeySave,
// aiKeyMessage, aiModel, aiBudget, aiRounds, aiSpend.

namespace anvilo {

namespace {

constexpr int kButtonIconSize = 16;
constexpr int kDotSize = 10;
constexpr int kFieldWidth = 240;
constexpr int kNarrowFieldWidth = 140;
constexpr int64_t kMinRounds = 1;
constexpr int64_t kMaxRoundChoice = 5;
// U+2022, the bullet that hides each typed character of the key.
constexpr int kKeyBullet = 0x2022;
// The fixed beginning of the AI service's keys.
constexpr char kKeyPrefix[] = "sk-ant-";
const QColor kKeyPresentColor(0x2E, 0x9D, 0x4F);

QString qText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString dollars(double value) { return QString::number(value, 'f', 2); }

// The key's source as the line names it. The environment variable here is the
// AI service's own, not the one of the shared label (which names the cloud
// build token's variable).
QString sourceLabel(TokenSource source) {
  if (source == TokenSource::environment)
    return QStringLiteral("Umgebungsvariable ANTHROPIC_API_KEY");
  return qText(label(source));
}

QPushButton* outlinedButton(const QString& text, std::string_view iconName, const QColor& color,
                            const QString& name) {
  auto* button = new QPushButton(icon(iconName, color, kButtonIconSize), text);
  button->setObjectName(name);
  button->setProperty(kVariantProperty, QStringLiteral("outlined"));
  button->setIconSize(QSize(kButtonIconSize, kButtonIconSize));
  return button;
}

// A control with its caption above.
QWidget* captioned(const QString& caption, QWidget* control, const QString& captionName = {}) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* label = new QLabel(caption);
  if (!captionName.isEmpty()) label->setObjectName(captionName);
  label->setBuddy(control);
  column->addWidget(label);
  column->addWidget(control);
  column->addStretch(1);
  return box;
}

}  // namespace

std::vector<int64_t> AiSettingsSection::roundChoices(int64_t stored) {
  std::vector<int64_t> choices;
  for (int64_t n = kMinRounds; n <= kMaxRoundChoice; ++n) choices.push_back(n);
  if (std::find(choices.begin(), choices.end(), stored) == choices.end()) {
    choices.push_back(stored);
  }
  return choices;
}

std::optional<double> AiSettingsSection::parseBudget(const QString& text) {
  QString typed = text.trimmed();
  typed.replace(QLatin1Char(','), QLatin1Char('.'));
  bool ok = false;
  const double value = typed.toDouble(&ok);
  // The backend counts a budget that is no finite number as 0.
  if (!ok || !std::isfinite(value) || value < 0) return std::nullopt;
  return value;
}

AiSettingsSection::AiSettingsSection(client::ClientState& state, QWidget* parent)
    : QWidget(parent), state_(state), theme_(themeOfApplication()) {
  setObjectName(QStringLiteral("aiSettingsSection"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  column->addWidget(keyLine());
  environmentNote_ =
      smallText(theme_,
                QStringLiteral("ANTHROPIC_API_KEY ist gesetzt und hat Vorrang vor dem "
                               "Schlüsselbund."),
                QStringLiteral("aiKeyEnvironmentNote"));
  column->addWidget(environmentNote_);
  column->addWidget(newKeyLine());
  message_ = smallText(theme_, {}, QStringLiteral("aiKeyMessage"));
  // Backend and AI service texts, shown as they come.
  message_->setTextFormat(Qt::PlainText);
  message_->hide();
  column->addWidget(message_);
  column->addWidget(settingsLine());
  spend_ = smallText(theme_, {}, QStringLiteral("aiSpend"));
  spend_->setTextFormat(Qt::PlainText);
  column->addWidget(spend_);

  client::AsyncEntry<TokenSource>& key = state_.anthropicKeyStatus();
  connect(&key, &client::FamilyEntry::changed, this, &AiSettingsSection::refreshKey);
  client::AsyncEntry<double>& spent = state_.aiSpentToday();
  connect(&spent, &client::FamilyEntry::changed, this, &AiSettingsSection::refreshSpend);
  connect(&state_.settings(), &client::SettingsNotifier::changed, this,
          &AiSettingsSection::refreshSettings);

  // Filled once: a budget changed elsewhere does not overwrite what is typed.
  budget_->setText(dollars(state_.settings().state().aiDailyBudgetUsd));
  refreshKey();
  refreshSettings();
}

QWidget* AiSettingsSection::keyLine() {
  auto* line = new QWidget;
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  dot_ = new StatusDot(theme_.colors().outline, kDotSize);
  dot_->setObjectName(QStringLiteral("aiKeyDot"));
  row->addWidget(dot_, 0, Qt::AlignVCenter);
  source_ = new QLabel;
  source_->setObjectName(QStringLiteral("aiKeySource"));
  source_->setWordWrap(true);
  row->addWidget(source_, 1);
  testButton_ = outlinedButton(QStringLiteral("Verbindung testen"), "wifi_tethering",
                               theme_.colors().primary, QStringLiteral("aiKeyTest"));
  connect(testButton_, &QPushButton::clicked, this, &AiSettingsSection::test);
  row->addWidget(testButton_);
  removeButton_ = outlinedButton(QStringLiteral("Entfernen"), "delete_outline",
                                 theme_.colors().error, QStringLiteral("aiKeyRemove"));
  connect(removeButton_, &QPushButton::clicked, this, &AiSettingsSection::remove);
  row->addWidget(removeButton_);
  return line;
}

QWidget* AiSettingsSection::newKeyLine() {
  auto* line = new QWidget;
  auto* row = new FlowLayout(line, 12, 8);
  row->setContentsMargins(0, 0, 0, 0);
  key_ = new QLineEdit;
  key_->setObjectName(QStringLiteral("aiKeyField"));
  key_->setEchoMode(QLineEdit::Password);
  key_->setFont(codeFont());
  // No completion, no corrections: a key is taken as typed.
  key_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                            Qt::ImhNoAutoUppercase);
  key_->setStyleSheet(
      QStringLiteral("QLineEdit { lineedit-password-character: %1; }").arg(kKeyBullet));
  key_->setMinimumWidth(kFieldWidth + 120);
  connect(key_, &QLineEdit::returnPressed, this, &AiSettingsSection::save);
  row->addWidget(
      captioned(QStringLiteral("Neuer API-Schlüssel (%1…)").arg(QLatin1String(kKeyPrefix)), key_,
                QStringLiteral("aiKeyCaption")));
  saveButton_ = new QPushButton(icon("key", theme_.colors().onPrimary, kButtonIconSize),
                                QStringLiteral("Im Schlüsselbund speichern"));
  saveButton_->setObjectName(QStringLiteral("aiKeySave"));
  saveButton_->setProperty(kVariantProperty, QStringLiteral("filled"));
  saveButton_->setIconSize(QSize(kButtonIconSize, kButtonIconSize));
  connect(saveButton_, &QPushButton::clicked, this, &AiSettingsSection::save);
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

QWidget* AiSettingsSection::settingsLine() {
  auto* line = new QWidget;
  auto* row = new FlowLayout(line, 24, 12);
  row->setContentsMargins(0, 0, 0, 0);

  model_ = new QComboBox;
  model_->setObjectName(QStringLiteral("aiModel"));
  for (const ClaudeModel& model : ClaudeModel::all()) {
    model_->addItem(qText(model.label), qText(model.id));
  }
  model_->setMinimumWidth(kFieldWidth + 60);
  connect(model_, &QComboBox::activated, this, [this](int index) {
    if (index < 0) return;
    std::string id = model_->itemData(index).toString().toStdString();
    AppSettings settings = state_.settings().state();
    if (settings.aiModel == id) return;
    settings.aiModel = std::move(id);
    client::startLogged(state_.settings().update(std::move(settings)), "KI-Modell speichern");
  });
  row->addWidget(captioned(QStringLiteral("Modell"), model_));

  budget_ = new QLineEdit;
  budget_->setObjectName(QStringLiteral("aiBudget"));
  budget_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
  budget_->setFixedWidth(kNarrowFieldWidth);
  // Return, leaving the field and a click elsewhere all end the editing.
  connect(budget_, &QLineEdit::editingFinished, this, &AiSettingsSection::saveBudget);
  row->addWidget(captioned(QStringLiteral("Tageslimit (US-$)"), budget_));

  rounds_ = new QComboBox;
  rounds_->setObjectName(QStringLiteral("aiRounds"));
  rounds_->setFixedWidth(kNarrowFieldWidth);
  connect(rounds_, &QComboBox::activated, this, [this](int index) {
    const QVariant value = rounds_->itemData(index);
    if (index < 0 || !value.isValid()) return;
    AppSettings settings = state_.settings().state();
    if (settings.aiMaxRounds == value.toLongLong()) return;
    settings.aiMaxRounds = value.toLongLong();
    client::startLogged(state_.settings().update(std::move(settings)), "KI-Runden speichern");
  });
  row->addWidget(captioned(QStringLiteral("KI-Runden pro Fehler"), rounds_));
  return line;
}

void AiSettingsSection::refreshKey() {
  const client::AsyncEntry<TokenSource>& key = state_.anthropicKeyStatus();
  // A load again keeps the source shown until its answer; only the first
  // shows "…".
  const std::optional<TokenSource> source = key.value();
  const bool present = source && *source != TokenSource::none;
  dot_->setColor(present ? kKeyPresentColor : theme_.colors().outline);
  source_->setText(QStringLiteral("API-Schlüssel: ") +
                   (source ? sourceLabel(*source) : QStringLiteral("…")));
  testButton_->setVisible(present);
  removeButton_->setVisible(source == TokenSource::keychain);
  environmentNote_->setVisible(source == TokenSource::environment);
  refreshSpend();
}

void AiSettingsSection::refreshSettings() {
  const AppSettings& settings = state_.settings().state();
  model_->setCurrentIndex(
      model_->findData(qText(ClaudeModel::byId(std::string_view(settings.aiModel)).id)));
  rounds_->clear();
  for (int64_t choice : roundChoices(settings.aiMaxRounds)) {
    rounds_->addItem(QString::number(choice), QVariant::fromValue<qlonglong>(choice));
  }
  rounds_->setCurrentIndex(rounds_->findData(QVariant::fromValue<qlonglong>(settings.aiMaxRounds)));
  refreshSpend();
}

void AiSettingsSection::refreshSpend() {
  const std::optional<double>& spent = state_.aiSpentToday().value();
  spend_->setText(QStringLiteral("Heute ausgegeben: ") +
                  (spent ? dollars(*spent) + QStringLiteral(" $") : QStringLiteral("…")) +
                  QStringLiteral(" von ") + dollars(state_.settings().state().aiDailyBudgetUsd) +
                  QStringLiteral(" $. Die KI startet nie von selbst – nur über „Mit Claude "
                                 "analysieren\" an einem gescheiterten Build."));
}

void AiSettingsSection::setBusy(bool busy) {
  busy_ = busy;
  testButton_->setEnabled(!busy);
  removeButton_->setEnabled(!busy);
  saveButton_->setEnabled(!busy);
}

void AiSettingsSection::showMessage(const QString& message) {
  message_->setText(message);
  message_->setVisible(!message.isEmpty());
}

void AiSettingsSection::save() {
  if (busy_) return;
  setBusy(true);
  ifStillShown(
      this, state_.anthropicKeyApi().write(key_->text().toStdString()),
      [this](const std::optional<std::string>& error) {
        if (!error) key_->clear();
        client::startLogged(state_.anthropicKeyStatus().load(), "KI-Schlüssel prüfen");
        setBusy(false);
        showMessage(error ? QString::fromStdString(*error) : QStringLiteral("Gespeichert."));
        if (!error) test();
      },
      [this](const std::string& failure) {
        setBusy(false);
        showMessage(QString::fromStdString(failure));
      });
}

void AiSettingsSection::test() {
  setBusy(true);
  ifStillShown(
      this, state_.anthropicKeyApi().test(),
      [this](const client::KeyTestOutcome& outcome) {
        setBusy(false);
        showMessage(QString::fromStdString(outcome.message));
      },
      [this](const std::string& failure) {
        setBusy(false);
        showMessage(QString::fromStdString(failure));
      });
}

void AiSettingsSection::remove() {
  if (busy_) return;
  setBusy(true);
  ifStillShown(
      this, state_.anthropicKeyApi().remove(),
      [this] {
        client::startLogged(state_.anthropicKeyStatus().load(), "KI-Schlüssel prüfen");
        setBusy(false);
        showMessage(QStringLiteral("Schlüssel aus dem Schlüsselbund entfernt."));
      },
      [this](const std::string& failure) {
        setBusy(false);
        showMessage(QString::fromStdString(failure));
      });
}

void AiSettingsSection::saveBudget() {
  const double current = state_.settings().state().aiDailyBudgetUsd;
  const std::optional<double> typed = parseBudget(budget_->text());
  if (!typed) {
    budget_->setText(dollars(current));
    return;
  }
  if (*typed == current) return;
  AppSettings settings = state_.settings().state();
  settings.aiDailyBudgetUsd = *typed;
  client::startLogged(state_.settings().update(std::move(settings)), "Tageslimit speichern");
}

}  // namespace anvilo
