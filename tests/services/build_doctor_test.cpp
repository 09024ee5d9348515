/*
 * Checks how BuildDoctor turns the text of a build log into diagnoses. diagnose() tests the log
 * line by line against the patterns of a fixed catalogue, drops entries whose exclude pattern
 * occurs, and fills placeholders in the suggested commands from the project. collectLog() supplies
 * that text from a run's error summary and the end of its log file, and the last test chains the
 * two. Expectations come from literal tables and, for random logs, from a slow reference search
 * written here that has to give the same answers.
 */
#include "services/build_doctor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/regex.h"
#include "core/strings.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// One const instance serves all the tests, so diagnose() and collectLog() must be callable without
// changing it.
const BuildDoctor doctor;

// Keeps the order of the diagnoses, because the tests compare order as well as content.
std::vector<std::string> idsOf(const std::vector<Diagnosis>& diagnoses) {
  std::vector<std::string> ids;
  for (const Diagnosis& diagnosis : diagnoses) ids.push_back(diagnosis.failure.id);
  return ids;
}

// The result refers into the list that catalogue() hands out, so that list has to outlive the
// call. An unknown id throws, which makes a mistyped id fail the test at once.
const KnownFailure& entry(std::string_view id) {
  for (const KnownFailure& failure : BuildDoctor::catalogue()) {
    if (failure.id == id) return failure;
  }
  throw std::out_of_range(std::string(id));
}

// Every command of every option of the diagnosis, in order.
std::vector<std::string> commandsOf(const Diagnosis& diagnosis) {
  std::vector<std::string> commands;
  for (const FixOption& option : diagnosis.options) {
    for (const CommandStep& step : option.commands) commands.push_back(step.command);
  }
  return commands;
}

// ---- the catalogue ---------------------------------------------------------

TEST(BuildDoctorCatalogue, HoldsTheSixteenFailuresInOrder) {
  std::vector<std::string> ids;
  for (const KnownFailure& failure : BuildDoctor::catalogue()) ids.push_back(failure.id);
  // The order is part of the contract: diagnoses are reported in catalogue order, so moving an
  // entry changes what diagnose() returns.
  EXPECT_EQ(ids,
            (std::vector<std::string>{
                "cocoapods_broken", "cocoapods_missing", "pods_out_of_sync", "pod_repo_outdated",
                "fvm_sdk_missing", "fvm_missing", "gradle_daemon", "jdk_incompatible",
                "gradle_too_old_for_agp", "no_space", "xcode_signing", "keystore_missing",
                "version_solving", "version_code_used", "asc_auth", "fvm_legacy_config"}));
}

TEST(BuildDoctorCatalogue, FirstEntryTravelsAsWritten) {
  const KnownFailure& broken = BuildDoctor::catalogue().front();
  // Compares the whole text, so key order and unescaped umlauts count too. needsTerminal is
  // written only where it is true: the first option lacks the key, the second has it.
  EXPECT_EQ(
      broken.toJson().dump(),
      R"({"id":"cocoapods_broken","title":"CocoaPods ist installiert, aber nicht lauffähig",)"
      R"("cause":"CocoaPods wurde mit einer anderen Ruby-Version installiert als der, die es gerade aufruft. )"
      R"(Typisch nach einem macOS-Update oder nachdem Homebrew Ruby aktualisiert hat. Flutter überspringt )"
      R"(dann `pod install` und bricht beim Archivieren ab.",)"
      R"("patterns":["CocoaPods is installed but broken","CocoaPods not installed or not in valid state",)"
      R"("You appear to have CocoaPods installed but it is not working"],)"
      R"("options":[{"label":"Über Homebrew neu installieren","explanation":"Homebrew bringt sein eigenes )"
      R"(Ruby mit – damit passen Installation und Aufruf wieder zusammen. Kein Administrator-Passwort nötig.",)"
      R"("commands":[{"label":"CocoaPods installieren","command":"brew install cocoapods"},)"
      R"({"label":"Version prüfen","command":"pod --version"}]},)"
      R"({"label":"Als Gem neu installieren","explanation":"Der klassische Weg. Braucht das )"
      R"(Administrator-Passwort und deshalb ein echtes Terminal – die App kann das nicht abfragen.",)"
      R"("commands":[{"label":"CocoaPods als Gem","command":"sudo gem install cocoapods"}],)"
      R"("needsTerminal":true}],"action":"none","retryHint":true,)"
      R"("docUrl":"https://guides.cocoapods.org/using/getting-started.html#installation"})");
}

TEST(BuildDoctorCatalogue, FollowUpsAndRetryHints) {
  struct Expected {
    FixAction action;
    bool retryHint;
    bool hasDocUrl;
    size_t options;
  };
  // Rows are matched to the catalogue by index, so a new entry needs its row at the same position
  // or the rows after it are compared with the wrong entries.
  const std::vector<Expected> expected = {
      {FixAction::none, true, true, 2},              // cocoapods_broken
      {FixAction::none, true, false, 1},             // cocoapods_missing
      {FixAction::none, true, false, 2},             // pods_out_of_sync
      {FixAction::none, true, false, 1},             // pod_repo_outdated
      {FixAction::none, true, false, 1},             // fvm_sdk_missing
      {FixAction::none, true, false, 1},             // fvm_missing
      {FixAction::none, true, false, 1},             // gradle_daemon
      {FixAction::toolchainCheck, true, true, 0},    // jdk_incompatible
      {FixAction::toolchainCheck, true, true, 0},    // gradle_too_old_for_agp
      {FixAction::cleanDialog, true, false, 0},      // no_space
      {FixAction::none, true, false, 1},             // xcode_signing
      {FixAction::none, false, false, 0},            // keystore_missing
      {FixAction::none, true, false, 1},             // version_solving
      {FixAction::none, false, false, 0},            // version_code_used
      {FixAction::uploadSetup, false, false, 0},     // asc_auth
      {FixAction::toolchainCheck, false, false, 0},  // fvm_legacy_config
  };
  const std::vector<KnownFailure>& catalogue = BuildDoctor::catalogue();
  // Has to stop the test on a mismatch, because the loop uses the catalogue's index to read
  // expected.
  ASSERT_EQ(catalogue.size(), expected.size());
  for (size_t i = 0; i < catalogue.size(); ++i) {
    SCOPED_TRACE(catalogue[i].id);
    EXPECT_EQ(catalogue[i].action, expected[i].action);
    EXPECT_EQ(catalogue[i].retryHint, expected[i].retryHint);
    EXPECT_EQ(catalogue[i].docUrl.has_value(), expected[i].hasDocUrl);
    EXPECT_EQ(catalogue[i].options.size(), expected[i].options);
    // Only the administrator route of the CocoaPods repair needs a terminal.
    for (const FixOption& option : catalogue[i].options) {
      // Comparing the two booleans checks both directions: the option with this label must need a
      // terminal, and an option with another label must not.
      EXPECT_EQ(option.needsTerminal, option.label == "Als Gem neu installieren") << option.label;
      EXPECT_FALSE(option.commands.empty()) << option.label;
    }
  }
}

TEST(BuildDoctorCatalogue, EveryPatternCompiles) {
  for (const KnownFailure& failure : BuildDoctor::catalogue()) {
    // Exclude patterns are compiled too. A broken one would not show in the recognition tests as a
    // missing hit, since its job is to suppress one.
    for (const auto* list : {&failure.patterns, &failure.excludePatterns}) {
      for (const std::string& pattern : *list) {
        EXPECT_TRUE(Regex::tryCompile(pattern, {.caseInsensitive = true})) << pattern;
      }
    }
  }
}

// ---- recognising each failure ----------------------------------------------

struct LineCase {
  // Written without blanks at either end, because the test compares it directly with the trimmed
  // matchedLine.
  const char* line;
  std::vector<std::string> ids;  // every diagnosis, in order
};

// Real tool output, at least one line per pattern of the catalogue.
const LineCase kLineCases[] = {
    {"Warning: CocoaPods is installed but broken. Skipping pod install.", {"cocoapods_broken"}},
    {"You appear to have CocoaPods installed but it is not working.", {"cocoapods_broken"}},
    {"Warning: CocoaPods not installed. Skipping pod install.", {"cocoapods_missing"}},
    {"/bin/sh: pod: command not found", {"cocoapods_missing"}},
    {"zsh:1: command not found: pod", {"cocoapods_missing"}},
    {"error: The sandbox is not in sync with the Podfile.lock. Run 'pod install' or update your "
     "CocoaPods installation.",
     {"pods_out_of_sync"}},
    {"Error running pod install: please run 'pod install' in the ios folder", {"pods_out_of_sync"}},
    {"[!] CocoaPods could not find compatible versions for pod \"Firebase/CoreOnly\":",
     {"pod_repo_outdated"}},
    {"You have either: * out-of-date source repos which you can update with `pod repo update` or "
     "with `pod install --repo-update`.",
     {"pod_repo_outdated"}},
    {"Flutter SDK: SDK Version : 3.24.0 is not installed.", {"fvm_sdk_missing"}},
    {"SDK Version:3.19.6is not installed", {"fvm_sdk_missing"}},
    {"Flutter SDK: SDK Version 3.22.1 (stable) is not installed", {"fvm_sdk_missing"}},
    {"/bin/bash: fvm: command not found", {"fvm_missing"}},
    {"zsh:1: command not found: fvm", {"fvm_missing"}},
    {"Gradle build daemon disappeared unexpectedly (it may have been killed or may have crashed)",
     {"gradle_daemon"}},
    {"Could not connect to the Gradle daemon.", {"gradle_daemon"}},
    {"Unable to start the daemon process.", {"gradle_daemon"}},
    {"BUG! exception in phase 'semantic analysis' in source unit '_BuildScript_' Unsupported "
     "class file major version 65",
     {"jdk_incompatible"}},
    {"Your build is currently configured to use incompatible Java 21.0.1 and Gradle 7.6.3.",
     {"jdk_incompatible"}},
    {"> Android Gradle plugin requires Java 17 to run. You are currently using Java 11.",
     {"jdk_incompatible"}},
    {"> Minimum supported Gradle version is 8.7. Current version is 8.3.",
     {"gradle_too_old_for_agp"}},
    {"java.io.IOException: No space left on device", {"no_space"}},
    {"There is not enough space on the disk.", {"no_space"}},
    {"error: Signing for \"Runner\" requires a development team. Select a development team in the "
     "Signing & Capabilities editor. (in target 'Runner' from project 'Runner')",
     {"xcode_signing"}},
    {"error: No profiles for 'com.example.app' were found: Xcode couldn't find any iOS App "
     "Development provisioning profiles matching 'com.example.app'.",
     {"xcode_signing"}},
    {"Code Signing Error: No signing certificate \"iOS Distribution\" found", {"xcode_signing"}},
    {"error: No signing certificate \"Apple Development\" found: No \"Apple Development\" signing "
     "certificate matching team ID \"ABCDE12345\" with a private key was found.",
     {"xcode_signing"}},
    {"> Keystore file '/Users/dev/upload-keystore.jks' not found for signing config 'release'.",
     {"keystore_missing"}},
    {"java.io.FileNotFoundException: /Users/dev/keys/keystore.jks (No such file or directory)",
     {"keystore_missing"}},
    {"version solving failed.", {"version_solving"}},
    {"Because app depends on firebase_core ^3.0.0 which depends on "
     "firebase_core_platform_interface "
     "^5.0.0, firebase_core_platform_interface ^5.0.0 is required.",
     {"version_solving"}},
    {"Google Api Error: Invalid request - Version code 42 has already been used.",
     {"version_code_used"}},
    {"The bundle version must be higher than the previously uploaded version: The bundle version "
     "'17' has already been used.",
     {"version_code_used"}},
    {"ERROR ITMS-90189: ENTITY_ERROR.ATTRIBUTE.INVALID.DUPLICATE", {"version_code_used"}},
    {"[!] Could not find the API key file at path: /Users/dev/keys/api_key.json", {"asc_auth"}},
    {"Unable to authenticate with App Store Connect", {"asc_auth"}},
    {"Google Api Error: forbidden: The provided entity is not authorized", {"asc_auth"}},
    {"Authentication credentials are missing or invalid. - Provide a properly configured and "
     "signed "
     "bearer token",
     {"asc_auth"}},
    {"Found fvm_config.json with SDK version different than .fvmrc", {"fvm_legacy_config"}},
};

TEST(BuildDoctorDiagnose, RecognisesEachFailureFromItsLogLine) {
  for (const LineCase& c : kLineCases) {
    SCOPED_TRACE(c.line);
    // The line under test gets two blanks on each side and a neighbour above and below that
    // matches nothing. The test thereby also shows that the hit is found in the middle of a log
    // and is trimmed.
    std::string log = std::string("Running Gradle task 'assembleRelease'...\n  ") + c.line +
                      "  \nFAILURE: Build failed with an exception.\n";
    std::vector<Diagnosis> diagnoses = doctor.diagnose(log);
    // The full list is compared, so a line that starts to trigger a second entry fails here, even
    // if the expected one is still found.
    EXPECT_EQ(idsOf(diagnoses), c.ids);
    for (const Diagnosis& diagnosis : diagnoses) {
      EXPECT_EQ(diagnosis.matchedLine, c.line);  // trimmed
      // The failure inside the diagnosis equals the catalogue entry in full, with its placeholders
      // still unfilled.
      EXPECT_EQ(diagnosis.failure, entry(diagnosis.failure.id));
    }
  }
}

// Guards the table above: a catalogue entry added without a sample line fails here. The check
// works per entry, so it does not notice a single pattern that has no line.
TEST(BuildDoctorDiagnose, EveryEntryHasALineCase) {
  std::set<std::string> covered;
  for (const LineCase& c : kLineCases) covered.insert(c.ids.begin(), c.ids.end());
  for (const KnownFailure& failure : BuildDoctor::catalogue()) {
    EXPECT_TRUE(covered.count(failure.id)) << failure.id;
  }
}

TEST(BuildDoctorDiagnose, DiagnosisCarriesTheCatalogueEntryUnchanged) {
  // No project is passed, so the placeholder for the pod folder falls back to ios in the commands
  // checked at the end.
  std::vector<Diagnosis> diagnoses = doctor.diagnose("error: run 'pod install' first");
  ASSERT_EQ(diagnoses.size(), 1u);
  const KnownFailure& catalogued = entry("pods_out_of_sync");
  EXPECT_EQ(diagnoses[0].failure, catalogued);
  // The entry keeps its placeholders; only the diagnosis' own options are filled in.
  EXPECT_EQ(catalogued.options[0].commands[0].command, "cd {{podDir}} && pod install");
  // The sizes are asserted first, here and for the commands below, since the loops index both
  // lists in parallel.
  ASSERT_EQ(diagnoses[0].options.size(), catalogued.options.size());
  for (size_t i = 0; i < catalogued.options.size(); ++i) {
    EXPECT_EQ(diagnoses[0].options[i].label, catalogued.options[i].label);
    EXPECT_EQ(diagnoses[0].options[i].explanation, catalogued.options[i].explanation);
    EXPECT_EQ(diagnoses[0].options[i].needsTerminal, catalogued.options[i].needsTerminal);
    ASSERT_EQ(diagnoses[0].options[i].commands.size(), catalogued.options[i].commands.size());
    for (size_t j = 0; j < catalogued.options[i].commands.size(); ++j) {
      // Only the labels are compared. The command texts differ on purpose, as the diagnosis holds
      // the filled-in form.
      EXPECT_EQ(diagnoses[0].options[i].commands[j].label, catalogued.options[i].commands[j].label);
    }
  }
  // The commands of both options in one list. In the rm command the folder appears twice, so each
  // occurrence of a placeholder must be replaced, not just the first.
  EXPECT_EQ(commandsOf(diagnoses[0]),
            (std::vector<std::string>{"cd ios && pod install", "rm -rf ios/Pods ios/Podfile.lock",
                                      "cd ios && pod install"}));
}

// ---- exclusion, order and the first match ----------------------------------

TEST(BuildDoctorDiagnose, NotInValidStateIsBothBrokenAndMissing) {
  std::vector<Diagnosis> diagnoses = doctor.diagnose(
      "Warning: CocoaPods not installed or not in valid state. Skipping pod install.");
  // This single line satisfies a pattern of each entry, and its wording does not trigger the
  // exclusion that normally hides cocoapods_missing behind cocoapods_broken.
  EXPECT_EQ(idsOf(diagnoses), (std::vector<std::string>{"cocoapods_broken", "cocoapods_missing"}));
}

TEST(BuildDoctorDiagnose, ExcludePatternOnAnyLineRulesTheEntryOut) {
  // The missing pod command would count on its own, but the broken installation
  // further down explains it.
  std::string log =
      "/bin/sh: pod: command not found\n"
      "Compiling...\n"
      "Warning: CocoaPods is installed but broken. Skipping pod install.\n";
  // The line that would report cocoapods_missing comes first and the excluding line comes last. An
  // entry can therefore be reported only once the whole log has been checked for its exclude
  // patterns.
  EXPECT_EQ(idsOf(doctor.diagnose(log)), (std::vector<std::string>{"cocoapods_broken"}));
  // Without the exclusion both are there.
  EXPECT_EQ(idsOf(doctor.diagnose("/bin/sh: pod: command not found\nCocoaPods not installed")),
            (std::vector<std::string>{"cocoapods_missing"}));
}

TEST(BuildDoctorDiagnose, ExcludePatternIsCaseInsensitiveToo) {
  // If the exclude pattern were matched with case, the second line would not count as an exclusion
  // and cocoapods_missing would be reported as well.
  EXPECT_EQ(idsOf(doctor.diagnose("pod: command not found\ncocoapods IS INSTALLED but broken")),
            (std::vector<std::string>{"cocoapods_broken"}));
}

TEST(BuildDoctorDiagnose, MatchingIsCaseInsensitive) {
  std::vector<Diagnosis> diagnoses = doctor.diagnose("ERROR: NO SPACE LEFT ON DEVICE");
  EXPECT_EQ(idsOf(diagnoses), (std::vector<std::string>{"no_space"}));
  ASSERT_EQ(diagnoses.size(), 1u);
  // Case is ignored only for the comparison; the reported line keeps its original spelling.
  EXPECT_EQ(diagnoses[0].matchedLine, "ERROR: NO SPACE LEFT ON DEVICE");
}

TEST(BuildDoctorDiagnose, SeveralFailuresComeInCatalogueOrder) {
  std::string log =
      "Resolving dependencies...\n"
      "version solving failed.\n"
      "Writing build output...\n"
      "FileSystemException: No space left on device\n";
  // In the log the version_solving line comes first, but no_space stands earlier in the catalogue
  // and so leads the result.
  EXPECT_EQ(idsOf(doctor.diagnose(log)), (std::vector<std::string>{"no_space", "version_solving"}));
}

TEST(BuildDoctorDiagnose, TheFirstMatchingLineInLogOrderWins) {
  // The second pattern matches an earlier line than the first pattern does.
  std::string log =
      "Because app depends on a any which depends on b ^2.0.0, app is forbidden.\n"
      "\tversion solving failed.\t\n";
  std::vector<Diagnosis> diagnoses = doctor.diagnose(log);
  // Both lines match the same entry, yet it is reported once. The position in the log decides
  // which line is shown, not the position of the pattern in the entry.
  ASSERT_EQ(diagnoses.size(), 1u);
  EXPECT_EQ(diagnoses[0].matchedLine,
            "Because app depends on a any which depends on b ^2.0.0, app is forbidden.");

  // The first line is no hit and the other two are. The one marked (1) wins and loses its three
  // leading and two trailing blanks.
  diagnoses = doctor.diagnose("x\n   version solving failed (1)  \nversion solving failed (2)");
  ASSERT_EQ(diagnoses.size(), 1u);
  EXPECT_EQ(diagnoses[0].matchedLine, "version solving failed (1)");
}

TEST(BuildDoctorDiagnose, PatternsDoNotReachAcrossLines) {
  // "\s" would match the line break if the log were searched as one text.
  EXPECT_TRUE(doctor.diagnose("Flutter SDK: SDK Version\n: 3.24.0 is not installed").empty());
  // The same with a carriage return and line feed in the gap, where a blank-matching pattern could
  // also slip across.
  EXPECT_TRUE(doctor.diagnose("SDK Version :\r\n3.24.0 is not installed").empty());
  EXPECT_TRUE(doctor.diagnose("No space left\non device").empty());
  EXPECT_TRUE(doctor.diagnose("Because a depends on b\nwhich depends on c").empty());

  // A near miss over a line break does not hide a real hit further down.
  std::vector<Diagnosis> diagnoses = doctor.diagnose(
      "SDK Version\n: 1.0.0 is not installed\nfvm: SDK Version : 3.24.0 is not installed");
  // The first two lines would form a hit if they were joined. A search that finds this false hit
  // and gives up, or reports it, would miss the third line, which matches on its own.
  ASSERT_EQ(idsOf(diagnoses), (std::vector<std::string>{"fvm_sdk_missing"}));
  EXPECT_EQ(diagnoses[0].matchedLine, "fvm: SDK Version : 3.24.0 is not installed");
}

TEST(BuildDoctorDiagnose, SplitsAtLineFeedsCarriageReturnsAndBoth) {
  // Tools that redraw a progress display end their lines with a lone carriage return. If that did
  // not count as a line end, the first log would be reported as one long line with both progress
  // texts in it.
  for (const char* log :
       {"progress 10%\rNo space left on device\rprogress 20%", "a\r\nNo space left on device\r\nb",
        "a\nNo space left on device\nb", "No space left on device"}) {
    SCOPED_TRACE(log);
    std::vector<Diagnosis> diagnoses = doctor.diagnose(log);
    ASSERT_EQ(diagnoses.size(), 1u);
    EXPECT_EQ(diagnoses[0].matchedLine, "No space left on device");
  }
}

TEST(BuildDoctorDiagnose, BlankOrUnknownLogsGiveNothing) {
  // Covers the empty log, blanks only, line ends only and ordinary text without a failure. Each
  // gives an empty list rather than an error.
  for (const char* log : {"", "   ", "\n\r\n\t", "BUILD SUCCESSFUL in 42s\nAll good."}) {
    EXPECT_TRUE(doctor.diagnose(log).empty()) << log;
  }
}

TEST(BuildDoctorDiagnose, MalformedUtf8IsNoObstacle) {
  // FF and FE never occur in UTF-8, C3 lacks its second byte, and E2 82 is a three-byte character
  // cut off at the end of the log. The bad bytes around the hit must neither throw nor make the
  // search skip the line.
  std::string log = "\xFF\xFE garbage \xC3\nNo space left on device \xE2\x82";
  EXPECT_EQ(idsOf(doctor.diagnose(log)), (std::vector<std::string>{"no_space"}));
}

// A quick search that lowers only ASCII letters would pass over these lines, as the signs are the
// byte sequences E2 84 AA and C5 BF. The first literal is split in two because the e after AA
// would otherwise be read as another hex digit.
TEST(BuildDoctorDiagnose, CaselessMatchingKnowsUnicodeFoldsOfAsciiLetters) {
  // The Kelvin sign folds to "k", the long s to "s".
  EXPECT_EQ(idsOf(doctor.diagnose("> \xE2\x84\xAA"
                                  "eystore file 'a.jks' not found")),
            (std::vector<std::string>{"keystore_missing"}));
  EXPECT_EQ(idsOf(doctor.diagnose("No \xC5\xBFpace left on device")),
            (std::vector<std::string>{"no_space"}));
}

// The plain reading of the rules, line by line and pattern by pattern, to hold
// the fast search against.
std::vector<std::pair<std::string, std::string>> referenceDiagnose(std::string_view log) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // Runs one step past the end so that the last line is added even without a line end. A carriage
  // return followed by a line feed yields an extra empty line: "a\r\nb" becomes "a", "" and "b".
  // The views point into log and are used only within this call.
  for (size_t i = 0; i <= log.size(); ++i) {
    if (i == log.size() || log[i] == '\n' || log[i] == '\r') {
      lines.push_back(log.substr(start, i - start));
      start = i + 1;
    }
  }
  auto anyMatches = [](const std::vector<std::string>& patterns, std::string_view line) {
    // Kept across calls, because compiling the patterns anew for each of the 300 random logs would
    // be slow. The pattern text is enough as a key, since all are compiled with the same option.
    static std::map<std::string, Regex> compiled;
    for (const std::string& pattern : patterns) {
      auto it = compiled.find(pattern);
      if (it == compiled.end()) {
        it = compiled.emplace(pattern, Regex(pattern, {.caseInsensitive = true})).first;
      }
      if (it->second.search(line)) return true;
    }
    return false;
  };
  std::vector<std::pair<std::string, std::string>> found;
  // Going through the catalogue on the outside gives the result its catalogue order, whatever the
  // order of the lines.
  for (const KnownFailure& failure : BuildDoctor::catalogue()) {
    bool excluded = false;
    // The exclusion is settled over all lines before any hit is looked for, because the excluding
    // line may come after the hit. Once excluded is true, the remaining lines are no longer
    // searched.
    for (std::string_view line : lines)
      excluded = excluded || anyMatches(failure.excludePatterns, line);
    if (excluded) continue;
    // Lines outside, patterns inside: the earliest line that matches any pattern wins. With the
    // loops swapped, the earliest pattern would win instead.
    for (std::string_view line : lines) {
      if (anyMatches(failure.patterns, line)) {
        found.emplace_back(failure.id, std::string(trim(line)));
        // One hit per entry is enough; later matching lines are ignored.
        break;
      }
    }
  }
  return found;
}

TEST(BuildDoctorDiagnose, AgreesWithTheLineByLineReading) {
  // The sample lines supply the hits. The lines added below supply near misses that share words
  // with a pattern, odd bytes and blank lines, where a fast search is most likely to differ from
  // the plain one.
  std::vector<std::string> pool;
  for (const LineCase& c : kLineCases) pool.push_back(c.line);
  for (const char* line : {
           "Running Gradle task 'assembleRelease'...",
           "Keystore file /Users/dev/upload.jks loaded",  // literals without a match
           "SDK Version : 3.24.0 is installed",
           "Because app depends on foo ^1.0.0, version solving succeeded.",
           "No signing certificate required",
           "CocoaPods installed but broken",
           "SDK Version",  // the rest of a hit on the next line
           ": 3.24.0 is not installed",
           "> \xE2\x84\xAA"
           "eystore file 'a.jks' not found",
           "No \xC5\xBFpace left on device",
           "\xFF\xFE garbage \xC3 version solving failed",
           "   ",
           "",
       }) {
    pool.push_back(line);
  }
  // The last separator puts an empty line between two others. The remainder of 4 used below has to
  // match the number of entries here.
  const char* separators[] = {"\n", "\r", "\r\n", "\n\n"};

  // The seed is fixed and the standard defines the numbers this generator gives, so each run
  // builds the same 300 logs and a failure can be repeated. Taking remainders keeps that true
  // across standard libraries, which a library distribution would not.
  std::mt19937 random(20240611);
  for (int round = 0; round < 300; ++round) {
    std::string log;
    // Gives 1 to 12 lines, so a log is never without a line, although the line picked may be
    // blank.
    size_t lines = 1 + random() % 12;
    for (size_t i = 0; i < lines; ++i) {
      if (i > 0) log += separators[random() % 4];
      log += pool[random() % pool.size()];
    }
    SCOPED_TRACE(log);
    std::vector<std::pair<std::string, std::string>> actual;
    for (const Diagnosis& diagnosis : doctor.diagnose(log)) {
      // Only the id and the line are compared, as the reference does not fill in options. The
      // placeholder tests below cover those.
      actual.emplace_back(diagnosis.failure.id, diagnosis.matchedLine);
    }
    // Stops at the first log on which the two searches disagree; the trace prints that log.
    ASSERT_EQ(actual, referenceDiagnose(log));
  }
}

// ---- placeholders ----------------------------------------------------------

TEST(BuildDoctorDiagnose, FlutterPlaceholderFollowsTheProjectsFvmUse) {
  TempDir plain;
  TempDir pinned;
  // The file alone marks the project as using fvm, without a version set in the Project.
  pinned.write(".fvmrc", R"({"flutter": "3.24.0"})");

  Project withoutFvm;
  withoutFvm.path = plain.path().string();
  Project withFvmFile;
  withFvmFile.path = pinned.path().string();
  Project withFvmVersion;
  withFvmVersion.path = plain.path().string();
  // The opposite case: the folder has no .fvmrc, but a version set in the project is enough to get
  // the fvm prefix.
  withFvmVersion.flutterVersion = "3.22.0";

  struct Case {
    const Project* project;
    const char* command;
  };
  for (const Case& c :
       {Case{nullptr, "flutter pub upgrade"}, Case{&withoutFvm, "flutter pub upgrade"},
        Case{&withFvmFile, "fvm flutter pub upgrade"},
        Case{&withFvmVersion, "fvm flutter pub upgrade"}}) {
    SCOPED_TRACE(c.command);
    // A null project is allowed and gives the plain flutter command, the same as a project without
    // fvm.
    std::vector<Diagnosis> diagnoses = doctor.diagnose("version solving failed.", c.project);
    ASSERT_EQ(diagnoses.size(), 1u);
    EXPECT_EQ(commandsOf(diagnoses[0]), std::vector<std::string>{c.command});
    // Holds in each case: the copy of the catalogue entry keeps the placeholder, and only the
    // diagnosis' own options are filled.
    EXPECT_EQ(diagnoses[0].failure.options[0].commands[0].command, "{{flutter}} pub upgrade");
  }
}

TEST(BuildDoctorDiagnose, PodDirPlaceholderFollowsThePodfile) {
  TempDir none;
  // The folder without a Podfile shows the default, and the one with both Podfiles, further down,
  // shows which platform takes precedence.
  TempDir iosOnly;
  iosOnly.write("ios/Podfile", "platform :ios, '13.0'\n");
  TempDir macosOnly;
  macosOnly.write("macos/Podfile", "platform :osx, '10.15'\n");
  TempDir both;
  both.write("ios/Podfile", "platform :ios, '13.0'\n");
  both.write("macos/Podfile", "platform :osx, '10.15'\n");

  // Three failures whose commands all contain the pod folder, so one log checks the placeholder in
  // each of these entries.
  std::string log =
      "error: The sandbox is not in sync with the Podfile.lock.\n"
      "[!] CocoaPods could not find compatible versions for pod \"GoogleUtilities\"\n"
      "error: Signing for \"Runner\" requires a development team.\n";

  struct Case {
    const TempDir* folder;
    const char* podDir;
  };
  // The result is macos only when the macOS Podfile is the only one. With both, with none and
  // without a project it is ios.
  for (const Case& c : {Case{nullptr, "ios"}, Case{&none, "ios"}, Case{&iosOnly, "ios"},
                        Case{&macosOnly, "macos"}, Case{&both, "ios"}}) {
    SCOPED_TRACE(c.folder ? c.folder->path().string() : "no project");
    Project project;
    if (c.folder) project.path = c.folder->path().string();
    // Without a folder a null pointer is passed, not a Project with an empty path, so the case
    // without a project is really tested.
    std::vector<Diagnosis> diagnoses = doctor.diagnose(log, c.folder ? &project : nullptr);
    // Asserted before the diagnoses are read by index below.
    ASSERT_EQ(idsOf(diagnoses),
              (std::vector<std::string>{"pods_out_of_sync", "pod_repo_outdated", "xcode_signing"}));
    std::string dir = c.podDir;
    EXPECT_EQ(commandsOf(diagnoses[0]),
              (std::vector<std::string>{"cd " + dir + " && pod install",
                                        "rm -rf " + dir + "/Pods " + dir + "/Podfile.lock",
                                        "cd " + dir + " && pod install"}));
    EXPECT_EQ(commandsOf(diagnoses[1]),
              (std::vector<std::string>{"cd " + dir + " && pod repo update",
                                        "cd " + dir + " && pod install"}));
    EXPECT_EQ(commandsOf(diagnoses[2]),
              (std::vector<std::string>{"open " + dir + "/Runner.xcworkspace"}));
  }
}

TEST(BuildDoctorDiagnose, CommandsWithoutPlaceholdersStayAsTheyAre) {
  std::vector<Diagnosis> diagnoses =
      doctor.diagnose("fvm: command not found\nGradle build daemon disappeared unexpectedly");
  // The order follows the catalogue, where fvm_missing stands just before gradle_daemon; here the
  // log happens to have the same order.
  ASSERT_EQ(idsOf(diagnoses), (std::vector<std::string>{"fvm_missing", "gradle_daemon"}));
  EXPECT_EQ(commandsOf(diagnoses[0]),
            (std::vector<std::string>{"brew tap leoafarias/fvm", "brew install fvm"}));
  // The android folder is fixed text in the command, not a placeholder, so it does not depend on a
  // project.
  EXPECT_EQ(commandsOf(diagnoses[1]), std::vector<std::string>{"cd android && ./gradlew --stop"});
}

// ---- collectLog ------------------------------------------------------------

TEST(BuildDoctorCollectLog, JoinsTheErrorSummaryAndTheLogFile) {
  TempDir dir;
  BuildRun run;
  run.errorSummary = {"Gradle task assembleRelease failed with exit code 1", "second"};
  run.logPath = dir.write("run.log", "line 1\nline 2\n").string();
  EXPECT_EQ(doctor.collectLog(run),
            "Gradle task assembleRelease failed with exit code 1\nsecond\nline 1\nline 2\n");
}

TEST(BuildDoctorCollectLog, BlankPartsAreLeftOut) {
  TempDir dir;
  BuildRun run;
  run.logPath = dir.write("run.log", "only the log").string();
  // With no summary there is no separator either, so the text does not start with an empty line.
  EXPECT_EQ(doctor.collectLog(run), "only the log");

  // The list is not empty, but its entries hold nothing except a blank, so the summary as a whole
  // counts as blank and is left out.
  run.errorSummary = {" ", ""};
  EXPECT_EQ(doctor.collectLog(run), "only the log");

  run.errorSummary = {"summary"};
  // The file exists and has content, but only white space. It is dropped together with the
  // separator that would have followed the summary.
  run.logPath = dir.write("blank.log", "\n  \n").string();
  EXPECT_EQ(doctor.collectLog(run), "summary");

  // A run without summary and log path gives an empty text, which diagnose() accepts and answers
  // with no diagnoses.
  EXPECT_EQ(doctor.collectLog(BuildRun{}), "");
}

TEST(BuildDoctorCollectLog, AnUnreadableLogContributesNothing) {
  TempDir dir;
  BuildRun run;
  run.errorSummary = {"summary"};
  // Three ways to have no readable log: a file that does not exist, a folder in place of a file,
  // and an empty path. None of them may throw or cost the summary that is already there.
  for (std::string path : {(dir / "missing.log").string(), dir.path().string(), std::string()}) {
    SCOPED_TRACE(path);
    run.logPath = path;
    EXPECT_EQ(doctor.collectLog(run), "summary");
  }
}

TEST(BuildDoctorCollectLog, ReadsAtMostTheLast256KiB) {
  TempDir dir;
  BuildRun run;
  // Exactly as long as the limit, so it must come back whole. The A and the Z mark the two ends,
  // so a byte lost on either side shows in the comparison.
  std::string exact(BuildDoctor::kLogTailBytes, 'x');
  exact.front() = 'A';
  exact.back() = 'Z';
  run.logPath = dir.write("exact.log", exact).string();
  EXPECT_EQ(doctor.collectLog(run), exact);

  // One byte over the limit. The cut falls at the front, so B goes and the text begins with A
  // again; the end of a log is the part that is kept.
  std::string longer = "B" + exact;
  run.logPath = dir.write("longer.log", longer).string();
  EXPECT_EQ(doctor.collectLog(run), exact);  // the first byte is skipped
}

TEST(BuildDoctorCollectLog, MalformedBytesAreReplaced) {
  TempDir dir;
  BuildRun run;
  run.logPath = dir.write("run.log", "ok \xFF done").string();
  // FF is no valid UTF-8 and becomes the replacement character U+FFFD, the bytes EF BF BD, while
  // the text around it stays. The result can then be handled as valid UTF-8.
  EXPECT_EQ(doctor.collectLog(run), "ok \xEF\xBF\xBD done");
}

TEST(BuildDoctorCollectLog, FeedsTheDiagnosis) {
  TempDir dir;
  BuildRun run;
  run.errorSummary = {"Build fehlgeschlagen"};
  // The dots alone fill the limit, and the next line adds 25 bytes. The tail therefore starts 25
  // dots into the row, and the line written in front of the dots lies outside it.
  std::string log(BuildDoctor::kLogTailBytes, '.');
  log += "\nversion solving failed.\n";
  // Beyond the tail: never examined.
  run.logPath = dir.write("run.log", "No space left on device\n" + log).string();
  // no_space stands before version_solving in the catalogue, so it would appear first in this list
  // if the beginning of the file had been read. The summary line matches no pattern and adds
  // nothing.
  EXPECT_EQ(idsOf(doctor.diagnose(doctor.collectLog(run))),
            (std::vector<std::string>{"version_solving"}));
}

}  // namespace
}  // namespace anvilo
