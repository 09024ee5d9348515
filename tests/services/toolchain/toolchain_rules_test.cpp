/*
 * Checks the rules that turn a project's pins and the JDK in use into findings with suggested
 * fixes. Most tests write a small project with inspectFixture(), pass the resulting pins and often
 * a made-up environment to evaluate(), and compare ids, German texts, commands and line edits word
 * for word. No tool is started and no edit is written: a fix is only data that other code carries
 * out. The version tables are tested first, because the numbers in later findings follow from
 * them.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "services/toolchain/toolchain_compat.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

using test::TempDir;

// A Flutter project folder with the pins the rules read: the Gradle wrapper,
// the AGP and Kotlin plugin lines, ".fvmrc" and "android/gradle.properties".
struct ProjectPins {
  // The defaults fit together: AGP 8.1 needs Gradle 8.0 and gets 8.3, which runs on JDK 17 to 20.
  // A test therefore overrides only the pins it is about. An AGP below 9 can still bring the
  // optional upgrade finding along.
  std::string gradle = "8.3";
  std::string agp = "8.1.0";
  std::optional<std::string> kotlin = "1.9.10";
  std::optional<std::string> fvmrc;
  std::optional<std::string> legacyFvm;
  // Adds a distributionSha256Sum to the wrapper file. A checksum belongs to exactly one Gradle
  // archive, so the version cannot be changed alone.
  bool checksum = false;
  std::string properties = "org.gradle.jvmargs=-Xmx4G\nandroid.useAndroidX=true\n";
};

ProjectToolchain inspectFixture(const TempDir& dir, const ProjectPins& pins) {
  std::string wrapper =
      "distributionBase=GRADLE_USER_HOME\n"
      "distributionUrl=https\\://services.gradle.org/distributions/gradle-" +
      pins.gradle + "-all.zip\n";
  if (pins.checksum) wrapper += "distributionSha256Sum=0123abcd\n";
  dir.write("android/gradle/wrapper/gradle-wrapper.properties", wrapper);
  // The loader plugin comes first with a version of its own, so the AGP must be found by its
  // plugin id and not by the first version in the block.
  std::string settings =
      "plugins {\n    id(\"dev.flutter.flutter-plugin-loader\") version \"1.0.0\"\n"
      "    id(\"com.android.application\") version \"" +
      pins.agp + "\" apply false\n";
  if (pins.kotlin) {
    settings +=
        "    id(\"org.jetbrains.kotlin.android\") version \"" + *pins.kotlin + "\" apply false\n";
  }
  settings += "}\n";
  dir.write("android/settings.gradle.kts", settings);
  dir.write("android/gradle.properties", pins.properties);
  // The key is "flutter" here, while the older spelling "flutterSdkVersion" is used in the other
  // config file.
  if (pins.fvmrc) dir.write(".fvmrc", "{\n  \"flutter\": \"" + *pins.fvmrc + "\"\n}\n");
  if (pins.legacyFvm) {
    dir.write(".fvm/fvm_config.json",
              "{\n  \"flutterSdkVersion\": \"" + *pins.legacyFvm + "\",\n  \"flavors\": {}\n}\n");
  }
  // No Gradle user home of the machine's may take part.
  return ToolchainCompat().inspect(dir.path(), StringMap{{"GRADLE_USER_HOME", ""}});
}

// Describes a JDK as the doctor reports it; major 21 gives the version "21.0.3+9". With no
// installed JDKs passed, no fix can offer to switch to one.
ToolchainEnvironment doctorJdk(int major, std::vector<InstalledJdk> installed = {}) {
  return ToolchainEnvironment{
      .jdk = JdkInfo{.major = major,
                     .version = std::to_string(major) + ".0.3+9",
                     .source = JdkSource::flutterDoctor,
                     .home = "/Applications/Android Studio.app/Contents/jbr/Contents/Home"},
      .installedJdks = std::move(installed)};
}

const InstalledJdk kJdk17{17, "17.0.10",
                          "/Library/Java/JavaVirtualMachines/temurin-17.jdk/Contents/Home"};

// Keeps the order of the fixes, because the order in which they are offered is part of what the
// tests compare.
std::vector<std::string> labelsOf(const CompatFinding& finding) {
  std::vector<std::string> labels;
  for (const CompatFix& fix : finding.fixes) labels.push_back(fix.label);
  return labels;
}

std::vector<std::string> idsOf(const std::vector<CompatFinding>& findings) {
  std::vector<std::string> ids;
  for (const CompatFinding& finding : findings) ids.push_back(finding.id);
  return ids;
}

// A copy: the list may be a temporary.
std::optional<CompatFinding> findingOf(const std::vector<CompatFinding>& findings,
                                       std::string_view id) {
  for (const CompatFinding& finding : findings) {
    if (finding.id == id) return finding;
  }
  // No match is an ordinary result, as some tests check that a finding is missing.
  return std::nullopt;
}

TEST(ToolchainRules, TablesFollowTheirRows) {
  struct AgpCase {
    const char* agp;
    std::optional<std::string> gradle;
  };
  // The patch number does not matter: 8.1.4 uses the row for 8.1. Below 7.0 there is no answer,
  // while a version beyond the table, such as 12.0, gets the newest row's Gradle.
  for (const AgpCase& c :
       {AgpCase{"6.9", std::nullopt}, AgpCase{"7.0", "7.0"}, AgpCase{"8.1.4", "8.0"},
        AgpCase{"8.6.1", "8.7"}, AgpCase{"8.10.0", "8.11.1"}, AgpCase{"9.0.1", "9.1.0"},
        AgpCase{"12.0", "9.6.0"}}) {
    SCOPED_TRACE(c.agp);
    EXPECT_EQ(ToolchainCompat::minGradleForAgp(c.agp), c.gradle);
  }
  EXPECT_EQ(ToolchainCompat::minGradleForJava(17), "7.3");
  EXPECT_EQ(ToolchainCompat::minGradleForJava(24), "8.14");
  EXPECT_EQ(ToolchainCompat::minGradleForJava(25), "9.1.0");
  EXPECT_EQ(ToolchainCompat::minGradleForJava(15), "7.0");
  EXPECT_EQ(ToolchainCompat::minGradleForJava(28), std::nullopt);
  // This is the table above read backwards: JDK 24 needs Gradle 8.14, so 8.13 stops at 23 and
  // 8.14.3 reaches 24. An empty result has two causes, a Gradle older than the table (6.9) or one
  // newer than it (9.8.0), and in neither case is a limit known.
  EXPECT_EQ(ToolchainCompat::maxJavaForGradle("8.13"), 23);
  EXPECT_EQ(ToolchainCompat::maxJavaForGradle("8.14.3"), 24);
  EXPECT_EQ(ToolchainCompat::maxJavaForGradle("9.7"), 26);
  EXPECT_EQ(ToolchainCompat::maxJavaForGradle("9.8.0"), std::nullopt);
  EXPECT_EQ(ToolchainCompat::maxJavaForGradle("6.9"), std::nullopt);
  // With no AGP pinned the stricter minimum of 17 applies.
  EXPECT_EQ(ToolchainCompat::minJavaForAgp(std::nullopt), 17);
  EXPECT_EQ(ToolchainCompat::minJavaForAgp("7.4.2"), 11);
  EXPECT_EQ(ToolchainCompat::minJavaForAgp("8.0"), 17);
}

TEST(ToolchainRules, AJdkTooNewForGradleGetsTheInstalledJdkHomebrewAndTheWrapper) {
  TempDir dir;
  // Gradle 8.3 ends at JDK 20, so the JDK 21 passed below is one too new. The installed JDK 17
  // lies in the range that both AGP 8.1 and Gradle 8.3 accept.
  const ProjectToolchain pins = inspectFixture(dir, {});
  const std::vector<CompatFinding> findings =
      ToolchainCompat().evaluate(pins, "fvm flutter", doctorJdk(21, {kJdk17}));
  ASSERT_FALSE(findings.empty());
  // The JDK finding has to come first; the optional upgrade may follow it. The reference points
  // into the list, so the list must outlive it.
  const CompatFinding& jdk = findings[0];
  EXPECT_EQ(jdk.id, "jdk_too_new");
  EXPECT_EQ(jdk.severity, IssueSeverity::error);
  EXPECT_FALSE(jdk.optional);
  EXPECT_EQ(jdk.title, "JDK 21 ist zu neu für Gradle 8.3");
  // The class file version is the Java major plus 44, so JDK 21 gives 65. Gradle 8.5 is the first
  // that runs on 21, though the fix goes further, to 8.14.3.
  EXPECT_EQ(jdk.detail,
            "Gradle 8.3 läuft mit JDK bis 20. Gebaut wird mit JDK 21.0.3+9 (flutter doctor: "
            "/Applications/Android Studio.app/Contents/jbr/Contents/Home). Typische Meldung: "
            "„Unsupported class file major version 65\". JDK 21 kann erst Gradle 8.5.");
  EXPECT_EQ(labelsOf(jdk), (std::vector<std::string>{"Flutter auf JDK 17 umstellen",
                                                     "JDK 17 über Homebrew installieren und nutzen",
                                                     "Gradle auf 8.14.3 anheben"}));

  // asCommand() returns null for a fix that edits files, hence the check before its commands are
  // read.
  const CommandFix* switchFlutter = jdk.fixes[0].asCommand();
  ASSERT_TRUE(switchFlutter);
  // The command begins with the Flutter call handed to evaluate(), here "fvm flutter", so the
  // setting is made through the same Flutter the project uses.
  EXPECT_EQ(switchFlutter->commands,
            (std::vector<CommandStep>{
                {"JDK für Flutter festlegen",
                 "fvm flutter config "
                 "--jdk-dir=/Library/Java/JavaVirtualMachines/temurin-17.jdk/Contents/Home"}}));
  EXPECT_EQ(jdk.fixes[0].explanation,
            "JDK 17.0.10 ist schon installiert. `flutter config --jdk-dir` gilt für alle Projekte "
            "und alle Flutter-Versionen auf diesem Rechner; das System-Java bleibt unverändert.");
  EXPECT_TRUE(jdk.fixes[1].explanation.starts_with("Falls ein eigenes JDK 17"));
  ASSERT_NE(jdk.fixes[1].asCommand(), nullptr);
  // The folder is not known before the installation, so "brew --prefix" is left for the shell to
  // work out when the second step runs. The quotes keep a prefix with blanks in one piece, and the
  // steps only work in this order.
  EXPECT_EQ(jdk.fixes[1].asCommand()->commands,
            (std::vector<CommandStep>{{"JDK installieren", "brew install openjdk@17"},
                                      {"JDK für Flutter festlegen",
                                       "fvm flutter config --jdk-dir=\"$(brew --prefix "
                                       "openjdk@17)/libexec/openjdk.jdk/Contents/Home\""}}));
  const EditFix* wrapper = jdk.fixes[2].asEdit();
  ASSERT_TRUE(wrapper);
  ASSERT_EQ(wrapper->edits.size(), 1u);
  EXPECT_EQ(wrapper->edits[0].filePath,
            (dir / "android/gradle/wrapper/gradle-wrapper.properties").string());
  EXPECT_EQ(wrapper->edits[0].lineNumber, 2);
  // Only the version changes: the escaped colon and the "-all" in the archive name stay as the
  // project had them.
  EXPECT_EQ(wrapper->edits[0].after,
            "distributionUrl=https\\://services.gradle.org/distributions/gradle-8.14.3-all.zip");
  EXPECT_EQ(wrapper->edits[0].label, "Gradle 8.3 → 8.14.3");

  // With a wrapper checksum the wrapper stays, and this finding says nothing of it.
  TempDir pinned;
  const std::vector<CompatFinding> withChecksum = ToolchainCompat().evaluate(
      inspectFixture(pinned, {.checksum = true}), "flutter", doctorJdk(21, {kJdk17}));
  ASSERT_FALSE(withChecksum.empty());
  EXPECT_EQ(labelsOf(withChecksum[0]),
            (std::vector<std::string>{"Flutter auf JDK 17 umstellen",
                                      "JDK 17 über Homebrew installieren und nutzen"}));
  // This finding still has two fixes that need no change to the wrapper, so a note about the
  // checksum would only distract.
  EXPECT_EQ(withChecksum[0].detail.find("Prüfsumme"), std::string::npos);
}

TEST(ToolchainRules, AJumpToGradle9TakesTheAgp9FixWhenFlutterAllowsIt) {
  struct Case {
    int jdk;
    std::string fvmrc;
    std::optional<std::string> target;  // the AGP 9 fix's Gradle, none: no fix
  };
  // AGP 9.0.1 needs Gradle 9.1.0 and the higher demand wins: JDK 25 also needs 9.1.0 and changes
  // nothing, JDK 26 needs 9.4.0 and raises the target. Flutter 3.41.0 is below the 3.44 that AGP 9
  // requires, so the third case gets no such fix.
  for (const Case& c : {Case{25, "3.44.0", "9.1.0"}, Case{26, "3.44.0", "9.4.0"},
                        Case{25, "3.41.0", std::nullopt}}) {
    SCOPED_TRACE(std::to_string(c.jdk) + " " + c.fvmrc);
    TempDir dir;
    const ProjectToolchain pins = inspectFixture(
        dir, {.gradle = "8.11.1", .agp = "8.7.3", .kotlin = "1.9.10", .fvmrc = c.fvmrc});
    const std::vector<CompatFinding> findings =
        ToolchainCompat().evaluate(pins, "flutter", doctorJdk(c.jdk));
    ASSERT_FALSE(findings.empty());
    const CompatFinding& jdk = findings[0];
    EXPECT_EQ(jdk.id, "jdk_too_new");
    // Gradle 8.14.3 runs on JDK 24 at most and would not help with 25 or 26.
    for (const std::string& label : labelsOf(jdk)) EXPECT_NE(label, "Gradle auf 8.14.3 anheben");
    if (c.target) {
      // The separate upgrade finding is left out: the JDK finding carries the move.
      EXPECT_EQ(idsOf(findings), (std::vector<std::string>{"jdk_too_new"}));
      const CompatFix& fix = jdk.fixes.back();
      EXPECT_EQ(fix.label, "Auf Gradle " + *c.target + " und AGP 9.0.1 umstellen");
      ASSERT_TRUE(fix.isAgp9Upgrade());
      const std::vector<MigrationEdit>& edits = fix.asEdit()->edits;
      // The four edits belong together: wrapper, AGP, Kotlin and the switches in
      // gradle.properties. Applying some of them alone would leave versions that do not fit each
      // other.
      ASSERT_EQ(edits.size(), 4u);
      EXPECT_EQ(edits[0].label, "Gradle 8.11.1 → " + *c.target);
      // The JDK is named only when it is the reason for the higher Gradle version.
      EXPECT_EQ(edits[0].rationale,
                c.jdk == 26 ? "AGP 9.0.1 verlangt mindestens Gradle 9.1.0, JDK 26 Gradle 9.4.0."
                            : "AGP 9.0.1 verlangt mindestens Gradle 9.1.0.");
      EXPECT_EQ(edits[1].label, "AGP 8.7.3 → 9.0.1");
      EXPECT_EQ(edits[1].after,
                "    id(\"com.android.application\") version \"9.0.1\" apply false");
      EXPECT_EQ(edits[2].label, "Kotlin 1.9.10 → 2.2.10");
      EXPECT_EQ(edits[3].label, "android.newDsl=false, android.builtInKotlin=false");
      EXPECT_EQ(edits[3].before, "android.useAndroidX=true");
      // Edits can only replace lines, so new ones are added by replacing the last line with itself
      // plus the two switches.
      EXPECT_EQ(edits[3].after,
                "android.useAndroidX=true\nandroid.newDsl=false\nandroid.builtInKotlin=false");
      EXPECT_EQ(edits[3].lineNumber, 2);
    } else {
      const std::string blocker =
          "AGP 9 braucht Flutter 3.44 oder neuer, das Projekt steht auf 3.41.0. Zuerst Flutter "
          "anheben.";
      // The same sentence about Flutter closes both findings, once after the JDK text and once
      // after the upgrade text.
      EXPECT_TRUE(jdk.detail.ends_with(" Das wäre ein Sprung auf Gradle 9 mit AGP 9 – " + blocker))
          << jdk.detail;
      for (const CompatFix& fix : jdk.fixes) EXPECT_FALSE(fix.isAgp9Upgrade());
      // As the JDK finding cannot carry the move here, the separate upgrade finding stays in the
      // list. It has no fixes and merely tells what stands in the way.
      EXPECT_EQ(idsOf(findings), (std::vector<std::string>{"jdk_too_new", "agp9_upgrade"}));
      const CompatFinding& upgrade = findings[1];
      EXPECT_TRUE(upgrade.fixes.empty());
      EXPECT_TRUE(upgrade.optional);
      EXPECT_EQ(upgrade.severity, IssueSeverity::warning);
      EXPECT_TRUE(upgrade.detail.ends_with(" Nicht automatisch: " + blocker)) << upgrade.detail;
    }
  }
}

TEST(ToolchainRules, AJdkTooOldForTheAgpAsksForAJdkFrom17) {
  // Gradle from 9.8.0 has no upper bound; JDK 11 is below what AGP 8 needs.
  TempDir dir;
  const ProjectToolchain pins = inspectFixture(dir, {.gradle = "9.8.0", .agp = "8.7.3"});
  const std::vector<CompatFinding> late =
      ToolchainCompat().evaluate(pins, "flutter", doctorJdk(40));
  // Even JDK 40 is not called too new, since an unknown limit is not treated as an exceeded one.
  EXPECT_FALSE(findingOf(late, "jdk_too_new"));
  const std::vector<CompatFinding> findings =
      ToolchainCompat().evaluate(pins, "flutter", doctorJdk(11));
  const std::optional<CompatFinding> old = findingOf(findings, "jdk_too_old");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->title, "JDK 11 ist zu alt für das Android-Gradle-Plugin");
  EXPECT_TRUE(old->detail.starts_with(
      "Android-Gradle-Plugin 8.7.3 braucht mindestens JDK 17. Gebaut wird mit JDK 11.0.3+9"))
      << old->detail;

  // A JDK 11 named by org.gradle.java.home, and none from 17 up installed:
  // only the Homebrew install is offered.
  TempDir named;
  // The JDK is now set by a line in the project's gradle.properties. Gradle is the default 8.3, so
  // a suitable JDK lies between 17 and 20, and the only installed one is 11.
  ProjectToolchain javaHome = inspectFixture(
      named, {.agp = "8.1.0",
              .properties = "org.gradle.java.home=/opt/jdk-11\nandroid.useAndroidX=true\n"});
  ASSERT_TRUE(javaHome.gradleJavaHome);
  ToolchainEnvironment environment{.jdk = JdkInfo{.major = 11,
                                                  .version = "11.0.2",
                                                  .source = JdkSource::gradleProperties,
                                                  .home = "/opt/jdk-11"},
                                   .installedJdks = {{11, "11.0.2", "/opt/jdk-11"}}};
  const std::vector<CompatFinding> homeFindings =
      ToolchainCompat().evaluate(javaHome, "flutter", environment);
  const std::optional<CompatFinding> tooOld = findingOf(homeFindings, "jdk_too_old");
  ASSERT_TRUE(tooOld);
  EXPECT_TRUE(tooOld->detail.ends_with("(org.gradle.java.home im Projekt: /opt/jdk-11)."));
  ASSERT_EQ(labelsOf(*tooOld), (std::vector<std::string>{"JDK 17 über Homebrew installieren"}));
  // There is no "flutter config" step here: the JDK is set by org.gradle.java.home, and the
  // explanation announces that this line can be changed once a JDK 17 is there.
  EXPECT_EQ(tooOld->fixes[0].asCommand()->commands,
            (std::vector<CommandStep>{{"JDK installieren", "brew install openjdk@17"}}));
  EXPECT_EQ(tooOld->fixes[0].explanation,
            "Auf diesem Rechner liegt kein JDK zwischen 17 und 20. Danach „Neu prüfen\" – dann "
            "schlägt die App vor, org.gradle.java.home darauf zu setzen.");

  // With a JDK 17 installed, the line itself is pointed at it.
  environment.installedJdks.insert(environment.installedJdks.begin(), kJdk17);
  const std::optional<CompatFinding> pointed =
      findingOf(ToolchainCompat().evaluate(javaHome, "flutter", environment), "jdk_too_old");
  ASSERT_TRUE(pointed);
  // With a suitable JDK at hand the Homebrew fix disappears and one changed line is enough.
  ASSERT_EQ(labelsOf(*pointed),
            (std::vector<std::string>{"org.gradle.java.home auf JDK 17 setzen"}));
  const MigrationEdit& edit = pointed->fixes[0].asEdit()->edits.at(0);
  EXPECT_EQ(edit.before, "org.gradle.java.home=/opt/jdk-11");
  EXPECT_EQ(edit.after, "org.gradle.java.home=" + kJdk17.home);
  EXPECT_EQ(edit.label, "org.gradle.java.home → JDK 17");
  EXPECT_EQ(edit.rationale, "JDK 17.0.10 liegt unter " + kJdk17.home + ".");
}

TEST(ToolchainRules, GradleTooOldForTheAgpIsRaisedToItsMinimumUnlessChecksummed) {
  TempDir dir;
  // The versions differ only in the last part: AGP 8.10.0 needs Gradle 8.11.1 and the project has
  // 8.11.0. No environment is passed, so no JDK finding gets in between.
  const std::vector<CompatFinding> findings = ToolchainCompat().evaluate(
      inspectFixture(dir, {.gradle = "8.11.0", .agp = "8.10.0"}), "flutter");
  const std::optional<CompatFinding> gradle = findingOf(findings, "gradle_too_old_for_agp");
  ASSERT_TRUE(gradle);
  EXPECT_EQ(gradle->title, "Gradle 8.11.0 ist zu alt für AGP 8.10.0");
  EXPECT_EQ(gradle->detail,
            "Das Android-Gradle-Plugin 8.10.0 verlangt mindestens Gradle 8.11.1. Gradle bricht "
            "sonst mit „Minimum supported Gradle version is 8.11.1\" ab.");
  // The target is the minimum the AGP demands, not the 8.14.3 offered for a JDK that is too new.
  ASSERT_EQ(labelsOf(*gradle), (std::vector<std::string>{"Gradle auf 8.11.1 anheben"}));
  EXPECT_EQ(gradle->fixes[0].asEdit()->edits.at(0).label, "Gradle 8.11.0 → 8.11.1");

  TempDir pinned;
  const std::optional<CompatFinding> noted =
      findingOf(ToolchainCompat().evaluate(
                    inspectFixture(pinned, {.gradle = "8.11.0", .agp = "8.10.0", .checksum = true}),
                    "flutter"),
                "gradle_too_old_for_agp");
  ASSERT_TRUE(noted);
  // Changing the wrapper is the only cure for this finding, so with a checksum no fix is left and
  // the text has to explain why.
  EXPECT_TRUE(noted->fixes.empty());
  EXPECT_TRUE(noted->detail.ends_with(
      " In gradle-wrapper.properties steht eine Prüfsumme – die muss mit der Version zusammen "
      "geändert werden, deshalb ändert die App die Datei nicht."));
}

TEST(ToolchainRules, AnOldFvmConfigIsAlignedWithFvmrcOnlyWhenTheyDiffer) {
  TempDir same;
  // Two config files with the same version do not contradict each other, so the old one may stay
  // without a finding.
  EXPECT_FALSE(
      findingOf(ToolchainCompat().evaluate(
                    inspectFixture(same, {.fvmrc = "3.24.5", .legacyFvm = "3.24.5"}), "flutter"),
                "fvm_legacy_config"));
  TempDir differing;
  const std::vector<CompatFinding> findings = ToolchainCompat().evaluate(
      inspectFixture(differing, {.fvmrc = "3.24.5", .legacyFvm = "3.22.0"}), "flutter");
  const std::optional<CompatFinding> fvm = findingOf(findings, "fvm_legacy_config");
  ASSERT_TRUE(fvm);
  EXPECT_EQ(fvm->severity, IssueSeverity::warning);
  EXPECT_EQ(fvm->title, "fvm_config.json widerspricht .fvmrc");
  // The version in ".fvmrc" wins and the old file is adapted to it, never the other way round.
  const MigrationEdit& edit = fvm->fixes.at(0).asEdit()->edits.at(0);
  EXPECT_EQ(edit.filePath, (differing / ".fvm/fvm_config.json").string());
  EXPECT_EQ(edit.before, "  \"flutterSdkVersion\": \"3.22.0\",");
  // Indentation, key and the trailing comma must survive, or the file would no longer be valid
  // JSON.
  EXPECT_EQ(edit.after, "  \"flutterSdkVersion\": \"3.24.5\",");
  EXPECT_EQ(edit.label, "Flutter 3.22.0 → 3.24.5");
}

TEST(ToolchainRules, TheAgp9UpgradeIsOfferedOnlyBelowAgp9WithBothPins) {
  // Without an environment no JDK finding is made and the target is 9.1.0.
  TempDir dir;
  const std::vector<CompatFinding> findings = ToolchainCompat().evaluate(
      inspectFixture(dir, {.gradle = "8.14.3", .agp = "8.9.1", .fvmrc = "3.44.1"}), "flutter");
  // Gradle 8.14.3 is more than AGP 8.9.1 needs, so nothing is wrong with the project and the
  // optional upgrade is the only finding.
  ASSERT_EQ(idsOf(findings), (std::vector<std::string>{"agp9_upgrade"}));
  EXPECT_EQ(findings[0].title, "Upgrade auf Gradle 9 und AGP 9 möglich");
  EXPECT_EQ(findings[0].detail,
            "Das Projekt steht auf AGP 8.9.1 und Gradle 8.14.3. Gradle 8 läuft nur bis JDK 24; AGP "
            "9 ist die Grundlage für neuere Android-Versionen, und AGP 10 entfernt die "
            "Übergangsschalter.");
  ASSERT_EQ(labelsOf(findings[0]),
            (std::vector<std::string>{"Auf Gradle 9.1.0 und AGP 9.0.1 umstellen"}));

  TempDir nine;
  // A project already on AGP 9 gets no findings at all, even with Kotlin still pinned to 1.9.10.
  EXPECT_TRUE(ToolchainCompat()
                  .evaluate(inspectFixture(nine, {.gradle = "9.1.0", .agp = "9.0.1"}), "flutter")
                  .empty());
  TempDir bare;
  // The build file exists but names no version. Rules that lack a pin have to stay silent rather
  // than assume one.
  bare.write("android/build.gradle", "// nothing pinned\n");
  EXPECT_TRUE(
      ToolchainCompat().evaluate(ToolchainCompat().inspect(bare.path()), "flutter").empty());
}

TEST(ToolchainRules, ReplaceValueKeepsEverythingButTheValue) {
  // "8.3" stands twice in this line and only the one in the archive name may change. The comment
  // and the carriage return at the end must come through untouched.
  const FileValue value{.value = "8.3",
                        .filePath = "/p/w",
                        .lineNumber = 4,
                        .line = "distributionUrl=gradle-8.3-all.zip # 8.3 stays\r"};
  const MigrationEdit edit = ToolchainCompat::replaceValue(value, "8.14.3", "L", "R");
  // The before text is the raw line as it was read, which lets the writer skip the edit if the
  // file has changed since.
  EXPECT_EQ(edit, (MigrationEdit{.filePath = "/p/w",
                                 .lineNumber = 4,
                                 .before = value.line,
                                 .after = "distributionUrl=gradle-8.14.3-all.zip # 8.3 stays\r",
                                 .label = "L",
                                 .rationale = "R"}));
}

}  // namespace
}  // namespace anvilo
