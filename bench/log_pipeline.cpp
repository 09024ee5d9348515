// The log pipeline in one process: a real child (`cat FILE` through the
// shell) prints a prepared file of build output through the command executor
// into the run's log file, its log buffer and the encoded "log" events; beside
// it `cat FILE | cat > OUT` on the same file as the yardstick. The pipeline
// runs twice on the same output: once for a project without secrets, once for
// one with three secret values, which every thousandth line prints and which
// are masked in every line. Each pipeline run is a child process of its own,
// so that its peak memory (VmHWM) and its allocations belong to that run
// alone.
//
//   build/release/bench/bench_log_pipeline                  # 1,000,000 and 4,000,000 lines
//   build/release/bench/bench_log_pipeline 200000 800000    # other sizes
//
// A plain program, not Google Benchmark: one measurement is a whole run of a
// child process and takes seconds.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/shell_quote.h"
#include "server/event_hub.h"
#include "server/streaming_log_store.h"
#include "services/queue_job.h"

namespace {

using namespace anvilo;
namespace asio = boost::asio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Every allocation of the program through operator new, counted.
std::atomic<uint64_t> allocations{0};

constexpr int kRepeats = 3;

// The secret values of the project in the run with secrets, as an API key, a
// token and a DSN would look.
const std::vector<std::pair<std::string, std::string>> kSecrets = {
    {"API_KEY", "AIzaSyD-9tSrke72PouQMnMX-a7eZSW0jkFMBWY"},
    {"GITHUB_TOKEN", "ghp_16C7e42F292c6912E7710c838347Ae178B4a"},
    {"SENTRY_DSN", "https://5d1e2c6a8b@o12345.ingest.sentry.io/67890"},
};

// Build output as gradle and flutter print it; every tenth line coloured.
void writeOutput(const fs::path& file, int64_t count) {
  std::ofstream out(file, std::ios::binary);
  std::string buffer;
  uint64_t seed = 4711;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return seed >> 33;
  };
  auto hex = [&next](int digits) {
    std::string text;
    for (int i = 0; i < digits; ++i) text.push_back("0123456789abcdef"[next() % 16]);
    return text;
  };
  for (int64_t i = 1; i <= count; ++i) {
    const std::string n = std::to_string(i);
    if (i % 1000 == 0) {
      const auto& [name, value] = kSecrets[static_cast<size_t>(i / 1000) % kSecrets.size()];
      buffer += "Using " + name + "=" + value + " for step " + n;
    } else if (i % 10 == 0) {
      buffer +=
          "\x1b[33mwarning:\x1b[0m [options] source value 8 is obsolete and will be removed "
          "(\x1b[1m" +
          n + "\x1b[0m)";
    } else if (i % 7 == 0) {
      buffer += "> Task :app:compileReleaseKotlin UP-TO-DATE (" + n +
                ") w: unchecked cast in GeneratedPlugin.java";
    } else if (i % 3 == 0) {
      buffer += "[  +" + std::to_string(next() % 999) +
                " ms] executing: aapt2 compile -o build/app/interm/res/" + hex(12) +
                ".flat src/main/res/values.xml";
    } else {
      buffer += "[  +" + std::to_string(next() % 99) + " ms] Compiling lib/features/module_" +
                std::to_string(i % 997) + "/widget_" + hex(8) + ".dart (#" + n + ")";
    }
    buffer.push_back('\n');
    if (buffer.size() > (1 << 20)) {
      out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      buffer.clear();
    }
  }
  out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
}

// A field of /proc/self/status in kB.
long statusKb(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key + ":")) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
  }
  return -1;
}

double cpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// One pipeline run (in the child process): prints its figures as key=value.
int runPipeline(const fs::path& file, const fs::path& work, bool withSecrets) {
  asio::io_context context;
  EventHub hub(context.get_executor());
  std::shared_ptr<StreamingLogStore> store = StreamingLogStore::create(context.get_executor(), hub);
  uint64_t events = 0;
  uint64_t eventBytes = 0;
  EventHub::Subscription subscription = hub.subscribe([&](const ApiEvent& event) {
    // What the API server does once per event for all its sockets.
    const std::shared_ptr<const std::string> frame = event.frame();
    ++events;
    eventBytes += frame->size();
  });

  fs::create_directories(work / "project");
  CommandJob::Spec spec;
  spec.runId = "bench";
  spec.project.id = "bench";
  spec.project.path = (work / "project").string();
  if (withSecrets) {
    for (const auto& [name, value] : kSecrets) spec.project.defaultEnv.set(name, value);
  }
  spec.settings.shellMode = ShellMode::direct;
  spec.settings.extraPath = {};
  spec.steps = {{"Ausgabe", "cat " + shQuote(file.string())}};
  const CommandJob job(spec, AppPaths(work / "support"));
  std::shared_ptr<LogBuffer> buffer = store->of("bench");
  std::unique_ptr<JobExecutor> executor = job.createExecutor(
      context.get_executor(),
      LineCallback::ofBatches([buffer](std::span<const LogLineView> lines) { buffer->add(lines); }),
      [](const BuildRun&) {});

  const long hwmBefore = statusKb("VmHWM");
  const uint64_t allocationsBefore = allocations.load();
  const double cpuBefore = cpuMs();
  const Clock::time_point started = Clock::now();
  std::future<BuildRun> done = asio::co_spawn(context, executor->execute(), asio::use_future);
  while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) context.run_one();
  store->flushPending();
  context.poll();  // the hub hands the last events over
  const double wallMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  const double cpu = cpuMs() - cpuBefore;
  const uint64_t allocated = allocations.load() - allocationsBefore;
  const BuildRun run = done.get();

  const auto* streaming = dynamic_cast<const StreamingLogBuffer*>(buffer.get());
  std::cout << "wall_ms=" << wallMs << " cpu_ms=" << cpu
            << " lines=" << (streaming != nullptr ? streaming->total() : 0) << " events=" << events
            << " event_bytes=" << eventBytes
            << " log_bytes=" << fs::file_size(AppPaths(work / "support").logFileFor("bench"))
            << " hwm_before_kb=" << hwmBefore << " hwm_kb=" << statusKb("VmHWM")
            << " allocations=" << allocated << " status=" << wire(run.status) << "\n";
  return run.status == RunStatus::success ? 0 : 1;
}

std::map<std::string, double> parseFigures(const std::string& line) {
  std::map<std::string, double> figures;
  std::istringstream words(line);
  std::string word;
  while (words >> word) {
    const size_t eq = word.find('=');
    if (eq == std::string::npos) continue;
    figures[word.substr(0, eq)] = std::strtod(word.c_str() + eq + 1, nullptr);
  }
  return figures;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs a shell command line; its standard output.
std::string capture(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[4096];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  ::pclose(pipe);
  return out;
}

double catMs(const fs::path& file, const fs::path& work) {
  const std::string command =
      "cat " + shQuote(file.string()) + " | cat > " + shQuote((work / "copy.txt").string());
  const Clock::time_point started = Clock::now();
  if (std::system(command.c_str()) != 0) std::cerr << "cat | cat schlug fehl\n";
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  fs::remove(work / "copy.txt");
  return ms;
}

// The medians of the pipeline runs of one kind.
struct PipelineFigures {
  double wallMs = 0;
  double cpuMs = 0;
  double hwmKb = 0;
  double growthKb = 0;
  double allocations = 0;
};

// Runs the pipeline kRepeats times in child processes; nothing when a run
// came out incomplete.
std::optional<PipelineFigures> measurePipeline(const std::string& self, const fs::path& file,
                                               const fs::path& work, int64_t lines,
                                               bool withSecrets) {
  std::vector<double> walls, cpus, hwms, growths, allocs;
  for (int i = 0; i < kRepeats; ++i) {
    const fs::path runWork = work / ("run-" + std::to_string(i));
    const std::string output =
        capture(shQuote(self) + " --pipeline " + shQuote(file.string()) + " " +
                shQuote(runWork.string()) + (withSecrets ? " secrets" : " plain"));
    fs::remove_all(runWork);
    std::map<std::string, double> figures = parseFigures(output);
    if (figures["lines"] < static_cast<double>(lines)) {
      std::cerr << "Lauf unvollständig: " << output;
      return std::nullopt;
    }
    walls.push_back(figures["wall_ms"]);
    cpus.push_back(figures["cpu_ms"]);
    hwms.push_back(figures["hwm_kb"]);
    growths.push_back(figures["hwm_kb"] - figures["hwm_before_kb"]);
    allocs.push_back(figures["allocations"]);
  }
  return PipelineFigures{median(walls), median(cpus), median(hwms), median(growths),
                         median(allocs)};
}

int compare(const std::string& self, const std::vector<int64_t>& sizes) {
  char pattern[] = "/tmp/anvilo-logbench.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path work(pattern);
  std::printf("%10s %9s %8s | %9s %11s | %9s %11s %9s | %6s | %9s %9s %9s\n", "Zeilen", "MB",
              "Geheim", "cat ms", "cat Z/s", "Lauf ms", "Lauf Z/s", "CPU µs/Z", "Anteil",
              "VmHWM kB", "Zuwachs", "Alloc/Z");
  int failures = 0;
  for (int64_t lines : sizes) {
    const fs::path file = work / ("output-" + std::to_string(lines) + ".txt");
    writeOutput(file, lines);
    const double mb = static_cast<double>(fs::file_size(file)) / 1e6;
    const double count = static_cast<double>(lines);
    std::vector<double> cats;
    for (int i = 0; i < kRepeats; ++i) cats.push_back(catMs(file, work));
    const double cat = median(cats);
    for (bool withSecrets : {false, true}) {
      std::optional<PipelineFigures> run = measurePipeline(self, file, work, lines, withSecrets);
      if (!run) {
        ++failures;
        continue;
      }
      std::printf(
          "%10lld %9.1f %8s | %9.1f %11.0f | %9.1f %11.0f %9.3f | %6.3f | %9.0f %9.0f %9.2f\n",
          static_cast<long long>(lines), mb, withSecrets ? "3" : "keine", cat, count / (cat / 1000),
          run->wallMs, count / (run->wallMs / 1000), run->cpuMs * 1000 / count, cat / run->wallMs,
          run->hwmKb, run->growthKb, run->allocations / count);
    }
    fs::remove(file);
  }
  fs::remove_all(work);
  std::printf(
      "Median aus %d Läufen. Geheim: Geheimwerte des Projekts (jede tausendste Zeile nennt "
      "einen). Z/s: Zeilen je Sekunde. Anteil: Durchsatz des Laufs durch den von cat | cat. "
      "Zuwachs: VmHWM nach dem Lauf minus vorher.\n",
      kRepeats);
  return failures == 0 ? 0 : 1;
}

}  // namespace

// Not inlined: GCC would then pair the free below with a new elsewhere and warn.
[[gnu::noinline]] void* operator new(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--pipeline") {
    return runPipeline(argv[2], argv[3], std::string(argv[4]) == "secrets");
  }
  std::vector<int64_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoll(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {1'000'000, 4'000'000};
  return compare(fs::read_symlink("/proc/self/exe").string(), sizes);
}
