#pragma once

#include <string_view>

namespace anvilo::test {

// The Gradle build script of a project that pins Kotlin below Flutter's
// minimum, and the failure flutter prints for it.
inline constexpr std::string_view kOldKotlinScript =
    "buildscript {\n    ext.kotlin_version = '1.7.10'\n}\n";
inline constexpr std::string_view kKotlinFailure =
    "Error: Your project's Kotlin version (1.7.10) is lower than Flutter's minimum supported "
    "version of 1.8.22. Please upgrade your Kotlin version.\n"
    "FAILURE: Build failed with an exception.\n";

// The lines of a fake flutter's "build" that leave a release APK where the
// real one does and report it.
inline constexpr std::string_view kFakeApkBuild =
    "  mkdir -p build/app/outputs/flutter-apk\n"
    "  echo apk > build/app/outputs/flutter-apk/app-release.apk\n"
    "  echo 'Built build/app/outputs/flutter-apk/app-release.apk (1MB).'\n";

}  // namespace anvilo::test
