// The Codemagic token section against the real backend, the fake keychain
// tool and a fake Codemagic on 127.0.0.1 that shows three apps to the stored
// token: saving tests at once, a blank token is refused without a test, a
// refused test shows the service's reason, removal, and a token from the
// environment.
#include "ui/settings/codemagic_token_section.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "client/client_state.h"
#include "support/environment.h"
#include "support/fake_http_server.h"
#include "support/fake_tools.h"
#include "support/live_backend.h"
#include "support/temp_dir.h"
#include "ui/common/named_children.h"
#include "ui/common/snapshot.h"
#include "ui/common/status_dot.h"
#include "ui/common/ui_wait.h"
#include "ui/common/visuals.h"
#include "ui/editors/editor_input.h"
#include "ui/settings/settings_tab.h"
#include "ui/theme/theme.h"

namespace anvilo::test {
namespace {

// GET "/apps" of the Codemagic API: three apps for the accepted token, 401
// for any other.
class FakeCodemagicAccount {
 public:
  std::string url() const { return server_.url(""); }
  void accept(std::string token) {
    std::lock_guard lock(shared_->mutex);
    shared_->token = std::move(token);
  }
  size_t requests() const { return server_.requests().size(); }

 private:
  struct Shared {
    std::mutex mutex;
    std::string token = "cm-richtig";
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  FakeHttpServer server_{[shared = shared_](const FakeHttpRequest& request) {
    std::string accepted;
    {
      std::lock_guard lock(shared->mutex);
      accepted = shared->token;
    }
    if (request.target != "/apps") return FakeHttpReply::answer(404, "{}");
    if (request.header("x-auth-token") != accepted) {
      return FakeHttpReply::answer(401, R"({"error":"Unauthorized"})");
    }
    Json apps = Json::array();
    for (const char* id : {"a1", "a2", "a3"}) {
      apps.push_back(Json{{"_id", id}, {"appName", std::string("App ") + id}});
    }
    return FakeHttpReply::answer(200, Json{{"applications", apps}}.dump(),
                                 {"Content-Type: application/json"});
  }};
};

class CodemagicTokenSectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace std::chrono_literals;
    env.set("CM_API_TOKEN", nullptr);
    BackendOptions options;
    options.state.securityProgram = keychain.program();
    options.state.origins.codemagicApi = codemagic.url();
    options.state.origins.codemagicDomain = "127.0.0.1";
    // The settings tab's tool check runs a login shell, which reads the
    // user's profile: the backend's children get a home of their own.
    env.set("HOME", userHome.path().c_str());
    live = std::make_unique<LiveBackend>(options);
    ASSERT_TRUE(QCoro::waitFor(live->transport().waitForEvents(10s)));
    window = std::make_unique<QWidget>();
    window->resize(1000, 600);
    column = new QVBoxLayout(window.get());
    column->addStretch(1);
    window->show();
  }

  void TearDown() override {
    if (live) live->settle();
    window.reset();
  }

  // A new client state (as a newly opened window has) and a section in it.
  void makeSection() {
    delete section;
    live->settle();
    state = std::make_unique<client::ClientState>(live->sharedClient());
    section = new CodemagicTokenSection(*state);
    column->insertWidget(0, section);
    section->show();
    ASSERT_TRUE(waitUntil([&] { return state->codemagicTokenStatus().value().has_value(); }));
  }

  template <typename T = QWidget>
  T* child(const char* name) const {
    return namedChild<T>(section, name);
  }
  bool shown(const char* name) const { return namedChildShown(section, name); }
  QString text(const char* name) const { return namedLabelText(section, name); }
  void type(const QString& typed) { retype(child<QLineEdit>("codemagicTokenField"), typed); }
  // The token as the fake keychain holds it, or none.
  std::optional<std::string> storedToken() const {
    for (const FakeKeychain::Item& item : keychain.items()) {
      if (item.account == "api-token") return item.password;
    }
    return std::nullopt;
  }
  bool dotIsGrey() const {
    return child<StatusDot>("codemagicTokenDot")->color() == themeOfApplication().colors().outline;
  }

  ScopedEnv env;
  TempDir userHome;
  FakeTools tools;
  FakeKeychain keychain{tools};
  FakeCodemagicAccount codemagic;
  std::unique_ptr<LiveBackend> live;
  std::unique_ptr<client::ClientState> state;
  std::unique_ptr<QWidget> window;
  QVBoxLayout* column = nullptr;
  QPointer<CodemagicTokenSection> section;
};

TEST_F(CodemagicTokenSectionTest, SavesTheTokenTestsItAtOnceAndRemovesIt) {
  makeSection();
  EXPECT_EQ(text("codemagicTokenSource"), QStringLiteral("Token: nicht hinterlegt"));
  EXPECT_TRUE(dotIsGrey());
  EXPECT_FALSE(shown("codemagicTokenTest"));
  EXPECT_FALSE(shown("codemagicTokenRemove"));
  EXPECT_FALSE(shown("codemagicTokenEnvironmentNote"));
  EXPECT_FALSE(shown("codemagicTokenMessage"));
  EXPECT_EQ(text("codemagicTokenCaption"), QStringLiteral("Neues API-Token"));
  EXPECT_EQ(child<QLineEdit>("codemagicTokenField")->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(child("codemagicTokenSave")->isEnabled());

  // A click on the button leaves the focus in the field, also while the
  // button waits disabled.
  auto* next = new QLineEdit;  // the next field of the page
  column->addWidget(next);
  next->show();
  window->activateWindow();
  type(QStringLiteral("  cm-richtig  "));
  // As the window system's click does: a widget that takes focus on a click
  // gets it before the press.
  QWidget* save = child("codemagicTokenSave");
  if (save->focusPolicy() & Qt::ClickFocus) save->setFocus(Qt::MouseFocusReason);
  leftClick(save, QPointF(8, 8));
  EXPECT_EQ(window->focusWidget(), child("codemagicTokenField"));
  EXPECT_FALSE(child("codemagicTokenSave")->isEnabled());
  ASSERT_TRUE(waitUntil([&] {
    return text("codemagicTokenMessage") == QStringLiteral("Verbunden – 3 App(s) sichtbar.");
  }));
  EXPECT_TRUE(child("codemagicTokenSave")->isEnabled());
  EXPECT_EQ(window->focusWidget(), child("codemagicTokenField"));
  EXPECT_EQ(child<QLineEdit>("codemagicTokenField")->text(), QString());
  EXPECT_EQ(storedToken(), "cm-richtig");
  EXPECT_EQ(codemagic.requests(), 1u);
  ASSERT_TRUE(waitUntil([&] {
    return text("codemagicTokenSource") == QStringLiteral("Token: macOS-Schlüsselbund");
  }));
  EXPECT_FALSE(dotIsGrey());
  EXPECT_TRUE(shown("codemagicTokenTest"));
  EXPECT_TRUE(shown("codemagicTokenRemove"));
  EXPECT_FALSE(shown("codemagicTokenEnvironmentNote"));

  ASSERT_TRUE(loadFonts());
  inEachScheme([&](const QString& suffix) {
    makeSection();
    section->resize(960, section->sizeHint().height());
    spinFor(100);
    saveSnapshot(*section, QStringLiteral("codemagic_token_section_") + suffix);
  });

  // A test the service refuses shows the client's reason; the token stays.
  makeSection();
  codemagic.accept("cm-anderes");
  child<QPushButton>("codemagicTokenTest")->click();
  ASSERT_TRUE(waitUntil([&] { return shown("codemagicTokenMessage"); }));
  EXPECT_FALSE(text("codemagicTokenMessage").startsWith(QStringLiteral("Verbunden")));
  EXPECT_FALSE(text("codemagicTokenMessage").isEmpty());
  EXPECT_FALSE(text("codemagicTokenMessage").contains(QStringLiteral("cm-richtig")));
  EXPECT_EQ(storedToken(), "cm-richtig");

  child<QPushButton>("codemagicTokenRemove")->click();
  EXPECT_FALSE(child("codemagicTokenRemove")->isEnabled());
  ASSERT_TRUE(waitUntil([&] {
    return text("codemagicTokenMessage") == QStringLiteral("Token aus dem Schlüsselbund entfernt.");
  }));
  EXPECT_EQ(storedToken(), std::nullopt);
  ASSERT_TRUE(waitUntil(
      [&] { return text("codemagicTokenSource") == QStringLiteral("Token: nicht hinterlegt"); }));
  EXPECT_FALSE(shown("codemagicTokenTest"));
  EXPECT_FALSE(shown("codemagicTokenRemove"));
  EXPECT_TRUE(dotIsGrey());
}

TEST_F(CodemagicTokenSectionTest, ABlankOrRefusedTokenKeepsTheFieldAndRunsNoTest) {
  makeSection();
  type(QStringLiteral("   "));
  child<QPushButton>("codemagicTokenSave")->click();
  ASSERT_TRUE(waitUntil(
      [&] { return text("codemagicTokenMessage") == QStringLiteral("Das Token ist leer."); }));
  EXPECT_TRUE(child("codemagicTokenSave")->isEnabled());
  EXPECT_EQ(child<QLineEdit>("codemagicTokenField")->text(), QStringLiteral("   "));

  keychain.failWrites(
      "security: SecKeychainItemCreateFromContent: User interaction is not allowed.", 36);
  type(QStringLiteral("cm-abgelehnt"));
  pressKey(child("codemagicTokenField"), Qt::Key_Return);
  ASSERT_TRUE(waitUntil(
      [&] { return text("codemagicTokenMessage") != QStringLiteral("Das Token ist leer."); }));
  live->settle();
  EXPECT_NE(text("codemagicTokenMessage"), QStringLiteral("Gespeichert."));
  EXPECT_FALSE(text("codemagicTokenMessage").contains(QStringLiteral("cm-abgelehnt")));
  EXPECT_EQ(child<QLineEdit>("codemagicTokenField")->text(), QStringLiteral("cm-abgelehnt"));
  EXPECT_EQ(codemagic.requests(), 0u);
  EXPECT_EQ(storedToken(), std::nullopt);
  EXPECT_EQ(text("codemagicTokenSource"), QStringLiteral("Token: nicht hinterlegt"));
}

TEST_F(CodemagicTokenSectionTest, ATokenFromTheEnvironmentWinsAndCanBeTested) {
  env.set("CM_API_TOKEN", "cm-richtig");
  makeSection();
  EXPECT_EQ(text("codemagicTokenSource"), QStringLiteral("Token: Umgebungsvariable CM_API_TOKEN"));
  EXPECT_FALSE(dotIsGrey());
  EXPECT_TRUE(shown("codemagicTokenEnvironmentNote"));
  EXPECT_EQ(text("codemagicTokenEnvironmentNote"),
            QStringLiteral("CM_API_TOKEN ist gesetzt und hat Vorrang vor dem Schlüsselbund."));
  EXPECT_TRUE(shown("codemagicTokenTest"));
  EXPECT_FALSE(shown("codemagicTokenRemove"));

  child<QPushButton>("codemagicTokenTest")->click();
  ASSERT_TRUE(waitUntil([&] {
    return text("codemagicTokenMessage") == QStringLiteral("Verbunden – 3 App(s) sichtbar.");
  }));
  // The status answers name the source, never the token.
  const std::string answer = live->request("GET", "/codemagic/token").text();
  EXPECT_EQ(answer.find("cm-richtig"), std::string::npos);
}

TEST_F(CodemagicTokenSectionTest, TheSettingsTabShowsTheSectionUnderItsHeader) {
  state = std::make_unique<client::ClientState>(live->sharedClient());
  auto* tab = new SettingsTab(*state);
  column->insertWidget(0, tab);
  tab->show();
  auto* shownSection = tab->findChild<CodemagicTokenSection*>();
  ASSERT_NE(shownSection, nullptr);
  ASSERT_TRUE(waitUntil([&] { return state->codemagicTokenStatus().value().has_value(); }));
  bool headed = false;
  for (QLabel* label : tab->findChildren<QLabel*>()) {
    headed = headed || label->text().contains(QStringLiteral("Account settings → API token"));
  }
  EXPECT_TRUE(headed);
  live->settle();
  delete tab;
}

}  // namespace
}  // namespace anvilo::test
