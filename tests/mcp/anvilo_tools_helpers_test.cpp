// The conventions every MCP tool shares: argument rules, schema and answer
// forms, request ids, project resolution, the run forms and the context's
// reads and hand-overs.

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "mcp/anvilo_tools_internal.h"
#include "support/async.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

namespace asio = boost::asio;
using namespace mcp_tools;

// The text readers over one argument "a": trimmed, raw, and what the
// required readers make of it.
struct TextCase {
  // The JSON text of the whole arguments value, not only of "a", so a row can also hold an array
  // or null where the object belongs.
  const char* arguments;
  std::optional<std::string> trimmed;
  // Set in exactly the rows where `trimmed` is set: the test looks at `trimmed` alone and then
  // dereferences both.
  std::optional<std::string> raw;
};

TEST(AnviloToolArguments, TextsCountOnlyAsNonBlankStrings) {
  const TextCase cases[] = {
      {R"({"a": "x"})", "x", "x"},
      {R"({"a": "  x y \t"})", "x y", "  x y \t"},
      {R"({"a": "\u00a0 x\u3000"})", "x", "\u00a0 x\u3000"},
      {R"({"a": ""})", std::nullopt, std::nullopt},
      {R"({"a": "   \n"})", std::nullopt, std::nullopt},
      {R"({"a": "\u00a0"})", std::nullopt, std::nullopt},
      {R"({"a": 5})", std::nullopt, std::nullopt},
      {R"({"a": true})", std::nullopt, std::nullopt},
      {R"({"a": null})", std::nullopt, std::nullopt},
      {R"({"a": ["x"]})", std::nullopt, std::nullopt},
      {R"({"a": {"b": "x"}})", std::nullopt, std::nullopt},
      {R"({"b": "x"})", std::nullopt, std::nullopt},
      {R"({})", std::nullopt, std::nullopt},
      {R"([])", std::nullopt, std::nullopt},
      {R"(null)", std::nullopt, std::nullopt},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Json arguments = Json::parse(c.arguments);
    EXPECT_EQ(optionalText(arguments, "a"), c.trimmed);
    EXPECT_EQ(optionalRawText(arguments, "a"), c.raw);
    if (c.trimmed) {
      EXPECT_EQ(requiredText(arguments, "a"), *c.trimmed);
      EXPECT_EQ(requiredRawText(arguments, "a"), *c.raw);
    } else {
      // The braced list needs both readers to have the same signature. They also share one
      // message, so a caller cannot tell a wrong type from an absent key: {"a": 5} and {} read the
      // same.
      for (auto read : {&requiredText, &requiredRawText}) {
        try {
          read(arguments, "a");
          // ADD_FAILURE records the failure without leaving, so the remaining rows still run when
          // a reader does not throw.
          ADD_FAILURE() << "kein Fehler";
        } catch (const McpToolError& error) {
          EXPECT_STREQ(error.what(), "Argument „a\" fehlt.");
        }
      }
    }
  }
}

struct IntegerCase {
  const char* arguments;
  std::optional<int64_t> value;
};

// Numbers are cut toward zero (41.9 gives 41, -41.9 gives -41), but a value outside int64_t gives
// nothing instead of a clamped one: 18446744073709551615 is 2^64 - 1 and 1e30 is larger still.
// Texts are stricter than numbers: after trimming, the whole text has to be an integer, so " 42 "
// and "0x1f" (31) count while "41.9" and "4 2" do not.
TEST(AnviloToolArguments, IntegersTakeIntegersCutNumbersAndIntegerTexts) {
  const IntegerCase cases[] = {
      {R"({"n": 42})", 42},
      {R"({"n": -7})", -7},
      {R"({"n": 0})", 0},
      {R"({"n": 41.9})", 41},
      {R"({"n": -41.9})", -41},
      {R"({"n": 5.0})", 5},
      {R"({"n": 1e3})", 1000},
      {R"({"n": 1e30})", std::nullopt},
      {R"({"n": 18446744073709551615})", std::nullopt},
      {R"({"n": 9223372036854775807})", 9223372036854775807},
      {R"({"n": "42"})", 42},
      {R"({"n": " 42 "})", 42},
      {R"({"n": "-3"})", -3},
      {R"({"n": "+3"})", 3},
      {R"({"n": "0x1f"})", 31},
      {R"({"n": "41.9"})", std::nullopt},
      {R"({"n": "4 2"})", std::nullopt},
      {R"({"n": "zwölf"})", std::nullopt},
      {R"({"n": ""})", std::nullopt},
      {R"({"n": true})", std::nullopt},
      {R"({"n": null})", std::nullopt},
      {R"({"n": [1]})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const IntegerCase& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(optionalInteger(Json::parse(c.arguments), "n"), c.value);
  }
}

// The last three parameters are the default, the lower and the upper bound. An unreadable value
// takes the default (10), a readable one outside the range takes the nearer bound: 0 becomes 1,
// 500 becomes 50. Cutting 50.7 gives 50, which is still in range.
TEST(AnviloToolArguments, LimitsFallBackAndClamp) {
  const auto limit = [](const char* arguments) {
    return integerIn(Json::parse(arguments), "limit", 10, 1, 50);
  };
  EXPECT_EQ(limit(R"({})"), 10);
  EXPECT_EQ(limit(R"({"limit": "viele"})"), 10);
  EXPECT_EQ(limit(R"({"limit": 0})"), 1);
  EXPECT_EQ(limit(R"({"limit": -5})"), 1);
  EXPECT_EQ(limit(R"({"limit": 500})"), 50);
  EXPECT_EQ(limit(R"({"limit": 50.7})"), 50);
  EXPECT_EQ(limit(R"({"limit": "7"})"), 7);
}

// The two readers have opposite defaults. Whatever is not a JSON boolean, such as 1, "true" or
// null, leaves `flag` at false and `includeWarnings` at true, just as an absent key does.
TEST(AnviloToolArguments, FlagsCountOnlyAsJsonTrueAndWarningsGoOnlyOnJsonFalse) {
  struct Case {
    const char* value;
    bool flag;
    bool warnings;
  };
  const Case cases[] = {
      {"true", true, true},       {"false", false, false}, {"\"yes\"", false, true},
      {"\"true\"", false, true},  {"1", false, true},      {"0", false, true},
      {"\"false\"", false, true}, {"null", false, true},   {"{}", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Puts the same value under both keys, so one row checks both readers; the row "1" becomes
    // {"clean": 1, "include_warnings": 1}.
    const Json arguments = Json::parse(std::string(R"({"clean": )") + c.value +
                                       R"(, "include_warnings": )" + c.value + "}");
    EXPECT_EQ(flag(arguments, "clean"), c.flag);
    EXPECT_EQ(includeWarnings(arguments), c.warnings);
  }
  EXPECT_FALSE(flag(Json::object(), "clean"));
  EXPECT_TRUE(includeWarnings(Json::object()));
}

// The texts are compared byte for byte, so key order counts: "b" has to stay before "a" as
// inserted, and a Json type that sorts its keys would break this. Without required names the
// "required" key is left out entirely, not written as an empty array.
TEST(AnviloToolForms, SchemaNamesRequiredOnlyWhenThereAreAny) {
  EXPECT_EQ(schema().dump(), R"({"type":"object","properties":{}})");
  const Json properties{{"b", prop("string", "Bee")}, {"a", prop("integer", "Ah")}};
  EXPECT_EQ(schema(properties).dump(),
            R"({"type":"object","properties":{"b":{"type":"string","description":"Bee"},)"
            R"("a":{"type":"integer","description":"Ah"}}})");
  EXPECT_EQ(schema(properties, {"b"}).dump(),
            R"({"type":"object","properties":{"b":{"type":"string","description":"Bee"},)"
            R"("a":{"type":"integer","description":"Ah"}},"required":["b"]})");
}

// An empty array stays on one line. Non-ASCII characters pass through unescaped, while the ASCII
// quote that closes the German quotation is escaped.
TEST(AnviloToolForms, AnswersAreIndentedByTwoSpaces) {
  EXPECT_EQ(json(Json{{"b", 1}, {"a", Json::array({"x"})}}),
            "{\n  \"b\": 1,\n  \"a\": [\n    \"x\"\n  ]\n}");
  EXPECT_EQ(json(Json::array()), "[]");
  EXPECT_EQ(json(Json{{"ü", "„x\""}}), "{\n  \"ü\": \"„x\\\"\"\n}");
}

TEST(AnviloToolForms, RequestIdsAreRandomUuidsOfVersionFour) {
  // Lower-case hex digits only; 32 of them and four hyphens make the length of 36 checked below.
  const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = newId();
    ASSERT_EQ(id.size(), 36u) << id;
    // Version nibble 4 and the variant bits 10 (the fourth group's first
    // digit is 8, 9, a or b).
    ASSERT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

// The order matters to callers: the not-found message lists the projects as app, oe, p3.
std::vector<Project> someProjects() {
  Project app;
  app.id = "app";
  app.name = "Kunden-App";
  app.path = "/work/kunden";
  Project umlaut;
  umlaut.id = "oe";
  umlaut.name = "Öko Bäckerei";
  umlaut.path = "/work/oeko";
  Project byPath;
  byPath.id = "p3";
  byPath.name = "app";  // the id of another project: the id wins
  byPath.path = "/work/p3";
  return {app, umlaut, byPath};
}

// "app" is both the id of the first project and the name of the third, and the id decides. "ÖKO
// BÄCKEREI" finds "Öko Bäckerei" only if case is folded beyond ASCII.
TEST(AnviloToolProjects, ResolvedByIdThenNameInAnyCaseThenPath) {
  const std::vector<Project> projects = someProjects();
  struct Case {
    const char* query;
    const char* id;
  };
  const Case cases[] = {
      {"app", "app"},          {"Kunden-App", "app"},  {"KUNDEN-app", "app"},
      {"öko bäckerei", "oe"},  {"ÖKO BÄCKEREI", "oe"}, {"/work/p3", "p3"},
      {"/work/kunden", "app"}, {"oe", "oe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(resolveProject(projects, c.query).id, c.id);
  }
}

// Near misses do not count: a path in another case, a path with a trailing slash and the mere
// beginning of a name are all refused. Each known project is listed as id (name).
TEST(AnviloToolProjects, AnUnknownProjectNamesEveryProject) {
  const std::vector<Project> projects = someProjects();
  for (const char* query : {"APPX", "/work/P3", "/work/p3/", "Kunden"}) {
    SCOPED_TRACE(query);
    try {
      resolveProject(projects, query);
      ADD_FAILURE() << "kein Fehler";
    } catch (const McpToolError& error) {
      EXPECT_EQ(std::string(error.what()),
                std::string("Projekt „") + query +
                    "\" nicht gefunden. Vorhanden: app (Kunden-App), oe (Öko Bäckerei), p3 (app)");
    }
  }
  // With no projects at all the message keeps its form and ends in the space after the colon.
  try {
    resolveProject({}, "x");
    ADD_FAILURE() << "kein Fehler";
  } catch (const McpToolError& error) {
    EXPECT_STREQ(error.what(), "Projekt „x\" nicht gefunden. Vorhanden: ");
  }
}

// The result is dereferenced unchecked, so `text` has to be a valid date and time. The texts below
// carry no zone, and the run forms are expected to print them back unchanged.
TimePoint at(const char* text) { return *parseIsoDateTime(text); }

// Without a presetName the "preset" key falls back to the presetId. Values not set yet, such as
// the end, the exit code or the branch, leave their keys out instead of writing null.
TEST(AnviloToolRuns, ASummaryHasItsKeysInOrderAndTheEndOnlyWhenEnded) {
  BuildRun run;
  run.id = "r1";
  run.projectId = "app";
  run.presetId = "p-android";
  run.kind = RunKind::build;
  run.platform = BuildPlatform::android;
  run.status = RunStatus::running;
  run.versionName = "1.4.0";
  run.buildNumber = 17;
  run.startedAt = at("2026-03-01T10:00:00.000");
  run.commandLine = "flutter build appbundle";
  EXPECT_EQ(runSummary(run).dump(),
            R"({"run_id":"r1","project":"app","kind":"build","preset":"p-android",)"
            R"("platform":"android","status":"running","version":"1.4.0+17",)"
            R"("startedAt":"2026-03-01T10:00:00.000"})");
  EXPECT_EQ(runDetail(run).dump(),
            R"({"run_id":"r1","project":"app","kind":"build","preset":"p-android",)"
            R"("platform":"android","status":"running","version":"1.4.0+17",)"
            R"("startedAt":"2026-03-01T10:00:00.000","command":"flutter build appbundle"})");

  run.presetName = "Android Release";
  run.status = RunStatus::failed;
  // The run takes 65.999 seconds; durationSeconds is cut to 65, not rounded to 66.
  run.finishedAt = at("2026-03-01T10:01:05.999");
  run.relatedRunId = "r0";
  run.exitCode = 1;
  run.gitBranch = "main";
  run.gitCommit = "abc123";
  run.gitDirty = true;
  Artifact stored;
  stored.type = ArtifactType::aab;
  stored.sourcePath = "/p/build/app-release.aab";
  stored.storedPath = "/artifacts/r1/app-release.aab";
  // This artifact has no storedPath, so "path" falls back to the sourcePath. The file name has to
  // be "Runner.app" despite the trailing slash, where std::filesystem::path::filename() would
  // return an empty name.
  Artifact folder;
  folder.type = ArtifactType::app;
  folder.sourcePath = "/p/build/Runner.app/";
  run.artifacts = {stored, folder};
  run.errorSummary = {"FAILURE: Build failed"};
  run.warnings = {"Warnung"};
  // Only items not ticked off reach "openChecklist", and only by their label, in list order:
  // "Getestet" is done and drops out.
  run.checklist = {ChecklistItem{"a", "Getestet", true, {}}, ChecklistItem{"b", "Notes", false, {}},
                   ChecklistItem{"c", "Tag", false, {}}};
  EXPECT_EQ(runDetail(run).dump(),
            R"({"run_id":"r1","project":"app","kind":"build","preset":"Android Release",)"
            R"("platform":"android","status":"failed","version":"1.4.0+17",)"
            R"("startedAt":"2026-03-01T10:00:00.000","finishedAt":"2026-03-01T10:01:05.999",)"
            R"("relatedRunId":"r0","exitCode":1,"durationSeconds":65,"gitBranch":"main",)"
            R"("gitCommit":"abc123","gitDirty":true,"command":"flutter build appbundle",)"
            R"("artifacts":[{"type":"aab","file":"app-release.aab",)"
            R"("path":"/artifacts/r1/app-release.aab"},)"
            R"({"type":"app","file":"Runner.app","path":"/p/build/Runner.app/"}],)"
            R"("errors":["FAILURE: Build failed"],"warnings":["Warnung"],)"
            R"("openChecklist":["Notes","Tag"]})");
}

TEST(AnviloToolContext, SendReturnsAcceptedAnswersAndFailsWithTheRefusal) {
  TempDir home;
  std::vector<InboxRequest> sent;
  InboxResponse answer;
  // A context needs an executor, which is there only once runAsync calls the coroutine, so each
  // run builds its own. `sent` and `answer` are captured by reference: a test changes `answer`
  // between runs and the next dispatch returns it.
  const auto make = [&](asio::any_io_executor executor) {
    AnviloToolsInputs inputs;
    inputs.dispatch = [&sent, &answer](InboxRequest request) -> asio::awaitable<InboxResponse> {
      sent.push_back(request);
      co_return answer;
    };
    inputs.paths = AppPaths(home.path() / "support");
    inputs.blocking = executor;
    return std::make_shared<const ToolContext>(std::move(inputs));
  };
  InboxRequest request;
  request.id = "req-1";
  request.project = "app";
  const auto send = [&](auto executor) -> asio::awaitable<InboxResponse> {
    const auto context = make(executor);
    // `send` takes the request by move; the copy keeps `request` whole for the comparison and for
    // the next runs.
    InboxRequest copy = request;
    auto sending = context->send(std::move(copy));
    co_return co_await std::move(sending);
  };

  answer = InboxResponse{"req-1", true, {"req-1"}, "Android 1.0.0 eingereiht."};
  EXPECT_EQ(runAsync(send), answer);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], request);

  // A refusal's own message is passed on as the error text. An absent or blank one gives way to a
  // general sentence, so the error is never empty.
  const std::pair<std::optional<std::string>, const char*> refusals[] = {
      {"Lauf x läuft nicht und wartet nicht.", "Lauf x läuft nicht und wartet nicht."},
      {std::nullopt, "Von der App abgelehnt."},
      {"  ", "Von der App abgelehnt."},
  };
  for (const auto& [message, text] : refusals) {
    SCOPED_TRACE(text);
    answer = InboxResponse{"req-1", false, {}, message};
    try {
      runAsync(send);
      ADD_FAILURE() << "kein Fehler";
    } catch (const McpToolError& error) {
      EXPECT_STREQ(error.what(), text);
    }
  }
}

TEST(AnviloToolContext, RunsAreFoundByIdAndProjectsByArgument) {
  TempDir home;
  RunList runs;
  for (const char* id : {"r2", "r1"}) {
    BuildRun run;
    run.id = id;
    run.projectId = "app";
    runs.push_back(std::make_shared<const BuildRun>(run));
  }
  const auto make = [&](asio::any_io_executor executor) {
    AnviloToolsInputs inputs;
    inputs.runs = [&runs]() -> asio::awaitable<RunList> { co_return runs; };
    inputs.projects = []() -> asio::awaitable<std::vector<Project>> { co_return someProjects(); };
    inputs.paths = AppPaths(home.path() / "support");
    inputs.blocking = executor;
    return std::make_shared<const ToolContext>(std::move(inputs));
  };
  const SharedRun found = runAsync([&](auto executor) -> asio::awaitable<SharedRun> {
    const auto context = make(executor);
    auto finding = context->runById("r1");
    co_return co_await std::move(finding);
  });
  // Shared pointers compare by address, so this holds only if runById hands on the stored run
  // itself and not an equal copy.
  EXPECT_EQ(found, runs[1]);
  try {
    runAsync([&](auto executor) -> asio::awaitable<SharedRun> {
      const auto context = make(executor);
      auto finding = context->runById("r9");
      co_return co_await std::move(finding);
    });
    ADD_FAILURE() << "kein Fehler";
  } catch (const McpToolError& error) {
    EXPECT_STREQ(error.what(), "Lauf r9 nicht gefunden.");
  }

  const Project project = runAsync([&](auto executor) -> asio::awaitable<Project> {
    const auto context = make(executor);
    const Json arguments{{"project", "  öko bäckerei "}};
    co_return co_await context->project(arguments);
  });
  EXPECT_EQ(project.id, "oe");
  try {
    runAsync([&](auto executor) -> asio::awaitable<Project> {
      const auto context = make(executor);
      // A blank project counts as absent and fails at the argument check, before any project is
      // looked up: the message names the argument, not an unknown project.
      const Json arguments{{"project", " "}};
      co_return co_await context->project(arguments);
    });
    ADD_FAILURE() << "kein Fehler";
  } catch (const McpToolError& error) {
    EXPECT_STREQ(error.what(), "Argument „project\" fehlt.");
  }
}

}  // namespace
}  // namespace anvilo::test
