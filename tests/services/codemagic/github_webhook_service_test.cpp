#include "services/codemagic/github_webhook_service.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "api/api.h"
#include "support/async.h"
#include "support/fake_gh.h"
#include "support/fake_tools.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

using test::FakeTools;
using Args = std::vector<std::string>;
namespace fs = std::filesystem;

// The stored hooks of a repository are a text file with one address per line. Without that file
// the fake refuses the listing, as for an account without admin rights.
class GithubWebhookServiceTest : public ::testing::Test {
 protected:
  GithubWebhookServiceTest() {
    tools.add("gh", test::kFakeGhScript);
    // Opening an output stream does not create folders, so this one must exist before `repository`
    // writes its first file.
    fs::create_directories(tools.binDir() / "hooks");
  }

  // A new service is built for each call, so nothing it remembers can carry over: a second ensure
  // can learn of the hook solely from the listing.
  GithubWebhookService service() const {
    return GithubWebhookService(ShellMode::direct, ServiceOrigins{},
                                StringMap{{"PATH", tools.pathWithSystem()}});
  }
  GithubWebhookResult ensure(const std::string& owner, const std::string& name,
                             const std::string& url) const {
    GithubWebhookService s = service();
    // The lambda refers to the local service and the arguments, which stay alive because runAsync
    // returns after the work is done.
    return test::runAsync([&](auto) { return s.ensure(owner, name, url); });
  }
  bool available() const {
    GithubWebhookService s = service();
    return test::runAsync([&](auto) { return s.available(); });
  }

  fs::path hookFile(const std::string& owner, const std::string& name) const {
    return tools.binDir() / "hooks" / (owner + "_" + name);
  }
  // Gives the fake's account admin rights on the repository, with these hooks.
  void repository(const std::string& owner, const std::string& name,
                  const std::vector<std::string>& hooks = {}) const {
    // Opening truncates the file, so a second call replaces the earlier hooks. An empty list still
    // leaves an empty file behind, and that is what grants the rights.
    std::ofstream out(hookFile(owner, name));
    for (const std::string& hook : hooks) out << hook << '\n';
  }
  // A missing file and an empty one both give an empty list, so an empty result says nothing about
  // rights.
  std::vector<std::string> hooks(const std::string& owner, const std::string& name) const {
    std::vector<std::string> lines;
    std::ifstream in(hookFile(owner, name));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  static Args listCall(const std::string& path) {
    return {"api", path, "--paginate", "--jq", ".[].config.url"};
  }
  // gh sends -f values as strings and converts -F values, so `active` arrives as a boolean. The
  // order of the arguments is part of the comparison.
  static Args createCall(const std::string& path, const std::string& url) {
    return {"api",  "-X",
            "POST", path,
            "-f",   "name=web",
            "-F",   "active=true",
            "-f",   "events[]=push",
            "-f",   "events[]=pull_request",
            "-f",   "events[]=create",
            "-f",   "config[url]=" + url,
            "-f",   "config[content_type]=json"};
  }

  const std::string url = "https://api.codemagic.io/hooks/5f8e0c1a2b3c4d5e6f708192";
  FakeTools tools;
};

TEST_F(GithubWebhookServiceTest, AvailableOnlyWhenGhIsLoggedIn) {
  EXPECT_FALSE(available());
  // The temporary stream is closed at the end of the statement, so the marker is on disk before gh
  // runs again.
  std::ofstream(tools.binDir() / "gh.logged-in") << "yes";
  EXPECT_TRUE(available());
  EXPECT_EQ(tools.calls("gh").back(), (Args{"auth", "status"}));

  test::TempDir empty;
  GithubWebhookService missing(ShellMode::direct, ServiceOrigins{},
                               StringMap{{"PATH", empty.path().string()}});
  // A missing gh gives false and not an exception.
  EXPECT_FALSE(test::runAsync([&](auto) { return missing.available(); }));
}

TEST_F(GithubWebhookServiceTest, CreatesTheHookOnceAndFindsItTheSecondTime) {
  repository("acme", "shop.app");
  // The fields of the result stand in the order created, message, ok. An existing hook is
  // therefore {false, ..., true}: nothing was created, yet the goal is reached.
  EXPECT_EQ(ensure("acme", "shop.app", url),
            (GithubWebhookResult{true, "Webhook in GitHub angelegt.", true}));
  EXPECT_EQ(hooks("acme", "shop.app"), std::vector<std::string>{url});

  EXPECT_EQ(ensure("acme", "shop.app", url),
            (GithubWebhookResult{false, "Webhook ist bereits eingerichtet.", true}));
  EXPECT_EQ(hooks("acme", "shop.app"), std::vector<std::string>{url});

  const std::string path = "repos/acme/shop.app/hooks";
  // Two runs give three calls: list, create, list. The second run stops after the listing because
  // it finds the address there.
  EXPECT_EQ(tools.calls("gh"),
            (std::vector<Args>{listCall(path), createCall(path, url), listCall(path)}));
  for (const Args& call : tools.calls("gh")) {
    for (const std::string& arg : call) EXPECT_EQ(arg.find("secret"), std::string::npos);
  }
  EXPECT_EQ(
      ensure("acme", "shop.app", url).toJson(),
      (Json{{"ok", true}, {"created", false}, {"message", "Webhook ist bereits eingerichtet."}}));
}

// Listed addresses are trimmed and then compared as a whole. One that merely begins with the
// wanted address, as with `/extra`, belongs to something else and does not prevent creation.
TEST_F(GithubWebhookServiceTest, AnAddressWithBlanksAroundCountsAndAnotherAppsDoesNot) {
  const std::string other = "https://api.codemagic.io/hooks/other-app";
  repository("acme", "shop", {"  " + url + " \t"});
  EXPECT_EQ(ensure("acme", "shop", url).created, false);

  repository("acme", "shop", {other, url + "/extra"});
  EXPECT_EQ(ensure("acme", "shop", url),
            (GithubWebhookResult{true, "Webhook in GitHub angelegt.", true}));
  EXPECT_EQ(hooks("acme", "shop"), (std::vector<std::string>{other, url + "/extra", url}));
}

// The wanted address is entry 46, while GitHub returns 30 entries per page by default. Reading
// just the first page would miss it and add a duplicate, making 47.
TEST_F(GithubWebhookServiceTest, TheListingCoversEveryPage) {
  std::vector<std::string> many;
  for (int i = 0; i < 45; ++i) many.push_back("https://example.test/hook/" + std::to_string(i));
  many.push_back(url);
  repository("acme", "shop", many);
  EXPECT_EQ(ensure("acme", "shop", url).created, false);
  EXPECT_EQ(hooks("acme", "shop").size(), 46U);
}

TEST_F(GithubWebhookServiceTest, WithoutAdminRightsTheListingFailsAndNothingIsCreated) {
  EXPECT_EQ(ensure("acme", "private", url),
            (GithubWebhookResult{false, std::string(GithubWebhookService::kNoAdmin), false}));
  // A single call means that the failed listing ended the run before any attempt to create.
  EXPECT_EQ(tools.calls("gh").size(), 1U);
}

// What gh prints as its error becomes the message, trimmed at both ends. If it prints nothing, the
// exit code is named instead.
TEST_F(GithubWebhookServiceTest, AFailedCreationSaysWhy) {
  repository("acme", "shop");
  std::ofstream(tools.binDir() / "gh.create-fails") << "  Validation Failed: hook exists \n";
  EXPECT_EQ(ensure("acme", "shop", url),
            (GithubWebhookResult{false, "Validation Failed: hook exists", false}));
  // Reopening empties the marker but keeps it in place, so creation still fails, now without a
  // text.
  std::ofstream(tools.binDir() / "gh.create-fails") << "";
  EXPECT_EQ(ensure("acme", "shop", url),
            (GithubWebhookResult{false, "gh ist mit Code 3 beendet.", false}));
  EXPECT_TRUE(hooks("acme", "shop").empty());
}

TEST_F(GithubWebhookServiceTest, WithoutGhTheShellsOwnMessageIsTheAnswer) {
  test::TempDir empty;
  GithubWebhookService missing(ShellMode::direct, ServiceOrigins{},
                               StringMap{{"PATH", empty.path().string()}});
  const GithubWebhookResult result =
      test::runAsync([&](auto) { return missing.ensure("acme", "shop", url); });
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.created);
  // The wording comes from the shell and can vary between systems, so the test asks just for the
  // name of the command.
  EXPECT_NE(result.message.find("gh"), std::string::npos) << result.message;
}

// The order of the rules matters: no result means that gh was not found, an HTTP 404 is read as
// missing admin rights, then comes the trimmed error output, and last the exit code. Standard
// output, here `out`, is not used.
TEST(GithubWebhookFailureText, FollowsTheCommandsResult) {
  struct Case {
    std::optional<ShellResult> result;
    std::string text;
  };
  const std::vector<Case> cases{
      {std::nullopt, "GitHub-CLI „gh\" nicht gefunden."},
      {ShellResult{1, "", "gh: Not Found (HTTP 404)"}, std::string(GithubWebhookService::kNoAdmin)},
      {ShellResult{1, "", "HTTP 404"}, std::string(GithubWebhookService::kNoAdmin)},
      {ShellResult{1, "out", "\n  boom \n"}, "boom"},
      {ShellResult{2, "out", "  "}, "gh ist mit Code 2 beendet."},
      {ShellResult{-1, "", ""}, "gh ist mit Code -1 beendet."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(GithubWebhookService::failureText(c.result), c.text);
  }
}

// Owner, name and address come from a request body and steer gh: the path it
// calls and the address that every push of the repository goes to.
TEST_F(GithubWebhookServiceTest, RefusesInputThatWouldSteerGhBeforeAnyCommand) {
  // The repository exists with rights, so input that slipped through would reach gh and leave a
  // call or a hook behind for the final checks.
  repository("acme", "shop");
  const std::string badOwner(GithubWebhookService::kBadOwner);
  const std::string badName(GithubWebhookService::kBadName);
  const std::string badUrl(GithubWebhookService::kBadUrl);
  struct Case {
    std::string owner;
    std::string name;
    std::string url;
    std::string message;
  };
  const std::string api = "https://api.codemagic.io";
  // Rows change one part of a valid request, so the message shows which rule refused it. The
  // lengths lie one above the limit: 40 for an owner, 101 for a name and for the last part of the
  // address. Unlike the listed addresses, a requested one is not trimmed, so a blank at its end is
  // refused.
  const std::vector<Case> cases{
      {"", "shop", url, badOwner},
      {std::string(40, 'a'), "shop", url, badOwner},
      {"acme/other", "shop", url, badOwner},
      {"ac me", "shop", url, badOwner},
      {"acme.x", "shop", url, badOwner},
      {"acme", "", url, badName},
      {"acme", ".", url, badName},
      {"acme", "..", url, badName},
      {"acme", "shop/../../orgs/acme", url, badName},
      {"acme", "shop'; rm -rf ~ #", url, badName},
      {"acme", "sh\nop", url, badName},
      {"acme", std::string(101, 'n'), url, badName},
      {"acme", "shop", "https://evil.example/hooks/5f8e", badUrl},
      {"acme", "shop", "https://api.codemagic.io.evil.example/hooks/5f8e", badUrl},
      {"acme", "shop", "http://api.codemagic.io/hooks/5f8e", badUrl},
      {"acme", "shop", api + "/hooks/", badUrl},
      {"acme", "shop", api + "/hooks", badUrl},
      {"acme", "shop", api + "/other/5f8e", badUrl},
      {"acme", "shop", api + "/hooks/5f8e/../../x", badUrl},
      {"acme", "shop", api + "/hooks/5f8e?next=https://evil.example", badUrl},
      {"acme", "shop", api + "/hooks/5f8e#x", badUrl},
      {"acme", "shop", api + "/hooks/5f8e ", badUrl},
      {"acme", "shop", api + "/hooks/" + std::string(101, 'a'), badUrl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.owner + " " + c.name + " " + c.url);
    try {
      ensure(c.owner, c.name, c.url);
      // Reached when nothing was thrown. This failure is not fatal, so the remaining rows still
      // run.
      ADD_FAILURE() << "not refused";
    } catch (const ApiException& error) {
      EXPECT_EQ(error.statusCode(), 400);
      EXPECT_EQ(error.message(), c.message);
    }
  }
  EXPECT_TRUE(tools.calls("gh").empty());
  EXPECT_TRUE(hooks("acme", "shop").empty());

  // The edges of what is allowed still reach gh.
  repository(std::string(39, 'a'), "a._-Z9");
  // The longest allowed owner has 39 characters and the longest name 100. A name may contain dots
  // and underscores, while a dot in the owner is refused above.
  EXPECT_TRUE(ensure(std::string(39, 'a'), "a._-Z9", api + "/hooks/A_b-9").ok);
  repository("my-org", std::string(100, 'n'));
  EXPECT_TRUE(ensure("my-org", std::string(100, 'n'), url).ok);
}

// The allowed address is derived from the configured origin, scheme and port included. With a
// local origin plain http is accepted, and the public address is refused.
TEST(GithubWebhookRefusal, AcceptsOnlyTheConfiguredHost) {
  ServiceOrigins origins;
  origins.codemagicApi = "http://127.0.0.1:8123";
  const GithubWebhookService service(ShellMode::direct, origins);
  EXPECT_EQ(service.refusal("acme", "shop", "http://127.0.0.1:8123/hooks/app-1"), std::nullopt);
  EXPECT_EQ(service.refusal("acme", "shop", "https://api.codemagic.io/hooks/app-1"),
            std::string(GithubWebhookService::kBadUrl));
}

}  // namespace
}  // namespace anvilo
