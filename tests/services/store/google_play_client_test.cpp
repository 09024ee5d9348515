#include "services/store/google_play_client.h"

#include <gtest/gtest.h>

#include "core/base64.h"
#include "services/store/jwt.h"
#include "services/store/store_format_error.h"
#include "support/async.h"
#include "support/fake_http_server.h"
#include "support/fake_stores.h"
#include "support/jwt_parts.h"
#include "support/temp_dir.h"
#include "support/test_locations.h"

namespace anvilo {
namespace {

using test::FakeHttpRequest;

const std::filesystem::path kFixtures = anvilo::test::fixturesDir() / "store";
const std::string kEdits = "/androidpublisher/v3/applications/com.example.app/edits";

// A fake Google: the token endpoint at "/token" and the edits of
// "com.example.app", with answers per path that a test may replace.
class FakeGoogle {
 public:
  FakeGoogle() {
    set("POST /token", 200, R"({"access_token":"ya29.zugang","expires_in":3599})");
    set("POST " + kEdits, 200, R"({"id":"edit 7","expiryTimeSeconds":"1"})");
    set("DELETE " + kEdits + "/edit%207", 204, "");
  }

  void set(const std::string& key, int status, std::string body) {
    server_.set(key, status, std::move(body));
  }

  ServiceAccount account() const {
    return ServiceAccount{"uploader@projekt.iam.gserviceaccount.com",
                          test::readFile(kFixtures / "rsa_pkcs8.pem"), server_.url("/token")};
  }

  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& request : server_.requests()) {
      out.push_back(request.method + " " + request.target);
    }
    return out;
  }

  test::FakeService& server() { return server_; }

 private:
  test::FakeService server_;
};

TEST(GooglePlayClientTest, LatestUploadTakesTheHighestCodeAndItsReleaseAndDeletesTheEdit) {
  FakeGoogle google;
  google.set(
      "GET " + kEdits + "/edit%207/bundles", 200,
      R"({"kind":"x","bundles":[{"versionCode":40},{"versionCode":41},{"versionCode":"42"}]})");
  google.set("GET " + kEdits + "/edit%207/apks", 200, R"({"apks":[{"versionCode":39}]})");
  google.set(
      "GET " + kEdits + "/edit%207/tracks", 200,
      R"({"tracks":[{"track":"internal","releases":[{"name":"9.9.9","versionCodes":["40"]}]},)"
      R"j({"track":"production","releases":[{"name":"1.4.2 (41)","versionCodes":["41"]}]},)j"
      R"({"track":"beta","releases":[{"name":"2.0.0","versionCodes":["41"]}]}]})");
  GooglePlayClient client(google.account(), google.server().url(""), makeIoStoreTransport({}));
  const auto info = test::runAsync([&](auto) { return client.latestUpload("com.example.app"); });
  EXPECT_EQ(info, (StoreBuildInfo{41, "1.4.2", std::nullopt}));
  EXPECT_EQ(google.calls(), (std::vector<std::string>{
                                "POST /token",
                                "POST " + kEdits,
                                "GET " + kEdits + "/edit%207/bundles",
                                "GET " + kEdits + "/edit%207/apks",
                                "GET " + kEdits + "/edit%207/tracks",
                                "DELETE " + kEdits + "/edit%207",
                            }));

  // One token exchange for all requests; the assertion is a signed RS256 token.
  const std::vector<FakeHttpRequest> seen = google.server().requests();
  const FakeHttpRequest& exchange = seen[0];
  EXPECT_EQ(exchange.header("content-type"), "application/x-www-form-urlencoded");
  const std::string prefix =
      "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=";
  ASSERT_TRUE(exchange.body.starts_with(prefix)) << exchange.body;
  const std::string assertion = exchange.body.substr(prefix.size());
  const size_t dot = assertion.find('.');
  EXPECT_EQ(test::decodeJwtPart(assertion.substr(0, dot)),
            (Json{{"alg", "RS256"}, {"typ", "JWT"}}));
  const Json claims =
      test::decodeJwtPart(assertion.substr(dot + 1, assertion.find('.', dot + 1) - dot - 1));
  EXPECT_EQ(claims["iss"], "uploader@projekt.iam.gserviceaccount.com");
  EXPECT_EQ(claims["scope"], "https://www.googleapis.com/auth/androidpublisher");
  EXPECT_EQ(claims["aud"], google.server().url("/token"));
  EXPECT_EQ(claims["exp"].get<int64_t>() - claims["iat"].get<int64_t>(), 3600);
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].header("authorization"), "Bearer ya29.zugang");
  }
  EXPECT_EQ(seen[1].header("content-type"), "application/json");
  EXPECT_EQ(seen[1].body, "{}");
}

TEST(GooglePlayClientTest, NothingUploadedGivesNoneAndAFailureStillDeletesTheEdit) {
  {
    FakeGoogle google;
    google.set("GET " + kEdits + "/edit%207/bundles", 200, R"({"kind":"x"})");
    google.set("GET " + kEdits + "/edit%207/apks", 200, R"({"apks":[]})");
    GooglePlayClient client(google.account(), google.server().url(""), makeIoStoreTransport({}));
    EXPECT_EQ(test::runAsync([&](auto) { return client.latestUpload("com.example.app"); }),
              std::nullopt);
    EXPECT_EQ(google.calls().back(), "DELETE " + kEdits + "/edit%207");
  }
  {
    FakeGoogle google;
    google.set("GET " + kEdits + "/edit%207/bundles", 200, R"({"bundles":[{"versionCode":3}]})");
    google.set("GET " + kEdits + "/edit%207/apks", 200, R"({})");
    google.set("GET " + kEdits + "/edit%207/tracks", 500, R"({"error":{"message":"Backend"}})");
    // A failing delete does not hide the lookup's own failure.
    google.set("DELETE " + kEdits + "/edit%207", 500, "");
    GooglePlayClient client(google.account(), google.server().url(""), makeIoStoreTransport({}));
    try {
      test::runAsync([&](auto) { return client.latestUpload("com.example.app"); });
      ADD_FAILURE() << "kein Fehler";
    } catch (const StoreApiException& error) {
      EXPECT_EQ(error.message(), "Google Play: Backend");
      EXPECT_EQ(error.status(), 500);
    }
    EXPECT_EQ(google.calls().back(), "DELETE " + kEdits + "/edit%207");
  }
}

TEST(GooglePlayClientTest, RefusedExchangesMissingEditIdsAndBadPackageNames) {
  FakeGoogle google;
  google.set("POST /token", 400,
             R"({"error":"invalid_grant","error_description":"Invalid JWT Signature."})");
  GooglePlayClient refused(google.account(), google.server().url(""), makeIoStoreTransport({}));
  try {
    test::runAsync([&](auto) { return refused.latestUpload("com.example.app"); });
    ADD_FAILURE() << "kein Fehler";
  } catch (const StoreApiException& error) {
    EXPECT_EQ(error.message(), "Google lehnt den Service-Account ab: Invalid JWT Signature.");
    EXPECT_EQ(error.status(), 400);
  }
  EXPECT_FALSE(refused.accessToken().has_value());

  google.set("POST /token", 200, R"({"access_token":"t"})");
  google.set("POST " + kEdits, 200, R"({"id":7})");
  GooglePlayClient noId(google.account(), google.server().url(""), makeIoStoreTransport({}));
  try {
    test::runAsync([&](auto) { return noId.insertEdit("com.example.app"); });
    ADD_FAILURE() << "kein Fehler";
  } catch (const StoreApiException& error) {
    EXPECT_EQ(error.message(), "Antwort enthält keine Edit-ID.");
    EXPECT_FALSE(error.status().has_value());
  }

  const size_t before = google.server().requests().size();
  for (const char* name : {"com.example/../x", "1com.example", "einwort", "com.example.app?x"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(test::runAsync([&](auto) { return noId.insertEdit(name); }), StoreApiException);
  }
  EXPECT_EQ(google.server().requests().size(), before);
}

TEST(GooglePlayClientTest, ErrorAnswersAreExplained) {
  const GooglePlayClient client(
      ServiceAccount{"bot@p.iam.gserviceaccount.com", "", "https://oauth2.googleapis.com/token"},
      "https://example.invalid", makeIoStoreTransport({}));
  const std::string appPath = "/androidpublisher/v3/applications/com.example.app/edits";
  struct Case {
    int status;
    std::string body;
    std::string path;
    std::string expected;
  };
  const std::vector<Case> cases{
      {403, R"({"error":{"message":"APK specifies a version code that has already been used."}})",
       appPath,
       "Google Play verweigert den Zugriff (APK specifies a version code that has already been "
       "used.). Ist bot@p.iam.gserviceaccount.com in der Play Console unter Nutzer und "
       "Berechtigungen für com.example.app eingeladen, und ist die Google Play Android Developer "
       "API im Cloud-Projekt aktiviert?"},
      {401, R"({"error":{"message":"nein"}})", "/androidpublisher/v3/x",
       "Google Play verweigert den Zugriff (nein). Ist bot@p.iam.gserviceaccount.com in der Play "
       "Console unter Nutzer und Berechtigungen für die App eingeladen, und ist die Google Play "
       "Android Developer API im Cloud-Projekt aktiviert?"},
      {404, R"({"error":{"message":"Package not found: com.example.app."}})", appPath,
       "Google Play kennt com.example.app nicht (Package not found: com.example.app.). Die erste "
       "Version muss einmal von Hand in der Play Console hochgeladen werden."},
      {400, R"({"error":{"message":"Version code 12 has already been used."}})", appPath,
       "Diese Build-Nummer (versionCode) ist schon hochgeladen. Build-Nummer erhöhen und neu "
       "bauen."},
      {400,
       R"({"error":{"message":"Only releases with status draft may be created on draft app."}})",
       appPath,
       "Die App ist in der Play Console noch ein Entwurf – Releases gehen nur als Entwurf. In der "
       "Einrichtung „Nur als Entwurf\" anhaken."},
      {500, "", appPath, "Google Play: HTTP 500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(client.explain(StoreResponse{c.status, c.body}, c.path), c.expected);
  }
}

TEST(GooglePlayClientTest, ReleaseVersionOfTheFirstReleaseListingTheCode) {
  const Json tracks = Json::parse(R"j({"tracks":[
    {"releases":[{"name":"ohne Nummer","versionCodes":["5"]},{"name":"3.0.0","versionCodes":["5"]}]},
    {"releases":[{"name":"Release 1.4.2 (57)","versionCodes":["56","57"]}]},
    {"releases":[{"versionCodes":["58"]}]},
    {"releases":[{"name":"2.1","versionCodes":[59]}]}]})j");
  const std::vector<std::pair<int64_t, std::optional<std::string>>> cases{
      {57, "1.4.2"}, {5, std::nullopt}, {58, std::nullopt}, {59, std::nullopt}, {99, std::nullopt}};
  for (const auto& [code, expected] : cases) {
    SCOPED_TRACE(code);
    EXPECT_EQ(GooglePlayClient::releaseVersion(tracks, code), expected);
  }
  EXPECT_EQ(GooglePlayClient::releaseVersion(Json{{"tracks", "x"}}, 57), std::nullopt);
}

TEST(ServiceAccountTest, KeyFilesAreReadOrRefusedInGerman) {
  const std::string key = "-----BEGIN PRIVATE KEY-----\\nMII\\n-----END PRIVATE KEY-----\\n";
  const std::string base =
      R"("client_email":"a@b.iam.gserviceaccount.com","private_key":")" + key + "\"";
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: accepted
    std::string tokenUri;
  };
  const std::vector<Case> cases{
      {"kein JSON", "{kaputt", "Die Datei ist kein JSON.", ""},
      {"Liste", "[1]", "Die Datei ist kein JSON-Objekt.", ""},
      {"anderer Typ", R"({"type":"authorized_user",)" + base + "}",
       "Kein Service-Account-Schlüssel (type ist nicht „service_account\"). In der Google Cloud "
       "Console unter Dienstkonten → Schlüssel → JSON erzeugen.",
       ""},
      {"ohne Mail", R"({"type":"service_account","private_key":")" + key + "\"}",
       "client_email oder private_key fehlt – die Datei ist unvollständig.", ""},
      {"Schlüssel ohne Marke",
       R"({"type":"service_account","client_email":"a@b","private_key":"abc"})",
       "client_email oder private_key fehlt – die Datei ist unvollständig.", ""},
      {"ohne token_uri", R"({"type":"service_account",)" + base + "}", "",
       "https://oauth2.googleapis.com/token"},
      {"eigene token_uri",
       R"({"type":"service_account","token_uri":"https://oauth2.example.com/t",)" + base + "}", "",
       "https://oauth2.example.com/t"},
      {"http lokal",
       R"({"type":"service_account","token_uri":"http://127.0.0.1:9/t",)" + base + "}", "",
       "http://127.0.0.1:9/t"},
      {"http fremd",
       R"({"type":"service_account","token_uri":"http://oauth2.example.com/t",)" + base + "}",
       "token_uri ist keine https-Adresse – die Datei ist nicht von Google.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error.empty()) {
      const ServiceAccount account = ServiceAccount::parse(c.text);
      EXPECT_EQ(account.clientEmail, "a@b.iam.gserviceaccount.com");
      EXPECT_EQ(account.privateKey,
                "-----BEGIN PRIVATE KEY-----\nMII\n-----END PRIVATE KEY-----\n");
      EXPECT_EQ(account.tokenUri, c.tokenUri);
      continue;
    }
    try {
      ServiceAccount::parse(c.text);
      ADD_FAILURE() << "kein Fehler";
    } catch (const StoreFormatError& error) {
      EXPECT_EQ(std::string(error.what()), c.error);
    }
  }
}

}  // namespace
}  // namespace anvilo
