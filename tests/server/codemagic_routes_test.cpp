#include "server/routes/codemagic_routes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "models/codemagic.h"
#include "server/core_routes_fixture.h"
#include "services/codemagic/codemagic_token_store.h"
#include "support/environment.h"
#include "support/fake_codemagic_api.h"
#include "support/fake_gh.h"
#include "support/fake_tools.h"
#include "support/git_repos.h"
#include "support/shell_run.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The whole backend with the Codemagic service pointed at the fake, the fake
// keychain (holding the fake's token unless a test removes it) and the fake
// gh on the settings' PATH. The test's home is the backend's home, so "~"
// stays inside it.
class CodemagicRoutesTest : public CoreRoutesTest {
 protected:
  CodemagicRoutesTest() {
    env.set("CM_API_TOKEN", nullptr);
    env.set("HOME", fixture.home.path().c_str());
    tools.add("gh", kFakeGhScript);
    fs::create_directories(tools.binDir() / "hooks");
  }

  BackendOptions codemagicOptions() const {
    BackendOptions options;
    options.state.securityProgram = keychain.program();
    options.state.origins.codemagicApi = fake.baseUrl();
    options.state.origins.codemagicDomain = "127.0.0.1";
    return options;
  }

  void startWithToken() {
    keychain.put({CodemagicTokenStore::serviceName(), std::string(CodemagicTokenStore::kAccount),
                  std::string(CodemagicTokenStore::kLabel), std::string(FakeCodemagicApi::kToken)});
    start(codemagicOptions());
  }

  // A configured project linked to the fake's app "app-1".
  Project linkedProject(const std::string& id = "demo") {
    Project project = addProject(id);
    project.codemagic = CodemagicLink{.appId = "app-1", .appName = "Demo"};
    storeProject(project);
    return project;
  }

  ClientResponse post(const std::string& path, const Json& body) {
    return send("POST", path, body);
  }

  // The next invalidation of `key`; other events are skipped.
  void expectInvalidated(const std::string& key) {
    for (;;) {
      Json data = nextEvent("invalidate");
      if (data.is_null()) return;
      if (data["key"] == key) return;
    }
  }

  // The events up to the invalidation of `key`, which a test raises after the
  // events it wants to see (the hub keeps the order of publishing).
  std::vector<ApiEvent> eventsUntil(const std::string& key) {
    std::vector<ApiEvent> seen;
    for (;;) {
      std::optional<std::string> frame = events->read(10s);
      if (!frame) {
        ADD_FAILURE() << "no invalidation of " << key;
        return seen;
      }
      std::optional<ApiEvent> event = ApiEvent::decode(*frame);
      if (!event) continue;
      if (event->topic == "invalidate" && event->data["key"] == key) return seen;
      seen.push_back(*event);
    }
  }

  // A request as the remote-access server hands it on: through the router
  // with `remote` set.
  Json dispatchRemote(const std::string& path, const Json& body) {
    ApiRequest request;
    request.method = "POST";
    request.path = path;
    request.body = body;
    request.remote = true;
    std::future<std::optional<Json>> answer = boost::asio::co_spawn(
        fixture.context, fixture.backend->router().dispatch(request), boost::asio::use_future);
    return answer.get().value_or(Json());
  }

  ScopedEnv env;
  FakeKeychain keychain{tools};
  FakeCodemagicApi fake;
};

Json appJson(const std::string& id, const std::string& name, const std::string& repository) {
  return Json{{"_id", id}, {"appName", name}, {"repository", Json{{"htmlUrl", repository}}}};
}

// --- token --------------------------------------------------------------

TEST_F(CodemagicRoutesTest, TokenIsStoredOnStandardInputReportedBySourceAndRemoved) {
  start(codemagicOptions());
  EXPECT_EQ(get("/codemagic/token").json(), (Json{{"source", "none"}}));

  const ClientResponse blank = send("PUT", "/codemagic/token", Json{{"token", "   "}});
  ASSERT_EQ(blank.status, 200);
  EXPECT_EQ(blank.json(), (Json{{"error", "Das Token ist leer."}}));
  expectInvalidated("codemagic/token");

  const ClientResponse stored =
      send("PUT", "/codemagic/token", Json{{"token", " " + std::string(FakeCodemagicApi::kToken)}});
  ASSERT_EQ(stored.status, 200) << stored.body;
  EXPECT_EQ(stored.json(), Json::object());
  expectInvalidated("codemagic/token");
  ASSERT_EQ(keychain.items().size(), 1u);
  EXPECT_EQ(keychain.items()[0].password, FakeCodemagicApi::kToken);
  EXPECT_EQ(keychain.items()[0].service, "com.qv.anvilo.codemagic");
  for (const std::vector<std::string>& call : tools.calls("security")) {
    for (const std::string& arg : call) {
      EXPECT_EQ(arg.find(FakeCodemagicApi::kToken), std::string::npos) << arg;
    }
  }

  const ClientResponse status = get("/codemagic/token");
  EXPECT_EQ(status.json(), (Json{{"source", "keychain"}}));
  EXPECT_EQ(status.body.find(FakeCodemagicApi::kToken), std::string::npos);
  // With the stored token the fake answers.
  fake.addApp(appJson("app-1", "Shop", "https://github.com/acme/shop"));
  EXPECT_EQ(get("/codemagic/apps").json()["ok"][0]["_id"], "app-1");

  const ClientResponse removed = send("DELETE", "/codemagic/token");
  EXPECT_EQ(removed.status, 204);
  expectInvalidated("codemagic/token");
  EXPECT_TRUE(keychain.items().empty());
  EXPECT_EQ(get("/codemagic/token").json(), (Json{{"source", "none"}}));
}

TEST_F(CodemagicRoutesTest, AFailedKeychainWriteIsAnErrorTextAndStillInvalidates) {
  start(codemagicOptions());
  keychain.failWrites("User interaction is not allowed.", 36);
  const ClientResponse failed = send("PUT", "/codemagic/token", Json{{"token", "abc"}});
  ASSERT_EQ(failed.status, 200);
  EXPECT_EQ(failed.json(), (Json{{"error", "User interaction is not allowed."}}));
  expectInvalidated("codemagic/token");
  EXPECT_EQ(errorOf(send("PUT", "/codemagic/token", Json{{"token", 5}})),
            "400 bad_request Feld „token\" fehlt oder hat den falschen Typ.");
}

TEST_F(CodemagicRoutesTest, TheEnvironmentTokenWinsAndIsNeverAnswered) {
  env.set("CM_API_TOKEN", FakeCodemagicApi::kToken.data());
  start(codemagicOptions());
  const ClientResponse status = get("/codemagic/token");
  EXPECT_EQ(status.json(), (Json{{"source", "environment"}}));
  EXPECT_EQ(status.body.find(FakeCodemagicApi::kToken), std::string::npos);
  EXPECT_EQ(get("/codemagic/apps").json(), (Json{{"ok", Json::array()}}));
}

// --- apps, builds, logs ---------------------------------------------------

TEST_F(CodemagicRoutesTest, AppsAreListedSuggestedAndTheLinkedOneRead) {
  startWithToken();
  fake.addApp(appJson("app-1", "Demo", "https://github.com/acme/demo"));
  fake.addApp(appJson("app-2", "Other", "https://github.com/acme/other"));
  const Project project = linkedProject();

  Json apps = get("/codemagic/apps").json();
  ASSERT_EQ(apps["ok"].size(), 2u) << apps.dump();
  EXPECT_EQ(apps["ok"][1]["repositoryUrl"], "https://github.com/acme/other");

  // Without a remote the project's name picks the app; non-objects are no apps.
  Json offered = apps["ok"];
  offered.push_back(7);
  const ClientResponse suggested =
      post("/codemagic/suggest-apps", Json{{"project", project.toJson()}, {"apps", offered}});
  ASSERT_EQ(suggested.status, 200) << suggested.body;
  ASSERT_EQ(suggested.json().size(), 1u) << suggested.body;
  EXPECT_EQ(suggested.json()[0]["_id"], "app-1");
  EXPECT_EQ(post("/codemagic/suggest-apps", Json{{"project", project.toJson()}}).json(),
            Json::array());

  Json linked = post("/codemagic/app", Json{{"project", project.toJson()}}).json();
  EXPECT_EQ(linked["ok"]["appName"], "Demo");
  EXPECT_EQ(linked["ok"]["_id"], "app-1");

  for (const std::string path : {"/codemagic/app", "/codemagic/suggest-apps",
                                 "/codemagic/default-branch", "/codemagic/apps"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(errorOf(post(path, Json{{"project", "demo"}})),
              "400 bad_request Feld „project\" fehlt.");
  }
}

TEST_F(CodemagicRoutesTest, ABuildIsStartedFollowedItsFailureLogReadAndCancelled) {
  startWithToken();
  const Project project = linkedProject();

  const ClientResponse started =
      post("/codemagic/builds", Json{{"project", project.toJson()},
                                     {"workflowId", "release"},
                                     {"branch", "main"},
                                     {"variables", Json{{"A", 1}, {"B", true}, {"C", "x"}}}});
  ASSERT_EQ(started.status, 200) << started.body;
  const std::string buildId = started.json()["ok"].get<std::string>();
  expectInvalidated("codemagic/builds/demo");
  Json sent = fake.lastBody("POST", "/builds");
  EXPECT_EQ(sent["appId"], "app-1");
  EXPECT_EQ(sent["workflowId"], "release");
  EXPECT_EQ(sent["branch"], "main");
  EXPECT_FALSE(sent.contains("tag"));
  EXPECT_EQ(sent["environment"]["variables"], (Json{{"A", "1"}, {"B", "true"}, {"C", "x"}}));

  Json listed = get("/codemagic/projects/demo/builds").json();
  ASSERT_EQ(listed["ok"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["ok"][0]["_id"], buildId);
  EXPECT_EQ(listed["ok"][0]["status"], "queued");

  // The build fails in its second step; the failure log names it with its log.
  std::string log = "line 1";
  for (int i = 2; i <= 400; ++i) log += "\nline " + std::to_string(i);
  fake.addBuild(Json{{"_id", "failed-1"},
                     {"appId", "app-1"},
                     {"status", "failed"},
                     {"buildActions", Json::array({Json{{"name", "Abhängigkeiten"},
                                                        {"status", "success"},
                                                        {"logUrl", fake.addLog("deps", "ok")}},
                                                   Json{{"name", "Build"},
                                                        {"status", "failed"},
                                                        {"logUrl", fake.addLog("build", log)}}})}});
  Json failed = get("/codemagic/builds/failed-1").json();
  EXPECT_EQ(failed["ok"]["status"], "failed");
  Json failure = get("/codemagic/builds/failed-1/failure-log").json();
  ASSERT_TRUE(failure["ok"].is_string()) << failure.dump();
  const std::string text = failure["ok"].get<std::string>();
  EXPECT_TRUE(text.starts_with("=== Build (failed) ===\n… (100 Zeilen ausgelassen)\nline 101\n"))
      << text.substr(0, 200);
  EXPECT_TRUE(text.ends_with("line 400")) << text.substr(text.size() - 50);

  EXPECT_EQ(post("/codemagic/builds/" + buildId + "/cancel", Json::object()).json(),
            (Json{{"ok", nullptr}}));
  EXPECT_EQ(get("/codemagic/builds/" + buildId).json()["ok"]["status"], "canceled");

  // Another project's id is not found; an unknown build is the service's 404.
  EXPECT_EQ(get("/codemagic/projects/nope/builds").json(),
            (Json{{"error", Json{{"kind", "invalid"}, {"message", "Projekt fehlt."}}}}));
  Json unknown = get("/codemagic/builds/nope/failure-log").json();
  EXPECT_EQ(unknown["error"]["kind"], "notFound") << unknown.dump();
  EXPECT_EQ(unknown["error"]["statusCode"], 404);
}

TEST_F(CodemagicRoutesTest, AnUnlinkedStartAnswersTheLinkErrorAndStillInvalidates) {
  start(codemagicOptions());
  const Project project = addProject("plain", "Plain");
  const Json answer =
      post("/codemagic/builds",
           Json{{"project", project.toJson()}, {"workflowId", "release"}, {"branch", "main"}})
          .json();
  EXPECT_EQ(answer, (Json{{"error", Json{{"kind", "invalid"},
                                         {"message",
                                          "„Plain\" ist mit keiner Codemagic-App verknüpft "
                                          "(Projekt bearbeiten → Codemagic)."}}}}));
  expectInvalidated("codemagic/builds/plain");
  EXPECT_EQ(errorOf(post("/codemagic/builds", Json{{"project", project.toJson()}})),
            "400 bad_request Feld „workflowId\" fehlt oder hat den falschen Typ.");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(CodemagicRoutesTest, TheServicesRefusalsComeBackAsTheirGermanTexts) {
  keychain.put({CodemagicTokenStore::serviceName(), std::string(CodemagicTokenStore::kAccount),
                std::string(CodemagicTokenStore::kLabel), "wrong-token"});
  start(codemagicOptions());
  const Project project = linkedProject();
  EXPECT_EQ(get("/codemagic/apps").json(),
            (Json{{"error",
                   Json{{"kind", "unauthorized"},
                        {"message",
                         "Codemagic lehnt das Token ab (403). Token in den Einstellungen prüfen."},
                        {"statusCode", 403}}}}));

  keychain.put({CodemagicTokenStore::serviceName(), std::string(CodemagicTokenStore::kAccount),
                std::string(CodemagicTokenStore::kLabel), std::string(FakeCodemagicApi::kToken)});
  fake.failWith("POST", "/builds", 422, R"({"errors":{"workflowId":"unknown workflow"}})");
  fake.failWith("GET", "/builds/down", 502, "<html>Bad Gateway</html>");
  EXPECT_EQ(post("/codemagic/builds",
                 Json{{"project", project.toJson()}, {"workflowId", "nope"}, {"tag", "v1"}})
                .json(),
            (Json{{"error", Json{{"kind", "invalid"},
                                 {"message", "Codemagic meldet 422: workflowId: unknown workflow"},
                                 {"statusCode", 422}}}}));
  EXPECT_EQ(
      get("/codemagic/builds/down").json(),
      (Json{{"error",
             Json{{"kind", "server"}, {"message", "Codemagic meldet 502"}, {"statusCode", 502}}}}));
}

TEST_F(CodemagicRoutesTest, CheckStartAndDefaultBranchNeedNoRequest) {
  start(codemagicOptions());
  Project project = linkedProject();
  project.gitBranch = "develop";
  EXPECT_EQ(post("/codemagic/default-branch", Json{{"project", project.toJson()}}).json(),
            (Json{{"branch", "develop"}}));
  project.gitBranch.reset();
  EXPECT_EQ(post("/codemagic/default-branch", Json{{"project", project.toJson()}}).json(),
            (Json{{"branch", nullptr}}));

  EXPECT_EQ(
      post("/codemagic/check-start", Json{{"project", project.toJson()}, {"workflowId", "release"}})
          .json(),
      (Json{{"blocker", "Entweder einen Branch oder einen Tag angeben."},
            {"warnings", Json::array()}}));
  EXPECT_EQ(post("/codemagic/check-start",
                 Json{{"project", project.toJson()}, {"workflowId", "release"}, {"tag", "v1"}})
                .json(),
            (Json{{"warnings", Json::array({"Keine codemagic.yaml gefunden – ob „release\" "
                                            "existiert, lässt sich lokal nicht prüfen."})}}));
  EXPECT_TRUE(fake.requests().empty());
}

// --- artefacts --------------------------------------------------------------

class CodemagicArtefactTest : public CodemagicRoutesTest {
 protected:
  void SetUp() override {
    startWithToken();
    project = linkedProject();
  }

  Json body(const std::string& id, const Json& artefact, Json build = nullptr) const {
    if (build.is_null()) build = Json{{"_id", "b1"}, {"appId", "app-1"}, {"index", 7}};
    return Json{
        {"id", id}, {"project", project.toJson()}, {"build", build}, {"artefact", artefact}};
  }
  fs::path targetOf(const std::string& name) const {
    return artifactRoot() / "demo/codemagic/7_b1" / name;
  }

  Project project;
};

TEST_F(CodemagicArtefactTest, DownloadsThroughTheStorageRedirectWithThrottledProgress) {
  std::string bytes;
  for (int i = 0; bytes.size() < 600 * 1024; ++i) bytes += "chunk " + std::to_string(i) + "\n";
  const Json artefact{{"name", "app-release.aab"},
                      {"url", fake.addArtefact("app.aab", bytes, 40)},
                      {"size", bytes.size()}};
  fs::create_directories(artifactRoot());

  const ClientResponse before = post("/codemagic/artefacts/target", body("t", artefact));
  ASSERT_EQ(before.status, 200) << before.body;
  EXPECT_EQ(before.json(),
            (Json{{"path", targetOf("app-release.aab").string()}, {"exists", false}}));

  const Clock::time_point began = Clock::now();
  const ClientResponse downloaded = post("/codemagic/artefacts/download", body("dl-1", artefact));
  const auto elapsed = Clock::now() - began;
  ASSERT_EQ(downloaded.status, 200) << downloaded.body;
  EXPECT_EQ(downloaded.json(), (Json{{"ok", targetOf("app-release.aab").string()}}));
  EXPECT_EQ(readFile(targetOf("app-release.aab")), bytes);
  EXPECT_FALSE(fs::exists(targetOf("app-release.aab.part")));
  // The storage host got no token (it would have refused), the API one did.
  ASSERT_EQ(fake.storageRequests().size(), 1u);
  EXPECT_EQ(fake.storageRequests()[0].header("x-auth-token"), "");

  // A marker after the download: every progress event came before it.
  post("/codemagic/builds",
       Json{{"project", addProject("marker").toJson()}, {"workflowId", "x"}, {"branch", "main"}});
  std::vector<Json> progress;
  for (const ApiEvent& event : eventsUntil("codemagic/builds/marker")) {
    if (event.topic == "codemagic.download") progress.push_back(event.data);
  }
  // The first chunk always counts, and the pieces came over more than 100 ms;
  // never more than one event per 100 ms of the whole request.
  ASSERT_GE(progress.size(), 2u);
  EXPECT_LE(progress.size(), 1 + static_cast<size_t>(elapsed / std::chrono::milliseconds(100)));
  int64_t last = 0;
  for (Json& event : progress) {
    EXPECT_EQ(event["id"], "dl-1");
    EXPECT_EQ(event["total"], bytes.size());
    EXPECT_GT(event["received"].get<int64_t>(), last);
    last = event["received"].get<int64_t>();
  }
  EXPECT_LE(last, static_cast<int64_t>(bytes.size()));

  EXPECT_EQ(post("/codemagic/artefacts/target", body("t", artefact)).json()["exists"], true);
}

TEST_F(CodemagicArtefactTest, ASecondDownloadIntoATargetStillLoadingIsAConflict) {
  const Json artefact{{"name", "app.ipa"}, {"url", fake.addArtefact("app.ipa", "ipa bytes")}};
  fake.holdStorage();
  ClientResponse first;
  std::thread running([&] { first = post("/codemagic/artefacts/download", body("a", artefact)); });
  if (!fake.awaitHeldStorage()) {
    fake.releaseStorage();
    running.join();
    FAIL() << "the download did not reach the storage host: " << first.body;
  }

  EXPECT_EQ(errorOf(post("/codemagic/artefacts/download", body("b", artefact))),
            "409 conflict Wird schon geladen.");
  // Another build's artefact of the same name goes elsewhere and may load
  // meanwhile (its storage answer waits behind the first one's).
  const Json otherBuild{{"_id", "b2"}, {"appId", "app-1"}, {"index", 8}};
  ClientResponse other;
  std::thread alongside(
      [&] { other = post("/codemagic/artefacts/download", body("o", artefact, otherBuild)); });
  fake.releaseStorage();
  running.join();
  alongside.join();
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json(), (Json{{"ok", targetOf("app.ipa").string()}}));
  EXPECT_EQ(readFile(targetOf("app.ipa")), "ipa bytes");
  const fs::path otherTarget = artifactRoot() / "demo/codemagic/8_b2/app.ipa";
  EXPECT_EQ(other.json(), (Json{{"ok", otherTarget.string()}})) << other.body;
  EXPECT_EQ(fake.storageRequests().size(), 2u);

  // Once it has ended, the same target loads again (and replaces the file).
  EXPECT_EQ(post("/codemagic/artefacts/download", body("c", artefact)).json()["ok"],
            targetOf("app.ipa").string());
  EXPECT_EQ(fake.storageRequests().size(), 3u);
}

TEST_F(CodemagicArtefactTest, TargetsOutsideTheArtifactRootAreRefused) {
  const std::string url = fake.addArtefact("x", "evil");
  const Json good{{"name", "app.aab"}, {"url", url}};
  struct Case {
    std::string label;
    Json build;
    Json artefact;
  };
  const std::vector<Case> cases{
      {"build id ..", Json{{"_id", ".."}, {"appId", "app-1"}}, good},
      {"build id .", Json{{"_id", "."}, {"appId", "app-1"}}, good},
      {"build id with /", Json{{"_id", "../../../escape"}, {"appId", "app-1"}}, good},
      {"build id with \\", Json{{"_id", "a\\b"}, {"appId", "app-1"}}, good},
      {"build id with NUL", Json{{"_id", std::string("a\0b", 3)}, {"appId", "app-1"}}, good},
      {"empty build id", Json{{"appId", "app-1"}}, good},
      {"name ..", Json{{"_id", "b1"}}, Json{{"name", "../.."}, {"url", url}}},
      {"name .", Json{{"_id", "b1"}}, Json{{"name", "."}, {"url", url}}},
      {"name with /", Json{{"_id", "b1"}}, Json{{"name", "../../x.aab"}, {"url", url}}},
      {"name with NUL", Json{{"_id", "b1"}},
       Json{{"name", std::string("a\0.aab", 6)}, {"url", url}}},
      {"name with \\", Json{{"_id", "b1"}}, Json{{"name", "..\\..\\x"}, {"url", url}}},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.label);
    for (const std::string route :
         {"/codemagic/artefacts/target", "/codemagic/artefacts/download"}) {
      const ClientResponse refused = post(route, body("r", item.artefact, item.build));
      EXPECT_EQ(refused.status, 400) << route << " " << refused.body;
      EXPECT_EQ(refused.json().value("code", ""), "bad_request");
      EXPECT_TRUE(refused.json()["error"].is_string());
    }
  }

  // A folder on the way that leads out of the root is refused as well.
  const TempDir outside;
  fs::create_directories(artifactRoot() / "demo");
  fs::create_directory_symlink(outside.path(), artifactRoot() / "demo/codemagic");
  EXPECT_EQ(post("/codemagic/artefacts/download", body("r", good)).status, 400);
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_TRUE(fake.storageRequests().empty());
}

TEST_F(CodemagicArtefactTest, ALinkAtTheTargetIsReplacedNotWrittenThrough) {
  const TempDir outside;
  const fs::path victim = outside.write("victim.txt", "keep me");
  fs::create_directories(targetOf("").parent_path());
  fs::create_symlink(victim, targetOf("app.aab"));
  const Json artefact{{"name", "app.aab"}, {"url", fake.addArtefact("app.aab", "new bytes")}};

  const ClientResponse target = post("/codemagic/artefacts/target", body("t", artefact));
  EXPECT_EQ(target.json(), (Json{{"path", targetOf("app.aab").string()}, {"exists", true}}));
  const ClientResponse downloaded = post("/codemagic/artefacts/download", body("d", artefact));
  ASSERT_EQ(downloaded.status, 200) << downloaded.body;
  EXPECT_EQ(readFile(victim), "keep me");
  EXPECT_FALSE(fs::is_symlink(targetOf("app.aab")));
  EXPECT_EQ(readFile(targetOf("app.aab")), "new bytes");
}

// --- codemagic.yaml findings and fixes -------------------------------------

TEST_F(CodemagicRoutesTest, FindingsCarryTheirLinesAndTheirFixesKeepCrlfAndMode) {
  start(codemagicOptions());
  Project project = addProject("demo");
  project.flutterVersion = "3.22.0";
  storeProject(project);
  const std::string text =
      "workflows:\r\n  a:\r\n    environment:\r\n      flutter: '3.19.0'\r\n    scripts:\r\n"
      "      - flutter packages get\r\n      - echo $FCI_BUILD_DIR\r\n";
  const fs::path file = fs::path(project.path) / "codemagic.yaml";
  writeFile(file, text);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);

  Json report = get("/codemagic/projects/demo/yaml").json()["report"];
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["path"], file.string());
  Json findings = report["findings"];
  ASSERT_EQ(findings.size(), 3u) << findings.dump(1);
  EXPECT_EQ(findings[0]["path"], "workflows.a.environment.flutter");
  EXPECT_EQ(findings[0]["line"], 4);
  EXPECT_EQ(findings[1]["line"], 6);
  EXPECT_EQ(findings[2]["line"], 7);
  Json fixes = Json::array();
  for (Json finding : findings) {
    for (const Json& fix : finding["fixes"]) fixes.push_back(fix);
  }
  ASSERT_EQ(fixes.size(), 3u);
  EXPECT_EQ(fixes[0]["before"], "      flutter: '3.19.0'");

  const ClientResponse fixed = post("/codemagic/projects/demo/yaml/fixes", Json{{"fixes", fixes}});
  ASSERT_EQ(fixed.status, 200) << fixed.body;
  EXPECT_EQ(fixed.json(),
            (Json{{"ok", true},
                  {"message",
                   "3 Zeile(n) in codemagic.yaml geändert. Codemagic liest die Datei aus dem "
                   "Repository – erst nach Commit und Push wirkt die Änderung."}}));
  expectInvalidated("codemagic/yaml/demo");
  const std::string expected =
      "workflows:\r\n  a:\r\n    environment:\r\n      flutter: 3.22.0\r\n    scripts:\r\n"
      "      - flutter pub get\r\n      - echo $CM_BUILD_DIR\r\n";
  EXPECT_EQ(readFile(file), expected);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_TRUE(get("/codemagic/projects/demo/yaml").json()["report"]["findings"].empty());

  // The same fixes again no longer fit: nothing is written, the key still goes out.
  EXPECT_EQ(
      post("/codemagic/projects/demo/yaml/fixes", Json{{"fixes", fixes}}).json(),
      (Json{{"ok", false}, {"message", "Zeile 4 wurde inzwischen geändert – bitte neu prüfen."}}));
  expectInvalidated("codemagic/yaml/demo");
  EXPECT_EQ(readFile(file), expected);
}

TEST_F(CodemagicRoutesTest, YamlRoutesForUnknownProjectsAndMissingFiles) {
  start(codemagicOptions());
  addProject("bare");
  EXPECT_EQ(get("/codemagic/projects/nope/yaml").json(), (Json{{"report", nullptr}}));
  EXPECT_EQ(get("/codemagic/projects/bare/yaml").json(), (Json{{"report", nullptr}}));
  EXPECT_EQ(errorOf(post("/codemagic/projects/nope/yaml/fixes", Json::object())),
            "404 not_found Projekt nope nicht gefunden.");
  expectInvalidated("codemagic/yaml/nope");
  EXPECT_EQ(errorOf(post("/codemagic/projects/bare/yaml/fixes", Json::object())),
            "404 not_found Keine codemagic.yaml gefunden.");
  expectInvalidated("codemagic/yaml/bare");
}

// --- auto-build plan, apply and commit --------------------------------------

// What PyYAML makes of a file, as JSON (Codemagic's own side reads it alike).
Json pyyaml(const fs::path& file) {
  const ShellOutcome outcome = runShell(
      systemPython() +
      " -c 'import json,sys,yaml; print(json.dumps(yaml.safe_load(open(sys.argv[1]))))' '" +
      file.string() + "'");
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  return Json::parse(outcome.output, nullptr, false);
}

class CodemagicAutoBuildTest : public CodemagicRoutesTest {
 protected:
  void SetUp() override {
    setUpGitRepos(env, repos);
    // The backend's home is the one git was set up with.
    start(codemagicOptions());
  }

  std::string originFile(const std::string& path) {
    return sh(repos.path(), "git --git-dir=origin.git show main:" + path);
  }
  std::string originSubject() {
    return sh(repos.path(), "git --git-dir=origin.git log -1 --format=%s main");
  }

  Project projectIn(const fs::path& folder) {
    Project project;
    project.id = "shop";
    project.name = "Shop";
    project.path = folder.string();
    project.codemagic = CodemagicLink{.appId = "app-1"};
    storeProject(project);
    return project;
  }

  TempDir repos;
};

TEST_F(CodemagicAutoBuildTest, ATriggerIsPlannedAppliedCommittedAndPushed) {
  const fs::path work = repos / "work";
  repos.write("work/codemagic.yaml",
              "workflows:\n  release:\n    name: Release\n    scripts:\n      - flutter build "
              "appbundle\n");
  sh(work, "git add codemagic.yaml && git commit -q -m yaml && git push -q");
  const Project project = projectIn(work);

  const ClientResponse planned =
      post("/codemagic/auto-build/plan", Json{{"project", project.toJson()}, {"branch", "main"}});
  ASSERT_EQ(planned.status, 200) << planned.body;
  Json plan = planned.json();
  EXPECT_EQ(plan["path"], (work / "codemagic.yaml").string());
  EXPECT_EQ(plan["workflowId"], "release");
  EXPECT_EQ(plan["fix"]["line"], 2);
  EXPECT_FALSE(plan.contains("create"));
  EXPECT_EQ(plan["alreadyTriggered"], false);

  const ClientResponse applied = post("/codemagic/auto-build/apply", Json{{"plan", plan}});
  ASSERT_EQ(applied.status, 204) << applied.body;
  expectInvalidated("codemagic/yaml");
  Json loaded = pyyaml(work / "codemagic.yaml");
  EXPECT_EQ(loaded["workflows"]["release"]["triggering"]["events"], Json::array({"push"}));
  EXPECT_EQ(loaded["workflows"]["release"]["triggering"]["branch_patterns"][0]["pattern"], "main");
  EXPECT_EQ(loaded["workflows"]["release"]["name"], "Release");

  // The plan made anew knows the trigger.
  Json again =
      post("/codemagic/auto-build/plan", Json{{"project", project.toJson()}, {"branch", "main"}})
          .json();
  EXPECT_EQ(again["alreadyTriggered"], true);
  EXPECT_FALSE(again.contains("fix"));

  const std::string message = "Codemagic: Auto-Build bei Push auf main";
  const ClientResponse committed =
      post("/codemagic/commit-yaml",
           Json{{"path", (work / "codemagic.yaml").string()}, {"message", message}});
  ASSERT_EQ(committed.status, 200) << committed.body;
  EXPECT_EQ(committed.json(), (Json{{"ok", true}, {"message", "Committet und gepusht."}}));
  EXPECT_EQ(originSubject(), message);
  EXPECT_EQ(originFile("codemagic.yaml") + "\n", readFile(work / "codemagic.yaml"));

  // The old plan once more would put a second trigger under the same line:
  // 409, nothing written.
  const std::string now = readFile(work / "codemagic.yaml");
  EXPECT_EQ(errorOf(post("/codemagic/auto-build/apply", Json{{"plan", plan}})),
            "409 conflict „release\" lässt sich so nicht mehr ergänzen – die codemagic.yaml hat "
            "sich geändert. Bitte neu prüfen.");
  EXPECT_EQ(readFile(work / "codemagic.yaml"), now);
}

TEST_F(CodemagicAutoBuildTest, AStarterFileGoesToTheRepositoryRootOnce) {
  const fs::path app = repos / "work/app";
  fs::create_directories(app / "android");
  const Project project = projectIn(app);

  Json plan =
      post("/codemagic/auto-build/plan", Json{{"project", project.toJson()}, {"branch", "main"}})
          .json();
  const fs::path file = repos / "work/codemagic.yaml";
  EXPECT_EQ(plan["path"], file.string());
  EXPECT_EQ(plan["workflowId"], "default-workflow");
  ASSERT_TRUE(plan["create"].is_string()) << plan.dump();

  ASSERT_EQ(post("/codemagic/auto-build/apply", Json{{"plan", plan}}).status, 204);
  expectInvalidated("codemagic/yaml");
  EXPECT_EQ(readFile(file), plan["create"].get<std::string>());
  Json loaded = pyyaml(file);
  Json workflow = loaded["workflows"]["default-workflow"];
  EXPECT_EQ(workflow["working_directory"], "app");
  EXPECT_EQ(workflow["triggering"]["events"], Json::array({"push"}));
  EXPECT_EQ(workflow["artifacts"], Json::array({"build/**/outputs/**/*.aab"}));

  // The same plan again: the file is there by now.
  const ClientResponse twice = post("/codemagic/auto-build/apply", Json{{"plan", plan}});
  EXPECT_EQ(errorOf(twice),
            "409 conflict " + file.string() + " gibt es inzwischen – bitte neu prüfen.");

  const ClientResponse committed = post(
      "/codemagic/commit-yaml", Json{{"path", file.string()}, {"message", "Codemagic: Start"}});
  EXPECT_EQ(committed.json(), (Json{{"ok", true}, {"message", "Committet und gepusht."}}));
  EXPECT_EQ(originSubject(), "Codemagic: Start");
  EXPECT_EQ(originFile("codemagic.yaml") + "\n", readFile(file));
}

TEST_F(CodemagicAutoBuildTest, PlansAndCommitsOfOtherFilesAreRefused) {
  const fs::path work = repos / "work";
  projectIn(work);
  const TempDir elsewhere;
  const fs::path readme = work / "README.md";
  const std::string readmeText = readFile(readme);

  struct Case {
    std::string label;
    Json plan;
  };
  const std::vector<Case> cases{
      {"a new file outside",
       Json{{"path", (elsewhere / "codemagic.yaml").string()}, {"create", "workflows: {}\n"}}},
      {"a new file of another name",
       Json{{"path", (work / "evil.sh").string()}, {"create", "#!/bin/sh\n"}}},
      {"a fix of another file",
       Json{{"path", readme.string()},
            {"fix", Json{{"line", 1}, {"before", "hello"}, {"after", "owned"}, {"label", ""}}}}},
      {"a way round", Json{{"path", (work / "app/../../work/README.md").string()},
                           {"fix", Json{{"line", 1}, {"before", "hello"}, {"after", "owned"}}}}},
      {"a relative path", Json{{"path", "codemagic.yaml"}, {"create", "workflows: {}\n"}}},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.label);
    const ClientResponse refused = post("/codemagic/auto-build/apply", Json{{"plan", item.plan}});
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(refused.json().value("code", ""), "bad_request");
  }
  EXPECT_FALSE(fs::exists(elsewhere / "codemagic.yaml"));
  EXPECT_FALSE(fs::exists(work / "evil.sh"));
  EXPECT_EQ(readFile(readme), readmeText);

  // A link named codemagic.yaml that leads elsewhere is no project's file.
  fs::create_symlink(readme, work / "codemagic.yaml");
  EXPECT_EQ(
      post("/codemagic/auto-build/apply",
           Json{{"plan", Json{{"path", (work / "codemagic.yaml").string()},
                              {"fix", Json{{"line", 1}, {"before", "hello"}, {"after", "x"}}}}}})
          .status,
      400);
  EXPECT_EQ(readFile(readme), readmeText);
  fs::remove(work / "codemagic.yaml");

  // Committing is held to the same rule: nothing reaches origin.
  writeFile(readme, "changed\n");
  const std::string subject = originSubject();
  for (const fs::path& path : {readme, elsewhere / "codemagic.yaml"}) {
    SCOPED_TRACE(path.string());
    const ClientResponse refused =
        post("/codemagic/commit-yaml", Json{{"path", path.string()}, {"message", "owned"}});
    EXPECT_EQ(refused.status, 400) << refused.body;
  }
  EXPECT_EQ(originSubject(), subject);
  EXPECT_EQ(sh(work, "git log -1 --format=%s"), subject);

  // A fix for the root's codemagic.yaml, which is not there: the file-system
  // error is the apply's 500.
  const ClientResponse missing =
      post("/codemagic/auto-build/apply",
           Json{{"plan", Json{{"path", (work / "codemagic.yaml").string()},
                              {"workflowId", "release"},
                              {"fix", Json{{"line", 1}, {"before", "a"}, {"after", "b"}}}}}});
  EXPECT_EQ(missing.status, 500) << missing.body;
  EXPECT_EQ(missing.json().value("code", ""), "io");
  EXPECT_FALSE(fs::exists(work / "codemagic.yaml"));

  // An empty plan writes nothing and needs no target.
  EXPECT_EQ(post("/codemagic/auto-build/apply", Json::object()).status, 204);
  EXPECT_EQ(sh(work, "git status --porcelain --untracked-files=all"), "M README.md");
}

// --- GitHub webhook ------------------------------------------------------------

TEST_F(CodemagicRoutesTest, TheWebhookIsCreatedOnceAndFoundTheSecondTime) {
  start(codemagicOptions());
  EXPECT_EQ(get("/codemagic/github/available").json(), (Json{{"available", false}}));
  writeFile(tools.binDir() / "gh.logged-in", "yes");
  EXPECT_EQ(get("/codemagic/github/available").json(), (Json{{"available", true}}));

  ServiceOrigins origins;
  origins.codemagicApi = fake.baseUrl();
  const std::string url = codemagicWebhookUrl("app-1", origins);
  writeFile(tools.binDir() / "hooks/acme_shop.app", "");
  const Json body{{"owner", "acme"}, {"name", "shop.app"}, {"url", url}};
  EXPECT_EQ(post("/codemagic/github/webhook", body).json(),
            (Json{{"ok", true}, {"created", true}, {"message", "Webhook in GitHub angelegt."}}));
  EXPECT_EQ(
      post("/codemagic/github/webhook", body).json(),
      (Json{{"ok", true}, {"created", false}, {"message", "Webhook ist bereits eingerichtet."}}));
  EXPECT_EQ(readFile(tools.binDir() / "hooks/acme_shop.app"), url + "\n");
}

TEST_F(CodemagicRoutesTest, WebhookInputThatWouldSteerGhIsRefusedBeforeAnyCommand) {
  start(codemagicOptions());
  writeFile(tools.binDir() / "gh.logged-in", "yes");
  ServiceOrigins origins;
  origins.codemagicApi = fake.baseUrl();
  const std::string url = codemagicWebhookUrl("app-1", origins);
  struct Case {
    std::string owner;
    std::string name;
    std::string url;
  };
  const std::vector<Case> cases{
      {"acme/evil", "shop", url},
      {"", "shop", url},
      {std::string(40, 'a'), "shop", url},
      {"acme", "..", url},
      {"acme", ".", url},
      {"acme", "shop/hooks/1", url},
      {"acme", "shop;rm", url},
      {"acme", std::string(101, 'n'), url},
      {"acme", "shop", "https://evil.example/hooks/app-1"},
      {"acme", "shop", codemagicWebhookUrl("app-1")},
      {"acme", "shop", url + "/../x"},
      {"acme", "shop", url + "?next=https://evil.example"},
      {"acme", "shop", codemagicWebhookUrl("", origins)},
  };
  const size_t callsBefore = tools.calls("gh").size();
  for (const Case& item : cases) {
    SCOPED_TRACE(item.owner + " " + item.name + " " + item.url);
    const ClientResponse refused =
        post("/codemagic/github/webhook",
             Json{{"owner", item.owner}, {"name", item.name}, {"url", item.url}});
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(refused.json().value("code", ""), "bad_request");
  }
  EXPECT_EQ(tools.calls("gh").size(), callsBefore);
}

// --- creating an app with an SSH key -----------------------------------------

constexpr std::string_view kKey =
    "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n"
    "-----END OPENSSH PRIVATE KEY-----\n";

TEST_F(CodemagicRoutesTest, AnSshKeyFromARemoteSessionMustLieUnderTheUsersSshFolder) {
  startWithToken();
  const Project project = linkedProject();
  const fs::path outsideKey = fixture.home.write("keys/deploy", kKey);
  fixture.home.write(".ssh/id_deploy", kKey);
  const auto body = [&](const fs::path& key) {
    return Json{{"project", project.toJson()},
                {"repositoryUrl", "git@github.com:acme/demo.git"},
                {"sshKeyPath", key.string()}};
  };

  // From another machine only the user's own SSH folder may hand a key over.
  Json refused = dispatchRemote("/codemagic/apps", body(outsideKey));
  EXPECT_EQ(refused["error"]["kind"], "invalid") << refused.dump();
  EXPECT_TRUE(fake.requests().empty());
  Json accepted = dispatchRemote("/codemagic/apps", body("~/.ssh/id_deploy"));
  ASSERT_TRUE(accepted.contains("ok")) << accepted.dump();
  EXPECT_EQ(fake.lastBody("POST", "/apps/new")["sshKey"]["data"].is_string(), true);

  // On this machine the key may lie anywhere readable.
  const ClientResponse local = post("/codemagic/apps", body(outsideKey));
  ASSERT_EQ(local.status, 200);
  EXPECT_TRUE(local.json().contains("ok")) << local.body;
  EXPECT_EQ(local.json()["ok"]["repositoryUrl"], "git@github.com:acme/demo.git");

  // Neither may hand over a large file, a folder or something that is no key.
  fixture.home.write(".ssh/huge", std::string(kKey) + std::string(70 * 1024, 'x'));
  fixture.home.write(".ssh/id_deploy.pub", "ssh-ed25519 AAAA test\n");
  const size_t requestsBefore = fake.requests().size();
  for (const std::string path : {"~/.ssh/huge", "~/.ssh", "~/.ssh/id_deploy.pub", "~/.ssh/none"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(post("/codemagic/apps", body(path)).json()["error"]["kind"], "invalid");
    EXPECT_EQ(dispatchRemote("/codemagic/apps", body(path))["error"]["kind"], "invalid");
  }
  EXPECT_EQ(fake.requests().size(), requestsBefore);
}

}  // namespace
}  // namespace anvilo::test
