/*
 * Pins down the service that checks, repairs, generates and finds Codemagic YAML files. YAML text
 * goes through analyze, which yields a report of findings and workflows; the fixes carried by
 * findings go back into the text through applyFixes, and several tests analyse the result again to
 * see that nothing is left to report. Generated or repaired text is also loaded with PyYAML as an
 * independent second reading. Later tests cover the JSON form of a report, the source of the
 * expected Flutter version, and the asynchronous inspection that joins locating, reading and
 * analysing. The service objects are const, and tests that touch the disk work in a TempDir of
 * their own.
 */
#include "services/codemagic/codemagic_yaml_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/thread_pool.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/async.h"
#include "support/shell_run.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A partial picture of a finding: fixes are not compared, and messageStart is a prefix, so the end
// of a message may change without breaking a test. A line of nullopt demands that the finding has
// no line at all, which differs from not caring about it.
struct Expected {
  IssueSeverity severity;
  std::string path;
  std::optional<int> line;
  std::string messageStart;
};

// Order counts, because finding i is compared with expectation i. The size check comes first and
// leaves the function on a mismatch, which keeps the indexing in range. It leaves just this
// helper, so the calling test carries on after it.
void expectFindings(const CodemagicYamlReport& report, const std::vector<Expected>& expected) {
  ASSERT_EQ(report.findings.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const YamlFinding& f = report.findings[i];
    SCOPED_TRACE(f.path + " " + f.message);
    EXPECT_EQ(f.severity, expected[i].severity);
    EXPECT_EQ(f.path, expected[i].path);
    EXPECT_EQ(f.line, expected[i].line);
    EXPECT_TRUE(f.message.starts_with(expected[i].messageStart)) << f.message;
  }
}

// What PyYAML makes of a file, as JSON: the reader Codemagic's own side is
// closest to, so a fixed file must load there as well.
std::string pyyamlJson(const fs::path& file) {
  const test::ShellOutcome outcome = test::runShell(
      test::systemPython() +
      " -c 'import json,sys,yaml; print(json.dumps(yaml.safe_load(open(sys.argv[1])), "
      "sort_keys=True))' '" +
      file.string() + "'");
  // A fatal ASSERT cannot be used in a function that returns a value, so a failed load is recorded
  // here and its error output is returned, which then fails the caller's comparison too.
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  return outcome.output;
}

const CodemagicYamlService service;

// Neither an empty text nor a list is a map, and both end in one finding for the whole file
// without a line. The list holds a deprecated command that would normally earn a finding of its
// own; its absence shows that the scan of the lines is skipped once the root is wrong.
TEST(CodemagicYamlAnalysis, EmptyTextNeedsAMapAndGetsNoLineScan) {
  expectFindings(service.analyze(""), {{IssueSeverity::error, "codemagic.yaml", std::nullopt,
                                        "Die Datei muss ein Objekt"}});
  expectFindings(service.analyze("- flutter packages get\n"),
                 {{IssueSeverity::error, "codemagic.yaml", std::nullopt, "Die Datei muss"}});
}

// A text that cannot be parsed yields the parser's error alone, with no workflows and no follow-up
// findings.
TEST(CodemagicYamlAnalysis, SyntaxErrorIsTheOnlyFindingWithItsLine) {
  const CodemagicYamlReport report =
      service.analyze("workflows:\n  app:\n    scripts: [a, b\n    name: x\n");
  ASSERT_EQ(report.findings.size(), 1u);
  EXPECT_EQ(report.findings[0].path, "codemagic.yaml");
  EXPECT_TRUE(report.findings[0].message.starts_with("YAML-Syntaxfehler: "));
  ASSERT_TRUE(report.findings[0].line);
  EXPECT_GE(*report.findings[0].line, 3);
  EXPECT_TRUE(report.workflows.empty());
  EXPECT_TRUE(report.hasErrors());
}

TEST(CodemagicYamlAnalysis, WorkflowsMissingOrEmptyOrNotMaps) {
  // `definitions` and the `x-` key pass without a finding. The unknown `foo` is still warned
  // about, so a missing `workflows` does not end the check of the top level.
  expectFindings(service.analyze("x-anchors: 1\ndefinitions: {}\nfoo: 2\n"),
                 {{IssueSeverity::error, "workflows", std::nullopt, "fehlt – ohne Workflows"},
                  {IssueSeverity::warning, "foo", 3, "Unbekannter Schlüssel auf oberster"}});
  expectFindings(service.analyze("workflows: {}\n"),
                 {{IssueSeverity::error, "workflows", 1, "muss mindestens einen Workflow"}});
  const CodemagicYamlReport report = service.analyze("workflows:\n  plain: text\n");
  expectFindings(report, {{IssueSeverity::error, "workflows.plain", 2, "muss ein Objekt sein."}});
  EXPECT_TRUE(report.workflows.empty());
}

// One text with many mistakes shows that a finding does not stop the checks after it. The workflow
// `merged` has no scripts of its own, yet gets no warning for that, because its merge key could
// supply them.
TEST(CodemagicYamlAnalysis, WorkflowChecksCarryExactPositions) {
  const std::string text =
      "workflows:\n"                     // 1
      "  app:\n"                         // 2
      "    name: App\n"                  // 3
      "    max_build_duration: 121\n"    // 4
      "    instance_typ: mac_mini_m2\n"  // 5
      "    environment:\n"               // 6
      "      vars:\n"                    // 7
      "        A: Encrypted(abc)\n"      // 8
      "        B: Encrypted(def)\n"      // 9
      "        C: [1]\n"                 // 10
      "      groups: [one, 2]\n"         // 11
      "    triggering:\n"                // 12
      "      events: [push, merge]\n"    // 13
      "      branch_patterns:\n"         // 14
      "        - pattern: main\n"        // 15
      "        - pattern: wip\n"         // 16
      "          include: false\n"       // 17
      "        - nopattern\n"            // 18
      "      tag_patterns: v1\n"         // 19
      "    scripts:\n"                   // 20
      "      - echo ok\n"                // 21
      "      - name: no script\n"        // 22
      "      - [1]\n"                    // 23
      "    artifacts:\n"                 // 24
      "      - build/**/*.apk\n"         // 25
      "      - 3\n"                      // 26
      "  merged:\n"                      // 27
      "    <<: *base\n";                 // 28
  // YAML requires an anchor to be defined before its alias, so the block with `&base` has to come
  // first. That pushes the numbered lines down.
  const std::string withAnchor = "definitions:\n  base: &base\n    name: Base\n" + text;
  const CodemagicYamlReport report = service.analyze(withAnchor);
  const int o = 3;  // the definitions block above
  // Errors come before warnings, whatever their lines: the misspelt `instance_typ` at 5 + 3 = 8
  // follows the artifact error at 26 + 3 = 29. The two encrypted values share one warning, placed
  // at the first of them.
  expectFindings(
      report,
      {
          {IssueSeverity::error, "workflows.app.max_build_duration", 4 + o, "muss eine ganze Zahl"},
          {IssueSeverity::error, "workflows.app.environment.vars.C", 10 + o,
           "muss ein einfacher Wert"},
          {IssueSeverity::error, "workflows.app.environment.groups", 11 + o,
           "muss eine Liste von Gruppennamen"},
          {IssueSeverity::error, "workflows.app.triggering.events", 13 + o,
           "Unbekanntes Ereignis „merge\". Erlaubt: push, pull_request, pull_request_labeled, "
           "tag."},
          {IssueSeverity::error, "workflows.app.triggering.branch_patterns[2]", 18 + o,
           "braucht „pattern\""},
          {IssueSeverity::error, "workflows.app.triggering.tag_patterns", 19 + o,
           "muss eine Liste sein."},
          {IssueSeverity::error, "workflows.app.scripts[1]", 22 + o, "braucht einen Schlüssel"},
          {IssueSeverity::error, "workflows.app.scripts[2]", 23 + o, "muss ein Befehl oder"},
          {IssueSeverity::error, "workflows.app.artifacts[1]", 26 + o, "muss ein Pfadmuster"},
          {IssueSeverity::warning, "workflows.app.instance_typ", 5 + o, "Unbekannter Schlüssel –"},
          {IssueSeverity::warning, "workflows.app.environment.vars", 8 + o,
           "2 verschlüsselte Werte"},
      });
  // Workflows with errors are still summarised. The refused duration 121 and the unknown event
  // `merge` appear in the summary as they were written.
  ASSERT_EQ(report.workflows.size(), 2u);
  const CodemagicWorkflow* app = report.workflowById("app");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->line, 2 + o);
  EXPECT_EQ(app->name, "App");
  EXPECT_EQ(app->maxBuildDuration, 121);
  // `include: false` turns `wip` into `!wip`, and the entry that is no map is dropped from the
  // patterns.
  EXPECT_EQ(app->branchPatterns, (std::vector<std::string>{"main", "!wip"}));
  EXPECT_EQ(app->automaticTrigger(), "push, merge auf main, !wip");
  // The merged base contributes just a name, so this workflow has no trigger to describe.
  EXPECT_EQ(report.workflowById("merged")->automaticTrigger(), std::nullopt);
}

// The range is 1 to 120 with both ends allowed. The type matters as well as the size: 60.0 is a
// float and "60" in quotes is a string, so both are refused although they look like 60.
TEST(CodemagicYamlAnalysis, BuildDurationBounds) {
  struct Case {
    std::string value;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{{"1", true},
                                         {"120", true},
                                         {"0", false},
                                         {"121", false},
                                         {"60.0", false},
                                         {"60.5", false},
                                         {"\"60\"", false}}) {
    SCOPED_TRACE(c.value);
    // The scripts entry is valid, which leaves the duration as the sole source of an error.
    const CodemagicYamlReport report = service.analyze(
        "workflows:\n  a:\n    max_build_duration: " + c.value + "\n    scripts: [x]\n");
    EXPECT_EQ(report.hasErrors(), !c.ok);
  }
}

TEST(CodemagicYamlAnalysis, MissingScriptsWarnsUnlessMerged) {
  expectFindings(service.analyze("workflows:\n  a:\n    name: A\n"),
                 {{IssueSeverity::warning, "workflows.a.scripts", 3, "fehlt – der Workflow"}});
}

// A fix replaces a whole line, so before and after both carry the six blanks of indentation. The
// quotes can go because 3.22.0, with its two dots, is no YAML number and stays a string without
// them.
TEST(CodemagicYamlAnalysis, FlutterVersionFixKeepsIndentAndDropsQuotes) {
  const std::string text =
      "workflows:\n  a:\n    environment:\n      flutter: \"3.19.0\"\n    scripts: [x]\n";
  const CodemagicYamlReport report = service.analyze(text, "3.22.0");
  ASSERT_EQ(report.findings.size(), 1u);
  const YamlFinding& f = report.findings[0];
  EXPECT_EQ(f.path, "workflows.a.environment.flutter");
  EXPECT_EQ(f.line, 4);
  ASSERT_EQ(f.fixes.size(), 1u);
  EXPECT_EQ(f.fixes[0].before, "      flutter: \"3.19.0\"");
  EXPECT_EQ(f.fixes[0].after, "      flutter: 3.22.0");
  EXPECT_EQ(f.fixes[0].label, "Flutter 3.19.0 → 3.22.0");
  // Neither value calls for a fix: `stable` names a channel and not a version that could differ,
  // and 3.22.0 is already the expected one.
  for (const std::string channel : {"stable", "3.22.0"}) {
    EXPECT_TRUE(service
                    .analyze("workflows:\n  a:\n    environment:\n      flutter: " + channel +
                                 "\n    scripts: [x]\n",
                             "3.22.0")
                    .findings.empty());
  }
  // Without an expected version there is nothing to compare with, so the same text has no finding.
  EXPECT_TRUE(service.analyze(text).findings.empty());
}

TEST(CodemagicYamlAnalysis, DeprecatedCommandsAndVariables) {
  const std::string text =
      "workflows:\n"
      "  a:\n"
      "    scripts:\n"
      "      - flutter packages pub get && flutter pub run build_runner build\n"
      "      # flutter packages pub get\n"
      "      - echo $FCI_BUILD_ID $FCI_FOO $FCI_BUILD_ID\n";
  const CodemagicYamlReport report = service.analyze(text);
  ASSERT_EQ(report.findings.size(), 2u);
  const YamlFinding& first = report.findings[0];
  EXPECT_EQ(first.path, "workflows.a");
  EXPECT_EQ(first.line, 4);
  EXPECT_EQ(first.message,
            "flutter packages pub get: „flutter packages\" ist ein veralteter Alias. flutter pub "
            "run: „flutter pub run\" ist veraltet und gibt bei jedem Aufruf eine Warnung aus; "
            "Nachfolger ist „dart run\".");
  // The longer command has to be matched as a whole. Replacing just `flutter packages` by `flutter
  // pub` would turn `flutter packages pub get` into `flutter pub pub get`.
  ASSERT_EQ(first.fixes.size(), 1u);
  EXPECT_EQ(first.fixes[0].after, "      - flutter pub get && dart run build_runner build");
  EXPECT_EQ(first.fixes[0].label,
            "flutter packages pub get → flutter pub get · flutter pub run → dart run");
  const YamlFinding& second = report.findings[1];
  EXPECT_EQ(second.line, 6);
  EXPECT_TRUE(second.message.starts_with("FCI_BUILD_ID: Die eingebauten")) << second.message;
  // Both uses of the known variable change in a single fix. FCI_FOO keeps its prefix, because
  // names are replaced when they are known and not merely because they start with FCI_.
  EXPECT_EQ(second.fixes[0].after, "      - echo $CM_BUILD_ID $FCI_FOO $CM_BUILD_ID");
  EXPECT_EQ(report.allFixes().size(), 2u);
  EXPECT_EQ(report.fixable().size(), 2u);
}

// Relative folders are looked up from the folder of the YAML file. Absolute paths, `~` and `-` say
// nothing about the repository and are skipped. With a working directory the lookup starts there:
// `cd lib` under `exists` looks for exists/lib, which is missing.
TEST(CodemagicYamlAnalysis, CdCheckOnlyWithAKnownFile) {
  TempDir dir;
  fs::create_directories(dir / "exists");
  const std::string text =
      "workflows:\n"
      "  a:\n"
      "    scripts:\n"
      "      - cd app && flutter build apk\n"
      "      - cd exists\n"
      "      - cd /abs\n"
      "      - cd ~/x\n"
      "      - cd -\n"
      "      - script: cd lib\n"
      "        working_directory: exists\n";
  // No file is written under this path. It just tells analyze which folder to start from, while
  // the content comes from the text argument.
  const std::string file = (dir / "codemagic.yaml").string();
  expectFindings(service.analyze(text, std::nullopt, file),
                 {{IssueSeverity::warning, "workflows.a.scripts[0]", 4,
                   "„cd app\" – den Ordner gibt es im Repository nicht."},
                  {IssueSeverity::warning, "workflows.a.scripts[5]", 9,
                   "„cd lib\" – den Ordner gibt es im Repository nicht (relativ zu exists)."}});
  // Without a path there is no folder to look in, so the same commands pass unreported.
  EXPECT_TRUE(service.analyze(text).findings.empty());
}

TEST(CodemagicYamlFixes, ConflictsLeaveNothingApplied) {
  const std::string text = "a: 1\nb: 2\n";
  EXPECT_EQ(service.applyFixes(text, {{2, "b: 2", "b: 3", ""}, {2, "b: 3", "b: 4", ""}}),
            "a: 1\nb: 4\n");
  // The first fix fits and the second does not. The exception takes the place of a return value,
  // so the caller never receives a text with half of the fixes in it.
  try {
    service.applyFixes(text, {{2, "b: 2", "b: 3", ""}, {1, "zzz", "y", ""}});
    FAIL();
  } catch (const YamlFixConflict& error) {
    EXPECT_STREQ(error.what(), "Zeile 1 wurde inzwischen geändert – bitte neu prüfen.");
  }
  try {
    service.applyFixes(text, {{4, "", "", ""}});
    FAIL();
  } catch (const YamlFixConflict& error) {
    EXPECT_STREQ(error.what(), "Zeile 4 existiert nicht mehr.");
  }
  // A line that moved on still takes the trimmed replacement.
  EXPECT_EQ(service.applyFixes(text, {{1, "  a: 1", "  a: 5  ", ""}}), "a: 5\nb: 2\n");
}

// The analysed fixes go back into a CRLF file: its line ends and its mode stay.
TEST(CodemagicYamlFixes, FixedFileKeepsCrlfAndModeAndLoadsInPyYaml) {
  TempDir dir;
  const std::string text =
      "workflows:\r\n  a:\r\n    environment:\r\n      flutter: '3.19.0'\r\n    scripts:\r\n"
      "      - flutter packages get\r\n      - echo $FCI_BUILD_DIR\r\n";
  const fs::path file = dir.write("codemagic.yaml", text);
  // Mode 0600 is stricter than what a newly created file commonly gets, so a writer that replaced
  // the file without carrying its mode over would show up below.
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  const CodemagicYamlReport report = service.analyze(text, "3.22.0", file.string());
  ASSERT_EQ(report.allFixes().size(), 3u);
  const std::string fixed = service.applyFixes(text, report.allFixes());
  // The returned value counts as false when the write succeeded.
  ASSERT_FALSE(writeCodemagicYaml(file, fixed));
  EXPECT_EQ(dir.read("codemagic.yaml"),
            "workflows:\r\n  a:\r\n    environment:\r\n      flutter: 3.22.0\r\n    scripts:\r\n"
            "      - flutter pub get\r\n      - echo $CM_BUILD_DIR\r\n");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Confirms from outside that the version without quotes is still read as a string and that the
  // CRLF ends do not leak into the values.
  EXPECT_EQ(pyyamlJson(file),
            "{\"workflows\": {\"a\": {\"environment\": {\"flutter\": \"3.22.0\"}, \"scripts\": "
            "[\"flutter pub get\", \"echo $CM_BUILD_DIR\"]}}}\n");
  // The second analysis proves that the fixes were complete and brought in nothing that is
  // reported in turn.
  EXPECT_TRUE(service.analyze(fixed, "3.22.0", file.string()).findings.empty());
}

// The search climbs from the start folder towards the root and ends at the folder holding .git,
// which is itself still searched. A linked path given as second argument replaces the climbing.
TEST(CodemagicYamlLocate, SearchStopsAtTheRepositoryAndFollowsTheLink) {
  TempDir dir;
  fs::create_directories(dir / "repo/.git");
  fs::create_directories(dir / "repo/a/b/c");
  dir.write("repo/codemagic.yaml", "workflows: {}\n");
  // Decoy above the repository: once the file inside is removed, the search has to come back empty
  // instead of reaching this one.
  dir.write("codemagic.yaml", "above the repository\n");
  EXPECT_EQ(service.locate(dir / "repo/a/b/c"), dir / "repo/codemagic.yaml");
  fs::remove(dir / "repo/codemagic.yaml");
  EXPECT_EQ(service.locate(dir / "repo/a/b/c"), std::nullopt);
  dir.write("repo/a/ci/cm.yaml", "x: 1\n");
  // A linked path is resolved against the start folder repo/a and not against the root of the
  // repository.
  EXPECT_EQ(service.locate(dir / "repo/a", "ci/cm.yaml"), dir / "repo/a/ci/cm.yaml");
  dir.write("repo/a/codemagic.yaml", "x: 1\n");
  // If the linked file is missing, the search does not fall back to the codemagic.yaml that lies
  // right in the start folder.
  EXPECT_EQ(service.locate(dir / "repo/a", "missing.yaml"), std::nullopt);
  // Without a repository, six folders are examined and no seventh.
  fs::create_directories(dir / "n/1/2/3/4/5/6");
  dir.write("n/codemagic.yaml", "x: 1\n");
  // Starting in 5, the folders 5, 4, 3, 2, 1 and n make six, and the last one holds the file.
  // Starting in 6, the six are used up at folder 1, one short of n.
  EXPECT_EQ(service.locate(dir / "n/1/2/3/4/5"), dir / "n/codemagic.yaml");
  EXPECT_EQ(service.locate(dir / "n/1/2/3/4/5/6"), std::nullopt);
}

}  // namespace
}  // namespace anvilo

namespace anvilo {
namespace {

// The unnamed namespace is the same one throughout a source file. That makes pyyamlJson available
// here, but a second object called `service` would clash with the first.
const CodemagicYamlService starterService;

// The name of the file is fixed, so a later call replaces the text of an earlier one in the same
// folder.
std::string pyyamlOf(const test::TempDir& dir, const std::string& text) {
  return pyyamlJson(dir.write("check.yaml", text));
}

// Text stays without quotes when YAML reads it back as the same string. Bare, 1.0 would become a
// number, yes and Off would become booleans for PyYAML, and an empty value would become null.
// Inside single quotes an apostrophe is written twice.
TEST(CodemagicYamlScalar, PlainOnlyWhenUnambiguous) {
  struct Case {
    std::string text;
    std::string written;
  };
  for (const Case& c : std::vector<Case>{{"main", "main"},
                                         {"release_2", "release_2"},
                                         {"release/*", "'release/*'"},
                                         {"1.0", "'1.0'"},
                                         {"yes", "'yes'"},
                                         {"Off", "'Off'"},
                                         {"it's", "'it''s'"},
                                         {"", "''"}}) {
    EXPECT_EQ(yamlScalar(c.text), c.written);
  }
}

// The insertion is expressed as a fix of one line: the line with the workflow's key is replaced by
// itself plus the new block. Lines further down stay untouched, and the block takes the four
// blanks of `name`, so it becomes a sibling of that key.
TEST(CodemagicYamlTrigger, InsertedUnderTheKeyAtTheFirstKeysIndentation) {
  TempDir dir;
  for (const std::string separator : {"\n", "\r\n"}) {
    SCOPED_TRACE(separator.size());
    auto lines = [&](const std::vector<std::string>& parts) {
      std::string out;
      for (const std::string& p : parts) out += p + separator;
      return out;
    };
    const std::string text =
        lines({"workflows:", "  app:", "    name: App", "    scripts:", "      - flutter pub get"});
    // The branch arrives with a blank and a newline at its end; both have to be gone before it is
    // quoted and put into the label.
    const std::optional<YamlFix> fix = starterService.triggeringFix(text, "app", "release/* \n");
    ASSERT_TRUE(fix);
    EXPECT_EQ(fix->line, 2);
    EXPECT_EQ(fix->before, "  app:");
    EXPECT_EQ(fix->label, "Auto-Build bei Push auf release/* für „app\"");
    const std::string fixed = starterService.applyFixes(text, {*fix});
    // The new lines, the blank one included, must use the line end of the surrounding text, or a
    // CRLF file would end up mixed.
    EXPECT_EQ(fixed,
              lines({"workflows:", "  app:", "    triggering:", "      events:", "        - push",
                     "      branch_patterns:", "        - pattern: 'release/*'",
                     "          include: true", "          source: true", "", "    name: App",
                     "    scripts:", "      - flutter pub get"}));
    EXPECT_EQ(pyyamlOf(dir, fixed),
              "{\"workflows\": {\"app\": {\"name\": \"App\", \"scripts\": [\"flutter pub get\"], "
              "\"triggering\": {\"branch_patterns\": [{\"include\": true, \"pattern\": "
              "\"release/*\", \"source\": true}], \"events\": [\"push\"]}}}}\n");
    const CodemagicYamlReport report = starterService.analyze(fixed);
    EXPECT_TRUE(report.findings.empty());
    EXPECT_EQ(report.workflowById("app")->automaticTrigger(), "push auf release/*");
  }
}

// Returning nothing is the answer wherever an insertion could damage the file: a map in braces has
// no indented lines to join, an existing `triggering` would appear twice, and a key written beside
// `<<` would override a merged one. An unknown workflow and a text that does not parse also give
// nothing instead of an exception.
TEST(CodemagicYamlTrigger, NoneWhereItCannotBeInsertedSafely) {
  for (const std::string& text : {
           std::string("workflows:\n  app: {name: App, scripts: [x]}\n"),
           std::string("workflows:\n  app:\n    triggering:\n      branch_patterns: []\n"),
           std::string("definitions:\n  b: &b\n    name: B\nworkflows:\n  app:\n    <<: *b\n"),
           std::string("workflows:\n  app: {}\n"),
           std::string("workflows:\n  other:\n    name: O\n"),
           std::string("workflows: [\n"),
       }) {
    SCOPED_TRACE(text);
    EXPECT_EQ(starterService.triggeringFix(text, "app", "main"), std::nullopt);
  }
}

TEST(CodemagicYamlStarter, PlatformsAndWorkingDirectoryShapeTheFile) {
  TempDir dir;
  CodemagicYamlService::StarterOptions options;
  options.android = true;
  options.macos = true;
  options.branch = "main";
  options.flutterVersion = "3.22.0";
  options.name = "Kunde App";
  options.workflowId = "default-workflow";
  options.workingDirectory = "app";
  const std::string text = starterService.starterYaml(options);
  // The exact text fixes comments, key order and layout, which the PyYAML comparison below cannot
  // see, since it drops comments and sorts keys. The macOS bundle is a folder, so it is zipped
  // first and the zip is listed as the artifact.
  EXPECT_EQ(text,
            "# Angelegt von der ostrikon Anvilo.\n"
            "# Signierung und Veröffentlichung fehlen noch – siehe\n"
            "# https://docs.codemagic.io/yaml-code-signing/\n"
            "workflows:\n"
            "  default-workflow:\n"
            "    name: Kunde App\n"
            "    instance_type: mac_mini_m2\n"
            "    max_build_duration: 60\n"
            "    working_directory: app\n"
            "    environment:\n"
            "      flutter: 3.22.0\n"
            "      xcode: latest\n"
            "      cocoapods: default\n"
            "    triggering:\n"
            "      events:\n"
            "        - push\n"
            "      branch_patterns:\n"
            "        - pattern: main\n"
            "          include: true\n"
            "          source: true\n"
            "    scripts:\n"
            "      - name: Abhängigkeiten\n"
            "        script: flutter pub get\n"
            "      - name: Android\n"
            "        script: flutter build appbundle --release\n"
            "      - name: macOS\n"
            "        script: |\n"
            "          flutter build macos --release\n"
            "          ditto -c -k --keepParent build/macos/Build/Products/Release/*.app "
            "build/macos-app.zip\n"
            "    artifacts:\n"
            "      - build/**/outputs/**/*.aab\n"
            "      - build/macos-app.zip\n");
  // The block after `|` keeps its line breaks, so the macOS script arrives as two commands with a
  // newline at the end.
  EXPECT_EQ(
      pyyamlOf(dir, text),
      "{\"workflows\": {\"default-workflow\": {\"artifacts\": [\"build/**/outputs/**/*.aab\", "
      "\"build/macos-app.zip\"], \"environment\": {\"cocoapods\": \"default\", \"flutter\": "
      "\"3.22.0\", \"xcode\": \"latest\"}, \"instance_type\": \"mac_mini_m2\", "
      "\"max_build_duration\": 60, \"name\": \"Kunde App\", \"scripts\": [{\"name\": "
      "\"Abh\\u00e4ngigkeiten\", \"script\": \"flutter pub get\"}, {\"name\": \"Android\", "
      "\"script\": \"flutter build appbundle --release\"}, {\"name\": \"macOS\", \"script\": "
      "\"flutter build macos --release\\nditto -c -k --keepParent "
      "build/macos/Build/Products/Release/*.app build/macos-app.zip\\n\"}], \"triggering\": "
      "{\"branch_patterns\": [{\"include\": true, \"pattern\": \"main\", \"source\": true}], "
      "\"events\": [\"push\"]}, \"working_directory\": \"app\"}}}\n");
  // A generated file has to pass the service's own checks, including the comparison with the
  // Flutter version it was made for.
  EXPECT_TRUE(starterService.analyze(text, "3.22.0").findings.empty());

  // With no platform chosen, the steps end after fetching the packages. Xcode, artifacts and the
  // working directory are left out entirely instead of being written empty, and the Flutter
  // version falls back to `stable`.
  CodemagicYamlService::StarterOptions bare;
  bare.branch = "main";
  // Chosen because it needs quotes: written bare, PyYAML would load the name as true, which the
  // last check of this test would notice.
  bare.name = "yes";
  bare.workflowId = "w";
  const std::string minimal = starterService.starterYaml(bare);
  EXPECT_NE(minimal.find("    name: 'yes'\n"), std::string::npos);
  EXPECT_NE(minimal.find("      flutter: stable\n"), std::string::npos);
  EXPECT_EQ(minimal.find("artifacts"), std::string::npos);
  EXPECT_EQ(minimal.find("xcode"), std::string::npos);
  EXPECT_EQ(minimal.find("working_directory"), std::string::npos);
  EXPECT_TRUE(minimal.ends_with("        script: flutter pub get\n"));
  EXPECT_NE(pyyamlOf(dir, minimal).find("\"name\": \"yes\""), std::string::npos);
}

}  // namespace
}  // namespace anvilo

namespace anvilo {
namespace {

// Writing and reading back must lose nothing, while reading JSON of doubtful shape falls back to
// defaults instead of throwing.
TEST(CodemagicYamlJson, ReportTravelsAndReadsLeniently) {
  const CodemagicYamlService yaml;
  const CodemagicYamlReport report = yaml.analyze(
      "workflows:\n  a:\n    name: A\n    triggering:\n      events: [push]\n    scripts:\n"
      "      - flutter packages get\n",
      std::nullopt, "/repo/codemagic.yaml");
  const Json json = report.toJson();
  EXPECT_EQ(json["path"], "/repo/codemagic.yaml");
  // Comparing the dumped string also fixes the order of the keys and shows that unset values, such
  // as the maximum duration, are left out and not written as null.
  EXPECT_EQ(json["workflows"][0].dump(),
            R"({"id":"a","name":"A","line":2,"triggerEvents":["push"]})");
  EXPECT_EQ(json["findings"][0]["severity"], "warning");
  EXPECT_EQ(json["findings"][0]["fixes"][0]["line"], 7);
  const CodemagicYamlReport back = CodemagicYamlReport::fromJson(json);
  EXPECT_EQ(back.toJson(), json);

  const Json loose = Json::parse(
      R"({"source": 5, "workflows": [1, {"line": "3"}], "findings": [{"severity": "x",
          "line": 2.9, "fixes": [{"before": " "}]}]})");
  const CodemagicYamlReport read = CodemagicYamlReport::fromJson(loose);
  EXPECT_EQ(read.path, std::nullopt);
  EXPECT_EQ(read.source, "");
  ASSERT_EQ(read.workflows.size(), 1u);
  EXPECT_EQ(read.workflows[0].line, 3);
  ASSERT_EQ(read.findings.size(), 1u);
  EXPECT_EQ(read.findings[0].severity, IssueSeverity::warning);
  EXPECT_EQ(read.findings[0].line, 2);
  EXPECT_EQ(read.findings[0].fixes[0].before, " ");
  EXPECT_EQ(read.findings[0].fixes[0].toJson().dump(),
            R"({"line":0,"before":" ","after":"","label":""})");
}

// The version set on the project wins over the .fvmrc in its folder. A file that is not JSON
// counts as no answer and raises no error.
TEST(CodemagicYamlExpectedFlutter, ProjectThenFvmrc) {
  const CodemagicYamlService yaml;
  test::TempDir dir;
  Project project;
  project.path = dir.path().string();
  EXPECT_EQ(yaml.expectedFlutterVersion(project), std::nullopt);
  dir.write(".fvmrc", "not json");
  EXPECT_EQ(yaml.expectedFlutterVersion(project), std::nullopt);
  dir.write(".fvmrc", R"({"flutter": "3.24.1"})");
  EXPECT_EQ(yaml.expectedFlutterVersion(project), "3.24.1");
  // The .fvmrc still says 3.24.1 at this point, so the result shows precedence and not merely a
  // fallback.
  project.flutterVersion = "3.22.0";
  EXPECT_EQ(yaml.expectedFlutterVersion(project), "3.22.0");
}

}  // namespace
}  // namespace anvilo

namespace anvilo {
namespace {

// The project lies in `app`, one level below the folder with .git and the YAML file, so the
// inspection has to climb for the file yet take the expected version from the project's own
// .fvmrc.
TEST(CodemagicYamlInspect, ReadsTheLocatedFileOnThePool) {
  const CodemagicYamlService yaml;
  test::TempDir dir;
  fs::create_directories(dir / ".git");
  Project project;
  project.path = (dir / "app").string();
  fs::create_directories(project.path);
  dir.write("app/.fvmrc", R"({"flutter": "3.22.0"})");
  auto none = test::runAsync([&](auto executor) { return yaml.inspect(project, executor); });
  EXPECT_EQ(none, std::nullopt);

  const fs::path file =
      dir.write("codemagic.yaml",
                "workflows:\n  a:\n    environment:\n      flutter: 3.19.0\n    scripts: [x]\n");
  boost::asio::thread_pool pool(1);
  // The lambda ignores the executor that runs it and hands over the one of the pool. The pool
  // therefore has to outlive this call.
  auto report = test::runAsync([&](auto) { return yaml.inspect(project, pool.get_executor()); });
  ASSERT_TRUE(report);
  EXPECT_EQ(report->path, file.string());
  ASSERT_EQ(report->findings.size(), 1u);
  EXPECT_EQ(report->findings[0].path, "workflows.a.environment.flutter");

  // A folder in the file's place cannot be read: one finding, no workflows.
  project.codemagic = CodemagicLink{};
  // Linked paths are relative to the project folder `app`, hence the leading `..`.
  project.codemagic->yamlPath = "../broken.yaml";
  fs::create_directories(dir / "broken.yaml");
  // A folder under the linked name does not count as a located file, so there is no report at all.
  EXPECT_EQ(yaml.inspectNow(project), std::nullopt);
  project.codemagic->yamlPath = "../codemagic.yaml";
  // Without permission bits the file can still be found but not opened, which leads to a report
  // holding the read error instead of nullopt.
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  const std::optional<CodemagicYamlReport> unreadable = yaml.inspectNow(project);
  ASSERT_TRUE(unreadable);
  // Root may read a file whatever its mode, so as root the read succeeds and these expectations
  // would not hold.
  if (::geteuid() != 0) {
    ASSERT_EQ(unreadable->findings.size(), 1u);
    EXPECT_TRUE(unreadable->findings[0].message.starts_with("nicht lesbar: "));
    EXPECT_EQ(unreadable->source, "");
    EXPECT_TRUE(unreadable->workflows.empty());
  }
  pool.join();
}

}  // namespace
}  // namespace anvilo
