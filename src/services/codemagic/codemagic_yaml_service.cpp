/*
 * Parses a codemagic.yaml with yaml-cpp, reports problems as findings and builds line edits that
 * repair some of them. analyze loads the text, lets a Checker walk the workflows, then scans the
 * raw lines for outdated commands and sorts the result; inspectNow feeds it from disk. A fix
 * carries a line number with that line's old and new text, and applyFixes changes a line only
 * where the old text is still found. triggeringFix adds a push trigger to an existing workflow,
 * starterYaml writes a whole new file, and both share triggeringBlock.
 */
#include "services/codemagic/codemagic_yaml_service.h"

#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <utility>

#include "core/file_io.h"
#include "core/on_pool.h"

namespace anvilo {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotMapMessage = "muss ein Objekt sein.";
constexpr std::string_view kNotListMessage = "muss eine Liste sein.";

int lineOf(const YAML::Node& node) {
  const YAML::Mark mark = node.Mark();
  return mark.line < 0 ? 1 : mark.line + 1;
}

// Plain scalars carry the tag "?", quoted ones "!": only a plain scalar can be
// a number, boolean or null.
bool isPlain(const YAML::Node& node) { return node.Tag() == "?" || node.Tag().empty(); }

// The pattern ends in an empty alternative, so an empty plain scalar is null as well. A quoted
// "null" fails the isPlain test and stays text.
bool isNullScalar(const YAML::Node& node) {
  if (node.IsNull()) return true;
  if (!node.IsScalar() || !isPlain(node)) return false;
  static const std::regex null(R"(~|null|Null|NULL|)");
  return std::regex_match(node.Scalar(), null);
}

// Takes decimal numbers without leading zeros, 0o octal and 0x hexadecimal, with an optional sign.
// Plain 007 fails here but matches isOtherPlainValue, so it is neither an integer nor text.
bool isIntegerScalar(const YAML::Node& node) {
  if (!node.IsScalar() || !isPlain(node)) return false;
  static const std::regex integer(R"([-+]?(0|[1-9][0-9]*|0o[0-7]+|0x[0-9a-fA-F]+))");
  return std::regex_match(node.Scalar(), integer);
}

// Looks at the characters only, for instance 1.5, 1e3, .inf or true. isText has to rule out quoted
// scalars first, or a quoted "true" would count as a boolean.
bool isOtherPlainValue(const YAML::Node& node) {
  static const std::regex other(
      R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?|[-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN)|true|True|TRUE|false|False|FALSE)");
  return std::regex_match(node.Scalar(), other);
}

// A YAML string: a scalar that is no number, boolean or null.
bool isText(const YAML::Node& node) {
  // Lists, maps and null nodes end here, so callers may go straight to Scalar() after a true
  // answer.
  if (!node.IsScalar()) return false;
  if (!isPlain(node)) return true;
  return !isNullScalar(node) && !isIntegerScalar(node) && !isOtherPlainValue(node);
}

// A list or map used as a key yields an empty string, which matches none of the known keys and so
// ends up in the unknown-key warnings.
std::string keyText(const YAML::Node& key) { return key.IsScalar() ? key.Scalar() : std::string(); }

// Leaves the fixes empty; a caller that can offer one adds it afterwards. A finding without a line
// concerns the file as a whole or something absent from it.
YamlFinding finding(IssueSeverity severity, std::string path, std::optional<int> line,
                    std::string message) {
  YamlFinding f;
  f.severity = severity;
  f.path = std::move(path);
  f.line = line;
  f.message = std::move(message);
  return f;
}

// Gives one entry more than there are line ends: text that ends in a line break has an empty last
// entry, and empty text gives one empty line. Entry i is therefore line i + 1.
std::vector<std::string> splitAnyLineEnd(std::string_view text) {
  std::vector<std::string> lines;
  std::string current;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it must be emptied before the next line
      // is collected.
      current.clear();
      // Skips the second half of a CRLF pair. Otherwise it would add an empty line and shift the
      // numbers of all lines after it.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      current.push_back(c);
    }
  }
  lines.push_back(std::move(current));
  return lines;
}

// Makes a version match literally: 3.24.0 becomes 3\.24\.0, so its dots no longer stand for any
// character.
std::string escapeRegex(std::string_view text) {
  static const std::string special = R"(\^$.|?*+()[]{}/-)";
  std::string out;
  for (const char c : text) {
    if (special.find(c) != std::string::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string trim(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

// Walks the parsed tree and appends to the findings of the caller. All members but the view are
// references and the view does not own its text either, so a Checker must not outlive the
// arguments and the report of analyze. Paths such as "workflows.ios.environment" are built up on
// the way down.
struct Checker {
  std::string_view source;
  const std::optional<std::string>& expectedFlutter;
  const std::optional<std::string>& filePath;
  std::vector<YamlFinding>& findings;

  void add(IssueSeverity severity, std::string path, std::optional<int> line, std::string message) {
    findings.push_back(finding(severity, std::move(path), line, std::move(message)));
  }

  // Checks vars, groups and the Flutter version, in that order. The Flutter part returns early
  // when the version is fine, so a check added after it would be skipped for such files.
  void checkEnvironment(const YAML::Node& env, const std::string& w) {
    const std::string e = w + ".environment";
    if (!env.IsMap()) {
      add(IssueSeverity::error, e, lineOf(env), std::string(kNotMapMessage));
      return;
    }
    // Lookup on a const node adds nothing to the tree, and a missing key gives a node that tests
    // false. A key written without a value is present but null, so an empty "vars:" goes on to the
    // map test and is reported.
    if (const YAML::Node vars = env["vars"]; vars) {
      if (!vars.IsMap()) {
        add(IssueSeverity::error, e + ".vars", lineOf(vars),
            "muss ein Objekt aus Name: Wert sein.");
      } else {
        // Encrypted values are counted into a single warning placed at the first such key: three
        // of them give one finding, not three.
        int encrypted = 0;
        int firstLine = 0;
        for (const auto& entry : vars) {
          const YAML::Node value = entry.second;
          if (value.IsSequence() || value.IsMap()) {
            add(IssueSeverity::error, e + ".vars." + keyText(entry.first), lineOf(value),
                "muss ein einfacher Wert sein, keine Liste oder Objekt.");
          } else if (isText(value) && value.Scalar().starts_with("Encrypted(")) {
            if (encrypted++ == 0) firstLine = lineOf(entry.first);
          }
        }
        if (encrypted > 0) {
          add(IssueSeverity::warning, e + ".vars", firstLine,
              std::to_string(encrypted) +
                  " verschlüsselte Werte (Encrypted(…)) direkt in der Datei. Codemagic empfiehlt "
                  "dafür Umgebungsgruppen (environment.groups). Die Werte gelten nur für die App, "
                  "in der sie verschlüsselt wurden – beim Kopieren in ein anderes Projekt schlägt "
                  "der Build fehl.");
        }
      }
    }
    if (const YAML::Node groups = env["groups"]; groups) {
      bool ok = groups.IsSequence();
      if (ok) {
        // Once an entry is no text, ok stays false, so a list with several bad entries yields one
        // finding. An empty list passes.
        for (const auto& entry : groups) ok = ok && isText(entry);
      }
      if (!ok) {
        add(IssueSeverity::error, e + ".groups", lineOf(groups),
            "muss eine Liste von Gruppennamen sein.");
      }
    }
    const YAML::Node flutter = env["flutter"];
    // Without an expected version there is nothing to compare with, and the check is left out.
    if (flutter && flutter.IsScalar() && expectedFlutter) {
      // Uses the raw scalar text rather than a number, so an unquoted 3.10 is not shortened to
      // 3.1.
      const std::string v = flutter.Scalar();
      // These values name a channel or a tool instead of a version, so comparing them with a
      // number such as 3.24.0 would always warn.
      static const std::set<std::string> channels{"stable", "beta", "master", "default", "fvm"};
      if (channels.contains(v) || v == *expectedFlutter) return;
      const int line = lineOf(flutter);
      YamlFinding f = finding(
          IssueSeverity::warning, e + ".flutter", line,
          "Codemagic baut mit Flutter " + v + ", lokal ist " + *expectedFlutter +
              " eingestellt. Abweichende Versionen sind die häufigste Ursache für „lokal geht "
              "es, auf Codemagic nicht\".");
      const std::vector<std::string> lines = splitAnyLineEnd(source);
      // The fix needs the exact source line as its old text, so the line is taken from the raw
      // text and the number is checked before it becomes an index.
      if (line >= 1 && line <= static_cast<int>(lines.size())) {
        const std::string& before = lines[static_cast<size_t>(line - 1)];
        // Covers the key, optional quotes and the version, so only that part is replaced. With
        // 3.24.0 expected, "  flutter: '3.22.0' # app" becomes "  flutter: 3.24.0 # app", keeping
        // the indentation and the trailing comment.
        const std::regex pattern("flutter:\\s*['\"]?" + escapeRegex(v) + "['\"]?");
        std::string after = before;
        std::smatch match;
        if (std::regex_search(before, match, pattern)) {
          after.replace(static_cast<size_t>(match.position()), static_cast<size_t>(match.length()),
                        "flutter: " + *expectedFlutter);
        }
        // When key and value do not stand together on that line, nothing was replaced. The warning
        // then goes out without a fix instead of with one that changes nothing.
        if (after != before) {
          f.fixes.push_back(
              YamlFix{line, before, after, "Flutter " + v + " → " + *expectedFlutter});
        }
      }
      findings.push_back(std::move(f));
    }
  }

  // Checks event names and the shape of both pattern lists. A missing key is fine, since the
  // workflow need not have a trigger of that kind.
  void checkTriggering(const YAML::Node& trig, const std::string& w) {
    const std::string t = w + ".triggering";
    if (!trig.IsMap()) {
      add(IssueSeverity::error, t, lineOf(trig), std::string(kNotMapMessage));
      return;
    }
    if (const YAML::Node events = trig["events"]; events) {
      if (events.IsSequence()) {
        static const std::set<std::string> allowed{"push", "pull_request", "pull_request_labeled",
                                                   "tag"};
        for (const auto& entry : events) {
          const std::string value = entry.IsScalar() ? entry.Scalar() : std::string();
          // A list or map among the events has no text of its own, so it is reported with an empty
          // name.
          if (!entry.IsScalar() || !allowed.contains(value)) {
            add(IssueSeverity::error, t + ".events", lineOf(entry),
                "Unbekanntes Ereignis „" + value +
                    "\". Erlaubt: push, pull_request, pull_request_labeled, tag.");
          }
        }
      } else {
        add(IssueSeverity::error, t + ".events", lineOf(events), std::string(kNotListMessage));
      }
    }
    for (const std::string key : {"branch_patterns", "tag_patterns"}) {
      const YAML::Node patterns = trig[key];
      if (!patterns) continue;
      if (!patterns.IsSequence()) {
        add(IssueSeverity::error, t + "." + key, lineOf(patterns), std::string(kNotListMessage));
        continue;
      }
      for (size_t j = 0; j < patterns.size(); ++j) {
        const YAML::Node entry = patterns[j];
        // The map test has to come first, as yaml-cpp throws when a scalar is subscripted. A
        // pattern must be text: an unquoted 1.0 is a number and is reported, a quoted one passes.
        if (!entry.IsMap() || !entry["pattern"] || !isText(entry["pattern"])) {
          add(IssueSeverity::error, t + "." + key + "[" + std::to_string(j) + "]", lineOf(entry),
              "braucht „pattern\" (Text), optional „include\" und „source\".");
        }
      }
    }
  }

  // Warns when the first matching "cd" of a script leads to a folder that does not exist on this
  // machine. filePath is dereferenced without a test, so call this only when it is set.
  void checkCd(const std::string& script, const std::optional<std::string>& workingDirectory,
               const std::string& path, int line) {
    // The command must begin a line and its target must be followed by the end of the line, && or
    // a semicolon. A target with a variable, such as "cd $DIR/app", does not match because $ is
    // not among the allowed characters, so no folder is guessed for it.
    static const std::regex cd(
        R"((?:^|\n)[ \t]*cd\s+['"]?([A-Za-z0-9_./-]+)['"]?[ \t]*(?:$|&&|;|\n))");
    std::smatch match;
    if (!std::regex_search(script, match, cd)) return;
    const std::string target = match[1].str();
    // Such targets do not start from the folder of the file, so whether they exist cannot be told
    // from the repository.
    if (target.starts_with("/") || target.starts_with("~") || target == "-") return;
    // Joins the folder of the yaml file, the working directory and the target: for
    // /repo/codemagic.yaml with working directory "app", "cd ios" is looked up as /repo/app/ios.
    // An absolute working directory replaces the part before it.
    fs::path folder = fs::path(*filePath).parent_path();
    if (workingDirectory) folder /= *workingDirectory;
    folder /= target;
    // With an error code the test does not throw; a folder that cannot be examined counts as
    // missing.
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return;
    std::string message = "„cd " + target + "\" – den Ordner gibt es im Repository nicht";
    if (workingDirectory) message += " (relativ zu " + *workingDirectory + ")";
    message += ".";
    add(IssueSeverity::warning, path, line, std::move(message));
  }

  // Reports unknown keys first, then checks the known parts one by one. A problem in one part does
  // not stop the others, so a single run shows as much as possible.
  void checkWorkflow(const YAML::Node& wf, const std::string& w) {
    static const std::set<std::string> known{
        "name",        "labels",       "instance_type",     "max_build_duration",
        "environment", "cache",        "triggering",        "when",
        "inputs",      "integrations", "working_directory", "scripts",
        "artifacts",   "publishing"};
    // A "<<" merge key is treated as an ordinary entry here and its content is not looked up. It
    // is remembered because the merged map may supply the scripts that seem to be missing.
    bool hasMerge = false;
    for (const auto& entry : wf) {
      const std::string key = keyText(entry.first);
      if (key == "<<") {
        hasMerge = true;
      } else if (!known.contains(key)) {
        add(IssueSeverity::warning, w + "." + key, lineOf(entry.first),
            "Unbekannter Schlüssel – Codemagic weist die Datei damit beim Build zurück. "
            "Tippfehler?");
      }
    }
    if (const YAML::Node duration = wf["max_build_duration"]; duration) {
      bool ok = false;
      if (isIntegerScalar(duration)) {
        try {
          // A number too large for long long makes yaml-cpp throw. ok then stays false, so the
          // value gets the same finding as one outside 1 to 120.
          const long long value = duration.as<long long>();
          ok = value >= 1 && value <= 120;
        } catch (const YAML::Exception&) {
        }
      }
      if (!ok) {
        add(IssueSeverity::error, w + ".max_build_duration", lineOf(duration),
            "muss eine ganze Zahl zwischen 1 und 120 (Minuten) sein.");
      }
    }
    if (const YAML::Node env = wf["environment"]; env) checkEnvironment(env, w);
    if (const YAML::Node trig = wf["triggering"]; trig) checkTriggering(trig, w);

    std::optional<std::string> workflowDirectory;
    if (const YAML::Node wd = wf["working_directory"]; wd && isText(wd))
      workflowDirectory = wd.Scalar();
    const YAML::Node scripts = wf["scripts"];
    if (scripts && scripts.IsSequence()) {
      for (size_t i = 0; i < scripts.size(); ++i) {
        const YAML::Node entry = scripts[i];
        const std::string path = w + ".scripts[" + std::to_string(i) + "]";
        // Both start empty for each step, so neither a command nor a folder carries over from the
        // step before.
        std::optional<std::string> script;
        std::optional<std::string> directory;
        if (isText(entry)) {
          script = entry.Scalar();
        } else if (entry.IsMap()) {
          if (entry["script"] && isText(entry["script"])) {
            script = entry["script"].Scalar();
          } else if (!entry["<<"]) {
            // Also reached when "script" is there but is no text, such as a list. A step with a
            // merge key is let off, since its command may come from the merged map.
            add(IssueSeverity::error, path, lineOf(entry),
                "braucht einen Schlüssel „script\" mit dem Befehl.");
          }
          if (entry["working_directory"] && isText(entry["working_directory"])) {
            directory = entry["working_directory"].Scalar();
          }
        } else {
          add(IssueSeverity::error, path, lineOf(entry),
              "muss ein Befehl oder ein Objekt mit „script\" sein.");
        }
        // The step's own working_directory wins over the one of the workflow. Text analysed
        // without a file path has no folder to look in, so the test is left out.
        if (script && filePath)
          checkCd(*script, directory ? directory : workflowDirectory, path, lineOf(entry));
      }
    } else if (scripts) {
      add(IssueSeverity::error, w + ".scripts", lineOf(scripts), std::string(kNotListMessage));
    } else if (!hasMerge) {
      // Only a warning, and none at all with a merge key, because the scripts may then come from
      // the merged map.
      add(IssueSeverity::warning, w + ".scripts", lineOf(wf),
          "fehlt – der Workflow würde nichts bauen.");
    }
    if (const YAML::Node artifacts = wf["artifacts"]; artifacts) {
      if (!artifacts.IsSequence()) {
        add(IssueSeverity::error, w + ".artifacts", lineOf(artifacts),
            "muss eine Liste von Pfadmustern sein.");
      } else {
        // Entries are tested one by one, so each wrong pattern gets its own finding with its
        // index, unlike the groups above.
        for (size_t i = 0; i < artifacts.size(); ++i) {
          if (!isText(artifacts[i])) {
            add(IssueSeverity::error, w + ".artifacts[" + std::to_string(i) + "]",
                lineOf(artifacts[i]), "muss ein Pfadmuster (Text) sein.");
          }
        }
      }
    }
  }
};

// Collects the values shown for a workflow and adds no findings. A value of an unexpected kind
// leaves its field at the default, so a faulty workflow still gets a summary.
CodemagicWorkflow summarize(const std::string& id, const YAML::Node& key, const YAML::Node& wf) {
  CodemagicWorkflow summary;
  summary.id = id;
  summary.line = lineOf(key);
  if (const YAML::Node name = wf["name"]; name && isText(name)) summary.name = name.Scalar();
  if (const YAML::Node env = wf["environment"]; env && env.IsMap()) {
    const YAML::Node flutter = env["flutter"];
    // Accepts numbers too, as an unquoted 3.24 is no text by isText and would be lost; only null
    // is left out.
    if (flutter && flutter.IsScalar() && !isNullScalar(flutter)) summary.flutter = flutter.Scalar();
  }
  if (const YAML::Node it = wf["instance_type"]; it && isText(it))
    summary.instanceType = it.Scalar();
  if (const YAML::Node d = wf["max_build_duration"]; d && isIntegerScalar(d)) {
    try {
      // The range is not tested here: 500 is kept as 500 although checkWorkflow reports it. A
      // number that cannot be converted leaves the field empty.
      summary.maxBuildDuration = d.as<long long>();
    } catch (const YAML::Exception&) {
    }
  }
  if (const YAML::Node trig = wf["triggering"]; trig && trig.IsMap()) {
    if (const YAML::Node events = trig["events"]; events && events.IsSequence()) {
      for (const auto& e : events) {
        if (e.IsScalar()) summary.triggerEvents.push_back(e.Scalar());
      }
    }
    if (const YAML::Node patterns = trig["branch_patterns"]; patterns && patterns.IsSequence()) {
      for (const auto& p : patterns) {
        if (!p.IsMap() || !p["pattern"] || isNullScalar(p["pattern"]) || !p["pattern"].IsScalar()) {
          continue;
        }
        const YAML::Node include = p["include"];
        const bool excluded = include && include.IsScalar() && isPlain(include) &&
                              (include.Scalar() == "false" || include.Scalar() == "False" ||
                               include.Scalar() == "FALSE");
        summary.branchPatterns.push_back((excluded ? "!" : "") + p["pattern"].Scalar());
      }
    }
  }
  return summary;
}

// One outdated command: the label names the fix, the reason goes into the finding, and the
// replacement takes the place of what the pattern matches.
struct DeprecatedRule {
  const char* label;
  std::regex pattern;
  const char* replacement;
  const char* reason;
};

// Maps outdated variable names to their successors. scanDeprecated leaves a name without an entry
// untouched, so only renames listed here are ever offered.
const std::map<std::string, std::string>& renamedVariables() {
  static const std::map<std::string, std::string> table{
      {"FCI_BUILD_DIR", "CM_BUILD_DIR"},
      {"FCI_BUILD_ID", "CM_BUILD_ID"},
      {"FCI_BUILD_OUTPUT_DIR", "CM_BUILD_OUTPUT_DIR"},
      {"FCI_EXPORT_DIR", "CM_EXPORT_DIR"},
      {"FCI_ARTIFACT_LINKS", "CM_ARTIFACT_LINKS"},
      {"FCI_BRANCH", "CM_BRANCH"},
      {"FCI_TAG", "CM_TAG"},
      {"FCI_COMMIT", "CM_COMMIT"},
      {"FCI_PREVIOUS_COMMIT", "CM_PREVIOUS_COMMIT"},
      {"FCI_PULL_REQUEST", "CM_PULL_REQUEST"},
      {"FCI_PULL_REQUEST_NUMBER", "CM_PULL_REQUEST_NUMBER"},
      {"FCI_PULL_REQUEST_DEST", "CM_PULL_REQUEST_DEST"},
      {"FCI_PROJECT_ID", "CM_PROJECT_ID"},
      {"FCI_REPO_SLUG", "CM_REPO_SLUG"},
  };
  return table;
}

// Works on raw lines instead of the tree, which lets it reach into multi-line scripts and offer
// whole-line fixes. workflowLines must be in rising line order, as the search for a finding's path
// relies on it.
void scanDeprecated(std::string_view source,
                    const std::vector<std::pair<int, std::string>>& workflowLines,
                    std::vector<YamlFinding>& findings) {
  static const std::array<DeprecatedRule, 3> rules{{
      {"flutter packages pub get → flutter pub get",
       std::regex(R"(\bflutter\s+packages\s+pub\s+get\b)"), "flutter pub get",
       "„flutter packages\" ist ein veralteter Alias."},
      {"flutter packages get → flutter pub get", std::regex(R"(\bflutter\s+packages\s+get\b)"),
       "flutter pub get", "„flutter packages\" ist ein veralteter Alias."},
      {"flutter pub run → dart run", std::regex(R"(\bflutter\s+pub\s+run\b)"), "dart run",
       "„flutter pub run\" ist veraltet und gibt bei jedem Aufruf eine Warnung aus; Nachfolger "
       "ist „dart run\"."},
  }};
  // Takes whole names only. FCI_PULL_REQUEST_NUMBER is matched at full length and not as
  // FCI_PULL_REQUEST with a rest, and MY_FCI_TAG does not match because an underscore is a word
  // character.
  static const std::regex variable(R"(\b(FCI_[A-Z_]+)\b)");
  const std::vector<std::string> lines = splitAnyLineEnd(source);
  for (size_t index = 0; index < lines.size(); ++index) {
    const std::string& original = lines[index];
    const auto first = original.find_first_not_of(" \t");
    // Blank lines and pure comment lines are skipped. A comment behind a command is still scanned
    // with its line.
    if (first == std::string::npos || original[first] == '#') continue;
    // Every change to this line is gathered in one copy and becomes one fix. Separate fixes with
    // the same old text would clash in applyFixes, where the second may no longer find what the
    // first replaced.
    std::string line = original;
    std::vector<std::string> contributions;
    std::vector<std::string> labels;
    for (const DeprecatedRule& rule : rules) {
      std::smatch match;
      if (!std::regex_search(line, match, rule.pattern)) continue;
      contributions.push_back(match.str() + ": " + rule.reason);
      labels.emplace_back(rule.label);
      line = std::regex_replace(line, rule.pattern, rule.replacement);
    }
    std::vector<std::string> names;
    std::string renamed;
    size_t last = 0;
    // Rebuilds the line from the gaps between matches and the new names. In "$FCI_BRANCH-$FCI_TAG"
    // the first match starts at 1, giving "$CM_BRANCH" with last at 11; the gap "-$" and the
    // second name follow, giving "$CM_BRANCH-$CM_TAG".
    for (auto it = std::sregex_iterator(line.begin(), line.end(), variable);
         it != std::sregex_iterator(); ++it) {
      const std::string name = (*it)[1].str();
      const auto entry = renamedVariables().find(name);
      // last is not moved for an unknown name, so its text is copied unchanged with the next gap
      // or with the rest of the line.
      if (entry == renamedVariables().end()) continue;
      renamed += line.substr(last, static_cast<size_t>(it->position()) - last) + entry->second;
      last = static_cast<size_t>(it->position() + it->length());
      // A variable used twice in the line is replaced twice but named once in the message.
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    if (!names.empty()) {
      // Assigned only after the loop, since the regex iterators point into line and would be
      // invalid once it changed.
      line = renamed + line.substr(last);
      std::string joined;
      for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
      contributions.push_back(joined +
                              ": Die eingebauten FCI_*-Variablen sind veraltet; Codemagic setzt "
                              "die gleichen Werte unter CM_*.");
      labels.emplace_back("FCI_* → CM_*");
    }
    if (contributions.empty()) continue;
    const int lineNumber = static_cast<int>(index) + 1;
    std::string path = "codemagic.yaml";
    for (const auto& [keyLine, workflowPath] : workflowLines) {
      if (keyLine <= lineNumber) path = workflowPath;
    }
    std::string message;
    for (const std::string& c : contributions) message += (message.empty() ? "" : " ") + c;
    std::string label;
    for (const std::string& l : labels) label += (label.empty() ? "" : " · ") + l;
    YamlFinding f = finding(IssueSeverity::warning, path, lineNumber, std::move(message));
    f.fixes.push_back(YamlFix{lineNumber, original, line, std::move(label)});
    findings.push_back(std::move(f));
  }
}

}  // namespace

// The version set in the project wins over the "flutter" entry of .fvmrc in the project folder.
// None means there is nothing to compare with, and analyze then gives no Flutter warning.
std::optional<std::string> CodemagicYamlService::expectedFlutterVersion(
    const Project& project) const {
  if (project.flutterVersion) return project.flutterVersion;
  std::string content;
  if (readWholeFile(fs::path(project.path) / ".fvmrc", content)) return std::nullopt;
  // Parses without exceptions: broken JSON gives a discarded value, which is no object and so ends
  // in none.
  const Json json = Json::parse(content, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  return jsonString(jsonAt(json, "flutter"));
}

// None means that no file was found. A file that exists but cannot be read gives a report with one
// error, so callers can tell the two apart. Reads the disk and blocks, which is why inspect hands
// it to a pool.
std::optional<CodemagicYamlReport> CodemagicYamlService::inspectNow(const Project& project) const {
  const std::optional<std::string> linkPath =
      project.codemagic ? project.codemagic->yamlPath : std::nullopt;
  const std::optional<fs::path> file = locate(fs::path(project.path), linkPath);
  if (!file) return std::nullopt;
  std::string content;
  if (const std::error_code ec = readWholeFile(*file, content, 0)) {
    CodemagicYamlReport report;
    report.path = file->string();
    report.findings.push_back(finding(IssueSeverity::error, "codemagic.yaml", std::nullopt,
                                      "nicht lesbar: " + ec.message()));
    return report;
  }
  return analyze(content, expectedFlutterVersion(project), file->string());
}

boost::asio::awaitable<std::optional<CodemagicYamlReport>> CodemagicYamlService::inspect(
    Project project, boost::asio::any_io_executor pool) const {
  // The project is moved into the task, but the service is captured by pointer only, so this
  // object must stay alive until the awaited work is done.
  auto work = [this, project = std::move(project)] { return inspectNow(project); };
  co_return co_await onPool(pool, std::move(work));
}

// A path set in the project's link is final: if it names no regular file the answer is none,
// without falling back to the search. Otherwise the search climbs from the project folder towards
// the repository root.
std::optional<fs::path> CodemagicYamlService::locate(
    const fs::path& projectFolder, const std::optional<std::string>& linkYamlPath) const {
  if (linkYamlPath && !trim(*linkYamlPath).empty()) {
    fs::path candidate = fs::path(*linkYamlPath);
    // A relative link path counts from the project folder, not from the current directory of the
    // process.
    if (candidate.is_relative()) candidate = projectFolder / candidate;
    candidate = candidate.lexically_normal();
    if (fs::is_regular_file(candidate)) return candidate;
    return std::nullopt;
  }
  fs::path folder = fs::absolute(projectFolder).lexically_normal();
  // A path with a trailing slash has no file name, and its parent_path is the same folder without
  // the slash. Unless it is dropped here, the first step up would look at the same folder again
  // and use up one of the six rounds.
  if (folder.has_filename() == false && folder != folder.root_path()) folder = folder.parent_path();
  for (int examined = 0; examined < 6; ++examined) {
    const fs::path candidate = folder / "codemagic.yaml";
    if (fs::is_regular_file(candidate)) return candidate;
    // Tested after the yaml file, so the repository root itself is still searched but nothing
    // above it. For /repo/packages/app with /repo/.git the folders are app, packages and repo. A
    // plain exists also accepts a .git file, as linked worktrees have.
    if (fs::exists(folder / ".git")) return std::nullopt;
    const fs::path parent = folder.parent_path();
    // The root folder is its own parent, which ends the climb outside a repository.
    if (parent == folder) return std::nullopt;
    folder = parent;
  }
  return std::nullopt;
}

// Turns text into a report and does not throw for broken YAML: a syntax error or a wrong top level
// becomes the only finding, and the later steps are skipped because they need the tree. The path
// is needed only for the report and the "cd" check.
CodemagicYamlReport CodemagicYamlService::analyze(
    std::string_view source, const std::optional<std::string>& expectedFlutter,
    const std::optional<std::string>& filePath) const {
  CodemagicYamlReport report;
  report.path = filePath;
  report.source = std::string(source);
  YAML::Node root;
  try {
    root = YAML::Load(report.source);
  } catch (const YAML::ParserException& error) {
    // This handler must stand before the general one, as ParserException derives from
    // YAML::Exception. Only this one reports the line.
    report.findings.push_back(finding(IssueSeverity::error, "codemagic.yaml",
                                      error.mark.line < 0 ? 1 : error.mark.line + 1,
                                      "YAML-Syntaxfehler: " + error.msg));
    return report;
  } catch (const YAML::Exception& error) {
    report.findings.push_back(finding(IssueSeverity::error, "codemagic.yaml", std::nullopt,
                                      "YAML-Syntaxfehler: " + error.msg));
    return report;
  }
  // Empty text parses to a null node and ends here too.
  if (!root.IsMap()) {
    report.findings.push_back(
        finding(IssueSeverity::error, "codemagic.yaml", std::nullopt,
                "Die Datei muss ein Objekt mit dem Schlüssel „workflows\" sein."));
    return report;
  }
  // Writes straight into the report's findings, so they need no merging later.
  Checker checker{source, expectedFlutter, filePath, report.findings};
  YAML::Node workflows;
  bool hasWorkflows = false;
  for (const auto& entry : root) {
    const std::string key = keyText(entry.first);
    if (key == "workflows") {
      workflows = entry.second;
      hasWorkflows = true;
    } else if (key != "definitions" && !key.starts_with("x-")) {
      checker.add(IssueSeverity::warning, key, lineOf(entry.first),
                  "Unbekannter Schlüssel auf oberster Ebene. Für YAML-Anker ist „definitions\" "
                  "vorgesehen.");
    }
  }
  std::vector<std::pair<int, std::string>> workflowLines;
  if (!hasWorkflows) {
    checker.add(IssueSeverity::error, "workflows", std::nullopt,
                "fehlt – ohne Workflows kann Codemagic nichts bauen.");
  } else if (!workflows.IsMap() || workflows.size() == 0) {
    // Also covers "workflows:" without a value, which is null and not a map.
    checker.add(IssueSeverity::error, "workflows", lineOf(workflows),
                "muss mindestens einen Workflow enthalten.");
  } else {
    for (const auto& entry : workflows) {
      const std::string id = keyText(entry.first);
      const std::string w = "workflows." + id;
      // Noted before the map test, so that an outdated command is assigned correctly even next to
      // a workflow that is otherwise unusable.
      workflowLines.emplace_back(lineOf(entry.first), w);
      if (!entry.second.IsMap()) {
        checker.add(IssueSeverity::error, w, lineOf(entry.first), std::string(kNotMapMessage));
        continue;
      }
      report.workflows.push_back(summarize(id, entry.first, entry.second));
      checker.checkWorkflow(entry.second, w);
    }
  }
  // Has to follow the loop, which fills workflowLines.
  scanDeprecated(source, workflowLines, report.findings);
  std::stable_sort(report.findings.begin(), report.findings.end(),
                   [](const YamlFinding& a, const YamlFinding& b) {
                     const bool aError = a.severity == IssueSeverity::error;
                     const bool bError = b.severity == IssueSeverity::error;
                     if (aError != bError) return aError;
                     return a.line.value_or(0) < b.line.value_or(0);
                   });
  return report;
}

// Returns the changed text, or throws YamlFixConflict with nothing applied, since only a copy is
// edited. The line list keeps its length even when a new text spans several lines, as the one of
// triggeringFix does, so the numbers of the other fixes stay right.
std::string CodemagicYamlService::applyFixes(std::string_view source,
                                             const std::vector<YamlFix>& fixes) const {
  // The text is split and joined with the same separator, so lines without a fix come back byte
  // for byte.
  const std::string separator = source.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    const size_t end = source.find(separator, start);
    if (end == std::string_view::npos) {
      lines.emplace_back(source.substr(start));
      break;
    }
    lines.emplace_back(source.substr(start, end - start));
    start = end + separator.size();
  }
  // Keeps the lines in the order in which the fixes first name them, which the map sorted by
  // number would lose. It decides which line a conflict reports first.
  std::vector<int> order;
  std::map<int, std::vector<const YamlFix*>> groups;
  for (const YamlFix& fix : fixes) {
    auto& group = groups[fix.line];
    if (group.empty()) order.push_back(fix.line);
    group.push_back(&fix);
  }
  for (const int number : order) {
    // The file may have become shorter since the fix was made, so the number is checked before it
    // is used as an index.
    if (number < 1 || number > static_cast<int>(lines.size())) {
      throw YamlFixConflict("Zeile " + std::to_string(number) + " existiert nicht mehr.");
    }
    std::string& line = lines[static_cast<size_t>(number - 1)];
    for (const YamlFix* fix : groups[number]) {
      if (line == fix->before) {
        line = fix->after;
        continue;
      }
      // The line differs, perhaps only in its indentation, so the trimmed old text is searched and
      // only that part replaced. With old text "  flutter: 3.22.0" and the line now indented by
      // four, the match is at 4 and the four blanks stay.
      const std::string needle = trim(fix->before);
      // An empty needle would be found at position 0 of any line, so a blank old text counts as a
      // conflict unless the line matched exactly.
      const size_t at = needle.empty() ? std::string::npos : line.find(needle);
      if (at == std::string::npos) {
        throw YamlFixConflict("Zeile " + std::to_string(number) +
                              " wurde inzwischen geändert – bitte neu prüfen.");
      }
      line.replace(at, needle.size(), trim(fix->after));
    }
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += separator;
    out += lines[i];
  }
  return out;
}

// Leaves simple text as it is and puts the rest in single quotes, where YAML writes an inner quote
// twice. "feature/login" stays plain, while "1.0", "*" and "No" are quoted, or they would be read
// as a number, an alias and possibly a boolean; "it's" becomes 'it''s'.
std::string yamlScalar(std::string_view text) {
  static const std::regex plain(R"([A-Za-z][A-Za-z0-9 _./()-]*)");
  std::string lower(text);
  // The parameter is an unsigned char because tolower is undefined for negative values, which
  // bytes of UTF-8 text can be.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static const std::set<std::string> reserved{"true", "false", "yes", "no", "null", "on", "off"};
  const std::string value(text);
  if (std::regex_match(value, plain) && !reserved.contains(lower)) return value;
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') quoted += '\'';
    quoted += c;
  }
  return quoted + "'";
}

// The indentation is that of the "triggering" key; deeper lines add to it. Lines end in a plain
// newline, the last one included, so a caller with other line ends must convert them.
std::string triggeringBlock(std::string_view indentation, std::string_view branch) {
  const std::string i(indentation);
  return i + "triggering:\n" + i + "  events:\n" + i + "    - push\n" + i + "  branch_patterns:\n" +
         i + "    - pattern: " + yamlScalar(branch) + "\n" + i + "      include: true\n" + i +
         "      source: true\n";
}

// Offers an insertion right below the workflow's key, written as a fix of that key line. None when
// the text does not parse, the workflow is missing or empty, it already has a trigger, or its
// layout leaves no place for a block.
std::optional<YamlFix> CodemagicYamlService::triggeringFix(std::string_view source,
                                                           std::string_view workflowId,
                                                           std::string_view branch) const {
  YAML::Node root;
  try {
    root = YAML::Load(std::string(source));
  } catch (const YAML::Exception&) {
    return std::nullopt;
  }
  if (!root.IsMap()) return std::nullopt;
  std::optional<YAML::Node> workflows;
  for (const auto& entry : root) {
    if (keyText(entry.first) == "workflows") workflows = entry.second;
  }
  if (!workflows || !workflows->IsMap()) return std::nullopt;
  std::optional<std::pair<YAML::Node, YAML::Node>> workflow;
  for (const auto& entry : *workflows) {
    if (keyText(entry.first) == workflowId) workflow = std::make_pair(entry.first, entry.second);
  }
  if (!workflow || !workflow->second.IsMap() || workflow->second.size() == 0) return std::nullopt;
  std::optional<YAML::Mark> firstKey;
  for (const auto& entry : workflow->second) {
    const std::string key = keyText(entry.first);
    // An existing trigger is not touched, and a merge key might bring one that cannot be seen
    // here.
    if (key == "triggering" || key == "<<") return std::nullopt;
    if (!firstKey) firstKey = entry.first.Mark();
  }
  const YAML::Mark keyMark = workflow->first.Mark();
  // A first entry on the key's own line means flow style, as in "ios: {name: App}", where an
  // indented block below would break the file.
  if (keyMark.line < 0 || !firstKey || firstKey->line <= keyMark.line) return std::nullopt;
  // Splits just as applyFixes does, so the old text equals the line found there.
  const std::string separator = source.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    const size_t end = source.find(separator, start);
    lines.emplace_back(source.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + separator.size();
  }
  if (static_cast<size_t>(keyMark.line) >= lines.size()) return std::nullopt;
  const std::string& keyLine = lines[static_cast<size_t>(keyMark.line)];
  std::string trimmedBranch(branch);
  // For a branch of blanks only, the search gives npos and npos + 1 wraps to 0, so all of it is
  // erased.
  trimmedBranch.erase(trimmedBranch.find_last_not_of(" \t\r\n") + 1);
  // The new key takes the column of the workflow's first entry, since YAML requires the keys of
  // one map to line up.
  std::string block = triggeringBlock(
      std::string(static_cast<size_t>(std::max(firstKey->column, 0)), ' '), trimmedBranch);
  std::string joined;
  // The block comes with plain newlines; they are turned into the line ends of the file, so a CRLF
  // file does not become mixed.
  for (const char c : block) {
    if (c == '\n') {
      joined += separator;
    } else {
      joined += c;
    }
  }
  // The key line itself is kept and the block follows it. The block ends in a line break and
  // applyFixes adds another when joining, so one empty line separates the trigger from the
  // workflow's old first entry.
  return YamlFix{
      keyMark.line + 1, keyLine, keyLine + separator + joined,
      "Auto-Build bei Push auf " + trimmedBranch + " für „" + std::string(workflowId) + "\""};
}

// Builds a file with one workflow from fixed pieces chosen by platform. Indentation is part of the
// literals, so a new piece must match the depth of its neighbours.
std::string CodemagicYamlService::starterYaml(const StarterOptions& o) const {
  std::string text =
      "# Angelegt von der ostrikon Anvilo.\n"
      "# Signierung und Veröffentlichung fehlen noch – siehe\n"
      "# https://docs.codemagic.io/yaml-code-signing/\n"
      "workflows:\n";
  // The id is written as it is, without yamlScalar, so it must already be usable as a plain YAML
  // key.
  text += "  " + o.workflowId + ":\n";
  text += "    name: " + yamlScalar(o.name) + "\n";
  text += "    instance_type: mac_mini_m2\n    max_build_duration: 60\n";
  if (o.workingDirectory && !o.workingDirectory->empty()) {
    text += "    working_directory: " + yamlScalar(*o.workingDirectory) + "\n";
  }
  // Without a version the "stable" channel is used, which checkEnvironment accepts whatever the
  // local version is.
  text += "    environment:\n      flutter: " + o.flutterVersion.value_or("stable") + "\n";
  if (o.ios || o.macos) text += "      xcode: latest\n      cocoapods: default\n";
  text += triggeringBlock("    ", o.branch);
  text += "    scripts:\n      - name: Abhängigkeiten\n        script: flutter pub get\n";
  if (o.android) {
    text += "      - name: Android\n        script: flutter build appbundle --release\n";
  }
  if (o.ios) {
    text +=
        "      - name: iOS (ohne Signierung)\n        script: flutter build ios --release "
        "--no-codesign\n";
  }
  if (o.macos) {
    text +=
        "      - name: macOS\n        script: |\n          flutter build macos --release\n"
        "          ditto -c -k --keepParent build/macos/Build/Products/Release/*.app "
        "build/macos-app.zip\n";
  }
  // The key is written only when an entry follows. Alone it would be null, which checkWorkflow
  // reports as no list; a workflow for iOS only therefore has no artifacts part.
  if (o.android || o.macos) text += "    artifacts:\n";
  if (o.android) text += "      - build/**/outputs/**/*.aab\n";
  if (o.macos) text += "      - build/macos-app.zip\n";
  return text;
}

// Creates or replaces the file and returns a failure as an error code instead of throwing.
std::error_code writeCodemagicYaml(const fs::path& file, std::string_view content) {
  AtomicWriteOptions options;
  options.uniqueTemporary = true;
  struct stat info {};
  // Carries the permissions of an existing file over to its replacement. The mask drops the file
  // type bits, so mode 0100644 becomes 0644. If stat fails, as for a new file, the default of the
  // options applies.
  if (::stat(file.c_str(), &info) == 0) options.permissions = info.st_mode & 07777;
  return writeFileAtomically(file, content, options);
}

}  // namespace anvilo
