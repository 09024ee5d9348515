#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "models/build_run.h"
#include "models/command_step.h"
#include "models/project.h"
#include "models/project_space.h"
#include "models/settings.h"
#include "services/feature_hooks.h"
#include "services/project_detector.h"

namespace anvilo {

// The project clean: which shell steps clean the chosen targets of a project
// folder, whether an automatic clean follows a finished run, and how large
// the targets are. Keeps nothing between calls; the kept measurements are
// the state container's. Called on the worker's event loop; `measure` does
// its disk work on the blocking pool given at construction.
class MaintenanceService : public MaintenanceHooks {
 public:
  // Where a clean parks "build/web" while flutter clean runs, relative to the
  // project folder.
  static constexpr std::string_view kParkedWebFolder = ".anvilo-keep-web";

  // `onSpaceChanged` hears of every folder whose measurement is out of date
  // (the state container drops its kept one); may be empty.
  MaintenanceService(ProjectDetector detector, boost::asio::any_io_executor blockingExecutor,
                     std::function<void(const std::string&)> onSpaceChanged = {});

  // The steps that clean the chosen targets in the project folder, in run
  // order; none for no known key. A web build that an interrupted clean left
  // parked is put back first, so that it is kept as if the clean had ended.
  std::vector<CommandStep> cleanCommands(const std::set<std::string>& targetKeys,
                                         const Project& project) const override;
  // The clean command wrapped so that "build/web" survives it: parked before,
  // put back after (whether or not the clean succeeded), the clean's exit
  // status kept; with `removeBuild` the rest of "build" goes as well.
  static std::string keepWebCommand(std::string_view cleanCommand, bool removeBuild);
  // The German reason why no automatic clean follows the run, or nothing.
  std::optional<std::string> autoCleanBlocker(bool queuedForFolder, const BuildRun& run,
                                              const AppSettings& settings) const override;
  void projectSpaceChanged(const std::string& folder) override;

  // The targets of the folder at `path` (taken as it is, no "~"), on the
  // blocking pool. Throws std::filesystem::filesystem_error when the
  // existence test of a target fails with an error of the system.
  boost::asio::awaitable<ProjectSpace> measure(std::string path) const;
  // The same on the calling thread.
  static ProjectSpace measureNow(const std::filesystem::path& folder);
  // What "du -sk <folder>" reports, in bytes; 0 when it fails or cannot
  // start. Blocking; runs du directly with this process's environment.
  static int64_t folderSize(const std::filesystem::path& folder);

 private:
  ProjectDetector detector_;
  boost::asio::any_io_executor blockingExecutor_;
  std::function<void(const std::string&)> onSpaceChanged_;
};

}  // namespace anvilo
