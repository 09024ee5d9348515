#include "ui/settings/ai_settings_section.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>

#include "client/client_state.h"
#include "client/logged_task.h"
#include "models/claude_model.h"
#include "models/token_source.h"
#include "ui/common/visuals.h"
#include "ui/widgets/flow_layout.h"

// Control names: aiSettingsSection; aiKeyDot, aiKeySource, aiKeyTest,
// aiKeyRemove, aiKeyEnvironmentNote, aiKeyCaption, aiKeyField, aiKeySave,
// aiKeyMessage, aiModel, aiBudget, aiRounds, aiSpend.

namespace anvilo {

namespace {

constexpr int kDotSize = 10;
constexpr int kFieldWidth = 240;
constexpr int kNarrowFieldWidth = 140;
constexpr int64_t kMinRounds = 1;
constexpr int64_t kMaxRoundChoice = 5;
// The fixed beginning of the AI service's keys.
constexpr char kKeyPrefix[] = "sk-ant-";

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

// Tests the key with the AI service.
QCoro::Task<QString> testKey(client::ClientState& state) {
  const client::KeyTestOutcome outcome = co_await state.anthropicKeyApi().test();
  co_return QString::fromStdString(outcome.message);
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

  KeychainSecretLines::Setup setup;
  setup.name = QStringLiteral("aiKey");
  setup.sourceCaption = QStringLiteral("API-Schlüssel: ");
  setup.sourceLabel = sourceLabel;
  setup.environmentNote = QStringLiteral(
      "ANTHROPIC_API_KEY ist gesetzt und hat Vorrang vor dem "
      "Schlüsselbund.");
  setup.fieldCaption = QStringLiteral("Neuer API-Schlüssel (%1…)").arg(QLatin1String(kKeyPrefix));
  setup.removedMessage = QStringLiteral("Schlüssel aus dem Schlüsselbund entfernt.");
  setup.reloadWhat = "KI-Schlüssel prüfen";
  setup.dotSize = kDotSize;
  setup.outlinedButtons = true;
  setup.saveIconColor = theme_.colors().onPrimary;
  setup.write = [&state](std::string key) { return state.anthropicKeyApi().write(std::move(key)); };
  setup.test = [&state] { return testKey(state); };
  setup.remove = [&state] { return state.anthropicKeyApi().remove(); };
  keyLines_ = new KeychainSecretLines(state_.anthropicKeyStatus(), std::move(setup));
  column->addWidget(keyLines_);
  column->addWidget(settingsLine());
  spend_ = smallText(theme_, {}, QStringLiteral("aiSpend"));
  spend_->setTextFormat(Qt::PlainText);
  column->addWidget(spend_);

  client::AsyncEntry<TokenSource>& key = state_.anthropicKeyStatus();
  // After the key lines, which connected first: the spend follows the key.
  connect(&key, &client::FamilyEntry::changed, this, &AiSettingsSection::refreshSpend);
  client::AsyncEntry<double>& spent = state_.aiSpentToday();
  connect(&spent, &client::FamilyEntry::changed, this, &AiSettingsSection::refreshSpend);
  connect(&state_.settings(), &client::SettingsNotifier::changed, this,
          &AiSettingsSection::refreshSettings);

  // Filled once: a budget changed elsewhere does not overwrite what is typed.
  budget_->setText(dollars(state_.settings().state().aiDailyBudgetUsd));
  refreshSettings();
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

void AiSettingsSection::save() { keyLines_->save(); }

void AiSettingsSection::test() { keyLines_->test(); }

void AiSettingsSection::remove() { keyLines_->remove(); }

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
