#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_builder.h"
#include "core/paths.h"
#include "core/service_origins.h"
#include "data/config_repository.h"
#include "data/editor_rules.h"
#include "data/runs_repository.h"
#include "data/settings_repository.h"
#include "data/upload_history_repository.h"
#include "models/android_sdk.h"
#include "models/diagnosis.h"
#include "models/flutter_update.h"
#include "models/project_space.h"
#include "models/upload_record.h"
#include "services/analysis_service.h"
#include "services/build_doctor.h"
#include "services/build_job.h"
#include "services/codemagic/codemagic_service.h"
#include "services/feature_hooks.h"
#include "services/git_service.h"
#include "services/mac_distribution.h"
#include "services/macos_actions.h"
#include "services/maintenance/cleanup_service.h"
#include "services/maintenance/system_cleanup_service.h"
#include "services/notification_service.h"
#include "services/project_detector.h"
#include "services/project_settings_file.h"
#include "services/pubspec_service.h"
#include "services/script_runner.h"
#include "services/secret_requirements.h"
#include "services/store/credential_expiry_service.h"
#include "services/store/fastlane_setup_service.h"
#include "services/store/store_secret_store.h"
#include "services/toolchain/flutter_releases.h"
#include "services/toolchain/flutter_update_planner.h"
#include "services/toolchain/toolchain_compat.h"
#include "services/toolchain/toolchain_service.h"
#include "state/analysis_notifier.h"
#include "state/config_notifier.h"
#include "state/kept_results.h"
#include "state/log_store.h"
#include "state/runs_notifier.h"
#include "state/settings_notifier.h"
#include "state/upload_history_notifier.h"

namespace boost::asio {
class thread_pool;
}

namespace anvilo {

class AutofixProviders;
class BuildQueue;
class BuildStarter;
class McpInboxProcessor;

// What the creator of the state container may replace: the worker's own log
// store, notification forwarding and self-update trigger, the hooks of the
// features that plug in later, and the time limits and tools that tests
// shorten or fake.
struct BackendStateOptions {
  // Default: a plain log store on the container's executor.
  std::shared_ptr<LogStore> logStore;
  // Default: a notification service that shows nothing (no sink, no platform).
  std::shared_ptr<NotificationService> notifications;
  // Asks for an update check; default: nothing (the updater lives with the
  // window, which the worker reaches through its messages).
  std::function<void()> selfUpdateCheck;

  // Default for uploads: the store feature over the keychain tool and the
  // service origins below; for maintenance: the project clean over this
  // container's project detector.
  std::shared_ptr<StoreUploadHooks> uploads;
  std::shared_ptr<MaintenanceHooks> maintenance;
  // Where the cloud-build token comes from, for tests; default: the token
  // store of the Codemagic service.
  std::function<TokenSource()> codemagicTokenSource;

  // Where blocking work (hashing, copying, zipping, writing the histories)
  // runs; default: a small thread pool of the container's own.
  std::optional<boost::asio::any_io_executor> blockingExecutor;

  std::chrono::milliseconds runsSaveDelay = RunsNotifier::kSaveDelay;
  // How long a preset build waits for the project's store lookup.
  std::chrono::milliseconds storeLookupWait{8000};
  GitTimeouts gitTimeouts;
  std::string gitExecutable = "git";
  std::chrono::milliseconds analysisTimeLimit = AnalysisService::kTimeLimit;
  // One minute of a preset's timeout; SIGKILL after a cancel's SIGTERM.
  std::chrono::milliseconds buildTimeoutMinute{std::chrono::minutes(1)};
  std::chrono::milliseconds killAfter{std::chrono::seconds(5)};
  std::string openProgram = "open";
  // The keychain tool: store secrets and the listing of signing identities.
  std::filesystem::path securityProgram{SecurityCliKeychain::kProgram};
  // Writes the update-feed keys into a Mac project's Info.plist.
  std::filesystem::path plutilProgram{MacDistribution::kPlutilProgram};
  // Reads the Android upload keystores for the expiry check.
  std::string keytoolProgram{CredentialExpiryService::kKeytoolProgram};
  // The base URLs of the outside services (the stores' APIs, …).
  ServiceOrigins origins;
  std::filesystem::path transporterApp = "/Applications/Transporter.app";
  // The simulator tool of the system clean-up.
  std::string xcrunProgram{SystemCleanupService::kXcrunProgram};
  // The executable whose application bundle tells whether self-update is
  // available and which version runs; default: the running one.
  std::filesystem::path executable;
  // The limits of the JDK probe and of the tool report's commands.
  ToolchainCompat::Limits toolchainProbeLimits;
  ToolchainService::Limits toolchainServiceLimits;
  // How the published Flutter release list is fetched; default:
  // ioReleasesTransport from origins.flutterReleaseStorage.
  ReleasesTransport flutterReleasesTransport;
  // The time between two looks of the inbox processor at its folder.
  std::chrono::milliseconds inboxInterval{2000};
};

// The backend's state container: owns every repository, notifier and service
// and the build queue for the life of the worker, and computes the values the
// routes derive from them. Built from its dependencies (paths, options), so
// tests build one with fakes; there is no global of it. Lives on the worker's
// event loop: every member must be called there, and it must be destroyed
// there (or after the loop has stopped).
class BackendState {
 public:
  BackendState(boost::asio::any_io_executor executor, AppPaths paths,
               BackendStateOptions options = {});
  ~BackendState();
  BackendState(const BackendState&) = delete;
  BackendState& operator=(const BackendState&) = delete;

  // Reads settings, configuration, runs and upload history, in this order.
  // Creates "config.json" when it is missing.
  void load();

  const boost::asio::any_io_executor& executor() const { return executor_; }
  const boost::asio::any_io_executor& blockingExecutor() const { return blockingExecutor_; }
  const AppPaths& paths() const { return paths_; }

  SettingsNotifier& settings() { return *settings_; }
  ConfigNotifier& config() { return *config_; }
  RunsNotifier& runs() { return *runs_; }
  UploadHistoryNotifier& uploadHistory() { return *uploadHistory_; }
  AnalysisNotifier& analysis() { return *analysis_; }
  const SettingsNotifier& settings() const { return *settings_; }
  const ConfigNotifier& config() const { return *config_; }
  const RunsNotifier& runs() const { return *runs_; }
  const UploadHistoryNotifier& uploadHistory() const { return *uploadHistory_; }
  const AnalysisNotifier& analysis() const { return *analysis_; }
  const LogStore& logStore() const { return *logStore_; }
  const BuildQueue& buildQueue() const { return *buildQueue_; }
  LogStore& logStore() { return *logStore_; }
  NotificationService& notifications() { return *notifications_; }
  BuildQueue& buildQueue() { return *buildQueue_; }
  BuildStarter& buildStarter() { return *buildStarter_; }
  // The autofix services: registry client, ledger, key store, repair rounds.
  AutofixProviders& autofix() { return *autofix_; }
  const AutofixProviders& autofix() const { return *autofix_; }

  // Current values, for brevity.
  const AppSettings& currentSettings() const { return settings_->value(); }
  const AppConfig& currentConfig() const { return config_->value().config; }
  std::optional<Project> projectById(std::string_view id) const;

  // Runs whose successful build is uploaded even when the project's automatic
  // upload is off; not persisted.
  std::set<std::string, std::less<>>& forcedUploadRunIds() { return forcedUploadRunIds_; }

  // The self-update trigger (replaced in the worker).
  void checkSelfUpdate() const;
  // The executable the self-update looks at (SelfUpdate, with this path).
  std::filesystem::path executablePath() const;

  // Services. The git service follows the settings: it is made anew with the
  // shell mode of every settings update, so a copy taken before keeps the old
  // mode.
  const GitService& gitService() const { return git_; }
  const CommandBuilder& commandBuilder() const { return commands_; }
  const PubspecService& pubspecService() const { return pubspec_; }
  const ProjectDetector& projectDetector() const { return detector_; }
  const EditorValidation& editorValidation() const { return editorValidation_; }
  const BuildDoctor& buildDoctor() const { return doctor_; }
  const AnalysisService& analysisService() const { return analysisService_; }
  const ScriptRunner& scriptRunner() const { return scripts_; }
  const MacosActions& macosActions() const { return macosActions_; }
  const ProjectSettingsFileIo& projectSettingsFile() const { return projectSettingsFile_; }
  // The store secrets in the keychain (the options' security program).
  const StoreSecretStore& storeSecretStore() const { return storeSecretStore_; }
  const FastlaneSetupService& fastlaneSetup() const { return fastlaneSetup_; }
  const CredentialExpiryService& credentialExpiry() const { return credentialExpiry_; }
  StoreUploadHooks& uploads() { return *uploads_; }
  // The same hooks, for a coroutine that must keep them while it waits.
  std::shared_ptr<StoreUploadHooks> uploadHooks() const { return uploads_; }
  MaintenanceHooks& maintenance() { return *maintenance_; }
  // Where the Codemagic token comes from: the options' override, else the
  // token store (environment, then keychain).
  boost::asio::awaitable<TokenSource> codemagicTokenSource() const;
  // Everything Codemagic, over this container's token store, yaml and git
  // services and origins; made anew when one of them is replaced, so a caller
  // that waits keeps a copy.
  const CodemagicService& codemagicService() const { return *codemagic_; }
  // What every build job is made with.
  BuildServices buildServices() const;
  std::chrono::milliseconds storeLookupWait() const { return options_.storeLookupWait; }
  // The base URLs of the outside services (the stores' APIs, …).
  const ServiceOrigins& origins() const { return options_.origins; }
  const std::filesystem::path& plutilProgram() const { return options_.plutilProgram; }

  // The project's store lookup: computed once and kept until dropped; callers
  // that ask while it runs share it. An unknown project gives an empty map.
  // A failure reaches every waiting caller and is not kept.
  boost::asio::awaitable<std::map<StoreTarget, StoreLookup>> storeLookup(std::string projectId);
  // Forgets the kept lookup, so the next read asks the stores again.
  void dropStoreLookup(std::string_view projectId);
  // The kept lookup when it has finished; nothing while it runs or when none.
  const std::map<StoreTarget, StoreLookup>* finishedStoreLookup(std::string_view projectId) const;

  // The project's last upload per store: the upload history merged with the
  // finished store lookup, stores in the order googlePlay, appStore,
  // microsoftStore, macos; stores without any upload are missing.
  std::map<StoreTarget, LastUpload> lastUploads(std::string_view projectId) const;

  // The store secrets the keychain holds for the project.
  boost::asio::awaitable<std::set<StoreSecret>> storedSecrets(std::string projectId);
  // A checker of what a project still needs, over the stored secrets and the
  // Codemagic token source of this container, which must outlive it.
  SecretRequirementsChecker secretRequirementsChecker();

  // The diagnoses of a failed run: empty unless the run exists and failed.
  std::vector<Diagnosis> diagnosis(std::string_view runId) const;

  // Disk space and retention clean-up.
  // The kept measurement of the folder at the path text (taken as it is),
  // measured on the blocking pool when none is kept; a failure is kept too.
  boost::asio::awaitable<ProjectSpace> projectSpace(std::string path);
  // The project folder's disk-space figure is out of date: the kept one goes,
  // and the maintenance hooks hear of it.
  void dropProjectSpace(const std::string& folder);
  // The kept diagnoses of the run (see diagnosis), made on the blocking pool;
  // dropped whenever the run list or the configuration changes.
  boost::asio::awaitable<std::vector<Diagnosis>> keptDiagnosis(std::string runId);
  // The logs and artifact folders of the runs that are queued or running,
  // which the retention clean-up must leave alone.
  ActiveRunFiles activeRunFiles() const;

  // Toolchain check: the tool report, and per project id its toolchain pins
  // and JDK environment, each computed at its first read and kept, failures
  // included, until dropped. Callers that ask while one is computed share it.
  const ToolchainCompat& toolchainCompat() const { return toolchainCompat_; }
  const ToolchainService& toolchainService() const { return toolchainService_; }
  // ToolchainService::check with the settings' extra PATH folders and shell
  // mode; dropped with every settings change.
  boost::asio::awaitable<ToolchainReport> toolchainReport();
  void dropToolchainReport();
  // ToolchainCompat::inspect of the project's folder ("~" expanded), read on
  // the blocking pool; none for an unknown project. Dropped with every
  // configuration change.
  boost::asio::awaitable<std::optional<ProjectToolchain>> projectToolchain(std::string projectId);
  // Drops the project's kept toolchain and every result computed from it
  // (its environment); the kept results of other features that read the
  // toolchain are dropped here too.
  void dropProjectToolchain(const std::string& projectId);
  // ToolchainCompat::probe with the settings' extra PATH folders in front of
  // the process's PATH and the project's default variables over it, the
  // project's flutter command and shell mode; none when the project or its
  // toolchain is missing. Dropped with every configuration change and with
  // the project's toolchain.
  boost::asio::awaitable<std::optional<ToolchainEnvironment>> toolchainEnvironment(
      std::string projectId);
  void dropToolchainEnvironment(const std::string& projectId);
  // "fvm flutter" when the project builds through fvm, else "flutter"; reads
  // the project's files on the blocking pool.
  boost::asio::awaitable<std::string> flutterCommandFor(Project project) const;
  // System clean-up: the service over the current shell mode, and the last
  // scan, kept until a refresh or a deletion drops it. The scan reads the
  // configured projects' folders when it starts.
  SystemCleanupService systemCleanupService() const;
  boost::asio::awaitable<std::vector<SystemCleanItem>> systemScan();
  void dropSystemScan() { systemScan_.drop(); }
  // The kept scan once it has finished; null while it runs or when none.
  const std::vector<SystemCleanItem>* finishedSystemScan() const { return systemScan_.finished(); }

  // Flutter updates and Android SDK levels: the published release list, kept
  // for the life of the process (a failure too) until dropped; the update
  // plan per project id, dropped with the project's toolchain or the list;
  // the Android SDK status per project id. Callers that ask while one is
  // computed share it.
  const FlutterReleases& flutterReleases() const { return *flutterReleases_; }
  boost::asio::awaitable<std::vector<FlutterRelease>> flutterReleaseList();
  // Drops the kept list and every update plan computed from it.
  void dropFlutterReleaseList();
  // FlutterUpdatePlanner::plan of the project's kept toolchain and the
  // release list; none when the project or its toolchain is missing or the
  // project pins no Flutter version with fvm. The list is fetched only for a
  // project that has a toolchain; a failed download fails the plan.
  boost::asio::awaitable<std::optional<FlutterUpdatePlan>> flutterUpdatePlan(std::string projectId);
  void dropFlutterUpdatePlan(const std::string& projectId);
  // AndroidSdkMigration::inspect of the project's folder, read on the
  // blocking pool; the empty status for an unknown project. Its read errors
  // are kept like a result until dropped.
  boost::asio::awaitable<AndroidSdkStatus> androidSdkStatus(std::string projectId);
  void dropAndroidSdkStatus(const std::string& projectId);

  // The inbox processor of AI agents and outside programs: made on the first
  // call (its timer only by its start), stopped when the container goes.
  McpInboxProcessor& mcpInboxProcessor();

 private:
  struct LookupSlot;

  void onSettingsChanged();
  void makeCodemagicService();
  boost::asio::awaitable<void> runStoreLookup(std::shared_ptr<LookupSlot> slot, Project project);

  boost::asio::any_io_executor executor_;
  AppPaths paths_;
  BackendStateOptions options_;
  std::unique_ptr<boost::asio::thread_pool> pool_;
  boost::asio::any_io_executor blockingExecutor_;

  SettingsRepository settingsRepository_;
  ConfigRepository configRepository_;
  RunsRepository runsRepository_;
  UploadHistoryRepository uploadHistoryRepository_;

  CommandBuilder commands_;
  PubspecService pubspec_;
  ProjectDetector detector_;
  EditorValidation editorValidation_;
  BuildDoctor doctor_;
  AnalysisService analysisService_;
  ScriptRunner scripts_;
  MacosActions macosActions_;
  ProjectSettingsFileIo projectSettingsFile_;
  StoreSecretStore storeSecretStore_;
  FastlaneSetupService fastlaneSetup_;
  CredentialExpiryService credentialExpiry_;
  GitService git_;
  std::optional<CodemagicService> codemagic_;

  std::shared_ptr<LogStore> logStore_;
  std::shared_ptr<NotificationService> notifications_;
  std::shared_ptr<StoreUploadHooks> uploads_;
  std::shared_ptr<MaintenanceHooks> maintenance_;

  std::unique_ptr<SettingsNotifier> settings_;
  std::unique_ptr<ConfigNotifier> config_;
  std::unique_ptr<RunsNotifier> runs_;
  std::unique_ptr<UploadHistoryNotifier> uploadHistory_;
  std::unique_ptr<AnalysisNotifier> analysis_;
  std::unique_ptr<BuildQueue> buildQueue_;
  std::unique_ptr<BuildStarter> buildStarter_;
  // Last: it goes first, before everything it reads.
  std::unique_ptr<AutofixProviders> autofix_;

  std::set<std::string, std::less<>> forcedUploadRunIds_;
  std::map<std::string, std::shared_ptr<LookupSlot>, std::less<>> storeLookups_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  // Toolchain check.
  void dropProjectToolchains();
  ToolchainCompat toolchainCompat_;
  ToolchainService toolchainService_;
  KeptResult<ToolchainReport> toolchainReport_;
  KeptResults<std::string, std::optional<ProjectToolchain>> projectToolchains_;
  KeptResults<std::string, std::optional<ToolchainEnvironment>> toolchainEnvironments_;
  // Disk space and retention clean-up: measurements per folder path text,
  // diagnoses per run id.
  KeptResults<std::string, ProjectSpace> projectSpaces_;
  KeptResults<std::string, std::vector<Diagnosis>> diagnoses_;
  // System clean-up.
  KeptResult<std::vector<SystemCleanItem>> systemScan_{executor_};

  // Flutter updates and Android SDK levels.
  std::optional<FlutterReleases> flutterReleases_;  // made once the blocking pool is known
  FlutterUpdatePlanner flutterUpdatePlanner_;
  KeptResult<std::vector<FlutterRelease>> flutterReleaseList_;
  KeptResults<std::string, std::optional<FlutterUpdatePlan>> flutterUpdatePlans_;
  KeptResults<std::string, AndroidSdkStatus> androidSdkStatuses_;

  // Inbox: declared last, so it goes before everything it reads.
  std::unique_ptr<McpInboxProcessor> mcpInboxProcessor_;
};

}  // namespace anvilo
