#include "services/store/app_store_connect_client.h"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <thread>

#include "core/base64.h"
#include "core/date_time.h"
#include "services/store/jwt.h"
#include "services/store/store_format_error.h"
#include "support/async.h"
#include "support/fake_http_server.h"
#include "support/jwt_parts.h"
#include "support/temp_dir.h"
#include "support/test_locations.h"

namespace anvilo {
namespace {

using test::FakeHttpReply;
using test::FakeHttpRequest;
using test::FakeHttpServer;

const std::filesystem::path kFixtures = anvilo::test::fixturesDir() / "store";

AscApiKey testKey() {
  return AscApiKey{" 2X9R4HXF34 \n", "57246542-96fe-1a63-e053-0824d011072a",
                   test::readFile(kFixtures / "AuthKey_TEST.p8")};
}

// Header and claims of the bearer token of a request.
std::pair<Json, Json> tokenOf(const FakeHttpRequest& request) {
  const std::string bearer = request.header("authorization");
  EXPECT_TRUE(bearer.starts_with("Bearer ")) << bearer;
  const std::string token = bearer.substr(7);
  const size_t first = token.find('.');
  const size_t second = token.find('.', first + 1);
  return {test::decodeJwtPart(token.substr(0, first)),
          test::decodeJwtPart(token.substr(first + 1, second - first - 1))};
}

// A fake App Store Connect with one app "com.example.app" (id 6450001) whose
// builds answer is given.
class FakeAppStoreConnect {
 public:
  explicit FakeAppStoreConnect(std::string buildsAnswer)
      : server_([this](const FakeHttpRequest& request) { return answer(request); }),
        builds_(std::move(buildsAnswer)) {}

  FakeHttpServer& server() { return server_; }
  std::string baseUrl() const { return server_.url(""); }

 private:
  FakeHttpReply answer(const FakeHttpRequest& request) {
    if (request.target.starts_with("/v1/apps?")) {
      if (request.target.find("com.example.app") == std::string::npos) {
        return FakeHttpReply::answer(200, R"({"data":[],"links":{}})");
      }
      return FakeHttpReply::answer(
          200,
          R"({"data":[{"type":"apps","id":"6450001","attributes":{"name":"Beispiel","bundleId":"com.example.app"}}]})");
    }
    if (request.target.starts_with("/v1/builds?")) return FakeHttpReply::answer(200, builds_);
    return FakeHttpReply::answer(404, R"({"errors":[{"status":"404","title":"Not Found"}]})");
  }

  FakeHttpServer server_;
  std::string builds_;
};

std::string buildsAnswer(const std::string& version, const std::string& included) {
  return R"({"data":[{"type":"builds","id":"b1","attributes":{"version":")" + version +
         R"(","uploadedDate":"2024-05-01T12:34:56.000+00:00"}}],"included":)" + included + "}";
}

TEST(AppStoreConnectClientTest, LatestBuildAsksForTheAppAndItsNewestBuild) {
  FakeAppStoreConnect fake(buildsAnswer(
      "1.2.42", R"([{"type":"preReleaseVersions","id":"p0","attributes":{"version":"2.0.0"}},)"
                R"({"type":"other","attributes":{"version":"9.9"}},)"
                R"({"type":"preReleaseVersions","id":"p1","attributes":{"version":"2.1.0"}}])"));
  const AppStoreConnectClient client(testKey(), fake.baseUrl(), makeIoStoreTransport({}));
  const auto info = test::runAsync([&](auto) { return client.latestBuild("com.example.app"); });
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->buildNumber, 42);
  EXPECT_EQ(info->versionName, "2.1.0");
  EXPECT_EQ(info->uploadedAt, parseIsoDateTime("2024-05-01T12:34:56Z"));

  const std::vector<FakeHttpRequest> seen = fake.server().requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target,
            "/v1/apps?filter%5BbundleId%5D=com.example.app&fields%5Bapps%5D=name%2CbundleId");
  EXPECT_EQ(
      seen[1].target,
      "/v1/builds?filter%5Bapp%5D=6450001&sort=-uploadedDate&limit=1"
      "&include=preReleaseVersion&fields%5Bbuilds%5D=version%2CuploadedDate%2CpreReleaseVersion"
      "&fields%5BpreReleaseVersions%5D=version");
  EXPECT_EQ(seen[0].header("content-type"), "");
  for (const FakeHttpRequest& request : seen) {
    const auto [header, claims] = tokenOf(request);
    EXPECT_EQ(header, (Json{{"alg", "ES256"}, {"typ", "JWT"}, {"kid", "2X9R4HXF34"}}));
    ASSERT_TRUE(claims.is_object());
    EXPECT_EQ(claims.size(), 4u);
    EXPECT_EQ(claims.begin().key(), "iss");
    EXPECT_EQ(claims["iss"], "57246542-96fe-1a63-e053-0824d011072a");
    EXPECT_EQ(claims["aud"], "appstoreconnect-v1");
    EXPECT_EQ(claims["exp"].get<int64_t>() - claims["iat"].get<int64_t>(), 900);
    EXPECT_LE(std::abs(claims["iat"].get<int64_t>() - Jwt::now()), 5);
  }
}

TEST(AppStoreConnectClientTest, BuildAnswersOfEveryShape) {
  struct Case {
    std::string name;
    std::string answer;
    std::optional<StoreBuildInfo> expected;
  };
  const auto uploaded = parseIsoDateTime("2024-05-01T12:34:56Z");
  const std::string one = R"([{"type":"preReleaseVersions","attributes":{"version":"3.0"}}])";
  const std::vector<Case> cases{
      {"keine Builds", R"({"data":[]})", std::nullopt},
      {"kein data", R"({})", std::nullopt},
      {"ohne attributes", R"({"data":[{"id":"b"}]})", std::nullopt},
      {"Zahl", buildsAnswer("42", one), StoreBuildInfo{42, "3.0", uploaded}},
      {"gepunktet", buildsAnswer("1.2.42", one), StoreBuildInfo{42, "3.0", uploaded}},
      {"ohne Zahl", buildsAnswer("abc", one), StoreBuildInfo{std::nullopt, "3.0", uploaded}},
      {"included keine Liste", buildsAnswer("7", "{}"), StoreBuildInfo{7, std::nullopt, uploaded}},
      {"letzte Version ohne Text",
       buildsAnswer(
           "7",
           R"([{"type":"preReleaseVersions","attributes":{"version":"3.0"}},{"type":"preReleaseVersions","attributes":{"version":3}}])"),
       StoreBuildInfo{7, std::nullopt, uploaded}},
      {"ohne Datum", R"({"data":[{"attributes":{"version":"8","uploadedDate":"gestern"}}]})",
       StoreBuildInfo{8, std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAppStoreConnect fake(c.answer);
    const AppStoreConnectClient client(testKey(), fake.baseUrl(), makeIoStoreTransport({}));
    EXPECT_EQ(test::runAsync([&](auto) { return client.latestBuild("com.example.app"); }),
              c.expected);
  }
}

TEST(AppStoreConnectClientTest, AnUnknownBundleIdIsNamedWithoutStatus) {
  FakeAppStoreConnect fake(R"({"data":[]})");
  const AppStoreConnectClient client(testKey(), fake.baseUrl(), makeIoStoreTransport({}));
  try {
    test::runAsync([&](auto) { return client.latestBuild("com.example.andere"); });
    ADD_FAILURE() << "kein Fehler";
  } catch (const StoreApiException& error) {
    EXPECT_EQ(error.message(),
              "Im Konto gibt es keine App mit der Bundle-ID com.example.andere. Erst in App Store "
              "Connect unter Apps → + anlegen.");
    EXPECT_FALSE(error.status().has_value());
  }
}

TEST(AppStoreConnectClientTest, ErrorAnswersBecomeGermanMessagesWithTheirStatus) {
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  const std::string keyHint =
      "). Key-ID, Issuer-ID und .p8 müssen zum selben Team-Schlüssel gehören.";
  const std::vector<Case> cases{
      {401,
       R"({"errors":[{"status":"401","code":"NOT_AUTHORIZED","title":"Authentication credentials are missing or invalid.","detail":"Provide a properly configured and signed bearer token."}]})",
       "App Store Connect lehnt den Schlüssel ab (Authentication credentials are missing or "
       "invalid. Provide a properly configured and signed bearer token." +
           keyHint},
      {403, R"({"errors":[{"title":"Forbidden"}]})",
       "App Store Connect lehnt den Schlüssel ab (Forbidden" + keyHint},
      {500, "<html>Fehler</html>", "App Store Connect: HTTP 500"},
      {409, R"({"errors":[{"title":"Conflict","detail":"Exists."}]})",
       "App Store Connect: Conflict Exists."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    FakeHttpServer server(
        [&](const FakeHttpRequest&) { return FakeHttpReply::answer(c.status, c.body); });
    const AppStoreConnectClient client(testKey(), server.url(""), makeIoStoreTransport({}));
    try {
      test::runAsync([&](auto) { return client.get("/v1/apps", std::nullopt); });
      ADD_FAILURE() << "kein Fehler";
    } catch (const StoreApiException& error) {
      EXPECT_EQ(error.message(), c.message);
      EXPECT_EQ(error.status(), c.status);
    }
  }
}

TEST(AppStoreConnectClientTest, BodiesGoAsCompactJsonAndSuccessMustBeJson) {
  std::string reply = R"({"data":{"id":"n1"}})";
  FakeHttpServer server([&](const FakeHttpRequest&) { return FakeHttpReply::answer(201, reply); });
  const AppStoreConnectClient client(testKey(), server.url("/ignoriert?x=1"),
                                     makeIoStoreTransport({}));
  const Json body{
      {"data", {{"type", "betaBuildLocalizations"}, {"attributes", {{"whatsNew", "Neu"}}}}}};
  const Json answer = test::runAsync(
      [&](auto) { return client.send("POST", "/v1/betaBuildLocalizations", body, std::nullopt); });
  EXPECT_EQ(answer, (Json{{"data", {{"id", "n1"}}}}));
  ASSERT_EQ(server.requests().size(), 1u);
  const FakeHttpRequest request = server.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/betaBuildLocalizations");
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_EQ(request.body, body.dump());

  reply = "kein JSON";
  EXPECT_THROW(test::runAsync([&](auto) { return client.get("/v1/apps", std::nullopt); }),
               StoreFormatError);
}

TEST(AppStoreConnectClientTest, AnUnusableKeyFailsBeforeAnyRequest) {
  FakeAppStoreConnect fake(R"({"data":[]})");
  AscApiKey key = testKey();
  key.privateKey = "-----BEGIN PRIVATE KEY-----\n-----END PRIVATE KEY-----\n";
  const AppStoreConnectClient client(key, fake.baseUrl(), makeIoStoreTransport({}));
  EXPECT_THROW(test::runAsync([&](auto) { return client.latestBuild("com.example.app"); }),
               StoreFormatError);
  EXPECT_TRUE(fake.server().requests().empty());
}

TEST(AppStoreConnectClientTest, EveryRequestSignsAFreshTokenAlsoOnThePool) {
  FakeAppStoreConnect fake(R"({"data":[]})");
  boost::asio::thread_pool pool(1);
  const AppStoreConnectClient client(testKey(), fake.baseUrl(), makeIoStoreTransport({}),
                                     pool.get_executor());
  test::runAsync([&](auto) { return client.app("com.example.app"); });
  // The next second, so the token's times differ.
  const int64_t first = Jwt::now();
  while (Jwt::now() == first) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  test::runAsync([&](auto) { return client.app("com.example.app"); });
  const std::vector<FakeHttpRequest> seen = fake.server().requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].header("authorization"), seen[1].header("authorization"));
  EXPECT_LT(tokenOf(seen[0]).second["iat"], tokenOf(seen[1]).second["iat"]);
  pool.join();
}

TEST(AppStoreConnectClientTest, BuildNumbersFromVersionTexts) {
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases{
      {"42", 42},
      {" 42 ", 42},
      {"1.2.42", 42},
      {"1.2.x", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"7.", std::nullopt},
      {"+5", 5},
      {"-3", -3},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(AppStoreConnectClient::parseBuildNumber(text), expected);
  }
}

}  // namespace
}  // namespace anvilo
