#include "data/runs_repository.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

namespace {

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
  std::vector<BuildRun> runs = sampleRuns(10'000);
  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "anvilo-bench-XXXXXX").string();
    dir = mkdtemp(pattern.data());
    RunsRepository(dir / "runs.json").save(runs);
  }
  ~Fixture() { fs::remove_all(dir); }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void loadRuns(benchmark::State& state) {
  RunsRepository repo(fixture().dir / "runs.json");
  for (auto _ : state) benchmark::DoNotOptimize(repo.load());
  state.counters["bytes"] = static_cast<double>(fs::file_size(fixture().dir / "runs.json"));
}
BENCHMARK(loadRuns)->Unit(benchmark::kMillisecond);

void saveRuns(benchmark::State& state) {
  RunsRepository repo(fixture().dir / "runs.json");
  for (auto _ : state) benchmark::DoNotOptimize(repo.save(fixture().runs));
}
BENCHMARK(saveRuns)->Unit(benchmark::kMillisecond);

}  // namespace
