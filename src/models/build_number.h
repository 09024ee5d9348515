#pragma once

#include <cstdint>
#include <optional>

#include "models/build_preset.h"
#include "models/upload_record.h"

namespace anvilo {

// The store a platform's builds go to: Android Google Play, iOS the App Store,
// macOS the Mac store channel; none for the other platforms.
std::optional<StoreTarget> storeTargetOf(BuildPlatform platform);

// The build number to propose for the next build of a preset. Without
// auto-increment it is `current` (the pubspec's) unchanged; otherwise the last
// successful run's number + 1, else `current` + 1, else none; and never at or
// below the last upload's number to the preset's store (then that + 1).
std::optional<int64_t> proposedBuildNumber(const BuildPreset& preset,
                                           std::optional<int64_t> current,
                                           std::optional<int64_t> lastSuccessfulBuild,
                                           std::optional<int64_t> uploadBuild);

}  // namespace anvilo
