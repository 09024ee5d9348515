/*
 * Turns the table of clean targets into texts for the screens and works out how much space a
 * choice of keys frees.
 */
#include "ui/cleanup/clean_targets.h"

#include <QStringList>
#include <algorithm>

namespace anvilo {

namespace {

// A string_view need not end in a zero byte, so the length is passed along.
QString text(std::string_view value) { return QString::fromUtf8(value.data(), int(value.size())); }

}  // namespace

QString targetLabel(const CleanTargetInfo& target) { return text(target.label); }

QString targetHint(const CleanTargetInfo& target) { return text(target.hint); }

QString chosenLabels(const std::set<std::string>& keys) {
  QStringList labels;
  // Looping over the table gives its order, not the set's alphabetical one, and skips unknown
  // keys. An empty set gives an empty string.
  for (const CleanTargetInfo& target : kCleanTargets) {
    if (keys.contains(std::string(target.key))) labels << targetLabel(target);
  }
  return labels.join(QStringLiteral(", "));
}

bool runsFlutterClean(const std::set<std::string>& keys) {
  return keys.contains(std::string(kCleanTargetBuild)) ||
         keys.contains(std::string(kCleanTargetDartTool));
}

int64_t freedBytes(const ProjectSpace& space, const std::set<std::string>& keys) {
  // As a set it counts a target once, even if it was chosen and is also added below.
  std::set<std::string> counted = keys;
  if (!runsFlutterClean(keys)) return space.bytesFor(counted);
  counted.insert(std::string(kCleanTargetBuild));
  counted.insert(std::string(kCleanTargetDartTool));
  int64_t bytes = space.bytesFor(counted);
  // The web build is parked during the clean and put back afterwards.
  const CleanTarget* build = space.target(kCleanTargetBuild);
  if (build != nullptr && build->exists && space.webBuildExists) {
    // With build at 500, .dart_tool at 20 and build/web at 80, the result is 500 + 20 - 80 = 440.
    // The min keeps the share of build from dropping below zero if the web size was measured
    // larger.
    bytes -= std::min(space.webBuildBytes, build->sizeBytes);
  }
  return bytes;
}

}  // namespace anvilo
