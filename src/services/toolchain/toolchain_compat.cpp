/*
 * Reads the versions a Flutter project pins in its files, finds out which JDK builds it, and turns
 * clashes between them into findings with fixes. inspect fills a ProjectToolchain from text
 * patterns; probe takes it and adds the installed JDKs and the JDK in use, from java home lines
 * first and from commands otherwise. evaluate judges both against two version tables and works
 * without a probe result too, leaving out the JDK check. File values carry their whole line and
 * its number, from which replaceValue builds edits that are returned, not applied.
 */
#include "services/toolchain/toolchain_compat.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/file_io.h"
#include "core/on_pool.h"
#include "core/regex.h"
#include "core/shell.h"
#include "core/shell_quote.h"
#include "core/strings.h"
#include "services/android_sdk_rules.h"

namespace anvilo {

namespace fs = std::filesystem;

namespace {

using Search = std::pair<fs::path, const Regex*>;

bool isComment(std::string_view line) {
  std::string_view text = trimLeft(line);
  return text.starts_with("//") || text.starts_with("#");
}

// Gives nothing for a missing file, for a directory or other special file, and when
// readBoundedFile reports a failure, so callers treat all of these as a tool that is not
// configured. The error_code overload keeps is_regular_file from throwing.
std::optional<std::string> readText(const fs::path& file) {
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return std::nullopt;
  std::string text;
  if (readBoundedFile(file, text, kMaxProjectFileBytes)) return std::nullopt;
  return text;
}

// Calls `each(number, line)` for every line split at line feeds until it
// returns true.
template <typename Each>
void forEachLine(std::string_view text, Each each) {
  // Counting starts at 1. Text without a line feed is one line, and text that ends with one yields
  // a last empty line; a carriage return stays part of the line, so edits built from it keep it.
  for (int number = 1;; ++number) {
    size_t end = text.find('\n');
    if (each(number, text.substr(0, end))) return;
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

// The first line of the file (not a comment) where the pattern matches.
std::optional<FileValue> find(const fs::path& file, const Regex& pattern) {
  std::optional<std::string> text = readText(file);
  if (!text) return std::nullopt;
  std::optional<FileValue> found;
  forEachLine(*text, [&](int number, std::string_view line) {
    if (isComment(line)) return false;
    auto match = pattern.find(line);
    if (!match) return false;
    // The value is trimmed for comparing, while line keeps the text as it stands, because
    // replaceValue needs the exact original for the edit.
    found = FileValue{.value = std::string(trim(match->str(1))),
                      .filePath = file.string(),
                      .lineNumber = number,
                      .line = std::string(line)};
    return true;
  });
  return found;
}

std::optional<FileValue> findFirst(const std::vector<Search>& searches) {
  for (const auto& [file, pattern] : searches) {
    if (auto value = find(file, *pattern)) return value;
  }
  return std::nullopt;
}

// Whether some line of the file (comments included, as the flags are read
// whatever they say) matches.
bool anyLine(const std::optional<std::string>& text, const Regex& pattern) {
  if (!text) return false;
  bool hit = false;
  forEachLine(*text, [&](int, std::string_view line) { return hit = pattern.search(line); });
  return hit;
}

// The last line whose trimmed text is not empty, as it stands.
std::optional<FileValue> lastLine(const fs::path& file) {
  std::optional<std::string> text = readText(file);
  if (!text) return std::nullopt;
  std::optional<FileValue> last;
  forEachLine(*text, [&](int number, std::string_view line) {
    if (!trim(line).empty()) {
      last = FileValue{.value = std::string(line),
                       .filePath = file.string(),
                       .lineNumber = number,
                       .line = std::string(line)};
    }
    return false;
  });
  return last;
}

const Regex& javaHomePattern() {
  static const Regex pattern(R"(^\s*org\.gradle\.java\.home\s*=\s*(.+?)\s*$)");
  return pattern;
}

}  // namespace

ProjectToolchain ToolchainCompat::inspect(const fs::path& projectPath) const {
  return inspect(projectPath, currentEnvironment());
}

ProjectToolchain ToolchainCompat::inspect(const fs::path& projectPath,
                                          const StringMap& environment) const {
  static const Regex fvmrc(R"re("flutter(?:SdkVersion)?"\s*:\s*"([^"]+)")re");
  static const Regex legacyFvm(R"re("flutterSdkVersion"\s*:\s*"([^"]+)")re");
  // Digits and dots only: "gradle-8.14.3-bin.zip" gives 8.14.3, while a release candidate's name
  // with "-rc-1" does not match and leaves Gradle unknown.
  static const Regex gradle(R"(gradle-([\d.]+)-(?:all|bin)\.zip)");
  // Anchored at the key, so a line commented out with "#" does not count, though anyLine skips no
  // comments. The two android flags further down work the same way.
  static const Regex checksum(R"(^\s*distributionSha256Sum\s*=(.*)$)");
  static const Regex agpPlugin(
      R"re(com\.android\.application["']?\s*\)?\s*version\s*["']([\d.]+)["'])re");
  static const Regex agpClasspath(R"(com\.android\.tools\.build:gradle:([\d.]+))");
  static const Regex kotlinPlugin(
      R"re(org\.jetbrains\.kotlin\.android["']?\s*\)?\s*version\s*["']([\d.]+)["'])re");
  static const Regex kotlinExt(R"re(kotlin_version\s*=\s*["']([\d.]+)["'])re");
  static const Regex kotlinClasspath(R"(kotlin-gradle-plugin:([\d.]+))");
  static const Regex newDsl(R"(^\s*android\.newDsl\s*=(.*)$)");
  static const Regex builtInKotlin(R"(^\s*android\.builtInKotlin\s*=(.*)$)");

  const fs::path android = projectPath / "android";
  const fs::path settingsKts = android / "settings.gradle.kts";
  const fs::path settings = android / "settings.gradle";
  const fs::path build = android / "build.gradle";
  const fs::path buildKts = android / "build.gradle.kts";
  const fs::path wrapper = android / "gradle/wrapper/gradle-wrapper.properties";
  const fs::path properties = android / "gradle.properties";

  ProjectToolchain result;
  result.projectPath = projectPath.string();
  result.fvmrc = find(projectPath / ".fvmrc", fvmrc);
  result.legacyFvm = find(projectPath / ".fvm/fvm_config.json", legacyFvm);
  result.gradle = find(wrapper, gradle);
  result.gradleHasChecksum = anyLine(readText(wrapper), checksum);
  // The plugins block in the settings files comes first, the older buildscript classpath after it;
  // each file is searched only with the pattern for its own style.
  result.agp = findFirst({{settingsKts, &agpPlugin},
                          {settings, &agpPlugin},
                          {build, &agpClasspath},
                          {buildKts, &agpClasspath}});
  // In build.gradle the kotlin_version variable goes before the classpath, as the classpath line
  // often holds just $kotlin_version, which the digit pattern cannot match.
  result.kotlin = findFirst({{settingsKts, &kotlinPlugin},
                             {settings, &kotlinPlugin},
                             {build, &kotlinExt},
                             {build, &kotlinClasspath},
                             {buildKts, &kotlinClasspath}});
  result.gradleJavaHome = find(properties, javaHomePattern());
  result.gradlePropertiesTail = lastLine(properties);
  // Read once for both flags. Only the presence of a key counts, so android.newDsl=true sets the
  // flag just as false does.
  const std::optional<std::string> propertiesText = readText(properties);
  result.hasNewDslFlag = anyLine(propertiesText, newDsl);
  result.hasBuiltInKotlinFlag = anyLine(propertiesText, builtInKotlin);

  std::string userHome;
  // A GRADLE_USER_HOME that is set but empty is not replaced by HOME: userHome stays empty and the
  // user's file is skipped below.
  if (const std::string* gradleHome = environment.find("GRADLE_USER_HOME")) {
    userHome = *gradleHome;
  } else if (const std::string* home = environment.find("HOME")) {
    userHome = (fs::path(*home) / ".gradle").string();
  } else {
    userHome = ".gradle";
  }
  if (!userHome.empty()) {
    result.userGradleJavaHome = find(fs::path(userHome) / "gradle.properties", javaHomePattern());
  }
  return result;
}

}  // namespace anvilo

// ---------------------------------------------------------------- JDK probe

namespace anvilo {

namespace asio = boost::asio;

namespace {

// The part of the probe that reads files: the installed JDKs and the first
// java home line whose JDK has a readable release file.
struct ProbeFiles {
  std::vector<InstalledJdk> installed;
  std::optional<JdkInfo> fromJavaHome;
};

ProbeFiles readProbeFiles(const StringMap& environment, const ProjectToolchain& toolchain) {
  ProbeFiles files;
  files.installed = ToolchainCompat::findInstalledJdks(
      ToolchainCompat::defaultJdkRoots(environment.valueOr("HOME", "")));
  const std::pair<const std::optional<FileValue>*, JdkSource> settings[] = {
      {&toolchain.gradleJavaHome, JdkSource::gradleProperties},
      {&toolchain.userGradleJavaHome, JdkSource::userGradleProperties},
  };
  // A setting counts only if its folder has a readable release file with a version number in it;
  // otherwise the next one is tried, and with none left fromJavaHome stays empty and probe runs
  // commands.
  for (const auto& [line, source] : settings) {
    if (!*line) continue;
    // The home as written: Gradle does not expand "~" either.
    const std::string& home = (*line)->value;
    std::optional<std::string> version = ToolchainCompat::readJdkRelease(home);
    if (!version) continue;
    std::optional<int> major = ToolchainCompat::jdkMajor(*version);
    if (!major) continue;
    files.fromJavaHome =
        JdkInfo{.major = *major, .version = *version, .source = source, .home = home};
    break;
  }
  return files;
}

}  // namespace

// Stops at the first source that names a JDK: files, then flutter doctor, then java. The arguments
// are taken by value because the coroutine still uses them after a suspension, when the caller's
// objects may be gone.
asio::awaitable<ToolchainEnvironment> ToolchainCompat::probe(StringMap environment,
                                                             std::string flutterCommand,
                                                             ShellMode mode,
                                                             ProjectToolchain toolchain) const {
  ProbeFiles files;
  if (files_) {
    auto work = [environment, toolchain] { return readProbeFiles(environment, toolchain); };
    files = co_await onPool(*files_, std::move(work));
  } else {
    files = readProbeFiles(environment, toolchain);
  }
  ToolchainEnvironment result;
  result.installedJdks = std::move(files.installed);
  if (files.fromJavaHome) {
    result.jdk = std::move(files.fromJavaHome);
    co_return result;
  }

  struct Step {
    std::string command;
    std::chrono::milliseconds limit;
    std::optional<JdkInfo> (*parse)(std::string_view);
  };
  // flutter doctor goes first as it names the JDK Flutter itself picks, which need not be the one
  // on the PATH. Each command has its own time limit.
  const Step steps[] = {
      {flutterCommand + " doctor -v", limits_.doctor, &ToolchainCompat::parseDoctor},
      {"java -version", limits_.java, &ToolchainCompat::parseJavaVersion},
  };
  const std::filesystem::path folder = toolchain.projectPath;
  for (const Step& step : steps) {
    ShellResult ran;
    try {
      std::string command = step.command;
      std::optional<StringMap> childEnvironment = environment;
      std::optional<std::filesystem::path> workingDirectory = folder;
      ran = co_await runShellCommand(std::move(command), mode, step.limit,
                                     std::move(childEnvironment), std::move(workingDirectory));
    } catch (const std::system_error& error) {
      // A tool that cannot start (no shell, no project folder) leaves its
      // message; the JDK stays unknown.
      result.probeLog += error.what();
      result.probeLog += '\n';
      co_return result;
    }
    // java -version prints to standard error, so both streams are joined before parsing. The exit
    // status is not consulted: output that can be parsed is enough.
    std::string output = ran.stdoutText + ran.stderrText;
    result.probeLog += output;
    result.probeLog += '\n';
    if (std::optional<JdkInfo> jdk = step.parse(output)) {
      result.jdk = std::move(jdk);
      co_return result;
    }
  }
  co_return result;
}

// Needs the line with the build to give a result; the binary's path is extra and only fills home.
// From "(build 17.0.9+11)" it takes "17.0.9+11", and jdkMajor makes 17 of it.
std::optional<JdkInfo> ToolchainCompat::parseDoctor(std::string_view output) {
  static const Regex binaryPattern(R"(Java binary at:\s*(.+?)\s*$)", {.multiLine = true});
  static const Regex versionPattern(R"(Java version .*\(build ([^)\s]+))", {.multiLine = true});
  std::optional<RegexMatch> build = versionPattern.find(output);
  if (!build) return std::nullopt;
  std::string version(build->str(1));
  std::optional<int> major = jdkMajor(version);
  if (!major) return std::nullopt;
  JdkInfo jdk{.major = *major, .version = version, .source = JdkSource::flutterDoctor};
  if (std::optional<RegexMatch> binary = binaryPattern.find(output)) {
    std::string_view path = binary->str(1);
    // ".../Contents/Home/bin/java" becomes ".../Contents/Home". A binary with another name falls
    // to the other branch, which also drops the last two path parts.
    constexpr std::string_view suffix = "/bin/java";
    if (path.ends_with(suffix)) {
      jdk.home = std::string(path.substr(0, path.size() - suffix.size()));
    } else {
      jdk.home = std::filesystem::path(path).parent_path().parent_path().string();
    }
  }
  return jdk;
}

std::optional<JdkInfo> ToolchainCompat::parseJavaVersion(std::string_view output) {
  static const Regex pattern(R"re(version "([^"]+)")re");
  std::optional<RegexMatch> match = pattern.find(output);
  if (!match) return std::nullopt;
  std::string version(match->str(1));
  std::optional<int> major = jdkMajor(version);
  if (!major) return std::nullopt;
  return JdkInfo{.major = *major, .version = version, .source = JdkSource::javaOnPath};
}

// Reads the first two runs of digits and skips whatever lies around them. "17.0.9" collects 17 and
// 0 and gives 17, "21" gives 21, "1.8.0_392" collects 1 and 8 and gives 8; text without a digit
// gives nothing.
std::optional<int> ToolchainCompat::jdkMajor(std::string_view version) {
  std::vector<int> numbers;
  for (size_t i = 0; i < version.size() && numbers.size() < 2;) {
    if (version[i] < '0' || version[i] > '9') {
      ++i;
      continue;
    }
    int64_t number = 0;
    // The cap is applied at each digit, so a run of any length neither overflows the 64-bit value
    // nor exceeds what the later cast to int can hold.
    for (; i < version.size() && version[i] >= '0' && version[i] <= '9'; ++i) {
      // Saturates: no JDK has a feature release anywhere near this.
      number = std::min<int64_t>(number * 10 + (version[i] - '0'), 1'000'000'000);
    }
    numbers.push_back(static_cast<int>(number));
  }
  if (numbers.empty()) return std::nullopt;
  // The old scheme: "1.8.0_392" is Java 8.
  if (numbers[0] == 1 && numbers.size() > 1) return numbers[1];
  return numbers[0];
}

std::optional<std::string> ToolchainCompat::readJdkRelease(const std::filesystem::path& home) {
  static const Regex pattern(R"re(^JAVA_VERSION="([^"]+)")re", {.multiLine = true});
  std::string text;
  if (readBoundedFile(home / "release", text, kMaxProjectFileBytes)) return std::nullopt;
  std::optional<RegexMatch> match = pattern.find(text);
  if (!match) return std::nullopt;
  return std::string(match->str(1));
}

// The order matters for ties: findInstalledJdks keeps JDKs of the same major in root order, so the
// system-wide folder goes before Homebrew. Without a home the two per-user roots are left out.
std::vector<std::filesystem::path> ToolchainCompat::defaultJdkRoots(std::string_view home) {
  std::vector<fs::path> roots{"/Library/Java/JavaVirtualMachines"};
  if (!home.empty()) roots.push_back(fs::path(home) / "Library/Java/JavaVirtualMachines");
  roots.emplace_back("/Applications");
  roots.emplace_back("/opt/homebrew/opt");
  roots.emplace_back("/usr/local/opt");
  if (!home.empty()) roots.push_back(fs::path(home) / ".sdkman/candidates/java");
  return roots;
}

// Looks one level deep into each root and tells the folder layout from the entry's name or, for
// SDKMAN, from the root. The result is ordered by major, newest first, with ties in root and then
// name order.
std::vector<InstalledJdk> ToolchainCompat::findInstalledJdks(const std::vector<fs::path>& roots) {
  std::vector<InstalledJdk> found;
  auto consider = [&found](const fs::path& home) {
    const std::string text = home.string();
    for (const InstalledJdk& known : found) {
      if (known.home == text) return;
    }
    std::optional<std::string> version = readJdkRelease(home);
    if (!version) return;
    std::optional<int> major = jdkMajor(*version);
    if (!major) return;
    found.push_back(InstalledJdk{.major = *major, .version = *version, .home = text});
  };
  for (const fs::path& root : roots) {
    std::error_code error;
    if (!fs::is_directory(root, error)) continue;
    const bool sdkman = root.string().ends_with("candidates/java");
    std::vector<fs::path> entries;
    // A failed step sets error and ends the loop without an exception; the check after it then
    // drops the whole root, including entries read so far.
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
      entries.push_back(it->path());
    }
    if (error) continue;
    // Listing order is the file system's; sorted, the result is the same on
    // every machine.
    std::sort(entries.begin(), entries.end());
    for (const fs::path& entry : entries) {
      const std::string name = entry.filename().string();
      if (name.ends_with(".jdk")) consider(entry / "Contents/Home");
      if (name.starts_with("Android Studio") && name.ends_with(".app")) {
        consider(entry / "Contents/jbr/Contents/Home");
      }
      if (name.starts_with("openjdk")) consider(entry / "libexec/openjdk.jdk/Contents/Home");
      // "current" is SDKMAN's link to one of its other entries, so it would list that JDK a second
      // time.
      if (sdkman && name != "current") consider(entry);
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const InstalledJdk& a, const InstalledJdk& b) { return a.major > b.major; });
  return found;
}

// ------------------------------------------------------------------- rules

namespace {

// One table row: value holds from version upwards until the next row takes over. Rows must be in
// ascending order, because the lookup keeps the last one that is not above the version asked for.
struct VersionRow {
  std::string_view version;
  std::string_view value;
};

// Table 1: the lowest Gradle per AGP.
constexpr VersionRow kMinGradleForAgp[] = {
    {"7.0", "7.0"},   {"7.1", "7.2"},    {"7.2", "7.3.3"},  {"7.3", "7.4"},   {"7.4", "7.5"},
    {"8.0", "8.0"},   {"8.2", "8.2"},    {"8.3", "8.4"},    {"8.4", "8.6"},   {"8.5", "8.7"},
    {"8.7", "8.9"},   {"8.8", "8.10.2"}, {"8.9", "8.11.1"}, {"8.11", "8.13"}, {"9.0", "9.1.0"},
    {"9.1", "9.3.1"}, {"9.2", "9.4.1"},  {"9.3", "9.5.0"},  {"9.4", "9.6.0"},
};

// Table 2: Gradle and the highest JDK major it runs on.
struct GradleJava {
  std::string_view gradle;
  int java;
};
// Both columns must rise from row to row: maxJavaForGradle searches by gradle and keeps the last
// match, minGradleForJava searches by java and takes the first.
constexpr GradleJava kGradleJava[] = {
    {"7.0", 16}, {"7.3", 17},  {"7.5", 18},  {"7.6", 19},   {"8.3", 20},   {"8.5", 21},
    {"8.8", 22}, {"8.10", 23}, {"8.14", 24}, {"9.1.0", 25}, {"9.4.0", 26}, {"9.8.0", 27},
};

constexpr std::string_view kWrapperTarget8 = "8.14.3";
// The titles, labels and messages below repeat 9.0.1, 2.2.10 and 3.44 as plain text, so a change
// to these constants needs the same change there.
constexpr std::string_view kAgp9Target = "9.0.1";
constexpr std::string_view kKotlinForAgp9 = "2.2.10";
constexpr std::string_view kFlutterForAgp9 = "3.44";

int compare(std::string_view a, std::string_view b) {
  return AndroidSdkRules::compareVersions(a, b);
}

// The first dot-separated part as an integer, 0 when it is none.
int majorOf(std::string_view version) {
  std::string_view first = version.substr(0, version.find('.'));
  // Nine digits fit an int whatever they are; longer text counts as no number, and so does a first
  // part like "8-rc".
  if (first.empty() || first.size() > 9) return 0;
  int value = 0;
  for (char c : first) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Lower ranks are preferred: 17 first, then 21, then the newest of the rest, so 25 gets 77 and 11
// gets 91. checkJdk passes majors up to 99, so no other JDK falls below rank 3.
int jdkRank(int major) {
  if (major == 17) return 0;
  if (major == 21) return 1;
  return 102 - major;
}

std::string text(int number) { return std::to_string(number); }

// One evaluation: the toolchain, the flutter command and what the checks
// share.
class Evaluation {
 public:
  // Keeps a reference and a view, so the toolchain and the command text must outlive the object;
  // evaluate uses it only within its own call.
  Evaluation(const ProjectToolchain& toolchain, std::string_view flutter)
      : t_(toolchain), flutter_(flutter) {}

  // Names the first obstacle to AGP 9, or nothing when there is none. The text has no closing full
  // stop because callers build it into a sentence. The first test also protects agp9Fix, which
  // reads the AGP and Gradle values after calling this.
  std::optional<std::string> agp9Blocker() const {
    if (!t_.agp || !t_.gradle) return "Gradle-Wrapper oder AGP-Version im Projekt nicht gefunden";
    if (t_.gradleHasChecksum) {
      return "im Gradle-Wrapper steht eine Prüfsumme, die mit der Version geändert werden muss";
    }
    if (!t_.fvmrc) {
      return "die Flutter-Version des Projekts ist unbekannt (keine .fvmrc), AGP 9 braucht "
             "Flutter 3.44";
    }
    if (compare(t_.fvmrc->value, kFlutterForAgp9) < 0) {
      return "AGP 9 braucht Flutter 3.44 oder neuer, das Projekt steht auf " + t_.fvmrc->value +
             ". Zuerst Flutter anheben";
    }
    return std::nullopt;
  }

  // Builds one fix that moves Gradle, AGP, Kotlin and the two switches together, because AGP 9
  // does not run on the older Gradle. Gives nothing when agp9Blocker objects or the project is
  // already on AGP 9.
  std::optional<CompatFix> agp9Fix(std::optional<int> javaMajor) const {
    if (agp9Blocker() || majorOf(t_.agp->value) >= 9) return std::nullopt;
    // The row for 9.0 applies to 9.0.1 and gives 9.1.0. A newer JDK can push this up: JDK 26 needs
    // Gradle 9.4.0, which becomes the target, while JDK 25 leaves it at 9.1.0.
    std::string target = ToolchainCompat::minGradleForAgp(kAgp9Target).value_or("9.1.0");
    if (javaMajor) {
      std::optional<std::string> forJava = ToolchainCompat::minGradleForJava(*javaMajor);
      if (forJava && compare(*forJava, target) > 0) target = *forJava;
    }
    const std::string& gradle = t_.gradle->value;
    std::string gradleRationale = "AGP 9.0.1 verlangt mindestens Gradle 9.1.0";
    if (target != "9.1.0") gradleRationale += ", JDK " + text(*javaMajor) + " Gradle " + target;
    gradleRationale += ".";
    std::vector<MigrationEdit> edits;
    edits.push_back(ToolchainCompat::replaceValue(
        *t_.gradle, target, "Gradle " + gradle + " → " + target, std::move(gradleRationale)));
    edits.push_back(ToolchainCompat::replaceValue(*t_.agp, kAgp9Target,
                                                  "AGP " + t_.agp->value + " → 9.0.1",
                                                  "Der kleinste Schritt auf AGP 9."));
    if (t_.kotlin && compare(t_.kotlin->value, kKotlinForAgp9) < 0) {
      edits.push_back(ToolchainCompat::replaceValue(
          *t_.kotlin, kKotlinForAgp9, "Kotlin " + t_.kotlin->value + " → 2.2.10",
          "AGP 9 bringt Kotlin 2.2.10 mit und hebt ältere Versionen ohnehin an – so steht in "
          "der Datei, was tatsächlich gilt."));
    }
    std::vector<std::string> switches;
    if (!t_.hasNewDslFlag) switches.emplace_back("android.newDsl=false");
    if (!t_.hasBuiltInKotlinFlag) switches.emplace_back("android.builtInKotlin=false");
    if (!switches.empty() && t_.gradlePropertiesTail) {
      const FileValue& tail = *t_.gradlePropertiesTail;
      std::string after = tail.line;
      std::string label;
      for (const std::string& line : switches) {
        // An edit replaces one line, so new lines are added by making the replacement longer: the
        // old last line, then one line per switch that is not yet in the file.
        after += "\n" + line;
        label += (label.empty() ? "" : ", ") + line;
      }
      edits.push_back(MigrationEdit{
          .filePath = tail.filePath,
          .lineNumber = tail.lineNumber,
          .before = tail.line,
          .after = std::move(after),
          .label = std::move(label),
          .rationale = "Übergangsschalter für Flutter-Projekte: altes AGP-DSL und Kotlin als "
                       "Plugin, bis App und alle Plugins auf eingebautes Kotlin umgestellt "
                       "sind. Flutter würde sie beim nächsten Build selbst eintragen."});
    }
    return CompatFix::edit(
        "Auf Gradle " + target + " und AGP 9.0.1 umstellen",
        "Gradle, Android-Gradle-Plugin und Kotlin in einem Schritt, dazu die Übergangsschalter, "
        "die Flutter für AGP 9 vorsieht. Danach einmal aufräumen und vollständig bauen. Als "
        "nächster Schritt steht die Umstellung auf eingebautes Kotlin an (Flutter-Anleitung "
        "„Migrate to built-in Kotlin\").",
        std::move(edits), true);
  }

  // Compares the JDK in use with the range that Gradle limits upwards and AGP downwards. Reads
  // t_.gradle without a check, so the caller must make sure it is set, as evaluate does.
  std::optional<CompatFinding> checkJdk(const JdkInfo& jdk,
                                        const std::vector<InstalledJdk>& installed) const {
    const std::string& gradle = t_.gradle->value;
    const std::optional<int> maxJava = ToolchainCompat::maxJavaForGradle(gradle);
    const std::optional<std::string> agp =
        t_.agp ? std::optional<std::string>(t_.agp->value) : std::nullopt;
    const int minJava = ToolchainCompat::minJavaForAgp(agp);
    // The two cannot both hold: the lowest upper limit in the table is 16 and the highest minimum
    // is 17, which leaves no major between them.
    const bool tooNew = maxJava && jdk.major > *maxJava;
    const bool tooOld = jdk.major < minJava;
    if (!tooNew && !tooOld) return std::nullopt;

    const int upper = maxJava.value_or(99);
    std::vector<InstalledJdk> candidates;
    for (const InstalledJdk& found : installed) {
      if (found.major >= minJava && found.major <= upper) candidates.push_back(found);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const InstalledJdk& a, const InstalledJdk& b) {
                       return jdkRank(a.major) < jdkRank(b.major);
                     });
    const InstalledJdk* best = candidates.empty() ? nullptr : &candidates.front();
    // Points at the line that decided the JDK, if one did. The choice of fix hangs on it: such a
    // line overrides Flutter's own setting, so the line itself has to be edited.
    const FileValue* javaHomeLine = nullptr;
    if (jdk.source == JdkSource::gradleProperties && t_.gradleJavaHome) {
      javaHomeLine = &*t_.gradleJavaHome;
    } else if (jdk.source == JdkSource::userGradleProperties && t_.userGradleJavaHome) {
      javaHomeLine = &*t_.userGradleJavaHome;
    }
    int preferred = minJava;
    // Takes 17, else 21, if in range, and minJava otherwise. With Gradle 7.2 and AGP 7.1 the range
    // is 11 to 16, so neither fits and 11 is suggested.
    for (int major : {17, 21}) {
      if (major >= minJava && major <= upper) {
        preferred = major;
        break;
      }
    }
    const std::string range =
        "Auf diesem Rechner liegt kein JDK zwischen " + text(minJava) + " und " + text(upper) + ".";
    const std::string brewInstall = "brew install openjdk@" + text(preferred);

    std::vector<CompatFix> fixes;
    if (best && !javaHomeLine) {
      fixes.push_back(CompatFix::command(
          "Flutter auf JDK " + text(best->major) + " umstellen",
          "JDK " + best->version +
              " ist schon installiert. `flutter config --jdk-dir` gilt für alle Projekte und alle "
              "Flutter-Versionen auf diesem Rechner; das System-Java bleibt unverändert.",
          {{"JDK für Flutter festlegen",
            std::string(flutter_) + " config --jdk-dir=" + shQuote(best->home)}}));
    }
    if (best && javaHomeLine) {
      fixes.push_back(CompatFix::edit(
          "org.gradle.java.home auf JDK " + text(best->major) + " setzen",
          "Diese Zeile legt das JDK für Gradle fest und schlägt jede andere Einstellung. Sie "
          "zeigt danach auf ein installiertes JDK " +
              best->version + ".",
          {ToolchainCompat::replaceValue(
              *javaHomeLine, best->home, "org.gradle.java.home → JDK " + text(best->major),
              "JDK " + best->version + " liegt unter " + best->home + ".")}));
    }
    if (!best && javaHomeLine) {
      fixes.push_back(CompatFix::command(
          "JDK " + text(preferred) + " über Homebrew installieren",
          range +
              " Danach „Neu prüfen\" – dann schlägt die App vor, org.gradle.java.home darauf zu "
              "setzen.",
          {{"JDK installieren", brewInstall}}));
    }
    // Offered even when a fitting JDK is installed, as a second choice after it. The path stands
    // in double quotes so that the shell expands $(brew --prefix ...) when the command runs.
    if (!javaHomeLine) {
      fixes.push_back(CompatFix::command(
          "JDK " + text(preferred) + " über Homebrew installieren und nutzen",
          best ? "Falls ein eigenes JDK " + text(preferred) +
                     " gewünscht ist, unabhängig von den bereits installierten."
               : range + " Homebrew installiert es ohne Administrator-Passwort neben dem "
                         "vorhandenen; Flutter wird darauf umgestellt.",
          {{"JDK installieren", brewInstall},
           {"JDK für Flutter festlegen",
            std::string(flutter_) + " config --jdk-dir=\"$(brew --prefix openjdk@" +
                text(preferred) + ")/libexec/openjdk.jdk/Contents/Home\""}}));
    }
    std::optional<std::string> minGradle;
    bool jumpDue = false;
    bool agp9Added = false;
    if (tooNew) {
      minGradle = ToolchainCompat::minGradleForJava(jdk.major);
      // True when a step within Gradle 8 is enough. JDK 24 on Gradle 8.10 needs 8.14, so the fix
      // goes to 8.14.3; JDK 25 needs 9.1.0 and is left to the jump below.
      const bool wrapperTarget = minGradle && majorOf(*minGradle) == 8 && majorOf(gradle) == 8;
      if (wrapperTarget && !t_.gradleHasChecksum) {
        fixes.push_back(CompatFix::edit(
            "Gradle auf 8.14.3 anheben",
            "Gradle 8.14.3 läuft mit JDK " + text(jdk.major) +
                " und mit jedem Android-Gradle-Plugin 8.x. Ändert eine Datei im Repository – der "
                "Build läuft danach auch bei Kolleg:innen mit neuerem JDK.",
            {ToolchainCompat::replaceValue(*t_.gradle, kWrapperTarget8,
                                           "Gradle " + gradle + " → 8.14.3",
                                           "Gradle-Wrapper des Projekts.")}));
      }
      jumpDue = !wrapperTarget && minGradle && majorOf(gradle) < majorOf(*minGradle);
      if (jumpDue && majorOf(*minGradle) == 9) {
        if (std::optional<CompatFix> fix = agp9Fix(jdk.major)) {
          fixes.push_back(std::move(*fix));
          agp9Added = true;
        }
      }
    }

    std::string source(label(jdk.source));
    if (jdk.home) source += ": " + *jdk.home;
    CompatFinding finding;
    finding.severity = IssueSeverity::error;
    finding.fixes = std::move(fixes);
    if (tooNew) {
      finding.id = "jdk_too_new";
      finding.title = "JDK " + text(jdk.major) + " ist zu neu für Gradle " + gradle;
      // A class file's major version is the Java release plus 44, so JDK 21 yields 65. maxJava can
      // be read unchecked, as tooNew implies it.
      finding.detail = "Gradle " + gradle + " läuft mit JDK bis " + text(*maxJava) +
                       ". Gebaut wird mit JDK " + jdk.version + " (" + source +
                       "). Typische Meldung: „Unsupported class file major version " +
                       text(jdk.major + 44) + "\".";
      if (minGradle)
        finding.detail += " JDK " + text(jdk.major) + " kann erst Gradle " + *minGradle + ".";
      if (jumpDue && !agp9Added) {
        finding.detail += " Das wäre ein Sprung auf Gradle 9 mit AGP 9 – " +
                          agp9Blocker().value_or("für dieses Projekt nicht automatisch möglich") +
                          ".";
      }
    } else {
      finding.id = "jdk_too_old";
      finding.title = "JDK " + text(jdk.major) + " ist zu alt für das Android-Gradle-Plugin";
      finding.detail = "Android-Gradle-Plugin " + agp.value_or("") + " braucht mindestens JDK " +
                       text(minJava) + ". Gebaut wird mit JDK " + jdk.version + " (" + source +
                       ").";
    }
    return finding;
  }

  // Works from the files alone, without a probe. AGP 8.4 on Gradle 8.5 is an error, since the
  // table asks for 8.6; an AGP below 7.0 has no row and gives no finding.
  std::optional<CompatFinding> checkAgpGradle() const {
    if (!t_.agp || !t_.gradle) return std::nullopt;
    const std::string& agp = t_.agp->value;
    const std::string& gradle = t_.gradle->value;
    std::optional<std::string> min = ToolchainCompat::minGradleForAgp(agp);
    if (!min || compare(gradle, *min) >= 0) return std::nullopt;
    CompatFinding finding{
        .id = "gradle_too_old_for_agp",
        .severity = IssueSeverity::error,
        .title = "Gradle " + gradle + " ist zu alt für AGP " + agp,
        .detail = "Das Android-Gradle-Plugin " + agp + " verlangt mindestens Gradle " + *min +
                  ". Gradle bricht sonst mit „Minimum supported Gradle version is " + *min +
                  "\" ab."};
    if (t_.gradleHasChecksum) {
      finding.detail +=
          " In gradle-wrapper.properties steht eine Prüfsumme – die muss mit der Version "
          "zusammen geändert werden, deshalb ändert die App die Datei nicht.";
    } else {
      finding.fixes.push_back(CompatFix::edit(
          "Gradle auf " + *min + " anheben",
          "Die kleinste Version, die AGP " + agp + " unterstützt – so wenig Änderung wie möglich.",
          {ToolchainCompat::replaceValue(*t_.gradle, *min, "Gradle " + gradle + " → " + *min,
                                         "Gradle-Wrapper des Projekts.")}));
    }
    return finding;
  }

  // Compares the two pins as text, not as versions, and only when both exist. The fix changes the
  // old file alone, since .fvmrc is what fvm follows.
  std::optional<CompatFinding> checkFvm() const {
    if (!t_.fvmrc || !t_.legacyFvm || t_.fvmrc->value == t_.legacyFvm->value) return std::nullopt;
    const std::string& current = t_.fvmrc->value;
    const std::string& legacy = t_.legacyFvm->value;
    return CompatFinding{
        .id = "fvm_legacy_config",
        .severity = IssueSeverity::warning,
        .title = "fvm_config.json widerspricht .fvmrc",
        .detail = ".fvmrc verlangt Flutter " + current + ", die alte .fvm/fvm_config.json noch " +
                  legacy +
                  ". fvm nimmt .fvmrc und warnt bei jedem Aufruf; Editoren, die noch die alte "
                  "Datei lesen, nutzen aber womöglich die alte Version.",
        .fixes = {CompatFix::edit(
            "fvm_config.json an .fvmrc angleichen",
            "Die Datei liegt in .fvm/ und damit nicht im Repository – die Änderung betrifft nur "
            "diesen Rechner.",
            {ToolchainCompat::replaceValue(*t_.legacyFvm, current,
                                           "Flutter " + legacy + " → " + current,
                                           ".fvmrc ist die maßgebliche Datei.")})}};
  }

  // An optional offer that appears for an AGP below 9 with a known Gradle. As the AGP version is
  // checked first, agp9Fix can fail only through agp9Blocker, so the detail then names the
  // obstacle.
  std::optional<CompatFinding> checkAgp9(std::optional<int> javaMajor) const {
    if (!t_.agp || !t_.gradle || majorOf(t_.agp->value) >= 9) return std::nullopt;
    CompatFinding finding{
        .id = "agp9_upgrade",
        .severity = IssueSeverity::warning,
        .title = "Upgrade auf Gradle 9 und AGP 9 möglich",
        .detail = "Das Projekt steht auf AGP " + t_.agp->value + " und Gradle " + t_.gradle->value +
                  ". Gradle 8 läuft nur bis JDK 24; AGP 9 ist die Grundlage für neuere "
                  "Android-Versionen, und AGP 10 entfernt die Übergangsschalter.",
        .optional = true};
    if (std::optional<CompatFix> fix = agp9Fix(javaMajor)) {
      finding.fixes.push_back(std::move(*fix));
    } else if (std::optional<std::string> blocker = agp9Blocker()) {
      finding.detail += " Nicht automatisch: " + *blocker + ".";
    }
    return finding;
  }

 private:
  const ProjectToolchain& t_;
  std::string_view flutter_;
};

}  // namespace

// Collects findings in a fixed order: JDK, AGP against Gradle, fvm, then the AGP 9 offer. A check
// that finds nothing adds no entry.
std::vector<CompatFinding> ToolchainCompat::evaluate(
    const ProjectToolchain& toolchain, std::string_view flutterCommand,
    const std::optional<ToolchainEnvironment>& environment) const {
  Evaluation evaluation(toolchain, flutterCommand);
  std::vector<CompatFinding> findings;
  auto add = [&findings](std::optional<CompatFinding> finding) {
    if (finding) findings.push_back(std::move(*finding));
  };
  if (environment && environment->jdk && toolchain.gradle) {
    add(evaluation.checkJdk(*environment->jdk, environment->installedJdks));
  }
  add(evaluation.checkAgpGradle());
  add(evaluation.checkFvm());
  // Has to run before checkAgp9: if the JDK finding already carries the AGP 9 upgrade, offering it
  // again as an optional step would repeat the same edits.
  for (const CompatFinding& finding : findings) {
    for (const CompatFix& fix : finding.fixes) {
      if (fix.isAgp9Upgrade()) return findings;
    }
  }
  std::optional<int> javaMajor;
  if (environment && environment->jdk) javaMajor = environment->jdk->major;
  add(evaluation.checkAgp9(javaMajor));
  return findings;
}

// Keeps the last row not above agp, so versions between rows use the lower one: 8.6 falls to the
// row 8.5 and gives 8.7. Below 7.0 there is no result.
std::optional<std::string> ToolchainCompat::minGradleForAgp(std::string_view agp) {
  std::optional<std::string> result;
  for (const VersionRow& row : kMinGradleForAgp) {
    if (compare(agp, row.version) >= 0) result = std::string(row.value);
  }
  return result;
}

// Takes the first row whose limit reaches the JDK: 22 gives 8.8, 11 gives 7.0, and 28 lies beyond
// the table and gives nothing.
std::optional<std::string> ToolchainCompat::minGradleForJava(int javaMajor) {
  for (const GradleJava& row : kGradleJava) {
    if (row.java >= javaMajor) return std::string(row.gradle);
  }
  return std::nullopt;
}

std::optional<int> ToolchainCompat::maxJavaForGradle(std::string_view gradle) {
  // From the last row's version on no upper limit applies; its java value serves minGradleForJava
  // only. A new row at the end moves this border, so 9.8.0 would then get its limit of 27.
  if (compare(gradle, std::end(kGradleJava)[-1].gradle) >= 0) return std::nullopt;
  std::optional<int> result;
  // Below 7.0 no row matches and the result stays empty, which checkJdk also reads as no limit.
  // Gradle 8.9 falls to the row 8.8 and gives 22.
  for (const GradleJava& row : kGradleJava) {
    if (compare(gradle, row.gradle) >= 0) result = row.java;
  }
  return result;
}

// An unknown AGP is held to the stricter minimum. 7.4 gives 11; 8.0 and later give 17.
int ToolchainCompat::minJavaForAgp(const std::optional<std::string>& agp) {
  if (!agp) return 17;
  return compare(*agp, "8.0") < 0 ? 11 : 17;
}

// Builds the edit from the stored line. Only the first place where the value occurs is replaced;
// the rest of the line, indentation and quotes included, stays as it was.
MigrationEdit ToolchainCompat::replaceValue(const FileValue& value, std::string_view newValue,
                                            std::string label, std::string rationale) {
  std::string after = value.line;
  // An empty value would be found at position 0 and the new text put in front of the line, so it
  // is ruled out; then, and when the value is not found, before and after are equal.
  if (size_t at = after.find(value.value); at != std::string::npos && !value.value.empty()) {
    after.replace(at, value.value.size(), newValue);
  }
  return MigrationEdit{.filePath = value.filePath,
                       .lineNumber = value.lineNumber,
                       .before = value.line,
                       .after = std::move(after),
                       .label = std::move(label),
                       .rationale = std::move(rationale)};
}

}  // namespace anvilo
