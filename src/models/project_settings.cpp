/*
 * Encodes a project as a settings file, decodes such a file and merges it into a new or an
 * existing project. Values left out are named by dotted paths, which the path builders write and
 * parsePlace reads back, so both sides must agree on the segment names and on the escaping of
 * preset ids. Encoding empties the values at those paths and lists the paths in the file; adopting
 * into an existing project uses that list to bring back the project's own values.
 */
#include "models/project_settings.h"

#include <fmt/format.h>

#include <cmath>

#include "core/secret_keys.h"
#include "core/strings.h"
#include "core/text_paths.h"

namespace anvilo {
namespace {

enum class ValueMap { defaultEnv, defaultDartDefines, presetEnv, presetDartDefines, presetOther };

// Where a dotted path points. `presetOther` is a preset path of four or more
// segments whose third segment names no map: it addresses no value, but
// describe still labels it.
struct ValuePlace {
  ValueMap map = ValueMap::defaultEnv;
  // Unescaped, ready to compare with the id of a preset; empty for the two default maps.
  std::string presetId;
  // The rest of the path as it stands, dots included; it can be empty.
  std::string key;
};

// "beta.1" becomes "beta\.1" and "a\b" becomes "a\\b". After this, the first "." without a
// backslash escape is the one that ends the id, which parsePlace relies on.
std::string escapePresetId(std::string_view id) {
  std::string out;
  out.reserve(id.size());
  for (char c : id) {
    if (c == '\\' || c == '.') out += '\\';
    out += c;
  }
  return out;
}

// Splits a path into map, preset id and key: "presets.beta\.1.env.API.URL" gives the id "beta.1",
// the map presetEnv and the key "API.URL". The result is empty for a path without a dot, with an
// unknown first segment, or for a preset path without a third segment that a dot ends.
std::optional<ValuePlace> parsePlace(std::string_view path) {
  const size_t dot = path.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view head = path.substr(0, dot);
  const std::string_view rest = path.substr(dot + 1);
  if (head == "defaultEnv") return ValuePlace{ValueMap::defaultEnv, {}, std::string(rest)};
  if (head == "defaultDartDefines") {
    return ValuePlace{ValueMap::defaultDartDefines, {}, std::string(rest)};
  }
  if (head != "presets") return std::nullopt;

  // The id up to the first unescaped ".". A backslash escapes only "." and
  // "\"; any other backslash is an ordinary character.
  std::string id;
  size_t i = 0;
  while (i < rest.size() && rest[i] != '.') {
    // The step over the backslash makes the line below copy the escaped character without the loop
    // testing it as the end of the id. A backslash at the very end has no partner and is copied as
    // it is.
    if (rest[i] == '\\' && i + 1 < rest.size() && (rest[i + 1] == '.' || rest[i + 1] == '\\')) {
      ++i;
    }
    id += rest[i++];
  }
  // The id took up the whole rest, so no map or key follows. The return also keeps the substr
  // below from starting past the end.
  if (i == rest.size()) return std::nullopt;
  const std::string_view afterId = rest.substr(i + 1);
  const size_t mapEnd = afterId.find('.');
  if (mapEnd == std::string_view::npos) return std::nullopt;
  const std::string_view mapName = afterId.substr(0, mapEnd);
  ValueMap map = mapName == "env"           ? ValueMap::presetEnv
                 : mapName == "dartDefines" ? ValueMap::presetDartDefines
                                            : ValueMap::presetOther;
  return ValuePlace{map, std::move(id), std::string(afterId.substr(mapEnd + 1))};
}

const StringMap* mapOf(const BuildPreset& preset, ValueMap map) {
  if (map == ValueMap::presetEnv) return &preset.env;
  if (map == ValueMap::presetDartDefines) return &preset.dartDefines;
  return nullptr;
}

StringMap* mapOf(BuildPreset& preset, ValueMap map) {
  // as_const picks the const overload; without it this function would call itself forever. Casting
  // the const away again is allowed because the preset came in as non-const.
  return const_cast<StringMap*>(mapOf(std::as_const(preset), map));
}

// "formatVersion" read leniently. Numbers too large for an integer still
// count as newer than anything known (their text is what the message shows).
struct FormatVersion {
  bool newer = false;
  std::string text;
};

FormatVersion formatVersionOf(const Json& value) {
  if (std::optional<int64_t> version = jsonInt(value)) {
    return {*version > ProjectSettingsFile::kFormatVersion, std::to_string(*version)};
  }
  // Reached only when jsonInt gave no value; the number is read at full unsigned width so that the
  // message can show it unchanged.
  if (value.is_number_unsigned()) return {true, std::to_string(value.get<uint64_t>())};
  if (value.is_number_float()) {
    const double real = value.get<double>();
    // The fixed format writes 1e20 out as a 1 with twenty zeros instead of using an exponent.
    if (std::isfinite(real) && real > 0) return {true, fmt::format("{:.0f}", std::trunc(real))};
  }
  // Whatever is not a usable number counts as not newer, so decode goes on and does not reject the
  // file for its version.
  return {};
}

}  // namespace

std::string OmittedValue::key() const {
  const size_t dot = path.rfind('.');
  return dot == std::string::npos ? path : path.substr(dot + 1);
}

std::string OmittedValue::describe(const Project& project) const {
  // The default maps are recognised by the first segment alone, so even a bare "defaultEnv", which
  // parsePlace rejects for lack of a dot, gets its label.
  const std::string_view head = std::string_view(path).substr(0, path.find('.'));
  if (head == "defaultEnv") return "Default-Env";
  if (head == "defaultDartDefines") return "Default-Dart-Defines";
  std::optional<ValuePlace> place = parsePlace(path);
  if (!place) return path;
  const BuildPreset* preset = project.presetById(place->presetId);
  const std::string& name = preset != nullptr ? preset->name : place->presetId;
  return "Preset „" + name + "\" · " + (place->map == ValueMap::presetEnv ? "Env" : "Dart-Defines");
}

ProjectSettingsExport ProjectSettingsExport::fromJson(const Json& json) {
  ProjectSettingsExport file;
  const Json& project = jsonAt(json, "project");
  // Anything but an object is replaced by an empty one, which makes the project reader fall back
  // to its defaults. decode rejects such a file beforehand.
  file.project = Project::fromJson(project.is_object() ? project : Json::object());
  // encode leaves the folder path out, but a file may still carry one. adopt later sets it from
  // the chosen folder or the existing project.
  file.project.path.clear();
  file.exportedAt = jsonDate(jsonAt(json, "exportedAt"));
  for (std::string& path : jsonStringList(jsonAt(json, "omitted"))) {
    // The paths are taken unchecked; one that addresses nothing is passed over later by valueAt
    // and withValue.
    file.omitted.push_back(OmittedValue{std::move(path)});
  }
  return file;
}

// Not the file format: without "format" the result would be rejected by decode. encode writes the
// file text.
Json ProjectSettingsExport::toJson() const {
  Json json{{"project", project.toJson()}};
  if (exportedAt) json["exportedAt"] = formatUtcIsoDateTime(*exportedAt);
  Json paths = Json::array();
  for (const OmittedValue& value : omitted) paths.push_back(value.path);
  json["omitted"] = std::move(paths);
  return json;
}

std::string ProjectSettingsFile::encode(const Project& project,
                                        const std::vector<OmittedValue>& omitted) const {
  return encode(project, omitted, std::chrono::system_clock::now());
}

std::string ProjectSettingsFile::encode(const Project& project,
                                        const std::vector<OmittedValue>& omitted,
                                        TimePoint now) const {
  // The values are emptied on a copy before the conversion, so the caller's project keeps them.
  // Only the paths passed in are emptied; encode does not call suspiciousValues itself, so the
  // caller has to choose them.
  Json projectJson = withOmittedEmptied(project, omitted).toJson();
  projectJson.erase("path");

  Json file{
      {"format", kFormat},
      {"formatVersion", kFormatVersion},
      {"exportedAt", formatUtcIsoDateTime(now)},
  };
  if (!omitted.empty()) {
    Json paths = Json::array();
    for (const OmittedValue& value : omitted) paths.push_back(value.path);
    file["omitted"] = std::move(paths);
  }
  file["project"] = std::move(projectJson);
  return dumpJson(file, 2) + "\n";
}

ProjectSettingsExport ProjectSettingsFile::decode(std::string_view text) const {
  Json document;
  try {
    document = Json::parse(text.begin(), text.end());
  } catch (const Json::exception& error) {
    // Syntax errors and numbers out of range alike: the file is no usable JSON.
    throw ProjectFileFormatError(jsonErrorMessage(error));
  }
  if (!document.is_object()) throw ProjectFileFormatError("Kein JSON-Objekt");
  const Json& format = jsonAt(document, "format");
  // The type test must come first, because get_ref throws on a value that is not a string, and out
  // here that exception would not become a ProjectFileFormatError.
  if (!format.is_string() || format.get_ref<const std::string&>() != kFormat) {
    throw ProjectFileFormatError("Keine Anvilo-Projektdatei");
  }
  FormatVersion version = formatVersionOf(jsonAt(document, "formatVersion"));
  // Checked after the format mark, so that a foreign JSON file is reported as no project file
  // rather than as a newer version, and before the project, whose shape a newer version might
  // change.
  if (version.newer) {
    throw ProjectFileFormatError("Die Datei stammt von einer neueren Anvilo (Format " +
                                 version.text + "). Bitte die App aktualisieren.");
  }
  if (!jsonAt(document, "project").is_object()) throw ProjectFileFormatError("Projekt fehlt");
  return ProjectSettingsExport::fromJson(document);
}

std::vector<OmittedValue> ProjectSettingsFile::suspiciousValues(const Project& project) const {
  std::vector<OmittedValue> found;
  // `pathOf` turns a key of the walked map into its dotted path, so one loop serves all four kinds
  // of map. Blank values are skipped, as there is nothing in them to leave out.
  auto walk = [&](const StringMap& map, auto pathOf) {
    for (const auto& [key, value] : map) {
      if (!isBlank(value) && looksSecret(key)) found.push_back(OmittedValue{pathOf(key)});
    }
  };
  walk(project.defaultEnv, [](std::string_view key) { return defaultEnvPath(key); });
  walk(project.defaultDartDefines,
       [](std::string_view key) { return defaultDartDefinesPath(key); });
  for (const BuildPreset& preset : project.presets) {
    walk(preset.env, [&](std::string_view key) { return presetEnvPath(preset.id, key); });
    walk(preset.dartDefines,
         [&](std::string_view key) { return presetDartDefinesPath(preset.id, key); });
  }
  return found;
}

bool ProjectSettingsFile::looksSecret(std::string_view key) const {
  // Without the qualifier the name would find this member function, which would then call itself
  // forever.
  return anvilo::looksSecret(key);
}

std::optional<std::string> ProjectSettingsFile::valueAt(const Project& project,
                                                        std::string_view path) const {
  std::optional<ValuePlace> place = parsePlace(path);
  if (!place) return std::nullopt;
  const StringMap* map = nullptr;
  switch (place->map) {
    case ValueMap::defaultEnv:
      map = &project.defaultEnv;
      break;
    case ValueMap::defaultDartDefines:
      map = &project.defaultDartDefines;
      break;
    // Covers the preset maps. For presetOther mapOf gives null, which ends as "no value" below,
    // just like an unknown preset id.
    default:
      if (const BuildPreset* preset = project.presetById(place->presetId)) {
        map = mapOf(*preset, place->map);
      }
  }
  const std::string* value = map != nullptr ? map->find(place->key) : nullptr;
  // A key with an empty value returns the empty text, not nothing; adopt tests for blank
  // separately.
  return value != nullptr ? std::optional<std::string>(*value) : std::nullopt;
}

Project ProjectSettingsFile::withValue(const Project& project, std::string_view path,
                                       std::string_view value) const {
  Project changed = project;
  std::optional<ValuePlace> place = parsePlace(path);
  if (!place) return changed;
  switch (place->map) {
    case ValueMap::defaultEnv:
      changed.defaultEnv.set(place->key, std::string(value));
      break;
    case ValueMap::defaultDartDefines:
      changed.defaultDartDefines.set(place->key, std::string(value));
      break;
    default:
      // Goes on after the first match, so presets that share an id all get the value, whereas
      // valueAt reads just the first of them.
      for (BuildPreset& preset : changed.presets) {
        if (preset.id != place->presetId) continue;
        if (StringMap* map = mapOf(preset, place->map)) map->set(place->key, std::string(value));
      }
  }
  return changed;
}

Project ProjectSettingsFile::withOmittedEmptied(const Project& project,
                                                const std::vector<OmittedValue>& omitted) const {
  Project emptied = project;
  // Each round works on the result of the one before, so the changes add up. A path listed twice
  // does no harm, since it sets the same empty text again.
  for (const OmittedValue& value : omitted) emptied = withValue(emptied, value.path, "");
  return emptied;
}

Project ProjectSettingsFile::adopt(const ProjectSettingsExport& file, std::string_view folderPath,
                                   const std::optional<Project>& existing,
                                   const std::set<std::string>& takenIds) const {
  Project project = file.project;
  // Only a new project uses `folderPath` and `takenIds`; an existing one keeps its id and folder,
  // and both arguments are ignored.
  if (!existing) {
    project.id = firstFreeId(project.id.empty() ? "projekt" : project.id, takenIds);
    project.path = std::string(folderPath);
    return project;
  }
  project.id = existing->id;
  project.path = existing->path;
  // Only the listed paths are filled. If the file omits "defaultEnv.TOKEN" and the existing
  // project holds "abc" there, the result holds "abc"; if it holds a blank or nothing, the file's
  // own value stays. All other settings come from the file, even where the existing project
  // differs.
  for (const OmittedValue& omitted : file.omitted) {
    std::optional<std::string> value = valueAt(*existing, omitted.path);
    if (value && !isBlank(*value)) project = withValue(project, omitted.path, *value);
  }
  return project;
}

std::string ProjectSettingsFile::defaultEnvPath(std::string_view key) {
  return "defaultEnv." + std::string(key);
}

std::string ProjectSettingsFile::defaultDartDefinesPath(std::string_view key) {
  return "defaultDartDefines." + std::string(key);
}

std::string ProjectSettingsFile::presetEnvPath(std::string_view presetId, std::string_view key) {
  // Only the id is escaped. The key comes last and parsePlace takes it whole, so its dots need no
  // marking.
  return "presets." + escapePresetId(presetId) + ".env." + std::string(key);
}

std::string ProjectSettingsFile::presetDartDefinesPath(std::string_view presetId,
                                                       std::string_view key) {
  // The segment must be spelled as parsePlace tests it; any other name would be read as
  // presetOther and address no value.
  return "presets." + escapePresetId(presetId) + ".dartDefines." + std::string(key);
}

std::vector<std::string> ProjectSettingsFile::commandsCarried(const Project& project) {
  std::vector<std::string> lines;
  for (const BuildPreset& preset : project.presets) {
    const std::string owner = "Preset „" + preset.name + "\": ";
    if (preset.customCommand && !isBlank(*preset.customCommand)) {
      lines.push_back(owner + "eigener Befehl " + std::string(trim(*preset.customCommand)));
    }
    if (preset.customScriptPath && !isBlank(*preset.customScriptPath)) {
      lines.push_back(owner + "Script " + std::string(trim(*preset.customScriptPath)));
    }
    if (!preset.extraArgs.empty()) {
      std::string args;
      // The separator is added only once there is text before it: "--release" and "-v" give
      // "--release -v". Arguments are not quoted, as the line is for reading, not for running.
      for (const std::string& arg : preset.extraArgs) args += (args.empty() ? "" : " ") + arg;
      lines.push_back(owner + "Zusatzargumente " + args);
    }
  }
  // The lanes belong to the project and not to a preset, so their lines follow after those of all
  // presets and carry no preset name.
  const UploadConfig& upload = project.uploadConfig;
  if (upload.androidLane && !isBlank(*upload.androidLane)) {
    lines.push_back("Android-Upload: fastlane-Lane " + std::string(trim(*upload.androidLane)));
  }
  if (upload.iosLane && !isBlank(*upload.iosLane)) {
    lines.push_back("iOS-Upload: fastlane-Lane " + std::string(trim(*upload.iosLane)));
  }
  return lines;
}

}  // namespace anvilo
