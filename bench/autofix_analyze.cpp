// The analysis of a failed build as the backend runs it: a 256 KiB log of
// some 3,000 lines read into its facts, 50 learned rules matched against its
// raw lines and the built-in rules asked (offline: the registry is a closed
// port on 127.0.0.1), through AutoFixCoordinator::analyze on an event loop
// with the blocking pool, while a 1 ms timer on the loop measures its longest
// stall. Beside it, in the same run, GNU grep with the same patterns on the
// same file (`grep -E -i -c -f`), and the bounded search of a pathological
// pattern on long lines.
//
//   build/release/bench/bench_autofix_analyze [REPEATS]
//
// A plain program, not Google Benchmark: grep is a child process, and the
// stall is a property of the loop around the whole analysis.

#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/regex.h"
#include "core/shell_quote.h"
#include "services/autofix/auto_fix_coordinator.h"
#include "services/autofix/autofix_paths.h"

namespace {

using namespace anvilo;
namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace anvilo::bench;

// Patterns as the AI agent writes them for a failure: literal text with a few
// classes and repeats, in the syntax both PCRE2 and POSIX EREs read alike.
std::vector<std::string> learnedPatterns() {
  const char* templates[] = {
      "Could not find method [a-zA-Z]+\\(\\) for arguments \\[%d\\]",
      "Duplicate class [a-z.]+\\.R%d found in modules",
      "error: resource android:attr/lStar%d not found",
      "Execution failed for task ':app:mergeDex(Debug|Release)%d'",
      "Unresolved reference: [A-Za-z]+Plugin%d",
      "Namespace not specified.*module%d",
      "Could not resolve all files for configuration ':app:release%dRuntimeClasspath'",
      "The plugin [a-z_]+ requires a higher Android SDK version %d",
      "No matching variant of com\\.example:lib%d:[0-9.]+ was found",
      "pod install failed.*Pod%d",
  };
  std::vector<std::string> patterns;
  for (int i = 0; i < 50; ++i) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, templates[i % 10], i);
    patterns.emplace_back(buffer);
  }
  return patterns;
}

// A failed release build's log: Gradle and Flutter output with time stamps
// and stream tags, a Kotlin error and the failure summary at the end.
std::string failedLog() {
  std::string log;
  uint64_t seed = 4711;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return seed >> 33;
  };
  auto stamp = [&](int i) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "14:%02d:%02d.%03d", (i / 60) % 60, i % 60,
                  static_cast<int>(next() % 1000));
    return std::string(buffer);
  };
  const char* tasks[] = {"compileReleaseKotlin",   "mergeReleaseResources",
                         "processReleaseManifest", "compileReleaseJavaWithJavac",
                         "bundleReleaseResources", "lintVitalAnalyzeRelease"};
  for (int i = 0; log.size() < 256 * 1024 - 1200; ++i) {
    switch (i % 5) {
      case 0:
        log += stamp(i) + " [out] > Task :plugin_" + std::to_string(next() % 40) + ":" +
               tasks[next() % 6] + " UP-TO-DATE\n";
        break;
      case 1:
        log += stamp(i) + " [err] w: file:///Users/dev/shop/android/app/src/main/kotlin/Gen" +
               std::to_string(next() % 500) + ".kt:" + std::to_string(next() % 300) +
               ":5 'toLowerCase(): String' is deprecated. Use lowercase() instead.\n";
        break;
      case 2:
        log += stamp(i) + " [out] [  +" + std::to_string(next() % 999) +
               " ms] executing: aapt2 compile values.xml\n";
        break;
      case 3:
        log += stamp(i) + " [out] Note: Some input files use unchecked or unsafe operations (" +
               std::to_string(i) + ").\n";
        break;
      default:
        log += stamp(i) + " [out] Running Gradle task 'assembleRelease'... " +
               std::to_string(next() % 100000) + "\n";
    }
  }
  log +=
      "14:59:58.100 [err] e: file:///Users/dev/shop/android/app/src/main/kotlin/com/example/shop/"
      "MainActivity.kt:12:5 Unresolved reference: FlutterFragmentActivity\n"
      "14:59:58.200 [err] FAILURE: Build failed with an exception.\n"
      "14:59:58.201 [err] * What went wrong:\n"
      "14:59:58.202 [err] Execution failed for task ':app:compileReleaseKotlin'.\n"
      "14:59:58.300 [err] BUILD FAILED in 1m 31s\n";
  return log;
}

struct Measured {
  double analysisMs = 0;
  double longestStallMs = 0;
  size_t proposals = 0;
};

// One analysis on a fresh loop, with the 1 ms timer beside it.
Measured analyseOnce(const AutoFixCoordinator& coordinator, asio::io_context& loop,
                     const std::string& log, const fs::path& project) {
  Measured measured;
  auto analysis = [&]() -> asio::awaitable<void> {
    const Clock::time_point start = Clock::now();
    AutoFixReport report = co_await coordinator.analyze("flutter", log, project);
    measured.analysisMs = millis(Clock::now() - start);
    measured.proposals = report.proposals.size();
  };
  measured.longestStallMs = stallBeside(loop, analysis);
  return measured;
}

double grepOnce(const fs::path& patterns, const fs::path& log) {
  const std::string command = "grep -E -i -c -f " + shQuote(patterns.string()) + " " +
                              shQuote(log.string()) + " > /dev/null";
  const Clock::time_point start = Clock::now();
  const int status = std::system(command.c_str());
  const double elapsed = millis(Clock::now() - start);
  if (status == -1) std::fprintf(stderr, "grep could not be started\n");
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
  const fs::path root =
      fs::temp_directory_path() / ("anvilo-bench-autofix-" + std::to_string(::getpid()));
  const fs::path support = root / "support";
  const fs::path project = root / "project";
  const std::vector<std::string> patterns = learnedPatterns();

  // The rules' files exist, so that a rule would apply if its pattern matched.
  std::vector<LearnedRule> rules;
  std::string patternFile;
  for (size_t i = 0; i < patterns.size(); ++i) {
    rules.push_back(LearnedRule{.id = "r" + std::to_string(i),
                                .title = "Regel " + std::to_string(i),
                                .cause = "Gelernt.",
                                .pattern = patterns[i],
                                .edits = {{"android/app/build.gradle", "minSdk 21", "minSdk 23"}},
                                .commands = {FixCommandKey::pubGet}});
    patternFile += patterns[i] + "\n";
  }
  writeText(support / "autofix_rules.json", FixKnowledge::documentText(rules));
  writeText(project / "pubspec.yaml", "name: shop\ndependencies:\n  flutter:\n    sdk: flutter\n");
  writeText(project / "android/app/build.gradle",
            "android {\n    defaultConfig {\n        minSdk 21\n    }\n}\n");
  const std::string log = failedLog();
  writeText(root / "build.log", log);
  writeText(root / "patterns.txt", patternFile);
  size_t lines = static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));

  asio::io_context loop;
  asio::thread_pool pool(3);
  const AppPaths paths(support);
  auto registry = std::make_shared<PackageRegistryClient>(
      PackageRegistryClient::Options{.baseUrl = "http://127.0.0.1:9",
                                     .cacheDir = autofixPubCacheDir(paths),
                                     .blockingExecutor = pool.get_executor()});
  auto engine = std::make_shared<AutoFixEngine>(paths, pool.get_executor(), registry);
  const AutoFixCoordinator coordinator(paths, pool.get_executor(), engine);

  std::vector<double> analysis;
  std::vector<double> grep;
  double stall = 0;
  size_t proposals = 0;
  analyseOnce(coordinator, loop, log, project);  // warm the caches
  for (int i = 0; i < repeats; ++i) {
    Measured measured = analyseOnce(coordinator, loop, log, project);
    analysis.push_back(measured.analysisMs);
    stall = std::max(stall, measured.longestStallMs);
    proposals = measured.proposals;
    grep.push_back(grepOnce(root / "patterns.txt", root / "build.log"));
  }

  // The learned rules' matching alone, on this thread.
  std::vector<double> matching;
  for (int i = 0; i < repeats; ++i) {
    const Clock::time_point start = Clock::now();
    AutoFixEngine::learnedProposals(rules, log, project, "flutter");
    matching.push_back(millis(Clock::now() - start));
  }

  std::printf("log: %zu bytes, %zu lines; %zu learned rules; %zu proposals\n", log.size(), lines,
              rules.size(), proposals);
  std::printf("analysis (median of %d):        %7.2f ms\n", repeats, median(analysis));
  std::printf("  learned rules alone:           %7.2f ms\n", median(matching));
  std::printf("grep -E -i -c -f (same run):     %7.2f ms  (ratio %.2f)\n", median(grep),
              median(analysis) / median(grep));
  std::printf(
      "longest stall of the loop:       %7.2f ms  (idle loop, same run: %.2f ms)\n", stall,
      idleStall(loop, std::chrono::milliseconds(static_cast<int64_t>(median(analysis) * repeats))));

  // A pathological pattern: nested alternatives that backtrack exponentially.
  const Regex pathological("(a|aa)*(a|aa)*b", {.caseInsensitive = true, .untrusted = true});
  for (size_t length : {size_t{100000}, kUntrustedTextLimit}) {
    const std::string line = std::string(length - 2, 'a') + "cb";
    const Clock::time_point start = Clock::now();
    const bool found = pathological.search(line);
    std::printf("pathological pattern on a %6zu-character line: %s after %.2f ms\n", length,
                found ? "match" : "no match", millis(Clock::now() - start));
  }
  const Regex slow("a{1,100}a{0,100}b", {.untrusted = true});
  const std::string near = std::string(kUntrustedTextLimit - 2, 'a') + "-b";
  const Clock::time_point start = Clock::now();
  const bool found = slow.search(near);
  std::printf(
      "many cheap start positions on a %zu-character line: %s after %.2f ms (limit %lld ms a "
      "search)\n",
      near.size(), found ? "match" : "no match", millis(Clock::now() - start),
      static_cast<long long>(kUntrustedTimeLimit.count()));

  pool.join();
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
