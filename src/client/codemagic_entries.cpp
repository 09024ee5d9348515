#include "client/codemagic_entries.h"

#include <QCoroSignal>
#include <QPointer>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "client/config_notifier.h"

namespace anvilo::client {
namespace {

constexpr std::string_view kTokenKey = "codemagic/token";
constexpr std::string_view kBuildsKey = "codemagic/builds/";
constexpr std::string_view kYamlKey = "codemagic/yaml";

bool all(const std::string&) { return true; }

}  // namespace

CodemagicEntries::CodemagicEntries(ApiClient& api, ConfigNotifier& config, QObject* parent)
    : QObject(parent),
      client_(api),
      config_(config),
      codemagic_(api),
      token_(api),
      webhook_(api),
      projectSettingsFile_(api),
      tokenStatus_([this](const std::string&) { return token_.source(); },
                   AsyncFamily<TokenSource>::Lifetime::kept),
      apps_(
          [this](const std::string&) {
            // The apps follow the token from their first look-up on.
            tokenStatus();
            return codemagic_.listApps();
          },
          AsyncFamily<AppsResult>::Lifetime::whileWatched),
      builds_([this](const std::string& projectId) { return loadBuilds(projectId); },
              AsyncFamily<BuildsResult>::Lifetime::whileWatched),
      build_([this](const std::string& buildId) { return loadBuild(buildId); },
             AsyncFamily<BuildResult>::Lifetime::whileWatched),
      failureLog_([this](const std::string& buildId) { return loadFailureLog(buildId); },
                  AsyncFamily<LogResult>::Lifetime::whileWatched),
      yaml_([this](const std::string& projectId) { return loadYaml(projectId); },
            AsyncFamily<YamlReport>::Lifetime::whileWatched) {
  connect(&config_, &ConfigNotifier::changed, this, &CodemagicEntries::followConfig);
  keys_ = client_.invalidated(
      [](std::string_view key) {
        return key.starts_with(kTokenKey) || key.starts_with(kBuildsKey) ||
               key.starts_with(kYamlKey);
      },
      [this](const std::string& key) { onKey(key); });
}

CodemagicEntries::~CodemagicEntries() = default;

AsyncEntry<TokenSource>& CodemagicEntries::tokenStatus() {
  const bool made = tokenStatus_.contains({});
  AsyncEntry<TokenSource>& entry = tokenStatus_.of({});
  if (!made) {
    // A load may have ended before this line (an answer at hand).
    tokenLoading_ = entry.loading();
    tokenLoads_ = tokenLoading_ ? 0 : 1;
    connect(&entry, &FamilyEntry::changed, this, &CodemagicEntries::onTokenStatus);
  }
  return entry;
}

void CodemagicEntries::onTokenStatus() {
  const bool loading = tokenStatus_.of({}).loading();
  const bool finished = tokenLoading_ && !loading;
  tokenLoading_ = loading;
  if (!finished) return;
  // The first answer only completes what the other entries were loaded
  // with; every later one may follow a new token.
  if (++tokenLoads_ == 1) return;
  apps_.invalidateWhere(all);
  builds_.invalidateWhere(all);
}

QCoro::Task<CodemagicEntries::BuildsResult> CodemagicEntries::loadBuilds(std::string projectId) {
  tokenStatus();
  buildsSeen_.insert_or_assign(projectId, seenRecord(projectId));
  return codemagic_.recentBuilds(std::move(projectId));
}

QCoro::Task<CodemagicEntries::YamlReport> CodemagicEntries::loadYaml(std::string projectId) {
  yamlSeen_.insert_or_assign(projectId, seenRecord(projectId));
  return codemagic_.yamlReport(std::move(projectId));
}

QCoro::Task<CodemagicEntries::BuildResult> CodemagicEntries::loadBuild(std::string buildId) {
  QPointer<CodemagicEntries> self(this);
  QCoro::Task<BuildResult> request = codemagic_.build(buildId);
  BuildResult result = co_await std::move(request);
  if (!self) co_return result;
  // A later load that brings another build asks its failure log again; the
  // first load is the one the log waits for anyway.
  const std::optional<BuildResult>& before = build_.of(buildId).value();
  if (before && *before != result && failureLog_.contains(buildId)) {
    failureLog_.invalidateWhere([&buildId](const std::string& key) { return key == buildId; });
  }
  co_return result;
}

QCoro::Task<CodemagicEntries::LogResult> CodemagicEntries::loadFailureLog(std::string buildId) {
  QPointer<CodemagicEntries> self(this);
  AsyncEntry<BuildResult>* build = &build_.of(buildId);
  QPointer<AsyncEntry<BuildResult>> guard(build);
  while (guard && build->loading()) {
    co_await qCoro(build, &FamilyEntry::changed);
  }
  if (!self || !guard) throw std::runtime_error("Codemagic-Einträge sind nicht mehr da.");
  if (!build->value()) throw std::runtime_error(build->error().value_or("Build nicht geladen."));
  const BuildResult found = *build->value();
  if (found.isErr()) co_return LogResult(Err<CodemagicError>{found.error()});
  QCoro::Task<LogResult> request = codemagic_.failureLog(buildId);
  LogResult log = co_await std::move(request);
  co_return log;
}

void CodemagicEntries::onKey(const std::string& key) {
  const bool every = key == "*";
  if ((every || key.starts_with(kTokenKey)) && tokenStatus_.contains({})) {
    tokenStatus_.invalidate({});
  }
  if (every) {
    builds_.invalidateWhere(all);
  } else if (key.starts_with(kBuildsKey)) {
    // A prefix match: the key of project "abc" also reloads project "ab".
    builds_.invalidateWhere([&key](const std::string& projectId) {
      return key.starts_with(std::string(kBuildsKey) + projectId);
    });
  }
  if (every || key.starts_with(kYamlKey)) yaml_.invalidateWhere(all);
}

void CodemagicEntries::followConfig() {
  auto follow = [this](std::map<std::string, Json>& seen, auto& family) {
    std::vector<std::string> changed;
    for (const auto& [projectId, record] : seen) {
      if (projectRecord(projectId) != record) changed.push_back(projectId);
    }
    for (const std::string& projectId : changed) {
      family.invalidateWhere([&projectId](const std::string& key) { return key == projectId; });
    }
  };
  follow(buildsSeen_, builds_);
  follow(yamlSeen_, yaml_);
}

Json CodemagicEntries::seenRecord(const std::string& projectId) const {
  // A change shown before the backend took it (a link just chosen) is not
  // what the backend answers this load with: a mark that no record equals
  // makes the state after the backend's answer load it again.
  if (config_.aheadOfBackend()) return Json("ahead of the backend");
  return projectRecord(projectId);
}

Json CodemagicEntries::projectRecord(const std::string& projectId) const {
  for (const Project& project : config_.state().config.projects) {
    if (project.id == projectId) return project.toJson();
  }
  return Json();
}

}  // namespace anvilo::client
