#include "models/build_number.h"

namespace anvilo {

std::optional<StoreTarget> storeTargetOf(BuildPlatform platform) {
  switch (platform) {
    case BuildPlatform::android:
      return StoreTarget::googlePlay;
    case BuildPlatform::ios:
      return StoreTarget::appStore;
    case BuildPlatform::macos:
      return StoreTarget::macos;
    default:
      return std::nullopt;
  }
}

std::optional<int64_t> proposedBuildNumber(const BuildPreset& preset,
                                           std::optional<int64_t> current,
                                           std::optional<int64_t> lastSuccessfulBuild,
                                           std::optional<int64_t> uploadBuild) {
  if (!preset.autoIncrementBuildNumber) return current;
  std::optional<int64_t> next;
  if (lastSuccessfulBuild) {
    next = *lastSuccessfulBuild + 1;
  } else if (current) {
    next = *current + 1;
  }
  if (!uploadBuild) return next;
  if (next && *next > *uploadBuild) return next;
  return *uploadBuild + 1;
}

}  // namespace anvilo
