#include "server/run_list_cache.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace anvilo;

// A history as a busy machine holds it: artifacts, a checklist and, for the
// failed runs, error lines.
RunList sampleRuns(int count) {
  RunList runs;
  TimePoint start = parseIsoDateTime("2024-01-01T08:00:00").value();
  for (int i = 0; i < count; ++i) {
    BuildRun run;
    run.id = "run-" + std::to_string(i) + "-0b6c2a9e-4f1d-4c1b-9d3e-7a0f5e2c1b8d";
    run.projectId = "kunde-" + std::to_string(i % 40);
    run.presetId = "android-prod";
    run.projectName = "Bäckerei " + std::to_string(i % 40);
    run.platform = BuildPlatform::android;
    run.startedAt = start - std::chrono::minutes(i * 7);
    run.finishedAt = run.startedAt + std::chrono::seconds(312);
    run.status = i % 5 == 0 ? RunStatus::failed : RunStatus::success;
    run.exitCode = i % 5 == 0 ? 1 : 0;
    run.commandLine =
        "flutter build appbundle --release --flavor prod -t lib/main_prod.dart "
        "--dart-define=API=https://api.example.com --build-name=1.4.0 --build-number=" +
        std::to_string(i);
    run.logPath = "/Users/demo/Library/Application Support/com.qv.anvilo/logs/" + run.id + ".log";
    run.artifacts = {Artifact{.type = ArtifactType::aab,
                              .sourcePath = "/Users/demo/dev/kunde/build/app/outputs/app.aab",
                              .storedPath = "/Users/demo/Builds/qv-anvilo/kunde/app.aab",
                              .sizeBytes = 48'123'456,
                              .sha256 = std::string(64, 'f')}};
    for (const char* label : {"Version geprüft", "Kunde informiert"}) {
      run.checklist.push_back(ChecklistItem{.key = label, .label = label, .done = i % 2 == 0});
    }
    if (run.status == RunStatus::failed) {
      for (int e = 0; e < 5; ++e) {
        run.errorSummary.push_back("lib/src/page.dart:" + std::to_string(e) + ":7: Error: nope");
      }
    }
    runs.push_back(std::make_shared<const BuildRun>(std::move(run)));
  }
  return runs;
}

const RunList& runs() {
  static const RunList list = sampleRuns(10'000);
  return list;
}

// Every run encoded: what each request cost before the list kept its text.
void encodeNewList(benchmark::State& state) {
  for (auto _ : state) {
    RunListCache cache;
    benchmark::DoNotOptimize(cache.encode(runs()));
  }
  RunListCache cache;
  state.counters["bytes"] = static_cast<double>(cache.encode(runs())->text()->size());
}
BENCHMARK(encodeNewList)->Unit(benchmark::kMillisecond);

// A request while nothing changed.
void encodeSameList(benchmark::State& state) {
  RunListCache cache;
  cache.encode(runs());
  for (auto _ : state) benchmark::DoNotOptimize(cache.encode(runs()));
}
BENCHMARK(encodeSameList)->Unit(benchmark::kMicrosecond);

// A request after one run changed, as during a build.
void encodeAfterOneChange(benchmark::State& state) {
  RunListCache cache;
  RunList list = runs();
  cache.encode(list);
  for (auto _ : state) {
    BuildRun changed = *list.front();
    changed.notes += "x";
    list.front() = std::make_shared<const BuildRun>(std::move(changed));
    benchmark::DoNotOptimize(cache.encode(list));
  }
}
BENCHMARK(encodeAfterOneChange)->Unit(benchmark::kMillisecond);

}  // namespace
