/*
 * Checks the routes that act on the desktop by replacing everything they would start. A fake
 * "open" records its arguments, and notifications and self-update checks end in a list and a
 * counter held by the test. A test sends a request, then compares the answer with the recorded
 * calls; for refused requests the record must stay empty. The info route is checked against
 * application bundles laid out in the fixture's home folder.
 */
#include "server/routes/mac_routes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "server/backend_fixture.h"
#include "services/notification_service.h"
#include "support/fake_tools.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Notifications the backend handed on, gathered from the worker's thread.
struct Sent {
  // Guards the list: the sink adds on another thread while the tests read, so both sides take it.
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> notifications;
};

// The backend with a fake "open" (exit 0 unless its last argument names
// "missing"), a recording notification sink and self-update trigger, and
// the executable looked at by the self-update in a bundle of the test's.
class MacRoutesTest : public ::testing::Test {
 protected:
  // The options are complete before the backend starts and are then moved into it. The fake "open"
  // has to exist by then, since its path is one of them.
  void SetUp() override {
    BackendOptions options;
    options.state.openProgram = tools
                                    .add("open",
                                         "for last in \"$@\"; do :; done\n"
                                         "case \"$last\" in *missing*) exit 1;; esac\nexit 0")
                                    .string();
    // Neither this bundle nor the one below exists at first; the info test creates them while the
    // backend is running.
    options.state.transporterApp = fixture.home / "Applications/Transporter.app";
    options.state.executable = fixture.home / "Anvilo.app/Contents/MacOS/Anvilo";
    options.state.notifications =
        std::make_shared<NotificationService>([sent = sent](std::string title, std::string body) {
          std::lock_guard lock(sent->mutex);
          sent->notifications.emplace_back(std::move(title), std::move(body));
        });
    options.state.selfUpdateCheck = [checks = checks] { ++*checks; };
    fixture.start(std::move(options));
  }

  std::vector<Args> openCalls() const { return tools.calls("open"); }

  FakeTools tools;
  BackendFixture fixture;
  // This and the counter are declared after the backend and so are destroyed before it. The copies
  // held by the callbacks keep both objects alive until the backend is gone.
  std::shared_ptr<Sent> sent = std::make_shared<Sent>();
  std::shared_ptr<std::atomic<int>> checks = std::make_shared<std::atomic<int>>(0);
};

TEST_F(MacRoutesTest, ActionRoutesRunOpenWithTheirArgumentsAndAnswerOk) {
  struct Case {
    std::string route;
    Json body;
    Args expected;
  };
  // A file directly under the root has "/" as its folder. The scheme of an address is accepted in
  // capitals and passed on unchanged. "open-with" takes the path as an optional last argument.
  const std::vector<Case> cases{
      {"/mac/reveal", {{"path", "/work/app.ipa"}}, {"-R", "/work/app.ipa"}},
      {"/mac/open-path", {{"path", "/work/app.ipa"}}, {"/work/app.ipa"}},
      {"/mac/open-directory-of", {{"path", "/work/out/app.ipa"}}, {"/work/out"}},
      {"/mac/open-directory-of", {{"path", "/app.ipa"}}, {"/"}},
      {"/mac/open-url", {{"url", "https://example.com/a?b=1"}}, {"https://example.com/a?b=1"}},
      {"/mac/open-url", {{"url", "HTTP://Example.com"}}, {"HTTP://Example.com"}},
      {"/mac/open-with", {{"app", "Xcode"}}, {"-a", "Xcode"}},
      {"/mac/open-with", {{"app", "Xcode"}, {"path", "/work/ios"}}, {"-a", "Xcode", "/work/ios"}},
      {"/mac/console", {{"path", "/work/run.log"}}, {"-a", "Console", "/work/run.log"}},
      {"/mac/terminal", {{"path", "/work"}}, {"-a", "Terminal", "/work"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route + " " + c.body.dump());
    // The record grows across the cases of this test, so each is measured against the count before
    // it. Exactly one more call also rules out a second start.
    const size_t before = openCalls().size();
    ClientResponse response = fixture.send("POST", c.route, c.body);
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.json(), (Json{{"ok", true}}));
    const std::vector<Args> calls = openCalls();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back(), c.expected);
  }
}

TEST_F(MacRoutesTest, AFailedOpeningAnswersOkFalse) {
  // The fake exits with 1 for a path ending in "missing". The request itself still succeeds, and
  // only "ok" tells of the failure.
  ClientResponse response = fixture.send("POST", "/mac/reveal", Json{{"path", "/work/missing"}});
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.json(), (Json{{"ok", false}}));
}

TEST_F(MacRoutesTest, OpenUrlRefusesEverythingButWebAddressesWithoutStartingOpen) {
  // Besides foreign schemes the list holds near misses: one slash instead of two, a scheme with no
  // host after it, and a blank inside the host.
  for (const char* url :
       {"file:///etc/passwd", "/Applications/Calculator.app", "ftp://example.com",
        "javascript:alert(1)", "http:/example.com", "https://", "http://", "mailto:a@example.com",
        "x-apple.systempreferences:com.apple", "", "https://exa mple.com"}) {
    SCOPED_TRACE(url);
    ClientResponse response = fixture.send("POST", "/mac/open-url", Json{{"url", url}});
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.json(), (Json{{"error", "Nur http- und https-Adressen lassen sich öffnen."},
                                     {"code", "bad_request"}}));
  }
  // The refusal has to come before the start, so not a single call may be recorded.
  EXPECT_TRUE(openCalls().empty());
}

TEST_F(MacRoutesTest, PathsThatLookLikeOptionsAreRefusedOnEveryRoute) {
  struct Case {
    std::string route;
    Json body;
  };
  // "open" would read a path with a leading dash as one of its options. For "-x/app.ipa" the check
  // is on the path as sent, whose folder would be "-x".
  const std::vector<Case> cases{
      {"/mac/reveal", {{"path", "-a"}}},
      {"/mac/open-path", {{"path", "--args"}}},
      {"/mac/open-directory-of", {{"path", "-x/app.ipa"}}},
      {"/mac/open-with", {{"app", "Xcode"}, {"path", "-n"}}},
      {"/mac/console", {{"path", "-R"}}},
      {"/mac/terminal", {{"path", "-F"}}},
      {"/mac/transporter", {{"path", "-g"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    ClientResponse response = fixture.send("POST", c.route, c.body);
    EXPECT_EQ(response.status, 400);
    // The message quotes the path exactly as it was sent.
    const std::string path = c.body["path"].get<std::string>();
    EXPECT_EQ(response.json(),
              (Json{{"error", "Ungültiger Pfad „" + path + "\"."}, {"code", "bad_request"}}));
  }
  EXPECT_TRUE(openCalls().empty());
}

TEST_F(MacRoutesTest, MissingKeysAnswer400BeforeAnythingOpens) {
  struct Case {
    std::string route;
    Json body;
  };
  // A number in place of a text counts as missing, and so does the right value under the wrong
  // key, as with "open-url" here.
  const std::vector<Case> cases{
      {"/mac/reveal", Json::object()},
      {"/mac/open-path", {{"path", 5}}},
      {"/mac/open-directory-of", Json::object()},
      {"/mac/open-url", {{"path", "https://example.com"}}},
      {"/mac/open-with", {{"path", "/work"}}},
      {"/mac/console", Json::object()},
      {"/mac/terminal", Json::object()},
      {"/mac/transporter", Json::object()},
      {"/mac/notify", {{"title", "T"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    EXPECT_EQ(fixture.send("POST", c.route, c.body).status, 400);
  }
  EXPECT_TRUE(openCalls().empty());
  // Taken although no notification is expected, because the sink may run on another thread.
  std::lock_guard lock(sent->mutex);
  EXPECT_TRUE(sent->notifications.empty());
}

TEST_F(MacRoutesTest, TransporterRevealsTheFileThenStartsTheApplication) {
  // The name contains "missing", so the first call of the fake fails. The application must be
  // started all the same, and the answer stays 204.
  ClientResponse response =
      fixture.send("POST", "/mac/transporter", Json{{"path", "/work/missing.ipa"}});
  EXPECT_EQ(response.status, 204);
  // The whole record is compared, which fixes the order: reveal first, then start.
  EXPECT_EQ(openCalls(), (std::vector<Args>{{"-R", "/work/missing.ipa"}, {"-a", "Transporter"}}));
}

TEST_F(MacRoutesTest, NotifyAndSelfUpdateCheckAreHandedOn) {
  EXPECT_EQ(
      fixture.send("POST", "/mac/notify", Json{{"title", "Fertig"}, {"body", "App · 1.0"}}).status,
      204);
  {
    // The block releases the lock before the next request is sent. The list is read without
    // waiting, so the sink must have run by the time the answer arrives.
    std::lock_guard lock(sent->mutex);
    EXPECT_EQ(sent->notifications,
              (std::vector<std::pair<std::string, std::string>>{{"Fertig", "App · 1.0"}}));
  }
  // Sent with an empty body, as this route needs no JSON.
  EXPECT_EQ(fixture.send("POST", "/mac/self-update/check", std::string()).status, 204);
  EXPECT_EQ(checks->load(), 1);
}

TEST_F(MacRoutesTest, InfoReadsTransporterAndTheBundle) {
  ClientResponse response = fixture.get("/mac/info");
  ASSERT_EQ(response.status, 200);
  // Without the bundles the answer is still 200, with false and null as values.
  EXPECT_EQ(response.json(), (Json{{"transporterInstalled", false},
                                   {"selfUpdateAvailable", false},
                                   {"versionLabel", nullptr}}));

  // The same backend is asked again, so the second answer must come from the disk and not from
  // values kept since the start.
  fs::create_directories(fixture.home / "Applications/Transporter.app");
  fixture.home.write("Anvilo.app/Contents/Info.plist",
                     "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n"
                     "<key>CFBundleShortVersionString</key><string>2.4.0</string>\n"
                     "<key>CFBundleVersion</key><string>57</string>\n"
                     "<key>SUFeedURL</key><string>https://example.com/appcast.xml</string>\n"
                     "<key>SUPublicEDKey</key><string>abc=</string>\n"
                     "</dict></plist>\n");
  response = fixture.get("/mac/info");
  ASSERT_EQ(response.status, 200);
  // The label joins the two version entries: "2.4.0" and "57" become "2.4.0 (57)".
  EXPECT_EQ(response.json(), (Json{{"transporterInstalled", true},
                                   {"selfUpdateAvailable", true},
                                   {"versionLabel", "2.4.0 (57)"}}));
}

TEST_F(MacRoutesTest, RoutesAreRegisteredInTheirOrder) {
  const std::vector<std::string> routes =
      fixture.onLoop([&] { return fixture.backend->router().routes(); });
  std::vector<std::string> mac;
  for (const std::string& route : routes) {
    // Filters on the path and not on the method, so the one GET route is included.
    if (route.find(" /mac/") != std::string::npos) mac.push_back(route);
  }
  EXPECT_EQ(mac, (std::vector<std::string>{
                     "GET /mac/info", "POST /mac/notify", "POST /mac/self-update/check",
                     "POST /mac/reveal", "POST /mac/open-path", "POST /mac/open-directory-of",
                     "POST /mac/open-url", "POST /mac/open-with", "POST /mac/console",
                     "POST /mac/terminal", "POST /mac/transporter"}));
}

}  // namespace
}  // namespace anvilo::test
