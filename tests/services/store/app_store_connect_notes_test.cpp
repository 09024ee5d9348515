#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>

#include "services/store/app_store_connect_client.h"
#include "support/async.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"
#include "support/test_locations.h"

namespace anvilo {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpReply;
using test::FakeHttpRequest;
using test::FakeHttpServer;

const std::filesystem::path kFixtures = anvilo::test::fixturesDir() / "store";

// A fake App Store Connect with the app "com.example.app" (id 6450001) whose
// build 42 (id "b77") shows up after a number of lookups, with the given
// localizations; answers per "METHOD path" may be replaced.
class FakeTestFlight {
 public:
  explicit FakeTestFlight(int emptyLookups, std::string localizations = R"({"data":[]})")
      : emptyLookups_(emptyLookups),
        server_([this](const FakeHttpRequest& request) { return answer(request); }) {
    set("GET /v1/apps", 200,
        R"({"data":[{"type":"apps","id":6450001,"attributes":{"name":"Beispiel","bundleId":"com.example.app"}}]})");
    set("GET /v1/builds/b77/betaBuildLocalizations", 200, std::move(localizations));
    set("POST /v1/betaBuildLocalizations", 201,
        R"({"data":{"type":"betaBuildLocalizations","id":"n1"}})");
    set("PATCH /v1/betaBuildLocalizations/loc-de", 200, R"({"data":{"id":"loc-de"}})");
  }

  void set(const std::string& key, int status, std::string body) {
    std::lock_guard lock(mutex_);
    answers_[key] = {status, std::move(body)};
  }

  AppStoreConnectClient client() const {
    return AppStoreConnectClient(AscApiKey{"2X9R4HXF34", "57246542-96fe-1a63-e053-0824d011072a",
                                           test::readFile(kFixtures / "AuthKey_TEST.p8")},
                                 server_.url(""), makeIoStoreTransport({}));
  }

  // "METHOD path" of each request, without the query.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& request : server_.requests()) {
      out.push_back(request.method + " " + request.target.substr(0, request.target.find('?')));
    }
    return out;
  }

  std::vector<FakeHttpRequest> requests() const { return server_.requests(); }

 private:
  FakeHttpReply answer(const FakeHttpRequest& request) {
    std::lock_guard lock(mutex_);
    const std::string path = request.target.substr(0, request.target.find('?'));
    if (request.method == "GET" && path == "/v1/builds") {
      if (emptyLookups_ > 0) {
        --emptyLookups_;
        return FakeHttpReply::answer(200, R"({"data":[],"links":{}})");
      }
      return FakeHttpReply::answer(
          200,
          R"({"data":[{"type":"builds","id":"b77","attributes":{"version":"42","processingState":"PROCESSING"}}]})");
    }
    if (auto found = answers_.find(request.method + " " + path); found != answers_.end()) {
      return FakeHttpReply::answer(found->second.first, found->second.second);
    }
    return FakeHttpReply::answer(404, R"({"errors":[{"status":"404","detail":"Not Found"}]})");
  }

  std::mutex mutex_;
  int emptyLookups_;
  std::map<std::string, std::pair<int, std::string>> answers_;
  FakeHttpServer server_;
};

struct Notes {
  std::function<bool()> cancelled;
  std::chrono::milliseconds pollInterval = 10ms;
  std::chrono::milliseconds timeLimit = AppStoreConnectClient::kBuildWaitLimit;
};

std::vector<std::string> setNotes(const AppStoreConnectClient& client, const Notes& notes = {}) {
  std::vector<std::string> log;
  test::runAsync([&](auto) {
    return client.setWhatToTest(
        "com.example.app", "42", "de-DE", "Bitte den neuen Export prüfen.",
        [&log](std::string line) { log.push_back(std::move(line)); }, notes.cancelled,
        notes.pollInterval, notes.timeLimit);
  });
  return log;
}

std::string storeError(const std::function<void()>& run) {
  try {
    run();
  } catch (const StoreApiException& error) {
    return error.message();
  }
  return "kein Fehler";
}

TEST(AppStoreConnectNotesTest, WaitsForTheBuildAndCreatesTheMissingLocalization) {
  // Only an English text so far: a German one is created beside it.
  FakeTestFlight fake(2, R"({"data":[{"type":"betaBuildLocalizations","id":"loc-en",)"
                         R"("attributes":{"locale":"en-US","whatsNew":"Old"}}]})");
  const AppStoreConnectClient client = fake.client();
  const std::vector<std::string> log = setNotes(client);

  EXPECT_EQ(log, (std::vector<std::string>{
                     "Build 42 noch nicht in App Store Connect – warte …",
                     "Build 42 noch nicht in App Store Connect – warte …",
                     "„Was ist zu testen\" (de-DE) gesetzt.",
                 }));
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{
                              "GET /v1/apps",
                              "GET /v1/builds",
                              "GET /v1/builds",
                              "GET /v1/builds",
                              "GET /v1/builds/b77/betaBuildLocalizations",
                              "POST /v1/betaBuildLocalizations",
                          }));
  const std::vector<FakeHttpRequest> seen = fake.requests();
  EXPECT_EQ(seen[1].target,
            "/v1/builds?filter%5Bapp%5D=6450001&filter%5Bversion%5D=42&limit=1"
            "&fields%5Bbuilds%5D=version%2CprocessingState");
  EXPECT_EQ(seen[4].target,
            "/v1/builds/b77/betaBuildLocalizations"
            "?fields%5BbetaBuildLocalizations%5D=locale%2CwhatsNew");
  EXPECT_EQ(seen[5].header("content-type"), "application/json");
  EXPECT_EQ(seen[5].body,
            R"({"data":{"type":"betaBuildLocalizations","attributes":{"locale":"de-DE",)"
            R"("whatsNew":"Bitte den neuen Export prüfen."},"relationships":{"build":)"
            R"({"data":{"type":"builds","id":"b77"}}}}})");
  for (const FakeHttpRequest& request : seen) {
    EXPECT_TRUE(request.header("authorization").starts_with("Bearer ey"));
  }
}

TEST(AppStoreConnectNotesTest, AnExistingLocalizationOfTheLocaleIsChanged) {
  FakeTestFlight fake(
      0,
      R"({"data":[)"
      R"({"type":"betaBuildLocalizations","id":"loc-en","attributes":{"locale":"en-US"}},)"
      R"({"type":"betaBuildLocalizations","id":"loc-de","attributes":{"locale":"de-DE","whatsNew":"Alt"}}]})");
  const AppStoreConnectClient client = fake.client();
  const std::vector<std::string> log = setNotes(client);
  EXPECT_EQ(log, (std::vector<std::string>{"„Was ist zu testen\" (de-DE) gesetzt."}));
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{
                              "GET /v1/apps",
                              "GET /v1/builds",
                              "GET /v1/builds/b77/betaBuildLocalizations",
                              "PATCH /v1/betaBuildLocalizations/loc-de",
                          }));
  EXPECT_EQ(fake.requests().back().body,
            R"({"data":{"type":"betaBuildLocalizations","id":"loc-de",)"
            R"("attributes":{"whatsNew":"Bitte den neuen Export prüfen."}}})");
}

TEST(AppStoreConnectNotesTest, ABuildThatNeverAppearsEndsAtTheTimeLimit) {
  FakeTestFlight fake(1000000);
  const AppStoreConnectClient client = fake.client();
  std::vector<std::string> log;
  const std::string message = storeError([&] {
    test::runAsync([&](auto) {
      return client.setWhatToTest(
          "com.example.app", "42", "de-DE", "x",
          [&log](std::string line) { log.push_back(std::move(line)); }, [] { return false; }, 20ms,
          150ms);
    });
  });
  EXPECT_EQ(message,
            "Build 42 ist nach 20 Minuten noch nicht in App Store "
            "Connect – „Was ist zu testen\" "
            "bitte dort eintragen.");
  ASSERT_FALSE(log.empty());
  for (const std::string& line : log) {
    EXPECT_EQ(line, "Build 42 noch nicht in App Store Connect – warte …");
  }
  // One lookup more than waits: the deadline is checked after each lookup.
  const auto calls = fake.calls();
  EXPECT_EQ(static_cast<size_t>(std::count(calls.begin(), calls.end(), "GET /v1/builds")),
            log.size() + 1);
  EXPECT_EQ(calls.back(), "GET /v1/builds");
}

TEST(AppStoreConnectNotesTest, ACancelDuringTheWaitEndsItWithoutTouchingTheBuild) {
  FakeTestFlight fake(1000000);
  const AppStoreConnectClient client = fake.client();
  std::vector<std::string> log;
  // The wait is far longer than the test: the cancel, asked for once the
  // wait has begun (however slow the machine), must end it.
  const std::string message = storeError([&] {
    test::runAsync([&](auto) {
      return client.setWhatToTest(
          "com.example.app", "42", "de-DE", "x",
          [&log](std::string line) { log.push_back(std::move(line)); },
          [&log] { return !log.empty(); }, std::chrono::minutes(10));
    });
  });
  EXPECT_EQ(message, "Abgebrochen.");
  EXPECT_EQ(log, (std::vector<std::string>{"Build 42 noch nicht in App Store Connect – warte …"}));
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{"GET /v1/apps", "GET /v1/builds"}));

  // Cancelled from the start: no request at all.
  FakeTestFlight idle(0);
  const AppStoreConnectClient idleClient = idle.client();
  EXPECT_EQ(storeError([&] { setNotes(idleClient, Notes{[] { return true; }}); }), "Abgebrochen.");
  EXPECT_TRUE(idle.calls().empty());
}

TEST(AppStoreConnectNotesTest, FailuresCarryTheClientsMessages) {
  struct Case {
    std::string name;
    std::string key;
    int status;
    std::string body;
    std::string message;
  };
  const std::vector<Case> cases{
      {"keine App", "GET /v1/apps", 200, R"({"data":[]})",
       "Im Konto gibt es keine App mit der Bundle-ID com.example.app. Erst in "
       "App Store Connect "
       "unter Apps → + anlegen."},
      {"Schlüssel abgelehnt", "GET /v1/apps", 401,
       R"({"errors":[{"status":"401","detail":"Provide a properly configured and signed bearer token"}]})",
       "App Store Connect lehnt den Schlüssel ab (Provide a properly "
       "configured and signed bearer "
       "token). Key-ID, Issuer-ID und .p8 müssen zum selben Team-Schlüssel "
       "gehören."},
      {"Anlegen verweigert", "POST /v1/betaBuildLocalizations", 409,
       R"({"errors":[{"status":"409","detail":"The build is not in a valid state"}]})",
       "App Store Connect: The build is not in a valid state"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTestFlight fake(0);
    fake.set(c.key, c.status, c.body);
    const AppStoreConnectClient client = fake.client();
    EXPECT_EQ(storeError([&] { setNotes(client); }), c.message);
  }
}

TEST(AppStoreConnectNotesTest, TheAppIsNamedByItsNameOrElseByItsBundleId) {
  FakeTestFlight named(0);
  const AppStoreConnectClient namedClient = named.client();
  EXPECT_EQ(test::runAsync([&](auto) { return namedClient.appName("com.example.app"); }),
            "Beispiel");

  FakeTestFlight nameless(0);
  nameless.set(
      "GET /v1/apps", 200,
      R"({"data":[{"type":"apps","id":"1","attributes":{"bundleId":"com.example.app"}}]})");
  const AppStoreConnectClient namelessClient = nameless.client();
  EXPECT_EQ(test::runAsync([&](auto) { return namelessClient.appName("com.example.app"); }),
            "com.example.app");
}

}  // namespace
}  // namespace anvilo
