/*
 * Exercises the Codemagic data model: builds with their steps and artefacts, apps, links, errors
 * and the result envelope, plus the helpers that build web addresses and recognise repositories.
 * Reading accepts several key names and tolerates wrong types, while writing uses one fixed set of
 * keys, so the tests check that written JSON reads back as an equal value. Tables of cases show
 * which key wins and what the fallback is. Address tests swap in other service origins to show
 * that hosts are not fixed.
 */
#include "models/codemagic.h"

#include <gtest/gtest.h>

#include <functional>

namespace anvilo {
namespace {

using namespace std::chrono_literals;

// Dereferences the parsed time unchecked, so the text must be a valid ISO time. With a trailing Z
// it is UTC, without one it is local time.
TimePoint at(const char* text) { return *parseIsoDateTime(text); }

// Sets the name directly, so the name fallback that fromJson() applies plays no part in tests
// using this helper.
CodemagicBuildAction action(std::string name, std::optional<std::string> status,
                            std::vector<CodemagicBuildAction> subactions = {}) {
  CodemagicBuildAction a;
  a.name = std::move(name);
  a.status = std::move(status);
  a.subactions = std::move(subactions);
  return a;
}

// Reduces actions to their names, so a comparison shows which ones were chosen and in what order.
std::vector<std::string> names(const std::vector<CodemagicBuildAction>& actions) {
  std::vector<std::string> out;
  for (const auto& a : actions) out.push_back(a.name);
  return out;
}

TEST(CodemagicBuildStatus, ReadsExactWireStringsAndClassifies) {
  struct Case {
    CodemagicBuildStatus status;
    bool active;
    bool failure;
  };
  // The two predicates do not cover everything between them: finished, warning, canceled, skipped
  // and unknown are neither active nor failures. In particular, a canceled build is not a failed
  // one.
  const Case cases[] = {
      {CodemagicBuildStatus::queued, true, false},
      {CodemagicBuildStatus::preparing, true, false},
      {CodemagicBuildStatus::fetching, true, false},
      {CodemagicBuildStatus::building, true, false},
      {CodemagicBuildStatus::testing, true, false},
      {CodemagicBuildStatus::publishing, true, false},
      {CodemagicBuildStatus::finishing, true, false},
      {CodemagicBuildStatus::finished, false, false},
      {CodemagicBuildStatus::warning, false, false},
      {CodemagicBuildStatus::failed, false, true},
      {CodemagicBuildStatus::timeout, false, true},
      {CodemagicBuildStatus::canceled, false, false},
      {CodemagicBuildStatus::skipped, false, false},
      {CodemagicBuildStatus::unknown, false, false},
  };
  // Stops the test when the enum gains a value without a row here, so a new status has to be
  // classified on purpose.
  ASSERT_EQ(std::size(cases), enumValues<CodemagicBuildStatus>().size());
  for (const auto& c : cases) {
    SCOPED_TRACE(wire(c.status));
    EXPECT_EQ(isActive(c.status), c.active);
    EXPECT_EQ(isFailure(c.status), c.failure);
    // Goes from the value to its wire string and back, which ties each row to the exact spelling
    // used in JSON.
    EXPECT_EQ(enumFromJson<CodemagicBuildStatus>(Json(std::string(wire(c.status)))), c.status);
  }
  // Matching is exact: "Building" fails on its capital letter and "cancelled" on its second l.
  // Both end as unknown, as do an empty string, null and a number.
  for (const Json& value : {Json("Building"), Json(""), Json(), Json(3), Json("cancelled")}) {
    EXPECT_EQ(enumFromJson<CodemagicBuildStatus>(value), CodemagicBuildStatus::unknown);
  }
  EXPECT_EQ(label(CodemagicBuildStatus::fetching), "lädt Quellen");
  EXPECT_EQ(label(CodemagicBuildStatus::timeout), "Zeitüberschreitung");
}

// --- CodemagicBuild ---

TEST(CodemagicBuild, ReadsTheServiceFormWithItsAlternativeKeys) {
  // Uses the keys the writer does not produce: workflowId, and commitHash and message inside
  // commit. It also mixes in a number held as a string, a blank text, a bad date and list entries
  // of the wrong type.
  const Json json = Json::parse(R"({
    "_id": "b1", "appId": "a1", "status": "failed", "workflowId": "release",
    "branch": "main", "index": "12", "message": "  ", "startedBy": "Anna",
    "commit": {"commitHash": "abc123", "message": "Fix", "author": "x"},
    "createdAt": "2024-05-01T09:59:00Z", "startedAt": "2024-05-01T10:00:00Z",
    "finishedAt": "kaputt",
    "buildActions": [{"name": "Build", "status": "failed"}, 3, null],
    "artefacts": [{"name": "app.ipa", "url": "https://x/app.ipa", "size": 1024}, "x"],
    "labels": ["a", 1, "b"], "other": true})");
  const CodemagicBuild build = CodemagicBuild::fromJson(json);
  EXPECT_EQ(build.id, "b1");
  EXPECT_EQ(build.appId, "a1");
  EXPECT_EQ(build.status, CodemagicBuildStatus::failed);
  EXPECT_EQ(build.workflowId, "release");
  EXPECT_EQ(build.branch, "main");
  EXPECT_EQ(build.tag, std::nullopt);
  EXPECT_EQ(build.index, 12);
  // The build's own message is blank and so counts as missing; it is not filled from the commit's
  // message "Fix", which lands in commitMessage.
  EXPECT_EQ(build.message, std::nullopt);
  EXPECT_EQ(build.commitHash, "abc123");
  EXPECT_EQ(build.commitMessage, "Fix");
  EXPECT_EQ(build.startedBy, "Anna");
  EXPECT_EQ(build.createdAt, at("2024-05-01T09:59:00Z"));
  EXPECT_EQ(build.startedAt, at("2024-05-01T10:00:00Z"));
  // One unreadable date leaves only that field unset; the other two times are still read.
  EXPECT_EQ(build.finishedAt, std::nullopt);
  // List entries of the wrong type are skipped one by one: 3 and null go here, "x" goes from the
  // artefacts and 1 from the labels, and the valid neighbours stay.
  EXPECT_EQ(names(build.buildActions), std::vector<std::string>{"Build"});
  ASSERT_EQ(build.artefacts.size(), 1u);
  EXPECT_EQ(build.artefacts[0].size, 1024);
  EXPECT_EQ(build.labels, (std::vector<std::string>{"a", "b"}));
}

TEST(CodemagicBuild, KeyPreferences) {
  struct Case {
    const char* json;
    std::string id;
    std::optional<std::string> workflowId;
    std::optional<std::string> commitHash;
    std::optional<std::string> commitMessage;
  };
  // Shows the order of preference: _id before id unless it is blank, fileWorkflowId before
  // workflowId, and within commit hash before commitHash and commitMessage before message. Commit
  // data counts only inside a commit object; a plain string or the same keys at the top level give
  // nothing.
  const Case cases[] = {
      {R"({"id":"x"})", "x", std::nullopt, std::nullopt, std::nullopt},
      {R"({"_id":"a","id":"b"})", "a", std::nullopt, std::nullopt, std::nullopt},
      {R"({"_id":" ","id":"b"})", "b", std::nullopt, std::nullopt, std::nullopt},
      {R"({})", "", std::nullopt, std::nullopt, std::nullopt},
      {R"({"fileWorkflowId":"f","workflowId":"w"})", "", "f", std::nullopt, std::nullopt},
      {R"({"commit":"abc"})", "", std::nullopt, std::nullopt, std::nullopt},
      {R"({"commit":{"hash":"h","commitHash":"c","commitMessage":"m","message":"n"}})", "",
       std::nullopt, "h", "m"},
      {R"({"commit":{"commitHash":"c","message":"n"}})", "", std::nullopt, "c", "n"},
      {R"({"commitHash":"c","commitMessage":"m"})", "", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const CodemagicBuild build = CodemagicBuild::fromJson(Json::parse(c.json));
    EXPECT_EQ(build.id, c.id);
    EXPECT_EQ(build.workflowId, c.workflowId);
    EXPECT_EQ(build.commitHash, c.commitHash);
    EXPECT_EQ(build.commitMessage, c.commitMessage);
  }
  EXPECT_EQ(CodemagicBuild::fromJson(Json::array()), CodemagicBuild{});
}

// Fills the build's fields with distinct values, so a dropped or swapped one shows up in the dump.
// The exact-text, summary and envelope tests share it, so changing a value here means changing the
// expected texts too.
CodemagicBuild fullBuild() {
  CodemagicBuild b;
  b.id = "b1";
  b.appId = "a1";
  b.status = CodemagicBuildStatus::building;
  b.workflowId = "release";
  b.branch = "main";
  b.tag = "v1.2.0";
  b.index = 7;
  b.message = "Nightly";
  b.commitHash = "abc123";
  b.commitMessage = "Fix crash";
  b.startedBy = "Anna";
  b.createdAt = at("2024-05-01T09:59:00.000");
  b.startedAt = at("2024-05-01T10:00:00.000");
  b.finishedAt = at("2024-05-01T10:05:30.250");
  CodemagicBuildAction step;
  step.id = "s1";
  step.name = "Build ipa";
  step.status = "success";
  step.type = "script";
  step.logUrl = "https://logs/s1";
  step.startedAt = at("2024-05-01T10:00:01.000");
  step.finishedAt = at("2024-05-01T10:01:00.000");
  step.command = "flutter build ipa";
  // A nested step proves that subactions are written and read recursively; its unset fields also
  // show pruning inside the nested object.
  step.subactions = {action("Sub", "failed")};
  b.buildActions = {step};
  CodemagicArtefact artefact;
  artefact.name = "app.ipa";
  artefact.url = "https://x/app.ipa";
  artefact.type = "ipa";
  artefact.size = 2048;
  artefact.versionName = "1.2.0";
  b.artefacts = {artefact};
  b.labels = {"nightly"};
  return b;
}

TEST(CodemagicBuild, WritesFullAndEmptyBuildExactly) {
  const CodemagicBuild build = fullBuild();
  // Of the alternative keys, the writer picks those the reader prefers: _id, fileWorkflowId, and
  // hash and commitMessage inside commit. Hash and message are separate fields in memory and are
  // grouped into one object only in JSON.
  EXPECT_EQ(build.toJson().dump(),
            R"({"_id":"b1","appId":"a1","status":"building","fileWorkflowId":"release",)"
            R"("branch":"main","tag":"v1.2.0","index":7,"message":"Nightly",)"
            R"("commit":{"hash":"abc123","commitMessage":"Fix crash"},"startedBy":"Anna",)"
            R"("createdAt":"2024-05-01T09:59:00.000","startedAt":"2024-05-01T10:00:00.000",)"
            R"("finishedAt":"2024-05-01T10:05:30.250",)"
            R"("buildActions":[{"_id":"s1","name":"Build ipa","status":"success",)"
            R"("type":"script","logUrl":"https://logs/s1","startedAt":"2024-05-01T10:00:01.000",)"
            R"("finishedAt":"2024-05-01T10:01:00.000","command":"flutter build ipa",)"
            R"("subactions":[{"name":"Sub","status":"failed"}]}],)"
            R"("artefacts":[{"name":"app.ipa","url":"https://x/app.ipa","type":"ipa",)"
            R"("size":2048,"versionName":"1.2.0"}],"labels":["nightly"]})");
  EXPECT_EQ(CodemagicBuild::fromJson(build.toJson()), build);
  EXPECT_EQ(CodemagicBuild::fromJson(Json::parse(build.toJson().dump())), build);

  // Id, appId and status are written even when empty or unknown; unset optionals and empty lists
  // are left out.
  EXPECT_EQ(CodemagicBuild{}.toJson().dump(), R"({"_id":"","appId":"","status":"unknown"})");
  EXPECT_EQ(CodemagicBuild::fromJson(CodemagicBuild{}.toJson()), CodemagicBuild{});

  // Either half of the commit is enough to write the object, and the missing half is omitted
  // rather than set to null.
  CodemagicBuild onlyMessage;
  onlyMessage.commitMessage = "m";
  EXPECT_EQ(onlyMessage.toJson()["commit"].dump(), R"({"commitMessage":"m"})");
}

TEST(CodemagicBuild, SummaryIsCompactAndPruned) {
  // The summary is flat and has other key names: id, workflow, and commit holding just the hash.
  // Steps, artefacts and labels are left out, and appId appears only as part of the url. It is not
  // in the form toJson() writes, since commit is a plain string here and fromJson() takes commit
  // data only from an object.
  EXPECT_EQ(fullBuild().toSummaryJson().dump(),
            R"({"id":"b1","index":7,"status":"building","workflow":"release","branch":"main",)"
            R"("tag":"v1.2.0","commit":"abc123","commitMessage":"Fix crash","message":"Nightly",)"
            R"("startedBy":"Anna","createdAt":"2024-05-01T09:59:00.000",)"
            R"("startedAt":"2024-05-01T10:00:00.000","finishedAt":"2024-05-01T10:05:30.250",)"
            R"("url":"https://codemagic.io/app/a1/build/b1"})");
  CodemagicBuild bare;
  bare.id = "b2";
  bare.appId = "a2";
  // Replacing the web origin changes only the front of the address; the path stays /app/, the app
  // id, /build/ and the build id.
  ServiceOrigins origins;
  origins.codemagicWeb = "http://127.0.0.1:1";
  EXPECT_EQ(bare.toSummaryJson(origins).dump(),
            R"({"id":"b2","status":"unknown","url":"http://127.0.0.1:1/app/a2/build/b2"})");
}

TEST(CodemagicBuild, DurationRefLabelAndWebUrl) {
  CodemagicBuild build;
  const TimePoint start = at("2024-05-01T10:00:00.000");
  // Without a start there is no duration, whatever time is passed in. A running build is measured
  // up to that time, giving 90 s; once an end is set the argument no longer matters and the result
  // is 30 s.
  EXPECT_EQ(build.duration(start), std::nullopt);
  build.startedAt = start;
  EXPECT_EQ(build.duration(start + 90s), std::chrono::milliseconds(90s));
  build.finishedAt = start + 30s;
  EXPECT_EQ(build.duration(start + 90s), std::chrono::milliseconds(30s));

  // A tag wins over a branch and gets the prefix "Tag", a branch is shown as it is, and "?" stands
  // for neither.
  EXPECT_EQ(build.refLabel(), "?");
  build.branch = "main";
  EXPECT_EQ(build.refLabel(), "main");
  build.tag = "v1";
  EXPECT_EQ(build.refLabel(), "Tag v1");

  build.appId = "app";
  build.id = "42";
  EXPECT_EQ(build.webUrl(), "https://codemagic.io/app/app/build/42");
}

TEST(CodemagicBuild, FailedActionsVisitStepsAndTheirDirectSubsteps) {
  CodemagicBuild build;
  // The search goes exactly two levels deep. "sub failed" is found although its parent succeeded,
  // while "deep failed" lies one level further down and is not. A failing parent comes before its
  // own substeps. A missing status and "FAILED" in capitals do not count.
  build.buildActions = {
      action("ok", "success",
             {action("sub failed", "failed"),
              action("sub ok", "success", {action("deep failed", "failed")})}),
      action("timed out", "timeout", {action("sub timed out", "timeout")}),
      action("no status", std::nullopt),
      action("upper", "FAILED"),
  };
  EXPECT_EQ(names(build.failedActions()),
            (std::vector<std::string>{"sub failed", "timed out", "sub timed out"}));
}

// --- CodemagicBuildAction ---

TEST(CodemagicBuildAction, NameFallsBackToCommandLineThenType) {
  const std::string line85(85, 'x');
  // Each "ä" takes two bytes in UTF-8, so this is 85 characters but 170 bytes. Cutting by bytes
  // would leave far fewer than the 77 characters expected below and could split one in half.
  const std::string umlauts85 = [] {
    std::string s;
    for (int i = 0; i < 85; ++i) s += "ä";
    return s;
  }();
  std::string umlauts77;
  for (int i = 0; i < 77; ++i) umlauts77 += "ä";
  struct Case {
    Json json;
    std::string name;
  };
  // The name comes from the first usable source: name, then the command, then type, then
  // "Schritt". From the command, leading whitespace and line breaks are skipped and the first line
  // is trimmed. Up to 80 characters stay whole; 81 are cut to 77 plus an ellipsis, so a shortened
  // name has 78. A name that is not a string counts as missing.
  const Case cases[] = {
      {{{"name", "Build"}, {"command", "x"}}, "Build"},
      {{{"name", "  "}, {"command", "  flutter build\nsecond"}, {"type", "t"}}, "flutter build"},
      {{{"command", "\n" + line85 + "\nnext"}}, std::string(77, 'x') + "…"},
      {{{"command", std::string(80, 'y')}}, std::string(80, 'y')},
      {{{"command", std::string(81, 'y')}}, std::string(77, 'y') + "…"},
      {{{"command", umlauts85}}, umlauts77 + "…"},
      {{{"command", "  run  \r\nmore"}}, "run"},
      {{{"command", "   "}, {"type", "script"}}, "script"},
      {{{"type", "script"}}, "script"},
      {Json::object(), "Schritt"},
      {{{"name", 5}}, "Schritt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json.dump());
    EXPECT_EQ(CodemagicBuildAction::fromJson(c.json).name, c.name);
  }
}

TEST(CodemagicBuildAction, RoundTripsAndIsFailed) {
  // The unknown key x and the stray 7 among the subactions are lost on reading, so the text
  // written afterwards is shorter than the input. A timeout counts as a failure just like failed.
  const Json json = Json::parse(
      R"({"_id":"1","name":"n","status":"timeout","subactions":[{"name":"s"},7],"x":1})");
  const CodemagicBuildAction read = CodemagicBuildAction::fromJson(json);
  EXPECT_TRUE(read.isFailed());
  EXPECT_EQ(read.toJson().dump(),
            R"({"_id":"1","name":"n","status":"timeout","subactions":[{"name":"s"}]})");
  EXPECT_EQ(CodemagicBuildAction::fromJson(read.toJson()), read);
  // The fallback name is already the default in memory, so it is written out and a default action
  // reads back unchanged.
  EXPECT_EQ(CodemagicBuildAction{}.toJson().dump(), R"({"name":"Schritt"})");
  // "Failed" with a capital letter is not a failure, since the status is kept as plain text and
  // compared exactly.
  for (const char* status : {"success", "Failed", "skipped"}) {
    EXPECT_FALSE(action("a", status).isFailed()) << status;
  }
  EXPECT_TRUE(action("a", "failed").isFailed());
}

// --- CodemagicArtefact ---

TEST(CodemagicArtefact, DefaultsAndWriter) {
  // An unreadable size becomes unset instead of 0, and the missing name becomes "Artefakt".
  const CodemagicArtefact empty = CodemagicArtefact::fromJson(Json::parse(R"({"size":"x"})"));
  EXPECT_EQ(empty, CodemagicArtefact{});
  EXPECT_EQ(empty.toJson().dump(), R"({"name":"Artefakt","url":""})");
  // The keys arrive in a different order from the one written, which shows that the writer follows
  // its own order and not that of the input. The size 10.7 is cut to 10.
  const CodemagicArtefact read = CodemagicArtefact::fromJson(
      Json::parse(R"({"versionName":"1.0","size":10.7,"type":"apk","url":"u","name":"a.apk"})"));
  EXPECT_EQ(read.toJson().dump(),
            R"({"name":"a.apk","url":"u","type":"apk","size":10,"versionName":"1.0"})");
  EXPECT_EQ(CodemagicArtefact::fromJson(read.toJson()), read);
}

// --- CodemagicApp ---

TEST(CodemagicApp, ReadsIdNameAndRepositoryFromAlternatives) {
  struct Case {
    const char* json;
    std::string id;
    std::string appName;
    std::optional<std::string> repositoryUrl;
  };
  // The app name falls back to _id but not to id, so "c" names itself while "b" shows "?". For the
  // repository, htmlUrl comes before url and cloneUrl inside the object, and the top-level
  // repositoryUrl is used last. A blank entry or a repository that is not an object is passed
  // over.
  const Case cases[] = {
      {R"({"_id":"a","appName":"App"})", "a", "App", std::nullopt},
      {R"({"id":"b"})", "b", "?", std::nullopt},
      {R"({"_id":"c"})", "c", "c", std::nullopt},
      {R"({})", "", "?", std::nullopt},
      {R"({"repository":{"htmlUrl":"h","url":"u","cloneUrl":"c"},"repositoryUrl":"r"})", "", "?",
       "h"},
      {R"({"repository":{"url":"u","cloneUrl":"c"}})", "", "?", "u"},
      {R"({"repository":{"cloneUrl":"c"},"repositoryUrl":"r"})", "", "?", "c"},
      {R"({"repository":{"htmlUrl":" "},"repositoryUrl":"r"})", "", "?", "r"},
      {R"({"repository":"x","repositoryUrl":"r"})", "", "?", "r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const CodemagicApp app = CodemagicApp::fromJson(Json::parse(c.json));
    EXPECT_EQ(app.id, c.id);
    EXPECT_EQ(app.appName, c.appName);
    EXPECT_EQ(app.repositoryUrl, c.repositoryUrl);
  }
}

TEST(CodemagicApp, WriterAndRoundTrip) {
  CodemagicApp app;
  app.id = "a1";
  app.appName = "Shop";
  app.branches = {"main", "dev"};
  app.repositoryUrl = "https://github.com/o/shop";
  app.lastBuildId = "b9";
  // The address is written as the flat repositoryUrl, the last choice when reading; it still reads
  // back, because no repository object is written that could take precedence.
  EXPECT_EQ(app.toJson().dump(),
            R"({"_id":"a1","appName":"Shop","branches":["main","dev"],)"
            R"("repositoryUrl":"https://github.com/o/shop","lastBuildId":"b9"})");
  EXPECT_EQ(CodemagicApp::fromJson(app.toJson()), app);
  EXPECT_EQ(CodemagicApp{}.toJson().dump(), R"({"_id":"","appName":"?"})");
  EXPECT_EQ(CodemagicApp::fromJson(CodemagicApp{}.toJson()), CodemagicApp{});
}

// --- CodemagicLink ---

TEST(CodemagicLink, NeedsANonBlankAppIdAndTrimsIt) {
  // A link without an app id is no link, so reading gives no value at all instead of a default
  // object. Callers must check the optional before using it. A number does not count as an id.
  for (const char* json : {R"(null)", R"([])", R"("a1")", R"({})", R"({"appId":"   "})",
                           R"({"appId":5})", R"({"appName":"x"})"}) {
    EXPECT_EQ(CodemagicLink::fromJson(Json::parse(json)), std::nullopt) << json;
  }
  const auto link = CodemagicLink::fromJson(
      Json::parse(R"({"appId":"  a1 ","appName":" ","yamlPath":"ci/codemagic.yaml"})"));
  ASSERT_TRUE(link);
  // The id loses its surrounding spaces, and the blank app name becomes unset rather than an empty
  // string.
  EXPECT_EQ(*link, (CodemagicLink{"a1", std::nullopt, "ci/codemagic.yaml", std::nullopt}));
}

TEST(CodemagicLink, WriterAndRoundTrip) {
  const CodemagicLink full{"a1", "Shop", "/p/codemagic.yaml", "release"};
  EXPECT_EQ(full.toJson().dump(),
            R"({"appId":"a1","appName":"Shop","yamlPath":"/p/codemagic.yaml",)"
            R"("defaultWorkflowId":"release"})");
  EXPECT_EQ(CodemagicLink::fromJson(full.toJson()), full);
  const CodemagicLink bare{"a1", {}, {}, {}};
  // With only the id set, the other three keys are left out, and reading such text gives the same
  // link.
  EXPECT_EQ(bare.toJson().dump(), R"({"appId":"a1"})");
  EXPECT_EQ(CodemagicLink::fromJson(bare.toJson()), bare);
}

// --- StartBuildCheck and CodemagicError ---

TEST(StartBuildCheck, WritesBlockerOnlyWhenSetAndWarningsAlways) {
  // The warnings key is present even for an empty list, while blocker appears only when something
  // blocks the start. On reading, a blank blocker counts as none, and warnings that are not a list
  // give an empty one.
  EXPECT_EQ(StartBuildCheck{}.toJson().dump(), R"({"warnings":[]})");
  const StartBuildCheck check{"Kein Token", {"a", "b"}};
  EXPECT_EQ(check.toJson().dump(), R"({"blocker":"Kein Token","warnings":["a","b"]})");
  EXPECT_EQ(StartBuildCheck::fromJson(check.toJson()), check);
  EXPECT_EQ(StartBuildCheck::fromJson(Json::parse(R"({"blocker":" ","warnings":"x"})")),
            StartBuildCheck{});
}

TEST(CodemagicError, ReadsLenientlyAndWrites) {
  struct Case {
    const char* json;
    CodemagicError expected;
  };
  // Fields fall back separately: an unknown kind becomes invalid, a blank message gets the default
  // text, and a bad status code is dropped while the kind noToken is kept. The code "404" is
  // accepted as a string. Kinds are case-sensitive, so "NotFound" becomes invalid too.
  const Case cases[] = {
      {R"({})", {CodemagicErrorKind::invalid, "Unbekannter Fehler", std::nullopt}},
      {R"({"kind":"gone","message":"  "})",
       {CodemagicErrorKind::invalid, "Unbekannter Fehler", std::nullopt}},
      {R"({"kind":"NotFound"})", {CodemagicErrorKind::invalid, "Unbekannter Fehler", {}}},
      {R"({"kind":"notFound","message":"Weg","statusCode":"404"})",
       {CodemagicErrorKind::notFound, "Weg", 404}},
      {R"({"kind":"noToken","statusCode":"x"})",
       {CodemagicErrorKind::noToken, "Unbekannter Fehler", std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(CodemagicError::fromJson(Json::parse(c.json)), c.expected);
  }
  const CodemagicError error{CodemagicErrorKind::unauthorized, "Token ungültig", 401};
  EXPECT_EQ(error.toJson().dump(),
            R"({"kind":"unauthorized","message":"Token ungültig","statusCode":401})");
  EXPECT_EQ(CodemagicError::fromJson(error.toJson()), error);
  EXPECT_EQ(CodemagicError{}.toJson().dump(),
            R"({"kind":"invalid","message":"Unbekannter Fehler"})");
  // The status code appears after the kind only when there is one, as the network error below
  // shows; that text is then wrapped in "Err(...)" by Result.
  EXPECT_EQ(error.toString(), "CodemagicError(unauthorized 401): Token ungültig");
  const Result<int, CodemagicError> failed =
      Err{CodemagicError{CodemagicErrorKind::network, "x", std::nullopt}};
  EXPECT_EQ(failed.toString(), "Err(CodemagicError(network): x)");
}

// --- Result envelope ---

TEST(CodemagicResult, WritesOkOrError) {
  // The envelope has a single key, ok or error. A type of its own needs an encoder as second
  // argument; the list of strings below is converted without one.
  const Result<CodemagicLink, CodemagicError> ok = Ok{CodemagicLink{"a1", {}, {}, {}}};
  EXPECT_EQ(codemagicResultToJson(ok, [](const CodemagicLink& l) { return l.toJson(); }).dump(),
            R"({"ok":{"appId":"a1"}})");
  const Result<std::vector<std::string>, CodemagicError> list =
      Ok{std::vector<std::string>{"a", "b"}};
  EXPECT_EQ(codemagicResultToJson(list).dump(), R"({"ok":["a","b"]})");
  // On failure the error is written in its own JSON form, and the int type of the result leaves no
  // trace.
  const Result<int, CodemagicError> failed =
      Err{CodemagicError{CodemagicErrorKind::server, "Serverfehler", 502}};
  EXPECT_EQ(codemagicResultToJson(failed).dump(),
            R"({"error":{"kind":"server","message":"Serverfehler","statusCode":502}})");
}

TEST(CodemagicResult, ReadsOnlyAnObjectUnderErrorAsFailure) {
  // The decoder itself returns an optional, so "success without a link" and "failure" stay two
  // different outcomes.
  auto decodeLink = [](const Json& value) { return CodemagicLink::fromJson(value); };
  using LinkResult = Result<std::optional<CodemagicLink>, CodemagicError>;

  // A plain string under error is not a failure. The result is ok, and the decoder, finding no
  // link to read, gives an empty optional.
  LinkResult text = codemagicResultFromJson<std::optional<CodemagicLink>>(
      Json::parse(R"({"error":"text"})"), decodeLink);
  ASSERT_TRUE(text.isOk());
  EXPECT_EQ(text.value(), std::nullopt);

  // An object under error is enough to make a failure, even with an unknown kind and no message;
  // both then take their defaults.
  LinkResult gone = codemagicResultFromJson<std::optional<CodemagicLink>>(
      Json::parse(R"({"error":{"kind":"gone"}})"), decodeLink);
  ASSERT_TRUE(gone.isErr());
  EXPECT_EQ(gone.error(), CodemagicError{});

  LinkResult ok = codemagicResultFromJson<std::optional<CodemagicLink>>(
      Json::parse(R"({"ok":{"appId":"a1"}})"), decodeLink);
  ASSERT_TRUE(ok.isOk());
  EXPECT_EQ(ok.value(), (CodemagicLink{"a1", {}, {}, {}}));

  bool sawNull = false;
  // Input that is not an object still reaches the decoder, which is handed null. A decoder
  // therefore has to cope with null, since it is neither skipped nor replaced by an error.
  auto nonObject = codemagicResultFromJson<int>(Json::array({1}), [&](const Json& value) {
    sawNull = value.is_null();
    return 0;
  });
  EXPECT_TRUE(nonObject.isOk());
  EXPECT_TRUE(sawNull);

  // What the writer produces reads back as the same result.
  const Result<CodemagicBuild, CodemagicError> build = Ok{fullBuild()};
  auto encode = [](const CodemagicBuild& b) { return b.toJson(); };
  EXPECT_EQ(codemagicResultFromJson<CodemagicBuild>(codemagicResultToJson(build, encode),
                                                    CodemagicBuild::fromJson),
            build);
  const Result<CodemagicBuild, CodemagicError> failed =
      Err{CodemagicError{CodemagicErrorKind::notFound, "Weg", 404}};
  EXPECT_EQ(codemagicResultFromJson<CodemagicBuild>(codemagicResultToJson(failed, encode),
                                                    CodemagicBuild::fromJson),
            failed);
}

// --- Addresses ---

TEST(CodemagicAddresses, WebhookUrls) {
  EXPECT_EQ(codemagicWebhookUrl("a1"), "https://api.codemagic.io/hooks/a1");
  EXPECT_EQ(githubWebhookSettingsUrl("o", "r"), "https://github.com/o/r/settings/hooks/new");
  // The two origins have different ports, so using the API address for the settings page or the
  // reverse would show in the result.
  ServiceOrigins origins;
  origins.codemagicApi = "http://127.0.0.1:5";
  origins.githubWeb = "http://127.0.0.1:6";
  EXPECT_EQ(codemagicWebhookUrl("a1", origins), "http://127.0.0.1:5/hooks/a1");
  EXPECT_EQ(githubWebhookSettingsUrl("o", "r", origins),
            "http://127.0.0.1:6/o/r/settings/hooks/new");
}

TEST(NormalizeRepoUrl, GivesOneFormForEveryAddressOfARepository) {
  struct Case {
    const char* url;
    const char* normal;
  };
  // Scheme, login and trailing slashes are removed, and everything is lower-cased. A colon becomes
  // a slash, which brings "github.com:Owner" in line with the https form and also turns port 443
  // into a path segment. The suffix .git is dropped only when it is the very end: "r.git//" keeps
  // it. An empty address stays empty.
  const Case cases[] = {
      {"https://github.com/Owner/Repo/", "github.com/owner/repo"},
      {"git@github.com:Owner/Repo.git", "github.com/owner/repo"},
      {"  ssh://git@github.com/owner/repo.git  ", "github.com/owner/repo"},
      {"git+ssh://git@github.com/owner/repo", "github.com/owner/repo"},
      {"https://user:pw@gitlab.com/g/r.git//", "gitlab.com/g/r.git"},
      {"https://github.com:443/o/r", "github.com/443/o/r"},
      {"github.com/o/r///", "github.com/o/r"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(normalizeRepoUrl(c.url), c.normal);
  }
}

TEST(GithubRepoFromRemote, FindsOwnerAndNameInBothForms) {
  struct Case {
    const char* remote;
    std::optional<GithubRepo> repo;
  };
  // Owner and name keep their case, unlike in normalizeRepoUrl(), while the host matches in any
  // case. One .git is removed, also before a slash, so "my.repo.git" gives "my.repo". Exactly two
  // path segments are required: "/o" is too short and "/o/r/tree/main" too long. The dot in the
  // host is literal, so "githubXcom" does not match.
  const Case cases[] = {
      {"https://github.com/Owner/Repo.git", GithubRepo{"Owner", "Repo"}},
      {"https://github.com/Owner/Repo/", GithubRepo{"Owner", "Repo"}},
      {"https://github.com/Owner/Repo.git/", GithubRepo{"Owner", "Repo"}},
      {"  git@GitHub.com:owner/my.repo.git \n", GithubRepo{"owner", "my.repo"}},
      {"ssh://git@github.com/o/r", GithubRepo{"o", "r"}},
      {"https://github.com/o/r/tree/main", std::nullopt},
      {"https://githubXcom/o/r", std::nullopt},
      {"https://gitlab.com/o/r.git", std::nullopt},
      {"https://github.com/o", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remote);
    EXPECT_EQ(githubRepoFromRemote(c.remote), c.repo);
  }
}

TEST(GithubRepoFromRemote, UsesTheConfiguredHost) {
  // The host to match is taken from the configured web origin without its scheme. It replaces
  // github.com instead of joining it, so the ordinary address is refused here. The dot stays
  // literal for a configured host too, as the last check shows.
  ServiceOrigins origins;
  origins.githubWeb = "https://git.example.com";
  EXPECT_EQ(githubRepoFromRemote("git@git.example.com:o/r.git", origins), (GithubRepo{"o", "r"}));
  EXPECT_EQ(githubRepoFromRemote("https://github.com/o/r", origins), std::nullopt);
  EXPECT_EQ(githubRepoFromRemote("https://gitXexample.com/o/r", origins), std::nullopt);
}

}  // namespace
}  // namespace anvilo
