// The rules for plugins with an outdated Kotlin language version or compile
// SDK, for the project's Kotlin version and for the Kotlin Gradle plugin.

#include <algorithm>
#include <map>
#include <tuple>

#include "core/on_pool.h"
#include "core/regex.h"
#include "core/strings.h"
#include "services/android_sdk_rules.h"
#include "services/autofix/auto_fix_engine.h"
#include "services/autofix/engine_files.h"
#include "services/autofix/local_plugin_inspector.h"
#include "services/toolchain/toolchain_compat.h"

namespace anvilo {

namespace fs = std::filesystem;
using autofix_detail::firstExisting;
using autofix_detail::FoundFile;
using autofix_detail::join;
using autofix_detail::readIfExists;
using autofix_detail::replaceFirst;
using autofix_detail::splitLines;

namespace {

// Both markers are written into the script as comments and searched for before a block is
// proposed. If the wording changes, blocks written earlier are no longer recognised and would be
// added a second time.
constexpr std::string_view kLanguageMarker = "// qv Anvilo: Kotlin-Sprachversion";
constexpr std::string_view kCompileSdkMarker = "// qv Anvilo: compileSdk für Plugins";
constexpr std::string_view kRemoveLater =
    "// Wieder entfernen, sobald alle Plugins aktualisiert sind.";

// Evens out the end of a script before a block is appended: "}\n\n" becomes "}". A text that does
// not end in a line feed comes back unchanged, trailing blanks included.
std::string withoutTrailingBlanks(std::string text) {
  if (!text.ends_with('\n')) return text;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t' ||
                           text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

// Every part gets its own line feed, so the block ends with one and an empty part makes an empty
// line. The parts are mere views; strings put together inside the braces of a call live until that
// call has returned, which is long enough.
std::string lines(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) {
    out += part;
    out += '\n';
  }
  return out;
}

// Proposes a block at the end of the project's root script that sets the language and API version
// for the Kotlin compile tasks of its subprojects. No script, or one that already has the marker,
// gives no proposal.
std::optional<FixProposal> languageWorkaround(const std::optional<FoundFile>& script,
                                              const std::string& minimum, const LogFacts& facts) {
  if (!script || script->text.find(kLanguageMarker) != std::string::npos) return std::nullopt;
  std::string version = minimum;
  // Kotlin's constants use underscores: "1.8" becomes "1_8" and the block then names KOTLIN_1_8.
  std::replace(version.begin(), version.end(), '.', '_');
  // The file name decides the syntax of the block: the Kotlin script needs the type as a generic
  // argument, Groovy takes it as an ordinary one.
  const bool kotlinScript = script->path.filename() == "build.gradle.kts";
  const std::string constant = "org.jetbrains.kotlin.gradle.dsl.KotlinVersion.KOTLIN_" + version;
  // The stripped text gets one line feed and the block begins with an empty part, so exactly one
  // empty line separates them when the script ended in a line feed. configureEach also reaches
  // compile tasks that plugins register later.
  std::string after =
      withoutTrailingBlanks(script->text) + "\n" +
      lines({"", std::string(kLanguageMarker) + " – Plugins mit veraltetem languageVersion.",
             kRemoveLater, "subprojects {",
             kotlinScript ? "    tasks.withType<org.jetbrains.kotlin.gradle.tasks.KotlinCompile>()"
                            ".configureEach {"
                          : "    tasks.withType(org.jetbrains.kotlin.gradle.tasks.KotlinCompile)"
                            ".configureEach {",
             "        compilerOptions {", "            languageVersion.set(" + constant + ")",
             "            apiVersion.set(" + constant + ")", "        }", "    }", "}"});
  return FixProposal{
      .id = "kotlin_language_workaround",
      .title = "Notlösung: Sprachversion " + minimum + " für alle Plugins erzwingen",
      .cause =
          "Setzt Kotlin-Sprach- und API-Version für jedes Unterprojekt auf " + minimum +
          ", egal was das Plugin selbst einträgt. Ändert nur die Gradle-Datei des Projekts, kein "
          "Plugin-Update nötig.",
      .confidence = FixConfidence::medium,
      .source = FixSource::rule,
      .changes = {{script->path.string(), script->text, after}},
      .matchedLine = facts.languageVersionLine,
      .notes = {"Notlösung: besser das Plugin aktualisieren. Der Block bleibt mit einem Kommentar "
                "markiert und "
                "sollte entfernt werden, sobald es geht."},
      .blocking = true};
}

// Proposes a block that raises compileSdk in the library modules after their own scripts have run,
// so that it overrides what they set. The position matters here, unlike in languageWorkaround,
// which appends at the end.
std::optional<FixProposal> compileSdkWorkaround(const std::optional<std::string>& script,
                                                const fs::path& file, int64_t required,
                                                const LogFacts& facts) {
  // Finds a subprojects block at the start of a line whose first statement is
  // project.evaluationDependsOn. That call makes Gradle evaluate another project at once, and
  // afterEvaluate is refused for a project already evaluated, so the new block has to stand in
  // front of it.
  static const Regex insertionPoint(R"(^subprojects\s*\{\s*\n?\s*project\.evaluationDependsOn)",
                                    {.multiLine = true});
  if (!script || script->find(kCompileSdkMarker) != std::string::npos) return std::nullopt;
  auto at = insertionPoint.find(*script);
  // Without this anchor there is no known place for the block, so nothing is proposed.
  if (!at) return std::nullopt;
  // 36 is the lower bound: a required 34 writes 36, a required 37 writes 37.
  const std::string level = std::to_string(std::max<int64_t>(required, 36));
  // The test for com.android.library keeps the block away from the app module and from subprojects
  // without Android. The extra line feed after the block leaves an empty line before the block it
  // precedes.
  std::string block =
      lines({std::string(kCompileSdkMarker) + " – alte Plugins mit festem compileSdk.",
             kRemoveLater, "subprojects {", "    afterEvaluate { project ->",
             "        if (project.plugins.hasPlugin(\"com.android.library\")) {",
             "            project.android {", "                compileSdkVersion " + level,
             "            }", "        }", "    }", "}"}) +
      "\n";
  // Works on a copy, because the untouched script is still needed as the "before" text of the
  // change.
  std::string after = *script;
  after.insert(at->position(), block);
  return FixProposal{
      .id = "compile_sdk_workaround",
      .title = "Notlösung: compileSdk " + level + " für alle Plugins erzwingen",
      .cause = "Setzt compileSdk jedes Plugins nach dem Einlesen auf " + level +
               ", egal was im Plugin steht. Ändert nur android/build.gradle des Projekts. "
               "compileSdk legt nur fest, "
               "gegen welche API kompiliert wird – minSdk und targetSdk der App bleiben unberührt.",
      .confidence = FixConfidence::medium,
      .source = FixSource::rule,
      .changes = {{file.string(), *script, after}},
      .matchedLine = facts.compileSdkLine,
      .notes = {"Notlösung: besser das Plugin aktualisieren. Der Block ist mit einem Kommentar "
                "markiert und sollte "
                "entfernt werden, sobald es geht."},
      .blocking = true};
}

}  // namespace

// Offers up to two repairs, the better one first: raising the plugins in the pubspec, then the
// Gradle block for the whole project. The second does not depend on the first, so both can appear.
// Precondition: facts.languageVersionUsed is set, since the text of the upgrade proposal
// dereferences it.
boost::asio::awaitable<std::vector<FixProposal>> AutoFixEngine::languageVersionRule(
    const LogFacts& facts, const fs::path& project, const std::string& flutter) const {
  const std::string minimum = facts.languageVersionMinimum.value_or("1.8");
  // All disk work sits in this one job for the pool. It captures copies of project and minimum and
  // returns its results by value, so it shares no data with the waiting coroutine.
  auto gather = [project, minimum] {
    std::vector<std::string> outdated;
    const LocalPluginInspector inspector;
    const ResolvedPackages resolved = inspector.packages(project);
    // Looks at each resolved package on disk, not only at the one the build failed on, because the
    // build may stop at the first and hide the others.
    for (const ResolvedPackage& package : resolved.all()) {
      if (languageVersionBelow(inspector.inspectDirectory(package.root), minimum))
        outdated.push_back(package.name);
    }
    // The Groovy script is tried first; languageWorkaround later reads from the path which of the
    // two was found.
    auto script =
        firstExisting({project / "android/build.gradle", project / "android/build.gradle.kts"});
    return std::make_pair(std::move(outdated), std::move(script));
  };
  auto gathered = co_await onPool(pool_, std::move(gather));
  std::vector<std::string>& outdated = gathered.first;
  const std::optional<FoundFile>& script = gathered.second;

  std::vector<std::string> candidates;
  // The module that the log names goes first, even if the scan found nothing wrong with it. "app"
  // is the project's own module and no package that could be raised.
  if (facts.failedModule && *facts.failedModule != "app") candidates.push_back(*facts.failedModule);
  for (std::string& name : outdated) {
    // The failed module is usually among the outdated ones too; the search keeps its name from
    // being listed twice. The names are moved out, so outdated must not be read after this loop.
    if (std::find(candidates.begin(), candidates.end(), name) == candidates.end())
      candidates.push_back(std::move(name));
  }

  std::vector<FixProposal> proposals;
  if (!candidates.empty()) {
    // The negation of the test that picked the outdated plugins. Keep the two together: otherwise
    // an upgrade could be accepted that the next analysis reports as outdated again. With minimum
    // "1.8", a version whose script sets "1.6" is refused.
    const Acceptance accept = [minimum](const PluginAndroidInfo& info) {
      return !languageVersionBelow(info, minimum);
    };
    // A version known to repair it when the archives tell nothing.
    const std::map<std::string, std::string> fallbacks{{"sentry_flutter", "9.6.0"}};
    std::optional<Upgrade> upgrade =
        co_await upgradePlugins(project, candidates, accept, fallbacks);
    if (upgrade) {
      // A single line gives its text up to the first space, followed by "anheben"; three lines
      // give "3 Plugins anheben".
      const std::string title =
          upgrade->lines.size() == 1
              ? upgrade->lines[0].substr(0, upgrade->lines[0].find(' ')) + " anheben"
              : std::to_string(upgrade->lines.size()) + " Plugins anheben";
      // upgrade->verified steers two things that have to agree: the wording, which refers either
      // to the archive or to a known solution, and the confidence, which is high or medium.
      FixProposal proposal{
          .id = "plugin_language_version",
          .title = title,
          .cause = "Kotlin verlangt mindestens Sprachversion " + minimum + ", " +
                   join(candidates, ", ") + " " + (candidates.size() == 1 ? "setzt" : "setzen") +
                   " im eigenen android/build.gradle noch " + *facts.languageVersionUsed + ". " +
                   (upgrade->verified ? "Laut Archiv auf " + registryName() +
                                            " ist das in diesen Versionen behoben"
                                      : std::string("Diese Versionen sind als Lösung bekannt")) +
                   ": " + join(upgrade->lines, "; ") + ".",
          .confidence = upgrade->verified ? FixConfidence::high : FixConfidence::medium,
          .source = FixSource::rule,
          .changes = {upgrade->change},
          .commands = {fixCommandStep(FixCommandKey::pubGet, flutter)},
          .matchedLine = facts.languageVersionLine,
          .notes = upgrade->majorNotes,
          .blocking = true};
      // Names the plugins that this change leaves alone, so that nobody takes the upgrade for
      // complete, and points to the Gradle block, which covers them as well.
      if (!upgrade->notDirect.empty()) {
        proposal.notes.push_back("Nicht direkt im pubspec und deshalb nicht angehoben: " +
                                 join(upgrade->notDirect, ", ") +
                                 " – dafür hilft die Gradle-Notlösung.");
      }
      proposals.push_back(std::move(proposal));
    }
  }
  // Outside the test for candidates on purpose: the block is offered even when no plugin could be
  // named or raised.
  if (auto workaround = languageWorkaround(script, minimum, facts))
    proposals.push_back(std::move(*workaround));
  co_return proposals;
}

// Built like languageVersionRule, with an upgrade first and a Gradle block second, but for the one
// module that the log names. Precondition: facts.compileSdkModule and facts.compileSdkRequired are
// set; both are dereferenced at once.
boost::asio::awaitable<std::vector<FixProposal>> AutoFixEngine::compileSdkRule(
    const LogFacts& facts, const fs::path& project, const std::string& flutter) const {
  const std::string module = *facts.compileSdkModule;
  const int64_t required = *facts.compileSdkRequired;
  const std::vector<std::string> names{module};
  std::vector<FixProposal> proposals;
  // A script that uses flutter.compileSdkVersion passes without a number, since its level comes
  // from the Flutter SDK and not from the plugin. Otherwise a written number is needed: with 34
  // required, 33 and a script without any number are refused, 34 is accepted.
  const Acceptance accept = [required](const PluginAndroidInfo& info) {
    return info.compileSdkFromFlutter || (info.compileSdk && *info.compileSdk >= required);
  };
  // No fallback versions are passed here, unlike in languageVersionRule.
  std::optional<Upgrade> upgrade = co_await upgradePlugins(project, names, accept);
  if (upgrade) {
    proposals.push_back(FixProposal{
        .id = "plugin_compile_sdk",
        .title = module + " anheben",
        .cause =
            module + " kompiliert gegen android-" +
            (facts.compileSdkCurrent ? std::to_string(*facts.compileSdkCurrent) : std::string()) +
            ", seine AndroidX-Abhängigkeiten verlangen mindestens " + std::to_string(required) +
            ". Das steht fest im android/build.gradle des Plugins. " +
            (upgrade->verified ? "Laut Archiv auf " + registryName() + " ist das hier behoben"
                               : std::string("Als Lösung bekannt")) +
            ": " + join(upgrade->lines, "; ") + ".",
        .confidence = upgrade->verified ? FixConfidence::high : FixConfidence::medium,
        .source = FixSource::rule,
        .changes = {upgrade->change},
        .commands = {fixCommandStep(FixCommandKey::pubGet, flutter)},
        .matchedLine = facts.compileSdkLine,
        .notes = upgrade->majorNotes,
        .blocking = true});
  }
  // Only the Groovy script is read, because compileSdkWorkaround writes Groovy. A project that has
  // just build.gradle.kts gets no text here and therefore no block.
  const fs::path file = project / "android/build.gradle";
  auto read = [file] { return readIfExists(file); };
  std::optional<std::string> script = co_await onPool(pool_, std::move(read));
  if (auto workaround = compileSdkWorkaround(script, file, required, facts))
    proposals.push_back(std::move(*workaround));
  co_return proposals;
}

// Rewrites the line that pins the project's Kotlin version. The rule stays silent unless the log
// names a minimum, a pin below it is found and the pinned line is still where it was found.
boost::asio::awaitable<std::optional<FixProposal>> AutoFixEngine::kotlinVersionRule(
    const LogFacts& facts, const fs::path& project) const {
  if (!facts.kotlinFlutterMinimum) co_return std::nullopt;
  const std::string minimum = *facts.kotlinFlutterMinimum;
  // Finds the pin and reads its file in one job on the pool. These are two separate reads, which
  // is why the line is compared again further down.
  auto inspect = [project] {
    std::optional<FileValue> pin = ToolchainCompat().inspect(project).kotlin;
    std::optional<std::string> text;
    if (pin) text = readIfExists(pin->filePath);
    return std::make_pair(std::move(pin), std::move(text));
  };
  auto inspected = co_await onPool(pool_, std::move(inspect));
  const std::optional<FileValue>& pin = inspected.first;
  const std::optional<std::string>& text = inspected.second;
  // A pin equal to or above the minimum needs no repair: 2.1.0 with a minimum of 1.8.10 ends here,
  // 1.7.10 goes on.
  if (!pin || !text || AndroidSdkRules::compareVersions(pin->value, minimum) >= 0)
    co_return std::nullopt;
  std::vector<std::string_view> fileLines = splitLines(*text);
  // lineNumber counts from 1, the vector from 0. A lineNumber of 0 wraps to a huge index, which is
  // never used because the next check returns first.
  const size_t index = static_cast<size_t>(pin->lineNumber) - 1;
  // The line has to read exactly as it did when the pin was found. If the file changed in between,
  // the edit could hit another line, so no proposal is made.
  if (pin->lineNumber < 1 || index >= fileLines.size() || fileLines[index] != pin->line)
    co_return std::nullopt;
  // fileLines only views *text, so the lines are copied into strings before one of them is
  // changed.
  std::vector<std::string> rewritten(fileLines.begin(), fileLines.end());
  // Changes the first occurrence in this one line and leaves the same number elsewhere in the file
  // alone: "kotlin_version = '1.7.10'" becomes "kotlin_version = '1.8.10'" for a minimum of
  // 1.8.10.
  rewritten[index] = replaceFirst(rewritten[index], pin->value, minimum);
  const std::string pinned = pin->value;
  // facts.kotlinBlocksBuild sets both the wording and the blocking flag: an error that stops the
  // build, or a mere announcement while the build still works.
  co_return FixProposal{.id = "kotlin_version",
                        .title = "Kotlin " + pinned + " → " + minimum,
                        .cause = facts.kotlinBlocksBuild
                                     ? "Flutter baut nicht mehr mit Kotlin " + pinned +
                                           " und verlangt mindestens " + minimum + "."
                                     : "Flutter kündigt an, Kotlin " + pinned +
                                           " bald nicht mehr zu unterstützen, und empfiehlt "
                                           "mindestens " +
                                           minimum + ". Noch baut es.",
                        .confidence = FixConfidence::high,
                        .source = FixSource::rule,
                        .changes = {{pin->filePath, *text, join(rewritten, "\n")}},
                        .matchedLine = facts.kotlinLine,
                        .docUrl = docs_.kotlin + "/docs/gradle-configure-project.html",
                        .blocking = facts.kotlinBlocksBuild};
}

// Proposes to delete the line with which the app applies the Kotlin plugin, but only while
// built-in Kotlin is off, since Flutter then applies the plugin itself. It needs no facts from the
// log, just the project's files.
boost::asio::awaitable<std::optional<FixProposal>> AutoFixEngine::appBuiltinKotlinRule(
    const fs::path& project) const {
  auto gather = [project] {
    // The Kotlin script is tried first here, the reverse of the order that languageVersionRule
    // uses for the root script.
    auto script = firstExisting(
        {project / "android/app/build.gradle.kts", project / "android/app/build.gradle"});
    std::optional<std::string> properties = readIfExists(project / "android/gradle.properties");
    std::optional<FileValue> agp = ToolchainCompat().inspect(project).agp;
    return std::make_tuple(std::move(script), std::move(properties), std::move(agp));
  };
  auto gathered = co_await onPool(pool_, std::move(gather));
  const std::optional<FoundFile>& script = std::get<0>(gathered);
  const std::optional<std::string>& properties = std::get<1>(gathered);
  const std::optional<FileValue>& agp = std::get<2>(gathered);
  if (!script) co_return std::nullopt;

  // The key has to open its line, so an entry commented out with "#" does not match.
  static const Regex flagPattern(R"(^\s*android\.builtInKotlin\s*=\s*(\w+))", {.multiLine = true});
  // Three states: true, false, and unset when the file or the entry is missing.
  std::optional<bool> builtInKotlin;
  if (properties) {
    if (auto flag = flagPattern.find(*properties))
      builtInKotlin = equalsIgnoreCaseAscii(flag->str(1), "true");
  }
  // An empty optional does not equal false, so a missing entry does not count as switched off. Any
  // value other than "true", in whatever letter case, does.
  const bool flagOff = builtInKotlin == false;
  // AGP 8.x lies below "9" and counts as old; an AGP version that was not found does not.
  const bool oldAgp = agp && AndroidSdkRules::compareVersions(agp->value, "9") < 0;
  // One of the two signs is enough. With neither, nothing shows that Flutter applies the plugin
  // itself, and deleting the line could leave the app without Kotlin.
  if (!flagOff && !oldAgp) co_return std::nullopt;

  // Matches the whole line, including text behind the entry and the line feed, so that erasing the
  // match leaves no empty line. It covers the id entry, the older apply syntax and
  // kotlin("android").
  static const Regex applyLine(
      R"re(^[ \t]*(?:id[ \t]*\(?[ \t]*["'](?:kotlin-android|org\.jetbrains\.kotlin\.android)["'][ \t]*\)?|apply[ \t]+plugin[ \t]*:[ \t]*["'](?:kotlin-android|org\.jetbrains\.kotlin\.android)["']|kotlin\(\s*["']android["']\s*\))[^\n]*\n)re",
      {.multiLine = true});
  std::vector<RegexMatch> found = applyLine.findAll(script->text);
  // Zero matches leave nothing to delete, and with several it is unclear which line may go, so
  // only a single match is acted on.
  if (found.size() != 1) co_return std::nullopt;
  std::string after = script->text;
  after.erase(found[0].position(), found[0].length());
  // The text may read agp->value: it does so only when flagOff is false, and then the check above
  // was passed through oldAgp, which requires agp to be set.
  co_return FixProposal{
      .id = "app_builtin_kotlin",
      .title = "Kotlin-Plugin aus der App nehmen",
      .cause =
          "Die App wendet das Kotlin Gradle Plugin selbst an; künftige Flutter-Versionen brechen "
          "dann ab. "
          "Solange eingebautes Kotlin aus ist (" +
          (flagOff ? std::string("android.builtInKotlin=false") : "AGP " + agp->value) +
          "), wendet Flutter das Plugin selbst an – die Zeile in der App ist überflüssig. "
          "kotlinOptions "
          "bleibt, wie es ist.",
      .confidence = FixConfidence::medium,
      .source = FixSource::rule,
      .changes = {{script->path.string(), script->text, after}},
      .notes = {"Der letzte Schritt (android.builtInKotlin=true) folgt erst, wenn kein Plugin mehr "
                "KGP anwendet."},
      .docUrl =
          docs_.flutter + "/release/breaking-changes/migrate-to-built-in-kotlin/for-app-developers",
      .blocking = false};
}

// Takes its arguments by value, so the coroutine owns them across its suspensions. The rules above
// take references, which the awaiting caller has to keep alive until they finish.
boost::asio::awaitable<std::optional<FixProposal>> AutoFixEngine::pluginsBuiltinKotlin(
    fs::path projectPath, std::vector<std::string> names, std::string flutter) const {
  // Asks for the absence of something, so a version without any Android part passes too: its
  // appliesKgp is false by default.
  const Acceptance accept = [](const PluginAndroidInfo& info) { return !info.appliesKgp; };
  std::optional<Upgrade> upgrade = co_await upgradePlugins(projectPath, names, accept);
  if (!upgrade) co_return std::nullopt;
  // Counts the plugins that are raised, not the names passed in: one line gives "1 Plugin", three
  // give "3 Plugins".
  const size_t count = upgrade->lines.size();
  FixProposal proposal{
      .id = "plugins_builtin_kotlin",
      .title = std::to_string(count) + " Plugin" + (count == 1 ? "" : "s") +
               " auf Versionen ohne eigenes KGP",
      .cause =
          "Flutter meldet Plugins, die das Kotlin Gradle Plugin selbst anwenden; künftige "
          "Flutter-Versionen "
          "bauen damit nicht mehr. Laut Archiv auf " +
          registryName() + " tun das diese Versionen nicht mehr: " + join(upgrade->lines, ", ") +
          ".",
      .confidence = FixConfidence::medium,
      .source = FixSource::rule,
      .changes = {upgrade->change},
      .commands = {fixCommandStep(FixCommandKey::pubGet, flutter)},
      .notes = upgrade->majorNotes,
      .docUrl =
          docs_.flutter + "/release/breaking-changes/migrate-to-built-in-kotlin/for-app-developers",
      .blocking = false};
  // Lists the reported plugins that stay as they are, so the proposal does not look like a full
  // solution.
  if (!upgrade->notDirect.empty()) {
    proposal.notes.push_back("Noch ohne Version ohne KGP (oder nicht direkt im pubspec): " +
                             join(upgrade->notDirect, ", ") + ".");
  }
  co_return proposal;
}

}  // namespace anvilo
