#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "models/android_sdk.h"
#include "models/project.h"
#include "models/toolchain.h"

namespace anvilo {

// The Android side of a project on disk: what its app module targets, and the
// writing of the raise that AndroidSdkRules::plan proposes. No state.
class AndroidSdkMigration {
 public:
  // inspect(folder) of the project's folder ("~" expanded).
  static AndroidSdkStatus inspect(const Project& project);

  // Reads the API levels of a project's Android app module and the versions of
  // the Android Gradle Plugin and of Gradle, below the project folder:
  // - the build file is "android/app/build.gradle.kts", else
  //   "android/app/build.gradle"; without either, the empty status;
  // - compileSdk, targetSdk and minSdk (or their "…Version" keys): the first
  //   line, comments ("//", "#") skipped, that is the key followed by "=" or
  //   blanks and a value;
  // - the plugin from the plugins block of "android/settings.gradle.kts" or
  //   "android/settings.gradle", else the classpath of "android/build.gradle"
  //   or "android/build.gradle.kts";
  // - Gradle from the wrapper's distribution address.
  // Synchronous file reads (the caller hands it to the blocking pool). An app
  // build file that cannot be read gives no settings; a settings script, root
  // build script or wrapper properties file that exists but cannot be read
  // throws std::system_error (FileTooLargeError beyond 1 MiB).
  static AndroidSdkStatus inspect(const std::filesystem::path& projectFolder);

  // Writes the edits through the one writer of line edits
  // (ToolchainEdits::apply, with its roots); the paths of the written files.
  static std::vector<std::string> apply(const std::vector<MigrationEdit>& edits,
                                        const std::vector<std::filesystem::path>& roots);
};

}  // namespace anvilo
