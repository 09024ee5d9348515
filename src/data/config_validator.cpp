#include "data/config_validator.h"

#include <boost/url/parse.hpp>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "core/strings.h"
#include "models/enums.h"

namespace anvilo {
namespace {

// The newest document version this application understands.
constexpr int64_t kSupportedSchemaVersion = 1;

bool present(const Json& value) { return !value.is_null(); }

bool isNonBlankText(const Json& value) {
  return value.is_string() && !isBlank(value.get_ref<const std::string&>());
}

// How an offending value is quoted in a message: a text as it is, anything
// else as it is written in JSON.
std::string valueText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "null";
  if (value.is_number() || value.is_boolean()) return jsonScalarText(value);
  return dumpJson(value);
}

template <LabeledEnum E>
std::string allowedWires() {
  std::string out;
  for (E member : enumValues<E>()) {
    if (!out.empty()) out += ", ";
    out += wire(member);
  }
  return out;
}

template <LabeledEnum E>
bool isAllowedWire(const Json& value) {
  return value.is_string() && enumFromWire<E>(value.get_ref<const std::string&>()).has_value();
}

bool isValidUrl(const std::string& text) {
  auto parsed = boost::urls::parse_uri_reference(text);
  return parsed.has_value() && parsed->has_scheme();
}

std::string indexed(std::string_view base, size_t index) {
  return std::string(base) + "[" + std::to_string(index) + "]";
}

std::string member(std::string_view base, std::string_view key) {
  return std::string(base) + "." + std::string(key);
}

class Checker {
 public:
  std::vector<ConfigIssue> run(const Json& document) {
    const Json& version = jsonAt(document, "schemaVersion");
    if (present(version) && !version.is_number_integer()) {
      error("schemaVersion", "muss eine Zahl sein");
    } else if (version.is_number_integer() && isNewerVersion(version)) {
      warning("schemaVersion", "Version " + jsonScalarText(version) + " ist neuer als diese App (" +
                                   std::to_string(kSupportedSchemaVersion) +
                                   ") – unbekannte Felder werden ignoriert");
    }
    requireTextIfPresent(document, "artifactRoot", "artifactRoot");

    const Json& projects = jsonAt(document, "projects");
    if (!present(projects)) {
      warning("projects", "fehlt – keine Projekte konfiguriert");
      return std::move(issues_);
    }
    if (!projects.is_array()) {
      error("projects", "muss eine Liste sein");
      return std::move(issues_);
    }
    for (size_t i = 0; i < projects.size(); ++i) {
      std::string path = indexed("projects", i);
      if (projects[i].is_object()) {
        checkProject(projects[i], path);
      } else {
        error(path, "muss ein Objekt sein");
      }
    }
    return std::move(issues_);
  }

 private:
  static bool isNewerVersion(const Json& version) {
    if (version.is_number_unsigned()) {
      return version.get<uint64_t>() > static_cast<uint64_t>(kSupportedSchemaVersion);
    }
    return version.get<int64_t>() > kSupportedSchemaVersion;
  }

  void checkProject(const Json& project, const std::string& p) {
    const Json& id = jsonAt(project, "id");
    if (!isNonBlankText(id)) {
      error(member(p, "id"), "ist Pflicht und muss ein Text sein");
    } else if (!projectIds_.insert(id.get<std::string>()).second) {
      error(member(p, "id"), "ist doppelt vergeben: \"" + id.get<std::string>() + "\"");
    }
    requireTextIfPresent(project, "name", member(p, "name"));
    if (!isNonBlankText(jsonAt(project, "path"))) {
      error(member(p, "path"), "ist Pflicht (Pfad zum Projektordner)");
    }
    for (std::string_view key : {"flutterVersion", "packageName", "bundleId"}) {
      requireTextIfPresent(project, key, member(p, key));
    }
    for (std::string_view key : {"autoFlutterHotfix", "commitWebBuild"}) {
      const Json& value = jsonAt(project, key);
      if (present(value) && !value.is_boolean()) error(member(p, key), "muss true oder false sein");
    }
    for (std::string_view key : {"playConsoleUrl", "appStoreConnectUrl"}) {
      requireTextIfPresent(project, key, member(p, key));
    }
    for (std::string_view key : {"playConsoleUrl", "appStoreConnectUrl"}) {
      const Json& value = jsonAt(project, key);
      if (value.is_string() && !isValidUrl(value.get_ref<const std::string&>())) {
        warning(member(p, key), "ist keine gültige URL");
      }
    }
    for (std::string_view key : {"defaultEnv", "defaultDartDefines"}) {
      requireObjectIfPresent(project, key, member(p, key));
    }
    requireListIfPresent(project, "checklistTemplate", member(p, "checklistTemplate"));
    checkCodemagic(project, p);

    const Json& presets = jsonAt(project, "presets");
    std::string presetsPath = member(p, "presets");
    if (!present(presets)) {
      warning(presetsPath, "keine Presets definiert");
      return;
    }
    if (!presets.is_array()) {
      error(presetsPath, "muss eine Liste sein");
      return;
    }
    // Preset ids need only be unique inside their project.
    std::set<std::string> presetIds;
    for (size_t j = 0; j < presets.size(); ++j) {
      std::string q = indexed(presetsPath, j);
      if (presets[j].is_object()) {
        checkPreset(presets[j], q, presetIds);
      } else {
        error(q, "muss ein Objekt sein");
      }
    }
  }

  void checkCodemagic(const Json& project, const std::string& p) {
    const Json& codemagic = jsonAt(project, "codemagic");
    std::string c = member(p, "codemagic");
    if (!present(codemagic)) return;
    if (!codemagic.is_object()) {
      error(c, "muss ein Objekt sein");
      return;
    }
    if (!isNonBlankText(jsonAt(codemagic, "appId"))) {
      warning(member(c, "appId"),
              "fehlt – ohne App-ID ist das Projekt nicht mit Codemagic verknüpft");
    }
    for (std::string_view key : {"appName", "yamlPath", "defaultWorkflowId"}) {
      requireTextIfPresent(codemagic, key, member(c, key));
    }
  }

  void checkPreset(const Json& preset, const std::string& q, std::set<std::string>& presetIds) {
    const Json& id = jsonAt(preset, "id");
    if (!isNonBlankText(id)) {
      error(member(q, "id"), "ist Pflicht und muss ein Text sein");
    } else if (!presetIds.insert(id.get<std::string>()).second) {
      error(member(q, "id"), "ist im Projekt doppelt vergeben: \"" + id.get<std::string>() + "\"");
    }
    requireEnumIfPresent<BuildPlatform>(preset, "platform", q);
    requireEnumIfPresent<CommandMode>(preset, "commandMode", q);
    requireEnumIfPresent<OutputType>(preset, "outputType", q);
    requireEnumIfPresent<BuildModeOption>(preset, "buildMode", q);

    const Json& preSteps = jsonAt(preset, "preSteps");
    if (present(preSteps) && !preSteps.is_array()) {
      error(member(q, "preSteps"), "muss eine Liste sein");
    } else if (preSteps.is_array()) {
      for (const Json& step : preSteps) {
        if (isAllowedWire<PreStep>(step)) continue;
        warning(member(q, "preSteps"), "unbekannter Schritt \"" + valueText(step) +
                                           "\" – erlaubt: " + allowedWires<PreStep>());
      }
    }
    for (std::string_view key : {"dartDefines", "env"}) {
      requireObjectIfPresent(preset, key, member(q, key));
    }
    for (std::string_view key : {"extraArgs", "artifactGlobs"}) {
      requireListIfPresent(preset, key, member(q, key));
    }

    const Json& mode = jsonAt(preset, "commandMode");
    if (mode.is_string() && mode.get_ref<const std::string&>() == "custom") {
      if (!isNonBlankText(jsonAt(preset, "customCommand")) &&
          !isNonBlankText(jsonAt(preset, "customScriptPath"))) {
        error(q, "commandMode \"custom\" braucht customCommand oder customScriptPath");
      }
      const Json& globs = jsonAt(preset, "artifactGlobs");
      if (!globs.is_array() || globs.empty()) {
        warning(member(q, "artifactGlobs"),
                "ohne Globs werden Artefakte nur über ANVILO_ARTIFACT= erkannt");
      }
    }

    const Json& timeout = jsonAt(preset, "timeoutMinutes");
    if (present(timeout) && !timeout.is_number_integer()) {
      error(member(q, "timeoutMinutes"), "muss eine Zahl sein");
    }
  }

  template <LabeledEnum E>
  void requireEnumIfPresent(const Json& preset, std::string_view key, const std::string& q) {
    const Json& value = jsonAt(preset, key);
    if (!present(value) || isAllowedWire<E>(value)) return;
    error(member(q, key),
          "unbekannter Wert \"" + valueText(value) + "\" – erlaubt: " + allowedWires<E>());
  }

  void requireTextIfPresent(const Json& object, std::string_view key, const std::string& path) {
    const Json& value = jsonAt(object, key);
    if (present(value) && !value.is_string()) error(path, "muss ein Text sein");
  }

  void requireObjectIfPresent(const Json& object, std::string_view key, const std::string& path) {
    const Json& value = jsonAt(object, key);
    if (present(value) && !value.is_object()) error(path, "muss ein Objekt sein");
  }

  void requireListIfPresent(const Json& object, std::string_view key, const std::string& path) {
    const Json& value = jsonAt(object, key);
    if (present(value) && !value.is_array()) error(path, "muss eine Liste sein");
  }

  void error(std::string path, std::string message) {
    issues_.push_back({IssueSeverity::error, std::move(path), std::move(message)});
  }

  void warning(std::string path, std::string message) {
    issues_.push_back({IssueSeverity::warning, std::move(path), std::move(message)});
  }

  std::vector<ConfigIssue> issues_;
  // Project ids must be unique across the whole document.
  std::set<std::string> projectIds_;
};

}  // namespace

std::vector<ConfigIssue> ConfigValidator::validate(const Json& document) const {
  return Checker().run(document);
}

}  // namespace anvilo
