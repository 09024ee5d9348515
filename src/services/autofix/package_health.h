#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_utils.h"
#include "models/package_health.h"
#include "models/project.h"
#include "models/settings.h"
#include "services/autofix/fix_proposal.h"
#include "services/autofix/local_plugin_inspector.h"

namespace anvilo {

class AutoFixEngine;

// The dependency health of a project: the toolkit's outdated report joined
// with the Kotlin Gradle plugin facts of the resolved plugins on disk, and the
// repairs it suggests. Holds nothing but a plugin inspector.
class PackageHealth {
 public:
  static constexpr std::chrono::seconds kCommandTimeout{180};

  // The statuses of the toolkit's "pub outdated --json" output, parsed from
  // its first "{" (progress lines before it are skipped); empty for output
  // that holds no such JSON object. Values of the wrong JSON type throw
  // std::invalid_argument.
  static std::vector<PackageStatus> parseOutdated(std::string_view output);

  // The statuses with the plugin facts of the resolved packages, and the
  // resolved plugins missing from them that apply the Kotlin Gradle plugin
  // (as transitive, with their locked version). Reads files: call it on the
  // blocking pool.
  PackageHealthReport enrich(const std::filesystem::path& projectPath,
                             std::vector<PackageStatus> statuses) const;

  // The report of the project: runs "<flutter> pub outdated --json" through
  // the settings' shell in the project folder (180 s at most), parses and
  // enriches on the blocking pool. A missing project, a failing command
  // without usable output or a time-out give a report with an error;
  // malformed output of the wrong types throws.
  boost::asio::awaitable<PackageHealthReport> report(std::optional<Project> project,
                                                     AppSettings settings, std::string flutter,
                                                     boost::asio::any_io_executor blocking) const;

  // Repairs of the report: the replacement of each discontinued package, then
  // one upgrade of the plugins that apply the Kotlin Gradle plugin. Asks the
  // engine only when the report gives it something to do. The engine must
  // outlive the call.
  boost::asio::awaitable<std::vector<FixProposal>> proposals(const AutoFixEngine& engine,
                                                             std::filesystem::path projectPath,
                                                             PackageHealthReport report,
                                                             std::string flutter) const;

 private:
  LocalPluginInspector inspector_;
};

}  // namespace anvilo
