/*
 * Tests the records that describe a recognised build failure and its remedies: a Diagnosis holds a
 * KnownFailure, the matched line and a list of FixOption, each option carrying shell commands. The
 * records nest in JSON, so an error inside an inner record surfaces from the outer fromJson. The
 * shared pattern is that null or missing keys give defaults, list entries of the wrong type are
 * skipped, and a wrongly typed text or list throws std::invalid_argument. Beyond JSON, the tests
 * fix which option counts as runnable and which one a diagnosis puts first. The builder functions
 * supply the same sample records to several tests.
 */
#include "models/diagnosis.h"

#include <gtest/gtest.h>

#include <functional>

namespace anvilo {
namespace {

// Works for any type with a static fromJson that takes Json. The message is compared in full, so
// changing a German text means changing the expectation. Exceptions of other types are not caught
// and fail the calling test.
template <typename Record>
void expectFormatError(const char* json, const char* message) {
  SCOPED_TRACE(json);
  try {
    Record::fromJson(Json::parse(json));
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), message);
  }
}

// The runnable sample: it has commands and needs no terminal. Several tests rely on both
// properties.
FixOption podOption() {
  return FixOption{"Pods neu installieren",
                   "Entfernt den Pods-Ordner und installiert neu.",
                   {{"Pods löschen", "rm -rf ios/Pods"}, {"pod install", "cd ios && pod install"}},
                   false};
}

// Differs from podOption in the way that matters for isRunnable: it has a command, but
// needsTerminal is true.
FixOption sudoOption() {
  return FixOption{"CocoaPods installieren",
                   "Braucht das Administrator-Passwort.",
                   {{"gem install", "sudo gem install cocoapods"}},
                   true};
}

// Gives each member a non-default value, which for retryHint means false because its default is
// true. The options stand with sudoOption first; the expected text in the writer test depends on
// that order.
KnownFailure fullFailure() {
  KnownFailure failure;
  failure.id = "cocoapods_missing";
  failure.title = "CocoaPods fehlt";
  failure.cause = "pod ist nicht installiert.";
  failure.patterns = {"pod: command not found", R"(CocoaPods not installed)"};
  failure.excludePatterns = {"Pod installation complete"};
  failure.options = {sudoOption(), podOption()};
  failure.action = FixAction::toolchainCheck;
  failure.retryHint = false;
  failure.docUrl = "https://guides.cocoapods.org/using/getting-started.html";
  return failure;
}

TEST(FixAction, MembersLabelsAndWire) {
  // Compares the whole list, so adding or moving an enumerator fails here until the expectation is
  // updated.
  EXPECT_EQ(enumValues<FixAction>(),
            (std::vector<FixAction>{FixAction::none, FixAction::cleanDialog, FixAction::uploadSetup,
                                    FixAction::toolchainCheck}));
  EXPECT_EQ(wire(FixAction::cleanDialog), "cleanDialog");
  EXPECT_EQ(label(FixAction::cleanDialog), "Zwischenergebnisse leeren …");
  EXPECT_EQ(label(FixAction::uploadSetup), "Upload-Einrichtung prüfen …");
  EXPECT_EQ(label(FixAction::toolchainCheck), "Versionen prüfen …");
}

TEST(FixOption, WritesExactlyAndReadsBack) {
  const FixOption option = sudoOption();
  const char* text =
      R"({"label":"CocoaPods installieren","explanation":"Braucht das Administrator-Passwort.",)"
      R"("commands":[{"label":"gem install","command":"sudo gem install cocoapods"}],)"
      R"("needsTerminal":true})";
  EXPECT_EQ(option.toJson().dump(), text);
  EXPECT_EQ(FixOption::fromJson(Json::parse(text)), option);
  // podOption has needsTerminal false, which the writer omits. The round trip works because the
  // reader takes a missing flag as false.
  EXPECT_EQ(FixOption::fromJson(podOption().toJson()), podOption());

  // commands is written even when empty; needsTerminal is the only key that disappears.
  EXPECT_EQ(FixOption{}.toJson().dump(), R"({"label":"","explanation":"","commands":[]})");
  EXPECT_EQ(FixOption::fromJson(Json::object()), FixOption{});
}

TEST(FixOption, ReadingTable) {
  struct Case {
    const char* json;
    FixOption expected;
  };
  // Only a JSON true sets needsTerminal; "true", 1 and null leave it false without an error.
  // Entries in commands that are not objects are skipped, and the remaining ones keep their order.
  const Case cases[] = {
      {R"({"needsTerminal":"true"})", {}},
      {R"({"needsTerminal":1})", {}},
      {R"({"needsTerminal":null})", {}},
      {R"({"needsTerminal":true})", {"", "", {}, true}},
      {R"({"label":null,"explanation":null,"commands":null})", {}},
      // Blank texts are kept as they are.
      {R"({"label":" ","explanation":""})", {" ", "", {}, false}},
      // Only objects count; a missing "command" is the empty command.
      {R"({"commands":["ls",{"label":"A","command":"echo a"},3,{"label":"B"}]})",
       {"", "", {{"A", "echo a"}, {"B", ""}}, false}},
      {R"({"commands":[{}]})", {"", "", {{"", ""}}, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(FixOption::fromJson(Json::parse(c.json)), c.expected);
  }
}

TEST(FixOption, WrongTypesAreFormatErrors) {
  expectFormatError<FixOption>(R"({"label":5})", "„label\" muss ein Text sein.");
  expectFormatError<FixOption>(R"({"explanation":[]})", "„explanation\" muss ein Text sein.");
  expectFormatError<FixOption>(R"({"commands":{"label":"a"}})",
                               "„commands\" muss eine Liste sein.");
  expectFormatError<FixOption>(R"({"commands":"ls"})", "„commands\" muss eine Liste sein.");
  // The error comes from inside a list entry, yet the message names just the inner key, with no
  // index or path.
  expectFormatError<FixOption>(R"({"commands":[{"command":1}]})", "„command\" muss ein Text sein.");
  expectFormatError<FixOption>(R"([])", "Eine Reparaturoption muss ein JSON-Objekt sein.");
}

// An option is runnable only if it has at least one command and needs no terminal. The default
// option fails on the first condition, sudoOption on the second.
TEST(FixOption, IsRunnable) {
  EXPECT_TRUE(podOption().isRunnable());
  EXPECT_FALSE(sudoOption().isRunnable());
  EXPECT_FALSE(FixOption{}.isRunnable());
}

TEST(KnownFailure, FullRecordWritesEveryKeyInOrderAndReadsBack) {
  const KnownFailure failure = fullFailure();
  // The nested options are rendered through FixOption::toJson, so this text checks their place and
  // order, while their own format is pinned in the FixOption tests.
  const std::string text =
      R"({"id":"cocoapods_missing","title":"CocoaPods fehlt","cause":"pod ist nicht installiert.",)"
      R"("patterns":["pod: command not found","CocoaPods not installed"],)"
      R"("excludePatterns":["Pod installation complete"],"options":[)" +
      sudoOption().toJson().dump() + "," + podOption().toJson().dump() +
      R"(],"action":"toolchainCheck","retryHint":false,)"
      R"("docUrl":"https://guides.cocoapods.org/using/getting-started.html"})";
  EXPECT_EQ(failure.toJson().dump(), text);
  EXPECT_EQ(KnownFailure::fromJson(Json::parse(text)), failure);
}

// Empty lists are treated differently: patterns and options are written as [], but an empty
// excludePatterns is left out, just like an unset docUrl.
TEST(KnownFailure, EmptyRecordWritesRetryHintAndNoOptionalKeys) {
  EXPECT_EQ(KnownFailure{}.toJson().dump(),
            R"({"id":"","title":"","cause":"","patterns":[],"options":[],"action":"none",)"
            R"("retryHint":true})");
  EXPECT_EQ(KnownFailure::fromJson(Json::object()), KnownFailure{});
}

TEST(KnownFailure, ReadingTable) {
  struct Case {
    const char* json;
    // Modifies a default record, so each case states only what its JSON changes.
    std::function<void(KnownFailure&)> expect;
  };
  // retryHint defaults to true and only a JSON false switches it off; 0 and "false" leave it on.
  // Action names are matched with exact case, and an unknown one becomes none. A docUrl of ""
  // stays set and is distinct from null.
  const Case cases[] = {
      {R"({})", [](KnownFailure& f) { f.retryHint = true; }},
      {R"({"retryHint":0})", [](KnownFailure& f) { f.retryHint = true; }},
      {R"({"retryHint":"false"})", [](KnownFailure& f) { f.retryHint = true; }},
      {R"({"retryHint":false})", [](KnownFailure& f) { f.retryHint = false; }},
      {R"({"action":"CleanDialog"})", [](KnownFailure& f) { f.action = FixAction::none; }},
      {R"({"action":"cleanDialog"})", [](KnownFailure& f) { f.action = FixAction::cleanDialog; }},
      {R"({"action":"unknown"})", [](KnownFailure& f) { f.action = FixAction::none; }},
      {R"({"patterns":["a",1,null,"b"],"excludePatterns":[true,"x"]})",
       [](KnownFailure& f) {
         f.patterns = {"a", "b"};
         f.excludePatterns = {"x"};
       }},
      {R"({"options":["x",{"label":"L"},[]]})",
       [](KnownFailure& f) {
         f.options = {FixOption{"L", "", {}, false}};
       }},
      {R"({"docUrl":null})", [](KnownFailure&) {}},
      {R"({"docUrl":""})", [](KnownFailure& f) { f.docUrl = ""; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Starts fresh for each case, so no setting carries over from the previous one.
    KnownFailure expected;
    c.expect(expected);
    EXPECT_EQ(KnownFailure::fromJson(Json::parse(c.json)), expected);
  }
}

// An action of the wrong type throws, although an unknown action name is accepted as none. A bad
// label inside options makes the whole failure unreadable, whereas an entry that is not an object
// is merely skipped.
TEST(KnownFailure, WrongTypesAreFormatErrors) {
  expectFormatError<KnownFailure>(R"({"id":1})", "„id\" muss ein Text sein.");
  expectFormatError<KnownFailure>(R"({"patterns":"x"})", "„patterns\" muss eine Liste sein.");
  expectFormatError<KnownFailure>(R"({"excludePatterns":{}})",
                                  "„excludePatterns\" muss eine Liste sein.");
  expectFormatError<KnownFailure>(R"({"options":{}})", "„options\" muss eine Liste sein.");
  expectFormatError<KnownFailure>(R"({"options":[{"label":false}]})",
                                  "„label\" muss ein Text sein.");
  expectFormatError<KnownFailure>(R"({"action":2})", "„action\" muss ein Text sein.");
  expectFormatError<KnownFailure>(R"({"docUrl":{}})", "„docUrl\" muss ein Text sein.");
  expectFormatError<KnownFailure>(R"(null)", "Ein bekannter Fehler muss ein JSON-Objekt sein.");
}

TEST(Diagnosis, WritesAllThreeKeysAndReadsBack) {
  Diagnosis diagnosis{fullFailure(), "pod: command not found", {podOption()}};
  const std::string text = R"({"failure":)" + fullFailure().toJson().dump() +
                           R"(,"matchedLine":"pod: command not found","options":[)" +
                           podOption().toJson().dump() + "]}";
  EXPECT_EQ(diagnosis.toJson().dump(), text);
  EXPECT_EQ(Diagnosis::fromJson(Json::parse(text)), diagnosis);

  // Even an empty diagnosis writes a complete failure object, not null, including its retryHint of
  // true.
  const char* empty =
      R"({"failure":{"id":"","title":"","cause":"","patterns":[],"options":[],"action":"none",)"
      R"("retryHint":true},"matchedLine":"","options":[]})";
  EXPECT_EQ(Diagnosis{}.toJson().dump(), empty);
  EXPECT_EQ(Diagnosis::fromJson(Json::parse(empty)), Diagnosis{});
}

// Leaves everything but the id at its default, which is what the reader must produce from
// {"id":"x"}.
KnownFailure failureWithId(const char* id) {
  KnownFailure failure;
  failure.id = id;
  return failure;
}

TEST(Diagnosis, ReadingTable) {
  struct Case {
    const char* json;
    Diagnosis expected;
  };
  // A null failure reads as a default KnownFailure. The matched line keeps its surrounding spaces,
  // so it is not trimmed.
  const Case cases[] = {
      {R"({})", {}},
      {R"({"failure":null,"matchedLine":null,"options":null})", {}},
      {R"({"failure":{"id":"x"},"matchedLine":"  error  "})",
       {failureWithId("x"), "  error  ", {}}},
      {R"({"options":[1,{"label":"A"}]})", {{}, "", {FixOption{"A", "", {}, false}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(Diagnosis::fromJson(Json::parse(c.json)), c.expected);
  }
}

// failure accepts an object, null or no key at all; an array or text is rejected under the key's
// own name. Errors within the object keep the message KnownFailure gives them.
TEST(Diagnosis, WrongTypesAreFormatErrors) {
  expectFormatError<Diagnosis>(R"({"failure":[]})", "„failure\" muss ein JSON-Objekt sein.");
  expectFormatError<Diagnosis>(R"({"failure":"x"})", "„failure\" muss ein JSON-Objekt sein.");
  expectFormatError<Diagnosis>(R"({"failure":{"title":3}})", "„title\" muss ein Text sein.");
  expectFormatError<Diagnosis>(R"({"matchedLine":1})", "„matchedLine\" muss ein Text sein.");
  expectFormatError<Diagnosis>(R"({"options":"x"})", "„options\" muss eine Liste sein.");
  expectFormatError<Diagnosis>(R"("x")", "Eine Diagnose muss ein JSON-Objekt sein.");
}

// primary() returns the first runnable option, even if others precede it. If none is runnable it
// falls back to the first in the list, whatever the reason it cannot run, and an empty list gives
// nullopt. In the last case noCommands wins over sudoOption purely by position.
TEST(Diagnosis, PrimaryOption) {
  // needsTerminal is false, so the empty command list alone makes this option not runnable.
  const FixOption noCommands{"Nur lesen", "", {}, false};
  struct Case {
    const char* what;
    std::vector<FixOption> options;
    std::optional<FixOption> expected;
  };
  const Case cases[] = {
      {"none", {}, std::nullopt},
      {"terminal first, runnable second", {sudoOption(), podOption()}, podOption()},
      {"all need a terminal", {sudoOption(), FixOption{"B", "", {{"b", "b"}}, true}}, sudoOption()},
      {"no commands is not runnable", {noCommands, podOption()}, podOption()},
      {"nothing runnable", {noCommands, sudoOption()}, noCommands},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Diagnosis diagnosis;
    diagnosis.options = c.options;
    EXPECT_EQ(diagnosis.primary(), c.expected);
  }
}

}  // namespace
}  // namespace anvilo
