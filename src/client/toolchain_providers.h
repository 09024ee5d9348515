#pragma once

#include <QCoroTask>
#include <QObject>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/api_client.h"
#include "client/async_family.h"
#include "client/build_starter.h"
#include "client/toolchain_api.h"
#include "core/string_map.h"
#include "models/android_sdk.h"
#include "models/cleanup_candidate.h"
#include "models/flutter_release.h"
#include "models/flutter_update.h"
#include "models/project_space.h"
#include "models/system_cleanup.h"
#include "models/toolchain.h"

namespace anvilo::client {

class ConfigNotifier;
class SettingsNotifier;

// A fetched toolchain or environment, shared so that the findings that came
// with it stay paired with this very object (FindingsTable). Null: none.
using ToolchainRef = std::shared_ptr<const ProjectToolchain>;
using EnvironmentRef = std::shared_ptr<const ToolchainEnvironment>;

// The toolchain and clean-up results of the client state and the UI twins of
// the backend's toolchain and clean-up services. Every family keeps its
// entries for the life of the state; a dropped entry that a view watches
// loads again at once, any other when it is next looked up.
//
// A result with a refresh key is fetched the first time in this UI context
// without "refresh" (the backend may answer what it keeps) and every later
// time with "refresh" = "1", whatever caused the fetch, so that the backend
// computes it anew. Failures of the API come out as ToolchainApiError (the
// backend's message alone), except for the flutter command.
//
// - report (key ""): GET "/toolchain/report"; refresh key "report"; dropped
//   when the settings' shell mode or extra PATH folders change.
// - projectToolchain (project id): GET ".../toolchain"; refresh key
//   "toolchain/<id>"; none without a request for an id that names no
//   project; dropped when that project's path changes (nothing else of the
//   configuration counts). The findings that came with it are kept for
//   ToolchainCompat::evaluate.
// - environment (project id): waits for the project's toolchain (none gives
//   none), then GET ".../environment" without "refresh"; dropped whenever the
//   toolchain loads anew.
// - flutterReleases (key ""): GET "/toolchain/flutter-releases"; refresh key
//   "releases".
// - flutterUpdatePlan (project id): waits for the toolchain (none gives
//   none) and for the release list, then GET ".../flutter-update-plan";
//   dropped whenever either loads anew.
// - androidSdkStatus (project id): GET ".../android-sdk"; the empty status
//   without a request for an unknown id; dropped when the path changes.
// - flutterExecutable (project id): GET ".../flutter-executable"; "flutter"
//   for an unknown id or an answer without a text; API errors unchanged.
// - projectSpace (folder path): GET "/cleanup/project-space" {"path"};
//   refresh key "space/<path>"; dropped on the invalidation key
//   "project-space" (exactly) and on "*" after a reconnect.
// - systemCleanupScan (key ""): GET "/cleanup/system"; refresh key
//   "system-cleanup"; dropped on "cleanup/system" (exactly) and on "*".
//
// Made by the client state; `api`, `config`, `settings` and `starter`
// outlive it. UI thread only.
class ToolchainEntries : public QObject {
  Q_OBJECT

 public:
  ToolchainEntries(ApiClient& api, ConfigNotifier& config, SettingsNotifier& settings,
                   BuildStarter& starter, QObject* parent = nullptr);
  ~ToolchainEntries() override;

  // The entries of the results without argument have the key "".
  AsyncEntry<ToolchainReport>& report() { return report_.of({}); }
  AsyncFamily<ToolchainReport>& reportFamily() { return report_; }
  AsyncFamily<ToolchainRef>& projectToolchain() { return toolchain_; }
  AsyncFamily<EnvironmentRef>& environment() { return environment_; }
  AsyncEntry<std::vector<FlutterRelease>>& flutterReleases() { return releases_.of({}); }
  AsyncFamily<std::vector<FlutterRelease>>& flutterReleasesFamily() { return releases_; }
  AsyncFamily<std::optional<FlutterUpdatePlan>>& flutterUpdatePlan() { return plan_; }
  AsyncFamily<AndroidSdkStatus>& androidSdkStatus() { return androidSdk_; }
  AsyncFamily<std::string>& flutterExecutable() { return flutterExecutable_; }
  AsyncFamily<ProjectSpace>& projectSpace() { return projectSpace_; }
  AsyncEntry<std::vector<SystemCleanItem>>& systemCleanupScan() { return systemScan_.of({}); }
  AsyncFamily<std::vector<SystemCleanItem>>& systemCleanupScanFamily() { return systemScan_; }

  ToolchainCompat& toolchainCompat() { return compat_; }
  ToolchainService& toolchainService() { return service_; }
  AndroidSdkMigration& androidSdkMigration() { return migration_; }
  CleanupService& cleanupService() { return cleanup_; }
  SystemCleanupService& systemCleanupService() { return systemCleanup_; }

  // The findings that came with the fetched toolchains and environments.
  const FindingsTable& findings() const { return findings_; }
  // The refresh keys fetched at least once so far; never emptied.
  const std::set<std::string>& fetchedKeys() const { return fetchedKeys_; }

 private:
  // Where a dependent result stood when it last waited for what it is made
  // from: the load stamps it read, or none while it waits.
  using Basis = std::optional<std::pair<uint64_t, uint64_t>>;

  // The query of a fetch under the refresh key (see above).
  StringMap refreshQuery(const std::string& key, StringMap query = {});
  QCoro::Task<ToolchainReport> loadReport();
  QCoro::Task<ToolchainRef> loadToolchain(std::string projectId);
  QCoro::Task<EnvironmentRef> loadEnvironment(std::string projectId);
  QCoro::Task<std::vector<FlutterRelease>> loadReleases();
  QCoro::Task<std::optional<FlutterUpdatePlan>> loadPlan(std::string projectId);
  QCoro::Task<AndroidSdkStatus> loadAndroidSdk(std::string projectId);
  QCoro::Task<std::string> loadFlutterExecutable(std::string projectId);
  QCoro::Task<ProjectSpace> loadProjectSpace(std::string path);
  QCoro::Task<std::vector<SystemCleanItem>> loadSystemScan();

  // After the newest load of a project's toolchain (or of the release list)
  // has its answer: drops the dependents that were made from an older one.
  void toolchainSettled(const std::string& projectId, uint64_t stamp);
  void releasesSettled(uint64_t stamp);
  void dropDependents(const std::string& projectId);
  void followConfig();
  void followSettings();
  void onKey(const std::string& key);
  // The project's path as the configuration holds it; none for an unknown
  // id, and a mark no path equals while the configuration is ahead of the
  // backend's (so the backend's answer counts as a change again).
  std::optional<std::string> seenPath(const std::string& projectId) const;
  std::optional<std::string> projectPath(const std::string& projectId) const;
  std::string reportInputs() const;

  ApiClient& api_;
  ConfigNotifier& config_;
  SettingsNotifier& settings_;
  FindingsTable findings_;
  std::set<std::string> fetchedKeys_;
  ToolchainCompat compat_;
  ToolchainService service_;
  AndroidSdkMigration migration_;
  CleanupService cleanup_;
  SystemCleanupService systemCleanup_;

  AsyncFamily<ToolchainReport> report_;
  AsyncFamily<ToolchainRef> toolchain_;
  AsyncFamily<EnvironmentRef> environment_;
  AsyncFamily<std::vector<FlutterRelease>> releases_;
  AsyncFamily<std::optional<FlutterUpdatePlan>> plan_;
  AsyncFamily<AndroidSdkStatus> androidSdk_;
  AsyncFamily<std::string> flutterExecutable_;
  AsyncFamily<ProjectSpace> projectSpace_;
  AsyncFamily<std::vector<SystemCleanItem>> systemScan_;

  // What each load was made with, to tell a change that matters.
  std::optional<std::string> reportSeen_;
  std::map<std::string, std::optional<std::string>> toolchainPathSeen_;
  std::map<std::string, std::optional<std::string>> androidSdkPathSeen_;
  std::map<std::string, std::optional<std::string>> executablePathSeen_;
  // Load stamps: one per started load of a toolchain and of the release list.
  std::map<std::string, uint64_t> toolchainStamps_;
  uint64_t releasesStamp_ = 0;
  std::map<std::string, Basis> environmentBasis_;
  std::map<std::string, Basis> planBasis_;
  EventSubscription keys_;
};

}  // namespace anvilo::client
