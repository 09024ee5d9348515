// The repairs of failed builds through the headless backend: builds run by a
// fake flutter, the rule and AI repairs applied, undone and learned over the
// API, the AI agent against a fake AI service, package health from a fake
// "pub outdated", and the keychain through the fake security tool.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "api/api.h"
#include "support/fake_ai_server.h"
#include "support/fake_http_server.h"
#include "support/fake_tools.h"
#include "support/harness_process.h"
#include "support/http_client.h"
#include "support/kotlin_failure.h"
#include "support/shell_run.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 2000 input and 250 output tokens of the default model: 0.013 $ a call.
constexpr double kCallCost = 0.013;

// A flutter that fails its build with the control log while the project pins
// Kotlin 1.7.10, builds an APK otherwise, and prints the control report for
// "pub outdated".
std::string fakeFlutter(const fs::path& control) {
  const std::string dir = control.string();
  return "if [ \"$1\" = build ]; then\n"
         "  if [ -f '" +
         dir +
         "/log' ] && grep -q \"kotlin_version = '1.7.10'\" android/build.gradle; then\n"
         "    cat '" +
         dir +
         "/log' >&2\n"
         "    exit 1\n"
         "  fi\n" +
         std::string(kFakeApkBuild) +
         "  exit 0\n"
         "fi\n"
         "if [ \"$1\" = pub ] && [ \"$2\" = outdated ]; then cat '" +
         dir +
         "/outdated.json'; fi\n"
         "exit 0\n";
}

FakeHttpReply toolUses(std::vector<Json> uses) {
  return FakeAiServer::message(Json(std::move(uses)), "tool_use", FakeAiServer::usage(2000, 250));
}
Json readUse(std::string path) {
  return FakeAiServer::toolUse("r", "read_file", Json{{"path", std::move(path)}});
}

std::string fmtMoney(double usd) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", usd);
  return text;
}

class AutofixHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    tools.add("flutter", fakeFlutter(control.path()));
    control.write("log", std::string(kKotlinFailure));
    control.write("outdated.json", R"({"packages": []})");
    project = home / "kunde";
    home.write("kunde/pubspec.yaml",
               "name: kunde\nversion: 1.0.0+1\ndependencies:\n  http: ^0.13.0\n");
    home.write("kunde/android/build.gradle", std::string(kOldKotlinScript));
    harness = std::make_unique<HarnessProcess>(
        home.path(), std::nullopt, std::map<std::string, std::string>{},
        std::vector<std::string>{"--tool", "security=" + keychain.program().string(), "--service",
                                 "anthropicApi=" + ai.url(), "--service",
                                 "pubRegistry=" + registry.url("")});
    Json settings = send("GET", "/settings").json();
    settings["shellMode"] = "direct";
    settings["extraPath"] = Json::array({tools.binDir().string()});
    settings["notifyOnFinish"] = false;
    ASSERT_EQ(send("PUT", "/settings", settings).status, 200);
    for (const std::string id : {"kunde", "andere"}) {
      const Json json{{"id", id},
                      {"name", id == "kunde" ? "Kunde" : "Andere"},
                      {"path", (home / id).string()},
                      {"presets", Json::array({Json{{"id", "apk"},
                                                    {"name", "Android APK"},
                                                    {"platform", "android"},
                                                    {"outputType", "apk"}}})}};
      ASSERT_EQ(send("PUT", "/config/projects/" + id, json).status, 200);
    }
    fs::create_directories(home / "andere");
  }

  ClientResponse send(std::string method, std::string path, const Json& body = nullptr) {
    ClientRequest request{
        std::move(method), "/api/v1" + path, {}, body.is_null() ? "" : body.dump()};
    request.bearer(harness->token());
    return httpRequest(harness->port(), request, 30s);
  }
  Json json(std::string method, std::string path, const Json& body = nullptr) {
    const ClientResponse answer = send(std::move(method), std::move(path), body);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json();
  }
  std::string error(std::string method, std::string path, const Json& body = nullptr) {
    const ClientResponse answer = send(std::move(method), std::move(path), body);
    return std::to_string(answer.status) + " " + answer.json().value("error", "");
  }

  void setBudget(double usd) {
    Json settings = send("GET", "/settings").json();
    settings["aiDailyBudgetUsd"] = usd;
    ASSERT_EQ(send("PUT", "/settings", settings).status, 200);
  }
  void storeKey() {
    ASSERT_EQ(json("PUT", "/autofix/ai/key", Json{{"key", "sk-ant-harness-0123456789"}}),
              Json::object());
  }

  // Starts the preset build and waits for its end; the finished run.
  Json build(const std::string& projectId = "kunde") {
    const Json started =
        json("POST", "/builds/preset", Json{{"projectId", projectId}, {"presetId", "apk"}});
    const std::string runId = started["run"]["id"];
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      const Json run = json("GET", "/runs/" + runId);
      if (run["status"] == "failed" || run["status"] == "success") return run;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "build did not end";
    return Json();
  }

  // Waits until the AI session of the run is no longer running.
  Json aiResult(const std::string& runId) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      const Json session = json("GET", "/autofix/runs/" + runId + "/ai");
      if (session["running"] == false) return session.value("result", Json());
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "AI run did not end";
    return Json();
  }

  double spent() { return json("GET", "/autofix/ai/spent")["usd"].get<double>(); }

  TempDir home;
  TempDir control;
  FakeTools tools;
  FakeKeychain keychain{tools};
  FakeAiServer ai;
  FakeHttpServer registry{[](const FakeHttpRequest&) { return FakeHttpReply::answer(404, "{}"); }};
  fs::path project;
  std::unique_ptr<HarnessProcess> harness;
};

TEST_F(AutofixHarness, ARuleRepairIsAppliedAsARoundAndUndoneByteForByte) {
  const Json failed = build();
  ASSERT_EQ(failed["status"], "failed");
  const std::string runId = failed["id"];
  const Json fix = json("GET", "/autofix/runs/" + runId)["fix"];
  ASSERT_FALSE(fix["proposals"].empty()) << fix.dump();
  EXPECT_EQ(fix["proposals"][0]["id"], "kotlin_version");
  EXPECT_EQ(fix["chain"]["rounds"], Json::array());
  EXPECT_TRUE(fix["chain"]["currentSignature"].is_string());
  EXPECT_EQ(json("GET", "/autofix/runs/unknown"), Json::object());

  // A request of another project for this run is refused.
  EXPECT_EQ(error("POST", "/autofix/runs/" + runId + "/apply",
                  Json{{"projectId", "andere"}, {"proposalId", "kotlin_version"}}),
            "409 Lauf " + runId + " gehört nicht zum Projekt andere.");

  auto events =
      WebSocketClient::connect(harness->port(), "/api/v1/events?token=" + harness->token());
  ASSERT_TRUE(events);
  const Json applied = json("POST", "/autofix/runs/" + runId + "/apply",
                            Json{{"projectId", "kunde"}, {"proposalId", "kotlin_version"}});
  const std::string script = (project / "android/build.gradle").string();
  EXPECT_EQ(applied["result"]["written"], Json::array({script}));
  ASSERT_TRUE(applied["round"].is_object()) << applied.dump();
  EXPECT_EQ(applied["round"]["proposalId"], "kotlin_version");
  EXPECT_EQ(readFile(script), "buildscript {\n    ext.kotlin_version = '1.8.22'\n}\n");
  bool invalidated = false;
  for (int i = 0; i < 20 && !invalidated; ++i) {
    std::optional<std::string> frame = events->read(5s);
    ASSERT_TRUE(frame);
    std::optional<ApiEvent> event = ApiEvent::decode(*frame);
    invalidated = event && event->topic == "invalidate" && event->data["key"] == "autofix/rounds";
  }
  EXPECT_TRUE(invalidated);

  // The round's diff turns a copy of the old file into the written one.
  TempDir copy;
  copy.write("android/build.gradle", std::string(kOldKotlinScript));
  copy.write("round.diff", applied["round"]["diff"].get<std::string>());
  const ShellOutcome patched =
      runShell("cd '" + copy.path().string() +
               "' && patch -p1 --quiet < round.diff && cmp android/build.gradle '" + script + "'");
  EXPECT_EQ(patched.exitCode, 0) << patched.output;

  const Json chain = json("GET", "/autofix/runs/" + runId)["fix"]["chain"];
  EXPECT_EQ(chain["rounds"].size(), 1u);

  const Json undone =
      json("POST", "/autofix/undo", Json{{"backupId", applied["result"]["backupId"]}});
  EXPECT_EQ(undone, (Json{{"restored", Json::array({script})}, {"skipped", Json::array()}}));
  copy.write("old.gradle", std::string(kOldKotlinScript));
  EXPECT_EQ(runShell("cmp '" + (copy / "old.gradle").string() + "' '" + script + "'").exitCode, 0);
  EXPECT_EQ(json("POST", "/autofix/undo", Json{{"backupId", "../backups"}}),
            (Json{{"restored", Json::array()}, {"skipped", Json::array()}}));
}

TEST_F(AutofixHarness, TheAgentsRepairIsAppliedLearnedAndProposedAtTheNextFailure) {
  storeKey();
  EXPECT_EQ(json("GET", "/autofix/ai/key"),
            (Json{{"source", "keychain"}, {"configured", true}, {"hint", "…6789"}}));
  const std::string runId = build()["id"];
  // The first answer is late, so the second start finds the run going.
  FakeHttpReply first = toolUses({readUse("android/build.gradle")});
  first.pieces.insert(first.pieces.begin(), {1500ms, ""});
  ai.push(std::move(first));
  const Json propose{{"title", "Kotlin anheben"},
                     {"cause", "Kotlin 1.7.10 ist zu alt."},
                     {"confidence", "high"},
                     {"signature", "Kotlin version \\(\\d+\\.\\d+\\.\\d+\\) is lower than"},
                     {"commands", Json::array({"pub_get"})},
                     {"edits", Json::array({Json{{"path", "android/build.gradle"},
                                                 {"search", "'1.7.10'"},
                                                 {"replace", "'1.9.24'"}}})}};
  ai.push(toolUses({FakeAiServer::toolUse("p", "propose_fix", propose)}));

  const Json started = json("POST", "/autofix/runs/" + runId + "/ai", Json{{"projectId", "kunde"}});
  EXPECT_EQ(started, (Json{{"running", true}, {"progress", "Starte …"}}));
  EXPECT_EQ(error("POST", "/autofix/runs/" + runId + "/ai", Json{{"projectId", "kunde"}}),
            "409 Die KI-Analyse läuft bereits.");
  const Json result = aiResult(runId);
  ASSERT_TRUE(result["proposal"].is_object()) << result.dump();
  EXPECT_NEAR(result["costUsd"].get<double>(), 2 * kCallCost, 1e-9);
  EXPECT_NEAR(spent(), 2 * kCallCost, 1e-9);
  // The read went back to the model masked and whole.
  EXPECT_NE(ai.requests()[1].body.find("ext.kotlin_version = '1.7.10'"), std::string::npos);

  const std::string proposalId = result["proposal"]["id"];
  const Json applied = json("POST", "/autofix/runs/" + runId + "/apply",
                            Json{{"projectId", "kunde"}, {"proposalId", proposalId}});
  ASSERT_TRUE(applied["round"].is_object());
  EXPECT_TRUE(applied["round"]["rule"].is_object());
  EXPECT_EQ(json("GET", "/autofix/runs/" + runId + "/ai"), (Json{{"running", false}}));

  const Json green = build();
  ASSERT_EQ(green["status"], "success");
  const Json learnable =
      json("GET", "/autofix/runs/" + green["id"].get<std::string>() + "/learnable");
  ASSERT_EQ(learnable.size(), 1u);
  const std::string backupId = learnable[0]["backupId"];
  EXPECT_EQ(send("POST", "/autofix/rules/save", Json{{"backupId", backupId}}).status, 204);
  EXPECT_EQ(json("GET", "/autofix/runs/" + green["id"].get<std::string>() + "/learnable"),
            Json::array());

  // The same failure again (in the pinned script) is met by the learned rule.
  home.write("kunde/android/build.gradle", std::string(kOldKotlinScript));
  const std::string again = build()["id"];
  const Json proposals = json("GET", "/autofix/runs/" + again)["fix"]["proposals"];
  const auto learned = std::find_if(proposals.begin(), proposals.end(),
                                    [](const Json& p) { return p["source"] == "learned"; });
  ASSERT_NE(learned, proposals.end()) << proposals.dump();
  EXPECT_TRUE((*learned)["id"].get<std::string>().starts_with("learned_"));
}

TEST_F(AutofixHarness, TheAgentEndsWithItsReasons) {
  const std::string runId = build()["id"];
  const Json projectBody{{"projectId", "kunde"}};
  // Without a key.
  json("POST", "/autofix/runs/" + runId + "/ai", projectBody);
  EXPECT_EQ(aiResult(runId)["reason"], "Kein API-Schlüssel hinterlegt.");
  storeKey();

  struct Case {
    std::vector<FakeHttpReply> replies;
    std::string reason;
  };
  std::vector<Case> cases;
  cases.push_back({{toolUses({readUse("pubspec.yaml"),
                              FakeAiServer::toolUse("g", "give_up", Json{{"reason", "Unklar."}})})},
                   "Claude findet keinen sicheren Weg: Unklar."});
  cases.push_back(
      {{FakeHttpReply::answer(
           200,
           R"({"content": [], "stop_reason": "refusal", "stop_details": {"category": "policy"}})")},
       "Claude hat die Anfrage abgelehnt (policy)."});
  cases.push_back({{FakeAiServer::message(Json::array(), "max_tokens")},
                   "Die Antwort war zu lang und wurde abgeschnitten."});
  std::vector<FakeHttpReply> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back(toolUses({readUse("pubspec.yaml")}));
  cases.push_back({std::move(twenty), "Nach 20 Schritten kein Vorschlag – abgebrochen."});
  for (Case& c : cases) {
    SCOPED_TRACE(c.reason);
    for (FakeHttpReply& reply : c.replies) ai.push(std::move(reply));
    json("POST", "/autofix/runs/" + runId + "/ai", projectBody);
    EXPECT_EQ(aiResult(runId)["reason"], c.reason);
  }

  // A budget of 0 stops before the first call; one reached on the way stops
  // before the next step.
  const size_t requests = ai.requests().size();
  setBudget(0);
  json("POST", "/autofix/runs/" + runId + "/ai", projectBody);
  EXPECT_EQ(aiResult(runId)["reason"],
            "Tageslimit erreicht: heute schon " + fmtMoney(spent()) +
                " $ von 0.00 $. Das Limit steht unter Einstellungen → KI-Reparatur.");
  EXPECT_EQ(ai.requests().size(), requests);
  setBudget(spent() + 0.02);
  for (int i = 0; i < 5; ++i) ai.push(toolUses({readUse("pubspec.yaml")}));
  json("POST", "/autofix/runs/" + runId + "/ai", projectBody);
  const Json stopped = aiResult(runId);
  EXPECT_TRUE(stopped["reason"].get<std::string>().starts_with("Abgebrochen: das Tageslimit von "));
  EXPECT_EQ(ai.requests().size(), requests + 2);
}

TEST_F(AutofixHarness, TwoRunsSideBySideNeverPassTheBudgetByMoreThanACallEach) {
  storeKey();
  const std::string first = build()["id"];
  const std::string second = build()["id"];
  setBudget(0.05);
  ai.answerWith([](const FakeHttpRequest&) {
    FakeHttpReply reply = toolUses({readUse("pubspec.yaml")});
    reply.pieces.insert(reply.pieces.begin(), {100ms, ""});
    return reply;
  });
  json("POST", "/autofix/runs/" + first + "/ai", Json{{"projectId", "kunde"}});
  json("POST", "/autofix/runs/" + second + "/ai", Json{{"projectId", "kunde"}});
  const Json a = aiResult(first);
  const Json b = aiResult(second);
  const double total = spent();
  EXPECT_NEAR(total, a["costUsd"].get<double>() + b["costUsd"].get<double>(), 1e-9);
  EXPECT_GE(total, 0.05);
  EXPECT_LT(total, 0.05 + 2 * kCallCost);
  EXPECT_LE(ai.requests().size(), 5u);
}

TEST_F(AutofixHarness, KeyRoutesStoreTestAndRemoveTheKey) {
  EXPECT_EQ(json("GET", "/autofix/ai/key"), (Json{{"source", "none"}, {"configured", false}}));
  EXPECT_EQ(json("POST", "/autofix/ai/key/test"),
            (Json{{"ok", false}, {"message", "Kein Schlüssel hinterlegt."}}));
  EXPECT_EQ(json("PUT", "/autofix/ai/key", Json{{"key", "  "}}),
            (Json{{"error", "Der Schlüssel ist leer."}}));
  EXPECT_EQ(json("PUT", "/autofix/ai/key", Json{{"key", "sk-short"}}), Json::object());
  EXPECT_EQ(json("GET", "/autofix/ai/key"), (Json{{"source", "keychain"}, {"configured", true}}));
  ai.push(FakeAiServer::message({FakeAiServer::text("OK")}));
  EXPECT_EQ(json("POST", "/autofix/ai/key/test"),
            (Json{{"ok", true}, {"message", "Verbunden – der Schlüssel wird angenommen."}}));
  ai.push(FakeHttpReply::answer(401, "not valid"));
  EXPECT_EQ(json("POST", "/autofix/ai/key/test"),
            (Json{{"ok", false},
                  {"message", "Der API-Schlüssel wird nicht angenommen (401). not valid"}}));
  EXPECT_EQ(ai.bodies().back()["max_tokens"], 8);
  // The test is not booked.
  EXPECT_EQ(spent(), 0.0);
  EXPECT_EQ(send("DELETE", "/autofix/ai/key").status, 204);
  EXPECT_EQ(json("GET", "/autofix/ai/key")["configured"], false);
}

TEST_F(AutofixHarness, ReleaseNotesBookTheirCostAndStopAtTheBudget) {
  ASSERT_EQ(runShell("cd '" + project.string() +
                     "' && git init -q && git add -A && git -c user.name=t -c user.email=t@x "
                     "commit -qm 'Kotlin aktualisiert' && echo x > a && git add a && git -c "
                     "user.name=t -c user.email=t@x commit -qm 'Neue Startseite'")
                .exitCode,
            0);
  const Json body{{"projectId", "kunde"}, {"artifactType", "aab"}};
  EXPECT_EQ(error("POST", "/uploads/release-notes", body),
            "422 Kein Claude-API-Schlüssel hinterlegt (Einstellungen → KI-Reparatur).");
  storeKey();
  ai.push(FakeAiServer::message({FakeAiServer::text("• Neue Startseite")}, "end_turn",
                                FakeAiServer::usage(1000, 200)));
  const Json notes = json("POST", "/uploads/release-notes", body);
  EXPECT_EQ(
      notes,
      (Json{{"text", "• Neue Startseite"}, {"commitCount", 2}, {"sinceVersionLabel", nullptr}}));
  EXPECT_EQ(ai.bodies().back()["model"], "claude-haiku-5-5");
  EXPECT_NEAR(spent(), (1000 * 0.1 + 200 * 0.5) / 1e6, 1e-12);
  // Another day has its own spend; a day that does not read is today.
  EXPECT_EQ(json("GET", "/autofix/ai/spent?day=2020-01-01")["usd"], 0.0);
  EXPECT_EQ(json("GET", "/autofix/ai/spent?day=kein-datum")["usd"], spent());

  setBudget(0);
  EXPECT_EQ(error("POST", "/uploads/release-notes", body),
            "422 Tageslimit für KI erreicht (0.00 $ von 0.00 $).");
  EXPECT_EQ(ai.requests().size(), 1u);
}

TEST_F(AutofixHarness, PackageHealthProposesUpgradesAndAppliesThem) {
  control.write("outdated.json", R"(Resolving dependencies...
{"packages": [{"package": "http", "kind": "direct", "current": {"version": "0.13.6"},
               "latest": {"version": "1.2.0"}}]})");
  const Json report = json("GET", "/autofix/packages/kunde");
  EXPECT_EQ(report, Json::parse(R"({"packages": [{"name": "http", "kind": "direct",
      "current": "0.13.6", "latest": "1.2.0"}]})"));
  EXPECT_EQ(json("POST", "/autofix/packages/kunde/proposals"), Json::array());
  const Json upgrade = json("POST", "/autofix/packages/kunde/upgrade",
                            Json{{"name", "http"}, {"version", "1.2.0"}, {"current", "0.13.6"}});
  ASSERT_TRUE(upgrade["proposal"].is_object()) << upgrade.dump();
  const std::string id = upgrade["proposal"]["id"];
  EXPECT_EQ(id, "upgrade_http");
  const Json applied = json("POST", "/autofix/packages/kunde/apply", Json{{"proposalId", id}});
  EXPECT_EQ(applied["written"], Json::array({(project / "pubspec.yaml").string()}));
  EXPECT_NE(readFile((project / "pubspec.yaml").string()).find("http: ^1.2.0"), std::string::npos);

  // A new report drops the proposals of the old one.
  json("POST", "/autofix/packages/kunde/upgrade", Json{{"name", "http"}, {"version", "1.3.0"}});
  json("GET", "/autofix/packages/kunde");
  EXPECT_EQ(error("POST", "/autofix/packages/kunde/apply", Json{{"proposalId", id}}),
            "409 Der Vorschlag ist nicht mehr aktuell – bitte neu prüfen.");
  EXPECT_EQ(json("GET", "/autofix/packages/unbekannt"),
            (Json{{"packages", Json::array()}, {"error", "Projekt fehlt."}}));
}

TEST_F(AutofixHarness, ADiagnosisFixIsQueuedInTheRunsOwnProject) {
  control.write(
      "log",
      "FAILURE: Build failed with an exception.\nGradle build daemon disappeared unexpectedly.\n");
  const std::string runId = build()["id"];
  const Json diagnoses = json("GET", "/autofix/diagnosis/" + runId);
  ASSERT_FALSE(diagnoses.empty());
  EXPECT_EQ(diagnoses[0]["failure"]["id"], "gradle_daemon");
  EXPECT_EQ(json("GET", "/autofix/diagnosis/unbekannt"), Json::array());
  const Json queued =
      json("POST", "/autofix/diagnosis/" + runId + "/fix",
           Json{{"projectId", "kunde"}, {"diagnosisId", "gradle_daemon"}, {"optionIndex", 0}});
  EXPECT_EQ(queued["run"]["kind"], "fix");
  EXPECT_EQ(queued["run"]["projectId"], "kunde");
  EXPECT_EQ(queued["run"]["relatedRunId"], runId);
  EXPECT_EQ(
      error("POST", "/autofix/diagnosis/" + runId + "/fix",
            Json{{"projectId", "andere"}, {"diagnosisId", "gradle_daemon"}, {"optionIndex", 0}}),
      "409 Lauf " + runId + " gehört nicht zum Projekt andere.");
}

TEST_F(AutofixHarness, EveryRouteAnswersItsRequestErrors) {
  const std::string runId = build()["id"];
  const std::string field = "\" fehlt oder hat den falschen Typ.";
  struct Case {
    std::string method;
    std::string path;
    Json body;
    std::string error;
  };
  const std::vector<Case> cases{
      {"POST", "/autofix/runs/" + runId + "/apply", Json{{"proposalId", "x"}},
       "400 Feld „projectId" + field},
      {"POST", "/autofix/runs/" + runId + "/apply", Json{{"projectId", "kunde"}},
       "400 Feld „proposalId" + field},
      {"POST", "/autofix/runs/" + runId + "/apply", Json{{"projectId", "nix"}, {"proposalId", "x"}},
       "404 Projekt nix nicht gefunden."},
      {"POST", "/autofix/runs/" + runId + "/apply",
       Json{{"projectId", "kunde"}, {"proposalId", "x"}},
       "409 Der Vorschlag ist nicht mehr aktuell."},
      {"POST", "/autofix/runs/" + runId + "/apply",
       Json{{"projectId", "andere"}, {"proposalId", "x"}},
       "409 Lauf " + runId + " gehört nicht zum Projekt andere."},
      {"POST", "/autofix/undo", Json::object(), "400 Feld „backupId" + field},
      {"POST", "/autofix/rules/save", Json{{"backupId", 3}}, "400 Feld „backupId" + field},
      {"POST", "/autofix/rules/save", Json{{"backupId", "b1"}}, "404 Reparatur b1 nicht gefunden."},
      {"POST", "/autofix/rules/dismiss", Json{{"backupId", "b1"}},
       "404 Reparatur b1 nicht gefunden."},
      {"POST", "/autofix/runs/" + runId + "/ai", Json::object(), "400 Feld „projectId" + field},
      {"POST", "/autofix/runs/" + runId + "/ai", Json{{"projectId", "nix"}},
       "404 Projekt nix nicht gefunden."},
      {"POST", "/autofix/runs/" + runId + "/ai", Json{{"projectId", "andere"}},
       "409 Lauf " + runId + " gehört nicht zum Projekt andere."},
      {"PUT", "/autofix/ai/key", Json::object(), "400 Feld „key" + field},
      {"POST", "/autofix/diagnosis/" + runId + "/fix",
       Json{{"projectId", "kunde"}, {"diagnosisId", "x"}}, "400 Feld „optionIndex" + field},
      {"POST", "/autofix/diagnosis/" + runId + "/fix",
       Json{{"projectId", "nix"}, {"diagnosisId", "x"}, {"optionIndex", 0}},
       "404 Projekt nix nicht gefunden."},
      {"POST", "/autofix/diagnosis/" + runId + "/fix",
       Json{{"projectId", "kunde"}, {"diagnosisId", "x"}, {"optionIndex", 0}},
       "404 Diagnose x nicht gefunden."},
      {"POST", "/autofix/diagnosis/" + runId + "/fix",
       Json{{"projectId", "kunde"}, {"diagnosisId", "x"}, {"optionIndex", -1}},
       "404 Diagnose x nicht gefunden."},
      {"POST", "/autofix/packages/nix/proposals", Json::object(),
       "404 Projekt nix nicht gefunden."},
      {"POST", "/autofix/packages/nix/upgrade", Json{{"name", "a"}, {"version", "1.0.0"}},
       "404 Projekt nix nicht gefunden."},
      {"POST", "/autofix/packages/kunde/upgrade", Json{{"version", "1.0.0"}},
       "400 Feld „name" + field},
      {"POST", "/autofix/packages/kunde/upgrade", Json{{"name", "a"}}, "400 Feld „version" + field},
      {"POST", "/autofix/packages/kunde/upgrade", Json{{"name", "../evil"}, {"version", "1.0.0"}},
       "400 Ungültiger Paketname „../evil\"."},
      {"POST", "/autofix/packages/kunde/upgrade", Json{{"name", "http"}, {"version", "1.0\nx: y"}},
       "400 Ungültige Version „1.0\nx: y\"."},
      {"POST", "/autofix/packages/kunde/apply", Json::object(), "400 Feld „proposalId" + field},
      {"POST", "/autofix/packages/kunde/apply", Json{{"proposalId", "p"}},
       "409 Der Vorschlag ist nicht mehr aktuell – bitte neu prüfen."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body.dump());
    EXPECT_EQ(error(c.method, c.path, c.body), c.error);
  }
}

}  // namespace
}  // namespace anvilo::test
