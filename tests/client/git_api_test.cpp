/*
 * Tests the git calls of the client at two levels. Against a recording transport it checks the
 * request each call sends and how malformed or missing values in an answer are read. Against a
 * live backend and real repositories it follows a commit from the work folder to the bare origin,
 * comparing the results with what git itself reports. Results are unwrapped with valueOf, except
 * where a failed request is expected and outcomeOf keeps the error for inspection.
 */
#include "client/git_api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/mirror_transport.h"
#include "core/shell.h"
#include "core/strings.h"
#include "support/async.h"
#include "support/environment.h"
#include "support/git_repos.h"
#include "support/live_backend.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using client::GitApi;
using mirrors::MirrorTransport;
using mirrors::outcomeOf;
using mirrors::SentRequest;
using mirrors::valueOf;
using Texts = std::vector<std::string>;

// ---------------------------------------------------------------------------
// What goes over the wire, and how odd answers read.

class GitApiWireTest : public ::testing::Test {
 protected:
  std::shared_ptr<MirrorTransport> transport = std::make_shared<MirrorTransport>();
  ApiClient api{transport};
  GitApi git{api};
};

TEST_F(GitApiWireTest, EachOperationPostsThePathFirst) {
  struct Case {
    std::function<void(GitApi&)> call;
    std::string line;
    Json body;
  };
  // The calls do not all take their arguments in the order of the body: commitAndPush has message,
  // paths, folder, push, while its body starts with the path.
  const std::vector<Case> cases{
      {[](GitApi& git) { valueOf(git.syncStatus("/p", true)); }, "POST /git/sync-status",
       Json{{"path", "/p"}, {"fetch", true}}},
      {[](GitApi& git) { valueOf(git.read("/p")); }, "POST /git/read", Json{{"path", "/p"}}},
      {[](GitApi& git) { valueOf(git.changes("/p")); }, "POST /git/changes", Json{{"path", "/p"}}},
      {[](GitApi& git) {
         valueOf(git.commitAndPush("Fix", {"a", "b"}, "/p", false));
       },
       "POST /git/commit",
       Json{{"path", "/p"},
            {"paths", Json::array({"a", "b"})},
            {"message", "Fix"},
            {"push", false}}},
      {[](GitApi& git) { valueOf(git.push("/p")); }, "POST /git/push", Json{{"path", "/p"}}},
      {[](GitApi& git) { valueOf(git.pull("/p")); }, "POST /git/pull", Json{{"path", "/p"}}},
      {[](GitApi& git) { valueOf(git.localBranches("/p")); }, "POST /git/branches",
       Json{{"path", "/p"}}},
      {[](GitApi& git) { valueOf(git.remoteUrl("/p")); }, "POST /git/remote-url",
       Json{{"path", "/p"}}},
      {[](GitApi& git) { valueOf(git.commitsSince("/p", "abc1234", "main")); },
       "POST /git/commits-since", Json{{"path", "/p"}, {"commit", "abc1234"}, {"ref", "main"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Clearing the record lets the next check demand exactly one request for this case, with no
    // leftovers from earlier ones.
    transport->sent.clear();
    c.call(git);
    ASSERT_EQ(transport->lines(), (Texts{c.line}));
    // A request without a body turns into null here, so it fails the comparison instead of
    // throwing.
    EXPECT_EQ(transport->sent[0].body.value_or(Json()).dump(), c.body.dump());
  }
}

TEST_F(GitApiWireTest, ListsKeepOnlyTheirTexts) {
  struct Case {
    std::string name;
    Json answer;
    Texts branches;
  };
  // Entries that are not texts are dropped, so four entries leave "main" and "dev". An answer that
  // is not a list gives an empty result, even if an object holds a list inside.
  const std::vector<Case> cases{
      {"names and a number", Json::array({"main", 5, "dev", nullptr}), {"main", "dev"}},
      {"no list", Json{{"branches", Json::array({"main"})}}, {}},
      {"nothing", Json(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transport->respond = [&](const SentRequest&) { return c.answer; };
    EXPECT_EQ(valueOf(git.localBranches("/p")), c.branches);
  }

  // Unlike the branch names, an odd entry is not dropped here: the 7 becomes the change that an
  // empty object would give, so two entries stay two.
  transport->respond = [](const SentRequest&) {
    return Json::array({Json{{"status", " M"}, {"path", "a.txt"}}, 7});
  };
  EXPECT_EQ(
      valueOf(git.changes("/p")),
      (std::vector<GitChange>{GitChange{" M", "a.txt"}, GitChange::fromJson(Json::object())}));
}

TEST_F(GitApiWireTest, CountAndAddressAreOptional) {
  struct Case {
    std::string name;
    Json answer;
    std::optional<int64_t> count;
    std::optional<std::string> url;
  };
  // One answer serves both calls of a round, so each case carries count and url together. A null,
  // a missing key and an answer of the wrong shape all read as no value.
  const std::vector<Case> cases{
      {"both given", Json{{"count", 4}, {"url", "git@host:a.git"}}, 4, "git@host:a.git"},
      {"both null", Json{{"count", nullptr}, {"url", nullptr}}, std::nullopt, std::nullopt},
      {"both missing", Json::object(), std::nullopt, std::nullopt},
      {"no object", Json::array({3}), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transport->respond = [&](const SentRequest&) { return c.answer; };
    // The count is asked before the address, and the record is not cleared between cases. Four
    // cases leave eight requests, so the last count request is at size() - 2, index 6, where the
    // check after the loop looks.
    EXPECT_EQ(valueOf(git.commitsSince("/p", "abc")), c.count);
    EXPECT_EQ(valueOf(git.remoteUrl("/p")), c.url);
  }
  // Without a ref the count runs up to HEAD.
  EXPECT_EQ(jsonAt(transport->sent.at(transport->sent.size() - 2).body.value_or(Json()), "ref"),
            "HEAD");
}

// ---------------------------------------------------------------------------
// Real git through the real backend.

// A bare repository "origin.git" and a clone "work" with one pushed commit on
// "main" and a branch "feature". Git runs with a configuration of its own (no
// system or user settings, a fixed author, English messages); the backend
// runs it directly, not through a login shell.
class GitApiLiveTest : public ::testing::Test {
 protected:
  GitApiLiveTest() {
    setUpGitRepos(env, repos);
    sh(work, "git branch feature");
    // The full hash of the commit that main and feature share, taken before a test adds any; the
    // live test counts from here.
    first = sh(work, "git rev-parse HEAD");

    // Started once the environment is set: the backend's git inherits it.
    live = std::make_unique<LiveBackend>();
    // Checked with EXPECT because the fatal ASSERT macros return from the function and cannot be
    // used in a constructor.
    const ClientResponse settings = live->request("PUT", "/settings", R"({"shellMode":"direct"})");
    EXPECT_EQ(settings.status, 200) << settings.body;
  }

  ScopedEnv env;
  TempDir repos;
  fs::path work = repos / "work";
  std::string first;
  // Held by pointer so that it can start in the constructor body, after the environment is set.
  // Declared last, it is destroyed first, while the folders and the environment still exist.
  std::unique_ptr<LiveBackend> live;
};

TEST_F(GitApiLiveTest, ReadsARepositoryAndAPlainFolder) {
  GitApi git(live->client());
  const std::string folder = work.string();

  const GitContext context = valueOf(git.read(folder));
  EXPECT_TRUE(context.isRepository);
  EXPECT_EQ(context.branch, "main");
  EXPECT_EQ(context.commit, sh(work, "git rev-parse --short HEAD"));
  EXPECT_FALSE(context.dirty);
  EXPECT_EQ(valueOf(git.localBranches(folder)), (Texts{"feature", "main"}));
  // The address comes back as it is configured, relative to the clone, and is not resolved to a
  // full path.
  EXPECT_EQ(valueOf(git.remoteUrl(folder)), "../origin.git");
  EXPECT_EQ(valueOf(git.syncStatus(folder, true)), (GitSyncStatus{"origin/main", 0, 0}));
  EXPECT_TRUE(valueOf(git.changes(folder)).empty());

  // Outside a repository git's failure is an answer, not a failure.
  const std::string plain = repos.path().string();
  EXPECT_FALSE(valueOf(git.read(plain)).isRepository);
  EXPECT_TRUE(valueOf(git.localBranches(plain)).empty());
  EXPECT_EQ(valueOf(git.remoteUrl(plain)), std::nullopt);
}

TEST_F(GitApiLiveTest, CommitsPushesAndCounts) {
  GitApi git(live->client());
  const std::string folder = work.string();
  repos.write("work/a.txt", "a\n");
  repos.write("work/b.txt", "b\n");
  EXPECT_EQ(valueOf(git.changes(folder)),
            (std::vector<GitChange>{GitChange{"??", "a.txt"}, GitChange{"??", "b.txt"}}));

  // An empty selection is refused by the result, not by a failed request. The count of 1 further
  // down confirms that this attempt left no commit behind.
  const GitSyncResult refused = valueOf(git.commitAndPush("Add a", {}, folder, false));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.message, "Keine Dateien ausgewählt.");

  // Only a.txt is selected, so b.txt must stay untracked and still show up in the changes.
  const GitSyncResult committed = valueOf(git.commitAndPush("Add a", {"a.txt"}, folder, false));
  EXPECT_TRUE(committed.ok) << committed.output;
  EXPECT_EQ(committed.message, "Committet (" + sh(work, "git rev-parse --short HEAD") + ").");
  EXPECT_EQ(sh(work, "git log -1 --format=%s"), "Add a");
  EXPECT_EQ(valueOf(git.changes(folder)), (std::vector<GitChange>{GitChange{"??", "b.txt"}}));
  // The new commit is not pushed yet, so the status goes from 0, 0 to 1, 0.
  EXPECT_EQ(valueOf(git.syncStatus(folder, false)), (GitSyncStatus{"origin/main", 1, 0}));
  // Counting from the first commit gives 1 up to HEAD and 0 up to feature, which never moved. A
  // hash that names no commit gives no value, which is different from 0.
  EXPECT_EQ(valueOf(git.commitsSince(folder, first, "HEAD")), 1);
  EXPECT_EQ(valueOf(git.commitsSince(folder, first, "feature")), 0);
  EXPECT_EQ(valueOf(git.commitsSince(folder, "0000000", "HEAD")), std::nullopt);

  const GitSyncResult pushed = valueOf(git.push(folder));
  EXPECT_TRUE(pushed.ok) << pushed.output;
  EXPECT_EQ(pushed.message, "Gepusht.");
  // Asks the bare repository itself, so the check does not depend on what the clone believes it
  // has pushed.
  EXPECT_EQ(sh(repos.path(), "git --git-dir=origin.git log -1 --format=%s main"), "Add a");
  // No fetch is needed to get back to 0, 0, because a successful push also moves the clone's
  // origin/main.
  EXPECT_EQ(valueOf(git.syncStatus(folder, false)), (GitSyncStatus{"origin/main", 0, 0}));

  const GitSyncResult pulled = valueOf(git.pull(folder));
  EXPECT_TRUE(pulled.ok) << pulled.output;
  EXPECT_EQ(pulled.message, "Schon aktuell.");
}

TEST_F(GitApiLiveTest, AFailedRequestReachesTheCaller) {
  GitApi git(live->client());
  // Stopped only after the client exists, so the failure comes from the request and not from the
  // set-up.
  live->stop();
  const auto outcome = outcomeOf(git.read(work.string()));
  ASSERT_TRUE(outcome.apiError.has_value());
  // The status is 0 because no HTTP response arrived; the code "offline" is what names the
  // failure.
  EXPECT_EQ(outcome.apiError->statusCode(), 0);
  EXPECT_EQ(outcome.apiError->code(), "offline");
}

}  // namespace
}  // namespace anvilo::test
