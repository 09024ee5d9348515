#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_tools.h"
#include "support/temp_dir.h"

namespace anvilo::test {

// A home folder as a build Mac leaves it, written into `home`:
//   Xcode: DerivedData, its cache, the simulator caches (no CocoaPods
//     cache), iOS DeviceSupport "16.4 (20E247)" and "17.0 (21A329)",
//     watchOS DeviceSupport "Watch6,1 10.0 (21R355)", archives of 2023 (two)
//     and 2024 (one) and a folder "Other" without a year, the folders of six
//     orphaned simulators;
//   Android SDK in ~/Library/Android/sdk: NDKs 25.1.8937393, 26.1.10909125,
//     27.0.12077973 and ndk-bundle, build tools 33.0.1, 34.0.0, 35.0.0,
//     platforms android-32 … android-35, system images android-34
//     google_apis arm64-v8a and android-33 google_apis x86_64;
//   emulators in ~/.android/avd: Pixel_7 (on the android-34 image),
//     Old_Phone (on a missing android-30 image), No_Image (no image named);
//   ~/.gradle: wrapper dists of 8.7, 8.3 and 7.6, caches 8.7, 8.10,
//     transforms-4, build-cache-1 and modules-2, daemon 8.7; a file of
//     caches/8.7 hard-linked into the 8.7 distribution;
//   fvm versions 3.19.6 and 3.22.0 in ~/fvm/versions; the pub cache.
// Files have sizes of several blocks each, so the measurement counts.
void writeSystemHome(const std::filesystem::path& home);

// A Flutter project "<home>/app" whose wrapper names Gradle 8.7, whose app
// build file names NDK 25.1.8937393 and compileSdk 33 and whose .fvmrc pins
// Flutter 3.19.6. Answers its folder.
std::filesystem::path writeSystemProject(const std::filesystem::path& home);

// A fake "xcrun" in the tools that answers the two simctl listings from
// "<control>/devices.json" and "<control>/runtimes.json" (written here: six
// orphaned devices A, A, B, C, D, E; iOS runtimes 16.4 and 17.0, watchOS 10.0
// not deletable). "simctl delete unavailable" touches "<control>/deleting",
// waits while "<control>/hold" exists, then touches "<control>/deleted";
// "simctl runtime delete ID" appends ID to "<control>/runtimes-deleted" and
// fails when "<control>/fail-runtime" exists.
std::filesystem::path addFakeXcrun(FakeTools& tools, const std::filesystem::path& control);

// The six orphaned simulators' udids, in the listing's order.
std::vector<std::string> orphanedSimulatorUdids();

// What the real `du -sk` says of the paths, in bytes (its lines added up).
int64_t duBytes(const std::vector<std::string>& paths);

}  // namespace anvilo::test
