// The MCP tool get_run_log on a long build log, as an agent calls it: through
// the tool list on a real event loop, the file read on the blocking pool,
// beside `wc -l` plus `tail -n 300` of the same file in the same run as the
// yardstick (what the tool does: count the lines, answer the last 300).
// Printed: both times (median of the runs, page cache warm for both), their
// ratio, the longest lateness of a 1 ms timer on the event loop while the
// tool runs (beside the same timer on an idle loop), and the CPU time the
// loop's own thread spent per call, which the machine's load does not
// inflate.
//
//   build/release/bench/bench_run_log_tail               # 1,000,000 lines, 7 runs
//   build/release/bench/bench_run_log_tail 200000 5      # 200,000 lines, 5 runs
//
// A plain program, not Google Benchmark: one measurement is a whole call.

#include <stdlib.h>
#include <time.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/shell_quote.h"
#include "mcp/anvilo_tools.h"
#include "mcp/mcp_server.h"

namespace {

using namespace anvilo;
namespace asio = boost::asio;
namespace fs = std::filesystem;
using bench::Clock;

// A log as the executor writes it: "HH:MM:SS.mmm [out] text", of the
// lengths a Gradle build prints, every line ended by a line feed.
std::string logText(long lines) {
  static const char* const texts[] = {
      "> Task :app:compileReleaseKotlin",
      "w: file:///Users/dev/kunde/android/app/src/main/kotlin/MainActivity.kt:12:5 'onBackPressed' "
      "is deprecated",
      "Running Gradle task 'bundleRelease'...",
      "> Task :app:mergeReleaseResources UP-TO-DATE",
      "Note: Some input files use or override a deprecated API.",
  };
  std::string out;
  out.reserve(static_cast<size_t>(lines) * 80);
  char clock[32];
  for (long i = 0; i < lines; ++i) {
    std::snprintf(clock, sizeof clock, "%02ld:%02ld:%02ld.%03ld [%s] ", (i / 3600000) % 24,
                  (i / 60000) % 60, (i / 1000) % 60, i % 1000, i % 7 == 0 ? "err" : "out");
    out += clock;
    out += texts[i % 5];
    out += '\n';
  }
  return out;
}

// CPU time of the calling thread (the event loop's), in ms: what the loop
// itself spent, whatever the machine's load did to its timer.
double threadCpuMillis() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double shellMillis(const std::string& command) {
  const Clock::time_point start = Clock::now();
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  return bench::millis(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
  const long lineCount = argc > 1 ? std::atol(argv[1]) : 1000000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;

  char folderTemplate[] = "/tmp/anvilo-bench-log-XXXXXX";
  if (::mkdtemp(folderTemplate) == nullptr) return 1;
  const fs::path folder = folderTemplate;
  const fs::path log = folder / "run.log";
  bench::writeText(log, logText(lineCount));

  BuildRun run;
  run.id = "bench-run";
  run.projectId = "kunde";
  run.status = RunStatus::failed;
  run.logPath = log.string();
  const RunList list{std::make_shared<const BuildRun>(run)};

  asio::io_context loop;
  asio::thread_pool pool(4);
  AnviloToolsInputs inputs;
  inputs.runs = [&list]() -> asio::awaitable<RunList> { co_return list; };
  inputs.blocking = pool.get_executor();
  inputs.paths = AppPaths(folder / "support");
  McpServer server(anviloTools(std::move(inputs)));

  size_t answerBytes = 0;
  const auto callTool = [&]() -> asio::awaitable<void> {
    Json params{{"name", "get_run_log"}, {"arguments", {{"run_id", "bench-run"}}}};
    auto calling = server.callTool(std::move(params));
    const Json answer = co_await std::move(calling);
    if (answer["isError"].get<bool>()) throw std::runtime_error(answer.dump());
    answerBytes = answer["content"][0]["text"].get_ref<const std::string&>().size();
  };

  const std::string yardstick = "wc -l " + shQuote(log.string()) + " > /dev/null && tail -n 300 " +
                                shQuote(log.string()) + " > /dev/null";
  // Warm the page cache for both.
  shellMillis(yardstick);
  bench::stallBeside(loop, callTool);

  std::vector<double> toolTimes;
  std::vector<double> shellTimes;
  std::vector<double> loopCpu;
  double worstStall = 0;
  for (int i = 0; i < runs; ++i) {
    shellTimes.push_back(shellMillis(yardstick));
    const Clock::time_point start = Clock::now();
    const double cpuStart = threadCpuMillis();
    const double stall = bench::stallBeside(loop, callTool);
    loopCpu.push_back(threadCpuMillis() - cpuStart);
    toolTimes.push_back(bench::millis(Clock::now() - start));
    worstStall = std::max(worstStall, stall);
  }
  const double idle = bench::idleStall(loop, std::chrono::milliseconds(500));

  const double tool = bench::median(toolTimes);
  const double shell = bench::median(shellTimes);
  std::printf("log: %ld lines, %.1f MB; answer %zu bytes; %d runs\n", lineCount,
              static_cast<double>(fs::file_size(log)) / 1e6, answerBytes, runs);
  std::printf("get_run_log (tool, pool read):   %8.2f ms median\n", tool);
  std::printf("wc -l + tail -n 300:             %8.2f ms median\n", shell);
  std::printf("ratio tool / yardstick:          %8.2f\n", tool / shell);
  std::printf("1 ms timer, worst lateness:      %8.3f ms (idle loop: %.3f ms)\n", worstStall, idle);
  std::printf("event loop CPU per call:         %8.3f ms median (timer included)\n",
              bench::median(loopCpu));
  fs::remove_all(folder);
  pool.join();
  return 0;
}
