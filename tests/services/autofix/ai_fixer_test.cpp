/*
 * Drives AiFixer against local fake servers and checks the result of a run, what was sent and what
 * it cost. Most tests queue model answers on the fake AI server, run one analysis to its end
 * through test::runAsync, then inspect the result, the recorded request bodies and the cost
 * ledger. The validation, excerpt and prompt tests call AiFixer directly without any model answer.
 * The queue, the recorded bodies and the ledger live as long as the fixture, so replies must be
 * pushed before the run that uses them, and indexes into the bodies count over all runs of a test.
 */
#include "services/autofix/ai/ai_fixer.h"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/thread_pool.hpp>
#include <limits>
#include <string>
#include <vector>

#include "services/autofix/ai/ai_usage_ledger.h"
#include "support/async.h"
#include "support/fake_ai_server.h"
#include "support/fake_http_server.h"
#include "support/secret_project.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace fs = std::filesystem;
using test::FakeAiServer;
using test::FakeHttpReply;
using test::TempDir;

// Takes the first entry of the model list. kCallCost and the model name in the expected proposal
// note both depend on that entry, so reordering the list breaks these tests.
const ClaudeModel& opus() { return ClaudeModel::all()[0]; }

// 2000 input and 250 output tokens of the thorough model: 0.013 $ a call.
constexpr double kCallCost = 0.013;
// Must stay in step with kCallCost: the token counts here are what the fixer turns into the price
// that the budget tests add up.
Json callUsage() { return FakeAiServer::usage(2000, 250); }

// One model answer that asks for the given tool calls. It carries callUsage(), so each such answer
// adds exactly kCallCost to the run.
FakeHttpReply tools(std::vector<Json> uses) {
  return FakeAiServer::message(Json(std::move(uses)), "tool_use", callUsage());
}
Json use(std::string id, std::string name, Json input) {
  return FakeAiServer::toolUse(std::move(id), std::move(name), std::move(input));
}
Json readFile(std::string id, std::string path) {
  return use(std::move(id), "read_file", Json{{"path", std::move(path)}});
}
// The quickest way to end a run on purpose: the reason text comes back inside AiFixResult::reason.
// The fixed id "g" is enough because no test here needs a tool result for it.
Json giveUp(std::string reason) { return use("g", "give_up", Json{{"reason", std::move(reason)}}); }

// Sets up a small Flutter project on disk, a separate home folder, the fake servers and a ledger
// that starts without spending. Each test gets a new instance, so spending and recorded requests
// don't leak from one test to the next.
class AiFixerTest : public ::testing::Test {
 protected:
  // Default member initializers run before this body, so the project folder already exists here.
  // Tests rely on these exact texts, for instance on "compileSdk 33" occurring once in the Gradle
  // file.
  AiFixerTest() {
    project.write("pubspec.yaml", "name: app\ndependencies:\n  http: ^1.0.0\n");
    project.write("android/app/build.gradle", "android {\n    compileSdk 33\n}\n");
    project.write("android/gradle.properties",
                  "org.gradle.jvmargs=-Xmx4G\nandroid.useAndroidX=true\n");
  }

  // Builds a fixer on the fixture's shared parts. Fixers made without their own ledger share the
  // fixture's one, which is how two runs can compete for the same daily budget. The wait hook
  // returns at once, so a pause the client asks for through it costs no test time.
  AiFixer fixer(double budget, std::shared_ptr<AiCostLedger> given = nullptr) {
    return AiFixer(AiFixer::Parts{
        .client = ClaudeClient(
            "sk-test-key", ai.url(),
            ClaudeClientOptions{.wait = [](auto) -> boost::asio::awaitable<void> { co_return; }}),
        .model = opus(),
        .ledger = given ? given : ledger,
        .dailyBudgetUsd = budget,
        .registry = registry,
        .blockingExecutor = pool.get_executor(),
        .home = home.path(),
        .clock = {},
    });
  }

  AiFixRequest request() {
    AiFixRequest r;
    r.facts.failedTask = ":app:compileReleaseKotlin";
    r.log = "10:00:00.000 [err] FAILURE: Build failed with an exception.\n";
    r.projectPath = project.path();
    // Captures the fixture, so the request must not be used after the test body ends. Steps of
    // several runs in one test pile up in the same vector.
    r.onProgress = [this](std::string text) { progress.push_back(std::move(text)); };
    return r;
  }

  // Blocks until the coroutine has delivered its result. That is why the local fixer and the
  // by-value request may be captured by reference: both outlive the run.
  AiFixResult analyze(double budget, AiFixRequest r) {
    AiFixer f = fixer(budget);
    return test::runAsync([&](auto) { return f.analyze(r); });
  }
  AiFixResult analyze(double budget = 5.0) { return analyze(budget, request()); }

  // The last message of the request with that index (0-based).
  Json lastMessage(size_t index) const { return ai.bodies().at(index)["messages"].back(); }

  // Declared before the registry client, which takes its executor. Members are destroyed in
  // reverse order, so the pool outlives that client; moving it further down would reverse that.
  boost::asio::thread_pool pool{2};
  TempDir project;
  TempDir home;
  TempDir support;
  FakeAiServer ai;
  // Answers 404 to everything, so no test reaches the real package registry. It has to be declared
  // before the registry client, whose initializer reads its URL.
  test::FakeHttpServer registryServer{
      [](const test::FakeHttpRequest&) { return FakeHttpReply::answer(404, "{}"); }};
  std::shared_ptr<PackageRegistryClient> registry =
      std::make_shared<PackageRegistryClient>(PackageRegistryClient::Options{
          .baseUrl = registryServer.url(""),
          .cacheDir = support / "autofix/pub",
          .blockingExecutor = pool.get_executor(),
      });
  // Backed by a file in the support folder, outside both project and home, so it can't show up in
  // what the fixer reads from the project.
  std::shared_ptr<AiUsageLedger> ledger =
      std::make_shared<AiUsageLedger>(support / "autofix/ai_usage.json");
  std::vector<std::string> progress;
};

// NaN and infinity count as a budget of zero, as the shared message with "0.00 $" shows. NaN needs
// its own handling because a plain "spent >= budget" is false for it and would let the call
// through; infinity must not mean "no limit".
TEST_F(AiFixerTest, ABudgetOfZeroOrNoNumberEndsBeforeTheFirstCall) {
  for (double budget :
       {0.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(budget);
    const AiFixResult result = analyze(budget);
    EXPECT_EQ(result.reason,
              "Tageslimit erreicht: heute schon 0.00 $ von 0.00 $. Das Limit steht unter "
              "Einstellungen → KI-Reparatur.");
    EXPECT_EQ(result.costUsd, 0.0);
  }
  EXPECT_TRUE(ai.requests().empty());
}

TEST_F(AiFixerTest, StopsBeforeTheStepThatWouldPassTheBudget) {
  // Five answers are queued though only two are used, so it is the budget and not an empty queue
  // that ends the run.
  for (int i = 0; i < 5; ++i) ai.push(tools({readFile("r" + std::to_string(i), "pubspec.yaml")}));
  const AiFixResult result = analyze(0.02);
  EXPECT_EQ(result.reason, "Abgebrochen: das Tageslimit von 0.02 $ wäre überschritten.");
  // After one call 0.013 $ are spent, still below 0.02 $, so a second call goes out. It brings the
  // sum to 0.026 $, and the third is not sent.
  EXPECT_EQ(ai.requests().size(), 2u);
  EXPECT_NEAR(result.costUsd, 2 * kCallCost, 1e-12);
  EXPECT_NEAR(ledger->spentOn(std::chrono::system_clock::now()), 2 * kCallCost, 1e-12);
  // The last entry shows that the tool call of the second answer is still carried out before the
  // run stops. The first call and the later ones are reported with different texts.
  EXPECT_EQ(progress, (std::vector<std::string>{"Kontext sammeln", "Claude analysiert den Fehler",
                                                "liest pubspec.yaml", "Claude liest weiter",
                                                "liest pubspec.yaml"}));
}

TEST_F(AiFixerTest, TwoRunsSideBySideEachPassTheBudgetByOneCallAtMost) {
  // Every answer comes late, so the two runs interleave at each call.
  ai.answerWith([](const test::FakeHttpRequest&) {
    FakeHttpReply reply = tools({readFile("r", "pubspec.yaml")});
    // An empty first piece with a 50 ms delay holds back the answer without changing its content.
    reply.pieces.insert(reply.pieces.begin(), {std::chrono::milliseconds(50), ""});
    return reply;
  });
  const double budget = 0.05;
  AiFixer first = fixer(budget);
  AiFixer second = fixer(budget);
  const AiFixRequest r1 = request();
  const AiFixRequest r2 = request();
  using namespace boost::asio::experimental::awaitable_operators;
  const auto [a, b] =
      test::runAsync([&](auto) -> boost::asio::awaitable<std::tuple<AiFixResult, AiFixResult>> {
        // The && operator runs both coroutines concurrently and resumes once both are done, giving
        // a tuple of the two results. Awaiting them one after the other would never let the runs
        // overlap.
        co_return co_await (first.analyze(r1) && second.analyze(r2));
      });
  const double spent = ledger->spentOn(std::chrono::system_clock::now());
  // The shared ledger must hold the cost of both runs; an update lost between them would make its
  // sum smaller than the two results together.
  EXPECT_NEAR(spent, a.costUsd + b.costUsd, 1e-12);
  // Three calls reach the budget's 0.039 $; each run may have one more under way.
  EXPECT_LE(ai.requests().size(), 5u);
  // Four calls cost 0.052 $, the first sum at or above 0.05 $. A fifth that was already under way
  // makes 0.065 $, still below the upper bound of 0.076 $.
  EXPECT_GE(spent, budget);
  EXPECT_LT(spent, budget + 2 * kCallCost);
}

// The answer asks for a file and gives up at once. The run ends without a second request to return
// the file's text, yet the tokens of that one answer are still counted and charged.
TEST_F(AiFixerTest, AGiveUpEndsTheRunAndLaterBlocksAreNotHandled) {
  ai.push(tools({readFile("r1", "pubspec.yaml"), giveUp("Zu unsicher.")}));
  const AiFixResult result = analyze();
  EXPECT_EQ(result.reason, "Claude findet keinen sicheren Weg: Zu unsicher.");
  EXPECT_EQ(ai.requests().size(), 1u);
  EXPECT_NEAR(result.costUsd, kCallCost, 1e-12);
  EXPECT_EQ(result.usage, (ClaudeUsage{.inputTokens = 2000, .outputTokens = 250}));
}

TEST_F(AiFixerTest, AnInvalidProposalGoesBackToTheModelAndACorrectedOneEndsTheRun) {
  // The search text of the first proposal occurs twice in this file, so it is ambiguous which
  // place to change and the edit must be rejected.
  project.write("lib/a.dart", "x = 1;\nx = 1;\n");
  const Json twice{
      {"title", "Fix"},
      {"cause", "c"},
      {"confidence", "high"},
      {"signature", ""},
      {"commands", Json::array()},
      {"edits",
       Json::array({Json{{"path", "lib/a.dart"}, {"search", "x = 1;"}, {"replace", "x = 2;"}}})}};
  ai.push(tools({use("p1", "propose_fix", twice)}));
  // Covers several rules at once: two edits to the same file, an unknown command key and a
  // repeated one.
  const Json fixed{{"title", "Kotlin anheben"},
                   {"cause", "Die Kotlin-Version ist zu alt."},
                   {"confidence", "medium"},
                   {"signature", "compileSdk \\d+ ist zu niedrig"},
                   {"commands", Json::array({"pub_get", "unknown", "pub_get"})},
                   {"edits", Json::array({Json{{"path", "android/app/build.gradle"},
                                               {"search", "compileSdk 33"},
                                               {"replace", "compileSdk 34"}},
                                          Json{{"path", "android/app/build.gradle"},
                                               {"search", "android {"},
                                               {"replace", "android { // angehoben"}}})}};
  ai.push(tools({use("p2", "propose_fix", fixed)}));
  const AiFixResult result = analyze();
  ASSERT_TRUE(result.proposal) << result.reason.value_or("");
  // Request 1 is the one after the rejected proposal. Its last message returns the error under the
  // id "p1", which ties it to that tool call and lets the model correct itself.
  EXPECT_EQ(lastMessage(1)["content"][0],
            (Json{{"type", "tool_result"},
                  {"tool_use_id", "p1"},
                  {"content",
                   "In lib/a.dart kommt der Suchtext nicht genau einmal vor. Datei mit read_file "
                   "lesen und den Text exakt übernehmen."},
                  {"is_error", true}}));
  const FixProposal& proposal = *result.proposal;
  EXPECT_TRUE(proposal.id.starts_with("ai_"));
  EXPECT_EQ(proposal.title, "Kotlin anheben");
  EXPECT_EQ(proposal.confidence, FixConfidence::medium);
  EXPECT_EQ(proposal.source, FixSource::ai);
  // Both edits hit the same file, so they merge into one change: "before" is the text on disk and
  // "after" has both replacements. The single edits are kept as well, in their given order.
  ASSERT_EQ(proposal.changes.size(), 1u);
  EXPECT_EQ(proposal.changes[0].path, (project / "android/app/build.gradle").string());
  EXPECT_EQ(proposal.changes[0].before, "android {\n    compileSdk 33\n}\n");
  EXPECT_EQ(proposal.changes[0].after, "android { // angehoben\n    compileSdk 34\n}\n");
  EXPECT_EQ(proposal.edits.size(), 2u);
  EXPECT_EQ(proposal.edits[0],
            (LearnedEdit{"android/app/build.gradle", "compileSdk 33", "compileSdk 34"}));
  // "unknown" is dropped without failing the proposal, while the repeated "pub_get" stays: three
  // keys go in, two come out.
  EXPECT_EQ(proposal.commandKeys,
            (std::vector<FixCommandKey>{FixCommandKey::pubGet, FixCommandKey::pubGet}));
  EXPECT_EQ(proposal.commands.size(), 2u);
  EXPECT_EQ(proposal.signature, "compileSdk \\d+ ist zu niedrig");
  EXPECT_EQ(proposal.notes,
            std::vector<std::string>{"Vorschlag von Claude Opus 5.5 – vor dem Anwenden prüfen."});
  EXPECT_TRUE(proposal.blocking);
  // Validating writes nothing.
  EXPECT_EQ(test::readFile(project / "android/app/build.gradle"),
            "android {\n    compileSdk 33\n}\n");
}

// The targets, except the last one, really exist, so each refusal comes from the path rule and not
// from a missing file. outside.txt and x.gradle even contain the search text "a" exactly once, so
// the edit itself would have matched.
TEST_F(AiFixerTest, EditsThatLeaveTheProjectOrCouldRunCodeAreRefused) {
  project.write("android/key.properties", "storePassword=x\n");
  project.write(".git/config", "[core]\n");
  project.write(".git/hooks/pre-commit", "#!/bin/sh\n");
  project.write("build/app/x.gradle", "a\n");
  project.write(".dart_tool/package_config.json", "{}\n");
  project.write(".github/workflows/ci.yml", "on: push\n");
  home.write("outside.txt", "a\n");
  // Both links lie inside the project but lead to the home folder. Comparing the path text alone
  // would accept them; the check has to follow links. The error still names the path as the model
  // gave it.
  fs::create_directory_symlink(home.path(), project / "lib_link");
  fs::create_symlink(home / "outside.txt", project / "linked.txt");
  struct Case {
    std::string path;
    std::string error;
  };
  const std::string shielded =
      " liegt in einem geschützten Ordner (Git, Build oder versteckt) – nicht änderbar.";
  const std::vector<Case> cases{
      {"../outside.txt", "../outside.txt liegt außerhalb des Projekts."},
      {(home / "outside.txt").string(),
       (home / "outside.txt").string() + " liegt außerhalb des Projekts."},
      {"lib_link/outside.txt", "lib_link/outside.txt liegt außerhalb des Projekts."},
      {"linked.txt", "linked.txt liegt außerhalb des Projekts."},
      {"android/key.properties", "android/key.properties enthält Zugangsdaten – nicht änderbar."},
      {".git/config", ".git/config" + shielded},
      {".git/hooks/pre-commit", ".git/hooks/pre-commit" + shielded},
      {"build/app/x.gradle", "build/app/x.gradle" + shielded},
      {".dart_tool/package_config.json", ".dart_tool/package_config.json" + shielded},
      {".github/workflows/ci.yml", ".github/workflows/ci.yml" + shielded},
      {"lib/missing.dart", "lib/missing.dart existiert nicht."},
  };
  const AiFixer f = fixer(5.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Json input{
        {"edits", Json::array({Json{{"path", c.path}, {"search", "a"}, {"replace", "b"}}})}};
    // validate() returns either an error text for the model or a finished proposal. It works
    // without a request to the AI server, so no answers are queued here.
    const auto checked = f.validate(input, project.path(), "flutter");
    ASSERT_TRUE(std::holds_alternative<std::string>(checked));
    EXPECT_EQ(std::get<std::string>(checked), c.error);
  }
  EXPECT_EQ(std::get<std::string>(f.validate(Json::object(), project.path(), "flutter")),
            "Keine Änderungen angegeben.");
  // A signature that doesn't compile as a pattern is dropped instead of failing the whole
  // proposal, since the edit is still usable. The missing title falls back to a default.
  const Json badSignature{
      {"signature", "(unclosed"},
      {"edits",
       Json::array(
           {Json{{"path", "pubspec.yaml"}, {"search", "name: app"}, {"replace", "name: app2"}}})}};
  const auto checked = f.validate(badSignature, project.path(), "flutter");
  ASSERT_TRUE(std::holds_alternative<FixProposal>(checked));
  EXPECT_EQ(std::get<FixProposal>(checked).signature, std::nullopt);
  EXPECT_EQ(std::get<FixProposal>(checked).title, "KI-Vorschlag");
}

// Answers without a tool call end the run at once, each with its own reason: plain text, empty
// content, a cut-off answer, a refusal and an HTTP error.
TEST_F(AiFixerTest, EndsWithTheReasonOfEveryOtherAnswer) {
  struct Case {
    FakeHttpReply reply;
    std::string reason;
  };
  std::vector<Case> cases;
  cases.push_back({FakeAiServer::message({FakeAiServer::text("Ich sehe nichts.")}),
                   "Kein Vorschlag. Claude: Ich sehe nichts."});
  cases.push_back({FakeAiServer::message(Json::array()), "Claude hat keinen Vorschlag gemacht."});
  cases.push_back({FakeAiServer::message(Json::array(), "max_tokens"),
                   "Die Antwort war zu lang und wurde abgeschnitten."});
  cases.push_back({FakeHttpReply::answer(200, R"({"content": [], "stop_reason": "refusal",
                                                   "stop_details": {"category": "cyber"}})"),
                   "Claude hat die Anfrage abgelehnt (cyber)."});
  cases.push_back({FakeAiServer::error(401, "invalid x-api-key"),
                   "Der API-Schlüssel wird nicht angenommen (401). invalid x-api-key"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // One reply per run keeps queue and cases in step. Only the reply is moved out, so the reason
    // can still be compared below.
    ai.push(std::move(c.reply));
    EXPECT_EQ(analyze().reason, c.reason);
  }
}

TEST_F(AiFixerTest, TwentyStepsWithToolsEndTheRun) {
  // More answers than the limit of 20 steps, so the limit ends the run. The cost of 0.26 $ stays
  // far below the default budget of 5 $.
  for (int i = 0; i < 25; ++i) ai.push(tools({readFile("r", "missing.txt")}));
  const AiFixResult result = analyze();
  EXPECT_EQ(result.reason, "Nach 20 Schritten kein Vorschlag – abgebrochen.");
  EXPECT_EQ(ai.requests().size(), 20u);
  EXPECT_NEAR(result.costUsd, 20 * kCallCost, 1e-9);
  // Each step sends the whole conversation again.
  EXPECT_EQ(ai.bodies()[19]["messages"].size(), 39u);
  // A missing file is reported to the model as a tool result and doesn't end the run.
  EXPECT_EQ(lastMessage(1)["content"][0]["content"], "Datei nicht gefunden: missing.txt");
}

TEST_F(AiFixerTest, TheFirstMessageHoldsTheBuildFilesAndTheLogExcerpt) {
  // Too large for the first message: the file is left out entirely, not cut, as the missing
  // heading shows below.
  project.write("ios/Podfile", std::string(20001, 'p'));
  // rootUri is relative to the .dart_tool folder, so "../pkgs/http" must come out as pkgs/http
  // under the project root.
  project.write(".dart_tool/package_config.json",
                R"({"packages": [{"name": "http", "rootUri": "../pkgs/http"}]})");
  project.write("pubspec.lock", "packages:\n  http:\n    version: \"1.2.0\"\n");
  AiFixRequest r = request();
  r.facts.failedModule = "http";
  r.attempts = {AiAttempt{"Erster Versuch", "--- a/x\n+++ b/x\n", "e: kaputt"}};
  ai.push(tools({giveUp("nein")}));
  analyze(5.0, r);
  const std::string context = ai.bodies().at(0)["messages"][0]["content"][0]["text"];
  EXPECT_TRUE(context.starts_with("# Project\nRoot: " + project.path().string() +
                                  "\n\n# Facts extracted from the log\n{\n  "))
      << context;
  EXPECT_NE(context.find("# File: pubspec.yaml\n```\nname: app\n"), std::string::npos);
  EXPECT_NE(context.find("# File: android/gradle.properties\n"), std::string::npos);
  EXPECT_EQ(context.find("# File: ios/Podfile"), std::string::npos);
  EXPECT_NE(
      context.find("# Resolved versions of direct dependencies (pubspec.lock)\nhttp 1.2.0\n\n"),
      std::string::npos);
  EXPECT_NE(
      context.find("# Failing module http 1.2.0 is located at " + (project / "pkgs/http").string() +
                   " (read-only; read its android/build.gradle with read_file).\n\n"),
      std::string::npos);
  EXPECT_NE(context.find("# Earlier attempts for this failure (already applied, build still "
                         "failed)\n## Attempt 1: Erster Versuch\n```diff\n--- a/x\n+++ b/x\n```\n"
                         "Then failed with: e: kaputt\n\n"),
            std::string::npos);
  // The log excerpt comes last, after all other sections. This log is short, so it appears in
  // full.
  EXPECT_TRUE(context.ends_with("# Build log (excerpt)\n```\n" + r.log + "```\n")) << context;

  const Json body = ai.bodies().at(0);
  EXPECT_EQ(body["system"], AiFixer::systemPrompt(registry->registryName()));
  EXPECT_EQ(body["tools"].size(), 7u);
  EXPECT_EQ(body["output_config"]["effort"], "high");
  EXPECT_EQ(body["max_tokens"], 16000);

  // A second run without attempts: the section must vanish completely, heading included. Its
  // request has index 1 because the server keeps recording across runs.
  ai.push(tools({giveUp("nein")}));
  analyze();
  const std::string plain = ai.bodies().at(1)["messages"][0]["content"][0]["text"];
  EXPECT_EQ(plain.find("# Earlier attempts"), std::string::npos);
}

TEST(AiFixerExcerpt, KeepsTheLinesAroundMarkersAndTheEnd) {
  std::string small;
  for (int i = 1; i <= 100; ++i) small += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(AiFixer::logExcerpt(small), small);

  std::string big;
  std::string expected;
  for (int i = 1; i <= 1000; ++i) {
    const std::string line = i == 10 ? "e: broken here" : "line " + std::to_string(i);
    big += line + "\r\n";
    if ((i >= 5 && i <= 22) || i > 800) expected += line + "\n";
    if (i == 22) expected += "…\n";
  }
  EXPECT_EQ(AiFixer::logExcerpt(big), expected);
}

// Checks the section breaks as well, since pieces of the prompt joined without their newlines
// would run together.
TEST(AiFixerPrompt, NamesTheRegistryAndEndsEveryLine) {
  const std::string prompt = AiFixer::systemPrompt("pub.dev");
  EXPECT_TRUE(prompt.starts_with("You repair failed Flutter builds for the qv Anvilo,"));
  EXPECT_NE(prompt.find("check pub.dev for which version"), std::string::npos);
  EXPECT_NE(prompt.find("\n\nRules for the fix:\n- Edits are exact"), std::string::npos);
  EXPECT_TRUE(prompt.ends_with("(no absolute paths, no timestamps).\n"));
}

// Asks for secrets by every route the tools used here offer: direct paths, paths through links, an
// absolute path into the home folder, directory listings and a search. Nothing planted may show up
// in a request body.
TEST(AiFixerSecrets, NoRequestEverCarriesAPlantedSecret) {
  boost::asio::thread_pool pool(2);
  test::SecretProject fixture;
  TempDir support;
  FakeAiServer ai;
  const std::vector<std::string> paths{"notes.txt",
                                       "hostname.txt",
                                       "android/key.properties",
                                       "assets/config.json",
                                       "lib/env.dart",
                                       "android/app/build.gradle",
                                       "android/app/src/main/res/raw/signing.txt",
                                       "ios/.symlinks/plugins/home_link/.netrc",
                                       "lib/home_link/Documents/todo.md",
                                       (fixture.home() / ".ssh/id_ed25519").string()};
  std::vector<Json> uses;
  for (size_t i = 0; i < paths.size(); ++i)
    uses.push_back(readFile("r" + std::to_string(i), paths[i]));
  uses.push_back(use("l1", "list_dir", Json{{"path", "lib/home_link"}}));
  uses.push_back(use("l2", "list_dir", Json{{"path", "ios/.symlinks/plugins"}}));
  uses.push_back(use("s1", "search_project", Json{{"pattern", "PW|TOKEN|APIKEY|PEM|KEY|SECRET"}}));
  // All tool calls go into one answer, so the second request carries all their results together,
  // and the first one holds the context with the log.
  ai.push(tools(uses));
  ai.push(tools({giveUp("fertig")}));

  test::FakeHttpServer registryServer(
      [](const test::FakeHttpRequest&) { return FakeHttpReply::answer(404, "{}"); });
  AiFixer fixer(AiFixer::Parts{
      .client = ClaudeClient("sk-test-key", ai.url()),
      .model = opus(),
      .ledger = std::make_shared<AiUsageLedger>(support / "ai_usage.json"),
      .dailyBudgetUsd = 5.0,
      .registry = std::make_shared<PackageRegistryClient>(
          PackageRegistryClient::Options{.baseUrl = registryServer.url(""),
                                         .cacheDir = support / "pub",
                                         .blockingExecutor = pool.get_executor()}),
      .blockingExecutor = pool.get_executor(),
      .home = fixture.home(),
  });
  AiFixRequest request;
  request.log = fixture.log();
  request.projectPath = fixture.project();
  const AiFixResult result = test::runAsync([&](auto) { return fixer.analyze(request); });
  EXPECT_EQ(result.reason, "Claude findet keinen sicheren Weg: fertig");
  ASSERT_EQ(ai.requests().size(), 2u);
  for (const test::FakeHttpRequest& sent : ai.requests()) {
    for (const std::string& secret : fixture.secrets()) {
      EXPECT_EQ(sent.body.find(secret), std::string::npos) << secret;
    }
    // Looked for separately, in addition to the fixture's own list.
    EXPECT_EQ(sent.body.find("MIIEvQIBADANBgkqhkiG9w0BAQEFAASC"), std::string::npos);
  }
  // The masked files and log still show their keys.
  EXPECT_NE(ai.requests()[1].body.find("storePassword \\\"***\\\""), std::string::npos);
  EXPECT_NE(ai.requests()[0].body.find("--dart-define=STRIPE_KEY=***"), std::string::npos);
}

}  // namespace
}  // namespace anvilo
