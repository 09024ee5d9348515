// The cloud-build clients against the real backend, the fake keychain tool
// and a fake Codemagic on 127.0.0.1 in the service's REST shape: the token
// stored, reported by its source and removed, the apps and builds reloading
// after a new token, and an artefact downloaded with its progress.
#include <gtest/gtest.h>

#include <QObject>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/client_state.h"
#include "client/codemagic_api.h"
#include "client/live_project.h"
#include "mirror_transport.h"
#include "support/environment.h"
#include "support/fake_http_server.h"
#include "support/fake_tools.h"
#include "support/live_backend.h"
#include "support/temp_dir.h"

namespace anvilo::test::mirrors {
namespace {

namespace fs = std::filesystem;

constexpr char kToken[] = "cm-richtig";
// 3 MiB plus 17 bytes, 3145745 in all. The odd size leaves a partial last piece for any even chunk
// size, so a download that drops or pads its tail fails the comparison.
constexpr size_t kArtefactSize = 3 * 1024 * 1024 + 17;

// "/apps", "/builds" and one artefact; the account answers only the stored
// token and counts its app listings.
class FakeCodemagicAccount {
 public:
  FakeCodemagicAccount() {
    artefact_.reserve(kArtefactSize);
    // A cycling alphabet instead of one repeated byte lets the comparison catch blocks in the
    // wrong order, which a size check would miss. The last index, 3145744, gives 'e', since
    // 3145744 % 26 is 4.
    for (size_t i = 0; i < kArtefactSize; ++i) artefact_.push_back(static_cast<char>('a' + i % 26));
  }

  std::string url(std::string_view path = "") const { return server_.url(path); }
  const std::string& artefact() const { return artefact_; }
  // Matches by prefix because the target carries the query string: "/builds?" finds the build
  // listings whatever their parameters are.
  size_t count(std::string_view prefix) const {
    size_t n = 0;
    for (const FakeHttpRequest& request : server_.requests()) {
      n += request.target.starts_with(prefix) ? 1 : 0;
    }
    return n;
  }
  void setApps(int apps) {
    std::lock_guard lock(shared_->mutex);
    shared_->apps = apps;
  }

 private:
  struct Shared {
    // Guards apps, which a test may change while the server is answering; setApps() and the
    // handler both take it.
    std::mutex mutex;
    int apps = 3;
  };
  std::string artefact_;
  // Has to stay above server_, whose initializer copies this pointer into the handler: members are
  // initialised in declaration order. artefact_ is above it as well, because the handler reads it
  // through this and members are destroyed in reverse.
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  FakeHttpServer server_{[this, shared = shared_](const FakeHttpRequest& request) {
    // Checked before the path, so a wrong or absent token gets 401 even for an address that does
    // not exist.
    if (request.header("x-auth-token") != kToken) {
      return FakeHttpReply::answer(401, R"({"error":"Unauthorized"})");
    }
    const std::string json = "Content-Type: application/json";
    if (request.target == "/apps") {
      int count = 0;
      {
        // Held just for the copy; the list is then built from count, so one answer stays
        // consistent even if setApps() runs meanwhile.
        std::lock_guard lock(shared->mutex);
        count = shared->apps;
      }
      Json apps = Json::array();
      for (int i = 1; i <= count; ++i) {
        // Ids start at a1, the app the fixture's project is linked to; three apps give a1, a2 and
        // a3.
        apps.push_back(Json{{"_id", "a" + std::to_string(i)}, {"appName", "App"}});
      }
      return FakeHttpReply::answer(200, Json{{"applications", apps}}.dump(), {json});
    }
    // The query is not evaluated: whichever app is asked for, the answer is the same single build.
    if (request.target.starts_with("/builds?")) {
      Json builds = Json::array({Json{{"_id", "b1"},
                                      {"appId", "a1"},
                                      {"status", "finished"},
                                      {"index", 7},
                                      {"fileWorkflowId", "release"}}});
      return FakeHttpReply::answer(200, Json{{"builds", builds}}.dump(), {json});
    }
    if (request.target == "/artefakte/app.aab") {
      return FakeHttpReply::answer(200, artefact_, {"Content-Type: application/octet-stream"});
    }
    return FakeHttpReply::answer(404, "{}", {json});
  }};
};

class CodemagicLiveTest : public ::testing::Test {
 protected:
  static BackendOptions options(const FakeKeychain& keychain,
                                const FakeCodemagicAccount& codemagic) {
    // Runs in the initializer of live and reads keychain and codemagic, so both have to be
    // declared above it.
    BackendOptions options;
    options.state.securityProgram = keychain.program();
    options.state.origins.codemagicApi = codemagic.url();
    options.state.origins.codemagicDomain = "127.0.0.1";
    return options;
  }

  void SetUp() override {
    using namespace std::chrono_literals;
    // Comes first so that the client is already receiving events when the tests change something
    // and wait for the news to arrive.
    ASSERT_TRUE(QCoro::waitFor(live.transport().waitForEvents(10s)));
    useDirectShell(live);
    root = live.home() / "artefakte";
    // Set before any test asks for a download target, which is expected to lie below this root.
    ASSERT_EQ(
        live.request("PUT", "/config/artifact-root", Json{{"root", root.string()}}.dump()).status,
        200);
    project.id = "kunde";
    project.name = "Kunde";
    project.path = (live.home() / "projekte" / "kunde").string();
    fs::create_directories(project.path);
    project.codemagic = CodemagicLink{.appId = "a1"};
    ASSERT_EQ(live.request("PUT", "/config/projects/kunde", project.toJson().dump()).status, 200);
  }

  void watch(client::FamilyEntry& entry) {
    // The slot does nothing, since the tests poll value() and loading(). With watcher as the
    // context object, Qt drops the connection when either side is destroyed.
    QObject::connect(&entry, &client::FamilyEntry::changed, &watcher, [] {});
  }

  // A token of the developer's own environment would win over the keychain.
  struct WithoutEnvironmentToken {
    // The fixture declares this member first, so the variable is already overridden when the
    // backend is constructed and stays so until the backend is gone.
    WithoutEnvironmentToken() { env.set("CM_API_TOKEN", nullptr); }
    ScopedEnv env;
  } withoutEnvironmentToken;
  // The order matters from here to live: keychain is built on tools, and the backend's options
  // take the keychain's program and the account's address.
  FakeTools tools;
  FakeKeychain keychain{tools};
  FakeCodemagicAccount codemagic;
  LiveBackend live{options(keychain, codemagic)};
  fs::path root;
  Project project;
  QObject watcher;
};

TEST_F(CodemagicLiveTest, ATokenIsStoredReportedByItsSourceAndRemoved) {
  client::CodemagicTokenApi token{live.client()};
  EXPECT_EQ(valueOf(token.source()), TokenSource::none);
  EXPECT_EQ(valueOf(token.write("   ")), "Das Token ist leer.");
  // An empty optional means success; a refusal, as for the blanks above, returns its message. The
  // token goes in with surrounding whitespace, yet the account compares against the bare one when
  // the apps are listed below.
  EXPECT_EQ(valueOf(token.write(std::string("  ") + kToken + "\n")), std::nullopt);
  EXPECT_EQ(valueOf(token.source()), TokenSource::keychain);
  const std::string status = live.request("GET", "/codemagic/token").text();
  // The raw answer is searched because it may name the source of the token but must not hand out
  // the token itself.
  EXPECT_EQ(status.find(kToken), std::string::npos);

  client::CodemagicApi codemagic{live.client()};
  Outcome<client::CodemagicResult<std::vector<CodemagicApp>>> apps =
      outcomeOf(codemagic.listApps());
  ASSERT_TRUE(apps.value && apps.value->isOk()) << apps.value->error().toString();
  EXPECT_EQ(apps.value->value().size(), 3u);

  valueOf(token.remove());
  EXPECT_EQ(valueOf(token.source()), TokenSource::none);
  apps = outcomeOf(codemagic.listApps());
  // A missing token arrives as an error inside the value, not as a failed call, hence the two
  // separate checks.
  ASSERT_TRUE(apps.value && apps.value->isErr());
  EXPECT_EQ(apps.value->error().kind, CodemagicErrorKind::noToken);
  EXPECT_FALSE(apps.value->error().message.empty());
}

TEST_F(CodemagicLiveTest, ANewTokenReloadsTheStatusTheAppsAndTheBuilds) {
  client::ClientState state{live.sharedClient()};
  auto& status = state.codemagicTokenStatus();
  auto& apps = state.codemagicApps();
  watch(apps);
  auto& builds = state.codemagicBuilds().of("kunde");
  watch(builds);
  // Waiting for all three first values fixes the state without a token, so a later success can
  // only come from a reload.
  ASSERT_TRUE(waitUntil([&] { return status.value() && apps.value() && builds.value(); }));
  EXPECT_EQ(*status.value(), TokenSource::none);
  ASSERT_TRUE(apps.value()->isErr());
  EXPECT_EQ(apps.value()->error().kind, CodemagicErrorKind::noToken);
  ASSERT_TRUE(builds.value()->isErr());

  // Another client stores the token; the backend's key reaches this one.
  ASSERT_EQ(live.request("PUT", "/codemagic/token", Json{{"token", kToken}}.dump()).status, 200);
  // The three reloads may finish in any order, so one condition asks for all of them together.
  ASSERT_TRUE(waitUntil([&] {
    return status.value() == TokenSource::keychain && apps.value()->isOk() &&
           builds.value()->isOk() && !apps.loading() && !builds.loading();
  }));
  EXPECT_EQ(apps.value()->value().size(), 3u);
  ASSERT_EQ(builds.value()->value().size(), 1u);
  EXPECT_EQ(builds.value()->value()[0].id, "b1");
  EXPECT_EQ(builds.value()->value()[0].index, 7);

  // After a restart of the backend the client's "*" reloads them again.
  codemagic.setApps(2);
  // The builds look the same before and after the restart, so their reload shows only in the
  // request count, taken before restarting.
  const size_t listed = codemagic.count("/builds?");
  live.restart();
  ASSERT_TRUE(waitUntil([&] { return codemagic.count("/builds?") > listed && !builds.loading(); }));
  ASSERT_TRUE(waitUntil([&] { return apps.value()->isOk() && apps.value()->value().size() == 2; }));
  live.settle();
}

TEST_F(CodemagicLiveTest, ALinkChosenInTheWindowReloadsTheBuildsOnceTheBackendHasIt) {
  ASSERT_EQ(live.request("PUT", "/codemagic/token", Json{{"token", kToken}}.dump()).status, 200);
  Project unlinked = project;
  // Only the copy loses its link; project keeps a1 and is saved further down as the chosen link.
  unlinked.codemagic.reset();
  ASSERT_EQ(live.request("PUT", "/config/projects/kunde", unlinked.toJson().dump()).status, 200);
  client::ClientState state{live.sharedClient()};
  valueOf(state.config().load());
  auto& builds = state.codemagicBuilds().of("kunde");
  watch(builds);
  // The token is already stored, so the error expected here stems from the missing link. Waiting
  // for the load to end keeps it apart from the reload tested below.
  ASSERT_TRUE(waitUntil([&] { return builds.value() && !builds.loading(); }));
  ASSERT_TRUE(builds.value()->isErr());

  // The window shows the link at once and loads the builds before the
  // backend has stored it; its answer must not be the last word.
  valueOf(state.config().upsertProject(project));
  ASSERT_TRUE(waitUntil([&] {
    return !builds.loading() && builds.value()->isOk() && builds.value()->value().size() == 1;
  })) << (builds.value()->isErr() ? builds.value()->error().message : "");
  live.settle();
}

TEST_F(CodemagicLiveTest, AnArtefactDownloadsIntoTheRootWithItsOwnProgress) {
  ASSERT_EQ(live.request("PUT", "/codemagic/token", Json{{"token", kToken}}.dump()).status, 200);
  client::CodemagicApi api{live.client()};
  CodemagicArtefact artefact;
  artefact.name = "app.aab";
  artefact.url = codemagic.url("/artefakte/app.aab");
  // Equals the length of the body the account serves, so totals reported from either source agree.
  artefact.size = static_cast<int64_t>(kArtefactSize);
  CodemagicBuild build;
  build.id = "b1";
  build.appId = "a1";
  build.index = 7;
  build.status = CodemagicBuildStatus::finished;

  // Asked before the download to pin down the path: the finished download must return the same
  // one.
  const client::ArtefactTarget before = valueOf(api.artefactTarget(artefact, build, project));
  EXPECT_FALSE(before.exists);
  ASSERT_FALSE(before.path.empty());
  const fs::path target(before.path);
  // The added slash keeps a sibling folder whose name merely begins with the root's name from
  // passing.
  EXPECT_TRUE(target.string().starts_with(root.string() + "/")) << before.path;

  std::vector<std::pair<int64_t, std::optional<int64_t>>> progress;
  Outcome<client::CodemagicResult<std::string>> done = outcomeOf(api.downloadArtefact(
      artefact, build,
      [&](int64_t received, std::optional<int64_t> total) {
        progress.emplace_back(received, total);
      },
      project));
  ASSERT_TRUE(done.value);
  ASSERT_TRUE(done.value->isOk()) << done.value->error().toString();
  EXPECT_EQ(done.value->value(), before.path);
  EXPECT_EQ(readFile(target), codemagic.artefact());
  // The first chunk is always reported; every report counts up to the size.
  ASSERT_FALSE(progress.empty());
  int64_t last = 0;
  for (const auto& [received, total] : progress) {
    // Strictly rising from 0, so a repeated or empty report fails as well.
    EXPECT_GT(received, last);
    last = received;
    EXPECT_LE(received, static_cast<int64_t>(kArtefactSize));
    // The total may be absent from a report; where it is given, it must be the full size.
    if (total) {
      EXPECT_EQ(*total, static_cast<int64_t>(kArtefactSize));
    }
  }
  // The same question as before the download now finds the file.
  EXPECT_TRUE(valueOf(api.artefactTarget(artefact, build, project)).exists);
  live.settle();
}

}  // namespace
}  // namespace anvilo::test::mirrors
