// The project editor's upload settings against the real backend with the
// fake keychain tool: the rows that follow the keychain and the key files,
// the summaries, the fields' trimming and the buttons.

#include "ui/upload/upload_settings_section.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/client_state.h"
#include "client/settle.h"
#include "support/environment.h"
#include "support/fake_tools.h"
#include "support/live_backend.h"
#include "support/temp_dir.h"
#include "ui/common/snapshot.h"
#include "ui/common/ui_wait.h"
#include "ui/common/visuals.h"
#include "ui/files/file_pickers.h"
#include "ui/projects/project_editor_dialog.h"
#include "ui/theme/theme.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Points the backend at the fake keychain program, so secrets saved by the tests do not go to the
// keychain of the machine they run on.
BackendOptions withKeychain(const FakeKeychain& keychain) {
  BackendOptions options;
  options.state.securityProgram = keychain.program();
  return options;
}

TEST(MacosSummaryTest, NamesTheWayAndShowsAWebhookWithoutItsToken) {
  struct Case {
    const char* name;
    UploadConfig config;
    QString summary;
  };
  // Designated initializers must follow the declaration order of UploadConfig, which is why
  // ascApiKeyId stands before macosMode. Fields not named keep their defaults.
  const std::vector<Case> cases{
      {"app store", {.ascApiKeyId = "K1", .macosMode = MacosUploadMode::appStore}, "Key K1"},
      {"github",
       {.macosMode = MacosUploadMode::github, .githubRepo = "firma/app", .sparkle = true},
       "Developer ID, notarisiert · firma/app · Sparkle an · Key –"},
      {"webhook with a token",
       {.macosMode = MacosUploadMode::webhook,
        .webhookUrl = "https://ci:pw@hooks.example.com/deploy?token=geheim#x"},
       "Developer ID, notarisiert · https://hooks.example.com/deploy · ohne Sparkle · Key –"},
      {"webhook unset",
       {.macosMode = MacosUploadMode::webhook},
       "Developer ID, notarisiert · – · ohne Sparkle · Key –"},
      {"artifact",
       {.macosMode = MacosUploadMode::artifact,
        .artifactServerUrl = "https://artifacts.example.com/api",
        .artifactPackage = "app"},
       "Developer ID, notarisiert · app @ artifacts.example.com · ohne Sparkle · Key –"},
      {"artifact server unparsable",
       {.macosMode = MacosUploadMode::artifact, .artifactServerUrl = "::kaputt"},
       "Developer ID, notarisiert · – @ – · ohne Sparkle · Key –"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UploadSettingsSection::macosSummary(c.config), c.summary);
  }
}

// A test fills in project.uploadConfig first and then calls open(), because the section receives
// the project when it is constructed. What the section reports back is collected in `emitted`.
class UploadSettingsSectionTest : public ::testing::Test {
 protected:
  UploadSettingsSectionTest() {
    // Qt's own file dialog is a widget below the window, so a test can find it and operate it; a
    // native one could not be reached that way.
    setFilePickerOptions(QFileDialog::DontUseNativeDialog);
    // HOME has to point to the temporary folder before the backend is created, so that key files
    // under ~ are looked for there. The client is given the same folder below.
    env.set("HOME", home.path().c_str());
    live = std::make_unique<LiveBackend>(withKeychain(keychain));
    state = std::make_unique<client::ClientState>(live->sharedClient());
    state->setHomeDirectory(home.path().string());
    // Tests rely on the backend reporting keychain changes, so the event connection must stand
    // before a test saves a secret.
    EXPECT_TRUE(settledValue(live->transport().waitForEvents(10s)));
    project.id = "kunde";
    project.name = "Kunden-App";
    project.path = home.path().string();
  }
  ~UploadSettingsSectionTest() override {
    setFilePickerOptions({});
    // The section uses the client state by reference, so the window goes while the state still
    // exists. The backend is settled after that, and the members are then destroyed in reverse
    // order.
    window.reset();
    if (live) live->settle();
  }

  UploadSettingsSection* open() {
    // Opening again destroys the previous window and its section, so pointers from an earlier
    // find() are no longer valid. `emitted` is not cleared.
    window = std::make_unique<QWidget>();
    window->resize(860, 1200);
    auto* layout = new QVBoxLayout(window.get());
    section = new UploadSettingsSection(
        *state, themeOfApplication(), project,
        [this](const UploadConfig& config) { emitted.push_back(config); });
    layout->addWidget(section);
    layout->addStretch(1);
    window->show();
    return section;
  }
  template <typename T = QWidget>
  T* find(const char* name) const {
    return window->findChild<T*>(QString::fromLatin1(name));
  }
  // New rows show in the next turn of the event loop.
  bool shown(const char* name) const {
    spinFor(10);
    QWidget* widget = find(name);
    // A widget that does not exist counts as not shown, so a negative check passes both for a
    // hidden row and for one that was not built.
    return widget && widget->isVisibleTo(window.get());
  }
  // The texts the key line shows.
  QString keyLine() const {
    QStringList texts;
    // Labels inside a hidden parent are left out. The rest are joined, so a comparison with one
    // sentence also fails if a second notice is visible beside it.
    for (QLabel* label : find("ascKeyLine")->findChildren<QLabel*>()) {
      if (!label->text().isEmpty() && !label->parentWidget()->isHidden()) texts << label->text();
    }
    return texts.join(QStringLiteral(" | "));
  }
  void choose(const char* combo, int index) {
    auto* box = find<QComboBox>(combo);
    box->setCurrentIndex(index);
    // Qt sends activated for a choice made by the user and not for setCurrentIndex, so it is
    // emitted by hand to imitate the user.
    emit box->activated(index);
  }
  // Saves past the section, straight through the client's API, and waits for the answer. The
  // section is not told here and has to pick the change up itself.
  void saveSecret(StoreSecret secret) {
    settledValue(
        state->storeSecretsApi().save(project.id, {}, {{secret, SecretInput::ofValue("geheim")}}));
  }

  TempDir home;
  ScopedEnv env;
  FakeTools tools;
  // The keychain is built from `tools` and the backend uses both, so the fakes are declared first
  // and outlive it. The state comes after `live` for the same reason, as it uses the backend's
  // client.
  FakeKeychain keychain{tools};
  std::unique_ptr<LiveBackend> live;
  std::unique_ptr<client::ClientState> state;
  Project project;
  std::unique_ptr<QWidget> window;
  UploadSettingsSection* section = nullptr;
  std::vector<UploadConfig> emitted;
};

// The saved wish for automatic upload stays ticked without an upload way, but the box cannot be
// changed until a way is chosen.
TEST_F(UploadSettingsSectionTest, AutomaticUploadWaitsForAWay) {
  project.uploadConfig.autoUpload = true;
  open();
  auto* automatic = find<QCheckBox>("uploadAutoUpload");
  EXPECT_FALSE(automatic->isEnabled());
  EXPECT_TRUE(automatic->isChecked());
  EXPECT_EQ(find<QLabel>("uploadAutoUploadNote")->text(),
            QStringLiteral("Erst unten einen Upload-Weg wählen."));
  for (const char* panel : {"ascKeyLine", "playAccountLine", "windowsIds", "macosSummary"}) {
    EXPECT_FALSE(shown(panel)) << panel;
  }
  choose("windowsUploadMode", 1);
  EXPECT_TRUE(automatic->isEnabled());
  // One choice must report one change, although choose() both sets the index and emits activated.
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted.back().windowsMode, WindowsUploadMode::partnerCenter);
  EXPECT_EQ(find<QLabel>("windowsIds")->text(), QStringLiteral("Store-ID – · Tenant – · Client –"));
  EXPECT_TRUE(shown("msSecretMissing"));
}

TEST_F(UploadSettingsSectionTest, TheKeyLineFollowsTheKeyIdTheKeychainAndTheKeyFile) {
  project.uploadConfig.iosMode = IosUploadMode::altool;
  open();
  EXPECT_EQ(keyLine(),
            QStringLiteral("Ohne Key-ID lässt sich der private Schlüssel nicht zuordnen."));

  // The blanks around the id are cut before it is reported, so " KEY1 " arrives as "KEY1" and the
  // file name in the notice below is AuthKey_KEY1.p8.
  find<QLineEdit>("ascApiKeyId")->setText(QStringLiteral(" KEY1 "));
  EXPECT_EQ(emitted.back().ascApiKeyId, "KEY1");
  // Whether a key exists is looked up asynchronously, so the notice has to be waited for.
  ASSERT_TRUE(waitUntil([&] { return shown("ascKeyMissing"); }, 10000)) << keyLine().toStdString();
  EXPECT_TRUE(keyLine().startsWith(
      QStringLiteral("Kein AuthKey_KEY1.p8 gefunden – weder im Schlüsselbund noch unter "
                     "~/.appstoreconnect/private_keys/.")))
      << keyLine().toStdString();
  EXPECT_EQ(find<QPushButton>("uploadMissingSetUp")->property("tab"), 1);

  // A key file on disk.
  fs::create_directories(home / ".appstoreconnect/private_keys");
  // The file is written before the id is typed, so the lookup that follows the new id can already
  // find it. A different id keeps the result apart from that of KEY1.
  writeFile(home / ".appstoreconnect/private_keys/AuthKey_KEY2.p8", "key");
  auto* keyId = find<QLineEdit>("ascApiKeyId");
  keyId->setText(QStringLiteral("KEY2"));
  ASSERT_TRUE(waitUntil(
      [&] {
        return keyLine() ==
               QStringLiteral(
                   "Schlüssel gefunden: ~/.appstoreconnect/private_keys/AuthKey_KEY2.p8");
      },
      10000))
      << keyLine().toStdString();

  // The keychain wins over the files, once the backend says it changed.
  keyId->setText(QStringLiteral("KEY1"));
  // Nothing in the section is touched after this, so the new text shows that it reacts to the
  // change in the keychain.
  saveSecret(StoreSecret::ascPrivateKey);
  ASSERT_TRUE(waitUntil(
      [&] { return keyLine() == QStringLiteral("Schlüssel liegt im Schlüsselbund dieses Macs."); },
      10000))
      << keyLine().toStdString();

  // Another way and back keeps the ids.
  find<QLineEdit>("ascApiIssuerId")->setText(QStringLiteral("4d2e8a1c-0000"));
  // Index 2 is the lane way and index 1 goes back to altool. The id fields disappear in between,
  // yet their values must return in the reported configuration.
  choose("iosUploadMode", 2);
  EXPECT_TRUE(shown("iosLane"));
  EXPECT_FALSE(shown("ascApiKeyId"));
  choose("iosUploadMode", 1);
  EXPECT_EQ(emitted.back().ascApiKeyId, "KEY1");
  EXPECT_EQ(emitted.back().ascApiIssuerId, "4d2e8a1c-0000");
  // An emptied field is reported as no value, not as an empty string. The text changes without a
  // wait, and the key still in the keychain does not help without an id.
  keyId->clear();
  EXPECT_EQ(emitted.back().ascApiKeyId, std::nullopt);
  EXPECT_EQ(keyLine(),
            QStringLiteral("Ohne Key-ID lässt sich der private Schlüssel nicht zuordnen."));
}

TEST_F(UploadSettingsSectionTest, AndroidWaysShowTheirAccountFileAndProductionWarning) {
  project.uploadConfig.androidMode = AndroidUploadMode::api;
  project.uploadConfig.playTrack = "production";
  project.uploadConfig.playDraft = true;
  open();
  EXPECT_TRUE(shown("playAccountMissing"));
  EXPECT_FALSE(shown("playProductionWarningApi"));
  // With the api way the production warning depends on the draft box: track production with a
  // draft shows none, and unticking the box brings it up.
  find<QCheckBox>("playDraft")->setChecked(false);
  EXPECT_TRUE(shown("playProductionWarningApi"));
  saveSecret(StoreSecret::playServiceAccount);
  // The notice and the stored line follow the same answer, one after the other.
  ASSERT_TRUE(waitUntil(
      [&] {
        return !shown("playAccountMissing") &&
               find("playAccountLine")->findChild<QLabel*>(QStringLiteral("uploadStoredText"));
      },
      10000));
  EXPECT_EQ(find("playAccountLine")->findChild<QLabel*>(QStringLiteral("uploadStoredText"))->text(),
            QStringLiteral("Service-Account liegt im Schlüsselbund."));

  choose("androidUploadMode", 2);
  find<QCheckBox>("playDraft")->setChecked(true);
  // With supply the warning appears for the production track even though the draft box has just
  // been ticked.
  EXPECT_TRUE(shown("playProductionWarningSupply"));
  auto* help = find<QLabel>("playJsonKeyHelp");
  EXPECT_EQ(help->text(), QStringLiteral("Aus der Play Console → API-Zugriff"));
  find<QLineEdit>("playJsonKeyPath")->setText(QStringLiteral("~/fehlt.json"));
  ASSERT_TRUE(
      waitUntil([&] { return help->text() == QStringLiteral("Datei nicht gefunden"); }, 10000));

  // "Datei …" takes the picked path as it is.
  const fs::path key = home / "play.json";
  writeFile(key, "{}");
  find<QPushButton>("playJsonKeyPick")->click();
  QFileDialog* picker = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (picker = window->findChild<QFileDialog*>()) != nullptr; }));
  EXPECT_EQ(picker->windowTitle(), QStringLiteral("Service-Account-JSON wählen"));
  picker->selectFile(QString::fromStdString(key.string()));
  // accept() is protected in QFileDialog but public in QDialog, hence the cast. The call is
  // virtual, so the file dialog's own version still runs.
  static_cast<QDialog*>(picker)->accept();
  ASSERT_TRUE(waitUntil([&] { return help->text() == QStringLiteral("Datei gefunden"); }, 10000));
  EXPECT_EQ(find<QLineEdit>("playJsonKeyPath")->text(), QString::fromStdString(key.string()));
  EXPECT_EQ(emitted.back().playJsonKeyPath, key.string());
  // The track comes from the project's configuration and has survived the change from api to
  // supply and the edits to the key path.
  EXPECT_EQ(emitted.back().playTrack, "production");

  choose("playTrackSupply", 0);
  EXPECT_EQ(emitted.back().playTrack, "internal");
  EXPECT_FALSE(shown("playProductionWarningSupply"));
}

// Each notice depends on the way and on what is configured: the bucket notice stays away because
// no bucket is named, and changing to the webhook replaces the token notice with that of the
// webhook secret.
TEST_F(UploadSettingsSectionTest, MacosRowsNameWhatTheWayStillLacks) {
  project.uploadConfig.macosMode = MacosUploadMode::artifact;
  project.uploadConfig.artifactPackage = "app";
  project.uploadConfig.sparkle = true;
  open();
  EXPECT_TRUE(shown("macAscMissing"));
  EXPECT_TRUE(shown("macArtifactTokenMissing"));
  EXPECT_FALSE(shown("macBucketMissing")) << "no bucket named";
  EXPECT_TRUE(shown("macSparkleMissing"));
  EXPECT_FALSE(shown("macWebhookMissing"));

  choose("macosUploadMode", 3);
  EXPECT_TRUE(shown("macWebhookMissing"));
  EXPECT_FALSE(shown("macArtifactTokenMissing"));
  saveSecret(StoreSecret::webhookSecret);
  ASSERT_TRUE(waitUntil([&] { return !shown("macWebhookMissing"); }, 10000));
  // The buttons carry the setup tab they belong to: the App Store Connect key leads to tab 1, the
  // Sparkle key to tab 3.
  EXPECT_EQ(find("macAscMissing")->findChild<QPushButton*>()->property("tab"), 1);
  EXPECT_EQ(find("macSparkleMissing")->findChild<QPushButton*>()->property("tab"), 3);
  choose("macosUploadMode", 0);
  EXPECT_FALSE(shown("macosSummary"));
}

TEST_F(UploadSettingsSectionTest, ButtonsOpenTheSetupDialogsAndACancelChangesNothing) {
  project.uploadConfig.iosMode = IosUploadMode::altool;
  project.uploadConfig.ascApiKeyId = "KEY1";
  open();
  EXPECT_EQ(find<QPushButton>("uploadStoreSetup")->text(),
            QStringLiteral("Store-Upload einrichten"));
  EXPECT_EQ(find<QPushButton>("uploadFastlane")->text(), QStringLiteral("fastlane"));
  for (const char* name : {"uploadStoreSetup", "uploadFastlane"}) {
    SCOPED_TRACE(name);
    find<QPushButton>(name)->click();
    spinFor(200);
    // findChildren also returns dialogs that are hidden, so just the visible ones are rejected.
    // They must be closed before the next button is clicked.
    for (QDialog* dialog : window->findChildren<QDialog*>()) {
      if (dialog->isVisible()) dialog->reject();
    }
    spinFor(100);
  }
  EXPECT_TRUE(emitted.empty());
  EXPECT_EQ(section->config(), project.uploadConfig);
}

TEST_F(UploadSettingsSectionTest, TheEditorTakesTheSectionsChanges) {
  auto* editor = showProjectEditor(nullptr, *state, project, {});
  ASSERT_TRUE(editor);
  auto* inEditor = editor->findChild<UploadSettingsSection*>();
  ASSERT_TRUE(inEditor);
  auto* mode = inEditor->findChild<QComboBox*>(QStringLiteral("macosUploadMode"));
  // choose() searches the fixture's window, which does not exist here because open() was not
  // called, so the same two steps are done on the editor's own box.
  mode->setCurrentIndex(2);
  emit mode->activated(2);
  EXPECT_EQ(editor->current().uploadConfig.macosMode, MacosUploadMode::github);
  editor->reject();
}

TEST_F(UploadSettingsSectionTest, Snapshots) {
  ASSERT_TRUE(loadFonts());
  project.uploadConfig.iosMode = IosUploadMode::altool;
  project.uploadConfig.ascApiKeyId = "KEY1";
  project.uploadConfig.androidMode = AndroidUploadMode::api;
  project.uploadConfig.windowsMode = WindowsUploadMode::partnerCenter;
  project.uploadConfig.msStoreId = "9NBLGGH4R315";
  project.uploadConfig.macosMode = MacosUploadMode::webhook;
  project.uploadConfig.webhookUrl = "https://hooks.example.com/deploy?token=geheim";
  // The account is stored before the first section is built, so both schemes start from the same
  // keychain. KEY1 has no key, so its notice belongs in the picture.
  saveSecret(StoreSecret::playServiceAccount);
  inEachScheme([&](const QString& suffix) {
    open();
    // An ASSERT in this lambda leaves just the lambda and so ends this pass, not the test
    // function.
    ASSERT_TRUE(waitUntil([&] { return shown("ascKeyMissing"); }, 10000));
    ASSERT_TRUE(waitUntil([&] { return !shown("playAccountMissing"); }, 10000));
    EXPECT_FALSE(find<QLabel>("macosSummary")->text().contains(QStringLiteral("geheim")));
    spinFor(100);
    saveSnapshot(*section, QStringLiteral("upload_settings_section_") + suffix);
  });
}

}  // namespace
}  // namespace anvilo::test
