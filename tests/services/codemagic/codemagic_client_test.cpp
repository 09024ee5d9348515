#include "services/codemagic/codemagic_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/async.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

using test::FakeHttpReply;
using test::FakeHttpRequest;
using test::FakeHttpServer;
using test::TempDir;

// Distinctive enough to be searched for in error messages, where it must not turn up.
constexpr const char* kToken = "secret-token-123";

template <typename T>
using Res = CodemagicClient::Res<T>;

// branch and fileWorkflowId are the fields the listBuilds filters are tested with; the status is
// the same for all builds.
Json buildJson(const std::string& id, const std::string& branch,
               const std::string& workflow = "release") {
  return Json{
      {"_id", id}, {"branch", branch}, {"fileWorkflowId", workflow}, {"status", "finished"}};
}

// Ids count up from zero, so page(29, "main", "m") yields m0 to m28 and a test can tell from the
// ids which builds were kept. The count matters as well, because 30 builds make a full page for
// the client.
Json page(int count, const std::string& branch, const std::string& prefix) {
  Json builds = Json::array();
  for (int i = 0; i < count; ++i) builds.push_back(buildJson(prefix + std::to_string(i), branch));
  return builds;
}

// Binary mode keeps the bytes unchanged, so the result can be compared with what the server sent.
std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fake Codemagic whose answers the test sets per path (without query).
class FakeCodemagic {
 public:
  // Routes with a query are tried before plain paths, so a test can answer one page of a listing
  // differently from the rest. Within a list the first registered match wins. The reply runs while
  // mutex_ is held; it may call url, which takes no lock, but calling on or onTarget from it would
  // lock the same mutex twice.
  FakeCodemagic()
      : server_([this](const FakeHttpRequest& request) {
          std::lock_guard lock(mutex_);
          // Without a question mark find returns npos, and substr then yields the whole target.
          const std::string path = request.target.substr(0, request.target.find('?'));
          for (const auto& [target, reply] : byTarget_) {
            if (target == request.target) return reply(request);
          }
          for (const auto& [prefix, reply] : byPath_) {
            if (prefix == path) return reply(request);
          }
          // An unregistered path gets a 404 with a body of its own, so a wrong URL shows up as an
          // error in the client's result.
          return FakeHttpReply::answer(404, R"({"error":"no such path"})");
        }) {}

  void on(std::string path, std::function<FakeHttpReply(const FakeHttpRequest&)> reply) {
    std::lock_guard lock(mutex_);
    byPath_.emplace_back(std::move(path), std::move(reply));
  }
  void onTarget(std::string target, std::function<FakeHttpReply(const FakeHttpRequest&)> reply) {
    std::lock_guard lock(mutex_);
    byTarget_.emplace_back(std::move(target), std::move(reply));
  }
  void json(std::string path, int status, const Json& body) {
    // The body is serialised at registration, so the stored reply owns its text and does not
    // depend on the caller's Json.
    const std::string text = body.dump();
    on(std::move(path), [status, text](const FakeHttpRequest&) {
      return FakeHttpReply::answer(status, text, {"Content-Type: application/json"});
    });
  }

  std::string url(std::string_view path, std::string_view host = "127.0.0.1") const {
    return server_.url(path, host);
  }
  std::vector<FakeHttpRequest> requests() const { return server_.requests(); }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::function<FakeHttpReply(const FakeHttpRequest&)>>> byPath_;
  std::vector<std::pair<std::string, std::function<FakeHttpReply(const FakeHttpRequest&)>>>
      byTarget_;
  // Declared last on purpose of lifetime: the handler uses the mutex and both lists, so they have
  // to be constructed before the server and destroyed after it.
  FakeHttpServer server_;
};

class CodemagicClientTest : public ::testing::Test {
 protected:
  // The domain is the literal address, without a port. baseSuffix lets a test add a path prefix to
  // the base URL.
  CodemagicClient client(std::string token = kToken, std::string baseSuffix = "") {
    return CodemagicClient(CodemagicClient::Options{
        .token = std::move(token),
        .baseUrl = fake.url(baseSuffix),
        .domain = "127.0.0.1",
    });
  }

  // The results have no empty state, so they leave the loop in an optional.
  template <typename Make>
  static auto run(Make&& make) {
    using Value = typename decltype(make())::value_type;
    // Value is the result type of the awaitable that make returns. The optional is filled inside
    // the coroutine and read right after runAsync, which therefore must not return before the call
    // has finished. Capturing by reference relies on the same condition.
    std::optional<Value> out;
    test::runAsync([&](auto) -> boost::asio::awaitable<void> {
      auto pending = make();
      out.emplace(co_await std::move(pending));
    });
    return std::move(*out);
  }

  FakeCodemagic fake;
  TempDir dir;
};

// The base ends in a slash and the path begins with one, yet a single slash must reach the server:
// "/v3/" and "/apps" give "/v3/apps". The list also holds the number 7, which is skipped, and an
// app without a name, which takes its id "a2" as the name.
TEST_F(CodemagicClientTest, ListsAppsWithTheThreeHeadersAndOneSlashAfterAPrefixedBase) {
  fake.json("/v3/apps", 200,
            Json{{"applications", Json::array({Json{{"_id", "a1"}, {"appName", "Shop"}}, 7,
                                               Json{{"_id", "a2"}}})}});
  auto c = client(kToken, "/v3/");
  Res<std::vector<CodemagicApp>> apps = run([&] { return c.listApps(); });
  ASSERT_TRUE(apps.isOk()) << apps.error().message;
  ASSERT_EQ(apps.value().size(), 2u);
  EXPECT_EQ(apps.value()[0].id, "a1");
  EXPECT_EQ(apps.value()[0].appName, "Shop");
  EXPECT_EQ(apps.value()[1].appName, "a2");

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/v3/apps");
  EXPECT_EQ(requests[0].header("x-auth-token"), kToken);
  EXPECT_EQ(requests[0].header("accept"), "application/json");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
}

// A field of the wrong type is treated like a missing one: the text "none" yields an empty list,
// not an error.
TEST_F(CodemagicClientTest, MissingApplicationsListIsEmpty) {
  fake.json("/apps", 200, Json{{"applications", "none"}});
  auto c = client();
  auto apps = run([&] { return c.listApps(); });
  ASSERT_TRUE(apps.isOk());
  EXPECT_TRUE(apps.value().empty());
}

// A token made of spaces counts as missing. The check comes before any network traffic, and the
// download has a shorter message of its own.
TEST_F(CodemagicClientTest, BlankTokenSendsNothing) {
  auto c = client("  ");
  auto apps = run([&] { return c.listApps(); });
  ASSERT_TRUE(apps.isErr());
  EXPECT_EQ(apps.error().kind, CodemagicErrorKind::noToken);
  EXPECT_EQ(apps.error().message,
            "Kein Codemagic-API-Token hinterlegt (Einstellungen → Codemagic).");
  auto download = run([&] { return c.downloadArtefact(fake.url("/a"), dir.path() / "x", {}); });
  ASSERT_TRUE(download.isErr());
  EXPECT_EQ(download.error().message, "Kein Codemagic-API-Token hinterlegt.");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(CodemagicClientTest, ErrorStatusesGiveKindAndGermanText) {
  struct Case {
    int status;
    std::string body;
    CodemagicErrorKind kind;
    std::string message;
  };
  // These two lie on either side of the length limit for quoting an answer: 300 characters are
  // still appended to the message, while 301 are dropped entirely rather than cut.
  const std::string text300(300, 'x');
  const std::string text301(301, 'x');
  // The status picks the kind, and the body adds detail where it is usable. For 401 and 403 the
  // body is ignored, " gone " is trimmed, an errors object becomes "branch: missing", an errors
  // array is joined as "a; b", and an HTML page is left out.
  const std::vector<Case> cases{
      {403, R"({"message":"bad token"})", CodemagicErrorKind::unauthorized,
       "Codemagic lehnt das Token ab (403). Token in den Einstellungen prüfen."},
      {401, "", CodemagicErrorKind::unauthorized,
       "Codemagic lehnt das Token ab (401). Token in den Einstellungen prüfen."},
      {404, R"({"error":" gone "})", CodemagicErrorKind::notFound, "Nicht gefunden (404): gone"},
      {404, "", CodemagicErrorKind::notFound, "Nicht gefunden (404)"},
      {422, R"({"errors":{"branch":"missing"}})", CodemagicErrorKind::invalid,
       "Codemagic meldet 422: branch: missing"},
      {400, R"({"errors":["a","b"]})", CodemagicErrorKind::invalid, "Codemagic meldet 400: a; b"},
      {502, "<html><body>Bad Gateway</body></html>", CodemagicErrorKind::server,
       "Codemagic meldet 502"},
      {500, text301, CodemagicErrorKind::server, "Codemagic meldet 500"},
      {500, text300, CodemagicErrorKind::server, "Codemagic meldet 500: " + text300},
  };
  for (const auto& item : cases) {
    const std::string body = item.body;
    const int status = item.status;
    // The offset of item from the start of the vector gives its index, so the first case is served
    // at "/apps/e0". The second loop computes the same number, which holds only while both iterate
    // by reference.
    fake.on("/apps/e" + std::to_string(&item - cases.data()),
            [body, status](const FakeHttpRequest&) { return FakeHttpReply::answer(status, body); });
  }
  auto c = client();
  for (const auto& item : cases) {
    const std::string id = "e" + std::to_string(&item - cases.data());
    auto app = run([&] { return c.getApp(id); });
    ASSERT_TRUE(app.isErr()) << id;
    EXPECT_EQ(app.error().kind, item.kind) << id;
    EXPECT_EQ(app.error().message, item.message) << id;
    EXPECT_EQ(app.error().statusCode, item.status) << id;
  }
}

// A 200 status is not enough for success. Each case fails at a different stage: a blank body, text
// that does not parse, JSON that is no object, and an object without a usable app. The empty "app"
// object is refused as well.
TEST_F(CodemagicClientTest, UnreadableAnswersAreInvalid) {
  fake.json("/apps/list", 200, Json::array({1}));
  fake.on("/apps/text", [](const FakeHttpRequest&) { return FakeHttpReply::answer(200, "nope"); });
  fake.on("/apps/blank", [](const FakeHttpRequest&) { return FakeHttpReply::answer(200, " "); });
  fake.json("/apps/other", 200, Json{{"app", Json::object()}});
  fake.json("/builds/b", 200, Json{{"build", "x"}});
  auto c = client();
  const std::vector<std::pair<std::string, std::string>> cases{
      {"list", "Antwort ist kein JSON-Objekt."},
      {"text", "Antwort ist kein gültiges JSON."},
      {"blank", "Leere Antwort."},
      {"other", "Antwort enthält keine App."},
  };
  for (const auto& [id, message] : cases) {
    auto app = run([&] { return c.getApp(id); });
    ASSERT_TRUE(app.isErr()) << id;
    EXPECT_EQ(app.error().kind, CodemagicErrorKind::invalid);
    EXPECT_EQ(app.error().message, message);
  }
  auto build = run([&] { return c.getBuild("b"); });
  ASSERT_TRUE(build.isErr());
  EXPECT_EQ(build.error().message, "Antwort enthält keinen Build.");
}

// The slash inside the id must become %2F, otherwise it would split the path into two segments.
// The fake compares the target undecoded, so the route matches only the encoded form.
TEST_F(CodemagicClientTest, IdentifiersArePercentEncodedAsOnePathSegment) {
  fake.json("/builds/a%2Fb%20c", 200, Json{{"build", buildJson("a/b c", "main")}});
  auto c = client();
  auto build = run([&] { return c.getBuild("a/b c"); });
  ASSERT_TRUE(build.isOk()) << build.error().message;
  EXPECT_EQ(build.value().id, "a/b c");
  EXPECT_EQ(build.value().branch, "main");
}

// The first page holds 30 builds of another branch, so nothing is kept and a second page is
// needed. Its offset is 40 although 30 builds were read, which shows that skip is taken from
// nextPageUrl and not counted. The second page has 29 matches, and the limit of 25 leaves m0 to
// m24.
TEST_F(CodemagicClientTest, ListBuildsPagesBySkipFromNextPageUrl) {
  fake.onTarget("/builds?appId=app1", [this](const FakeHttpRequest&) {
    return FakeHttpReply::answer(200, Json{{"builds", page(30, "dev", "d")},
                                           {"nextPageUrl", fake.url("/builds?appId=app1&skip=40")}}
                                          .dump());
  });
  fake.onTarget("/builds?appId=app1&skip=40", [](const FakeHttpRequest&) {
    Json builds = page(29, "main", "m");
    return FakeHttpReply::answer(
        200, Json{{"builds", builds}, {"nextPageUrl", "https://x/builds?skip=69"}}.dump());
  });
  auto c = client();
  auto builds = run([&] { return c.listBuilds("app1", "main", 25, std::nullopt); });
  ASSERT_TRUE(builds.isOk()) << builds.error().message;
  ASSERT_EQ(builds.value().size(), 25u);
  EXPECT_EQ(builds.value().front().id, "m0");
  EXPECT_EQ(builds.value().back().id, "m24");
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/builds?appId=app1&skip=40");
}

// 29 builds are fewer than a full page of 30, so paging stops even though a nextPageUrl is given.
// Each of the three calls therefore costs one request, including the one whose workflow filter
// matches nothing.
TEST_F(CodemagicClientTest, ListBuildsShortPageEndsPagingAndLimitCutsTheResult) {
  fake.onTarget("/builds?appId=app1", [this](const FakeHttpRequest&) {
    return FakeHttpReply::answer(
        200, Json{{"builds", page(29, "main", "m")}, {"nextPageUrl", fake.url("/builds?skip=29")}}
                 .dump());
  });
  auto c = client();
  auto all = run([&] { return c.listBuilds("app1", std::nullopt, 100, std::nullopt); });
  ASSERT_TRUE(all.isOk());
  EXPECT_EQ(all.value().size(), 29u);
  auto few = run([&] { return c.listBuilds("app1", std::nullopt, 3, "release"); });
  ASSERT_TRUE(few.isOk());
  EXPECT_EQ(few.value().size(), 3u);
  auto none = run([&] { return c.listBuilds("app1", std::nullopt, 10, "other"); });
  ASSERT_TRUE(none.isOk());
  EXPECT_TRUE(none.value().empty());
  EXPECT_EQ(fake.requests().size(), 3u);
}

// With no skip in nextPageUrl the client adds the page size itself: 0, 30, 60, 90. The cap of four
// pages ends a search that would otherwise go on, since these answers are always full and never
// match the branch. Registering by path serves all offsets with one reply.
TEST_F(CodemagicClientTest, ListBuildsStopsAfterFourPagesAndAddsPageSizeWithoutSkip) {
  fake.on("/builds", [](const FakeHttpRequest&) {
    return FakeHttpReply::answer(
        200, Json{{"builds", page(30, "dev", "d")}, {"nextPageUrl", "https://x/next"}}.dump());
  });
  auto c = client();
  auto builds = run([&] { return c.listBuilds("a", "main", 10, std::nullopt); });
  ASSERT_TRUE(builds.isOk());
  EXPECT_TRUE(builds.value().empty());
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].target, "/builds?appId=a");
  EXPECT_EQ(requests[1].target, "/builds?appId=a&skip=30");
  EXPECT_EQ(requests[3].target, "/builds?appId=a&skip=90");
}

// The limit of 50 exceeds the 30 builds of the first page, which forces a second request. When
// that fails, the builds already read are not returned as a partial list; the call reports the
// error.
TEST_F(CodemagicClientTest, ListBuildsFailsWhenALaterPageFails) {
  fake.onTarget("/builds?appId=a", [](const FakeHttpRequest&) {
    return FakeHttpReply::answer(
        200,
        Json{{"builds", page(30, "main", "m")}, {"nextPageUrl", "https://x/b?skip=30"}}.dump());
  });
  fake.onTarget("/builds?appId=a&skip=30",
                [](const FakeHttpRequest&) { return FakeHttpReply::answer(500, "down"); });
  auto c = client();
  auto builds = run([&] { return c.listBuilds("a", std::nullopt, 50, std::nullopt); });
  ASSERT_TRUE(builds.isErr());
  EXPECT_EQ(builds.error().kind, CodemagicErrorKind::server);
  EXPECT_EQ(builds.error().message, "Codemagic meldet 500: down");
}

// Bodies are compared as text, so the order of the fields counts too. Branch and tag are written
// only when set, and empty variables leave out the whole environment object.
TEST_F(CodemagicClientTest, StartBuildSendsTheBodyInOrder) {
  fake.json("/builds", 200, Json{{"buildId", "b9"}});
  auto c = client();
  StringMap variables{{"FLAVOR", "prod"}};
  auto started = run([&] { return c.startBuild("app1", "main", std::nullopt, variables, "wf"); });
  ASSERT_TRUE(started.isOk()) << started.error().message;
  EXPECT_EQ(started.value(), "b9");
  auto tagged = run([&] { return c.startBuild("app1", std::nullopt, "v1", StringMap{}, "wf"); });
  ASSERT_TRUE(tagged.isOk());
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body,
            R"({"appId":"app1","workflowId":"wf","branch":"main","labels":["anvilo"],)"
            R"("environment":{"variables":{"FLAVOR":"prod"}}})");
  EXPECT_EQ(requests[1].body,
            R"({"appId":"app1","workflowId":"wf","tag":"v1","labels":["anvilo"]})");
}

// Passing both or neither is refused before a request is made. The two results have the same type,
// which lets one loop check them through pointers.
TEST_F(CodemagicClientTest, StartBuildNeedsExactlyOneOfBranchAndTag) {
  auto c = client();
  auto both = run([&] { return c.startBuild("a", "main", "v1", StringMap{}, "wf"); });
  auto neither =
      run([&] { return c.startBuild("a", std::nullopt, std::nullopt, StringMap{}, "wf"); });
  for (const auto* result : {&both, &neither}) {
    ASSERT_TRUE(result->isErr());
    EXPECT_EQ(result->error().kind, CodemagicErrorKind::invalid);
    EXPECT_EQ(result->error().message, "Entweder einen Branch oder einen Tag angeben.");
  }
  EXPECT_TRUE(fake.requests().empty());
}

// The id has to be a string; the number 5 is treated as missing and not converted.
TEST_F(CodemagicClientTest, StartBuildWithoutBuildIdIsInvalid) {
  fake.json("/builds", 200, Json{{"buildId", 5}});
  auto c = client();
  auto started = run([&] { return c.startBuild("a", "main", std::nullopt, StringMap{}, "wf"); });
  ASSERT_TRUE(started.isErr());
  EXPECT_EQ(started.error().message, "Antwort enthält keine Build-ID.");
}

// Success depends on the status here, not on the body: unlike the calls that read data, cancelling
// must not fail because the answer is empty or no JSON.
TEST_F(CodemagicClientTest, CancelAcceptsEmptyAndHtmlAnswers) {
  fake.on("/builds/b1/cancel",
          [](const FakeHttpRequest&) { return FakeHttpReply::answer(200, ""); });
  fake.on("/builds/b2/cancel",
          [](const FakeHttpRequest&) { return FakeHttpReply::answer(200, "<html>ok</html>"); });
  auto c = client();
  EXPECT_TRUE(run([&] { return c.cancelBuild("b1"); }).isOk());
  EXPECT_TRUE(run([&] { return c.cancelBuild("b2"); }).isOk());
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "");
}

// With a key the app is created at "/apps/new"; a 404 there leads to a second attempt at "/apps"
// with an identical body. The key is sent as Base64, so "KEY" becomes "S0VZ", an empty passphrase
// becomes null and the team id is trimmed. The answer names no repository, so the requested URL
// fills the gap.
TEST_F(CodemagicClientTest, AddAppWithKeyFallsBackToAppsAndKeepsTheRequestedUrl) {
  fake.on("/apps/new", [](const FakeHttpRequest&) { return FakeHttpReply::answer(404, ""); });
  fake.json("/apps", 200, Json{{"_id", "new1"}, {"appName", "Shop"}});
  auto c = client();
  auto app = run([&] {
    return c.addApp("git@github.com:o/r.git", std::string("KEY"), std::string(""),
                    std::string("  team7 "));
  });
  ASSERT_TRUE(app.isOk()) << app.error().message;
  EXPECT_EQ(app.value().id, "new1");
  EXPECT_EQ(app.value().repositoryUrl, "git@github.com:o/r.git");
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/apps/new");
  EXPECT_EQ(requests[1].target, "/apps");
  const std::string expected =
      R"({"repositoryUrl":"git@github.com:o/r.git","teamId":"team7",)"
      R"("sshKey":{"data":"S0VZ","passphrase":null},"projectType":"flutter-app"})";
  EXPECT_EQ(requests[0].body, expected);
  EXPECT_EQ(requests[1].body, expected);
}

// Without a key the request goes straight to "/apps", and a blank team id is left out of the body.
// The app data may be nested under "application", and a repository URL in the answer takes
// precedence over the requested one.
TEST_F(CodemagicClientTest, AddAppWithoutKeyReadsNestedApplication) {
  fake.json("/apps", 200,
            Json{{"application", Json{{"_id", "a5"}, {"repositoryUrl", "https://own/url"}}}});
  fake.json("/apps/new", 200, Json{{"application", Json{{"appName", "x"}}}});
  auto c = client();
  auto app =
      run([&] { return c.addApp("https://github.com/o/r", std::nullopt, std::nullopt, " "); });
  ASSERT_TRUE(app.isOk());
  EXPECT_EQ(app.value().repositoryUrl, "https://own/url");
  EXPECT_EQ(fake.requests().at(0).body, R"({"repositoryUrl":"https://github.com/o/r"})");
  // The key sends this call to "/apps/new", whose reply has a name but no id. That is an error,
  // since the app could not be addressed later.
  auto noId = run([&] { return c.addApp("u", std::string("k"), std::nullopt, std::nullopt); });
  ASSERT_TRUE(noId.isErr());
  EXPECT_EQ(noId.error().message, "Antwort enthält keine App-ID.");
}

// Line breaks are recognised in several spellings, other tags vanish and colour sequences are
// removed. Entities are decoded once: "&amp;lt;" becomes "&lt;" and must not turn into "<" in a
// second round. The last case keeps angle brackets that are ordinary text.
TEST_F(CodemagicClientTest, CleanLogTurnsHtmlAndColoursIntoText) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"one<br/>two", "one\ntwo"},
      {"one<BR >two<br>three", "one\ntwo\nthree"},
      {"<span class=\"x\">bold</span> text", "bold text"},
      {"\x1B[31mred\x1B[0m plain", "red plain"},
      {"a &lt;b&gt; &quot;c&quot; &#39;d&#x27;&nbsp;e", "a <b> \"c\" 'd' e"},
      {"keep &amp;lt; literal", "keep &lt; literal"},
      {"x < y\nand > z", "x < y\nand > z"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(CodemagicClient::cleanLog(input), expected) << input;
  }
}

// The URL lies inside the client's domain, so the token goes along, and the body is cleaned before
// it is returned.
TEST_F(CodemagicClientTest, StepLogIsFetchedWithTheTokenAndCleaned) {
  fake.on("/logs/step1", [](const FakeHttpRequest&) {
    return FakeHttpReply::answer(200, "line one<br>\x1B[32mline two\x1B[0m");
  });
  auto c = client();
  auto log = run([&] { return c.fetchStepLog(fake.url("/logs/step1")); });
  ASSERT_TRUE(log.isOk()) << log.error().message;
  EXPECT_EQ(log.value(), "line one\nline two");
  EXPECT_EQ(fake.requests().at(0).header("x-auth-token"), kToken);
}

TEST_F(CodemagicClientTest, StepLogRedirectIsFollowedWithoutTheTokenToAForeignHost) {
  // Atomic because the server's handler writes it while the test body reads it, possibly from
  // different threads.
  std::atomic<bool> tokenLeaked{false};
  FakeHttpServer storage([&tokenLeaked](const FakeHttpRequest& request) {
    if (!request.header("x-auth-token").empty()) tokenLeaked = true;
    return FakeHttpReply::answer(200, "stored &amp; done");
  });
  const std::string stored = storage.url("/log.txt", "localhost");
  fake.on("/logs/step2", [stored](const FakeHttpRequest&) {
    return FakeHttpReply::answer(302, "", {"Location: " + stored});
  });
  auto c = client();
  auto log = run([&] { return c.fetchStepLog(fake.url("/logs/step2")); });
  ASSERT_TRUE(log.isOk()) << log.error().message;
  EXPECT_EQ(log.value(), "stored & done");
  EXPECT_FALSE(tokenLeaked);
  EXPECT_EQ(storage.requests().size(), 1u);
}

// The first request counts towards the limit, so five requests are sent in total. The Location
// here is relative and has to be resolved against the current URL before it can be followed.
TEST_F(CodemagicClientTest, StepLogRedirectLoopEndsAfterFiveRequests) {
  fake.on("/logs/loop", [](const FakeHttpRequest&) {
    return FakeHttpReply::answer(302, "", {"Location: /logs/loop"});
  });
  auto c = client();
  auto log = run([&] { return c.fetchStepLog(fake.url("/logs/loop")); });
  ASSERT_TRUE(log.isErr());
  EXPECT_EQ(log.error().message, "HTTP-Fehler: Zu viele Weiterleitungen.");
  EXPECT_EQ(fake.requests().size(), 5u);
}

// A redirect may lead outside the domain, but the starting URL may not. The host is checked before
// anything is sent, and a URL without a scheme gets a different message.
TEST_F(CodemagicClientTest, StepLogOutsideTheDomainIsRefusedWithoutRequest) {
  auto c = client();
  auto foreign = run([&] { return c.fetchStepLog(fake.url("/logs/x", "localhost")); });
  ASSERT_TRUE(foreign.isErr());
  EXPECT_EQ(foreign.error().message, "Log-URL zeigt nicht auf Codemagic: localhost");
  auto broken = run([&] { return c.fetchStepLog("no scheme here"); });
  ASSERT_TRUE(broken.isErr());
  EXPECT_EQ(broken.error().message, "Ungültige Log-URL: no scheme here");
  EXPECT_TRUE(fake.requests().empty());
}

// A host is inside if it equals the domain, regardless of case, or ends with a dot followed by it.
// That dot separates "api.codemagic.io" from "evilcodemagic.io", which merely ends in the same
// letters.
TEST(CodemagicClientDomain, HostsBelongToTheDomainOnlyAsItOrItsSubdomains) {
  struct Case {
    std::string host;
    bool inside;
  };
  const std::vector<Case> cases{
      {"codemagic.io", true},
      {"api.codemagic.io", true},
      {"LOGS.CodeMagic.io", true},
      {"evilcodemagic.io", false},
      {"codemagic.io.evil.com", false},
      {"io", false},
      {"", false},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(CodemagicClient::hostInDomain(item.host, "codemagic.io"), item.inside) << item.host;
  }
}

TEST(CodemagicClientDomain, TokenGoesOnlyOverHttpsUnlessTheBaseIsLoopback) {
  // With no base URL or domain given, the defaults apply: the codemagic.io domain with https
  // required. A matching host over http is refused just like a foreign host over https.
  const CodemagicClient production(CodemagicClient::Options{.token = kToken});
  EXPECT_TRUE(production.mayCarryToken("https://api.codemagic.io/builds"));
  EXPECT_TRUE(production.mayCarryToken("https://storage.codemagic.io/a.ipa"));
  EXPECT_FALSE(production.mayCarryToken("http://api.codemagic.io/builds"));
  EXPECT_FALSE(production.mayCarryToken("ftp://api.codemagic.io/builds"));
  EXPECT_FALSE(production.mayCarryToken("https://codemagic.io.evil.com/x"));
  EXPECT_FALSE(production.mayCarryToken("https://storage.googleapis.com/x"));

  // A loopback base permits plain http, which the fake servers in the other tests rely on. The
  // port plays no part in the decision, but the host must still match, so localhost stays outside.
  const CodemagicClient local(CodemagicClient::Options{
      .token = kToken, .baseUrl = "http://127.0.0.1:9/", .domain = "127.0.0.1"});
  EXPECT_TRUE(local.mayCarryToken("http://127.0.0.1:1234/x"));
  EXPECT_FALSE(local.mayCarryToken("http://localhost:1234/x"));
}

// Relies on nothing listening on port 1 of the loopback address. The failure must come back as a
// result of kind network, and its text must not reveal the token.
TEST_F(CodemagicClientTest, UnreachableServiceIsANetworkErrorWithoutTheToken) {
  auto c = CodemagicClient(CodemagicClient::Options{
      .token = kToken, .baseUrl = "http://127.0.0.1:1", .domain = "127.0.0.1"});
  auto apps = run([&] { return c.listApps(); });
  ASSERT_TRUE(apps.isErr());
  EXPECT_EQ(apps.error().kind, CodemagicErrorKind::network);
  EXPECT_TRUE(apps.error().message.starts_with("Codemagic nicht erreichbar: "))
      << apps.error().message;
  EXPECT_EQ(apps.error().message.find(kToken), std::string::npos);
}

// Artefacts live on a storage host that must never see the token.
class CodemagicDownloadTest : public CodemagicClientTest {
 protected:
  // A request carrying the token is recorded in the flag and also answered with 400, so the
  // download itself fails as well. The handler reads content and tokenLeaked, which is why storage
  // is declared after them and is destroyed first.
  CodemagicDownloadTest()
      : storage([this](const FakeHttpRequest& request) {
          if (!request.header("x-auth-token").empty()) {
            tokenLeaked = true;
            return FakeHttpReply::answer(400, "token must not come here");
          }
          if (request.target == "/blob") {
            return FakeHttpReply::answer(200, content);
          }
          return FakeHttpReply::answer(404, "");
        }) {}

  // 200 * 1024 + 3 = 204803 bytes. The different ending makes a cut or wrongly ordered file show
  // up in the comparison.
  std::string content = std::string(200 * 1024, 'a') + "end";
  std::atomic<bool> tokenLeaked{false};
  FakeHttpServer storage;
};

TEST_F(CodemagicDownloadTest, RedirectToStorageCarriesNoTokenAndReplacesTheTarget) {
  const std::string blob = storage.url("/blob", "localhost");
  fake.on("/artefacts/app.ipa", [blob](const FakeHttpRequest&) {
    return FakeHttpReply::answer(302, "", {"Location: " + blob});
  });
  const auto target = dir.path() / "out" / "app.ipa";
  // The test creates the directory itself, then puts an old file in place; its stream is closed at
  // the end of the block, so the content is on disk before the download begins.
  std::filesystem::create_directories(target.parent_path());
  { std::ofstream(target) << "old"; }
  std::vector<std::pair<int64_t, std::optional<int64_t>>> progress;
  auto c = client();
  auto result = run([&] {
    return c.downloadArtefact(fake.url("/artefacts/app.ipa"), target,
                              [&](int64_t received, std::optional<int64_t> total) {
                                progress.emplace_back(received, total);
                              });
  });
  ASSERT_TRUE(result.isOk()) << result.error().message;
  EXPECT_EQ(result.value(), target);
  EXPECT_FALSE(tokenLeaked);
  EXPECT_EQ(readFile(target), content);
  EXPECT_FALSE(std::filesystem::exists(target.string() + ".part"));
  ASSERT_FALSE(progress.empty());
  // The last progress report has to show the full size as both received and total. Earlier reports
  // are not checked, since their number depends on how the data arrives in pieces.
  EXPECT_EQ(progress.back().first, static_cast<int64_t>(content.size()));
  EXPECT_EQ(progress.back().second, static_cast<int64_t>(content.size()));
  EXPECT_EQ(fake.requests().at(0).header("x-auth-token"), kToken);
  ASSERT_EQ(storage.requests().size(), 1u);
}

// The same storage address that is accepted as a redirect target is refused as a starting point,
// and storage sees no request at all.
TEST_F(CodemagicDownloadTest, DirectStorageUrlOutsideTheDomainIsRefused) {
  auto c = client();
  const std::string url = storage.url("/blob", "localhost");
  auto result = run([&] { return c.downloadArtefact(url, dir.path() / "a", {}); });
  ASSERT_TRUE(result.isErr());
  EXPECT_EQ(result.error().message, "Artefakt-URL zeigt nicht auf Codemagic: " + url);
  EXPECT_TRUE(storage.requests().empty());
}

// Uses an absolute Location, whereas the step log test uses a relative one; the limit of five
// requests and the message are the same.
TEST_F(CodemagicDownloadTest, FiveRedirectsEndWithAnHttpError) {
  fake.on("/loop", [this](const FakeHttpRequest&) {
    return FakeHttpReply::answer(302, "", {"Location: " + fake.url("/loop")});
  });
  auto c = client();
  auto result = run([&] { return c.downloadArtefact(fake.url("/loop"), dir.path() / "a", {}); });
  ASSERT_TRUE(result.isErr());
  EXPECT_EQ(result.error().kind, CodemagicErrorKind::network);
  EXPECT_EQ(result.error().message, "HTTP-Fehler: Zu viele Weiterleitungen.");
  EXPECT_EQ(fake.requests().size(), 5u);
}

TEST_F(CodemagicDownloadTest, NotFoundDeletesThePartialFileAndKeepsTheTarget) {
  fake.on("/artefacts/gone",
          [](const FakeHttpRequest&) { return FakeHttpReply::answer(404, R"({"error":"x"})"); });
  // An old target and a leftover .part file exist beforehand. After the 404 the .part file must be
  // gone, while the target keeps its old content, because it is replaced only by a complete
  // download. The message omits the "x" from the body, which getApp would have appended.
  const auto target = dir.path() / "app.apk";
  { std::ofstream(target) << "old"; }
  { std::ofstream(target.string() + ".part") << "stale"; }
  auto c = client();
  auto result = run([&] { return c.downloadArtefact(fake.url("/artefacts/gone"), target, {}); });
  ASSERT_TRUE(result.isErr());
  EXPECT_EQ(result.error().kind, CodemagicErrorKind::notFound);
  EXPECT_EQ(result.error().message, "Nicht gefunden (404)");
  EXPECT_FALSE(std::filesystem::exists(target.string() + ".part"));
  EXPECT_EQ(readFile(target), "old");
}

// The service answers, but the redirect points to a port where nothing should be listening, so the
// failure happens on the second hop. It gets the download's own message prefix, and no target file
// may appear.
TEST_F(CodemagicDownloadTest, UnreachableStorageLeavesThePartialFileAndNamesNoToken) {
  fake.on("/artefacts/far", [](const FakeHttpRequest&) {
    return FakeHttpReply::answer(302, "", {"Location: http://127.0.0.1:1/blob"});
  });
  auto c = client();
  const auto target = dir.path() / "far.aab";
  auto result = run([&] { return c.downloadArtefact(fake.url("/artefacts/far"), target, {}); });
  ASSERT_TRUE(result.isErr());
  EXPECT_EQ(result.error().kind, CodemagicErrorKind::network);
  EXPECT_TRUE(result.error().message.starts_with("Download abgebrochen: "))
      << result.error().message;
  EXPECT_EQ(result.error().message.find(kToken), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace anvilo
