#pragma once

#include <string>
#include <string_view>

#include "core/service_origins.h"
#include "models/android_sdk.h"

namespace anvilo {

// The rules about Android SDK levels and versions of the Android tools. With
// the records rather than the backend's services, since the window plans the
// raise of the API level from a status it fetched, and versions are compared
// on both sides.
class AndroidSdkRules {
 public:
  // The API level the plan raises compileSdk and targetSdk to.
  static constexpr int kTargetApi = 36;

  // -1, 0 or 1 as `a` is below, equal to or above `b`: both are split at ".",
  // each part counts as the decimal number it spells (anything else, an empty
  // part or "3-rc1" included, as 0), compared position by position over the
  // longer of the two with missing parts as 0. So 8.9.1 < 8.11.1 and 9 == 9.0.0.
  static int compareVersions(std::string_view a, std::string_view b);

  // The raise of compileSdk and targetSdk to 36: an edit per literal below 36
  // or value from the Flutter SDK, an issue per expression it cannot change,
  // for a missing targetSdk and for an Android Gradle Plugin below 8.9.1 or a
  // Gradle below 8.11.1, and the five fixed checks, whose links lead to the
  // Android documentation at `androidDocs` (no trailing "/"). Without a build
  // file: no edits, issues or checks. Reads no files.
  static MigrationPlan plan(const AndroidSdkStatus& status, std::string_view androidDocs);
  // The same with the public documentation's address.
  static MigrationPlan plan(const AndroidSdkStatus& status);
};

}  // namespace anvilo
