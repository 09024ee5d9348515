/*
 * Runs shell commands through a live server and checks what its command routes do with them:
 * starting, reporting, cancelling, forgetting and killing. A test first calls startServer, which
 * also opens the event connection; start then posts a command, nextEvent and its relatives read
 * what the server pushes, and query fetches the session as stored. Events come from a single
 * stream in order of arrival, so an event left unread is what the next read returns. The processes
 * are real and timing matters, so delays and limits are set per test through the options.
 */
#include "server/routes/command_routes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/api.h"
#include "server/test_server.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ClientResponse;
using test::TempDir;
using test::TestServer;
using test::WebSocketClient;

// Compared byte for byte with the line a cancel adds to the output, so it has to stay identical to
// the server's text.
const std::string kNotice = "— Abbruch angefordert —";

// True once the process is gone or only a zombie waiting for its reaper.
bool processEnds(int pid, std::chrono::milliseconds within = 3s) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (true) {
    // Relies on Linux's /proc: once a process has been reaped, its stat file can no longer be
    // opened.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string text;
    try {
      text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
      // The process went away between the open and the read.
      return true;
    }
    // The name field stands in parentheses and may itself contain spaces or parentheses, so the
    // search runs from the end. In "4242 (sleep) Z 1" the match is at index 11 and the state
    // letter at 13.
    size_t close = text.rfind(") ");
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') {
      return true;
    }
    // Checked after the look at the process, so even a zero wait examines it once.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// Owns the server, the command sessions and one event connection. The destructor body runs before
// any member is destroyed, so the sessions are gone while the server, its loop and the test folder
// still exist.
class CommandRoutesTest : public ::testing::Test {
 protected:
  ~CommandRoutesTest() override {
    // The sessions live on the server's loop and must die there.
    server.onLoop([this] { commands.reset(); });
  }

  void startServer(CommandRoutesOptions options = {}) {
    commands = std::make_unique<CommandRoutes>(options);
    // The routes work on the object that commands owns, so it is created before they are
    // registered, and they are registered before the server starts.
    registerCommandRoutes(server.router, server.hub, *commands);
    server.start();
    // Connects before any command can start, so that the events of even the quickest command are
    // seen.
    events =
        WebSocketClient::connect(server.port, "/api/v1/events",
                                 {{"Authorization", "Bearer " + std::string(TestServer::kToken)}});
    ASSERT_TRUE(events);
  }

  // A start in the test folder with the direct shell, so no login profile
  // changes PATH; `extra` adds or replaces body members.
  ClientResponse start(std::string command, Json extra = Json::object()) {
    Json body = {
        {"command", command}, {"workingDirectory", dir.path().string()}, {"shellMode", "direct"}};
    // Runs after the defaults are set, so a test can replace one, for instance workingDirectory
    // with a folder that does not exist.
    for (const auto& [key, value] : extra.items()) body[key] = value;
    return server.send("POST", "/api/v1/commands", body.dump());
  }

  // The data of the next event, which must be a "command" event.
  Json nextEvent(std::chrono::milliseconds timeout = 10s) {
    std::optional<std::string> frame = events->read(timeout);
    if (!frame) {
      // The fatal ASSERT macros need a function returning void, so this records a failure and
      // hands back a null value for the caller to notice.
      ADD_FAILURE() << "no event arrived";
      return nullptr;
    }
    std::optional<ApiEvent> event = ApiEvent::decode(*frame);
    if (!event || event->topic != "command") {
      ADD_FAILURE() << "unexpected frame " << *frame;
      return nullptr;
    }
    return event->data;
  }

  // Events until the one with the exit code (or none comes); the exit event last.
  std::vector<Json> eventsUntilExit() {
    std::vector<Json> received;
    while (true) {
      Json data = nextEvent();
      // Stops at the first failed read; going on would spend another full timeout on each further
      // try.
      if (data.is_null()) return received;
      received.push_back(data);
      // The id is not looked at, so with several commands running the first exit of any of them
      // ends the list. The event of a failed start has no exitCode and does not end it.
      if (data.contains("exitCode")) return received;
    }
  }

  // The exit event that ends the events, or null when none came.
  Json exitEvent() {
    std::vector<Json> received = eventsUntilExit();
    return received.empty() ? Json() : received.back();
  }

  Json query(std::string_view id) {
    // The status is not checked: for an unknown id the result is the error object, not a session.
    return server.get("/api/v1/commands/" + std::string(id)).json();
  }

  TestServer server;
  std::unique_ptr<CommandRoutes> commands;
  std::unique_ptr<WebSocketClient> events;
  TempDir dir;
};

TEST_F(CommandRoutesTest, QuickLinesComeAsOneBatchThenTheExitCode) {
  startServer();
  // The doubled backslashes leave \n for the shell's printf to expand. The answer describes the
  // session at its start, so it has neither lines nor an exit code yet.
  ClientResponse answer = start("printf 'a\\nb\\nc\\n'; exit 3");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.text(), R"({"id":"cmd-1","lines":[],"exitCode":null,"error":null,"dropped":0})");

  std::vector<Json> received = eventsUntilExit();
  ASSERT_EQ(received.size(), 2u);
  // Whole texts are compared, so the order of the keys is part of what is checked.
  EXPECT_EQ(received[0].dump(), R"({"id":"cmd-1","start":0,"lines":["a","b","c"],"dropped":0})");
  EXPECT_EQ(received[1].dump(), R"({"id":"cmd-1","exitCode":3})");
  EXPECT_EQ(query("cmd-1").dump(),
            R"({"id":"cmd-1","lines":["a","b","c"],"exitCode":3,"error":null,"dropped":0})");
}

TEST_F(CommandRoutesTest, ACommandWithoutOutputOnlyEnds) {
  startServer();
  start("true");
  std::vector<Json> received = eventsUntilExit();
  // Just the exit event: no batch with an empty line list precedes it.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].dump(), R"({"id":"cmd-1","exitCode":0})");
}

TEST_F(CommandRoutesTest, StandardErrorIsOutputTooAndEscapesAreStripped) {
  startServer();
  // Covers colour sequences, a carriage return before the newline, and a window title sequence
  // ended by the bell character, whose title text must vanish too.
  start("printf '\\033[1;31mred\\033[0m plain\\r\\n' >&2; printf '\\033]0;title\\007done\\n' >&2");
  std::vector<Json> received = eventsUntilExit();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].dump(),
            R"({"id":"cmd-1","start":0,"lines":["red plain","done"],"dropped":0})");
}

TEST_F(CommandRoutesTest, LinesWithinTheDelayShareAnEventLaterOnesStartANewOne) {
  startServer({.flushDelay = 1000ms});
  // With a delay of 1 s, "a" at 0 s and "b" at 0.2 s share the batch sent at about 1 s. "c"
  // follows at about 1.7 s with start 2, as two lines came before it.
  start("echo a; sleep 0.2; echo b; sleep 1.5; echo c");
  std::vector<Json> received = eventsUntilExit();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].dump(), R"({"id":"cmd-1","start":0,"lines":["a","b"],"dropped":0})");
  // The last line goes out with the end, not after another delay.
  EXPECT_EQ(received[1].dump(), R"({"id":"cmd-1","start":2,"lines":["c"],"dropped":0})");
  EXPECT_EQ(received[2].dump(), R"({"id":"cmd-1","exitCode":0})");
}

TEST_F(CommandRoutesTest, MadeIdsCountUpAndGivenIdsAreKept) {
  startServer();
  EXPECT_EQ(start("true").json()["id"], "cmd-1");
  EXPECT_EQ(start("true").json()["id"], "cmd-2");
  EXPECT_EQ(start("true", {{"id", "mine"}}).json()["id"], "mine");
  // An id of another type counts as absent.
  EXPECT_EQ(start("true", {{"id", 7}}).json()["id"], "cmd-3");
  // The four commands run side by side and may end in any order, hence a set. They print nothing,
  // so four events are four exits.
  std::set<std::string> ended;
  for (int i = 0; i < 4; ++i) ended.insert(nextEvent()["id"].get<std::string>());
  EXPECT_EQ(ended, (std::set<std::string>{"cmd-1", "cmd-2", "cmd-3", "mine"}));
}

TEST_F(CommandRoutesTest, EnvironmentExtraPathAndWorkingDirectoryReachTheCommand) {
  startServer();
  fs::path tool = dir.write("bin/hello", "#!/bin/sh\necho \"hello-from-$1\"\n");
  fs::permissions(tool, fs::perms::owner_all);
  start("hello x; echo \"$FOO|$EMPTY|$NUM|$FLAG|$LIST\"; pwd -P",
        {{"extraPath", {(dir / "bin").string(), 7}},
         {"env",
          {{"FOO", "bar"},
           {"EMPTY", nullptr},
           {"NUM", 5},
           {"FLAG", true},
           {"LIST", Json::array({1})}}}});
  eventsUntilExit();
  Json session = query("cmd-1");
  // A null variable arrives as an empty string, other non-string values as their JSON text. The
  // path is made canonical because pwd -P resolves symbolic links.
  EXPECT_EQ(session["lines"],
            Json::array({"hello-from-x", "bar||5|true|[1]", fs::canonical(dir.path()).string()}))
      << session.dump();
  EXPECT_EQ(session["exitCode"], 0);
}

TEST_F(CommandRoutesTest, AMissingWorkingDirectoryAnswersTheSessionWithItsError) {
  startServer();
  ClientResponse answer = start("true", {{"workingDirectory", (dir / "missing").string()}});
  // A command that cannot start is not an HTTP error; the failure is told in the session and once
  // more as an event.
  ASSERT_EQ(answer.status, 200);
  Json session = answer.json();
  EXPECT_EQ(session["id"], "cmd-1");
  EXPECT_EQ(session["lines"], Json::array());
  EXPECT_TRUE(session["exitCode"].is_null());
  ASSERT_TRUE(session["error"].is_string());
  EXPECT_NE(session["error"].get<std::string>().find("No such file"), std::string::npos)
      << session.dump();
  // This event carries no exitCode, so it is read singly; eventsUntilExit would wait on past it.
  EXPECT_EQ(nextEvent(), (Json{{"id", "cmd-1"}, {"error", session["error"]}}));
  EXPECT_EQ(query("cmd-1"), session);
}

TEST_F(CommandRoutesTest, MissingOrMistypedRequiredKeysAre400) {
  startServer();
  struct Case {
    std::string body;
    std::string key;
  };
  // Covers an absent key, a wrong type, an explicit null and a body that is no object; the last is
  // reported as a missing "command".
  const std::vector<Case> cases = {
      {R"({"workingDirectory":"/tmp"})", "command"},
      {R"({"command":5,"workingDirectory":"/tmp"})", "command"},
      {R"({"command":"true"})", "workingDirectory"},
      {R"({"command":"true","workingDirectory":null})", "workingDirectory"},
      {R"(["true"])", "command"},
  };
  for (const Case& c : cases) {
    ClientResponse answer = server.send("POST", "/api/v1/commands", c.body);
    EXPECT_EQ(answer.status, 400) << c.body;
    EXPECT_EQ(answer.json(),
              (Json{{"error", "Feld „" + c.key + "\" fehlt oder hat den falschen Typ."},
                    {"code", "bad_request"}}))
        << c.body;
  }
  // Nothing was started.
  EXPECT_FALSE(events->read(300ms));
}

TEST_F(CommandRoutesTest, UnknownIdsAre404AndTheirCancelDoesNothing) {
  startServer();
  ClientResponse answer = server.get("/api/v1/commands/nope");
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(answer.text(), R"({"error":"Befehl unbekannt.","code":"not_found"})");
  // Unlike the query, cancelling an unknown id succeeds, and no event follows.
  EXPECT_EQ(server.send("POST", "/api/v1/commands/nope/cancel").status, 204);
  EXPECT_FALSE(events->read(300ms));
}

TEST_F(CommandRoutesTest, CancelAddsTheNoticeAndEndsTheWholeProcessGroup) {
  startServer();
  const auto begin = std::chrono::steady_clock::now();
  // The shell waits for a background child that would run for 30 s.
  start("sleep 30 & echo $!; wait");
  Json first = nextEvent();
  ASSERT_EQ(first["lines"].size(), 1u) << first.dump();
  // The shell printed the pid of its background child through $!, which lets the test watch that
  // process directly.
  const int grandchild = std::stoi(first["lines"][0].get<std::string>());

  EXPECT_EQ(server.send("POST", "/api/v1/commands/cmd-1/cancel").status, 204);
  EXPECT_EQ(nextEvent().dump(),
            R"({"id":"cmd-1","start":1,"lines":[")" + kNotice + R"("],"dropped":0})");
  // Further output may come between the notice and the exit, so only the last event is compared,
  // and the session is checked for at least two lines.
  std::vector<Json> rest = eventsUntilExit();
  ASSERT_FALSE(rest.empty());
  // Terminated by SIGTERM.
  EXPECT_EQ(rest.back().dump(), R"({"id":"cmd-1","exitCode":143})");
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
  EXPECT_TRUE(processEnds(grandchild));

  Json session = query("cmd-1");
  ASSERT_GE(session["lines"].size(), 2u);
  EXPECT_EQ(session["lines"][1], kNotice);
  EXPECT_EQ(session["exitCode"], 143);
}

TEST_F(CommandRoutesTest, CancelSendsPendingLinesBeforeTheNotice) {
  // A delay long enough that the line is still pending when the cancel comes.
  startServer({.flushDelay = 5000ms});
  start("echo first; touch ready; sleep 30");
  // One deadline serves both waiting loops, so together they take about 5 s at most.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!fs::exists(dir / "ready") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  // The line may need a moment from the pipe into the session.
  while (server.onLoop([this] { return commands->session("cmd-1")->lines.size(); }) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(server.send("POST", "/api/v1/commands/cmd-1/cancel").status, 204);
  // Waiting just 1 s shows that the cancel sent the line, as the flush delay of 5 s would bring it
  // later.
  EXPECT_EQ(nextEvent(1s).dump(), R"({"id":"cmd-1","start":0,"lines":["first"],"dropped":0})");
  EXPECT_EQ(nextEvent(1s).dump(),
            R"({"id":"cmd-1","start":1,"lines":[")" + kNotice + R"("],"dropped":0})");
  EXPECT_EQ(eventsUntilExit().back()["exitCode"], 143);
}

TEST_F(CommandRoutesTest, CancelAfterTheEndChangesNothing) {
  startServer();
  start("echo done");
  eventsUntilExit();
  EXPECT_EQ(server.send("POST", "/api/v1/commands/cmd-1/cancel").status, 204);
  // The notice is not added to a session that has already ended.
  EXPECT_EQ(query("cmd-1").dump(),
            R"({"id":"cmd-1","lines":["done"],"exitCode":0,"error":null,"dropped":0})");
  EXPECT_FALSE(events->read(300ms));
}

TEST_F(CommandRoutesTest, EndedAndFailedSessionsAreForgottenAfterTheKeepingTime) {
  startServer({.keepFinished = 500ms});
  start("true");
  // This one fails to start and so never gets an exit code, yet it has to expire as well.
  start("true", {{"workingDirectory", (dir / "missing").string()}});
  // One exit event and one error event, in either order; both sessions are finished once these are
  // read.
  nextEvent();
  nextEvent();
  EXPECT_EQ(server.get("/api/v1/commands/cmd-1").status, 200);
  EXPECT_EQ(server.get("/api/v1/commands/cmd-2").status, 200);
  std::this_thread::sleep_for(1000ms);
  for (const char* id : {"cmd-1", "cmd-2"}) {
    ClientResponse answer = server.get("/api/v1/commands/" + std::string(id));
    EXPECT_EQ(answer.status, 404) << id;
    EXPECT_EQ(answer.text(), R"({"error":"Befehl unbekannt.","code":"not_found"})");
  }
  // Shows that the sessions are really removed, not merely hidden from the query.
  EXPECT_EQ(server.onLoop([this] { return commands->sessionCount(); }), 0u);
}

TEST_F(CommandRoutesTest, AnEndedSessionsExpiryLeavesANewerSessionOfItsIdAlone) {
  startServer({.keepFinished = 300ms});
  start("true", {{"id", "x"}});
  eventsUntilExit();
  // Takes over the id while the first one's expiry is pending.
  start("sleep 30", {{"id", "x"}});
  // Longer than the 300 ms keeping time, so the first session's expiry has come due while the
  // second still runs.
  std::this_thread::sleep_for(700ms);
  Json session = query("x");
  EXPECT_EQ(session.dump(), R"({"id":"x","lines":[],"exitCode":null,"error":null,"dropped":0})");
  EXPECT_EQ(server.send("POST", "/api/v1/commands/x/cancel").status, 204);
  EXPECT_EQ(eventsUntilExit().back().dump(), R"({"id":"x","exitCode":143})");
}

TEST_F(CommandRoutesTest, ARunningIdIsNotTakenOverAnEndedOneIs) {
  startServer();
  ASSERT_EQ(start("sleep 30", {{"id", "x"}}).status, 200);
  ClientResponse refused = start("echo zweiter", {{"id", "x"}});
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.text(), R"({"error":"Befehl x läuft noch.","code":"conflict"})");
  // The running command keeps its session.
  EXPECT_EQ(query("x").dump(), R"({"id":"x","lines":[],"exitCode":null,"error":null,"dropped":0})");

  // A made id passes over a running one.
  ASSERT_EQ(start("sleep 30", {{"id", "cmd-1"}}).status, 200);
  // cmd-1 is held by the running command that was given that id, so the counter moves on to cmd-2.
  EXPECT_EQ(start("true").json()["id"], "cmd-2");
  // The two sleeping commands print nothing, so the next exit can only be that of cmd-2.
  EXPECT_EQ(exitEvent().dump(), R"({"id":"cmd-2","exitCode":0})");

  EXPECT_EQ(server.send("POST", "/api/v1/commands/x/cancel").status, 204);
  EXPECT_EQ(nextEvent()["lines"], Json::array({kNotice}));
  EXPECT_EQ(exitEvent().dump(), R"({"id":"x","exitCode":143})");
  ClientResponse again = start("echo wieder", {{"id", "x"}});
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(exitEvent().dump(), R"({"id":"x","exitCode":0})");
  // A reused id begins with an empty session: neither the notice nor the old exit code is carried
  // over.
  EXPECT_EQ(query("x")["lines"], Json::array({"wieder"}));
  EXPECT_EQ(server.send("POST", "/api/v1/commands/cmd-1/cancel").status, 204);
}

TEST_F(CommandRoutesTest, KeepsTheLastLinesAndCountsTheDroppedOnes) {
  // The long delay keeps the output of seq in one batch. Of 12 lines the last 5 stay and 7 are
  // dropped, so the first kept line, "8", has the zero-based position 7.
  startServer({.flushDelay = 1000ms, .maxLines = 5});
  start("seq 1 12");
  std::vector<Json> received = eventsUntilExit();
  ASSERT_EQ(received.size(), 2u);
  // "start" counts every line of the output, the dropped ones too.
  EXPECT_EQ(received[0].dump(),
            R"({"id":"cmd-1","start":7,"lines":["8","9","10","11","12"],"dropped":7})");
  EXPECT_EQ(
      query("cmd-1").dump(),
      R"({"id":"cmd-1","lines":["8","9","10","11","12"],"exitCode":0,"error":null,"dropped":7})");
}

TEST_F(CommandRoutesTest, TheCancelNoticeCountsAmongTheKeptLines) {
  startServer({.maxLines = 5});
  start("seq 1 7; sleep 30");
  EXPECT_EQ(nextEvent().dump(),
            R"({"id":"cmd-1","start":2,"lines":["3","4","5","6","7"],"dropped":2})");
  EXPECT_EQ(server.send("POST", "/api/v1/commands/cmd-1/cancel").status, 204);
  // The notice is the eighth line, so its start is 7. It pushes "3" out of the full session, which
  // raises dropped from 2 to 3.
  EXPECT_EQ(nextEvent().dump(),
            R"({"id":"cmd-1","start":7,"lines":[")" + kNotice + R"("],"dropped":3})");
  EXPECT_EQ(exitEvent()["exitCode"], 143);
  Json session = query("cmd-1");
  EXPECT_EQ(session["lines"], Json::array({"4", "5", "6", "7", kNotice}));
  EXPECT_EQ(session["dropped"], 3);
}

TEST_F(CommandRoutesTest, ASessionKeepsFiveThousandLinesByDefault) {
  startServer();
  start("seq 1 5003");
  // Skips the output events, however many batches the lines were split into.
  EXPECT_EQ(exitEvent()["exitCode"], 0);
  Json session = query("cmd-1");
  // Of 5003 lines the first three are dropped, so "4" is the oldest one left.
  ASSERT_EQ(session["lines"].size(), 5000u);
  EXPECT_EQ(session["lines"].front(), "4");
  EXPECT_EQ(session["lines"].back(), "5003");
  EXPECT_EQ(session["dropped"], 3);
}

TEST_F(CommandRoutesTest, CancelKillsAGroupThatIgnoresTerminate) {
  startServer({.killAfter = 300ms});
  // An ignored signal stays ignored in child processes, so both the shell and its sleep survive
  // SIGTERM and only the kill 300 ms later ends them.
  start("trap '' TERM; sleep 30 & echo $!; wait");
  Json first = nextEvent();
  ASSERT_EQ(first["lines"].size(), 1u) << first.dump();
  const int grandchild = std::stoi(first["lines"][0].get<std::string>());

  EXPECT_EQ(server.send("POST", "/api/v1/commands/cmd-1/cancel").status, 204);
  EXPECT_EQ(nextEvent()["lines"], Json::array({kNotice}));
  // Killed by SIGKILL.
  EXPECT_EQ(exitEvent().dump(), R"({"id":"cmd-1","exitCode":137})");
  EXPECT_TRUE(processEnds(grandchild));
}

TEST_F(CommandRoutesTest, CancelKillsWhatTheShellLeftInItsGroup) {
  startServer({.killAfter = 300ms});
  // The shell ends on SIGTERM; the grandchild ignores it and lives on.
  start("(trap '' TERM; sleep 30) & echo $!; wait");
  Json first = nextEvent();
  ASSERT_EQ(first["lines"].size(), 1u) << first.dump();
  const int grandchild = std::stoi(first["lines"][0].get<std::string>());

  EXPECT_EQ(server.send("POST", "/api/v1/commands/cmd-1/cancel").status, 204);
  // Waits up to 3 s, ample time for the kill that is due 300 ms after the cancel.
  EXPECT_TRUE(processEnds(grandchild));
}

TEST_F(CommandRoutesTest, DestroyingTheCommandsKillsWhatStillRuns) {
  startServer();
  start("sleep 30 & echo $!; wait");
  Json first = nextEvent();
  ASSERT_EQ(first["lines"].size(), 1u) << first.dump();
  const int grandchild = std::stoi(first["lines"][0].get<std::string>());
  // Done on the loop, where the sessions live. The fixture's destructor resets the pointer again,
  // which does nothing once it is null.
  server.onLoop([this] { commands.reset(); });
  EXPECT_TRUE(processEnds(grandchild));
  // The end of a command whose owner is gone is not announced.
  EXPECT_FALSE(events->read(300ms));
}

}  // namespace
}  // namespace anvilo
