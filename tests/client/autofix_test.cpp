// The autofix client against a real backend: a failed build's repair state,
// applying and undoing, the run families that follow a run's kind and
// status, the AI session with its events, the key's source, today's spend,
// learnable rounds and diagnosis fixes. Odd answer shapes are made by
// rewriting the real answers on their way.
#include "client/autofix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/autofix_live.h"

namespace anvilo::test {
namespace {

using client::AiFixSession;
using client::FixSource;
using client::RunAutoFix;

TEST(AutofixRecords, ReadAnswersLenientlyInShapeAndStrictlyInKind) {
  // Lists and objects in each other's place count as empty.
  const RunAutoFix swapped =
      RunAutoFix::fromJson(Json{{"proposals", Json{{"a", 1}}}, {"chain", Json::array({1})}});
  EXPECT_TRUE(swapped.report.proposals.empty());
  EXPECT_TRUE(swapped.chain.rounds.empty());
  EXPECT_FALSE(swapped.chain.currentSignature);

  const RunAutoFix mixed = RunAutoFix::fromJson(
      Json{{"proposals", Json::array({7, Json{{"id", "w"}, {"blocking", false}},
                                      Json{{"id", "b"}, {"source", "ai"}}})},
           {"chain", Json{{"rounds", Json::array({Json{{"title", "T"},
                                                       {"source", "ai"},
                                                       {"errorSignature", "sig"},
                                                       {"rule", Json::object()}}})},
                          {"currentSignature", "sig"}}}});
  ASSERT_EQ(mixed.report.proposals.size(), 3u);
  EXPECT_EQ(mixed.report.proposals[0].id, "");
  std::vector<std::string> blocking;
  for (const auto& proposal : mixed.report.blocking()) blocking.push_back(proposal.id);
  EXPECT_EQ(blocking, (std::vector<std::string>{"", "b"}));
  ASSERT_EQ(mixed.report.warnings().size(), 1u);
  EXPECT_EQ(mixed.report.warnings()[0].id, "w");
  EXPECT_EQ(mixed.report.proposals[2].source, FixSource::ai);
  EXPECT_EQ(mixed.chain.aiRounds(), 1u);
  EXPECT_TRUE(mixed.chain.sameErrorAgain());
  EXPECT_TRUE(mixed.chain.rounds[0].learnable);

  EXPECT_EQ(AiFixSession::fromJson(Json{{"running", "true"}, {"result", Json::array()}}),
            AiFixSession{});
  const AiFixSession done = AiFixSession::fromJson(
      Json{{"running", false}, {"result", Json{{"reason", "Nein."}, {"costUsd", 2}}}});
  ASSERT_TRUE(done.result);
  EXPECT_EQ(done.result->reason, "Nein.");
  EXPECT_DOUBLE_EQ(done.result->costUsd, 2.0);
  EXPECT_FALSE(done.result->proposal);

  struct Case {
    const char* what;
    Json json;
  };
  for (const Case& wrong :
       {Case{"progress as number", Json{{"progress", 3}}},
        Case{"cost as text", Json{{"result", Json{{"costUsd", "0.1"}}}}},
        Case{"title as number", Json{{"result", Json{{"proposal", Json{{"title", 1}}}}}}}}) {
    SCOPED_TRACE(wrong.what);
    EXPECT_THROW(AiFixSession::fromJson(wrong.json), std::invalid_argument);
  }

  for (const auto& [json, source] : std::vector<std::pair<Json, TokenSource>>{
           {Json::object(), TokenSource::none},
           {Json{{"source", "drawer"}}, TokenSource::none},
           {Json{{"source", "keychain"}}, TokenSource::keychain},
           {Json{{"source", "environment"}}, TokenSource::environment}}) {
    EXPECT_EQ(client::AnthropicKeyStatus::fromJson(json).source, source) << json.dump();
  }
}

class AutofixClient : public RepairLive {};

TEST_F(AutofixClient, AFailedBuildHasRepairsThatApplyAndUndo) {
  const std::string runId = buildToEnd();
  loadState();
  ASSERT_TRUE(mirrorHas(runId, RunStatus::failed));

  auto& entry = state->runAutoFix().of(runId);
  ASSERT_TRUE(waitUntil([&] { return entry.value().has_value() && !entry.loading(); }, 15000));
  ASSERT_TRUE(entry.value()->has_value());
  const RunAutoFix& fix = **entry.value();
  ASSERT_FALSE(fix.report.blocking().empty());
  const client::FixProposal proposal = fix.report.blocking().front();
  EXPECT_EQ(proposal.source, FixSource::rule);
  ASSERT_FALSE(proposal.changes.empty());
  EXPECT_TRUE(fix.chain.rounds.empty());

  const client::ApplyOutcome applied =
      settledValue(state->autoFixApi().apply(project(), proposal, runId));
  EXPECT_EQ(applied.result.written.size(), 1u);
  ASSERT_TRUE(applied.round);
  EXPECT_EQ(applied.round->title, proposal.title);
  EXPECT_NE(gradleText(), kOldKotlinScript);

  // The round is in the chain of the same failure now.
  const std::optional<RunAutoFix> again = settledValue(state->runAutoFix().refresh(runId));
  ASSERT_TRUE(again);
  ASSERT_EQ(again->chain.rounds.size(), 1u);
  EXPECT_EQ(again->chain.rounds[0].backupId, applied.round->backupId);

  const client::UndoOutcome undone =
      settledValue(state->autoFixApi().undo(applied.round->backupId));
  EXPECT_EQ(undone.restored.size(), 1u);
  EXPECT_TRUE(undone.skipped.empty());
  EXPECT_EQ(gradleText(), kOldKotlinScript);

  // Answers of odd shapes: no round, paths that are no texts.
  relay->rewrite("POST /autofix/runs/" + runId + "/apply", [](const Json& answer) {
    return Json{{"result", jsonAt(answer, "result")}};
  });
  const client::ApplyOutcome roundless =
      settledValue(state->autoFixApi().apply(project(), proposal, runId));
  EXPECT_FALSE(roundless.round);
  EXPECT_EQ(roundless.result.written.size(), 1u);
  relay->rewrite("POST /autofix/undo", [](const Json&) {
    return Json{{"restored", Json::array({"a", 1})}};
  });
  const client::UndoOutcome odd = settledValue(state->autoFixApi().undo("x"));
  EXPECT_EQ(odd.restored, (std::vector<std::string>{"a"}));
  EXPECT_TRUE(odd.skipped.empty());

  // A stale proposal is refused with the backend's reason.
  client::FixProposal stale = proposal;
  stale.id = "gibt_es_nicht";
  const Settled<client::ApplyOutcome> refused =
      settle(state->autoFixApi().apply(project(), stale, runId));
  ASSERT_TRUE(refused.apiError);
  EXPECT_EQ(refused.apiError->statusCode(), 409);
  EXPECT_EQ(refused.apiError->message(), "Der Vorschlag ist nicht mehr aktuell.");
}

TEST_F(AutofixClient, RunFamiliesFollowKindAndStatusAndAskOnlyWhenTheyMust) {
  control.write("log", std::string(kKotlinFailure) + "run 'pod install'\n");
  const std::string failedBuild = buildToEnd();
  const std::string failedCommands =
      startLiveCommands(live, "kunde", "echo \"run 'pod install'\"; exit 3");
  waitForEnd(failedCommands);
  const std::string green = startLiveCommands(live, "kunde", "true");
  waitForEnd(green);
  loadState();
  ASSERT_TRUE(mirrorHas(green, RunStatus::success));

  // A failed command run: no repair state and no request, but its diagnoses.
  auto& commandFix = state->runAutoFix().of(failedCommands);
  auto& commandDiagnoses = state->diagnoses().of(failedCommands);
  ASSERT_TRUE(waitUntil([&] { return commandFix.value() && commandDiagnoses.value(); }));
  EXPECT_FALSE(commandFix.value()->has_value());
  EXPECT_EQ(relay->count("GET /autofix/runs/" + failedCommands), 0u);
  EXPECT_EQ(relay->count("GET /autofix/diagnosis/" + failedCommands), 1u);
  ASSERT_FALSE(commandDiagnoses.value()->empty());
  EXPECT_EQ(commandDiagnoses.value()->front().failure.id, "pods_out_of_sync");

  // A successful run: empty diagnoses and learnable rounds, none asked for.
  auto& greenDiagnoses = state->diagnoses().of(green);
  auto& greenLearnable = state->learnableRounds().of(green);
  ASSERT_TRUE(waitUntil([&] { return greenDiagnoses.value() && greenLearnable.value(); }));
  EXPECT_TRUE(greenDiagnoses.value()->empty());
  EXPECT_TRUE(greenLearnable.value()->empty());
  EXPECT_EQ(relay->count("GET /autofix/diagnosis/" + green), 0u);
  EXPECT_EQ(relay->count("GET /autofix/runs/" + green + "/learnable"), 0u);

  // The learnable rounds of a failed build are empty without a request, and
  // it does not hear "autofix/rounds".
  auto& failedLearnable = state->learnableRounds().of(failedBuild);
  ASSERT_TRUE(waitUntil([&] { return failedLearnable.value().has_value(); }));
  EXPECT_TRUE(failedLearnable.value()->empty());
  QObject watcher;
  QObject::connect(&failedLearnable, &client::FamilyEntry::changed, &watcher, [] {});
  ASSERT_EQ(live.request("POST", "/autofix/undo", Json{{"backupId", "nichts"}}.dump()).status, 200);
  spinFor(300);
  EXPECT_EQ(relay->count("GET /autofix/runs/" + failedBuild + "/learnable"), 0u);

  // A diagnosis fix: a terminal option or one without commands sends
  // nothing; a runnable one is queued under its position.
  auto& buildDiagnoses = state->diagnoses().of(failedBuild);
  ASSERT_TRUE(
      waitUntil([&] { return buildDiagnoses.value() && !buildDiagnoses.value()->empty(); }));
  const Diagnosis diagnosis = buildDiagnoses.value()->front();
  ASSERT_GE(diagnosis.options.size(), 2u);
  const BuildRun run = *mirrorRun(failedBuild);
  FixOption terminal = diagnosis.options[1];
  terminal.needsTerminal = true;
  FixOption empty = diagnosis.options[1];
  empty.commands.clear();
  const size_t before = relay->sent().size();
  for (const FixOption& option : {terminal, empty}) {
    EXPECT_FALSE(
        settledValue(state->diagnosisFixStarter().enqueueFix(diagnosis, option, project(), run)));
  }
  EXPECT_EQ(relay->sent().size(), before);
  const std::optional<BuildRun> queued = settledValue(
      state->diagnosisFixStarter().enqueueFix(diagnosis, diagnosis.options[1], project(), run));
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->kind, RunKind::fix);
  EXPECT_EQ(
      relay->bodies().back(),
      (Json{{"projectId", "kunde"}, {"diagnosisId", "pods_out_of_sync"}, {"optionIndex", 1}}));

  // A build's repair state follows its status: nothing is asked while it
  // runs, and the failure is asked for once it failed.
  control.write("wait", "");
  tools.add("flutter", "while [ -f '" + (control.path() / "wait").string() +
                           "' ]; do sleep 0.05; done\n" + repairFlutter(control.path()));
  ClientResponse started = live.request("POST", "/builds/preset",
                                        Json{{"projectId", "kunde"}, {"presetId", "apk"}}.dump());
  const std::string slow = jsonStringOr(jsonAt(jsonAt(started.json(), "run"), "id"), "");
  ASSERT_TRUE(mirrorHas(slow, RunStatus::running));
  auto& slowFix = state->runAutoFix().of(slow);
  QObject::connect(&slowFix, &client::FamilyEntry::changed, &watcher, [] {});
  ASSERT_TRUE(waitUntil([&] { return slowFix.value().has_value() && !slowFix.loading(); }));
  EXPECT_FALSE(slowFix.value()->has_value());
  EXPECT_EQ(relay->count("GET /autofix/runs/" + slow), 0u);
  std::filesystem::remove(control.path() / "wait");
  ASSERT_TRUE(mirrorHas(slow, RunStatus::failed));
  ASSERT_TRUE(waitUntil([&] { return slowFix.value() && slowFix.value()->has_value(); }, 15000));
  EXPECT_EQ(relay->count("GET /autofix/runs/" + slow), 1u);
}

TEST_F(AutofixClient, TheAiSessionTakesEventsOverItsFirstAnswerAndShowsRefusals) {
  const std::string runId = buildToEnd();
  storeKey();
  loadState();
  ASSERT_TRUE(mirrorHas(runId, RunStatus::failed));

  // The first GET is held while another client starts the run, which ends
  // with a reason; the events reach the session first.
  relay->hold("GET /autofix/runs/" + runId + "/ai");
  client::AiFixSessionNotifier& session = state->aiFixSession(runId);
  ASSERT_TRUE(waitUntil([&] { return relay->count("GET /autofix/runs/" + runId + "/ai") == 1; }));
  ai.push(aiToolUses({FakeAiServer::toolUse("g", "give_up", Json{{"reason", "Unklar."}})}));
  ASSERT_EQ(
      live.request("POST", "/autofix/runs/" + runId + "/ai", Json{{"projectId", "kunde"}}.dump())
          .status,
      200);
  ASSERT_TRUE(waitUntil([&] { return session.session().result.has_value(); }, 20000));
  const AiFixSession fromEvents = session.session();
  EXPECT_FALSE(fromEvents.running);
  EXPECT_EQ(fromEvents.result->reason, "Unklar.");
  EXPECT_GT(fromEvents.result->costUsd, 0.0);
  // The held answer is an older state of the same run; it is dropped.
  relay->rewrite("GET /autofix/runs/" + runId + "/ai", [](const Json&) {
    return Json{{"running", false}};
  });
  relay->open("GET /autofix/runs/" + runId + "/ai");
  ASSERT_TRUE(live.settle());
  EXPECT_EQ(session.session(), fromEvents);

  // A start while the backend runs one already ends with its reason.
  FakeHttpReply slow =
      aiToolUses({FakeAiServer::toolUse("g", "give_up", Json{{"reason", "Spät."}})});
  slow.pieces.insert(slow.pieces.begin(), {std::chrono::milliseconds(1500), ""});
  ai.push(std::move(slow));
  ASSERT_EQ(
      live.request("POST", "/autofix/runs/" + runId + "/ai", Json{{"projectId", "kunde"}}.dump())
          .status,
      200);
  settledValue(session.start("kunde"));
  // The event of the other start may still come after the refusal; the
  // refusal reached the session first.
  const bool refused = session.session().result &&
                       session.session().result->reason == "Die KI-Analyse läuft bereits.";
  EXPECT_TRUE(refused || session.session().running) << session.session().result.has_value();
  ASSERT_TRUE(waitUntil(
      [&] { return session.session().result && session.session().result->reason == "Spät."; },
      20000));
  EXPECT_EQ(session.clear(), AiFixSession{});
}

TEST_F(AutofixClient, KeySourceSpendAndLearnableRoundsFollowTheirKeys) {
  loadState();
  auto& key = state->anthropicKeyStatus();
  ASSERT_TRUE(waitUntil([&] { return key.value().has_value() && !key.loading(); }));
  EXPECT_EQ(*key.value(), TokenSource::none);
  storeKey();
  EXPECT_TRUE(waitUntil([&] { return key.value() == TokenSource::keychain; }));
  EXPECT_EQ(keychain.items().size(), 1u);
  EXPECT_EQ(settledValue(state->anthropicKeyApi().write("  ")).has_value(), true);
  settledValue(state->anthropicKeyApi().remove());
  EXPECT_TRUE(waitUntil([&] { return key.value() == TokenSource::none; }));
  const client::KeyTestOutcome untested = settledValue(state->anthropicKeyApi().test());
  EXPECT_FALSE(untested.ok);
  EXPECT_EQ(untested.message, "Kein Schlüssel hinterlegt.");

  // Today's spend: the date goes along as the day; odd answers read as 0.
  auto& spent = state->aiSpentToday();
  ASSERT_TRUE(waitUntil([&] { return spent.value().has_value() && !spent.loading(); }));
  EXPECT_DOUBLE_EQ(*spent.value(), 0.0);
  EXPECT_EQ(relay->count("GET /autofix/ai/spent"), 1u);
  relay->rewrite("GET /autofix/ai/spent", [](const Json&) { return Json{{"usd", 2}}; });
  EXPECT_DOUBLE_EQ(settledValue(state->aiUsageApi().spentOn(std::chrono::system_clock::now())),
                   2.0);
  relay->rewrite("GET /autofix/ai/spent", [](const Json&) { return Json::object(); });
  EXPECT_DOUBLE_EQ(settledValue(state->aiUsageApi().spentOn(std::chrono::system_clock::now())),
                   0.0);

  // An AI repair applied, then a green build: its round is learnable until
  // the rule is saved, which "autofix/rounds" tells every watcher.
  storeKey();
  const std::string failed = buildToEnd();
  ASSERT_TRUE(mirrorHas(failed, RunStatus::failed));
  ai.push(aiToolUses({aiKotlinProposal()}));
  client::AiFixSessionNotifier& session = state->aiFixSession(failed);
  settledValue(session.start("kunde"));
  ASSERT_TRUE(waitUntil([&] { return session.session().result.has_value(); }, 20000));
  ASSERT_TRUE(session.session().result->proposal) << session.session().result->reason.value_or("");
  // The spend went up, and the entry heard of it.
  EXPECT_TRUE(waitUntil([&] { return spent.value() && *spent.value() > 0; }));
  const client::ApplyOutcome applied = settledValue(
      state->autoFixApi().apply(project(), *session.session().result->proposal, failed));
  ASSERT_TRUE(applied.round);
  EXPECT_TRUE(applied.round->learnable);
  const std::string green = buildToEnd();
  ASSERT_TRUE(mirrorHas(green, RunStatus::success));
  auto& learnable = state->learnableRounds().of(green);
  QObject watcher;
  QObject::connect(&learnable, &client::FamilyEntry::changed, &watcher, [] {});
  ASSERT_TRUE(waitUntil([&] { return learnable.value() && learnable.value()->size() == 1; }));
  EXPECT_EQ(learnable.value()->front().backupId, applied.round->backupId);
  settledValue(state->autoFixApi().saveRule(learnable.value()->front()));
  EXPECT_TRUE(waitUntil([&] { return learnable.value() && learnable.value()->empty(); }));
}

}  // namespace
}  // namespace anvilo::test
