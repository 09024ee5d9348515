#include "core/json_input.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// One object of `keys` distinct members, the shape of a hostile body: the
// ordered map of Json::parse scans all earlier keys for every new one.
std::string distinctKeys(int64_t keys) {
  std::string text = "{";
  for (int64_t i = 0; i < keys; ++i) {
    if (i > 0) text += ',';
    text += "\"key-" + std::to_string(i) + "\":" + std::to_string(i);
  }
  text += '}';
  return text;
}

void parseJsonInputDistinctKeys(benchmark::State& state) {
  const std::string text = distinctKeys(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(anvilo::parseJsonInput(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetComplexityN(state.range(0));
}
// 65536 keys are about 1 MiB of text, the body limit.
BENCHMARK(parseJsonInputDistinctKeys)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void jsonParseDistinctKeys(benchmark::State& state) {
  const std::string text = distinctKeys(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(anvilo::Json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(jsonParseDistinctKeys)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// The common case: a small request body.
void parseJsonInputSmallBody(benchmark::State& state) {
  const std::string text =
      R"({"command":"flutter pub get","workingDirectory":"/Users/dev/projects/app",)"
      R"("extraPath":["/opt/flutter/bin"],"env":{"CI":"1"},"shellMode":"direct"})";
  for (auto _ : state) benchmark::DoNotOptimize(anvilo::parseJsonInput(text));
}
BENCHMARK(parseJsonInputSmallBody);

void jsonParseSmallBody(benchmark::State& state) {
  const std::string text =
      R"({"command":"flutter pub get","workingDirectory":"/Users/dev/projects/app",)"
      R"("extraPath":["/opt/flutter/bin"],"env":{"CI":"1"},"shellMode":"direct"})";
  for (auto _ : state) benchmark::DoNotOptimize(anvilo::Json::parse(text));
}
BENCHMARK(jsonParseSmallBody);

}  // namespace
