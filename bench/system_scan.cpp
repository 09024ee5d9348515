// The system clean-up scan as the backend runs it: SystemCleanupService::scan
// over a home folder with ten large items (caches, Gradle distributions, fvm
// versions, the pub cache), beside `du -sk` of the same folders four at a
// time (xargs -P4) in the same run as the yardstick. The scan walks the trees
// on a pool of four threads, at most four items at once, like du here.
// Printed: both times (median of the runs, page cache warm for both), their
// ratio, and the longest lateness of a 1 ms timer on the event loop while the
// scan and, at the end, the deletion of every item run (beside the same timer
// on an idle loop).
//
//   build/release/bench/bench_system_scan              # 200,000 files, 3 runs
//   build/release/bench/bench_system_scan 50000 5      # 50,000 files, 5 runs
//
// A plain program, not Google Benchmark: one measurement is a whole scan.

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/thread_pool.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/shell_quote.h"
#include "services/maintenance/system_cleanup_service.h"

namespace {

using namespace anvilo;
namespace asio = boost::asio;
namespace fs = std::filesystem;
using bench::Clock;

// The ten folders of the fixture, each one item of the scan.
const std::vector<std::string> kItemFolders{
    "Library/Developer/Xcode/DerivedData",
    "Library/Caches/com.apple.dt.Xcode",
    "Library/Developer/CoreSimulator/Caches",
    "Library/Caches/CocoaPods",
    ".gradle/caches/transforms-4",
    ".gradle/wrapper/dists/gradle-8.7-bin",
    ".gradle/wrapper/dists/gradle-8.3-bin",
    "fvm/versions/3.22.0",
    "fvm/versions/3.19.6",
    ".pub-cache/hosted",
};

// `files` files below the folder, 200 to a subfolder, of a few hundred bytes
// to a few blocks each.
void fill(const fs::path& folder, long files) {
  const std::string block(9000, 'x');
  for (long i = 0; i < files; ++i) {
    const fs::path sub = folder / ("d" + std::to_string(i / 200));
    if (i % 200 == 0) fs::create_directories(sub);
    const size_t size = static_cast<size_t>(100 + (i * 7919) % 9000);
    bench::writeText(sub / ("f" + std::to_string(i)), block.substr(0, size));
  }
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU time of the calling thread (the event loop's), in ms: what the loop
// itself spent, whatever the machine's load did to its timer.
double threadCpuMillis() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// du -sk of every item's paths, four invocations at a time.
double duSeconds(const std::vector<SystemCleanItem>& items) {
  std::string list;
  for (const SystemCleanItem& item : items) {
    for (const std::string& path : item.paths) list += " " + shQuote(path);
  }
  const std::string command = "printf '%s\\0'" + list + " | xargs -0 -P4 -n1 du -sk > /dev/null";
  const Clock::time_point start = Clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "du fehlgeschlagen\n");
  return seconds(Clock::now() - start);
}

// What du -sk says of all items together, one invocation per item, in bytes.
int64_t duBytes(const std::vector<SystemCleanItem>& items) {
  int64_t kib = 0;
  for (const SystemCleanItem& item : items) {
    std::string command = "du -sk";
    for (const std::string& path : item.paths) command += " " + shQuote(path);
    FILE* output = ::popen(command.c_str(), "r");
    if (!output) return -1;
    long value = 0;
    char rest[4096];
    while (std::fscanf(output, "%ld", &value) == 1) {
      kib += value;
      if (!std::fgets(rest, sizeof rest, output)) break;
    }
    ::pclose(output);
  }
  return kib * 1024;
}

}  // namespace

int main(int argc, char** argv) {
  const long files = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 200'000;
  const int runs = argc > 2 ? static_cast<int>(std::strtol(argv[2], nullptr, 10)) : 3;
  const fs::path dir =
      fs::temp_directory_path() / ("anvilo-bench-system-scan-" + std::to_string(::getpid()));
  const fs::path home = dir / "home";
  std::printf("building the fixture: %ld files in %zu items …\n", files, kItemFolders.size());
  for (const std::string& folder : kItemFolders) {
    fill(home / folder, files / static_cast<long>(kItemFolders.size()));
  }
  // No simulators: the tool answers nothing.
  const fs::path xcrun = dir / "bin/xcrun";
  bench::writeText(xcrun, "#!/bin/sh\nexit 1\n");
  fs::permissions(xcrun, fs::perms::owner_all);

  asio::io_context loop;
  asio::thread_pool pool(SystemCleanupService::kParallelMeasurements);
  const SystemCleanupService service(SystemCleanupOptions{
      .shellMode = ShellMode::direct,
      .home = home.string(),
      .environment = {},
      .xcrunProgram = xcrun.string(),
      .blockingExecutor = pool.get_executor(),
  });
  const double idle = bench::idleStall(loop, std::chrono::milliseconds(500));

  std::vector<SystemCleanItem> items;
  const auto scan = [&]() -> asio::awaitable<void> {
    items = co_await service.scan(UsedVersions{});
  };
  // Both once to warm the page cache, so neither pays for the disk alone.
  bench::stallBeside(loop, scan);
  duSeconds(items);

  std::vector<double> ours;
  std::vector<double> theirs;
  std::vector<double> stalls;
  // The same timer on the idle loop right after each scan, over as long a
  // span: what the machine's load adds at that moment.
  std::vector<double> idleAfter;
  std::vector<double> loopCpu;
  for (int run = 0; run < runs; ++run) {
    theirs.push_back(duSeconds(items));
    const Clock::time_point start = Clock::now();
    const double cpuStart = threadCpuMillis();
    stalls.push_back(bench::stallBeside(loop, scan));
    loopCpu.push_back(threadCpuMillis() - cpuStart);
    const Clock::duration spent = Clock::now() - start;
    ours.push_back(seconds(spent));
    idleAfter.push_back(
        bench::idleStall(loop, std::chrono::duration_cast<std::chrono::milliseconds>(spent) +
                                   std::chrono::milliseconds(1)));
  }
  int64_t total = 0;
  for (const SystemCleanItem& item : items) total += item.sizeBytes;
  const int64_t duTotal = duBytes(items);

  std::vector<std::string> errors;
  const Clock::time_point deleteStart = Clock::now();
  const double deleteStall = bench::stallBeside(loop, [&]() -> asio::awaitable<void> {
    std::vector<SystemCleanItem> chosen = items;
    errors = co_await service.deleteItems(std::move(chosen));
  });
  const double deleteTime = seconds(Clock::now() - deleteStart);
  const double idleAfterDelete = bench::idleStall(loop, std::chrono::seconds(5));
  pool.join();
  fs::remove_all(dir);
  if (items.size() != kItemFolders.size() || !errors.empty()) {
    std::fprintf(stderr, "unerwartet: %zu Einträge, %zu Fehler\n", items.size(), errors.size());
    return 1;
  }

  const double mine = bench::median(ours);
  const double du = bench::median(theirs);
  std::printf("fixture                           %8ld files in %zu items, %.1f MB allocated\n",
              files, items.size(), static_cast<double>(total) / 1e6);
  std::printf("sizes                             %8s (ours %lld, du %lld bytes)\n",
              total == duTotal ? "equal" : "DIFFER", static_cast<long long>(total),
              static_cast<long long>(duTotal));
  std::printf("SystemCleanupService::scan        %8.3f s (median of %d)\n", mine, runs);
  std::printf("du -sk, xargs -P4                 %8.3f s (median of %d)\n", du, runs);
  std::printf("ratio to du                       %8.2f (goal <= 1.2)\n", mine / du);
  std::printf("1 ms timer during scans, worst    %8.2f ms (goal <= 5)\n",
              *std::max_element(stalls.begin(), stalls.end()));
  std::printf("  idle loop: before %.2f ms, right after each scan %.2f ms at worst\n", idle,
              *std::max_element(idleAfter.begin(), idleAfter.end()));
  std::printf("  event loop's own CPU time per scan %.2f ms (median, 1 ms ticks included)\n",
              bench::median(loopCpu));
  std::printf(
      "deletion of all items             %8.3f s, timer worst %.2f ms (idle 5 s after: "
      "%.2f ms)\n",
      deleteTime, deleteStall, idleAfterDelete);
  return 0;
}
