// The MCP tools as an AI agent reaches them: the official TypeScript SDK
// client (tests/mcp/peer/calls.mjs) against the headless backend with a fake
// flutter on PATH, a real git project with its origin, the fake Google Play
// and the fake Codemagic API. Needs node and npm on PATH; skipped without.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json_utils.h"
#include "mcp/sdk_peer.h"
#include "models/project.h"
#include "services/store/security_cli_keychain.h"
#include "services/store/store_secret_store.h"
#include "support/async.h"
#include "support/environment.h"
#include "support/fake_codemagic_api.h"
#include "support/fake_stores.h"
#include "support/fake_tools.h"
#include "support/git_repos.h"
#include "support/harness_process.h"
#include "support/http_client.h"
#include "support/kotlin_failure.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;

// Compared as the whole answer, so a refusing tool may add nothing before or after this text.
constexpr std::string_view kGateText =
    "Die qv Anvilo nimmt erst Aufträge an, wenn der Nutzungshinweis in der App bestätigt ist.";
// Handed to the backend as its Codemagic web address and later expected at the start of the build
// link. The tests only compare the link and never open it.
constexpr std::string_view kCodemagicWeb = "https://codemagic.test";

// The tools in the order of "tools/list", each with its read-only hint.
const std::vector<std::pair<std::string, bool>> kTools{
    {"diagnose_build", true},
    {"apply_build_fix", false},
    {"undo_build_fix", false},
    {"list_projects", true},
    {"start_build", false},
    {"list_runs", true},
    {"get_run", true},
    {"get_run_log", true},
    {"wait_for_run", true},
    {"upload_build", false},
    {"cancel_run", false},
    {"list_uploads", true},
    {"codemagic_list_builds", true},
    {"codemagic_get_build", true},
    {"codemagic_get_build_log", true},
    {"codemagic_start_build", false},
    {"codemagic_wait_for_build", true},
    {"codemagic_cancel_build", false},
    {"codemagic_get_config", true},
    {"codemagic_validate_config", true},
    {"codemagic_write_config", false},
    {"codemagic_apply_fixes", false},
};

// The Gradle lines of the fake flutter's build, in order.
const std::vector<std::string> kGradleLines{
    "Running Gradle task 'bundleRelease'...",
    "> Task :app:preBuild UP-TO-DATE",
    "> Task :app:compileReleaseKotlin",
    "> Task :app:bundleRelease",
    "BUILD SUCCESSFUL in 3s",
};

// A flutter whose build prints Gradle's lines and leaves a release AAB where
// the real one does; while the control folder holds "slow" it hangs after
// the first line, until it is cancelled.
std::string fakeFlutter(const fs::path& control) {
  // The first Gradle line contains single quotes and therefore goes into double quotes in the
  // script. The others are put in single quotes, which also keeps the shell from reading their
  // leading ">" as a redirection.
  std::string body = "if [ \"$1\" = build ]; then\n";
  body += "  echo \"" + kGradleLines[0] + "\"\n";
  // The script looks for "slow" once, right after the first line. The file must exist before the
  // build starts; creating it later does not stop a build that is already past this point.
  body += "  if [ -f '" + (control / "slow").string() + "' ]; then sleep 300; fi\n";
  for (size_t i = 1; i < kGradleLines.size(); ++i) body += "  echo '" + kGradleLines[i] + "'\n";
  // The bundle is just the text "aab" with a line break, which the upload test looks for again in
  // the request to the store.
  body +=
      "  mkdir -p build/app/outputs/bundle/release\n"
      "  echo aab > build/app/outputs/bundle/release/app-release.aab\n"
      "  echo 'Built build/app/outputs/bundle/release/app-release.aab (1.0MB).'\n"
      "fi\n"
      "exit 0\n";
  return body;
}

// "flutter packages get" is the old alias that codemagic_apply_fixes replaces. The text ends
// inside the script list with a line break, so a test adds a step by appending one line indented
// by six spaces.
constexpr std::string_view kYaml =
    "workflows:\n"
    "  release:\n"
    "    name: Release\n"
    "    scripts:\n"
    "      - flutter packages get\n"
    "      - flutter build appbundle\n";

// Every file below the folder with its content, without the folders named.
std::map<std::string, std::string> snapshot(const fs::path& root,
                                            const std::set<std::string>& skipped = {}) {
  // The keys are paths relative to the root with forward slashes, and the map is compared as a
  // whole. A changed, added or missing file thus makes two snapshots unequal, while an added empty
  // folder goes unnoticed.
  std::map<std::string, std::string> files;
  for (auto entry = fs::recursive_directory_iterator(root);
       entry != fs::recursive_directory_iterator(); ++entry) {
    const std::string relative = entry->path().lexically_relative(root).generic_string();
    // Skipped names are relative paths too, so "work" means the folder directly below the root and
    // not one deeper down. The recursion has to be switched off before the loop advances, as the
    // increment is what would enter the folder.
    if (entry->is_directory() && skipped.contains(relative)) {
      entry.disable_recursion_pending();
      continue;
    }
    if (entry->is_regular_file()) files[relative] = readFile(entry->path());
  }
  return files;
}

// One step's answer from the driver: a tool result, a tool list or an error
// of the SDK.
struct Step {
  // Holds one of "result", "tools" or "error", depending on the step and its outcome.
  Json raw;

  // True when the SDK reported an error or gave no answer. A tool that refuses is something else:
  // it has a result, with isError set.
  bool failed() const { return raw.contains("error"); }
  // The at() calls throw on a failed step and on a tool list, so tests check failed() before they
  // read isError() or text().
  bool isError() const { return raw.at("result").at("isError").get<bool>(); }
  // Looks at the first content block and gives an empty string when there is none.
  std::string text() const {
    const Json& content = raw.at("result").at("content");
    return content.empty() ? std::string() : content[0].value("text", "");
  }
  // The answer text as JSON; null when it is none (the expectations then
  // fail instead of the test throwing).
  Json json() const {
    // The third argument turns exceptions off, so plain text gives a discarded value, which is
    // replaced by null here.
    Json parsed = Json::parse(text(), nullptr, false);
    return parsed.is_discarded() ? Json() : parsed;
  }
};

// Connects one backend process to the fakes and reaches it in two ways: api() uses the REST
// interface with the harness token for settings and checks, while calls() goes through node and
// the SDK with the separate MCP token. All steps given to one calls() share a session; each single
// call(), text() or json() starts a new node process.
class McpToolsPeer : public ::testing::Test {
 protected:
  // The first-start notice's version that the settings hold.
  virtual int noticeVersion() const { return 3; }

  // The order matters: the repository, the fake tools, the keychain entry and the canned replies
  // must stand before the backend starts, and settings and project follow through its interface.
  // The MCP token comes last because calls() cannot log in without it.
  void SetUp() override {
    // Kept in a member because calls() dereferences it for each session. When it is missing, the
    // skip below ends SetUp and the test body does not run.
    node = sdk_peer::onPath("node");
    const std::optional<fs::path> npm = sdk_peer::onPath("npm");
    if (!node || !npm) {
      GTEST_SKIP() << "node und npm fehlen auf PATH: die Werkzeuge über das MCP-SDK brauchen "
                      "beide (Debian: apt-get install nodejs npm).";
    }
    ASSERT_TRUE(sdk_peer::installPeer(*npm));

    // Provides the clone "work" and the origin it pushes to.
    setUpGitRepos(env, repos);
    project = repos / "work";
    repos.write("work/pubspec.yaml", "name: kunde\nversion: 1.5.0+42\n");
    // The outdated Kotlin version in this script is what the repair tests expect to be raised.
    repos.write("work/android/build.gradle", std::string(kOldKotlinScript));
    repos.write("work/codemagic.yaml", std::string(kYaml));
    // Keeps the output of the fake flutter out of git's view, so a build does not make the working
    // tree look changed.
    repos.write("work/.gitignore", "build/\n");
    // The project must be committed and pushed: codemagic_start_build is expected to give no
    // warnings for it, and the final check in the Codemagic test counts this commit.
    sh(project, "git add -A && git commit -q -m Projekt && git push -q");
    // A neighbour with the same outdated script outside the project. The snapshots of the repair
    // test show that a fix does not reach it.
    repos.write("nachbar/android/build.gradle", std::string(kOldKotlinScript));

    tools.add("flutter", fakeFlutter(control.path()));
    // Writes the service account through the same fake security program that the backend gets as
    // its "security" tool below, so the backend finds it as the project's stored secret.
    StoreSecretStore secrets{SecurityCliKeychain(keychain.program())};
    ASSERT_EQ(runAsync([&](auto) {
                return secrets.write("kunde", StoreSecret::playServiceAccount,
                                     stores.serviceAccount());
              }),
              std::nullopt);
    // Canned replies for one edit named e1: uploading the bundle, setting the internal track and
    // committing. The versionCode 42 matches the build number in pubspec.yaml and the one the
    // upload test asks for.
    const std::string edit = std::string(FakeStores::kEdits) + "/e1";
    stores.google.set("POST /upload" + edit + "/bundles", 200, R"({"versionCode":42})");
    stores.google.set("PUT " + edit + "/tracks/internal", 200, "{}");
    stores.google.set("POST " + edit + ":commit", 200, R"({"id":"e1"})");

    codemagic.addApp(Json{{"_id", "app-1"}, {"appName", "Kunde"}});
    // The log ends with the same Kotlin failure that other tests pass as text, so a diagnosis
    // through the Codemagic build finds the same proposal.
    const std::string logUrl = codemagic.addLog(
        "flutter-build", "Running Gradle task 'bundleRelease'...\n" + std::string(kKotlinFailure));
    // One finished build with a successful and a failed step. The failed step carries the log and
    // a failed sub-action with its command, from which codemagic_get_build is expected to name
    // both the step and the sub-step as failed.
    codemagic.addBuild(Json{
        {"_id", "cm-failed"},
        {"appId", "app-1"},
        {"fileWorkflowId", "release"},
        {"status", "failed"},
        {"branch", "main"},
        {"index", 1},
        {"message", "Build failed"},
        {"buildActions",
         Json::array(
             {Json{{"_id", "s1"}, {"name", "Set up"}, {"status", "success"}},
              Json{{"_id", "s2"},
                   {"name", "Flutter build"},
                   {"status", "failed"},
                   {"logUrl", logUrl},
                   {"subactions", Json::array({Json{{"name", "Gradle"},
                                                    {"status", "failed"},
                                                    {"command", "flutter build appbundle"}}})}}})},
        {"artefacts", Json::array({Json{{"name", "app-release.aab"}, {"size", 1024}}})},
    });

    // The environment supplies the Codemagic token, and the options send the keychain tool, Google
    // Play and Codemagic to the fakes. The fakes have to exist before this line, as their
    // addresses go into the arguments.
    harness = std::make_unique<HarnessProcess>(
        home.path(), std::nullopt,
        std::map<std::string, std::string>{{"CM_API_TOKEN", std::string(FakeCodemagicApi::kToken)}},
        std::vector<std::string>{"--tool", "security=" + keychain.program().string(), "--service",
                                 "googlePlayApi=" + stores.google.url(""), "--service",
                                 "codemagicApi=" + codemagic.baseUrl(), "--service",
                                 "codemagicDomain=127.0.0.1", "--service",
                                 "codemagicWeb=" + std::string(kCodemagicWeb)});
    // Read, changed and written back as a whole, so the other settings keep the backend's values.
    Json settings = api("GET", "/settings").json();
    settings["shellMode"] = "direct";
    settings["extraPath"] = Json::array({tools.binDir().string()});
    settings["notifyOnFinish"] = false;
    // Resolved virtually, since SetUp runs on the finished object. A derived fixture can thus
    // start the same backend with the gate closed.
    settings["acceptedDisclaimerVersion"] = noticeVersion();
    ASSERT_EQ(api("PUT", "/settings", settings).status, 200);
    // Keeps collected artefacts inside the temporary home.
    ASSERT_EQ(
        api("PUT", "/config/artifact-root", Json{{"root", (home / "artefakte").string()}}).status,
        200);
    ASSERT_EQ(api("PUT", "/config/projects/kunde", kunde().toJson()).status, 200);
    // The token for "/mcp" is handed out by the REST interface and differs in use from
    // harness->token(), which api() sends.
    const ClientResponse mcp = api("GET", "/mcp");
    ASSERT_EQ(mcp.status, 200) << mcp.body;
    mcpToken = mcp.json()["token"].get<std::string>();
  }

  // With a single preset, start_build works without naming one. The api mode makes Google Play the
  // store of upload_build, and the app id links the project to the fake Codemagic app of SetUp.
  Project kunde() const {
    Project kunde;
    kunde.id = "kunde";
    kunde.name = "Kunde";
    kunde.path = project.string();
    kunde.packageName = "com.example.app";
    BuildPreset aab;
    aab.id = "aab";
    aab.name = "Android AAB";
    aab.platform = BuildPlatform::android;
    aab.outputType = OutputType::appbundle;
    kunde.presets = {aab};
    kunde.uploadConfig.androidMode = AndroidUploadMode::api;
    kunde.codemagic = CodemagicLink{.appId = "app-1"};
    return kunde;
  }

  // A null body sends neither a body nor a Content-Type. The path is relative to "/api/v1".
  ClientResponse api(std::string method, std::string path, const Json& body = nullptr) {
    ClientRequest request{
        std::move(method), "/api/v1" + path, {}, body.is_null() ? std::string() : body.dump()};
    request.bearer(harness->token());
    if (!body.is_null()) request.header("Content-Type", "application/json");
    return httpRequest(harness->port(), request, 30s);
  }

  // Runs the steps in one SDK session; one answer per step.
  std::vector<Step> calls(const Json& steps, std::chrono::seconds limit = 240s) {
    // The counter gives each session a steps file of its own, so an earlier one stays readable
    // when a test with several sessions fails.
    const fs::path file = scratch.write("steps-" + std::to_string(++runs) + ".json", steps.dump());
    const std::string url = "http://127.0.0.1:" + std::to_string(harness->port()) + "/mcp";
    // The MCP token travels in the environment, while the address and the steps file are
    // arguments. The limit covers the whole session with all its steps, whereas "timeoutMs" in a
    // step concerns only that call.
    const sdk_peer::Outcome outcome =
        sdk_peer::run(*node, {"calls.mjs", url, file.string()}, sdk_peer::installFolder(),
                      {{"ANVILO_MCP_TOKEN", mcpToken}}, limit);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
    std::vector<Step> answers;
    // Answers are one JSON object per line; other output of node is passed over here and still
    // appears in the failure message.
    for (const std::string_view line : splitViews(outcome.out, '\n')) {
      if (line.starts_with("{")) answers.push_back(Step{Json::parse(line)});
    }
    EXPECT_EQ(answers.size(), steps.size()) << outcome.out << outcome.err;
    // The expectations above do not stop the test, so missing answers are filled up with steps
    // that report failed(). Callers may therefore index by step number without checking the size:
    // with four steps and two answers, entries 2 and 3 hold the error "keine Antwort".
    answers.resize(steps.size(), Step{Json{{"error", {{"message", "keine Antwort"}}}}});
    return answers;
  }

  // One tool call; the answer must be a tool result.
  Step call(const std::string& name, const Json& arguments, std::optional<int> timeoutMs = {}) {
    // The timeout is sent only when given; otherwise the SDK's own default applies.
    Json step{{"call", name}, {"arguments", arguments}};
    if (timeoutMs) step["timeoutMs"] = *timeoutMs;
    Step answer = calls(Json::array({step}))[0];
    EXPECT_FALSE(answer.failed()) << name << ": " << answer.raw.dump();
    return answer;
  }
  // One tool call that must succeed; its answer text.
  std::string text(const std::string& name, const Json& arguments) {
    // Returns an empty string for a failed step, because asking it for isError() would throw. The
    // failure itself was already noted by call().
    Step answer = call(name, arguments);
    if (answer.failed()) return {};
    EXPECT_FALSE(answer.isError()) << name << ": " << answer.text();
    return answer.text();
  }
  // Null when the tool answered with something other than JSON, so the expectation in the test
  // fails and shows the mismatch.
  Json json(const std::string& name, const Json& arguments) {
    Json parsed = Json::parse(text(name, arguments), nullptr, false);
    return parsed.is_discarded() ? Json() : parsed;
  }

  // Destroyed from the bottom up: the backend ends before the fakes it talks to and the folders it
  // works in, and the environment is restored last. The keychain is built from tools and must stay
  // declared after it.
  ScopedEnv env;
  TempDir repos;
  TempDir home;
  TempDir control;
  TempDir scratch;
  FakeTools tools;
  FakeKeychain keychain{tools};
  FakeStores stores;
  FakeCodemagicApi codemagic;
  fs::path project;
  std::optional<fs::path> node;
  std::unique_ptr<HarnessProcess> harness;
  std::string mcpToken;
  int runs = 0;
};

// ---- the list -----------------------------------------------------------------

TEST_F(McpToolsPeer, TheSdkListsTheToolsInOrderWithHintsAndSchemas) {
  const std::vector<Step> answers = calls(Json::array({Json{{"list", true}}}));
  ASSERT_FALSE(answers[0].failed()) << answers[0].raw.dump();
  const Json tools = answers[0].raw["tools"];
  // A vector of pairs keeps the order of the answer, so the single comparison with kTools covers
  // order, names and hints, as well as a missing or additional tool.
  std::vector<std::pair<std::string, bool>> listed;
  std::map<std::string, Json> byName;
  for (const Json& tool : tools) {
    const std::string name = tool.value("name", "");
    SCOPED_TRACE(name);
    listed.emplace_back(name, tool["annotations"].value("readOnlyHint", false));
    // The read-only hint is the one annotation allowed, so a new one has to be added here on
    // purpose.
    EXPECT_EQ(tool["annotations"].size(), 1u) << tool["annotations"].dump();
    EXPECT_TRUE(tool["description"].is_string());
    const Json& schema = tool["inputSchema"];
    EXPECT_EQ(schema["type"], "object");
    EXPECT_TRUE(schema["properties"].is_object());
    // "required" only when something is required, never empty.
    if (schema.contains("required")) {
      EXPECT_FALSE(schema["required"].empty());
    }
    byName[name] = tool;
  }
  EXPECT_EQ(listed, kTools);

  // A tool without parameters still has an empty "properties" object, and "required" is left out
  // altogether.
  EXPECT_EQ(byName["list_projects"]["inputSchema"],
            (Json{{"type", "object"}, {"properties", Json::object()}}));
  EXPECT_EQ(byName["list_projects"]["description"],
            "Listet die Projekte der Anvilo mit Pfad, gekoppeltem Git-Branch, "
            "Codemagic-Verknüpfung und den Workflows aus der codemagic.yaml.");

  // Builds the plain form of a property. Whatever goes beyond type and description has to be added
  // by hand, as for "variables" below.
  const auto prop = [](const char* type, const char* description) {
    return Json{{"type", type}, {"description", description}};
  };
  // Only the project is required: the preset may be left out when there is one, and version and
  // build number have defaults of their own.
  EXPECT_EQ(
      byName["start_build"]["inputSchema"],
      (Json{{"type", "object"},
            {"properties",
             Json{{"project", prop("string", "id oder Name des Projekts")},
                  {"preset", prop("string", "id oder Name des Presets (bei nur einem optional)")},
                  {"build_name", prop("string", "Version, z.B. 1.4.2")},
                  {"build_number", prop("integer", "Build-Nummer")},
                  {"clean", prop("boolean", "vorher flutter clean")},
                  {"upload_after",
                   prop("boolean",
                        "nach erfolgreichem Build in die eingerichteten Stores hochladen")}}},
            {"required", Json::array({"project"})}}))
      << byName["start_build"]["inputSchema"].dump(2);
  EXPECT_EQ(byName["start_build"]["description"],
            "Reiht einen lokalen Build in die Warteschlange der App ein (die App muss laufen). "
            "Ohne build_name/build_number wie im Build-Tab: Version aus der pubspec.yaml, "
            "Build-Nummer über der höchsten im Store. Gibt die run_id zurück – weiter mit "
            "wait_for_run.");

  Json variables = prop("object", "Umgebungsvariablen nur für diesen Build");
  // The schema asks for string values, yet the server also takes a number, as the Codemagic test
  // shows with A = 1.
  variables["additionalProperties"] = Json{{"type", "string"}};
  EXPECT_EQ(byName["codemagic_start_build"]["inputSchema"],
            (Json{{"type", "object"},
                  {"properties", Json{{"project", prop("string", "id oder Name des Projekts")},
                                      {"workflow", prop("string",
                                                        "Workflow-Schlüssel aus der "
                                                        "codemagic.yaml")},
                                      {"branch", prop("string", "Branch")},
                                      {"tag", prop("string", "Tag (statt Branch)")},
                                      {"variables", variables}}},
                  {"required", Json::array({"project"})}}))
      << byName["codemagic_start_build"]["inputSchema"].dump(2);

  // The three sources of the log are all optional, whereas the proposal must be named: a repair is
  // never picked by default.
  EXPECT_EQ(
      byName["apply_build_fix"]["inputSchema"],
      (Json{
          {"type", "object"},
          {"properties",
           Json{
               {"project", prop("string", "id oder Name des Projekts")},
               {"run_id", prop("string", "lokaler Lauf (Standard: der letzte gescheiterte Build)")},
               {"codemagic_build_id", prop("string", "statt lokal: Log dieses Codemagic-Builds")},
               {"log", prop("string", "statt lokal: dieses Log analysieren")},
               {"proposal_id", prop("string", "id des Vorschlags aus diagnose_build")}}},
          {"required", Json::array({"project", "proposal_id"})}}))
      << byName["apply_build_fix"]["inputSchema"].dump(2);

  EXPECT_EQ(
      byName["wait_for_run"]["inputSchema"],
      (Json{{"type", "object"},
            {"properties", Json{{"run_id", prop("string", "ID des Laufs")},
                                {"timeout_seconds",
                                 prop("integer", "höchstens so lange warten (Standard 1800)")}}},
            {"required", Json::array({"run_id"})}}));
  // Both lists work without arguments, so no "required" may appear.
  EXPECT_EQ(byName["list_runs"]["inputSchema"].contains("required"), false);
  EXPECT_EQ(byName["list_uploads"]["inputSchema"].contains("required"), false);
}

// ---- builds, runs, uploads -----------------------------------------------------

TEST_F(McpToolsPeer, ABuildIsStartedWaitedForAndItsLogRead) {
  // Past the SDK's 60 s default the waits need the timeout option; the run
  // ends well before.
  const std::vector<Step> answers = calls(Json::array({
      Json{{"call", "start_build"}, {"arguments", {{"project", "KUNDE"}}}},
      Json{{"call", "wait_for_run"},
           {"arguments", {{"run_id", {{"$ref", {0, "run_id"}}}}, {"timeout_seconds", 120}}},
           {"timeoutMs", 180000}},
      Json{{"call", "get_run_log"}, {"arguments", {{"run_id", {{"$ref", {0, "run_id"}}}}}}},
      Json{{"call", "list_runs"}, {"arguments", {{"project", "kunde"}}}},
  }));
  // The steps refer to each other: {"$ref": [0, "run_id"]} stands for the run_id in the answer of
  // step 0, so one session can start a build and follow it. The first step names the project as
  // "KUNDE" and still finds it. Checking every answer first keeps the lines below from decoding an
  // error text as JSON.
  for (const Step& answer : answers) {
    ASSERT_FALSE(answer.failed()) << answer.raw.dump();
    ASSERT_FALSE(answer.isError()) << answer.text();
  }
  const Json started = answers[0].json();
  const std::string runId = started.value("run_id", "");
  EXPECT_EQ(runId.size(), 36u) << started.dump();
  // The middle of the message is left open; fixed are the preset at the start and the word at the
  // end.
  EXPECT_THAT(started.value("message", ""), testing::StartsWith("Android AAB "));
  EXPECT_THAT(started.value("message", ""), testing::EndsWith(" eingereiht."));
  EXPECT_EQ(started["next"], "wait_for_run mit dieser run_id");

  const Json run = answers[1].json();
  EXPECT_EQ(run["run_id"], runId);
  EXPECT_EQ(run["project"], "kunde");
  EXPECT_EQ(run["kind"], "build");
  EXPECT_EQ(run["preset"], "Android AAB");
  EXPECT_EQ(run["status"], "success") << run.dump(2);
  EXPECT_EQ(run["exitCode"], 0);
  // The note belongs to a wait that hit its limit, so its absence shows that the run ended first.
  EXPECT_FALSE(run.contains("note"));
  EXPECT_EQ(run["gitBranch"], "main");
  ASSERT_TRUE(run["artifacts"].is_array()) << run.dump(2);
  ASSERT_EQ(run["artifacts"].size(), 1u);
  // The preset's output type is appbundle, but the artefact is reported as "aab".
  EXPECT_EQ(run["artifacts"][0]["type"], "aab");
  EXPECT_EQ(run["artifacts"][0]["file"], "app-release.aab");

  // The plain log: the fake's lines in their order, nothing cut.
  const std::string log = answers[2].text();
  EXPECT_THAT(log, testing::Not(HasSubstr("Zeilen ausgelassen")));
  // Each search starts behind the previous hit, so a line in the wrong place counts as missing.
  // When a line is not found the position stays, and the remaining lines are still checked.
  size_t from = 0;
  for (const std::string& line : kGradleLines) {
    const size_t at = log.find(line, from);
    EXPECT_NE(at, std::string::npos) << line << "\n" << log;
    if (at != std::string::npos) from = at + line.size();
  }
  const Json listed = answers[3].json();
  // start_build queued exactly one run, and nothing else was in the history.
  ASSERT_EQ(listed.size(), 1u) << listed.dump(2);
  EXPECT_EQ(listed[0]["run_id"], runId);
  EXPECT_EQ(listed[0]["status"], "success");
}

TEST_F(McpToolsPeer, TheBuildsBundleIsUploadedToGooglePlayAsAnUploadRun) {
  // The build number is set to 42, so the version becomes 1.5.0+42 without a look at the store.
  // upload_build names no run: it is expected to take the bundle of the build just finished. The
  // reference [2, "upload_run_ids", 0] goes one level deeper, to the first id in the list of step
  // 2.
  const std::vector<Step> answers = calls(Json::array({
      Json{{"call", "start_build"}, {"arguments", {{"project", "kunde"}, {"build_number", 42}}}},
      Json{{"call", "wait_for_run"},
           {"arguments", {{"run_id", {{"$ref", {0, "run_id"}}}}, {"timeout_seconds", 120}}},
           {"timeoutMs", 180000}},
      Json{{"call", "upload_build"},
           {"arguments", {{"project", "kunde"}, {"release_notes", "Neu im Test"}}}},
      Json{{"call", "wait_for_run"},
           {"arguments",
            {{"run_id", {{"$ref", {2, "upload_run_ids", 0}}}}, {"timeout_seconds", 120}}},
           {"timeoutMs", 180000}},
      Json{{"call", "list_uploads"}, {"arguments", {{"project", "kunde"}}}},
  }));
  for (const Step& answer : answers) {
    ASSERT_FALSE(answer.failed()) << answer.raw.dump();
    ASSERT_FALSE(answer.isError()) << answer.text();
  }
  const std::string buildId = answers[0].json()["run_id"];
  EXPECT_EQ(answers[1].json()["status"], "success") << answers[1].text();
  const Json queued = answers[2].json();
  ASSERT_EQ(queued["upload_run_ids"].size(), 1u) << queued.dump(2);
  // "skipped" would name a store left out; with Google Play set up and a bundle present there is
  // none.
  EXPECT_FALSE(queued.contains("skipped")) << queued.dump(2);
  EXPECT_EQ(queued["next"], "wait_for_run je upload_run_id");

  const Json upload = answers[3].json();
  EXPECT_EQ(upload["run_id"], queued["upload_run_ids"][0]);
  EXPECT_EQ(upload["kind"], "upload");
  EXPECT_EQ(upload["status"], "success") << upload.dump(2);
  // The upload is a run of its own and points back to the build whose bundle it sent.
  EXPECT_EQ(upload["relatedRunId"], buildId);

  // The bundle went through a whole edit of the fake Play, with the notes.
  const std::string edit = std::string(FakeStores::kEdits) + "/e1";
  // This local list hides the fixture's calls() for the rest of the test.
  const std::vector<std::string> calls = stores.google.calls();
  EXPECT_THAT(calls, testing::Contains("POST /upload" + edit + "/bundles"));
  EXPECT_THAT(calls, testing::Contains("POST " + edit + ":commit"));
  for (const FakeHttpRequest& request : stores.google.requests()) {
    if (request.target.starts_with("/upload" + edit + "/bundles")) {
      // Exactly what the fake flutter wrote with echo, so the file itself was sent and not just
      // its name.
      EXPECT_EQ(request.body, "aab\n");
    }
    if (request.target.starts_with(edit + "/tracks/internal")) {
      // The notes given to upload_build arrive in the first release of the track, in its first
      // language entry.
      EXPECT_EQ(Json::parse(request.body)["releases"][0]["releaseNotes"][0]["text"], "Neu im Test");
    }
  }
  const Json uploads = answers[4].json();
  ASSERT_EQ(uploads.size(), 1u) << uploads.dump(2);
  EXPECT_EQ(uploads[0]["project"], "kunde");
  EXPECT_EQ(uploads[0]["store"], "googlePlay");
  // Version name from pubspec.yaml, build number from the start_build call.
  EXPECT_EQ(uploads[0]["version"], "1.5.0+42");
  EXPECT_EQ(uploads[0]["releaseNotes"], "Neu im Test") << uploads.dump(2);
}

TEST_F(McpToolsPeer, ARunningBuildIsCancelled) {
  // Must be there before start_build, because the fake flutter looks for it once. It then sleeps
  // for 300 s, far longer than the first wait of 61 s.
  writeFile(control / "slow", "");
  // The first wait outlasts the SDK's default of 60 s and ends at its own
  // limit with the run still going.
  const std::vector<Step> answers = calls(Json::array({
      Json{{"call", "start_build"}, {"arguments", {{"project", "kunde"}}}},
      Json{{"call", "wait_for_run"},
           {"arguments", {{"run_id", {{"$ref", {0, "run_id"}}}}, {"timeout_seconds", 61}}},
           {"timeoutMs", 120000}},
      Json{{"call", "cancel_run"}, {"arguments", {{"run_id", {{"$ref", {0, "run_id"}}}}}}},
      Json{{"call", "wait_for_run"},
           {"arguments", {{"run_id", {{"$ref", {0, "run_id"}}}}, {"timeout_seconds", 60}}},
           {"timeoutMs", 120000}},
      Json{{"call", "cancel_run"}, {"arguments", {{"run_id", {{"$ref", {0, "run_id"}}}}}}},
  }));
  // Stops before the last answer, since i + 1 < 5 covers steps 0 to 3. The second cancel_run is
  // meant to be refused and is checked at the end.
  for (size_t i = 0; i + 1 < answers.size(); ++i) {
    ASSERT_FALSE(answers[i].failed()) << answers[i].raw.dump();
    ASSERT_FALSE(answers[i].isError()) << answers[i].text();
  }
  const std::string runId = answers[0].json()["run_id"];
  const Json waited = answers[1].json();
  EXPECT_EQ(waited["status"], "running") << waited.dump(2);
  EXPECT_EQ(waited["note"], "Läuft noch – Zeitlimit erreicht.");
  // The cancel is only requested here. The status "cancelled" is taken from the wait that follows,
  // which returns once the run has really ended.
  EXPECT_EQ(answers[2].text(), "Abbruch angefordert.");
  const Json ended = answers[3].json();
  EXPECT_EQ(ended["status"], "cancelled") << ended.dump(2);
  EXPECT_FALSE(ended.contains("note"));
  // A finished run has nothing left to cancel.
  ASSERT_FALSE(answers[4].failed());
  EXPECT_TRUE(answers[4].isError());
  EXPECT_EQ(answers[4].text(), "Lauf " + runId + " läuft nicht und wartet nicht.");
}

// ---- repairs -----------------------------------------------------------------

TEST_F(McpToolsPeer, ARepairOfAPassedLogIsDiagnosedAppliedAndUndoneInsideTheProject) {
  const fs::path script = project / "android/build.gradle";
  // Two snapshots split the folder: everything beside the project, and the project without .git.
  // Together they show that a repair touches one file and nothing else.
  const std::map<std::string, std::string> outside = snapshot(repos.path(), {"work"});
  const std::map<std::string, std::string> inside = snapshot(project, {".git"});
  const std::string log =
      "Running Gradle task 'assembleRelease'...\n" + std::string(kKotlinFailure);

  const Json diagnosis = json("diagnose_build", {{"project", "kunde"}, {"log", log}});
  EXPECT_EQ(diagnosis["source"], "übergebenes Log") << diagnosis.dump(2);
  ASSERT_TRUE(diagnosis["proposals"].is_array()) << diagnosis.dump(2);
  // Other rules may have proposals for this log too, so the test looks for the one it needs
  // instead of comparing the list.
  std::vector<std::string> ids;
  for (const Json& proposal : diagnosis["proposals"]) ids.push_back(proposal.value("id", ""));
  ASSERT_THAT(ids, testing::Contains("kotlin_version")) << diagnosis.dump(2);
  EXPECT_FALSE(diagnosis.contains("hint"));
  // Diagnosing writes nothing.
  EXPECT_EQ(readFile(script), kOldKotlinScript);

  // The same log is passed again, because the proposal id is looked up in a diagnosis of that log
  // against the files as they are now. The failing second attempt below depends on this.
  const Json applied = json(
      "apply_build_fix", {{"project", "kunde"}, {"log", log}, {"proposal_id", "kotlin_version"}});
  EXPECT_EQ(applied["applied"], true) << applied.dump(2);
  ASSERT_TRUE(applied["backup_id"].is_string()) << applied.dump(2);
  EXPECT_EQ(applied["written"], Json::array({script.string()}));
  EXPECT_EQ(applied["working_directory"], project.string());
  EXPECT_TRUE(applied["run_next"].is_array());
  EXPECT_EQ(readFile(script), "buildscript {\n    ext.kotlin_version = '1.8.22'\n}\n");
  // The expected state is the old snapshot with one entry replaced. A backup or helper file left
  // inside the project would show up as an additional key.
  std::map<std::string, std::string> changed = inside;
  changed["android/build.gradle"] = readFile(script);
  EXPECT_EQ(snapshot(project, {".git"}), changed);
  EXPECT_EQ(snapshot(repos.path(), {"work"}), outside);

  // A proposal that is no longer there names the current ones.
  const Step gone = call("apply_build_fix",
                         {{"project", "kunde"}, {"log", log}, {"proposal_id", "kotlin_version"}});
  ASSERT_FALSE(gone.failed());
  // The script already has 1.8.22, so the diagnosis no longer offers this id. Applying the same
  // repair twice is refused and creates no second change.
  EXPECT_TRUE(gone.isError());
  EXPECT_THAT(gone.text(),
              testing::StartsWith("Vorschlag „kotlin_version\" gibt es (nicht mehr)."));

  // The backup id from the first answer is all that undo needs; the project is not named.
  const Json undone = json("undo_build_fix", {{"backup_id", applied["backup_id"]}});
  EXPECT_EQ(undone["restored"], Json::array({script.string()})) << undone.dump(2);
  // Nothing was skipped, as the file had not changed since the repair.
  EXPECT_EQ(undone["skipped"], Json::array());
  EXPECT_EQ(readFile(script), kOldKotlinScript);
  // Undo restores the earlier content in full and leaves no file behind in the project.
  EXPECT_EQ(snapshot(project, {".git"}), inside);
  EXPECT_EQ(snapshot(repos.path(), {"work"}), outside);
}

TEST_F(McpToolsPeer, ACodemagicBuildsLogIsDiagnosedToo) {
  // No log is passed: the backend fetches it from the failed step of the fake Codemagic build.
  const Json diagnosis =
      json("diagnose_build", {{"project", "kunde"}, {"codemagic_build_id", "cm-failed"}});
  EXPECT_EQ(diagnosis["source"], "Codemagic-Build cm-failed") << diagnosis.dump(2);
  std::vector<std::string> ids;
  for (const Json& proposal : diagnosis["proposals"]) ids.push_back(proposal.value("id", ""));
  EXPECT_THAT(ids, testing::Contains("kotlin_version")) << diagnosis.dump(2);

  // A log that names no failure gets the hint.
  const Json clean =
      json("diagnose_build", {{"project", "kunde"}, {"log", "BUILD SUCCESSFUL in 3s\n"}});
  // A log without a match is a normal answer with an empty list, not an error. The hint comes only
  // in this case; the test above checks that it is missing when there are proposals.
  EXPECT_EQ(clean["proposals"], Json::array()) << clean.dump(2);
  EXPECT_EQ(clean["hint"],
            "Keine Regel passt. Fehler im Log selbst untersuchen und im Projekt beheben.");
}

// ---- Codemagic -----------------------------------------------------------------

TEST_F(McpToolsPeer, EveryCodemagicToolWorksAgainstTheService) {
  const fs::path yaml = project / "codemagic.yaml";

  const Json listed = json("codemagic_list_builds", {{"project", "kunde"}});
  ASSERT_EQ(listed.size(), 1u) << listed.dump(2);
  EXPECT_EQ(listed[0]["id"], "cm-failed");
  EXPECT_EQ(listed[0]["status"], "failed");

  const Json detail = json("codemagic_get_build", {{"build_id", "cm-failed"}});
  EXPECT_EQ(detail["id"], "cm-failed") << detail.dump(2);
  // A successful step has just name and status. "failedCommands" appears on the failed one and is
  // taken from its failed sub-action.
  EXPECT_EQ(detail["steps"],
            (Json::array({Json{{"name", "Set up"}, {"status", "success"}},
                          Json{{"name", "Flutter build"},
                               {"status", "failed"},
                               {"failedCommands", Json::array({"flutter build appbundle"})}}})))
      << detail.dump(2);
  // The failed steps with their failed sub-steps.
  EXPECT_EQ(detail["failedSteps"], Json::array({"Flutter build", "Gradle"}));
  EXPECT_EQ(detail["artefacts"], Json::array({Json{{"name", "app-release.aab"}, {"size", 1024}}}));

  // Without a step the answer puts Codemagic's own message and a heading with name and status
  // around the logs. With a step, found here in lower case, it is the bare log of that step.
  const std::string log = text("codemagic_get_build_log", {{"build_id", "cm-failed"}});
  EXPECT_THAT(log, HasSubstr("Codemagic meldet: Build failed"));
  EXPECT_THAT(log, HasSubstr("=== Flutter build (failed) ==="));
  EXPECT_THAT(log, HasSubstr("Kotlin version (1.7.10)"));
  EXPECT_EQ(text("codemagic_get_build_log", {{"build_id", "cm-failed"}, {"step", "flutter build"}}),
            "Running Gradle task 'bundleRelease'...\n" + std::string(kKotlinFailure));

  // Without a workflow the only one of the file; without a branch the
  // checked-out one, pushed, so no warnings.
  const Json started =
      json("codemagic_start_build", {{"project", "kunde"}, {"variables", {{"A", 1}}}});
  // Stops here without a build id, since the next line converts it to a string.
  ASSERT_TRUE(started["buildId"].is_string()) << started.dump(2);
  const std::string buildId = started["buildId"];
  EXPECT_EQ(started["workflow"], "release");
  EXPECT_EQ(started["branch"], "main");
  EXPECT_FALSE(started.contains("tag"));
  EXPECT_EQ(started["url"], std::string(kCodemagicWeb) + "/app/app-1/build/" + buildId);
  EXPECT_FALSE(started.contains("warnings")) << started.dump(2);
  // Looks at what the fake really received: the workflow and branch filled in by the backend, and
  // the number 1 turned into the string "1".
  const Json body = codemagic.lastBody("POST", "/builds");
  EXPECT_EQ(body["appId"], "app-1");
  EXPECT_EQ(body["workflowId"], "release");
  EXPECT_EQ(body["branch"], "main");
  EXPECT_EQ(body["environment"]["variables"]["A"], "1") << body.dump(2);

  EXPECT_EQ(text("codemagic_cancel_build", {{"build_id", buildId}}), "Abbruch angefordert.");
  // A build that is no longer active comes back at the first fetch.
  const std::vector<Step> waited = calls(Json::array({Json{{"call", "codemagic_wait_for_build"},
                                                           {"arguments", {{"build_id", buildId}}},
                                                           {"timeoutMs", 120000}}}));
  ASSERT_FALSE(waited[0].failed()) << waited[0].raw.dump();
  ASSERT_FALSE(waited[0].isError()) << waited[0].text();
  // Codemagic's status is passed on in its own spelling with one l, whereas a local run ends as
  // "cancelled".
  EXPECT_EQ(waited[0].json()["status"], "canceled");
  EXPECT_FALSE(waited[0].json().contains("note"));

  const Json config = json("codemagic_get_config", {{"project", "kunde"}});
  EXPECT_EQ(config["path"], yaml.string()) << config.dump(2);
  ASSERT_EQ(config["workflows"].size(), 1u);
  EXPECT_EQ(config["workflows"][0]["id"], "release");
  EXPECT_EQ(config["content"], kYaml);
  EXPECT_FALSE(config["findings"].empty()) << "the old alias is found";

  // Valid although codemagic_get_config reported a finding for the same file: the old alias is
  // worth a note but does not make the file unusable.
  const Json valid = json("codemagic_validate_config", {{"project", "kunde"}});
  EXPECT_EQ(valid["valid"], true) << valid.dump(2);
  EXPECT_EQ(valid["workflows"], Json::array({"release"}));
  // Given content is checked instead of the file, and the file is left alone.
  const Json draft =
      json("codemagic_validate_config", {{"project", "kunde"}, {"content", "workflows: {}\n"}});
  EXPECT_EQ(draft["valid"], false) << draft.dump(2);
  EXPECT_EQ(readFile(yaml), kYaml);

  // Content with errors is refused and the file stays.
  const Step refused =
      call("codemagic_write_config", {{"project", "kunde"}, {"content", "workflows: {}\n"}});
  ASSERT_FALSE(refused.failed());
  EXPECT_TRUE(refused.isError());
  // Writing applies the same check as validating, so a text that fails there cannot replace a
  // working file.
  EXPECT_THAT(refused.text(), testing::StartsWith("Nicht geschrieben – der Inhalt hat Fehler:\n"));
  EXPECT_EQ(readFile(yaml), kYaml);

  // The added line becomes a third script step. It also shows that the fix below works on the file
  // as it is now.
  const std::string next = std::string(kYaml) + "      - flutter test\n";
  const Json written = json("codemagic_write_config", {{"project", "kunde"}, {"content", next}});
  EXPECT_EQ(written["written"], yaml.string()) << written.dump(2);
  EXPECT_EQ(written["next"], "Committen und pushen, dann codemagic_start_build.");
  EXPECT_EQ(readFile(yaml), next);

  const Json fixed = json("codemagic_apply_fixes", {{"project", "kunde"}});
  EXPECT_EQ(fixed["written"], yaml.string()) << fixed.dump(2);
  EXPECT_FALSE(fixed["changes"].empty());
  EXPECT_EQ(fixed["next"], "Committen und pushen, dann codemagic_start_build.");
  // Only the alias has changed; the appended step and the rest of the layout are kept.
  EXPECT_EQ(readFile(yaml),
            "workflows:\n  release:\n    name: Release\n    scripts:\n      - flutter pub get\n"
            "      - flutter build appbundle\n      - flutter test\n");
  // Applying the fixes once leaves nothing for a second time, and that is a normal answer, not an
  // error.
  EXPECT_EQ(text("codemagic_apply_fixes", {{"project", "kunde"}}),
            "Nichts automatisch zu korrigieren.");
  // Neither committed nor pushed.
  EXPECT_EQ(sh(project, "git log --oneline | wc -l"), "2");
  // Git prints " M" for a change that is not staged, and the leading blank is lost in the trimmed
  // output. A staged file would read "M  codemagic.yaml" with two blanks.
  EXPECT_EQ(sh(project, "git status --porcelain"), "M codemagic.yaml");
}

// ---- the first-start notice ----------------------------------------------------

class McpToolsPeerBeforeTheNotice : public McpToolsPeer {
 protected:
  // One below the accepted version; everything else in SetUp stays the same.
  int noticeVersion() const override { return 2; }
};

TEST_F(McpToolsPeerBeforeTheNotice, EveryToolThatChangesSomethingRefusesAndReadingOnesWork) {
  // The order gives the positions of the answers below. A new tool that changes something belongs
  // here and in the arguments map, where at() throws for a missing name.
  const std::vector<std::string> writing{"apply_build_fix",
                                         "undo_build_fix",
                                         "start_build",
                                         "upload_build",
                                         "cancel_run",
                                         "codemagic_start_build",
                                         "codemagic_cancel_build",
                                         "codemagic_write_config",
                                         "codemagic_apply_fixes"};
  // Arguments that would do something real once the notice is accepted.
  const std::map<std::string, Json> arguments{
      {"apply_build_fix",
       {{"project", "kunde"},
        {"log", std::string(kKotlinFailure)},
        {"proposal_id", "kotlin_version"}}},
      {"undo_build_fix", {{"backup_id", "b1"}}},
      {"start_build", {{"project", "kunde"}}},
      {"upload_build", {{"project", "kunde"}}},
      {"cancel_run", {{"run_id", "r1"}}},
      {"codemagic_start_build", {{"project", "kunde"}, {"workflow", "release"}}},
      {"codemagic_cancel_build", {{"build_id", "cm-failed"}}},
      {"codemagic_write_config",
       {{"project", "kunde"}, {"content", std::string(kYaml) + "      - flutter test\n"}}},
      {"codemagic_apply_fixes", {{"project", "kunde"}}},
  };
  // The steps are laid out as 0 for the list, 1 to 9 for the nine refusing tools, 10 for
  // list_projects and 11 for diagnose_build.
  Json steps = Json::array({Json{{"list", true}}});
  for (const std::string& name : writing) {
    steps.push_back(Json{{"call", name}, {"arguments", arguments.at(name)}});
  }
  steps.push_back(Json{{"call", "list_projects"}, {"arguments", Json::object()}});
  steps.push_back(
      Json{{"call", "diagnose_build"},
           {"arguments", {{"project", "kunde"}, {"log", std::string(kKotlinFailure)}}}});
  const std::vector<Step> answers = calls(steps);

  // The refusing ones are exactly those without the read-only hint.
  std::vector<std::string> unmarked;
  // Taken from the server's own list, so a tool that lacks the hint but is not named in "writing"
  // makes the comparison fail.
  for (const Json& tool : answers[0].raw["tools"]) {
    if (tool["annotations"]["readOnlyHint"] != true) unmarked.push_back(tool["name"]);
  }
  EXPECT_EQ(std::set<std::string>(unmarked.begin(), unmarked.end()),
            std::set<std::string>(writing.begin(), writing.end()));
  for (size_t i = 0; i < writing.size(); ++i) {
    SCOPED_TRACE(writing[i]);
    // Shifted by one, because answer 0 is the tool list.
    const Step& answer = answers[1 + i];
    ASSERT_FALSE(answer.failed()) << answer.raw.dump();
    EXPECT_TRUE(answer.isError());
    // The undo and cancel calls use ids that do not exist, yet the gate text comes back instead of
    // a message about the id: the notice is checked first.
    EXPECT_EQ(answer.text(), kGateText);
  }
  const Step& projects = answers[1 + writing.size()];
  ASSERT_FALSE(projects.failed()) << projects.raw.dump();
  EXPECT_FALSE(projects.isError()) << projects.text();
  EXPECT_EQ(projects.json()[0]["id"], "kunde");
  // Diagnosing the very log that apply_build_fix was refused for still works, as it only reads.
  const Step& diagnosis = answers[2 + writing.size()];
  ASSERT_FALSE(diagnosis.failed()) << diagnosis.raw.dump();
  EXPECT_FALSE(diagnosis.isError()) << diagnosis.text();

  // Nothing happened: no build, no Codemagic request that changes something,
  // the project's files as they were.
  EXPECT_EQ(api("GET", "/runs").json(), Json::array());
  // Reading requests to Codemagic are allowed here; a start or cancel would show up as another
  // method.
  for (const FakeHttpRequest& request : codemagic.requests()) EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(readFile(project / "codemagic.yaml"), kYaml);
  EXPECT_EQ(readFile(project / "android/build.gradle"), kOldKotlinScript);

  // Once the notice is accepted, the same call goes through.
  Json settings = api("GET", "/settings").json();
  // Opens the gate in the running backend: the next call already sees the new setting without a
  // restart.
  settings["acceptedDisclaimerVersion"] = 3;
  ASSERT_EQ(api("PUT", "/settings", settings).status, 200);
  const Json fixed = json("codemagic_apply_fixes", {{"project", "kunde"}});
  EXPECT_EQ(fixed["written"], (project / "codemagic.yaml").string()) << fixed.dump(2);
  EXPECT_THAT(readFile(project / "codemagic.yaml"), HasSubstr("      - flutter pub get\n"));
}

}  // namespace
}  // namespace anvilo::test
