/*
 * Checks how a command run turns one start request and a stream of "command" events into lines,
 * signals and a single end. A run gets its id at once, posts to /commands a turn later, and then
 * merges the lines in the answer with the events that carry its id. It ends with either an exit
 * code or a start error, which endOf() turns into text for comparison. The first fixture drives
 * answers and events by hand through a MirrorTransport to fix their order; the second runs real
 * shell commands in a live backend.
 */
#include "client/commands.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "client/live_events.h"
#include "client/mirror_transport.h"
#include "server/routes/command_routes.h"
#include "support/fake_tools.h"
#include "support/live_backend.h"
#include "support/temp_dir.h"
#include "ui/common/ui_wait.h"

namespace anvilo::test {
namespace {

using client::CommandRun;
using client::CommandStartException;
using mirrors::MirrorTransport;
using mirrors::SentRequest;
using mirrors::valueOf;
using Lines = std::vector<std::string>;

// What a run showed through its signals.
class Watched {
 public:
  explicit Watched(CommandRun& run) {
    // Kept batch by batch, not joined, so that a test can tell which lines arrived in one signal.
    added_ = QObject::connect(&run, &CommandRun::linesAdded,
                              [this](const Lines& batch) { batches.push_back(batch); });
    ended_ = QObject::connect(&run, &CommandRun::finished, [this] { ++finishedCount; });
  }
  ~Watched() {
    // The connections have no context object and their lambdas capture this, so a run that
    // outlives the watcher would otherwise call into a destroyed object. Copying is deleted for
    // the same reason: a copy would not receive the signals.
    QObject::disconnect(added_);
    QObject::disconnect(ended_);
  }
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;

  std::vector<Lines> batches;
  int finishedCount = 0;

 private:
  QMetaObject::Connection added_;
  QMetaObject::Connection ended_;
};

// How the run's exit code completes: "exit <code>" or "error: <text>".
QCoro::Task<std::string> endOf(std::shared_ptr<CommandRun> run) {
  // The run is taken by shared_ptr and by value, so the coroutine frame keeps it alive while
  // suspended. Only a start error becomes text; any other exception goes on to the caller.
  try {
    const int code = co_await run->exitCodeTask();
    co_return "exit " + std::to_string(code);
  } catch (const CommandStartException& error) {
    co_return "error: " + error.error;
  }
}

std::string endOf(CommandRun& run, int timeoutMs = 15000) {
  // shared_from_this() requires that a shared_ptr already owns the run, as it does for those
  // returned by CommandRun::start().
  return valueOf(endOf(run.shared_from_this()), timeoutMs);
}

// The start answer of the backend for the request: no output yet.
Json quietStart(const SentRequest& request) {
  // Echoes the id the client chose. With exitCode and error both null the command counts as still
  // running, so the end has to come from a later event or from a test that fills in the answer.
  return Json{{"id", jsonAt(request.body.value_or(Json()), "id")},
              {"lines", Json::array()},
              {"exitCode", nullptr},
              {"error", nullptr},
              {"dropped", 0}};
}

// ---------------------------------------------------------------------------
// The order of answer and events, over a transport the test drives.

class CommandRunOrderTest : public ::testing::Test {
 protected:
  CommandRunOrderTest() {
    // The default for tests that do not care about the answer; other paths, such as a cancel, get
    // an empty Json. A test may replace it before starting its run.
    transport->respond = [](const SentRequest& request) {
      return request.path == "/commands" ? quietStart(request) : Json();
    };
  }

  std::shared_ptr<CommandRun> start() {
    return CommandRun::start(api, "make it", StringMap{{"A", "1"}}, {"/opt/bin"}, ShellMode::direct,
                             "/work");
  }

  // Publishes "command" events and waits until they have been handed out, so
  // that they have reached the run before the test goes on.
  void deliver(const std::vector<Json>& events) {
    // seen also collects events meant for other runs, so the wait counts everything published,
    // whatever id it carries.
    const size_t before = seen.size();
    for (const Json& data : events) transport->publish("command", data);
    // A failed ASSERT leaves only this helper, not the calling test.
    ASSERT_TRUE(waitUntil([&] { return seen.size() == before + events.size(); }));
  }

  // The events with the run's id added.
  static std::vector<Json> forRun(const CommandRun& run, std::vector<Json> events) {
    // The case tables are written before a run exists and cannot know its id. The vector is a
    // copy, so the tables stay unchanged.
    for (Json& data : events) data["id"] = run.id();
    return events;
  }

  std::shared_ptr<MirrorTransport> transport = std::make_shared<MirrorTransport>();
  ApiClient api{transport};
  // Declared before seeing, whose callback appends to it, so it is still there when the
  // subscription is destroyed.
  std::vector<Json> seen;
  EventSubscription seeing = api.on("command", [this](const Json& data) { seen.push_back(data); });
};

TEST_F(CommandRunOrderTest, PostsTheCommandUnderANewIdInTheNextTurn) {
  auto first = start();
  auto second = start();
  EXPECT_TRUE(std::regex_match(first->id(), std::regex("ui-[0-9]{16,}-[0-9]+"))) << first->id();
  // Both runs start within the same turn, so the id must not depend on the time alone.
  EXPECT_NE(first->id(), second->id());
  // Nothing is sent inside start(), so the caller connects its slots first.
  EXPECT_TRUE(transport->sent.empty());
  ASSERT_TRUE(waitUntil([&] { return transport->sent.size() == 2; }));

  EXPECT_EQ(transport->lines(), (Lines{"POST /commands", "POST /commands"}));
  // Comparing the whole serialised body makes an extra or missing field fail too.
  EXPECT_EQ(transport->sent[0].body.value_or(Json()).dump(),
            Json({{"id", first->id()},
                  {"command", "make it"},
                  {"workingDirectory", "/work"},
                  {"shellMode", "direct"},
                  {"extraPath", Json::array({"/opt/bin"})},
                  {"env", Json{{"A", "1"}}}})
                .dump());
}

TEST_F(CommandRunOrderTest, LinesOfTheAnswerAndOfABufferedEventComeOnceEach) {
  // Holds the answer back until release(), which lets events overtake it.
  transport->holding = true;
  auto run = start();
  Watched watched(*run);
  ASSERT_TRUE(waitUntil([&] { return transport->heldCount() == 1; }));
  // Published before the answer: the run keeps them until the answer is in.
  deliver({Json{{"id", run->id()}, {"start", 1}, {"lines", Json::array({"b", "c"})}},
           Json{{"id", "ui-other"}, {"start", 0}, {"lines", Json::array({"x"})}}});
  EXPECT_TRUE(run->lines().empty());
  Json answer = quietStart(transport->sent[0]);
  answer["lines"] = Json::array({"a", "b"});
  transport->release(answer);
  ASSERT_TRUE(waitUntil([&] { return run->lines().size() == 3; }));

  EXPECT_EQ(run->lines(), (Lines{"a", "b", "c"}));
  EXPECT_EQ(watched.batches, (std::vector<Lines>{{"a", "b"}, {"c"}}));
  EXPECT_FALSE(run->isFinished());

  // A batch without "start" continues at the next expected line; items that
  // are no text are no lines.
  deliver(forRun(*run, {Json{{"lines", Json::array({"d", 5, "e"})}}}));
  EXPECT_EQ(run->lines(), (Lines{"a", "b", "c", "d", "e"}));
}

// How runs end, and that nothing changes after the end.
TEST_F(CommandRunOrderTest, EndsOnceAndIgnoresLaterEvents) {
  struct Case {
    std::string name;
    std::vector<Json> events;
    Lines lines;
    // Each case sets either exitCode or startError, never both, as a run has just one kind of end.
    std::optional<int> exitCode;
    std::optional<std::string> startError;
    std::string end;
  };
  // Each case sends something after the end. In the first, exit code 0 ends the run, so "late" and
  // the exit code 5 must leave "x" and 0 in place. In the second, the lines of an event count
  // although the same event carries the exit code.
  const std::vector<Case> cases{
      {"exit 0",
       {Json{{"start", 0}, {"lines", Json::array({"x"})}}, Json{{"exitCode", 0}},
        Json{{"start", 1}, {"lines", Json::array({"late"})}}, Json{{"exitCode", 5}}},
       {"x"},
       0,
       std::nullopt,
       "exit 0"},
      {"lines and exit code in one event",
       {Json{{"start", 0}, {"lines", Json::array({"x", "y"})}, {"exitCode", 3}},
        Json{{"error", "zu spät"}}},
       {"x", "y"},
       3,
       std::nullopt,
       "exit 3"},
      {"error while running",
       {Json{{"start", 0}, {"lines", Json::array({"x"})}}, Json{{"error", "weg"}},
        Json{{"exitCode", 0}}},
       {"x"},
       std::nullopt,
       "weg",
       "error: weg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = start();
    Watched watched(*run);
    // The transport is shared by all cases and keeps earlier requests, so the wait is for one more
    // than before.
    const size_t sent = transport->sent.size();
    ASSERT_TRUE(waitUntil([&] { return transport->sent.size() == sent + 1; }));
    deliver(forRun(*run, c.events));

    EXPECT_TRUE(run->isFinished());
    EXPECT_EQ(watched.finishedCount, 1);
    EXPECT_EQ(run->lines(), c.lines);
    EXPECT_EQ(run->exitCode(), c.exitCode);
    EXPECT_EQ(run->startError(), c.startError);
    // Asked after the run has ended: the task must still deliver the result to a late caller.
    EXPECT_EQ(endOf(*run), c.end);
  }
}

TEST_F(CommandRunOrderTest, AFailedStartEndsTheRunWithTheErrorText) {
  struct Case {
    std::string name;
    std::function<void(MirrorTransport&)> answer;
    std::string error;
  };
  // An error inside the answer is shown as it stands, while a failed request is shown as the
  // exception's text with status and code.
  const std::vector<Case> cases{
      {"error in the answer",
       [](MirrorTransport& transport) {
         Json answer = quietStart(transport.sent.back());
         answer["error"] = "zsh: Datei fehlt";
         transport.release(answer);
       },
       "zsh: Datei fehlt"},
      {"refused request",
       [](MirrorTransport& transport) {
         transport.fail(
             std::make_exception_ptr(ApiException(409, "Befehl läuft noch.", "conflict")));
       },
       "ApiException(409 conflict): Befehl läuft noch."},
      {"unreachable backend",
       [](MirrorTransport& transport) {
         transport.fail(
             std::make_exception_ptr(ApiException(0, "Backend nicht erreichbar", "offline")));
       },
       "ApiException(0 offline): Backend nicht erreichbar"},
  };
  transport->holding = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = start();
    Watched watched(*run);
    // Ensures that the request is pending, so that the event below really precedes the answer.
    ASSERT_TRUE(waitUntil([&] { return transport->heldCount() == 1; }));
    // Buffered before the failed answer, and then dropped.
    deliver(forRun(*run, {Json{{"lines", Json::array({"x"})}}}));
    c.answer(*transport);
    ASSERT_TRUE(waitUntil([&] { return run->isFinished(); }));

    EXPECT_EQ(run->startError(), c.error);
    EXPECT_EQ(run->exitCode(), std::nullopt);
    EXPECT_TRUE(run->lines().empty());
    // Dropped lines must not reach the slots either, not even shortly before finished.
    EXPECT_TRUE(watched.batches.empty());
    EXPECT_EQ(watched.finishedCount, 1);
    EXPECT_EQ(endOf(*run), "error: " + c.error);
  }
}

TEST_F(CommandRunOrderTest, CancelPostsToTheRunsAddress) {
  auto run = start();
  ASSERT_TRUE(waitUntil([&] { return transport->sent.size() == 1; }));
  valueOf(run->cancel());
  EXPECT_EQ(transport->lines(),
            (Lines{"POST /commands", "POST /commands/" + run->id() + "/cancel"}));
  // The accepted cancel is no end in itself; the run stays open until an exit code or error
  // arrives.
  EXPECT_FALSE(run->isFinished());
}

TEST_F(CommandRunOrderTest, ASlotMayDropTheLastReference) {
  transport->respond = [](const SentRequest& request) {
    // Lines and exit code are already in the answer, so both signals come from handling it,
    // without any event.
    Json answer = quietStart(request);
    answer["lines"] = Json::array({"only"});
    answer["exitCode"] = 0;
    return answer;
  };
  auto run = start();
  std::weak_ptr<CommandRun> weak = run;
  Lines got;
  QObject::connect(run.get(), &CommandRun::linesAdded, [&](const Lines& lines) { got = lines; });
  // run is captured by reference, so this releases the test's reference while the run is still
  // emitting. The run has to survive until its own code has returned.
  QObject::connect(run.get(), &CommandRun::finished, [&] { run.reset(); });
  ASSERT_TRUE(waitUntil([&] { return run == nullptr; }));
  EXPECT_EQ(got, (Lines{"only"}));
  // Waited for instead of checked at once, since the run may hold itself a little longer; it must
  // still be freed in the end.
  EXPECT_TRUE(waitUntil([&] { return weak.expired(); }));
}

// ---------------------------------------------------------------------------
// Real commands in the real backend.

class CommandRunLiveTest : public ::testing::Test {
 protected:
  // The output travels as events, so the stream has to be up before a command starts.
  void SetUp() override { ASSERT_TRUE(waitForEventStream(live)); }

  LiveBackend live;
  TempDir work;
};

TEST_F(CommandRunLiveTest, StreamsTheOutputAndEndsWithTheExitCode) {
  FakeTools tools;
  tools.add("anvilo-probe", "echo \"probe-$1\"");
  // Each part of the script proves one argument: anvilo-probe is found through the extra path,
  // GREETING comes from the environment, and exit 3 must come back unchanged.
  auto run = CommandRun::start(live.client(),
                               "printf 'a\\nb\\n'; anvilo-probe x; echo \"$GREETING\"; exit 3",
                               StringMap{{"GREETING", "hallo"}}, {tools.binDir().string()},
                               ShellMode::direct, work.path().string());
  // Waits for the end first, so that the lines are complete when they are compared.
  EXPECT_EQ(endOf(*run), "exit 3");
  EXPECT_EQ(run->lines(), (Lines{"a", "b", "probe-x", "hallo"}));
  EXPECT_EQ(run->startError(), std::nullopt);
}

TEST_F(CommandRunLiveTest, ACancelledCommandEndsWithItsSignal) {
  auto run = CommandRun::start(live.client(), "echo started; sleep 30; echo never", {}, {},
                               ShellMode::direct, work.path().string());
  // Without this wait the cancel could hit before "started" was printed, and the expected lines
  // would differ.
  ASSERT_TRUE(waitUntil([&] { return !run->lines().empty(); }, 10000));
  valueOf(run->cancel());
  // By shell convention 143 is 128 plus 15, the number of SIGTERM.
  EXPECT_EQ(endOf(*run), "exit 143");
  EXPECT_EQ(run->lines(), (Lines{"started", std::string(CommandRoutes::kCancelNotice)}));
}

TEST_F(CommandRunLiveTest, AStartTheBackendCannotMakeIsAStartError) {
  // The command itself would succeed, so the error can only come from the working directory, which
  // does not exist.
  auto run = CommandRun::start(live.client(), "true", {}, {}, ShellMode::direct,
                               (work / "missing").string());
  const std::string end = endOf(*run);
  EXPECT_TRUE(end.starts_with("error: ")) << end;
  EXPECT_NE(end.find("No such file"), std::string::npos) << end;
  EXPECT_TRUE(run->lines().empty());
}

TEST_F(CommandRunLiveTest, AnUnreachableBackendIsAStartError) {
  // Stopped before the start, yet start() still returns a run; the failure shows up through its
  // end like other start errors.
  live.stop();
  auto run =
      CommandRun::start(live.client(), "true", {}, {}, ShellMode::direct, work.path().string());
  const std::string end = endOf(*run);
  EXPECT_TRUE(end.starts_with("error: ApiException(0 offline)")) << end;
}

}  // namespace
}  // namespace anvilo::test
