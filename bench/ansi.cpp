/*
 * Times stripAnsi and looksLikeError on fixed sample lines, one call per iteration, so a result
 * reads as the cost of one line. The benchmarks share only the constants and can run alone or in
 * any order.
 */
#include "core/ansi.h"

#include <benchmark/benchmark.h>

namespace {

// Typical build output lines of about 100 bytes, plain and coloured.
constexpr std::string_view kPlainLine =
    "Running Gradle task 'bundleRelease'...   lib/src/widgets/settings_page.dart:42:7 ok";
constexpr std::string_view kColouredLine =
    "\x1b[1m\x1b[32m✓\x1b[0m Built \x1b[1mbuild/app/outputs/flutter-apk/app-release.apk\x1b[0m "
    "(21.3MB)\r";
// The window title runs up to the BEL (\x07), not to a final letter as the colour codes do; an
// erase-line and a carriage return follow in mid-line.
constexpr std::string_view kTitleLine =
    "\x1b]0;flutter build ipa --release\x07\x1b[2K\rXcode build done.   lib/main_prod.dart 42.1s";
constexpr std::string_view kErrorLine =
    "lib/src/widgets/settings_page.dart:42:7: error: The getter 'title' isn't defined for 'Foo'.";

// DoNotOptimize keeps the unused result, so the compiler cannot drop it.
void stripAnsiPlain(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(anvilo::stripAnsi(kPlainLine));
}
BENCHMARK(stripAnsiPlain);

void stripAnsiColoured(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(anvilo::stripAnsi(kColouredLine));
}
BENCHMARK(stripAnsiColoured);

void stripAnsiTitle(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(anvilo::stripAnsi(kTitleLine));
}
BENCHMARK(stripAnsiTitle);

void looksLikeErrorPlain(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(anvilo::looksLikeError(kPlainLine));
}
BENCHMARK(looksLikeErrorPlain);

// The escape sequences stay in the input; nothing strips them beforehand.
void looksLikeErrorColoured(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(anvilo::looksLikeError(kColouredLine));
}
BENCHMARK(looksLikeErrorColoured);

// Of the three looksLikeError inputs, only this one contains "error:".
void looksLikeErrorMatch(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(anvilo::looksLikeError(kErrorLine));
}
BENCHMARK(looksLikeErrorMatch);

}  // namespace
