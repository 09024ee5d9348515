/*
 * Keeps fetched toolchain, environment, release, plan, SDK and clean-up data in keyed families and
 * drops an entry when what it was made from changes. Environment and plan wait for the project's
 * toolchain entry, the plan also for the release list, and note the stamps of the answers they
 * used. Each toolchain or release load takes a new stamp; once the newest settles, dependents
 * noted with another stamp are dropped. Configuration and settings changes are compared with the
 * inputs noted when a load began, and backend keys drop the clean-up data.
 */
#include "client/toolchain_providers.h"

#include <QPointer>
#include <exception>
#include <string_view>
#include <utility>

#include "client/config_notifier.h"
#include "client/settings_notifier.h"
#include "core/json_utils.h"
#include "core/uri_encoding.h"

namespace anvilo::client {
namespace {

constexpr std::string_view kProjectSpaceKey = "project-space";
constexpr std::string_view kSystemCleanupKey = "cleanup/system";
// A path no project has: the configuration shown is ahead of the backend's.
constexpr std::string_view kAheadMark = "\n(ahead of the backend)";

bool all(const std::string&) { return true; }

std::string projectRoute(const std::string& projectId, std::string_view rest) {
  return "/toolchain/projects/" + encodeUriComponent(projectId) + std::string(rest);
}

// The findings of an answer: a non-list is none, an element that is no
// object reads as an empty finding.
std::vector<CompatFinding> findingsOf(const Json& answer) {
  // The result is filed under the object made from the same answer, so an empty list still counts
  // there as an attached one.
  std::vector<CompatFinding> findings;
  const Json& list = jsonAt(answer, "findings");
  if (!list.is_array()) return findings;
  for (const Json& element : list) {
    findings.push_back(CompatFinding::fromJson(element.is_object() ? element : Json::object()));
  }
  return findings;
}

// Waits until the entry has no load on its way, and yields its value; the
// failure of its last load is thrown as ToolchainApiError. `what` names the
// entry for the case that it went meanwhile.
template <typename T>
QCoro::Task<T> settledValue(AsyncEntry<T>* entry) {
  // The entry can be destroyed during the wait. The guard then turns null, and the raw pointer
  // must not be used again without testing it.
  QPointer<AsyncEntry<T>> guard(entry);
  // A change need not be the end of the load, and another load may have begun by the time this
  // resumes, so the state is tested anew after each wake-up.
  while (guard && entry->loading()) {
    EntryChanged changed(*entry);
    co_await changed;
  }
  if (!guard) throw std::runtime_error("Die Werkzeugdaten sind nicht mehr da.");
  // Tested before the value, so a failed reload is reported even if the entry still holds an
  // earlier value.
  if (entry->error()) throw ToolchainApiError(*entry->error());
  if (!entry->value()) throw std::runtime_error("Die Werkzeugdaten sind nicht geladen.");
  co_return *entry->value();
}

}  // namespace

// The loaders capture this object and run whenever a family needs a value. Report, releases and
// system scan ignore their key and use the empty one, so each has a single entry. compat_ reads
// the same findings_ table that the loads fill, and migration_ works through compat_.
ToolchainEntries::ToolchainEntries(ApiClient& api, ConfigNotifier& config,
                                   SettingsNotifier& settings, BuildStarter& starter,
                                   QObject* parent)
    : QObject(parent),
      api_(api),
      config_(config),
      settings_(settings),
      compat_(api, starter, findings_),
      service_(api),
      migration_(compat_),
      cleanup_(api),
      systemCleanup_(api),
      report_([this](const std::string&) { return loadReport(); },
              AsyncFamily<ToolchainReport>::Lifetime::kept),
      toolchain_([this](const std::string& projectId) { return loadToolchain(projectId); },
                 AsyncFamily<ToolchainRef>::Lifetime::kept),
      environment_([this](const std::string& projectId) { return loadEnvironment(projectId); },
                   AsyncFamily<EnvironmentRef>::Lifetime::kept),
      releases_([this](const std::string&) { return loadReleases(); },
                AsyncFamily<std::vector<FlutterRelease>>::Lifetime::kept),
      plan_([this](const std::string& projectId) { return loadPlan(projectId); },
            AsyncFamily<std::optional<FlutterUpdatePlan>>::Lifetime::kept),
      androidSdk_([this](const std::string& projectId) { return loadAndroidSdk(projectId); },
                  AsyncFamily<AndroidSdkStatus>::Lifetime::kept),
      flutterExecutable_(
          [this](const std::string& projectId) { return loadFlutterExecutable(projectId); },
          AsyncFamily<std::string>::Lifetime::kept),
      projectSpace_([this](const std::string& path) { return loadProjectSpace(path); },
                    AsyncFamily<ProjectSpace>::Lifetime::kept),
      systemScan_([this](const std::string&) { return loadSystemScan(); },
                  AsyncFamily<std::vector<SystemCleanItem>>::Lifetime::kept) {
  connect(&config_, &ConfigNotifier::changed, this, &ToolchainEntries::followConfig);
  connect(&settings_, &SettingsNotifier::changed, this, &ToolchainEntries::followSettings);
  keys_ = api_.invalidated(
      [](std::string_view key) { return key == kProjectSpaceKey || key == kSystemCleanupKey; },
      [this](const std::string& key) { onKey(key); });
}

ToolchainEntries::~ToolchainEntries() = default;

// The first fetch of a key goes out plain and each later one asks for a refresh. For "report" the
// first query is empty and the second has "refresh" = "1". The key is noted before the request is
// sent, so a failed fetch counts too.
StringMap ToolchainEntries::refreshQuery(const std::string& key, StringMap query) {
  if (!fetchedKeys_.insert(key).second) query.set("refresh", "1");
  return query;
}

// --- loads --------------------------------------------------------------------

QCoro::Task<ToolchainReport> ToolchainEntries::loadReport() {
  // While a change of the settings is on its way the backend may still
  // compute with the old ones; its answer then counts as a change again.
  reportSeen_ = settings_.aheadOfBackend() ? std::string(kAheadMark) : reportInputs();
  QCoro::Task<Json> request =
      asToolchainErrors(api_.getMap("/toolchain/report", refreshQuery("report")));
  const Json answer = co_await std::move(request);
  co_return ToolchainReport::fromJson(answer);
}

QCoro::Task<ToolchainRef> ToolchainEntries::loadToolchain(std::string projectId) {
  QPointer<ToolchainEntries> self(this);
  // Numbers the loads of this project, so that toolchainSettled can tell the newest from one that
  // was overtaken.
  const uint64_t stamp = ++toolchainStamps_[projectId];
  // Noted before the request, also when the project has no path, so that followConfig sees a
  // change that comes during the load.
  toolchainPathSeen_.insert_or_assign(projectId, seenPath(projectId));
  ToolchainRef toolchain;
  std::exception_ptr failure;
  // A project that is not in the configuration, or no longer, gives a null toolchain without a
  // request.
  if (projectPath(projectId)) {
    try {
      QCoro::Task<Json> request = asToolchainErrors(api_.getMap(
          projectRoute(projectId, "/toolchain"), refreshQuery("toolchain/" + projectId)));
      const Json answer = co_await std::move(request);
      const Json& record = jsonAt(answer, "toolchain");
      if (record.is_object()) {
        auto made = std::make_shared<const ProjectToolchain>(ProjectToolchain::fromJson(record));
        // The table knows the object by its address, so the findings are filed under the very
        // object that is returned. The member may be gone after the wait, hence the check.
        if (self) findings_.remember(made, findingsOf(answer));
        toolchain = std::move(made);
      }
    } catch (...) {
      // Kept and not thrown on at once, because a failed answer must also drop the dependents made
      // from an earlier one.
      failure = std::current_exception();
    }
  }
  if (self) toolchainSettled(projectId, stamp);
  if (failure) std::rethrow_exception(failure);
  co_return toolchain;
}

QCoro::Task<EnvironmentRef> ToolchainEntries::loadEnvironment(std::string projectId) {
  QPointer<ToolchainEntries> self(this);
  // An empty basis marks the load as still waiting for the toolchain. The drop rules spare such an
  // entry, as it will read the new answer anyway.
  environmentBasis_.insert_or_assign(projectId, std::nullopt);
  QCoro::Task<ToolchainRef> waiting = settledValue(&toolchain_.of(projectId));
  ToolchainRef toolchain;
  std::exception_ptr failure;
  try {
    toolchain = co_await std::move(waiting);
  } catch (...) {
    // Held back until the basis is noted. Otherwise a failed environment would look as if it still
    // waited, and a later good toolchain would not drop it.
    failure = std::current_exception();
  }
  // This object went during the wait, so the maps below must not be touched.
  if (!self) co_return EnvironmentRef();
  // Made from this answer of the toolchain, also when it failed.
  environmentBasis_.insert_or_assign(projectId, std::pair{toolchainStamps_[projectId], 0});
  if (failure) std::rethrow_exception(failure);
  // Without a toolchain there is nothing to ask the backend, and the entry settles as null.
  if (!toolchain) co_return EnvironmentRef();
  QCoro::Task<Json> request =
      asToolchainErrors(api_.getMap(projectRoute(projectId, "/environment")));
  const Json answer = co_await std::move(request);
  const Json& record = jsonAt(answer, "environment");
  if (!record.is_object()) co_return EnvironmentRef();
  auto made = std::make_shared<const ToolchainEnvironment>(ToolchainEnvironment::fromJson(record));
  if (self) findings_.remember(made, findingsOf(answer));
  co_return made;
}

QCoro::Task<std::vector<FlutterRelease>> ToolchainEntries::loadReleases() {
  QPointer<ToolchainEntries> self(this);
  // One counter is enough, since there is one release list for all projects.
  const uint64_t stamp = ++releasesStamp_;
  std::vector<FlutterRelease> releases;
  std::exception_ptr failure;
  try {
    QCoro::Task<Json> request =
        asToolchainErrors(api_.getList("/toolchain/flutter-releases", refreshQuery("releases")));
    const Json answer = co_await std::move(request);
    for (const Json& element : answer) releases.push_back(FlutterRelease::fromJson(element));
  } catch (...) {
    // Held back so that releasesSettled also runs after a failure: plans made with the earlier
    // list are out of date either way.
    failure = std::current_exception();
  }
  if (self) releasesSettled(stamp);
  if (failure) std::rethrow_exception(failure);
  co_return releases;
}

QCoro::Task<std::optional<FlutterUpdatePlan>> ToolchainEntries::loadPlan(std::string projectId) {
  QPointer<ToolchainEntries> self(this);
  // Marks the plan as waiting; the basis stays empty through both waits, so neither the toolchain
  // nor the releases drop it meanwhile.
  planBasis_.insert_or_assign(projectId, std::nullopt);
  QCoro::Task<ToolchainRef> toolchainWait = settledValue(&toolchain_.of(projectId));
  ToolchainRef toolchain;
  std::exception_ptr failure;
  try {
    toolchain = co_await std::move(toolchainWait);
    // The release list is only waited for when there is a toolchain to plan for.
    if (toolchain) {
      // Only the list's completion counts: a failed list leaves the answer
      // to the backend, which keeps that failure too.
      QCoro::Task<std::vector<FlutterRelease>> releasesWait = settledValue(&releases_.of({}));
      try {
        co_await std::move(releasesWait);
      } catch (const ToolchainApiError&) {
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return std::nullopt;
  // Notes both stamps, toolchain first, before a failure is rethrown, so that a failed plan is
  // also dropped when either source settles anew.
  planBasis_.insert_or_assign(projectId, std::pair{toolchainStamps_[projectId], releasesStamp_});
  if (failure) std::rethrow_exception(failure);
  if (!toolchain) co_return std::nullopt;
  QCoro::Task<Json> request =
      asToolchainErrors(api_.getMap(projectRoute(projectId, "/flutter-update-plan")));
  const Json answer = co_await std::move(request);
  const Json& plan = jsonAt(answer, "plan");
  if (!plan.is_object()) co_return std::nullopt;
  co_return FlutterUpdatePlan::fromJson(plan);
}

QCoro::Task<AndroidSdkStatus> ToolchainEntries::loadAndroidSdk(std::string projectId) {
  // Noted ahead of the early return, so a project that gets a path later is noticed by
  // followConfig.
  androidSdkPathSeen_.insert_or_assign(projectId, seenPath(projectId));
  if (!projectPath(projectId)) co_return AndroidSdkStatus{};
  QCoro::Task<Json> request =
      asToolchainErrors(api_.getMap(projectRoute(projectId, "/android-sdk")));
  const Json answer = co_await std::move(request);
  co_return AndroidSdkStatus::fromJson(answer);
}

QCoro::Task<std::string> ToolchainEntries::loadFlutterExecutable(std::string projectId) {
  executablePathSeen_.insert_or_assign(projectId, seenPath(projectId));
  // The bare command name stands in when the project has no path, and below when the answer names
  // no executable. An API failure stays an ApiException here, as the request is not wrapped.
  if (!projectPath(projectId)) co_return "flutter";
  QCoro::Task<Json> request = api_.getMap(projectRoute(projectId, "/flutter-executable"));
  const Json answer = co_await std::move(request);
  co_return jsonStringOr(jsonAt(answer, "executable"), "flutter");
}

QCoro::Task<ProjectSpace> ToolchainEntries::loadProjectSpace(std::string path) {
  // The prefix keeps paths apart from the other fetched keys. A second fetch of a path sends both
  // "path" and "refresh".
  QCoro::Task<Json> request = asToolchainErrors(api_.getMap(
      "/cleanup/project-space", refreshQuery("space/" + path, StringMap{{"path", path}})));
  const Json answer = co_await std::move(request);
  co_return ProjectSpace::fromJson(answer);
}

QCoro::Task<std::vector<SystemCleanItem>> ToolchainEntries::loadSystemScan() {
  QCoro::Task<Json> request =
      asToolchainErrors(api_.getList("/cleanup/system", refreshQuery("system-cleanup")));
  const Json answer = co_await std::move(request);
  std::vector<SystemCleanItem> items;
  for (const Json& element : answer) items.push_back(SystemCleanItem::fromJson(element));
  co_return items;
}

// --- what drops what ----------------------------------------------------------

void ToolchainEntries::toolchainSettled(const std::string& projectId, uint64_t stamp) {
  // An older load that ends after a newer one started changes nothing.
  if (toolchainStamps_[projectId] != stamp) return;
  // Stale means past its wait and made from another answer. With a noted stamp of 2, the settling
  // of load 3 drops the entry; an empty basis or a noted 3 leaves it.
  auto stale = [stamp](const std::map<std::string, Basis>& bases, const std::string& id) {
    auto found = bases.find(id);
    // A dependent that waits reads this answer anyway.
    return found != bases.end() && found->second && found->second->first != stamp;
  };
  if (environment_.contains(projectId) && stale(environmentBasis_, projectId)) {
    environment_.drop(projectId);
  }
  if (plan_.contains(projectId) && stale(planBasis_, projectId)) plan_.drop(projectId);
}

void ToolchainEntries::releasesSettled(uint64_t stamp) {
  if (releasesStamp_ != stamp) return;
  // Covers the plans of all projects, as they share the list. A plan noted as (3, 1) goes when
  // release load 2 settles, though its toolchain stamp 3 is still the newest.
  plan_.dropWhere([this, stamp](const std::string& projectId) {
    auto found = planBasis_.find(projectId);
    return found != planBasis_.end() && found->second && found->second->second != stamp;
  });
}

// For a changed path there is no new stamp to compare with yet, so each dependent that is past its
// wait is dropped. One that still waits has an empty basis and stays.
void ToolchainEntries::dropDependents(const std::string& projectId) {
  auto settledBasis = [](const std::map<std::string, Basis>& bases, const std::string& id) {
    auto found = bases.find(id);
    return found != bases.end() && found->second.has_value();
  };
  if (environment_.contains(projectId) && settledBasis(environmentBasis_, projectId)) {
    environment_.drop(projectId);
  }
  if (plan_.contains(projectId) && settledBasis(planBasis_, projectId)) plan_.drop(projectId);
}

void ToolchainEntries::followConfig() {
  auto changed = [this](const std::map<std::string, std::optional<std::string>>& seen) {
    // The ids are collected before anything is dropped, so a load that a drop sets off can write
    // to the map without disturbing this loop.
    std::vector<std::string> ids;
    for (const auto& [projectId, path] : seen) {
      // A path seen as "/a" that is now "/b", or a project that was removed, counts as changed; a
      // project unknown both times does not. The ahead mark differs from the configured path, so
      // values loaded under it go at the next change.
      if (projectPath(projectId) != path) ids.push_back(projectId);
    }
    return ids;
  };
  for (const std::string& projectId : changed(toolchainPathSeen_)) {
    toolchain_.drop(projectId);
    // A dependent that nobody watches would otherwise keep the old value
    // until the toolchain, which it waits for, is looked up.
    dropDependents(projectId);
  }
  // These two families have no dependents here, so dropping the entry itself is enough.
  for (const std::string& projectId : changed(androidSdkPathSeen_)) androidSdk_.drop(projectId);
  for (const std::string& projectId : changed(executablePathSeen_)) {
    flutterExecutable_.drop(projectId);
  }
}

void ToolchainEntries::followSettings() {
  // Empty until a report was first loaded, when there is nothing to drop. The ahead mark holds no
  // "|" while reportInputs always does, so a report loaded under the mark is dropped at the next
  // settings change.
  if (!reportSeen_ || *reportSeen_ == reportInputs()) return;
  report_.drop({});
}

void ToolchainEntries::onKey(const std::string& key) {
  // The key "*" stands for everything and drops both families.
  const bool every = key == "*";
  if (every || key == kProjectSpaceKey) projectSpace_.dropWhere(all);
  // The scan has one entry, under the empty key, and is dropped only if it was asked for.
  if ((every || key == kSystemCleanupKey) && systemScan_.contains({})) systemScan_.drop({});
}

std::optional<std::string> ToolchainEntries::seenPath(const std::string& projectId) const {
  // A change still on its way means the backend may answer for the old path, so the real path must
  // not be noted as seen.
  if (config_.aheadOfBackend()) return std::string(kAheadMark);
  return projectPath(projectId);
}

std::optional<std::string> ToolchainEntries::projectPath(const std::string& projectId) const {
  for (const Project& project : config_.state().config.projects) {
    if (project.id == projectId) return project.path;
  }
  // No value means an unknown project, which is not the same as a project whose path is empty.
  return std::nullopt;
}

std::string ToolchainEntries::reportInputs() const {
  const AppSettings& settings = settings_.state();
  std::string folders;
  // Folders {"/a", "/b"} give "/a:/b" after the shell mode and "|". The order is kept, so merely
  // reordering the folders counts as a change and reloads the report.
  for (const std::string& folder : settings.extraPath) {
    if (!folders.empty()) folders += ':';
    folders += folder;
  }
  return toString(settings.shellMode) + "|" + folders;
}

}  // namespace anvilo::client
