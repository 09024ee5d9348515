/*
 * Wires together the services, repositories and notifiers of the backend and keeps the results
 * that are costly to compute. Changes of settings, configuration and runs arrive through
 * listeners, which replace services or drop the kept results that depend on them. Most computed
 * values follow one path: a getter passes a computation to its kept result, the computation copies
 * what it needs on the event loop, and blocking work goes to blockingExecutor_. Such work must not
 * touch members, since it runs on another thread. Store lookups have their own slots, so that
 * several callers share one request and failures are not kept.
 */
#include "state/backend_state.h"

#include <boost/asio/thread_pool.hpp>
#include <boost/system/system_error.hpp>
#include <utility>

#include "core/completion.h"
#include "core/on_pool.h"
#include "core/shell.h"
#include "core/spawn.h"
#include "core/strings.h"
#include "core/text_paths.h"
#include "services/build_queue.h"
#include "services/build_starter.h"
#include "services/maintenance/maintenance_service.h"
#include "services/self_update.h"
#include "services/store/store_upload_feature.h"
#include "services/toolchain/android_sdk_migration.h"
#include "state/autofix_providers.h"
#include "state/mcp_inbox_processor.h"

namespace anvilo {

namespace asio = boost::asio;

// One project's store lookup: running (done pending) or finished.
struct BackendState::LookupSlot {
  explicit LookupSlot(asio::any_io_executor executor) : done(std::move(executor)) {}

  // Completed after value is set on success; on failure it carries the exception and value stays
  // empty.
  Completion done;
  std::optional<std::map<StoreTarget, StoreLookup>> value;
};

namespace {

// Keeps the object that was passed in and makes a default one only for a null pointer.
template <typename T>
std::shared_ptr<T> orDefault(std::shared_ptr<T> given) {
  return given ? std::move(given) : std::make_shared<T>();
}

}  // namespace

// The initialisers read paths_, options_ and executor_ because the parameters of the same meaning
// have been moved from. Those members must be declared ahead of the ones that use them, as
// declaration order decides the order of initialisation.
BackendState::BackendState(asio::any_io_executor executor, AppPaths paths,
                           BackendStateOptions options)
    : executor_(std::move(executor)),
      paths_(std::move(paths)),
      options_(std::move(options)),
      settingsRepository_(paths_.settingsFile()),
      configRepository_(paths_.configFile()),
      runsRepository_(paths_.runsFile()),
      uploadHistoryRepository_(paths_.uploadsFile()),
      detector_(pubspec_),
      doctor_(detector_, commands_),
      analysisService_(commands_, detector_, options_.analysisTimeLimit),
      macosActions_(options_.openProgram, options_.transporterApp),
      storeSecretStore_(SecurityCliKeychain(options_.securityProgram)),
      credentialExpiry_(options_.securityProgram.string(), {}, options_.keytoolProgram),
      git_(ShellMode::loginShell, options_.gitTimeouts, options_.gitExecutable),
      logStore_(options_.logStore ? options_.logStore : std::make_shared<LogStore>(executor_)),
      notifications_(orDefault(options_.notifications)),
      toolchainService_(options_.toolchainServiceLimits),
      toolchainReport_(executor_),
      projectToolchains_(executor_),
      toolchainEnvironments_(executor_),
      projectSpaces_(executor_),
      diagnoses_(executor_),
      flutterReleaseList_(executor_),
      flutterUpdatePlans_(executor_),
      androidSdkStatuses_(executor_) {
  // With an executor from outside pool_ stays null, and the destructor has no threads to join.
  if (options_.blockingExecutor) {
    blockingExecutor_ = *options_.blockingExecutor;
  } else {
    // Four: the system clean-up walks up to four trees at once.
    pool_ = std::make_unique<asio::thread_pool>(4);
    blockingExecutor_ = pool_->get_executor();
  }
  // Set here and not in the initialiser list because blockingExecutor_ has its value only now. The
  // same holds for the services that follow.
  toolchainCompat_ = ToolchainCompat(options_.toolchainProbeLimits, blockingExecutor_);
  maintenance_ = options_.maintenance;
  if (!maintenance_)
    maintenance_ = std::make_shared<MaintenanceService>(detector_, blockingExecutor_);
  flutterReleases_.emplace(
      options_.origins.flutterReleaseStorage + kFlutterReleasesPath, blockingExecutor_,
      options_.flutterReleasesTransport ? options_.flutterReleasesTransport
                                        : ReleasesTransport(ioReleasesTransport));
  // Uploads passed in through the options are used as they are; the feature below is built only
  // without them.
  uploads_ = options_.uploads;
  if (!uploads_) {
    uploads_ = std::make_shared<StoreUploadFeature>(StoreUploadFeature::Options{
        .secrets = storeSecretStore_,
        .origins = options_.origins,
        .securityProgram = options_.securityProgram.string(),
        .blockingExecutor = blockingExecutor_,
        .paths = paths_,
        .killAfter = options_.killAfter,
    });
  }

  // The order matters: the upload history takes a reference to the runs notifier and the analysis
  // one to the settings notifier, so both must exist first.
  settings_ = std::make_unique<SettingsNotifier>(settingsRepository_);
  config_ = std::make_unique<ConfigNotifier>(configRepository_);
  runs_ = std::make_unique<RunsNotifier>(executor_, runsRepository_, options_.runsSaveDelay,
                                         blockingExecutor_);
  // The callbacks fetch settings, project and Git service at each call. A stored copy would go
  // stale, since onSettingsChanged replaces git_.
  uploadHistory_ = std::make_unique<UploadHistoryNotifier>(
      uploadHistoryRepository_, *runs_, [this] { return currentSettings(); },
      [this](std::string_view id) { return projectById(id); }, [this] { return git_; },
      blockingExecutor_);
  analysis_ = std::make_unique<AnalysisNotifier>(executor_, analysisService_, *settings_);

  // Made before the queue, whose two callbacks dereference it.
  buildStarter_ = std::make_unique<BuildStarter>(*this);
  buildQueue_ = std::make_unique<BuildQueue>(
      executor_, *logStore_, [this](const BuildRun& run) { buildStarter_->onRunUpdate(run); },
      [this](const BuildRun& run) { buildStarter_->onRunFinished(run); }, currentSettings());

  settings_->addListener([this] { onSettingsChanged(); });
  // A project's folder may have changed with the configuration, and the kept toolchains were read
  // from the old one.
  config_->addListener([this] { dropProjectToolchains(); });
  // A diagnosis reads the run and the project's presets.
  runs_->addListener([this] { diagnoses_.dropAll(); });
  config_->addListener([this] { diagnoses_.dropAll(); });
  // Called once by hand, as the listener only hears of later changes: it builds the Codemagic
  // service and brings git_ from its initial login shell mode to the one in the settings.
  onSettingsChanged();
  // Comes last because its constructor reads other parts of this object, among them the blocking
  // executor and the secret store.
  autofix_ = std::make_unique<AutofixProviders>(*this);
}

BackendState::~BackendState() {
  // The inbox first: no cycle may start on what goes next.
  mcpInboxProcessor_.reset();
  *alive_ = false;
  // Running jobs are told to stop before the services they use go away.
  if (buildQueue_) buildQueue_->dispose();
  // Joining waits for the history writes still pending on the pool, too: they
  // own what they write, and no save is started after this point.
  if (pool_) pool_->join();
}

// Created at the first call, so a state that is not asked for it has no inbox processor. The
// reference is valid until the destructor resets it.
McpInboxProcessor& BackendState::mcpInboxProcessor() {
  if (!mcpInboxProcessor_) {
    mcpInboxProcessor_ = std::make_unique<McpInboxProcessor>(*this, options_.inboxInterval);
  }
  return *mcpInboxProcessor_;
}

// Separate from the constructor, which has attached the listeners by now, so whatever the
// notifiers announce while loading reaches the kept results.
void BackendState::load() {
  settings_->load();
  config_->load();
  runs_->load();
  uploadHistory_->load();
}

// git_ is replaced before makeCodemagicService, which passes it on; in the other order the
// Codemagic service would get the old shell mode. The toolchain report is dropped because it was
// computed with the former extra path and shell mode.
void BackendState::onSettingsChanged() {
  const AppSettings& settings = currentSettings();
  git_ = GitService(settings.shellMode, options_.gitTimeouts, options_.gitExecutable);
  makeCodemagicService();
  if (buildQueue_) buildQueue_->setSettings(settings);
  dropToolchainReport();
}

void BackendState::makeCodemagicService() {
  // emplace destroys the previous service, so a coroutine must not hold a reference into it across
  // a wait.
  codemagic_.emplace(CodemagicTokenStore(SecurityCliKeychain(options_.securityProgram)),
                     CodemagicYamlService(), git_, blockingExecutor_,
                     CodemagicServiceOptions{.baseUrl = options_.origins.codemagicApi,
                                             .domain = options_.origins.codemagicDomain});
}

// Returns a copy, which stays valid across a wait even if the configuration changes meanwhile. The
// first project with the id wins.
std::optional<Project> BackendState::projectById(std::string_view id) const {
  for (const Project& project : currentConfig().projects) {
    if (project.id == id) return project;
  }
  return std::nullopt;
}

void BackendState::checkSelfUpdate() const {
  if (options_.selfUpdateCheck) options_.selfUpdateCheck();
}

std::filesystem::path BackendState::executablePath() const {
  // An empty path in the options stands for the program that is running.
  return options_.executable.empty() ? SelfUpdate::runningExecutable() : options_.executable;
}

asio::awaitable<TokenSource> BackendState::codemagicTokenSource() const {
  if (options_.codemagicTokenSource) co_return options_.codemagicTokenSource();
  // A copy: the service may be made anew while the keychain answers.
  const CodemagicTokenStore tokens = codemagic_->tokenStore();
  const CodemagicToken token = co_await tokens.read();
  co_return token.source;
}

BuildServices BackendState::buildServices() const {
  return BuildServices{
      .paths = paths_,
      .git = git_,
      .artifacts = ArtifactScanner(blockingExecutor_),
      .scripts = scripts_,
      .detector = detector_,
      .pubspec = pubspec_,
      .timeoutMinute = options_.buildTimeoutMinute,
      .killAfter = options_.killAfter,
  };
}

// Callers for the same project share one slot. The first creates it and starts the request, later
// ones wait on it or, once it has finished, get the kept value. The slot stays until
// dropStoreLookup removes it or the lookup fails.
asio::awaitable<std::map<StoreTarget, StoreLookup>> BackendState::storeLookup(
    std::string projectId) {
  std::shared_ptr<LookupSlot> slot;
  if (auto found = storeLookups_.find(projectId); found != storeLookups_.end()) {
    slot = found->second;
  } else {
    std::optional<Project> project = projectById(projectId);
    // Returns before a slot is made, so an id that is configured later gets a real lookup then.
    if (!project) co_return std::map<StoreTarget, StoreLookup>{};
    slot = std::make_shared<LookupSlot>(executor_);
    // Entered before the run is spawned, so that a second caller joins it and a quick failure
    // finds its own entry to remove.
    storeLookups_.emplace(projectId, slot);
    // A run of its own, so that a caller who stops waiting (a timed-out build
    // start) does not stop it for the others.
    spawnLogged(executor_, runStoreLookup(slot, std::move(*project)), "Store-Abfrage " + projectId);
  }
  // The local pointer keeps the slot alive even if dropStoreLookup removes it from the map during
  // the wait.
  co_await slot->done.wait();
  // A waiter cancelled before the end (a time limit) wakes up early.
  if (!slot->value) throw boost::system::system_error(asio::error::operation_aborted);
  co_return *slot->value;
}

asio::awaitable<void> BackendState::runStoreLookup(std::shared_ptr<LookupSlot> slot,
                                                   Project project) {
  // The run may outlast this object. It owns its slot and the upload hooks, and needs the flag
  // only for storeLookups_.
  std::weak_ptr<bool> alive = alive_;
  std::shared_ptr<StoreUploadHooks> uploads = uploads_;
  try {
    std::map<StoreTarget, StoreLookup> value = co_await uploads->latestStoreBuilds(project);
    // The value must be in place before complete, because a waiter that wakes up without one
    // throws operation_aborted.
    slot->value = std::move(value);
    slot->done.complete();
  } catch (...) {
    // A failure is not kept: the next read asks again.
    if (!alive.expired()) {
      auto kept = storeLookups_.find(project.id);
      // Erases the entry only if it is still this run's. When lookup A is dropped and B started
      // for the same project, a late failure of A must leave B in the map.
      if (kept != storeLookups_.end() && kept->second == slot) storeLookups_.erase(kept);
    }
    slot->done.complete(std::current_exception());
  }
}

// A lookup still running goes on for those who wait on it, but its result is no longer kept; the
// next storeLookup starts another.
void BackendState::dropStoreLookup(std::string_view projectId) {
  if (auto found = storeLookups_.find(projectId); found != storeLookups_.end()) {
    storeLookups_.erase(found);
  }
}

// Does not start or wait for a lookup; one that is still running gives null, like none at all. The
// pointer leads into the slot, so it must not be used after the entry is dropped, nor held across
// a wait.
const std::map<StoreTarget, StoreLookup>* BackendState::finishedStoreLookup(
    std::string_view projectId) const {
  auto found = storeLookups_.find(projectId);
  if (found == storeLookups_.end() || !found->second->value) return nullptr;
  return &*found->second->value;
}

std::map<StoreTarget, LastUpload> BackendState::lastUploads(std::string_view projectId) const {
  std::map<StoreTarget, StoreBuildInfo> storeInfo;
  if (const auto* lookup = finishedStoreLookup(projectId)) {
    for (const auto& [store, entry] : *lookup) {
      // Stores whose lookup brought no build information are left out of the map.
      if (entry.info) storeInfo.emplace(store, *entry.info);
    }
  }
  std::map<StoreTarget, LastUpload> uploads;
  for (LastUpload& upload : lastUploadsOf(uploadHistory_->value(), projectId, storeInfo)) {
    // Read first, because upload is moved from in the next statement.
    StoreTarget store = upload.store;
    // emplace keeps what is there: if a store came up twice, the first upload would stay.
    uploads.emplace(store, std::move(upload));
  }
  return uploads;
}

asio::awaitable<std::set<StoreSecret>> BackendState::storedSecrets(std::string projectId) {
  // A reference of its own, so the hooks outlive the wait even if this object goes.
  std::shared_ptr<StoreUploadHooks> uploads = uploads_;
  co_return co_await uploads->storedSecrets(std::move(projectId));
}

// Both callbacks capture this, so the checker must not be used after the state is gone.
SecretRequirementsChecker BackendState::secretRequirementsChecker() {
  return SecretRequirementsChecker(
      [this](std::string projectId) { return storedSecrets(std::move(projectId)); },
      [this] { return codemagicTokenSource(); }, options_.securityProgram.string());
}

// Reads the log on the calling thread and keeps nothing; keptDiagnosis does the same work on the
// pool. A run that is unknown or has not failed gives an empty list.
std::vector<Diagnosis> BackendState::diagnosis(std::string_view runId) const {
  SharedRun run = runs_->runById(runId);
  if (!run || run->status != RunStatus::failed) return {};
  std::optional<Project> project = projectById(run->projectId);
  // The project may have left the configuration since the run; the doctor then gets a null
  // pointer.
  return doctor_.diagnose(doctor_.collectLog(*run), project ? &*project : nullptr);
}

asio::awaitable<ProjectSpace> BackendState::projectSpace(std::string path) {
  // Two closures: the outer one starts the job, the inner one does the measuring on the pool. Both
  // hold copies, so path can be moved as the key below.
  auto compute = [pool = blockingExecutor_, path] {
    auto measure = [folder = std::filesystem::path(path)] {
      return MaintenanceService::measureNow(folder);
    };
    return onPool(pool, std::move(measure));
  };
  co_return co_await projectSpaces_.get(std::move(path), std::move(compute));
}

void BackendState::dropProjectSpace(const std::string& folder) {
  projectSpaces_.drop(folder);
  maintenance_->projectSpaceChanged(folder);
}

// Run and project are looked up here on the event loop, and the pool thread works on copies. A
// null run is let through and gives an empty list inside the computation.
asio::awaitable<std::vector<Diagnosis>> BackendState::keptDiagnosis(std::string runId) {
  SharedRun run = runs_->runById(runId);
  std::optional<Project> project;
  if (run) project = projectById(run->projectId);
  auto compute = [pool = blockingExecutor_, doctor = doctor_, run = std::move(run),
                  project = std::move(project)] {
    auto diagnose = [doctor, run, project]() -> std::vector<Diagnosis> {
      if (!run || run->status != RunStatus::failed) return {};
      return doctor.diagnose(doctor.collectLog(*run), project ? &*project : nullptr);
    };
    return onPool(pool, std::move(diagnose));
  };
  co_return co_await diagnoses_.get(std::move(runId), std::move(compute));
}

// Collects the files and folders of runs that are queued or running, for callers that must leave
// those alone.
ActiveRunFiles BackendState::activeRunFiles() const {
  ActiveRunFiles active;
  for (const SharedRun& run : runs_->value()) {
    if (run->status != RunStatus::queued && run->status != RunStatus::running) continue;
    // The path derived from the id is listed even while the run has no logPath yet; a recorded
    // path is added to it, since the two may differ.
    active.logFiles.insert(paths_.logFileFor(run->id).string());
    if (run->logPath) active.logFiles.insert(*run->logPath);
    if (run->artifactDir) active.artifactFolders.insert(*run->artifactDir);
  }
  return active;
}

asio::awaitable<ToolchainReport> BackendState::toolchainReport() {
  // A std::function named before the co_await (g++ 12, see the README).
  KeptResult<ToolchainReport>::Compute compute = [this]() -> asio::awaitable<ToolchainReport> {
    // Copies: the settings may change while the tools run.
    const ToolchainService service = toolchainService_;
    const AppSettings settings = currentSettings();
    std::vector<std::string> extraPath = settings.extraPath;
    StringMap base = inheritableEnvironment();
    co_return co_await service.check(std::move(extraPath), settings.shellMode, std::move(base));
  };
  co_return co_await toolchainReport_.get(std::move(compute));
}

void BackendState::dropToolchainReport() { toolchainReport_.drop(); }

// The project is looked up inside the computation, which reads its files on the pool. An id
// without a project gives an empty optional.
asio::awaitable<std::optional<ProjectToolchain>> BackendState::projectToolchain(
    std::string projectId) {
  decltype(projectToolchains_)::Compute compute =
      [this, projectId]() -> asio::awaitable<std::optional<ProjectToolchain>> {
    std::optional<Project> project = projectById(projectId);
    if (!project) co_return std::nullopt;
    // The folder is expanded before the job is made, so the closure holds a finished path and no
    // reference to the project.
    auto work = [compat = toolchainCompat_, folder = expandTilde(project->path)] {
      return std::optional<ProjectToolchain>(compat.inspect(folder));
    };
    co_return co_await onPool(blockingExecutor_, std::move(work));
  };
  co_return co_await projectToolchains_.get(projectId, std::move(compute));
}

// The environment and the update plan are computed from the toolchain, so they have to go with it;
// otherwise they would describe versions the project no longer pins.
void BackendState::dropProjectToolchain(const std::string& projectId) {
  projectToolchains_.drop(projectId);
  toolchainEnvironments_.drop(projectId);
  dropFlutterUpdatePlan(projectId);
}

void BackendState::dropProjectToolchains() {
  std::vector<std::string> ids;
  // The predicate accepts each id and notes it on the way. The dependent results are dropped in a
  // second pass, after the walk through the kept toolchains has ended.
  projectToolchains_.dropIf([&ids](const std::string& id) {
    ids.push_back(id);
    return true;
  });
  for (const std::string& id : ids) dropProjectToolchain(id);
  // Environments kept while their toolchain was dropped and not read again.
  toolchainEnvironments_.dropAll();
}

// Builds on the kept toolchain of the project, then finds the Flutter command and probes with
// both. A missing project or toolchain ends the computation early with an empty optional.
asio::awaitable<std::optional<ToolchainEnvironment>> BackendState::toolchainEnvironment(
    std::string projectId) {
  decltype(toolchainEnvironments_)::Compute compute =
      [this, projectId]() -> asio::awaitable<std::optional<ToolchainEnvironment>> {
    std::optional<Project> project = projectById(projectId);
    if (!project) co_return std::nullopt;
    std::optional<ProjectToolchain> toolchain = co_await projectToolchain(projectId);
    if (!toolchain) co_return std::nullopt;
    std::string flutter = co_await flutterCommandFor(*project);
    // Copied after the two waits above, so the probe works with the settings of this moment, and
    // they stay unchanged while it runs.
    const AppSettings settings = currentSettings();
    StringMap environment =
        mergeEnv(settings.extraPath, inheritableEnvironment(), project->defaultEnv);
    // A local copy, so the probe does not depend on the member while it is suspended.
    const ToolchainCompat compat = toolchainCompat_;
    ToolchainEnvironment found = co_await compat.probe(std::move(environment), std::move(flutter),
                                                       settings.shellMode, std::move(*toolchain));
    co_return std::optional<ToolchainEnvironment>(std::move(found));
  };
  co_return co_await toolchainEnvironments_.get(projectId, std::move(compute));
}

void BackendState::dropToolchainEnvironment(const std::string& projectId) {
  toolchainEnvironments_.drop(projectId);
}

// Takes the project by value because the coroutine may outlive the caller's object. The fvm check
// runs on the pool, not on the event loop.
asio::awaitable<std::string> BackendState::flutterCommandFor(Project project) const {
  auto work = [detector = detector_, project = std::move(project)] {
    return std::string(detector.usesFvm(project) ? "fvm flutter" : "flutter");
  };
  co_return co_await onPool(blockingExecutor_, std::move(work));
}

asio::awaitable<std::vector<FlutterRelease>> BackendState::flutterReleaseList() {
  // A copy of the service in the computation: nothing of the state is
  // touched while the list downloads.
  KeptResult<std::vector<FlutterRelease>>::Compute compute = [releases = *flutterReleases_] {
    return releases.fetch();
  };
  co_return co_await flutterReleaseList_.get(std::move(compute));
}

void BackendState::dropFlutterReleaseList() {
  flutterReleaseList_.drop();
  // Each plan was worked out from the old list, so none may survive it.
  flutterUpdatePlans_.dropAll();
}

// Combines two kept results, the project's toolchain and the list of releases. Without a toolchain
// the list is not asked for.
asio::awaitable<std::optional<FlutterUpdatePlan>> BackendState::flutterUpdatePlan(
    std::string projectId) {
  decltype(flutterUpdatePlans_)::Compute compute =
      [this, projectId]() -> asio::awaitable<std::optional<FlutterUpdatePlan>> {
    const std::weak_ptr<bool> alive = alive_;
    // Copied at the start, so that nothing after the last wait reads a member.
    const FlutterUpdatePlanner planner = flutterUpdatePlanner_;
    std::optional<ProjectToolchain> toolchain = co_await projectToolchain(projectId);
    if (!toolchain) co_return std::nullopt;
    // The next line calls a member function, which needs the object; it may have been destroyed
    // while the toolchain was read.
    if (alive.expired()) throw boost::system::system_error(asio::error::operation_aborted);
    std::vector<FlutterRelease> releases = co_await flutterReleaseList();
    co_return planner.plan(*toolchain, releases);
  };
  co_return co_await flutterUpdatePlans_.get(projectId, std::move(compute));
}

void BackendState::dropFlutterUpdatePlan(const std::string& projectId) {
  flutterUpdatePlans_.drop(projectId);
}

asio::awaitable<AndroidSdkStatus> BackendState::androidSdkStatus(std::string projectId) {
  decltype(androidSdkStatuses_)::Compute compute =
      [this, projectId]() -> asio::awaitable<AndroidSdkStatus> {
    std::optional<Project> project = projectById(projectId);
    // An unknown project gives a default status, not an error.
    if (!project) co_return AndroidSdkStatus{};
    auto work = [project = std::move(*project)] { return AndroidSdkMigration::inspect(project); };
    co_return co_await onPool(blockingExecutor_, std::move(work));
  };
  co_return co_await androidSdkStatuses_.get(projectId, std::move(compute));
}

void BackendState::dropAndroidSdkStatus(const std::string& projectId) {
  androidSdkStatuses_.drop(projectId);
}

}  // namespace anvilo

namespace anvilo {

namespace {

// A free coroutine with parameters by value: they live in its own frame, so the scan is
// independent of the closure that started it. The versions in use are read first, on the pool,
// because the scan takes them as input.
asio::awaitable<std::vector<SystemCleanItem>> runSystemScan(SystemCleanupService service,
                                                            std::vector<std::string> folders,
                                                            asio::any_io_executor pool) {
  auto read = [folders = std::move(folders)] {
    return SystemCleanupService::usedVersionsIn(folders);
  };
  UsedVersions used = co_await onPool(pool, std::move(read));
  co_return co_await service.scan(std::move(used));
}

}  // namespace

// Made anew at each call, so it carries the shell mode that is set now.
SystemCleanupService BackendState::systemCleanupService() const {
  return SystemCleanupService(currentSettings().shellMode, blockingExecutor_,
                              options_.xcrunProgram);
}

asio::awaitable<std::vector<SystemCleanItem>> BackendState::systemScan() {
  // Everything the scan needs is taken now, so it depends on nothing of the
  // container while it runs.
  SystemCleanupService service = systemCleanupService();
  std::vector<std::string> folders;
  for (const Project& project : currentConfig().projects) {
    // Blank paths are skipped, and a tilde is expanded with the home folder of this same service,
    // so both work from one home.
    if (!isBlank(project.path))
      folders.push_back(expandTilde(project.path, service.options().home));
  }
  // An ordinary closure, not a coroutine: it passes copies on to runSystemScan and may be
  // destroyed while the scan goes on.
  auto compute = [service, folders, pool = blockingExecutor_] {
    return runSystemScan(service, folders, pool);
  };
  co_return co_await systemScan_.get(std::move(compute));
}

}  // namespace anvilo
