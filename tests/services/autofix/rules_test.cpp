/*
 * Runs build logs through the auto-fix engine against a fixture project and a fake package
 * registry, then checks the proposals that come back. A typical test writes project files,
 * registers installed plugins and published versions, calls propose, and compares ids, German
 * texts and the complete file contents after the change. Proposals only describe changes, so a
 * test that wants to see the state after a fix writes the proposed text back itself and proposes
 * again. Some tests skip the log and call an engine method directly, and the last one checks
 * sorting and the major-version key.
 */
#include <gtest/gtest.h>

#include "services/autofix/engine_fixture.h"

namespace anvilo {
namespace {

using test::EngineTest;
using test::FakeVersion;
using test::findProposal;
using test::idsOf;

// camera_android and http are direct dependencies here. A plugin that is installed but missing
// from this text counts as indirect, and no upgrade can be written for it.
constexpr std::string_view kPubspec =
    "name: shop\n"
    "dependencies:\n"
    "  flutter:\n"
    "    sdk: flutter\n"
    "  camera_android: ^0.10.8 # camera\n"
    "  http: ^1.3.0\n";

// Stands in for a plugin's own Gradle script that pins the given Kotlin language version, so the
// same text can serve as the installed plugin and as the content of a published archive.
std::string languageScript(std::string_view version) {
  return "android {\n    kotlinOptions {\n        languageVersion = \"" + std::string(version) +
         "\"\n    }\n}\n";
}

// The minimum version and the failing plugin sit on different lines, and both lines carry a time
// and stream prefix. The expected matchedLine shows that this prefix has to be stripped.
constexpr std::string_view kLanguageLog =
    "10:00:00.000 [err] e: Language version 1.6 is no longer supported; please, use version 1.8 or "
    "greater.\n"
    "10:00:00.100 [err] Execution failed for task ':camera_android:compileReleaseKotlin'.\n";

class RulesTest : public EngineTest {
 protected:
  // Builds the exact note expected for a jump to a new major version. The link uses the address of
  // the running fake registry, so it can't be a fixed string. The engine's wording is compared
  // literally, so a change there has to be repeated here.
  std::string majorNote(const std::string& name, const std::string& from, const std::string& to) {
    return name + " springt von " + from + " auf " + to +
           " (neue Hauptversion). Changelog: " + registry_.url() + "/packages/" + name +
           "/changelog – nach dem Anwenden prüft flutter analyze, ob der Code noch kompiliert.";
  }
};

TEST_F(RulesTest, LanguageVersionRaisesThePluginToTheFirstFixedLineAndAddsTheWorkaround) {
  project_.write("pubspec.yaml", kPubspec);
  // The surplus blank lines at the end are deliberate: the expected workaround text shows them
  // reduced to a single blank line before the added block.
  project_.write("android/build.gradle", "allprojects {\n}\n\n\n");
  project_.plugin("camera_android", "0.10.8", languageScript("1.6"));
  // This plugin pins its version through the KotlinVersion constant instead of a string, and it is
  // not in the pubspec. It must therefore be named in the cause yet appear in the notes as not
  // raised.
  project_.plugin("old_transitive", "1.0.0",
                  "kotlinOptions { languageVersion.set(KotlinVersion.KOTLIN_1_5) }\n");
  // Its 1.9 already meets the required 1.8, so it must not show up in the cause.
  project_.plugin("fine", "2.0.0", languageScript("1.9"));
  registry_.publish("camera_android", {{"0.10.8", languageScript("1.6")},
                                       {"0.10.9", languageScript("1.6")},
                                       {"0.11.0", languageScript("1.8")},
                                       {"0.12.0-dev.1", languageScript("2.0")},
                                       {"0.12.1", languageScript("2.0")}});

  std::vector<FixProposal> proposals = propose(kLanguageLog);
  ASSERT_EQ(idsOf(proposals),
            (std::vector<std::string>{"plugin_language_version", "kotlin_language_workaround"}));
  const FixProposal& upgrade = proposals[0];
  EXPECT_EQ(upgrade.title, "camera_android anheben");
  EXPECT_EQ(upgrade.cause,
            "Kotlin verlangt mindestens Sprachversion 1.8, camera_android, old_transitive setzen "
            "im eigenen "
            "android/build.gradle noch 1.6. Laut Archiv auf 127.0.0.1 ist das in diesen Versionen "
            "behoben: "
            "camera_android 0.10.8 → ^0.11.0.");
  // High confidence goes with a version whose archive was checked. When only a known fallback is
  // available, the sentry_flutter test expects medium.
  EXPECT_EQ(upgrade.confidence, FixConfidence::high);
  EXPECT_TRUE(upgrade.blocking);
  ASSERT_EQ(upgrade.changes.size(), 1u);
  std::string raised(kPubspec);
  // 7 is the length of ^0.10.8. The trailing comment on that line has to survive the edit.
  raised.replace(raised.find("^0.10.8"), 7, "^0.11.0");
  EXPECT_EQ(upgrade.changes[0],
            (FileChange{(project_ / "pubspec.yaml").string(), std::string(kPubspec), raised}));
  EXPECT_EQ(upgrade.commands, (std::vector<CommandStep>{{"pub get", "flutter pub get"}}));
  EXPECT_EQ(upgrade.matchedLine,
            "e: Language version 1.6 is no longer supported; please, use version 1.8 or greater.");
  EXPECT_EQ(upgrade.notes,
            (std::vector<std::string>{
                majorNote("camera_android", "0.10.8", "0.11.0"),
                "Nicht direkt im pubspec und deshalb nicht angehoben: old_transitive – dafür hilft "
                "die Gradle-Notlösung."}));
  // The lowest line first; the archive of 0.12.1 is never needed.
  std::vector<std::string> archives;
  // The fake registry records the requested paths, which makes the order and number of downloads
  // testable. 0.10.9 is fetched before 0.11.0, and the search stops there.
  for (const std::string& target : registry_.targets()) {
    if (target.starts_with("/api/archives/")) archives.push_back(target);
  }
  EXPECT_EQ(archives, (std::vector<std::string>{"/api/archives/camera_android-0.10.9.tar.gz",
                                                "/api/archives/camera_android-0.11.0.tar.gz"}));

  const FixProposal& workaround = proposals[1];
  EXPECT_EQ(workaround.title, "Notlösung: Sprachversion 1.8 für alle Plugins erzwingen");
  EXPECT_EQ(workaround.confidence, FixConfidence::medium);
  // The whole script is compared because the block is appended to the existing content. Its marker
  // comment is part of the expected text.
  EXPECT_EQ(
      workaround.changes[0].after,
      "allprojects {\n}\n"
      "\n"
      "// qv Anvilo: Kotlin-Sprachversion – Plugins mit veraltetem languageVersion.\n"
      "// Wieder entfernen, sobald alle Plugins aktualisiert sind.\n"
      "subprojects {\n"
      "    tasks.withType(org.jetbrains.kotlin.gradle.tasks.KotlinCompile).configureEach {\n"
      "        compilerOptions {\n"
      "            languageVersion.set(org.jetbrains.kotlin.gradle.dsl.KotlinVersion.KOTLIN_1_8)\n"
      "            apiVersion.set(org.jetbrains.kotlin.gradle.dsl.KotlinVersion.KOTLIN_1_8)\n"
      "        }\n"
      "    }\n"
      "}\n");

  // Once the block is there, no second one is offered.
  project_.write("android/build.gradle", workaround.changes[0].after);
  EXPECT_EQ(idsOf(propose(kLanguageLog)), std::vector<std::string>{"plugin_language_version"});
}

TEST_F(RulesTest, LanguageVersionOfAnIndirectPluginGetsOnlyTheKotlinScriptWorkaround) {
  project_.write("pubspec.yaml", kPubspec);
  // The script is Kotlin this time, so the block must use withType with a type argument in angle
  // brackets. The Groovy form from the previous test would not compile there.
  project_.write("android/build.gradle.kts", "plugins {\n}\n");
  project_.plugin("old_transitive", "1.0.0", languageScript("1.6"));
  // The message speaks of the API version and ends without "or greater", yet it must be recognised
  // too. The required 1.9 becomes the constant KOTLIN_1_9.
  std::vector<FixProposal> proposals = propose(
      "e: API version 1.6 is no longer supported; please, use version 1.9\n"
      "Execution failed for task ':app:compileReleaseKotlin'.\n");
  ASSERT_EQ(idsOf(proposals), std::vector<std::string>{"kotlin_language_workaround"});
  EXPECT_NE(
      proposals[0].changes[0].after.find(
          "    tasks.withType<org.jetbrains.kotlin.gradle.tasks.KotlinCompile>().configureEach "
          "{\n"),
      std::string::npos);
  EXPECT_NE(proposals[0].changes[0].after.find("KOTLIN_1_9)"), std::string::npos);
}

TEST_F(RulesTest, CompileSdkRaisesThePluginAndForcesALevelOfAtLeast36) {
  project_.write("pubspec.yaml", kPubspec);
  // Two subprojects blocks make the insertion point visible: the workaround belongs directly
  // before the one with evaluationDependsOn. That call evaluates projects early, and Gradle
  // rejects afterEvaluate on a project that has already been evaluated.
  project_.write("android/build.gradle",
                 "subprojects {\n    project.buildDir = \"x\"\n}\nsubprojects {\n    "
                 "project.evaluationDependsOn(':app')\n}\n");
  project_.plugin("camera_android", "0.10.8", "android { compileSdkVersion 33 }\n");
  // 0.10.9 still pins 33 and fails. 0.11.0 takes its level from Flutter instead of a fixed number,
  // which counts as solved for both required levels.
  registry_.publish("camera_android",
                    {{"0.10.9", "android { compileSdk 33 }\n"},
                     {"0.11.0", "android { compileSdk = flutter.compileSdkVersion }\n"}});
  struct Case {
    int required;
    const char* level;
  };
  // The forced level is the larger of 36 and the required one: 34 gives 36, while 37 stays 37. The
  // cause still names the required number, not the raised level. Both rounds can share the fixture
  // files because proposing does not apply the changes.
  for (const Case c : {Case{34, "36"}, Case{37, "37"}}) {
    SCOPED_TRACE(c.required);
    const std::string log =
        "    depend on it to compile against version " + std::to_string(c.required) +
        " or later of the\n    :camera_android is currently compiled against android-33.\n";
    std::vector<FixProposal> proposals = propose(log);
    ASSERT_EQ(idsOf(proposals),
              (std::vector<std::string>{"plugin_compile_sdk", "compile_sdk_workaround"}));
    EXPECT_EQ(proposals[0].title, "camera_android anheben");
    EXPECT_EQ(proposals[0].cause,
              "camera_android kompiliert gegen android-33, seine AndroidX-Abhängigkeiten verlangen "
              "mindestens " +
                  std::to_string(c.required) +
                  ". Das steht fest im android/build.gradle des Plugins. Laut Archiv auf 127.0.0.1 "
                  "ist das hier "
                  "behoben: camera_android 0.10.8 → ^0.11.0.");
    // The line is indented in the log, and the match is expected without the leading blanks.
    EXPECT_EQ(proposals[0].matchedLine,
              ":camera_android is currently compiled against android-33.");
    EXPECT_EQ(proposals[1].title,
              std::string("Notlösung: compileSdk ") + c.level + " für alle Plugins erzwingen");
    EXPECT_EQ(proposals[1].changes[0].after,
              "subprojects {\n    project.buildDir = \"x\"\n}\n"
              "// qv Anvilo: compileSdk für Plugins – alte Plugins mit festem compileSdk.\n"
              "// Wieder entfernen, sobald alle Plugins aktualisiert sind.\n"
              "subprojects {\n"
              "    afterEvaluate { project ->\n"
              "        if (project.plugins.hasPlugin(\"com.android.library\")) {\n"
              "            project.android {\n"
              "                compileSdkVersion " +
                  std::string(c.level) +
                  "\n"
                  "            }\n"
                  "        }\n"
                  "    }\n"
                  "}\n"
                  "\n"
                  "subprojects {\n    project.evaluationDependsOn(':app')\n}\n");
  }
}

TEST_F(RulesTest, CompileSdkWorkaroundNeedsTheGroovyScriptWithItsSubprojectsBlock) {
  // The block with evaluationDependsOn is present, but in a Kotlin script, for which this
  // workaround is not offered. No plugin or pubspec is set up either, so an upgrade can't fill the
  // gap and the list stays empty.
  project_.write("android/build.gradle.kts",
                 "subprojects {\n    project.evaluationDependsOn(\":app\")\n}\n");
  EXPECT_TRUE(
      propose("compile against version 34 or later\n:x is currently compiled against android-31\n")
          .empty());
}

TEST_F(RulesTest, DeploymentTargetRaisesOnlyValuesBelowTheMinimum) {
  // The commented-out platform line must stay at 11.0 although its value is too low. The quoted
  // build setting further down is raised as well and keeps its double quotes.
  project_.write("ios/Podfile",
                 "# platform :ios, '11.0'\nplatform :ios, '12.0'\npost_install do |installer|\n"
                 "  config.build_settings['IPHONEOS_DEPLOYMENT_TARGET'] = \"9.0\"\nend\n");
  // 12 without a decimal part has to be recognised as lower than 13.0 and is replaced by the full
  // 13.0. The 14.0 stays, since lowering it would undo a deliberate higher target.
  project_.write("ios/Runner.xcodeproj/project.pbxproj",
                 "IPHONEOS_DEPLOYMENT_TARGET = 12.0;\nIPHONEOS_DEPLOYMENT_TARGET = 12;\n"
                 "IPHONEOS_DEPLOYMENT_TARGET = 14.0;\n");
  std::vector<FixProposal> proposals =
      propose("The iOS deployment target is too low. Xcode requires at least 13.0.\n");
  ASSERT_EQ(idsOf(proposals), std::vector<std::string>{"deployment_target_ios"});
  const FixProposal& p = proposals[0];
  EXPECT_EQ(p.title, "iOS-Deployment-Target auf 13.0 anheben");
  EXPECT_EQ(
      p.cause,
      "Xcode unterstützt für iOS nur noch Deployment-Targets ab 13.0. Podfile und Runner-Projekt "
      "stehen "
      "darunter, deshalb scheitern alle Pods. Angehoben werden nur Werte unter 13.0; danach baut "
      "pod install "
      "die Pods neu auf. Ältere iOS-Versionen können die App danach nicht mehr installieren.");
  ASSERT_EQ(p.changes.size(), 2u);
  EXPECT_EQ(p.changes[0].after,
            "# platform :ios, '11.0'\nplatform :ios, '13.0'\npost_install do |installer|\n"
            "  config.build_settings['IPHONEOS_DEPLOYMENT_TARGET'] = \"13.0\"\nend\n");
  EXPECT_EQ(p.changes[1].after,
            "IPHONEOS_DEPLOYMENT_TARGET = 13.0;\nIPHONEOS_DEPLOYMENT_TARGET = 13.0;\n"
            "IPHONEOS_DEPLOYMENT_TARGET = 14.0;\n");
  // The order matters: pub get comes before pod install, because the Flutter pods are resolved
  // from what pub get has written.
  EXPECT_EQ(p.commands, (std::vector<CommandStep>{{"pub get", "flutter pub get"},
                                                  {"pod install", "cd ios && pod install"}}));
  EXPECT_EQ(p.confidence, FixConfidence::high);

  // Applies both proposed changes. The log still carries the same error, but no value lies below
  // 13.0 any more, so the rule must decide by the files and stay silent.
  project_.write("ios/Podfile", p.changes[0].after);
  project_.write("ios/Runner.xcodeproj/project.pbxproj", p.changes[1].after);
  EXPECT_TRUE(
      propose("The iOS deployment target is too low. Xcode requires at least 13.0.\n").empty());
}

TEST_F(RulesTest, MacosDeploymentTargetWithoutPodfileChangesTheXcodeProject) {
  project_.write("macos/Runner.xcodeproj/project.pbxproj", "MACOSX_DEPLOYMENT_TARGET = 10.11;\n");
  // Three versions appear in this message. The minimum is the start of the supported range, 10.13,
  // not the current 10.11 or the upper end 14.5.99.
  std::vector<FixProposal> proposals = propose(
      "The macOS deployment target 'MACOSX_DEPLOYMENT_TARGET' is set to 10.11, but the range of "
      "supported "
      "deployment target versions is 10.13 to 14.5.99.\n");
  ASSERT_EQ(idsOf(proposals), std::vector<std::string>{"deployment_target_macos"});
  // With no Podfile in the project there is one change instead of two, but the pod install command
  // is still part of the proposal.
  EXPECT_EQ(proposals[0].changes.size(), 1u);
  EXPECT_EQ(proposals[0].changes[0].after, "MACOSX_DEPLOYMENT_TARGET = 10.13;\n");
  EXPECT_EQ(proposals[0].commands[1].command, "cd macos && pod install");
}

// The required version is directly followed by the full stop of the sentence, so a greedy match
// would yield "1.8.22." and write that into the script.
constexpr std::string_view kTooLow =
    "Error: Your project's Kotlin version (1.7.10) is lower than Flutter's minimum supported "
    "version of 1.8.22. "
    "Please upgrade your Kotlin version.\n";
// The same rule has to handle this softer message, which announces an end of support. It leads to
// a non-blocking proposal with a different cause and takes 2.1.0 as its minimum.
constexpr std::string_view kSoonDropped =
    "Warning: Flutter support for your project's Kotlin version (1.7.10) will soon be dropped. "
    "Please upgrade your "
    "Kotlin version to a version of at least 2.1.0 soon.\n";

TEST_F(RulesTest, KotlinVersionRewritesThePinnedLineToTheMinimumWithoutItsFullStop) {
  const std::string script = "buildscript {\n    ext.kotlin_version = '1.7.10' // pinned\n}\n";
  project_.write("android/build.gradle", script);
  std::vector<FixProposal> proposals = propose(kTooLow);
  ASSERT_EQ(idsOf(proposals), std::vector<std::string>{"kotlin_version"});
  const FixProposal& p = proposals[0];
  EXPECT_EQ(p.title, "Kotlin 1.7.10 → 1.8.22");
  EXPECT_EQ(p.cause, "Flutter baut nicht mehr mit Kotlin 1.7.10 und verlangt mindestens 1.8.22.");
  // Only the version between the quotes changes. Indentation, quote style and the trailing comment
  // remain.
  EXPECT_EQ(p.changes[0].after, "buildscript {\n    ext.kotlin_version = '1.8.22' // pinned\n}\n");
  EXPECT_TRUE(p.blocking);
  EXPECT_EQ(p.docUrl, "https://kotlinlang.org/docs/gradle-configure-project.html");

  std::vector<FixProposal> warning = propose(kSoonDropped);
  ASSERT_EQ(idsOf(warning), std::vector<std::string>{"kotlin_version"});
  EXPECT_FALSE(warning[0].blocking);
  EXPECT_EQ(warning[0].cause,
            "Flutter kündigt an, Kotlin 1.7.10 bald nicht mehr zu unterstützen, und empfiehlt "
            "mindestens 2.1.0. "
            "Noch baut es.");
  // With false as the second argument the announcement yields nothing, while the error that stops
  // the build still yields its proposal.
  EXPECT_TRUE(propose(kSoonDropped, false).empty());
  EXPECT_EQ(propose(kTooLow, false).size(), 1u);

  // The log is unchanged, but the script already has the minimum of 1.8.22, so there is nothing
  // left to raise.
  project_.write("android/build.gradle", "buildscript {\n    ext.kotlin_version = '1.8.22'\n}\n");
  EXPECT_TRUE(propose(kTooLow).empty());
}

TEST_F(RulesTest, AppKotlinPluginLineGoesWhileBuiltInKotlinIsOff) {
  const std::string kgpLog =
      "Your Android app project: android located at: /x/android/app applies the Kotlin Gradle "
      "Plugin, which "
      "will cause the build to fail.\n";
  const std::string app =
      "plugins {\n    id \"com.android.application\"\n    id \"kotlin-android\"\n    id "
      "\"dev.flutter\"\n}\n";
  // An absent properties or settings value means that the file is not written at all. An absent
  // causePart means that no proposal is expected.
  struct Case {
    const char* name;
    std::optional<std::string> properties;
    std::optional<std::string> settings;  // android/settings.gradle
    std::string script;
    std::optional<std::string> causePart;
  };
  const std::string agp8 =
      "plugins {\n  id \"com.android.application\" version \"8.7.3\" apply false\n}\n";
  const std::string agp9 =
      "plugins {\n  id \"com.android.application\" version \"9.0.0\" apply false\n}\n";
  // Either sign is enough for a proposal: the flag set to false, in whatever case, even with
  // plugin version 9.0.0, or a plugin version of 8.7.3 without the flag. With neither sign, or
  // with the plugin version unknown, nothing is offered. Two lines that apply Kotlin also block
  // the proposal, although both signs are present.
  const Case cases[] = {
      {"flag off", "android.builtInKotlin=FALSE\n", agp9, app, "android.builtInKotlin=false"},
      {"old plugin", "org.gradle.jvmargs=-Xmx4G\n", agp8, app, "AGP 8.7.3"},
      {"new plugin, no flag", std::nullopt, agp9, app, std::nullopt},
      {"unknown plugin, no flag", std::nullopt, std::nullopt, app, std::nullopt},
      {"two lines", "android.builtInKotlin=false\n", agp8, app + "apply plugin: 'kotlin-android'\n",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh project for each case, because files left over from an earlier case would otherwise
    // supply a flag or plugin version that the current one wants absent.
    test::FixtureProject project;
    project.write("android/app/build.gradle", c.script);
    if (c.properties) project.write("android/gradle.properties", *c.properties);
    if (c.settings) project.write("android/settings.gradle", *c.settings);
    LogFacts facts = LogFactParser().parse(kgpLog);
    // Calls the engine directly, since the project of this case has to be passed in place of the
    // fixture's own.
    std::vector<FixProposal> proposals =
        run([&] { return engine_->propose(facts, "flutter", kgpLog, project.path(), true); });
    if (!c.causePart) {
      EXPECT_TRUE(proposals.empty());
      continue;
    }
    ASSERT_EQ(idsOf(proposals), std::vector<std::string>{"app_builtin_kotlin"});
    // The line goes together with its newline, so no blank line is left between the neighbours.
    EXPECT_EQ(proposals[0].changes[0].after,
              "plugins {\n    id \"com.android.application\"\n    id \"dev.flutter\"\n}\n");
    EXPECT_NE(proposals[0].cause.find("(" + *c.causePart + ")"), std::string::npos);
    EXPECT_FALSE(proposals[0].blocking);
    EXPECT_EQ(proposals[0].docUrl,
              "https://docs.flutter.dev/release/breaking-changes/migrate-to-built-in-kotlin/"
              "for-app-developers");
  }
}

TEST_F(RulesTest, PluginsApplyingKotlinGradlePluginAreRaisedToVersionsThatDoNot) {
  project_.write("pubspec.yaml", "dependencies:\n  share_plus: ^9.0.0\n");
  project_.plugin("share_plus", "9.0.0", "apply plugin: 'kotlin-android'\n");
  // 9.0.1 still applies the Kotlin plugin, so the search has to move on to the next major line,
  // where 10.0.0 does not.
  registry_.publish("share_plus",
                    {{"9.0.1", "apply plugin: 'kotlin-android'\n"}, {"10.0.0", "android {}\n"}});
  // gone is neither installed nor in the pubspec. It must not prevent the proposal for share_plus:
  // the title counts one plugin, and gone ends up in the notes.
  std::vector<FixProposal> proposals = propose(
      "The project uses the following plugins that apply Kotlin Gradle Plugin (KGP): share_plus, "
      "gone\n");
  ASSERT_EQ(idsOf(proposals), std::vector<std::string>{"plugins_builtin_kotlin"});
  EXPECT_EQ(proposals[0].title, "1 Plugin auf Versionen ohne eigenes KGP");
  EXPECT_EQ(proposals[0].cause,
            "Flutter meldet Plugins, die das Kotlin Gradle Plugin selbst anwenden; künftige "
            "Flutter-Versionen bauen "
            "damit nicht mehr. Laut Archiv auf 127.0.0.1 tun das diese Versionen nicht mehr: "
            "share_plus 9.0.0 → "
            "^10.0.0.");
  EXPECT_EQ(proposals[0].notes,
            (std::vector<std::string>{
                majorNote("share_plus", "9.0.0", "10.0.0"),
                "Noch ohne Version ohne KGP (oder nicht direkt im pubspec): gone."}));
  EXPECT_TRUE(
      propose("uses the following plugins that apply Kotlin Gradle Plugin (KGP): share_plus\n",
              false)
          .empty());
}

TEST_F(RulesTest, PickingWalksMajorLinesAndFallsBackToAKnownVersion) {
  project_.write("pubspec.yaml", "dependencies:\n  sentry_flutter: ^7.0.0\n  sentry: ^7.0.0\n");
  // The installed version 1.0.0 differs from the ^7.0.0 in the pubspec on purpose. The search
  // starts from the installed one, which is also the version the cause names.
  project_.plugin("sentry_flutter", "1.0.0", languageScript("1.4"));
  const std::string old = languageScript("1.4");
  // The newest stable version of each major line is tried in rising order: 1.4.2, 2.1.0, 3.0.0.
  // The pre-release is passed over, and the remaining archives all pin 1.4, below the required
  // 1.8.
  registry_.publish(
      "sentry_flutter",
      {{"1.0.0", old}, {"1.4.2", old}, {"2.0.0-dev.1", old}, {"2.1.0", old}, {"3.0.0", old}});
  // No line passes, so the known fallback is written, unverified.
  std::vector<FixProposal> proposals = propose(
      "e: Language version 1.6 is no longer supported; please, use version 1.8\n"
      "Execution failed for task ':sentry_flutter:compileReleaseKotlin'.\n");
  const FixProposal* upgrade = findProposal(proposals, "plugin_language_version");
  ASSERT_TRUE(upgrade);
  EXPECT_EQ(upgrade->confidence, FixConfidence::medium);
  // 9.6.0 was not published in the fake registry, so it can't come from there. Medium confidence
  // tells the user that no archive has confirmed it.
  EXPECT_NE(upgrade->changes[0].after.find("  sentry_flutter: ^9.6.0\n"), std::string::npos);
  EXPECT_NE(upgrade->cause.find(
                "Diese Versionen sind als Lösung bekannt: sentry_flutter 1.0.0 → ^9.6.0."),
            std::string::npos);
  std::vector<std::string> archives;
  for (const std::string& target : registry_.targets()) {
    if (target.starts_with("/api/archives/")) archives.push_back(target);
  }
  EXPECT_EQ(archives, (std::vector<std::string>{"/api/archives/sentry_flutter-1.4.2.tar.gz",
                                                "/api/archives/sentry_flutter-2.1.0.tar.gz",
                                                "/api/archives/sentry_flutter-3.0.0.tar.gz"}));
}

TEST_F(RulesTest, ACompanionMovesWithThePickedVersionOnlyWhenItMust) {
  struct Case {
    const char* ownHttp;
    bool companion;
  };
  // web_plugin 2.0.0 needs http ^2.0.0. ^1.3.0 ends below 2.0.0 and shares no version with that,
  // so http has to move too. The range up to 3.0.0 overlaps from 2.0.0 on and must stay as
  // written.
  for (const Case c : {Case{"^1.3.0", true}, Case{">=1.3.0 <3.0.0", false}}) {
    SCOPED_TRACE(c.ownHttp);
    test::FakeRegistry registry;
    test::FixtureProject project;
    // The range needs quotes because a plain YAML value can't begin with the greater-than sign.
    project.write("pubspec.yaml", std::string("dependencies:\n  web_plugin: ^1.0.0\n  http: ") +
                                      (std::string(c.ownHttp).find(' ') != std::string::npos
                                           ? "\"" + std::string(c.ownHttp) + "\""
                                           : std::string(c.ownHttp)) +
                                      "\n");
    project.plugin("web_plugin", "1.0.0", "apply plugin: 'kotlin-android'\n");
    registry.publish("web_plugin", {{.version = "2.0.0",
                                     .androidScript = "android {}\n",
                                     .dependencies = {{"http", "^2.0.0"}}}});
    // The package client is bound to one registry address, so this round's registry needs an
    // engine of its own.
    auto engine = std::make_shared<AutoFixEngine>(
        AppPaths(support_.path()), pool(),
        std::make_shared<PackageRegistryClient>(PackageRegistryClient::Options{
            .baseUrl = registry.url(), .cacheDir = support_ / "pub2", .blockingExecutor = pool()}));
    std::optional<FixProposal> proposal = run(
        [&] { return engine->pluginsBuiltinKotlin(project.path(), {"web_plugin"}, "flutter"); });
    ASSERT_TRUE(proposal);
    if (c.companion) {
      EXPECT_NE(proposal->changes[0].after.find("  http: ^2.0.0\n"), std::string::npos);
      EXPECT_NE(
          proposal->cause.find("web_plugin 1.0.0 → ^2.0.0, http → ^2.0.0 (gehört zu web_plugin)."),
          std::string::npos);
    } else {
      // The entry has to come back unchanged, including its quotes.
      EXPECT_NE(proposal->changes[0].after.find("  http: \">=1.3.0 <3.0.0\"\n"), std::string::npos);
      EXPECT_EQ(proposal->title, "1 Plugin auf Versionen ohne eigenes KGP");
    }
  }
}

TEST_F(RulesTest, DiscontinuedPackageIsReplacedInThePubspecAndTheImports) {
  project_.write("pubspec.yaml", "dependencies:\n  flutter_markdown: ^0.6.18\n");
  const std::string import = "import 'package:flutter_markdown/flutter_markdown.dart';\n";
  project_.write("lib/a.dart", import + "void a() {}\n");
  project_.write("lib/src/b.dart", import);
  project_.write("test/c_test.dart", import);
  // This file does not import the package, so it must not appear among the changes.
  project_.write("lib/plain.dart", "void p() {}\n");
  registry_.publish("flutter_markdown_plus", {{"1.0.3", std::nullopt}}, "1.0.3");
  const std::string log =
      "  flutter_markdown 0.6.18 (discontinued replaced by flutter_markdown_plus)\n";
  std::vector<FixProposal> proposals = propose(log);
  ASSERT_EQ(idsOf(proposals), std::vector<std::string>{"discontinued_flutter_markdown"});
  const FixProposal& p = proposals[0];
  EXPECT_EQ(p.title, "flutter_markdown durch flutter_markdown_plus ersetzen");
  EXPECT_EQ(p.cause,
            "flutter_markdown ist eingestellt. flutter_markdown_plus ist der vom Flutter-Team "
            "empfohlene Fork mit "
            "denselben Klassen (MarkdownBody, Markdown, MarkdownStyleSheet). Geändert werden "
            "pubspec.yaml und 3 "
            "Importe.");
  // pubspec.yaml comes first, followed by the three files with an import, those under lib before
  // the one under test.
  ASSERT_EQ(p.changes.size(), 4u);
  EXPECT_EQ(p.changes[0].after, "dependencies:\n  flutter_markdown_plus: ^1.0.3\n");
  EXPECT_EQ(p.changes[1].path, (project_ / "lib/a.dart").string());
  // The package name occurs twice in the import, as package and as file name, and both have to
  // change.
  EXPECT_EQ(p.changes[1].after,
            "import 'package:flutter_markdown_plus/flutter_markdown_plus.dart';\nvoid a() {}\n");
  EXPECT_EQ(p.changes[3].path, (project_ / "test/c_test.dart").string());
  EXPECT_FALSE(p.blocking);

  // Emptying two of the files leaves a single import, which checks the singular form in the cause.
  project_.write("test/c_test.dart", "");
  project_.write("lib/src/b.dart", "");
  EXPECT_NE(propose(log)[0].cause.find("und 1 Import."), std::string::npos);
  // A replacement other than the known one is not taken over from the log, so no proposal results.
  EXPECT_TRUE(
      propose("  flutter_markdown 0.6.18 (discontinued replaced by other_markdown)\n").empty());
  EXPECT_TRUE(propose(log, false).empty());
}

TEST_F(RulesTest, PackageUpgradeNotesNewMajorVersions) {
  project_.write("pubspec.yaml",
                 "dependencies:\n  camera: ^0.10.8\n  http: ^1.2.0\n  same: ^2.0.0\n");
  auto upgrade = [&](const char* name, const char* target, std::optional<std::string> current) {
    return run([&] {
      return engine_->upgradePackage(project_.path(), name, target, current, "fvm flutter");
    });
  };
  // 0.10 to 0.11 counts as a new major version, which lowers the confidence to medium and adds the
  // changelog note.
  std::optional<FixProposal> major = upgrade("camera", "0.11.0", "0.10.8");
  ASSERT_TRUE(major);
  EXPECT_EQ(major->id, "upgrade_camera");
  EXPECT_EQ(major->title, "camera auf 0.11.0 anheben");
  EXPECT_EQ(major->cause,
            "camera 0.10.8 → ^0.11.0. Neue Hauptversion – Änderungen an der API sind möglich.");
  EXPECT_EQ(major->confidence, FixConfidence::medium);
  EXPECT_EQ(major->notes, std::vector<std::string>{majorNote("camera", "0.10.8", "0.11.0")});
  EXPECT_EQ(major->commands, (std::vector<CommandStep>{{"pub get", "fvm flutter pub get"}}));
  // Without a current version the cause leaves out the old number. The upgrade still counts as the
  // same major version, as ^1.2.0 and 1.9.9 both start with 1.
  std::optional<FixProposal> minor = upgrade("http", "1.9.9", std::nullopt);
  ASSERT_TRUE(minor);
  EXPECT_EQ(minor->cause, "http → ^1.9.9. Gleiche Hauptversion.");
  EXPECT_EQ(minor->confidence, FixConfidence::high);
  EXPECT_TRUE(minor->notes.empty());
  // No proposal results when the constraint already is ^2.0.0, nor when the pubspec has no such
  // entry.
  EXPECT_FALSE(upgrade("same", "2.0.0", "2.0.0"));
  EXPECT_FALSE(upgrade("missing", "1.0.0", std::nullopt));
}

TEST_F(RulesTest, ProposalsSortBlockingFirstThenBySureness) {
  // Blocking outweighs confidence, so even block-low comes before warn-high. The two medium
  // entries compare equal and must keep their given order, which requires a stable sort.
  std::vector<FixProposal> proposals{
      {.id = "warn-high", .confidence = FixConfidence::high, .blocking = false},
      {.id = "block-low", .confidence = FixConfidence::low, .blocking = true},
      {.id = "block-medium-1", .confidence = FixConfidence::medium, .blocking = true},
      {.id = "block-medium-2", .confidence = FixConfidence::medium, .blocking = true},
      {.id = "block-high", .confidence = FixConfidence::high, .blocking = true},
  };
  AutoFixEngine::sortProposals(proposals);
  EXPECT_EQ(idsOf(proposals),
            (std::vector<std::string>{"block-high", "block-medium-1", "block-medium-2", "block-low",
                                      "warn-high"}));
  // A leading zero makes the second part belong to the key, hence 0.10 for 0.10.8 but 1 for 1.9.9.
  // A lone 0 has no second part and stays as it is.
  EXPECT_EQ(packageMajorKey("0.10.8"), "0.10");
  EXPECT_EQ(packageMajorKey("1.9.9"), "1");
  EXPECT_EQ(packageMajorKey("0"), "0");
}

}  // namespace
}  // namespace anvilo
