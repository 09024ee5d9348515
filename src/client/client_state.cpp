/*
 * Builds a window's client-side state over one shared ApiClient and wires its parts together. The
 * keyed families get lambdas that turn a key into a request, and the constructor's body connects
 * reloads, queue changes and secret invalidations to the parts that must react. A change of a
 * project's stored secrets travels on through followSecretsFor(), which invalidates that project's
 * upload checks. It recognises them by decoding their keys with uploadCheckPair(), the inverse of
 * uploadCheckKey().
 */
#include "client/client_state.h"

#include <stdexcept>
#include <utility>

#include "core/home_io.h"

namespace anvilo::client {
namespace {

// Checks the pointer for the first member that needs the client, so the initialisers after it can
// dereference api_ without a check of their own.
ApiClient& required(const std::shared_ptr<ApiClient>& api) {
  if (!api) throw std::logic_error("ClientState braucht einen ApiClient");
  return *api;
}

// The key is a copy owned by the coroutine, while uploads is only referenced and must outlive the
// request. A key that cannot be decoded throws inside the coroutine, so the error reaches whoever
// awaits the task.
QCoro::Task<UploadCheck> checkOf(const UploadApi& uploads, std::string key) {
  auto [artifact, project] = uploadCheckPair(key);
  QCoro::Task<UploadCheck> request = uploads.check(std::move(artifact), std::move(project));
  UploadCheck check = co_await std::move(request);
  co_return check;
}

constexpr std::string_view kSecretsKey = "secrets/";

}  // namespace

// The key carries both records in full, since the family's loader gets nothing but the key and has
// to rebuild the pair from it.
std::string uploadCheckKey(const Artifact& artifact, const Project& project) {
  return artifact.toJson().dump() + "|" + project.toJson().dump();
}

std::pair<Artifact, Project> uploadCheckPair(const std::string& key) {
  // A "|" may stand inside the artifact's texts too; the artifact ends at the
  // first one before which a whole JSON object stands.
  for (size_t bar = key.find('|'); bar != std::string::npos; bar = key.find('|', bar + 1)) {
    // Parsing without exceptions yields a discarded value for incomplete text. For an artifact
    // such as {"p":"a|b"} the first bar leaves {"p":"a, which does not parse, so the search goes
    // on to the next bar.
    Json artifact =
        Json::parse(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(bar), nullptr, false);
    if (artifact.is_discarded() || !artifact.is_object()) continue;
    Json project =
        Json::parse(key.begin() + static_cast<std::ptrdiff_t>(bar) + 1, key.end(), nullptr, false);
    // Once a whole object stands on the left, the separator is settled; a bad right side therefore
    // ends the search instead of trying a later bar.
    if (project.is_discarded() || !project.is_object()) break;
    return {Artifact::fromJson(artifact), Project::fromJson(project)};
  }
  throw std::invalid_argument("Kein Schlüssel einer Upload-Prüfung");
}

ClientState::ClientState(std::shared_ptr<ApiClient> api, QObject* parent)
    : QObject(parent),
      api_(std::move(api)),
      settings_(required(api_), this),
      config_(*api_, this),
      runs_(*api_, this),
      uploadHistory_(*api_, this),
      analysis_(*api_, this),
      selection_(config_, this),
      pendingRuns_(runs_, this),
      projectFiles_(*api_),
      pathExists_([api = api_.get()](const std::string& path) { return pathExistsAt(*api, path); },
                  AsyncFamily<bool>::Lifetime::whileWatched),
      storeLookups_(
          [this](const std::string& projectId) {
            // insert() reports whether the id was new: the first load of a project gives again =
            // false, and each later one gives true.
            const bool again = !lookedUp_.insert(projectId).second;
            return fetchStoreLookups(*api_, projectId, again);
          },
          AsyncFamily<StoreLookups>::Lifetime::kept),
      lastUploads_(uploadHistory_, storeLookups_),
      uploadApi_(*api_),
      storeSecretsApi_(*api_),
      fastlaneSetupApi_(*api_),
      macDistributionApi_(*api_),
      secretRequirementsApi_(*api_),
      storedSecrets_([secrets = &storeSecretsApi_](
                         const std::string& projectId) { return secrets->stored(projectId); },
                     AsyncFamily<std::set<StoreSecret>>::Lifetime::kept),
      keyFileExists_(
          [uploads = &uploadApi_](const std::string& path) { return uploads->keyFileExists(path); },
          AsyncFamily<bool>::Lifetime::whileWatched),
      ascKeyFile_([uploads = &uploadApi_](
                      const std::string& keyId) { return uploads->findAscKeyFile(keyId); },
                  AsyncFamily<std::optional<std::string>>::Lifetime::whileWatched),
      projectHasSparkle_([mac = &macDistributionApi_](
                             const std::string& folder) { return mac->projectHasSparkle(folder); },
                         AsyncFamily<bool>::Lifetime::whileWatched),
      uploadCheck_(
          [uploads = &uploadApi_](const std::string& key) { return checkOf(*uploads, key); },
          AsyncFamily<UploadCheck>::Lifetime::whileWatched),
      buildQueue_(*api_, this),
      buildStarter_(
          *api_,
          [this](std::string_view projectId, std::string_view presetId) {
            std::optional<BuildRun> run = runs_.lastSuccessful(projectId, presetId);
            return run ? run->buildNumber : std::nullopt;
          },
          [this](std::string_view projectId, StoreTarget store) -> std::optional<int64_t> {
            const LastUploads& uploads = lastUploads_.of(std::string(projectId)).value();
            // A store that has no recorded upload yields no build number.
            auto found = uploads.find(store);
            return found == uploads.end() ? std::nullopt : found->second.buildNumber;
          }),
      logStore_(
          *api_, [this](std::string_view runId) { return buildQueue_.isRunActive(runId); }, this),
      git_(*api_),
      macActions_(*api_, this),
      remoteAccess_(*api_, this),
      mcpInfo_(*api_, remoteAccess_, this),
      appPaths_(*api_, this),
      credentialExpiry_(*api_, config_, this),
      autofix_(*api_, runs_, buildStarter_, this),
      codemagic_(*api_, config_, this),
      toolchain_(*api_, config_, settings_, buildStarter_, this),
      homeDirectory_(defaultHomeDirectory()) {
  // "Konfiguration neu laden" is the user's way to make the window read the
  // disk again; the folders the screens mark as missing or present are part
  // of that.
  connect(&config_, &ConfigNotifier::reloadRequested, this, &ClientState::recheckPaths);
  // A run that left the queue while no view holds its log lets it go.
  connect(&buildQueue_, &BuildQueue::changed, &logStore_, &ClientLogStore::prune);
  secretInvalidations_ =
      api_->invalidated([](std::string_view key) { return key.starts_with(kSecretsKey); },
                        [this](const std::string& key) {
                          // "*" names no project and is shorter than the prefix, so the substr()
                          // below would throw std::out_of_range for it; this case has to return
                          // first.
                          if (key == "*") {
                            storedSecrets_.invalidateWhere([](const std::string&) { return true; });
                            return;
                          }
                          // Cuts the prefix off: "secrets/abc" becomes "abc".
                          const std::string projectId = key.substr(kSecretsKey.size());
                          storedSecrets_.invalidate(projectId);
                        });
}

AsyncEntry<UploadCheck>& ClientState::uploadCheckOf(const Artifact& artifact,
                                                    const Project& project) {
  // Following starts before the check is looked up, so the secrets known at that point become the
  // baseline for later changes.
  followSecretsFor(project.id);
  return uploadCheck_.of(uploadCheckKey(artifact, project));
}

void ClientState::followSecretsFor(const std::string& projectId) {
  // An entry in secretsSeen_ marks the project as followed, even if its value is still empty.
  // Without this test each lookup would add another connection.
  if (secretsSeen_.contains(projectId)) return;
  AsyncEntry<std::set<StoreSecret>>& secrets = storedSecrets_.of(projectId);
  // Empty while the secrets have not loaded yet; the handler below uses that to recognise the
  // first answer.
  secretsSeen_[projectId] = secrets.value();
  // The handler keeps a reference to the entry, so it relies on storedSecrets_ keeping its entries
  // for as long as the connection lasts.
  connect(&secrets, &FamilyEntry::changed, this, [this, projectId, &secrets] {
    std::optional<std::set<StoreSecret>>& seen = secretsSeen_[projectId];
    // A change signal without a value, or with the same set as before, leaves the checks alone.
    // Starting from none, {A} is only recorded; {A, B} after that invalidates the checks; a second
    // {A, B} does nothing.
    if (!secrets.value() || secrets.value() == seen) return;
    const bool first = !seen;
    // Stored before the early return below, so that the first answer also becomes the set the next
    // one is compared with.
    seen = secrets.value();
    // The first answer only completes what the checks were made with.
    if (first) return;
    uploadCheck_.invalidateWhere([&projectId](const std::string& key) {
      try {
        return uploadCheckPair(key).second.id == projectId;
      } catch (const std::exception&) {
        // A key that cannot be decoded counts as belonging to another project, which keeps the
        // exception from leaving the predicate.
        return false;
      }
    });
  });
}

ClientState::~ClientState() = default;

}  // namespace anvilo::client
