/*
 * Checks the list of secrets, key files and certificates that a project needs for its builds and
 * uploads, each with a state of ok, missing or unknown. Tests set the fixture's project, fake
 * keychain, token source and files, then call check, which builds a checker over these seams and
 * runs it to its end. Entries are mostly compared whole, German texts and order included, so a
 * reworded detail or a moved entry fails here. A derived fixture prepares the iOS certificate
 * cases, and the last test takes its checker from a running backend instead.
 */
#include "services/secret_requirements.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/backend_fixture.h"
#include "support/async.h"
#include "support/environment.h"
#include "support/fake_tools.h"
#include "support/temp_dir.h"

namespace anvilo {

// GoogleTest finds this by argument-dependent lookup, so it must stand in the namespace of
// SecretRequirement and not in the unnamed one below. With it, a failed comparison shows readable
// JSON.
static void PrintTo(const SecretRequirement& requirement, std::ostream* out) {
  *out << requirement.toJson().dump();
}

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using test::FakeTools;
using test::ScopedEnv;
using test::TempDir;
using Requirements = std::vector<SecretRequirement>;

// Common end of the texts for a missing certificate. It starts with a blank because it follows
// either "Kein Distribution-Zertifikat" or a team's id directly.
constexpr std::string_view kFixHint =
    " im Schlüsselbund. In Xcode unter Settings → Accounts → Manage Certificates anlegen oder das "
    ".p12 importieren.";

// The expected entry for one store secret. The channel is used only when the secret is missing:
// false with "Google Play API" gives "Für den Upload per Google Play API.", while a stored secret
// has a fixed text and needs no channel.
SecretRequirement storeEntry(StoreSecret secret, bool ok, const std::string& channel = "") {
  return SecretRequirement{
      .kind = RequirementKind::storeSecret,
      .title = std::string(label(secret)),
      .detail = ok ? "Im Schlüsselbund." : "Für den Upload per " + channel + ".",
      .status = ok ? RequirementStatus::ok : RequirementStatus::missing,
      .storeSecret = secret,
  };
}

// A project folder and a home folder of the test's, a fake "security" and
// the seams the checker reads.
class SecretRequirementsTest : public ::testing::Test {
 protected:
  // HOME leads to a temporary folder, so paths with "~" and the search for key files meet only
  // what a test wrote. The fake "security" fails until a test gives it a listing, which stands for
  // a machine where identities cannot be read.
  SecretRequirementsTest() {
    env.set("HOME", home.path().c_str());
    project.id = "app";
    project.path = folder.path().string();
    security("exit 1");
  }

  // The fake identity listing: the script's body.
  void security(const std::string& body) { securityProgram = tools.add("security", body).string(); }

  // Builds a new checker for each call, so changes to the fixture's fields between two calls take
  // effect. The path of the "security" program is passed at construction, so a test has to replace
  // the program before calling this.
  Requirements check(const std::vector<OmittedValue>& omitted = {}) {
    SecretRequirementsChecker checker(
        [this](std::string projectId) -> asio::awaitable<std::set<StoreSecret>> {
          askedFor.push_back(projectId);
          // Thrown inside the coroutine, the error surfaces where the checker awaits the result,
          // as a locked keychain's would.
          if (keychainFails) throw std::runtime_error("Schlüsselbund gesperrt");
          co_return stored;
        },
        [this]() -> asio::awaitable<TokenSource> { co_return tokenSource; }, securityProgram);
    return test::runAsync([&](auto) { return checker.check(project, omitted); });
  }

  // The Android signing entry alone, from a project whose Gradle file reads
  // key.properties.
  SecretRequirement androidEntry(const std::string& properties) {
    // Without this mention of key.properties in the Gradle file there would be no signing entry at
    // all.
    folder.write("android/app/build.gradle", "def p = rootProject.file('key.properties')\n");
    folder.write("android/key.properties", properties);
    std::optional<SecretRequirement> entry = androidSigningRequirement(project);
    EXPECT_TRUE(entry.has_value());
    // After a failed expectation the test goes on with an empty entry instead of reading an empty
    // optional.
    return entry.value_or(SecretRequirement{});
  }

  TempDir home;
  TempDir folder;
  FakeTools tools;
  ScopedEnv env;
  // Path handed to the checker as the "security" program; a test may also point it at something
  // that does not exist.
  std::string securityProgram;
  Project project;
  // What the fake keychain reports as stored, whatever the project.
  std::set<StoreSecret> stored;
  bool keychainFails = false;
  TokenSource tokenSource = TokenSource::none;
  // Project ids in the order the keychain was asked for them. They add up over several calls of
  // check.
  std::vector<std::string> askedFor;
};

// A Gradle file that does not read key.properties asks for nothing. The keychain is still
// consulted once, with the project's id, but the identity listing is not started.
TEST_F(SecretRequirementsTest, APlainProjectNeedsNothing) {
  folder.write("android/app/build.gradle", "android { }\n");
  EXPECT_EQ(check(), Requirements{});
  EXPECT_EQ(askedFor, std::vector<std::string>{"app"});
  EXPECT_TRUE(tools.calls("security").empty());
}

// One expected entry is updated while the token source goes from none to environment to keychain.
// Both places count as ok, and only the text tells them apart.
TEST_F(SecretRequirementsTest, CodemagicTokenWhenLinked) {
  project.codemagic = CodemagicLink{.appId = "cm-1"};
  SecretRequirement expected{.kind = RequirementKind::codemagicToken,
                             .title = "Codemagic-API-Token",
                             .detail =
                                 "Für Builds und Status aus Codemagic. Steht in Codemagic "
                                 "unter Account settings → API token.",
                             .status = RequirementStatus::missing};
  EXPECT_EQ(check(), Requirements{expected});

  tokenSource = TokenSource::environment;
  expected.status = RequirementStatus::ok;
  expected.detail = "Hinterlegt (Umgebungsvariable CM_API_TOKEN).";
  EXPECT_EQ(check(), Requirements{expected});
  tokenSource = TokenSource::keychain;
  expected.detail = "Hinterlegt (macOS-Schlüsselbund).";
  EXPECT_EQ(check(), Requirements{expected});
}

TEST_F(SecretRequirementsTest, StoreSecretsOfTheUploadModes) {
  struct Case {
    const char* name;
    UploadConfig upload;
    std::set<StoreSecret> stored;
    Requirements expected;
  };
  // The expected order is fixed: Play account, Microsoft secret, artifact token, bucket account,
  // Sparkle key. A bucket name of blanks counts as no bucket. Sparkle adds its key for artifact,
  // webhook and GitHub uploads but not for the Mac App Store, which distributes updates itself.
  // The altool case has one entry only, because the project folder has no "ios" directory and so
  // no certificate is asked for.
  const std::vector<Case> cases{
      {"all at once",
       {.androidMode = AndroidUploadMode::api,
        .windowsMode = WindowsUploadMode::partnerCenter,
        .macosMode = MacosUploadMode::artifact,
        .sparkle = true,
        .artifactBucket = "builds"},
       {StoreSecret::msClientSecret, StoreSecret::sparkleKey},
       {storeEntry(StoreSecret::playServiceAccount, false, "Google Play API"),
        storeEntry(StoreSecret::msClientSecret, true),
        storeEntry(StoreSecret::artifactToken, false, "Ostrikon Artifact"),
        storeEntry(StoreSecret::artifactBucketAccount, false, "Ostrikon Artifact"),
        storeEntry(StoreSecret::sparkleKey, true)}},
      {"artifact without bucket",
       {.macosMode = MacosUploadMode::artifact, .artifactBucket = "  "},
       {},
       {storeEntry(StoreSecret::artifactToken, false, "Ostrikon Artifact")}},
      {"webhook with Sparkle",
       {.macosMode = MacosUploadMode::webhook, .sparkle = true},
       {StoreSecret::webhookSecret},
       {storeEntry(StoreSecret::webhookSecret, true),
        storeEntry(StoreSecret::sparkleKey, false, "Sparkle-Updates")}},
      {"github with Sparkle",
       {.macosMode = MacosUploadMode::github, .sparkle = true},
       {},
       {storeEntry(StoreSecret::sparkleKey, false, "Sparkle-Updates")}},
      {"github without Sparkle", {.macosMode = MacosUploadMode::github}, {}, {}},
      {"Mac App Store with Sparkle",
       {.macosMode = MacosUploadMode::appStore, .sparkle = true},
       {},
       {}},
      {"altool with the key in the keychain",
       {.iosMode = IosUploadMode::altool},
       {StoreSecret::ascPrivateKey},
       {storeEntry(StoreSecret::ascPrivateKey, true)}},
      {"lanes need no secret",
       {.iosMode = IosUploadMode::lane, .androidMode = AndroidUploadMode::lane},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the whole configuration, so no upload mode carries over from the case before.
    project.uploadConfig = c.upload;
    stored = c.stored;
    EXPECT_EQ(check(), c.expected);
  }
}

// An unreadable keychain must not turn into a list of missing secrets, since nothing is known
// about them; the exception passes through check unchanged.
TEST_F(SecretRequirementsTest, KeychainFailureReachesTheCaller) {
  project.uploadConfig.androidMode = AndroidUploadMode::api;
  keychainFails = true;
  EXPECT_THROW(check(), std::runtime_error);
}

TEST_F(SecretRequirementsTest, ServiceAccountFileOfFastlaneSupply) {
  project.uploadConfig.androidMode = AndroidUploadMode::supply;
  SecretRequirement entry{.kind = RequirementKind::keyFile,
                          .title = "Service-Account-JSON für fastlane supply",
                          .detail = "Kein Pfad hinterlegt.",
                          .status = RequirementStatus::missing};
  // An empty path and one of blanks both count as not set, and the entry then has no path.
  for (const char* blank : {"", "   "}) {
    project.uploadConfig.playJsonKeyPath = blank;
    EXPECT_EQ(check(), Requirements{entry});
  }
  // The blanks around the path are trimmed, but the "~" stays in the entry's path as well as in
  // its text. The keystore entries further down differ: their path is the resolved one.
  project.uploadConfig.playJsonKeyPath = " ~/keys/play.json ";
  entry.path = "~/keys/play.json";
  entry.detail = "Datei nicht gefunden: ~/keys/play.json";
  EXPECT_EQ(check(), Requirements{entry});

  // Creates the file under the HOME of the fixture, which is where "~" leads. Only state and text
  // change.
  home.write("keys/play.json", "{}");
  entry.status = RequirementStatus::ok;
  entry.detail = "~/keys/play.json";
  EXPECT_EQ(check(), Requirements{entry});
}

// A key counts as present when it is in the keychain or lies as a file in one of the searched
// folders. As long as the key id is unset, the text shows "<KEY-ID>" in the file name; " KEY123 "
// is trimmed and gives AuthKey_KEY123.p8.
TEST_F(SecretRequirementsTest, AppStoreConnectKeyAsAFile) {
  project.uploadConfig.iosMode = IosUploadMode::altool;
  SecretRequirement entry{.kind = RequirementKind::storeSecret,
                          .title = "App-Store-Connect-Schlüssel",
                          .detail =
                              "Weder im Schlüsselbund noch unter "
                              "~/.appstoreconnect/private_keys/AuthKey_<KEY-ID>.p8.",
                          .status = RequirementStatus::missing,
                          .storeSecret = StoreSecret::ascPrivateKey};
  EXPECT_EQ(check(), Requirements{entry});

  project.uploadConfig.ascApiKeyId = " KEY123 ";
  entry.detail =
      "Weder im Schlüsselbund noch unter ~/.appstoreconnect/private_keys/AuthKey_KEY123.p8.";
  EXPECT_EQ(check(), Requirements{entry});

  // The folders are searched in their order; the first hit counts.
  home.write("private_keys/AuthKey_KEY123.p8", "k");
  entry.status = RequirementStatus::ok;
  entry.detail = "Als Datei vorhanden: ~/private_keys/AuthKey_KEY123.p8";
  EXPECT_EQ(check(), Requirements{entry});
  // The files are added from the last searched folder to the first and the older ones stay, so
  // each new file has to displace the previous hit.
  home.write(".private_keys/AuthKey_KEY123.p8", "k");
  entry.detail = "Als Datei vorhanden: ~/.private_keys/AuthKey_KEY123.p8";
  EXPECT_EQ(check(), Requirements{entry});
  home.write(".appstoreconnect/private_keys/AuthKey_KEY123.p8", "k");
  entry.detail = "Als Datei vorhanden: ~/.appstoreconnect/private_keys/AuthKey_KEY123.p8";
  EXPECT_EQ(check(), Requirements{entry});
}

TEST_F(SecretRequirementsTest, AndroidSigningOnlyWhenGradleReadsKeyProperties) {
  // First without a Gradle file, then with one that does not mention key.properties: neither gives
  // an entry.
  EXPECT_EQ(androidSigningRequirement(project), std::nullopt);
  folder.write("android/app/build.gradle", "android { }\n");
  EXPECT_EQ(androidSigningRequirement(project), std::nullopt);
  // The Kotlin script comes first, even when only the other file mentions it.
  folder.write("android/app/build.gradle", "file('key.properties')\n");
  folder.write("android/app/build.gradle.kts", "android { }\n");
  EXPECT_EQ(androidSigningRequirement(project), std::nullopt);
  folder.write("android/app/build.gradle.kts", "rootProject.file(\"key.properties\")\n");

  // The entry carries the full path of the properties file even while that file is missing, and
  // keeps it when the file has no usable storeFile.
  const std::string properties = (folder / "android/key.properties").string();
  EXPECT_EQ(androidSigningRequirement(project),
            (SecretRequirement{.kind = RequirementKind::androidSigning,
                               .title = "Android-Keystore",
                               .detail = "android/key.properties fehlt. Sie enthält Keystore-Pfad "
                                         "und Passwörter und ist deshalb nicht im Repo.",
                               .status = RequirementStatus::missing,
                               .path = properties}));
  // A storeFile that appears only in a comment line does not count as set.
  folder.write("android/key.properties", "storePassword=x\n# storeFile is missing\n");
  EXPECT_EQ(androidSigningRequirement(project),
            (SecretRequirement{.kind = RequirementKind::androidSigning,
                               .title = "Android-Keystore",
                               .detail = "android/key.properties enthält kein storeFile.",
                               .status = RequirementStatus::missing,
                               .path = properties}));
}

TEST_F(SecretRequirementsTest, KeystorePathResolution) {
  struct Case {
    std::string properties;
    fs::path keystore;  // resolved
    std::string shown;
  };
  const fs::path android = folder / "android";
  // Relative paths start at the app module's folder: "../upload.jks" is resolved from android/app
  // to android/upload.jks, and "release/b.jks" to android/app/release/b.jks. Blanks and a carriage
  // return around key and value are dropped, and of two storeFile lines the last one wins.
  const std::vector<Case> cases{
      {"storeFile=../upload.jks\n", android / "upload.jks", (android / "upload.jks").string()},
      {"storeFile=~/keys/a.jks\n", home / "keys/a.jks", "~/keys/a.jks"},
      {"  storeFile = release/b.jks  \r\n", android / "app/release/b.jks",
       (android / "app/release/b.jks").string()},
      {"storeFile=first.jks\nkeyAlias=x\nstoreFile=/abs/second.jks\n", "/abs/second.jks",
       "/abs/second.jks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.properties);
    SecretRequirement entry = androidEntry(c.properties);
    // None of these keystores exists, so the text and the path show how each value was resolved.
    EXPECT_EQ(entry.status, RequirementStatus::missing);
    EXPECT_EQ(entry.detail, "Keystore nicht gefunden: " + c.shown);
    EXPECT_EQ(entry.path, c.keystore.string());
  }
  // With the keystore in place the text keeps the short form with "~", while the path is the
  // resolved one.
  home.write("keys/a.jks", "k");
  SecretRequirement entry = androidEntry("storeFile=~/keys/a.jks\n");
  EXPECT_EQ(entry, (SecretRequirement{.kind = RequirementKind::androidSigning,
                                      .title = "Android-Keystore",
                                      .detail = "~/keys/a.jks",
                                      .status = RequirementStatus::ok,
                                      .path = (home / "keys/a.jks").string()}));
}

// Starts from a project with an "ios" folder, altool uploads and the App Store Connect key already
// stored. check then returns two entries, the key and the certificate, unless a test removes one
// of the reasons.
class IosSigningTest : public SecretRequirementsTest {
 protected:
  IosSigningTest() {
    fs::create_directories(folder / "ios");
    project.uploadConfig.iosMode = IosUploadMode::altool;
    stored = {StoreSecret::ascPrivateKey};
  }
  // Writes the Xcode project file anew with the given line inside it. An empty line gives a
  // project without a team.
  void team(const std::string& line) {
    folder.write("ios/Runner.xcodeproj/project.pbxproj",
                 "/* Begin XCBuildConfiguration section */\n\t\t\t\t" + line + "\n");
  }
  // The iOS entry: the last one, after the App Store Connect key.
  SecretRequirement iosEntry() {
    Requirements all = check();
    // A different count would mean that the last entry need not be the certificate; the fallback
    // below avoids reading from an empty list.
    EXPECT_EQ(all.size(), 2u);
    return all.empty() ? SecretRequirement{} : all.back();
  }
};

// Body of the fake "security" script, printing a listing like that of find-identity. The
// development identity must not count. The first distribution identity belongs to another team
// than the third line's, so choosing by team and choosing by position give different results. Both
// the "Apple" and the "iPhone" prefix are covered.
constexpr const char* kIdentities =
    "echo '  1) 0123456789ABCDEF \"Apple Development: Dev (DEVTEAM001)\"'\n"
    "echo '  2) 1123456789ABCDEF \"Apple Distribution: Acme GmbH (OTHERTEAM9)\"'\n"
    "echo '  3) 2123456789ABCDEF \"iPhone Distribution: Acme GmbH (TEAM123456)\"'\n"
    "echo '     3 valid identities found'\n";

TEST_F(IosSigningTest, NoEntryWithoutIosFolderOrIosBuilds) {
  // The folder is still empty here, which fs::remove requires. The one entry left is the App Store
  // Connect key.
  fs::remove(folder / "ios");
  EXPECT_EQ(check().size(), 1u);
  fs::create_directories(folder / "ios");
  // With uploads off, the "ios" folder alone is no reason for a certificate, and neither is a
  // preset for another platform.
  project.uploadConfig.iosMode = IosUploadMode::none;
  EXPECT_EQ(check(), Requirements{});
  project.presets = {BuildPreset{.id = "web", .platform = BuildPlatform::web}};
  EXPECT_EQ(check(), Requirements{});
  // Must come before the iOS preset is added, because the check after it does list the identities.
  EXPECT_TRUE(tools.calls("security").empty());
  project.presets.push_back(BuildPreset{.id = "ios", .platform = BuildPlatform::ios});
  // The single entry is now the certificate: building for iOS is reason enough, even without an
  // upload.
  EXPECT_EQ(check().size(), 1u);
}

// A listing that fails says nothing about the certificates, so the state is unknown and not
// missing. The program exiting with 1 and the program not existing are treated alike.
TEST_F(IosSigningTest, UnknownWhenTheIdentitiesCannotBeListed) {
  const SecretRequirement unknown{.kind = RequirementKind::iosSigning,
                                  .title = "iOS-Distribution-Zertifikat",
                                  .detail = "Lässt sich nur unter macOS prüfen.",
                                  .status = RequirementStatus::unknown};
  EXPECT_EQ(iosEntry(), unknown);
  // Exactly one call per check, with these arguments.
  EXPECT_EQ(tools.calls("security"),
            (std::vector<std::vector<std::string>>{{"find-identity", "-v", "-p", "codesigning"}}));
  securityProgram = (folder / "no-such-program").string();
  EXPECT_EQ(iosEntry(), unknown);
}

TEST_F(IosSigningTest, DistributionCertificateOfTheProjectsTeam) {
  security(kIdentities);
  struct Case {
    std::string pbxproj;  // the team line, or empty for none
    RequirementStatus status;
    std::string detail;
  };
  // The team may be written with or without quotes. "short" is not accepted as a team id, so it
  // leads to the same result as no team: the first distribution identity of the listing.
  const std::vector<Case> cases{
      {"DEVELOPMENT_TEAM = TEAM123456;", RequirementStatus::ok,
       "iPhone Distribution: Acme GmbH (TEAM123456)"},
      {"DEVELOPMENT_TEAM = \"TEAM123456\";", RequirementStatus::ok,
       "iPhone Distribution: Acme GmbH (TEAM123456)"},
      // A certificate of another team does not count, and the entry names the
      // project's team.
      {"DEVELOPMENT_TEAM = NOCERT0001;", RequirementStatus::missing,
       "Kein Distribution-Zertifikat für Team NOCERT0001" + std::string(kFixHint)},
      // Without a team the first distribution identity counts.
      {"", RequirementStatus::ok, "Apple Distribution: Acme GmbH (OTHERTEAM9)"},
      {"DEVELOPMENT_TEAM = short;", RequirementStatus::ok,
       "Apple Distribution: Acme GmbH (OTHERTEAM9)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pbxproj);
    // Overwrites the project file of the previous case, so only one team line is ever present.
    team(c.pbxproj);
    const SecretRequirement entry = iosEntry();
    EXPECT_EQ(entry.kind, RequirementKind::iosSigning);
    EXPECT_EQ(entry.title, "iOS-Distribution-Zertifikat");
    EXPECT_EQ(entry.status, c.status);
    EXPECT_EQ(entry.detail, c.detail);
  }
}

// The listing succeeds but holds only a development identity, so the state is known. No Xcode
// project file exists here, so the text names no team.
TEST_F(IosSigningTest, NoDistributionIdentityAtAll) {
  security(
      "echo '  1) 0123 \"Apple Development: Dev (DEVTEAM001)\"'\necho '     1 valid identities "
      "found'");
  EXPECT_EQ(iosEntry().detail, "Kein Distribution-Zertifikat" + std::string(kFixHint));
}

// Without a project file there is no team. An empty value is skipped, and the first usable one
// counts: AB12CD34EF, not the later ZZZZZZZZZZ.
TEST(DevelopmentTeamTest, FirstTeamOfTheXcodeProject) {
  TempDir folder;
  EXPECT_EQ(SecretRequirementsChecker::developmentTeam(folder.path()), std::nullopt);
  folder.write("ios/Runner.xcodeproj/project.pbxproj",
               "DEVELOPMENT_TEAM = \"\";\nDEVELOPMENT_TEAM = AB12CD34EF;\nDEVELOPMENT_TEAM = "
               "ZZZZZZZZZZ;\n");
  EXPECT_EQ(SecretRequirementsChecker::developmentTeam(folder.path()), "AB12CD34EF");
}

TEST_F(SecretRequirementsTest, OmittedValuesThatTheProjectStillAddresses) {
  // A value of blanks counts as still missing, just like the empty TOKEN below; SENTRY_DSN has
  // been filled in again and is therefore ok.
  project.defaultEnv.set("API_KEY", " ");
  project.defaultDartDefines.set("SENTRY_DSN", "https://sentry");
  project.presets = {BuildPreset{.id = "prod", .name = "Produktion"}};
  project.presets[0].env.set("TOKEN", "");
  // Two of the five paths lead nowhere, one into a preset "gone" and one to a variable the project
  // does not have, and they yield no entry. The other three keep the order of this list. The text
  // uses the preset's name "Produktion", the path its id "prod".
  const std::vector<OmittedValue> omitted{
      {ProjectSettingsFile::defaultEnvPath("API_KEY")},
      {ProjectSettingsFile::presetEnvPath("gone", "TOKEN")},
      {ProjectSettingsFile::defaultDartDefinesPath("SENTRY_DSN")},
      {ProjectSettingsFile::presetEnvPath("prod", "TOKEN")},
      {ProjectSettingsFile::defaultEnvPath("NOT_THERE")},
  };
  EXPECT_EQ(check(omitted),
            (Requirements{
                {.kind = RequirementKind::omittedValue,
                 .title = "API_KEY",
                 .detail = "Default-Env – beim Export leer gelassen.",
                 .status = RequirementStatus::missing,
                 .omitted = "defaultEnv.API_KEY"},
                {.kind = RequirementKind::omittedValue,
                 .title = "SENTRY_DSN",
                 .detail = "Default-Dart-Defines – beim Export leer gelassen.",
                 .status = RequirementStatus::ok,
                 .omitted = "defaultDartDefines.SENTRY_DSN"},
                {.kind = RequirementKind::omittedValue,
                 .title = "TOKEN",
                 .detail = "Preset „Produktion\" · Env – beim Export leer gelassen.",
                 .status = RequirementStatus::missing,
                 .omitted = "presets.prod.env.TOKEN"},
            }));
}

// Gives the project one reason for each group of entries, so that the order between the groups is
// visible in a single list.
TEST_F(SecretRequirementsTest, EntriesComeInTheirOrder) {
  project.codemagic = CodemagicLink{.appId = "cm-1"};
  project.uploadConfig = {.iosMode = IosUploadMode::altool,
                          .androidMode = AndroidUploadMode::api,
                          .macosMode = MacosUploadMode::github,
                          .sparkle = true};
  stored = {StoreSecret::ascPrivateKey};
  project.defaultEnv.set("KEY", "");
  // The bare mention is enough; the file need not be a valid Gradle script.
  folder.write("android/app/build.gradle", "key.properties");
  fs::create_directories(folder / "ios");
  std::vector<RequirementKind> kinds;
  std::vector<std::optional<StoreSecret>> secrets;
  for (const SecretRequirement& entry : check({{"defaultEnv.KEY"}})) {
    kinds.push_back(entry.kind);
    secrets.push_back(entry.storeSecret);
  }
  EXPECT_EQ(kinds, (std::vector<RequirementKind>{
                       RequirementKind::codemagicToken, RequirementKind::storeSecret,
                       RequirementKind::storeSecret, RequirementKind::storeSecret,
                       RequirementKind::androidSigning, RequirementKind::iosSigning,
                       RequirementKind::omittedValue}));
  // Runs parallel to the kinds above and tells the three store secrets apart: Play account, App
  // Store Connect key, Sparkle key. The other kinds carry no store secret.
  EXPECT_EQ(secrets, (std::vector<std::optional<StoreSecret>>{
                         std::nullopt, StoreSecret::playServiceAccount, StoreSecret::ascPrivateKey,
                         StoreSecret::sparkleKey, std::nullopt, std::nullopt, std::nullopt}));
}

// Keychain hooks that hold the Google Play service account of every project.
class PlayAccountHooks : public StoreUploadHooks {
 public:
  asio::awaitable<std::set<StoreSecret>> storedSecrets(std::string) const override {
    co_return std::set<StoreSecret>{StoreSecret::playServiceAccount};
  }
};

TEST(ContainerSecretRequirementsTest, UsesTheContainersKeychainAndTokenSource) {
  test::BackendFixture fixture;
  BackendOptions options;
  // Hooks and token source have to be set before start, which takes the options over.
  options.state.uploads = std::make_shared<PlayAccountHooks>();
  options.state.codemagicTokenSource = [] { return TokenSource::keychain; };
  fixture.start(std::move(options));
  Project project{.id = "app", .path = (fixture.home / "app").string()};
  project.uploadConfig.androidMode = AndroidUploadMode::api;
  project.codemagic = CodemagicLink{.appId = "cm-1"};

  // The checker is created on the backend's loop and held by a shared pointer, since the coroutine
  // below uses it until the future is ready.
  auto checker = fixture.onLoop([&] {
    return std::make_shared<SecretRequirementsChecker>(
        fixture.backend->state().secretRequirementsChecker());
  });
  std::future<Requirements> result =
      asio::co_spawn(fixture.context, checker->check(project, {}), asio::use_future);
  // Blocks the test's thread until the coroutine has ended, which works because another thread
  // runs the context. An exception from the check would be rethrown here.
  const Requirements requirements = result.get();
  // Drops the last reference on the loop, where the checker was created, and only after its
  // coroutine is done.
  fixture.onLoop([&] { checker.reset(); });
  // Stops the test here on a wrong count, as the next lines index into the list.
  ASSERT_EQ(requirements.size(), 2u);
  EXPECT_EQ(requirements[0].detail, "Hinterlegt (macOS-Schlüsselbund).");
  EXPECT_EQ(requirements[1], storeEntry(StoreSecret::playServiceAccount, true));
}

}  // namespace
}  // namespace anvilo
