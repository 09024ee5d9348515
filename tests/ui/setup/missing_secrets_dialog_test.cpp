// The dialog of the credentials a project lacks on this machine, against the
// real backend with the fake keychain tool and a fake "open": what it lists,
// each row's action, a re-check that keeps typed text, and when it opens.

#include "ui/setup/missing_secrets_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/client_state.h"
#include "client/settle.h"
#include "core/base64.h"
#include "models/project_settings.h"
#include "services/store/store_secret_store.h"
#include "support/environment.h"
#include "support/fake_tools.h"
#include "support/keychain_secrets.h"
#include "support/live_backend.h"
#include "support/temp_dir.h"
#include "ui/common/snapshot.h"
#include "ui/common/toast_host.h"
#include "ui/common/ui_wait.h"
#include "ui/files/file_pickers.h"
#include "ui/projects/project_sidebar.h"
#include "ui/setup/inline_input.h"
#include "ui/theme/theme.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

BackendOptions withFakes(const FakeKeychain& keychain, FakeTools& tools) {
  BackendOptions options;
  options.state.securityProgram = keychain.program();
  options.state.openProgram = tools.add("open", "exit 0").string();
  return options;
}

// A title and status per row, as the dialog shows them or the backend answers.
std::vector<std::string> rowsOf(const MissingSecretsDialog& dialog) {
  std::vector<std::string> rows;
  for (QWidget* row : dialog.findChildren<QWidget*>(QStringLiteral("requirementRow"))) {
    if (!row->isVisible()) continue;
    rows.push_back(
        row->findChild<QLabel*>(QStringLiteral("requirementTitle"))->text().toStdString() + " " +
        row->property("status").toString().toStdString());
  }
  return rows;
}

class MissingSecretsDialogTest : public ::testing::Test {
 protected:
  MissingSecretsDialogTest() {
    setFilePickerOptions(QFileDialog::DontUseNativeDialog);
    fs::create_directories(folder);
    project.id = "kunde";
    project.name = "Kunden-App";
    project.path = folder.string();
    state = std::make_unique<client::ClientState>(live.sharedClient());
    EXPECT_TRUE(settledValue(live.transport().waitForEvents(10s)));
    window = std::make_unique<QWidget>();
    window->resize(900, 700);
    new QVBoxLayout(window.get());
    toasts = new ToastHost(window.get(), 30s);
    window->show();
  }
  ~MissingSecretsDialogTest() override {
    setFilePickerOptions({});
    spinFor(100);
    window.reset();
  }

  // A project that needs a bit of everything: the App Store Connect key and
  // the webhook secret (keychain), a Play key file, the Android keystore,
  // the iOS certificate (which the fake keychain cannot list) and a value
  // its settings file left out.
  void needEverything() {
    project.uploadConfig.iosMode = IosUploadMode::altool;
    project.uploadConfig.ascApiKeyId = "KEY1234567";
    project.uploadConfig.androidMode = AndroidUploadMode::supply;
    project.uploadConfig.playJsonKeyPath = (dir / "fehlt.json").string();
    project.uploadConfig.macosMode = MacosUploadMode::webhook;
    project.defaultEnv.set("API_KEY", "");
    fs::create_directories(folder / "android/app");
    writeFile(folder / "android/app/build.gradle", "def p = rootProject.file('key.properties')\n");
    writeFile(folder / "android/key.properties", "storeFile=upload.jks\nstorePassword=x\n");
    fs::create_directories(folder / "ios");
    writeFile(folder / "anvilo.json",
              ProjectSettingsFile().encode(project, {OmittedValue{"defaultEnv.API_KEY"}}));
  }
  void store() {
    ASSERT_EQ(live.request("PUT", "/config/projects/" + project.id, project.toJson().dump()).status,
              200);
    settledValue(state->config().load());
  }
  Project stored() {
    return Project::fromJson(live.request("GET", "/config").json()["config"]["projects"][0]);
  }
  // What the backend answers for the project as stored.
  std::vector<std::string> backendRows() {
    const Json body{{"project", stored().toJson()},
                    {"omitted", Json::array({"defaultEnv.API_KEY"})}};
    std::vector<std::string> rows;
    for (const Json& item : live.request("POST", "/secret-requirements", body.dump()).json()) {
      rows.push_back(item["title"].get<std::string>() + " " + item["status"].get<std::string>());
    }
    return rows;
  }

  MissingSecretsDialog* dialog() const {
    for (auto* open : window->findChildren<MissingSecretsDialog*>()) {
      if (open->isVisible()) return open;
    }
    return nullptr;
  }
  MissingSecretsDialog* waitForDialog() const {
    EXPECT_TRUE(waitUntil([&] { return dialog() != nullptr; }, 10000));
    return dialog();
  }
  QWidget* rowOf(const char* kind) const {
    for (QWidget* row : dialog()->findChildren<QWidget*>(QStringLiteral("requirementRow"))) {
      if (row->isVisible() && row->property("kind").toString() == QLatin1String(kind)) return row;
    }
    return nullptr;
  }
  QString summary() const {
    auto* label = dialog()->findChild<QLabel*>(QStringLiteral("missingSecretsSummary"));
    return label ? label->text() : QString();
  }
  QPushButton* button(const char* name) const {
    return dialog()->findChild<QPushButton*>(QString::fromLatin1(name));
  }
  // Re-checks by hand and waits for the answer.
  void recheck() {
    button("missingSecretsRecheck")->click();
    ASSERT_TRUE(waitUntil([&] { return !dialog()->checking(); }, 10000));
    // New rows in a shown dialog show only on the next turn of the loop.
    ASSERT_TRUE(waitUntil(
        [&] {
          for (QWidget* rows :
               dialog()->findChildren<QWidget*>(QStringLiteral("missingSecretsRows"))) {
            if (rows->isVisible()) return true;
          }
          return false;
        },
        10000));
  }
  void putSecret(StoreSecret secret, std::string_view value) {
    putStoreSecret(keychain, project.id, secret, value);
  }
  QString toast() const {
    QWidget* current = toasts->currentToast();
    return current ? current->findChild<QLabel*>(QStringLiteral("toastMessage"))->text()
                   : QString();
  }

  TempDir dir;
  fs::path folder = dir / "kunde";
  Project project;
  FakeTools tools;
  FakeKeychain keychain{tools};
  LiveBackend live{withFakes(keychain, tools)};
  std::unique_ptr<client::ClientState> state;
  std::unique_ptr<QWidget> window;
  ToastHost* toasts = nullptr;
};

TEST_F(MissingSecretsDialogTest, ListsWhatTheBackendAnswersAndEachMissingRowHasItsAction) {
  needEverything();
  store();
  showMissingSecrets(window.get(), *state, project, true);
  MissingSecretsDialog* open = waitForDialog();
  ASSERT_TRUE(open);
  EXPECT_EQ(open->windowTitle(), QStringLiteral("Zugangsdaten für „Kunden-App\""));
  const std::vector<std::string> expected = backendRows();
  ASSERT_EQ(expected.size(), 6u);
  EXPECT_EQ(rowsOf(*open), expected);
  EXPECT_TRUE(summary().startsWith(QStringLiteral("5 von 6 fehlen auf diesem Rechner.")))
      << summary().toStdString();
  EXPECT_EQ(button("missingSecretsClose")->text(), QStringLiteral("Später"));

  // Which control each row carries.
  struct Case {
    const char* kind;
    QString action;
    bool input;
  };
  for (const Case& c :
       {Case{"storeSecret", QStringLiteral("Einrichten …"), false},
        Case{"keyFile", QStringLiteral("Datei wählen …"), false},
        Case{"androidSigning", QStringLiteral("Im Finder zeigen"), false},
        Case{"iosSigning", QString(), false}, Case{"omittedValue", QString(), true}}) {
    SCOPED_TRACE(c.kind);
    QWidget* row = rowOf(c.kind);
    ASSERT_TRUE(row);
    auto* action = row->findChild<QPushButton*>(QStringLiteral("requirementAction"));
    EXPECT_EQ(action ? action->text() : QString(), c.action);
    EXPECT_EQ(row->findChild<InlineInput*>() != nullptr, c.input);
  }
  ASSERT_TRUE(loadFonts());
  saveSnapshot(*open, QStringLiteral("missing_secrets_dialog_light"));
  applyTheme(*open, buildBrandTheme(Brightness::dark));
  saveSnapshot(*open, QStringLiteral("missing_secrets_dialog_dark"));

  // The keystore is not there: its folder is revealed.
  rowOf("androidSigning")->findChild<QPushButton*>(QStringLiteral("requirementAction"))->click();
  ASSERT_TRUE(waitUntil([&] { return !tools.calls("open").empty(); }, 10000));
  EXPECT_EQ(tools.calls("open").back(),
            (std::vector<std::string>{"-R", (folder / "android/app").string()}));

  // A key file picked: its path goes into the project, and the row turns ok.
  const fs::path key = dir / "play.json";
  writeFile(key, "{}");
  rowOf("keyFile")->findChild<QPushButton*>(QStringLiteral("requirementAction"))->click();
  QFileDialog* picker = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (picker = window->findChild<QFileDialog*>()) != nullptr; }));
  EXPECT_EQ(picker->windowTitle(), QStringLiteral("Service-Account-JSON wählen"));
  picker->selectFile(QString::fromStdString(key.string()));
  static_cast<QDialog*>(picker)->accept();
  ASSERT_TRUE(
      waitUntil([&] { return stored().uploadConfig.playJsonKeyPath == key.string(); }, 10000));
  ASSERT_TRUE(waitUntil(
      [&] { return rowOf("keyFile") && rowOf("keyFile")->property("status") == "ok"; }, 10000));
  EXPECT_TRUE(summary().startsWith(QStringLiteral("4 von 6"))) << summary().toStdString();

  // The secret set up meanwhile (the store setup saves it): the check after
  // the setup sees it.
  putSecret(StoreSecret::webhookSecret, "wh-geheim");
  putSecret(StoreSecret::ascPrivateKey, "-----BEGIN PRIVATE KEY-----");
  QWidget* secretRow = rowOf("storeSecret");
  ASSERT_TRUE(secretRow);
  secretRow->findChild<QPushButton*>(QStringLiteral("requirementAction"))->click();
  // A store setup dialog that opened is left with "Abbrechen".
  spinFor(200);
  for (QDialog* other : window->findChildren<QDialog*>()) {
    if (other->isVisible() && other != dialog()) other->reject();
  }
  ASSERT_TRUE(waitUntil([&] { return summary().startsWith(QStringLiteral("2 von 6")); }, 10000))
      << summary().toStdString();
  EXPECT_TRUE(live.settle());
}

TEST_F(MissingSecretsDialogTest, LeftOutValuesAreTypedInAndTypedTextSurvivesARecheck) {
  needEverything();
  store();
  showMissingSecrets(window.get(), *state, project);
  ASSERT_TRUE(waitForDialog());
  ASSERT_TRUE(waitUntil([&] { return rowOf("omittedValue") != nullptr; }, 10000))
      << summary().toStdString();
  auto input = [&] {
    QWidget* row = rowOf("omittedValue");
    return row ? row->findChild<InlineInput*>() : nullptr;
  };
  ASSERT_TRUE(input());
  EXPECT_EQ(input()->findChild<QLabel*>(QStringLiteral("inlineInputLabel"))->text(),
            QStringLiteral("API_KEY"));
  EXPECT_EQ(input()->field()->echoMode(), QLineEdit::Password);

  input()->field()->setText(QStringLiteral("halb getippt"));
  recheck();
  ASSERT_TRUE(input());
  EXPECT_EQ(input()->field()->text(), QStringLiteral("halb getippt"));

  input()->field()->setText(QStringLiteral("   "));
  input()->findChild<QPushButton*>(QStringLiteral("inlineInputButton"))->click();
  ASSERT_TRUE(waitUntil([&] { return !input()->error().isEmpty(); }, 10000));
  EXPECT_EQ(input()->error(), QStringLiteral("Der Wert ist leer."));
  EXPECT_EQ(input()->field()->text(), QStringLiteral("   "));

  input()->field()->setText(QStringLiteral(" sk-live-1 "));
  input()->findChild<QPushButton*>(QStringLiteral("inlineInputButton"))->click();
  ASSERT_TRUE(waitUntil(
      [&] { return rowOf("omittedValue") && rowOf("omittedValue")->property("status") == "ok"; },
      10000));
  // Stored as typed, not trimmed.
  const Project saved = stored();
  ASSERT_TRUE(saved.defaultEnv.find("API_KEY"));
  EXPECT_EQ(*saved.defaultEnv.find("API_KEY"), " sk-live-1 ");
  EXPECT_EQ(rowOf("omittedValue")->findChild<InlineInput*>(), nullptr);
  EXPECT_TRUE(live.settle());
}

TEST_F(MissingSecretsDialogTest, AMissingCodemagicTokenIsTypedIntoTheKeychain) {
  ScopedEnv env;
  env.set("CM_API_TOKEN", nullptr);
  project.codemagic = CodemagicLink{.appId = "app-1"};
  store();
  showMissingSecrets(window.get(), *state, project);
  ASSERT_TRUE(waitForDialog());
  ASSERT_TRUE(waitUntil([&] { return rowOf("codemagicToken") != nullptr; }, 10000))
      << summary().toStdString();
  EXPECT_EQ(rowOf("codemagicToken")->property("status"), "missing");
  auto input = [&] {
    QWidget* row = rowOf("codemagicToken");
    return row ? row->findChild<InlineInput*>() : nullptr;
  };
  ASSERT_TRUE(input());
  EXPECT_EQ(input()->findChild<QLabel*>(QStringLiteral("inlineInputLabel"))->text(),
            QStringLiteral("API-Token"));
  EXPECT_EQ(input()->findChild<QPushButton*>(QStringLiteral("inlineInputButton"))->text(),
            QStringLiteral("Im Schlüsselbund speichern"));
  EXPECT_EQ(input()->field()->echoMode(), QLineEdit::Password);
  ASSERT_TRUE(loadFonts());
  saveSnapshot(*dialog(), QStringLiteral("missing_secrets_token_light"));

  // The backend's refusal shows under the field; nothing is stored.
  input()->field()->setText(QStringLiteral("  "));
  input()->findChild<QPushButton*>(QStringLiteral("inlineInputButton"))->click();
  ASSERT_TRUE(waitUntil([&] { return !input()->error().isEmpty(); }, 10000));
  EXPECT_EQ(input()->error(), QStringLiteral("Das Token ist leer."));
  EXPECT_TRUE(keychain.items().empty());

  input()->field()->setText(QStringLiteral("cm-geheim-7"));
  input()->findChild<QPushButton*>(QStringLiteral("inlineInputButton"))->click();
  ASSERT_TRUE(waitUntil(
      [&] {
        return rowOf("codemagicToken") && rowOf("codemagicToken")->property("status") == "ok";
      },
      10000));
  bool stored = false;
  for (const FakeKeychain::Item& item : keychain.items()) stored |= item.password == "cm-geheim-7";
  EXPECT_TRUE(stored);
  // Other views learn of it: the token's source is the keychain now.
  ASSERT_TRUE(waitUntil([&] {
    return state->codemagicTokenStatus().value() == std::optional(TokenSource::keychain);
  }));
  for (const auto& call : tools.calls("security")) {
    for (const std::string& word : call) EXPECT_EQ(word.find("cm-geheim-7"), std::string::npos);
  }
  EXPECT_TRUE(live.settle());
}

TEST_F(MissingSecretsDialogTest, OpensAlwaysFromTheMenuButOnlyForSomethingMissingAfterArrival) {
  store();
  showMissingSecrets(window.get(), *state, project, true);
  EXPECT_TRUE(live.settle());
  spinFor(100);
  EXPECT_EQ(dialog(), nullptr);

  showMissingSecrets(window.get(), *state, project);
  ASSERT_TRUE(waitForDialog());
  auto* none = dialog()->findChild<QLabel*>(QStringLiteral("missingSecretsNone"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->text().startsWith(QStringLiteral("Dieses Projekt braucht keine Zugangsdaten")));
  EXPECT_EQ(button("missingSecretsClose")->text(), QStringLiteral("Fertig"));
  EXPECT_TRUE(button("missingSecretsRecheck")->isEnabled());
  button("missingSecretsClose")->click();
  ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));

  // Everything there: nothing opens after arrival, "Fertig" from the menu.
  project.uploadConfig.macosMode = MacosUploadMode::webhook;
  store();
  putSecret(StoreSecret::webhookSecret, "w");
  showMissingSecrets(window.get(), *state, project, true);
  EXPECT_TRUE(live.settle());
  spinFor(100);
  EXPECT_EQ(dialog(), nullptr);
  showMissingSecrets(window.get(), *state, project);
  ASSERT_TRUE(waitForDialog());
  EXPECT_EQ(summary(), QStringLiteral("Alles vorhanden."));
  EXPECT_EQ(button("missingSecretsClose")->text(), QStringLiteral("Fertig"));
  EXPECT_TRUE(live.settle());
}

TEST_F(MissingSecretsDialogTest, AFailedRecheckShowsItsErrorAndLeavesTheControlsUsable) {
  store();
  showMissingSecrets(window.get(), *state, project);
  ASSERT_TRUE(waitForDialog());
  live.stop();
  recheck();
  auto* error = dialog()->findChild<QLabel*>(QStringLiteral("missingSecretsError"));
  EXPECT_TRUE(error->isVisibleTo(dialog()));
  EXPECT_TRUE(error->text().startsWith(QStringLiteral("Prüfung fehlgeschlagen: ")))
      << error->text().toStdString();
  EXPECT_TRUE(button("missingSecretsRecheck")->isEnabled());
  EXPECT_FALSE(
      dialog()->findChild<QWidget*>(QStringLiteral("missingSecretsProgress"))->isVisible());
}

TEST_F(MissingSecretsDialogTest, AFailedCheckBeforeTheDialogIsAToast) {
  store();
  live.stop();
  showMissingSecrets(window.get(), *state, project);
  ASSERT_TRUE(waitUntil(
      [&] { return toast().startsWith(QStringLiteral("Zugangsdaten nicht geprüft: ")); }, 10000))
      << toast().toStdString();
  EXPECT_EQ(dialog(), nullptr);
}

// The sidebar with the real check as its service.
class SidebarSecretsTest : public MissingSecretsDialogTest {
 protected:
  SidebarSecretsTest() {
    sidebar = new ProjectSidebar(*state, {.missingSecrets = showMissingSecrets});
    window->layout()->addWidget(sidebar);
    settledValue(state->runs().load());
    settledValue(state->buildQueue().load());
  }

  // Accepts the open file panel with `path`.
  void answerFilePanel(const fs::path& path) const {
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      for (QFileDialog* open : window->findChildren<QFileDialog*>()) {
        if (open->isVisible()) panel = open;
      }
      return panel != nullptr;
    }));
    panel->selectFile(QString::fromStdString(path.string()));
    static_cast<QDialog*>(panel)->accept();
  }
  QWidget* tile(const std::string& id) const {
    for (QWidget* row : window->findChildren<QWidget*>(QStringLiteral("projectTile"))) {
      if (row->property("projectId").toString().toStdString() == id) return row;
    }
    return nullptr;
  }

  ProjectSidebar* sidebar = nullptr;
};

TEST_F(SidebarSecretsTest, AfterAJsonImportTheDialogListsExactlyWhatTheBackendAnswers) {
  needEverything();
  const fs::path file = dir / "kunde.json";
  writeFile(file, project.toJson().dump());
  sidebar->findChild<QToolButton*>(QStringLiteral("sidebarImportJson"))->click();
  answerFilePanel(file);
  answerFilePanel(folder);
  MissingSecretsDialog* open = waitForDialog();
  ASSERT_TRUE(open);
  ASSERT_EQ(stored().path, folder.string());
  EXPECT_EQ(rowsOf(*open), backendRows());
  EXPECT_EQ(rowsOf(*open).size(), 6u);
  EXPECT_TRUE(live.settle());
}

TEST_F(SidebarSecretsTest, TheMenuEntryAlwaysOpensTheDialog) {
  store();
  ASSERT_TRUE(waitUntil([&] { return tile("kunde") != nullptr; }, 10000));
  tile("kunde")->findChild<QToolButton*>(QStringLiteral("projectTileActions"))->click();
  QMenu* menu = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    for (QMenu* open : window->findChildren<QMenu*>(QStringLiteral("projectMenu"))) {
      if (open->isVisible()) menu = open;
    }
    return menu != nullptr;
  }));
  QAction* entry = menu->findChild<QAction*>(QStringLiteral("secrets"));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->text(), QStringLiteral("Zugangsdaten prüfen …"));
  entry->trigger();
  menu->close();
  ASSERT_TRUE(waitForDialog());
  EXPECT_TRUE(dialog()->findChild<QLabel*>(QStringLiteral("missingSecretsNone")));
  EXPECT_TRUE(live.settle());
}

TEST(StoreSetupTabForSecretTest, EachSecretOpensItsTab) {
  const std::vector<std::pair<StoreSecret, int>> cases{
      {StoreSecret::playServiceAccount, 0},   {StoreSecret::ascPrivateKey, 1},
      {StoreSecret::msClientSecret, 2},       {StoreSecret::sparkleKey, 3},
      {StoreSecret::webhookSecret, 3},        {StoreSecret::artifactToken, 3},
      {StoreSecret::artifactBucketAccount, 3}};
  for (const auto& [secret, tab] : cases) {
    SCOPED_TRACE(std::string(wire(secret)));
    EXPECT_EQ(storeSetupTabForSecret(secret), tab);
  }
}

}  // namespace
}  // namespace anvilo::test
