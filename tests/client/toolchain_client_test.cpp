// The rules of the toolchain client that only the client makes, against a
// transport that records what it sends: which invalidation keys reload the
// clean-up results, that a dropped result nobody watches waits for its next
// look-up, the fallbacks of odd answers, and which configuration and
// settings changes reload what.
#include <gtest/gtest.h>

#include <QObject>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/client_state.h"
#include "mirror_transport.h"
#include "models/app_config.h"

namespace anvilo::test::mirrors {
namespace {

using client::FamilyEntry;

// Each test sets answers, looks entries up through the client state and then checks which requests
// the transport has recorded. Requests are compared as "<method> <path>"; the query stays out of
// that text and is checked apart.
class ToolchainClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table is searched anew for each request, so an answer set or replaced after SetUp counts
    // from the next request on.
    transport->respond = [this](const SentRequest& request) -> Json {
      for (const auto& [line, value] : answers_) {
        if (line == request.line()) return value;
      }
      // A request without a set answer gets a null Json and does not fail the test by itself.
      return Json();
    };
  }

  // Answers "<method> <path>" with the value from now on.
  void answer(std::string line, Json value) {
    // Replacing in place keeps one entry per request line. The responder takes the first match and
    // answerHeld the last, so a second entry for the same line would make the two disagree.
    for (auto& [known, stored] : answers_) {
      if (known == line) {
        stored = std::move(value);
        return;
      }
    }
    answers_.emplace_back(std::move(line), std::move(value));
  }

  // The configuration mirror with these projects, as the backend's event
  // brings it.
  void configure(std::vector<Project> projects) {
    AppConfig config;
    config.projects = std::move(projects);
    transport->publish("config", Json{{"config", config.toJson()}, {"issues", Json::array()}});
    waitUntil(
        [&] { return state.config().state().config.projects.size() == config.projects.size(); },
        2000);
  }

  // Matches on method and path alone and returns copies in sending order, so index 0 is the first
  // fetch and later ones are the reloads.
  std::vector<SentRequest> sentTo(const std::string& line) const {
    std::vector<SentRequest> found;
    for (const SentRequest& request : transport->sent) {
      if (request.line() == line) found.push_back(request);
    }
    return found;
  }

  // Answers the held requests one after the other, oldest first, with the
  // answers set up, until none is held and none follows.
  void answerHeld() {
    // A round releases one request. Answering one can cause another, so an empty queue ends the
    // loop only after 200 ms without a new request; the limit of 100 rounds turns an endless chain
    // into a test failure.
    for (int round = 0; round < 100; ++round) {
      if (transport->heldCount() == 0 &&
          !waitUntil([&] { return transport->heldCount() > 0; }, 200)) {
        return;
      }
      // The held requests are taken to be the last ones sent: with five sent and two held, the
      // oldest held one is at index 3. Its answer is looked up before the release, which may
      // itself lead to further requests.
      const SentRequest& oldest = transport->sent[transport->sent.size() - transport->heldCount()];
      Json value;
      for (const auto& [line, stored] : answers_) {
        if (line == oldest.line()) value = stored;
      }
      transport->release(value);
    }
    ADD_FAILURE() << "the requests do not come to an end";
  }

  std::shared_ptr<MirrorTransport> transport = std::make_shared<MirrorTransport>();
  // Built from the transport, so it has to stay declared after it: members are initialized in the
  // order of their declaration.
  client::ClientState state{std::make_shared<ApiClient>(transport)};
  // The context object of the tests' signal connections. Connecting an entry's changed signal to
  // it, even with an empty handler, is how a test makes that entry a watched one.
  QObject view;

 private:
  std::vector<std::pair<std::string, Json>> answers_;
};

Project project(std::string id, std::string path) {
  Project made;
  made.id = std::move(id);
  // Reads made.id because the parameter has been moved from by now.
  made.name = made.id;
  made.path = std::move(path);
  return made;
}

TEST_F(ToolchainClientTest, TheProjectSpaceReloadsOnlyOnItsExactKeyAndAfterAReconnect) {
  answer("GET /cleanup/project-space", Json{{"targets", Json::array()}});
  client::AsyncEntry<ProjectSpace>& space = state.projectSpace().of("/p");
  QObject::connect(&space, &FamilyEntry::changed, &view, [] {});
  ASSERT_EQ(sentTo("GET /cleanup/project-space").size(), 1u);

  // The numbers are running totals, not requests per key, so the order of the rows matters. The
  // first three keys leave the count at the 1 of the first fetch, the exact key raises it to 2 and
  // "*" to 3.
  const std::vector<std::pair<std::string, size_t>> cases = {
      {"project-space/p", 1},
      {"project-spaces", 1},
      {"cleanup/system", 1},
      {"project-space", 2},
      {"*", 3},
  };
  for (const auto& [key, requests] : cases) {
    SCOPED_TRACE(key);
    transport->invalidate(key);
    waitUntil([&] { return sentTo("GET /cleanup/project-space").size() == requests; }, 300);
    EXPECT_EQ(sentTo("GET /cleanup/project-space").size(), requests);
  }
  const std::vector<SentRequest> sent = sentTo("GET /cleanup/project-space");
  // The first fetch carries the path alone; both reloads add "refresh" = "1" to the same path.
  EXPECT_EQ(sent[0].query, (StringMap{{"path", "/p"}}));
  EXPECT_EQ(sent[1].query, (StringMap{{"path", "/p"}, {"refresh", "1"}}));
  EXPECT_EQ(sent[2].query, (StringMap{{"path", "/p"}, {"refresh", "1"}}));
}

TEST_F(ToolchainClientTest, ADroppedScanThatNobodyWatchesLoadsAtItsNextLookUp) {
  answer("GET /cleanup/system", Json::array({Json{{"id", "gradle-caches"}}}));
  ASSERT_EQ(state.systemCleanupScan().value()->size(), 1u);
  EXPECT_TRUE(sentTo("GET /cleanup/system")[0].query.empty());

  transport->invalidate("cleanup/system");
  // This condition is expected to stay false, so the wait runs its full 300 ms and gives an
  // unwanted reload time to show up.
  waitUntil([&] { return sentTo("GET /cleanup/system").size() > 1; }, 300);
  EXPECT_EQ(sentTo("GET /cleanup/system").size(), 1u);

  // The look-up itself sends the request, and the earlier invalidation still shows in its
  // "refresh" = "1".
  state.systemCleanupScan();
  ASSERT_EQ(sentTo("GET /cleanup/system").size(), 2u);
  EXPECT_EQ(sentTo("GET /cleanup/system")[1].query, (StringMap{{"refresh", "1"}}));
  // Looked up again: the value it loaded stands.
  state.systemCleanupScan();
  EXPECT_EQ(sentTo("GET /cleanup/system").size(), 2u);
}

TEST_F(ToolchainClientTest, OddAnswersGiveTheDocumentedFallbacks) {
  configure({project("a", "/work/a")});
  // A number where a string is expected gives the plain command name "flutter".
  answer("GET /toolchain/projects/a/flutter-executable", Json{{"executable", 7}});
  answer("GET /toolchain/projects/a/toolchain", Json{{"toolchain", "kaputt"}, {"findings", 3}});
  answer("GET /toolchain/projects/a/flutter-update-plan", Json{{"plan", Json::array()}});
  answer("GET /toolchain/flutter-releases", Json{{"releases", Json::array()}});

  EXPECT_EQ(*state.flutterExecutable().of("a").value(), "flutter");
  // The entry does hold a value, and that value is a null toolchain: a string in place of the
  // object counts as no toolchain, not as a result still to come.
  EXPECT_EQ(*state.projectToolchain().of("a").value(), nullptr);
  // No toolchain: neither the environment nor the plan is asked for.
  waitUntil([&] { return !state.toolchainEnvironment().of("a").loading(); }, 2000);
  EXPECT_EQ(*state.toolchainEnvironment().of("a").value(), nullptr);
  waitUntil([&] { return !state.flutterUpdatePlan().of("a").loading(); }, 2000);
  EXPECT_FALSE(*state.flutterUpdatePlan().of("a").value());
  EXPECT_EQ(transport->count("GET /toolchain/projects/a/environment"), 0u);
  EXPECT_EQ(transport->count("GET /toolchain/projects/a/flutter-update-plan"), 0u);
}

TEST_F(ToolchainClientTest, TheProjectIdIsOnePathComponent) {
  configure({project("a/b c", "/work/ab")});
  // The answer is set for the encoded path only: "a/b c" becomes "a%2Fb%20c". With a bare slash or
  // blank the request would not match and would get the null Json.
  answer("GET /toolchain/projects/a%2Fb%20c/android-sdk", Json{{"isKotlinDsl", true}});
  EXPECT_TRUE(state.androidSdkStatus().of("a/b c").value()->isKotlinDsl);
}

TEST_F(ToolchainClientTest, OnlyAChangedPathReloadsTheProjectBoundResults) {
  configure({project("a", "/work/a"), project("b", "/work/b")});
  for (auto& entry : {&state.androidSdkStatus().of("a"), &state.androidSdkStatus().of("b")}) {
    QObject::connect(entry, &FamilyEntry::changed, &view, [] {});
  }
  QObject::connect(&state.flutterExecutable().of("a"), &FamilyEntry::changed, &view, [] {});
  ASSERT_EQ(transport->count("GET /toolchain/projects/a/android-sdk"), 1u);

  // Only the name differs, so the configuration changes while both of a's request counts stay at
  // 1.
  Project renamed = project("a", "/work/a");
  renamed.name = "Neu";
  configure({renamed, project("b", "/work/b")});
  EXPECT_EQ(transport->count("GET /toolchain/projects/a/android-sdk"), 1u);
  EXPECT_EQ(transport->count("GET /toolchain/projects/a/flutter-executable"), 1u);

  // Now a's path changes from /work/a to /work/a2: its two watched results go to 2 requests, while
  // b, whose path is the same, stays at 1.
  configure({project("a", "/work/a2"), project("b", "/work/b")});
  waitUntil([&] { return transport->count("GET /toolchain/projects/a/android-sdk") == 2; }, 2000);
  EXPECT_EQ(transport->count("GET /toolchain/projects/a/android-sdk"), 2u);
  EXPECT_EQ(transport->count("GET /toolchain/projects/a/flutter-executable"), 2u);
  EXPECT_EQ(transport->count("GET /toolchain/projects/b/android-sdk"), 1u);
}

TEST_F(ToolchainClientTest, ARecheckFetchesEveryResultOnceAndInOrder) {
  configure({project("a", "/work/a")});
  const Json toolchain{{"toolchain", Json{{"projectPath", "/work/a"}}},
                       {"findings", Json::array({Json{{"id", "agp9_upgrade"}}})}};
  answer("GET /toolchain/projects/a/toolchain", toolchain);
  answer("GET /toolchain/projects/a/environment",
         Json{{"environment", Json::object()}, {"findings", Json::array()}});
  answer("GET /toolchain/flutter-releases", Json::array({Json{{"version", "3.38.5"}}}));
  answer("GET /toolchain/projects/a/flutter-update-plan",
         Json{{"plan", Json{{"current", "3.35.2"}}}});
  // Set before the first look-up, so that every request waits for answerHeld and those depending
  // on an earlier answer go out only after it.
  transport->holding = true;
  auto& environment = state.toolchainEnvironment().of("a");
  auto& plan = state.flutterUpdatePlan().of("a");
  QObject::connect(&environment, &FamilyEntry::changed, &view, [] {});
  QObject::connect(&plan, &FamilyEntry::changed, &view, [] {});
  answerHeld();
  ASSERT_TRUE(plan.value() && *plan.value());
  ASSERT_TRUE(environment.value() && *environment.value());
  // The environment came with an empty list: that list counts, not the
  // toolchain's.
  const client::ToolchainRef first = *state.projectToolchain().of("a").value();
  EXPECT_TRUE(state.toolchainCompat().evaluate(*first, environment.value()->get()).empty());
  EXPECT_EQ(state.toolchainCompat().evaluate(*first).size(), 1u);
  // The index of the first request the recheck will send; everything before it belongs to the
  // first load.
  const size_t before = transport->sent.size();

  // What the toolchain dialog's "Neu prüfen" does.
  state.projectToolchain().invalidate("a");
  state.toolchainEnvironment().invalidate("a");
  state.toolchain().flutterReleasesFamily().invalidate({});
  answerHeld();
  std::vector<std::string> lines;
  for (size_t i = before; i < transport->sent.size(); ++i)
    lines.push_back(transport->sent[i].line());
  // The environment is invalidated directly and also depends on the toolchain, yet it is asked for
  // once, after the toolchain's answer. The plan is not invalidated here at all; it follows from
  // the results it is built on and so comes last.
  EXPECT_EQ(lines, (std::vector<std::string>{"GET /toolchain/projects/a/toolchain",
                                             "GET /toolchain/flutter-releases",
                                             "GET /toolchain/projects/a/environment",
                                             "GET /toolchain/projects/a/flutter-update-plan"}));
  EXPECT_EQ(transport->sent[before].query, (StringMap{{"refresh", "1"}}));
  EXPECT_FALSE(environment.loading());
  EXPECT_FALSE(plan.loading());
  // The old toolchain object went with its findings; the new one has them.
  EXPECT_NE(*state.projectToolchain().of("a").value(), first);
  EXPECT_EQ(state.toolchainCompat().evaluate(**state.projectToolchain().of("a").value()).size(),
            1u);
}

}  // namespace
}  // namespace anvilo::test::mirrors
