/*
 * Tests the client's Mac actions from both ends. The first fixture answers requests from a
 * scripted transport, which fixes the exact method, path and body of each call and how answers of
 * odd shape or thrown errors are read. The second runs a real backend whose "open" program is a
 * fake that records its arguments, so a call can be followed from the client through the backend
 * to the command line. Both halves use the process's one clipboard, so a text left by an earlier
 * test is still there when the next one starts.
 */
#include "client/mac_api.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/mirror_transport.h"
#include "support/fake_tools.h"
#include "support/live_backend.h"
#include "support/temp_dir.h"
#include "ui/common/ui_wait.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;
using client::MacActions;
using mirrors::follow;
using mirrors::MirrorTransport;
using mirrors::outcomeOf;
using mirrors::SentRequest;
using mirrors::valueOf;
using Args = std::vector<std::string>;

// Needs a living QGuiApplication, since the clipboard belongs to it and not to the test or its
// fixture.
std::string clipboardText() { return QGuiApplication::clipboard()->text().toStdString(); }

// ---------------------------------------------------------------------------
// What goes over the wire, and how answers read.

class MacActionsWireTest : public ::testing::Test {
 protected:
  // Declaration order matters: each member is built from the one above it. The test keeps its own
  // shared pointer so that it can script answers and read the sent requests while the client uses
  // the same transport.
  std::shared_ptr<MirrorTransport> transport = std::make_shared<MirrorTransport>();
  ApiClient api{transport};
  MacActions mac{api};
};

// Runs each of the six calls against each of the five answers, 30 exchanges in all, so the strict
// reading of "ok" is proven per operation and not just for one.
TEST_F(MacActionsWireTest, OkOperationsPostTheirBodyAndReadOk) {
  struct Case {
    // Takes the object as a parameter, so the table's lambdas capture nothing and each invocation
    // sends a fresh request.
    std::function<QCoro::Task<bool>(MacActions&)> call;
    std::string line;
    Json body;
  };
  // The last entry passes no argument and still has to send "Xcode" as the app.
  const std::vector<Case> cases{
      {[](MacActions& mac) { return mac.openUrl("https://example.com"); }, "POST /mac/open-url",
       Json{{"url", "https://example.com"}}},
      {[](MacActions& mac) { return mac.revealInFinder("/a.ipa"); }, "POST /mac/reveal",
       Json{{"path", "/a.ipa"}}},
      {[](MacActions& mac) { return mac.openPath("/a.ipa"); }, "POST /mac/open-path",
       Json{{"path", "/a.ipa"}}},
      {[](MacActions& mac) { return mac.openInConsole("/run.log"); }, "POST /mac/console",
       Json{{"path", "/run.log"}}},
      {[](MacActions& mac) { return mac.openTerminalAt("/work"); }, "POST /mac/terminal",
       Json{{"path", "/work"}}},
      {[](MacActions& mac) { return mac.openWithApp(); }, "POST /mac/open-with",
       Json{{"app", "Xcode"}}},
  };
  // Only the JSON value true counts as done.
  const std::vector<std::pair<Json, bool>> answers{
      {Json{{"ok", true}}, true},
      {Json{{"ok", false}}, false},
      {Json{{"ok", "true"}}, false},
      {Json{{"ok", 1}}, false},
      {Json(), false},
  };
  for (const Case& c : cases) {
    for (const auto& [answer, expected] : answers) {
      SCOPED_TRACE(c.line + " answered " + answer.dump());
      // Without this the list would grow over the 30 rounds, and neither the one-line comparison
      // nor sent[0] would refer to the current call.
      transport->sent.clear();
      // The responder outlives this round inside the transport, but it refers to an element of the
      // answers table, which lives until the test ends, and the next round replaces it before
      // sending.
      transport->respond = [&answer = answer](const SentRequest&) { return answer; };
      EXPECT_EQ(valueOf(c.call(mac)), expected);
      ASSERT_EQ(transport->lines(), (Args{c.line}));
      // A request without a body compares as "null" here and so fails as a plain text difference,
      // instead of reading an empty optional.
      EXPECT_EQ(transport->sent[0].body.value_or(Json()).dump(), c.body.dump());
    }
  }
}

// An answer of ok false must not turn into a failure for these two calls, while an error thrown by
// the transport must still reach the caller.
TEST_F(MacActionsWireTest, RequestsWhoseAnswerIsNotRead) {
  transport->respond = [](const SentRequest&) { return Json{{"ok", false}}; };
  valueOf(mac.notify("Build erfolgreich", "App · iOS"));
  valueOf(mac.checkForUpdates());
  ASSERT_EQ(transport->lines(), (Args{"POST /mac/notify", "POST /mac/self-update/check"}));
  EXPECT_EQ(transport->sent[0].body, (Json{{"title", "Build erfolgreich"}, {"body", "App · iOS"}}));
  // The update check carries no data, yet sends an empty JSON object and not a missing body.
  EXPECT_EQ(transport->sent[1].body, Json::object());

  // The return type has to be written out: a body that only throws would be deduced as void and
  // not fit the responder.
  transport->respond = [](const SentRequest&) -> Json {
    throw ApiException(0, "Backend nicht erreichbar", "offline");
  };
  EXPECT_EQ(outcomeOf(mac.notify("a", "b")).apiError->statusCode(), 0);
  EXPECT_EQ(outcomeOf(mac.openPath("/a")).apiError->code(), "offline");
}

TEST_F(MacActionsWireTest, TransporterGetsThePathOnTheClipboardFirst) {
  // Puts a different text on the clipboard first, so a path left there earlier cannot make the
  // later check pass.
  valueOf(mac.copyToClipboard("vorher"));
  EXPECT_EQ(clipboardText(), "vorher");

  // Holding the answer back freezes the call between sending and finishing. That is the only
  // moment at which the order shows: the path is already on the clipboard while the request is
  // still open.
  transport->holding = true;
  auto outcome = follow(mac.openTransporterWithIpa("/out/App 1.ipa"));
  ASSERT_TRUE(waitUntil([&] { return transport->heldCount() == 1; }));
  EXPECT_EQ(clipboardText(), "/out/App 1.ipa");
  EXPECT_EQ(transport->lines(), (Args{"POST /mac/transporter"}));
  EXPECT_EQ(transport->sent[0].body, (Json{{"path", "/out/App 1.ipa"}}));
  EXPECT_FALSE(outcome->done);
  transport->release();
  ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
  EXPECT_FALSE(outcome->apiError.has_value());
}

// One object goes through all cases in order, so each expected label depends on the cases before
// it: "2.1 (7)" is replaced by "2.2", which survives three unusable answers, then "2.1 (7)"
// returns and an explicit null clears it. The flags have no such memory and fall back to false on
// each failure.
TEST_F(MacActionsWireTest, LoadNeverFailsAndKeepsTheLabelOnFailure) {
  EXPECT_FALSE(mac.transporterInstalled());
  EXPECT_FALSE(mac.selfUpdateAvailable());
  EXPECT_EQ(mac.versionLabel(), std::nullopt);

  struct Case {
    std::string name;
    // A function and not a value, so that a case can throw in place of answering.
    std::function<Json()> answer;
    bool transporter;
    bool selfUpdate;
    std::optional<std::string> label;
  };
  const Json full{
      {"transporterInstalled", true}, {"selfUpdateAvailable", true}, {"versionLabel", "2.1 (7)"}};
  const std::vector<Case> cases{
      {"full", [&] { return full; }, true, true, "2.1 (7)"},
      {"flags that are no truth values",
       [] {
         // Flags of a wrong type count as false but do not spoil the answer: its label is still
         // taken over.
         return Json{
             {"transporterInstalled", "true"}, {"selfUpdateAvailable", 1}, {"versionLabel", "2.2"}};
       },
       false, false, "2.2"},
      {"label of a wrong type",
       [&] {
         // Both flags are true in this answer, yet false is expected: a label that is neither text
         // nor null makes the whole answer unusable, and only the old label stays.
         Json answer = full;
         answer["versionLabel"] = 5;
         return answer;
       },
       false, false, "2.2"},
      {"no object", [] { return Json::array({true}); }, false, false, "2.2"},
      {"unreachable",
       []() -> Json { throw ApiException(0, "Backend nicht erreichbar", "offline"); }, false, false,
       "2.2"},
      {"full again", [&] { return full; }, true, true, "2.1 (7)"},
      {"label null",
       [] {
         // Null is a valid label meaning none, unlike the number above. The self-update flag is
         // left out and reads as false.
         return Json{{"transporterInstalled", true}, {"versionLabel", nullptr}};
       },
       true, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transport->respond = [&](const SentRequest& request) {
      // Checked inside the responder, so it holds for the cases that throw as well.
      EXPECT_EQ(request.line(), "GET /mac/info");
      return c.answer();
    };
    valueOf(mac.load());
    EXPECT_EQ(mac.transporterInstalled(), c.transporter);
    EXPECT_EQ(mac.selfUpdateAvailable(), c.selfUpdate);
    EXPECT_EQ(mac.versionLabel(), c.label);
  }
}

// ---------------------------------------------------------------------------
// Against the real backend, with a fake "open" (exit 1 when its last argument
// names "missing"), a Transporter folder and an application bundle of the
// test's.

class MacActionsLiveTest : public ::testing::Test {
 protected:
  // Lays out the folders and the fake first and starts the backend last, once its options are
  // complete.
  MacActionsLiveTest() {
    fs::create_directories(place / "Applications/Transporter.app");
    place.write("Anvilo.app/Contents/Info.plist",
                "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n"
                "<key>CFBundleShortVersionString</key><string>2.4.0</string>\n"
                "<key>CFBundleVersion</key><string>57</string>\n"
                "<key>SUFeedURL</key><string>https://example.com/appcast.xml</string>\n"
                "<key>SUPublicEDKey</key><string>abc=</string>\n"
                "</dict></plist>\n");
    BackendOptions options;
    // The empty loop leaves the last argument in the variable: for "-a Console /out/missing.log"
    // that is the path, so the script exits with 1.
    options.state.openProgram = tools
                                    .add("open",
                                         "for last in \"$@\"; do :; done\n"
                                         "case \"$last\" in *missing*) exit 1;; esac\nexit 0")
                                    .string();
    options.state.transporterApp = place / "Applications/Transporter.app";
    // No such file is created; the path only places the program inside the bundle, whose
    // Info.plist lies one folder above MacOS. Its two version entries give the label "2.4.0 (57)".
    options.state.executable = place / "Anvilo.app/Contents/MacOS/Anvilo";
    live = std::make_unique<LiveBackend>(std::move(options));
  }

  // The backend is declared last and therefore destroyed first, while the fake program and the
  // folders it was given still exist.
  FakeTools tools;
  TempDir place;
  std::unique_ptr<LiveBackend> live;
};

TEST_F(MacActionsLiveTest, LoadsTheInfoAndKeepsTheLabelWhenTheBackendIsGone) {
  MacActions mac(live->client());
  valueOf(mac.load());
  EXPECT_TRUE(mac.transporterInstalled());
  EXPECT_TRUE(mac.selfUpdateAvailable());
  EXPECT_EQ(mac.versionLabel(), "2.4.0 (57)");

  // From here the same object asks a backend that is gone: the load still ends without an error,
  // and only the label outlives it.
  live->stop();
  const auto outcome = outcomeOf(mac.load());
  EXPECT_TRUE(outcome.done);
  EXPECT_FALSE(outcome.apiError.has_value());
  EXPECT_FALSE(mac.transporterInstalled());
  EXPECT_FALSE(mac.selfUpdateAvailable());
  EXPECT_EQ(mac.versionLabel(), "2.4.0 (57)");
}

TEST_F(MacActionsLiveTest, ActionsRunOpenInTheBackend) {
  MacActions mac(live->client());
  struct Case {
    std::string name;
    std::function<QCoro::Task<bool>()> call;
    bool ok;
    Args args;
  };
  // The fake's exit code comes back as the result: the path with "missing" yields false, not an
  // exception, although its arguments were recorded like the others.
  const std::vector<Case> cases{
      {"reveal", [&] { return mac.revealInFinder("/out/app.ipa"); }, true, {"-R", "/out/app.ipa"}},
      {"open path", [&] { return mac.openPath("/out/app.ipa"); }, true, {"/out/app.ipa"}},
      {"open url",
       [&] { return mac.openUrl("https://example.com/a"); },
       true,
       {"https://example.com/a"}},
      {"console of a missing file",
       [&] { return mac.openInConsole("/out/missing.log"); },
       false,
       {"-a", "Console", "/out/missing.log"}},
      {"terminal", [&] { return mac.openTerminalAt("/out"); }, true, {"-a", "Terminal", "/out"}},
      {"xcode", [&] { return mac.openWithApp(); }, true, {"-a", "Xcode"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(valueOf(c.call()), c.ok);
    // The record grows over the cases, so only its last entry belongs to the call just made.
    const auto calls = tools.calls("open");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), c.args);
  }

  // Refused before anything opens.
  const size_t before = tools.calls("open").size();
  // A refusal differs from a failed "open": the backend answers 400, which arrives as an
  // ApiException with its message, and the unchanged call count shows that the program was not
  // started.
  const auto refused = outcomeOf(mac.openUrl("file:///etc/passwd"));
  ASSERT_TRUE(refused.apiError.has_value());
  EXPECT_EQ(refused.apiError->statusCode(), 400);
  EXPECT_EQ(refused.apiError->message(), "Nur http- und https-Adressen lassen sich öffnen.");
  EXPECT_EQ(tools.calls("open").size(), before);
}

TEST_F(MacActionsLiveTest, TransporterAndMessagesForTheWindow) {
  MacActions mac(live->client());
  valueOf(mac.openTransporterWithIpa("/out/App.ipa"));
  EXPECT_EQ(clipboardText(), "/out/App.ipa");
  // One request leads to two runs in this order, revealing the file and then starting Transporter.
  // The whole record can be compared because each test has its own fake.
  EXPECT_EQ(tools.calls("open"),
            (std::vector<Args>{{"-R", "/out/App.ipa"}, {"-a", "Transporter"}}));

  // Handed to the window's context by the backend; here only accepted.
  EXPECT_FALSE(outcomeOf(mac.notify("Build erfolgreich", "App")).apiError.has_value());
  EXPECT_FALSE(outcomeOf(mac.checkForUpdates()).apiError.has_value());
}

}  // namespace
}  // namespace anvilo::test
