/*
 * Tests two stores that keep their data in JSON files under the fixture's support_ folder, one for
 * learned rules and one for applied rounds, and the JSON forms of a round and a chain. The store
 * calls are coroutines: the fixture's run() finishes one and hands back its result before the next
 * line, while two tests spawn twenty on a loop of their own to make them overlap. Files are also
 * written or read directly through support_, so that the tests cover damaged input and the bytes
 * on disk as well.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <future>

#include "services/autofix/auto_fix_round.h"
#include "services/autofix/autofix_fixture.h"
#include "services/autofix/fix_knowledge.h"

namespace anvilo {
namespace {

namespace fs = std::filesystem;
using test::AutofixTest;

LearnedRule rule(std::string id) {
  return LearnedRule{.id = std::move(id), .title = "T", .cause = "C", .pattern = "boom"};
}

// The fixed appliedAt lets tests compare JSON text exactly and place other rounds before or after
// it. Fields not named here keep their defaults.
AutoFixRound round(std::string backupId, std::string projectId = "p1") {
  return AutoFixRound{.projectId = std::move(projectId),
                      .runId = "run",
                      .proposalId = "kotlin_version",
                      .title = "Kotlin",
                      .backupId = std::move(backupId),
                      .appliedAt = *parseIsoDateTime("2025-01-01T10:00:00"),
                      .diff = "--- a/x\n"};
}

// The files of a folder whose names start with the prefix.
std::vector<std::string> filesStartingWith(const fs::path& folder, std::string_view prefix) {
  std::vector<std::string> names;
  // The iterator gives entries in no particular order and does not enter subfolders, so callers
  // check the count before they use an index.
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) names.push_back(name);
  }
  return names;
}

class FixKnowledgeTest : public AutofixTest {
 protected:
  FixKnowledge knowledge_{support_ / "autofix_rules.json", pool()};
};

TEST_F(FixKnowledgeTest, SavedRulesKeepTheirOrderAndAReplacedOneMovesToTheEnd) {
  // Nothing has been written yet, and a missing file reads as an empty list.
  EXPECT_TRUE(run([&] { return knowledge_.learned(); }).empty());
  run([&] { return knowledge_.save(rule("r1")); });
  run([&] { return knowledge_.save(rule("r2")); });
  // Same id, new title: the saved list goes from r1, r2 to r2, r1, because a replaced rule is not
  // updated in place.
  LearnedRule changed = rule("r1");
  changed.title = "Neu";
  run([&] { return knowledge_.save(changed); });
  std::vector<LearnedRule> rules = run([&] { return knowledge_.learned(); });
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].id, "r2");
  EXPECT_EQ(rules[1], changed);
  std::string text = support_.read("autofix_rules.json");
  // The layout on disk is fixed too: two-space indentation, schemaVersion first and no line break
  // at the end.
  EXPECT_TRUE(text.starts_with("{\n  \"schemaVersion\": 1,\n  \"rules\": [\n"));
  EXPECT_FALSE(text.ends_with("\n"));
}

TEST_F(FixKnowledgeTest, AnUnparsableFileIsCopiedAsideBeforeTheNextSave) {
  support_.write("autofix_rules.json", "{\"rules\": [ {\"id\": \"r0\"");  // cut off
  EXPECT_TRUE(run([&] { return knowledge_.learned(); }).empty());
  // The save replaces the file, so the damaged bytes must be copied before it writes or they would
  // be lost.
  run([&] { return knowledge_.save(rule("r1")); });
  auto copies = filesStartingWith(support_.path(), "autofix_rules.corrupt-");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(support_.read(copies[0]), "{\"rules\": [ {\"id\": \"r0\"");
  // Only r1 is there; r0 is not salvaged from the cut-off text.
  ASSERT_EQ(run([&] { return knowledge_.learned(); }).size(), 1u);
  // A second damage in the same second gets a copy of its own.
  support_.write("autofix_rules.json", "kaputt");
  run([&] { return knowledge_.save(rule("r2")); });
  EXPECT_EQ(filesStartingWith(support_.path(), "autofix_rules.corrupt-").size(), 2u);
}

TEST_F(FixKnowledgeTest, AMistypedRuleFailsTheReadAndTheSaveLeavesTheFile) {
  // This is valid JSON with a number where the id string belongs. Unlike cut-off text it throws,
  // and because save() fails as well before it writes, the file stays as it was.
  const std::string text = R"({"schemaVersion": 1, "rules": [{"id": 5}]})";
  support_.write("autofix_rules.json", text);
  EXPECT_THROW(run([&] { return knowledge_.learned(); }), std::invalid_argument);
  EXPECT_THROW(run([&] { return knowledge_.save(rule("r1")); }), std::invalid_argument);
  EXPECT_EQ(support_.read("autofix_rules.json"), text);
}

TEST_F(FixKnowledgeTest, SavesStartedTogetherAllLand) {
  // Spawning only queues the coroutines. They start in loop.run(), where their reads and writes
  // can interleave.
  boost::asio::io_context loop;
  std::vector<std::future<void>> saves;
  for (int i = 0; i < 20; ++i) {
    saves.push_back(boost::asio::co_spawn(loop, knowledge_.save(rule("r" + std::to_string(i))),
                                          boost::asio::use_future));
  }
  loop.run();
  // get() rethrows what a save threw. It has to come after run(), since this thread drives the
  // loop and would otherwise wait forever.
  for (auto& save : saves) save.get();
  // If two saves had read the same old list, one rule would be overwritten and the count would
  // fall below 20.
  EXPECT_EQ(run([&] { return knowledge_.learned(); }).size(), 20u);
}

TEST(FixKnowledge, KnowsTheMarkdownReplacement) {
  auto row = FixKnowledge::replacementFor("flutter_markdown");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->replacement, "flutter_markdown_plus");
  EXPECT_EQ(row->fallbackConstraint, "^1.0.12");
  ASSERT_EQ(row->imports.size(), 1u);
  EXPECT_EQ(row->imports[0].second, "package:flutter_markdown_plus/flutter_markdown_plus.dart");
  // A package without a row gives an empty result, not an error.
  EXPECT_FALSE(FixKnowledge::replacementFor("http"));
}

class RoundStoreTest : public AutofixTest {
 protected:
  AutoFixSessionStore store_{support_ / "autofix/rounds.json", pool()};
};

TEST_F(RoundStoreTest, KeepsTheNewest200Rounds) {
  std::vector<AutoFixRound> many;
  // Fills the file to the limit with b0 to b199 in one write, so a single add() is enough to cross
  // it.
  for (int i = 0; i < 200; ++i) many.push_back(round("b" + std::to_string(i)));
  support_.write("autofix/rounds.json", AutoFixSessionStore::documentText(many));
  run([&] { return store_.add(round("b200")); });
  std::vector<AutoFixRound> rounds = run([&] { return store_.all(); });
  ASSERT_EQ(rounds.size(), 200u);
  // The 201st round pushes out the oldest, b0.
  EXPECT_EQ(rounds.front().backupId, "b1");
  EXPECT_EQ(rounds.back().backupId, "b200");
}

TEST_F(RoundStoreTest, UpdatesAndChainsFilterByProjectStateAndTime) {
  AutoFixRound early = round("b1");
  AutoFixRound late = round("b2");
  late.appliedAt = *parseIsoDateTime("2025-01-02T10:00:00");
  // b3 belongs to p2, so it must not turn up in the chains of p1 below.
  for (const auto& r : {early, late, round("b3", "p2")}) run([&] { return store_.add(r); });
  run([&] {
    return store_.update("b2",
                         [](const AutoFixRound& r) { return r.copyWith(true, std::nullopt); });
  });
  // Index 1 is b2, as rounds stay in the order they were added.
  EXPECT_TRUE(run([&] { return store_.all(); })[1].ruleSaved);

  // Without a time bound both p1 rounds qualify.
  auto chain = run([&] { return store_.chain("p1", std::nullopt); });
  ASSERT_EQ(chain.size(), 2u);
  chain = run([&] { return store_.chain("p1", early.appliedAt); });  // strictly after
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_EQ(chain[0].backupId, "b2");
  run([&] {
    return store_.update("b2",
                         [](const AutoFixRound& r) { return r.copyWith(std::nullopt, true); });
  });
  // b1 lies on the bound and b2 is now undone, so nothing is left.
  EXPECT_TRUE(run([&] { return store_.chain("p1", early.appliedAt); }).empty());
}

TEST_F(RoundStoreTest, AddsStartedTogetherAllLandAndADamagedFileIsKeptAside) {
  support_.write("autofix/rounds.json", "{\"rounds\": [");
  boost::asio::io_context loop;
  std::vector<std::future<void>> adds;
  for (int i = 0; i < 20; ++i) {
    adds.push_back(boost::asio::co_spawn(loop, store_.add(round("b" + std::to_string(i))),
                                         boost::asio::use_future));
  }
  loop.run();
  for (auto& add : adds) add.get();
  EXPECT_EQ(run([&] { return store_.all(); }).size(), 20u);
  auto copies = filesStartingWith(support_ / "autofix", "rounds.corrupt-");
  // One copy for twenty adds: the first add sets the damaged file aside, and the others must
  // already find a readable one.
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(support_.read("autofix/" + copies[0]), "{\"rounds\": [");
}

TEST(AutoFixRound, JsonFormReadsLenientlyButNotMistyped) {
  AutoFixRound full = round("b1");
  full.source = FixSource::ai;
  full.errorSignature = "e: boom";
  full.rule = rule("r1");
  full.ruleSaved = true;
  full.undone = true;
  EXPECT_EQ(AutoFixRound::fromJson(full.toJson()), full);
  // Unset optional fields and false flags are left out of the JSON, while source is written even
  // at its default and the time gets milliseconds.
  Json bare = round("b1").toJson();
  EXPECT_EQ(
      dumpJson(bare),
      R"({"projectId":"p1","runId":"run","proposalId":"kotlin_version","title":"Kotlin",)"
      R"("source":"rule","backupId":"b1","appliedAt":"2025-01-01T10:00:00.000","diff":"--- a/x\n"})");

  // An unknown source, an unreadable date, a flag or rule of the wrong type and a null title fall
  // back to defaults, as do missing fields.
  AutoFixRound odd = AutoFixRound::fromJson(Json::parse(
      R"({"source":"oracle","appliedAt":"nie","ruleSaved":"yes","rule":"x","title":null})"));
  EXPECT_EQ(odd.source, FixSource::rule);
  EXPECT_EQ(odd.appliedAt, *parseIsoDateTime("2000-01-01T00:00:00"));
  EXPECT_FALSE(odd.ruleSaved);
  EXPECT_FALSE(odd.rule);
  EXPECT_EQ(odd.title, "");
  // A number in a text field is refused, although null was accepted for title.
  EXPECT_THROW(AutoFixRound::fromJson(Json::parse(R"({"diff":1})")), std::invalid_argument);
}

TEST(AutoFixChain, SameErrorAgainAndAttempts) {
  AutoFixRound first = round("b1");
  first.errorSignature = "sig-a";
  first.source = FixSource::ai;
  AutoFixRound second = round("b2");
  second.title = "Zweiter";
  second.errorSignature = "sig-b";
  AutoFixChain chain{.rounds = {first, second}, .currentSignature = "sig-b"};
  EXPECT_TRUE(chain.sameErrorAgain());
  EXPECT_EQ(chain.aiRounds(), 1u);
  // The first attempt carries sig-b although its own round holds sig-a, so this field is not the
  // round's own signature.
  EXPECT_EQ(chain.attempts(), (std::vector<AiAttempt>{{"Kotlin", "--- a/x\n", "sig-b"},
                                                      {"Zweiter", "--- a/x\n", "sig-b"}}));
  // Without rounds, without a current signature or without a signature on the round there is
  // nothing to compare, and the answer is false.
  EXPECT_FALSE((AutoFixChain{.currentSignature = "sig-b"}).sameErrorAgain());
  EXPECT_FALSE((AutoFixChain{.rounds = {first, second}}).sameErrorAgain());
  AutoFixRound unsigned_ = second;
  unsigned_.errorSignature.reset();
  EXPECT_FALSE((AutoFixChain{.rounds = {unsigned_}, .currentSignature = "sig-b"}).sameErrorAgain());
  EXPECT_EQ(AutoFixChain::fromJson(chain.toJson()), chain);
  EXPECT_EQ(dumpJson(AiAttempt{"s", "d", std::nullopt}.toJson()), R"({"summary":"s","diff":"d"})");
}

}  // namespace
}  // namespace anvilo
