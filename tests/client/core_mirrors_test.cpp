// The five mirrors of the backend's documents against a transport that records
// what they send: event handling, the at-once changes of the writes, the
// lenient readers, and which invalidations reload what.
#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/analysis_notifier.h"
#include "client/config_notifier.h"
#include "client/runs_notifier.h"
#include "client/settings_notifier.h"
#include "client/upload_history_notifier.h"
#include "data/history_documents.h"
#include "mirror_transport.h"

namespace anvilo::test::mirrors {
namespace {

using client::AnalysisNotifier;
using client::ConfigNotifier;
using client::RunsNotifier;
using client::SettingsNotifier;
using client::UploadHistoryNotifier;

// Gives each test a fresh recording transport and a client on top of it. The transport is declared
// first because the client is built from it. Tests either set answers by request line or hold the
// requests and release them by hand.
class MirrorTest : public ::testing::Test {
 protected:
  std::shared_ptr<MirrorTransport> transport = std::make_shared<MirrorTransport>();
  ApiClient api{transport};

  // Answers GET/POST/... of one path with a value; other requests with null.
  void answer(std::string line, Json value) {
    // Answers add up over a test. A test that assigns transport->respond itself replaces this
    // lookup and with it every answer recorded so far.
    answers_.emplace_back(std::move(line), std::move(value));
    transport->respond = [this](const SentRequest& request) {
      // Searched in the order of recording, and the first entry with the request's line is taken.
      for (const auto& [line, value] : answers_) {
        if (line == request.line()) return value;
      }
      return Json();
    };
  }

 private:
  std::vector<std::pair<std::string, Json>> answers_;
};

// The path is plain text and nothing is created on disk, as no backend looks at it here.
Project project(std::string id, std::string name = "App") {
  Project made;
  made.id = std::move(id);
  made.name = std::move(name);
  made.path = "/work/" + made.id;
  return made;
}

// Builds the document that the config requests and the "config" event share. Keys in extra are set
// on the top level, beside "config", for example {"saveErrorMessage": "voll"}. "isLoading" is left
// out and then reads as false.
Json configAnswer(std::vector<Project> projects, Json extra = Json::object()) {
  AppConfig config;
  config.projects = std::move(projects);
  Json answer{{"config", config.toJson()}, {"issues", Json::array()}};
  for (const auto& [key, value] : extra.items()) answer[key] = value;
  return answer;
}

// All runs start at the same time, so a test that expects an order checks the position in the list
// and not the dates. The defaults give a successful run of project "a" with preset "p".
BuildRun run(std::string id, RunStatus status = RunStatus::success, std::string presetId = "p",
             std::string projectId = "a") {
  BuildRun made;
  made.id = std::move(id);
  made.projectId = std::move(projectId);
  made.presetId = std::move(presetId);
  made.status = status;
  made.startedAt = *parseIsoDateTime("2024-05-01T10:00:00.000");
  return made;
}

std::vector<std::string> idsOf(const std::vector<BuildRun>& runs) {
  std::vector<std::string> ids;
  for (const BuildRun& made : runs) ids.push_back(made.id);
  return ids;
}

// ---- settings -------------------------------------------------------------------

TEST_F(MirrorTest, SettingsLoadTakesTheAnswerAndAFailedLoadKeepsIt) {
  SettingsNotifier settings(api);
  EXPECT_EQ(settings.state(), AppSettings());
  // Two keys are enough; keys missing from the answer take their defaults.
  answer("GET /settings", Json{{"maxParallelBuilds", 3}, {"notifyOnFinish", false}});
  SignalCount changed(&settings, &SettingsNotifier::changed);
  valueOf(settings.load());
  EXPECT_EQ(settings.state().maxParallelBuilds, 3);
  EXPECT_FALSE(settings.state().notifyOnFinish);
  // One load announces itself once, although two values changed.
  EXPECT_EQ(changed.count(), 1);

  // From here every request fails, so the second load has no answer to take and must leave the 3
  // in place.
  transport->respond = [](const SentRequest&) -> Json {
    throw ApiException(0, "Anvilo nicht erreichbar: weg", "offline");
  };
  Outcome<void> failed = outcomeOf(settings.load());
  ASSERT_TRUE(failed.apiError);
  EXPECT_EQ(failed.apiError->code(), "offline");
  EXPECT_EQ(settings.state().maxParallelBuilds, 3);
}

// Follows one update through its stages: the wanted value is visible before the answer, the answer
// then overrides it, and a failure does not roll it back.
TEST_F(MirrorTest, SettingsUpdateShowsTheValueAtOnceThenTheAnswer) {
  SettingsNotifier settings(api);
  transport->holding = true;
  AppSettings wanted;
  wanted.maxParallelBuilds = 12;
  // The update runs up to its request inside this call, so the state and the sent line can be
  // checked next without waiting.
  auto update = follow(settings.update(wanted));
  EXPECT_EQ(settings.state().maxParallelBuilds, 12) << "before the answer";
  ASSERT_EQ(transport->lines(), std::vector<std::string>{"PUT /settings"});
  EXPECT_EQ(transport->sent[0].body, wanted.toJson());
  // The backend limits the value.
  transport->release(Json{{"maxParallelBuilds", 8}});
  ASSERT_TRUE(waitUntil([&] { return update->done; }));
  EXPECT_EQ(settings.state().maxParallelBuilds, 8);

  wanted.maxParallelBuilds = 2;
  auto refused = follow(settings.update(wanted));
  transport->fail(std::make_exception_ptr(ApiException(400, "Nein.")));
  ASSERT_TRUE(waitUntil([&] { return refused->done; }));
  ASSERT_TRUE(refused->apiError) << "the failure reaches the caller";
  EXPECT_EQ(refused->apiError->message(), "Nein.");
  // Going back to 8 would discard what the user entered, so 2 remains even though the backend
  // refused it.
  EXPECT_EQ(settings.state().maxParallelBuilds, 2) << "the value set at once stays";
}

// Typing sends one PUT per keystroke. As long as a newer change is unanswered, older answers and
// events must not replace the text, or the field would jump back from "/opt" to "/o".
TEST_F(MirrorTest, SettingsKeepTheNewestLocalChangeWhileOlderAnswersArrive) {
  SettingsNotifier settings(api);
  transport->holding = true;
  AppSettings typed;
  std::vector<std::shared_ptr<Outcome<void>>> updates;
  for (const std::string path : {"/o", "/op", "/opt"}) {
    typed.extraPath = {path};
    updates.push_back(follow(settings.update(typed)));
  }
  // Unlike the notes of a run, settings do not queue: all three requests are under way together.
  ASSERT_EQ(transport->heldCount(), 3u);
  // The answers to the first two keystrokes, and an event of the first.
  transport->release(Json{{"extraPath", {"/o"}}});
  transport->publish("settings", Json{{"extraPath", {"/o"}}});
  transport->release(Json{{"extraPath", {"/op"}}});
  ASSERT_TRUE(waitUntil([&] { return updates[0]->done && updates[1]->done; }));
  // Nothing is expected to change, so there is no condition to wait for; the pause gives the event
  // time to arrive and do harm.
  spinFor(50);
  EXPECT_EQ(settings.state().extraPath, std::vector<std::string>{"/opt"});
  // The extra key shows that the newest answer is taken as a whole and not just compared with the
  // local text.
  transport->release(Json{{"extraPath", {"/opt"}}, {"maxParallelBuilds", 2}});
  ASSERT_TRUE(waitUntil([&] { return updates[2]->done; }));
  EXPECT_EQ(settings.state().extraPath, std::vector<std::string>{"/opt"});
  EXPECT_EQ(settings.state().maxParallelBuilds, 2) << "the newest answer is taken";

  // With nothing on its way, events count again.
  SignalCount changed(&settings, &SettingsNotifier::changed);
  transport->publish("settings", Json{{"extraPath", {"/anders"}}});
  ASSERT_TRUE(changed.wait(2000));
  EXPECT_EQ(settings.state().extraPath, std::vector<std::string>{"/anders"});
}

// If the older change is answered last, the backend may have stored it last. The mirror then sends
// its newest value once more, so both sides end on "/na".
TEST_F(MirrorTest, SettingsAnOlderChangeAnsweredAfterTheNewestSendsTheNewestAgain) {
  SettingsNotifier settings(api);
  transport->holding = true;
  AppSettings typed;
  typed.extraPath = {"/n"};
  auto first = follow(settings.update(typed));
  typed.extraPath = {"/na"};
  auto second = follow(settings.update(typed));
  ASSERT_EQ(transport->heldCount(), 2u);
  // The backend took the newest change first and the older one last.
  transport->releaseNewest(Json{{"extraPath", {"/na"}}});
  ASSERT_TRUE(waitUntil([&] { return second->done; }));
  // This leaves nothing held, so a held count of one afterwards can only be the repeated PUT, the
  // third request in all.
  transport->release(Json{{"extraPath", {"/n"}}});
  ASSERT_TRUE(waitUntil([&] { return transport->heldCount() == 1; }));
  ASSERT_EQ(transport->sent.size(), 3u);
  EXPECT_EQ(transport->sent.back().line(), "PUT /settings");
  EXPECT_EQ(transport->sent.back().body.value_or(Json())["extraPath"], Json::array({"/na"}));
  transport->release(Json{{"extraPath", {"/na"}}});
  // The first update is finished only when the repeated request has been answered.
  ASSERT_TRUE(waitUntil([&] { return first->done; }));
  EXPECT_EQ(settings.state().extraPath, std::vector<std::string>{"/na"});

  // Answers in order send nothing more.
  typed.extraPath = {"/nam"};
  auto third = follow(settings.update(typed));
  typed.extraPath = {"/name"};
  auto fourth = follow(settings.update(typed));
  // Released oldest first. The newest answer comes last, so the backend is already right and the
  // count stays at 3 + 2 = 5.
  transport->release(Json{{"extraPath", {"/nam"}}});
  transport->release(Json{{"extraPath", {"/name"}}});
  ASSERT_TRUE(waitUntil([&] { return third->done && fourth->done; }));
  spinFor(50);
  EXPECT_EQ(transport->sent.size(), 5u);
  EXPECT_EQ(settings.state().extraPath, std::vector<std::string>{"/name"});
}

// An event stands for the complete document: it is not merged into the old state, and it causes no
// request.
TEST_F(MirrorTest, SettingsEventReplacesTheState) {
  SettingsNotifier settings(api);
  SignalCount changed(&settings, &SettingsNotifier::changed);
  transport->publish("settings", Json{{"keepLogsDays", 7}});
  ASSERT_TRUE(changed.wait(2000));
  EXPECT_EQ(settings.state().keepLogsDays, 7);
  // "keepLogsDays" was the only key sent, so the other values read as their defaults.
  EXPECT_EQ(settings.state().maxParallelBuilds, AppSettings().maxParallelBuilds);
  // A text in place of an object also counts as a document, one without keys, and resets the 7
  // from before.
  transport->publish("settings", Json("kein Objekt"));
  ASSERT_TRUE(changed.wait(2000));
  EXPECT_EQ(settings.state(), AppSettings());
  EXPECT_TRUE(transport->sent.empty());
}

// ---- configuration ----------------------------------------------------------------

TEST_F(MirrorTest, ConfigStartsAsTheLoadingDefault) {
  ConfigNotifier config(api);
  // Stays true until a first document arrives, so an unloaded configuration can be told from an
  // empty one.
  EXPECT_TRUE(config.state().isLoading);
  EXPECT_EQ(config.state().config, AppConfig());
  EXPECT_EQ(config.state().config.artifactRoot, "~/Builds/qv-anvilo");
  EXPECT_TRUE(config.state().issues.empty());
  EXPECT_FALSE(config.state().saveErrorMessage);
  EXPECT_TRUE(transport->sent.empty()) << "building loads nothing";
}

// Each key is read on its own: a broken "config" does not stop "isLoading" from being read, and a
// value of the wrong kind falls back to its default instead of throwing.
TEST(ConfigFrom, ReadsEveryKeyLeniently) {
  struct Case {
    const char* name;
    Json value;
    std::function<void(const ConfigState&)> check;
  };
  const std::vector<Case> cases = {
      {"no object", Json::array({1, 2}),
       [](const ConfigState& state) {
         EXPECT_EQ(state.config, AppConfig());
         EXPECT_TRUE(state.issues.empty());
         EXPECT_FALSE(state.isLoading);
       }},
      {"config no object", Json{{"config", Json::array()}, {"isLoading", true}},
       [](const ConfigState& state) {
         EXPECT_EQ(state.config, AppConfig());
         EXPECT_TRUE(state.isLoading);
       }},
      {"issues no list", Json{{"issues", Json{{"path", "x"}}}},
       [](const ConfigState& state) { EXPECT_TRUE(state.issues.empty()); }},
      {"issue items",
       Json{{"issues", Json::array({Json{{"severity", "warning"}, {"path", "p"}, {"message", "m"}},
                                    Json(5)})}},
       [](const ConfigState& state) {
         // The number 5 is not dropped but kept as an empty issue, so the count matches the
         // document.
         ASSERT_EQ(state.issues.size(), 2u);
         EXPECT_EQ(state.issues[0].message, "m");
         EXPECT_FALSE(state.issues[0].isError());
         EXPECT_EQ(state.issues[1].message, "") << "a non-object item reads as empty";
       }},
      {"messages", Json{{"loadErrorMessage", "kaputt"}, {"saveErrorMessage", ""}},
       [](const ConfigState& state) {
         EXPECT_EQ(state.loadErrorMessage, "kaputt");
         EXPECT_EQ(state.saveErrorMessage, "") << "a text is a text, even an empty one";
       }},
      {"messages of other kinds", Json{{"loadErrorMessage", 5}, {"saveErrorMessage", nullptr}},
       [](const ConfigState& state) {
         EXPECT_FALSE(state.loadErrorMessage);
         EXPECT_FALSE(state.saveErrorMessage);
       }},
      {"loading only for true", Json{{"isLoading", "true"}},
       [](const ConfigState& state) { EXPECT_FALSE(state.isLoading); }},
      {"projects", configAnswer({project("a"), project("b")}),
       [](const ConfigState& state) {
         ASSERT_EQ(state.config.projects.size(), 2u);
         EXPECT_EQ(state.config.projects[1].id, "b");
       }},
  };
  // The reader is a static function, so the cases need neither a transport nor an event loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(ConfigNotifier::configFrom(c.value));
  }
}

// Runs two writes on one mirror. The refused one leaves its local change and a message behind; the
// accepted one gives way to the answer.
TEST_F(MirrorTest, UpsertProjectShowsTheChangeBeforeTheAnswerAndKeepsItWhenRefused) {
  ConfigNotifier config(api);
  // Filling the mirror by event sends nothing, so sent[0] below is the write under test.
  transport->publish("config", configAnswer({project("a b", "Alt"), project("c")}));
  ASSERT_TRUE(waitUntil([&] { return config.state().config.projects.size() == 2; }));

  transport->holding = true;
  auto write = follow(config.upsertProject(project("a b", "Neu")));
  // The id "a b" is already known, so the project is replaced at index 0 and the list keeps its
  // two entries.
  EXPECT_EQ(config.state().config.projects[0].name, "Neu") << "before the answer";
  ASSERT_EQ(transport->lines(), std::vector<std::string>{"PUT /config/projects/a%20b"});
  EXPECT_EQ(transport->sent[0].body, project("a b", "Neu").toJson());

  transport->fail(std::make_exception_ptr(ApiException(409, "X", "conflict")));
  ASSERT_TRUE(waitUntil([&] { return write->done; }));
  // The refusal's text goes to saveErrorMessage, which means that a caller has to look at the
  // state and cannot rely on an exception.
  EXPECT_FALSE(write->apiError) << "a refusal is shown, not thrown";
  EXPECT_EQ(write->otherError, "");
  EXPECT_EQ(config.state().config.projects[0].name, "Neu");
  EXPECT_EQ(config.state().saveErrorMessage, "X");

  // A new project is appended at once; the answer then replaces everything.
  auto append = follow(config.upsertProject(project("d")));
  // The unknown id "d" goes to the end: two projects become three.
  ASSERT_EQ(config.state().config.projects.size(), 3u);
  EXPECT_EQ(config.state().config.projects[2].id, "d");
  transport->release(configAnswer({project("d")}, Json{{"saveErrorMessage", "voll"}}));
  ASSERT_TRUE(waitUntil([&] { return append->done; }));
  // The answer names just "d", so the two older projects vanish. Even an accepted write can bring
  // a save error, here "voll", and it is shown.
  EXPECT_EQ(config.state(), ConfigNotifier::configFrom(
                                configAnswer({project("d")}, Json{{"saveErrorMessage", "voll"}})));
}

// The message must not return when the request is lost, since the user has already dismissed it.
TEST_F(MirrorTest, ClearSaveErrorClearsAtOnceAndStaysClearedWhenItsRequestFails) {
  ConfigNotifier config(api);
  transport->publish("config", configAnswer({project("a")}, Json{{"saveErrorMessage", "X"}}));
  ASSERT_TRUE(waitUntil([&] { return config.state().saveErrorMessage == "X"; }));

  transport->holding = true;
  config.clearSaveError();
  EXPECT_FALSE(config.state().saveErrorMessage) << "before the answer";
  EXPECT_EQ(config.state().config.projects.size(), 1u) << "everything else is kept";
  ASSERT_EQ(transport->lines(), std::vector<std::string>{"POST /config/clear-save-error"});
  EXPECT_EQ(transport->sent[0].body, Json::object());
  transport->fail(std::make_exception_ptr(ApiException(0, "weg", "offline")));
  // The call hands out nothing to wait on, so the test gives the failure some time to be handled.
  spinFor(30);
  EXPECT_FALSE(config.state().saveErrorMessage);
}

// Runs the remaining writes through one sequence: request line and body, what is shown while the
// answer is held, and the state after it.
TEST_F(MirrorTest, ConfigWritesSendTheirRequestsAndTakeTheAnswer) {
  struct Case {
    const char* name;
    std::function<QCoro::Task<void>(ConfigNotifier&)> write;
    std::string line;
    Json body;
    // The projects shown before the answer arrives.
    std::vector<std::string> atOnce;
  };
  BuildPreset preset;
  // The slash must be sent as %2F, or the preset's id would split into two path segments.
  preset.id = "x/y";
  const std::vector<Case> cases = {
      {"preset",
       [&](ConfigNotifier& config) { return config.upsertPreset("a", preset); },
       "PUT /config/projects/a/presets/x%2Fy",
       preset.toJson(),
       {"a", "b"}},
      {"delete",
       [](ConfigNotifier& config) { return config.deleteProject("a"); },
       "DELETE /config/projects/a",
       Json(),
       {"b"}},
      {"reorder",
       [](ConfigNotifier& config) { return config.reorderProjects(1, 0); },
       "POST /config/projects/reorder",
       Json{{"oldIndex", 1}, {"newIndex", 0}},
       {"a", "b"}},
      {"artifact root",
       [](ConfigNotifier& config) { return config.setArtifactRoot("/Volumes/B"); },
       "PUT /config/artifact-root",
       Json{{"root", "/Volumes/B"}},
       {"a", "b"}},
  };
  // A transport and a mirror for each case keep sent requests and shown projects from leaking into
  // the next one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto local = std::make_shared<MirrorTransport>();
    ApiClient localApi(local);
    ConfigNotifier config(localApi);
    local->publish("config", configAnswer({project("a"), project("b")}));
    ASSERT_TRUE(waitUntil([&] { return config.state().config.projects.size() == 2; }));
    local->holding = true;
    auto write = follow(c.write(config));
    ASSERT_EQ(local->lines(), std::vector<std::string>{c.line});
    // A DELETE carries no body; value_or turns that into null, which equals the empty Json() in
    // the table.
    EXPECT_EQ(local->sent[0].body.value_or(Json()), c.body);
    std::vector<std::string> shown;
    for (const Project& p : config.state().config.projects) shown.push_back(p.id);
    // Deleting shows at once, while reordering still shows {"a", "b"} and waits for the backend's
    // order.
    EXPECT_EQ(shown, c.atOnce);
    // "z" appears in no case, so seeing it proves that the answer replaced the local list.
    local->release(configAnswer({project("z")}));
    ASSERT_TRUE(waitUntil([&] { return write->done; }));
    ASSERT_EQ(config.state().config.projects.size(), 1u);
    EXPECT_EQ(config.state().config.projects[0].id, "z");
  }
}

// Both calls return the state they have just stored, so a caller need not read the mirror again.
TEST_F(MirrorTest, ConfigLoadAndReloadReturnTheNewState) {
  ConfigNotifier config(api);
  answer("GET /config", configAnswer({project("a")}));
  answer("POST /config/reload", configAnswer({project("b")}, Json{{"loadErrorMessage", "L"}}));
  ConfigState loaded = valueOf(config.load());
  EXPECT_EQ(loaded.config.projects.at(0).id, "a");
  EXPECT_FALSE(config.state().isLoading);
  ConfigState reloaded = valueOf(config.reload());
  EXPECT_EQ(reloaded, config.state());
  EXPECT_EQ(config.state().loadErrorMessage, "L");
  EXPECT_EQ(transport->lines(), (std::vector<std::string>{"GET /config", "POST /config/reload"}));
}

// Writes turn just API errors into a message. Other exceptions pass through, and a load passes API
// errors on as well.
TEST_F(MirrorTest, ConfigFailuresOtherThanApiErrorsReachTheCaller) {
  ConfigNotifier config(api);
  transport->respond = [](const SentRequest&) -> Json { throw std::runtime_error("kaputt"); };
  Outcome<void> write = outcomeOf(config.setArtifactRoot("/x"));
  EXPECT_EQ(write.otherError, "kaputt");
  EXPECT_FALSE(config.state().saveErrorMessage);

  transport->respond = [](const SentRequest&) -> Json { throw ApiException(500, "Fehler 500"); };
  Outcome<ConfigState> load = outcomeOf(config.load());
  ASSERT_TRUE(load.apiError) << "a load throws API errors too";
  // The mirror has never been loaded, and a failed attempt must not make it look as if it had.
  EXPECT_TRUE(config.state().isLoading) << "and keeps the state";
}

// ---- runs -------------------------------------------------------------------------

TEST_F(MirrorTest, RunEventPutsANewRunInFrontAndReplacesAKnownOneInPlace) {
  RunsNotifier runs(api);
  SignalCount changed(&runs, &RunsNotifier::changed);
  // Each unknown id is put in front: r1, then r2 r1, then r3 r2 r1.
  for (const char* id : {"r1", "r2", "r3"}) transport->publish("run", run(id).toJson());
  ASSERT_TRUE(waitUntil([&] { return runs.state().size() == 3; }));
  EXPECT_EQ(idsOf(runs.state()), (std::vector<std::string>{"r3", "r2", "r1"}));

  BuildRun again = run("r2", RunStatus::failed);
  again.notes = "zweiter Stand";
  transport->publish("run", again.toJson());
  ASSERT_TRUE(waitUntil([&] { return runs.state()[1].status == RunStatus::failed; }));
  EXPECT_EQ(idsOf(runs.state()), (std::vector<std::string>{"r3", "r2", "r1"}));
  EXPECT_EQ(runs.state()[1], again);
  // Three new runs and one replacement make four signals, one for each event.
  EXPECT_EQ(changed.count(), 4);
}

// A list can hold the same id twice, and the removal has to take both copies, not just the first.
TEST_F(MirrorTest, RunRemovedDropsEveryRunOfTheIdAndIgnoresUnknownIds) {
  RunsNotifier runs(api);
  answer("GET /runs", Json::array({run("r1").toJson(), run("r2").toJson(), run("r1").toJson()}));
  valueOf(runs.load());
  ASSERT_EQ(runs.state().size(), 3u);

  // An unknown id, an id that is a number and data that is no object at all; each leaves the list
  // as it was.
  for (Json data : {Json{{"id", "nope"}}, Json{{"id", 5}}, Json("r1")}) {
    SCOPED_TRACE(data.dump());
    transport->publish("run.removed", data);
    spinFor(20);
    EXPECT_EQ(idsOf(runs.state()), (std::vector<std::string>{"r1", "r2", "r1"}));
  }
  transport->publish("run.removed", Json{{"id", "r1"}});
  ASSERT_TRUE(waitUntil([&] { return runs.state().size() == 1; }));
  EXPECT_EQ(runs.state()[0].id, "r2");
}

TEST_F(MirrorTest, RunsLoadReadsTheBackupPathAndKeepsTheAnswersOrder) {
  RunsNotifier runs(api);
  answer("GET /history/meta", Json{{"corruptBackupPath", "/s/runs.corrupt-1.json"}});
  answer("GET /runs", Json::array({run("new").toJson(), run("old").toJson()}));
  valueOf(runs.load());
  // Loading asks for the backup path first and for the runs second.
  EXPECT_EQ(transport->lines(), (std::vector<std::string>{"GET /history/meta", "GET /runs"}));
  // The list is taken as delivered, with the newest run in front, and is not sorted again.
  EXPECT_EQ(idsOf(runs.state()), (std::vector<std::string>{"new", "old"}));
  EXPECT_EQ(runs.corruptBackupPath(), "/s/runs.corrupt-1.json");

  answer("GET /history/meta", Json{{"corruptBackupPath", nullptr}});
  // The old responder is copied into the new one, so other paths keep their recorded answers while
  // "/runs" alone fails.
  transport->respond = [inner = transport->respond](const SentRequest& request) -> Json {
    if (request.path == "/runs") throw ApiException(0, "weg", "offline");
    return inner(request);
  };
  Outcome<void> failed = outcomeOf(runs.load());
  ASSERT_TRUE(failed.apiError);
  EXPECT_EQ(idsOf(runs.state()), (std::vector<std::string>{"new", "old"}));
  EXPECT_EQ(runs.corruptBackupPath(), "/s/runs.corrupt-1.json") << "a failed load changes nothing";
}

// How the mirror read the run list before it had a reader of its own.
std::vector<BuildRun> runsAsBefore(const std::string& answer) {
  // With the last argument false the parser returns a discarded value instead of throwing. Empty
  // and broken texts both go on as null, which makes this a reference for malformed answers too.
  Json value = answer.empty() ? Json() : Json::parse(answer, nullptr, false);
  std::vector<BuildRun> runs;
  for (const Json& item : asJsonList(value.is_discarded() ? Json() : value)) {
    runs.push_back(BuildRun::fromJson(item));
  }
  return runs;
}

// Compares the reader with the tree-based reference over well-formed, indented and broken texts.
// Both must agree, also where the values have the wrong kind, such as the text "7" for an exit
// code.
TEST(RunsAnswer, ReadsEveryAnswerAsTheTreeDid) {
  // A run with an optional time, an exit code, nested lists and non-ASCII text, so more than the
  // flat fields is compared.
  BuildRun full = run("voll", RunStatus::failed);
  full.projectName = "Bäckerei „Müller“";
  full.finishedAt = full.startedAt + std::chrono::seconds(312);
  full.exitCode = 1;
  full.artifacts = {Artifact{.type = ArtifactType::apk, .sourcePath = "/p/app.apk"}};
  full.checklist = {ChecklistItem{"a", "Erster", true, full.startedAt}};
  full.errorSummary = {"lib/main.dart:1:2: Error: nope"};
  const std::string list = dumpJson(Json::array({full.toJson(), run("zwei").toJson()}));
  const std::vector<std::string> answers = {
      list,
      dumpJson(Json::parse(list), 2),
      "[]",
      // Left to the tree: items that are no objects, no list, no JSON.
      R"([{"id":"a"},5,"x",null,[]])",
      R"({"id":"a"})",
      "null",
      "",
      "[{\"id\":\"a\"},",
      R"([{"id":"a","status":"failed","exitCode":"7","gitDirty":"true"}])",
  };
  for (const std::string& answer : answers) {
    SCOPED_TRACE(answer);
    EXPECT_EQ(RunsNotifier::readRuns(answer), runsAsBefore(answer));
  }
  // Agreement alone would not show that both are right, so the good list is also compared with the
  // runs it was made from.
  EXPECT_EQ(RunsNotifier::readRuns(list), (std::vector<BuildRun>{full, run("zwei")}));
}

// A long answer is read in pieces side by side; wherever it is cut, the pieces
// either give exactly the runs of the whole or one of them is declined (and
// the whole is read instead).
TEST(RunsAnswer, PiecesGiveTheRunsOfTheWholeOrAreDeclined) {
  BuildRun tricky = run("zwei");
  // The notes contain text that looks like the border between two runs. In the JSON its quotes are
  // escaped and it lies inside a string, so cutting there would break a run.
  tricky.notes = R"(kaputt },{"id":"x"} und },{)";
  // Here "id" is a value inside a nested object, which must not be taken for the start of a run.
  tricky.checklist = {ChecklistItem{"id", "Erster", false, std::nullopt}};
  std::vector<Json> items = {run("eins").toJson(), tricky.toJson(), run("drei").toJson(),
                             run("vier").toJson()};
  const std::string list = dumpJson(Json(items));
  const std::vector<std::string> answers = {
      list,
      dumpJson(Json(items), 2),
      "[]",
      "",
      // An object inside a run that starts with "id", and one of another key.
      R"([{"id":"a","x":[{"k":1},{"id":"innen"}]},{"id":"b"},{"id":"c","y":{"id":1}}])",
      // Items that are no objects, trailing and leading text, no list.
      R"([{"id":"a"},{"id":"b"},5,{"id":"c"}])",
      R"([{"id":"a"},{"id":"b"}] x)",
      R"( [{"id":"a"},{"id":"b"}])",
      R"({"id":"a"},{"id":"b"})",
      R"([{"id":"a"},{"id":"b"})",
      R"([{"id":"a"},{"id":"b"},{"id":"c","status":"failed","exitCode":"7"}])",
  };
  for (const std::string& answer : answers) {
    const std::vector<BuildRun> whole = RunsNotifier::readRuns(answer);
    // Up to six pieces for lists of at most four items, so asking for more pieces than there are
    // runs is covered too.
    for (size_t count = 1; count <= 6; ++count) {
      SCOPED_TRACE(answer + " in " + std::to_string(count));
      std::vector<std::string> parts = RunsNotifier::runListParts(answer, count);
      // Even an empty answer gives one piece, and there may be fewer pieces than asked for when no
      // place to cut is found.
      ASSERT_FALSE(parts.empty());
      ASSERT_LE(parts.size(), count);
      std::vector<BuildRun> read;
      bool declined = false;
      for (std::string& part : parts) {
        // The spare room behind the text is part of what runListParts promises; the same string is
        // handed to readRunList next.
        EXPECT_GE(part.capacity(), part.size() + RunsNotifier::kReadPadding);
        std::optional<std::vector<BuildRun>> runs = readRunList(part);
        // No value means declined, which differs from an empty list of runs. The remaining pieces
        // do not matter then, since the whole answer would be read instead.
        if (!runs) {
          declined = true;
          break;
        }
        read.insert(read.end(), runs->begin(), runs->end());
      }
      // A wrong cut may lead to a declined piece, but never to pieces that all read well and add
      // up to something else.
      if (!declined) {
        EXPECT_EQ(read, whole);
      }
      if (parts.size() == 1) {
        // An answer that is not cut has to come through unchanged, byte for byte.
        EXPECT_EQ(parts[0], answer);
      }
    }
  }
  // The list of the backend is cut between runs only, so no piece is declined.
  std::vector<std::string> parts = RunsNotifier::runListParts(list, 3);
  ASSERT_EQ(parts.size(), 3u);
  std::vector<BuildRun> read;
  for (std::string& part : parts) {
    std::optional<std::vector<BuildRun>> runs = readRunList(part);
    ASSERT_TRUE(runs) << part;
    read.insert(read.end(), runs->begin(), runs->end());
  }
  EXPECT_EQ(read, (std::vector<BuildRun>{run("eins"), tricky, run("drei"), run("vier")}));
}

// Goes through load() and not the reader alone, so the way a long answer takes and the order of
// its runs are checked together.
TEST_F(MirrorTest, ALongRunListLoadsInFull) {
  RunsNotifier runs(api);
  Json list = Json::array();
  std::vector<BuildRun> expected;
  // Far above what is read on the UI thread.
  for (int i = 0; i < 4000; ++i) {
    BuildRun made = run("run-" + std::to_string(i));
    made.commandLine = "flutter build appbundle --release --build-number=" + std::to_string(i);
    list.push_back(made.toJson());
    expected.push_back(std::move(made));
  }
  // Guards the premise: if runs got shorter or the limit grew, the list might be read inline and
  // the test would no longer cover the long way.
  ASSERT_GT(dumpJson(list).size(), static_cast<size_t>(HttpApiTransport::kInlineDecodeLimit));
  answer("GET /runs", list);
  valueOf(runs.load());
  EXPECT_EQ(runs.state(), expected);
}

TEST_F(MirrorTest, LastRunAndLastSuccessful) {
  RunsNotifier runs(api);
  // Without runs both lookups give no value, so callers must check before they use the result.
  EXPECT_FALSE(runs.lastRun());
  EXPECT_FALSE(runs.lastSuccessful("a", "p"));
  // Newest first: a failed run of the preset, a success of another preset,
  // a success of another project, then the success we want.
  answer("GET /runs", Json::array({run("failed", RunStatus::failed).toJson(),
                                   run("other-preset", RunStatus::success, "q").toJson(),
                                   run("other-project", RunStatus::success, "p", "b").toJson(),
                                   run("wanted").toJson(), run("older").toJson()}));
  valueOf(runs.load());
  EXPECT_EQ(runs.lastRun()->id, "failed");
  // "failed" has the wrong status, the next one preset "q", the third project "b". "wanted" is the
  // first that fits all three, and "older", which fits as well, comes too late.
  ASSERT_TRUE(runs.lastSuccessful("a", "p"));
  EXPECT_EQ(runs.lastSuccessful("a", "p")->id, "wanted");
  EXPECT_FALSE(runs.lastSuccessful("a", "none"));
}

// Both edits show in the mirror right away and send their requests unawaited, so a caller never
// learns of a failure.
TEST_F(MirrorTest, NotesAndChecklistChangeAtOnceAndSendWithoutWaiting) {
  RunsNotifier runs(api);
  BuildRun withList = run("r 1");
  // The key "a b" occurs twice with opposite states, which shows that toggling flips each item and
  // does not set all of them to done.
  withList.checklist = {ChecklistItem{"a b", "Erster", false, std::nullopt},
                        ChecklistItem{"c", "Zweiter", true, std::nullopt},
                        ChecklistItem{"a b", "Doppelt", true, std::nullopt}};
  answer("GET /runs", Json::array({run("r0").toJson(), withList.toJson()}));
  valueOf(runs.load());
  // Drops the two requests of the load, so the indexes below count from the first edit.
  transport->sent.clear();

  transport->holding = true;
  runs.setNotes("r 1", "geprüft");
  EXPECT_EQ(runs.state()[1].notes, "geprüft") << "at once";
  EXPECT_EQ(idsOf(runs.state()), (std::vector<std::string>{"r0", "r 1"})) << "in place";
  runs.toggleChecklistItem("r 1", "a b");
  const std::vector<ChecklistItem>& items = runs.state()[1].checklist;
  EXPECT_TRUE(items[0].done);
  EXPECT_TRUE(items[0].doneAt);
  EXPECT_TRUE(items[1].done) << "other keys stay";
  // The third item started as done, so the same toggle that ticked the first one clears it.
  EXPECT_FALSE(items[2].done) << "every item of the key toggles";
  // The toggle goes out although the notes are still unanswered: a waiting note does not hold back
  // other requests of the run.
  ASSERT_EQ(transport->lines(),
            (std::vector<std::string>{"PUT /runs/r%201/notes",
                                      "POST /runs/r%201/checklist/a%20b/toggle"}));
  EXPECT_EQ(transport->sent[0].body, (Json{{"notes", "geprüft"}}));
  EXPECT_EQ(transport->sent[1].body, Json::object());

  // Unknown ids change nothing and send nothing.
  SignalCount changed(&runs, &RunsNotifier::changed);
  runs.setNotes("nope", "x");
  runs.toggleChecklistItem("nope", "a b");
  EXPECT_EQ(transport->sent.size(), 2u);
  // An unknown id does not even announce a change, so views are not redrawn for nothing.
  EXPECT_EQ(changed.count(), 0);

  // A failure of the unawaited request leaves the local change.
  transport->fail(std::make_exception_ptr(ApiException(404, "weg")));
  transport->release();
  spinFor(30);
  EXPECT_EQ(runs.state()[1].notes, "geprüft");
}

// Parallel requests could overtake each other and leave an older text stored:
// a run's notes go out one request at a time, and only the newest text waits.
TEST_F(MirrorTest, NotesGoOutOneAtATimeAndOnlyTheNewestWaits) {
  RunsNotifier runs(api);
  answer("GET /runs", Json::array({run("r1").toJson()}));
  valueOf(runs.load());
  transport->sent.clear();

  transport->holding = true;
  // "T" goes out at once. "TI" waits and is overwritten by "TICKET-42", so three edits lead to two
  // requests.
  runs.setNotes("r1", "T");
  runs.setNotes("r1", "TI");
  runs.setNotes("r1", "TICKET-42");
  EXPECT_EQ(runs.state()[0].notes, "TICKET-42");
  ASSERT_EQ(transport->sent.size(), 1u) << "one request under way";
  EXPECT_EQ(transport->sent[0].body, (Json{{"notes", "T"}}));

  // A failure still lets the newest text go out.
  transport->fail(std::make_exception_ptr(ApiException(0, "offline", "offline")));
  // The end of a request starts the waiting one, whether it succeeded or not; otherwise one
  // failure would block all later notes.
  ASSERT_TRUE(waitUntil([&] { return transport->sent.size() == 2u; }));
  EXPECT_EQ(transport->sent[1].body, (Json{{"notes", "TICKET-42"}}));
  transport->release();
  spinFor(30);
  EXPECT_EQ(transport->sent.size(), 2u) << "nothing older follows";

  // With nothing under way the next edit goes out at once again.
  runs.setNotes("r1", "fertig");
  ASSERT_TRUE(waitUntil([&] { return transport->sent.size() == 3u; }));
  EXPECT_EQ(transport->sent[2].body, (Json{{"notes", "fertig"}}));
  transport->release();
  spinFor(20);
}

// Unlike the single edits, flush is awaited and throws, so a caller can tell that the runs were
// not written.
TEST_F(MirrorTest, FlushPostsAndPassesFailuresOn) {
  RunsNotifier runs(api);
  valueOf(runs.flush());
  EXPECT_EQ(transport->lines(), std::vector<std::string>{"POST /runs/flush"});
  transport->respond = [](const SentRequest&) -> Json { throw ApiException(500, "Platte voll"); };
  Outcome<void> failed = outcomeOf(runs.flush());
  ASSERT_TRUE(failed.apiError);
  EXPECT_EQ(failed.apiError->message(), "Platte voll");
}

// ---- uploads ------------------------------------------------------------------------

TEST(UploadHistoryParse, DropsWhatTheRecordReaderRejects) {
  // The number 7 marks this record, so the loop below can tell that the kept ones are the good
  // ones.
  const Json good{{"projectId", "a"},
                  {"store", "appStore"},
                  {"uploadedAt", "2024-05-01T10:00:00.000"},
                  {"buildNumber", 7}};
  struct Case {
    const char* name;
    Json value;
    size_t kept;
  };
  const std::vector<Case> cases = {
      {"no list", Json{{"projectId", "a"}}, 0},
      {"good", Json::array({good, good}), 2},
      {"unknown store",
       Json::array({good, Json{{"projectId", "a"},
                               {"store", "AppStore"},
                               {"uploadedAt", "2024-05-01T10:00:00.000"}}}),
       1},
      {"no object", Json::array({Json(1), good, Json("x")}), 1},
      {"no project",
       Json::array({Json{{"store", "macos"}, {"uploadedAt", "2024-05-01T10:00:00.000"}}}), 0},
  };
  // A rejected record is left out without affecting its neighbours. "AppStore" differs from
  // "appStore" in one letter's case, which is enough to drop it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<UploadRecord> records = UploadHistoryNotifier::parse(c.value);
    EXPECT_EQ(records.size(), c.kept);
    for (const UploadRecord& record : records) EXPECT_EQ(record.buildNumber, 7);
  }
}

TEST_F(MirrorTest, UploadHistoryFollowsEventsAndLoads) {
  UploadHistoryNotifier uploads(api);
  // No "buildNumber" here: the record is still accepted, so that key is optional, unlike project
  // and store.
  const Json record{
      {"projectId", "a"}, {"store", "googlePlay"}, {"uploadedAt", "2024-05-01T10:00:00.000"}};
  answer("GET /uploads", Json::array({record, record}));
  valueOf(uploads.load());
  // Equal records are both kept; the history does not remove duplicates.
  EXPECT_EQ(uploads.state().size(), 2u);
  SignalCount changed(&uploads, &UploadHistoryNotifier::changed);
  transport->publish("uploads", Json::array({record}));
  ASSERT_TRUE(changed.wait(2000));
  // The event brings the full list. Two records become one, where appending would have given
  // three.
  EXPECT_EQ(uploads.state().size(), 1u);
  EXPECT_EQ(uploads.state()[0].store, StoreTarget::googlePlay);
}

// ---- analysis -----------------------------------------------------------------------

TEST(AnalysisFrom, ReadsEveryEntryLeniently) {
  // One entry for each way a value can be off: no result, a text for "running", a null result, a
  // number as result, and no object at all.
  const Json value{{"z", Json{{"running", true}}},
                   {"a", Json{{"running", "true"}, {"result", Json{{"exitCode", 0}}}}},
                   {"n", Json{{"result", nullptr}}},
                   {"odd", Json{{"result", 5}}},
                   {"bad", Json(3)}};
  AnalysisStates states = AnalysisNotifier::analysisFrom(value);
  // Checked before the lookups because operator[] adds a missing key and would hide a lost entry.
  // "bad" counts too and reads as a default state.
  ASSERT_EQ(states.size(), 5u);
  EXPECT_TRUE(states["z"].running);
  EXPECT_FALSE(states["z"].result);
  EXPECT_FALSE(states["a"].running) << "only JSON true runs";
  ASSERT_TRUE(states["a"].result);
  EXPECT_EQ(states["a"].result->exitCode, 0);
  EXPECT_FALSE(states["n"].result);
  EXPECT_TRUE(states["odd"].result) << "anything but null is a result";
  EXPECT_EQ(states["bad"], AnalysisState());
  // Without an object there are no project ids, so nothing is kept.
  EXPECT_TRUE(AnalysisNotifier::analysisFrom(Json::array()).empty());
}

// Just a present result saves the request. A project that is merely running is asked for again, as
// is an unknown one, and force overrides the result.
TEST_F(MirrorTest, AnalyzeWithoutForceSkipsAProjectThatHasAResult) {
  AnalysisNotifier analysis(api);
  transport->publish("analysis", Json{{"done", Json{{"result", Json{{"exitCode", 0}}}}},
                                      {"busy", Json{{"running", true}}}});
  ASSERT_TRUE(waitUntil([&] { return analysis.state().size() == 2; }));

  valueOf(analysis.analyze(project("done")));
  // The call still completes normally, so a caller cannot tell a skipped analysis from a requested
  // one.
  EXPECT_TRUE(transport->sent.empty()) << "a result is there";
  valueOf(analysis.analyze(project("busy")));
  valueOf(analysis.analyze(project("neu 1")));
  valueOf(analysis.analyze(project("done"), true));
  // Four calls but three requests, because the unforced one for "done" sent nothing.
  ASSERT_EQ(transport->lines(),
            (std::vector<std::string>{"POST /analysis/busy", "POST /analysis/neu%201",
                                      "POST /analysis/done"}));
  EXPECT_EQ(transport->sent[0].body, (Json{{"force", false}}));
  EXPECT_EQ(transport->sent[1].body, (Json{{"force", false}}));
  EXPECT_EQ(transport->sent[2].body, (Json{{"force", true}}));

  transport->respond = [](const SentRequest&) -> Json { throw ApiException(404, "Unbekannt"); };
  Outcome<void> failed = outcomeOf(analysis.analyze(project("x")));
  ASSERT_TRUE(failed.apiError) << "analyze passes failures on";
}

TEST_F(MirrorTest, InvalidateProjectDropsTheEntryAtOnce) {
  AnalysisNotifier analysis(api);
  answer("GET /analysis", Json{{"a b", Json{{"running", true}}}, {"c", Json::object()}});
  valueOf(analysis.load());
  transport->sent.clear();
  transport->holding = true;
  analysis.invalidateProject("a b");
  EXPECT_FALSE(analysis.state().contains("a b")) << "before the answer";
  EXPECT_TRUE(analysis.state().contains("c"));
  EXPECT_EQ(transport->lines(), std::vector<std::string>{"DELETE /analysis/a%20b"});
  transport->fail(std::make_exception_ptr(ApiException(0, "weg", "offline")));
  spinFor(20);
  // The failed DELETE does not bring the entry back, and the other project's entry was never
  // touched.
  EXPECT_FALSE(analysis.state().contains("a b"));
}

// ---- invalidations --------------------------------------------------------------------

struct FiveMirrors {
  // The mirrors share one client and thus one transport, so a single event or invalidation reaches
  // all five.
  explicit FiveMirrors(ApiClient& api)
      : settings(api), config(api), runs(api), uploads(api), analysis(api) {}
  SettingsNotifier settings;
  ConfigNotifier config;
  RunsNotifier runs;
  UploadHistoryNotifier uploads;
  AnalysisNotifier analysis;
};

// "runs" needs two requests, so the star gives six for five mirrors. "queue" belongs to none of
// them and must send nothing.
TEST_F(MirrorTest, EachInvalidationKeyReloadsItsMirrorAndStarReloadsAllOnce) {
  struct Case {
    std::string key;
    std::vector<std::string> reloads;
  };
  const std::vector<Case> cases = {
      {"settings", {"GET /settings"}},
      {"config", {"GET /config"}},
      {"runs", {"GET /history/meta", "GET /runs"}},
      {"uploads", {"GET /uploads"}},
      {"analysis", {"GET /analysis"}},
      {"queue", {}},
      {"*",
       {"GET /settings", "GET /config", "GET /history/meta", "GET /uploads", "GET /analysis",
        "GET /runs"}},
  };
  FiveMirrors mirrors(api);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    transport->sent.clear();
    transport->invalidate(c.key);
    // The result is not checked here, because the comparison below reports a shortfall better. For
    // "queue" the condition holds at once, and the pause after it is what would reveal an unwanted
    // request.
    waitUntil([&] { return transport->sent.size() >= c.reloads.size(); }, 2000);
    spinFor(50);
    std::vector<std::string> lines = transport->lines();
    std::vector<std::string> expected = c.reloads;
    // The mirrors reload independently, so just the set of requests counts and not their order.
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
  }
}

TEST_F(MirrorTest, InvalidationsReachThroughARealStateChange) {
  FiveMirrors mirrors(api);
  answer("GET /settings", Json{{"maxParallelBuilds", 4}});
  answer("GET /uploads",
         Json::array({Json{
             {"projectId", "a"}, {"store", "macos"}, {"uploadedAt", "2024-05-01T10:00:00.000"}}}));
  transport->invalidate("*");
  // The config request has no recorded answer and gets null. That reads as a default configuration
  // that is no longer loading, so the flag shows that this mirror has reloaded too.
  ASSERT_TRUE(waitUntil([&] {
    return mirrors.settings.state().maxParallelBuilds == 4 && mirrors.uploads.state().size() == 1 &&
           !mirrors.config.state().isLoading;
  }));
}

// Collects the warnings of the client log while it lives.
class WarningCapture {
 public:
  WarningCapture() {
    // The list is static and shared, so warnings from an earlier capture are cleared here, and two
    // captures must not live at the same time.
    messages().clear();
    // Qt takes a plain function pointer, so the lambda cannot capture anything and has to reach
    // the list through the static function.
    previous_ = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
          // Other messages are swallowed while the capture lives, as they are not passed on to the
          // previous handler.
          if (type == QtWarningMsg && QByteArray(context.category) == "anvilo.client") {
            messages().push_back(text.toStdString());
          }
        });
  }
  // Puts the earlier handler back, so later tests log as before even if this one ends early.
  ~WarningCapture() { qInstallMessageHandler(previous_); }
  static std::vector<std::string>& messages() {
    static std::vector<std::string> collected;
    return collected;
  }

 private:
  QtMessageHandler previous_;
};

TEST_F(MirrorTest, AFailedReloadIsLoggedAndKeepsTheState) {
  FiveMirrors mirrors(api);
  transport->publish("settings", Json{{"maxParallelBuilds", 5}});
  ASSERT_TRUE(waitUntil([&] { return mirrors.settings.state().maxParallelBuilds == 5; }));
  // Created after the set-up, so warnings from before the failing reload are not counted.
  WarningCapture warnings;
  transport->respond = [](const SentRequest&) -> Json {
    throw ApiException(0, "Anvilo nicht erreichbar: Connection refused", "offline");
  };
  transport->invalidate("*");
  // Waits for at least five; the pause and the exact count after it catch a sixth. The runs mirror
  // needs two requests to load but warns once.
  ASSERT_TRUE(waitUntil([&] { return WarningCapture::messages().size() >= 5; }));
  spinFor(30);
  std::vector<std::string> messages = WarningCapture::messages();
  EXPECT_EQ(messages.size(), 5u) << "one per mirror";
  for (const std::string& message : messages) {
    // The text before the colon differs between the mirrors, so just the shared ending is
    // compared.
    EXPECT_TRUE(message.ends_with(": Anvilo nicht erreichbar: Connection refused")) << message;
  }
  EXPECT_EQ(mirrors.settings.state().maxParallelBuilds, 5);
  // This mirror had no document before the failure, so it has to go on showing that it is loading.
  EXPECT_TRUE(mirrors.config.state().isLoading);
}

}  // namespace
}  // namespace anvilo::test::mirrors
