// How long one look at the inbox folder holds the event loop: pending() over
// a folder with many request files (each read and parsed), and the sweep's
// walk over as many answers no client collected. The processor does both on
// the loop; these figures say up to which folder size that stays harmless.

#include "mcp/app_inbox.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

class InboxFolder {
 public:
  explicit InboxFolder(int requests, int answers) {
    std::string pattern = (fs::temp_directory_path() / "anvilo-bench-inbox-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    root_ = pattern;
    inbox_.emplace(anvilo::AppPaths(root_ / "support"));
    fs::create_directories(inbox_->folder());
    for (int i = 0; i < requests; ++i) {
      const std::string id = "req-" + std::to_string(i);
      std::ofstream(inbox_->request(id))
          << R"({"id":")" << id
          << R"(","kind":"build","project":"kunde","preset":"android","buildNumber":42,)"
          << R"("createdAt":"2024-05-01T12:34:56.789"})";
    }
    for (int i = 0; i < answers; ++i) {
      std::ofstream(inbox_->response("old-" + std::to_string(i)))
          << R"({"id":"x","accepted":true,"runIds":["x"]})";
    }
  }
  ~InboxFolder() {
    std::error_code error;
    fs::remove_all(root_, error);
  }
  InboxFolder(const InboxFolder&) = delete;
  InboxFolder& operator=(const InboxFolder&) = delete;

  const anvilo::AppInbox& inbox() const { return *inbox_; }

 private:
  fs::path root_;
  std::optional<anvilo::AppInbox> inbox_;
};

void pendingRequests(benchmark::State& state) {
  InboxFolder folder(static_cast<int>(state.range(0)), 0);
  for (auto _ : state) benchmark::DoNotOptimize(folder.inbox().pending());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(pendingRequests)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

void sweepFreshAnswers(benchmark::State& state) {
  InboxFolder folder(0, static_cast<int>(state.range(0)));
  // Nothing is old enough: the walk and the look at every file's time.
  for (auto _ : state) folder.inbox().sweep();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(sweepFreshAnswers)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
