#include "core/regex.h"

#include <benchmark/benchmark.h>

namespace {

// A typical build output line of about 100 bytes.
constexpr std::string_view kLine =
    "Running Gradle task 'bundleRelease'...   lib/src/widgets/settings_page.dart:42:7 ok";

void searchWithoutMatch(benchmark::State& state) {
  anvilo::Regex pattern(R"((?:^|\W)(error|failed|exception)\b)", {.caseInsensitive = true});
  for (auto _ : state) benchmark::DoNotOptimize(pattern.search(kLine));
}
BENCHMARK(searchWithoutMatch);

void findWithGroups(benchmark::State& state) {
  anvilo::Regex pattern(R"(([\w/]+\.dart):(\d+):(\d+))");
  for (auto _ : state) benchmark::DoNotOptimize(pattern.find(kLine));
}
BENCHMARK(findWithGroups);

}  // namespace
