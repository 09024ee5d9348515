#include <benchmark/benchmark.h>

#include <string>

#include "models/file_patch.h"

namespace {

// A source-like file of `count` lines. Lines for which `changed` holds get a
// different text; change the first and the last line so that no common start
// or end shortens the diff.
template <typename Changed>
std::string source(int count, Changed changed) {
  std::string text;
  text.reserve(static_cast<size_t>(count) * 48);
  for (int n = 1; n <= count; ++n) {
    text += "  final value" + std::to_string(n) + " = compute(" + std::to_string(n % 97) + ");";
    if (changed(n)) text += " // geändert";
    text += "\n";
  }
  return text;
}

std::string source(int count) {
  return source(count, [](int) { return false; });
}

// The first and the last line changed, and every `every`-th line if nonzero.
std::string changedSource(int count, int every) {
  return source(count,
                [=](int n) { return n == 1 || n == count || (every > 0 && n % every == 0); });
}

void run(benchmark::State& state, const std::string& before, const std::string& after) {
  size_t lines = 0;
  for (auto _ : state) {
    auto hunks = anvilo::lineDiff(before, after);
    lines = 0;
    for (const auto& hunk : hunks) lines += hunk.lines.size();
    benchmark::DoNotOptimize(hunks);
  }
  state.counters["diffLines"] = static_cast<double>(lines);
}

// Two 20,000-line files that differ in their first and last lines: the
// middle is 20,000 × 20,000 lines, far above the cell limit.
void lineDiff20kBothEnds(benchmark::State& state) {
  static const std::string before = source(20000);
  static const std::string after = changedSource(20000, 0);
  run(state, before, after);
}
BENCHMARK(lineDiff20kBothEnds)->Unit(benchmark::kMillisecond);

// The same files with a change on every 50th line in between as well.
void lineDiff20kScattered(benchmark::State& state) {
  static const std::string before = source(20000);
  static const std::string after = changedSource(20000, 50);
  run(state, before, after);
}
BENCHMARK(lineDiff20kScattered)->Unit(benchmark::kMillisecond);

// One change in the middle: common start and end leave a single line.
void lineDiff20kOneChange(benchmark::State& state) {
  static const std::string before = source(20000);
  static const std::string after = source(20000, [](int n) { return n == 10000; });
  run(state, before, after);
}
BENCHMARK(lineDiff20kOneChange)->Unit(benchmark::kMillisecond);

void lineDiff20kIdentical(benchmark::State& state) {
  static const std::string text = source(20000);
  run(state, text, text);
}
BENCHMARK(lineDiff20kIdentical)->Unit(benchmark::kMillisecond);

// 2,000 × 2,000 lines: exactly at the cell limit, the full table is built.
void lineDiff2kAtCellLimit(benchmark::State& state) {
  static const std::string before = source(2000);
  static const std::string after = changedSource(2000, 10);
  run(state, before, after);
}
BENCHMARK(lineDiff2kAtCellLimit)->Unit(benchmark::kMillisecond);

void unifiedDiff20kBothEnds(benchmark::State& state) {
  static const anvilo::FileChange change{"/p/lib/big.dart", source(20000), changedSource(20000, 0)};
  for (auto _ : state) benchmark::DoNotOptimize(anvilo::unifiedDiff(change, "lib/big.dart"));
}
BENCHMARK(unifiedDiff20kBothEnds)->Unit(benchmark::kMillisecond);

}  // namespace
