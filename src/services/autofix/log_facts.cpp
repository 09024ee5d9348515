/*
 * Turns the text of a build log into structured facts. LogFactParser::parse() cuts the log into
 * lines and feeds them in order to a FactCollector, which strips the prefix of each line, tests it
 * against fixed texts and patterns, and records what matches. Order matters, because some facts
 * keep their first match, others their highest or last one. finish() then moves the collected
 * facts out. From them LogFacts derives one primary error, a signature with the variable parts
 * replaced, and a JSON form.
 */
#include "services/autofix/log_facts.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "core/regex.h"
#include "core/strings.h"

namespace anvilo {

namespace {

// Versions are captured as dotted numbers: Flutter's checker ends a sentence
// right after one ("… version of 8.14.0. Please upgrade …"), and a final "."
// taken into the version would be written into build files.
constexpr std::string_view kVersion = R"((\d+(?:\.\d+)*))";

// Each inserted version adds one capture group, numbered after the groups in the text before it. A
// pattern that starts with a platform group therefore has its version in group 2, and one with a
// middle part and no other groups has its versions in groups 1 and 2.
std::string versionPattern(std::string_view before, std::string_view middle = {},
                           std::string_view after = {}) {
  std::string pattern(before);
  pattern += kVersion;
  if (!middle.empty()) {
    pattern += middle;
    pattern += kVersion;
  }
  pattern += after;
  return pattern;
}

// The patterns of a line, each behind a fixed text that any match contains,
// so that most lines cost a few substring searches.
struct Patterns {
  Regex failedTask{R"(Execution failed for task '(:[^']+)')"};
  Regex languageVersion{
      R"((?:Language|API) version (\d+\.\d+) is no longer supported; please, use version (\d+\.\d+))"};
  Regex requiredSdk{R"(compile against version (\d+) or later)"};
  Regex compiledSdk{R"((:\S+) is currently compiled against android-(\d+))"};
  // The trailing " to" ties the captured version to the lower end of the supported range, which is
  // the minimum that deploymentTarget() needs.
  Regex deploymentRange{versionPattern(
      R"(The (macOS|iOS) deployment target '\w+' is set to [\d.]+, but the range of supported deployment target versions is )",
      {}, " to")};
  Regex deploymentShort{
      versionPattern(R"(The (macOS|iOS) deployment target is too low\. Xcode requires at least )")};
  Regex kotlinTooLow{versionPattern(R"(Kotlin version \()",
                                    R"(\) is lower than Flutter's minimum supported version of )")};
  Regex kotlinSoonDropped{versionPattern(
      R"(Kotlin version \()",
      R"(\) will soon be dropped\. Please upgrade your Kotlin version to a version of at least )")};
  Regex appProjectPath{R"(Your Android app project: .* located at: (\S+))"};
  Regex pluginsApplyingKgp{
      R"(uses the following plugins that apply Kotlin Gradle Plugin \(KGP\): (.+)$)"};
  Regex kotlinError{R"(^e: (?:file://)?(?:(\S+?\.kts?):(\d+):\d+ )?(.+)$)"};
  Regex dartError{R"(^(\S+\.dart):(\d+):\d+: Error: (.+)$)"};
  Regex discontinued{R"(^\s{2}(\S+) (\S+) \(discontinued(?: replaced by (\S+?))?\)\s*$)"};
  Regex outdated{R"(^\s{2}(\S+) (\S+) \(([^)]+?) available\)\s*$)"};
};

const Patterns& patterns() {
  // The static local compiles the patterns on first use and shares them afterwards, as compiling
  // them for each line would be costly.
  static const Patterns compiled;
  return compiled;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// ASCII white space, as "\s" of the patterns.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Counts the digits from `pos` on; a position at or past the end gives 0, so callers need no
// bounds check of their own.
size_t digitsAt(std::string_view text, size_t pos) {
  size_t end = pos;
  while (end < text.size() && isDigit(text[end])) ++end;
  return end - pos;
}

std::string text(std::string_view view) { return std::string(view); }

// Expects digits only and gives 0 for an empty text. The check before each step leaves room for a
// final 9, so the multiplication and addition cannot overflow; a number too large gives nullopt.
std::optional<int64_t> number(std::string_view digits) {
  int64_t value = 0;
  for (char c : digits) {
    if (value > (INT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Splits at "\n", "\r\n" or a lone "\r" and calls `visit` with each line.
template <typename Visit>
void forEachLine(std::string_view log, Visit&& visit) {
  size_t start = 0;
  while (start <= log.size()) {
    size_t end = log.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      // Text after the last break still counts as a line, but a log that ends in a break produces
      // no extra empty one, and an empty log produces none at all.
      if (start < log.size()) visit(log.substr(start));
      return;
    }
    visit(log.substr(start, end - start));
    // "\r\n" is skipped as one break; otherwise its "\n" would produce an empty line, which could
    // be taken for the text after "* What went wrong:".
    start = end + (log[end] == '\r' && end + 1 < log.size() && log[end + 1] == '\n' ? 2 : 1);
  }
}

// Packages by name in the order first seen, each with the values of its last line.
class PackageList {
 public:
  void put(OutdatedPackage package) {
    // The index stored for a new name is the list's size before the push, which is the slot the
    // package is about to get. For a known name try_emplace() changes nothing and returns the
    // existing slot.
    auto [it, added] = index_.try_emplace(package.name, list_.size());
    if (added) {
      list_.push_back(std::move(package));
    } else {
      list_[it->second] = std::move(package);
    }
  }
  // Moves the list out but leaves the index as it is, so no put() may follow.
  std::vector<OutdatedPackage> take() { return std::move(list_); }

 private:
  std::vector<OutdatedPackage> list_;
  std::unordered_map<std::string, size_t> index_;
};

// Holds the state of one pass over a log: line() is called for each line in order, then finish()
// once, since it moves the facts away.
class FactCollector {
 public:
  void line(std::string_view raw) {
    const std::string_view stripped = LogFactParser::strip(raw);
    const std::string_view trimmed = trim(stripped);
    // This check stands before the search for the heading so that the flag set on the heading line
    // takes effect on the following line. Only the first heading counts, and the line after it is
    // stored even if it is empty.
    if (expectWhatWentWrong_) {
      expectWhatWentWrong_ = false;
      facts_.whatWentWrong = text(trimmed);
    }
    if (!sawWhatWentWrong_ && trimmed == "* What went wrong:") {
      sawWhatWentWrong_ = true;
      expectWhatWentWrong_ = true;
    }
    matchPatterns(stripped, trimmed);
    // The last marker in the log decides: a later failure resets an earlier success, and a later
    // success line sets it again.
    if (stripped.starts_with("√ Built ") || stripped.starts_with("✓ Built ")) {
      facts_.succeeded = true;
    }
    if (stripped.starts_with("BUILD FAILED") || contains(stripped, "Build fehlgeschlagen")) {
      facts_.succeeded = false;
    }
  }

  LogFacts finish() {
    facts_.outdatedPackages = packages_.take();
    // The module is derived from the task, so this has to happen before the facts are moved out.
    if (facts_.failedTask) facts_.failedModule = LogFactParser::module(*facts_.failedTask);
    return std::move(facts_);
  }

 private:
  void matchPatterns(std::string_view line, std::string_view trimmed) {
    const Patterns& p = patterns();
    // The cheap substring test runs before the regex, and once a task is recorded both are
    // skipped, so the first failed task stays.
    if (!facts_.failedTask && contains(line, "Execution failed for task '")) {
      if (auto m = p.failedTask.find(line)) facts_.failedTask = text(trim(m->str(1)));
    }
    if (!facts_.languageVersionUsed && contains(line, " is no longer supported; please, use ")) {
      if (auto m = p.languageVersion.find(line)) {
        facts_.languageVersionUsed = text(m->str(1));
        facts_.languageVersionMinimum = text(m->str(2));
        facts_.languageVersionLine = text(trimmed);
      }
    }
    if (contains(line, "compile against version ")) {
      if (auto m = p.requiredSdk.find(line)) {
        auto level = number(m->str(1));
        // Several libraries may ask for different levels and the highest one satisfies them all:
        // after 34, 36 and 35 the result is 36. A number too large to represent is ignored.
        if (level && (!facts_.compileSdkRequired || *level > *facts_.compileSdkRequired)) {
          facts_.compileSdkRequired = level;
        }
      }
    }
    // Module, level and line come from the same first match, so they describe one module even if
    // several are reported.
    if (!facts_.compileSdkModule && contains(line, " is currently compiled against android-")) {
      if (auto m = p.compiledSdk.find(line)) {
        facts_.compileSdkModule = lastSegment(m->str(1));
        facts_.compileSdkCurrent = number(m->str(2));
        facts_.compileSdkLine = text(trimmed);
      }
    }
    if (contains(line, " deployment target ")) deploymentTarget(line, trimmed);
    if (contains(line, "Kotlin version (")) kotlinVersion(line, trimmed);
    if (contains(line, "Your Android app project: ")) {
      if (auto m = p.appProjectPath.find(line)) facts_.appKgpPath = text(m->str(1));
    }
    if (contains(line, "applies the Kotlin Gradle Plugin, which will cause")) {
      facts_.appAppliesKgp = true;
    }
    if (contains(line, "uses the following plugins that apply Kotlin Gradle Plugin (KGP): ")) {
      if (auto m = p.pluginsApplyingKgp.find(line)) {
        for (std::string_view part : splitViews(m->str(1), ',')) {
          std::string name = text(trim(part));
          auto& list = facts_.pluginsApplyingKgp;
          // The same list may appear more than once in a log, so each name is added once, in the
          // order first seen. Empty parts, as from a trailing comma, are dropped.
          if (!name.empty() && std::find(list.begin(), list.end(), name) == list.end()) {
            list.push_back(std::move(name));
          }
        }
      }
    }
    if (line.starts_with("e: ")) {
      if (auto m = p.kotlinError.find(line))
        facts_.kotlinErrors.push_back(compileError(*m, trimmed));
    }
    if (contains(line, ": Error: ") && contains(line, ".dart:")) {
      if (auto m = p.dartError.find(line)) facts_.dartErrors.push_back(compileError(*m, trimmed));
    }
    // Both package patterns demand two leading blanks, so this test spares the other lines the
    // search. It uses the untrimmed line, because trimming would remove that indentation.
    if (line.size() > 2 && isSpace(line[0]) && isSpace(line[1])) packageLine(line);
  }

  // Platform and line come from the first match, while the minimum is the highest of all matches
  // and may stem from a later line.
  void deploymentTarget(std::string_view line, std::string_view trimmed) {
    const Patterns& p = patterns();
    auto m = p.deploymentRange.find(line);
    if (!m) m = p.deploymentShort.find(line);
    if (!m) return;
    if (!facts_.deploymentPlatform) {
      facts_.deploymentPlatform = toLowerAscii(m->str(1));
      facts_.deploymentLine = text(trimmed);
    }
    std::string minimum = text(m->str(2));
    if (!facts_.deploymentMinimum ||
        LogFactParser::versionLess(*facts_.deploymentMinimum, minimum)) {
      facts_.deploymentMinimum = std::move(minimum);
    }
  }

  void kotlinVersion(std::string_view line, std::string_view trimmed) {
    const Patterns& p = patterns();
    if (auto m = p.kotlinTooLow.find(line)) {
      facts_.kotlinProject = text(m->str(1));
      facts_.kotlinFlutterMinimum = text(m->str(2));
      facts_.kotlinLine = text(trimmed);
      // A version that is already too low overrides an earlier warning about one soon to be
      // dropped. A warning is recorded only while no minimum is known, so it cannot replace the
      // blocking message.
      facts_.kotlinBlocksBuild = true;
    } else if (!facts_.kotlinFlutterMinimum) {
      if (auto soon = p.kotlinSoonDropped.find(line)) {
        facts_.kotlinProject = text(soon->str(1));
        facts_.kotlinFlutterMinimum = text(soon->str(2));
        facts_.kotlinLine = text(trimmed);
      }
    }
  }

  void packageLine(std::string_view line) {
    const Patterns& p = patterns();
    // The discontinued form is tried first; if its pattern does not fit, the line can still match
    // as an outdated package. A later line for the same name replaces the whole entry, including
    // its discontinued mark.
    if (contains(line, "(discontinued")) {
      if (auto m = p.discontinued.find(line)) {
        OutdatedPackage package{
            .name = text(m->str(1)), .current = text(m->str(2)), .discontinued = true};
        if (m->matched(3)) package.replacedBy = text(m->str(3));
        packages_.put(std::move(package));
        return;
      }
    }
    if (contains(line, " available)")) {
      if (auto m = p.outdated.find(line)) {
        packages_.put(OutdatedPackage{
            .name = text(m->str(1)), .current = text(m->str(2)), .latest = text(m->str(3))});
      }
    }
  }

  // Serves the Kotlin and the Dart pattern alike, which both use group 1 for the file, 2 for the
  // row and 3 for the message. File and row stay unset when their groups did not take part in the
  // match.
  static CompileError compileError(const RegexMatch& m, std::string_view trimmed) {
    CompileError error{.message = text(trim(m.str(3))), .line = text(trimmed)};
    if (m.matched(1)) error.file = text(m.str(1));
    if (m.matched(2)) error.row = number(m.str(2));
    return error;
  }

  static std::optional<std::string> lastSegment(std::string_view path) {
    std::optional<std::string> last;
    for (std::string_view part : splitViews(path, ':')) {
      if (!part.empty()) last = text(part);
    }
    return last;
  }

  LogFacts facts_;
  PackageList packages_;
  bool sawWhatWentWrong_ = false;
  bool expectWhatWentWrong_ = false;
};

// Replaces what varies between runs so that the same error gives the same text: "e: /a/b.kt:12:5
// Not  found" becomes "e: <pfad>:#:# Not found". Versions lose their numbers too, so errors that
// differ only in these share a signature.
std::string signatureOf(std::string_view line) {
  static const Regex absolutePath(R"((/[^\s:]+)+)");
  static const Regex digits(R"(\d+)");
  static const Regex blanks(R"(\s+)");
  std::string text = absolutePath.replaceAll(line, [](const RegexMatch&) { return "<pfad>"; });
  text = digits.replaceAll(text, [](const RegexMatch&) { return "#"; });
  text = blanks.replaceAll(text, [](const RegexMatch&) { return " "; });
  return std::string(trim(text));
}

}  // namespace

Json CompileError::toJson() const {
  Json json{{"message", message}};
  if (file) json["file"] = *file;
  if (row) json["row"] = *row;
  return json;
}

Json OutdatedPackage::toJson() const {
  Json json{{"name", name}, {"current", current}};
  if (latest) json["latest"] = *latest;
  if (discontinued) json["discontinued"] = true;
  if (replacedBy) json["replacedBy"] = *replacedBy;
  return json;
}

std::vector<OutdatedPackage> LogFacts::discontinued() const {
  std::vector<OutdatedPackage> result;
  std::copy_if(outdatedPackages.begin(), outdatedPackages.end(), std::back_inserter(result),
               [](const OutdatedPackage& package) { return package.discontinued; });
  return result;
}

// The order ranks specific causes above general ones: the known version and target problems first,
// then the first compiler error, then a Kotlin version that blocks the build. The text after "*
// What went wrong:" is the last resort. A mere warning about the Kotlin version is not reported as
// an error.
std::optional<std::string> LogFacts::primaryError() const {
  if (languageVersionLine) return languageVersionLine;
  if (compileSdkLine) return compileSdkLine;
  if (deploymentLine) return deploymentLine;
  if (!kotlinErrors.empty()) return kotlinErrors.front().line;
  if (!dartErrors.empty()) return dartErrors.front().line;
  if (kotlinLine && kotlinBlocksBuild) return kotlinLine;
  return whatWentWrong;
}

std::optional<std::string> LogFacts::errorSignature() const {
  auto primary = primaryError();
  if (!primary) return std::nullopt;
  return signatureOf(*primary);
}

Json LogFacts::toJson() const {
  // Caps each list of compiler errors at five entries, the earliest in the log; the facts
  // themselves keep all of them.
  auto firstFive = [](const std::vector<CompileError>& errors) {
    Json list = Json::array();
    for (size_t i = 0; i < errors.size() && i < 5; ++i) list.push_back(errors[i].toJson());
    return list;
  };
  // Absent facts leave their key out, whereas "succeeded" is written in every case. Inside a group
  // that is present, a missing value becomes null.
  Json json = Json::object();
  if (failedTask) json["failedTask"] = *failedTask;
  if (failedModule) json["failedModule"] = *failedModule;
  if (whatWentWrong) json["whatWentWrong"] = *whatWentWrong;
  if (!kotlinErrors.empty()) json["kotlinErrors"] = firstFive(kotlinErrors);
  if (!dartErrors.empty()) json["dartErrors"] = firstFive(dartErrors);
  if (languageVersionUsed) {
    json["unsupportedKotlinLanguageVersion"] = {{"used", *languageVersionUsed},
                                                {"minimum", jsonOrNull(languageVersionMinimum)}};
  }
  if (kotlinFlutterMinimum) {
    json["kotlinVersion"] = {{"project", jsonOrNull(kotlinProject)},
                             {"flutterMinimum", *kotlinFlutterMinimum},
                             {"blocksBuild", kotlinBlocksBuild}};
  }
  // The module decides whether this group appears, so a required level found without a module is
  // not written.
  if (compileSdkModule) {
    json["compileSdkTooLow"] = {{"module", *compileSdkModule},
                                {"current", jsonOrNull(compileSdkCurrent)},
                                {"required", jsonOrNull(compileSdkRequired)}};
  }
  if (deploymentPlatform) {
    json["deploymentTargetTooLow"] = {{"platform", *deploymentPlatform},
                                      {"minimum", jsonOrNull(deploymentMinimum)}};
  }
  // The value is the project path if the log named one, else true; a path alone, without the
  // message about the plugin, writes nothing.
  if (appAppliesKgp)
    json["appAppliesKotlinGradlePlugin"] = appKgpPath ? Json(*appKgpPath) : Json(true);
  if (!pluginsApplyingKgp.empty()) json["pluginsApplyingKotlinGradlePlugin"] = pluginsApplyingKgp;
  if (!outdatedPackages.empty()) {
    Json list = Json::array();
    for (const auto& package : outdatedPackages) list.push_back(package.toJson());
    json["outdatedPackages"] = std::move(list);
  }
  json["succeeded"] = succeeded;
  return json;
}

LogFacts LogFactParser::parse(std::string_view log) const {
  FactCollector collector;
  forEachLine(log, [&](std::string_view line) { collector.line(line); });
  return collector.finish();
}

std::string_view LogFactParser::strip(std::string_view line) {
  // By hand, as kPrefixPattern reads it: it runs on every line of a log.
  size_t pos = 0;
  // Traced for "12:34:56.789 [out]   http": two digits for the hour, then ":34" and ":56" move the
  // position to 8, the fraction to 12 and the blank to 13. The tag and one blank follow, which
  // leaves "  http".
  size_t hours = digitsAt(line, 0);
  if (hours >= 1 && hours <= 2) {
    size_t at = hours;
    auto twoDigitsAfterColon = [&](size_t& i) {
      // Two or more digits are accepted but only two are consumed, so a third one stands where a
      // colon, a fraction or a blank is expected, and no timestamp is removed.
      if (i < line.size() && line[i] == ':' && digitsAt(line, i + 1) >= 2) {
        i += 3;
        return true;
      }
      return false;
    };
    if (twoDigitsAfterColon(at) && twoDigitsAfterColon(at)) {
      // "(?:\.\d+)?\s+": with a fraction when blanks follow it, else without.
      size_t afterFraction = at;
      if (at < line.size() && line[at] == '.' && digitsAt(line, at + 1) > 0) {
        afterFraction = at + 1 + digitsAt(line, at + 1);
      }
      size_t end = afterFraction;
      if (end < line.size() && isSpace(line[end])) {
        while (end < line.size() && isSpace(line[end])) ++end;
        pos = end;
      } else if (at < line.size() && isSpace(line[at])) {
        while (at < line.size() && isSpace(line[at])) ++at;
        pos = at;
      }
    }
  }
  std::string_view rest = line.substr(pos);
  for (std::string_view tag : {"[out]", "[err]", "[av]"}) {
    if (rest.starts_with(tag)) {
      pos += tag.size();
      // Only one blank after the tag is dropped; any more are the line's own indentation, which
      // the package patterns depend on.
      if (pos < line.size() && isSpace(line[pos])) ++pos;
      break;
    }
  }
  return line.substr(pos);
}

// Compares the first three parts as numbers, so "8.9" is less than "8.14.0" because 9 < 14, which
// a text comparison would get wrong. Missing, non-numeric and overflowing parts count as 0, so
// neither of "1.2" and "1.2.0" is less than the other.
bool LogFactParser::versionLess(std::string_view a, std::string_view b) {
  auto partsOf = [](std::string_view version) {
    std::vector<int64_t> numbers;
    for (std::string_view part : splitViews(version, '.')) {
      bool numeric = !part.empty() && std::all_of(part.begin(), part.end(), isDigit);
      numbers.push_back(numeric ? number(part).value_or(0) : 0);
    }
    return numbers;
  };
  std::vector<int64_t> x = partsOf(a);
  std::vector<int64_t> y = partsOf(b);
  for (size_t i = 0; i < 3; ++i) {
    int64_t left = i < x.size() ? x[i] : 0;
    int64_t right = i < y.size() ? y[i] : 0;
    if (left != right) return left < right;
  }
  return false;
}

// The last segment is the task and the one before it the module: ":app:compileDebugKotlin" gives
// "app" and ":a:b:assemble" gives "b". A task of the root project such as ":assemble" has a single
// segment and gives nullopt.
std::optional<std::string> LogFactParser::module(std::string_view task) {
  std::vector<std::string_view> segments;
  for (std::string_view part : splitViews(task, ':')) {
    if (!part.empty()) segments.push_back(part);
  }
  if (segments.size() < 2) return std::nullopt;
  return text(segments[segments.size() - 2]);
}

}  // namespace anvilo
