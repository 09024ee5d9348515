/*
 * Checks how the JDK that a Gradle build will use is found, and which JDKs are installed. The
 * probe tests go through the sources in their order: org.gradle.java.home in the project, then in
 * the user's Gradle home, then "flutter doctor -v", then "java -version". Fake tools stand in for
 * the real ones and record their calls, so a test can also prove that a later source was not
 * asked. The fixture builds a home folder with JDKs and passes it in through the environment. The
 * last tests call the parsers and the folder scan directly, without starting a process.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/shell.h"
#include "services/toolchain/toolchain_compat.h"
#include "support/async.h"
#include "support/fake_tools.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeTools;
using test::TempDir;

// What "flutter doctor -v" prints of the Android toolchain.
constexpr std::string_view kDoctorOutput =
    "[✓] Flutter (Channel stable, 3.24.5, on macOS 14.6 23G80 darwin-arm64, locale de-DE)\n"
    "[✓] Android toolchain - develop for Android devices (Android SDK version 34.0.0)\n"
    "    • Android SDK at /Users/dev/Library/Android/sdk\n"
    "    • Platform android-34, build-tools 34.0.0\n"
    "    • Java binary at: /Applications/Android Studio.app/Contents/jbr/Contents/Home/bin/java\n"
    "    • Java version OpenJDK Runtime Environment (build 21.0.3+-79915917-b509.11)\n"
    "    • All Android licenses accepted.\n";

// What "java -version" prints, on standard error.
constexpr std::string_view kJavaVersion =
    "openjdk version \"17.0.10\" 2024-01-16\n"
    "OpenJDK Runtime Environment Temurin-17.0.10+7 (build 17.0.10+7)\n"
    "OpenJDK 64-Bit Server VM Temurin-17.0.10+7 (build 17.0.10+7, mixed mode, sharing)\n";

// Mimics the "release" file in a JDK's home folder. The JAVA_VERSION_DATE line begins with the
// same letters as JAVA_VERSION, so a loose match on the name could pick up the date.
std::string release(std::string_view version) {
  return "IMPLEMENTOR=\"Eclipse Adoptium\"\nJAVA_VERSION=\"" + std::string(version) +
         "\"\nJAVA_VERSION_DATE=\"2024-01-16\"\n";
}

// A home folder with JDKs where a Mac keeps them, and a project folder.
class ToolchainProbe : public ::testing::Test {
 protected:
  // Two entries must not show up in the scan: "broken.jdk", whose release file names no version,
  // and the "current" link, which would list 21.0.2 a second time.
  ToolchainProbe() {
    home.write("Library/Java/JavaVirtualMachines/temurin-17.jdk/Contents/Home/release",
               release("17.0.10"));
    home.write("Library/Java/JavaVirtualMachines/broken.jdk/Contents/Home/release",
               "IMPLEMENTOR=\"x\"\n");
    home.write(".sdkman/candidates/java/21.0.2-tem/release", release("21.0.2"));
    home.write(".sdkman/candidates/java/11.0.22-tem/release", release("11.0.22"));
    fs::create_directory_symlink(home / ".sdkman/candidates/java/21.0.2-tem",
                                 home / ".sdkman/candidates/java/current");
    project.write(
        "android/gradle/wrapper/gradle-wrapper.properties",
        "distributionUrl=https\\://services.gradle.org/distributions/gradle-8.3-all.zip\n");
  }

  // HOME and GRADLE_USER_HOME both point into the temporary home, so neither the JDKs nor the
  // gradle.properties of the user running the tests take part. The fakes' folder is merged in so
  // that "flutter", "fvm" and "java" are found there by name.
  StringMap environment() const {
    StringMap base = inheritableEnvironment();
    base.set("HOME", home.path().string());
    base.set("GRADLE_USER_HOME", (home / ".gradle").string());
    return mergeEnv({tools.binDir().string()}, base);
  }

  // inspect() has to come first, as the probe takes the project folder and a possible
  // org.gradle.java.home from the pins. Both steps get the same environment. The lambda may
  // capture locals by reference because runAsync hands back the finished result before they go out
  // of scope.
  ToolchainEnvironment probe(const ToolchainCompat& compat = {}, std::string flutter = "flutter") {
    const ProjectToolchain pins = compat.inspect(project.path(), environment());
    return test::runAsync(
        [&](auto) { return compat.probe(environment(), flutter, ShellMode::direct, pins); });
  }

  // The newest major comes first, whatever folder it was found in.
  std::vector<InstalledJdk> expectedInstalled() const {
    return {{21, "21.0.2", (home / ".sdkman/candidates/java/21.0.2-tem").string()},
            {17, "17.0.10",
             (home / "Library/Java/JavaVirtualMachines/temurin-17.jdk/Contents/Home").string()},
            {11, "11.0.22", (home / ".sdkman/candidates/java/11.0.22-tem").string()}};
  }

  TempDir home;
  TempDir project;
  FakeTools tools;
};

TEST_F(ToolchainProbe, AJavaHomeWithAReleaseFileAnswersWithoutRunningAnything) {
  tools.add("flutter", "echo doctor ran\nexit 0");
  const fs::path jdk = home / "Library/Java/JavaVirtualMachines/temurin-17.jdk/Contents/Home";
  // The project's line names a folder without a release file, so the user's
  // line decides.
  project.write("android/gradle.properties", "org.gradle.java.home=/nowhere/jdk\n");
  // Blanks around the equals sign and at the end of the line must not become part of the path, or
  // the release file would not be found there.
  home.write(".gradle/gradle.properties",
             "# a comment\norg.gradle.java.home = " + jdk.string() + "  \n");
  const ToolchainEnvironment found = probe();
  ASSERT_TRUE(found.jdk);
  EXPECT_EQ(*found.jdk, (JdkInfo{.major = 17,
                                 .version = "17.0.10",
                                 .source = JdkSource::userGradleProperties,
                                 .home = jdk.string()}));
  // An empty log and an empty call list together show that the release file alone gave the answer.
  EXPECT_EQ(found.probeLog, "");
  EXPECT_TRUE(tools.calls("flutter").empty());
  // The scan of installed JDKs runs even when the JDK in use is already known, because the rules
  // need the list to suggest another one.
  EXPECT_EQ(found.installedJdks, expectedInstalled());
}

TEST_F(ToolchainProbe, TheDoctorNamesTheJdkElseJavaVersionOnStandardError) {
  tools.add("fvm", "printf '%s' '" + std::string(kDoctorOutput) + "'\n");
  tools.add("java", "printf '%s' '" + std::string(kJavaVersion) + "' >&2\nexit 0");
  // The command has two words: "fvm" is the program to start and "flutter" its first argument, as
  // the recorded call below shows.
  const ToolchainEnvironment fromDoctor = probe({}, "fvm flutter");
  ASSERT_TRUE(fromDoctor.jdk);
  // The home is the path of the Java binary without its trailing "/bin/java"; the version is the
  // text after "build" in the parentheses.
  EXPECT_EQ(*fromDoctor.jdk,
            (JdkInfo{.major = 21,
                     .version = "21.0.3+-79915917-b509.11",
                     .source = JdkSource::flutterDoctor,
                     .home = "/Applications/Android Studio.app/Contents/jbr/Contents/Home"}));
  // The log adds one line feed after each tool's output. The doctor's text already ends in one, so
  // an empty line follows it.
  EXPECT_EQ(fromDoctor.probeLog, std::string(kDoctorOutput) + "\n");
  EXPECT_EQ(tools.calls("fvm"),
            (std::vector<std::vector<std::string>>{{"flutter", "doctor", "-v"}}));
  EXPECT_TRUE(tools.calls("java").empty());

  // A doctor without a Java line: "java -version" answers on standard error.
  tools.add("flutter", "echo '[!] Android toolchain - develop for Android devices'\necho 'x' >&2");
  const ToolchainEnvironment fromJava = probe();
  ASSERT_TRUE(fromJava.jdk);
  // "java -version" does not print where the JDK lies, so the home stays empty.
  EXPECT_EQ(*fromJava.jdk,
            (JdkInfo{.major = 17, .version = "17.0.10", .source = JdkSource::javaOnPath}));
  // Standard output and standard error of the doctor are both kept, followed by the output of
  // java, which makes the log show every attempt in order.
  EXPECT_EQ(fromJava.probeLog, "[!] Android toolchain - develop for Android devices\nx\n\n" +
                                   std::string(kJavaVersion) + "\n");
  EXPECT_EQ(tools.calls("java"), (std::vector<std::vector<std::string>>{{"-version"}}));
}

TEST_F(ToolchainProbe, AToolThatCannotStartLeavesItsMessageAndNoJdk) {
  tools.add("flutter", "printf '%s' '" + std::string(kDoctorOutput) + "'\n");
  // The project folder is gone: the shell cannot start in it.
  ProjectToolchain pins;
  // The pins are filled by hand, since the probe takes its working folder from projectPath.
  // Without an org.gradle.java.home in them the probe has to turn to the tools.
  pins.projectPath = (project / "gone").string();
  const ToolchainCompat compat;
  const ToolchainEnvironment found = test::runAsync(
      [&](auto) { return compat.probe(environment(), "flutter", ShellMode::direct, pins); });
  EXPECT_FALSE(found.jdk);
  // The wording of a failed start depends on the system, so only its presence and the closing line
  // feed are checked.
  EXPECT_FALSE(found.probeLog.empty());
  EXPECT_TRUE(found.probeLog.ends_with("\n"));
  EXPECT_TRUE(tools.calls("flutter").empty());
  EXPECT_EQ(found.installedJdks, expectedInstalled());
}

TEST_F(ToolchainProbe, ADoctorThatHangsIsKilledAndWhatItPrintedIsRead) {
  // The "exec" replaces the script's shell with sleep. A sleep started as a child could outlive a
  // killed shell and hold the output pipe open for the full 60 seconds.
  tools.add("flutter", "printf '%s' '" + std::string(kDoctorOutput) + "'\nexec sleep 60");
  // The limit has to leave the script time to print before it is killed, yet stay far below the 60
  // seconds of the sleep.
  const ToolchainEnvironment found = probe(ToolchainCompat({.doctor = 500ms, .java = 500ms}));
  ASSERT_TRUE(found.jdk);
  EXPECT_EQ(found.jdk->major, 21);
  EXPECT_EQ(found.probeLog, std::string(kDoctorOutput) + "\n");
}

TEST(ToolchainParsers, ReadDoctorJavaVersionAndMajors) {
  // The lines come without the doctor's bullets and with carriage returns, neither of which may
  // end up in the home or the version.
  EXPECT_EQ(ToolchainCompat::parseDoctor(
                "Java binary at: /Applications/Android Studio.app/Contents/jbr/Contents/Home/bin/"
                "java\r\nJava version OpenJDK Runtime Environment (build 21.0.3+9)\r\n"),
            (JdkInfo{.major = 21,
                     .version = "21.0.3+9",
                     .source = JdkSource::flutterDoctor,
                     .home = "/Applications/Android Studio.app/Contents/jbr/Contents/Home"}));
  // A binary elsewhere than bin/java: two folders up.
  EXPECT_EQ(ToolchainCompat::parseDoctor("Java binary at: /opt/jdk/libexec/java\n"
                                         "Java version OpenJDK (build 17.0.1)\n")
                ->home,
            "/opt/jdk");
  // Without a line for the binary the version still counts and only the home is missing.
  EXPECT_EQ(ToolchainCompat::parseDoctor("Java version OpenJDK (build 11.0.2)\n")->home,
            std::nullopt);
  // A version line without a build in parentheses, or with a build that does not start with a
  // number, gives no JDK at all. That lets the probe go on to "java -version".
  EXPECT_EQ(ToolchainCompat::parseDoctor("Java version unknown\n"), std::nullopt);
  EXPECT_EQ(ToolchainCompat::parseDoctor("Java version OpenJDK (build abc)\n"), std::nullopt);
  // Versions up to Java 8 begin with "1.", so the major is the second part: "1.8.0_412" gives 8. A
  // lone "1" has no second part and stays 1, as checked below.
  EXPECT_EQ(ToolchainCompat::parseJavaVersion("openjdk version \"1.8.0_412\" 2024-04-16\n"),
            (JdkInfo{.major = 8, .version = "1.8.0_412", .source = JdkSource::javaOnPath}));
  EXPECT_EQ(ToolchainCompat::parseJavaVersion("bash: java: command not found"), std::nullopt);
  EXPECT_EQ(ToolchainCompat::jdkMajor("1.8.0_392"), 8);
  EXPECT_EQ(ToolchainCompat::jdkMajor("17.0.10"), 17);
  EXPECT_EQ(ToolchainCompat::jdkMajor("21"), 21);
  EXPECT_EQ(ToolchainCompat::jdkMajor("1"), 1);
  EXPECT_EQ(ToolchainCompat::jdkMajor("ea"), std::nullopt);
}

TEST(ToolchainJdkScan, HomebrewLinksAndSdkmanAreFoundOncePerHomePath) {
  TempDir root;
  // Homebrew keeps the real folders under "Cellar" and links to them from "opt". Two of the links
  // lead to the same JDK 21, one by the plain name and one with the version.
  root.write("Cellar/openjdk/21.0.2/libexec/openjdk.jdk/Contents/Home/release", release("21.0.2"));
  root.write("Cellar/openjdk@17/17.0.10/libexec/openjdk.jdk/Contents/Home/release",
             release("17.0.10"));
  fs::create_directories(root / "opt");
  fs::create_directory_symlink(root / "Cellar/openjdk/21.0.2", root / "opt/openjdk");
  fs::create_directory_symlink(root / "Cellar/openjdk/21.0.2", root / "opt/openjdk@21");
  fs::create_directory_symlink(root / "Cellar/openjdk@17/17.0.10", root / "opt/openjdk@17");
  root.write("opt/zip/release", release("99"));  // no JDK name: not looked at
  const fs::path opt = root / "opt";
  // The same root given twice must not double the entries, and a root that does not exist is
  // passed over.
  const std::vector<InstalledJdk> found =
      ToolchainCompat::findInstalledJdks({opt, opt, root / "missing"});
  const std::string suffix = "/libexec/openjdk.jdk/Contents/Home";
  // Both links to JDK 21 are listed, because entries count as equal by the path through which they
  // were found, not by the folder behind it. The unresolved "opt" path also stays valid when
  // Homebrew moves the link to a newer release.
  EXPECT_EQ(found,
            (std::vector<InstalledJdk>{{21, "21.0.2", (opt / "openjdk").string() + suffix},
                                       {21, "21.0.2", (opt / "openjdk@21").string() + suffix},
                                       {17, "17.0.10", (opt / "openjdk@17").string() + suffix}}));

  EXPECT_EQ(ToolchainCompat::defaultJdkRoots("/Users/dev"),
            (std::vector<fs::path>{"/Library/Java/JavaVirtualMachines",
                                   "/Users/dev/Library/Java/JavaVirtualMachines", "/Applications",
                                   "/opt/homebrew/opt", "/usr/local/opt",
                                   "/Users/dev/.sdkman/candidates/java"}));
  // An empty home drops the two roots that lie below it, leaving 6 - 2 = 4. Otherwise they would
  // turn into paths from the file system root.
  EXPECT_EQ(ToolchainCompat::defaultJdkRoots("").size(), 4u);
}

}  // namespace
}  // namespace anvilo
