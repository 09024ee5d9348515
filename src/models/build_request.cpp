/*
 * Assembles the self-contained request for one build and converts it to and from JSON. forPreset
 * lays the preset's defines and environment over the project's defaults and stores the merged maps
 * beside full copies of its inputs. fromJson reads the merged maps back from their own keys and
 * does not merge again, so a stored request keeps the values it was started with.
 */
#include "models/build_request.h"

#include <tuple>

#include "api/api.h"

namespace anvilo {
namespace {

// Works on a copy of the base, so neither input changes. Base {A=1, B=2} under top {B=3, C=4}
// gives {A=1, B=3, C=4}.
StringMap overlay(const StringMap& base, const StringMap& top) {
  StringMap out = base;
  for (const auto& [key, value] : top) out.set(key, value);
  return out;
}

}  // namespace

StringMap BuildRequest::mergeDartDefines(const Project& project, const BuildPreset& preset) {
  return overlay(project.defaultDartDefines, preset.dartDefines);
}

StringMap BuildRequest::mergePresetEnv(const Project& project, const BuildPreset& preset) {
  return overlay(project.defaultEnv, preset.env);
}

BuildRequest BuildRequest::forPreset(ForPreset args) {
  BuildRequest r;
  // The merges and the two list copies must come before the moves below: once args.project and
  // args.preset are moved from, their maps and lists can no longer be relied on.
  r.dartDefines = mergeDartDefines(args.project, args.preset);
  r.env = mergePresetEnv(args.project, args.preset);
  r.preSteps = args.preset.preSteps;
  r.extraArgs = args.preset.extraArgs;
  r.writeBackToPubspec = false;
  r.runId = std::move(args.runId);
  r.buildName = std::move(args.buildName);
  r.buildNumber = args.buildNumber;
  r.artifactRoot = std::move(args.artifactRoot);
  r.project = std::move(args.project);
  r.preset = std::move(args.preset);
  r.settings = std::move(args.settings);
  return r;
}

BuildRequest BuildRequest::fromJson(const Json& json) {
  BuildRequest r;
  r.runId = jsonStringOr(jsonAt(json, "runId"), "");
  r.project = Project::fromJson(asJsonMap(jsonAt(json, "project")));
  r.preset = BuildPreset::fromJson(asJsonMap(jsonAt(json, "preset")));
  r.settings = AppSettings::fromJson(asJsonMap(jsonAt(json, "settings")));
  r.dartDefines = jsonStringMap(jsonAt(json, "dartDefines"));
  r.env = jsonStringMap(jsonAt(json, "env"));
  r.preSteps = preStepsFromJson(jsonAt(json, "preSteps"));
  r.buildName = jsonString(jsonAt(json, "buildName"));
  r.buildNumber = jsonInt(jsonAt(json, "buildNumber"));
  r.extraArgs = jsonStringList(jsonAt(json, "extraArgs"));
  r.writeBackToPubspec = jsonBool(jsonAt(json, "writeBackToPubspec"));
  r.artifactRoot = jsonStringOr(jsonAt(json, "artifactRoot"), kDefaultArtifactRoot);
  return r;
}

Json BuildRequest::toJson() const {
  return Json{
      {"runId", runId},
      {"project", project.toJson()},
      {"preset", preset.toJson()},
      {"settings", settings.toJson()},
      {"dartDefines", anvilo::toJson(dartDefines)},
      {"env", anvilo::toJson(env)},
      {"preSteps", preStepsToJson(preSteps)},
      {"buildName", jsonOrNull(buildName)},
      {"buildNumber", jsonOrNull(buildNumber)},
      {"extraArgs", extraArgs},
      {"writeBackToPubspec", writeBackToPubspec},
      {"artifactRoot", artifactRoot},
  };
}

bool BuildRequest::operator==(const BuildRequest& other) const {
  auto fields = [](const BuildRequest& r) {
    // std::tie holds references, so nothing is copied for the comparison. A new field takes part
    // in equality only once it is listed here, unlike in BuildPreset, whose operator is defaulted.
    return std::tie(r.runId, r.project, r.preset, r.dartDefines, r.env, r.preSteps, r.buildName,
                    r.buildNumber, r.extraArgs, r.writeBackToPubspec, r.artifactRoot);
  };
  return fields(*this) == fields(other);
}

}  // namespace anvilo
