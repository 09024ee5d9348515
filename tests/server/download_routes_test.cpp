/*
 * Checks how a requested path becomes a one-time download link and which paths are refused. The
 * first tests call the path helpers directly, on a folder tree whose links lead both inside and
 * outside the artifact root. The fixture then runs a server in which the route that issues links
 * and the hook that serves them share one ticket store, so a test can post a path, take the url
 * from the answer and fetch it without the API token. Route and hook are in place before the
 * server starts, and the pool is joined before the server goes.
 */
#include "server/routes/download_routes.h"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "server/downloads.h"
#include "server/test_server.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::TestServer;

// "@" stands for the (resolved) test folder.
std::string at(const fs::path& base, std::string_view text) {
  // With a base of /tmp/t, "@/builds" becomes /tmp/t/builds. An "@" anywhere in the text is
  // replaced, so test paths cannot contain a literal one.
  std::string result;
  for (const char c : text) result += c == '@' ? base.string() : std::string(1, c);
  return result;
}

// builds/ is the artifact root; outside/ holds what must stay hidden.
struct Layout {
  TempDir dir;
  // Resolved once here, because the system's temporary folder may itself be reached through a link
  // and expected paths are compared as text. It is initialised from dir and so has to be declared
  // after it.
  fs::path base = fs::canonical(dir.path());

  // The files are written first so that builds/ exists when the links are placed in it. builds2
  // shares its first letters with builds, which catches a check that compares plain string
  // prefixes.
  Layout() {
    dir.write("builds/run1/app.apk", "APK");
    dir.write("outside/secret.txt", "SECRET");
    dir.write("outside/shipped.ipa", "IPA");
    dir.write("builds2/x.apk", "X");
    fs::create_symlink(base / "builds/run1/app.apk", base / "builds/latest.apk");
    fs::create_symlink(base / "outside/secret.txt", base / "builds/escape.txt");
    fs::create_symlink(base / "outside", base / "builds/escape-folder");
    fs::create_symlink(base / "builds", base / "builds-link");
  }
};

TEST(NormaliseDownloadPathTest, ExpandsFoldsAndTrims) {
  test::ScopedEnv env;
  env.set("HOME", "/home/demo");
  struct Case {
    std::string in;
    std::string out;
  };
  // Dot segments are folded by text alone: in "/a/../../etc/passwd" the first ".." cancels a, the
  // second has nothing left above the root to remove, and /etc/passwd remains. A trailing slash
  // goes, except for "/" itself.
  for (const Case& c : std::vector<Case>{{"/a/b", "/a/b"},
                                         {"/a/b/", "/a/b"},
                                         {"/a/./b//c/../d", "/a/b/d"},
                                         {"/a/../../etc/passwd", "/etc/passwd"},
                                         {"~", "/home/demo"},
                                         {"~/Builds/x.apk", "/home/demo/Builds/x.apk"},
                                         {"/", "/"}}) {
    EXPECT_EQ(normaliseDownloadPath(c.in).string(), c.out) << c.in;
  }
  // A relative path is completed from the working folder of the process, not from HOME.
  EXPECT_EQ(normaliseDownloadPath("rel/x"), fs::current_path() / "rel/x");
}

TEST(IsDownloadAllowedTest, InsideRootOrAnArtifactOfARun) {
  Layout layout;
  test::ScopedEnv env;
  // With HOME set to the test folder, "~/builds" and "@/builds" name the same place, so the tilde
  // rows can be checked against real files.
  env.set("HOME", layout.base.c_str());
  struct Case {
    std::string path;
    std::string root;
    std::vector<std::string> artifacts;
    bool allowed;
  };
  // Without an artifact list, the root has to lie strictly above the path once links are resolved
  // on both sides. An entry in the artifact list permits exactly that path: naming
  // outside/shipped.ipa opens neither its folder nor its neighbour, and an empty entry matches
  // nothing.
  const std::vector<Case> cases = {
      {"@/builds/run1/app.apk", "@/builds", {}, true},
      {"@/builds/run1", "@/builds", {}, true},
      {"@/builds/run1/missing.apk", "@/builds", {}, true},  // existence is checked later
      {"@/builds/latest.apk", "@/builds", {}, true},        // link to a file inside
      {"@/builds", "@/builds", {}, false},                  // the root itself
      {"@/builds", "@/builds/", {}, false},
      {"@/builds", "@/builds", {"@/builds"}, true},
      {"@/builds/escape.txt", "@/builds", {}, false},  // link to a file outside
      {"@/builds/escape-folder/secret.txt", "@/builds", {}, false},
      {"@/builds/../outside/secret.txt", "@/builds", {}, false},
      {"@/builds2/x.apk", "@/builds", {}, false},  // a name that merely begins alike
      {"@/outside/secret.txt", "@/builds", {}, false},
      {"@/builds/run1/app.apk", "~/builds", {}, true},
      {"@/builds/run1/app.apk", "@/builds-link", {}, true},  // root reached through a link
      {"@/builds-link/run1/app.apk", "@/builds", {}, true},
      {"@/builds/run1/app.apk", "", {}, false},
      {"@/builds/run1/app.apk", "  ", {}, false},
      {"@/outside/shipped.ipa", "@/builds", {"@/outside/shipped.ipa"}, true},
      {"@/outside/shipped.ipa", "@/builds", {"~/outside/shipped.ipa"}, true},
      {"@/outside/shipped.ipa", "@/builds", {"@/outside/./shipped.ipa"}, true},
      {"@/outside/secret.txt", "@/builds", {"@/outside/shipped.ipa", ""}, false},
      {"@/outside", "@/builds", {"@/outside/shipped.ipa"}, false},
  };
  // The length 22 covers the 19 characters of the path, the embedded NUL, the x and the literal's
  // own terminator. Without it the string would stop at app.apk, which is an allowed path, and the
  // NUL would go untested.
  EXPECT_FALSE(isDownloadAllowed(layout.base / std::string("builds/run1/app.apk\0x", 22),
                                 at(layout.base, "@/builds"), {}));
  for (const Case& c : cases) {
    std::vector<std::string> artifacts;
    for (const std::string& path : c.artifacts) artifacts.push_back(at(layout.base, path));
    // The path is normalised beforehand, while root and artifacts go in as written. The rows with
    // "~" or "/./" in those two therefore show that isDownloadAllowed normalises them itself.
    EXPECT_EQ(isDownloadAllowed(normaliseDownloadPath(at(layout.base, c.path)),
                                at(layout.base, c.root), artifacts),
              c.allowed)
        << c.path << " in " << c.root;
  }
}

TEST(IsDownloadAllowedTest, NothingBelowARootThatMayNotCollectTheBuilds) {
  Layout layout;
  test::ScopedEnv env;
  env.set("HOME", layout.base.c_str());
  // These links have harmless names below the test folder but resolve to "/" and /etc, so a root
  // has to be judged by where it leads and not by its spelling.
  fs::create_symlink("/", layout.base / "top");
  fs::create_symlink("/etc", layout.base / "etc-link");
  // A relative root would be taken from the working folder ("/" for an
  // application on the Mac); these lead from this test's one to real folders.
  const std::string toBuilds = (layout.base / "builds").lexically_relative(fs::current_path());
  // From a working folder of /work/t this gives "../../etc", a relative text that still reaches
  // the real folder.
  const std::string toEtc = fs::path("/etc").lexically_relative(fs::current_path()).string();
  struct Case {
    std::string root;
    std::string path;
  };
  // Apart from the bare "etc", which leads to /etc only when the working folder is "/", the path
  // does lie below its root. The refusal thus comes from the kind of root: relative, the top of
  // the disk, a system folder or the home folder itself.
  const std::vector<Case> cases = {
      {toBuilds, "@/builds/run1/app.apk"},
      {"./" + toBuilds, "@/builds/run1/app.apk"},
      {toEtc, "/etc/passwd"},
      {toEtc + "/../etc", "/etc/passwd"},
      {"etc", "/etc/passwd"},
      {"@/top", "/etc/passwd"},
      {"@/top/", "@/builds/run1/app.apk"},
      {"@/etc-link", "/etc/passwd"},
      {"/", "/etc/passwd"},
      {"/etc", "/etc/passwd"},
      {"~", "@/builds/run1/app.apk"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(isDownloadAllowed(normaliseDownloadPath(at(layout.base, c.path)),
                                   at(layout.base, c.root), {}))
        << c.path << " in " << c.root;
  }
  // An artifact that a run names is still its own permission.
  EXPECT_TRUE(isDownloadAllowed(layout.base / "outside/shipped.ipa", "etc",
                                {(layout.base / "outside/shipped.ipa").string()}));
}

// Runs keep their order, and within an artifact the source comes before the stored path. Empty
// paths are skipped, and a run without artifacts adds nothing.
TEST(ArtifactPathsOfTest, SourceAndStoredPathsThatAreSet) {
  BuildRun first;
  first.artifacts = {Artifact{.sourcePath = "/src/a.apk", .storedPath = "/store/a.apk"},
                     Artifact{.sourcePath = "", .storedPath = ""}};
  BuildRun second;
  second.artifacts = {Artifact{.sourcePath = "/src/b.ipa"}};
  EXPECT_EQ(artifactPathsOf({first, BuildRun{}, second}),
            (std::vector<std::string>{"/src/a.apk", "/store/a.apk", "/src/b.ipa"}));
}

class DownloadRoutesTest : public ::testing::Test {
 protected:
  // Runs before each test. The route fills the same ticket store that the hook later redeems from;
  // with two stores no issued link would ever be found. The scope's lambdas read the members when
  // they are called, so a test can still set runArtifacts after this.
  void SetUp() override {
    registerDownloadRoutes(server.router, tickets,
                           DownloadScope{
                               .artifactRoot = [this] { return (layout.base / "builds").string(); },
                               .artifactPaths = [this] { return runArtifacts; },
                           });
    DownloadOptions options;
    // Without ditto, folders are zipped by the built-in writer, so the tests do not depend on a
    // tool of the machine.
    options.ditto.reset();
    options.tempRoot = temp.path();
    server.options.downloads = downloadHook(tickets, pool.get_executor(), options);
    server.start();
  }

  // A job on the pool lets go of the server loop's executor after handing
  // it its result: the pool must be done before the loop goes.
  void TearDown() override { pool.join(); }

  // Posts the body to the issuing route. The token is sent by default; leaving it out shows that
  // asking for a link needs it although following one does not.
  test::ClientResponse ask(const Json& body, bool withToken = true) {
    return server.send("POST", "/api/v1/downloads", body.dump(), withToken);
  }

  // Members are destroyed in reverse order, so the server goes first, while the pool, the tickets
  // and the artifact list that its handlers refer to still exist.
  Layout layout;
  TempDir temp;
  std::vector<std::string> runArtifacts;
  DownloadTickets tickets;
  boost::asio::thread_pool pool{1};
  TestServer server;
};

TEST_F(DownloadRoutesTest, IssuesLinkThatDownloadsOnce) {
  const test::ClientResponse issued =
      ask({{"path", (layout.base / "builds/run1/app.apk").string()}});
  ASSERT_EQ(issued.status, 200) << issued.body;
  const Json answer = issued.json();
  // Exactly url and name: the resolved path on disk stays on the server.
  ASSERT_EQ(answer.size(), 2u);
  const std::string url = answer.at("url").get<std::string>();
  EXPECT_TRUE(url.starts_with("/api/v1/download/")) << url;
  EXPECT_EQ(url.size(), std::string("/api/v1/download/").size() + 43);
  EXPECT_EQ(answer.at("name"), "app.apk");

  // Fetched without the token, as the link alone is the permission. Redeeming uses it up, hence
  // the 404 for the second request.
  const test::ClientResponse first = server.get(url, /*withToken=*/false);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "APK");
  const test::ClientResponse second = server.get(url, /*withToken=*/false);
  EXPECT_EQ(second.status, 404);
  EXPECT_EQ(second.json().at("error"), "Der Download-Link ist abgelaufen.");
}

TEST_F(DownloadRoutesTest, ALinkRetargetedAfterTheCheckIsNotFollowed) {
  const test::ClientResponse issued = ask({{"path", (layout.base / "builds/latest.apk").string()}});
  ASSERT_EQ(issued.status, 200) << issued.body;
  // The link now points at what the check would have refused.
  fs::remove(layout.base / "builds/latest.apk");
  // When the ticket was issued the link resolved to run1/app.apk; now it resolves to secret.txt.
  // The ticket is still valid, so the answer speaks of a missing file and not of an expired link.
  fs::create_symlink(layout.base / "outside/secret.txt", layout.base / "builds/latest.apk");
  const test::ClientResponse response =
      server.get(issued.json().at("url").get<std::string>(), /*withToken=*/false);
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.json().dump(),
            R"({"error":"Die Datei gibt es nicht mehr.","code":"not_found"})");
}

TEST_F(DownloadRoutesTest, FolderPathIsNormalisedBeforeTheTicket) {
  // The path folds to builds/run1. If the trailing slash stayed, the last path component would be
  // empty and there would be no name to answer with.
  const test::ClientResponse issued =
      ask({{"path", (layout.base / "builds/./run1/../run1/").string()}});
  ASSERT_EQ(issued.status, 200) << issued.body;
  EXPECT_EQ(issued.json().at("name"), "run1");
  const test::ClientResponse zip =
      server.get(issued.json().at("url").get<std::string>(), /*withToken=*/false);
  EXPECT_EQ(zip.status, 200);
  // The ticket's name is plain run1; the .zip ending is added when the folder is sent.
  EXPECT_EQ(zip.header("content-disposition"),
            R"(attachment; filename="run1.zip"; filename*=UTF-8''run1.zip)");
}

TEST_F(DownloadRoutesTest, HomeFolderIsExpanded) {
  test::ScopedEnv env;
  // The environment belongs to the whole process, so the server already running in it sees the new
  // HOME.
  env.set("HOME", layout.base.c_str());
  const test::ClientResponse issued = ask({{"path", "~/builds/run1/app.apk"}});
  ASSERT_EQ(issued.status, 200) << issued.body;
  EXPECT_EQ(server.get(issued.json().at("url").get<std::string>(), false).body, "APK");
}

TEST_F(DownloadRoutesTest, ArtifactOfARunOutsideTheRoot) {
  // Outside builds/, so this entry alone permits the path.
  runArtifacts = {(layout.base / "outside/shipped.ipa").string()};
  const test::ClientResponse issued =
      ask({{"path", (layout.base / "outside/shipped.ipa").string()}});
  ASSERT_EQ(issued.status, 200) << issued.body;
  EXPECT_EQ(server.get(issued.json().at("url").get<std::string>(), false).body, "IPA");
}

TEST_F(DownloadRoutesTest, RefusesPathsOutsideTheScope) {
  for (const std::string& path : {
           (layout.base / "outside/secret.txt").string(),
           (layout.base / "builds/../outside/secret.txt").string(),
           (layout.base / "builds/escape.txt").string(),
           (layout.base / "builds/escape-folder").string(),
           (layout.base / "builds").string(),
           std::string("/etc/passwd"),
           std::string("/"),
       }) {
    // The answer is the same fixed text for each of these paths and does not repeat the path or
    // say what is there.
    const test::ClientResponse response = ask({{"path", path}});
    EXPECT_EQ(response.status, 403) << path;
    EXPECT_EQ(
        response.body,
        R"({"error":"Herunterladen geht nur für Artefakte und den Sammelordner.","code":"forbidden"})")
        << path;
  }
  EXPECT_EQ(tickets.size(), 0u);  // the server is idle between requests
}

TEST_F(DownloadRoutesTest, MissingPathAnswersNotFound) {
  const std::string path = (layout.base / "builds/run1/missing.apk").string();
  // The slash is sent but missing from the expected message, which shows that the message is built
  // from the normalised path. The path lies inside the root, so it passes the scope check and
  // fails with 404 rather than 403.
  const test::ClientResponse response = ask({{"path", path + "/"}});
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.json().dump(),
            Json({{"error", path + " gibt es nicht."}, {"code", "not_found"}}).dump());
}

TEST_F(DownloadRoutesTest, BadBodiesAndMissingToken) {
  // A missing path, a number and null are all refused as malformed, before any question of scope.
  for (const Json& body : {Json::object(), Json{{"path", 5}}, Json{{"path", nullptr}}}) {
    EXPECT_EQ(ask(body).status, 400) << body.dump();
  }
  // The body is a valid one, so the 401 can only come from the missing token.
  const test::ClientResponse anonymous =
      ask({{"path", (layout.base / "builds/run1/app.apk").string()}}, /*withToken=*/false);
  EXPECT_EQ(anonymous.status, 401);
}

}  // namespace
}  // namespace anvilo
