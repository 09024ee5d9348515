#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_builder.h"
#include "models/build_run.h"
#include "models/diagnosis.h"
#include "models/project.h"
#include "services/project_detector.h"

namespace anvilo {

// Recognises known causes of a failed build in its log and offers ready-made
// repairs. The catalogue is fixed; each entry carries the expressions that
// recognise it in a log line, those that rule it out, and repair options whose
// commands hold the placeholders "{{flutter}}" (the Flutter executable) and
// "{{podDir}}" (the folder with the Podfile, relative to the project folder,
// where the commands run).
//
// A constant value without state of its own; share it freely. Its operations
// are synchronous and touch the file system only briefly (one bounded read of
// a log, a few existence tests).
class BuildDoctor {
 public:
  // The most of a log file that collectLog reads: its last 256 KiB.
  static constexpr std::uintmax_t kLogTailBytes = 262144;

  explicit BuildDoctor(ProjectDetector detector = ProjectDetector(),
                       CommandBuilder commands = CommandBuilder())
      : detector_(detector), commands_(commands) {}

  // The known failures, in the order diagnose reports them.
  static const std::vector<KnownFailure>& catalogue();

  // The run's error summary (lines joined by line feeds) and the last 256 KiB
  // of its log file, decoded as UTF-8 with malformed bytes replaced; blank
  // parts left out, the rest joined by a line feed. A log file that is missing
  // or cannot be read contributes nothing.
  std::string collectLog(const BuildRun& run) const;

  // One diagnosis per catalogue entry that the log shows, in catalogue order:
  // an entry counts when none of its exclude patterns matches any line and one
  // of its patterns matches a line (case-insensitive, anywhere in the line);
  // the first such line, trimmed, is the matched line. The commands of the
  // options are filled in for the project; without one, "flutter" and "ios".
  std::vector<Diagnosis> diagnose(std::string_view log, const Project* project = nullptr) const;

 private:
  ProjectDetector detector_;
  CommandBuilder commands_;
};

}  // namespace anvilo
