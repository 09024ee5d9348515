#include "core/glob.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// A project of 100,000 source files (1000 folders of 100) with a small build
// output folder beside them, made once per run and removed at exit.
class ProjectTree {
 public:
  ProjectTree() {
    std::string pattern = (fs::temp_directory_path() / "anvilo-bench-glob-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    root_ = pattern;
    for (int folder = 0; folder < 1000; ++folder) {
      const fs::path dir = root_ / "lib" / ("feature_" + std::to_string(folder));
      fs::create_directories(dir);
      for (int file = 0; file < 100; ++file) {
        std::ofstream(dir / ("widget_" + std::to_string(file) + ".dart")) << "x";
      }
    }
    for (const char* file : {"build/app/outputs/bundle/release/app-release.aab",
                             "build/app/outputs/flutter-apk/app-release.apk",
                             "build/app/outputs/flutter-apk/app-release.apk.sha1",
                             "build/app/outputs/mapping/release/mapping.txt"}) {
      fs::create_directories((root_ / file).parent_path());
      std::ofstream(root_ / file) << "x";
    }
  }
  ~ProjectTree() {
    std::error_code error;
    fs::remove_all(root_, error);
  }
  ProjectTree(const ProjectTree&) = delete;
  ProjectTree& operator=(const ProjectTree&) = delete;

  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

const fs::path& projectRoot() {
  static const ProjectTree tree;
  return tree.root();
}

void run(benchmark::State& state, const std::vector<std::string>& globs) {
  const fs::path& root = projectRoot();
  size_t matches = 0;
  for (auto _ : state) {
    auto result = anvilo::matchGlobs(globs, root);
    matches = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["matches"] = static_cast<double>(matches);
}

// The usual artifact patterns: only build/app/outputs is listed.
void artifactGlobs(benchmark::State& state) {
  run(state, {"build/app/outputs/**/*.aab", "build/app/outputs/flutter-apk/*.apk"});
}
BENCHMARK(artifactGlobs)->Unit(benchmark::kMicrosecond);

// No folder part: the whole tree of 101,000 entries is listed, one match.
void anyDepthApk(benchmark::State& state) { run(state, {"**/*.apk"}); }
BENCHMARK(anyDepthApk)->Unit(benchmark::kMillisecond);

// Both kinds at once, as an artifact scan with a catch-all pattern does.
void artifactAndAnyDepth(benchmark::State& state) {
  run(state, {"build/app/outputs/**/*.aab", "**/*.apk"});
}
BENCHMARK(artifactAndAnyDepth)->Unit(benchmark::kMillisecond);

// Every one of the 100,000 files matches: copying and sorting dominate.
void everyFileMatches(benchmark::State& state) { run(state, {"lib/**/*.dart"}); }
BENCHMARK(everyFileMatches)->Unit(benchmark::kMillisecond);

void toRegExp(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(anvilo::globToRegExp("build/app/outputs/**/*.aab"));
  }
}
BENCHMARK(toRegExp);

}  // namespace
