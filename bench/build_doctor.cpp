/*
 * Times BuildDoctor::diagnose on a synthetic log, once with two failures near the end and once
 * with none. Each benchmark builds its doctor and its log before the loop, so that setup stays out
 * of the timing. The number of diagnoses is checked on every pass, so a changed rule shows up as
 * an error instead of a misleading time.
 */
#include "services/build_doctor.h"

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <string_view>

namespace {

constexpr size_t kLines = 20000;

// Everyday output of a Flutter build: Gradle, Xcode and Dart lines.
constexpr std::array<std::string_view, 8> kNoise = {
    "Running Gradle task 'bundleRelease'...",
    "> Task :app:compileReleaseKotlin UP-TO-DATE",
    "lib/src/widgets/settings_page.dart:42:7: Info: Prefer const with constant constructors.",
    "CompileC "
    "/Users/dev/Library/Developer/Xcode/DerivedData/Runner-abc/Build/Intermediates.noindex/"
    "Pods.build/Release-iphoneos/FirebaseCore.build/Objects-normal/arm64/FIRApp.o normal arm64",
    "Resolving dependencies... (1.2s)",
    "  firebase_core 3.6.0 (3.8.1 available)",
    "warning: Run script build phase 'Thin Binary' will be run during every build",
    "Note: Some input files use or override a deprecated API.",
};

// A failed build's log of 20,000 lines; `failures` puts two recognised
// failures near its end, as a real failure log has them.
std::string makeLog(bool failures) {
  std::string log;
  for (size_t i = 0; i < kLines; ++i) {
    if (failures && i == kLines - 40) {
      log += "version solving failed.\n";
    } else if (failures && i == kLines - 10) {
      log += "java.io.IOException: No space left on device\n";
    } else {
      log += kNoise[i % kNoise.size()];
      log += '\n';
    }
  }
  return log;
}

void diagnoseFailedLog(benchmark::State& state) {
  const anvilo::BuildDoctor doctor;
  const std::string log = makeLog(true);
  for (auto _ : state) {
    auto diagnoses = doctor.diagnose(log);
    if (diagnoses.size() != 2) state.SkipWithError("expected two diagnoses");
    benchmark::DoNotOptimize(diagnoses);
  }
  // Total bytes over all passes, from which the library reports a throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.size()));
}
BENCHMARK(diagnoseFailedLog)->Unit(benchmark::kMillisecond);

// Nothing to find: every entry scans the whole log.
void diagnoseLogWithoutMatch(benchmark::State& state) {
  const anvilo::BuildDoctor doctor;
  const std::string log = makeLog(false);
  for (auto _ : state) {
    auto diagnoses = doctor.diagnose(log);
    // Fails as soon as a text in kNoise matches a rule, so new noise lines must stay unrecognised.
    if (!diagnoses.empty()) state.SkipWithError("expected no diagnosis");
    benchmark::DoNotOptimize(diagnoses);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.size()));
}
BENCHMARK(diagnoseLogWithoutMatch)->Unit(benchmark::kMillisecond);

}  // namespace
