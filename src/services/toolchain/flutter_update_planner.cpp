/*
 * Turns a project's pinned Flutter version and the release list into update offers with ready line
 * edits. plan picks the pin and the target releases, update builds the edits for each target, and
 * androidGaps adds what the target's requirements row asks of plugin, Gradle and Kotlin. The list
 * must come newest first, since the choice of targets rests on its order. Nothing is written here;
 * the edits are only returned.
 */
#include "services/toolchain/flutter_update_planner.h"

#include <string>
#include <utility>

#include "models/android_sdk_rules.h"

namespace anvilo {

namespace {

int compare(std::string_view a, std::string_view b) {
  return AndroidSdkRules::compareVersions(a, b);
}

}  // namespace

std::optional<FlutterUpdatePlan> FlutterUpdatePlanner::plan(
    const ProjectToolchain& toolchain, const std::vector<FlutterRelease>& releases) const {
  // .fvmrc wins over the old file when both pin a version, so plan.current can differ from what
  // legacyFvm holds.
  const std::optional<FileValue>& pin = toolchain.fvmrc ? toolchain.fvmrc : toolchain.legacyFvm;
  if (!pin) return std::nullopt;
  FlutterUpdatePlan plan;
  plan.current = pin->value;
  if (!releases.empty()) plan.newest = releases.front();
  if (!FlutterVersions::isPlainVersion(plan.current)) {
    plan.note = "„" + plan.current +
                "\" ist keine feste Version, sondern ein Kanal oder Commit – welche Version "
                "läuft, entscheidet fvm. Eine feste Version in .fvmrc macht Builds wiederholbar.";
    return plan;
  }
  // The newest release of each line, lines newest first as the list has them.
  std::vector<std::pair<std::string, const FlutterRelease*>> lines;
  // Keeps the first release met per line, which is the newest because the list is sorted. The
  // stored pointers point into releases, so the vector must stay unchanged while lines is in use.
  for (const FlutterRelease& release : releases) {
    std::string line = FlutterVersions::lineOf(release.version);
    bool known = false;
    for (const auto& [seen, kept] : lines) known = known || seen == line;
    if (!known) lines.emplace_back(std::move(line), &release);
  }
  const std::string currentLine = FlutterVersions::lineOf(plan.current);
  // Lines are unique, so at most one entry matches. A pin that is already the newest of its line,
  // or newer than the list knows, gets no hotfix.
  for (const auto& [line, release] : lines) {
    if (line == currentLine && compare(release->version, plan.current) > 0) {
      plan.hotfix = update(toolchain, plan.current, *release, FlutterUpdateKind::hotfix);
    }
  }
  // The first newer line is the newest one, and the break leaves the lines between it and the pin
  // out of the plan.
  for (const auto& [line, release] : lines) {
    if (compare(line, currentLine) > 0) {
      plan.releases.push_back(
          update(toolchain, plan.current, *release, FlutterUpdateKind::release));
      break;
    }
  }
  return plan;
}

FlutterUpdate FlutterUpdatePlanner::update(const ProjectToolchain& toolchain,
                                           const std::string& current, const FlutterRelease& target,
                                           FlutterUpdateKind kind) const {
  FlutterUpdate update;
  update.from = current;
  update.release = target;
  update.kind = kind;
  const std::string& version = target.version;
  if (toolchain.fvmrc) {
    update.edits.push_back(compat_.replaceValue(*toolchain.fvmrc, version,
                                                "Flutter " + current + " → " + version,
                                                "Die Version, die fvm für dieses Projekt nimmt."));
  }
  // Compared with its own value, not with current, because the two files can disagree. If the old
  // file already names the target, there is nothing to edit.
  if (toolchain.legacyFvm && toolchain.legacyFvm->value != version) {
    update.edits.push_back(compat_.replaceValue(
        *toolchain.legacyFvm, version,
        "Flutter " + toolchain.legacyFvm->value + " → " + version + " (fvm_config.json)",
        "Die alte Datei von fvm 2 – Editoren, die sie noch lesen, sollen dieselbe Version "
        "sehen."));
  }
  update.requirements = FlutterAndroidRequirements::forVersion(version);
  if (update.requirements && (toolchain.gradle || toolchain.agp)) {
    androidGaps(toolchain, *update.requirements, update);
  }
  return update;
}

// Sorts each tool into three bands: below the minimum gives a required gap, with an edit unless a
// wrapper checksum forbids it; below the recommendation gives a gap without an edit; anything
// newer gives nothing.
void FlutterUpdatePlanner::androidGaps(const ProjectToolchain& toolchain,
                                       const FlutterAndroidRequirements& row,
                                       FlutterUpdate& update) const {
  const std::string& line = row.flutter;
  // The plugin version the Gradle minimum is measured against: the raised
  // one when the plugin is raised.
  std::optional<std::string> agp;
  if (toolchain.agp) {
    const std::string& current = toolchain.agp->value;
    agp = current;
    if (compare(current, row.agpMin) < 0) {
      update.gaps.push_back({"Android-Gradle-Plugin", current, row.agpMin, true, std::nullopt});
      update.edits.push_back(
          compat_.replaceValue(*toolchain.agp, row.agpMin, "AGP " + current + " → " + row.agpMin,
                               "Flutter " + line + " bricht unter AGP " + row.agpMin + " ab."));
      agp = row.agpMin;
    } else if (compare(current, row.agpRecommended) < 0) {
      update.gaps.push_back(
          {"Android-Gradle-Plugin", current, row.agpRecommended, false, std::nullopt});
    }
  }
  if (toolchain.gradle) {
    const std::string& current = toolchain.gradle->value;
    std::string needed = row.gradleMin;
    // Takes the higher of two minimums. With the plugin raised to 8.11 the table asks for Gradle
    // 8.13, so a gradleMin of 8.7 would give way to 8.13.
    if (agp) {
      const std::optional<std::string> forAgp = compat_.minGradleForAgp(*agp);
      if (forAgp && compare(*forAgp, row.gradleMin) > 0) needed = *forAgp;
    }
    if (compare(current, needed) < 0) {
      // A new version under the old checksum would fail the wrapper's verification, so this gap
      // carries a note instead of an edit.
      if (toolchain.gradleHasChecksum) {
        update.gaps.push_back({"Gradle", current, needed, true,
                               "In gradle-wrapper.properties steht eine Prüfsumme, die mit der "
                               "Version geändert werden muss."});
      } else {
        update.gaps.push_back({"Gradle", current, needed, true, std::nullopt});
        // needed differs from gradleMin only when the plugin's own minimum won, so agp is set
        // whenever it is dereferenced here.
        const std::string rationale =
            needed == row.gradleMin ? "Flutter " + line + " bricht unter Gradle " + needed + " ab."
                                    : "AGP " + *agp + " verlangt mindestens Gradle " + needed + ".";
        update.edits.push_back(compat_.replaceValue(
            *toolchain.gradle, needed, "Gradle " + current + " → " + needed, rationale));
      }
    } else if (compare(current, row.gradleRecommended) < 0) {
      update.gaps.push_back({"Gradle", current, row.gradleRecommended, false, std::nullopt});
    }
  }
  if (toolchain.kotlin) {
    const std::string& current = toolchain.kotlin->value;
    if (compare(current, row.kotlinMin) < 0) {
      update.gaps.push_back({"Kotlin", current, row.kotlinMin, true, std::nullopt});
      update.edits.push_back(compat_.replaceValue(
          *toolchain.kotlin, row.kotlinMin, "Kotlin " + current + " → " + row.kotlinMin,
          "Flutter " + line + " bricht unter Kotlin " + row.kotlinMin + " ab."));
    } else if (compare(current, row.kotlinRecommended) < 0) {
      update.gaps.push_back({"Kotlin", current, row.kotlinRecommended, false, std::nullopt});
    }
  }
}

}  // namespace anvilo
