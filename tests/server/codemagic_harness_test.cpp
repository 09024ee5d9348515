#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/project.h"
#include "support/fake_codemagic_api.h"
#include "support/fake_tools.h"
#include "support/harness_process.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

// The headless backend pointed at the fake Codemagic and the fake keychain,
// driven over HTTP as the window drives it: the token is stored, the account's
// apps listed, a build started, followed and cancelled, and the token removed.
TEST(CodemagicHarness, TheRealBackendStoresTheTokenAndDrivesABuild) {
  TempDir home;
  FakeTools tools;
  FakeKeychain keychain(tools);
  FakeCodemagicApi fake;
  fake.addApp(Json{{"_id", "app-1"}, {"appName", "Shop"}});
  HarnessProcess harness(
      home.path(), std::nullopt, {{"CM_API_TOKEN", ""}},
      {"--tool", "security=" + keychain.program().string(), "--service",
       "codemagicApi=" + fake.baseUrl(), "--service", "codemagicDomain=127.0.0.1"});
  const auto call = [&](std::string method, std::string path, const Json& body = nullptr) {
    ClientRequest request{
        std::move(method), "/api/v1" + path, {}, body.is_null() ? std::string() : body.dump()};
    request.bearer(harness.token());
    if (!body.is_null()) request.header("Content-Type", "application/json");
    return httpRequest(harness.port(), request);
  };

  EXPECT_EQ(call("GET", "/codemagic/token").json(), (Json{{"source", "none"}}));
  EXPECT_EQ(call("PUT", "/codemagic/token", Json{{"token", std::string(FakeCodemagicApi::kToken)}})
                .json(),
            Json::object());
  EXPECT_EQ(call("GET", "/codemagic/token").json(), (Json{{"source", "keychain"}}));
  for (const std::vector<std::string>& args : tools.calls("security")) {
    for (const std::string& arg : args) {
      EXPECT_EQ(arg.find(FakeCodemagicApi::kToken), std::string::npos);
    }
  }

  Json apps = call("GET", "/codemagic/apps").json();
  ASSERT_EQ(apps["ok"].size(), 1u) << apps.dump();
  EXPECT_EQ(apps["ok"][0]["appName"], "Shop");

  Project project;
  project.id = "shop";
  project.name = "Shop";
  project.path = home.path().string();
  project.codemagic = CodemagicLink{.appId = "app-1"};
  ASSERT_EQ(call("PUT", "/config/projects/shop", project.toJson()).status, 200);
  Json started = call("POST", "/codemagic/builds",
                      Json{{"project", project.toJson()}, {"workflowId", "release"}, {"tag", "v1"}})
                     .json();
  ASSERT_TRUE(started["ok"].is_string()) << started.dump();
  const std::string id = started["ok"].get<std::string>();
  Json listed = call("GET", "/codemagic/projects/shop/builds").json();
  ASSERT_EQ(listed["ok"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["ok"][0]["tag"], "v1");
  EXPECT_EQ(call("POST", "/codemagic/builds/" + id + "/cancel", Json::object()).json(),
            (Json{{"ok", nullptr}}));
  EXPECT_EQ(call("GET", "/codemagic/builds/" + id).json()["ok"]["status"], "canceled");

  EXPECT_EQ(call("DELETE", "/codemagic/token").status, 204);
  Json without = call("GET", "/codemagic/apps").json();
  EXPECT_EQ(without["error"]["kind"], "noToken") << without.dump();
  EXPECT_TRUE(keychain.items().empty());
  EXPECT_EQ(harness.stop(), 0);
}

}  // namespace
}  // namespace anvilo::test
