/*
 * Reads and writes the update plan as nested JSON, picks the Android toolchain row for a Flutter
 * version, and works out the JDK gap and the blocking gaps of an update. Each record reads its own
 * fields and hands nested objects to the reader of their type, so a plan descends through its
 * updates to their edits, gaps and requirements. The helpers in the unnamed namespace turn wrongly
 * typed values into defaults. The ascending order of the table carries both the row lookup and the
 * test for versions beyond it.
 */
#include "models/flutter_update.h"

#include <climits>

#include "models/android_sdk_rules.h"

namespace anvilo {

namespace {

// A missing key, a wrong type and an empty text all end as "", so use textOrNone where the
// difference matters.
std::string textOr(const Json& object, const char* key) {
  const Json& value = jsonAt(object, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

// An empty text comes back as a set value, not as none. This matters for a gap's blocker, since
// blockers() tests only whether it is set.
std::optional<std::string> textOrNone(const Json& object, const char* key) {
  const Json& value = jsonAt(object, key);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// A JSON number cut to an integer; none for anything else or out of range.
std::optional<int> numberCut(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  const std::optional<int64_t> cut =
      value.is_number_integer() ? jsonInt(value) : integerFromReal(value.get<double>());
  // The range is checked before the narrowing cast: 3000000000 fits 64 bits but not a 32-bit int,
  // and gives none instead of a changed value.
  if (!cut || *cut < INT_MIN || *cut > INT_MAX) return std::nullopt;
  return static_cast<int>(*cut);
}

// The reader of an element that must be an object: anything else as {}.
const Json& objectOrEmpty(const Json& value) {
  // Static, so that the returned reference outlives the call. In the other case the reference is
  // to the argument itself and lives only as long as that does.
  static const Json empty = Json::object();
  return value.is_object() ? value : empty;
}

// The arguments must follow the order of the struct's fields, as the braces match by position.
// Seven neighbouring texts share one type, so the compiler would not notice two of them swapped.
FlutterAndroidRequirements row(std::string flutter, std::string gradleMin,
                               std::string gradleRecommended, std::string agpMin,
                               std::string agpRecommended, std::string kotlinMin,
                               std::string kotlinRecommended, std::optional<int> jdkMin,
                               int jdkRecommended) {
  return FlutterAndroidRequirements{std::move(flutter),
                                    std::move(gradleMin),
                                    std::move(gradleRecommended),
                                    std::move(agpMin),
                                    std::move(agpRecommended),
                                    std::move(kotlinMin),
                                    std::move(kotlinRecommended),
                                    jdkMin,
                                    jdkRecommended};
}

}  // namespace

Json ToolchainGap::toJson() const {
  return Json{{"component", component},
              {"current", current},
              {"target", target},
              {"required", required},
              {"blocker", jsonOrNull(blocker)}};
}

ToolchainGap ToolchainGap::fromJson(const Json& json) {
  ToolchainGap gap;
  gap.component = textOr(json, "component");
  gap.current = textOr(json, "current");
  gap.target = textOr(json, "target");
  const Json& required = jsonAt(json, "required");
  // The type is tested first, so get runs only on a boolean; 1 and "true" both read as false.
  gap.required = required.is_boolean() && required.get<bool>();
  gap.blocker = textOrNone(json, "blocker");
  return gap;
}

const std::vector<FlutterAndroidRequirements>& FlutterAndroidRequirements::table() {
  // Built once, on the first call. A new row must go in at its sorted place, because forVersion
  // keeps the last match and isBeyondTable looks only at the final row.
  static const std::vector<FlutterAndroidRequirements> rows{
      row("3.32", "7.0.2", "7.4.2", "7.0.0", "8.3.0", "1.7.0", "1.8.10", std::nullopt, 11),
      row("3.35", "8.3", "8.7", "8.1.1", "8.6.0", "1.8.10", "2.1.0", 11, 17),
      row("3.38", "8.3", "8.7", "8.1.1", "8.6.0", "1.8.10", "2.1.0", 17, 17),
      row("3.44", "8.7", "8.14", "8.6.0", "8.11.1", "2.0.0", "2.2.20", 17, 17),
      row("3.47", "8.14", "9.1.0", "8.11.1", "9.0.1", "2.2.20", "2.3.20", 17, 17),
  };
  return rows;
}

std::optional<FlutterAndroidRequirements> FlutterAndroidRequirements::forVersion(
    std::string_view version) {
  const std::string line = FlutterVersions::lineOf(version);
  std::optional<FlutterAndroidRequirements> found;
  for (const FlutterAndroidRequirements& candidate : table()) {
    // Later matches overwrite earlier ones: 3.41.2 is cut to 3.41, matches 3.32, 3.35 and 3.38,
    // and ends with the 3.38 row.
    if (AndroidSdkRules::compareVersions(candidate.flutter, line) <= 0) found = candidate;
  }
  return found;
}

bool FlutterAndroidRequirements::isBeyondTable(std::string_view version) {
  // Only the line counts, so 3.47.9 is not beyond the table while 3.50.0 is. forVersion still
  // returns a row for 3.50.0, and this test tells callers that the row belongs to an older line.
  return AndroidSdkRules::compareVersions(FlutterVersions::lineOf(version),
                                          table().back().flutter) > 0;
}

Json FlutterAndroidRequirements::toJson() const {
  return Json{{"flutter", flutter},
              {"gradleMin", gradleMin},
              {"gradleRecommended", gradleRecommended},
              {"agpMin", agpMin},
              {"agpRecommended", agpRecommended},
              {"kotlinMin", kotlinMin},
              {"kotlinRecommended", kotlinRecommended},
              {"jdkMin", jdkMin ? Json(*jdkMin) : Json()},
              {"jdkRecommended", jdkRecommended}};
}

FlutterAndroidRequirements FlutterAndroidRequirements::fromJson(const Json& json) {
  FlutterAndroidRequirements requirements;
  requirements.flutter = textOr(json, "flutter");
  requirements.gradleMin = textOr(json, "gradleMin");
  requirements.gradleRecommended = textOr(json, "gradleRecommended");
  requirements.agpMin = textOr(json, "agpMin");
  requirements.agpRecommended = textOr(json, "agpRecommended");
  requirements.kotlinMin = textOr(json, "kotlinMin");
  requirements.kotlinRecommended = textOr(json, "kotlinRecommended");
  requirements.jdkMin = numberCut(jsonAt(json, "jdkMin"));
  // The fallback repeats the field's default in the header; the two have to be changed together.
  requirements.jdkRecommended = numberCut(jsonAt(json, "jdkRecommended")).value_or(17);
  return requirements;
}

// Also true when there are no gaps at all; gaps that are only recommended do not count.
bool FlutterUpdate::touchesOnlyFvm() const {
  for (const ToolchainGap& gap : gaps) {
    if (gap.required) return false;
  }
  return true;
}

std::vector<ToolchainGap> FlutterUpdate::blockers() const {
  std::vector<ToolchainGap> result;
  for (const ToolchainGap& gap : gaps) {
    // Both conditions are needed: a required gap without a blocker is left out, and so is a
    // recommended one that has a blocker. The result holds copies in the order of gaps.
    if (gap.required && gap.blocker) result.push_back(gap);
  }
  return result;
}

std::optional<ToolchainGap> FlutterUpdate::jdkGap(std::optional<int> jdkMajor) const {
  if (!requirements || !jdkMajor) return std::nullopt;
  const std::string current = std::to_string(*jdkMajor);
  // The minimum is tested before the recommendation, so a JDK below both gives the required gap,
  // aimed at the minimum. With the 3.35 row (11 and 17), JDK 8 gives a required gap to 11, JDK 11
  // a recommended one to 17, and JDK 17 none. The 3.32 row has no minimum, so JDK 8 there gives
  // only a recommended gap to 11.
  if (requirements->jdkMin && *jdkMajor < *requirements->jdkMin) {
    return ToolchainGap{"JDK", current, std::to_string(*requirements->jdkMin), true,
                        "Das JDK steht nicht im Projekt – siehe Befunde oben bzw. „flutter config "
                        "--jdk-dir\"."};
  }
  if (*jdkMajor < requirements->jdkRecommended) {
    return ToolchainGap{"JDK", current, std::to_string(requirements->jdkRecommended), false,
                        std::nullopt};
  }
  return std::nullopt;
}

Json FlutterUpdate::toJson() const {
  // Created as an array up front, so that an update without edits writes an empty list and not
  // null.
  Json editList = Json::array();
  for (const MigrationEdit& edit : edits) editList.push_back(edit.toJson());
  Json gapList = Json::array();
  for (const ToolchainGap& gap : gaps) gapList.push_back(gap.toJson());
  return Json{{"from", from},
              {"release", release.toJson()},
              {"kind", kind},
              {"edits", std::move(editList)},
              {"gaps", std::move(gapList)},
              {"requirements", requirements ? requirements->toJson() : Json()}};
}

FlutterUpdate FlutterUpdate::fromJson(const Json& json) {
  FlutterUpdate update;
  update.from = textOr(json, "from");
  // The release is not optional, so a missing one becomes a record with an empty version, whereas
  // missing requirements stay none and make jdkGap return none.
  update.release = FlutterRelease::fromJson(objectOrEmpty(jsonAt(json, "release")));
  update.kind = enumFromJson<FlutterUpdateKind>(jsonAt(json, "kind"));
  if (const Json& edits = jsonAt(json, "edits"); edits.is_array()) {
    // An element that is no object still adds an entry, which keeps the list's length and
    // positions as in the JSON.
    for (const Json& edit : edits)
      update.edits.push_back(MigrationEdit::fromJson(objectOrEmpty(edit)));
  }
  if (const Json& gaps = jsonAt(json, "gaps"); gaps.is_array()) {
    for (const Json& gap : gaps) update.gaps.push_back(ToolchainGap::fromJson(objectOrEmpty(gap)));
  }
  if (const Json& requirements = jsonAt(json, "requirements"); requirements.is_object()) {
    update.requirements = FlutterAndroidRequirements::fromJson(requirements);
  }
  return update;
}

Json FlutterUpdatePlan::toJson() const {
  Json releaseList = Json::array();
  for (const FlutterUpdate& update : releases) releaseList.push_back(update.toJson());
  return Json{{"current", current},
              {"newest", newest ? newest->toJson() : Json()},
              {"hotfix", hotfix ? hotfix->toJson() : Json()},
              {"releases", std::move(releaseList)},
              {"note", jsonOrNull(note)}};
}

FlutterUpdatePlan FlutterUpdatePlan::fromJson(const Json& json) {
  FlutterUpdatePlan plan;
  plan.current = textOr(json, "current");
  // Without a newest release isNewest() is false, whatever the pin says.
  if (const Json& newest = jsonAt(json, "newest"); newest.is_object()) {
    plan.newest = FlutterRelease::fromJson(newest);
  }
  if (const Json& hotfix = jsonAt(json, "hotfix"); hotfix.is_object()) {
    plan.hotfix = FlutterUpdate::fromJson(hotfix);
  }
  if (const Json& releases = jsonAt(json, "releases"); releases.is_array()) {
    // Each element adds an update, even one that is no object, so any non-empty list makes
    // hasUpdates() true.
    for (const Json& update : releases) {
      plan.releases.push_back(FlutterUpdate::fromJson(objectOrEmpty(update)));
    }
  }
  plan.note = textOrNone(json, "note");
  return plan;
}

}  // namespace anvilo
