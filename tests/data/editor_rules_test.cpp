/*
 * Runs tables of presets and projects through the editor's validation rules and compares the
 * findings, worded as the user sees them, with expected lists. The rules get their knowledge of
 * files from two virtual questions, whether a file and whether a folder exists, and the
 * parameterised tests run once with a table of paths and once with a real temporary folder holding
 * the same layout. A case starts from a preset or project without findings and changes a few
 * members, so what is reported can be traced to that change. Later tests cover projects that share
 * a folder, and the answers read from the disk, including links and "~".
 */
#include "data/editor_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/config_issues.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace fs = std::filesystem;

using test::E;
using test::lines;
using test::W;

// Keeps the findings for one field in their original order. The shared-folder cases need it
// because their folders, such as "/work/app", are unknown to the fake table and would add a
// finding for "path" to the one under test.
std::vector<ConfigIssue> onlyField(const std::vector<ConfigIssue>& issues, std::string_view field) {
  std::vector<ConfigIssue> out;
  for (const auto& issue : issues) {
    if (issue.path == field) out.push_back(issue);
  }
  return out;
}

// The project folders every case works in, relative to a root: "app" is a
// complete Flutter project, "empty" a folder with neither pubspec nor ios.
const std::vector<std::string> kFolders = {"app", "app/lib", "app/ios", "app/scripts", "empty"};
// Both lists must be kept in step by hand: the fake derives no folder from a file path, so
// "app/lib/main.dart" here does not make "app/lib" known. The readme gives "empty" some content
// while it still lacks a pubspec.
const std::vector<std::string> kFiles = {"app/pubspec.yaml",     "app/lib/main.dart",
                                         "app/defines.json",     "app/ios/ExportOptions.plist",
                                         "app/scripts/build.sh", "empty/readme.txt"};

// The UI side's kind of answer: a table of known paths instead of the disk.
class FakeEditorRules : public EditorRules {
 public:
  // Joins root and entry with one slash, so root must come without a trailing one: "/fake" and
  // "app/lib" become "/fake/app/lib". The lookups compare these strings exactly and normalise
  // nothing.
  explicit FakeEditorRules(const std::string& root) {
    for (const auto& folder : kFolders) folders_.insert(root + "/" + folder);
    for (const auto& file : kFiles) files_.insert(root + "/" + file);
  }
  // A folder is not in this set, so a target of "lib" counts as missing, just as on the disk. The
  // copy into a std::string is needed because a plain std::set<std::string> cannot be searched
  // with a string_view.
  bool fileExists(std::string_view path) const override {
    return files_.contains(std::string(path));
  }
  // The counterpart for folders: a file path such as "/fake/app/pubspec.yaml" gets false here,
  // which the case of a file chosen as project folder relies on.
  bool directoryExists(std::string_view path) const override {
    return folders_.contains(std::string(path));
  }

 private:
  // Full paths including the root, filled by the constructor and unchanged afterwards. The two
  // sets share no path, so a path is a file, a folder or unknown.
  std::set<std::string> files_;
  std::set<std::string> folders_;
};

// The same layout once in a table and once on the disk, so that every rule
// table runs against both kinds of answers.
struct World {
  // Differs between the two worlds, so cases that quote a path in their expected message build it
  // from this value instead of a literal.
  std::string root;
  // Null in the fake world. In the disk world it owns the temporary folder and has to live as long
  // as the rules are asked about it, which is why it is kept next to them.
  std::unique_ptr<test::TempDir> temp;
  // Held by base pointer because the kind of answer is chosen at run time; the tests see the
  // EditorRules interface and not which class is behind it.
  std::unique_ptr<EditorRules> rules;

  std::string app() const { return root + "/app"; }
  std::string empty() const { return root + "/empty"; }
};

// Any kind other than "fake" builds the disk world, so a mistyped parameter would run against the
// disk instead of failing.
World makeWorld(std::string_view kind) {
  World world;
  if (kind == "fake") {
    world.root = "/fake";
    world.rules = std::make_unique<FakeEditorRules>(world.root);
  } else {
    world.temp = std::make_unique<test::TempDir>();
    world.root = world.temp->path().string();
    // create_directories accepts a folder that is already there and makes missing parents, so the
    // order of the list does not matter.
    for (const auto& folder : kFolders) fs::create_directories(*world.temp / folder);
    // The one-letter content stands in for real files. Expected findings depend on which paths
    // exist, and this text is neither a usable pubspec nor a script.
    for (const auto& file : kFiles) world.temp->write(file, "x");
    world.rules = std::make_unique<EditorValidation>();
  }
  return world;
}

// The baseline for the Flutter cases, which must stay free of findings: an APK fits Android, and
// no optional path is set that would have to exist. The id "release" also appears in expected
// messages, so changing it here means changing those.
BuildPreset flutterPreset() {
  BuildPreset preset;
  preset.id = "release";
  preset.name = "Release";
  preset.platform = BuildPlatform::android;
  preset.commandMode = CommandMode::flutter;
  preset.outputType = OutputType::apk;
  return preset;
}

// The baseline for the script cases. The "set -euo pipefail" line avoids the warning about masked
// errors, and the glob avoids the one about unrecognised artifacts; dropping either would add a
// warning to the cases built on it.
BuildPreset customPreset() {
  BuildPreset preset;
  preset.id = "script";
  preset.name = "Script";
  preset.platform = BuildPlatform::other;
  preset.commandMode = CommandMode::custom;
  preset.outputType = OutputType::custom;
  preset.customCommand = "set -euo pipefail\n./build.sh";
  preset.artifactGlobs = {"out/*.zip"};
  return preset;
}

// Takes the value by copy, so the shared baseline stays untouched from case to case. Callers name
// T explicitly, as in with<P>(flutter, ...), because a lambda is not a std::function and T could
// not be deduced from it.
template <typename T>
T with(T value, const std::function<void(T&)>& change) {
  change(value);
  return value;
}

// The parameter names the kind of world. GoogleTest makes a new fixture object for each test and
// parameter, so no test sees files or state left by another.
class EditorRulesTest : public ::testing::TestWithParam<std::string> {
 protected:
  // World holds unique_ptrs and cannot be copied; the temporary is moved in. Before this runs,
  // rules() would dereference a null pointer, so tests must not call it from a constructor.
  void SetUp() override { world_ = makeWorld(GetParam()); }
  const EditorRules& rules() const { return *world_.rules; }
  World world_;
};

// ---------------------------------------------------------------- presets ---

struct PresetCase {
  // Goes into the trace of a failed comparison. Without it a failure in the loop would not tell
  // which row of the table it came from.
  const char* name;
  BuildPreset preset;
  // The list handed in as the presets of the same project. It may contain the edited preset
  // itself, as "unchanged preset among its siblings" shows, and that must not count as a duplicate
  // id.
  std::vector<BuildPreset> siblings;
  // Compared as a complete list, so a missing, extra or reordered finding fails the case. An empty
  // list states that the preset is accepted without remarks.
  std::vector<ConfigIssue> expected;
};

// Rows are name, preset, siblings and expected findings, with E for an error and W for a warning.
// The table is built inside a function so that rows can derive their presets from the baselines.
// Paths in the presets are relative to the project folder, which is "app" in both worlds.
std::vector<PresetCase> presetCases() {
  using P = BuildPreset;
  const P flutter = flutterPreset();
  const P custom = customPreset();
  // Texts used by several rows are named once, so a change of wording is made in one place and the
  // rows stay short enough to compare.
  const std::string plistHint =
      "Ohne ExportOptions.plist fragt Xcode beim Export ggf. interaktiv nach.";
  const std::string upgradeHint =
      "pub upgrade schreibt pubspec.lock neu. Der Build ist dann nicht mehr gegen exakt dieselben "
      "Paketversionen reproduzierbar.";
  const std::string globsHint =
      "Ohne artifactGlobs oder eine ANVILO_ARTIFACT=-Zeile wird kein Artefakt erkannt.";
  return {
      {"valid flutter preset", flutter, {}, {}},
      {"valid custom preset", custom, {}, {}},
      // Identity
      {"blank id",
       with<P>(flutter, [](P& p) { p.id = " \t"; }),
       {},
       {E("id", "Die ID darf nicht leer sein.")}},
      {"empty id with an empty sibling id",
       with<P>(flutter, [](P& p) { p.id = ""; }),
       {with<P>(flutter,
                [](P& p) {
                  // Edited preset and sibling share the empty id, yet one finding is expected: the
                  // blank check answers first and the duplicate check does not add a second
                  // message about the same field.
                  p.id = "";
                  p.name = "Other";
                })},
       {E("id", "Die ID darf nicht leer sein.")}},
      {"id held by another sibling",
       flutter,
       {with<P>(flutter, [](P& p) { p.name = "Other"; })},
       {E("id", "Die ID \"release\" ist bereits vergeben.")}},
      {"unchanged preset among its siblings", flutter, {custom, flutter}, {}},
      {"ids compared untrimmed",
       flutter,
       {with<P>(flutter,
                [](P& p) {
                  // "release " with a trailing blank differs from "release", so no duplicate is
                  // reported. The blank check does ignore whitespace, as the id of a blank and a
                  // tab above shows; the two checks treat spaces differently.
                  p.id = "release ";
                  p.name = "Other";
                })},
       {}},
      {"blank name",
       with<P>(flutter, [](P& p) { p.name = "  "; }),
       {},
       {E("name", "Der Name darf nicht leer sein.")}},
      // Flutter rules
      {"flutter mode with custom output",
       with<P>(flutter,
               [](P& p) {
                 // The platform is changed along with the output type, and the expected list holds
                 // the error for the output type alone, with no remark on how the platform fits.
                 p.outputType = OutputType::custom;
                 p.platform = BuildPlatform::other;
               }),
       {},
       {E("outputType",
          "Im Modus \"Flutter-Befehl\" muss ein konkreter Output-Typ gewählt sein.")}},
      {"existing target", with<P>(flutter, [](P& p) { p.target = "lib/main.dart"; }), {}, {}},
      {"target looked up trimmed",
       with<P>(flutter, [](P& p) { p.target = "  lib/main.dart "; }),
       {},
       {}},
      {"blank target is not checked", with<P>(flutter, [](P& p) { p.target = "  "; }), {}, {}},
      {"missing target shown as stored",
       with<P>(flutter, [](P& p) { p.target = " lib/missing.dart"; }),
       {},
       {E("target", "Datei nicht gefunden:  lib/missing.dart")}},
      {"target naming a folder",
       with<P>(flutter, [](P& p) { p.target = "lib"; }),
       {},
       {E("target", "Datei nicht gefunden: lib")}},
      {"existing dart-define file",
       with<P>(flutter, [](P& p) { p.dartDefineFromFile = "defines.json"; }),
       {},
       {}},
      {"missing dart-define file",
       with<P>(flutter, [](P& p) { p.dartDefineFromFile = "env/prod.json"; }),
       {},
       {E("dartDefineFromFile", "Datei nicht gefunden: env/prod.json")}},
      {"ipa without plist",
       with<P>(flutter,
               [](P& p) {
                 // An IPA needs iOS here. If the platform stayed at the baseline's Android, the
                 // platform warning would join the one about the plist and the case would test two
                 // rules at once.
                 p.outputType = OutputType::ipa;
                 p.platform = BuildPlatform::ios;
               }),
       {},
       {W("exportOptionsPlist", plistHint)}},
      {"ipa with blank plist",
       with<P>(flutter,
               [&](P& p) {
                 p.outputType = OutputType::ipa;
                 p.platform = BuildPlatform::ios;
                 // A path of blanks counts as not set, so the hint about the missing setting is
                 // expected and not "Datei nicht gefunden".
                 p.exportOptionsPlist = " ";
               }),
       {},
       {W("exportOptionsPlist", plistHint)}},
      {"ipa with missing plist only warns",
       with<P>(flutter,
               [](P& p) {
                 p.outputType = OutputType::ipa;
                 p.platform = BuildPlatform::ios;
                 // A missing plist yields a warning, whereas a missing target or dart-define file
                 // yields an error. The severity differs although the wording is the same.
                 p.exportOptionsPlist = "ios/Missing.plist";
               }),
       {},
       {W("exportOptionsPlist", "Datei nicht gefunden: ios/Missing.plist")}},
      {"ipa with existing plist",
       with<P>(flutter,
               [](P& p) {
                 p.outputType = OutputType::ipa;
                 p.platform = BuildPlatform::ios;
                 // Resolved against the project folder: root, "app" and this value give the path
                 // of the plist in kFiles, so neither the hint nor the not-found warning appears.
                 p.exportOptionsPlist = "ios/ExportOptions.plist";
               }),
       {},
       {}},
      {"plist of a non-ipa preset is not checked",
       with<P>(flutter, [](P& p) { p.exportOptionsPlist = "ios/Missing.plist"; }),
       {},
       {}},
      {"apk for ios",
       with<P>(flutter, [](P& p) { p.platform = BuildPlatform::ios; }),
       {},
       {W("platform", "Output-Typ \"APK (.apk)\" passt eher zu Android.")}},
      {"appbundle for web",
       with<P>(flutter,
               [](P& p) {
                 // Output type and platform are judged as a pair, and the message names the
                 // platform the output fits rather than the one chosen.
                 p.outputType = OutputType::appbundle;
                 p.platform = BuildPlatform::web;
               }),
       {},
       {W("platform", "Output-Typ \"App Bundle (.aab)\" passt eher zu Android.")}},
      {"ipa for android",
       with<P>(flutter,
               [](P& p) {
                 p.outputType = OutputType::ipa;
                 // The platform stays at the baseline's Android, which is the point of the case.
                 // The existing plist is set so that the plist hint does not show up beside the
                 // platform warning.
                 p.exportOptionsPlist = "ios/ExportOptions.plist";
               }),
       {},
       {W("platform", "Output-Typ \"IPA (.ipa)\" passt eher zu iOS.")}},
      {"web for other",
       with<P>(flutter,
               [](P& p) {
                 p.outputType = OutputType::web;
                 p.platform = BuildPlatform::other;
               }),
       {},
       {W("platform", "Output-Typ \"Web\" passt eher zu Web.")}},
      {"macos for ios",
       with<P>(flutter,
               [](P& p) {
                 p.outputType = OutputType::macos;
                 p.platform = BuildPlatform::ios;
               }),
       {},
       {W("platform", "Output-Typ \"macOS (.app)\" passt eher zu macOS.")}},
      {"flutter findings in order",
       with<P>(flutter,
               [](P& p) {
                 // With Android kept from the baseline and no plist set, four rules apply at once.
                 // Their findings must come as target, dart-define file, plist and platform,
                 // whatever the order of the assignments.
                 p.outputType = OutputType::ipa;
                 p.target = "a.dart";
                 p.dartDefineFromFile = "b.json";
               }),
       {},
       {E("target", "Datei nicht gefunden: a.dart"),
        E("dartDefineFromFile", "Datei nicht gefunden: b.json"), W("exportOptionsPlist", plistHint),
        W("platform", "Output-Typ \"IPA (.ipa)\" passt eher zu iOS.")}},
      {"flutter fields are ignored in custom mode",
       with<P>(custom,
               [](P& p) {
                 // In Flutter mode the missing target would be an error and an APK for iOS a
                 // warning. The command mode decides which set of rules runs, so values left over
                 // from a switch of mode stay silent.
                 p.target = "missing.dart";
                 p.platform = BuildPlatform::ios;
                 p.outputType = OutputType::apk;
               }),
       {},
       {}},
      // Custom rules
      {"custom without script or command",
       with<P>(custom,
               [](P& p) {
                 // A script path of blanks counts as none, so nothing is left to run. The globs
                 // are cleared too, but the hint about artifacts is not expected on top of this
                 // error.
                 p.customCommand.reset();
                 p.customScriptPath = "  ";
                 p.artifactGlobs.clear();
               }),
       {},
       {E("customCommand",
          "Im Modus \"Eigenes Script\" braucht es ein Script oder einen Script-Pfad.")}},
      {"missing script trimmed in the message",
       with<P>(custom,
               [](P& p) {
                 p.customCommand.reset();
                 // The message shows the trimmed path here, while the one for a target keeps the
                 // stored blank and so has two spaces after the colon. Expected texts must follow
                 // this difference.
                 p.customScriptPath = " scripts/missing.sh ";
               }),
       {},
       {E("customScriptPath", "Script nicht gefunden: scripts/missing.sh")}},
      {"existing script looked up trimmed",
       with<P>(custom,
               [](P& p) {
                 p.customCommand.reset();
                 // The leading blank is removed before the path is joined to the project folder.
                 // Without a command there is also no text to check for "set -e", hence no
                 // finding.
                 p.customScriptPath = " scripts/build.sh";
               }),
       {},
       {}},
      {"script only, no globs: the script file is not read",
       with<P>(custom,
               [](P& p) {
                 p.customCommand.reset();
                 // The script exists, but whether it prints an artifact line is unknown to the
                 // rules, which can ask for existence and not for content. The hint about globs
                 // therefore appears.
                 p.customScriptPath = "scripts/build.sh";
                 p.artifactGlobs.clear();
               }),
       {},
       {W("artifactGlobs", globsHint)}},
      {"command without set -e",
       with<P>(custom, [](P& p) { p.customCommand = "flutter build apk"; }),
       {},
       {W("customCommand", "Ohne \"set -euo pipefail\" maskieren Folgezeilen einen Fehler.")}},
      {"plain set -e is enough",
       with<P>(custom, [](P& p) { p.customCommand = "set -e\nflutter build apk"; }),
       {},
       {}},
      {"script path spares the command the set -e check",
       with<P>(custom,
               [](P& p) {
                 // The command lacks "set -e", but a script path is set as well and that check is
                 // skipped. The artifact marker in the command still counts, so the empty globs
                 // are accepted.
                 p.customCommand = "echo ANVILO_ARTIFACT=out/a.zip";
                 p.customScriptPath = "scripts/build.sh";
                 p.artifactGlobs.clear();
               }),
       {},
       {}},
      {"command without globs or artifact line",
       with<P>(custom, [](P& p) { p.artifactGlobs.clear(); }),
       {},
       {W("artifactGlobs", globsHint)}},
      {"command reporting its artifact needs no globs",
       with<P>(custom,
               [](P& p) {
                 // The marker stands inside an echo and quotes, not at the start of a line, and is
                 // still recognised. This makes the cleared globs acceptable.
                 p.customCommand =
                     "set -euo pipefail\nflutter build apk\necho \"ANVILO_ARTIFACT=build/app.apk\"";
                 p.artifactGlobs.clear();
               }),
       {},
       {}},
      {"custom findings in order",
       with<P>(custom,
               [](P& p) {
                 // Breaks both script rules with one word: no "set -e" and no artifact marker. The
                 // warning for the command comes before the one for the globs.
                 p.customCommand = "make";
                 p.artifactGlobs.clear();
               }),
       {},
       {W("customCommand", "Ohne \"set -euo pipefail\" maskieren Folgezeilen einen Fehler."),
        W("artifactGlobs", globsHint)}},
      {"missing script and no globs",
       with<P>(custom,
               [](P& p) {
                 p.customCommand.reset();
                 // Unlike the case with neither script nor command, a named but missing script
                 // does not suppress the hint about globs, so an error and a warning are expected
                 // together.
                 p.customScriptPath = "x.sh";
                 p.artifactGlobs.clear();
               }),
       {},
       {E("customScriptPath", "Script nicht gefunden: x.sh"), W("artifactGlobs", globsHint)}},
      // Maps, time limit, pre-steps
      {"blank dart-define key and key with =",
       with<P>(flutter,
               [](P& p) {
                 // Findings follow the stored order, one for each bad key: " " is blank, "A=B" has
                 // the sign, "" is blank. A container sorted by key would put both blank keys
                 // before "A=B" and fail the case, so the insertion order has to be kept.
                 p.dartDefines = {{"OK", "1"}, {" ", "x"}, {"A=B", "2"}, {"", "y"}};
               }),
       {},
       {E("dartDefines", "Ein Schlüssel ist leer."),
        E("dartDefines", "Der Schlüssel \"A=B\" darf kein \"=\" enthalten."),
        E("dartDefines", "Ein Schlüssel ist leer.")}},
      {"blank env key; = allowed in env",
       with<P>(flutter,
               [](P& p) {
                 // The same key "A=B" that is refused among the dart-defines passes here; for the
                 // environment the rules object to blank keys alone.
                 p.env = {{"A=B", "1"}, {"  ", "x"}};
               }),
       {},
       {E("env", "Ein Schlüssel ist leer.")}},
      {"time limit 0",
       with<P>(flutter, [](P& p) { p.timeoutMinutes = 0; }),
       {},
       {E("timeoutMinutes", "Muss größer als 0 sein.")}},
      {"negative time limit",
       with<P>(flutter, [](P& p) { p.timeoutMinutes = -3; }),
       {},
       {E("timeoutMinutes", "Muss größer als 0 sein.")}},
      {"time limit 1", with<P>(flutter, [](P& p) { p.timeoutMinutes = 1; }), {}, {}},
      {"pubGet and pubUpgrade",
       with<P>(flutter,
               [](P& p) {
                 // The upgrade comes first and the get last, with another step between them, so
                 // the warning about the redundant step depends on both being present and not on
                 // their position. It precedes the general hint about the upgrade.
                 p.preSteps = {PreStep::pubUpgrade, PreStep::clean, PreStep::pubGet};
               }),
       {},
       {W("preSteps",
          "pub upgrade macht pub get überflüssig – der zusätzliche Schritt kostet nur Zeit."),
        W("preSteps", upgradeHint)}},
      {"pubUpgrade alone",
       with<P>(flutter, [](P& p) { p.preSteps = {PreStep::pubUpgrade}; }),
       {},
       {W("preSteps", upgradeHint)}},
      {"pubGet alone",
       with<P>(flutter,
               [](P& p) {
                 p.preSteps = {PreStep::pubGet, PreStep::podInstall};
               }),
       {},
       {}},
      {"all groups in order",
       with<P>(flutter,
               [](P& p) {
                 // Fixes the order across the groups: id, name, the rules of the mode,
                 // dart-defines, env, time limit and pre-steps. A check moved within
                 // validatePreset shows up here even if the single cases still pass.
                 p.id = "";
                 p.name = "";
                 p.target = "nope.dart";
                 p.dartDefines = {{"", "1"}};
                 p.env = {{"", "1"}};
                 p.timeoutMinutes = 0;
                 p.preSteps = {PreStep::pubUpgrade};
               }),
       {},
       {E("id", "Die ID darf nicht leer sein."), E("name", "Der Name darf nicht leer sein."),
        E("target", "Datei nicht gefunden: nope.dart"), E("dartDefines", "Ein Schlüssel ist leer."),
        E("env", "Ein Schlüssel ist leer."), E("timeoutMinutes", "Muss größer als 0 sein."),
        W("preSteps", upgradeHint)}},
  };
}

TEST_P(EditorRulesTest, ValidatePreset) {
  for (const auto& c : presetCases()) {
    SCOPED_TRACE(c.name);
    // EXPECT instead of ASSERT lets the loop go on, so one run reports all failing rows. The
    // folder comes from the world of the current parameter.
    EXPECT_EQ(lines(rules().validatePreset(c.preset, world_.app(), c.siblings)), lines(c.expected));
  }
}

// A plain join would give "/fake/app//lib/main.dart". The disk tolerates the double slash, but the
// fake compares strings exactly and would report the file as missing, so it is the fake run that
// guards the join.
TEST_P(EditorRulesTest, ProjectFolderWithTrailingSlashJoinsCleanly) {
  BuildPreset preset = flutterPreset();
  preset.target = "lib/main.dart";
  EXPECT_EQ(lines(rules().validatePreset(preset, world_.app() + "/", {})), lines({}));
}

// ---------------------------------------------------------------- dry run ---

struct DryRunCase {
  const char* name;
  BuildPreset preset;
  // Passed as the project folder. Unlike in the preset table it varies by row, since the dry run
  // also judges the folder itself.
  std::string folder;
  std::vector<ConfigIssue> expected;
};

// The dry run takes no siblings, so duplicate ids play no part here. The table is built inside the
// test because its folders and messages contain the root, which is known after SetUp.
TEST_P(EditorRulesTest, DryRun) {
  using P = BuildPreset;
  const P flutter = flutterPreset();
  // The pre-step that makes an "ios" folder necessary. "app" has one and "empty" does not, so the
  // pair of folders separates the two outcomes.
  const P podInstall = with<P>(flutter, [](P& p) { p.preSteps = {PreStep::podInstall}; });
  // Not created in either world. With pod install chosen it leads to two errors, since a missing
  // project folder has no "ios" folder either.
  const std::string missing = world_.root + "/missing";
  const std::vector<DryRunCase> cases = {
      {"complete project", podInstall, world_.app(), {}},
      {"pod install without ios folder",
       podInstall,
       world_.empty(),
       {E("preSteps", "pod install ist gewählt, aber es gibt keinen ios/-Ordner.")}},
      {"no ios folder needed without pod install", flutter, world_.empty(), {}},
      {"missing project folder", flutter, missing, {E("path", "Projektordner fehlt: " + missing)}},
      {"preset findings first, then the folder checks",
       with<P>(podInstall, [](P& p) { p.name = ""; }),
       missing,
       {E("name", "Der Name darf nicht leer sein."), E("path", "Projektordner fehlt: " + missing),
        E("preSteps", "pod install ist gewählt, aber es gibt keinen ios/-Ordner.")}},
      {"a blank id is still reported",
       with<P>(flutter, [](P& p) { p.id = " "; }),
       world_.app(),
       {E("id", "Die ID darf nicht leer sein.")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lines(rules().dryRun(c.preset, c.folder)), lines(c.expected));
  }
}

// --------------------------------------------------------------- projects ---

Project makeProject(std::string id, std::string name, std::string path) {
  Project project;
  project.id = std::move(id);
  project.name = std::move(name);
  project.path = std::move(path);
  // One preset is included because a project without presets gets a warning, which would otherwise
  // turn up in nearly every row built on this.
  project.presets = {flutterPreset()};
  return project;
}

struct ProjectCase {
  const char* name;
  Project project;
  // The stored projects to compare with. The list may include an earlier copy of the project under
  // test, which is told apart by its id.
  std::vector<Project> all;
  // The id under which the project was stored before the edit; none stands for a new project. It
  // decides whether an id found in the list is the project's own: "app" passes with the previous
  // id "app" and is reported as taken without one.
  std::optional<std::string> previousId;
  std::vector<ConfigIssue> expected;
};

TEST_P(EditorRulesTest, ValidateProject) {
  using Pr = Project;
  const Pr app = makeProject("app", "App", world_.app());
  // Lives in a folder of its own. With the same folder as "app" and no branch set, the warning
  // about shared folders would be added to rows that test something else.
  const Pr other = makeProject("other", "Other", world_.root + "/other");
  const std::vector<Pr> all = {app, other};
  const std::string missing = world_.root + "/missing";
  const std::string noUrl = "Das sieht nicht nach einer URL aus.";
  const std::vector<ProjectCase> cases = {
      {"valid project with unchanged id", app, all, "app", {}},
      {"valid new project", with<Pr>(app, [](Pr& p) { p.id = "new"; }), {other}, std::nullopt, {}},
      {"blank id",
       with<Pr>(app, [](Pr& p) { p.id = "  "; }),
       {other},
       "app",
       {E("id", "Die ID darf nicht leer sein.")}},
      {"id changed to another project's id",
       with<Pr>(app, [](Pr& p) { p.id = "other"; }),
       {other},
       "app",
       {E("id", "Die ID \"other\" ist bereits vergeben.")}},
      {"new project with a taken id",
       app,
       all,
       std::nullopt,
       {E("id", "Die ID \"app\" ist bereits vergeben.")}},
      {"blank name",
       with<Pr>(app, [](Pr& p) { p.name = ""; }),
       all,
       "app",
       {E("name", "Der Name darf nicht leer sein.")}},
      {"blank folder",
       with<Pr>(app, [](Pr& p) { p.path = " "; }),
       all,
       "app",
       {E("path", "Es ist kein Projektordner gewählt.")}},
      {"missing folder",
       with<Pr>(app, [&](Pr& p) { p.path = missing; }),
       {},
       std::nullopt,
       {E("path", "Der Ordner existiert nicht: " + missing)}},
      {"folder without pubspec.yaml only warns",
       with<Pr>(app, [&](Pr& p) { p.path = world_.empty(); }),
       {},
       std::nullopt,
       {W("path", "Keine pubspec.yaml im Ordner – ist das wirklich ein Flutter-Projekt?")}},
      {"a file is no project folder",
       with<Pr>(app, [&](Pr& p) { p.path = world_.app() + "/pubspec.yaml"; }),
       {},
       std::nullopt,
       {E("path", "Der Ordner existiert nicht: " + world_.app() + "/pubspec.yaml")}},
      {"store addresses with scheme and host",
       with<Pr>(app,
                [](Pr& p) {
                  // Both addresses carry a scheme and a host, which is what the rule looks for.
                  // Nothing is fetched; the verdict rests on the text.
                  p.playConsoleUrl = "https://play.google.com/console/u/0/developers/1/app/2";
                  p.appStoreConnectUrl = "https://appstoreconnect.apple.com/apps/123";
                }),
       {},
       std::nullopt,
       {}},
      {"blank store addresses are not checked",
       with<Pr>(app,
                [](Pr& p) {
                  // Empty text and blanks both count as no address. A blank one is therefore
                  // accepted, while a real address with a leading blank is taken as it stands and
                  // draws the warning.
                  p.playConsoleUrl = "";
                  p.appStoreConnectUrl = "  ";
                }),
       {},
       std::nullopt,
       {}},
      {"store addresses without scheme or host",
       with<Pr>(app,
                [](Pr& p) {
                  // The two values fail for different reasons: the first has no scheme, the second
                  // has the scheme "mailto" but no host.
                  p.playConsoleUrl = "play.google.com/console";
                  p.appStoreConnectUrl = "mailto:dev@example.com";
                }),
       {},
       std::nullopt,
       {W("playConsoleUrl", noUrl), W("appStoreConnectUrl", noUrl)}},
      {"store address taken as stored",
       with<Pr>(app, [](Pr& p) { p.appStoreConnectUrl = " https://appstoreconnect.apple.com"; }),
       {},
       std::nullopt,
       {W("appStoreConnectUrl", noUrl)}},
      {"scheme without host",
       with<Pr>(app, [](Pr& p) { p.playConsoleUrl = "https://"; }),
       {},
       std::nullopt,
       {W("playConsoleUrl", noUrl)}},
      {"repeated preset ids, one finding per repetition",
       with<Pr>(app,
                [](Pr& p) {
                  BuildPreset a = flutterPreset();
                  BuildPreset b = with<BuildPreset>(a, [](BuildPreset& x) { x.id = "debug"; });
                  // The first "release" and the first "debug" are fine, and the third, fourth and
                  // fifth entries are repetitions. That gives release, debug, release: one finding
                  // per repetition in list order, not one per distinct id.
                  p.presets = {a, b, a, b, a};
                }),
       {},
       std::nullopt,
       {E("presets", "Die Preset-ID \"release\" kommt mehrfach vor."),
        E("presets", "Die Preset-ID \"debug\" kommt mehrfach vor."),
        E("presets", "Die Preset-ID \"release\" kommt mehrfach vor.")}},
      {"no presets",
       with<Pr>(app, [](Pr& p) { p.presets.clear(); }),
       {},
       std::nullopt,
       {W("presets", "Noch kein Preset angelegt.")}},
      {"all groups in order",
       with<Pr>(app,
                [](Pr& p) {
                  // Fails the groups together to fix their order: id, name, folder, the two
                  // addresses, presets. The blank folder gets its own error and is not also
                  // compared with the folders of other projects.
                  p.id = "other";
                  p.name = " ";
                  p.path = "";
                  p.playConsoleUrl = "nope";
                  p.appStoreConnectUrl = "nope";
                  p.presets.clear();
                }),
       all,
       "app",
       {E("id", "Die ID \"other\" ist bereits vergeben."),
        E("name", "Der Name darf nicht leer sein."),
        E("path", "Es ist kein Projektordner gewählt."), W("playConsoleUrl", noUrl),
        W("appStoreConnectUrl", noUrl), W("presets", "Noch kein Preset angelegt.")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string_view> previous;
    // The view points into the case, which outlives the call. An absent previous id stays absent,
    // so that it is not mistaken for an empty one.
    if (c.previousId) previous = *c.previousId;
    EXPECT_EQ(lines(rules().validateProject(c.project, c.all, previous)), lines(c.expected));
  }
}

// The parameter doubles as the suffix of the test name, giving names that end in "/fake" or
// "/disk". GoogleTest allows letters, digits and underscores there, so a new value must keep to
// them.
INSTANTIATE_TEST_SUITE_P(Answers, EditorRulesTest, ::testing::Values("fake", "disk"),
                         [](const auto& info) { return info.param; });

// ---------------------------------------------------------- shared folder ---

Project inFolder(std::string id, std::string name, std::string path,
                 std::optional<std::string> branch) {
  Project project = makeProject(std::move(id), std::move(name), std::move(path));
  // No value and a text of blanks both stand for "no fixed branch" in the cases below, so the
  // branch is passed on unchanged for the rules to interpret.
  project.gitBranch = std::move(branch);
  return project;
}

// Expects the names already joined by a comma and a blank, as in "Beta, Alpha", because this
// message lists the other projects in one sentence.
std::string sharedNoBranch(const std::string& names) {
  return "Derselbe Ordner wird schon von „" + names +
         "\" genutzt. Ohne festgelegten Branch baut dieses Projekt das, was zuletzt ausgecheckt "
         "war.";
}

// The branch is the trimmed one: a project storing " main " is expected to be told about "main".
std::string sharedSameBranch(const std::string& name, const std::string& branch) {
  return "„" + name + "\" nutzt denselben Ordner **und** denselben Branch „" + branch +
         "\". Dann sind es zwei Namen für dieselbe Sache.";
}

// Names a single project, the first in list order that has no branch, even if several others lack
// one.
std::string sharedOtherWithoutBranch(const std::string& name) {
  return "„" + name +
         "\" nutzt denselben Ordner ohne festgelegten Branch. Dort sollte ebenfalls einer stehen, "
         "sonst wechselt es diesem Projekt den Branch weg.";
}

struct SharedCase {
  const char* name;
  Project project;
  std::vector<Project> all;
  // Holds findings for "gitBranch" alone, since the test filters the result before comparing. It
  // has one entry at most, as the rules pick the most important remark.
  std::vector<ConfigIssue> expected;
};

// Needs no disk, because folders are compared as text. A project without a branch is told the
// names of the others in its folder. With a branch, another project on the same branch comes
// first, then one without a branch, and different branches give no finding.
TEST(EditorRulesSharedFolder, OneFindingAtMost) {
  FakeEditorRules rules("/fake");
  const Project a = inFolder("a", "Alpha", "/work/app", std::nullopt);
  // Same folder as Alpha despite the capitals and the trailing slash. Folders are compared after
  // trimming and tidying: " /work//lib/../app " loses its blanks, the double slash collapses,
  // "lib/.." cancels out, and "/work/app" remains.
  const Project b = inFolder("b", "Beta", "/Work/App/", "main");
  const Project elsewhere = inFolder("x", "Elsewhere", "/work/other", std::nullopt);
  // The order inside a row's project list matters. For Gamma on "main" among Alpha without a
  // branch, Delta on "main" and Beta on "main", the same branch outranks Alpha, and Delta is named
  // because it precedes Beta. A leading ".." has nothing to cancel, so "../app" and "app" stay
  // different folders.
  const std::vector<SharedCase> cases = {
      {"A without branch sees B", a, {a, b, elsewhere}, {W("gitBranch", sharedNoBranch("Beta"))}},
      {"B with branch sees A without one",
       b,
       {a, b, elsewhere},
       {W("gitBranch", sharedOtherWithoutBranch("Alpha"))}},
      {"several others named in list order",
       inFolder("n", "New", "/work/./app", "  "),
       {b, elsewhere, a},
       {W("gitBranch", sharedNoBranch("Beta, Alpha"))}},
      {"same trimmed branch",
       inFolder("c", "Gamma", " /work//lib/../app ", " main "),
       {a, b},
       {W("gitBranch", sharedSameBranch("Beta", "main"))}},
      {"same branch wins over a later or earlier one without",
       inFolder("c", "Gamma", "/work/app", "main"),
       {a, inFolder("d", "Delta", "/work/app", "main"), b},
       {W("gitBranch", sharedSameBranch("Delta", "main"))}},
      {"first of several without branch",
       inFolder("c", "Gamma", "/work/app", "dev"),
       {b, inFolder("d", "Delta", "/WORK/APP", " "), a},
       {W("gitBranch", sharedOtherWithoutBranch("Delta"))}},
      {"every project on its own branch", inFolder("c", "Gamma", "/work/app", "dev"), {b}, {}},
      {"its own stored copy is no other project",
       a,
       {inFolder("a", "Alpha (alt)", "/work/app", std::nullopt), elsewhere},
       {}},
      {"different folders", elsewhere, {a, b}, {}},
      {"a deeper folder is another folder",
       inFolder("c", "Gamma", "/work/app/sub", std::nullopt),
       {a},
       {}},
      {"relative .. is kept",
       inFolder("c", "Gamma", "../app", std::nullopt),
       {inFolder("d", "Delta", "app", std::nullopt)},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Passing the project's own id as the previous one keeps the id check quiet and treats the row
    // as an edit of a stored project.
    EXPECT_EQ(lines(onlyField(rules.validateProject(c.project, c.all, c.project.id), "gitBranch")),
              lines(c.expected));
  }
}

// Two blank folders would be equal after trimming, yet they are not a shared place. The result is
// compared unfiltered, so the missing-folder error must be the sole finding.
TEST(EditorRulesSharedFolder, BlankFolderSharesNothing) {
  FakeEditorRules rules("/fake");
  const Project blank = inFolder("a", "Alpha", " ", std::nullopt);
  const Project other = inFolder("b", "Beta", "", std::nullopt);
  EXPECT_EQ(lines(rules.validateProject(blank, {blank, other}, "a")),
            lines({E("path", "Es ist kein Projektordner gewählt.")}));
}

// ------------------------------------------------------------- disk answers ---

TEST(EditorValidation, AnswersFromTheDisk) {
  test::TempDir temp;
  temp.write("file.txt", "x");
  fs::create_directories(temp / "folder");
  // The first argument is the link's target and the second the link. The answers follow links, so
  // a link to a file counts as a file and one to a folder as a folder.
  fs::create_symlink(temp / "file.txt", temp / "file-link");
  fs::create_directory_symlink(temp / "folder", temp / "folder-link");
  // The target is not created, so the link itself exists but leads nowhere. Both questions must
  // then be answered with no.
  fs::create_symlink(temp / "gone", temp / "dangling");

  const EditorValidation rules;
  struct Case {
    const char* name;
    // The two expected answers. At most one of them is true for a path, and both are false for
    // something that does not exist.
    bool file;
    bool folder;
  };
  // The last row goes through a regular file as if it were a folder. The system reports that as an
  // error rather than as a missing entry, and it must come back as false instead of an exception.
  const std::vector<Case> cases = {
      {"file.txt", true, false},        {"folder", false, true},    {"file-link", true, false},
      {"folder-link", false, true},     {"dangling", false, false}, {"missing", false, false},
      {"file.txt/below", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (temp / c.name).string();
    EXPECT_EQ(rules.fileExists(path), c.file);
    EXPECT_EQ(rules.directoryExists(path), c.folder);
  }
  // An empty path must not be taken for the current folder, which exists and would make a blank
  // field look valid.
  EXPECT_FALSE(rules.fileExists(""));
  EXPECT_FALSE(rules.directoryExists(""));
}

TEST(EditorValidation, ExpandsTheHomeFolder) {
  test::TempDir home;
  home.write("apps/demo/pubspec.yaml", "name: demo\n");
  // The home folder is handed to the constructor, so the result does not depend on the account
  // that runs the tests.
  const EditorValidation rules(home.path().string());

  // The bare "~" has no slash after it and is a case of its own beside "~/...".
  EXPECT_TRUE(rules.directoryExists("~"));
  EXPECT_TRUE(rules.directoryExists("~/apps/demo"));
  EXPECT_TRUE(rules.fileExists("~/apps/demo/pubspec.yaml"));
  EXPECT_FALSE(rules.fileExists("~/apps/demo/missing.yaml"));

  // A project kept as "~/…" is found in the home folder, with its files.
  Project project = makeProject("demo", "Demo", "~/apps/demo");
  // Passes if the folder and the pubspec below it are both found: the file name is appended to the
  // unexpanded "~/apps/demo" or to its expansion, and either way the lookup must reach the home
  // folder.
  EXPECT_EQ(lines(rules.validateProject(project, {}, std::nullopt)), lines({}));
  EXPECT_EQ(lines(rules.dryRun(flutterPreset(), "~/apps/demo")), lines({}));
  // The message keeps the "~" as the user entered it; the expansion serves the lookup and does not
  // show in the text.
  EXPECT_EQ(lines(rules.dryRun(flutterPreset(), "~/apps/none")),
            lines({E("path", "Projektordner fehlt: ~/apps/none")}));
}

}  // namespace
}  // namespace anvilo
