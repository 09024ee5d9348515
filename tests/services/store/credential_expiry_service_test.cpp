#include "services/store/credential_expiry_service.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "core/shell_quote.h"
#include "services/store/signing_credentials.h"
#include "support/async.h"
#include "support/environment.h"
#include "support/fake_tools.h"
#include "support/shell_run.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

using test::utcTime;

// ---- Test material made by openssl ----

// A self-signed certificate valid for `days` from now; its PEM text.
std::string makeCertificate(const fs::path& dir, const std::string& name,
                            const std::string& subject, int days) {
  return test::readFile(test::opensslCertificate(dir, name, subject, days));
}

// The end of validity of the one certificate of a PEM text (parsed as the certificate tests check
// against openssl).
TimePoint notAfter(const std::string& pem) {
  const std::vector<CertificateInfo> infos = parsePemCertificates(pem);
  EXPECT_EQ(infos.size(), 1u);
  return infos.empty() ? TimePoint{} : infos.front().notAfter;
}

std::string plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n" +
         body + "</dict>\n</plist>\n";
}

struct Profile {
  std::string name;
  std::string applicationIdentifier;
  std::optional<std::string> team;
  std::string expiration;  // ISO 8601 with Z
  bool development = false;
};

std::string profileXml(const Profile& profile) {
  std::string body =
      "\t<key>Entitlements</key>\n\t<dict>\n"
      "\t\t<key>application-identifier</key>\n\t\t<string>" +
      profile.applicationIdentifier + "</string>\n\t\t<key>get-task-allow</key>\n" +
      (profile.development ? "\t\t<true/>\n" : "\t\t<false/>\n") + "\t</dict>\n";
  body += "\t<key>ExpirationDate</key>\n\t<date>" + profile.expiration + "</date>\n";
  body += "\t<key>Name</key>\n\t<string>" + profile.name + "</string>\n";
  if (profile.development) {
    body +=
        "\t<key>ProvisionedDevices</key>\n\t<array>\n\t\t<string>00008030-0001</string>\n"
        "\t</array>\n";
  }
  if (profile.team) {
    body += "\t<key>TeamIdentifier</key>\n\t<array>\n\t\t<string>" + *profile.team +
            "</string>\n\t</array>\n";
  }
  return plist(body);
}

// Writes the profile as the signed file the keychain tool decodes.
void writeSignedProfile(const fs::path& signerDir, const fs::path& file, const Profile& profile) {
  fs::create_directories(file.parent_path());
  const fs::path xml = signerDir / (file.filename().string() + ".plist");
  test::writeFile(xml, profileXml(profile));
  const test::ShellOutcome signed_ = test::runShell(
      "openssl cms -sign -nodetach -binary -outform DER -in " + shQuote(xml.string()) +
      " -signer " + shQuote((signerDir / "signer.pem").string()) + " -inkey " +
      shQuote((signerDir / "signer.key").string()) + " -out " + shQuote(file.string()));
  ASSERT_EQ(signed_.exitCode, 0) << signed_.output;
}

// ---- Fake tools ----

// The keychain tool as the expiry check uses it: "find-certificate -a -p -c NAME" prints
// "<bin>/keychain/NAME.pem" (exit 44 without it, as for no match), "cms -D -i FILE" unwraps the
// signed file with openssl. Anything else fails with exit 64, so a changed call cannot pass unseen.
constexpr std::string_view kFakeSecurity = R"SH(dir=$(dirname "$0")
if [ "$1" = find-certificate ]; then
  [ $# -eq 5 ] && [ "$2" = -a ] && [ "$3" = -p ] && [ "$4" = -c ] ||
    { echo "unsupported find-certificate call" >&2; exit 64; }
  [ -f "$dir/keychain/$5.pem" ] ||
    { echo "security: SecKeychainSearchCopyNext: The specified item could not be found in the keychain." >&2; exit 44; }
  cat "$dir/keychain/$5.pem"
  exit 0
fi
if [ "$1" = cms ]; then
  [ $# -eq 4 ] && [ "$2" = -D ] && [ "$3" = -i ] || { echo "unsupported cms call" >&2; exit 64; }
  openssl cms -verify -noverify -inform DER -in "$4" 2>/dev/null ||
    { echo "security: failed to decode message" >&2; exit 1; }
  exit 0
fi
echo "unsupported call $1" >&2
exit 64
)SH";

// keytool answering "<bin>/keytool.pem" when the password in the environment variable named after
// -storepass:env is the one in "<bin>/keytool.password"; it writes the password it got to
// "<bin>/keytool.got".
constexpr std::string_view kFakeKeytool = R"SH(dir=$(dirname "$0")
variable=
while [ $# -gt 0 ]; do
  case "$1" in
    -storepass:env) variable=$2; shift ;;
    -storepass|-storepass:file) echo "password on the command line" >&2; exit 64 ;;
  esac
  shift
done
[ -n "$variable" ] || { echo "no -storepass:env" >&2; exit 64; }
eval "got=\${$variable-}"
printf '%s' "$got" > "$dir/keytool.got"
[ "$got" = "$(cat "$dir/keytool.password")" ] ||
  { echo "keytool error: java.io.IOException: keystore password was incorrect" >&2; exit 1; }
cat "$dir/keytool.pem"
)SH";

Project makeProject(const std::string& id, const fs::path& folder) {
  Project project;
  project.id = id;
  project.name = id;
  project.path = folder.string();
  return project;
}

BuildPreset iosPreset() {
  BuildPreset preset;
  preset.id = "ios-release";
  preset.platform = BuildPlatform::ios;
  return preset;
}

std::string pbxproj(const std::string& team, const std::vector<std::string>& identifiers) {
  std::string text = "// !$*UTF8*$!\n{\n\tobjects = {\n";
  for (const std::string& identifier : identifiers) {
    text += "\t\tbuildSettings = {\n";
    if (!team.empty()) text += "\t\t\tDEVELOPMENT_TEAM = " + team + ";\n";
    text += "\t\t\tPRODUCT_BUNDLE_IDENTIFIER = " + identifier + ";\n\t\t};\n";
  }
  if (identifiers.empty() && !team.empty()) text += "\t\t\tDEVELOPMENT_TEAM = " + team + ";\n";
  return text + "\t};\n}\n";
}

std::vector<std::string> names(const std::vector<CredentialExpiry>& entries) {
  std::vector<std::string> out;
  for (const CredentialExpiry& entry : entries) {
    out.push_back(entry.projectId.value_or("") + " " + std::string(wire(entry.kind)) + " " +
                  entry.name);
  }
  return out;
}

// ---- Reading the projects' files ----

TEST(CredentialExpiryParsing, PropertiesLinesCommentsAndSeparators) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    std::string text;
    Map expected;
  };
  const Case cases[] = {
      {"equals and colon, values trimmed",
       "storePassword=geheim\nkeyPassword : auch geheim  \n  keyAlias=  upload\t\n",
       Map{{"storePassword", "geheim"}, {"keyPassword", "auch geheim"}, {"keyAlias", "upload"}}},
      {"every line-break convention", "a=1\r\nb=2\rc=3\nd=4",
       Map{{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}},
      {"comments, blank and odd lines skipped",
       "# storeFile=/alt.jks\n   #a=b\n\n! c=d\nkein Schlüssel\n-x=1\nstoreFile=neu.jks\n",
       Map{{"storeFile", "neu.jks"}}},
      {"dots and word characters in keys, later lines win",
       "org.gradle.jvmargs=-Xmx4g\nkey_1=a\nkey_1=b\n",
       Map{{"org.gradle.jvmargs", "-Xmx4g"}, {"key_1", "b"}}},
      {"the first separator splits, no escapes or continuations",
       "url=https://x.example/a=b\npath=C\\:\\\\keys\\\nnext=1\n",
       Map{{"url", "https://x.example/a=b"}, {"path", "C\\:\\\\keys\\"}, {"next", "1"}}},
      {"empty value", "storePassword=\n", Map{{"storePassword", ""}}},
      {"nothing", "", Map{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CredentialExpiryService::parseProperties(c.text), c.expected);
  }
}

TEST(CredentialExpiryParsing, TeamAndMainBundleIdOfTheXcodeProject) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> team;
    std::optional<std::string> bundleId;
  };
  const Case cases[] = {
      {"app, tests and an extension",
       "DEVELOPMENT_TEAM = AB12CD34EF;\n"
       "PRODUCT_BUNDLE_IDENTIFIER = com.acme.app.RunnerTests;\n"
       "PRODUCT_BUNDLE_IDENTIFIER = \"com.acme.app.share-extension\";\n"
       "PRODUCT_BUNDLE_IDENTIFIER = com.acme.app;\n"
       "PRODUCT_BUNDLE_IDENTIFIER = com.acme.appTests;\n"
       "PRODUCT_BUNDLE_IDENTIFIER = com.acme.app;\n",
       "AB12CD34EF", "com.acme.app"},
      {"quoted team, first of equal length",
       "DEVELOPMENT_TEAM = \"ZZ99ZZ99ZZ\";\nDEVELOPMENT_TEAM = AB12CD34EF;\n"
       "PRODUCT_BUNDLE_IDENTIFIER = de.b.eins;\nPRODUCT_BUNDLE_IDENTIFIER = de.a.eins;\n",
       "ZZ99ZZ99ZZ", "de.b.eins"},
      {"identifiers without a dot or of test targets only",
       "PRODUCT_BUNDLE_IDENTIFIER = runner;\nPRODUCT_BUNDLE_IDENTIFIER = com.acme.UITests;\n"
       "PRODUCT_BUNDLE_IDENTIFIER = com.acme.RunnerTests.x;\n",
       std::nullopt, std::nullopt},
      {"team of the wrong length or case, variables",
       "DEVELOPMENT_TEAM = AB12CD34E;\nDEVELOPMENT_TEAM = ab12cd34ef;\n"
       "DEVELOPMENT_TEAM = \"\";\nPRODUCT_BUNDLE_IDENTIFIER = \"$(BUNDLE_ID)\";\n"
       "PRODUCT_BUNDLE_IDENTIFIER = com.acme.${SUFFIX};\n",
       std::nullopt, std::nullopt},
      {"nothing", "", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CredentialExpiryService::developmentTeam(c.text), c.team);
    EXPECT_EQ(CredentialExpiryService::mainBundleId(c.text), c.bundleId);
  }
}

// ---- The whole check against fake tools ----

class CredentialExpiryCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("HOME", home.path().c_str());
    security = tools.add("security", kFakeSecurity);
    keytool = tools.add("keytool", kFakeKeytool);
  }

  // Certificates the fake keychain answers for a search name.
  void keychainHolds(const std::string& searchName, const std::string& pem) {
    fs::create_directories(tools.binDir() / "keychain");
    test::writeFile(tools.binDir() / "keychain" / (searchName + ".pem"), pem);
  }

  std::vector<CredentialExpiry> check(const std::vector<Project>& projects,
                                      CredentialExpiryService::Readers readers = {}) {
    const CredentialExpiryService service(security.string(), std::move(readers), keytool.string());
    return test::runAsync([&](auto) { return service.check(projects); });
  }

  test::TempDir home;
  test::TempDir work;
  test::TempDir material;
  test::FakeTools tools;
  test::ScopedEnv env;
  fs::path security;
  fs::path keytool;
};

TEST_F(CredentialExpiryCheckTest, EveryProjectInGroupOrderFromKeychainProfilesAndKeystore) {
  OPENSSL_OR_SKIP();
  const fs::path m = material.path();
  const std::string acmeEarly =
      makeCertificate(m, "acme-early", "/CN=Apple Distribution: Acme GmbH (AB12CD34EF)", 100);
  const std::string acmeLate =
      makeCertificate(m, "acme-late", "/CN=Apple Distribution: Acme GmbH (AB12CD34EF)", 300);
  const std::string otherTeam =
      makeCertificate(m, "other", "/CN=Apple Distribution: Andere (ZZ99ZZ99ZZ)", 500);
  keychainHolds("Apple Distribution", acmeEarly + acmeLate + otherTeam);
  const std::string idAcme =
      makeCertificate(m, "id-acme", "/CN=Developer ID Application: Acme GmbH (AB12CD34EF)", 200);
  const std::string idSecond = makeCertificate(
      m, "id-second", "/CN=Developer ID Application: Zweite GmbH (QQ11QQ11QQ)", 900);
  keychainHolds("Developer ID Application", idAcme + idSecond);
  const std::string uploadSoon = makeCertificate(m, "upload-soon", "/CN=Upload", 50);
  const std::string uploadLate = makeCertificate(m, "upload-late", "/CN=Upload alt", 1000);
  test::writeFile(tools.binDir() / "keytool.pem", "Alias name: upload\n" + uploadLate + uploadSoon);
  test::writeFile(tools.binDir() / "keytool.password", "geheim 123");

  makeCertificate(m, "signer", "/CN=Apple iPhone OS Provisioning Profile Signing", 30);
  const fs::path installed = home / "Library/MobileDevice/Provisioning Profiles";
  const fs::path xcode = home / "Library/Developer/Xcode/UserData/Provisioning Profiles";
  writeSignedProfile(m, installed / "wildcard.mobileprovision",
                     {"Acme Wildcard", "AB12CD34EF.*", "AB12CD34EF", "2031-01-01T00:00:00Z"});
  writeSignedProfile(
      m, installed / "dev.mobileprovision",
      {"Acme Dev", "AB12CD34EF.com.acme.app", "AB12CD34EF", "2035-01-01T00:00:00Z", true});
  writeSignedProfile(m, installed / "other.mobileprovision",
                     {"Andere", "ZZ99ZZ99ZZ.com.acme.app", "ZZ99ZZ99ZZ", "2034-01-01T00:00:00Z"});
  test::writeFile(installed / "broken.mobileprovision", "kein signiertes Profil");
  test::writeFile(installed / "notes.txt", "kein Profil");
  writeSignedProfile(
      m, xcode / "exact.mobileprovision",
      {"Acme App Store", "AB12CD34EF.com.acme.app", "AB12CD34EF", "2032-06-01T12:00:00Z"});

  // An iOS upload with the bundle identifier from the project file, and a keystore named relative
  // to "android/app".
  Project first = makeProject("eins", work / "eins");
  first.uploadConfig.iosMode = IosUploadMode::altool;
  work.write("eins/ios/Runner.xcodeproj/project.pbxproj",
             pbxproj("AB12CD34EF", {"com.acme.app.RunnerTests", "com.acme.app.widget",
                                    "com.acme.app", "com.acme.appTests"}));
  work.write("eins/android/key.properties",
             "storePassword=geheim 123\nkeyPassword=geheim 123\nkeyAlias=upload\n"
             "storeFile=../upload.jks\n");
  work.write("eins/android/upload.jks", "keystore");
  // An iOS preset with the bundle identifier set in the project; a Mac app delivered through GitHub
  // with its signing identity.
  Project second = makeProject("zwei", work / "zwei");
  second.presets = {iosPreset()};
  second.bundleId = "  de.beispiel.zwei  ";
  work.write("zwei/ios/Runner.xcodeproj/project.pbxproj", pbxproj("AB12CD34EF", {"x.y"}));
  second.uploadConfig.macosMode = MacosUploadMode::github;
  second.uploadConfig.macSignIdentity = " Developer ID Application: Acme GmbH (AB12CD34EF) ";
  // An "ios" folder without an iOS upload or preset; a webhook delivery with no identity set; a
  // Partner Center secret.
  Project third = makeProject("drei", work / "drei");
  work.write("drei/ios/Podfile", "platform :ios, '13.0'\n");
  third.presets = {BuildPreset{}};
  third.uploadConfig.macosMode = MacosUploadMode::webhook;
  third.uploadConfig.windowsMode = WindowsUploadMode::partnerCenter;
  third.uploadConfig.msClientSecretExpiresAt = utcTime(2027, 5, 6, 7, 8, 9);
  // An identity the keychain does not hold; a secret date without a Windows upload.
  Project fourth = makeProject("vier", work / "vier");
  fourth.uploadConfig.macosMode = MacosUploadMode::artifact;
  fourth.uploadConfig.macSignIdentity = "Developer ID Application: Fehlt (AA00AA00AA)";
  fourth.uploadConfig.msClientSecretExpiresAt = utcTime(2027, 1, 1);
  // A Mac App Store upload needs no Developer ID certificate.
  Project fifth = makeProject("fuenf", work / "fuenf");
  fifth.uploadConfig.macosMode = MacosUploadMode::appStore;

  const std::vector<CredentialExpiry> entries = check({first, second, third, fourth, fifth});
  EXPECT_EQ(names(entries),
            (std::vector<std::string>{
                "eins iosCertificate Apple Distribution: Acme GmbH (AB12CD34EF)",
                "eins provisioningProfile Acme App Store",
                "zwei iosCertificate Apple Distribution: Acme GmbH (AB12CD34EF)",
                "zwei provisioningProfile Acme Wildcard",
                "zwei developerIdCertificate Developer ID Application: Acme GmbH (AB12CD34EF)",
                "drei developerIdCertificate Developer ID Application: Zweite GmbH (QQ11QQ11QQ)",
                "vier developerIdCertificate kein Developer-ID-Zertifikat im Schlüsselbund",
                "eins androidKeystore upload",
                "drei msClientSecret Geheimer Schlüssel der Entra-App",
            }));
  ASSERT_EQ(entries.size(), 9u);
  // The later of two matching certificates; the latest matching profile.
  EXPECT_EQ(entries[0].expiresAt, notAfter(acmeLate));
  EXPECT_EQ(entries[0].detail,
            "In Xcode unter Settings → Accounts → Manage Certificates ein neues "
            "Apple-Distribution-Zertifikat anlegen.");
  EXPECT_EQ(entries[1].expiresAt, utcTime(2032, 6, 1, 12));
  EXPECT_EQ(entries[1].detail,
            "Im Apple Developer Portal unter Profiles neu erzeugen oder in Xcode „Automatically "
            "manage signing\" verwenden.");
  EXPECT_EQ(entries[2].expiresAt, notAfter(acmeLate));
  EXPECT_EQ(entries[3].expiresAt, utcTime(2031, 1, 1));
  EXPECT_EQ(entries[4].expiresAt, notAfter(idAcme));
  EXPECT_EQ(
      entries[4].detail,
      "Im Apple Developer Portal unter Certificates ein neues „Developer ID "
      "Application\"-Zertifikat anlegen (nur der Account Holder) und in den Schlüsselbund des "
      "Build-Macs legen. Schon notarisierte Versionen laufen weiter.");
  EXPECT_EQ(entries[5].expiresAt, notAfter(idSecond));
  EXPECT_EQ(entries[6].expiresAt, std::nullopt);
  // The keystore's earliest certificate.
  EXPECT_EQ(entries[7].expiresAt, notAfter(uploadSoon));
  EXPECT_EQ(entries[7].detail,
            "Mit Play App Signing lässt sich der Upload-Schlüssel in der Play Console unter "
            "Integrität der App zurücksetzen.");
  EXPECT_EQ(entries[8].expiresAt, utcTime(2027, 5, 6, 7, 8, 9));
  EXPECT_EQ(entries[8].detail,
            "Im Azure-Portal unter App-Registrierungen → Zertifikate & Geheimnisse einen neuen "
            "Schlüssel anlegen und in der Store-Einrichtung eintragen.");

  // The keychain was asked twice for distribution certificates, once per installed profile and once
  // for Developer ID certificates, in that order.
  const std::vector<std::vector<std::string>> calls = tools.calls("security");
  ASSERT_EQ(calls.size(), 8u);
  EXPECT_EQ(calls[0],
            (std::vector<std::string>{"find-certificate", "-a", "-p", "-c", "Apple Distribution"}));
  EXPECT_EQ(calls[1], (std::vector<std::string>{"find-certificate", "-a", "-p", "-c",
                                                "iPhone Distribution"}));
  std::set<std::string> decoded;
  for (size_t i = 2; i < 7; ++i) {
    ASSERT_EQ(calls[i].size(), 4u);
    EXPECT_EQ(std::vector<std::string>(calls[i].begin(), calls[i].begin() + 3),
              (std::vector<std::string>{"cms", "-D", "-i"}));
    decoded.insert(calls[i][3]);
  }
  EXPECT_EQ(decoded, (std::set<std::string>{(installed / "wildcard.mobileprovision").string(),
                                            (installed / "dev.mobileprovision").string(),
                                            (installed / "other.mobileprovision").string(),
                                            (installed / "broken.mobileprovision").string(),
                                            (xcode / "exact.mobileprovision").string()}));
  EXPECT_EQ(calls[6][3], (xcode / "exact.mobileprovision").string());
  EXPECT_EQ(calls[7], (std::vector<std::string>{"find-certificate", "-a", "-p", "-c",
                                                "Developer ID Application"}));

  // keytool got the password through the environment only.
  EXPECT_EQ(tools.calls("keytool"),
            (std::vector<std::vector<std::string>>{
                {"-list", "-rfc", "-keystore", (work / "eins/android/upload.jks").string(),
                 "-storepass:env", "AV_KEYSTORE_PASSWORD", "-alias", "upload"}}));
  EXPECT_EQ(test::readFile(tools.binDir() / "keytool.got"), "geheim 123");
}

TEST_F(CredentialExpiryCheckTest, MissingOrFailingSourcesGiveEntriesWithoutDate) {
  work.write("team/ios/Runner.xcodeproj/project.pbxproj", pbxproj("AB12CD34EF", {}));
  // A project file that names neither a team nor an app identifier.
  work.write("bare/ios/Runner.xcodeproj/project.pbxproj", pbxproj("", {"Runner"}));
  work.write("bare/android/key.properties", "storeFile=/upload.jks\nstorePassword=x\n");
  work.write("keystore/android/upload.jks", "keystore");
  work.write("keystore/android/key.properties", "storeFile=../upload.jks\nstorePassword=x\n");
  Project team = makeProject("team", work / "team");
  team.uploadConfig.iosMode = IosUploadMode::lane;
  Project bare = makeProject("bare", work / "bare");
  bare.uploadConfig.iosMode = IosUploadMode::altool;
  bare.uploadConfig.macosMode = MacosUploadMode::webhook;
  Project keystore = makeProject("keystore", work / "keystore");

  struct Case {
    const char* name;
    std::string security;
    std::string keytool;
  };
  const Case cases[] = {
      {"tools missing", (work / "fehlt/security").string(), (work / "fehlt/keytool").string()},
      {"tools failing", tools.add("failing-security", "exit 1").string(),
       tools.add("failing-keytool", "exit 1").string()},
      {"nothing found", security.string(), keytool.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::writeFile(tools.binDir() / "keytool.pem", "");
    test::writeFile(tools.binDir() / "keytool.password", "x");
    const CredentialExpiryService service(c.security, {}, c.keytool);
    const std::vector<CredentialExpiry> entries = test::runAsync([&](auto) {
      return service.check({team, bare, keystore});
    });
    EXPECT_EQ(names(entries),
              (std::vector<std::string>{
                  "team iosCertificate kein Distribution-Zertifikat für Team AB12CD34EF",
                  "bare iosCertificate kein Distribution-Zertifikat",
                  "bare developerIdCertificate kein Developer-ID-Zertifikat im Schlüsselbund",
              }));
    for (const CredentialExpiry& entry : entries) {
      EXPECT_EQ(entry.expiresAt, std::nullopt);
      EXPECT_EQ(entry.level(), ExpiryLevel::unknown);
      const Json json = entry.toJson();
      EXPECT_EQ(json["level"], "unknown");
      EXPECT_FALSE(json.contains("daysLeft"));
    }
  }
}

TEST_F(CredentialExpiryCheckTest, SourcesAreReadOncePerCheckAndOnlyWhenNeeded) {
  std::vector<std::string> reads;
  CredentialExpiryService::Readers readers;
  readers.distributionCertificates = [&reads]() -> asio::awaitable<std::optional<std::string>> {
    reads.push_back("distribution");
    co_return std::nullopt;
  };
  readers.developerIdCertificates = [&reads]() -> asio::awaitable<std::optional<std::string>> {
    reads.push_back("developer id");
    co_return std::nullopt;
  };
  readers.profileFiles = [&reads] {
    reads.push_back("profiles");
    return std::vector<fs::path>{"/a.mobileprovision", "/b.mobileprovision"};
  };
  readers.decodeProfile = [&reads](fs::path path) -> asio::awaitable<std::optional<std::string>> {
    reads.push_back("decode " + path.string());
    co_return std::nullopt;
  };
  readers.keystoreCertificates =
      [&reads](fs::path, std::string,
               std::optional<std::string>) -> asio::awaitable<std::optional<std::string>> {
    reads.push_back("keystore");
    co_return std::nullopt;
  };

  // No project needs the keychain: nothing is read, nothing is answered.
  Project android = makeProject("android", work / "android");
  android.uploadConfig.androidMode = AndroidUploadMode::api;
  work.write("android/ios/.keep", "");
  Project macAppStore = makeProject("mas", work / "mas");
  macAppStore.uploadConfig.macosMode = MacosUploadMode::appStore;
  EXPECT_TRUE(check({android, macAppStore}, readers).empty());
  EXPECT_TRUE(reads.empty());
  EXPECT_TRUE(tools.calls("security").empty());

  // Two iOS and two Developer ID projects: each source once.
  work.write("a/ios/.keep", "");
  work.write("b/ios/.keep", "");
  Project a = makeProject("a", work / "a");
  a.uploadConfig.iosMode = IosUploadMode::lane;
  a.uploadConfig.macosMode = MacosUploadMode::github;
  Project b = makeProject("b", work / "b");
  b.presets = {iosPreset()};
  b.uploadConfig.macosMode = MacosUploadMode::artifact;
  EXPECT_EQ(check({a, b}, readers).size(), 4u);
  EXPECT_EQ(reads,
            (std::vector<std::string>{"distribution", "profiles", "decode /a.mobileprovision",
                                      "decode /b.mobileprovision", "developer id"}));
  // The replaced readers stand in for the tools entirely.
  EXPECT_TRUE(tools.calls("security").empty());
  EXPECT_TRUE(tools.calls("keytool").empty());
}

TEST_F(CredentialExpiryCheckTest, KeystoreEntryFromKeyProperties) {
  OPENSSL_OR_SKIP();
  const std::string named = makeCertificate(material.path(), "named", "/CN=Upload Key", 400);
  const std::string nameless = makeCertificate(material.path(), "nameless", "/O=Ohne Namen", 40);
  const std::string later = makeCertificate(material.path(), "later", "/CN=Später", 4000);

  struct Call {
    std::string keystore;
    std::string password;
    std::optional<std::string> alias;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls;
  std::optional<std::string> answer;
  CredentialExpiryService::Readers readers;
  readers.keystoreCertificates =
      [&calls, &answer](
          fs::path keystore, std::string password,
          std::optional<std::string> alias) -> asio::awaitable<std::optional<std::string>> {
    calls.push_back(Call{keystore.string(), password, alias});
    co_return answer;
  };

  struct Case {
    const char* name;
    std::optional<std::string> properties;
    std::optional<std::string> keystoreFile;  // below the project folder
    std::optional<std::string> answer;
    std::optional<Call> call;  // keystore below the project folder or home ("~")
    std::optional<std::string> entryName;
    std::optional<std::string> expiresPem;
  };
  const Case cases[] = {
      {"no key.properties", std::nullopt, "android/upload.jks", named, std::nullopt, std::nullopt,
       std::nullopt},
      {"no storePassword", "storeFile=../upload.jks\nkeyAlias=upload\n", "android/upload.jks",
       named, std::nullopt, std::nullopt, std::nullopt},
      {"no storeFile", "storePassword=geheim\n", "android/upload.jks", named, std::nullopt,
       std::nullopt, std::nullopt},
      {"no keystore at the path", "storeFile=../fehlt.jks\nstorePassword=geheim\n",
       "android/upload.jks", named, std::nullopt, std::nullopt, std::nullopt},
      {"relative to android/app, with alias",
       "storePassword = geheim\r\nkeyAlias: upload\r\nstoreFile = ../upload.jks\r\n",
       "android/upload.jks", later + named, Call{"android/upload.jks", "geheim", "upload"},
       "upload", named},
      {"in android/app, named by its certificate",
       "storeFile=upload.jks\nstorePassword=pw # kein Kommentar\n", "android/app/upload.jks", named,
       Call{"android/app/upload.jks", "pw # kein Kommentar", std::nullopt}, "Upload Key", named},
      {"below the home folder, named by the file", "storeFile=~/keys/upload.jks\nstorePassword=x\n",
       "~/keys/upload.jks", nameless + later, Call{"~/keys/upload.jks", "x", std::nullopt},
       "upload.jks", nameless},
      {"reader answers none", "storeFile=../upload.jks\nstorePassword=falsch\n",
       "android/upload.jks", std::nullopt, Call{"android/upload.jks", "falsch", std::nullopt},
       std::nullopt, std::nullopt},
      {"reader answers no certificate", "storeFile=../upload.jks\nstorePassword=x\n",
       "android/upload.jks", "Keystore type: PKCS12\n",
       Call{"android/upload.jks", "x", std::nullopt}, std::nullopt, std::nullopt},
  };
  const auto resolve = [&](const std::string& path, const fs::path& folder) {
    if (path.starts_with("~/")) return (home.path() / path.substr(2)).string();
    return (folder / path).string();
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = work / ("p" + std::to_string(index++));
    if (c.properties) {
      fs::create_directories(folder / "android");
      test::writeFile(folder / "android/key.properties", *c.properties);
    }
    if (c.keystoreFile) {
      const fs::path file = resolve(*c.keystoreFile, folder);
      fs::create_directories(file.parent_path());
      test::writeFile(file, "keystore");
    }
    calls.clear();
    answer = c.answer;
    Project project = makeProject("p", folder);
    project.uploadConfig.androidMode = AndroidUploadMode::api;
    const std::vector<CredentialExpiry> entries = check({project}, readers);
    if (c.call) {
      Call expected = *c.call;
      expected.keystore = resolve(expected.keystore, folder);
      EXPECT_EQ(calls, std::vector<Call>{expected});
    } else {
      EXPECT_TRUE(calls.empty());
    }
    if (!c.entryName) {
      EXPECT_TRUE(entries.empty());
      continue;
    }
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].kind, CredentialKind::androidKeystore);
    EXPECT_EQ(entries[0].name, *c.entryName);
    EXPECT_EQ(entries[0].projectId, "p");
    EXPECT_EQ(entries[0].expiresAt, notAfter(*c.expiresPem));
  }
}

TEST_F(CredentialExpiryCheckTest, AFileThatIsThereButCannotBeReadFailsTheCheck) {
  Project project = makeProject("p", work / "p");
  project.uploadConfig.iosMode = IosUploadMode::altool;
  // A folder where key.properties belongs.
  fs::create_directories(work / "p/android/key.properties");
  work.write("p/ios/.keep", "");
  EXPECT_THROW(check({project}), std::system_error);
  fs::remove_all(work / "p/android");
  // An Xcode project file beyond the bound.
  work.write("p/ios/Runner.xcodeproj/project.pbxproj",
             std::string(CredentialExpiryService::kMaxFileBytes + 1, ' '));
  try {
    check({project});
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("project.pbxproj"), std::string::npos);
    EXPECT_NE(std::string(error.what()).find("zu groß"), std::string::npos);
  }
}

// ---- The default readers ----

TEST_F(CredentialExpiryCheckTest, KeychainReadersJoinWhatTheToolFinds) {
  keychainHolds("Apple Distribution", "A\n");
  keychainHolds("iPhone Distribution", "I");
  const std::string program = security.string();
  const auto distribution = [](std::string program) {
    return test::runAsync(
        [&](auto) { return CredentialExpiryService::securityDistributionCertificates(program); });
  };
  const auto developerId = [](std::string program) {
    return test::runAsync(
        [&](auto) { return CredentialExpiryService::securityDeveloperIdCertificates(program); });
  };
  EXPECT_EQ(distribution(program), "A\n\nI\n");
  fs::remove(tools.binDir() / "keychain/Apple Distribution.pem");
  EXPECT_EQ(distribution(program), "I\n");
  fs::remove(tools.binDir() / "keychain/iPhone Distribution.pem");
  // The tool ran but found nothing: empty, not none.
  EXPECT_EQ(distribution(program), "");
  EXPECT_EQ(developerId(program), std::nullopt);
  keychainHolds("Developer ID Application", "D\n");
  EXPECT_EQ(developerId(program), "D\n");
  // Without the tool: none.
  EXPECT_EQ(distribution((work / "security").string()), std::nullopt);
  EXPECT_EQ(developerId((work / "security").string()), std::nullopt);
  EXPECT_EQ(test::runAsync([&](auto) {
              return CredentialExpiryService::securityDecodeProfile((work / "security").string(),
                                                                    work / "x.mobileprovision");
            }),
            std::nullopt);
}

TEST_F(CredentialExpiryCheckTest, ProfileFilesOfBothFoldersWithoutSubfolders) {
  const fs::path installed = home / "Library/MobileDevice/Provisioning Profiles";
  const fs::path xcode = home / "Library/Developer/Xcode/UserData/Provisioning Profiles";
  EXPECT_TRUE(CredentialExpiryService::defaultProfileFiles().empty());
  home.write("Library/MobileDevice/Provisioning Profiles/a.mobileprovision", "a");
  home.write("Library/MobileDevice/Provisioning Profiles/b.mobileprovision", "b");
  home.write("Library/MobileDevice/Provisioning Profiles/c.provisionprofile", "c");
  home.write("Library/MobileDevice/Provisioning Profiles/alt/d.mobileprovision", "d");
  fs::create_directories(installed / "ordner.mobileprovision");
  home.write("Library/Developer/Xcode/UserData/Provisioning Profiles/e.mobileprovision", "e");
  const std::vector<fs::path> files = CredentialExpiryService::defaultProfileFiles();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(std::set<fs::path>(files.begin(), files.begin() + 2),
            (std::set<fs::path>{installed / "a.mobileprovision", installed / "b.mobileprovision"}));
  EXPECT_EQ(files[2], xcode / "e.mobileprovision");
}

TEST_F(CredentialExpiryCheckTest, KeytoolReadsAKeystoreMadeByOpenssl) {
  OPENSSL_OR_SKIP();
  if (test::runShell("keytool -help").exitCode != 0) {
    GTEST_SKIP() << "keytool fehlt auf dieser Maschine (Debian: openjdk-17-jre-headless)";
  }
  const fs::path m = material.path();
  const std::string pem = makeCertificate(m, "upload", "/CN=Upload Schlüssel/O=Acme", 365);
  const fs::path keystore = work / "android/upload.p12";
  fs::create_directories(keystore.parent_path());
  const test::ShellOutcome exported =
      test::runShell("openssl pkcs12 -export -in " + shQuote((m / "upload.pem").string()) +
                     " -inkey " + shQuote((m / "upload.key").string()) + " -name upload -passout " +
                     shQuote("pass:geheim 123") + " -out " + shQuote(keystore.string()));
  ASSERT_EQ(exported.exitCode, 0) << exported.output;

  const auto read = [&](std::string password, std::optional<std::string> alias) {
    return test::runAsync([&](auto) {
      return CredentialExpiryService::keytoolCertificates("keytool", keystore, password, alias);
    });
  };
  const std::optional<std::string> all = read("geheim 123", std::nullopt);
  ASSERT_TRUE(all);
  const std::vector<CertificateInfo> certificates = parsePemCertificates(*all);
  ASSERT_EQ(certificates.size(), 1u);
  EXPECT_EQ(certificates[0].commonName, "Upload Schlüssel");
  EXPECT_EQ(certificates[0].notAfter, notAfter(pem));
  const std::optional<std::string> one = read("geheim 123", "upload");
  ASSERT_TRUE(one);
  EXPECT_EQ(parsePemCertificates(*one), certificates);
  EXPECT_EQ(read("falsch", std::nullopt), std::nullopt);
  EXPECT_EQ(read("geheim 123", "fehlt"), std::nullopt);

  // Through the check with the default reader, keytool found on the search path.
  work.write("android/key.properties", "storeFile=../upload.p12\nstorePassword=geheim 123\n");
  const CredentialExpiryService service(security.string());
  const std::vector<CredentialExpiry> entries =
      test::runAsync([&](auto) { return service.check({makeProject("p", work.path())}); });
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "Upload Schlüssel");
  EXPECT_EQ(entries[0].expiresAt, notAfter(pem));
}

}  // namespace
}  // namespace anvilo
