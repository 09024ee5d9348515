#include "services/store/artifact_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/tls_context.h"
#include "services/store/gcs_client.h"
#include "support/async.h"
#include "support/fake_http_server.h"
#include "support/fake_stores.h"
#include "support/temp_dir.h"
#include "support/test_locations.h"

namespace anvilo {
namespace {

using test::FakeHttpRequest;

const std::filesystem::path kFixtures = anvilo::test::fixturesDir() / "store";
constexpr std::string_view kLinkPath =
    "/api/softwaremanagement/buildartifacts/externals/upload_urls.json";
constexpr std::string_view kRecordPath = "/api/softwaremanagement/buildartifacts/externals.json";
constexpr std::string_view kToken = "pultaris-geheim";
constexpr size_t kDmgSize = 1572864;  // 1.5 MB

// A fake with answers per "METHOD path" (404 otherwise) that a test may
// replace while it runs.
class FakeSite {
 public:
  FakeSite() = default;
  FakeSite(const std::string& certificate, const std::string& key) : service_(certificate, key) {}

  void set(std::string_view method, std::string_view path, int status, std::string body) {
    service_.set(std::string(method) + " " + std::string(path), status, std::move(body));
  }
  std::vector<FakeHttpRequest> requests() const { return service_.requests(); }
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& request : service_.requests())
      out.push_back(request.method + " " + request.target);
    return out;
  }
  std::string url(std::string_view path, std::string_view host = "127.0.0.1") const {
    return service_.url(path, host);
  }

 private:
  test::FakeService service_;
};

std::string someBytes(size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 4711;
  for (char& c : bytes) {
    state = state * 1664525 + 1013904223;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

// The artifact server over TLS on "localhost" (its certificate trusted by the
// transport), a storage host for upload links on plain loopback HTTP, and a
// fake Google for the bucket route.
class ArtifactDeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeSelfSignedCertificate(dir_ / "cert.pem", dir_ / "key.pem", "localhost");
    certificate_ = test::readFile(dir_ / "cert.pem");
    content_ = someBytes(kDmgSize);
    dmg_ = dir_.write("dist/Anvilo 1.2.dmg", content_);
    freshServers();
  }

  // New fakes with the answers of a delivery that goes through.
  void freshServers() {
    server_.reset();
    storage_.reset();
    server_ = std::make_unique<FakeSite>(certificate_, test::readFile(dir_ / "key.pem"));
    storage_ = std::make_unique<FakeSite>();
    server_->set("POST", kLinkPath, 200, linkAnswer(Json::object()));
    server_->set("POST", kRecordPath, 201, R"({"id":17})");
    storage_->set("PUT", "/bucket-a/obj", 200, "");
    storage_->set("POST", "/bucket-a/obj", 200, "");
  }

  // A link answer in camel case pointing at the storage fake, with `changes`
  // merged in (null removes a key).
  std::string linkAnswer(const Json& changes) const {
    Json answer{{"uploadUrl", storage_->url("/bucket-a/obj?X-Goog-Signature=sig")},
                {"gcsBucketName", "bucket-a"},
                {"gcsObject", "anvilo/release/1.2.dmg"},
                {"method", "PUT"},
                {"contentType", "application/x-apple-diskimage"}};
    answer.merge_patch(changes);
    return answer.dump();
  }

  StoreTransport transport() const {
    StoreTransportOptions options;
    options.connectTimeout = std::chrono::seconds(5);
    options.inactivityTimeout = std::chrono::seconds(5);
    options.extraTrustedCertificates = certificate_;
    return makeIoStoreTransport(options);
  }

  ArtifactDelivery delivery() const {
    ArtifactDelivery delivery;
    delivery.serverUrl = "  " + server_->url("/ignored/path?x=1", "localhost") + " ";
    delivery.token = "  " + std::string(kToken) + "\n";
    delivery.package = "com.example.anvilo";
    delivery.version = "1.2";
    delivery.dmg = dmg_;
    delivery.buildNumber = "42";
    delivery.releaseNotes = "Neu: [Export] & mehr";
    delivery.minimumSystemVersion = "11.0";
    delivery.shortSha = "abc1234";
    delivery.edSignature = "c2lnbmF0dXJl+/==";
    return delivery;
  }

  // Runs a delivery and gives its error message, or none when it succeeded.
  std::optional<std::string> run(ArtifactDelivery delivery, GcsClient* bucketClient = nullptr,
                                 std::function<bool()> cancelled = {}) {
    ArtifactClient client(
        transport(), [this](std::string line) { log_.push_back(std::move(line)); },
        std::move(cancelled));
    try {
      test::runAsync([&](auto) { return client.deliver(delivery, bucketClient); });
    } catch (const StoreApiException& error) {
      status_ = error.status();
      return error.message();
    }
    return std::nullopt;
  }

  void expectServerHeaders(const FakeHttpRequest& request) const {
    EXPECT_EQ(request.header("x-qv-jwt-token"), kToken);
    EXPECT_EQ(request.header("accept"), "application/json");
    EXPECT_EQ(request.header("content-type"), "application/x-www-form-urlencoded");
  }

  static std::string recordBody(std::string_view bucket, std::string_view object,
                                bool optionals = true) {
    std::string body =
        "external_build_artifact%5BtmpPackageName%5D=com.example.anvilo"
        "&external_build_artifact%5Bbranch%5D=release"
        "&external_build_artifact%5Btag%5D=1.2"
        "&external_build_artifact%5BgcsBucketName%5D=" +
        std::string(bucket) + "&external_build_artifact%5BgcsObject%5D=" + std::string(object) +
        "&external_build_artifact%5BfileName%5D=Anvilo+1.2.dmg"
        "&external_build_artifact%5BfileSize%5D=1572864";
    if (optionals) {
      body +=
          "&external_build_artifact%5BshortSha%5D=abc1234"
          "&external_build_artifact%5BbuildNumber%5D=42"
          "&external_build_artifact%5BedSignature%5D=c2lnbmF0dXJl%2B%2F%3D%3D"
          "&external_build_artifact%5BreleaseNotes%5D=Neu%3A+%5BExport%5D+%26+"
          "mehr"
          "&external_build_artifact%5BminimumSystemVersion%5D=11.0";
    }
    return body;
  }

  test::TempDir dir_;
  std::string certificate_;
  std::unique_ptr<FakeSite> server_;
  std::unique_ptr<FakeSite> storage_;
  std::string content_;
  std::filesystem::path dmg_;
  std::vector<std::string> log_;
  std::optional<int> status_;
};

TEST_F(ArtifactDeliveryTest, UploadLinkThenBuildRecord) {
  EXPECT_EQ(run(delivery()), std::nullopt);

  EXPECT_EQ(server_->calls(), (std::vector<std::string>{"POST " + std::string(kLinkPath),
                                                        "POST " + std::string(kRecordPath)}));
  const auto seen = server_->requests();
  expectServerHeaders(seen[0]);
  EXPECT_EQ(seen[0].body,
            "external_upload_url%5BtmpPackageName%5D=com.example.anvilo"
            "&external_upload_url%5Bbranch%5D=release&external_upload_url%"
            "5Btag%5D=1.2"
            "&external_upload_url%5BfileName%5D=Anvilo+1.2.dmg");
  expectServerHeaders(seen[1]);
  EXPECT_EQ(seen[1].body, recordBody("bucket-a", "anvilo%2Frelease%2F1.2.dmg"));

  // The file goes to the link as it is, without the server's token.
  const auto uploads = storage_->requests();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].method, "PUT");
  EXPECT_EQ(uploads[0].target, "/bucket-a/obj?X-Goog-Signature=sig");
  EXPECT_EQ(uploads[0].header("content-type"), "application/x-apple-diskimage");
  EXPECT_EQ(uploads[0].header("content-length"), std::to_string(kDmgSize));
  EXPECT_EQ(uploads[0].header("x-qv-jwt-token"), "");
  EXPECT_EQ(uploads[0].header("accept"), "");
  EXPECT_TRUE(uploads[0].body == content_);

  EXPECT_EQ(log_, (std::vector<std::string>{
                      "Upload-Link anfordern: com.example.anvilo (release, 1.2)",
                      "Hochladen: Anvilo 1.2.dmg (1.5 MB)",
                      "Build anlegen: bucket-a/anvilo/release/1.2.dmg",
                      "Build angelegt, im Appcast verfügbar.",
                  }));
}

TEST_F(ArtifactDeliveryTest, LinkAnswerVariants) {
  struct Case {
    std::string name;
    Json changes;
    std::string method;
    std::string contentType;
  };
  const std::vector<Case> cases{
      {"snake case",
       {{"uploadUrl", nullptr},
        {"gcsBucketName", nullptr},
        {"gcsObject", nullptr},
        {"contentType", nullptr},
        {"upload_url", storage_->url("/bucket-a/obj")},
        {"gcs_bucket_name", "bucket-a"},
        {"gcs_object", "anvilo/release/1.2.dmg"},
        {"content_type", "application/octet-stream; x=1"}},
       "PUT",
       "application/octet-stream; x=1"},
      {"no method", {{"method", nullptr}}, "PUT", "application/x-apple-diskimage"},
      {"empty method and content type",
       {{"method", ""}, {"contentType", ""}},
       "PUT",
       "application/octet-stream"},
      {"post", {{"method", "POST"}, {"contentType", nullptr}}, "POST", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSite storage;
    storage.set("PUT", "/bucket-a/obj", 200, "");
    storage.set("POST", "/bucket-a/obj", 200, "");
    Json changes = c.changes;
    if (changes.contains("upload_url")) changes["upload_url"] = storage.url("/bucket-a/obj");
    if (!changes.contains("upload_url")) changes["uploadUrl"] = storage.url("/bucket-a/obj");
    server_->set("POST", kLinkPath, 200, linkAnswer(changes));
    log_.clear();
    EXPECT_EQ(run(delivery()), std::nullopt);
    const auto uploads = storage.requests();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].method, c.method);
    EXPECT_EQ(uploads[0].header("content-type"), c.contentType);
    EXPECT_TRUE(uploads[0].body == content_);
    EXPECT_EQ(server_->requests().back().body,
              recordBody("bucket-a", "anvilo%2Frelease%2F1.2.dmg"));
  }
}

TEST_F(ArtifactDeliveryTest, BucketRouteUploadsThroughTheBucketClient) {
  FakeSite google;
  google.set("POST", "/token", 200, R"({"access_token":"ya29.speicher"})");
  google.set("POST", "/upload/storage/v1/b/eigene-builds/o", 200, "{}");
  GcsClient bucketClient(
      ServiceAccount{"uploader@projekt.iam.gserviceaccount.com",
                     test::readFile(kFixtures / "rsa_pkcs8.pem"), google.url("/token")},
      google.url(""), transport());
  ArtifactDelivery withBucket = delivery();
  withBucket.bucket = " eigene-builds ";
  withBucket.edSignature.reset();
  withBucket.shortSha.reset();
  withBucket.buildNumber.reset();
  withBucket.releaseNotes.reset();
  withBucket.minimumSystemVersion.reset();
  EXPECT_EQ(run(withBucket, &bucketClient), std::nullopt);

  EXPECT_EQ(google.calls(),
            (std::vector<std::string>{"POST /token",
                                      "POST /upload/storage/v1/b/eigene-builds/o?uploadType=media"
                                      "&name=com.example.anvilo%2Frelease%2F1.2.dmg"}));
  EXPECT_TRUE(google.requests()[1].body == content_);
  EXPECT_EQ(server_->calls(), (std::vector<std::string>{"POST " + std::string(kRecordPath)}));
  expectServerHeaders(server_->requests()[0]);
  EXPECT_EQ(server_->requests()[0].body,
            recordBody("eigene-builds", "com.example.anvilo%2Frelease%2F1.2.dmg", false));
  EXPECT_TRUE(storage_->requests().empty());
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "Hochladen: Anvilo 1.2.dmg (1.5 MB) → "
                      "gs://eigene-builds/com.example.anvilo/release/1.2.dmg",
                      "Build anlegen: eigene-builds/com.example.anvilo/release/1.2.dmg",
                      "Build angelegt (ohne Sparkle-Signatur, erscheint nicht im Appcast).",
                  }));

  // A bucket of blanks counts as none: the upload link is used.
  log_.clear();
  ArtifactDelivery blankBucket = delivery();
  blankBucket.bucket = "   ";
  EXPECT_EQ(run(blankBucket, &bucketClient), std::nullopt);
  EXPECT_EQ(google.calls().size(), 2u);
  EXPECT_EQ(storage_->requests().size(), 1u);
  EXPECT_EQ(log_.front(), "Upload-Link anfordern: com.example.anvilo (release, 1.2)");

  // A refused bucket upload: its message, and no record.
  google.set("POST", "/upload/storage/v1/b/eigene-builds/o", 403,
             R"({"error":{"code":403,"message":"denied"}})");
  const size_t recorded = server_->requests().size();
  EXPECT_EQ(run(withBucket, &bucketClient),
            "Upload nach gs://eigene-builds: 403 – darf "
            "uploader@projekt.iam.gserviceaccount.com "
            "in den Bucket schreiben (Rolle „Storage-Objekt-Ersteller“)?: denied");
  EXPECT_EQ(server_->requests().size(), recorded);
}

TEST_F(ArtifactDeliveryTest, ServerAddressesOtherThanHttpsSendNothing) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {server_->url("/x?token=geheim", "localhost").replace(0, 5, "http"),
       "Das Pultaris braucht eine https-Adresse: " +
           server_->url("/x", "localhost").replace(0, 5, "http")},
      {"ftp://user:pw@localhost/a?b=c",
       "Das Pultaris braucht eine https-Adresse: ftp://localhost/a"},
      {"https:///nur-pfad", "Das Pultaris braucht eine https-Adresse: https:///nur-pfad"},
      {"keine adresse", "Das Pultaris braucht eine https-Adresse: keine adresse"},
  };
  for (const auto& [url, message] : cases) {
    SCOPED_TRACE(url);
    ArtifactDelivery refused = delivery();
    refused.serverUrl = url;
    refused.dmg = dir_ / "missing.dmg";  // refused before the file is looked at
    EXPECT_EQ(run(refused), message);
  }
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_TRUE(log_.empty());
}

TEST_F(ArtifactDeliveryTest, UnusableUploadLinksAreRefusedBeforeAnyByteGoesOut) {
  const std::string none = "Das Pultaris hat keinen Upload-Link geliefert.";
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"no link", linkAnswer({{"uploadUrl", nullptr}}), none},
      {"no bucket", linkAnswer({{"gcsBucketName", ""}}), none},
      {"no object", linkAnswer({{"gcsObject", nullptr}}), none},
      {"link without host", linkAnswer({{"uploadUrl", "/relative/only"}}), none},
      {"answer no JSON", "<html>ok</html>", none},
      {"plain http elsewhere",
       linkAnswer({{"uploadUrl", "http://storage.example.com/o?sig=geheim"}}),
       "Der Upload-Link des Pultaris ist keine https-Adresse: "
       "http://storage.example.com/o"},
      {"get", linkAnswer({{"method", "GET"}}),
       "Der Upload-Link des Pultaris verlangt die Methode „GET\"; erlaubt sind "
       "nur PUT und POST."},
      {"delete", linkAnswer({{"method", "delete"}}),
       "Der Upload-Link des Pultaris verlangt die Methode „DELETE\"; erlaubt "
       "sind nur PUT und "
       "POST."},
      {"line break in content type", linkAnswer({{"contentType", "text/plain\r\nX-Evil: 1"}}),
       "Der Header „Content-Type\" enthält einen Zeilenumbruch oder ein "
       "Nullzeichen und wird nicht "
       "gesendet."},
  };
  for (const auto& [name, answer, message] : cases) {
    SCOPED_TRACE(name);
    server_->set("POST", kLinkPath, 200, answer);
    EXPECT_EQ(run(delivery()), message);
    EXPECT_EQ(server_->calls().back(), "POST " + std::string(kLinkPath));
  }
  EXPECT_TRUE(storage_->requests().empty());
}

TEST_F(ArtifactDeliveryTest, RefusalsNameTheStepAndTheStatus) {
  const std::string longBody(1000, 'x');
  struct Case {
    std::string name;
    std::string method;
    std::string path;
    int status;
    std::string body;
    std::string message;
    bool atStorage;
  };
  const std::vector<Case> cases{
      {"token refused", "POST", std::string(kLinkPath), 401, " {\"error\":\"unauthorized\"}\n",
       "Upload-Link: Pultaris antwortet mit 401 – API-Token prüfen "
       "(Schreibrecht „software“, "
       "Pfade freigegeben?): {\"error\":\"unauthorized\"}",
       false},
      {"long body cut", "POST", std::string(kLinkPath), 500, longBody,
       "Upload-Link: Pultaris antwortet mit 500: " + std::string(300, 'x') + " …", false},
      {"body of 300 characters kept", "POST", std::string(kLinkPath), 500,
       std::string(299, 'x') + "ü",
       "Upload-Link: Pultaris antwortet mit 500: " + std::string(299, 'x') + "ü", false},
      {"token echoed", "POST", std::string(kLinkPath), 400, "bad token " + std::string(kToken),
       "Upload-Link: Pultaris antwortet mit 400: bad token ***", false},
      {"upload refused", "PUT", "/bucket-a/obj", 403, "", "Upload: Pultaris antwortet mit 403",
       true},
      {"record refused", "POST", std::string(kRecordPath), 422, "   ",
       "Build anlegen: Pultaris antwortet mit 422", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshServers();
    (c.atStorage ? storage_ : server_)->set(c.method, c.path, c.status, c.body);
    status_.reset();
    EXPECT_EQ(run(delivery()), c.message);
    EXPECT_EQ(status_, c.status);
  }
}

TEST_F(ArtifactDeliveryTest, ACancelledDeliveryStopsAtItsNextRequest) {
  for (int allowed = 0; allowed < 3; ++allowed) {
    SCOPED_TRACE(allowed);
    freshServers();
    int asked = 0;
    EXPECT_EQ(run(delivery(), nullptr, [&] { return ++asked > allowed; }), "Abgebrochen.");
    const size_t serverRequests = server_->requests().size();
    const size_t uploads = storage_->requests().size();
    EXPECT_EQ(serverRequests + uploads, static_cast<size_t>(allowed));
    EXPECT_EQ(uploads, allowed >= 2 ? 1u : 0u);
  }
}

TEST(ArtifactClientFormTest, FieldsAreEncodedAsFormComponents) {
  EXPECT_EQ(ArtifactClient::form("p", {{"a b", "x y&z=1"}, {"k", ""}, {"ü", "[]+/"}}),
            "p%5Ba+b%5D=x+y%26z%3D1&p%5Bk%5D=&p%5B%C3%BC%5D=%5B%5D%2B%2F");
  EXPECT_EQ(ArtifactClient::form("p", {}), "");
  const std::vector<std::pair<uintmax_t, std::string>> sizes{
      {0, "0.0"},       {52428, "0.0"},   {52429, "0.1"},
      {1048576, "1.0"}, {1572864, "1.5"}, {uintmax_t{3} * 1024 * 1024 * 1024, "3072.0"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(ArtifactClient::mb(bytes), text) << bytes;
}

}  // namespace
}  // namespace anvilo
