#include "server/backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/backend_fixture.h"
#include "services/build_queue.h"

namespace anvilo::test {
namespace {

// A request path for a route pattern: every parameter filled in.
std::string pathOf(const std::string& pattern) {
  std::string path;
  for (const std::string& segment : splitPath(pattern)) {
    path += "/" + (segment.starts_with(":") ? std::string("x") : segment);
  }
  return path.empty() ? "/" : path;
}

TEST(Backend, RegistersTheRouteModulesInTheirFixedOrder) {
  BackendFixture fixture;
  fixture.start();
  const std::vector<std::string> routes =
      fixture.onLoop([&] { return fixture.backend->router().routes(); });
  auto position = [&](std::string_view route) {
    auto found = std::find(routes.begin(), routes.end(), route);
    EXPECT_NE(found, routes.end()) << route;
    return found - routes.begin();
  };
  // The first and last route of each module, module after module.
  const std::vector<std::string_view> order = {
      "GET /remote-access",
      "POST /remote-access/logout-all",  // remote access
      "GET /mcp",
      "POST /mcp/token",  // MCP
      "GET /",
      "POST /fs/exists",  // core
      "POST /git/read",
      "POST /git/repo-root",  // git
      "GET /mac/info",
      "POST /mac/transporter",  // mac
      "POST /commands",
      "POST /commands/:id/cancel",  // commands
      "POST /fs/list",
      "POST /fs/upload",  // files
      "POST /downloads",  // downloads
      "GET /codemagic/token",
      "POST /codemagic/artefacts/download",  // cloud builds
      "POST /project-settings/info",
      "POST /project-settings/read",
      "POST /secret-requirements",  // project settings file, with the cloud builds
      "GET /projects/:id/store-secrets",
      "POST /uploads/key-file-exists",  // stores
      "GET /toolchain/paths",
      "POST /toolchain/uses-fvm",  // toolchain
      "GET /autofix/runs/:runId",
      "POST /autofix/packages/:projectId/apply",  // autofix
  };
  for (size_t i = 1; i < order.size(); ++i) {
    SCOPED_TRACE(std::string(order[i - 1]) + " before " + std::string(order[i]));
    EXPECT_LT(position(order[i - 1]), position(order[i]));
  }
  EXPECT_EQ(routes.front(), "GET /remote-access");
  EXPECT_EQ(routes.back(), "POST /autofix/packages/:projectId/apply");
}

TEST(Backend, EveryRouteRefusesAMissingOrWrongToken) {
  BackendFixture fixture;
  fixture.start();
  const std::vector<std::string> routes =
      fixture.onLoop([&] { return fixture.backend->router().routes(); });
  ASSERT_GT(routes.size(), 60u);
  for (const std::string& route : routes) {
    const std::string method = route.substr(0, route.find(' '));
    const std::string target = "/api/v1" + pathOf(route.substr(route.find(' ') + 1));
    SCOPED_TRACE(method + " " + target);
    ClientRequest anonymous{method, target, {}, "{}"};
    ClientResponse missing = httpRequest(fixture.port, anonymous);
    EXPECT_EQ(missing.status, 401);
    EXPECT_EQ(missing.json(), (Json{{"error", "Nicht angemeldet."}, {"code", "unauthorized"}}));
    ClientRequest wrong = anonymous;
    wrong.bearer("backend-token-0123456789abcdefghijklmnopX");
    EXPECT_EQ(httpRequest(fixture.port, wrong).status, 401);
  }
  // Nothing of those requests reached a handler.
  EXPECT_TRUE(fixture.onLoop([&] { return fixture.backend->state().runs().value().empty(); }));
  EXPECT_TRUE(
      fixture.onLoop([&] { return fixture.backend->state().buildQueue().entries().empty(); }));
}

}  // namespace
}  // namespace anvilo::test
