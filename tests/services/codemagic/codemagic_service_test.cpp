#include "services/codemagic/codemagic_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <boost/asio/thread_pool.hpp>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/async.h"
#include "support/environment.h"
#include "support/fake_http_server.h"
#include "support/git_repos.h"
#include "support/shell_run.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace fs = std::filesystem;
using test::FakeHttpReply;
using test::FakeHttpRequest;
using test::FakeHttpServer;
using test::TempDir;

constexpr const char* kToken = "service-token-456";

// A fake Codemagic answering by path (without query); 404 for anything else.
class FakeService {
 public:
  using Reply = std::function<FakeHttpReply(const FakeHttpRequest&)>;

  FakeService()
      : server_([this](const FakeHttpRequest& request) {
          std::lock_guard lock(mutex_);
          const std::string path = request.target.substr(0, request.target.find('?'));
          if (auto found = replies_.find(path); found != replies_.end()) {
            return found->second(request);
          }
          return FakeHttpReply::answer(404, R"({"error":"no such path"})");
        }) {}

  void on(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
  }
  void json(const std::string& path, int status, const Json& body) {
    const std::string text = body.dump();
    on(path, [status, text](const FakeHttpRequest&) {
      return FakeHttpReply::answer(status, text, {"Content-Type: application/json"});
    });
  }
  std::string url(std::string_view path) const { return server_.url(path); }
  std::vector<FakeHttpRequest> requests() const { return server_.requests(); }

 private:
  std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  FakeHttpServer server_;
};

template <typename Make>
auto run(Make&& make) {
  using Value = typename decltype(make())::value_type;
  std::optional<Value> out;
  test::runAsync([&](auto) -> boost::asio::awaitable<void> {
    auto pending = make();
    out.emplace(co_await std::move(pending));
  });
  return std::move(*out);
}

template <typename Make>
void runVoid(Make&& make) {
  test::runAsync([&](auto) -> boost::asio::awaitable<void> {
    auto pending = make();
    co_await std::move(pending);
  });
}

// Read back by an independent parser, so that what we write is YAML to
// others, too.
void expectPyYamlReads(const fs::path& file) {
  const test::ShellOutcome outcome = test::runShell(
      test::systemPython() + " -c 'import yaml,sys; yaml.safe_load(open(sys.argv[1]))' '" +
      file.string() + "'");
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

CodemagicBuildAction step(std::string name, std::optional<std::string> id = std::nullopt,
                          std::optional<std::string> logUrl = std::nullopt,
                          std::optional<std::string> status = std::nullopt) {
  CodemagicBuildAction action;
  action.name = std::move(name);
  action.id = std::move(id);
  action.logUrl = std::move(logUrl);
  action.status = std::move(status);
  return action;
}

class CodemagicServiceTest : public ::testing::Test {
 protected:
  CodemagicServiceTest() { test::setUpGitRepos(env, repos); }
  ~CodemagicServiceTest() override { pool.join(); }

  CodemagicService service(std::optional<std::string> token = std::string(kToken)) {
    return CodemagicService(
        CodemagicTokenStore(SecurityCliKeychain(repos / "no-security"), [token] { return token; }),
        CodemagicYamlService(), GitService(ShellMode::direct), pool.get_executor(),
        CodemagicServiceOptions{.baseUrl = fake.url(""), .domain = "127.0.0.1"});
  }

  Project project(const fs::path& folder, bool linked = true) const {
    Project p;
    p.id = "shop";
    p.name = "Shop";
    p.path = folder.string();
    if (linked) p.codemagic = CodemagicLink{.appId = "app1"};
    return p;
  }
  Project work(bool linked = true) const { return project(repos / "work", linked); }

  fs::path home() const { return repos / "home"; }

  test::ScopedEnv env;
  TempDir repos;
  FakeService fake;
  boost::asio::thread_pool pool{1};
};

constexpr const char* kHealthyYaml =
    "workflows:\n"
    "  release:\n"
    "    name: Release\n"
    "    scripts:\n"
    "      - flutter build ios\n"
    "  nightly:\n"
    "    name: Nightly\n"
    "    scripts:\n"
    "      - flutter build apk\n";

// ---- link and token ----

TEST_F(CodemagicServiceTest, StartBuildReportsTheMissingLinkBeforeTheMissingToken) {
  auto svc = service(std::nullopt);
  auto unlinked = run([&] { return svc.startBuild(work(false), "main", {}, {}, "release"); });
  ASSERT_TRUE(unlinked.isErr());
  EXPECT_EQ(unlinked.error().kind, CodemagicErrorKind::invalid);
  EXPECT_EQ(unlinked.error().message,
            "„Shop\" ist mit keiner Codemagic-App verknüpft (Projekt bearbeiten → Codemagic).");

  auto noToken = run([&] { return svc.startBuild(work(), "main", {}, {}, "release"); });
  ASSERT_TRUE(noToken.isErr());
  EXPECT_EQ(noToken.error().kind, CodemagicErrorKind::noToken);
  EXPECT_EQ(noToken.error().message,
            "Kein Codemagic-API-Token hinterlegt. In Codemagic unter Account settings → API "
            "token kopieren und in den Einstellungen der Anvilo eintragen – oder als CM_API_TOKEN "
            "setzen.");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(CodemagicServiceTest, StartBuildWithAnEmptyBranchSendsOnlyTheTag) {
  fake.json("/builds", 200, Json{{"buildId", "b42"}});
  auto svc = service();
  auto started = run([&] {
    return svc.startBuild(work(), std::string(""), std::string("v1.2"), StringMap{{"A", "1"}},
                          "release");
  });
  ASSERT_TRUE(started.isOk()) << started.error().message;
  EXPECT_EQ(started.value(), "b42");
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("x-auth-token"), kToken);
  const Json body = Json::parse(requests[0].body);
  EXPECT_FALSE(body.contains("branch"));
  EXPECT_EQ(body["tag"], "v1.2");
  EXPECT_EQ(body["appId"], "app1");
  EXPECT_EQ(body["workflowId"], "release");
}

TEST_F(CodemagicServiceTest, ForwardsAppsBuildsAndCancelWithTheLinkedAppId) {
  fake.json("/apps", 200, Json{{"applications", Json::array({Json{{"_id", "app1"}}})}});
  fake.json("/apps/app1", 200, Json{{"application", Json{{"_id", "app1"}, {"appName", "Shop"}}}});
  fake.json("/builds", 200,
            Json{{"builds", Json::array({Json{{"_id", "b1"}, {"branch", "main"}},
                                         Json{{"_id", "b2"}, {"branch", "dev"}}})}});
  fake.json("/builds/b1/cancel", 200, Json::object());
  auto svc = service();
  auto apps = run([&] { return svc.listApps(); });
  ASSERT_TRUE(apps.isOk()) << apps.error().message;
  EXPECT_EQ(apps.value().size(), 1u);
  auto app = run([&] { return svc.app(work()); });
  ASSERT_TRUE(app.isOk()) << app.error().message;
  EXPECT_EQ(app.value().appName, "Shop");
  auto builds = run([&] { return svc.recentBuilds(work(), 10, std::string("main"), {}); });
  ASSERT_TRUE(builds.isOk()) << builds.error().message;
  ASSERT_EQ(builds.value().size(), 1u);
  EXPECT_EQ(builds.value()[0].id, "b1");
  auto cancelled = run([&] { return svc.cancel("b1"); });
  EXPECT_TRUE(cancelled.isOk()) << cancelled.error().message;
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2].target, "/builds?appId=app1");
  EXPECT_EQ(requests[3].method, "POST");
}

// ---- suggestions ----

TEST_F(CodemagicServiceTest, SuggestsTheAppOfTheSameRepositoryForAnSshShortRemote) {
  test::sh(repos / "work", "git remote set-url origin git@github.com:Acme/Shop-App.git");
  std::vector<CodemagicApp> apps{
      {.id = "x", .appName = "Other", .repositoryUrl = "https://github.com/acme/other"},
      {.id = "y", .appName = "Shop", .repositoryUrl = "https://github.com/acme/shop-app.git"},
      {.id = "z", .appName = "Mirror", .repositoryUrl = "HTTPS://user@GitHub.com/Acme/Shop-App/"},
  };
  auto svc = service();
  auto suggested = run([&] { return svc.suggestApps(work(), apps); });
  ASSERT_EQ(suggested.size(), 2u);
  EXPECT_EQ(suggested[0].id, "y");
  EXPECT_EQ(suggested[1].id, "z");
}

TEST_F(CodemagicServiceTest, WithoutARepositoryMatchSuggestsByNameInTheListsOrder) {
  // No app has this repository; names count: the folder, the project and the
  // repository's last part, each in any case.
  test::sh(repos / "work", "git remote set-url origin https://github.com/acme/kasse.git");
  std::vector<CodemagicApp> apps{
      {.id = "1", .appName = "WORK", .repositoryUrl = "https://github.com/acme/elsewhere"},
      {.id = "2", .appName = "unrelated"},
      {.id = "3", .appName = "Kasse"},
      {.id = "4", .appName = "shop"},
  };
  auto svc = service();
  auto suggested = run([&] { return svc.suggestApps(work(), apps); });
  ASSERT_EQ(suggested.size(), 3u);
  EXPECT_EQ(suggested[0].id, "1");
  EXPECT_EQ(suggested[1].id, "3");
  EXPECT_EQ(suggested[2].id, "4");

  // Outside any repository only the project's and its folder's names count.
  repos.write("plain/x", "");
  auto plain = run([&] { return svc.suggestApps(project(repos / "plain"), apps); });
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].id, "4");
}

// ---- creating an app ----

TEST_F(CodemagicServiceTest, CreateAppWithoutOriginNamesTheMissingRemote) {
  repos.write("plain/x", "");
  auto svc = service();
  auto created =
      run([&] { return svc.createApp(project(repos / "plain"), {}, {}, {}, {}, false); });
  ASSERT_TRUE(created.isErr());
  EXPECT_EQ(created.error().message,
            "„Shop\" hat kein Remote „origin\" – Codemagic braucht ein Repository, das es klonen "
            "kann.");
}

TEST_F(CodemagicServiceTest, CreateAppSendsTheOriginAndTheKeyFromSsh) {
  fake.json("/apps/new", 200, Json{{"_id", "new1"}, {"appName", "Shop"}});
  const std::string key =
      "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n-----END OPENSSH PRIVATE KEY-----\n";
  repos.write("home/.ssh/id_ed25519", key);
  auto svc = service();
  auto created = run(
      [&] { return svc.createApp(work(), {}, std::string(" ~/.ssh/id_ed25519 "), {}, {}, true); });
  ASSERT_TRUE(created.isOk()) << created.error().message;
  EXPECT_EQ(created.value().id, "new1");
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  const Json body = Json::parse(requests[0].body);
  EXPECT_EQ(body["repositoryUrl"], "../origin.git");
  EXPECT_TRUE(body["sshKey"].contains("data"));
}

// The key file of a request: a small regular private key; from another
// machine only one under ~/.ssh.
TEST_F(CodemagicServiceTest, CreateAppRefusesKeyFilesThatAreNoSmallPrivateKeyWhereAllowed) {
  const std::string key = "-----BEGIN RSA PRIVATE KEY-----\nxyz\n-----END RSA PRIVATE KEY-----\n";
  repos.write("home/.ssh/id_rsa", key);
  repos.write("home/.ssh/id_rsa.pub", "ssh-rsa AAAA test\n");
  repos.write("home/.ssh/huge", key + std::string(64 * 1024, 'x'));
  repos.write("elsewhere/deploy_key", key);
  fs::create_symlink(repos / "elsewhere/deploy_key", home() / ".ssh/linked");
  ASSERT_EQ(::mkfifo((home() / ".ssh/fifo").c_str(), 0600), 0);
  fs::create_directories(home() / ".ssh/folder");

  struct Case {
    std::string path;
    bool remote;
    std::string expected;  // empty: accepted
  };
  const std::string outside = (repos / "elsewhere/deploy_key").string();
  const std::vector<Case> cases{
      {"~/.ssh/id_rsa", true, ""},
      {outside, false, ""},
      {outside, true,
       "Aus der Ferne lassen sich nur SSH-Schlüssel unter ~/.ssh verwenden: " + outside},
      {"~/.ssh/linked", true,
       "Aus der Ferne lassen sich nur SSH-Schlüssel unter ~/.ssh verwenden: ~/.ssh/linked"},
      {"~/.ssh/../../elsewhere/deploy_key", true,
       "Aus der Ferne lassen sich nur SSH-Schlüssel unter ~/.ssh verwenden: "
       "~/.ssh/../../elsewhere/deploy_key"},
      {"~/.ssh/id_rsa.pub", false,
       "Die Datei ist kein privater SSH-Schlüssel (der öffentliche endet auf .pub)."},
      {"~/.ssh/huge", false, "SSH-Schlüssel nicht lesbar: ~/.ssh/huge (größer als 64 KiB)"},
      {"~/.ssh/fifo", false, "SSH-Schlüssel nicht lesbar: ~/.ssh/fifo (keine reguläre Datei)"},
      {"~/.ssh/folder", true, "SSH-Schlüssel nicht lesbar: ~/.ssh/folder (keine reguläre Datei)"},
      {"~/.ssh/missing", false,
       "SSH-Schlüssel nicht lesbar: ~/.ssh/missing (No such file or directory)"},
  };
  fake.json("/apps/new", 200, Json{{"_id", "new1"}});
  auto svc = service();
  for (const Case& c : cases) {
    auto created = run([&] { return svc.createApp(work(), {}, c.path, {}, {}, c.remote); });
    if (c.expected.empty()) {
      EXPECT_TRUE(created.isOk()) << c.path << ": " << created.error().message;
    } else {
      ASSERT_TRUE(created.isErr()) << c.path;
      EXPECT_EQ(created.error().kind, CodemagicErrorKind::invalid) << c.path;
      EXPECT_EQ(created.error().message, c.expected) << c.path;
    }
  }
  EXPECT_EQ(fake.requests().size(), 2u);
}

// ---- branches and the start check ----

TEST_F(CodemagicServiceTest, DefaultBranchIsTheProjectsElseTheCheckedOutOneNeverDetached) {
  auto svc = service();
  Project p = work();
  EXPECT_EQ(run([&] { return svc.defaultBranch(p); }), "main");
  p.gitBranch = "release";
  EXPECT_EQ(run([&] { return svc.defaultBranch(p); }), "release");
  p.gitBranch.reset();
  test::sh(repos / "work", "git checkout -q --detach");
  EXPECT_FALSE(run([&] { return svc.defaultBranch(p); }));
}

TEST_F(CodemagicServiceTest, CheckStartBlocksUnlinkedProjectsAndWrongRefs) {
  auto svc = service();
  EXPECT_EQ(run([&] { return svc.checkStart(work(false), "main", {}, "release"); }).blocker,
            "Projekt ist nicht mit Codemagic verknüpft.");
  EXPECT_EQ(run([&] { return svc.checkStart(work(), "", "", "release"); }).blocker,
            "Entweder einen Branch oder einen Tag angeben.");
  EXPECT_EQ(run([&] { return svc.checkStart(work(), "main", "v1", "release"); }).blocker,
            "Entweder einen Branch oder einen Tag angeben.");
}

TEST_F(CodemagicServiceTest, CheckStartWithAMissingWorkflowBlocksWithoutWarnings) {
  repos.write("work/codemagic.yaml", kHealthyYaml);
  repos.write("work/extra", "");
  test::sh(repos / "work", "git checkout -q -b local-only");
  auto svc = service();
  StartBuildCheck check = run([&] { return svc.checkStart(work(), "local-only", {}, "beta"); });
  EXPECT_EQ(check.blocker,
            "Workflow „beta\" steht nicht in der codemagic.yaml. Vorhanden: release, nightly.");
  EXPECT_TRUE(check.warnings.empty());
}

TEST_F(CodemagicServiceTest, CheckStartWarnsOfUnpushedBranchesAndAChangedYaml) {
  repos.write("work/codemagic.yaml", kHealthyYaml);
  test::sh(repos / "work", "git add codemagic.yaml && git commit -q -m yaml && git push -q");
  auto svc = service();
  EXPECT_EQ(run([&] { return svc.checkStart(work(), "main", {}, "release"); }), StartBuildCheck{});

  test::sh(repos / "work",
           "git commit -q --allow-empty -m one && git commit -q --allow-empty -m two");
  repos.write("work/codemagic.yaml", std::string(kHealthyYaml) + "# changed\n");
  StartBuildCheck ahead = run([&] { return svc.checkStart(work(), "main", {}, "release"); });
  EXPECT_FALSE(ahead.blocker);
  EXPECT_EQ(ahead.warnings,
            (std::vector<std::string>{
                "„main\" hat 2 lokale Commit(s), die noch nicht gepusht sind. Codemagic baut den "
                "Stand auf origin.",
                "Die codemagic.yaml hat lokale Änderungen. Codemagic liest die Datei aus dem "
                "Repository – erst committen und pushen."}));

  test::sh(repos / "work", "git checkout -q -b feature");
  StartBuildCheck local = run([&] { return svc.checkStart(work(), "feature", {}, "release"); });
  ASSERT_FALSE(local.warnings.empty());
  EXPECT_EQ(local.warnings[0],
            "„feature\" gibt es lokal, aber nicht auf origin (Stand des letzten Fetch). Codemagic "
            "baut nur, was gepusht ist.");

  // A branch that exists nowhere, and a tag, tell nothing of git.
  StartBuildCheck unknown = run([&] { return svc.checkStart(work(), "nowhere", {}, "release"); });
  EXPECT_EQ(unknown.warnings.size(), 1u);  // only the changed yaml
  EXPECT_EQ(run([&] { return svc.checkStart(work(), {}, "v1", "release"); }), StartBuildCheck{});
}

TEST_F(CodemagicServiceTest, CheckStartWithATagOnlyNeverRunsGit) {
  // A git that records every call: with a tag nothing may call it, not even
  // the change test of the yaml.
  const fs::path calls = repos / "git-calls";
  const fs::path fakeGit =
      repos.write("bin/git", "#!/bin/sh\necho \"$@\" >> '" + calls.string() + "'\nexit 0\n");
  fs::permissions(fakeGit, fs::perms::owner_all);
  repos.write("work/codemagic.yaml", std::string(kHealthyYaml) + "# changed\n");
  CodemagicService svc(
      CodemagicTokenStore(SecurityCliKeychain(repos / "no-security"), [] { return kToken; }),
      CodemagicYamlService(), GitService(ShellMode::direct, {}, fakeGit.string()),
      pool.get_executor(), CodemagicServiceOptions{.baseUrl = fake.url("")});
  EXPECT_EQ(run([&] { return svc.checkStart(work(), {}, "v1", "release"); }), StartBuildCheck{});
  EXPECT_FALSE(fs::exists(calls));
  run([&] { return svc.checkStart(work(), "main", {}, "release"); });
  EXPECT_TRUE(fs::exists(calls));
}

TEST_F(CodemagicServiceTest, CheckStartWithoutYamlOrWithBrokenYamlOnlyWarns) {
  auto svc = service();
  StartBuildCheck none = run([&] { return svc.checkStart(work(), {}, "v1", "release"); });
  EXPECT_FALSE(none.blocker);
  EXPECT_EQ(none.warnings, std::vector<std::string>{"Keine codemagic.yaml gefunden – ob "
                                                    "„release\" existiert, lässt sich lokal "
                                                    "nicht prüfen."});
  repos.write("work/codemagic.yaml", "workflows: [\n");
  StartBuildCheck broken = run([&] { return svc.checkStart(work(), {}, "v1", "beta"); });
  EXPECT_FALSE(broken.blocker);
  ASSERT_EQ(broken.warnings.size(), 1u);
  EXPECT_TRUE(
      broken.warnings[0].starts_with("Die lokale codemagic.yaml hat Fehler (1). Liegt "
                                     "derselbe Stand im Remote, scheitert der Build "
                                     "gleich zu Beginn."))
      << broken.warnings[0];
}

// ---- logs ----

TEST_F(CodemagicServiceTest, StepLogPrefersIdThenEqualNameThenContainedName) {
  fake.on("/log/id", [](const FakeHttpRequest&) { return FakeHttpReply::answer(200, "by id"); });
  fake.on("/log/name",
          [](const FakeHttpRequest&) { return FakeHttpReply::answer(200, "by name"); });
  fake.on("/log/part",
          [](const FakeHttpRequest&) { return FakeHttpReply::answer(200, "a\nb\nc"); });
  CodemagicBuild build;
  build.buildActions = {step("Flutter build", {}, fake.url("/log/part")),
                        step("Build", {}, fake.url("/log/name")), step("Publish")};
  build.buildActions[2].subactions = {step("Upload", std::string("build"), fake.url("/log/id"))};
  auto svc = service();
  EXPECT_EQ(run([&] { return svc.stepLog(build, "build", 10); }).value(), "by id");
  build.buildActions[2].subactions.clear();
  EXPECT_EQ(run([&] { return svc.stepLog(build, "build", 10); }).value(), "by name");
  EXPECT_EQ(run([&] { return svc.stepLog(build, "FLUTTER", 2); }).value(),
            "… (1 Zeilen ausgelassen)\nb\nc");

  auto missing = run([&] { return svc.stepLog(build, "deploy", 10); });
  ASSERT_TRUE(missing.isErr());
  EXPECT_EQ(missing.error().kind, CodemagicErrorKind::notFound);
  EXPECT_EQ(missing.error().message,
            "Schritt „deploy\" nicht gefunden. Vorhanden: Flutter build, Build, Publish");
  auto noLog = run([&] { return svc.stepLog(build, "publish", 10); });
  ASSERT_TRUE(noLog.isErr());
  EXPECT_EQ(noLog.error().message, "„Publish\" hat kein Log.");
}

TEST(CodemagicServiceTail, KeepsTheLastLinesAndCountsTheRest) {
  std::string text;
  for (int i = 1; i <= 1000; ++i) text += (i > 1 ? "\n" : "") + std::to_string(i);
  const std::string cut = CodemagicService::tail(text, 300);
  EXPECT_TRUE(cut.starts_with("… (700 Zeilen ausgelassen)\n701\n")) << cut.substr(0, 40);
  EXPECT_TRUE(cut.ends_with("\n1000"));
  EXPECT_EQ(std::count(cut.begin(), cut.end(), '\n'), 300);
  EXPECT_EQ(CodemagicService::tail("a\nb\n", 2), "a\nb\n");
  EXPECT_EQ(CodemagicService::tail("a\nb\nc\n", 1), "… (2 Zeilen ausgelassen)\nc");
}

TEST_F(CodemagicServiceTest, FailureLogWithoutFailedStepsNeedsNoToken) {
  CodemagicBuild build;
  build.message = "Repository not reachable";
  build.buildActions = {step("Clone", {}, {}, std::string("failed"))};
  auto svc = service(std::nullopt);
  EXPECT_EQ(run([&] { return svc.failureLog(build); }).value(),
            "Codemagic meldet: Repository not reachable");
  build.message.reset();
  EXPECT_EQ(run([&] { return svc.failureLog(build); }).value(),
            "Kein gescheiterter Schritt mit Log gefunden.");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(CodemagicServiceTest, FailureLogJoinsTheFailedStepsAndSurvivesOneFailedFetch) {
  fake.on("/log/build",
          [](const FakeHttpRequest&) { return FakeHttpReply::answer(200, "l1\nl2\nl3\n"); });
  CodemagicBuild build;
  build.message = "Build failed";
  build.buildActions = {step("Setup", {}, fake.url("/log/setup"), std::string("success")),
                        step("Build", {}, fake.url("/log/build"), std::string("failed")),
                        step("Tests", {}, fake.url("/log/gone"), std::string("timeout"))};
  auto svc = service();
  auto log = run([&] { return svc.failureLog(build, 2); });
  ASSERT_TRUE(log.isOk()) << log.error().message;
  EXPECT_EQ(log.value(),
            "Codemagic meldet: Build failed\n\n"
            "=== Build (failed) ===\n… (1 Zeilen ausgelassen)\nl2\nl3\n\n"
            "=== Tests (timeout) ===\nLog nicht abrufbar: Nicht gefunden (404): no such path");
}

// ---- artefacts ----

TEST(CodemagicServiceArtefact, TargetIsNamedByProjectBuildAndArtefact) {
  Project project;
  project.id = "Mein Shop";
  CodemagicBuild build;
  build.id = "b77";
  CodemagicArtefact artefact;
  artefact.name = "out/app-release.aab";
  EXPECT_EQ(CodemagicService::artefactFile(artefact, "/data/artifacts", build, project),
            fs::path("/data/artifacts/mein-shop/codemagic/b77/app-release.aab"));
  build.index = 12;
  EXPECT_EQ(CodemagicService::artefactFile(artefact, "/data/artifacts", build, project),
            fs::path("/data/artifacts/mein-shop/codemagic/12_b77/app-release.aab"));
}

TEST(CodemagicServiceArtefact, CheckedTargetRefusesPartsThatLeaveTheirFolder) {
  TempDir dir;
  Project project;
  project.id = "shop";
  const std::string refusal =
      "Build-ID und Artefaktname dürfen weder leer noch „.\" oder „..\" sein und kein „/\", "
      "„\\\" oder Nullzeichen enthalten.";
  struct Case {
    std::string buildId;
    std::string name;
  };
  const std::vector<Case> bad{
      {"", "app.aab"},     {".", "app.aab"},
      {"..", "app.aab"},   {"a/b", "app.aab"},
      {"a\\b", "app.aab"}, {std::string("a\0b", 3), "app.aab"},
      {"b1", ""},          {"b1", "."},
      {"b1", ".."},        {"b1", "../../x.aab"},
      {"b1", "x\\..\\y"},  {"b1", std::string("x\0y", 3)},
  };
  for (const Case& c : bad) {
    CodemagicBuild build;
    build.id = c.buildId;
    CodemagicArtefact artefact;
    artefact.name = c.name;
    auto target = CodemagicService::checkedArtefactFile(artefact, dir.path(), build, project);
    ASSERT_TRUE(target.isErr()) << c.buildId << " / " << c.name;
    EXPECT_EQ(target.error().kind, CodemagicErrorKind::invalid);
    EXPECT_EQ(target.error().message, refusal);
  }

  CodemagicBuild build;
  build.id = "b1";
  build.index = 3;
  CodemagicArtefact artefact;
  artefact.name = "app.aab";
  auto good = CodemagicService::checkedArtefactFile(artefact, dir.path(), build, project);
  ASSERT_TRUE(good.isOk()) << good.error().message;
  EXPECT_EQ(good.value(), fs::canonical(dir.path()) / "shop/codemagic/3_b1/app.aab");
}

TEST(CodemagicServiceArtefact, CheckedTargetStaysInsideTheRootThroughLinks) {
  TempDir dir;
  const fs::path root = dir / "artifacts";
  fs::create_directories(root / "shop");
  fs::create_directories(dir / "outside");
  // The project's folder inside the root leads elsewhere.
  fs::create_symlink(dir / "outside", root / "shop/codemagic");
  Project project;
  project.id = "shop";
  CodemagicBuild build;
  build.id = "b1";
  CodemagicArtefact artefact;
  artefact.name = "app.aab";
  auto escaped = CodemagicService::checkedArtefactFile(artefact, root, build, project);
  ASSERT_TRUE(escaped.isErr());
  EXPECT_EQ(escaped.error().message,
            "Das Ziel des Artefakts liegt außerhalb des Artefakt-Ordners.");

  // A final link is the file that gets replaced, not followed.
  fs::remove(root / "shop/codemagic");
  fs::create_directories(root / "shop/codemagic/b1");
  fs::create_symlink(dir / "outside/victim", root / "shop/codemagic/b1/app.aab");
  auto linked = CodemagicService::checkedArtefactFile(artefact, root, build, project);
  ASSERT_TRUE(linked.isOk()) << linked.error().message;
  EXPECT_EQ(linked.value(), fs::canonical(root) / "shop/codemagic/b1/app.aab");
}

TEST_F(CodemagicServiceTest, TwoDownloadsOfOneArtefactWriteOneFileTheSecondReplacing) {
  int served = 0;
  fake.on("/artefacts/app.aab", [&served](const FakeHttpRequest&) {
    return FakeHttpReply::answer(200, "content " + std::to_string(++served));
  });
  Project p = work();
  CodemagicBuild build;
  build.id = "b9";
  CodemagicArtefact artefact;
  artefact.name = "app.aab";
  artefact.url = fake.url("/artefacts/app.aab");
  const fs::path first = CodemagicService::artefactFile(artefact, repos / "artifacts", build, p);
  const fs::path second = CodemagicService::artefactFile(artefact, repos / "artifacts", build, p);
  ASSERT_EQ(first, second);
  fs::create_directories(first.parent_path());
  auto svc = service();
  ASSERT_TRUE(run([&] { return svc.downloadArtefact(artefact, first, {}); }).isOk());
  EXPECT_EQ(test::readFile(first), "content 1");
  ASSERT_TRUE(run([&] { return svc.downloadArtefact(artefact, second, {}); }).isOk());
  EXPECT_EQ(test::readFile(first), "content 2");

  artefact.url.clear();
  auto noUrl = run([&] { return svc.downloadArtefact(artefact, first, {}); });
  ASSERT_TRUE(noUrl.isErr());
  EXPECT_EQ(noUrl.error().message, "„app.aab\" hat keine Download-URL.");
}

// ---- automatic builds ----

TEST_F(CodemagicServiceTest, PlanInsertsTheTriggerAndApplyKeepsCrLfAndTheMode) {
  std::string crlf = kHealthyYaml;
  for (size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2) {
    crlf.replace(at, 1, "\r\n");
  }
  const fs::path file = repos.write("work/codemagic.yaml", crlf);
  fs::permissions(file, fs::perms(0640));
  auto svc = service();
  AutoBuildPlan plan = run([&] { return svc.planAutoBuild(work(), "release/*", {}); });
  EXPECT_EQ(plan.path, file.string());
  EXPECT_EQ(plan.workflowId, "release");
  ASSERT_TRUE(plan.fix);
  EXPECT_FALSE(plan.create);
  EXPECT_FALSE(plan.note);
  EXPECT_FALSE(plan.alreadyTriggered);

  // The plan travels as JSON to the window and back.
  const AutoBuildPlan travelled = AutoBuildPlan::fromJson(Json::parse(plan.toJson().dump()));
  runVoid([&] { return svc.applyAutoBuild(travelled); });
  const std::string written = test::readFile(file);
  EXPECT_EQ(written.find("\n"), written.find("\r\n") + 1);
  size_t lf = 0;
  size_t crlfCount = 0;
  for (size_t i = 0; i < written.size(); ++i) {
    if (written[i] == '\n') ++lf;
    if (written[i] == '\n' && i > 0 && written[i - 1] == '\r') ++crlfCount;
  }
  EXPECT_EQ(lf, crlfCount);
  EXPECT_NE(written.find("  release:\r\n    triggering:\r\n      events:\r\n        - push\r\n"),
            std::string::npos)
      << written;
  EXPECT_NE(written.find("- pattern: 'release/*'\r\n"), std::string::npos);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0640));
  expectPyYamlReads(file);

  // The same plan again no longer fits? It still fits the key's line, but the
  // workflow is now triggered, so a fresh plan says so.
  AutoBuildPlan again = run([&] { return svc.planAutoBuild(work(), "main", {}); });
  EXPECT_TRUE(again.alreadyTriggered);
  EXPECT_EQ(again.note, "„release\" startet bereits automatisch (push auf release/*).");
  EXPECT_FALSE(again.fix);
}

TEST_F(CodemagicServiceTest, PlanNotesWhatItCannotDo) {
  struct Case {
    std::string yaml;
    std::optional<std::string> workflowId;
    std::string note;
    std::optional<std::string> planned;
  };
  const std::vector<Case> cases{
      {"workflows: {}\n",
       {},
       "Die codemagic.yaml enthält keinen lesbaren Workflow – erst reparieren.",
       {}},
      {kHealthyYaml, "beta", "Workflow „beta\" steht nicht in der codemagic.yaml.", {}},
      {"workflows:\n  release: {name: R, scripts: [x]}\n",
       {},
       "„release\" lässt sich nicht automatisch ergänzen (Anker oder Flow-Stil). Bitte "
       "„triggering\" von Hand eintragen.",
       "release"},
      {"base: &b\n  name: B\nworkflows:\n  release:\n    <<: *b\n    scripts: [x]\n",
       {},
       "„release\" lässt sich nicht automatisch ergänzen (Anker oder Flow-Stil). Bitte "
       "„triggering\" von Hand eintragen.",
       "release"},
  };
  auto svc = service();
  for (const Case& c : cases) {
    repos.write("work/codemagic.yaml", c.yaml);
    AutoBuildPlan plan = run([&] { return svc.planAutoBuild(work(), "main", c.workflowId); });
    EXPECT_EQ(plan.note, c.note) << c.yaml;
    EXPECT_EQ(plan.workflowId, c.planned) << c.yaml;
    EXPECT_FALSE(plan.fix);
    EXPECT_FALSE(plan.create);
    EXPECT_FALSE(plan.alreadyTriggered);
  }
}

TEST_F(CodemagicServiceTest, PlanPrefersTheLinksDefaultWorkflow) {
  repos.write("work/codemagic.yaml", kHealthyYaml);
  Project p = work();
  p.codemagic->defaultWorkflowId = "nightly";
  auto svc = service();
  AutoBuildPlan plan = run([&] { return svc.planAutoBuild(p, "main", {}); });
  EXPECT_EQ(plan.workflowId, "nightly");
  ASSERT_TRUE(plan.fix);
  EXPECT_EQ(plan.fix->line, 6);
}

TEST_F(CodemagicServiceTest, StarterPlanForASubfolderProjectGoesToTheRepositoryRoot) {
  repos.write("work/app/pubspec.yaml", "name: shop\n");
  fs::create_directories(repos / "work/app/android");
  fs::create_directories(repos / "work/app/macos");
  repos.write("work/app/.fvmrc", R"({"flutter": "3.24.1"})");
  Project p = project(repos / "work/app");
  // A link to a file that is gone counts as no file.
  p.codemagic->yamlPath = "gone/codemagic.yaml";
  auto svc = service();
  AutoBuildPlan plan = run([&] { return svc.planAutoBuild(p, "main", {}); });
  const fs::path root = fs::canonical(repos / "work");
  EXPECT_EQ(plan.path, (root / "codemagic.yaml").string());
  EXPECT_EQ(plan.workflowId, "default-workflow");
  ASSERT_TRUE(plan.create);
  const std::string& text = *plan.create;
  EXPECT_NE(text.find("    working_directory: app\n"), std::string::npos) << text;
  EXPECT_NE(text.find("      flutter: 3.24.1\n"), std::string::npos);
  EXPECT_NE(text.find("      xcode: latest\n      cocoapods: default\n"), std::string::npos);
  EXPECT_NE(text.find("      - build/**/outputs/**/*.aab\n"), std::string::npos);
  EXPECT_NE(text.find("      - build/macos-app.zip\n"), std::string::npos);
  EXPECT_EQ(text.find("iOS"), std::string::npos);

  runVoid([&] { return svc.applyAutoBuild(plan); });
  EXPECT_EQ(test::readFile(root / "codemagic.yaml"), text);
  EXPECT_EQ(fs::status(root / "codemagic.yaml").permissions() & fs::perms::all, fs::perms(0644));
  expectPyYamlReads(root / "codemagic.yaml");

  // Applied again, the file is there by now.
  try {
    runVoid([&] { return svc.applyAutoBuild(plan); });
    ADD_FAILURE() << "no conflict";
  } catch (const YamlFixConflict& conflict) {
    EXPECT_EQ(std::string(conflict.what()),
              (root / "codemagic.yaml").string() + " gibt es inzwischen – bitte neu prüfen.");
  }

  // What the set-up offers next: commit and push that one file.
  const GitService git(ShellMode::direct);
  auto pushed = run([&] {
    return git.commitAndPushFile(root / "codemagic.yaml",
                                 "Codemagic: Auto-Build bei Push auf main");
  });
  EXPECT_TRUE(pushed.ok) << pushed.message;
  EXPECT_EQ(test::sh(repos.path(), "git --git-dir=origin.git show main:codemagic.yaml"),
            std::string(trim(text)));
}

TEST_F(CodemagicServiceTest, StarterPlanWithoutPlatformsOutsideARepositoryStaysInTheFolder) {
  repos.write("plain/pubspec.yaml", "name: shop\n");
  auto svc = service();
  AutoBuildPlan plan =
      run([&] { return svc.planAutoBuild(project(repos / "plain"), "main", "ci"); });
  EXPECT_EQ(plan.path, (fs::canonical(repos / "plain") / "codemagic.yaml").string());
  EXPECT_EQ(plan.workflowId, "ci");
  ASSERT_TRUE(plan.create);
  EXPECT_EQ(plan.create->find("working_directory"), std::string::npos);
  EXPECT_EQ(plan.create->find("artifacts:"), std::string::npos);
  EXPECT_EQ(plan.create->find("xcode"), std::string::npos);
  EXPECT_NE(plan.create->find("      - name: Abhängigkeiten\n        script: flutter pub get\n"),
            std::string::npos);
  runVoid([&] { return svc.applyAutoBuild(plan); });
  expectPyYamlReads(plan.path);
}

TEST_F(CodemagicServiceTest, ApplyOfAStaleFixFailsAndLeavesTheFile) {
  const fs::path file = repos.write("work/codemagic.yaml", kHealthyYaml);
  auto svc = service();
  AutoBuildPlan plan = run([&] { return svc.planAutoBuild(work(), "main", {}); });
  ASSERT_TRUE(plan.fix);
  const std::string changed = "workflows:\n  renamed:\n    name: Release\n";
  test::writeFile(file, changed);
  EXPECT_THROW(runVoid([&] { return svc.applyAutoBuild(plan); }), YamlFixConflict);
  EXPECT_EQ(test::readFile(file), changed);

  fs::remove(file);
  EXPECT_THROW(runVoid([&] { return svc.applyAutoBuild(plan); }), fs::filesystem_error);
}

// Plans come back from the window: only a configured project's file may be
// written or committed.
TEST_F(CodemagicServiceTest, YamlTargetsAreOnlyTheProjectsFileOrItsRootsNewOne) {
  repos.write("work/app/pubspec.yaml", "name: shop\n");
  repos.write("work/app/ci/codemagic.yaml", kHealthyYaml);
  repos.write("plain/pubspec.yaml", "name: plain\n");
  repos.write("elsewhere/codemagic.yaml", kHealthyYaml);
  fs::create_symlink(repos / "elsewhere", repos / "work/app/link");
  Project linked = project(repos / "work/app");
  linked.codemagic->yamlPath = "ci/codemagic.yaml";
  const std::vector<Project> projects{linked, project(repos / "plain", false)};
  const fs::path work = repos / "work";

  struct Case {
    std::string path;
    bool allowed;
  };
  const std::vector<Case> cases{
      {(work / "app/ci/codemagic.yaml").string(), true},
      {(work / "app/ci/../ci/codemagic.yaml").string(), true},
      {(work / "codemagic.yaml").string(), true},
      {(repos / "plain/codemagic.yaml").string(), true},
      {(work / "app/codemagic.yaml").string(), false},
      {(work / "README.md").string(), false},
      {(work / "app/link/codemagic.yaml").string(), false},
      {(repos / "elsewhere/codemagic.yaml").string(), false},
      {(work / ".git/hooks/codemagic.yaml").string(), false},
      {"codemagic.yaml", false},
      {"", false},
  };
  auto svc = service();
  for (const Case& c : cases) {
    std::optional<std::string> refusal =
        run([&] { return svc.yamlTargetRefusal(c.path, projects); });
    if (c.allowed) {
      EXPECT_FALSE(refusal) << c.path << ": " << *refusal;
    } else {
      ASSERT_TRUE(refusal) << c.path;
      EXPECT_EQ(*refusal,
                "„" + c.path + "\" ist keine codemagic.yaml eines eingerichteten Projekts.");
    }
  }
}

}  // namespace
}  // namespace anvilo
