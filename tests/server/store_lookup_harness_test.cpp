#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/project.h"
#include "models/upload_record.h"
#include "services/store/security_cli_keychain.h"
#include "services/store/store_secret_store.h"
#include "support/async.h"
#include "support/fake_stores.h"
#include "support/fake_tools.h"
#include "support/harness_process.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

// The headless backend, pointed at the fake stores and keychain with
// --service and --tool.
HarnessProcess storeHarness(const TempDir& home, const FakeKeychain& keychain,
                            const FakeStores& stores) {
  return HarnessProcess(home.path(), std::nullopt, {},
                        {"--tool", "security=" + keychain.program().string(), "--service",
                         "googlePlayApi=" + stores.google.url(""), "--service",
                         "appStoreConnectApi=" + stores.apple.url("")});
}

// A project that uploads to both stores through their APIs.
Project bothStoresProject(const TempDir& home, const std::string& ascKeyId) {
  Project project;
  project.id = "app";
  project.name = "App";
  project.path = home.path().string();
  project.packageName = "com.example.app";
  project.bundleId = "com.example.app";
  project.uploadConfig.androidMode = AndroidUploadMode::api;
  project.uploadConfig.iosMode = IosUploadMode::altool;
  project.uploadConfig.ascApiKeyId = ascKeyId;
  project.uploadConfig.ascApiIssuerId = "57246542-96fe-1a63-e053-0824d011072a";
  return project;
}

// The backend answers the store lookup with both stores' builds.
TEST(StoreLookupHarness, TheRealBackendAsksTheStoresItIsPointedAt) {
  TempDir home;
  FakeTools tools;
  FakeKeychain keychain(tools);
  FakeStores stores;
  const StoreSecretStore secrets{SecurityCliKeychain(keychain.program())};
  for (const auto& [secret, value] : std::vector<std::pair<StoreSecret, std::string>>{
           {StoreSecret::playServiceAccount, stores.serviceAccount()},
           {StoreSecret::ascPrivateKey, FakeStores::ascKey()}}) {
    ASSERT_EQ(runAsync([&](auto) { return secrets.write("app", secret, value); }), std::nullopt);
  }

  HarnessProcess harness = storeHarness(home, keychain, stores);
  const auto call = [&](ClientRequest request) {
    request.bearer(harness.token());
    return httpRequest(harness.port(), request);
  };

  const Project project = bothStoresProject(home, "2X9R4HXF34");
  ASSERT_EQ(
      call(ClientRequest{"PUT", "/api/v1/config/projects/app", {}, project.toJson().dump()}).status,
      200);

  const ClientResponse lookup = call(ClientRequest::get("/api/v1/projects/app/store-lookup"));
  ASSERT_EQ(lookup.status, 200) << lookup.body;
  const Json answer = lookup.json();
  EXPECT_EQ(StoreLookup::fromJson(answer["googlePlay"]),
            (StoreLookup{.info = StoreBuildInfo{41, "1.4.2", std::nullopt}}));
  EXPECT_EQ(
      StoreLookup::fromJson(answer["appStore"]),
      (StoreLookup{.info = StoreBuildInfo{42, "2.1.0", parseIsoDateTime("2024-05-01T12:34:56Z")}}));
  EXPECT_EQ(answer.size(), 2u);
  EXPECT_EQ(harness.stop(), 0);
}

// Without keychain items the backend finds both keys as files: the service
// account at the project's path, the App Store Connect key in the key folder
// of the home. The files are read on the thread pool; the backend stays up for
// the next request.
TEST(StoreLookupHarness, KeysFoundAsFilesServeBothStores) {
  TempDir home;
  FakeTools tools;
  FakeKeychain keychain(tools);
  FakeStores stores;
  const std::string keyId = "2X9R4HXF34";
  const std::string playKey =
      home.write("keys/play-service.json", stores.serviceAccount()).string();
  home.write(".appstoreconnect/private_keys/AuthKey_" + keyId + ".p8", FakeStores::ascKey());

  HarnessProcess harness = storeHarness(home, keychain, stores);
  const auto call = [&](ClientRequest request) {
    request.bearer(harness.token());
    return httpRequest(harness.port(), request);
  };

  Project project = bothStoresProject(home, keyId);
  project.uploadConfig.playJsonKeyPath = playKey;
  ASSERT_EQ(
      call(ClientRequest{"PUT", "/api/v1/config/projects/app", {}, project.toJson().dump()}).status,
      200);

  // Twice, the second time past the kept result: each lookup reads the files.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const ClientResponse lookup =
        call(ClientRequest::get("/api/v1/projects/app/store-lookup?refresh=1"));
    ASSERT_EQ(lookup.status, 200) << lookup.body;
    const Json answer = lookup.json();
    EXPECT_EQ(StoreLookup::fromJson(answer["googlePlay"]),
              (StoreLookup{.info = StoreBuildInfo{41, "1.4.2", std::nullopt}}));
    EXPECT_EQ(StoreLookup::fromJson(answer["appStore"]),
              (StoreLookup{
                  .info = StoreBuildInfo{42, "2.1.0", parseIsoDateTime("2024-05-01T12:34:56Z")}}));
  }
  EXPECT_TRUE(keychain.items().empty());
  EXPECT_EQ(call(ClientRequest::get("/api/v1/config")).status, 200);
  EXPECT_EQ(harness.stop(), 0);
}

}  // namespace
}  // namespace anvilo::test
