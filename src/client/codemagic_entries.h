#pragma once

#include <QObject>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/api_client.h"
#include "client/async_family.h"
#include "client/codemagic_api.h"
#include "client/project_settings_file_api.h"
#include "client/secret_requirements_api.h"
#include "models/codemagic.h"
#include "models/codemagic_yaml.h"
#include "models/token_source.h"

namespace anvilo::client {

class ConfigNotifier;

// The Codemagic entries of the client state: the wrappers over the Codemagic
// routes and the values the screens show, each loaded again when the backend
// publishes its invalidation key (keys pass by prefix, and "*" after a
// reconnect passes always):
// - the token's source, kept; on "codemagic/token…";
// - the account's apps, while watched; after every load of the token's
//   source but the first (a stored or removed token changes what the
//   account shows);
// - a project's recent builds by project id, while watched; on
//   "codemagic/builds/<id>…", after a load of the token's source but the
//   first, and when the project's record in the configuration changes;
// - one build by build id, while watched; no key, the screens refresh it;
// - a build's failure log by build id, while watched: it waits for that
//   build's entry and answers its failure, else the log; it loads again when
//   a later load of the build brings another build;
// - a project's codemagic.yaml report by project id, while watched; on any
//   "codemagic/yaml…" (one project's key reloads every report) and when the
//   project's record changes.
// Made by the client state; `api` and `config` outlive it. UI thread only.
class CodemagicEntries : public QObject {
  Q_OBJECT

 public:
  using AppsResult = CodemagicResult<std::vector<CodemagicApp>>;
  using BuildsResult = CodemagicResult<std::vector<CodemagicBuild>>;
  using BuildResult = CodemagicResult<CodemagicBuild>;
  using LogResult = CodemagicResult<std::string>;
  using YamlReport = std::optional<CodemagicYamlReport>;

  CodemagicEntries(ApiClient& api, ConfigNotifier& config, QObject* parent = nullptr);
  ~CodemagicEntries() override;

  CodemagicApi& api() { return codemagic_; }
  CodemagicTokenApi& tokenApi() { return token_; }
  GithubWebhookApi& webhookApi() { return webhook_; }
  ProjectSettingsFileApi& projectSettingsFileApi() { return projectSettingsFile_; }

  AsyncEntry<TokenSource>& tokenStatus();
  AsyncEntry<AppsResult>& apps() { return apps_.of({}); }
  AsyncFamily<BuildsResult>& builds() { return builds_; }
  AsyncFamily<BuildResult>& build() { return build_; }
  AsyncFamily<LogResult>& failureLog() { return failureLog_; }
  AsyncFamily<YamlReport>& yaml() { return yaml_; }

 private:
  QCoro::Task<BuildResult> loadBuild(std::string buildId);
  QCoro::Task<LogResult> loadFailureLog(std::string buildId);
  QCoro::Task<BuildsResult> loadBuilds(std::string projectId);
  QCoro::Task<YamlReport> loadYaml(std::string projectId);
  void onKey(const std::string& key);
  void onTokenStatus();
  void followConfig();
  // The project's record as the configuration holds it, as JSON (null when
  // it holds none).
  Json projectRecord(const std::string& projectId) const;
  // What a load of the project's entries is taken to be based on.
  Json seenRecord(const std::string& projectId) const;

  ApiClient& client_;
  ConfigNotifier& config_;
  CodemagicApi codemagic_;
  CodemagicTokenApi token_;
  GithubWebhookApi webhook_;
  ProjectSettingsFileApi projectSettingsFile_;
  AsyncFamily<TokenSource> tokenStatus_;
  AsyncFamily<AppsResult> apps_;
  AsyncFamily<BuildsResult> builds_;
  AsyncFamily<BuildResult> build_;
  AsyncFamily<LogResult> failureLog_;
  AsyncFamily<YamlReport> yaml_;
  // How many loads of the token's source have finished; the first one is
  // what the other entries were loaded with anyway.
  uint64_t tokenLoads_ = 0;
  bool tokenLoading_ = false;
  // The project record each builds and yaml entry last loaded with.
  std::map<std::string, Json> buildsSeen_;
  std::map<std::string, Json> yamlSeen_;
  EventSubscription keys_;
};

}  // namespace anvilo::client
