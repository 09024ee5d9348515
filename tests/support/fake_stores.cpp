#include "support/fake_stores.h"

#include <filesystem>
#include <utility>

#include "core/json_utils.h"
#include "support/temp_dir.h"
#include "support/test_locations.h"

namespace anvilo::test {

namespace {
const std::filesystem::path kFixtures = anvilo::test::fixturesDir() / "store";
}

FakeService::FakeService() : server_(handler()) {}

FakeService::FakeService(std::string certificatePem, std::string keyPem)
    : server_(handler(), std::move(certificatePem), std::move(keyPem)) {}

FakeHttpHandler FakeService::handler() {
  return [this](const FakeHttpRequest& request) {
    std::function<void()> gate;
    FakeHttpReply reply = FakeHttpReply::answer(404, R"({"error":"not here"})");
    {
      std::lock_guard lock(mutex_);
      gate = gate_;
      const std::string path = request.target.substr(0, request.target.find('?'));
      if (auto found = answers_.find(request.method + " " + path); found != answers_.end()) {
        reply = found->second;
      }
    }
    if (gate) gate();
    return reply;
  };
}

void FakeService::set(const std::string& key, FakeHttpReply reply) {
  std::lock_guard lock(mutex_);
  answers_[key] = std::move(reply);
}

void FakeService::set(const std::string& key, int status, std::string body) {
  set(key, FakeHttpReply::answer(status, std::move(body)));
}

void FakeService::gate(std::function<void()> gate) {
  std::lock_guard lock(mutex_);
  gate_ = std::move(gate);
}

std::vector<std::string> FakeService::calls() const {
  std::vector<std::string> out;
  for (const FakeHttpRequest& request : server_.requests()) {
    out.push_back(request.method + " " + request.target.substr(0, request.target.find('?')));
  }
  return out;
}

FakeStores::FakeStores() {
  const std::string edits(kEdits);
  google.set("POST /token", 200, R"({"access_token":"ya29.zugang","expires_in":3599})");
  google.set("POST " + edits, 200, R"({"id":"e1"})");
  google.set("GET " + edits + "/e1/bundles", 200, R"({"bundles":[{"versionCode":41}]})");
  google.set("GET " + edits + "/e1/apks", 200, R"({})");
  google.set(
      "GET " + edits + "/e1/tracks", 200,
      R"({"tracks":[{"track":"internal","releases":[{"name":"1.4.2","versionCodes":["41"]}]}]})");
  google.set("DELETE " + edits + "/e1", 204, "");
  apple.set(
      "GET /v1/apps", 200,
      R"({"data":[{"type":"apps","id":"6450001","attributes":{"bundleId":"com.example.app"}}]})");
  apple.set("GET /v1/builds", 200,
            R"({"data":[{"type":"builds","id":"b1","attributes":{"version":"42",)"
            R"("uploadedDate":"2024-05-01T12:34:56Z"}}],)"
            R"("included":[{"type":"preReleaseVersions","attributes":{"version":"2.1.0"}}]})");
}

std::string FakeStores::serviceAccount() const {
  return Json{{"type", "service_account"},
              {"client_email", "uploader@projekt.iam.gserviceaccount.com"},
              {"private_key", readFile(kFixtures / "rsa_pkcs8.pem")},
              {"token_uri", google.url("/token")}}
      .dump();
}

std::string FakeStores::ascKey() { return readFile(kFixtures / "AuthKey_TEST.p8"); }

void FakePartnerCenter::accept(FakeService& microsoft, FakeService& blob, std::string_view tenant) {
  const std::string app(kApp);
  const std::string submission(kSubmission);
  microsoft.set("POST /login/" + std::string(tenant) + "/oauth2/token", 200,
                R"({"access_token":"ms-token"})");
  microsoft.set("GET " + app, 200, R"({"id":"9NBLGGH4R315","primaryName":"Demo"})");
  microsoft.set("POST " + app + "/submissions", 200,
                Json{{"id", "1152921505"},
                     {"fileUploadUrl", blob.url("/c/pkg?sig=x")},
                     {"applicationPackages", Json::array()}}
                    .dump());
  microsoft.set("PUT " + submission, 200, "{}");
  blob.set("PUT /c/pkg", 201, "");
  microsoft.set("POST " + submission + "/commit", 202, R"({"status":"CommitStarted"})");
  microsoft.set("GET " + submission + "/status", 200, R"({"status":"PreProcessing"})");
}

}  // namespace anvilo::test
