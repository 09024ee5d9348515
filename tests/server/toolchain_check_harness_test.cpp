// The toolchain check through the headless backend: the tool report, the
// stop of the Gradle daemons, each project's pins, JDK and findings from
// fixture projects and a fake flutter, the guarded line edits and a command
// fix run as a queued command job.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/environment.h"
#include "support/fake_tools.h"
#include "support/harness_process.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Tail of the refusal text, including its leading space. The edits test puts "400 " and the path
// as it was sent in front and compares the whole string, so a change of wording shows up there.
constexpr std::string_view kOutside = " liegt außerhalb der Projektordner – nicht geändert.";

// `build` starts right after the major version: 21 with ".0.3+9" prints "(build 21.0.3+9)", from
// which the backend is expected to read major 21 and version "21.0.3+9". The JDK home it reports
// is the Java binary line without "/bin/java".
std::string doctorSaying(int major, std::string_view build) {
  return "[✓] Flutter (Channel stable, 3.24.5, on macOS 14.6 23G80 darwin-arm64, locale de-DE)\n"
         "[✓] Android toolchain - develop for Android devices (Android SDK version 34.0.0)\n"
         "    • Android SDK at /Users/dev/Library/Android/sdk\n"
         "    • Java binary at: /Applications/Android Studio.app/Contents/jbr/Contents/Home/bin/"
         "java\n"
         "    • Java version OpenJDK Runtime Environment (build " +
         std::to_string(major) + std::string(build) +
         ")\n"
         "    • All Android licenses accepted.\n";
}

// What writeProject() puts into a project's files. An optional left empty means its file is not
// written, so the project lacks that source altogether.
struct Pins {
  std::string gradle;
  std::string agp;
  // Adds a checksum line to the wrapper properties. The Gradle finding then comes without a fix,
  // because a new version number would no longer match the checksum of the old archive.
  bool checksum = false;
  std::optional<std::string> fvmrc;
  // Goes into .fvm/fvm_config.json, apart from .fvmrc, so that a project can hold two differing
  // Flutter versions at once.
  std::optional<std::string> legacyFvm;
  // Without it there is no doctor.txt, and the fake doctor prints nothing but still exits with 0.
  std::optional<int> doctorJdk;
};

// A Flutter project folder with its Android pins; "doctor.txt" is what the
// fake flutter's doctor prints in it.
void writeProject(const TempDir& home, const std::string& name, const Pins& pins) {
  // The file itself holds one backslash before the colon, the escape of the properties format.
  // Version 8.3 ends up as "gradle-8.3-all.zip".
  std::string wrapper = "distributionUrl=https\\://services.gradle.org/distributions/gradle-" +
                        pins.gradle + "-all.zip\n";
  if (pins.checksum) wrapper += "distributionSha256Sum=0123abcd\n";
  home.write(name + "/pubspec.yaml", "name: " + name + "\nversion: 1.0.0+1\n");
  home.write(name + "/android/gradle/wrapper/gradle-wrapper.properties", wrapper);
  home.write(name + "/android/settings.gradle.kts",
             "plugins {\n    id(\"com.android.application\") version \"" + pins.agp +
                 "\" apply false\n    id(\"org.jetbrains.kotlin.android\") version \"1.9.10\" "
                 "apply false\n}\n");
  home.write(name + "/android/gradle.properties",
             "org.gradle.jvmargs=-Xmx4G\nandroid.useAndroidX=true\n");
  if (pins.fvmrc) home.write(name + "/.fvmrc", "{\n  \"flutter\": \"" + *pins.fvmrc + "\"\n}\n");
  if (pins.legacyFvm) {
    // The version stands on a line of its own with two spaces of indent, since a fix replaces
    // whole lines and the test compares the new line including its indent.
    home.write(name + "/.fvm/fvm_config.json",
               "{\n  \"flutterSdkVersion\": \"" + *pins.legacyFvm + "\"\n}\n");
  }
  if (pins.doctorJdk) home.write(name + "/doctor.txt", doctorSaying(*pins.doctorJdk, ".0.3+9"));
}

// Keeps the order of the findings, so the comparisons below check their order as well as their
// presence.
std::vector<std::string> idsOf(const Json& findings) {
  std::vector<std::string> ids;
  for (const Json& finding : findings) ids.push_back(finding["id"]);
  return ids;
}

std::vector<std::string> labelsOf(const Json& finding) {
  std::vector<std::string> labels;
  for (const Json& fix : finding["fixes"]) labels.push_back(fix["label"]);
  return labels;
}

// Runs a real backend process against a temporary home with four fixture projects. The tests steer
// it from outside: they rewrite doctor.txt or the fake tools' control files and watch over HTTP
// when the backend picks up the change.
class ToolchainCheckHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    // The edits test counts on ~/.gradle as the Gradle user home. A value from the machine that
    // runs the tests would move it elsewhere.
    env.set("GRADLE_USER_HOME", nullptr);
    // The doctor reads doctor.txt from the current directory, so each project gets its own answer
    // as long as the backend runs flutter inside the project folder. Other calls, such as
    // "config", print the version line and succeed.
    tools.add("flutter",
              "if [ \"$1\" = doctor ]; then cat doctor.txt 2>/dev/null; exit 0; fi\n"
              "echo 'Flutter 3.24.5 • channel stable'\n");
    // "fvm flutter doctor -v" drops its first word and hands over to the fake flutter. Any other
    // call prints the control file, which lets a test change the version while the backend is
    // running.
    tools.add("fvm", "if [ \"$1\" = flutter ]; then shift; exec flutter \"$@\"; fi\ncat '" +
                         (control / "fvm-version").string() + "'\n");
    // Writes to stderr, as the real "java -version" does. The report test expects these lines, so
    // it also shows that stderr is part of the output.
    tools.add("java",
              "echo 'openjdk version \"17.0.10\" 2024-01-16' >&2\n"
              "echo 'OpenJDK Runtime Environment Temurin-17.0.10+7 (build 17.0.10+7)' >&2\n");
    // Takes the place of the system's pkill, which would end the Gradle daemons of the machine
    // running the tests.
    tools.add("pkill", "echo 'pkill ran'\n");
    control.write("fvm-version", "3.2.1\n");
    // The installed JDK that the backend should find by its release file. Its Contents/Home folder
    // is what the command fix later passes to flutter.
    home.write("Library/Java/JavaVirtualMachines/temurin-17.jdk/Contents/Home/release",
               "JAVA_VERSION=\"17.0.10\"\n");
    // JDK 21 is too new for Gradle 8.3, while the installed JDK 17 fits. This project has no
    // .fvmrc, so its Flutter version is unknown.
    writeProject(home, "jdk", {.gradle = "8.3", .agp = "8.1.0", .doctorJdk = 21});
    // Gradle 8.11.0 is expected to count as too old for AGP 8.10.0, and the checksum keeps that
    // finding from offering an edit.
    writeProject(home, "gradle", {.gradle = "8.11.0", .agp = "8.10.0", .checksum = true});
    // Flutter 3.44.0 is the version AGP 9 asks for, so here the move to AGP 9 can be offered as a
    // fix, prompted by JDK 25 on Gradle 8.
    writeProject(home, "agp9",
                 {.gradle = "8.11.1", .agp = "8.7.3", .fvmrc = "3.44.0", .doctorJdk = 25});
    // Already on AGP 9, so no upgrade is suggested. What remains is the disagreement between the
    // two fvm files.
    writeProject(home, "legacy",
                 {.gradle = "9.1.0", .agp = "9.0.1", .fvmrc = "3.24.5", .legacyFvm = "3.22.0"});
    start();
  }

  // Can be called again within a test to restart the backend with other variables; the files in
  // `home` stay, and the settings and projects are sent anew.
  void start(std::map<std::string, std::string> extraEnv = {}) {
    // Ends the old process first. The assignment below alone would construct the new one while the
    // old was still running on the same home.
    harness.reset();
    // Set after the caller's variables, so a PATH passed in `extraEnv` is replaced and the fake
    // tools stay reachable.
    extraEnv["PATH"] = tools.pathWithSystem();
    harness = std::make_unique<HarnessProcess>(home.path(), std::nullopt, extraEnv);
    // The settings are read, changed and sent back as a whole, so fields not named here keep their
    // values.
    Json settings = send("GET", "/settings").json();
    settings["shellMode"] = "direct";
    settings["extraPath"] = Json::array({tools.binDir().string()});
    // The report test later turns this to true to have a real change of the settings.
    settings["notifyOnFinish"] = false;
    ASSERT_EQ(send("PUT", "/settings", settings).status, 200);
    for (const std::string id : {"jdk", "gradle", "agp9", "legacy"}) putProject(id, id);
  }

  // The id and the folder are separate, so a second project can point to a folder that is already
  // in use.
  void putProject(const std::string& id, const std::string& folder) {
    const Json json{{"id", id}, {"name", id}, {"path", (home / folder).string()}};
    ASSERT_EQ(send("PUT", "/config/projects/" + id, json).status, 200);
  }

  // A null body is sent as empty text, whereas an empty object goes out as "{}". Port and token
  // are read on every call because start() replaces the process.
  ClientResponse send(std::string method, std::string path, const Json& body = nullptr) {
    ClientRequest request{
        std::move(method), "/api/v1" + path, {}, body.is_null() ? "" : body.dump()};
    request.bearer(harness->token());
    return httpRequest(harness->port(), request, 60s);
  }
  // The status check is not fatal: after a wrong status the body is still parsed and returned, and
  // the failure message shows it.
  Json json(std::string method, std::string path, const Json& body = nullptr) {
    const ClientResponse answer = send(std::move(method), std::move(path), body);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json();
  }
  // Joins status and message, as in "404 Projekt nope gibt es nicht.", so one comparison covers
  // both.
  std::string error(std::string method, std::string path, const Json& body = nullptr) {
    const ClientResponse answer = send(std::move(method), std::move(path), body);
    return std::to_string(answer.status) + " " + answer.json().value("error", "");
  }

  // Lines count from 1. `before` has to equal the line's current text for the edit to be written;
  // label and rationale are mere fillers.
  Json edit(const fs::path& file, int line, std::string before, std::string after) const {
    return Json{{"filePath", file.string()},
                {"lineNumber", line},
                {"before", before},
                {"after", after},
                {"label", "L"},
                {"rationale", "R"}};
  }

  ScopedEnv env;
  TempDir home;
  TempDir control;
  FakeTools tools;
  // Declared last and therefore destroyed first: the process ends before the folders and fake
  // tools it uses are removed.
  std::unique_ptr<HarnessProcess> harness;
};

// Of the values tried for "refresh", "1" alone renews the report; "true" and "yes" are accepted
// but return the kept one.
TEST_F(ToolchainCheckHarness, TheReportIsKeptUntilRefreshedWithOneOrASettingsChange) {
  const Json first = json("GET", "/toolchain/report");
  std::vector<std::string> names;
  for (const Json& entry : first["entries"]) names.push_back(entry["name"]);
  EXPECT_EQ(names,
            (std::vector<std::string>{"fvm", "flutter", "git", "java", "xcrun", "pod", "zip"}));
  // Compares the entire entry, so an added or missing field fails too. The output is expected
  // without its final newline.
  EXPECT_EQ(first["entries"][0], (Json{{"name", "fvm"},
                                       {"command", "fvm --version"},
                                       {"found", true},
                                       {"output", "3.2.1"},
                                       {"required", true}}));
  EXPECT_EQ(first["entries"][3]["output"],
            "openjdk version \"17.0.10\" 2024-01-16\n"
            "OpenJDK Runtime Environment Temurin-17.0.10+7 (build 17.0.10+7)");
  EXPECT_TRUE(first["checkedAt"].is_string());

  control.write("fvm-version", "3.3.0\n");
  // Equality with `first` covers the time in "checkedAt" as well, so a second check with equal
  // results would not go unnoticed if its time differed.
  EXPECT_EQ(json("GET", "/toolchain/report"), first);
  EXPECT_EQ(json("GET", "/toolchain/report?refresh=true"), first);
  EXPECT_EQ(json("GET", "/toolchain/report?refresh=yes"), first);
  EXPECT_EQ(json("GET", "/toolchain/report?refresh=1")["entries"][0]["output"], "3.3.0");

  control.write("fvm-version", "3.4.0\n");
  Json settings = send("GET", "/settings").json();
  // This setting has no bearing on the tools. Saving the settings is enough to drop the report,
  // and the plain request below reads version 3.4.0.
  settings["notifyOnFinish"] = true;
  ASSERT_EQ(send("PUT", "/settings", settings).status, 200);
  EXPECT_EQ(json("GET", "/toolchain/report")["entries"][0]["output"], "3.4.0");
}

TEST_F(ToolchainCheckHarness, OnlyAConfiguredProjectsGradleWrapperStopsDaemons) {
  // Writes to both stdout and stderr and leaves the file "ran" behind, which proves whether the
  // script was started at all.
  const std::string wrapper = "#!/bin/sh\necho \"Stopping Daemon(s)\"\ntouch '" +
                              (control / "ran").string() + "'\necho \"1 Daemon stopped\" >&2\n";
  // The foreign folder gets the same working wrapper, so its refusal can't come from a missing
  // script, only from not being configured.
  for (const std::string folder : {"jdk", "foreign"}) {
    home.write(folder + "/android/gradlew", wrapper);
    fs::permissions(home / folder / "android/gradlew", fs::perms::owner_all);
  }
  const std::string foreign = (home / "foreign").string();
  EXPECT_EQ(error("POST", "/toolchain/gradle-daemons/stop", Json{{"projectPath", foreign}}),
            "400 " + foreign + " ist kein Projektordner.");
  const std::string missing = (home / "nowhere").string();
  EXPECT_EQ(error("POST", "/toolchain/gradle-daemons/stop", Json{{"projectPath", missing}}),
            "400 " + missing + " ist kein Projektordner.");
  // Has to come before the permitted call below, which creates the file itself.
  EXPECT_FALSE(fs::exists(control / "ran"));

  // The configured folder, however it is spelled.
  const std::string spelled = (home / "gradle/../jdk/").string();
  // The path goes through "gradle/.." and ends in a slash, yet still names the configured jdk
  // folder. The answer holds stdout followed by stderr.
  EXPECT_EQ(json("POST", "/toolchain/gradle-daemons/stop", Json{{"projectPath", spelled}}),
            (Json{{"output", "Stopping Daemon(s)\n1 Daemon stopped"}}));
  EXPECT_TRUE(fs::exists(control / "ran"));

  // Without a folder (or with one that is no text) every daemon goes through pkill.
  EXPECT_EQ(json("POST", "/toolchain/gradle-daemons/stop", Json::object()),
            (Json{{"output", "pkill ran"}}));
  EXPECT_EQ(json("POST", "/toolchain/gradle-daemons/stop", Json{{"projectPath", 5}}),
            (Json{{"output", "pkill ran"}}));
  // Two calls for the two requests without a usable folder, so stopping through the wrapper did
  // not call pkill as well. With -f the pattern is matched against the full command line.
  EXPECT_EQ(tools.calls("pkill"), (std::vector<std::vector<std::string>>{{"-f", "GradleDaemon"},
                                                                         {"-f", "GradleDaemon"}}));
}

TEST_F(ToolchainCheckHarness, ProjectsAnswerTheirFlutterCommandPinsAndFindings) {
  // The .fvmrc makes the difference: agp9 has one and runs through fvm, jdk has none and calls
  // flutter directly.
  EXPECT_EQ(json("GET", "/toolchain/projects/agp9/flutter-executable"),
            (Json{{"executable", "fvm flutter"}}));
  EXPECT_EQ(json("GET", "/toolchain/projects/jdk/flutter-executable"),
            (Json{{"executable", "flutter"}}));
  for (const std::string route : {"flutter-executable", "toolchain", "environment"}) {
    EXPECT_EQ(error("GET", "/toolchain/projects/nope/" + route), "404 Projekt nope gibt es nicht.");
  }

  // Without the JDK: the project files alone.
  const Json jdk = json("GET", "/toolchain/projects/jdk/toolchain");
  EXPECT_EQ(jdk["toolchain"]["gradle"]["value"], "8.3");
  EXPECT_EQ(jdk["toolchain"]["projectPath"], (home / "jdk").string());
  // The JDK 21 of this project is too new for its Gradle 8.3, but this route leaves the JDK out,
  // so that finding is absent here.
  EXPECT_EQ(idsOf(jdk["findings"]), (std::vector<std::string>{"agp9_upgrade"}));
  const Json gradle = json("GET", "/toolchain/projects/gradle/toolchain")["findings"];
  ASSERT_EQ(idsOf(gradle), (std::vector<std::string>{"gradle_too_old_for_agp", "agp9_upgrade"}));
  EXPECT_EQ(gradle[0]["fixes"], Json::array());
  EXPECT_NE(gradle[0]["detail"].get<std::string>().find("steht eine Prüfsumme"), std::string::npos);
  const Json legacy = json("GET", "/toolchain/projects/legacy/toolchain")["findings"];
  ASSERT_EQ(idsOf(legacy), (std::vector<std::string>{"fvm_legacy_config"}));
  // .fvmrc wins: its 3.24.5 replaces the 3.22.0 in the older file.
  EXPECT_EQ(legacy[0]["fixes"][0]["edits"][0]["after"], "  \"flutterSdkVersion\": \"3.24.5\"");

  // With the JDK the doctor names.
  const Json environment = json("GET", "/toolchain/projects/jdk/environment");
  EXPECT_EQ(environment["environment"]["jdk"],
            (Json{{"major", 21},
                  {"version", "21.0.3+9"},
                  {"source", "flutterDoctor"},
                  {"home", "/Applications/Android Studio.app/Contents/jbr/Contents/Home"}}));
  // The list of installed JDKs is separate from the one in use: doctor names 21, while the release
  // file in the home folder gives 17.
  EXPECT_EQ(environment["environment"]["installedJdks"][0]["major"], 17);
  ASSERT_EQ(idsOf(environment["findings"]),
            (std::vector<std::string>{"jdk_too_new", "agp9_upgrade"}));
  // The order matters beyond this test: others take the first fix as the command and the third as
  // the file edits.
  EXPECT_EQ(labelsOf(environment["findings"][0]),
            (std::vector<std::string>{"Flutter auf JDK 17 umstellen",
                                      "JDK 17 über Homebrew installieren und nutzen",
                                      "Gradle auf 8.14.3 anheben"}));
  EXPECT_TRUE(environment["findings"][1]["detail"].get<std::string>().ends_with(
      " Nicht automatisch: die Flutter-Version des Projekts ist unbekannt (keine .fvmrc), AGP 9 "
      "braucht Flutter 3.44."));

  // JDK 25 on Gradle 8: the move to AGP 9 comes with the JDK finding.
  const Json agp9 = json("GET", "/toolchain/projects/agp9/environment")["findings"];
  // There is no separate "agp9_upgrade" here; the move is the last fix of the JDK finding instead.
  ASSERT_EQ(idsOf(agp9), (std::vector<std::string>{"jdk_too_new"}));
  const Json& move = agp9[0]["fixes"].back();
  EXPECT_EQ(move["label"], "Auf Gradle 9.1.0 und AGP 9.0.1 umstellen");
  EXPECT_EQ(move["isAgp9Upgrade"], true);
  EXPECT_EQ(move["edits"].size(), 4u);
  // One call in the whole test: the other requests for agp9 read files alone, and the jdk
  // project's doctor runs without fvm.
  EXPECT_EQ(tools.calls("fvm"),
            (std::vector<std::vector<std::string>>{{"flutter", "doctor", "-v"}}));
}

// Pins and environment are kept separately. Renewing the environment leaves the pins alone,
// renewing the pins drops the environment too, and a configuration change drops both.
TEST_F(ToolchainCheckHarness, KeptPinsAndJdksFollowRefreshAndConfiguration) {
  const fs::path wrapper = home / "jdk/android/gradle/wrapper/gradle-wrapper.properties";
  // These two requests fill both stores before the files change underneath them.
  EXPECT_EQ(json("GET", "/toolchain/projects/jdk/environment")["environment"]["jdk"]["major"], 21);
  const Json before = json("GET", "/toolchain/projects/jdk/toolchain");
  writeFile(wrapper, "distributionUrl=https\\://x/gradle-8.14.3-all.zip\n");
  home.write("jdk/doctor.txt", doctorSaying(22, ".0.1+1"));
  EXPECT_EQ(json("GET", "/toolchain/projects/jdk/toolchain?refresh=true"), before);
  EXPECT_EQ(json("GET", "/toolchain/projects/jdk/environment")["environment"]["jdk"]["major"], 21);

  // Refreshing the environment reads the JDK anew but keeps the pins.
  const Json environment = json("GET", "/toolchain/projects/jdk/environment?refresh=1");
  EXPECT_EQ(environment["environment"]["jdk"]["major"], 22);
  EXPECT_EQ(json("GET", "/toolchain/projects/jdk/toolchain"), before);
  // The title combines the new JDK 22 with the kept Gradle 8.3, although the wrapper file already
  // says 8.14.3.
  EXPECT_EQ(environment["findings"][0]["title"], "JDK 22 ist zu neu für Gradle 8.3");

  // Refreshing the pins drops the environment computed from them.
  home.write("jdk/doctor.txt", doctorSaying(23, ".0.1+1"));
  EXPECT_EQ(
      json("GET", "/toolchain/projects/jdk/toolchain?refresh=1")["toolchain"]["gradle"]["value"],
      "8.14.3");
  EXPECT_EQ(json("GET", "/toolchain/projects/jdk/environment")["environment"]["jdk"]["major"], 23);

  // A configuration change drops both.
  writeFile(wrapper, "distributionUrl=https\\://x/gradle-8.5-all.zip\n");
  home.write("jdk/doctor.txt", doctorSaying(24, ".0.1+1"));
  // Adds an unrelated project; the jdk entry is not touched, yet its kept values go as well.
  putProject("other", "legacy");
  EXPECT_EQ(json("GET", "/toolchain/projects/jdk/toolchain")["toolchain"]["gradle"]["value"],
            "8.5");
  EXPECT_EQ(json("GET", "/toolchain/projects/jdk/environment")["environment"]["jdk"]["major"], 24);
}

TEST_F(ToolchainCheckHarness, AFixsEditsAreWrittenThroughTheAtomicWriterKeepingTheMode) {
  const Json finding = json("GET", "/toolchain/projects/jdk/environment")["findings"][0];
  // Picked by position, so the label is asserted first to stop the test if the order of the fixes
  // changes.
  const Json fix = finding["fixes"][2];
  ASSERT_EQ(fix["label"], "Gradle auf 8.14.3 anheben");
  const fs::path wrapper = home / "jdk/android/gradle/wrapper/gradle-wrapper.properties";
  const std::string old = readFile(wrapper);
  // An unusual mode, so that a replacement file created with default permissions would be noticed.
  ASSERT_EQ(::chmod(wrapper.c_str(), 0640), 0);
  // A second name of the same file: a rewrite in place would change it too.
  ASSERT_EQ(::link(wrapper.c_str(), (control / "hard").c_str()), 0);

  const Json body{{"edits", fix["edits"]}};
  EXPECT_EQ(json("POST", "/toolchain/apply-edits", body),
            (Json{{"changed", Json::array({wrapper.string()})}}));
  EXPECT_EQ(readFile(wrapper),
            "distributionUrl=https\\://services.gradle.org/distributions/gradle-8.14.3-all.zip\n");
  struct stat info {};
  ASSERT_EQ(::stat(wrapper.c_str(), &info), 0);
  // The mask removes the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // The other name still shows the old text, so the path now refers to a new file put in place of
  // the old one.
  EXPECT_EQ(readFile(control / "hard"), old);

  // The line has changed since: nothing is written.
  EXPECT_EQ(json("POST", "/toolchain/apply-edits", body), (Json{{"changed", Json::array()}}));
  EXPECT_EQ(json("POST", "/toolchain/apply-edits", Json::object()),
            (Json{{"changed", Json::array()}}));
}

TEST_F(ToolchainCheckHarness, EditsOutsideTheProjectFoldersAreRefusedAndNothingIsWritten) {
  const fs::path inside = home / "jdk/android/gradle.properties";
  const std::string insideText = readFile(inside);
  const fs::path secret = home.write("secret/credentials", "token=1\n");
  fs::create_symlink(secret, home / "jdk/android/link.properties");
  fs::create_directory_symlink(home / "secret", home / "jdk/android/outside");
  const fs::path userProperties = home.write(".gradle/gradle.properties", "org.gradle.x=1\n");

  // The same file reached in four ways: directly, through "..", through a linked file and through
  // a linked folder. Comparing path prefixes as text would let the last three pass.
  for (const fs::path& target :
       {fs::path(secret), home / "jdk/android/../../secret/credentials",
        home / "jdk/android/link.properties", home / "jdk/android/outside/credentials"}) {
    SCOPED_TRACE(target.string());
    // A permitted edit comes first in the list. If paths were checked one at a time while writing,
    // it would already be on disk when the second is refused.
    const Json body{{"edits", Json::array({edit(inside, 1, "org.gradle.jvmargs=-Xmx4G", "x=1"),
                                           edit(target, 1, "token=1", "token=2")})}};
    // The message repeats the path as it was sent, not the place it resolves to.
    EXPECT_EQ(error("POST", "/toolchain/apply-edits", body),
              "400 " + target.string() + std::string(kOutside));
    EXPECT_EQ(readFile(secret), "token=1\n");
    EXPECT_EQ(readFile(inside), insideText);
  }

  // The Gradle user home is ~/.gradle while GRADLE_USER_HOME is not set …
  EXPECT_EQ(
      json("POST", "/toolchain/apply-edits",
           Json{{"edits",
                 Json::array({edit(userProperties, 1, "org.gradle.x=1", "org.gradle.x=2")})}}),
      (Json{{"changed", Json::array({userProperties.string()})}}));
  // … and the folder it names when it is.
  const fs::path own = home.write("gh/gradle.properties", "a=1\n");
  // Restarts the backend, since the variable is passed to the process when it starts.
  start({{"GRADLE_USER_HOME", (home / "gh").string()}});
  // `before` matches the file's current text, left by the edit above, so the refusal comes from
  // the path and not from a changed line.
  EXPECT_EQ(error("POST", "/toolchain/apply-edits",
                  Json{{"edits", Json::array({edit(userProperties, 1, "org.gradle.x=2", "y")})}}),
            "400 " + userProperties.string() + std::string(kOutside));
  EXPECT_EQ(json("POST", "/toolchain/apply-edits",
                 Json{{"edits", Json::array({edit(own, 1, "a=1", "a=2")})}}),
            (Json{{"changed", Json::array({own.string()})}}));
  EXPECT_EQ(readFile(own), "a=2\n");
}

TEST_F(ToolchainCheckHarness, ACommandFixRunsAsAQueuedCommandJob) {
  const Json finding = json("GET", "/toolchain/projects/jdk/environment")["findings"][0];
  const Json fix = finding["fixes"][0];
  ASSERT_EQ(fix["type"], "command");
  // The commands go back exactly as the finding delivered them, the way a client would start the
  // fix.
  const Json started =
      json("POST", "/builds/commands",
           Json{{"projectId", "jdk"},
                {"label", "Versions-Check · " + finding["title"].get<std::string>()},
                {"presetName", fix["label"]},
                {"commands", fix["commands"]}});
  const std::string runId = started["id"];
  Json run;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    run = json("GET", "/runs/" + runId);
    // Any state other than waiting or running ends the loop, including a failure. After a timeout
    // `run` holds the last answer, which the check below prints.
    if (run["status"] != "queued" && run["status"] != "running") break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(run["status"], "success") << run.dump();
  EXPECT_EQ(run["presetName"], "Flutter auf JDK 17 umstellen");
  const std::string jdkHome =
      (home / "Library/Java/JavaVirtualMachines/temurin-17.jdk/Contents/Home").string();
  const auto calls = tools.calls("flutter");
  ASSERT_FALSE(calls.empty());
  // Looks at the last call because the environment request has already run the doctor. Option and
  // path have to arrive as a single argument.
  EXPECT_EQ(calls.back(), (std::vector<std::string>{"config", "--jdk-dir=" + jdkHome}));
}

}  // namespace
}  // namespace anvilo::test
