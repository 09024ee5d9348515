#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/string_map.h"
#include "models/build_request.h"
#include "models/git.h"
#include "services/build_job.h"
#include "services/process_executor.h"

namespace anvilo {

// Turns one build request into a finished run: binds the project to its
// branch, records the git state, prepares the artifact and temporary folders
// and the environment, chooses the command (custom script, the project's
// "build_web.sh" or flutter build), runs the pre-steps and the build under an
// optional time limit, stores the artifacts, writes the version back when
// asked, commits a web build, and files log, script and run record beside the
// artifacts.
//
// Command lines reach the run record and the log only in their display form,
// secrets masked; the shell gets the real text.
class BuildExecutor : public ProcessExecutor {
 public:
  BuildExecutor(boost::asio::any_io_executor executor, BuildRequest request, BuildServices services,
                LineCallback onLine, RunCallback onUpdate);
  ~BuildExecutor() override;

  boost::asio::awaitable<BuildRun> execute() override;

 private:
  // The command of the build, chosen by the preset's command mode.
  struct ChosenCommand {
    std::string command;  // what the shell runs
    std::string display;  // what the run and the log show
    // An inline custom script written for this run; filed as "build.sh".
    std::optional<std::filesystem::path> scriptFile;
  };

  boost::asio::awaitable<BuildRun> run0(TimePoint startedAt);
  // Nothing when the project may be built where it is (on its bound branch);
  // otherwise the failed final run.
  boost::asio::awaitable<std::optional<BuildRun>> ensureBranch(const std::filesystem::path& folder);
  // Lays the script variables over `environment`. An error is the text the
  // run fails with.
  Result<ChosenCommand, std::string> chooseCommand(const std::filesystem::path& folder,
                                                   const std::filesystem::path& artifactDir,
                                                   const std::filesystem::path& tmpDir,
                                                   const GitContext& git, bool usesFvm,
                                                   StringMap& environment);
  boost::asio::awaitable<int> runBuild(const ChosenCommand& command, const StringMap& environment,
                                       const std::filesystem::path& folder);
  // Files the log, the script and the final run record ("meta.json") beside
  // the artifacts; a failure only adds a log line.
  void archiveSidecars(const std::filesystem::path& artifactDir,
                       const std::optional<std::filesystem::path>& scriptFile,
                       const BuildRun& final);

  BuildRun fail(std::string text);
  // The run after an exception: status failed, exit code unset, the German
  // "Unerwarteter Fehler im Build." as its error; `trace` (the exception's
  // type and text) goes to the log.
  BuildRun failUnexpectedly(const std::string& trace);
  void addWarning(std::string text);
  void stopTimeout();

  BuildRequest request_;
  BuildServices services_;
  // Runs git with the shell mode of the request's settings.
  GitService git_;
  std::vector<std::string> secrets_;
  std::unique_ptr<boost::asio::steady_timer> timeoutTimer_;
  std::shared_ptr<bool> timeoutArmed_;
};

}  // namespace anvilo
