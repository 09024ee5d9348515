/*
 * Judges project and preset records held in memory and gathers findings as it goes, so one call
 * can report several problems at once. validatePreset runs the checks shared by both command modes
 * and passes the list of findings to the rules of the chosen mode, which append to it; dryRun
 * builds on that result and adds folder checks. validateProject judges the project's own fields
 * and, of its presets, only their number and ids. Whether something exists is asked solely through
 * fileExists and directoryExists, which EditorValidation answers from the disk after expanding the
 * path.
 */
#include "data/editor_rules.h"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <filesystem>
#include <set>
#include <system_error>

#include "core/strings.h"
#include "core/text_paths.h"
#include "models/enums.h"

namespace anvilo {
namespace {

// The path here is the key of a record field such as "target", not a place on the disk.
ConfigIssue error(std::string path, std::string message) {
  return {IssueSeverity::error, std::move(path), std::move(message)};
}

ConfigIssue warning(std::string path, std::string message) {
  return {IssueSeverity::warning, std::move(path), std::move(message)};
}

bool isBlankOrAbsent(const std::optional<std::string>& text) {
  return !text.has_value() || isBlank(*text);
}

// The trimmed text, or nothing when it is absent or blank.
std::optional<std::string> trimmedValue(const std::optional<std::string>& text) {
  if (isBlankOrAbsent(text)) return std::nullopt;
  return std::string(trim(*text));
}

// A path below the folder; an absolute second part stands for itself.
std::string joinPath(std::string_view folder, std::string_view relative) {
  // Works on the text alone and leaves a leading "~" as it is: "~/app" and "lib/main.dart" give
  // "~/app/lib/main.dart", which the existence checks expand later.
  return (std::filesystem::path(folder) / std::filesystem::path(relative)).string();
}

bool contains(const std::vector<PreStep>& steps, PreStep step) {
  return std::find(steps.begin(), steps.end(), step) != steps.end();
}

// The platform an output type is built for; a custom output implies none.
std::optional<BuildPlatform> impliedPlatform(OutputType type) {
  // Without a default label, compilers can warn when a new output type is not handled here.
  switch (type) {
    case OutputType::appbundle:
    case OutputType::apk:
      return BuildPlatform::android;
    case OutputType::ipa:
      return BuildPlatform::ios;
    case OutputType::web:
      return BuildPlatform::web;
    case OutputType::macos:
      return BuildPlatform::macos;
    case OutputType::custom:
      return std::nullopt;
  }
  return std::nullopt;
}

// POSIX normalisation without touching the disk: repeated separators, "."
// segments and a trailing separator go, ".." removes the segment before it (at
// the root of an absolute path it is dropped, in a relative path kept).
std::string normalizePosix(std::string_view path) {
  // Decides two things below: whether a leading ".." is dropped or kept, and whether the result
  // starts with a slash.
  const bool absolute = path.starts_with('/');
  std::vector<std::string_view> segments;
  size_t start = 0;
  // The bound includes path.size(), so a trailing slash yields one last empty segment, which is
  // skipped. Moving start past the end then stops the loop, also for an empty path.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // A kept ".." must not be removed by the next one: "a/../../b" pushes and pops "a", keeps
      // the second ".." and ends as "../b", while "/../b" becomes "/b".
      if (!segments.empty() && segments.back() != "..") {
        segments.pop_back();
      } else if (!absolute) {
        segments.push_back(segment);
      }
      continue;
    }
    segments.push_back(segment);
  }
  // For example "/a//./b/../c/" leaves the segments "a" and "c" and comes out as "/a/c".
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += '/';
    out += segments[i];
  }
  // Only a relative path can end up empty here, such as "a/.."; the root already holds its slash.
  if (out.empty()) out = ".";
  return out;
}

// Two spellings of one folder compare equal: trimmed, normalised and without
// regard to letter case (the Mac's file system ignores case).
std::string folderKey(std::string_view path) { return toLowerAscii(normalizePosix(trim(path))); }

// A web address the browser can open: a scheme and a host.
bool looksLikeUrl(const std::string& text) {
  auto parsed = boost::urls::parse_uri(text);
  return parsed.has_value() && parsed->has_scheme() && parsed->has_authority() &&
         !parsed->encoded_host().empty();
}

std::string joinNames(const std::vector<const Project*>& projects) {
  std::string out;
  for (const Project* other : projects) {
    if (!out.empty()) out += ", ";
    out += other->name;
  }
  return out;
}

// Projects in one folder build whatever is checked out there, so they are only
// safe side by side when each pins its own branch. At most one finding.
std::optional<ConfigIssue> sharedFolderIssue(const Project& project,
                                             const std::vector<Project>& allProjects) {
  // A blank path would normalise to ".", so without this exit all projects that have no folder yet
  // would seem to share one.
  if (isBlank(project.path)) return std::nullopt;
  // Only the spelling is compared, the disk is not asked: "/Src/App/" and "/src/./app" both give
  // "/src/app".
  const std::string key = folderKey(project.path);
  // Pointers into allProjects, never null and valid for this call only.
  std::vector<const Project*> others;
  for (const Project& other : allProjects) {
    if (other.id != project.id && folderKey(other.path) == key) others.push_back(&other);
  }
  if (others.empty()) return std::nullopt;

  const std::optional<std::string> branch = trimmedValue(project.gitBranch);
  if (!branch) {
    return warning("gitBranch", "Derselbe Ordner wird schon von „" + joinNames(others) +
                                    "\" genutzt. Ohne festgelegten Branch baut dieses Projekt "
                                    "das, was zuletzt ausgecheckt war.");
  }
  // All others are searched for the same branch before a missing branch is considered, so the
  // stronger finding wins whatever the list order. With this project on "main", an unpinned first
  // project and a second one on "main", the second is named.
  for (const Project* other : others) {
    // branch holds a value here, so a project without one cannot match. Surrounding blanks are
    // ignored, but letter case counts.
    if (trimmedValue(other->gitBranch) == branch) {
      return warning("gitBranch", "„" + other->name +
                                      "\" nutzt denselben Ordner **und** denselben Branch „" +
                                      *branch + "\". Dann sind es zwei Namen für dieselbe Sache.");
    }
  }
  for (const Project* other : others) {
    if (isBlankOrAbsent(other->gitBranch)) {
      return warning("gitBranch", "„" + other->name +
                                      "\" nutzt denselben Ordner ohne festgelegten Branch. Dort "
                                      "sollte ebenfalls einer stehen, sonst wechselt es diesem "
                                      "Projekt den Branch weg.");
    }
  }
  // Each project in the folder pins a branch, and none of them pins this project's.
  return std::nullopt;
}

}  // namespace

std::vector<ConfigIssue> EditorRules::validatePreset(
    const BuildPreset& preset, std::string_view projectFolder,
    const std::vector<BuildPreset>& siblingPresets) const {
  std::vector<ConfigIssue> issues;

  if (isBlank(preset.id)) {
    issues.push_back(error("id", "Die ID darf nicht leer sein."));
  } else {
    // An unchanged preset stands among its siblings; value equality tells it
    // apart from another preset that merely shares the id.
    const bool taken = std::any_of(
        siblingPresets.begin(), siblingPresets.end(),
        [&](const BuildPreset& sibling) { return sibling.id == preset.id && sibling != preset; });
    if (taken) issues.push_back(error("id", "Die ID \"" + preset.id + "\" ist bereits vergeben."));
  }
  if (isBlank(preset.name)) issues.push_back(error("name", "Der Name darf nicht leer sein."));

  // Only the fields of the active mode are judged, so values left over in the other mode's fields
  // raise no finding.
  if (preset.commandMode == CommandMode::custom) {
    addCustomRules(preset, projectFolder, issues);
  } else {
    addFlutterRules(preset, projectFolder, issues);
  }

  // A define is written KEY=VALUE, so the key "A=B" with the value "1" would read as "A" with the
  // value "B=1".
  for (const auto& [key, value] : preset.dartDefines) {
    if (isBlank(key)) {
      issues.push_back(error("dartDefines", "Ein Schlüssel ist leer."));
    } else if (key.find('=') != std::string::npos) {
      issues.push_back(
          error("dartDefines", "Der Schlüssel \"" + key + "\" darf kein \"=\" enthalten."));
    }
  }
  for (const auto& [key, value] : preset.env) {
    if (isBlank(key)) issues.push_back(error("env", "Ein Schlüssel ist leer."));
  }
  // No timeout at all is accepted; 0 and negative values are errors, and 1 is the smallest value
  // that passes.
  if (preset.timeoutMinutes.has_value() && *preset.timeoutMinutes < 1) {
    issues.push_back(error("timeoutMinutes", "Muss größer als 0 sein."));
  }
  // With both pub steps chosen two warnings appear, the redundant step first; pub get alone raises
  // none.
  if (contains(preset.preSteps, PreStep::pubUpgrade)) {
    if (contains(preset.preSteps, PreStep::pubGet)) {
      issues.push_back(warning(
          "preSteps",
          "pub upgrade macht pub get überflüssig – der zusätzliche Schritt kostet nur Zeit."));
    }
    issues.push_back(warning("preSteps",
                             "pub upgrade schreibt pubspec.lock neu. Der Build ist dann nicht mehr "
                             "gegen exakt dieselben Paketversionen reproduzierbar."));
  }
  return issues;
}

void EditorRules::addFlutterRules(const BuildPreset& preset, std::string_view projectFolder,
                                  std::vector<ConfigIssue>& issues) const {
  // This type implies no platform, so the platform check at the end adds no second finding for it.
  if (preset.outputType == OutputType::custom) {
    issues.push_back(error(
        "outputType", "Im Modus \"Flutter-Befehl\" muss ein konkreter Output-Typ gewählt sein."));
  }
  // The file is looked up by the trimmed value, but reported as the user wrote it.
  auto missingFile = [&](const std::optional<std::string>& value) {
    return !isBlankOrAbsent(value) && !fileExists(joinPath(projectFolder, trim(*value)));
  };
  // A blank or absent value is not a missing file. When missingFile is true the optional holds a
  // text, which makes the dereference in the message valid.
  if (missingFile(preset.target)) {
    issues.push_back(error("target", "Datei nicht gefunden: " + *preset.target));
  }
  if (missingFile(preset.dartDefineFromFile)) {
    issues.push_back(
        error("dartDefineFromFile", "Datei nicht gefunden: " + *preset.dartDefineFromFile));
  }
  if (preset.outputType == OutputType::ipa) {
    // Xcode can still ask interactively, so a missing plist only warns.
    if (missingFile(preset.exportOptionsPlist)) {
      issues.push_back(
          warning("exportOptionsPlist", "Datei nicht gefunden: " + *preset.exportOptionsPlist));
    } else if (isBlankOrAbsent(preset.exportOptionsPlist)) {
      issues.push_back(warning("exportOptionsPlist",
                               "Ohne ExportOptions.plist fragt Xcode beim Export ggf. interaktiv "
                               "nach."));
    }
  }
  // An apk with the platform ios, for instance, gets a warning that points to Android.
  const std::optional<BuildPlatform> implied = impliedPlatform(preset.outputType);
  if (implied.has_value() && *implied != preset.platform) {
    issues.push_back(warning("platform", "Output-Typ \"" + std::string(label(preset.outputType)) +
                                             "\" passt eher zu " + std::string(label(*implied)) +
                                             "."));
  }
}

void EditorRules::addCustomRules(const BuildPreset& preset, std::string_view projectFolder,
                                 std::vector<ConfigIssue>& issues) const {
  const std::optional<std::string> scriptPath = trimmedValue(preset.customScriptPath);
  const std::optional<std::string> command = trimmedValue(preset.customCommand);
  if (!scriptPath && !command) {
    issues.push_back(
        error("customCommand",
              "Im Modus \"Eigenes Script\" braucht es ein Script oder einen Script-Pfad."));
    // The checks below rely on this exit: without a script path they dereference command, which
    // must then hold a text.
    return;
  }
  if (scriptPath && !fileExists(joinPath(projectFolder, *scriptPath))) {
    issues.push_back(error("customScriptPath", "Script nicht gefunden: " + *scriptPath));
  }
  // A script file is never read, so its options are its own business.
  if (!scriptPath && command->find("set -e") == std::string::npos) {
    // The search is for the bare "set -e" anywhere in the text, so "set -e" and "set -euo
    // pipefail" both prevent this warning.
    issues.push_back(
        warning("customCommand", "Ohne \"set -euo pipefail\" maskieren Folgezeilen einen Fehler."));
  }
  // With only a script path there is no command text to search, so missing globs alone are enough
  // for the warning.
  if (preset.artifactGlobs.empty() &&
      (!command || command->find("ANVILO_ARTIFACT") == std::string::npos)) {
    issues.push_back(
        warning("artifactGlobs",
                "Ohne artifactGlobs oder eine ANVILO_ARTIFACT=-Zeile wird kein Artefakt erkannt."));
  }
}

std::vector<ConfigIssue> EditorRules::validateProject(
    const Project& project, const std::vector<Project>& allProjects,
    std::optional<std::string_view> previousId) const {
  std::vector<ConfigIssue> issues;

  // An absent previousId is unequal to every id, so a new project is checked against the whole
  // list, and an edited one only once its id has changed.
  if (isBlank(project.id)) {
    issues.push_back(error("id", "Die ID darf nicht leer sein."));
  } else if (project.id != previousId &&
             std::any_of(allProjects.begin(), allProjects.end(),
                         [&](const Project& other) { return other.id == project.id; })) {
    issues.push_back(error("id", "Die ID \"" + project.id + "\" ist bereits vergeben."));
  }
  if (isBlank(project.name)) issues.push_back(error("name", "Der Name darf nicht leer sein."));

  // Each step presumes the one before it, so at most one finding is given for the folder, the most
  // basic one.
  if (isBlank(project.path)) {
    issues.push_back(error("path", "Es ist kein Projektordner gewählt."));
  } else if (!directoryExists(project.path)) {
    issues.push_back(error("path", "Der Ordner existiert nicht: " + project.path));
  } else if (!fileExists(joinPath(project.path, "pubspec.yaml"))) {
    issues.push_back(
        warning("path", "Keine pubspec.yaml im Ordner – ist das wirklich ein Flutter-Projekt?"));
  }

  if (auto shared = sharedFolderIssue(project, allProjects)) issues.push_back(std::move(*shared));

  // The pairs hold pointers to avoid copying the optionals, hence the double dereference: first
  // the pointer, then the optional.
  for (const auto& [key, value] : {std::pair{"playConsoleUrl", &project.playConsoleUrl},
                                   std::pair{"appStoreConnectUrl", &project.appStoreConnectUrl}}) {
    if (!isBlankOrAbsent(*value) && !looksLikeUrl(**value)) {
      issues.push_back(warning(key, "Das sieht nicht nach einer URL aus."));
    }
  }

  // Every repetition is reported, not every id: three presets with the id "a" give two findings.
  std::set<std::string> seenPresetIds;
  for (const BuildPreset& preset : project.presets) {
    if (!seenPresetIds.insert(preset.id).second) {
      issues.push_back(error("presets", "Die Preset-ID \"" + preset.id + "\" kommt mehrfach vor."));
    }
  }
  if (project.presets.empty()) issues.push_back(warning("presets", "Noch kein Preset angelegt."));
  return issues;
}

std::vector<ConfigIssue> EditorRules::dryRun(const BuildPreset& preset,
                                             std::string_view projectFolder) const {
  // With an empty sibling list the id can still be blank, but never already taken.
  std::vector<ConfigIssue> issues = validatePreset(preset, projectFolder, {});
  if (!directoryExists(projectFolder)) {
    issues.push_back(error("path", "Projektordner fehlt: " + std::string(projectFolder)));
  }
  // Asked even when the project folder itself is missing, so both errors can appear together.
  if (contains(preset.preSteps, PreStep::podInstall) &&
      !directoryExists(joinPath(projectFolder, "ios"))) {
    issues.push_back(
        error("preSteps", "pod install ist gewählt, aber es gibt keinen ios/-Ordner."));
  }
  return issues;
}

std::string EditorValidation::expand(std::string_view path) const {
  return home_ ? expandTilde(path, *home_) : expandTilde(path);
}

bool EditorValidation::fileExists(std::string_view path) const {
  // The overload with an error code does not throw when the query fails; a path that cannot be
  // examined counts as not existing.
  std::error_code ignored;
  return std::filesystem::is_regular_file(expand(path), ignored);
}

bool EditorValidation::directoryExists(std::string_view path) const {
  // As for files, a failed query gives false, and so does a path that leads to something other
  // than a folder.
  std::error_code ignored;
  return std::filesystem::is_directory(expand(path), ignored);
}

}  // namespace anvilo
