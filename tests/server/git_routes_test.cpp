/*
 * Sends requests to the git routes of a running backend and compares the answers with what real
 * git reports about the same repositories. Each test works in its own clone and bare origin,
 * changes them through the shell or through a route, and then asks the other side. Two tests go
 * through the router's own list of routes, one for their order and one so that a missing "path" is
 * tried on each git route. Failures inside git mostly show up as null, empty or false values under
 * status 200, while bad request bodies give 400.
 */
#include "server/routes/git_routes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/shell.h"
#include "core/strings.h"
#include "server/backend_fixture.h"
#include "support/async.h"
#include "support/environment.h"
#include "support/git_repos.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The backend over real git: a bare repository "origin.git" and a clone
// "work" with one pushed commit on "main". Git runs with a configuration of
// its own (no system or user settings, a fixed author, English messages), and
// the settings run commands directly, not through a login shell.
class GitRoutesTest : public ::testing::Test {
 protected:
  // The repositories and the settings file are in place before the backend starts, so it cannot
  // come up with other settings.
  GitRoutesTest() {
    setUpGitRepos(env, repos);
    fixture.home.write("support/settings.json", R"({"shellMode": "direct"})");
    fixture.start();
  }

  ClientResponse post(const std::string& route, const Json& body) {
    return fixture.send("POST", route, body);
  }
  // On any other status it returns JSON null, so an error body is never mistaken for a result.
  Json postOk(const std::string& route, const Json& body) {
    ClientResponse response = post(route, body);
    EXPECT_EQ(response.status, 200) << route << " " << response.body;
    return response.status == 200 ? response.json() : Json();
  }

  // The environment is declared first and so outlives the backend. "repos" has to stand before
  // "work", whose initialiser uses it.
  ScopedEnv env;
  TempDir repos;
  fs::path work = repos / "work";
  BackendFixture fixture;
};

TEST_F(GitRoutesTest, RoutesAreRegisteredInTheirOrder) {
  // The router belongs to the running backend, so its list is fetched through onLoop and not read
  // directly from the test's thread.
  const std::vector<std::string> routes =
      fixture.onLoop([&] { return fixture.backend->router().routes(); });
  std::vector<std::string> git;
  for (const std::string& route : routes) {
    // The leading space ties the match to the start of the path, right after the method.
    if (route.find(" /git/") != std::string::npos) git.push_back(route);
  }
  EXPECT_EQ(
      git, (std::vector<std::string>{
               "POST /git/read", "POST /git/branches", "POST /git/changes", "POST /git/sync-status",
               "POST /git/pull", "POST /git/push", "POST /git/commit", "POST /git/checkout",
               "POST /git/remote-status", "POST /git/commits-since", "POST /git/commits-between",
               "POST /git/remote-url", "POST /git/repo-root"}));
}

TEST_F(GitRoutesTest, EveryRouteRefusesABodyWithoutPathBeforeGitRuns) {
  const std::vector<std::string> routes =
      fixture.onLoop([&] { return fixture.backend->router().routes(); });
  int checked = 0;
  // Every other key is present, so only "path" can be the reason.
  const Json complete{{"message", "m"}, {"branch", "main"}, {"commit", "HEAD"}};
  for (const std::string& route : routes) {
    if (!route.starts_with("POST /git/")) continue;
    // Drops the five characters "POST ", so "POST /git/read" becomes "/git/read".
    const std::string path = route.substr(5);
    SCOPED_TRACE(path);
    // The key is missing, has the wrong type, or the body is no object at all.
    for (const Json& body : {complete, Json{{"path", 7}, {"message", "m"}}, Json::array()}) {
      ClientResponse response = post(path, body);
      EXPECT_EQ(response.status, 400);
      EXPECT_EQ(response.json().value("code", ""), "bad_request");
      // The message has to name the key, otherwise a 400 for some other reason would pass.
      EXPECT_NE(response.json().value("error", "").find("„path\""), std::string::npos)
          << response.body;
    }
    ++checked;
  }
  // Without this count the test would also pass if the filter matched no route. It has to grow
  // with each new git route.
  EXPECT_EQ(checked, 13);
}

TEST_F(GitRoutesTest, RequiredKeysBesidesPathAnswer400) {
  const std::string folder = work.string();
  for (const char* route :
       {"/git/commit", "/git/checkout", "/git/remote-status", "/git/commits-since"}) {
    SCOPED_TRACE(route);
    // Here only "path" is given; "message", "branch" or "commit" is what each route misses.
    EXPECT_EQ(post(route, Json{{"path", folder}}).status, 400);
  }
  // The commit did not happen.
  EXPECT_EQ(sh(work, "git rev-list --count HEAD"), "1");
}

TEST_F(GitRoutesTest, ReadingRoutesAnswerTheRecords) {
  repos.write("work/new.txt", "x");
  // Git does not track empty folders, so "sub" adds nothing to the one changed file expected
  // below.
  fs::create_directories(work / "sub");
  const std::string folder = work.string();

  const Json context = postOk("/git/read", {{"path", folder}});
  EXPECT_EQ(context["branch"], "main");
  EXPECT_EQ(context["changedFiles"], 1);
  EXPECT_EQ(context["isRepository"], true);

  EXPECT_EQ(postOk("/git/branches", {{"path", folder}}), Json::array({"main"}));
  EXPECT_EQ(postOk("/git/changes", {{"path", folder}}),
            (Json::array({Json{{"status", "??"}, {"path", "new.txt"}}})));
  // An untracked file is no commit, so both counts stay 0 even after a fetch.
  EXPECT_EQ(postOk("/git/sync-status", {{"path", folder}, {"fetch", true}}),
            (Json{{"upstream", "origin/main"}, {"ahead", 0}, {"behind", 0}}));
  // Asked from a subfolder. Git reports the root with links resolved, and a temporary folder may
  // lie behind one, hence canonical().
  EXPECT_EQ(postOk("/git/repo-root", {{"path", (work / "sub").string()}}),
            (Json{{"root", fs::canonical(work).string()}}));
  // The address comes back as it was configured, relative, and is not resolved.
  EXPECT_EQ(postOk("/git/remote-url", {{"path", folder}}), (Json{{"url", "../origin.git"}}));

  // Outside a repository git's failure is an answer, not a failed request.
  const std::string plain = (repos / "home").string();
  EXPECT_EQ(postOk("/git/repo-root", {{"path", plain}}), (Json{{"root", nullptr}}));
  EXPECT_EQ(postOk("/git/remote-url", {{"path", plain}}), (Json{{"url", nullptr}}));
  EXPECT_EQ(postOk("/git/branches", {{"path", plain}}), Json::array());
  EXPECT_EQ(postOk("/git/read", {{"path", plain}})["isRepository"], false);
}

TEST_F(GitRoutesTest, CommitPushesUnlessPushIsFalse) {
  repos.write("work/a.txt", "a");
  repos.write("work/b.txt", "b");
  const std::string folder = work.string();
  // Elements that are no text are dropped.
  Json result = postOk(
      "/git/commit",
      {{"path", folder}, {"paths", Json::array({"a.txt", 5, nullptr})}, {"message", "Add a"}});
  EXPECT_EQ(result["ok"], true) << result.dump();
  // Read from the bare repository, so it proves the push and not just the local commit.
  EXPECT_EQ(sh(repos.path(), "git --git-dir=origin.git log -1 --format=%s main"), "Add a");
  // b.txt was not named, so it is still untracked.
  EXPECT_EQ(sh(work, "git status --porcelain"), "?? b.txt");

  result = postOk("/git/commit",
                  {{"path", folder}, {"paths", {"b.txt"}}, {"message", "Add b"}, {"push", false}});
  EXPECT_EQ(result["ok"], true) << result.dump();
  // The commit exists in the clone, while origin still ends at "Add a". The next sync status
  // therefore counts one commit ahead.
  EXPECT_EQ(sh(work, "git log -1 --format=%s"), "Add b");
  EXPECT_EQ(sh(repos.path(), "git --git-dir=origin.git log -1 --format=%s main"), "Add a");
  EXPECT_EQ(postOk("/git/sync-status", {{"path", folder}})["ahead"], 1);

  // Sends the commit that was held back above; origin then ends at "Add b".
  result = postOk("/git/push", {{"path", folder}});
  EXPECT_EQ(result["ok"], true) << result.dump();
  EXPECT_EQ(sh(repos.path(), "git --git-dir=origin.git log -1 --format=%s main"), "Add b");
}

TEST_F(GitRoutesTest, PullBringsCommitsFromOrigin) {
  // A second clone plays another contributor. Its commit reaches origin without "work" knowing, so
  // only the pull can bring the file.
  sh(repos.path(), "git clone -q origin.git other");
  repos.write("other/c.txt", "c");
  sh(repos / "other", "git add c.txt && git commit -q -m 'Add c' && git push -q origin main");

  const Json result = postOk("/git/pull", {{"path", work.string()}});
  EXPECT_EQ(result["ok"], true) << result.dump();
  EXPECT_TRUE(fs::exists(work / "c.txt"));
}

TEST_F(GitRoutesTest, CheckoutSwitchesBranches) {
  sh(work, "git branch feature");
  const Json result = postOk("/git/checkout", {{"path", work.string()}, {"branch", "feature"}});
  EXPECT_EQ(result["ok"], true) << result.dump();
  EXPECT_EQ(sh(work, "git rev-parse --abbrev-ref HEAD"), "feature");
}

TEST_F(GitRoutesTest, RemoteStatusOfRemoteLocalAndUnknownBranches) {
  sh(work, "git branch local-only");
  repos.write("work/d.txt", "d");
  sh(work, "git add d.txt && git commit -q -m 'Add d'");
  const std::string folder = work.string();
  // "Add d" was committed but not pushed, which makes main one ahead.
  EXPECT_EQ(postOk("/git/remote-status", {{"path", folder}, {"branch", "main"}}),
            (Json{{"onRemote", true}, {"ahead", 1}}));
  // This branch was made before "Add d", so it holds no commit that origin's main lacks.
  EXPECT_EQ(postOk("/git/remote-status", {{"path", folder}, {"branch", "local-only"}}),
            (Json{{"onRemote", false}, {"ahead", 0}}));
  // An unknown branch gives an empty object, which sets it apart from a branch that exists only
  // locally.
  EXPECT_EQ(postOk("/git/remote-status", {{"path", folder}, {"branch", "no-such-branch"}}),
            Json::object());
}

TEST_F(GitRoutesTest, CommitsSinceCountsUpToRefOrHead) {
  const std::string start = sh(work, "git rev-parse HEAD");
  // The tag sits on the first of the two new commits: from the start it is 2 commits to HEAD and 1
  // to the tag.
  sh(work,
     "git commit -q --allow-empty -m one && git tag one && git commit -q --allow-empty -m two");
  const std::string folder = work.string();
  EXPECT_EQ(postOk("/git/commits-since", {{"path", folder}, {"commit", start}}),
            (Json{{"count", 2}}));
  EXPECT_EQ(postOk("/git/commits-since", {{"path", folder}, {"commit", start}, {"ref", "one"}}),
            (Json{{"count", 1}}));
  // Null, not 0: an unknown commit must not look like "nothing new".
  EXPECT_EQ(postOk("/git/commits-since", {{"path", folder}, {"commit", "no-such-commit"}}),
            (Json{{"count", nullptr}}));
}

TEST_F(GitRoutesTest, CommitsBetweenDefaultsToFiftyUpToHead) {
  // With the first commit there are 56 in all, more than the default limit of 50.
  sh(work, "for i in $(seq 1 55); do git commit -q --allow-empty -m \"c$i\"; done");
  const std::string folder = work.string();

  const Json all = postOk("/git/commits-between", {{"path", folder}});
  ASSERT_EQ(all.size(), 50u);
  const std::string newest = sh(work, "git log -1 --format='%h %s'");
  EXPECT_EQ(all[0], newest);
  // The newest comes first, so entry 0 is c55 and entry 49 is c55 - 49 = c6. The short hash
  // differs from run to run and is cut off at the first blank.
  EXPECT_EQ(all[49].get<std::string>().substr(all[49].get<std::string>().find(' ')), " c6");

  // HEAD~10 is c45 and HEAD~2 is c53. The start is excluded, which leaves the eight commits c46 to
  // c53, and a limit of 5 keeps the newest, c53 down to c49.
  const std::string tenth = sh(work, "git rev-parse HEAD~10");
  const Json after = postOk("/git/commits-between",
                            {{"path", folder}, {"from", tenth}, {"to", "HEAD~2"}, {"max", 5}});
  ASSERT_EQ(after.size(), 5u);
  EXPECT_TRUE(after[0].get<std::string>().ends_with(" c53")) << after.dump();
  EXPECT_TRUE(after[4].get<std::string>().ends_with(" c49")) << after.dump();
}

}  // namespace
}  // namespace anvilo::test
