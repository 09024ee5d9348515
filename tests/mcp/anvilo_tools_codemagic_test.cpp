// The Codemagic tools against the fake Codemagic API, with real git and real
// codemagic.yaml files, called through the MCP server as an agent calls them.

#include "mcp/anvilo_tools_codemagic.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mcp/mcp_server.h"
#include "services/codemagic/codemagic_service.h"
#include "support/async.h"
#include "support/environment.h"
#include "support/fake_codemagic_api.h"
#include "support/git_repos.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mcp_tools::CodemagicToolOptions;
using mcp_tools::ToolContext;

// Two workflow keys, so a start that names none has no single one to fall back on. The order a, b
// is the order in which the answers list them.
constexpr const char* kTwoWorkflows =
    "workflows:\n"
    "  a:\n"
    "    name: A\n"
    "    scripts:\n"
    "      - flutter build apk\n"
    "  b:\n"
    "    name: B\n"
    "    scripts:\n"
    "      - flutter build ios\n";

// A single workflow key: a start that names no workflow can pick it without asking.
constexpr const char* kOneWorkflow =
    "workflows:\n"
    "  only:\n"
    "    name: Only\n"
    "    scripts:\n"
    "      - flutter build apk\n";

// One fixable finding: the built-in variable under its old name.
constexpr const char* kFixable =
    "workflows:\n"
    "  a:\n"
    "    name: A\n"
    "    scripts:\n"
    "      - echo $FCI_BUILD_ID\n";

// Only a warning: an unknown key at the top.
constexpr const char* kWarningsOnly =
    "foo: 1\n"
    "workflows:\n"
    "  a:\n"
    "    name: A\n"
    "    scripts:\n"
    "      - flutter build apk\n";

// A structure error: the workflows are no mapping.
constexpr const char* kBroken = "workflows: 5\n";

// Differs from the address of the fake API on purpose: a link in an answer must be built from this
// web origin, as in kWeb + "/app/app1/build/b1", and not from the address the requests go to.
constexpr const char* kWeb = "https://web.example";

// One tool result cut down to its first text and its error flag. Errors and some successes are
// plain sentences, so json() is for the answers that carry JSON.
struct Answer {
  std::string text;
  bool isError = false;

  // Parses with exceptions off: text that is no JSON yields a discarded value, and the expectation
  // then fails and prints the text instead of an exception ending the test.
  Json json() const {
    Json parsed = Json::parse(text, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << text;
    return parsed;
  }
};

Answer answerOf(const Json& result) {
  // A result that carries no isError counts as a success.
  return {result["content"][0]["text"].get<std::string>(), result.value("isError", false)};
}

// The permission bits of a file. The mask drops the file type, so a regular file with mode 0640
// gives exactly 0640. A failed stat gives 0, which matches none of the modes expected here.
unsigned modeOf(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// The entries of a folder other than the ones given, so a test sees a
// temporary file left behind.
std::vector<std::string> namesIn(const fs::path& folder) {
  // Returns every entry of the folder itself, hidden ones included, without going into subfolders.
  // Tests take the list before a call and compare it with the list after it.
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // The order of a directory iteration is unspecified, so two lists of the same folder are
  // comparable only once sorted.
  std::sort(names.begin(), names.end());
  return names;
}

// Files may grow to `bytes` while it lives; writing more fails with EFBIG
// instead of a signal.
class FileSizeLimit {
 public:
  // The limit holds for the whole process, all threads included, so other file writes past the
  // limit fail as well while it lives. Keep its scope to the single call under test.
  explicit FileSizeLimit(rlim_t bytes) {
    // Must come before the limit is lowered: by default SIGXFSZ ends the process, and with the
    // signal ignored the write returns an error that the tool can report.
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limited = previous_;
    // Lowers only the soft limit. The hard limit stays as it was, so the destructor may raise the
    // soft one again without privileges.
    limited.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  }
  // Undoes the constructor in reverse: first the old limit, then the old handler, so there is no
  // moment with the low limit and a handler that ends the process.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  // A copy would put the old limit back as soon as it died, while the other object still counted
  // on the low one.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  void (*previousHandler_)(int) = nullptr;
};

// A call goes from call() through a new McpServer to the tool, which asks the fixture for its
// projects and its service; the service talks to the fake API, while the yaml tools work on the
// real repository below repos. Tests steer it by changing projects, token or options before the
// call, and look afterwards at the answer, the recorded requests and the files.
class CodemagicToolsTest : public ::testing::Test {
 protected:
  // Sets up one project on the work repository. Its id "shop" and its name "Shop" differ in case,
  // so tests can address it by either. The link's appId must equal the _id of the app added to the
  // fake.
  CodemagicToolsTest() {
    setUpGitRepos(env, repos);
    fake.addApp(Json{{"_id", "app1"}, {"appName", "Shop"}});
    Project shop;
    shop.id = "shop";
    shop.name = "Shop";
    shop.path = (repos / "work").string();
    shop.codemagic = CodemagicLink{.appId = "app1"};
    projects.push_back(shop);
  }
  // Waits for work still running on the pool. The body of a destructor runs before the members go,
  // so such work still finds the fixture's members alive.
  ~CodemagicToolsTest() override { pool.join(); }

  fs::path work() const { return repos / "work"; }
  fs::path yaml() const { return work() / "codemagic.yaml"; }

  // The yaml committed and pushed, so the start check has nothing to warn of.
  void commitYaml(const char* content) {
    // Leaves the change in the work tree, committed and pushed by the next step. A test that wants
    // a local change writes the file again afterwards.
    repos.write("work/codemagic.yaml", content);
    // The steps are chained with &&, so a failing one stops the rest. git commit refuses when
    // nothing changed, so the content has to differ from the last commit.
    sh(work(), "git add codemagic.yaml && git commit -q -m yaml && git push -q");
  }

  CodemagicService service(
      std::optional<std::string> token = std::string(FakeCodemagicApi::kToken)) const {
    // Builds a service that reaches the fake API by its base URL and runs blocking work on the
    // pool. The token callback holds its own copy of the argument, so a later change of the
    // fixture's token does not reach a service already built.
    return CodemagicService(
        CodemagicTokenStore(SecurityCliKeychain(repos / "no-security"), [token] { return token; }),
        CodemagicYamlService(), GitService(ShellMode::direct), pool.get_executor(),
        CodemagicServiceOptions{.baseUrl = fake.baseUrl(), .domain = "127.0.0.1"});
  }

  // The tools over the fixture's projects and service, as the server lists them.
  McpServer server() {
    // The callbacks below capture this, so a server must not outlive the fixture.
    AnviloToolsInputs inputs;
    inputs.codemagic = [this]() -> const CodemagicService& {
      // Builds a new service each time a tool asks for one, so a test that resets token sees the
      // effect on the next call. The returned reference points into current and is good until the
      // next request replaces it.
      current = service(token);
      return *current;
    };
    // Hands out a copy of the list as it is at that moment, so changes to projects between two
    // calls take effect.
    inputs.projects = [this]() -> asio::awaitable<std::vector<Project>> { co_return projects; };
    inputs.blocking = pool.get_executor();
    inputs.origins.codemagicWeb = kWeb;
    inputs.paths = AppPaths(repos / "support");
    auto context = std::make_shared<const ToolContext>(std::move(inputs));
    // The options go in here, so a test sets its poll interval and clock before it builds the
    // server. call() builds a new one each time and therefore follows later changes too.
    return McpServer(mcp_tools::codemagicTools(context, options));
  }

  // Runs one tool to its end and returns its answer. The server is new for each call, so nothing
  // carries over between calls except what lives in the fixture, the fake and the files.
  Answer call(const std::string& name, Json arguments = Json::object()) {
    McpServer tools = server();
    Json params{{"name", name}, {"arguments", std::move(arguments)}};
    // The lambda takes the server and the parameters by reference, which holds because runAsync
    // returns only once the result is there.
    const Json result = runAsync([&](auto) { return tools.callTool(params); });
    return answerOf(result);
  }

  // The API requests with that method and path (no query).
  size_t requestsTo(std::string_view method, std::string_view path) const {
    size_t count = 0;
    for (const FakeHttpRequest& request : fake.requests()) {
      // Compares the part before the question mark, so "/builds?x=1" counts as "/builds". Without
      // a query find gives npos and substr keeps the whole target. The match is exact:
      // "/builds/b1/cancel" does not count as "/builds".
      if (request.method == method && request.target.substr(0, request.target.find('?')) == path) {
        ++count;
      }
    }
    return count;
  }

  // The service's own message when fetching the build fails.
  std::optional<std::string> buildError(std::string id) const {
    // Stays empty when the build could be fetched, so the callers assert that there is a message
    // before they compare it.
    std::optional<std::string> message;
    // Asks the service directly, past the tools. Tests compare this message with the tool's text
    // and so pin that it is passed on unchanged, not how it is worded. It uses the default token,
    // independent of the fixture's one.
    const CodemagicService direct = service();
    runAsync([&](auto) -> asio::awaitable<void> {
      asio::awaitable<CodemagicService::Res<CodemagicBuild>> fetching = direct.build(id);
      const CodemagicService::Res<CodemagicBuild> fetched = co_await std::move(fetching);
      if (fetched.isErr()) message = fetched.error().message;
    });
    return message;
  }

  // A pause that only counts: the fake clock jumps by the pause.
  asio::awaitable<void> countedPause(std::chrono::milliseconds interval) {
    // Returns without any real delay. Moving fakeNow by the same interval is what brings the wait
    // to its time limit.
    pauses.push_back(interval);
    fakeNow += interval;
    co_return;
  }
  void useCountingClock() {
    // The clock and the pause have to be replaced together: a pause that takes no time against the
    // real clock would fetch in a tight loop until the real limit, and a clock that stands still
    // would never reach it.
    options.now = [this] { return fakeNow; };
    options.pause = [this](std::chrono::milliseconds interval) { return countedPause(interval); };
  }

  // Members are destroyed in reverse order, so env and repos outlast the fake, the pool and the
  // service kept in current.
  ScopedEnv env;
  TempDir repos;
  FakeCodemagicApi fake;
  // Mutable because the const service() needs its executor, and get_executor() is not a const
  // member of the pool.
  mutable asio::thread_pool pool{2};
  std::vector<Project> projects;
  // What server() gives the service as its token; an empty optional stands for a user without one.
  std::optional<std::string> token = std::string(FakeCodemagicApi::kToken);
  // Owns the service handed out last, so that the callback in server() can return a reference
  // instead of a temporary.
  std::optional<CodemagicService> current;
  CodemagicToolOptions options;
  // Starts at the clock's epoch and moves only through countedPause, so the length of a wait is
  // exact and independent of the machine.
  std::chrono::steady_clock::time_point fakeNow{};
  // Collects the pauses of every call in a test, so a test with several waits clears it in
  // between.
  std::vector<std::chrono::milliseconds> pauses;
};

// ---- the list ----

TEST_F(CodemagicToolsTest, ListsTheTenToolsInOrderWithTheirHintsAndRequiredArguments) {
  // Each tool becomes one line of name, RO or W, and the required arguments, for example
  // codemagic_get_build RO ["build_id"]. One comparison then covers the order, the hints and the
  // arguments, and a failure prints the whole list.
  McpServer tools = server();
  std::vector<std::string> names;
  for (const McpTool& tool : tools.tools()) {
    names.push_back(tool.name + (tool.readOnlyHint ? " RO " : " W ") +
                    jsonAt(tool.inputSchema, "required").dump());
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       R"(codemagic_list_builds RO ["project"])",
                       R"(codemagic_get_build RO ["build_id"])",
                       R"(codemagic_get_build_log RO ["build_id"])",
                       R"(codemagic_start_build W ["project"])",
                       R"(codemagic_wait_for_build RO ["build_id"])",
                       R"(codemagic_cancel_build W ["build_id"])",
                       R"(codemagic_get_config RO ["project"])",
                       R"(codemagic_validate_config RO ["project"])",
                       R"(codemagic_write_config W ["project","content"])",
                       R"(codemagic_apply_fixes W ["project"])",
                   }));
}

// The variables are declared as strings here, yet the tool also takes numbers and booleans and
// turns them into text, as the start test with a tag shows.
TEST_F(CodemagicToolsTest, StartBuildSchemaKeepsThePropertyOrderAndTypesTheVariables) {
  McpServer tools = server();
  // Index 3 relies on the order of the list pinned in the test above; a tool inserted before it
  // shifts the index.
  const McpTool& start = tools.tools()[3];
  EXPECT_EQ(start.description,
            "Startet einen Codemagic-Build auf einem Branch oder Tag. Ohne workflow gilt der in "
            "der Anvilo voreingestellte bzw. der einzige Workflow; ohne branch und tag der "
            "gekoppelte bzw. aktuell ausgecheckte Branch. Codemagic baut den Stand im Remote – "
            "vorher pushen.");
  const Json expected{
      {"type", "object"},
      {"properties",
       {{"project", {{"type", "string"}, {"description", "id oder Name des Projekts"}}},
        {"workflow",
         {{"type", "string"}, {"description", "Workflow-Schlüssel aus der codemagic.yaml"}}},
        {"branch", {{"type", "string"}, {"description", "Branch"}}},
        {"tag", {{"type", "string"}, {"description", "Tag (statt Branch)"}}},
        {"variables",
         {{"type", "object"},
          {"description", "Umgebungsvariablen nur für diesen Build"},
          {"additionalProperties", {{"type", "string"}}}}}}},
      {"required", {"project"}}};
  EXPECT_EQ(start.inputSchema, expected);
}

// ---- builds ----

TEST_F(CodemagicToolsTest, ListBuildsClampsTheLimitAndFiltersByBranchAndWorkflow) {
  // Even numbers are on main and odd ones on dev; multiples of three belong to release and the
  // rest to nightly. Sixty builds are more than the highest limit of 50, so the upper clamp shows.
  for (int i = 1; i <= 60; ++i) {
    fake.addBuild(Json{{"_id", "b" + std::to_string(i)},
                       {"appId", "app1"},
                       {"status", "finished"},
                       {"branch", i % 2 == 0 ? "main" : "dev"},
                       {"fileWorkflowId", i % 3 == 0 ? "release" : "nightly"}});
  }
  struct Case {
    Json arguments;
    std::vector<std::string> ids;
  };
  // Covers the default of 10, the id and the name of the project, a limit of 0 raised to 1, a
  // limit given as text, and a branch with blanks around it. The last case needs odd multiples of
  // three: 60 and 54 are even, so 57 and 51 remain. The newest build comes first, and filtering
  // precedes the limit, or main with limit 3 would give two builds.
  const std::vector<Case> cases{
      {Json{{"project", "shop"}},
       {"b60", "b59", "b58", "b57", "b56", "b55", "b54", "b53", "b52", "b51"}},
      {Json{{"project", "Shop"}, {"limit", 0}}, {"b60"}},
      {Json{{"project", "shop"}, {"limit", "2"}}, {"b60", "b59"}},
      {Json{{"project", "shop"}, {"branch", " main "}, {"limit", 3}}, {"b60", "b58", "b56"}},
      {Json{{"project", "shop"}, {"workflow", "release"}, {"branch", "dev"}, {"limit", 2}},
       {"b57", "b51"}},
  };
  for (const Case& c : cases) {
    const Answer answer = call("codemagic_list_builds", c.arguments);
    ASSERT_FALSE(answer.isError) << answer.text;
    std::vector<std::string> ids;
    for (const Json& build : answer.json()) ids.push_back(build["id"].get<std::string>());
    EXPECT_EQ(ids, c.ids) << c.arguments.dump();
  }
  const Answer many = call("codemagic_list_builds", Json{{"project", "shop"}, {"limit", 500}});
  // 500 is cut to 50 although 60 builds are there.
  EXPECT_EQ(many.json().size(), 50u);
  // 60 is even and a multiple of three, hence main and release.
  EXPECT_EQ(many.json()[0], (Json{{"id", "b60"},
                                  {"status", "finished"},
                                  {"workflow", "release"},
                                  {"branch", "main"},
                                  {"url", std::string(kWeb) + "/app/app1/build/b60"}}));
  // Pins the layout of the text as well: JSON indented by two blanks, with the keys in the order
  // they were set.
  EXPECT_EQ(many.text, many.json().dump(2));
}

TEST_F(CodemagicToolsTest, GetBuildAnswersStepsFailedCommandsFailedStepsAndArtefacts) {
  // Mixes the shapes a build can have: a step without subactions, one with failed subactions with
  // and without a command, one without a status, and artefacts with and without a size.
  fake.addBuild(Json::parse(R"({
    "_id": "b1", "appId": "app1", "status": "failed", "fileWorkflowId": "a",
    "branch": "main", "index": 7,
    "buildActions": [
      {"name": "Set up", "status": "success"},
      {"name": "Build", "status": "failed", "subactions": [
        {"name": "Get", "status": "success", "command": "flutter pub get"},
        {"name": "Apk", "status": "failed", "command": "flutter build apk"},
        {"name": "Wait", "status": "timeout"}]},
      {"name": "Publish"}],
    "artefacts": [{"name": "app.apk", "url": "u1", "size": 123}, {"name": "log.txt", "url": "u2"}]
  })"));
  // The blanks around the id must be trimmed, or the request would go to another path and find no
  // build.
  const Answer answer = call("codemagic_get_build", Json{{"build_id", " b1 "}});
  ASSERT_FALSE(answer.isError) << answer.text;
  // failedCommands takes the command of a failed subaction, or its name when it has none: "flutter
  // build apk" for Apk, but "Wait" for Wait, whose timeout counts as a failure. failedSteps lists
  // names from both levels. The url of an artefact is left out, and a missing size or status
  // leaves out its key.
  const Json expected = Json::parse(R"({
    "id": "b1", "index": 7, "status": "failed", "workflow": "a", "branch": "main",
    "url": "https://web.example/app/app1/build/b1",
    "steps": [
      {"name": "Set up", "status": "success"},
      {"name": "Build", "status": "failed", "failedCommands": ["flutter build apk", "Wait"]},
      {"name": "Publish"}],
    "failedSteps": ["Build", "Apk", "Wait"],
    "artefacts": [{"name": "app.apk", "size": 123}, {"name": "log.txt"}]
  })");
  EXPECT_EQ(answer.json(), expected);

  // A build with the bare minimum: index, workflow, branch, failedSteps and artefacts are absent
  // from the answer, while steps stays as an empty array.
  fake.addBuild(Json{{"_id", "b2"}, {"appId", "app1"}, {"status", "building"}});
  EXPECT_EQ(call("codemagic_get_build", Json{{"build_id", "b2"}}).json(),
            (Json{{"id", "b2"},
                  {"status", "building"},
                  {"url", std::string(kWeb) + "/app/app1/build/b2"},
                  {"steps", Json::array()}}));
}

TEST_F(CodemagicToolsTest, GetBuildLogCutsEachStepToTheClampedNumberOfLines) {
  std::string log;
  // 5000 lines exceed the upper clamp of 3000, so every case below has something to cut.
  for (int i = 1; i <= 5000; ++i) log += "line " + std::to_string(i) + "\n";
  const std::string url = fake.addLog("build.txt", log);
  fake.addBuild(
      Json{{"_id", "b1"},
           {"appId", "app1"},
           {"status", "failed"},
           {"buildActions",
            Json::array(
                {Json{{"_id", "s1"}, {"name", "Build"}, {"status", "failed"}, {"logUrl", url}}})}});
  struct Case {
    Json maxLines;
    int kept;
  };
  // The number is held between 20 and 3000, with 300 as the default: 10000 becomes 3000, 5 becomes
  // 20, the text "50" is read as a number, and 99.9 loses its fraction and gives 99.
  const std::vector<Case> cases{{nullptr, 300}, {10000, 3000}, {5, 20}, {"50", 50}, {99.9, 99}};
  for (const Case& c : cases) {
    Json arguments{{"build_id", "b1"}};
    // The null case leaves the argument out altogether, which tests the default.
    if (!c.maxLines.is_null()) arguments["max_lines"] = c.maxLines;
    const Answer failure = call("codemagic_get_build_log", arguments);
    ASSERT_FALSE(failure.isError) << failure.text;
    // Without a step the answer holds the failed steps, each under a header with its name and
    // status.
    EXPECT_EQ(failure.text, "=== Build (failed) ===\n" + CodemagicService::tail(log, c.kept))
        << c.maxLines.dump();
    // The step is found although its case differs from "Build". Asked for by name, it comes
    // without the header.
    arguments["step"] = "build";
    const Answer step = call("codemagic_get_build_log", arguments);
    EXPECT_EQ(step.text, CodemagicService::tail(log, c.kept)) << c.maxLines.dump();
  }
  EXPECT_TRUE(call("codemagic_get_build_log", Json{{"build_id", "b1"}, {"max_lines", 5}})
                  .text.starts_with("=== Build (failed) ===\n… (4980 Zeilen ausgelassen)\nline "
                                    "4981\n"));
}

TEST_F(CodemagicToolsTest, AFailedCodemagicCallIsTheToolErrorWithTheServicesMessage) {
  // Makes the fake answer this one request with a 500. The message expected from the tools is then
  // the one the service itself gives for the same failure.
  fake.failWith("GET", "/builds/b1", 500, "kaputt");
  const std::optional<std::string> expected = buildError("b1");
  ASSERT_TRUE(expected);
  for (const char* tool :
       {"codemagic_get_build", "codemagic_get_build_log", "codemagic_wait_for_build"}) {
    const Answer answer = call(tool, Json{{"build_id", "b1"}});
    EXPECT_TRUE(answer.isError) << tool;
    EXPECT_EQ(answer.text, *expected) << tool;
  }

  // A build the fake never got, so the failure comes from the API's own answer and not from
  // failWith.
  const std::optional<std::string> missing = buildError("gone");
  ASSERT_TRUE(missing);
  const Answer gone = call("codemagic_get_build", Json{{"build_id", "gone"}});
  EXPECT_TRUE(gone.isError);
  EXPECT_EQ(gone.text, *missing);

  // Takes effect at the next call, since server() builds its service from the current token.
  token.reset();
  const Answer noToken = call("codemagic_list_builds", Json{{"project", "shop"}});
  EXPECT_TRUE(noToken.isError);
  EXPECT_EQ(noToken.text,
            "Kein Codemagic-API-Token hinterlegt. In Codemagic unter Account settings → API "
            "token kopieren und in den Einstellungen der Anvilo eintragen – oder als CM_API_TOKEN "
            "setzen.");
}

TEST_F(CodemagicToolsTest, MissingArgumentsAndUnknownProjectsFailWithTheirTexts) {
  // An argument of blanks alone counts as missing, because it is trimmed first.
  EXPECT_EQ(call("codemagic_get_build", Json{{"build_id", "  "}}).text,
            "Argument „build_id\" fehlt.");
  const Answer unknown = call("codemagic_list_builds", Json{{"project", "nope"}});
  EXPECT_TRUE(unknown.isError);
  EXPECT_TRUE(unknown.text.starts_with("Projekt „nope\" nicht gefunden. Vorhanden: "))
      << unknown.text;
  // Both mistakes are found before the API is asked, so not a single request may have arrived.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(CodemagicToolsTest, CancelBuildCancelsAndAnswersPlainText) {
  fake.addBuild(Json{{"_id", "b1"}, {"appId", "app1"}, {"status", "building"}});
  const Answer answer = call("codemagic_cancel_build", Json{{"build_id", "b1"}});
  ASSERT_FALSE(answer.isError) << answer.text;
  EXPECT_EQ(answer.text, "Abbruch angefordert.");
  EXPECT_EQ(requestsTo("POST", "/builds/b1/cancel"), 1u);
  // Fetches the build again to see that the cancellation reached the fake and was not merely
  // announced.
  EXPECT_EQ(call("codemagic_get_build", Json{{"build_id", "b1"}}).json()["status"], "canceled");
}

// ---- start ----

TEST_F(CodemagicToolsTest, StartBuildWithoutWorkflowNeedsTheOnlyOneOrNamesThoseThere) {
  // Written but not committed, which is enough here: the question about the workflow comes before
  // the start is sent.
  repos.write("work/codemagic.yaml", kTwoWorkflows);
  const Answer two = call("codemagic_start_build", Json{{"project", "shop"}});
  EXPECT_TRUE(two.isError);
  EXPECT_EQ(two.text, "Welcher Workflow? Vorhanden: a, b");

  // Without a file there are no names to offer, so the same question ends after the colon.
  fs::remove(yaml());
  const Answer none = call("codemagic_start_build", Json{{"project", "shop"}});
  EXPECT_EQ(none.text, "Welcher Workflow? Vorhanden: ");
  // Checked before the successful start below, which sends a request of its own.
  EXPECT_EQ(requestsTo("POST", "/builds"), 0u);

  commitYaml(kOneWorkflow);
  const Answer one = call("codemagic_start_build", Json{{"project", "shop"}});
  ASSERT_FALSE(one.isError) << one.text;
  // The single key "only" is taken as the workflow, and without a branch argument the branch that
  // is checked out, main.
  EXPECT_EQ(one.json(), (Json{{"buildId", "build-1"},
                              {"workflow", "only"},
                              {"branch", "main"},
                              {"url", std::string(kWeb) + "/app/app1/build/build-1"}}));
  // The answer alone would not show what was sent, so the request body is checked separately. The
  // workflow travels there as workflowId.
  const Json body = fake.lastBody("POST", "/builds");
  EXPECT_EQ(body["workflowId"], "only");
  EXPECT_EQ(body["branch"], "main");
  EXPECT_EQ(body["appId"], "app1");
}

TEST_F(CodemagicToolsTest, StartBuildTakesTheLinksDefaultWorkflowBeforeTheFile) {
  commitYaml(kTwoWorkflows);
  // With two workflows in the file the start would otherwise end in the question which one, so a
  // success proves that the link's default is looked at first.
  projects[0].codemagic->defaultWorkflowId = "b";
  const Answer answer = call("codemagic_start_build", Json{{"project", "shop"}});
  ASSERT_FALSE(answer.isError) << answer.text;
  EXPECT_EQ(answer.json()["workflow"], "b");
  EXPECT_EQ(fake.lastBody("POST", "/builds")["workflowId"], "b");
}

TEST_F(CodemagicToolsTest, StartBuildWithATagOnlyStartsWithoutBranchAndPassesVariablesAsText) {
  commitYaml(kTwoWorkflows);
  // Values that are not text are sent as their JSON form, 1 as "1" and true as "true", while text
  // goes as it is, without added quotes. The tag is trimmed.
  const Answer answer =
      call("codemagic_start_build", Json{{"project", "shop"},
                                         {"workflow", "a"},
                                         {"tag", " v1.2 "},
                                         {"variables", Json{{"A", 1}, {"B", "x y"}, {"C", true}}}});
  ASSERT_FALSE(answer.isError) << answer.text;
  EXPECT_EQ(answer.json(), (Json{{"buildId", "build-1"},
                                 {"workflow", "a"},
                                 {"tag", "v1.2"},
                                 {"url", std::string(kWeb) + "/app/app1/build/build-1"}}));
  const Json body = fake.lastBody("POST", "/builds");
  // A tag takes the place of the branch: the checked-out branch, filled in when neither is given,
  // must not be sent along.
  EXPECT_FALSE(body.contains("branch")) << body.dump();
  EXPECT_EQ(body["tag"], "v1.2");
  EXPECT_EQ(body["environment"]["variables"], (Json{{"A", "1"}, {"B", "x y"}, {"C", "true"}}))
      << body.dump();
}

TEST_F(CodemagicToolsTest, StartBuildStopsAtTheBlockerAndPassesTheWarnings) {
  commitYaml(kTwoWorkflows);
  // A workflow named in the call is checked against the file, and an unknown one stops the start
  // instead of being passed on.
  const Answer blocked =
      call("codemagic_start_build", Json{{"project", "shop"}, {"workflow", "release"}});
  EXPECT_TRUE(blocked.isError);
  EXPECT_EQ(blocked.text,
            "Workflow „release\" steht nicht in der codemagic.yaml. Vorhanden: a, b.");

  // The missing link is a blocker with a text of its own, although the workflow and the file are
  // in order.
  projects[0].codemagic.reset();
  EXPECT_EQ(call("codemagic_start_build", Json{{"project", "shop"}, {"workflow", "a"}}).text,
            "Projekt ist nicht mit Codemagic verknüpft.");
  EXPECT_EQ(requestsTo("POST", "/builds"), 0u);

  projects[0].codemagic = CodemagicLink{.appId = "app1"};
  // The added YAML comment leaves the workflows as they are but makes the file differ from the
  // commit. That is a warning and no blocker: the build starts and the answer carries the text.
  repos.write("work/codemagic.yaml", std::string(kTwoWorkflows) + "# changed\n");
  const Answer warned = call("codemagic_start_build",
                             Json{{"project", "shop"}, {"workflow", "a"}, {"branch", "main"}});
  ASSERT_FALSE(warned.isError) << warned.text;
  EXPECT_EQ(warned.json()["warnings"],
            Json::array({"Die codemagic.yaml hat lokale Änderungen. Codemagic liest die Datei aus "
                         "dem Repository – erst committen und pushen."}));
}

// ---- wait ----

TEST_F(CodemagicToolsTest, WaitWithTimeoutZeroFetchesWaitsOnceFetchesAgainAndNotes) {
  // No poll interval is set in this test, so the 15 s below are the default.
  useCountingClock();
  fake.addBuild(Json{{"_id", "q1"}, {"appId", "app1"}, {"status", "queued"}});
  const Answer answer =
      call("codemagic_wait_for_build", Json{{"build_id", "q1"}, {"timeout_seconds", 0}});
  ASSERT_FALSE(answer.isError) << answer.text;
  // The limit is checked after a pause and a second fetch: fetch, pause for 15 s, fetch again,
  // then give up with the note. Even a limit of 0 therefore gives a queued build one more chance.
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{15s}));
  EXPECT_EQ(requestsTo("GET", "/builds/q1"), 2u);
  EXPECT_EQ(answer.json(), (Json{{"id", "q1"},
                                 {"status", "queued"},
                                 {"url", std::string(kWeb) + "/app/app1/build/q1"},
                                 {"steps", Json::array()},
                                 {"note", "Läuft noch – Zeitlimit erreicht."}}));
}

TEST_F(CodemagicToolsTest, WaitClampsItsLimitAndAnswersAFinishedBuildAtOnce) {
  useCountingClock();
  // Long pauses keep the fetches few: 3600 s at most are 12 pauses, the 600 s
  // of the default 2.
  options.pollInterval = 300s;
  fake.addBuild(Json{{"_id", "q1"}, {"appId", "app1"}, {"status", "building"}});
  call("codemagic_wait_for_build", Json{{"build_id", "q1"}, {"timeout_seconds", 100000}});
  // Without the clamp, 100000 s at 300 s each would take more than 300 pauses; the clamped 3600 s
  // give 12.
  EXPECT_EQ(pauses.size(), 12u);
  pauses.clear();
  call("codemagic_wait_for_build", Json{{"build_id", "q1"}});
  EXPECT_EQ(pauses.size(), 2u);

  pauses.clear();
  fake.addBuild(Json{{"_id", "f1"}, {"appId", "app1"}, {"status", "finished"}});
  const Answer done = call("codemagic_wait_for_build", Json{{"build_id", "f1"}});
  EXPECT_TRUE(pauses.empty());
  // A finished build ends the wait at the first fetch, before any pause, and without the note
  // about the time limit.
  EXPECT_EQ(requestsTo("GET", "/builds/f1"), 1u);
  EXPECT_FALSE(done.json().contains("note"));
}

TEST_F(CodemagicToolsTest, WaitPausesOnATimerWhileTheLoopServesOtherCalls) {
  // Leaves the clock and the pause as they are, so this test waits on a real timer; the short
  // interval keeps it quick.
  options.pollInterval = 20ms;
  fake.addBuild(Json{{"_id", "q1"}, {"appId", "app1"}, {"status", "building"}});
  McpServer tools = server();
  // One thread runs both coroutines. If the wait held that thread during its pause, the cancelling
  // one could not go on.
  asio::io_context loop;
  std::optional<Json> waited;
  std::optional<Json> cancelled;
  Json waitParams{{"name", "codemagic_wait_for_build"},
                  {"arguments", {{"build_id", "q1"}, {"timeout_seconds", 3600}}}};
  // The coroutine reaches its captures through the lambda object, so the lambda has to live until
  // the loop is done. That is why both are named locals and not temporaries within co_spawn.
  auto waiting = [&]() -> asio::awaitable<void> { waited = co_await tools.callTool(waitParams); };
  // Cancels once the wait has looked twice, on the same loop.
  auto cancelling = [&]() -> asio::awaitable<void> {
    asio::steady_timer timer(loop);
    // Two fetches prove that the wait has been through at least one pause. Looking every 5 ms on a
    // timer gives the thread back to the wait in between.
    while (requestsTo("GET", "/builds/q1") < 2) {
      timer.expires_after(5ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
    Json params{{"name", "codemagic_cancel_build"}, {"arguments", {{"build_id", "q1"}}}};
    cancelled = co_await tools.callTool(params);
  };
  asio::co_spawn(loop, waiting(), asio::detached);
  asio::co_spawn(loop, cancelling(), asio::detached);
  // Returns when both coroutines have ended and no work is left.
  loop.run();
  // asio::detached drops an exception thrown in a coroutine, so an empty optional is the only
  // trace of one here.
  ASSERT_TRUE(waited && cancelled);
  EXPECT_EQ(answerOf(*cancelled).text, "Abbruch angefordert.");
  const Json detail = answerOf(*waited).json();
  // The wait sees the cancelled state at its next fetch and ends there, long before its 3600 s,
  // hence no note.
  EXPECT_EQ(detail["status"], "canceled");
  EXPECT_FALSE(detail.contains("note"));
}

// ---- codemagic.yaml ----

TEST_F(CodemagicToolsTest, GetConfigFindsTheFileUpToTheRepositoryRoot) {
  repos.write("work/codemagic.yaml", kFixable);
  fs::create_directories(work() / "app");
  // The project now points to a subfolder without a codemagic.yaml, so the search has to go up to
  // work, where the file lies.
  projects[0].path = (work() / "app").string();
  const Answer answer = call("codemagic_get_config", Json{{"project", "shop"}});
  ASSERT_FALSE(answer.isError) << answer.text;
  // Runs the analysis on the same text and path as the tool, so the test pins how the report is
  // passed on and not what the analyzer finds.
  const CodemagicYamlReport expected =
      CodemagicYamlService().analyze(kFixable, std::nullopt, yaml().string());
  Json findings = Json::array();
  for (const YamlFinding& finding : expected.findings) findings.push_back(finding.toJson());
  // Guards the comparison below: with an empty list it would not show that findings are passed on.
  ASSERT_FALSE(findings.empty());
  EXPECT_EQ(answer.json(), (Json{{"path", yaml().string()},
                                 {"workflows", Json::array({expected.workflows[0].toJson()})},
                                 {"findings", findings},
                                 {"content", kFixable}}));
}

TEST_F(CodemagicToolsTest, WithoutACodemagicYamlTheFileToolsFailWithTheSearchedPlaces) {
  const std::string missing = "Keine codemagic.yaml für „Shop\" gefunden (gesucht ab " +
                              work().string() + " bis zur Repository-Wurzel).";
  struct Case {
    const char* tool;
    Json arguments;
  };
  // The write without content expects the same text as the others, so the file is looked up before
  // the content argument is checked.
  const std::vector<Case> cases{
      {"codemagic_get_config", Json{{"project", "shop"}}},
      {"codemagic_validate_config", Json{{"project", "shop"}}},
      {"codemagic_write_config", Json{{"project", "shop"}, {"content", kOneWorkflow}}},
      {"codemagic_write_config", Json{{"project", "shop"}}},
      {"codemagic_apply_fixes", Json{{"project", "shop"}}},
  };
  for (const Case& c : cases) {
    const Answer answer = call(c.tool, c.arguments);
    EXPECT_TRUE(answer.isError) << c.tool;
    EXPECT_EQ(answer.text, missing) << c.tool;
  }
  // Writing replaces an existing file and does not create one.
  EXPECT_FALSE(fs::exists(yaml()));
}

TEST_F(CodemagicToolsTest, ValidateConfigChecksTheFileOrADraftAndWritesNothing) {
  repos.write("work/codemagic.yaml", kTwoWorkflows);
  const Answer file = call("codemagic_validate_config", Json{{"project", "shop"}});
  ASSERT_FALSE(file.isError) << file.text;
  EXPECT_EQ(file.json()["valid"], true);
  EXPECT_EQ(file.json()["workflows"], Json::array({"a", "b"}));

  // With a content argument the draft is checked in place of the file: workflow a alone is
  // reported, although the file has a and b.
  const Answer warnings =
      call("codemagic_validate_config", Json{{"project", "shop"}, {"content", kWarningsOnly}});
  ASSERT_FALSE(warnings.isError) << warnings.text;
  const Json checked = warnings.json();
  // Warnings do not make a config invalid; errors do, as the broken draft shows.
  EXPECT_EQ(checked["valid"], true);
  EXPECT_EQ(checked["workflows"], Json::array({"a"}));
  ASSERT_FALSE(checked["findings"].empty());
  EXPECT_EQ(checked["findings"][0]["severity"], "warning");

  const Answer broken =
      call("codemagic_validate_config", Json{{"project", "shop"}, {"content", kBroken}});
  EXPECT_EQ(broken.json()["valid"], false);
  EXPECT_EQ(repos.read("work/codemagic.yaml"), kTwoWorkflows);

  // A draft needs no file.
  fs::remove(yaml());
  EXPECT_EQ(call("codemagic_validate_config", Json{{"project", "shop"}, {"content", kOneWorkflow}})
                .json()["valid"],
            true);
}

TEST_F(CodemagicToolsTest, WriteConfigRefusesContentWithErrorsAndNamesThem) {
  repos.write("work/codemagic.yaml", kTwoWorkflows);
  const Answer refused =
      call("codemagic_write_config", Json{{"project", "shop"}, {"content", kBroken}});
  EXPECT_TRUE(refused.isError);
  // Rebuilds the expected list from the same analysis, keeping only the errors, since warnings do
  // not stop a write and do not belong in the refusal.
  const CodemagicYamlReport analysis =
      CodemagicYamlService().analyze(kBroken, std::nullopt, yaml().string());
  Json errors = Json::array();
  for (const YamlFinding& finding : analysis.findings) {
    if (finding.severity == IssueSeverity::error) errors.push_back(finding.toJson());
  }
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(refused.text, "Nicht geschrieben – der Inhalt hat Fehler:\n" + errors.dump(2));
  EXPECT_EQ(repos.read("work/codemagic.yaml"), kTwoWorkflows);
}

TEST_F(CodemagicToolsTest, WriteConfigReplacesTheFileKeepingItsModeAndLeavesNoTemporaryFile) {
  repos.write("work/codemagic.yaml", kTwoWorkflows);
  // A mode unlike the 0644 a new file gets under the common umask 022, so a replacement that does
  // not take over the old mode shows.
  fs::permissions(yaml(), fs::perms(0640));
  const std::vector<std::string> before = namesIn(work());
  // Untrimmed: the content is the file's text exactly.
  const std::string content = std::string("\n") + kWarningsOnly + "\n";
  // The content has warnings, and it is written all the same; they come back as remainingFindings.
  const Answer answer =
      call("codemagic_write_config", Json{{"project", "shop"}, {"content", content}});
  ASSERT_FALSE(answer.isError) << answer.text;
  const Json written = answer.json();
  EXPECT_EQ(written["written"], yaml().string());
  EXPECT_EQ(written["remainingFindings"][0]["severity"], "warning");
  EXPECT_EQ(written["next"], "Committen und pushen, dann codemagic_start_build.");
  std::vector<std::string> keys;
  // Collects the keys to pin their order, which follows the steps of the work and is not
  // alphabetical: next would then come first.
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"written", "remainingFindings", "next"}));
  EXPECT_EQ(repos.read("work/codemagic.yaml"), content);
  EXPECT_EQ(modeOf(yaml()), 0640u);
  // The same names as before, so a file written beside the yaml and then moved into place has left
  // nothing behind.
  EXPECT_EQ(namesIn(work()), before);
}

TEST_F(CodemagicToolsTest, AFailedWriteLeavesTheOldFileWhole) {
  repos.write("work/codemagic.yaml", kTwoWorkflows);
  const std::vector<std::string> before = namesIn(work());
  std::string large = kOneWorkflow;
  // Brings the text to more than 3600 bytes, far beyond the 16 that the limit lets through.
  for (int i = 0; i < 200; ++i) large += "# padding line " + std::to_string(i) + "\n";
  // Declared outside the block so that the checks run after the limit is lifted; they read files
  // and may print, and output sent to a file would hit the limit too.
  Answer answer;
  {
    // Room for a few bytes only: a write in place would leave them as the file.
    FileSizeLimit limit(16);
    answer = call("codemagic_write_config", Json{{"project", "shop"}, {"content", large}});
  }
  EXPECT_TRUE(answer.isError);
  // Compares only the beginning, as what follows the path is not pinned here.
  EXPECT_TRUE(answer.text.starts_with(
      "Interner Fehler in codemagic_write_config: Nicht schreibbar: " + yaml().string()))
      << answer.text;
  EXPECT_EQ(repos.read("work/codemagic.yaml"), kTwoWorkflows);
  EXPECT_EQ(namesIn(work()), before);

  // Put in place before the limit is set again. The file keeps its name, so the list in before
  // still holds for the second half.
  repos.write("work/codemagic.yaml", kFixable);
  {
    FileSizeLimit limit(16);
    answer = call("codemagic_apply_fixes", Json{{"project", "shop"}});
  }
  EXPECT_TRUE(answer.isError);
  EXPECT_EQ(repos.read("work/codemagic.yaml"), kFixable);
  EXPECT_EQ(namesIn(work()), before);
}

TEST_F(CodemagicToolsTest, ALinkedCodemagicYamlIsWrittenThroughToItsTargetInsideTheRepository) {
  repos.write("work/ci/real.yaml", kTwoWorkflows);
  // A relative target is resolved from the folder of the link, so this points to
  // work/ci/real.yaml.
  fs::create_symlink("ci/real.yaml", yaml());
  const Answer answer =
      call("codemagic_write_config", Json{{"project", "shop"}, {"content", kOneWorkflow}});
  ASSERT_FALSE(answer.isError) << answer.text;
  // The answer names the path of the link, under which the project knows the file, and not its
  // target.
  EXPECT_EQ(answer.json()["written"], yaml().string());
  // Moving a new file onto the link's own path would replace the link by a plain file and leave
  // the target with its old text.
  EXPECT_TRUE(fs::is_symlink(yaml()));
  EXPECT_EQ(fs::read_symlink(yaml()), "ci/real.yaml");
  EXPECT_EQ(repos.read("work/ci/real.yaml"), kOneWorkflow);

  repos.write("work/ci/real.yaml", kFixable);
  const Answer fixed = call("codemagic_apply_fixes", Json{{"project", "shop"}});
  ASSERT_FALSE(fixed.isError) << fixed.text;
  EXPECT_TRUE(fs::is_symlink(yaml()));
  // Looks for the variable under its new name in the target, which shows that the fix, too, went
  // through the link.
  EXPECT_NE(repos.read("work/ci/real.yaml").find("$CM_BUILD_ID"), std::string::npos);
}

TEST_F(CodemagicToolsTest, ALinkedCodemagicYamlPointingOutOfTheRepositoryIsNotWritten) {
  // Lies beside the work repository. It holds a fixable text, so that apply_fixes has something to
  // write and gets as far as the refusal.
  repos.write("outside.yaml", kFixable);
  fs::create_symlink("../outside.yaml", yaml());
  const std::string refusal =
      yaml().string() + " zeigt auf eine Datei außerhalb des Repositorys – nicht geändert.";
  const Answer written =
      call("codemagic_write_config", Json{{"project", "shop"}, {"content", kOneWorkflow}});
  EXPECT_TRUE(written.isError);
  EXPECT_EQ(written.text, refusal);
  const Answer fixed = call("codemagic_apply_fixes", Json{{"project", "shop"}});
  EXPECT_TRUE(fixed.isError);
  EXPECT_EQ(fixed.text, refusal);
  EXPECT_EQ(repos.read("outside.yaml"), kFixable);
  EXPECT_TRUE(fs::is_symlink(yaml()));
}

TEST_F(CodemagicToolsTest, ApplyFixesWritesAllFixesAndNamesThem) {
  repos.write("work/codemagic.yaml", kFixable);
  const CodemagicYamlReport before =
      CodemagicYamlService().analyze(kFixable, std::nullopt, yaml().string());
  // The expected changes are taken from the text before the call, because the written file no
  // longer has these findings.
  Json changes = Json::array();
  for (const YamlFix& fix : before.allFixes()) changes.push_back(fix.toJson());
  ASSERT_FALSE(changes.empty());
  const Answer answer = call("codemagic_apply_fixes", Json{{"project", "shop"}});
  ASSERT_FALSE(answer.isError) << answer.text;
  EXPECT_EQ(answer.json(), (Json{{"written", yaml().string()},
                                 {"changes", changes},
                                 {"next", "Committen und pushen, dann codemagic_start_build."}}));
  // The file must equal the old text with all fixes applied by the service, so nothing else in it
  // may change.
  EXPECT_EQ(repos.read("work/codemagic.yaml"),
            CodemagicYamlService().applyFixes(kFixable, before.allFixes()));
}

TEST_F(CodemagicToolsTest, ApplyFixesWithNothingToFixLeavesTheFileUntouched) {
  repos.write("work/codemagic.yaml", kWarningsOnly);
  // An old time, so that any write would show.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
  // Set after the file is written, as the write itself would move the time forward again.
  fs::last_write_time(yaml(), old);
  const Answer answer = call("codemagic_apply_fixes", Json{{"project", "shop"}});
  ASSERT_FALSE(answer.isError) << answer.text;
  // Nothing to fix is a success with a plain sentence, not an error and not JSON.
  EXPECT_EQ(answer.text, "Nichts automatisch zu korrigieren.");
  EXPECT_EQ(repos.read("work/codemagic.yaml"), kWarningsOnly);
  EXPECT_EQ(fs::last_write_time(yaml()), old);
}

}  // namespace
}  // namespace anvilo::test
