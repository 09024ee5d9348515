#include "server/routes/store_routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base64.h"
#include "models/project.h"
#include "models/store_secret.h"
#include "server/backend_fixture.h"
#include "services/store/sparkle_key.h"
#include "services/store/store_secret_store.h"
#include "support/environment.h"
#include "support/fake_stores.h"
#include "support/fake_tools.h"
#include "support/keychain_secrets.h"
#include "support/temp_dir.h"
#include "support/test_locations.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kEmail = "uploader@projekt.iam.gserviceaccount.com";
constexpr std::string_view kTenant = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
constexpr std::string_view kClient = "abcdef01-2345-6789-abcd-ef0123456789";
constexpr std::string_view kStoreId = "9NBLGGH4R315";
constexpr std::string_view kDraftGone =
    " ließ sich nicht speichern: Der gewählte Wert ist nicht mehr da – bitte erneut wählen.";

std::string labelOf(StoreSecret secret) { return std::string(label(secret)); }

std::string errorOf(const ClientResponse& response) {
  return std::to_string(response.status) + " " + response.json().value("code", "") + " " +
         response.json().value("error", "");
}

// The backend with the fake keychain tool and every store's API on loopback
// fakes: Google (token and Play edits, also the bucket account's token), App
// Store Connect, Cloud Storage, Partner Center and Microsoft's login.
class StoreRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gcs.set("GET /storage/v1/b/releases/iam/testPermissions", 200,
            R"({"permissions":["storage.objects.create"]})");
    gcs.set("GET /storage/v1/b/readonly/iam/testPermissions", 200, R"({})");
    gcs.set("GET /storage/v1/b/forbidden/iam/testPermissions", 403,
            R"({"error":{"message":"no access"}})");
    microsoft.set("POST /" + std::string(kTenant) + "/oauth2/token", 200,
                  R"({"access_token":"ms-token"})");
    microsoft.set("GET /v1.0/my/applications/" + std::string(kStoreId), 200,
                  R"({"id":"9NBLGGH4R315","primaryName":"Demo Windows"})");
    stores.apple.set(
        "GET /v1/apps", 200,
        R"({"data":[{"type":"apps","id":"1","attributes":{"bundleId":"com.example.app","name":"Demo"}}]})");

    BackendOptions options;
    options.state.securityProgram = keychain.program();
    options.state.plutilProgram = tools.add("plutil", "exit 0");
    options.state.origins.googlePlayApi = stores.google.url("");
    options.state.origins.appStoreConnectApi = stores.apple.url("");
    options.state.origins.cloudStorageApi = gcs.url("");
    options.state.origins.microsoftStoreApi = microsoft.url("");
    options.state.origins.microsoftLogin = microsoft.url("");
    options.storeDrafts.now = [this] { return draftEpoch + std::chrono::minutes(draftMinutes); };
    fixture.start(std::move(options));
  }

  ClientResponse post(const std::string& path, const Json& body = Json::object()) const {
    return fixture.send("POST", path, body);
  }
  Json secretsPost(std::string_view project, std::string_view action, const Json& body) const {
    ClientResponse answer =
        post("/projects/" + std::string(project) + "/store-secrets/" + std::string(action), body);
    EXPECT_EQ(answer.status, 200) << answer.text();
    return answer.json();
  }
  Json save(std::string_view project, const Json& body) const {
    return secretsPost(project, "save", body);
  }
  Json test(std::string_view project, StoreSecret secret, Json extra) const {
    extra["secret"] = wire(secret);
    return secretsPost(project, "test", extra);
  }
  Json inspect(std::string_view project, StoreSecret secret, const fs::path& path) const {
    return secretsPost(project, "inspect", Json{{"secret", wire(secret)}, {"path", path.string()}});
  }

  // A keychain item as the store writes it.
  void putSecret(std::string_view project, StoreSecret secret, std::string_view value) {
    putStoreSecret(keychain, project, secret, value);
  }
  // The stored value of the item, decoded; none when there is no item.
  std::optional<std::string> stored(std::string_view project, StoreSecret secret) const {
    return storedStoreSecret(keychain, project, secret);
  }

  TempDir files;
  FakeTools tools;
  FakeKeychain keychain{tools};
  FakeStores stores;
  FakeService gcs;
  FakeService microsoft;
  // The drafts' clock, read on the backend's thread.
  const TimePoint draftEpoch = std::chrono::system_clock::now();
  std::atomic<int> draftMinutes = 0;
  BackendFixture fixture;
};

// Reads event frames until the invalidation of the key arrives.
bool invalidated(WebSocketClient& events, std::string_view key) {
  const Json expected{{"topic", "invalidate"}, {"data", {{"key", key}}}};
  while (std::optional<std::string> frame = events.read(5s)) {
    if (Json::parse(*frame) == expected) return true;
  }
  return false;
}

TEST_F(StoreRoutesTest, RoutesAreRegisteredInTheirOrder) {
  const std::vector<std::string> routes =
      fixture.onLoop([&] { return fixture.backend->router().routes(); });
  std::vector<std::string> store;
  for (const std::string& route : routes) {
    if (route.find("/store-secrets") != std::string::npos || route.starts_with("POST /uploads/") ||
        route.starts_with("POST /macos/") || route.starts_with("POST /fastlane/") ||
        route.starts_with("GET /credentials/")) {
      store.push_back(route);
    }
  }
  EXPECT_EQ(
      store,
      (std::vector<std::string>{
          "GET /projects/:id/store-secrets", "POST /projects/:id/store-secrets/inspect",
          "POST /projects/:id/store-secrets/sparkle-key", "POST /projects/:id/store-secrets/test",
          "POST /projects/:id/store-secrets/save", "POST /uploads/check",
          "POST /uploads/asc-key-file", "POST /uploads/release-notes", "POST /fastlane/check",
          "POST /fastlane/templates", "GET /credentials/expiry", "POST /macos/has-sparkle",
          "POST /macos/sparkle-plist", "POST /uploads/key-file-exists"}));
}

TEST_F(StoreRoutesTest, UnknownSecretKindsAndMissingFieldsAreRequestErrors) {
  const std::string file = files.write("key.json", stores.serviceAccount()).string();
  struct Case {
    std::string action;
    Json body;
    std::string error;
  };
  const std::vector<Case> cases{
      {"inspect",
       {{"secret", "Play-Service-Account"}, {"path", file}},
       "400 bad_request Unbekannte Zugangsdaten."},
      {"inspect",
       {{"path", file}},
       "400 bad_request Feld „secret\" fehlt oder hat den falschen Typ."},
      {"inspect",
       {{"secret", "play-service-account"}},
       "400 bad_request Feld „path\" fehlt oder hat den falschen Typ."},
      {"test", {{"secret", "nope"}}, "400 bad_request Unbekannte Zugangsdaten."},
      {"test", {{"secret", 3}}, "400 bad_request Feld „secret\" fehlt oder hat den falschen Typ."},
      {"test",
       {{"secret", "webhook-secret"}, {"input", {{"value", "w"}}}},
       "400 bad_request Für Webhook-Geheimnis gibt es keinen Test."},
      {"test",
       {{"secret", "sparkle-ed-key"}},
       "400 bad_request Für Sparkle-Schlüssel gibt es keinen Test."},
      {"test",
       {{"secret", "artifact-api-token"}},
       "400 bad_request Für Pultaris-API-Token gibt es keinen Test."},
      {"test",
       {{"secret", "artifact-gcs-service-account"},
        {"input", {{"value", stores.serviceAccount()}}},
        {"params", {{"bucket", "  "}}}},
       "400 bad_request Kein Bucket angegeben."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action + " " + c.body.dump());
    EXPECT_EQ(errorOf(post("/projects/p/store-secrets/" + c.action, c.body)), c.error);
  }
  // Refused before the keychain was asked for any value.
  EXPECT_TRUE(tools.calls("security").empty());
}

// ---- status ---------------------------------------------------------------

TEST_F(StoreRoutesTest, StatusWithoutSecretsListsNothing) {
  ClientResponse answer = fixture.get("/projects/p/store-secrets");
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.json(), (Json{{"stored", Json::array()}}));
}

TEST_F(StoreRoutesTest, StatusListsStoredKindsInTheirOrderWithThePublicFacts) {
  const SparkleKey sparkle = SparkleKey::generate();
  putSecret("p", StoreSecret::webhookSecret, "w");
  putSecret("p", StoreSecret::sparkleKey, sparkle.privateBase64());
  putSecret("p", StoreSecret::playServiceAccount, stores.serviceAccount());
  putSecret("other", StoreSecret::ascPrivateKey, FakeStores::ascKey());
  EXPECT_EQ(fixture.get("/projects/p/store-secrets").json(),
            (Json{{"stored", {"play-service-account", "sparkle-ed-key", "webhook-secret"}},
                  {"playEmail", kEmail},
                  {"sparklePublicKey", sparkle.publicBase64()}}));

  // Values that do not parse only leave the facts out.
  putSecret("q", StoreSecret::playServiceAccount, "{kaputt");
  putSecret("q", StoreSecret::sparkleKey, "kein schlüssel");
  EXPECT_EQ(fixture.get("/projects/q/store-secrets").json(),
            (Json{{"stored", {"play-service-account", "sparkle-ed-key"}}}));
}

// ---- inspection -----------------------------------------------------------

TEST_F(StoreRoutesTest, InspectionKeepsTheFileAsADraftThatASaveStores) {
  const std::string account = stores.serviceAccount();
  const fs::path file = files.write("play.json", account + "\n");
  const Json first = inspect("p", StoreSecret::playServiceAccount, file);
  ASSERT_TRUE(first.contains("draft"));
  const std::string draft = first["draft"];
  EXPECT_THAT(draft, ::testing::MatchesRegex("[0-9a-f]{16}"));
  EXPECT_EQ(first, (Json{{"draft", draft}, {"playEmail", kEmail}}));
  // The same file again is another draft; nothing reached the keychain.
  EXPECT_NE(inspect("p", StoreSecret::playServiceAccount, file)["draft"], draft);
  EXPECT_TRUE(keychain.items().empty());

  auto events = fixture.events();
  EXPECT_EQ(save("p", {{"write", {{"play-service-account", {{"draft", draft}}}}}}),
            (Json{{"error", nullptr}}));
  EXPECT_TRUE(invalidated(*events, "secrets/p"));
  EXPECT_EQ(stored("p", StoreSecret::playServiceAccount), account);

  // A stored draft is gone: the second save of it fails and changes nothing.
  EXPECT_EQ(save("p", {{"write", {{"play-service-account", {{"draft", draft}}}}}}),
            (Json{{"error", labelOf(StoreSecret::playServiceAccount) + std::string(kDraftGone)}}));
  EXPECT_TRUE(invalidated(*events, "secrets/p"));
  EXPECT_EQ(keychain.items().size(), 1u);
}

TEST_F(StoreRoutesTest, DraftsArePushedOutByNewerOnesAndExpire) {
  const std::string account = stores.serviceAccount();
  const std::string gone = labelOf(StoreSecret::playServiceAccount) + std::string(kDraftGone);
  auto saveDraft = [&](const Json& draft) {
    return save("p", {{"write", {{"play-service-account", {{"draft", draft}}}}}})["error"];
  };
  const Json first = inspect("p", StoreSecret::playServiceAccount, files.write("0.json", account));
  // Picking the same file again and again holds one draft, not a pile.
  Json again;
  for (int i = 0; i < 20; ++i) {
    again = inspect("p", StoreSecret::playServiceAccount, files / "0.json")["draft"];
  }
  // Sixteen other key files push the oldest draft out.
  for (int i = 1; i <= 16; ++i) {
    inspect("p", StoreSecret::playServiceAccount,
            files.write(std::to_string(i) + ".json", account));
  }
  EXPECT_EQ(saveDraft(first["draft"]), gone);
  EXPECT_EQ(saveDraft(again), gone);

  const Json late = inspect("p", StoreSecret::playServiceAccount, files / "0.json");
  draftMinutes = 15;
  EXPECT_EQ(saveDraft(late["draft"]), gone);
  EXPECT_TRUE(keychain.items().empty());
  const Json fresh = inspect("p", StoreSecret::playServiceAccount, files / "0.json");
  EXPECT_EQ(saveDraft(fresh["draft"]), nullptr);
  EXPECT_EQ(stored("p", StoreSecret::playServiceAccount), account);
}

TEST_F(StoreRoutesTest, InspectionAnswersFileAndFormatProblemsAsErrors) {
  const fs::path fifo = files / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(files / "folder");
  const std::string key = FakeStores::ascKey();
  const std::string damaged =
      "-----BEGIN PRIVATE KEY-----\nMIGTAgEAMBMGByqGSM49AgEGCCqGSM49\n-----END PRIVATE KEY-----\n";
  struct Case {
    std::string name;
    StoreSecret secret;
    fs::path path;
    Json answer;
  };
  const std::vector<Case> cases{
      {"missing path",
       StoreSecret::playServiceAccount,
       files / "gone.json",
       {{"error", "Nicht lesbar: Die Datei gibt es nicht."}}},
      {"folder",
       StoreSecret::ascPrivateKey,
       files / "folder",
       {{"error", "Nicht lesbar: Das ist ein Ordner, keine Datei."}}},
      {"fifo",
       StoreSecret::sparkleKey,
       fifo,
       {{"error", "Nicht lesbar: Das ist keine gewöhnliche Datei."}}},
      {"larger than 1 MiB",
       StoreSecret::playServiceAccount,
       files.write("big.json", std::string(1024 * 1024 + 1, ' ')),
       {{"error", "Nicht lesbar: Die Datei ist größer als 1 MiB – das ist kein Schlüssel."}}},
      {"damaged .p8",
       StoreSecret::ascPrivateKey,
       files.write("AuthKey_AB12CD34EF.p8", damaged),
       {{"error", "Der Schlüssel lässt sich nicht lesen – ist es die .p8 aus App Store Connect?"}}},
      {"service account that is no JSON",
       StoreSecret::artifactBucketAccount,
       files.write("gcs.json", "geheimer Inhalt, kein JSON"),
       {{"error", "Die Datei ist kein JSON."}}},
      {"missing Partner Center file",
       StoreSecret::msClientSecret,
       files / "gone.txt",
       {{"error", "Nicht lesbar: Die Datei gibt es nicht."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(inspect("p", c.secret, c.path), c.answer);
  }
  // A readable file of a kind that never comes from a file.
  EXPECT_EQ(errorOf(post("/projects/p/store-secrets/inspect",
                         {{"secret", "ms-client-secret"},
                          {"path", files.write("secret.txt", "geheim").string()}})),
            "400 bad_request Partner-Center-Schlüssel kommt nicht aus einer Datei.");
}

TEST_F(StoreRoutesTest, InspectionOfKeyFilesAnswersKeyIdBucketEmailAndPublicKey) {
  const std::string key = FakeStores::ascKey();
  const Json named =
      inspect("p", StoreSecret::ascPrivateKey, files.write("AuthKey_AB12CD34EF.p8", key));
  EXPECT_EQ(named["keyId"], "AB12CD34EF");
  EXPECT_TRUE(named.contains("draft"));
  const Json unnamed = inspect("p", StoreSecret::ascPrivateKey, files.write("team.p8", key));
  EXPECT_TRUE(unnamed.contains("draft"));
  EXPECT_FALSE(unnamed.contains("keyId"));

  const Json bucket = inspect("p", StoreSecret::artifactBucketAccount,
                              files.write("gcs.json", stores.serviceAccount()));
  EXPECT_EQ(bucket["playEmail"], kEmail);

  // An exported update key is kept as its seed.
  const SparkleKey sparkle = SparkleKey::generate();
  const Json update =
      inspect("p", StoreSecret::sparkleKey, files.write("ed.key", sparkle.privateBase64() + "\n"));
  EXPECT_EQ(update["sparklePublicKey"], sparkle.publicBase64());
  EXPECT_EQ(save("p", {{"write", {{"sparkle-ed-key", {{"draft", update["draft"]}}}}}}),
            (Json{{"error", nullptr}}));
  EXPECT_EQ(stored("p", StoreSecret::sparkleKey), sparkle.privateBase64());
}

// ---- update-signing keys and save ----------------------------------------

TEST_F(StoreRoutesTest, OnlyTheSavedOfTwoGeneratedUpdateKeysReachesTheKeychain) {
  const Json first = secretsPost("p", "sparkle-key", Json::object());
  const Json second = secretsPost("p", "sparkle-key", Json::object());
  ASSERT_TRUE(first.contains("draft") && second.contains("draft"));
  EXPECT_NE(first["draft"], second["draft"]);
  EXPECT_NE(first["sparklePublicKey"], second["sparklePublicKey"]);
  EXPECT_EQ(first.size(), 2u);
  EXPECT_TRUE(keychain.items().empty());

  EXPECT_EQ(save("p", {{"write", {{"sparkle-ed-key", {{"draft", second["draft"]}}}}}}),
            (Json{{"error", nullptr}}));
  EXPECT_EQ(keychain.items().size(), 1u);
  EXPECT_EQ(fixture.get("/projects/p/store-secrets").json()["sparklePublicKey"],
            second["sparklePublicKey"]);
}

TEST_F(StoreRoutesTest, ADraftOfAnotherProjectOrKindCannotBeSaved) {
  const Json draft = secretsPost("p", "sparkle-key", Json::object());
  EXPECT_EQ(save("other", {{"write", {{"sparkle-ed-key", {{"draft", draft["draft"]}}}}}}),
            (Json{{"error", labelOf(StoreSecret::sparkleKey) + std::string(kDraftGone)}}));
  EXPECT_EQ(save("p", {{"write", {{"webhook-secret", {{"draft", draft["draft"]}}}}}}),
            (Json{{"error", labelOf(StoreSecret::webhookSecret) + std::string(kDraftGone)}}));
  EXPECT_EQ(save("p", {{"write", {{"webhook-secret", {{"draft", "0011223344556677"}}}}}}),
            (Json{{"error", labelOf(StoreSecret::webhookSecret) + std::string(kDraftGone)}}));
  EXPECT_TRUE(keychain.items().empty());
  // The failed attempts left the draft usable for its own project and kind.
  EXPECT_EQ(save("p", {{"write", {{"sparkle-ed-key", {{"draft", draft["draft"]}}}}}}),
            (Json{{"error", nullptr}}));
}

TEST_F(StoreRoutesTest, SaveRemovesFirstThenWritesInOrderUntilTheFirstFailure) {
  putSecret("p", StoreSecret::webhookSecret, "alt");
  putSecret("p", StoreSecret::artifactToken, "token-alt");
  const size_t before = tools.calls("security").size();
  const Json answer =
      save("p", {{"remove", {"webhook-secret", "gibt-es-nicht", 7, "artifact-api-token"}},
                 {"write",
                  {{"webhook-secret", {{"value", "  neu  "}, {"draft", "ignored"}}},
                   {"unbekannt", {{"value", "x"}}},
                   {"ms-client-secret", {{"nothing", true}}},
                   {"asc-private-key", {{"value", "   "}}},
                   {"artifact-api-token", {{"value", "nie geschrieben"}}}}}});
  EXPECT_EQ(answer, (Json{{"error", labelOf(StoreSecret::ascPrivateKey) +
                                        " ließ sich nicht speichern: Der Wert ist leer."}}));
  EXPECT_EQ(stored("p", StoreSecret::webhookSecret), "neu");
  EXPECT_EQ(stored("p", StoreSecret::artifactToken), std::nullopt);
  EXPECT_EQ(stored("p", StoreSecret::ascPrivateKey), std::nullopt);

  // Both removals ran before the one write.
  std::vector<std::string> order;
  const auto calls = tools.calls("security");
  for (size_t i = before; i < calls.size(); ++i) {
    if (calls[i].front() == "delete-generic-password" || calls[i].front() == "-i") {
      order.push_back(calls[i].front() == "-i" ? "write" : "remove " + calls[i][4]);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"remove p/webhook-secret",
                                             "remove p/artifact-api-token", "write"}));
}

TEST_F(StoreRoutesTest, SaveAnswersKeychainFailuresWithoutTheValueAndAlwaysInvalidates) {
  auto events = fixture.events();
  EXPECT_EQ(save("p", Json::object()), (Json{{"error", nullptr}}));
  EXPECT_TRUE(invalidated(*events, "secrets/p"));
  EXPECT_TRUE(keychain.items().empty());

  // A tool that echoes what it was given must not carry the secret on.
  keychain.failWrites("security: Eingabe „geheimer-wert-123\" abgelehnt", 1);
  const Json answer =
      save("p", {{"write", {{"webhook-secret", {{"value", "geheimer-wert-123"}}}}}});
  ASSERT_TRUE(answer["error"].is_string());
  const std::string error = answer["error"];
  EXPECT_THAT(error, ::testing::StartsWith(labelOf(StoreSecret::webhookSecret) +
                                           " ließ sich nicht speichern: "));
  EXPECT_THAT(error, Not(HasSubstr("geheimer-wert-123")));
  EXPECT_TRUE(invalidated(*events, "secrets/p"));
}

// ---- live test ------------------------------------------------------------

TEST_F(StoreRoutesTest, LiveTestsOfEachKindAnswerWhetherTheCredentialsWork) {
  const std::string account = stores.serviceAccount();
  const std::string key = FakeStores::ascKey();
  const Json asc{
      {"keyId", "AB12CD34EF"}, {"issuerId", std::string(kTenant)}, {"bundleId", "com.example.app"}};
  const Json ms{{"tenantId", std::string(kTenant)},
                {"clientId", std::string(kClient)},
                {"storeId", std::string(kStoreId)}};
  auto with = [](const std::string& value, Json params) {
    return Json{{"input", {{"value", value}}}, {"params", std::move(params)}};
  };
  struct Case {
    std::string name;
    StoreSecret secret;
    Json body;
    Json answer;
  };
  const std::vector<Case> cases{
      {"Play",
       StoreSecret::playServiceAccount,
       with(account, {{"packageName", " com.example.app "}}),
       {{"ok", true}, {"message", std::string(kEmail) + " darf com.example.app hochladen."}}},
      {"bucket",
       StoreSecret::artifactBucketAccount,
       with(account, {{"bucket", "releases"}}),
       {{"ok", true}, {"message", std::string(kEmail) + " darf in gs://releases schreiben."}}},
      {"bucket without the role",
       StoreSecret::artifactBucketAccount,
       with(account, {{"bucket", "readonly"}}),
       {{"ok", false},
        {"message", std::string(kEmail) + " darf nicht in gs://readonly schreiben (Rolle "
                                          "„Storage-Objekt-Ersteller“ fehlt)."}}},
      {"bucket refused",
       StoreSecret::artifactBucketAccount,
       with(account, {{"bucket", "forbidden"}}),
       {{"ok", false}, {"message", "Bucket forbidden: 403: no access"}}},
      {"App Store Connect",
       StoreSecret::ascPrivateKey,
       with(key, asc),
       {{"ok", true}, {"message", "Schlüssel passt, App „Demo\" gefunden."}}},
      {"Partner Center",
       StoreSecret::msClientSecret,
       with("ms-geheimnis", ms),
       {{"ok", true}, {"message", "Zugang passt, App „Demo Windows\" gefunden."}}},
      {"Play key that is no JSON",
       StoreSecret::playServiceAccount,
       with("{kaputt", {{"packageName", "com.example.app"}}),
       {{"ok", false}, {"message", "Die Datei ist kein JSON."}}},
      {"parameter that is no text",
       StoreSecret::playServiceAccount,
       with(account, {{"packageName", 5}}),
       {{"ok", false}, {"message", "Der Parameter „packageName\" ist kein Text."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test("p", c.secret, c.body), c.answer);
  }
  EXPECT_THAT(gcs.calls(), ::testing::Contains("GET /storage/v1/b/releases/iam/testPermissions"));
  EXPECT_THAT(stores.google.calls(),
              ::testing::Contains("DELETE " + std::string(FakeStores::kEdits) + "/e1"));
  EXPECT_TRUE(keychain.items().empty());
}

TEST_F(StoreRoutesTest, LiveTestsAnswerStoreRefusalsAsDataWithoutTheSecret) {
  const std::string secret = "ms-geheimnis-4711";
  // A login endpoint that quotes the secret back in its error.
  microsoft.set("POST /" + std::string(kTenant) + "/oauth2/token", 401,
                R"({"error_description":"client secret )" + secret + R"( is invalid"})");
  stores.apple.set("GET /v1/apps", 401, R"({"errors":[{"title":"Unauthorized","detail":"bad"}]})");
  const Json ms{{"tenantId", std::string(kTenant)},
                {"clientId", std::string(kClient)},
                {"storeId", std::string(kStoreId)}};
  ::testing::internal::CaptureStderr();
  const Json refused =
      test("p", StoreSecret::msClientSecret, {{"input", {{"value", secret}}}, {"params", ms}});
  const Json asc =
      test("p", StoreSecret::ascPrivateKey,
           {{"input", {{"value", FakeStores::ascKey()}}},
            {"params", {{"keyId", "AB12CD34EF"}, {"issuerId", "i"}, {"bundleId", "b"}}}});
  const Json play = test("p", StoreSecret::playServiceAccount,
                         {{"input", {{"value", stores.serviceAccount()}}},
                          {"params", {{"packageName", "com.other.app"}}}});
  const std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(refused["ok"], false);
  EXPECT_THAT(refused["message"].get<std::string>(), HasSubstr("Microsoft lehnt die Anmeldung ab"));
  EXPECT_THAT(refused["message"].get<std::string>(), Not(HasSubstr(secret)));
  EXPECT_EQ(asc["ok"], false);
  EXPECT_THAT(asc["message"].get<std::string>(),
              HasSubstr("App Store Connect lehnt den Schlüssel ab"));
  EXPECT_EQ(play["ok"], false);
  EXPECT_FALSE(play["message"].get<std::string>().empty());
  EXPECT_THAT(log, Not(HasSubstr(secret)));
  EXPECT_THAT(log, Not(HasSubstr("PRIVATE KEY")));
}

TEST_F(StoreRoutesTest, LiveTestValuesComeFromTheDraftOrTheKeychain) {
  const fs::path file = files.write("play.json", stores.serviceAccount());
  const Json draft = inspect("p", StoreSecret::playServiceAccount, file);
  const Json params{{"packageName", "com.example.app"}};
  const Json ok{{"ok", true},
                {"message", std::string(kEmail) + " darf com.example.app hochladen."}};
  // Its own project's draft works and stays usable.
  EXPECT_EQ(test("p", StoreSecret::playServiceAccount,
                 {{"input", {{"draft", draft["draft"]}}}, {"params", params}}),
            ok);
  EXPECT_EQ(save("p", {{"write", {{"play-service-account", {{"draft", draft["draft"]}}}}}}),
            (Json{{"error", nullptr}}));
  // Without input the keychain's value is tested.
  EXPECT_EQ(test("p", StoreSecret::playServiceAccount, {{"params", params}}), ok);

  const Json otherDraft = inspect("other", StoreSecret::playServiceAccount, file);
  const Json empty{{"ok", false}, {"message", "Die Datei ist kein JSON."}};
  // Another project's draft runs with an empty value.
  EXPECT_EQ(test("p", StoreSecret::playServiceAccount,
                 {{"input", {{"draft", otherDraft["draft"]}}}, {"params", params}}),
            empty);
  // Neither input nor keychain item.
  EXPECT_EQ(test("q", StoreSecret::playServiceAccount, {{"params", params}}), empty);
}

// ---- upload routes ---------------------------------------------------------

TEST_F(StoreRoutesTest, UploadCheckJoinsPlanAndIssuesWithTheStoredSecrets) {
  Project project;
  project.id = "p";
  project.path = (files / "project").string();
  project.packageName = "de.example.demo";
  project.uploadConfig.androidMode = AndroidUploadMode::api;
  const Artifact aab{.type = ArtifactType::aab,
                     .sourcePath = files.write("build/app-release.aab", "aab").string()};
  const Json body{{"project", project.toJson()}, {"artifact", aab.toJson()}};
  const Json without = post("/uploads/check", body).json();
  ASSERT_TRUE(without["plan"].is_object());
  EXPECT_FALSE(without["plan"]["commands"].empty());
  EXPECT_EQ(without["plan"]["commands"][0].size(), 2u);  // label and command, no step
  bool missingAccount = false;
  for (const Json& issue : without["issues"]) {
    missingAccount = missingAccount || issue["path"] == "playServiceAccount";
  }
  EXPECT_TRUE(missingAccount);

  putSecret("p", StoreSecret::playServiceAccount, stores.serviceAccount());
  const Json with = post("/uploads/check", body).json();
  EXPECT_EQ(with["plan"], without["plan"]);
  for (const Json& issue : with["issues"]) EXPECT_NE(issue["path"], "playServiceAccount");

  const Artifact web{.type = ArtifactType::webDir, .sourcePath = (files / "build/web").string()};
  EXPECT_EQ(
      post("/uploads/check", {{"project", project.toJson()}, {"artifact", web.toJson()}}).json(),
      (Json{{"plan", nullptr}, {"issues", Json::array()}}));
  EXPECT_EQ(errorOf(post("/uploads/check", {{"project", project.toJson()}})),
            "400 bad_request Feld „artifact\" fehlt oder hat den falschen Typ.");
}

TEST_F(StoreRoutesTest, KeyFileLookupsExpandTheHomeAndAcceptOnlyFiles) {
  ScopedEnv env;
  const fs::path home = files / "home";
  env.set("HOME", home.c_str());
  const fs::path key = files.write("home/.appstoreconnect/private_keys/AuthKey_AB12CD34EF.p8", "k");
  fs::create_directories(home / ".private_keys/AuthKey_FOLDER.p8");
  files.write("home/notes.txt", "n");

  struct Case {
    std::string path;
    bool exists;
  };
  const std::vector<Case> cases{
      {"~", false},           {"~/notes.txt", true}, {"~/gone.txt", false},
      {home.string(), false}, {key.string(), true},  {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(post("/uploads/key-file-exists", {{"path", c.path}}).json(),
              (Json{{"exists", c.exists}}));
  }

  EXPECT_EQ(post("/uploads/asc-key-file", {{"keyId", "AB12CD34EF"}}).json(),
            (Json{{"path", key.string()}}));
  EXPECT_EQ(post("/uploads/asc-key-file", {{"keyId", "ZZ99"}}).json(), (Json{{"path", nullptr}}));
  EXPECT_EQ(post("/uploads/asc-key-file", {{"keyId", "x/../../notes"}}).json(),
            (Json{{"path", nullptr}}));
  EXPECT_EQ(errorOf(post("/uploads/asc-key-file", Json::object())),
            "400 bad_request Feld „keyId\" fehlt oder hat den falschen Typ.");
}

TEST_F(StoreRoutesTest, ReleaseNotesLookUpProjectAndRunThenNeedAnAiKey) {
  Project project;
  project.id = "p";
  project.name = "Demo";
  project.path = (files / "project").string();
  ASSERT_EQ(fixture.send("PUT", "/config/projects/p", project.toJson()).status, 200);
  struct Case {
    Json body;
    std::string error;
  };
  const std::vector<Case> cases{
      {{{"projectId", "x"}, {"artifactType", "aab"}}, "404 not_found Projekt x gibt es nicht."},
      {{{"projectId", "p"}, {"sourceRunId", "r9"}, {"artifactType", "aab"}},
       "404 not_found Lauf r9 gibt es nicht."},
      {{{"projectId", "p"}, {"artifactType", "aab"}, {"versionLabel", "1.0 (3)"}},
       "422 ai Kein Claude-API-Schlüssel hinterlegt (Einstellungen → KI-Reparatur)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    EXPECT_EQ(errorOf(post("/uploads/release-notes", c.body)), c.error);
  }
}

TEST_F(StoreRoutesTest, FastlaneCheckFindsTheToolOnTheGivenPathAndTemplatesAreWrittenOnce) {
  tools.add("fastlane", "echo 'fastlane 2.220.0'");
  Project project;
  project.id = "p";
  project.name = "Demo";
  project.path = (files / "project").string();
  project.packageName = "com.example.app";
  project.uploadConfig.androidMode = AndroidUploadMode::supply;
  fs::create_directories(project.path);

  const auto fastlaneCheck = [&](const Json& extraPath) {
    ClientResponse answer =
        post("/fastlane/check",
             {{"project", project.toJson()}, {"shellMode", "direct"}, {"extraPath", extraPath}});
    EXPECT_EQ(answer.status, 200) << answer.text();
    const Json report = answer.json();
    for (const Json& check : report["checks"]) {
      if (check["key"] == "fastlane") return check;
    }
    return Json();
  };
  // Only the texts of the list count as folders.
  const Json found = fastlaneCheck(Json::array({7, tools.binDir().string()}));
  EXPECT_EQ(found["ok"], true) << found.dump();
  EXPECT_EQ(found["detail"], "fastlane 2.220.0");
  EXPECT_EQ(fastlaneCheck(tools.binDir().string())["ok"], false);

  const Json templates{{"project", project.toJson()}, {"android", true}};
  const Json written = post("/fastlane/templates", templates).json()["written"];
  ASSERT_EQ(written.size(), 2u) << written.dump();
  for (const Json& path : written) {
    EXPECT_TRUE(fs::is_regular_file(path.get<std::string>())) << path;
    EXPECT_THAT(path.get<std::string>(), testing::StartsWith(project.path + "/android/fastlane/"));
  }
  EXPECT_EQ(post("/fastlane/templates", templates).json(), (Json{{"written", Json::array()}}));
  EXPECT_EQ(post("/fastlane/templates", {{"project", project.toJson()}}).json(),
            (Json{{"written", Json::array()}}));
}

TEST_F(StoreRoutesTest, CredentialExpiryListsTheConfiguredProjectsEntries) {
  EXPECT_EQ(fixture.get("/credentials/expiry").json(), Json::array());

  Project project;
  project.id = "win";
  project.name = "Windows";
  project.path = (files / "win").string();
  project.uploadConfig.windowsMode = WindowsUploadMode::partnerCenter;
  const auto expires = std::chrono::system_clock::now() + std::chrono::hours(24 * 10 + 1);
  project.uploadConfig.msClientSecretExpiresAt = expires;
  ASSERT_EQ(fixture.send("PUT", "/config/projects/win", project.toJson()).status, 200);

  const Json list = fixture.get("/credentials/expiry").json();
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["kind"], "msClientSecret");
  EXPECT_EQ(list[0]["projectId"], "win");
  EXPECT_EQ(list[0]["level"], "critical");
  EXPECT_EQ(list[0]["daysLeft"], 10);
}

TEST_F(StoreRoutesTest, MacosRoutesDetectSparkleAndWriteTheFeedKeys) {
  const fs::path project = files / "app";
  fs::create_directories(project / "macos");
  EXPECT_EQ(post("/macos/has-sparkle", {{"projectPath", project.string()}}).json(),
            (Json{{"hasSparkle", false}}));
  files.write("app/macos/Podfile", "pod 'Sparkle'\n");
  EXPECT_EQ(post("/macos/has-sparkle", {{"projectPath", project.string()}}).json(),
            (Json{{"hasSparkle", true}}));

  const Json write{{"projectPath", project.string()},
                   {"feedUrl", "https://example.com/appcast.xml"},
                   {"publicKey", "cHVibGlj"}};
  const fs::path plist = project / "macos/Runner/Info.plist";
  EXPECT_EQ(post("/macos/sparkle-plist", write).json(),
            (Json{{"error", "Keine Info.plist unter " + plist.string() + "."}}));
  fs::create_directories(plist.parent_path());
  fs::copy_file(anvilo::test::fixturesDir() / "store/Info.plist", plist);
  EXPECT_EQ(post("/macos/sparkle-plist", write).json(), (Json{{"error", nullptr}}));
  ASSERT_EQ(tools.calls("plutil").size(), 3u);
  EXPECT_EQ(tools.calls("plutil")[0],
            (std::vector<std::string>{"-replace", "SUFeedURL", "-string",
                                      "https://example.com/appcast.xml", plist.string()}));
  EXPECT_EQ(errorOf(post("/macos/sparkle-plist", {{"projectPath", project.string()}})),
            "400 bad_request Feld „feedUrl\" fehlt oder hat den falschen Typ.");
}

}  // namespace
}  // namespace anvilo::test
