#pragma once

#include "services/process_executor.h"
#include "services/queue_job.h"

namespace anvilo {

// Runs the steps of a command job one after the other in the project folder,
// one log section per step, and stops at the first step that fails.
class CommandJobExecutor : public ProcessExecutor {
 public:
  CommandJobExecutor(boost::asio::any_io_executor executor, CommandJob job, AppPaths paths,
                     LineCallback onLine, RunCallback onUpdate);

  boost::asio::awaitable<BuildRun> execute() override;

 private:
  boost::asio::awaitable<BuildRun> runSteps();

  CommandJob job_;
};

}  // namespace anvilo
