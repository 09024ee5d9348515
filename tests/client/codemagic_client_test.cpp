// The cloud-build clients and the client state's cloud-build entries against
// a transport that records what they send: the envelope as the screens get
// it, the request bodies, the download's progress by its id, and which
// invalidation keys reload what.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/client_state.h"
#include "client/codemagic_api.h"
#include "mirror_transport.h"

namespace anvilo::test::mirrors {
namespace {

using client::AutoBuildConflict;
using client::ClientState;
using client::CodemagicApi;
using client::CodemagicResult;
using client::CodemagicTokenApi;
using client::GithubWebhookApi;
using Apps = CodemagicResult<std::vector<CodemagicApp>>;

// Equal ids give equal records. The test on changed project records depends on it: publishing
// project("b") again must not look like a change.
Project project(std::string id) {
  Project made;
  made.id = std::move(id);
  made.name = "App " + made.id;
  made.path = "/work/" + made.id;
  return made;
}

// The smallest app record the tests need, with the id under "_id" and the name under "appName", as
// the client reads them.
Json appJson(std::string id, std::string name) {
  return Json{{"_id", std::move(id)}, {"appName", std::move(name)}};
}

// Answers each "<method> <path>" with its value (null for others) and counts
// nothing itself: the transport records what went out.
class CodemagicWireTest : public ::testing::Test {
 protected:
  // The responder looks into the table at the time of each request, so a test can change an answer
  // midway and the next request gets the new one. A line that is not in the table is answered with
  // null, not with a failure.
  CodemagicWireTest() {
    transport->respond = [this](const SentRequest& request) -> Json {
      auto found = answers.find(request.line());
      if (found == answers.end()) return Json();
      if (found->second.failure) throw *found->second.failure;
      return found->second.answer;
    };
  }

  // When a failure is set, it is thrown and the answer is ignored.
  struct Answer {
    Json answer;
    std::optional<ApiException> failure;
  };
  // Replaces the whole entry, so an answer set after a refusal for the same line also lifts the
  // refusal.
  void answer(const std::string& line, Json value) { answers[line] = Answer{std::move(value), {}}; }
  void refuse(const std::string& line, ApiException error) {
    answers[line] = Answer{Json(), std::move(error)};
  }
  // The latest request, whichever client sent it. At least one must have been sent before this is
  // called.
  const SentRequest& last() const { return transport->sent.back(); }

  // The order of these members matters: the client is built from the transport, and the API from
  // the client.
  std::shared_ptr<MirrorTransport> transport = std::make_shared<MirrorTransport>();
  ApiClient api{transport};
  CodemagicApi codemagic{api};
  std::map<std::string, Answer> answers;
};

TEST_F(CodemagicWireTest, EnvelopesGiveTheValueOrTheServicesError) {
  // One row: the raw answer and what the caller gets from it. The number of apps is checked only
  // for a good result, the error only for a bad one.
  struct Case {
    const char* name;
    Json answer;
    bool ok;
    size_t apps;
    CodemagicError error;
  };
  // An error counts only if it is an object. With the text "kaputt" as error the list beside it is
  // still used, and its one empty object gives one app. An answer of the wrong shape gives a good
  // but empty list.
  const std::vector<Case> cases{
      {"list",
       Json{{"ok", Json::array({appJson("a1", "Eins"), appJson("a2", "Zwei")})}},
       true,
       2,
       {}},
      {"no list", Json{{"ok", "Text"}}, true, 0, {}},
      {"ok missing", Json::object(), true, 0, {}},
      {"answer no object", Json::array({appJson("a1", "Eins")}), true, 0, {}},
      {"null answer", Json(), true, 0, {}},
      {"error no object",
       Json{{"error", "kaputt"}, {"ok", Json::array({Json::object()})}},
       true,
       1,
       {}},
      {"error",
       Json{{"error",
             {{"kind", "unauthorized"}, {"message", "Token abgelehnt."}, {"statusCode", 401}}}},
       false,
       0,
       {CodemagicErrorKind::unauthorized, "Token abgelehnt.", 401}},
      {"unknown kind, no message",
       Json{{"error", {{"kind", "quatsch"}}}},
       false,
       0,
       {CodemagicErrorKind::invalid, "Unbekannter Fehler", std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer("GET /codemagic/apps", c.answer);
    Outcome<Apps> out = outcomeOf(codemagic.listApps());
    // An error in the envelope arrives as a returned value, not as an exception, so there must be
    // a value in every row, including the bad ones.
    ASSERT_TRUE(out.value);
    ASSERT_EQ(out.value->isOk(), c.ok);
    if (c.ok) {
      EXPECT_EQ(out.value->value().size(), c.apps);
    } else {
      EXPECT_EQ(out.value->error(), c.error);
    }
  }
  answer("GET /codemagic/apps",
         Json{{"ok", Json::array({appJson("a1", "Eins"), 7, appJson("a3", "Drei")})}});
  Outcome<Apps> mixed = outcomeOf(codemagic.listApps());
  ASSERT_TRUE(mixed.value && mixed.value->isOk());
  // The number 7 is no app, yet it keeps its place as an entry named "?". Dropping it would give
  // two entries and move "Drei" forward.
  ASSERT_EQ(mixed.value->value().size(), 3u);
  EXPECT_EQ(mixed.value->value()[0].appName, "Eins");
  EXPECT_EQ(mixed.value->value()[1].appName, "?");

  // Texts that are none read as "".
  answer("GET /codemagic/builds/b1/failure-log", Json{{"ok", 5}});
  // The envelope is good but its content is the number 5, so the result is good with an empty text
  // instead of an error.
  EXPECT_EQ(outcomeOf(codemagic.failureLog("b1")).value->value(), "");
  answer("POST /codemagic/builds", Json{{"ok", "b-neu"}});
  EXPECT_EQ(outcomeOf(codemagic.startBuild(project("p"), {}, {}, {}, "release")).value->value(),
            "b-neu");
  answer("POST /codemagic/builds/b1/cancel", Json{{"ok", nullptr}});
  // Cancelling gives no content, so null under "ok" is a success. The request still carries a
  // body, an empty object.
  EXPECT_TRUE(outcomeOf(codemagic.cancel("b1")).value->isOk());
  EXPECT_EQ(*last().body, Json::object());
}

TEST_F(CodemagicWireTest, BodiesCarryOptionalFieldsOnlyWhenGiven) {
  const Project app = project("p");
  // The repository and the team are sent as null when not given, while the two SSH fields are left
  // out. The second call gives them all and must show all five fields.
  outcomeOf(codemagic.createApp(app, std::nullopt));
  EXPECT_EQ(last().line(), "POST /codemagic/apps");
  EXPECT_EQ(*last().body,
            (Json{{"project", app.toJson()}, {"repositoryUrl", nullptr}, {"teamId", nullptr}}));
  outcomeOf(codemagic.createApp(app, "git@github.com:kunde/app.git", "~/.ssh/id_ed25519", "geheim",
                                "team-1"));
  EXPECT_EQ(*last().body, (Json{{"project", app.toJson()},
                                {"repositoryUrl", "git@github.com:kunde/app.git"},
                                {"teamId", "team-1"},
                                {"sshKeyPath", "~/.ssh/id_ed25519"},
                                {"sshPassphrase", "geheim"}}));

  // Unlike the fields for creating an app, a missing branch or tag is left out here and not sent
  // as null.
  outcomeOf(codemagic.checkStart(app, std::nullopt, std::nullopt, "release"));
  EXPECT_EQ(*last().body, (Json{{"project", app.toJson()}, {"workflowId", "release"}}));
  StringMap variables;
  variables.set("A", "1");
  outcomeOf(codemagic.startBuild(app, "main", "v1.0", variables, "release"));
  EXPECT_EQ(*last().body, (Json{{"project", app.toJson()},
                                {"workflowId", "release"},
                                {"branch", "main"},
                                {"tag", "v1.0"},
                                {"variables", {{"A", "1"}}}}));

  // The workflow follows the same rule: absent from the body when not given, present in the second
  // call.
  outcomeOf(codemagic.planAutoBuild(app, "main", std::nullopt));
  EXPECT_EQ(*last().body, (Json{{"project", app.toJson()}, {"branch", "main"}}));
  outcomeOf(codemagic.planAutoBuild(app, "main", "release"));
  EXPECT_EQ(last().body->at("workflowId"), "release");

  // Ids stay one path segment.
  outcomeOf(codemagic.build("a/b c"));
  EXPECT_EQ(last().line(), "GET /codemagic/builds/a%2Fb%20c");
  outcomeOf(codemagic.recentBuilds("p/1"));
  EXPECT_EQ(last().line(), "GET /codemagic/projects/p%2F1/builds");
  outcomeOf(codemagic.yamlReport("p/1"));
  EXPECT_EQ(last().line(), "GET /codemagic/projects/p%2F1/yaml");

  YamlFix fix;
  fix.line = 3;
  fix.before = "  flutter: 3.10.0";
  fix.after = "  flutter: 3.22.0";
  fix.label = "Flutter 3.22.0";
  answer("POST /codemagic/projects/p/yaml/fixes", Json{{"ok", true}, {"message", "1 Zeile"}});
  EXPECT_EQ(valueOf(codemagic.applyYamlFixes("p", {fix})),
            (client::CodemagicOutcome{true, "1 Zeile"}));
  EXPECT_EQ(*last().body, (Json{{"fixes", Json::array({fix.toJson()})}}));
  // Only a JSON true counts as success, so the text "ja" reads as false, and the missing message
  // reads as an empty text.
  answer("POST /codemagic/commit-yaml", Json{{"ok", "ja"}});
  EXPECT_EQ(valueOf(codemagic.commitAndPushFile("/work/p/codemagic.yaml", "CI")),
            (client::CodemagicOutcome{false, ""}));
  EXPECT_EQ(*last().body, (Json{{"path", "/work/p/codemagic.yaml"}, {"message", "CI"}}));

  // A null branch comes back as no value, which a caller can tell apart from a branch with an
  // empty name.
  answer("POST /codemagic/default-branch", Json{{"branch", nullptr}});
  EXPECT_EQ(valueOf(codemagic.defaultBranch(app)), std::nullopt);
  answer("POST /codemagic/default-branch", Json{{"branch", "develop"}});
  EXPECT_EQ(valueOf(codemagic.defaultBranch(app)), "develop");

  CodemagicArtefact artefact;
  artefact.name = "app.ipa";
  CodemagicBuild build;
  build.id = "b1";
  // The answer has no path, so the target exists with an empty path instead of failing to be read.
  answer("POST /codemagic/artefacts/target", Json{{"exists", true}});
  EXPECT_EQ(valueOf(codemagic.artefactTarget(artefact, build, app)),
            (client::ArtefactTarget{true, ""}));
  EXPECT_EQ(*last().body, (Json{{"project", app.toJson()},
                                {"build", build.toJson()},
                                {"artefact", artefact.toJson()}}));

  // This answer is a bare list without the envelope around it, and the caller gets the apps
  // directly. The apps already known travel in the request body.
  answer("POST /codemagic/suggest-apps", Json::array({appJson("a2", "Zwei")}));
  const std::vector<CodemagicApp> suggested =
      valueOf(codemagic.suggestApps(app, {CodemagicApp::fromJson(appJson("a1", "Eins"))}));
  ASSERT_EQ(suggested.size(), 1u);
  EXPECT_EQ(suggested[0].id, "a2");
  EXPECT_EQ(last().body->at("apps").size(), 1u);
}

TEST_F(CodemagicWireTest, TokenAndWebhookAnswersReadLeniently) {
  CodemagicTokenApi token{api};
  // Only the exact lower-case words inside an object name a source. "Keychain" with a capital, an
  // empty object and the bare text "keychain" all read as no source.
  struct Source {
    Json answer;
    TokenSource source;
  };
  for (const Source& c :
       std::vector<Source>{{Json{{"source", "keychain"}}, TokenSource::keychain},
                           {Json{{"source", "environment"}}, TokenSource::environment},
                           {Json{{"source", "Keychain"}}, TokenSource::none},
                           {Json::object(), TokenSource::none},
                           {Json("keychain"), TokenSource::none}}) {
    SCOPED_TRACE(c.answer.dump());
    answer("GET /codemagic/token", c.answer);
    EXPECT_EQ(valueOf(token.source()), c.source);
  }
  answer("PUT /codemagic/token", Json::object());
  // Without an error in the answer the result is empty, which means the token was stored. The
  // blanks around the token are sent as they are, so the client does no trimming.
  EXPECT_EQ(valueOf(token.write(" cm-token ")), std::nullopt);
  EXPECT_EQ(*last().body, (Json{{"token", " cm-token "}}));
  answer("PUT /codemagic/token", Json{{"error", "Das Token ist leer."}});
  // An empty token is sent as well. The refusal comes back as a returned text to show, not as an
  // exception.
  EXPECT_EQ(valueOf(token.write("")), "Das Token ist leer.");
  valueOf(token.remove());
  EXPECT_EQ(last().line(), "DELETE /codemagic/token");

  GithubWebhookApi webhook{api};
  answer("GET /codemagic/github/available", Json{{"available", "true"}});
  // The text "true" is not enough; only a JSON true makes the webhook function available.
  EXPECT_FALSE(valueOf(webhook.available()));
  answer("GET /codemagic/github/available", Json{{"available", true}});
  EXPECT_TRUE(valueOf(webhook.available()));
  answer("POST /codemagic/github/webhook",
         Json{{"ok", true}, {"created", true}, {"message", "Webhook in GitHub angelegt."}});
  EXPECT_EQ(valueOf(webhook.ensure("kunde", "app", "https://api.codemagic.io/hooks/a1")),
            (client::GithubWebhookOutcome{true, "Webhook in GitHub angelegt.", true}));
  EXPECT_EQ(
      *last().body,
      (Json{{"owner", "kunde"}, {"name", "app"}, {"url", "https://api.codemagic.io/hooks/a1"}}));
}

TEST_F(CodemagicWireTest, AConflictingAutoBuildIsAStateErrorOthersPassUnchanged) {
  AutoBuildPlan plan;
  plan.path = "/work/p/codemagic.yaml";
  // The conflict is recognised from this refusal and turned into an error of its own type. That is
  // why the outcome below has no API error and carries the message as another error instead.
  refuse("POST /codemagic/auto-build/apply",
         ApiException(409, "codemagic.yaml gibt es inzwischen.", "conflict"));
  Outcome<void> conflict = outcomeOf(codemagic.applyAutoBuild(plan));
  EXPECT_FALSE(conflict.apiError);
  EXPECT_EQ(conflict.otherError, "codemagic.yaml gibt es inzwischen.");
  EXPECT_EQ(*last().body, (Json{{"plan", plan.toJson()}}));

  // The counterpart: a refusal that is no conflict must reach the caller with status, message and
  // code unchanged.
  refuse("POST /codemagic/auto-build/apply", ApiException(500, "Platte voll", "io"));
  Outcome<void> io = outcomeOf(codemagic.applyAutoBuild(plan));
  ASSERT_TRUE(io.apiError);
  EXPECT_EQ(*io.apiError, ApiException(500, "Platte voll", "io"));

  // The state error is its own type.
  bool caught = false;
  refuse("POST /codemagic/auto-build/apply", ApiException(409, "anders", "conflict"));
  // The outcome above shows only the text of the error, so the type has to be checked with a catch
  // clause. The lambda is kept in a variable because the coroutine reaches its captures through
  // the lambda object, which must live until the coroutine has finished.
  auto check = [&]() -> QCoro::Task<void> {
    try {
      QCoro::Task<void> apply = codemagic.applyAutoBuild(plan);
      co_await std::move(apply);
    } catch (const AutoBuildConflict& error) {
      // True only if both the type and the message are right; an error of another type skips this
      // clause and leaves the flag false.
      caught = std::string(error.what()) == "anders";
    }
  };
  outcomeOf(check());
  EXPECT_TRUE(caught);
  // Replaces the refusal with a null answer, which is enough for a call that returns nothing.
  answer("POST /codemagic/auto-build/apply", Json());
  EXPECT_TRUE(outcomeOf(codemagic.applyAutoBuild(plan)).value);
}

TEST_F(CodemagicWireTest, ADownloadFollowsOnlyTheEventsOfItsOwnId) {
  // Both downloads stay open until the test answers them, which leaves time to publish progress
  // events in between.
  transport->holding = true;
  std::vector<std::pair<int64_t, std::optional<int64_t>>> first;
  std::vector<std::pair<int64_t, std::optional<int64_t>>> second;
  CodemagicArtefact artefact;
  artefact.name = "app.aab";
  artefact.url = "https://storage.example/app.aab";
  CodemagicBuild build;
  build.id = "b1";
  // Started without waiting for its result, so that a second download of the same artefact can run
  // beside it. Only the ids can then tell whose progress an event reports.
  auto one = follow(codemagic.downloadArtefact(
      artefact, build,
      [&](int64_t got, std::optional<int64_t> total) { first.emplace_back(got, total); },
      project("p")));
  auto two = follow(codemagic.downloadArtefact(
      artefact, build,
      [&](int64_t got, std::optional<int64_t> total) { second.emplace_back(got, total); },
      project("p")));
  ASSERT_TRUE(waitUntil([&] { return transport->heldCount() == 2; }));
  // The requests were recorded in the order in which the downloads were started, so the first id
  // belongs to the first download.
  const std::string idOne = transport->sent[0].body->at("id").get<std::string>();
  const std::string idTwo = transport->sent[1].body->at("id").get<std::string>();
  EXPECT_NE(idOne, idTwo);
  // The text form of a random UUID: 36 characters in groups of 8, 4, 4, 4 and 12. The third group
  // begins at index 14, after 8 + 1 + 4 + 1 characters, and its first digit is the version, 4.
  EXPECT_EQ(idOne.size(), 36u);
  EXPECT_EQ(idOne[14], '4');
  EXPECT_EQ(*transport->sent[0].body, (Json{{"id", idOne},
                                            {"project", project("p").toJson()},
                                            {"build", build.toJson()},
                                            {"artefact", artefact.toJson()}}));

  transport->publish("codemagic.download", Json{{"id", idOne}, {"received", 10}, {"total", 100}});
  transport->publish("codemagic.download",
                     Json{{"id", idTwo}, {"received", 5}, {"total", nullptr}});
  // An event without numbers still counts as progress: it is passed on as 0 received with an
  // unknown total. The two events after it have a foreign id and a foreign name and must reach
  // neither download.
  transport->publish("codemagic.download", Json{{"id", idOne}});
  transport->publish("codemagic.download", Json{{"id", "fremd"}, {"received", 1}});
  transport->publish("codemagic.other", Json{{"id", idOne}, {"received", 99}});
  ASSERT_TRUE(waitUntil([&] { return first.size() == 2 && second.size() == 1; }));
  // Lets wrongly delivered events arrive before the lists are compared.
  spinFor(20);
  using Seen = std::vector<std::pair<int64_t, std::optional<int64_t>>>;
  EXPECT_EQ(first, (Seen{{10, 100}, {0, std::nullopt}}));
  EXPECT_EQ(second, (Seen{{5, std::nullopt}}));

  // The first answers; its events end there, the second's go on.
  transport->release(Json{{"ok", "/artefakte/p/app.aab"}});
  // The older request is answered first, so this ends the first download while the second stays
  // open.
  ASSERT_TRUE(waitUntil([&] { return one->done; }));
  EXPECT_EQ(one->value->value(), "/artefakte/p/app.aab");
  transport->publish("codemagic.download", Json{{"id", idOne}, {"received", 100}});
  transport->publish("codemagic.download", Json{{"id", idTwo}, {"received", 50}});
  // The second download's event was published after the one for the finished first download. Once
  // it has arrived, the earlier one has had its chance to be delivered wrongly.
  ASSERT_TRUE(waitUntil([&] { return second.size() == 2; }));
  spinFor(20);
  EXPECT_EQ(first.size(), 2u);
  // A failed request ends the subscription too.
  transport->fail(std::make_exception_ptr(ApiException(0, "offline", "offline")));
  ASSERT_TRUE(waitUntil([&] { return two->done; }));
  EXPECT_TRUE(two->apiError);
  // Published after the failure; the list must stay at two entries, or the callback would still be
  // called for a download that has ended.
  transport->publish("codemagic.download", Json{{"id", idTwo}, {"received", 60}});
  spinFor(20);
  EXPECT_EQ(second.size(), 2u);
}

// ---- families --------------------------------------------------------------------

class CodemagicFamiliesTest : public CodemagicWireTest {
 protected:
  // Gives each request of the families a plain good answer, so a test changes only what it is
  // about. The ids "a", "ab" and "abc" are prefixes of one another, for the test on matching keys,
  // while "b" shares nothing with them.
  CodemagicFamiliesTest() {
    answer("GET /codemagic/token", Json{{"source", "none"}});
    answer("GET /codemagic/apps", Json{{"ok", Json::array({appJson("a1", "Eins")})}});
    for (const char* id : {"a", "ab", "abc", "b"}) {
      answer(std::string("GET /codemagic/projects/") + id + "/builds", Json{{"ok", Json::array()}});
      answer(std::string("GET /codemagic/projects/") + id + "/yaml",
             Json{{"report", {{"path", std::string("/work/") + id + "/codemagic.yaml"}}}});
    }
  }

  // Keeps entries watched, as a screen does.
  void watch(client::FamilyEntry& entry) {
    // A connection to the signal is enough to make the entry count as watched; the slot itself
    // does nothing. It lasts as long as the watcher object, which is declared after the state and
    // so goes away before it.
    QObject::connect(&entry, &client::FamilyEntry::changed, &watcher, [] {});
  }
  // Runs the loop until no request is open and the keys have been handled.
  void settle() { spinFor(30); }

  // Has a client of its own but shares the transport, so its requests land in the same record and
  // are answered from the same table.
  ClientState state{std::make_shared<ApiClient>(transport)};
  QObject watcher;
};

TEST_F(CodemagicFamiliesTest, KeysReloadByPrefixAndAStarReloadsTokenBuildsAndReports) {
  auto& token = state.codemagicTokenStatus();
  watch(token);
  // Project "a" has an answer but is not looked up here, so its key can be used below as one that
  // belongs to no entry.
  for (const char* id : {"ab", "abc", "b"}) {
    watch(state.codemagicBuilds().of(id));
    watch(state.codemagicYaml().of(id));
  }
  // Only the entries asked for last are waited for; the spin after it lets the others finish too.
  ASSERT_TRUE(waitUntil([&] {
    return token.value() && state.codemagicBuilds().of("b").value() &&
           state.codemagicYaml().of("b").value();
  }));
  settle();
  EXPECT_EQ(*token.value(), TokenSource::none);
  EXPECT_EQ(state.codemagicYaml().of("ab").value()->value().path, "/work/ab/codemagic.yaml");
  const auto before = transport->sent.size();

  // The key of project "abc" reaches "ab" too, never "b".
  transport->invalidate("codemagic/builds/abc");
  settle();
  EXPECT_EQ(transport->count("GET /codemagic/projects/abc/builds"), 2u);
  // An entry reloads when the incoming key begins with the entry's own key: "codemagic/builds/abc"
  // begins with "codemagic/builds/ab", but not with "codemagic/builds/b".
  EXPECT_EQ(transport->count("GET /codemagic/projects/ab/builds"), 2u);
  EXPECT_EQ(transport->count("GET /codemagic/projects/b/builds"), 1u);
  transport->invalidate("codemagic/builds/a");
  settle();
  // The rule works in one direction only. The key for "a" is shorter than the key of "ab" and does
  // not begin with it, so the count stays at 2.
  EXPECT_EQ(transport->count("GET /codemagic/projects/ab/builds"), 2u);

  // One project's yaml key reloads every report.
  transport->invalidate("codemagic/yaml/b");
  settle();
  for (const char* id : {"ab", "abc", "b"}) {
    EXPECT_EQ(transport->count(std::string("GET /codemagic/projects/") + id + "/yaml"), 2u) << id;
  }
  transport->invalidate("codemagic/yamlish");
  settle();
  // Reports are matched by the bare beginning "codemagic/yaml", without a slash after it, so even
  // "codemagic/yamlish" reloads them. The token is untouched by all keys so far.
  EXPECT_EQ(transport->count("GET /codemagic/projects/b/yaml"), 3u);
  EXPECT_EQ(transport->count("GET /codemagic/token"), 1u);

  transport->invalidate("codemagic/other");
  // Without the slash after "builds" this matches no entry. Had it reloaded the builds of "b", the
  // total checked after the star would be 4 and not 3.
  transport->invalidate("codemagic/buildsabc");
  settle();
  const auto quiet = transport->sent.size();

  transport->invalidate("*");
  settle();
  EXPECT_EQ(transport->count("GET /codemagic/token"), 2u);
  // One request from the first look, one from the star itself and one because the star also
  // reloaded the token, which in turn reloads the builds. The token's source is "none" both times,
  // so the reload does not need a changed value.
  EXPECT_EQ(transport->count("GET /codemagic/projects/b/builds"), 3u);  // the star, the token
  EXPECT_EQ(transport->count("GET /codemagic/projects/b/yaml"), 4u);
  EXPECT_GT(transport->sent.size(), quiet);
  EXPECT_GT(quiet, before);
}

TEST_F(CodemagicFamiliesTest, ANewTokenReloadsTheStatusThenTheAppsAndTheBuilds) {
  auto& token = state.codemagicTokenStatus();
  auto& apps = state.codemagicApps();
  watch(apps);
  auto& builds = state.codemagicBuilds().of("a");
  watch(builds);
  // Looked up but never connected to a watcher, to show that a new token leaves such an entry
  // alone.
  auto& unwatched = state.codemagicBuilds().of("b");
  ASSERT_TRUE(waitUntil([&] { return token.value() && apps.value() && builds.value(); }));
  settle();
  // The first answer of the token's source reloads nothing.
  EXPECT_EQ(transport->count("GET /codemagic/apps"), 1u);
  EXPECT_EQ(transport->count("GET /codemagic/projects/a/builds"), 1u);
  ASSERT_EQ(apps.value()->value().size(), 1u);

  // The new answers must be in place before the key arrives, since the reload it sets off reads
  // the table at once.
  answer("GET /codemagic/token", Json{{"source", "keychain"}});
  answer("GET /codemagic/apps",
         Json{{"ok", Json::array(
                         {appJson("a1", "Eins"), appJson("a2", "Zwei"), appJson("a3", "Drei")})}});
  transport->invalidate("codemagic/token");
  // The app list grows from one to three entries only after the status has been read again, so its
  // size shows that the whole chain has run.
  ASSERT_TRUE(waitUntil([&] { return apps.value()->value().size() == 3; }));
  settle();
  EXPECT_EQ(*token.value(), TokenSource::keychain);
  EXPECT_EQ(transport->count("GET /codemagic/token"), 2u);
  EXPECT_EQ(transport->count("GET /codemagic/apps"), 2u);
  EXPECT_EQ(transport->count("GET /codemagic/projects/a/builds"), 2u);
  // Still the one request of the first look, while the watched builds of "a" have been asked
  // twice.
  EXPECT_EQ(transport->count("GET /codemagic/projects/b/builds"), 1u);
  EXPECT_FALSE(unwatched.watched());

  // A screen's own reload of the status does the same.
  valueOf(token.load());
  settle();
  EXPECT_EQ(transport->count("GET /codemagic/apps"), 3u);
}

TEST_F(CodemagicFamiliesTest, AChangedProjectRecordReloadsItsBuildsAndItsReport) {
  auto& builds = state.codemagicBuilds().of("a");
  watch(builds);
  auto& yaml = state.codemagicYaml().of("a");
  watch(yaml);
  auto& other = state.codemagicBuilds().of("b");
  watch(other);
  ASSERT_TRUE(waitUntil([&] { return builds.value() && yaml.value() && other.value(); }));
  settle();

  // Publishes a whole configuration, as there is no event for a single project. Finding out which
  // project changed is left to the client state.
  auto configEvent = [&](std::vector<Project> projects) {
    AppConfig config;
    config.projects = std::move(projects);
    transport->publish("config", Json{{"config", config.toJson()}, {"issues", Json::array()}});
  };
  Project a = project("a");
  // The first configuration the state sees. Both projects are new to it, which counts as a change
  // for each, so all three watched entries go from one request to two.
  configEvent({a, project("b")});
  settle();
  EXPECT_EQ(transport->count("GET /codemagic/projects/a/builds"), 2u);
  EXPECT_EQ(transport->count("GET /codemagic/projects/a/yaml"), 2u);
  EXPECT_EQ(transport->count("GET /codemagic/projects/b/builds"), 2u);

  // The same records again reload nothing; a change of one reloads only it.
  configEvent({a, project("b")});
  settle();
  EXPECT_EQ(transport->count("GET /codemagic/projects/a/builds"), 2u);
  // Only the record of "a" now differs from the one before, by its link. Its builds and its report
  // go to three requests, while "b" stays at two.
  a.codemagic = CodemagicLink{.appId = "a1"};
  configEvent({a, project("b")});
  settle();
  EXPECT_EQ(transport->count("GET /codemagic/projects/a/builds"), 3u);
  EXPECT_EQ(transport->count("GET /codemagic/projects/a/yaml"), 3u);
  EXPECT_EQ(transport->count("GET /codemagic/projects/b/builds"), 2u);
}

TEST_F(CodemagicFamiliesTest, TheFailureLogWaitsForItsBuildAndSharesItsError) {
  answer("GET /codemagic/builds/b1", Json{{"ok", {{"_id", "b1"}, {"status", "failed"}}}});
  answer("GET /codemagic/builds/b1/failure-log", Json{{"ok", "== Build ==\nFehler"}});
  answer("GET /codemagic/builds/weg",
         Json{{"error", {{"kind", "notFound"}, {"message", "Build nicht gefunden."}}}});

  auto& build = state.codemagicBuild().of("b1");
  watch(build);
  // Asks for the log while the build may still be on its way. The log has to use the build entry
  // that exists already, so the build is requested only once.
  auto& log = state.codemagicFailureLog().of("b1");
  watch(log);
  ASSERT_TRUE(waitUntil([&] { return log.value().has_value(); }));
  EXPECT_EQ(log.value()->value(), "== Build ==\nFehler");
  EXPECT_EQ(build.value()->value().status, CodemagicBuildStatus::failed);
  EXPECT_EQ(transport->count("GET /codemagic/builds/b1"), 1u);
  const std::vector<std::string> lines = transport->lines();
  // The position in the record shows the order: the log may be requested only after the request
  // for the build, as it waits for that answer.
  EXPECT_LT(std::find(lines.begin(), lines.end(), "GET /codemagic/builds/b1"),
            std::find(lines.begin(), lines.end(), "GET /codemagic/builds/b1/failure-log"));

  // The same build again leaves the log; another one asks it again.
  outcomeOf(build.load());
  settle();
  EXPECT_EQ(transport->count("GET /codemagic/builds/b1/failure-log"), 1u);
  // The same build with another status. The record now differs, so the log asks a second time.
  answer("GET /codemagic/builds/b1", Json{{"ok", {{"_id", "b1"}, {"status", "canceled"}}}});
  outcomeOf(build.load());
  settle();
  EXPECT_EQ(transport->count("GET /codemagic/builds/b1/failure-log"), 2u);

  // Only the log is looked up here, not the build, so the log entry must start the build's request
  // itself. The build's error then becomes the log's result, and no request for the log is sent.
  auto& gone = state.codemagicFailureLog().of("weg");
  watch(gone);
  ASSERT_TRUE(waitUntil([&] { return gone.value().has_value(); }));
  ASSERT_TRUE(gone.value()->isErr());
  EXPECT_EQ(gone.value()->error().kind, CodemagicErrorKind::notFound);
  EXPECT_EQ(gone.value()->error().message, "Build nicht gefunden.");
  EXPECT_EQ(transport->count("GET /codemagic/builds/weg/failure-log"), 0u);
}

}  // namespace
}  // namespace anvilo::test::mirrors
