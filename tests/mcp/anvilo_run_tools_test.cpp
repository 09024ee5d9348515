// The MCP tools of projects, runs and uploads inside one process: the tool
// list through a real McpServer over sources a test changes at will, and a
// dispatch that records what the tools hand to the application.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mcp/anvilo_tools.h"
#include "mcp/anvilo_tools_internal.h"
#include "mcp/mcp_server.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The order counts: the tests reach into the tool list by position, where 1 is start_build, 2
// list_runs, 4 get_run_log and 8 list_uploads.
const std::vector<std::string> kRunToolNames = {"list_projects", "start_build", "list_runs",
                                                "get_run",       "get_run_log", "wait_for_run",
                                                "upload_build",  "cancel_run",  "list_uploads"};

// The text has to be a valid ISO time, as the result is dereferenced without a check.
TimePoint at(const char* text) { return *parseIsoDateTime(text); }

// Builds a run with fixed times. Just the ended states get a finish time, 30.5 seconds after the
// start; a queued or running one has none, as the tools would see it in a live list.
BuildRun makeRun(std::string id, std::string project, RunStatus status,
                 RunKind kind = RunKind::build) {
  BuildRun run;
  run.id = std::move(id);
  run.projectId = std::move(project);
  run.presetId = "apk";
  run.presetName = "Android APK";
  run.platform = BuildPlatform::android;
  run.status = status;
  run.kind = kind;
  run.versionName = "1.0.0";
  run.buildNumber = 3;
  run.startedAt = at("2026-03-01T10:00:00.000");
  if (status != RunStatus::queued && status != RunStatus::running) {
    run.finishedAt = at("2026-03-01T10:00:30.500");
  }
  run.commandLine = "flutter build apk --release";
  return run;
}

// The first content block of a tool result together with its error flag. json() is meant for
// answers that are JSON; refusals are plain sentences and would make the parse throw.
struct Answer {
  std::string text;
  bool isError = false;
  Json json() const { return Json::parse(text); }
};

// The tools over lists the test holds; every call runs on a loop of its own
// until the tool has answered.
class RunToolsTest : public ::testing::Test {
 protected:
  // Ids and names differ, so a test can tell a lookup by id from one by name. The paths are merely
  // joined here; a test that needs files below them writes them itself.
  RunToolsTest() {
    Project app;
    app.id = "app";
    app.name = "Kunden-App";
    app.path = (home / "kunde").string();
    Project other;
    other.id = "other";
    other.name = "Andere";
    other.path = (home / "andere").string();
    projects = {app, other};
  }

  // The lambdas hold this and read the members when a tool asks, so a test may change projects,
  // runs or uploads after the server is built. The server must therefore not outlive the fixture,
  // nor the loop behind the executor.
  McpServer server(asio::any_io_executor executor) {
    AnviloToolsInputs inputs;
    inputs.dispatch = [this](InboxRequest request) -> asio::awaitable<InboxResponse> {
      // Records the request before answering, so a test can check what was handed over, or that
      // nothing was.
      sent.push_back(request);
      co_return answer;
    };
    inputs.projects = [this]() -> asio::awaitable<std::vector<Project>> { co_return projects; };
    inputs.runs = [this]() -> asio::awaitable<RunList> { co_return runs; };
    inputs.uploads = [this]() -> asio::awaitable<std::vector<UploadRecord>> { co_return uploads; };
    // The pool is looked up once, while the server is being built; a test that wants its own has
    // to set it before calling server().
    inputs.blocking = pool.value_or(executor);
    inputs.paths = AppPaths(home / "support");
    // Short, so a change in the run list is noticed within a few milliseconds and waiting tests
    // stay quick.
    inputs.runPollInterval = 10ms;
    return McpServer(anviloTools(std::move(inputs)));
  }

  // Calls the tool; `meanwhile` runs beside it on the same loop.
  Answer call(const std::string& name, Json arguments = Json::object(),
              std::function<asio::awaitable<void>()> meanwhile = nullptr) {
    // A new loop for each call, so nothing left over from one call can reach the next. It is
    // declared before the server and is thus destroyed after it.
    asio::io_context context;
    McpServer mcp = server(context.get_executor());
    Json params{{"name", name}, {"arguments", std::move(arguments)}};
    auto result = asio::co_spawn(context, mcp.callTool(std::move(params)), asio::use_future);
    // The function object is a parameter and lives until call() returns. That is needed, because a
    // coroutine made from a lambda reads its captures from that object each time it resumes.
    if (meanwhile) asio::co_spawn(context, meanwhile(), asio::detached);
    // Returns when the loop has no work left, that is after the tool and `meanwhile` have both
    // finished. The future is ready by then, and get() rethrows an exception the tool may have
    // thrown.
    context.run();
    const Json called = result.get();
    return Answer{called["content"][0]["text"].get<std::string>(), called["isError"].get<bool>()};
  }

  // Stores a copy behind a pointer to const: later changes to the argument do not show, and a run
  // in the list is changed by putting a new pointer in its place.
  void addRun(const BuildRun& run) { runs.push_back(std::make_shared<const BuildRun>(run)); }

  TempDir home;
  std::vector<Project> projects;
  RunList runs;
  std::vector<UploadRecord> uploads;
  // Grows over all calls of a test; clear it before counting the requests of the next call.
  std::vector<InboxRequest> sent;
  // Given to every dispatched request until a test sets another one.
  InboxResponse answer;
  // Where blocking work goes; the call's own loop when none.
  std::optional<asio::any_io_executor> pool;
};

TEST_F(RunToolsTest, TheNineToolsComeInOrderWithTheirHintsAndSchemas) {
  asio::io_context context;
  // The tools are built without a server and without sources, which is enough because the test
  // reads their descriptions and calls none of them. The loop is there for its executor and is
  // never run.
  const std::vector<McpTool> tools =
      mcp_tools::runTools(std::make_shared<const mcp_tools::ToolContext>([&] {
        AnviloToolsInputs inputs;
        inputs.paths = AppPaths(home / "support");
        inputs.blocking = context.get_executor();
        return inputs;
      }()));
  std::vector<std::string> names;
  std::vector<bool> hints;
  for (const McpTool& tool : tools) {
    names.push_back(tool.name);
    hints.push_back(tool.readOnlyHint);
  }
  EXPECT_EQ(names, kRunToolNames);
  // The three tools marked false are start_build, upload_build and cancel_run, the ones that hand
  // a request to the application.
  EXPECT_EQ(hints, (std::vector<bool>{true, false, true, true, true, true, false, false, true}));
  // Comparing the dump also fixes the key order, and shows that a tool without arguments still
  // writes an empty properties object.
  EXPECT_EQ(tools[0].inputSchema.dump(), R"({"type":"object","properties":{}})");
  // The raw string needs its own delimiter j, since descriptions such as "(bei nur einem
  // optional)" contain a bracket followed by a quote, which would end a plain raw string.
  EXPECT_EQ(tools[1].inputSchema, Json::parse(R"j({"type": "object", "properties": {
    "project": {"type": "string", "description": "id oder Name des Projekts"},
    "preset": {"type": "string", "description": "id oder Name des Presets (bei nur einem optional)"},
    "build_name": {"type": "string", "description": "Version, z.B. 1.4.2"},
    "build_number": {"type": "integer", "description": "Build-Nummer"},
    "clean": {"type": "boolean", "description": "vorher flutter clean"},
    "upload_after": {"type": "boolean",
      "description": "nach erfolgreichem Build in die eingerichteten Stores hochladen"}},
    "required": ["project"]})j"));
  EXPECT_EQ(tools[2].inputSchema, Json::parse(R"j({"type": "object", "properties": {
    "project": {"type": "string", "description": "nur dieses Projekt (id oder Name)"},
    "kind": {"type": "string", "description": "build, upload, clean oder fix"},
    "status": {"type": "string", "description": "queued, running, success, failed, cancelled"},
    "limit": {"type": "integer", "description": "höchstens so viele (Standard 10, max. 50)"}}})j"));
  EXPECT_EQ(tools[4].inputSchema, Json::parse(R"j({"type": "object", "properties": {
    "run_id": {"type": "string", "description": "ID des Laufs"},
    "max_lines": {"type": "integer", "description": "Zeilen (Standard 300, max. 5000)"}},
    "required": ["run_id"]})j"));
  EXPECT_EQ(tools[8].description,
            "Welche Version in welchem Store liegt: die letzten Uploads je Projekt und Store mit "
            "Commit, Tag und Release Notes.");
}

TEST_F(RunToolsTest, StartBuildHandsTheRequestOverAndAnswersTheRunId) {
  struct Case {
    Json arguments;
    std::optional<std::string> preset;
    std::optional<int64_t> buildNumber;
    bool clean;
    bool uploadAfter;
  };
  // Shows how loosely typed arguments are read. The number "42" is taken from text and 41.9 is cut
  // to 41, but a flag counts only as a real boolean: "yes" and "true" both leave it off. The
  // unknown key "other" is ignored, and blanks around the preset are removed.
  const Case cases[] = {
      {Json{{"project", " app "}}, std::nullopt, std::nullopt, false, false},
      {Json{{"project", "KUNDEN-APP"}, {"clean", "yes"}, {"build_number", "42"}}, std::nullopt, 42,
       false, false},
      {Json{{"project", "app"}, {"build_number", 41.9}, {"clean", true}, {"upload_after", true}},
       std::nullopt, 41, true, true},
      {Json{{"project", "app"}, {"preset", " apk "}, {"upload_after", "true"}, {"other", 1}}, "apk",
       std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    sent.clear();
    // The id x differs from that of the request, and the run id is one the application chose; the
    // answer to the client has to carry the latter.
    answer = InboxResponse{"x", true, {"run-from-app"}, "Android APK 1.0.0+4 eingereiht."};
    const Answer answered = call("start_build", c.arguments);
    ASSERT_FALSE(answered.isError) << answered.text;
    ASSERT_EQ(sent.size(), 1u);
    const InboxRequest& request = sent[0];
    EXPECT_EQ(request.kind, InboxKind::build);
    // The id is not known beforehand, so its length is all that can be compared.
    EXPECT_EQ(request.id.size(), 36u);
    // The processor resolves the project itself.
    EXPECT_EQ(request.project, std::string(mcp_tools::requiredText(c.arguments, "project")));
    EXPECT_EQ(request.preset, c.preset);
    EXPECT_EQ(request.buildName, std::nullopt);
    EXPECT_EQ(request.buildNumber, c.buildNumber);
    EXPECT_EQ(request.clean, c.clean);
    EXPECT_EQ(request.uploadAfter, c.uploadAfter);
    // Compared as text, which also fixes the two-space indentation and the order of the keys.
    EXPECT_EQ(answered.text,
              "{\n  \"run_id\": \"run-from-app\",\n  \"message\": \"Android APK 1.0.0+4 "
              "eingereiht.\",\n  \"next\": \"wait_for_run mit dieser run_id\"\n}");
  }

  // Without run ids the request id stands in; without a message there is none.
  sent.clear();
  answer = InboxResponse{"x", true, {}, std::nullopt};
  const Answer bare = call("start_build", Json{{"project", "app"}, {"build_name", "2.0.0"}});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].buildName, "2.0.0");
  // The message key is left out altogether rather than written as null.
  EXPECT_EQ(bare.json(),
            (Json{{"run_id", sent[0].id}, {"next", "wait_for_run mit dieser run_id"}}));

  answer = InboxResponse::refusal("x", "Projekt „nix\" nicht gefunden.");
  // The refusal of the application reaches the client word for word, without a JSON wrapping.
  EXPECT_EQ(call("start_build", Json{{"project", "nix"}}).text, "Projekt „nix\" nicht gefunden.");
  // A project made of blanks counts as missing, since the argument is trimmed before it is tested.
  const Answer missing = call("start_build", Json{{"project", "  "}});
  EXPECT_TRUE(missing.isError);
  EXPECT_EQ(missing.text, "Argument „project\" fehlt.");
}

TEST_F(RunToolsTest, ListRunsFiltersExactlyAndClampsTheLimit) {
  // Even numbers belong to app, odd ones to other, and multiples of three have failed. A failed
  // run of app is therefore a multiple of six: 0, 6, 12 and so on.
  for (int i = 0; i < 60; ++i) {
    addRun(makeRun("b" + std::to_string(i), i % 2 == 0 ? "app" : "other",
                   i % 3 == 0 ? RunStatus::failed : RunStatus::success));
  }
  // Stands at place 61, behind any limit the tool grants. That it is found by its kind below shows
  // that the filters run before the limit is applied.
  addRun(makeRun("u1", "app", RunStatus::success, RunKind::upload));
  // Uses EXPECT because the ASSERT macros return without a value and cannot stand in a lambda that
  // returns a list.
  const auto ids = [this](Json arguments) {
    std::vector<std::string> out;
    const Answer answered = call("list_runs", std::move(arguments));
    EXPECT_FALSE(answered.isError) << answered.text;
    for (const Json& run : answered.json()) out.push_back(run["run_id"]);
    return out;
  };
  // No limit gives 10, a limit of 0 is raised to 1 and 500 is lowered to 50; a number given as
  // text is accepted.
  EXPECT_EQ(ids(Json::object()).size(), 10u);
  EXPECT_EQ(ids(Json{{"limit", 0}}), (std::vector<std::string>{"b0"}));
  EXPECT_EQ(ids(Json{{"limit", 500}}).size(), 50u);
  EXPECT_EQ(ids(Json{{"limit", "3"}}), (std::vector<std::string>{"b0", "b1", "b2"}));
  // Status and kind are matched by exact spelling. A wrong case is no error, it simply matches
  // nothing, whereas an unknown project below is refused with a list of the known ones.
  EXPECT_TRUE(ids(Json{{"status", "Failed"}}).empty());
  EXPECT_EQ(ids(Json{{"status", "failed"}, {"project", "Kunden-App"}, {"limit", 3}}),
            (std::vector<std::string>{"b0", "b6", "b12"}));
  EXPECT_EQ(ids(Json{{"kind", "upload"}}), (std::vector<std::string>{"u1"}));
  EXPECT_TRUE(ids(Json{{"kind", "Upload"}}).empty());
  // A blank project means no filter, in contrast to start_build, where the argument is required.
  EXPECT_EQ(ids(Json{{"project", "  "}}).size(), 10u);

  const Answer unknown = call("list_runs", Json{{"project", "nix"}});
  EXPECT_TRUE(unknown.isError);
  EXPECT_EQ(unknown.text,
            "Projekt „nix\" nicht gefunden. Vorhanden: app (Kunden-App), other (Andere)");
}

TEST_F(RunToolsTest, GetRunAnswersTheDetailOrThatItIsUnknown) {
  BuildRun run = makeRun("r1", "app", RunStatus::failed);
  run.exitCode = 1;
  run.errorSummary = {"FAILURE"};
  addRun(run);
  const Answer found = call("get_run", Json{{"run_id", " r1 "}});
  EXPECT_FALSE(found.isError);
  // The expected text comes from the same helpers the tool side offers, so this checks that the
  // tool passes the detail on unchanged, not what the detail contains.
  EXPECT_EQ(found.text, mcp_tools::json(mcp_tools::runDetail(run)));
  const Answer unknown = call("get_run", Json{{"run_id", "r2"}});
  EXPECT_TRUE(unknown.isError);
  EXPECT_EQ(unknown.text, "Lauf r2 nicht gefunden.");
  EXPECT_EQ(call("get_run").text, "Argument „run_id\" fehlt.");
}

// Numbers from 1 and ends every line with a newline, the last one included, so the line numbers in
// an answer tell where the tail begins.
std::string lines(int count) {
  std::string out;
  for (int i = 1; i <= count; ++i) out += "10:00:00.000 [out] Zeile " + std::to_string(i) + "\n";
  return out;
}

size_t lineCount(const std::string& text) {
  // Starts at 1 because the answers have no newline at their end: two lines hold one newline.
  size_t count = 1;
  for (char c : text) count += c == '\n';
  return count;
}

TEST_F(RunToolsTest, GetRunLogAnswersTheTailAsPlainText) {
  BuildRun run = makeRun("r1", "app", RunStatus::failed);
  // One line more than the default of 300, the smallest log that has to be shortened.
  run.logPath = home.write("support/logs/r1.log", lines(301)).string();
  addRun(run);

  const Answer whole = call("get_run_log", Json{{"run_id", "r1"}});
  ASSERT_FALSE(whole.isError) << whole.text;
  EXPECT_EQ(lineCount(whole.text), 301u);
  EXPECT_TRUE(whole.text.starts_with("… 1 Zeilen ausgelassen …\n10:00:00.000 [out] Zeile 2\n"));
  EXPECT_TRUE(whole.text.ends_with("\n10:00:00.000 [out] Zeile 301"));

  const Answer few = call("get_run_log", Json{{"run_id", "r1"}, {"max_lines", 5}});
  // A limit of 5 is raised to 20: the note plus 20 lines makes 21, and 301 - 20 = 281 lines are
  // left out, so the first one shown is 282.
  EXPECT_EQ(lineCount(few.text), 21u);
  EXPECT_TRUE(few.text.starts_with("… 281 Zeilen ausgelassen …\n10:00:00.000 [out] Zeile 282\n"));
  const Answer all = call("get_run_log", Json{{"run_id", "r1"}, {"max_lines", "9999"}});
  // When everything fits there is no note, and the text is the file without its last newline.
  EXPECT_EQ(all.text, lines(301).substr(0, lines(301).size() - 1));
}

TEST_F(RunToolsTest, GetRunLogReadsOnTheBlockingPoolWhileTheLoopGoesOn) {
  BuildRun run = makeRun("r1", "app", RunStatus::success);
  run.logPath = home.write("support/logs/r1.log", lines(1000)).string();
  addRun(run);
  // The pool's one thread is held until the loop has turned many times: a
  // read on the loop would have answered long before.
  asio::thread_pool threads(1);
  // Set before server() is called, as that is where the executor is picked up.
  pool = threads.get_executor();
  std::promise<void> release;
  // Occupies the single thread until the promise is fulfilled, so the read of the tool has to
  // queue behind it.
  asio::post(threads, [held = release.get_future().share()] { held.wait(); });
  asio::io_context context;
  McpServer mcp = server(context.get_executor());
  std::optional<Json> answered;
  // Starts as true, so the test fails if the coroutine below never gets to set it.
  bool answeredEarly = true;
  Json params{{"name", "get_run_log"}, {"arguments", {{"run_id", "r1"}, {"max_lines", 20}}}};
  asio::co_spawn(context, mcp.callTool(std::move(params)),
                 [&](std::exception_ptr, Json result) { answered = std::move(result); });
  // Kept in a named variable that lives past context.run(), because the running coroutine still
  // uses the captures of the lambda.
  const auto meanwhile = [&]() -> asio::awaitable<void> {
    for (int turn = 0; turn < 200; ++turn) {
      // Each post goes to the back of the queue and lets other ready work on the loop run first.
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
    answeredEarly = answered.has_value();
    // Must come after the flag is taken. Without it the pool thread would stay blocked, the read
    // would never start and the call could not finish.
    release.set_value();
  };
  asio::co_spawn(context, meanwhile(), asio::detached);
  context.run();
  EXPECT_FALSE(answeredEarly);
  ASSERT_TRUE(answered);
  // 1000 lines with a limit of 20 leave out 980, which shows that the answer is the real tail and
  // not an error.
  EXPECT_TRUE((*answered)["content"][0]["text"].get<std::string>().starts_with(
      "… 980 Zeilen ausgelassen …\n"));
  threads.join();
}

TEST_F(RunToolsTest, GetRunLogWithoutALogSaysWhy) {
  // The wording follows the status, not the path. A queued run without a path and a running one
  // whose file does not exist yet both have no log so far; for an ended run the log is reported as
  // gone, whether a path was set or not.
  addRun(makeRun("queued", "app", RunStatus::queued));
  BuildRun running = makeRun("running", "app", RunStatus::running);
  running.logPath = (home / "support/logs/running.log").string();
  addRun(running);
  BuildRun cleaned = makeRun("cleaned", "app", RunStatus::success);
  cleaned.logPath = (home / "support/logs/cleaned.log").string();
  addRun(cleaned);
  addRun(makeRun("none", "app", RunStatus::cancelled));
  const std::pair<const char*, const char*> cases[] = {
      {"queued", "Der Lauf hat noch kein Log."},
      {"running", "Der Lauf hat noch kein Log."},
      {"cleaned", "Kein Log für cleaned (aufgeräumt?)."},
      {"none", "Kein Log für none (aufgeräumt?)."},
      {"nix", "Lauf nix nicht gefunden."},
  };
  for (const auto& [id, text] : cases) {
    SCOPED_TRACE(id);
    const Answer answered = call("get_run_log", Json{{"run_id", id}});
    EXPECT_TRUE(answered.isError);
    EXPECT_EQ(answered.text, text);
  }
}

// With an ended run in the list the plain detail comes back, without the note that marks a reached
// time limit.
TEST_F(RunToolsTest, WaitForRunAnswersAnEndedRunAtOnce) {
  const BuildRun run = makeRun("r1", "app", RunStatus::success);
  addRun(run);
  const Answer answered = call("wait_for_run", Json{{"run_id", "r1"}});
  EXPECT_FALSE(answered.isError);
  EXPECT_EQ(answered.text, mcp_tools::json(mcp_tools::runDetail(run)));
}

TEST_F(RunToolsTest, WaitForRunGivesUpAtTheDeadlineWithANote) {
  const BuildRun run = makeRun("r1", "app", RunStatus::running);
  // The run stays in this state for the whole call, so the deadline is the only way out. Reaching
  // it is no error: the client gets the current detail plus the note and can ask again.
  addRun(run);
  // A limit of 0 is raised to one second.
  const Answer answered = call("wait_for_run", Json{{"run_id", "r1"}, {"timeout_seconds", 0}});
  EXPECT_FALSE(answered.isError);
  Json expected = mcp_tools::runDetail(run);
  expected["note"] = "Läuft noch – Zeitlimit erreicht.";
  EXPECT_EQ(answered.text, mcp_tools::json(expected));

  // An id that is unknown at first may still turn up, as the next test shows, so the limit is kept
  // at one second here.
  const Answer unknown = call("wait_for_run", Json{{"run_id", "nix"}, {"timeout_seconds", 1}});
  EXPECT_TRUE(unknown.isError);
  EXPECT_EQ(unknown.text, "Lauf nix nicht gefunden.");
}

TEST_F(RunToolsTest, WaitForRunWaitsForARunThatAppearsAndEndsLater) {
  // Runs on the same loop as the tool, on one thread, so the list changes between two polls and
  // needs no lock. The run is absent at first, running after about 100 ms and failed after about
  // 200 ms.
  const auto later = [this]() -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(100ms);
    co_await timer.async_wait(asio::use_awaitable);
    addRun(makeRun("late", "app", RunStatus::running));
    timer.expires_after(100ms);
    co_await timer.async_wait(asio::use_awaitable);
    // The stored run is const, so its end is shown by replacing the pointer; the tool has to read
    // the list anew on each poll to notice.
    runs.back() = std::make_shared<const BuildRun>(makeRun("late", "app", RunStatus::failed));
  };
  const Answer answered =
      call("wait_for_run", Json{{"run_id", "late"}, {"timeout_seconds", "60"}}, later);
  EXPECT_FALSE(answered.isError) << answered.text;
  EXPECT_EQ(answered.json()["status"], "failed");
  // No note means that the end of the run closed the wait, not the limit of 60 seconds, which is
  // given as text here.
  EXPECT_FALSE(answered.json().contains("note"));
}

TEST_F(RunToolsTest, UploadBuildHandsTheRequestOverAndAnswersTheUploads) {
  answer = InboxResponse{"x", true, {"u1", "u2"}, "ipa: kein Store eingerichtet"};
  // Project, run id and artifact arrive trimmed, while the release notes keep their blanks and
  // line breaks as typed. The clean flag does not belong to this tool and must not reach the
  // request.
  const Answer answered = call("upload_build", Json{{"project", " app "},
                                                    {"run_id", " b1 "},
                                                    {"artifact", " aab "},
                                                    {"release_notes", "  Neu:\n- Dinge  "},
                                                    {"clean", true}});
  ASSERT_FALSE(answered.isError) << answered.text;
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, InboxKind::upload);
  EXPECT_EQ(sent[0].id.size(), 36u);
  EXPECT_EQ(sent[0].project, "app");
  EXPECT_EQ(sent[0].runId, "b1");
  EXPECT_EQ(sent[0].artifact, "aab");
  EXPECT_EQ(sent[0].releaseNotes, "  Neu:\n- Dinge  ");
  EXPECT_FALSE(sent[0].clean);
  EXPECT_FALSE(sent[0].uploadAfter);
  // The message of the application appears under "skipped", as it names the artifacts for which no
  // upload was started.
  EXPECT_EQ(answered.text,
            "{\n  \"upload_run_ids\": [\n    \"u1\",\n    \"u2\"\n  ],\n  \"skipped\": \"ipa: "
            "kein Store eingerichtet\",\n  \"next\": \"wait_for_run je upload_run_id\"\n}");

  sent.clear();
  answer = InboxResponse{"x", true, {"u3"}, std::nullopt};
  // Notes made of blanks count as not given, and without a message the key "skipped" is left out.
  EXPECT_EQ(call("upload_build", Json{{"project", "app"}, {"release_notes", " "}}).json(),
            (Json{{"upload_run_ids", {"u3"}}, {"next", "wait_for_run je upload_run_id"}}));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].runId, std::nullopt);
  EXPECT_EQ(sent[0].releaseNotes, std::nullopt);
}

TEST_F(RunToolsTest, CancelRunAsksForTheRunsProject) {
  // The client names just the run. Its project is looked up in the run list, and other is used so
  // that a fixed first project would be noticed.
  addRun(makeRun("r1", "other", RunStatus::running));
  answer = InboxResponse{"x", true, {"r1"}, std::nullopt};
  const Answer answered = call("cancel_run", Json{{"run_id", "r1"}});
  EXPECT_FALSE(answered.isError);
  EXPECT_EQ(answered.text, "Abbruch angefordert.");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, InboxKind::cancel);
  EXPECT_EQ(sent[0].project, "other");
  EXPECT_EQ(sent[0].runId, "r1");

  answer = InboxResponse::refusal("x", "Lauf r1 läuft nicht und wartet nicht.");
  EXPECT_EQ(call("cancel_run", Json{{"run_id", "r1"}}).text,
            "Lauf r1 läuft nicht und wartet nicht.");
  // Cleared so that the empty list at the end proves that an unknown run is refused before
  // anything is dispatched.
  sent.clear();
  const Answer unknown = call("cancel_run", Json{{"run_id", "nix"}});
  EXPECT_EQ(unknown.text, "Lauf nix nicht gefunden.");
  EXPECT_TRUE(sent.empty());
}

// The version is the same for all records, so the results differ by build number, store and time
// alone.
UploadRecord upload(std::string project, StoreTarget store, std::optional<int64_t> build,
                    const char* time) {
  UploadRecord record;
  record.projectId = std::move(project);
  record.store = store;
  record.versionName = "1.2.0";
  record.buildNumber = build;
  record.uploadedAt = at(time);
  return record;
}

TEST_F(RunToolsTest, ListUploadsKeepsTheHighestBuildPerProjectAndStore) {
  UploadRecord newer = upload("app", StoreTarget::googlePlay, 7, "2026-03-05T09:00:00.000");
  newer.channel = "Internal";
  newer.tag = "v1.2.0+7";
  newer.releaseNotes = "Neu";
  newer.gitCommit = "abc";
  UploadRecord withoutNumber =
      upload("app", StoreTarget::appStore, std::nullopt, "2026-03-04T09:00:00.000");
  // Traced per pair: googlePlay of app keeps the 7 of 5 March against the older 7 and the 6. For
  // appStore the record without a number gives way to build 1, although that one was uploaded
  // earlier, so the number weighs more than the date.
  uploads = {
      newer,
      withoutNumber,
      upload("other", StoreTarget::macos, 2, "2026-03-03T09:00:00.000"),
      // Same number as the newer one, met later: the newer stays.
      upload("app", StoreTarget::googlePlay, 7, "2026-03-02T09:00:00.000"),
      upload("app", StoreTarget::googlePlay, 6, "2026-03-01T09:00:00.000"),
      // Any number replaces none.
      upload("app", StoreTarget::appStore, 1, "2026-02-01T09:00:00.000"),
  };
  const Answer all = call("list_uploads");
  ASSERT_FALSE(all.isError) << all.text;
  // The order is that in which the pairs were first met: appStore stays second even though its
  // record was replaced by the last one. Fields without a value are left out.
  EXPECT_EQ(all.json(), Json::parse(R"([
    {"project": "app", "store": "googlePlay", "version": "1.2.0+7",
     "uploadedAt": "2026-03-05T09:00:00.000", "channel": "Internal", "gitCommit": "abc",
     "tag": "v1.2.0+7", "releaseNotes": "Neu"},
    {"project": "app", "store": "appStore", "version": "1.2.0+1",
     "uploadedAt": "2026-02-01T09:00:00.000"},
    {"project": "other", "store": "macos", "version": "1.2.0+2",
     "uploadedAt": "2026-03-03T09:00:00.000"}
  ])"));
  // The project is found by its name regardless of case, and the answer gives its id.
  const Answer one = call("list_uploads", Json{{"project", "andere"}});
  ASSERT_EQ(one.json().size(), 1u);
  EXPECT_EQ(one.json()[0]["project"], "other");
  EXPECT_EQ(call("list_uploads", Json{{"project", "nix"}}).text,
            "Projekt „nix\" nicht gefunden. Vorhanden: app (Kunden-App), other (Andere)");
}

TEST_F(RunToolsTest, ListProjectsShowsBranchStoresLinkAndWorkflows) {
  // A reference into the fixture's own list, so the changes are seen by the sources of the server.
  Project& app = projects[0];
  app.gitBranch = "release";
  BuildPreset apk;
  apk.id = "apk";
  apk.name = "Android APK";
  apk.platform = BuildPlatform::android;
  app.presets = {apk};
  app.uploadConfig.iosMode = IosUploadMode::altool;
  app.uploadConfig.androidMode = AndroidUploadMode::api;
  app.uploadConfig.macosMode = MacosUploadMode::github;
  app.uploadConfig.autoUpload = true;
  app.commitWebBuild = true;
  // The two empty members do not appear in the answer, where just appId and defaultWorkflowId are
  // expected.
  app.codemagic = CodemagicLink{"cm-app", std::nullopt, std::nullopt, "release"};
  // The key foo is there to provoke a finding in an otherwise small workflow. The check below asks
  // for at least one warning, so further rules would not break it.
  home.write("kunde/codemagic.yaml",
             "workflows:\n  release:\n    name: Release\n    scripts:\n      - echo ok\n"
             "    foo: 1\n");
  // Both folders name main as their current branch. The first project still shows release, and the
  // second shows no branch at all, so the value comes from the project record and not from this
  // file.
  home.write("kunde/.git/HEAD", "ref: refs/heads/main\n");
  home.write("andere/.git/HEAD", "ref: refs/heads/main\n");

  const Answer answered = call("list_projects");
  ASSERT_FALSE(answered.isError) << answered.text;
  const Json listed = answered.json();
  ASSERT_EQ(listed.size(), 2u);
  const Json& first = listed[0];
  std::vector<std::string> keys;
  // Collects the keys in the order in which they are written, as that order is part of the
  // comparison.
  for (const auto& [key, value] : first.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "path", "gitBranch", "presets", "upload",
                                            "autoUpload", "commitWebBuild", "codemagic",
                                            "codemagicYaml", "workflows", "yamlFindings"}));
  EXPECT_EQ(first["gitBranch"], "release");
  EXPECT_EQ(first["presets"],
            Json::parse(R"([{"id": "apk", "name": "Android APK", "platform": "android"}])"));
  // The modes were set for iOS, Android and macOS in turn, but the stores come in a fixed order
  // with googlePlay first.
  EXPECT_EQ(first["upload"], Json::parse(R"(["googlePlay", "appStore", "macos"])"));
  EXPECT_EQ(first["codemagic"],
            Json::parse(R"({"appId": "cm-app", "defaultWorkflowId": "release"})"));
  EXPECT_EQ(first["codemagicYaml"], (home / "kunde/codemagic.yaml").string());
  ASSERT_EQ(first["workflows"].size(), 1u);
  EXPECT_EQ(first["workflows"][0]["id"], "release");
  EXPECT_EQ(first["workflows"][0]["name"], "Release");
  EXPECT_GE(first["yamlFindings"]["warnings"].get<int>(), 1);

  // Without a file there is nothing of the file.
  EXPECT_EQ(listed[1],
            Json::parse(R"({"id": "other", "name": "Andere", "path": ")" +
                        (home / "andere").string() + R"(", "presets": [], "upload": []})"));
}

}  // namespace
}  // namespace anvilo::test
