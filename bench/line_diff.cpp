#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "models/file_patch.h"

extern char** environ;  // not declared by every system's headers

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

size_t changedLines(const std::vector<anvilo::DiffHunk>& hunks) {
  size_t count = 0;
  for (const auto& hunk : hunks) {
    for (const auto& line : hunk.lines) count += line.kind != anvilo::DiffKind::same;
  }
  return count;
}

void run(benchmark::State& state, const std::string& before, const std::string& after) {
  size_t lines = 0;
  size_t changed = 0;
  for (auto _ : state) {
    auto hunks = anvilo::lineDiff(before, after);
    lines = 0;
    for (const auto& hunk : hunks) lines += hunk.lines.size();
    changed = changedLines(hunks);
    benchmark::DoNotOptimize(hunks);
  }
  state.counters["diffLines"] = static_cast<double>(lines);
  state.counters["changedLines"] = static_cast<double>(changed);
}

// Two 20,000-line files that differ in their first and last lines: the
// middle is 20,000 × 20,000 lines, far above the cell limit, so the lines are
// matched without the table.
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

// Two 20,000-line source-like files, 5 % of whose lines changed across the
// whole file: statements rewritten, dropped and inserted, and blank lines
// inserted, which repeat all over the file and so have to be matched.
struct FivePercent {
  std::string before;
  std::string after;
};

const FivePercent& fivePercent() {
  static const FivePercent files = [] {
    FivePercent out;
    for (int n = 0; n < 20000; ++n) {
      std::string line;
      switch (n % 8) {
        case 3:
          line = "  }";
          break;
        case 5:
          line = "";
          break;
        case 6:
          line = "    return;";
          break;
        default:
          line = "  value" + std::to_string(n) + " = compute(" + std::to_string(n % 97) + ");";
      }
      out.before += line + "\n";
      const bool statement = n % 8 != 3 && n % 8 != 5 && n % 8 != 6;
      if (statement && n % 80 == 0) {
        out.after += line + " // geändert\n";
      } else if (statement && n % 80 == 20) {
        // dropped
      } else if (statement && n % 80 == 40) {
        out.after += "  log(" + std::to_string(n) + ");\n" + line + "\n";
      } else if (n % 80 == 61) {
        out.after += "\n" + line + "\n";
      } else {
        out.after += line + "\n";
      }
    }
    return out;
  }();
  return files;
}

// `diff -u` as a child of this process, on the two files written once into a
// temporary folder (removed at exit), its output into a third file there.
class DiffTool {
 public:
  DiffTool() {
    std::string pattern = (std::filesystem::temp_directory_path() / "line-diff-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
    const FivePercent& files = fivePercent();
    std::ofstream(folder_ / "before.txt", std::ios::binary) << files.before;
    std::ofstream(folder_ / "after.txt", std::ios::binary) << files.after;
  }
  ~DiffTool() { std::filesystem::remove_all(folder_); }

  // Runs `diff -u` once and waits for it; false when it could not be started
  // or did not exit with 1 (differences found).
  bool run() const {
    const std::string output = (folder_ / "out.diff").string();
    const std::string before = (folder_ / "before.txt").string();
    const std::string after = (folder_ / "after.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv = {const_cast<char*>("diff"), const_cast<char*>("-u"),
                               const_cast<char*>(before.c_str()), const_cast<char*>(after.c_str()),
                               nullptr};
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, "diff", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
  }

  // Lines marked "-" or "+" in the last output, without the two header lines.
  size_t changedLines() const {
    std::ifstream in(folder_ / "out.diff", std::ios::binary);
    std::string line;
    size_t count = 0;
    for (int row = 0; std::getline(in, line); ++row) {
      if (row >= 2 && !line.empty() && (line[0] == '-' || line[0] == '+')) ++count;
    }
    return count;
  }

  // Median wall time of `runs` runs, in milliseconds.
  double medianMilliseconds(int runs) const {
    std::vector<double> times;
    for (int k = 0; k < runs; ++k) {
      const auto start = std::chrono::steady_clock::now();
      if (!run()) return -1;
      times.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  }

 private:
  std::filesystem::path folder_;
};

const DiffTool& diffTool() {
  static const DiffTool tool;
  return tool;
}

// lineDiff on the 5 % files, checked against `diff -u` on the same files:
// the same number of changed lines, and its time beside diff's (the median of
// a few runs of the child, measured in this run): "perDiffU" is the ratio.
void lineDiff20kFivePercent(benchmark::State& state) {
  const FivePercent& files = fivePercent();
  if (!diffTool().run()) {
    state.SkipWithError("diff -u could not be run");
    return;
  }
  const size_t expected = diffTool().changedLines();
  size_t changed = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto hunks = anvilo::lineDiff(files.before, files.after);
    changed = changedLines(hunks);
    benchmark::DoNotOptimize(hunks);
  }
  const double milliseconds =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  const double diffMilliseconds = diffTool().medianMilliseconds(21);
  if (changed != expected) {
    // The message carries both counts, as an error hides the counters.
    const std::string message =
        "changed lines: " + std::to_string(changed) + ", diff -u: " + std::to_string(expected);
    state.SkipWithError(message.c_str());
  }
  state.counters["changedLines"] = static_cast<double>(changed);
  state.counters["diffUChangedLines"] = static_cast<double>(expected);
  state.counters["diffUms"] = diffMilliseconds;
  state.counters["perDiffU"] = milliseconds / diffMilliseconds;
}
BENCHMARK(lineDiff20kFivePercent)->Unit(benchmark::kMillisecond)->UseRealTime();

// `diff -u` itself on the same files, start to exit of the child.
void diffU20kFivePercent(benchmark::State& state) {
  for (auto _ : state) {
    if (!diffTool().run()) state.SkipWithError("diff -u could not be run");
  }
  state.counters["changedLines"] = static_cast<double>(diffTool().changedLines());
}
BENCHMARK(diffU20kFivePercent)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
