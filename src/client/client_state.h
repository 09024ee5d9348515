#pragma once

#include <QObject>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "client/analysis_notifier.h"
#include "client/api_client.h"
#include "client/app_paths.h"
#include "client/async_family.h"
#include "client/autofix.h"
#include "client/build_queue.h"
#include "client/build_starter.h"
#include "client/client_log_store.h"
#include "client/codemagic_entries.h"
#include "client/config_notifier.h"
#include "client/credential_expiry_notifier.h"
#include "client/fastlane_setup_api.h"
#include "client/git_api.h"
#include "client/last_uploads.h"
#include "client/mac_api.h"
#include "client/mac_distribution_api.h"
#include "client/mcp_info_notifier.h"
#include "client/pending_runs.h"
#include "client/project_files.h"
#include "client/remote_access.h"
#include "client/runs_notifier.h"
#include "client/secret_requirements_api.h"
#include "client/selection.h"
#include "client/settings_notifier.h"
#include "client/store_lookups.h"
#include "client/store_secrets_api.h"
#include "client/toolchain_providers.h"
#include "client/upload_api.h"
#include "client/upload_history_notifier.h"
#include "models/store_secret.h"
#include "models/upload_plan.h"

namespace anvilo::client {

// The key of an upload check: the artifact's JSON, "|", the project's JSON.
std::string uploadCheckKey(const Artifact& artifact, const Project& project);
// The pair back from such a key; throws std::invalid_argument for another
// text.
std::pair<Artifact, Project> uploadCheckPair(const std::string& key);

// Everything the screens of the UI side know: the API client, the mirrors of
// the backend's documents, the selection, and the keyed families. One per
// window, made by start-up; no globals. Making it registers every mirror's
// listeners (which opens the event stream) but loads nothing: start-up awaits
// each mirror's load(). Members are handed out by reference and live as long
// as the container. Lives on the Qt main thread.
class ClientState : public QObject {
  Q_OBJECT

 public:
  explicit ClientState(std::shared_ptr<ApiClient> api, QObject* parent = nullptr);
  ~ClientState() override;
  ClientState(const ClientState&) = delete;
  ClientState& operator=(const ClientState&) = delete;

  ApiClient& api() const { return *api_; }
  const std::shared_ptr<ApiClient>& sharedApi() const { return api_; }

  SettingsNotifier& settings() { return settings_; }
  ConfigNotifier& config() { return config_; }
  RunsNotifier& runs() { return runs_; }
  UploadHistoryNotifier& uploadHistory() { return uploadHistory_; }
  AnalysisNotifier& analysis() { return analysis_; }

  Selection& selection() { return selection_; }
  PendingRuns& pendingRuns() { return pendingRuns_; }
  ProjectFiles& projectFiles() { return projectFiles_; }
  // The same object as projectFiles(), under the name the version readers use.
  ProjectFiles& pubspecService() { return projectFiles_; }

  // Whether a file or a folder is at a path, by path. Asked again when looked
  // up while nobody watches the entry, and by recheckPaths().
  AsyncFamily<bool>& pathExists() { return pathExists_; }
  // Asks every watched path of pathExists() again, since folders come and go
  // while the window is open: called on a reload of the configuration (made
  // here) and when the window becomes active again (by the shell).
  void recheckPaths() { pathExists_.invalidateWatched(); }
  // What the stores report for a project, by project id; kept. The first
  // request for a project asks the backend for its kept lookup, every later
  // one (refresh, invalidate) for a fresh one.
  AsyncFamily<StoreLookups>& storeLookups() { return storeLookups_; }
  // The newest upload per store of a project, by project id; kept.
  LastUploadsFamily& lastUploads() { return lastUploads_; }

  // The store secrets the keychain holds for a project, by project id;
  // kept. Loads again on the backend's "secrets/<id>" and on "*" (after a
  // reconnect), and when a screen invalidates it after a save.
  AsyncFamily<std::set<StoreSecret>>& storedSecrets() { return storedSecrets_; }
  // Whether a key file is at a path ("~" allowed), by path; asked again when
  // looked up while nobody watches it.
  AsyncFamily<bool>& keyFileExists() { return keyFileExists_; }
  // The "AuthKey_<id>.p8" found for an App Store Connect key id, by key id;
  // none when none is. Asked again when looked up while nobody watches it.
  AsyncFamily<std::optional<std::string>>& ascKeyFile() { return ascKeyFile_; }
  // Whether the project in a folder uses Sparkle, by project folder; asked
  // again when looked up while nobody watches it.
  AsyncFamily<bool>& projectHasSparkle() { return projectHasSparkle_; }
  // The upload check of an artifact with a project record, keyed by
  // uploadCheckKey(); any change of either gives a new key. Watched entries
  // load again when the project's stored secrets change.
  AsyncFamily<UploadCheck>& uploadCheck() { return uploadCheck_; }
  // The entry of uploadCheck() for the pair.
  AsyncEntry<UploadCheck>& uploadCheckOf(const Artifact& artifact, const Project& project);

  // The project ids whose store lookup has been requested since the state was
  // made.
  const std::set<std::string>& lookedUp() const { return lookedUp_; }

  BuildQueue& buildQueue() { return buildQueue_; }
  // Its build numbers come from the run mirror and the last uploads.
  BuildStarter& buildStarter() { return buildStarter_; }
  // Keeps the logs of active runs and of runs a view holds; the queue's
  // changes drop the others.
  ClientLogStore& logStore() { return logStore_; }
  UploadApi& uploadApi() { return uploadApi_; }
  StoreSecretsApi& storeSecretsApi() { return storeSecretsApi_; }
  FastlaneSetupApi& fastlaneSetupApi() { return fastlaneSetupApi_; }
  MacDistributionApi& macDistributionApi() { return macDistributionApi_; }
  SecretRequirementsApi& secretRequirementsApi() { return secretRequirementsApi_; }
  GitApi& git() { return git_; }
  MacActions& macActions() { return macActions_; }
  RemoteAccessNotifier& remoteAccess() { return remoteAccess_; }
  // How AI agents reach the MCP endpoint; loaded by the first view that shows
  // it.
  McpInfoNotifier& mcpInfo() { return mcpInfo_; }
  // The application's files, for the settings.
  AppPathsNotifier& appPaths() { return appPaths_; }
  // The credential-expiry list; loads again when the project list changes.
  CredentialExpiryNotifier& credentialExpiry() { return credentialExpiry_; }

  // The repairs of failed builds (client/autofix.h): the wrappers over the
  // autofix routes, the run families, the AI sessions, the key's source and
  // today's spend.
  AutofixEntries& autofix() { return autofix_; }
  AutoFixApi& autoFixApi() { return autofix_.autoFix(); }
  AiUsageApi& aiUsageApi() { return autofix_.aiUsage(); }
  AnthropicKeyApi& anthropicKeyApi() { return autofix_.anthropicKey(); }
  DiagnosisFixStarter& diagnosisFixStarter() { return autofix_.diagnosisFixStarter(); }
  AsyncFamily<std::optional<RunAutoFix>>& runAutoFix() { return autofix_.runAutoFix(); }
  AsyncFamily<std::vector<Diagnosis>>& diagnoses() { return autofix_.diagnoses(); }
  AsyncFamily<std::vector<AutoFixRound>>& learnableRounds() { return autofix_.learnableRounds(); }
  AiFixSessionNotifier& aiFixSession(const std::string& runId) {
    return autofix_.aiFixSession(runId);
  }
  AsyncEntry<TokenSource>& anthropicKeyStatus() { return autofix_.anthropicKeyStatus(); }
  AsyncEntry<double>& aiSpentToday() { return autofix_.aiSpentToday(); }

  // The cloud builds (client/codemagic_entries.h): the wrappers over the
  // Codemagic, webhook and project settings file routes, the token's
  // source, the apps, the builds per project, one build, its failure log and
  // the codemagic.yaml report per project.
  CodemagicEntries& codemagic() { return codemagic_; }
  CodemagicApi& codemagicApi() { return codemagic_.api(); }
  CodemagicTokenApi& codemagicTokenApi() { return codemagic_.tokenApi(); }
  GithubWebhookApi& githubWebhookApi() { return codemagic_.webhookApi(); }
  ProjectSettingsFileApi& projectSettingsFileApi() { return codemagic_.projectSettingsFileApi(); }
  AsyncEntry<TokenSource>& codemagicTokenStatus() { return codemagic_.tokenStatus(); }
  AsyncEntry<CodemagicEntries::AppsResult>& codemagicApps() { return codemagic_.apps(); }
  AsyncFamily<CodemagicEntries::BuildsResult>& codemagicBuilds() { return codemagic_.builds(); }
  AsyncFamily<CodemagicEntries::BuildResult>& codemagicBuild() { return codemagic_.build(); }
  AsyncFamily<CodemagicEntries::LogResult>& codemagicFailureLog() {
    return codemagic_.failureLog();
  }
  AsyncFamily<CodemagicEntries::YamlReport>& codemagicYaml() { return codemagic_.yaml(); }

  // The toolchain and clean-up results and the UI twins of their services
  // (client/toolchain_providers.h).
  ToolchainEntries& toolchain() { return toolchain_; }
  AsyncEntry<ToolchainReport>& toolchainReport() { return toolchain_.report(); }
  AsyncFamily<ToolchainRef>& projectToolchain() { return toolchain_.projectToolchain(); }
  AsyncFamily<EnvironmentRef>& toolchainEnvironment() { return toolchain_.environment(); }
  AsyncEntry<std::vector<FlutterRelease>>& flutterReleases() {
    return toolchain_.flutterReleases();
  }
  AsyncFamily<std::optional<FlutterUpdatePlan>>& flutterUpdatePlan() {
    return toolchain_.flutterUpdatePlan();
  }
  AsyncFamily<AndroidSdkStatus>& androidSdkStatus() { return toolchain_.androidSdkStatus(); }
  AsyncFamily<std::string>& flutterExecutable() { return toolchain_.flutterExecutable(); }
  AsyncFamily<ProjectSpace>& projectSpace() { return toolchain_.projectSpace(); }
  AsyncEntry<std::vector<SystemCleanItem>>& systemCleanupScan() {
    return toolchain_.systemCleanupScan();
  }
  ToolchainCompat& toolchainCompat() { return toolchain_.toolchainCompat(); }
  ToolchainService& toolchainService() { return toolchain_.toolchainService(); }
  AndroidSdkMigration& androidSdkMigration() { return toolchain_.androidSdkMigration(); }
  CleanupService& cleanupService() { return toolchain_.cleanupService(); }
  SystemCleanupService& systemCleanupService() { return toolchain_.systemCleanupService(); }

  // The home folder for "~" in paths the screens show and take: the
  // backend's (start-up sets it), else this process's own.
  const std::string& homeDirectory() const { return homeDirectory_; }
  void setHomeDirectory(std::string home) { homeDirectory_ = std::move(home); }

 private:
  // Follows a project's stored secrets so that its watched upload checks
  // load again when they change; once per project.
  void followSecretsFor(const std::string& projectId);

  // Declared in the order of their dependencies: members die in reverse.
  std::shared_ptr<ApiClient> api_;
  SettingsNotifier settings_;
  ConfigNotifier config_;
  RunsNotifier runs_;
  UploadHistoryNotifier uploadHistory_;
  AnalysisNotifier analysis_;
  Selection selection_;
  PendingRuns pendingRuns_;
  ProjectFiles projectFiles_;
  std::set<std::string> lookedUp_;
  AsyncFamily<bool> pathExists_;
  AsyncFamily<StoreLookups> storeLookups_;
  LastUploadsFamily lastUploads_;
  UploadApi uploadApi_;
  StoreSecretsApi storeSecretsApi_;
  FastlaneSetupApi fastlaneSetupApi_;
  MacDistributionApi macDistributionApi_;
  SecretRequirementsApi secretRequirementsApi_;
  AsyncFamily<std::set<StoreSecret>> storedSecrets_;
  AsyncFamily<bool> keyFileExists_;
  AsyncFamily<std::optional<std::string>> ascKeyFile_;
  AsyncFamily<bool> projectHasSparkle_;
  AsyncFamily<UploadCheck> uploadCheck_;
  // The last stored secrets seen per followed project.
  std::map<std::string, std::optional<std::set<StoreSecret>>> secretsSeen_;
  EventSubscription secretInvalidations_;
  BuildQueue buildQueue_;
  BuildStarter buildStarter_;
  ClientLogStore logStore_;
  GitApi git_;
  MacActions macActions_;
  RemoteAccessNotifier remoteAccess_;
  McpInfoNotifier mcpInfo_;
  AppPathsNotifier appPaths_;
  CredentialExpiryNotifier credentialExpiry_;
  AutofixEntries autofix_;
  CodemagicEntries codemagic_;
  ToolchainEntries toolchain_;
  std::string homeDirectory_;
};

}  // namespace anvilo::client
