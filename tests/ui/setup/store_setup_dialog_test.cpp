// The store set-up dialog against a real backend: the fake keychain tool,
// every store's API as a fake on loopback, key files made with openssl, a
// fake plutil that edits the Info.plist with Python's plistlib, and the
// project stored in the backend's configuration.
#include "ui/setup/store_setup_dialog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/client_state.h"
#include "client/settle.h"
#include "core/base64.h"
#include "core/shell_quote.h"
#include "models/config_state.h"
#include "services/store/store_secret_store.h"
#include "support/fake_stores.h"
#include "support/fake_tools.h"
#include "support/keychain_secrets.h"
#include "support/live_backend.h"
#include "support/shell_run.h"
#include "support/temp_dir.h"
#include "ui/common/dialog_result.h"
#include "ui/common/formatting.h"
#include "ui/common/snapshot.h"
#include "ui/common/toast_host.h"
#include "ui/common/ui_wait.h"
#include "ui/common/visuals.h"
#include "ui/files/file_pickers.h"
#include "ui/setup/secret_clipboard.h"
#include "ui/theme/theme.h"
#include "ui/widgets/elided_label.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The address goes into the key files and is expected back in status lines and verdicts, so a
// match shows that the backend read it from the chosen file.
constexpr std::string_view kEmail = "uploader@demo.iam.gserviceaccount.com";
constexpr std::string_view kTenant = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
constexpr std::string_view kClient = "abcdef01-2345-6789-abcd-ef0123456789";
constexpr std::string_view kStoreId = "9NBLGGH4R315";
constexpr std::string_view kIssuer = "69a6de70-03db-47e3-e053-5b8c7c11a4d1";

// What `command` writes on standard output (its standard error is dropped).
std::string run(const std::string& command) {
  // The exec redirects for the whole subshell, so in a pipeline such as openssl | tail | base64
  // the first commands lose their standard error too, which a redirection at the end would not
  // reach.
  const ShellOutcome outcome = runShell("(exec 2>/dev/null; " + command + ")");
  EXPECT_EQ(outcome.exitCode, 0) << command << "\n" << outcome.output;
  return outcome.output;
}

// Edits the Info.plist as macOS's plutil does, for the calls the backend
// makes: -replace KEY -string|-bool VALUE FILE.
std::string fakePlutil() {
  // The Python source stands in single quotes for the shell, so it may use only double quotes
  // itself. With -c, sys.argv starts with "-c", which the underscore takes; five arguments must
  // follow, or the unpacking raises and the tool fails. "-bool YES" becomes true, "-bool" with
  // another value false. The file is loaded before it is opened for writing, because opening it
  // that way empties it.
  return "exec " + shQuote(systemPython()) + " -c '\n" +
         "import plistlib, sys\n"
         "_, op, key, kind, value, path = sys.argv\n"
         "data = plistlib.load(open(path, \"rb\"))\n"
         "data[key] = value if kind == \"-string\" else value == \"YES\"\n"
         "plistlib.dump(data, open(path, \"wb\"))\n"
         "' \"$@\"\n";
}

// Runs the dialog with a live backend whose outside world is replaced: options() points the
// backend's programs and store addresses at the fakes, state talks to that backend, and window is
// the parent of the dialogs. A test opens the dialog with openThroughConfig() and then checks
// storedProject(), or with openDirect() and then checks result. Secrets are checked in the fake
// keychain in both cases. The helpers drive the widgets by their object names, so renaming a
// widget breaks the tests at run time, not when compiling.
class StoreSetupDialogTest : public ::testing::Test {
 protected:
  // Runs while the constructor initializes live, when only the members declared above live exist.
  // It may read those, but not state, project or window.
  static BackendOptions options(StoreSetupDialogTest& test) {
    BackendOptions options;
    options.state.securityProgram = test.keychain.program();
    options.state.plutilProgram = test.tools.add("plutil", fakePlutil());
    options.state.openProgram = test.tools.add("open", "exit 0").string();
    options.state.origins.googlePlayApi = test.stores.google.url("");
    options.state.origins.appStoreConnectApi = test.stores.apple.url("");
    options.state.origins.cloudStorageApi = test.gcs.url("");
    options.state.origins.microsoftStoreApi = test.microsoft.url("");
    options.state.origins.microsoftLogin = test.microsoft.url("");
    return options;
  }

  StoreSetupDialogTest() : live(options(*this)) {}

  // The answers set here let the connection tests pass. A test that wants a refusal sets the same
  // route again with another status or body.
  void SetUp() override {
    OPENSSL_OR_SKIP();
    stores.apple.set(
        "GET /v1/apps", 200,
        R"({"data":[{"type":"apps","id":"1","attributes":{"bundleId":"com.example.app","name":"Demo"}}]})");
    microsoft.set("POST /" + std::string(kTenant) + "/oauth2/token", 200,
                  R"({"access_token":"ms-token"})");
    microsoft.set("GET /v1.0/my/applications/" + std::string(kStoreId), 200,
                  R"({"id":"9NBLGGH4R315","primaryName":"Demo Windows"})");
    // The same account may create objects in releases, while readonly grants it nothing. One key
    // can therefore be taken through both verdicts.
    gcs.set("GET /storage/v1/b/releases/iam/testPermissions", 200,
            R"({"permissions":["storage.objects.create"]})");
    gcs.set("GET /storage/v1/b/readonly/iam/testPermissions", 200, R"({})");

    // The requests below wait until the client receives events; without them within 10 s the test
    // ends here.
    ASSERT_TRUE(QCoro::waitFor(live.transport().waitForEvents(10s)));
    project.id = "demo";
    project.name = "Demo";
    project.path = (files / "app").string();
    project.packageName = "com.example.app";
    // The blanks around the id are input for the trimming: the App Store tab has to show "App:
    // com.example.app".
    project.bundleId = " com.example.app ";
    fs::create_directories(files / "app/macos/Runner");
    // The plist starts with a single entry, which the Info.plist test later expects to find
    // unharmed beside the new ones.
    run(shQuote(systemPython()) +
        " -c 'import plistlib; plistlib.dump({\"CFBundleName\": "
        "\"Demo\"}, open(\"" +
        (files / "app/macos/Runner/Info.plist").string() + "\", \"wb\"))'");
    storeProject(project);
    window.resize(1000, 800);
    new ToastHost(&window);
    window.show();
    // choose() has to find the picker as a QFileDialog below the dialog and accept it from code,
    // which a native file panel would not allow.
    setFilePickerOptions(QFileDialog::DontUseNativeDialog);
  }

  // Also runs when SetUp() stopped early or a test failed halfway, so the dialog may be missing or
  // still open. It is closed while the backend and the client state still exist. The picker
  // options are put back because they outlive the fixture.
  void TearDown() override {
    if (dialog) dialog->reject();
    live.settle();
    setFilePickerOptions({});
  }

  // Writes straight to the backend, as another client would, and then reloads the client's
  // configuration so that state knows the stored project as well.
  void storeProject(const Project& stored) {
    const ClientResponse answer =
        live.request("PUT", "/config/projects/" + stored.id, dumpJson(stored.toJson()));
    ASSERT_EQ(answer.status, 200) << answer.body;
    settledValue(state.config().load());
  }

  // The project as the backend stores it now.
  Project storedProject() {
    // Asks the backend itself instead of state, so a check cannot pass on a copy that only the
    // client holds. A missing project is reported as a failure and an empty one returned, so the
    // caller has no null pointer to handle.
    const ConfigState config = ConfigState::fromJson(live.request("GET", "/config").json());
    const Project* found = config.config.projectById(project.id);
    EXPECT_TRUE(found) << "no project " << project.id;
    return found ? *found : Project{};
  }

  // The dialog as the upload screens open it: saved into the configuration.
  void openThroughConfig(int tab) {
    // The dialog is looked up below the window once it is visible. This way does not touch result:
    // what was saved has to be read with storedProject(), after closed has turned true.
    closed = false;
    openStoreSetup(&window, state, project, tab, [this] { closed = true; });
    ASSERT_TRUE(waitUntil([&] {
      dialog = window.findChild<StoreSetupDialog*>();
      return dialog && dialog->isVisible();
    }));
    live.settle();
  }

  // The dialog made here, with its result kept.
  void openDirect(int tab, UploadConfig config, StoreSetupOptions options = {}) {
    // Both are reset because a test may open several dialogs in turn, and a result left from the
    // one before would pass for the new one.
    closed = false;
    result.reset();
    dialog = new StoreSetupDialog(state, buildBrandTheme(Brightness::light), project, config, tab,
                                  options, &window);
    // Runs after a cancel as well as after a save, since uploadConfig() is empty for a cancelled
    // dialog. So closed tells that the dialog has ended, and result whether it was saved. The
    // pointer is captured by copy and stays with this dialog even when the fixture's own is set to
    // another.
    std::function<void(int)> finished = [this, shown = dialog](int) {
      result = shown->uploadConfig();
      closed = true;
    };
    openForResult(dialog.data(), std::move(finished));
    ASSERT_TRUE(waitUntil([&] { return dialog && dialog->isVisible(); }));
    live.settle();
  }

  // Looks the widget up in two steps because names such as testButton, secretStatus and pickFile
  // occur in several areas. A missing area or widget is recorded as a failure with its name, and
  // the result is then null.
  template <typename T = QWidget>
  T* in(const char* area, const char* name) const {
    QWidget* parent = dialog->findChild<QWidget*>(QString::fromLatin1(area));
    EXPECT_TRUE(parent) << area;
    T* found = parent ? parent->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    EXPECT_TRUE(found) << area << "/" << name;
    return found;
  }
  // Unlike in(), this records no failure when nothing is found, so a test can wait for a widget
  // that does not exist yet, such as saveError.
  template <typename T = QWidget>
  T* control(const char* name) const {
    return dialog->findChild<T*>(QString::fromLatin1(name));
  }
  QString text(const char* area, const char* name) const {
    // Some texts sit in an ElidedLabel, others in a QLabel. The elided kind is tried first with a
    // plain search, because in() would record a failure for a label of the other kind.
    if (auto* elided = dialog->findChild<QWidget*>(QString::fromLatin1(area))
                           ->findChild<ElidedLabel*>(QString::fromLatin1(name))) {
      return elided->text();
    }
    return in<QLabel>(area, name)->text();
  }
  // Asks whether the widget would show if the dialog does. On a tab page that is not the current
  // one the answer is false, so a test has to switch to the tab before it checks a widget there.
  bool shown(const char* area, const char* name) const {
    QWidget* widget = in(area, name);
    return widget && widget->isVisibleTo(dialog);
  }
  QPushButton* button(const char* area, const char* name) const {
    return in<QPushButton>(area, name);
  }
  void showTab(int index) {
    control<QTabWidget>("storeTabs")->setCurrentIndex(index);
    spinFor(20);
  }

  // Chooses `file` in the picker that `name` in `area` opens and waits for
  // the backend's inspection.
  void choose(const char* area, const char* name, const fs::path& file) {
    // The click only starts the opening, so the picker is awaited. Afterwards the wait for its
    // removal matters too: a second choose() would otherwise find the old picker.
    button(area, name)->click();
    QFileDialog* picker = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      picker = dialog->findChild<QFileDialog*>();
      return picker != nullptr && picker->isVisible();
    }));
    picker->selectFile(QString::fromStdString(file.string()));
    // QFileDialog declares accept() protected, while it is public in QDialog. The call is virtual,
    // so the file dialog's own version still runs and takes over the selected file.
    static_cast<QDialog*>(picker)->accept();
    ASSERT_TRUE(waitUntil([&] { return dialog->findChild<QFileDialog*>() == nullptr; }));
    ASSERT_TRUE(live.settle());
    spinFor(20);
  }

  // Presses the test of `area` and waits for its verdict.
  QString testOnce(const char* area) {
    // The interim text is read right after the click, before the event loop runs again, so the
    // dialog has to set it at once. The end is recognised by the button being enabled again. That
    // is why it must be seen disabled first: otherwise the wait could end immediately and return
    // the interim text as the verdict.
    QPushButton* test = button(area, "testButton");
    EXPECT_TRUE(test->isEnabled()) << area;
    test->click();
    EXPECT_EQ(text(area, "testResult"), QStringLiteral("Verbinde …"));
    EXPECT_FALSE(test->isEnabled());
    EXPECT_TRUE(waitUntil([&] { return test->isEnabled(); }, 15000)) << area;
    return text(area, "testResult");
  }
  // The verdict is read from the label's property, which does not depend on the wording or the
  // colour of the text.
  bool lastTestPassed(const char* area) const {
    return in<QLabel>(area, "testResult")->property("ok").toBool();
  }

  // Does not expect the dialog to close, so the tests of failing saves can use it and look at the
  // dialog afterwards.
  void save() {
    control<QPushButton>("saveButton")->click();
    ASSERT_TRUE(live.settle());
  }
  // For saves that must succeed. Requests still running when the dialog closes are settled too, so
  // that the stored project can be read right away.
  void saveAndClose() {
    save();
    ASSERT_TRUE(waitUntil([&] { return closed; }, 15000));
    ASSERT_TRUE(live.settle());
  }

  // The value the keychain holds for the secret, decoded; none when absent.
  std::optional<std::string> stored(StoreSecret secret) const {
    return storedStoreSecret(keychain, project.id, secret);
  }

  // Key files as the stores hand them out.
  fs::path serviceAccountFile(const std::string& name) {
    // The RSA key is a real one, made anew for each call. The token address in the file leads to
    // the fake Google service, so a sign-in that follows the file stays on loopback.
    const std::string key = run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048");
    return files.write("keys/" + name, Json{{"type", "service_account"},
                                            {"client_email", std::string(kEmail)},
                                            {"private_key", key},
                                            {"token_uri", stores.google.url("/token")}}
                                           .dump());
  }
  // The key id is part of the file name, and that is where the dialog is expected to find it:
  // AuthKey_ABCD123456.p8 gives ABCD123456.
  fs::path ascKeyFile(const std::string& keyId) {
    return files.write("keys/AuthKey_" + keyId + ".p8",
                       run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256"));
  }
  // An Ed25519 key as "generate_keys -x" exports it (Base64 of the seed),
  // and its public key as the app carries it.
  std::pair<fs::path, std::string> sparkleKeyFile() {
    const fs::path pem = files / "keys/ed25519.pem";
    fs::create_directories(pem.parent_path());
    run("openssl genpkey -algorithm ed25519 -out " + shQuote(pem.string()));
    // In the DER form of an Ed25519 key the raw bytes come last: the 32 bytes of the seed in the
    // private key, the 32 bytes of the public key in the public one. Cutting off the end therefore
    // drops just the header.
    const std::string seed =
        run("openssl pkey -in " + shQuote(pem.string()) + " -outform DER | tail -c 32 | base64");
    const std::string publicKey = run("openssl pkey -in " + shQuote(pem.string()) +
                                      " -pubout -outform DER | tail -c 32 | base64");
    // base64 ends its output with a line break. The exported file keeps it, so the import has to
    // cope with it, while the public key is cut there to compare equal with the dialog's text.
    return {files.write("keys/sparkle_export.txt", seed),
            std::string(publicKey.substr(0, publicKey.find('\n')))};
  }

  // What Python's plistlib reads from the project's Info.plist.
  Json infoPlist() const {
    // Reads the file afresh on each call and turns it into JSON, so a boolean in the plist
    // compares with true and not with a text.
    const std::string plist = (files / "app/macos/Runner/Info.plist").string();
    return Json::parse(
        run(shQuote(systemPython()) +
            " -c 'import json, plistlib, sys; print(json.dumps(plistlib.load(open(\"" + plist +
            "\", \"rb\"))))'"));
  }

  // Every text the dialog shows (labels, fields as displayed).
  std::string shownTexts() const {
    std::string all;
    // findChildren also reaches the tabs that are not in front, so a secret in a label there would
    // be found as well.
    for (QLabel* label : dialog->findChildren<QLabel*>()) all += label->text().toStdString() + "\n";
    for (ElidedLabel* label : dialog->findChildren<ElidedLabel*>()) {
      all += label->text().toStdString() + "\n";
    }
    // displayText() gives the mask characters of a password field, where text() would give the
    // secret itself. The leak checks need what can be read on the screen.
    for (QLineEdit* field : dialog->findChildren<QLineEdit*>()) {
      all += field->displayText().toStdString() + "\n";
    }
    return all;
  }

  // The order of these members is part of the set-up. The keychain needs tools, live reads the
  // programs and addresses of the fakes above it, and state needs live. Destruction runs the other
  // way: the window goes with its dialogs before the state they use, and the backend goes before
  // the fakes it calls.
  TempDir files;
  FakeTools tools;
  FakeKeychain keychain{tools};
  FakeStores stores;
  FakeService gcs;
  FakeService microsoft;
  LiveBackend live;
  client::ClientState state{live.sharedClient()};
  Project project;
  QWidget window;
  // Becomes null by itself when the dialog is deleted, so TearDown() and the waits can test it
  // without touching a dead object.
  QPointer<StoreSetupDialog> dialog;
  bool closed = false;
  // Filled only by openDirect(), and empty after a cancel.
  std::optional<UploadConfig> result;
};

TEST_F(StoreSetupDialogTest, TheArtifactChoosesTheTab) {
  struct Case {
    ArtifactType type;
    int tab;
  };
  // The tabs are Google Play 0, App Store 1, Microsoft Store 2 and macOS 3. A web directory has no
  // tab among them and gets the first one.
  for (const Case& c :
       {Case{ArtifactType::aab, 0}, Case{ArtifactType::apk, 0}, Case{ArtifactType::ipa, 1},
        Case{ArtifactType::msix, 2}, Case{ArtifactType::app, 3}, Case{ArtifactType::webDir, 0}}) {
    Artifact artifact;
    artifact.type = c.type;
    EXPECT_EQ(storeSetupTabFor(artifact), c.tab) << static_cast<int>(c.type);
  }
  Artifact ipa;
  ipa.type = ArtifactType::ipa;
  openThroughConfig(storeSetupTabFor(ipa));
  EXPECT_TRUE(dialog->isModal());
  EXPECT_EQ(control<QTabWidget>("storeTabs")->currentIndex(), 1);
  EXPECT_EQ(control<QLabel>("storeSetupTitle")->text(),
            QStringLiteral("Store-Upload einrichten · Demo"));
  EXPECT_EQ(dialog->size(), QSize(780, 780));

  // A guide step's page opens in the browser.
  auto* link = dialog->findChild<QWidget*>(QStringLiteral("appStoreTab"))
                   ->findChild<QAbstractButton*>(QStringLiteral("guideLink"));
  ASSERT_TRUE(link);
  EXPECT_EQ(link->toolTip(), QStringLiteral("Im Browser öffnen"));
  link->click();
  ASSERT_TRUE(live.settle());
  // The backend's open program is a fake that records its calls, so no browser starts. The address
  // is the last argument.
  ASSERT_EQ(tools.calls("open").size(), 1u);
  EXPECT_EQ(tools.calls("open")[0].back(),
            "https://appstoreconnect.apple.com/access/integrations/api");
}

TEST_F(StoreSetupDialogTest, GooglePlayIsSetUpTestedAndSavedIntoTheNewestProject) {
  const fs::path key = serviceAccountFile("play.json");
  openThroughConfig(0);
  EXPECT_EQ(text("playKeyRow", "secretStatus"), QStringLiteral("Noch nicht hinterlegt"));
  // Without a key there is nothing to test with, and the tab carries no check mark while its
  // upload is off.
  EXPECT_FALSE(button("playTestRow", "testButton")->isEnabled());
  EXPECT_FALSE(control("tabCheck0")->isVisibleTo(dialog));

  choose("playKeyRow", "pickFile", key);
  EXPECT_EQ(text("playKeyRow", "secretStatus"),
            QStringLiteral("Neu: ") + QString::fromStdString(key.string()) + " · " +
                QString::fromUtf8(kEmail.data(), kEmail.size()));
  // Choosing a key turns the upload on.
  EXPECT_TRUE(control<QCheckBox>("playApiSwitch")->isChecked());
  EXPECT_TRUE(control("tabCheck0")->isVisibleTo(dialog));

  EXPECT_EQ(testOnce("playTestRow").toStdString(),
            std::string(kEmail) + " darf com.example.app hochladen.");
  EXPECT_TRUE(lastTestPassed("playTestRow"));
  // Only the store's answer changes, the key stays as it was. The verdict has to follow the new
  // answer and quote the store's own message.
  stores.google.set("POST " + std::string(FakeStores::kEdits), 403,
                    R"({"error":{"message":"The caller does not have permission"}})");
  EXPECT_THAT(
      testOnce("playTestRow").toStdString(),
      StartsWith("Google Play verweigert den Zugriff (The caller does not have permission)"));
  EXPECT_FALSE(lastTestPassed("playTestRow"));

  auto* track = control<QComboBox>("playTrack");
  track->setCurrentIndex(track->findText(QStringLiteral("production")));
  EXPECT_TRUE(shown("playTab", "playProductionWarning"));
  track->setCurrentIndex(track->findText(QStringLiteral("beta")));
  EXPECT_FALSE(shown("playTab", "playProductionWarning"));
  control<QCheckBox>("playDraft")->click();

  // Another client renames the project while the dialog is open.
  Project renamed = project;
  // The dialog was opened with the project still named "Demo". The save may only put the upload
  // settings into the project it finds stored; writing back the dialog's own copy would undo the
  // new name.
  renamed.name = "Demo (neu)";
  storeProject(renamed);
  saveAndClose();
  // The keychain must hold the file's content unchanged, byte for byte.
  EXPECT_EQ(stored(StoreSecret::playServiceAccount), readFile(key));
  const Project saved = storedProject();
  EXPECT_EQ(saved.name, "Demo (neu)");
  EXPECT_EQ(saved.uploadConfig.androidMode, AndroidUploadMode::api);
  EXPECT_EQ(saved.uploadConfig.playTrack, "beta");
  EXPECT_TRUE(saved.uploadConfig.playDraft);
  // The key stays in the keychain: not in the configuration, not in an answer.
  EXPECT_THAT(live.request("GET", "/config").body, Not(HasSubstr("PRIVATE KEY")));
  EXPECT_THAT(live.request("GET", "/projects/demo/store-secrets").body,
              Not(HasSubstr("PRIVATE KEY")));

  // Opened again, the stored account shows with its address.
  project = saved;
  // The dialog takes its starting values from the fixture's project, so without the assignment
  // above it would open with the settings from before the save.
  openThroughConfig(0);
  EXPECT_EQ(text("playKeyRow", "secretStatus").toStdString(),
            "Im Schlüsselbund: " + std::string(kEmail));
  EXPECT_TRUE(shown("playKeyRow", "removeFromKeychain"));
  button("playKeyRow", "removeFromKeychain")->click();
  // Removing the key takes effect in the dialog at once, and with it the test button. The keychain
  // is looked at after the save.
  EXPECT_EQ(text("playKeyRow", "secretStatus"), QStringLiteral("Noch nicht hinterlegt"));
  EXPECT_FALSE(button("playTestRow", "testButton")->isEnabled());
  // Switched off, the mode goes back to none, since the dialog began with api.
  control<QCheckBox>("playApiSwitch")->click();
  saveAndClose();
  EXPECT_EQ(stored(StoreSecret::playServiceAccount), std::nullopt);
  EXPECT_EQ(storedProject().uploadConfig.androidMode, AndroidUploadMode::none);
}

TEST_F(StoreSetupDialogTest, AppStoreKeyFillsTheKeyIdAndIsTestedAndSaved) {
  const fs::path key = ascKeyFile("ABCD123456");
  openThroughConfig(1);
  auto* keyId = control<QLineEdit>("ascKeyId");
  auto* issuer = control<QLineEdit>("ascIssuerId");
  // A typed id gives way to the one from the chosen file's name: GETIPPT becomes ABCD123456.
  keyId->setText(QStringLiteral("GETIPPT"));
  choose("ascKeyRow", "pickFile", key);
  EXPECT_EQ(text("ascKeyRow", "secretStatus"),
            QStringLiteral("Neu: ") + QString::fromStdString(key.string()));
  EXPECT_EQ(keyId->text(), QStringLiteral("ABCD123456"));
  EXPECT_TRUE(control<QCheckBox>("ascUploadSwitch")->isChecked());
  EXPECT_EQ(text("appStoreTab", "ascBundle"), QStringLiteral("App: com.example.app"));

  // The issuer must be a GUID before the test can run.
  issuer->setText(QStringLiteral("kein-guid"));
  EXPECT_FALSE(button("ascTestRow", "testButton")->isEnabled());
  // Blanks around the GUID are no error. They are accepted here, and the saved issuer is compared
  // without them.
  issuer->setText(QStringLiteral("  ") + QString::fromLatin1(kIssuer.data(), kIssuer.size()) +
                  QStringLiteral(" "));
  EXPECT_EQ(testOnce("ascTestRow"), QStringLiteral("Schlüssel passt, App „Demo\" gefunden."));
  EXPECT_TRUE(lastTestPassed("ascTestRow"));
  stores.apple.set("GET /v1/apps", 401, R"({"errors":[{"title":"Unauthorized","detail":"bad"}]})");
  EXPECT_THAT(testOnce("ascTestRow").toStdString(),
              StartsWith("App Store Connect lehnt den Schlüssel ab"));
  EXPECT_FALSE(lastTestPassed("ascTestRow"));
  // A changed id makes the verdict stale.
  keyId->setText(QStringLiteral("ABCD123456 "));
  EXPECT_FALSE(shown("ascTestRow", "testResult"));

  // The click turns the validation off, as the false value at the end shows.
  control<QCheckBox>("ascValidate")->click();
  saveAndClose();
  ASSERT_TRUE(stored(StoreSecret::ascPrivateKey).has_value());
  EXPECT_THAT(*stored(StoreSecret::ascPrivateKey), HasSubstr("BEGIN PRIVATE KEY"));
  const UploadConfig saved = storedProject().uploadConfig;
  EXPECT_EQ(saved.iosMode, IosUploadMode::altool);
  EXPECT_EQ(saved.ascApiKeyId, "ABCD123456");
  EXPECT_EQ(saved.ascApiIssuerId, std::string(kIssuer));
  EXPECT_FALSE(saved.validateBeforeUpload);
}

TEST_F(StoreSetupDialogTest, MicrosoftStoreSecretIsTestedAndSavedWithTrimmedIdsAndItsExpiry) {
  // This text is searched for wherever it could leak: in the refusal, in what the dialog shows, on
  // standard error and in the configuration. Only the keychain may have it. The capture begins
  // before the dialog opens and ends after the save, so the messages of the whole run are covered.
  const std::string secret = "ms-geheimnis-4711";
  ::testing::internal::CaptureStderr();
  openThroughConfig(2);
  control<QLineEdit>("msStoreId")->setText(QStringLiteral("9nblggh4r315"));
  control<QLineEdit>("msTenantId")->setText(QString::fromLatin1(kTenant.data(), kTenant.size()));
  control<QLineEdit>("msClientId")
      ->setText(QStringLiteral(" ") + QString::fromLatin1(kClient.data(), kClient.size()));
  auto* field = control<QLineEdit>("msClientSecret");
  EXPECT_EQ(field->echoMode(), QLineEdit::Password);
  // Blanks queue nothing.
  field->setText(QStringLiteral("   "));
  EXPECT_FALSE(button("msTestRow", "testButton")->isEnabled());
  field->setText(QString::fromStdString(secret));
  // A Store-ID in lower case is no Store-ID.
  EXPECT_FALSE(button("msTestRow", "testButton")->isEnabled());
  control<QLineEdit>("msStoreId")->setText(QString::fromLatin1(kStoreId.data(), kStoreId.size()));
  control<QCheckBox>("msSubmitSwitch")->click();
  EXPECT_TRUE(control("tabCheck2")->isVisibleTo(dialog));

  EXPECT_EQ(testOnce("msTestRow"), QStringLiteral("Zugang passt, App „Demo Windows\" gefunden."));
  // The fake repeats the secret inside its own error message. The verdict therefore passes only if
  // that message is not shown as it came.
  microsoft.set("POST /" + std::string(kTenant) + "/oauth2/token", 401,
                R"({"error_description":"client secret )" + secret + R"( is invalid"})");
  const QString refused = testOnce("msTestRow");
  EXPECT_THAT(refused.toStdString(), StartsWith("Microsoft lehnt die Anmeldung ab"));
  EXPECT_THAT(refused.toStdString(), Not(HasSubstr(secret)));

  auto* expires = control<QLineEdit>("msSecretExpires");
  // The text has the form of a date, but February has no 31st day, so the form alone must not be
  // enough.
  expires->setText(QStringLiteral("31.02.2026"));
  EXPECT_TRUE(shown("microsoftTab", "msSecretExpiresError"));
  // Blanks and single digits are accepted: " 1.3.2026 " is the first of March 2026.
  expires->setText(QStringLiteral(" 1.3.2026 "));
  EXPECT_FALSE(shown("microsoftTab", "msSecretExpiresError"));
  EXPECT_THAT(shownTexts(), Not(HasSubstr(secret)));
  saveAndClose();
  const std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(stored(StoreSecret::msClientSecret), secret);
  const UploadConfig saved = storedProject().uploadConfig;
  EXPECT_EQ(saved.windowsMode, WindowsUploadMode::partnerCenter);
  EXPECT_EQ(saved.msStoreId, std::string(kStoreId));
  EXPECT_EQ(saved.msClientId, std::string(kClient));
  ASSERT_TRUE(saved.msClientSecretExpiresAt.has_value());
  // The stored instant is turned back into local time for the comparison, so the check holds in
  // whatever time zone the test runs: the start of that day.
  EXPECT_EQ(localTime(*saved.msClientSecretExpiresAt), QDateTime(QDate(2026, 3, 1), QTime(0, 0)));
  EXPECT_THAT(log, Not(HasSubstr(secret)));
  EXPECT_THAT(live.request("GET", "/config").body, Not(HasSubstr(secret)));

  // Emptied ids are saved as absent; a stored secret shows the keep hint.
  project = storedProject();
  openThroughConfig(2);
  EXPECT_TRUE(shown("microsoftTab", "msSecretHint"));
  control<QLineEdit>("msClientId")->setText(QStringLiteral("  "));
  control<QLineEdit>("msSecretExpires")->clear();
  saveAndClose();
  EXPECT_EQ(storedProject().uploadConfig.msClientId, std::nullopt);
  EXPECT_EQ(storedProject().uploadConfig.msClientSecretExpiresAt, std::nullopt);
  // The secret field was left empty in the second dialog. That means keeping the stored secret,
  // not removing it.
  EXPECT_EQ(stored(StoreSecret::msClientSecret), secret);
}

TEST_F(StoreSetupDialogTest, MacDistributionSecretsAreSavedAndTheWebhookSecretLeavesTheClipboard) {
  const fs::path bucketKey = serviceAccountFile("bucket.json");
  UploadConfig config;
  config.macosMode = MacosUploadMode::artifact;
  // The delay is shortened to 200 ms so that the clearing can be awaited within the test.
  openDirect(3, config, StoreSetupOptions{.clipboardClearDelay = 200ms});
  EXPECT_TRUE(shown("macosTab", "macosKeyMissing"));
  EXPECT_TRUE(shown("macosTab", "macArtifactPart"));
  control<QLineEdit>("macArtifactPackage")->setText(QStringLiteral(" beispiel/app "));
  control<QLineEdit>("macArtifactToken")->setText(QStringLiteral("pultaris-token-1"));
  // The part for the bucket's key appears only after a bucket has been named.
  EXPECT_FALSE(shown("macosTab", "macBucketPart"));
  control<QLineEdit>("macArtifactBucket")->setText(QStringLiteral("releases"));
  ASSERT_TRUE(shown("macosTab", "macBucketPart"));
  choose("macBucketRow", "pickFile", bucketKey);
  EXPECT_EQ(testOnce("macBucketTestRow").toStdString(),
            std::string(kEmail) + " darf in gs://releases schreiben.");
  // The key stays chosen while the bucket changes, so the second test shows that the current text
  // of the field is used.
  control<QLineEdit>("macArtifactBucket")->setText(QStringLiteral("readonly"));
  EXPECT_THAT(testOnce("macBucketTestRow").toStdString(),
              StartsWith(std::string(kEmail) + " darf nicht in gs://readonly schreiben"));
  EXPECT_FALSE(lastTestPassed("macBucketTestRow"));

  // The feed address follows the software id.
  control<QCheckBox>("macSparkle")->click();
  // The feed address needs a software id made of digits. With 12a the placeholder stays, while 42
  // is accepted and saved.
  control<QLineEdit>("macArtifactSoftwareId")->setText(QStringLiteral("12a"));
  EXPECT_EQ(text("updateKeySection", "updateFeedUrl"), QStringLiteral("– erst Ziel eintragen –"));
  control<QLineEdit>("macArtifactSoftwareId")->setText(QStringLiteral("42"));

  auto* mode = control<QComboBox>("macosMode");
  // The entry is found by its enum value, so the test does not depend on the order or the wording
  // of the list.
  mode->setCurrentIndex(mode->findData(static_cast<int>(MacosUploadMode::webhook)));
  EXPECT_TRUE(shown("macosTab", "macWebhookPart"));
  control<QLineEdit>("macWebhookUrl")->setText(QStringLiteral("https://hooks.example.com/neu"));
  button("macosTab", "macGenerateSecret")->click();
  // Pressed twice, the button must give two different secrets. The clipboard and the save have to
  // follow the second one.
  const QString first = control<QLineEdit>("macWebhookSecret")->text();
  button("macosTab", "macGenerateSecret")->click();
  const QString secret = control<QLineEdit>("macWebhookSecret")->text();
  EXPECT_EQ(secret.size(), 43);
  EXPECT_NE(secret, first);
  QClipboard* clipboard = QGuiApplication::clipboard();
  EXPECT_EQ(clipboard->text(), secret);
  EXPECT_TRUE(clipboard->mimeData()->hasFormat(QLatin1String(kConcealedMimeType)));
  EXPECT_TRUE(clipboard->mimeData()->hasFormat(QLatin1String(kTransientMimeType)));
  EXPECT_TRUE(waitUntil([&] { return clipboard->text().isEmpty(); }, 10000));

  // The clipboard is empty by now, so the secret that reaches the keychain has to come from the
  // field.
  saveAndClose();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->macosMode, MacosUploadMode::webhook);
  EXPECT_EQ(result->webhookUrl, "https://hooks.example.com/neu");
  // The mode is now webhook, yet the entries made for the other way are kept, and so are its token
  // and the bucket's key in the keychain. The repository was never filled in and stays absent.
  EXPECT_EQ(result->artifactPackage, "beispiel/app");
  EXPECT_EQ(result->artifactSoftwareId, "42");
  EXPECT_EQ(result->artifactBucket, "readonly");
  EXPECT_EQ(result->githubRepo, std::nullopt);
  EXPECT_TRUE(result->sparkle);
  EXPECT_EQ(stored(StoreSecret::webhookSecret), secret.toStdString());
  EXPECT_EQ(stored(StoreSecret::artifactToken), "pultaris-token-1");
  EXPECT_EQ(stored(StoreSecret::artifactBucketAccount), readFile(bucketKey));
}

TEST_F(StoreSetupDialogTest, OnlyTheStoredUpdateKeyGoesIntoTheInfoPlist) {
  const auto [exported, publicKey] = sparkleKeyFile();
  UploadConfig config;
  config.macosMode = MacosUploadMode::github;
  config.githubRepo = "beispiel/app";
  config.sparkle = true;
  // The address follows from the repository alone: beispiel/app is put between the GitHub host and
  // the path of the latest release's appcast.xml.
  const std::string feed = "https://github.com/beispiel/app/releases/latest/download/appcast.xml";

  // A new key waits: it cannot go into the Info.plist before it is saved.
  openDirect(3, config);
  // This notice can arrive after the dialog is already on the screen, so it is awaited.
  EXPECT_TRUE(waitUntil([&] { return shown("updateKeySection", "updateSparkleMissing"); }, 10000));
  EXPECT_EQ(text("updateKeySection", "updateKeyStatus"),
            QStringLiteral("Noch kein Sparkle-Schlüssel"));
  button("updateKeySection", "generateKey")->click();
  ASSERT_TRUE(live.settle());
  EXPECT_EQ(text("updateKeySection", "updateKeyStatus"),
            QStringLiteral("Neuer Schlüssel – wird beim Übernehmen gespeichert"));
  // An Ed25519 public key has 32 bytes. In Base64 the first 30 give 40 characters and the last two
  // give four more with the padding, 44 in all.
  EXPECT_EQ(text("updateKeySection", "updatePublicKey").size(), 44);
  EXPECT_EQ(text("updateKeySection", "updateFeedUrl").toStdString(), feed);
  // Nothing is stored yet, so the new key replaces none. The same button brings up the warning
  // further down, once a key is in the keychain.
  EXPECT_FALSE(shown("updateKeySection", "updateKeyReplaceWarning"));
  EXPECT_FALSE(button("updateKeySection", "writeInfoPlist")->isEnabled());
  EXPECT_TRUE(shown("updateKeySection", "writeInfoPlistHint"));
  control<QPushButton>("cancelButton")->click();
  ASSERT_TRUE(waitUntil([&] { return closed; }));
  // The dialog ended without a result, and the generated key is gone with it: neither the keychain
  // nor the Info.plist has seen it.
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(stored(StoreSecret::sparkleKey), std::nullopt);
  EXPECT_FALSE(infoPlist().contains("SUPublicEDKey"));

  // An imported key, saved, is the one written.
  openDirect(3, config);
  choose("updateKeySection", "importKey", exported);
  EXPECT_EQ(text("updateKeySection", "updatePublicKey").toStdString(), publicKey);
  saveAndClose();
  ASSERT_TRUE(stored(StoreSecret::sparkleKey).has_value());

  openDirect(3, config);
  // Opened anew, the dialog knows the key only from the backend. Since it is a stored one, writing
  // is allowed now.
  EXPECT_EQ(text("updateKeySection", "updateKeyStatus"), QStringLiteral("Im Schlüsselbund"));
  EXPECT_EQ(text("updateKeySection", "updatePublicKey").toStdString(), publicKey);
  ASSERT_TRUE(button("updateKeySection", "writeInfoPlist")->isEnabled());
  button("updateKeySection", "writeInfoPlist")->click();
  ASSERT_TRUE(live.settle());
  EXPECT_EQ(
      text("updateKeySection", "plistMessage"),
      QStringLiteral("Eingetragen in macos/Runner/Info.plist – wirksam ab dem nächsten Build. "
                     "Die Änderung gehört ins Repository."));
  const Json plist = infoPlist();
  EXPECT_EQ(plist["SUPublicEDKey"], publicKey);
  EXPECT_EQ(plist["SUFeedURL"], feed);
  EXPECT_EQ(plist["SUEnableAutomaticChecks"], true);
  // The entry from the set-up is still there, so the file was edited and not written from scratch.
  EXPECT_EQ(plist["CFBundleName"], "Demo");

  // Replacing it warns, clears the message and blocks the write until saved.
  button("updateKeySection", "generateKey")->click();
  ASSERT_TRUE(live.settle());
  EXPECT_TRUE(shown("updateKeySection", "updateKeyReplaceWarning"));
  EXPECT_FALSE(shown("updateKeySection", "plistMessage"));
  EXPECT_FALSE(button("updateKeySection", "writeInfoPlist")->isEnabled());
  control<QPushButton>("cancelButton")->click();
  ASSERT_TRUE(waitUntil([&] { return closed; }));
  // Cancelling leaves the old key in both places. If only one of them had changed, the app would
  // carry a public key that does not match the stored private one.
  EXPECT_EQ(infoPlist()["SUPublicEDKey"], publicKey);
  EXPECT_EQ(live.request("GET", "/projects/demo/store-secrets").json()["sparklePublicKey"],
            publicKey);
}

TEST_F(StoreSetupDialogTest, UpdateKeyFailuresShowTheirTextAndLeaveTheButtonsUsable) {
  const auto [exported, publicKey] = sparkleKeyFile();
  UploadConfig config;
  config.macosMode = MacosUploadMode::github;
  config.githubRepo = "beispiel/app";
  config.sparkle = true;
  openDirect(3, config);
  // The content is no key at all. The error has to show, and a good file chosen next has to take
  // it away again.
  choose("updateKeySection", "importKey",
         files.write("keys/kein_schluessel.txt", "kein Schlüssel"));
  EXPECT_TRUE(shown("updateKeySection", "updateKeyError"));
  EXPECT_FALSE(text("updateKeySection", "updateKeyError").isEmpty());
  choose("updateKeySection", "importKey", exported);
  EXPECT_FALSE(shown("updateKeySection", "updateKeyError"));
  saveAndClose();

  // The Info.plist is gone: its error shows in the error colour.
  fs::remove(files / "app/macos/Runner/Info.plist");
  openDirect(3, config);
  // The button works because the key is stored; that the file is missing comes out only when the
  // backend tries to write.
  button("updateKeySection", "writeInfoPlist")->click();
  ASSERT_TRUE(live.settle());
  EXPECT_THAT(text("updateKeySection", "plistMessage").toStdString(),
              StartsWith("Keine Info.plist unter "));
  EXPECT_THAT(in<QLabel>("updateKeySection", "plistMessage")->styleSheet().toStdString(),
              HasSubstr("color"));

  // Without a backend the generation fails outright: its text shows, and
  // the section is not left busy.
  live.stop();
  button("updateKeySection", "generateKey")->click();
  // The wait has a long limit because the request can only end by failing, with no backend to
  // answer it.
  ASSERT_TRUE(waitUntil([&] { return shown("updateKeySection", "updateKeyError"); }, 15000));
  EXPECT_TRUE(button("updateKeySection", "generateKey")->isEnabled());
  EXPECT_TRUE(button("updateKeySection", "importKey")->isEnabled());
  EXPECT_EQ(text("updateKeySection", "updateKeyStatus"), QStringLiteral("Im Schlüsselbund"));
  // TearDown() settles with the backend, so it has to run again and the event stream has to be up
  // before the test ends.
  live.restart();
  ASSERT_TRUE(QCoro::waitFor(live.transport().waitForEvents(10s)));
}

TEST_F(StoreSetupDialogTest, MissingIdsWarnAndKeepTheTestsOff) {
  project.packageName.reset();
  project.bundleId.reset();
  storeProject(project);
  UploadConfig config;
  config.androidMode = AndroidUploadMode::supply;
  openDirect(0, config);
  EXPECT_TRUE(shown("playTab", "playPackageMissing"));
  choose("playKeyRow", "pickFile", serviceAccountFile("play.json"));
  // The key is there, but without a package name there is no app to ask about, so the test stays
  // off.
  EXPECT_FALSE(button("playTestRow", "testButton")->isEnabled());
  // A key picked for a supply project leaves its way.
  EXPECT_FALSE(control<QCheckBox>("playApiSwitch")->isChecked());
  // The first click switches to the api mode, the second one back. The dialog began with supply,
  // so switching off has to return there and not to none.
  control<QCheckBox>("playApiSwitch")->click();
  control<QCheckBox>("playApiSwitch")->click();
  showTab(1);
  EXPECT_TRUE(shown("appStoreTab", "ascBundleMissing"));
  choose("ascKeyRow", "pickFile", ascKeyFile("ABCD123456"));
  control<QLineEdit>("ascIssuerId")->setText(QString::fromLatin1(kIssuer.data(), kIssuer.size()));
  // The key and the issuer are in order here, so the missing bundle id alone keeps the button off.
  EXPECT_FALSE(button("ascTestRow", "testButton")->isEnabled());
  saveAndClose();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->androidMode, AndroidUploadMode::supply);
  // Choosing the App Store key turned that upload on, although its test could not run. Setting up
  // is possible before the id is known.
  EXPECT_EQ(result->iosMode, IosUploadMode::altool);
}

TEST_F(StoreSetupDialogTest, CancelWritesNothing) {
  const Project before = storedProject();
  openThroughConfig(0);
  choose("playKeyRow", "pickFile", serviceAccountFile("play.json"));
  showTab(2);
  control<QLineEdit>("msClientSecret")->setText(QStringLiteral("geheim"));
  control<QCheckBox>("msSubmitSwitch")->click();
  showTab(3);
  auto* mode = control<QComboBox>("macosMode");
  mode->setCurrentIndex(mode->findData(static_cast<int>(MacosUploadMode::webhook)));
  button("macosTab", "macGenerateSecret")->click();
  // Showing the dialog may already have called the security tool to read. The count is therefore
  // taken just before the cancel and compared, not expected to be zero.
  const size_t calls = tools.calls("security").size();
  control<QPushButton>("cancelButton")->click();
  ASSERT_TRUE(waitUntil([&] { return closed; }));
  // A write started by the cancel would be finished after this, so the checks below would see it.
  ASSERT_TRUE(live.settle());
  EXPECT_TRUE(keychain.items().empty());
  EXPECT_EQ(tools.calls("security").size(), calls);
  EXPECT_EQ(storedProject(), before);
}

TEST_F(StoreSetupDialogTest, ARetryAfterAPartialSaveStoresTheRest) {
  const fs::path ascKey = ascKeyFile("ABCD123456");
  const fs::path playKey = serviceAccountFile("play.json");
  openThroughConfig(1);
  // This key is picked before the Play key, which makes it the oldest draft and the first to be
  // pushed out.
  choose("ascKeyRow", "pickFile", ascKey);
  showTab(0);
  choose("playKeyRow", "pickFile", playKey);
  // Other screens' picks push the App Store key's draft out of the backend.
  for (int i = 0; i < 15; ++i) {
    const fs::path other =
        files.write("keys/other" + std::to_string(i) + ".json", readFile(playKey));
    // The picks belong to another project and still count against the same store of drafts. With
    // 17 picks in all, the first is gone while the second, the Play key, is still there to be
    // saved.
    ASSERT_EQ(
        live.request("POST", "/projects/other/store-secrets/inspect",
                     Json{{"secret", "play-service-account"}, {"path", other.string()}}.dump())
            .status,
        200);
  }

  // save() and not saveAndClose(), because the dialog has to stay open with its error.
  save();
  ASSERT_TRUE(waitUntil([&] { return control("saveError") != nullptr; }));
  EXPECT_THAT(shownTexts(),
              HasSubstr("App-Store-Connect-Schlüssel ließ sich nicht speichern: Der gewählte Wert "
                        "ist nicht mehr da – bitte erneut wählen."));
  EXPECT_TRUE(control<QPushButton>("saveButton")->isEnabled());
  EXPECT_TRUE(control<QPushButton>("cancelButton")->isEnabled());
  // One secret that fails must not hold back the others: the Play key was stored in the same save.
  EXPECT_EQ(stored(StoreSecret::playServiceAccount), readFile(playKey));
  // The keychain's status now shows what it took.
  EXPECT_TRUE(waitUntil([&] {
    return text("playKeyRow", "secretStatus").toStdString() ==
           "Im Schlüsselbund: " + std::string(kEmail);
  }));

  showTab(1);
  // Only the lost key is chosen again. The Play key is already in the keychain and must come
  // through the second save unchanged.
  choose("ascKeyRow", "pickFile", ascKey);
  saveAndClose();
  EXPECT_EQ(stored(StoreSecret::playServiceAccount), readFile(playKey));
  ASSERT_TRUE(stored(StoreSecret::ascPrivateKey).has_value());
  EXPECT_EQ(storedProject().uploadConfig.iosMode, IosUploadMode::altool);
}

TEST_F(StoreSetupDialogTest, AFailedSaveLeavesTheDialogUsableWithItsError) {
  // The refusal is set up before the dialog opens, so the first save meets it.
  keychain.failWrites("security: Schreiben abgelehnt", 1);
  openThroughConfig(2);
  control<QLineEdit>("msClientSecret")->setText(QStringLiteral("geheim-4711"));
  save();
  ASSERT_TRUE(waitUntil([&] { return control("saveError") != nullptr; }));
  EXPECT_THAT(shownTexts(), HasSubstr("Partner-Center-Schlüssel ließ sich nicht speichern: "));
  // The message names the secret's kind and must not quote its value.
  EXPECT_THAT(shownTexts(), Not(HasSubstr("geheim-4711")));
  EXPECT_TRUE(control<QPushButton>("saveButton")->isEnabled());

  // Without a backend the request fails outright: not stuck either.
  live.stop();
  save();
  // An enabled button means the failed request has been dealt with. The error is still shown, and
  // the dialog has not closed.
  ASSERT_TRUE(waitUntil([&] { return control<QPushButton>("saveButton")->isEnabled(); }, 15000));
  EXPECT_TRUE(control("saveError") != nullptr);
  EXPECT_TRUE(control<QPushButton>("cancelButton")->isEnabled());
  EXPECT_FALSE(closed);
  // The backend is needed once more, for the settling in TearDown().
  live.restart();
  ASSERT_TRUE(QCoro::waitFor(live.transport().waitForEvents(10s)));
}

TEST_F(StoreSetupDialogTest, SnapshotsOfEveryTab) {
  // A mode is set for each of the four tabs, so the pictures show them with their upload switched
  // on.
  UploadConfig config;
  config.androidMode = AndroidUploadMode::api;
  config.iosMode = IosUploadMode::altool;
  config.windowsMode = WindowsUploadMode::partnerCenter;
  config.macosMode = MacosUploadMode::github;
  config.githubRepo = "beispiel/app";
  config.sparkle = true;
  const char* names[] = {"google_play", "app_store", "microsoft_store", "macos"};
  // The icons come from the shipped font.
  loadFonts();
  inEachScheme([&](const QString& suffix) {
    // The dialog is made here and not with openDirect(), which uses the light theme throughout,
    // while this one has to follow the scheme being drawn.
    dialog = new StoreSetupDialog(state, themeOfApplication(), project, config, 0, {}, &window);
    openForResult(dialog.data(), std::function<void(int)>());
    ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
    live.settle();
    for (int tab = 0; tab < 4; ++tab) {
      showTab(tab);
      saveSnapshot(*dialog,
                   QStringLiteral("store_setup_%1_%2").arg(QLatin1String(names[tab]), suffix));
    }
    button("updateKeySection", "generateKey")->click();
    live.settle();
    spinFor(50);
    // The section gets a picture of its own after a key was generated, since the pictures of the
    // tabs were taken before that.
    saveSnapshot(*control("updateKeySection"),
                 QStringLiteral("store_setup_update_key_%1").arg(suffix));
    dialog->reject();
    // The old dialog must be gone before the next scheme starts, or two of them would sit below
    // the same window.
    ASSERT_TRUE(waitUntil([&] { return dialog.isNull(); }));
  });
}

}  // namespace
}  // namespace anvilo::test
