#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_builder.h"
#include "models/analysis.h"
#include "models/enums.h"
#include "models/project.h"
#include "services/project_detector.h"

namespace anvilo {

// Runs Flutter's static analyzer on a project and reads its findings. The
// answer is always a value: everything that keeps the analyzer from giving a
// result becomes a failed AnalysisResult with a German reason, which never
// blocks a build. A constant value without state; share it freely.
class AnalysisService {
 public:
  static constexpr std::chrono::milliseconds kTimeLimit{std::chrono::seconds(300)};

  // The time limit is a seam for tests; the application keeps kTimeLimit.
  explicit AnalysisService(CommandBuilder commands = {},
                           ProjectDetector detector = ProjectDetector(),
                           std::chrono::milliseconds timeLimit = kTimeLimit)
      : commands_(commands), detector_(detector), timeLimit_(timeLimit) {}

  // Runs "flutter analyze" (or "fvm flutter analyze") in the project folder
  // with the extra PATH folders in front of PATH and the project's default
  // environment. A failure to start the shell becomes a failed result; any
  // other exception (output that is no UTF-8, a folder the system refuses to
  // look at) reaches the caller. Arguments are taken by value because the
  // coroutine may outlive the caller's expression; the service must live until
  // the call is awaited and is not used after the child has started.
  boost::asio::awaitable<AnalysisResult> analyze(Project project,
                                                 std::vector<std::string> extraPath,
                                                 ShellMode mode) const;

  // The findings in the analyzer's output, in output order. Lines in another
  // form (the "Analyzing …" header, the summary) are skipped.
  static std::vector<AnalysisIssue> parseOutput(std::string_view output);

 private:
  CommandBuilder commands_;
  ProjectDetector detector_;
  std::chrono::milliseconds timeLimit_;
};

}  // namespace anvilo
