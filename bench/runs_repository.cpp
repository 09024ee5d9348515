// The run history of a busy user, ten thousand runs (about 17 MB): loaded at
// every start, saved after every change. Beside the repository's own reader
// and writer: the general path they replaced (Json tree, fromJson, toJson,
// dump), and a bare simdjson on-demand walk over every value of the same
// bytes, the least any reader of them can cost. The last benchmark measures
// how late a 1 ms timer on the event loop fires while a save runs.

#include "data/runs_repository.h"

#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <stdlib.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "data/json_file_store.h"
#include "state/runs_notifier.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace anvilo;

// A run as a busy history holds it: artifacts, a checklist and error lines.
std::vector<BuildRun> sampleRuns(int count) {
  std::vector<BuildRun> runs;
  TimePoint start = parseIsoDateTime("2024-01-01T08:00:00").value();
  for (int i = 0; i < count; ++i) {
    BuildRun run;
    run.id = "run-" + std::to_string(i) + "-0b6c2a9e-4f1d-4c1b-9d3e-7a0f5e2c1b8d";
    run.projectId = "kunde-" + std::to_string(i % 40);
    run.presetId = "android-prod";
    run.projectName = "Kunde " + std::to_string(i % 40);
    run.presetName = "Android Prod";
    run.platform = BuildPlatform::android;
    run.startedAt = start + std::chrono::minutes(i * 7);
    run.finishedAt = run.startedAt + std::chrono::seconds(312);
    run.status = i % 5 == 0 ? RunStatus::failed : RunStatus::success;
    run.exitCode = i % 5 == 0 ? 1 : 0;
    run.commandLine =
        "flutter build appbundle --release --flavor prod -t lib/main_prod.dart "
        "--dart-define=API=https://api.example.com --build-name=1.4.0 --build-number=" +
        std::to_string(i);
    run.versionName = "1.4.0";
    run.buildNumber = i;
    run.gitBranch = "main";
    run.gitCommit = "ab12cd3";
    run.logPath = "/Users/demo/Library/Application Support/com.qv.anvilo/logs/" + run.id + ".log";
    Artifact artifact;
    artifact.type = ArtifactType::aab;
    artifact.sourcePath = "/Users/demo/dev/kunde/build/app/outputs/bundle/prodRelease/app.aab";
    artifact.storedPath = "/Users/demo/Builds/qv-anvilo/kunde/android-prod/app.aab";
    artifact.sizeBytes = 48'123'456;
    artifact.sha256 = std::string(64, 'f');
    run.artifacts = {artifact};
    for (const char* label : {"Build erfolgreich", "Artefakt hochgeladen", "Kunde informiert"}) {
      ChecklistItem item;
      item.key = label;
      item.label = label;
      item.done = i % 2 == 0;
      run.checklist.push_back(item);
    }
    if (run.status == RunStatus::failed) {
      for (int e = 0; e < 10; ++e) {
        run.errorSummary.push_back("lib/src/page.dart:" + std::to_string(e) + ":7: Error: nope");
      }
    }
    runs.push_back(std::move(run));
  }
  return runs;
}

struct Fixture {
  fs::path dir;
  fs::path file;
  std::vector<BuildRun> runs = sampleRuns(10'000);
  simdjson::padded_string bytes;
  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "anvilo-bench-XXXXXX").string();
    dir = mkdtemp(pattern.data());
    file = dir / "runs.json";
    static_cast<void>(RunsRepository(file).save(runs));
    bytes = simdjson::padded_string::load(file.string()).value();
  }
  ~Fixture() { fs::remove_all(dir); }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void fileSize(benchmark::State& state) {
  state.counters["bytes"] = static_cast<double>(fs::file_size(fixture().file));
}

// ---- loading -------------------------------------------------------------------

// Loads with `load` and drops the result outside the measured time: freeing
// ten thousand runs is no part of loading them.
template <typename Load>
void measureLoads(benchmark::State& state, Load&& load) {
  for (auto _ : state) {
    RunsLoadResult loaded = load();
    benchmark::DoNotOptimize(loaded);
    state.PauseTiming();
    loaded = {};
    state.ResumeTiming();
  }
  fileSize(state);
}

void loadRuns(benchmark::State& state) {
  RunsRepository repo(fixture().file);
  measureLoads(state, [&] { return repo.load(); });
}
BENCHMARK(loadRuns)->Unit(benchmark::kMillisecond);

// The general path, as the repository loaded before it had its own reader.
RunsLoadResult loadGeneral(const fs::path& file, TimePoint now) {
  RunsLoadResult result;
  auto read = JsonFileStore(file).read();
  if (read.isErr() || !read.value()) return result;
  for (const Json& entry : jsonObjectList(jsonAt(*read.value(), "runs"))) {
    BuildRun run = BuildRun::fromJson(entry);
    if (!run.id.empty()) result.runs.push_back(RunsRepository::resolveStale(run, now));
  }
  std::stable_sort(result.runs.begin(), result.runs.end(),
                   [](const BuildRun& a, const BuildRun& b) { return a.startedAt > b.startedAt; });
  return result;
}

void loadRunsGeneral(benchmark::State& state) {
  measureLoads(state, [] { return loadGeneral(fixture().file, std::chrono::system_clock::now()); });
}
BENCHMARK(loadRunsGeneral)->Unit(benchmark::kMillisecond);

// Every value of the document, read and dropped: keys unescaped, texts
// unescaped, numbers parsed.
size_t walk(simdjson::ondemand::value value) {
  using simdjson::ondemand::json_type;
  size_t seen = 0;
  switch (value.type().value()) {
    case json_type::object:
      for (auto field : value.get_object()) {
        seen += field.unescaped_key().value().size();
        seen += walk(field.value());
      }
      return seen;
    case json_type::array:
      for (auto element : value.get_array()) seen += walk(element.value());
      return seen;
    case json_type::string:
      return value.get_string().value().size();
    case json_type::number:
      return value.get_number().value().get_number_type() ==
             simdjson::ondemand::number_type::signed_integer;
    case json_type::boolean:
      return value.get_bool().value();
    case json_type::null:
      return value.is_null().value();
  }
  return seen;
}

void bareParse(benchmark::State& state) {
  simdjson::ondemand::parser parser;
  for (auto _ : state) {
    simdjson::ondemand::document document = parser.iterate(fixture().bytes).value();
    benchmark::DoNotOptimize(walk(document.get_value().value()));
  }
  fileSize(state);
}
BENCHMARK(bareParse)->Unit(benchmark::kMillisecond);

// ---- saving --------------------------------------------------------------------

void saveRuns(benchmark::State& state) {
  RunsRepository repo(fixture().dir / "saved.json");
  for (auto _ : state) benchmark::DoNotOptimize(repo.save(fixture().runs));
}
BENCHMARK(saveRuns)->Unit(benchmark::kMillisecond);

// The general path: a Json tree of every run, dumped and written.
void saveRunsGeneral(benchmark::State& state) {
  JsonFileStore store(fixture().dir / "saved-general.json");
  for (auto _ : state) {
    Json list = Json::array();
    for (const BuildRun& run : fixture().runs) list.push_back(run.toJson());
    benchmark::DoNotOptimize(store.write(Json{{"schemaVersion", 1}, {"runs", std::move(list)}}));
  }
}
BENCHMARK(saveRunsGeneral)->Unit(benchmark::kMillisecond);

// ---- the event loop during a save ----------------------------------------------

// A periodic 1 ms timer on the loop while the notifier flushes its ten
// thousand runs: on the blocking pool (arg 1), or on the loop itself as before
// there was one (arg 0). Counters: how late the latest tick fired, in
// milliseconds, and the ticks of all rounds.
void timerDuringSave(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const bool onPool = state.range(0) != 0;
  asio::io_context loop;
  asio::thread_pool pool(2);
  RunsRepository repo(fixture().dir / "latency.json");
  static_cast<void>(repo.save(fixture().runs));
  std::optional<asio::any_io_executor> blocking;
  if (onPool) blocking = pool.get_executor();
  RunsNotifier notifier(loop.get_executor(), repo, RunsNotifier::kSaveDelay, blocking);
  notifier.load();

  double latest = 0;
  int64_t ticks = 0;
  for (auto _ : state) {
    bool saved = false;
    asio::steady_timer timer(loop);
    Clock::time_point due = Clock::now() + std::chrono::milliseconds(1);
    std::function<void()> arm = [&] {
      timer.expires_at(due);
      timer.async_wait([&](const boost::system::error_code& error) {
        if (error) return;
        latest =
            std::max(latest, std::chrono::duration<double, std::milli>(Clock::now() - due).count());
        ++ticks;
        // The first tick after the save ends the round.
        if (saved) return;
        due += std::chrono::milliseconds(1);
        arm();
      });
    };
    arm();
    asio::co_spawn(
        loop,
        [&]() -> asio::awaitable<void> {
          auto result = co_await notifier.flush();
          if (result.isErr()) state.SkipWithError(result.error().display().c_str());
          saved = true;
        },
        [](std::exception_ptr error) {
          if (error) std::rethrow_exception(error);
        });
    loop.restart();
    loop.run();
  }
  pool.join();
  state.counters["max_late_ms"] = latest;
  state.counters["ticks"] = static_cast<double>(ticks);
}
BENCHMARK(timerDuringSave)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
