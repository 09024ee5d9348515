// The web interface of remote access in a real headless Chromium: the
// backend worker with remote access on over TLS serves the built page, a fake
// flutter builds a real git project, and a node script drives the page as a
// person would (tests/web/browser/cases.mjs). Afterwards the backend's own
// view is checked against what the page did.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/json_utils.h"
#include "core/strings.h"
#include "support/fake_tools.h"
#include "support/free_port.h"
#include "support/git_repos.h"
#include "support/harness_process.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "web/browser_driver.h"

#ifndef ANVILO_WEB_BUILD
#error "ANVILO_WEB_BUILD (the built web interface) must be defined"
#endif
#ifndef ANVILO_WEB_SHOTS
#error "ANVILO_WEB_SHOTS (where the screenshots go) must be defined"
#endif

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kPassword = "richtig-geheim";
constexpr std::string_view kArtifact = "APK-Inhalt \x01\x02\xff\n";

// The slow bundle build prints a line every 50 ms for minutes, long enough
// to be followed and cancelled, and every tenth time an error on its own
// stream; the APK build prints a few lines and leaves its file where flutter
// puts it.
constexpr std::string_view kFakeFlutter = R"(if [ "$1" = build ] && [ "$2" = appbundle ]; then
  i=1
  while [ $i -le 6000 ]; do
    echo "Zeile $i"
    [ $((i % 10)) -eq 0 ] && echo "Fehler $i" >&2
    i=$((i + 1))
    sleep 0.05
  done
  exit 0
fi
if [ "$1" = build ] && [ "$2" = apk ]; then
  echo "Baue APK"
  mkdir -p build/app/outputs/flutter-apk
  printf 'APK-Inhalt \001\002\377\n' > build/app/outputs/flutter-apk/app-release.apk
  echo "Built build/app/outputs/flutter-apk/app-release.apk (1MB)."
fi
exit 0
)";

// What browsers pin with --ignore-certificate-errors-spki-list: the base64
// of the SHA-256 of the certificate's SubjectPublicKeyInfo.
std::string spkiPin(const std::string& der) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<X509, decltype(&X509_free)> certificate(
      d2i_X509(nullptr, &bytes, static_cast<long>(der.size())), X509_free);
  if (!certificate) throw std::runtime_error("kein Zertifikat");
  unsigned char* key = nullptr;
  const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate.get()), &key);
  if (length <= 0) throw std::runtime_error("kein Schlüssel");
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(key, static_cast<size_t>(length), digest);
  OPENSSL_free(key);
  unsigned char text[64] = {};
  EVP_EncodeBlock(text, digest, SHA256_DIGEST_LENGTH);
  return reinterpret_cast<const char*>(text);
}

class WebInterface : public ::testing::Test {
 protected:
  void SetUp() override {
    node = browser::onPath("node");
    npm = browser::onPath("npm");
    chromium = browser::chromium();
    if (!node || !npm || !chromium) GTEST_SKIP() << "node, npm oder chromium fehlt";
    ASSERT_TRUE(fs::is_regular_file(fs::path(ANVILO_WEB_BUILD) / "index.html"))
        << "Die Web-Oberfläche ist nicht gebaut: " << ANVILO_WEB_BUILD;
    ASSERT_TRUE(browser::install(*npm));

    tools.add("flutter", kFakeFlutter);
    project = home / "kunde";
    home.write("kunde/pubspec.yaml", "name: kunde\nversion: 1.2.3+4\n");
    sh(project,
       "git init -q -b main && git add pubspec.yaml && git -c user.name=Test -c "
       "user.email=test@example.com commit -q -m Start");
    harness = std::make_unique<HarnessProcess>(
        home.path(), std::nullopt,
        std::map<std::string, std::string>{{"ANVILO_WEB_ROOT", ANVILO_WEB_BUILD}});
  }

  ClientResponse send(std::string method, std::string path, const Json& body = nullptr) {
    ClientRequest request{
        std::move(method), "/api/v1" + path, {}, body.is_null() ? "" : body.dump()};
    request.bearer(harness->token());
    if (!body.is_null()) request.header("Content-Type", "application/json");
    return httpRequest(harness->port(), request);
  }

  // The project with a slow and a fast preset and a one-item checklist;
  // remote access on with the password. The remote server's port.
  uint16_t configure() {
    Json settings = send("GET", "/settings").json();
    settings["shellMode"] = "direct";
    settings["extraPath"] = Json::array({tools.binDir().string()});
    settings["notifyOnFinish"] = false;
    EXPECT_EQ(send("PUT", "/settings", settings).status, 200);
    EXPECT_EQ(
        send("PUT", "/config/artifact-root", Json{{"root", (home / "artefakte").string()}}).status,
        200);
    Json projectJson = {
        {"id", "kunde"},
        {"name", "Kunde"},
        {"path", project.string()},
        {"checklistTemplate", Json::array({"Im Store geprüft"})},
        {"presets", Json::array({Json{{"id", "aab"},
                                      {"name", "Play Store Bundle"},
                                      {"platform", "android"},
                                      {"outputType", "appbundle"}},
                                 Json{{"id", "apk"},
                                      {"name", "Android APK"},
                                      {"platform", "android"},
                                      {"outputType", "apk"}}})},
    };
    ClientResponse saved = send("PUT", "/config/projects/kunde", projectJson);
    EXPECT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(send("PUT", "/remote-access/password", Json{{"password", kPassword}}).status, 200);
    const uint16_t port = freeLoopbackPort();
    ClientResponse on = send("PUT", "/remote-access", Json{{"enabled", true}, {"port", port}});
    EXPECT_EQ(on.status, 200) << on.body;
    EXPECT_EQ(on.json()["running"], true) << on.body;
    return port;
  }

  std::optional<fs::path> node;
  std::optional<fs::path> npm;
  std::optional<fs::path> chromium;
  TempDir home;
  TempDir work;
  FakeTools tools;
  fs::path project;
  std::unique_ptr<HarnessProcess> harness;
};

TEST_F(WebInterface, APersonLogsInBuildsFollowsCancelsDownloadsAndIsLoggedOut) {
  const uint16_t port = configure();
  const fs::path download = work / "heruntergeladen.apk";
  const Json config = {
      {"url", "https://127.0.0.1:" + std::to_string(port) + "/"},
      {"spki", spkiPin(tlsHandshake(port).certificateDer)},
      {"chromium", chromium->string()},
      {"password", kPassword},
      {"wrongPassword", "ganz-falsch-1"},
      {"api", {{"port", harness->port()}, {"token", harness->token()}}},
      {"project", "Kunde"},
      {"slowPreset", "Play Store Bundle"},
      {"fastPreset", "Android APK"},
      {"lastLine", "Built build/app/outputs/flutter-apk/app-release.apk (1MB)."},
      // Kept in the artifact folder under the project, version and platform.
      {"artifactName", "kunde_1.2.3+4_android.apk"},
      {"checklistItem", "Im Store geprüft"},
      {"note", "Von unterwegs <b>geprüft</b>"},
      {"downloadPath", download.string()},
      {"shots", ANVILO_WEB_SHOTS},
  };
  const fs::path configFile = work.write("config.json", config.dump());
  browser::Outcome outcome =
      browser::run(*node, {(browser::installFolder() / "cases.mjs").string(), configFile.string()},
                   browser::installFolder(), 300s);
  ASSERT_FALSE(outcome.timedOut) << outcome.out << outcome.err;

  // Every step of the script, in its order, passed.
  std::vector<std::string> steps;
  for (std::string_view line : splitViews(outcome.out, '\n')) {
    if (!line.starts_with("{")) continue;
    const Json report = Json::parse(line);
    const std::string name = report["step"].get<std::string>();
    steps.push_back(name);
    EXPECT_TRUE(report["ok"].get<bool>()) << name << ": " << report.value("error", "");
  }
  EXPECT_EQ(steps,
            (std::vector<std::string>{
                "falsches Passwort", "Anmeldung", "Build starten", "Logzeilen in Reihenfolge",
                "Filtern und Nur Fehler", "Abbrechen", "Verlauf zeigt den Abbruch",
                "Artefakt herunterladen", "Checkliste und Notiz bleiben", "Warteschlange und Offen",
                "Abmelden überall", "zu viele Fehlversuche", "keine Fehler in der Seite"}))
      << outcome.out << outcome.err;
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;

  // The backend saw the same: the first run cancelled, the second with the
  // tick and the note, the downloaded bytes its artifact's, no session left.
  const Json runs = send("GET", "/runs").json();
  ASSERT_TRUE(runs.is_array()) << runs.dump();
  std::map<std::string, Json> byPreset;
  for (const Json& run : runs) {
    byPreset[run.value("presetId", "")] = run;
  }
  ASSERT_EQ(byPreset.size(), 2u) << runs.dump();
  EXPECT_EQ(byPreset["aab"]["status"], "cancelled");
  Json fast = send("GET", "/runs/" + byPreset["apk"].value("id", "")).json();
  EXPECT_EQ(fast["status"], "success");
  EXPECT_EQ(fast["notes"], "Von unterwegs <b>geprüft</b>");
  ASSERT_EQ(fast["checklist"].size(), 1u) << fast.dump();
  EXPECT_EQ(fast["checklist"][0]["done"], true) << fast.dump();
  ASSERT_TRUE(fs::exists(download));
  EXPECT_EQ(readFile(download), kArtifact);
  EXPECT_EQ(send("GET", "/remote-access").json()["sessions"], 0);
}

}  // namespace
}  // namespace anvilo::test
