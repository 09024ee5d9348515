/*
 * Checks how BackendState wires up Codemagic: where the token comes from, which origin the service
 * calls and which shell mode its git service has. Each test passes a callback to withState, which
 * builds a state over the fake keychain and local HTTP server, loads it and hands it over with its
 * loop. Callbacks that need coroutines run the loop themselves and carry plain results out.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/codemagic/codemagic_service.h"
#include "state/backend_state.h"
#include "support/async.h"
#include "support/fake_http_server.h"
#include "support/fake_tools.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

namespace asio = boost::asio;

class CodemagicStateTest : public ::testing::Test {
 protected:
  CodemagicStateTest() { paths.ensureDirectories(); }

  // A container on a loop of its own, over the fake keychain.
  template <typename Use>
  auto withState(BackendStateOptions options, Use&& use) {
    // These are set after the caller's options and so always win.
    options.securityProgram = keychain.program();
    options.origins.codemagicApi = server.url("");
    options.origins.codemagicDomain = "127.0.0.1";
    // A fresh context per call matters because one whose run() has ended stays stopped. It is
    // declared before the state, so it also outlives it.
    asio::io_context context;
    BackendState state(context.get_executor(), paths, std::move(options));
    state.load();
    // State and context die on return, so the result must not refer to either.
    return use(state, context);
  }

  void storeToken(const std::string& token) {
    // The service name comes from the token store itself, so the item lands where the lookup
    // searches.
    keychain.put({CodemagicTokenStore::serviceName(), "api-token", "qv Anvilo – Codemagic", token});
  }

  TempDir dir;
  AppPaths paths{dir / "support"};
  FakeTools tools;
  FakeKeychain keychain{tools};
  // Only /apps is answered with data; a request for another path gets a 404 and shows up as a
  // failed result.
  FakeHttpServer server{[](const FakeHttpRequest& request) {
    if (request.target == "/apps") {
      return FakeHttpReply::answer(200, R"({"applications":[{"_id":"a1","appName":"Shop"}]})",
                                   {"Content-Type: application/json"});
    }
    return FakeHttpReply::answer(404, "{}");
  }};
};

TEST_F(CodemagicStateTest, TheTokenSourceIsReadFromTheTokenStoreUnlessOverridden) {
  auto source = [](BackendState& state, asio::io_context& context) {
    auto future = asio::co_spawn(context, state.codemagicTokenSource(), asio::use_future);
    // No work guard is held here, so run() returns once the coroutine is done and get() does not
    // block.
    context.run();
    return future.get();
  };
  EXPECT_EQ(withState({}, source), TokenSource::none);
  storeToken("cm-keychain-token");
  EXPECT_EQ(withState({}, source), TokenSource::keychain);
  BackendStateOptions overridden;
  overridden.codemagicTokenSource = [] { return TokenSource::environment; };
  // The keychain token is still stored at this point, so the override takes precedence over it.
  EXPECT_EQ(withState(std::move(overridden), source), TokenSource::environment);
}

TEST_F(CodemagicStateTest, TheServiceTalksToTheConfiguredOriginWithTheStoredToken) {
  storeToken("cm-keychain-token");
  auto apps = withState({}, [](BackendState& state, asio::io_context& context) {
    const CodemagicService service = state.codemagicService();
    // Results have no empty state; they leave the loop in an optional.
    std::optional<CodemagicService::Res<std::vector<CodemagicApp>>> out;
    // The lambda needs a name: its captures live in the closure object, which must stay alive
    // until the coroutine has finished, not just until it is spawned.
    auto list = [&]() -> asio::awaitable<void> { out.emplace(co_await service.listApps()); };
    auto future = asio::co_spawn(context, list(), asio::use_future);
    context.run();
    // Rethrows a failure of the coroutine before the optional, which would then be empty, is
    // dereferenced.
    future.get();
    return std::move(*out);
  });
  ASSERT_TRUE(apps.isOk()) << apps.error().message;
  ASSERT_EQ(apps.value().size(), 1u);
  EXPECT_EQ(apps.value()[0].appName, "Shop");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("x-auth-token"), "cm-keychain-token");
}

TEST_F(CodemagicStateTest, TheServiceFollowsTheGitServiceOfTheSettings) {
  withState({}, [](BackendState& state, asio::io_context&) {
    AppSettings settings = state.currentSettings();
    settings.shellMode = ShellMode::direct;
    EXPECT_TRUE(state.settings().update(settings).isOk());
    EXPECT_EQ(state.codemagicService().gitService().shellMode(), ShellMode::direct);
    settings.shellMode = ShellMode::loginShell;
    EXPECT_TRUE(state.settings().update(settings).isOk());
    // Switching back as well shows that the mode is followed on every change, not taken over once.
    EXPECT_EQ(state.codemagicService().gitService().shellMode(), ShellMode::loginShell);
    return 0;
  });
}

}  // namespace
}  // namespace anvilo::test
