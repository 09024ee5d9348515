#pragma once

#include <QString>
#include <cstdint>
#include <set>
#include <string>

#include "models/project_space.h"

namespace anvilo {

// The clean targets as the screens show them.

QString targetLabel(const CleanTargetInfo& target);
QString targetHint(const CleanTargetInfo& target);

// The labels of the chosen targets in table order, joined by ", ".
QString chosenLabels(const std::set<std::string>& keys);

// Whether a clean of these keys runs "flutter clean".
bool runsFlutterClean(const std::set<std::string>& keys);

// What a clean of `keys` frees in a measured folder: the chosen targets that
// exist and, whenever a step runs "flutter clean", also build/ and
// .dart_tool/, since that command deletes both whichever target asked for
// it; build/web is kept when it is there, so its size does not count.
int64_t freedBytes(const ProjectSpace& space, const std::set<std::string>& keys);

}  // namespace anvilo
