#include "services/store/gcs_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base64.h"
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
constexpr std::string_view kEmail = "uploader@projekt.iam.gserviceaccount.com";

// Google's token endpoint at "/token" and the Cloud Storage API, with answers
// per "METHOD path" that a test may replace (404 otherwise).
class FakeCloud {
 public:
  FakeCloud() { set("POST /token", 200, R"({"access_token":"ya29.speicher","expires_in":3599})"); }

  void set(const std::string& key, int status, std::string body) {
    server_.set(key, status, std::move(body));
  }

  GcsClient client(std::function<bool()> cancelled = {}) const {
    ServiceAccount account{std::string(kEmail), test::readFile(kFixtures / "rsa_pkcs8.pem"),
                           server_.url("/token")};
    return GcsClient(std::move(account), server_.url(""), makeIoStoreTransport({}),
                     std::move(cancelled));
  }

  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& request : server_.requests())
      out.push_back(request.method + " " + request.target);
    return out;
  }
  std::vector<FakeHttpRequest> requests() const { return server_.requests(); }
  std::string url(std::string_view path) const { return server_.url(path); }

 private:
  test::FakeService server_;
};

std::string someBytes(size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 12345;
  for (char& c : bytes) {
    state = state * 1103515245 + 12345;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

TEST(GcsClientTest, UploadsTheFileAsAnObjectWithOneTokenForTwoUploads) {
  FakeCloud cloud;
  const std::string path = "/upload/storage/v1/b/mein%20bucket%2Bx/o";
  cloud.set("POST " + path, 200, R"({"name":"x"})");
  test::TempDir dir;
  const std::string content = someBytes(300 * 1024);
  const auto file = dir.write("App 1.0.dmg", content);
  GcsClient client = cloud.client();
  test::runAsync([&](auto) -> boost::asio::awaitable<void> {
    co_await client.upload("mein bucket+x", file, "app/release/abc1234+1.0.dmg");
    co_await client.upload("mein bucket+x", file, "app/release/second file.dmg");
  });
  EXPECT_EQ(cloud.calls(),
            (std::vector<std::string>{
                "POST /token",
                "POST " + path + "?uploadType=media&name=app%2Frelease%2Fabc1234%2B1.0.dmg",
                "POST " + path + "?uploadType=media&name=app%2Frelease%2Fsecond%20file.dmg",
            }));
  const auto seen = cloud.requests();
  EXPECT_EQ(seen[0].header("content-type"), "application/x-www-form-urlencoded");
  const std::string prefix =
      "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-"
      "type%3Ajwt-bearer&assertion=";
  ASSERT_TRUE(seen[0].body.starts_with(prefix)) << seen[0].body;
  const std::string assertion = seen[0].body.substr(prefix.size());
  const size_t dot = assertion.find('.');
  EXPECT_EQ(test::decodeJwtPart(assertion.substr(0, dot)),
            (Json{{"alg", "RS256"}, {"typ", "JWT"}}));
  const Json claims =
      test::decodeJwtPart(assertion.substr(dot + 1, assertion.find('.', dot + 1) - dot - 1));
  EXPECT_EQ(claims["iss"], kEmail);
  EXPECT_EQ(claims["scope"], "https://www.googleapis.com/auth/devstorage.read_write");
  EXPECT_EQ(claims["aud"], cloud.url("/token"));
  EXPECT_EQ(claims["exp"].get<int64_t>() - claims["iat"].get<int64_t>(), 3600);
  for (size_t i = 1; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].header("authorization"), "Bearer ya29.speicher");
    EXPECT_EQ(seen[i].header("content-type"), "application/octet-stream");
    EXPECT_EQ(seen[i].header("content-length"), std::to_string(content.size()));
    EXPECT_TRUE(seen[i].body == content);
  }
  EXPECT_EQ(client.accessToken(), "ya29.speicher");
}

TEST(GcsClientTest, RefusalsBecomeGermanMessagesWithTheirStatus) {
  struct Case {
    std::string name;
    std::string key;
    int status;
    std::string body;
    std::string message;
  };
  const std::string upload = "POST /upload/storage/v1/b/fotos/o";
  const std::vector<Case> cases{
      {"token refused", "POST /token", 400,
       R"({"error":"invalid_grant","error_description":"Invalid JWT Signature."})",
       "Google lehnt den Service-Account ab: "},
      {"token answer without a token", "POST /token", 200, R"({"token_type":"Bearer"})",
       "Google lehnt den Service-Account ab: "},
      {"token answer no JSON", "POST /token", 200, "<html>",
       "Google lehnt den Service-Account ab: "},
      {"upload forbidden", upload, 403, R"({"error":{"code":403,"message":"denied"}})",
       "Upload nach gs://fotos: 403 – darf "
       "uploader@projekt.iam.gserviceaccount.com in den "
       "Bucket schreiben (Rolle „Storage-Objekt-Ersteller“)?: "},
      {"upload failing", upload, 503, R"({"error":{"code":503,"message":"Backend Error"}})",
       "Upload nach gs://fotos: 503: "},
  };
  test::TempDir dir;
  const auto file = dir.write("a.dmg", "abc");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCloud cloud;
    cloud.set(upload, 200, "{}");
    cloud.set(c.key, c.status, c.body);
    GcsClient client = cloud.client();
    try {
      test::runAsync([&](auto) { return client.upload("fotos", file, "a.dmg"); });
      ADD_FAILURE() << "no exception";
    } catch (const StoreApiException& error) {
      EXPECT_TRUE(error.message().starts_with(c.message)) << error.message();
      EXPECT_EQ(error.status(), c.status);
      EXPECT_EQ(error.message().find("ya29"), std::string::npos);
      // The detail follows the fixed text.
      EXPECT_GT(error.message().size(), c.message.size()) << error.message();
    }
  }
}

TEST(GcsClientTest, PermissionTestReadsTheGrantedPermissions) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::optional<bool> result;  // none: throws
    std::string message;
  };
  const std::vector<Case> cases{
      {"granted", 200,
       R"({"kind":"storage#testIamPermissionsResponse","permissions":["storage.objects.create"]})",
       true, ""},
      {"nothing granted", 200, R"({"kind":"storage#testIamPermissionsResponse"})", false, ""},
      {"other permissions", 200, R"({"permissions":["storage.objects.get"]})", false, ""},
      {"permissions no list", 200, R"({"permissions":"storage.objects.create"})", false, ""},
      {"body no JSON", 200, "ok", false, ""},
      {"forbidden", 403, R"({"error":{"code":403,"message":"no access"}})", std::nullopt,
       "Bucket my bucket: 403: no access"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCloud cloud;
    cloud.set("GET /storage/v1/b/my%20bucket/iam/testPermissions", c.status, c.body);
    GcsClient client = cloud.client();
    if (c.result) {
      EXPECT_EQ(test::runAsync([&](auto) { return client.canWrite("my bucket"); }), *c.result);
    } else {
      try {
        test::runAsync([&](auto) { return client.canWrite("my bucket"); });
        ADD_FAILURE() << "no exception";
      } catch (const StoreApiException& error) {
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.status(), c.status);
      }
    }
    const auto seen = cloud.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].target,
              "/storage/v1/b/my%20bucket/iam/"
              "testPermissions?permissions=storage.objects.create");
    EXPECT_EQ(seen[1].header("authorization"), "Bearer ya29.speicher");
  }
}

TEST(GcsClientTest, ACancelledStepSendsNothingMore) {
  FakeCloud cloud;
  cloud.set("POST /upload/storage/v1/b/fotos/o", 200, "{}");
  test::TempDir dir;
  const auto file = dir.write("a.dmg", "abc");
  int asked = 0;
  // The token request goes out; the upload is the next request and stops.
  GcsClient client = cloud.client([&] { return ++asked > 1; });
  try {
    test::runAsync([&](auto) { return client.upload("fotos", file, "a.dmg"); });
    ADD_FAILURE() << "no exception";
  } catch (const StoreApiException& error) {
    EXPECT_EQ(error.message(), "Abgebrochen.");
  }
  EXPECT_EQ(cloud.calls(), (std::vector<std::string>{"POST /token"}));
}

TEST(GcsClientTest, ATokenWithALineBreakIsNeverSent) {
  FakeCloud cloud;
  cloud.set("POST /token", 200, R"({"access_token":"ya29.x\r\nX-Evil: 1"})");
  cloud.set("POST /upload/storage/v1/b/fotos/o", 200, "{}");
  test::TempDir dir;
  const auto file = dir.write("a.dmg", "abc");
  GcsClient client = cloud.client();
  try {
    test::runAsync([&](auto) { return client.upload("fotos", file, "a.dmg"); });
    ADD_FAILURE() << "no exception";
  } catch (const StoreApiException& error) {
    EXPECT_EQ(error.message(), "Google hat ein unbrauchbares Zugangstoken geschickt.");
  }
  EXPECT_EQ(cloud.calls(), (std::vector<std::string>{"POST /token"}));
}

}  // namespace
}  // namespace anvilo
