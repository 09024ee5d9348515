// The AI settings against the real backend, the fake keychain tool and the
// fake AI service: a key saved and tested at once, refused keys and
// keychains, a key from the environment, removal, the model, the budget as
// typed (with a decimal comma), the rounds and today's spend.
#include "ui/settings/ai_settings_section.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/autofix_live.h"
#include "models/claude_model.h"
#include "support/environment.h"
#include "ui/autofix/repair_window.h"
#include "ui/common/named_children.h"
#include "ui/common/snapshot.h"
#include "ui/common/status_dot.h"
#include "ui/common/toast_host.h"
#include "ui/common/visuals.h"
#include "ui/editors/editor_input.h"
#include "ui/theme/theme.h"

namespace anvilo::test {
namespace {

class AiSettingsSectionTest : public RepairWindowLive {
 protected:
  void SetUp() override {
    RepairWindowLive::SetUp();
    openWindow(QSize(1000, 700));
  }

  void makeSection() {
    if (!state) loadState();
    delete section;
    section = new AiSettingsSection(*state);
    column->insertWidget(0, section);
    section->show();
    ASSERT_TRUE(waitUntil([&] { return state->anthropicKeyStatus().value().has_value(); }));
  }

  template <typename T = QWidget>
  T* child(const char* name) const {
    return namedChild<T>(section, name);
  }
  bool shown(const char* name) const { return namedChildShown(section, name); }
  QString text(const char* name) const { return namedLabelText(section, name); }
  // The key as the fake keychain holds it, or none.
  std::optional<std::string> storedKey() const {
    for (const FakeKeychain::Item& item : keychain.items()) {
      if (item.service.find("anthropic") != std::string::npos) return item.password;
    }
    return std::nullopt;
  }
  void type(const char* name, const QString& typed) { retype(child<QLineEdit>(name), typed); }
  Json storedSettings() { return live.request("GET", "/settings").json(); }

  QPointer<AiSettingsSection> section;
};

TEST_F(AiSettingsSectionTest, SavesTheKeyTestsItAtOnceAndRemovesIt) {
  makeSection();
  EXPECT_EQ(text("aiKeySource"), QStringLiteral("API-Schlüssel: nicht hinterlegt"));
  EXPECT_FALSE(shown("aiKeyTest"));
  EXPECT_FALSE(shown("aiKeyRemove"));
  EXPECT_FALSE(shown("aiKeyEnvironmentNote"));
  EXPECT_FALSE(shown("aiKeyMessage"));
  EXPECT_EQ(text("aiKeyCaption"), QStringLiteral("Neuer API-Schlüssel (sk-ant-…)"));
  EXPECT_EQ(child<QLineEdit>("aiKeyField")->echoMode(), QLineEdit::Password);

  // The save answers, then the test runs while the section says so.
  ai.push(FakeAiServer::message(Json::array({FakeAiServer::text("OK")})));
  relay->hold("POST /autofix/ai/key/test");
  type("aiKeyField", QStringLiteral("  sk-ant-fenster-4711  "));
  child<QPushButton>("aiKeySave")->click();
  EXPECT_FALSE(child("aiKeySave")->isEnabled());
  ASSERT_TRUE(waitUntil([&] { return text("aiKeyMessage") == QStringLiteral("Gespeichert."); }));
  EXPECT_EQ(child<QLineEdit>("aiKeyField")->text(), QString());
  ASSERT_TRUE(waitUntil([&] { return relay->count("POST /autofix/ai/key/test") == 1; }));
  EXPECT_FALSE(child("aiKeySave")->isEnabled());
  relay->open("POST /autofix/ai/key/test");
  ASSERT_TRUE(waitUntil([&] {
    return text("aiKeyMessage") == QStringLiteral("Verbunden – der Schlüssel wird angenommen.");
  }));
  EXPECT_TRUE(child("aiKeySave")->isEnabled());
  EXPECT_EQ(storedKey(), "sk-ant-fenster-4711");
  EXPECT_LT(relay->indexOf("PUT /autofix/ai/key"), relay->indexOf("POST /autofix/ai/key/test"));
  ASSERT_TRUE(waitUntil(
      [&] { return text("aiKeySource") == QStringLiteral("API-Schlüssel: macOS-Schlüsselbund"); }));
  EXPECT_NE(child<StatusDot>("aiKeyDot")->color(), themeOfApplication().colors().outline);
  EXPECT_TRUE(shown("aiKeyTest"));
  EXPECT_TRUE(shown("aiKeyRemove"));
  // The service was asked with the stored key.
  ASSERT_EQ(ai.requests().size(), 1u);
  EXPECT_EQ(ai.requests().front().header("x-api-key"), "sk-ant-fenster-4711");

  ASSERT_TRUE(loadFonts());
  inEachScheme([&](const QString& suffix) {
    makeSection();
    section->resize(960, section->sizeHint().height());
    spinFor(100);
    saveSnapshot(*section, QStringLiteral("ai_settings_section_") + suffix);
  });

  // A test the service refuses shows its reason; the key stays.
  makeSection();
  ai.push(FakeAiServer::error(401, "invalid x-api-key"));
  child<QPushButton>("aiKeyTest")->click();
  ASSERT_TRUE(waitUntil([&] { return shown("aiKeyMessage"); }));
  EXPECT_NE(text("aiKeyMessage"), QStringLiteral("Verbunden – der Schlüssel wird angenommen."));
  EXPECT_FALSE(text("aiKeyMessage").isEmpty());
  EXPECT_EQ(storedKey(), "sk-ant-fenster-4711");

  child<QPushButton>("aiKeyRemove")->click();
  ASSERT_TRUE(waitUntil([&] {
    return text("aiKeyMessage") == QStringLiteral("Schlüssel aus dem Schlüsselbund entfernt.");
  }));
  EXPECT_EQ(storedKey(), std::nullopt);
  ASSERT_TRUE(waitUntil(
      [&] { return text("aiKeySource") == QStringLiteral("API-Schlüssel: nicht hinterlegt"); }));
  EXPECT_FALSE(shown("aiKeyTest"));
  EXPECT_FALSE(shown("aiKeyRemove"));
  EXPECT_EQ(child<StatusDot>("aiKeyDot")->color(), themeOfApplication().colors().outline);
}

TEST_F(AiSettingsSectionTest, ARefusedKeyKeepsTheFieldAndRunsNoTest) {
  makeSection();
  child<QPushButton>("aiKeySave")->click();
  ASSERT_TRUE(
      waitUntil([&] { return text("aiKeyMessage") == QStringLiteral("Der Schlüssel ist leer."); }));
  EXPECT_TRUE(child("aiKeySave")->isEnabled());

  keychain.failWrites(
      "security: SecKeychainItemCreateFromContent: User interaction is not allowed.", 36);
  type("aiKeyField", QStringLiteral("sk-ant-abgelehnt"));
  child<QPushButton>("aiKeySave")->click();
  ASSERT_TRUE(
      waitUntil([&] { return text("aiKeyMessage") != QStringLiteral("Der Schlüssel ist leer."); }));
  live.settle();
  EXPECT_NE(text("aiKeyMessage"), QStringLiteral("Gespeichert."));
  EXPECT_EQ(text("aiKeyMessage").contains(QStringLiteral("sk-ant-abgelehnt")), false);
  EXPECT_EQ(child<QLineEdit>("aiKeyField")->text(), QStringLiteral("sk-ant-abgelehnt"));
  EXPECT_EQ(relay->count("POST /autofix/ai/key/test"), 0u);
  EXPECT_EQ(storedKey(), std::nullopt);
}

TEST_F(AiSettingsSectionTest, AKeyFromTheEnvironmentWinsAndCanBeTested) {
  ScopedEnv env;
  env.set("ANTHROPIC_API_KEY", "sk-ant-umgebung");
  makeSection();
  EXPECT_EQ(text("aiKeySource"),
            QStringLiteral("API-Schlüssel: Umgebungsvariable ANTHROPIC_API_KEY"));
  EXPECT_TRUE(shown("aiKeyEnvironmentNote"));
  EXPECT_EQ(text("aiKeyEnvironmentNote"),
            QStringLiteral("ANTHROPIC_API_KEY ist gesetzt und hat Vorrang vor dem Schlüsselbund."));
  EXPECT_TRUE(shown("aiKeyTest"));
  EXPECT_FALSE(shown("aiKeyRemove"));

  // Saving into the keychain still works; the test checks the environment's key.
  ai.push(FakeAiServer::message(Json::array({FakeAiServer::text("OK")})));
  type("aiKeyField", QStringLiteral("sk-ant-schluesselbund"));
  child<QPushButton>("aiKeySave")->click();
  ASSERT_TRUE(waitUntil([&] {
    return text("aiKeyMessage") == QStringLiteral("Verbunden – der Schlüssel wird angenommen.");
  }));
  EXPECT_EQ(storedKey(), "sk-ant-schluesselbund");
  ASSERT_EQ(ai.requests().size(), 1u);
  EXPECT_EQ(ai.requests().front().header("x-api-key"), "sk-ant-umgebung");
  EXPECT_FALSE(shown("aiKeyRemove"));
}

TEST_F(AiSettingsSectionTest, ModelBudgetAndRoundsGoToTheSettings) {
  setSettings(Json{{"aiModel", "claude-alt-1"}, {"aiDailyBudgetUsd", 5}, {"aiMaxRounds", 7}});
  makeSection();
  // An unknown model shows the first one; a stored count above the choices
  // shows as one more entry.
  EXPECT_EQ(child<QComboBox>("aiModel")->currentText(),
            QString::fromStdString(ClaudeModel::all().front().label));
  EXPECT_EQ(child<QComboBox>("aiModel")->count(), 3);
  EXPECT_EQ(child<QComboBox>("aiRounds")->currentText(), QStringLiteral("7"));
  EXPECT_EQ(child<QComboBox>("aiRounds")->count(), 6);
  EXPECT_EQ(child<QLineEdit>("aiBudget")->text(), QStringLiteral("5.00"));

  struct Case {
    QString typed;
    double stored;
    QString shown;
  };
  const std::vector<Case> cases{
      {QStringLiteral("2,5"), 2.5, QStringLiteral("2,5")},
      {QStringLiteral("abc"), 2.5, QStringLiteral("2.50")},
      {QStringLiteral("-1"), 2.5, QStringLiteral("2.50")},
      {QStringLiteral("inf"), 2.5, QStringLiteral("2.50")},
      {QStringLiteral("0"), 0, QStringLiteral("0")},
      {QStringLiteral("12.75"), 12.75, QStringLiteral("12.75")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    type("aiBudget", c.typed);
    pressKey(child("aiBudget"), Qt::Key_Return);
    live.settle();
    EXPECT_EQ(storedSettings()["aiDailyBudgetUsd"].get<double>(), c.stored);
    EXPECT_EQ(child<QLineEdit>("aiBudget")->text(), c.shown);
  }
  // The stored budget typed again sends nothing.
  const size_t puts = relay->count("PUT /settings");
  type("aiBudget", QStringLiteral("12,75"));
  child("aiRounds")->setFocus();  // leaving the field ends the editing too
  live.settle();
  EXPECT_EQ(relay->count("PUT /settings"), puts);
  ASSERT_TRUE(waitUntil([&] { return text("aiSpend").contains(QStringLiteral("von 12.75 $")); }));

  child<QComboBox>("aiModel")->setCurrentIndex(2);
  emit child<QComboBox>("aiModel")->activated(2);
  child<QComboBox>("aiRounds")->setCurrentIndex(3);
  emit child<QComboBox>("aiRounds")->activated(3);
  live.settle();
  EXPECT_EQ(storedSettings()["aiModel"], ClaudeModel::all()[2].id);
  EXPECT_EQ(storedSettings()["aiMaxRounds"], 4);
  // The choices follow the stored count.
  ASSERT_TRUE(waitUntil([&] { return child<QComboBox>("aiRounds")->count() == 5; }));
}

TEST_F(AiSettingsSectionTest, TheSpendLineShowsTodaysSpendAndTheBudget) {
  loadState();
  relay->hold("GET /autofix/ai/spent");
  relay->rewrite("GET /autofix/ai/spent", [](const Json&) { return Json{{"usd", 1.236}}; });
  makeSection();
  const QString rest = QStringLiteral(
      " von 5.00 $. Die KI startet nie von selbst – nur über „Mit Claude analysieren\" an einem "
      "gescheiterten Build.");
  EXPECT_EQ(text("aiSpend"), QStringLiteral("Heute ausgegeben: …") + rest);
  relay->open("GET /autofix/ai/spent");
  ASSERT_TRUE(waitUntil([&] { return text("aiSpend").contains(QStringLiteral("1.24 $")); }));
  EXPECT_EQ(text("aiSpend"), QStringLiteral("Heute ausgegeben: 1.24 $") + rest);
  EXPECT_EQ(child<QLabel>("aiSpend")->textFormat(), Qt::PlainText);
  EXPECT_EQ(child<QLabel>("aiKeyMessage")->textFormat(), Qt::PlainText);
}

TEST(AiSettingsSectionRules, ReadsTheBudgetAsTypedAndOffersFiveRounds) {
  struct Case {
    const char* typed;
    std::optional<double> budget;
  };
  const Case cases[] = {{"2,5", 2.5},           {" 3.25 ", 3.25},       {"0", 0.0},
                        {"-0.5", std::nullopt}, {"abc", std::nullopt},  {"", std::nullopt},
                        {"nan", std::nullopt},  {"1e400", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(AiSettingsSection::parseBudget(QString::fromUtf8(c.typed)), c.budget);
  }
  EXPECT_EQ(AiSettingsSection::roundChoices(3), (std::vector<int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(AiSettingsSection::roundChoices(9), (std::vector<int64_t>{1, 2, 3, 4, 5, 9}));
}

}  // namespace
}  // namespace anvilo::test
