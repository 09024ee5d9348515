/*
 * Serves store credentials, upload checks, release notes, Fastlane setup and macOS update
 * settings. The handlers share one StoreRoutes object, above all its draft table: inspecting a
 * file or generating a key puts a secret value there, and a later test or save request resolves it
 * by its id for the same project and kind. Keychain, AI and tool calls are awaited as coroutines,
 * while several file checks are packed into lambdas with their own copies and run on the blocking
 * executor. Expected credential failures are mostly returned as data, whereas malformed requests
 * end in an ApiException.
 */
#include "server/routes/store_routes.h"

#include <openssl/rand.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "api/api.h"
#include "core/json_utils.h"
#include "core/on_pool.h"
#include "core/spawn.h"
#include "core/text_paths.h"
#include "models/artifact.h"
#include "models/project.h"
#include "models/store_secret.h"
#include "models/upload_plan.h"
#include "server/api_router.h"
#include "server/event_hub.h"
#include "server/routes/core_lookups.h"
#include "server/routes/draft_table.h"
#include "services/autofix/ai/claude_client.h"
#include "services/mac_distribution.h"
#include "services/release_notes.h"
#include "services/store/credential_expiry_service.h"
#include "services/store/fastlane_setup_service.h"
#include "services/store/google_play_client.h"
#include "services/store/sparkle_key.h"
#include "services/store/store_format_error.h"
#include "services/store/store_secret_check.h"
#include "services/store/upload_service.h"
#include "state/autofix_providers.h"
#include "state/backend_state.h"

namespace anvilo {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

using Answer = RouteAnswer;

constexpr std::string_view kDraftGone =
    "Der gewählte Wert ist nicht mehr da – bitte erneut wählen.";
constexpr std::string_view kNoAiKey =
    "Kein Claude-API-Schlüssel hinterlegt (Einstellungen → KI-Reparatur).";

// What the handlers share: the container, the hub and the draft table.
struct StoreRoutes {
  // The container and the hub are borrowed; only the draft table is owned here and ends with this
  // object.
  BackendState& state;
  EventHub& hub;
  DraftTable drafts;

  const StoreSecretStore& secrets() const { return state.storeSecretStore(); }

  // Built anew on each call, so the origins and the executor are those the container gives at that
  // moment.
  StoreSecretCheck check() const {
    return StoreSecretCheck(StoreSecretCheck::Options{
        .origins = state.origins(),
        .transport = ioStoreTransport,
        .blockingExecutor = state.blockingExecutor(),
    });
  }
};

// Must match the key that listeners of the hub wait for: project "p1" gives "secrets/p1".
std::string secretsKey(std::string_view projectId) { return "secrets/" + std::string(projectId); }

// The kind the body's "secret" names; 400 for an unknown key.
StoreSecret secretOf(const ApiRequest& request) {
  std::optional<StoreSecret> secret = storeSecretFromKey(request.field<std::string>("secret"));
  if (!secret) throw ApiException::badRequest("Unbekannte Zugangsdaten.");
  return *secret;
}

// Publishes the project's invalidation when the save ends, however it ends.
class InvalidateOnExit {
 public:
  InvalidateOnExit(EventHub& hub, std::string key) : hub_(hub), key_(std::move(key)) {}
  // A destructor is noexcept by default, so an exception leaving it would end the process, also
  // while another one is unwinding the save. It is therefore caught and logged here.
  ~InvalidateOnExit() {
    try {
      hub_.invalidate(key_);
    } catch (...) {
      logUnexpected("Zugangsdaten", std::current_exception());
    }
  }
  InvalidateOnExit(const InvalidateOnExit&) = delete;
  InvalidateOnExit& operator=(const InvalidateOnExit&) = delete;

 private:
  EventHub& hub_;
  std::string key_;
};

// Lists the stored kinds first and reads only the two values from which something public can be
// derived. The entry can vanish between the listing and the read, so each value is checked again
// before it is parsed; the kind then still counts as stored in this answer.
Answer status(StoreRoutes& routes, ApiRequest request) {
  const std::string projectId = request.param("id");
  const std::set<StoreSecret> stored = co_await routes.secrets().stored(projectId);
  StoreSecretsStatus status;
  for (StoreSecret secret : enumValues<StoreSecret>()) {
    if (stored.contains(secret)) status.add(secret);
  }
  if (stored.contains(StoreSecret::playServiceAccount)) {
    const std::optional<std::string> value =
        co_await routes.secrets().read(projectId, StoreSecret::playServiceAccount);
    try {
      if (value) status.playEmail = ServiceAccount::parse(*value).clientEmail;
    } catch (const StoreFormatError&) {
      // A value that does not parse only leaves the e-mail out.
    }
  }
  if (stored.contains(StoreSecret::sparkleKey)) {
    const std::optional<std::string> value =
        co_await routes.secrets().read(projectId, StoreSecret::sparkleKey);
    try {
      if (value) status.sparklePublicKey = SparkleKey::parse(*value).publicBase64();
    } catch (const StoreFormatError&) {
      // As above: no public key to show.
    }
  }
  co_return status.toJson();
}

Answer inspect(StoreRoutes& routes, ApiRequest request) {
  const std::string projectId = request.param("id");
  const StoreSecret secret = secretOf(request);
  const std::string path = request.pathField("path");
  const StoreSecretCheck check = routes.check();
  InspectedSecret inspected = co_await check.inspect(secret, fs::path(path));
  SecretFileInfo info = std::move(inspected.info);
  // Without a draft value the answer carries only the file's information and the table stays
  // unchanged. The value itself is moved into the table, and just the id returned by add goes into
  // the answer.
  if (inspected.draftValue) {
    // Keyed by the file as well: picking the same file again renews its draft.
    info.draft = routes.drafts.add(projectId, secret, std::move(*inspected.draftValue),
                                   fs::path(path).lexically_normal().string());
  }
  co_return info.toJson();
}

// The private half goes into the draft table and only the public half into the answer. Nothing
// reaches the keychain here, so the key is lost if no save follows before the draft ends.
Answer sparkleKey(StoreRoutes& routes, ApiRequest request) {
  const std::string projectId = request.param("id");
  const SparkleKey key = SparkleKey::generate();
  SecretFileInfo info;
  info.draft = routes.drafts.add(projectId, StoreSecret::sparkleKey, key.privateBase64());
  info.sparklePublicKey = key.publicBase64();
  co_return info.toJson();
}

Answer testSecret(StoreRoutes& routes, ApiRequest request) {
  const std::string projectId = request.param("id");
  const StoreSecret secret = secretOf(request);
  // Comes before the input is resolved and the keychain is read, so a kind refused here costs
  // neither.
  StoreSecretCheck::requireTest(secret);
  const std::optional<SecretInput> input = SecretInput::fromJson(jsonAt(request.json(), "input"));
  Json params = request.optional<JsonObject>("params").value_or(Json::object());
  // An input in the body decides the source alone: when its draft is gone, the keychain is not
  // asked instead. Unlike in save, a value that is not found does not end the request here; the
  // check still runs and its result is the answer.
  std::optional<std::string> value;
  if (input) {
    value = routes.drafts.resolve(projectId, secret, *input);
  } else {
    value = co_await routes.secrets().read(projectId, secret);
  }
  const StoreSecretCheck check = routes.check();
  const SecretTestResult result =
      co_await check.test(secret, value.value_or(""), std::move(params));
  co_return result.toJson();
}

Answer save(StoreRoutes& routes, ApiRequest request) {
  const std::string projectId = request.param("id");
  // Declared before the first change so that each way out below passes its destructor: the normal
  // end, a failed write and an exception. On co_return the locals are destroyed before the
  // coroutine completes, so the invalidation is published before the caller gets the answer.
  const InvalidateOnExit invalidate(routes.hub, secretsKey(projectId));
  const StoreSecretStore& secrets = routes.secrets();

  // Removals run before the writes, so a kind named in both lists ends up with the newly written
  // value; the other order would delete it again. Entries that are no text or name no known kind
  // are skipped, where secretOf would answer 400.
  if (std::optional<Json> remove = request.optional<JsonList>("remove")) {
    for (const Json& key : *remove) {
      if (!key.is_string()) continue;
      const std::optional<StoreSecret> secret = storeSecretFromKey(key.get<std::string>());
      if (!secret) continue;
      try {
        co_await secrets.remove(projectId, *secret);
      } catch (const std::exception& error) {
        // Removing never fails the save; the item may stay behind.
        logUnexpected("Zugangsdaten entfernen", error.what());
      }
    }
  }

  // Stays JSON null unless a write fails, and null is what tells the client that the save
  // succeeded.
  Json error;
  if (std::optional<Json> write = request.optional<JsonObject>("write")) {
    for (const auto& [key, entry] : write->items()) {
      const std::optional<StoreSecret> secret = storeSecretFromKey(key);
      const std::optional<SecretInput> input = SecretInput::fromJson(entry);
      // An entry with an unknown kind or an undecodable input is passed over without setting
      // "error".
      if (!secret || !input) continue;
      const std::string failed = std::string(label(*secret)) + " ließ sich nicht speichern: ";
      std::optional<std::string> value = routes.drafts.resolve(projectId, *secret, *input);
      // The loop ends at the first failure and does not roll back: if the second of three writes
      // fails, the first stays in the keychain and the third is not tried.
      if (!value) {
        error = failed + std::string(kDraftGone);
        break;
      }
      // The write below takes the value by move, but masking its failure reason needs the text
      // once more. Without this copy the reason could carry the secret into the answer.
      const std::string written = *value;
      std::optional<std::string> reason =
          co_await secrets.write(projectId, *secret, std::move(*value));
      if (reason) {
        error = failed + maskSecret(std::move(*reason), written);
        break;
      }
      // Dropped only after the keychain accepted the value, so a failed write leaves the draft for
      // another try. An input with a literal value leaves the table alone.
      if (!input->value && input->draft) routes.drafts.remove(*input->draft);
    }
  }
  co_return Json{{"error", std::move(error)}};
}

Answer uploadCheck(StoreRoutes& routes, ApiRequest request) {
  const Project project = Project::fromJson(request.field<JsonObject>("project"));
  const Artifact artifact = Artifact::fromJson(request.field<JsonObject>("artifact"));
  const std::set<StoreSecret> stored = co_await routes.secrets().stored(project.id);
  std::string securityProgram = routes.secrets().keychain().program().string();
  // The identities are awaited before the pool work starts, as the lambda is plain code that
  // cannot wait for a coroutine. It then receives finished results only.
  const std::optional<SigningIdentities> identities =
      co_await UploadService::signingIdentitiesFor(project, std::move(securityProgram));
  auto work = [artifact, project, identities, stored] {
    return UploadService().check(artifact, project, identities, stored).toJson();
  };
  co_return co_await onPool(routes.state.blockingExecutor(), std::move(work));
}

Answer ascKeyFile(StoreRoutes& routes, ApiRequest request) {
  // The id becomes part of a file lookup, so a slash or a NUL character is answered like a key
  // that was not found, without touching the disk.
  const std::string keyId = request.field<std::string>("keyId");
  // A key id names a file in the key folders, never a path elsewhere.
  if (keyId.find('/') != std::string::npos || keyId.find('\0') != std::string::npos) {
    co_return Json{{"path", nullptr}};
  }
  auto work = [keyId] {
    const std::optional<fs::path> found = UploadService::findAscKeyFile(keyId);
    return Json{{"path", found ? Json(found->string()) : Json()}};
  };
  co_return co_await onPool(routes.state.blockingExecutor(), std::move(work));
}

// The commits since the last upload to the artifact's store, rewritten by the
// AI service. Failures of the AI client and the notes service are answered
// as 422 "ai" with their message, anything else but an ApiException as 500
// "ai".
asio::awaitable<Json> suggestReleaseNotes(StoreRoutes& routes, const ApiRequest& request) {
  // The request is held by reference here, which works because releaseNotes keeps it in its own
  // frame until this coroutine ends. The cheap checks come first: project, run and store are
  // settled before the key is read, and the key before commits are collected and the AI service is
  // called.
  BackendState& state = routes.state;
  const Project project = projectOr404(state, request.field<std::string>("projectId"));
  std::optional<BuildRun> run;
  if (std::optional<std::string> runId = request.optional<std::string>("sourceRunId")) {
    run = runOr404(state, *runId);
  }
  const ArtifactType type =
      enumFromJson<ArtifactType>(Json(request.field<std::string>("artifactType")));
  const std::optional<StoreTarget> store = storeTargetForArtifact(type);
  if (!store) throw ApiException::badRequest("Für diesen Artefakttyp gibt es keinen Store.");
  std::optional<std::string> versionLabel = request.optional<std::string>("versionLabel");

  const AnthropicKey key = co_await state.autofix().anthropicKeyStore().read();
  // Thrown as a ReleaseNotesError so that releaseNotes answers it as 422 "ai" like the service's
  // own failures. Past this line the key can be dereferenced.
  if (!key.key) throw ReleaseNotesError(std::string(kNoAiKey));

  const ReleaseNotesService notes(state.gitService());
  std::string projectId = project.id;
  std::filesystem::path folder = project.path;
  std::vector<UploadRecord> uploads = state.uploadHistory().value();
  const ReleaseNotesCommits commits = co_await notes.commitsFor(
      std::move(projectId), std::move(folder), std::move(run), *store, std::move(uploads));

  ClaudeClient client = state.autofix().claudeClient(*key.key);
  // The client and this shared pointer are locals because the call below gets references to both
  // and may suspend; they must live until it ends.
  const std::shared_ptr<AiUsageLedger> ledger = state.autofix().aiUsageLedger();
  // An infinite value fails the finite check below just as NaN does and turns into a limit of 0.0,
  // while 2.5 passes unchanged.
  const double budget = state.currentSettings().aiDailyBudgetUsd;
  std::string appName = project.name;
  // A copy, since the list is moved into the call below while its size is still needed for the
  // commit count.
  std::vector<std::string> subjects = commits.commits;
  std::string language = project.uploadConfig.releaseNotesLanguage;
  // A budget that is no number allows nothing.
  const double limit = std::isfinite(budget) ? budget : 0.0;
  std::string text = co_await ReleaseNotesService::suggest(std::move(appName), client,
                                                           std::move(subjects), std::move(language),
                                                           *ledger, std::move(versionLabel), limit);

  ReleaseNotesSuggestion suggestion;
  suggestion.text = std::move(text);
  suggestion.commitCount = static_cast<int64_t>(commits.commits.size());
  if (commits.since) {
    suggestion.sinceVersionLabel =
        formatVersion(commits.since->versionName, commits.since->buildNumber);
  }
  Json answer = suggestion.toJson();
  // Set explicitly so that the key is present with null when there was no earlier upload to count
  // from.
  answer["sinceVersionLabel"] = jsonOrNull(suggestion.sinceVersionLabel);
  co_return answer;
}

// Maps the failures of suggestReleaseNotes to answers. The ApiException clause must stay ahead of
// the general one, or a 404 for an unknown project could turn into a 500. The two expected kinds
// only store their message; every other path returns or throws, so the message is set when the
// last line is reached.
Answer releaseNotes(StoreRoutes& routes, ApiRequest request) {
  std::optional<std::string> failure;
  try {
    co_return co_await suggestReleaseNotes(routes, request);
  } catch (const ApiException&) {
    throw;
  } catch (const ClaudeApiException& error) {
    failure = error.message();
  } catch (const ReleaseNotesError& error) {
    failure = error.what();
  } catch (const std::exception& error) {
    throw ApiException(500, error.what(), "ai");
  }
  throw ApiException(422, std::move(*failure), "ai");
}

Answer fastlaneCheck(StoreRoutes& routes, ApiRequest request) {
  const Project project = Project::fromJson(request.field<JsonObject>("project"));
  const ShellMode shellMode = enumFromJson<ShellMode>(jsonAt(request.json(), "shellMode"));
  std::vector<std::string> extraPath = jsonStringList(jsonAt(request.json(), "extraPath"));
  const SetupReport report =
      co_await routes.state.fastlaneSetup().check(std::move(extraPath), project, shellMode);
  co_return report.toJson();
}

Answer fastlaneTemplates(StoreRoutes& routes, ApiRequest request) {
  const Project project = Project::fromJson(request.field<JsonObject>("project"));
  // The templates go below the project's folder; a relative one would put them
  // wherever the backend happens to run.
  requireAbsoluteProjectFolder(project);
  // A missing flag counts as false, so a platform is only asked for when the body names it with
  // true.
  const bool android = request.optional<bool>("android").value_or(false);
  const bool ios = request.optional<bool>("ios").value_or(false);
  auto work = [project, android, ios] {
    Json written = Json::array();
    for (const fs::path& path : FastlaneSetupService::writeTemplates(android, ios, project)) {
      written.push_back(path.string());
    }
    return Json{{"written", std::move(written)}};
  };
  co_return co_await onPool(routes.state.blockingExecutor(), std::move(work));
}

Answer credentialExpiry(StoreRoutes& routes, ApiRequest) {
  // Takes nothing from the request: the projects of the current configuration go into one check,
  // and its entries are answered in the order they come back.
  const std::vector<CredentialExpiry> entries =
      co_await routes.state.credentialExpiry().check(routes.state.currentConfig().projects);
  Json list = Json::array();
  for (const CredentialExpiry& entry : entries) list.push_back(entry.toJson());
  co_return list;
}

Answer hasSparkle(StoreRoutes& routes, ApiRequest request) {
  const fs::path projectPath = request.pathField("projectPath");
  auto work = [projectPath] {
    return Json{{"hasSparkle", MacDistribution::projectHasSparkle(projectPath)}};
  };
  co_return co_await onPool(routes.state.blockingExecutor(), std::move(work));
}

Answer sparklePlist(StoreRoutes& routes, ApiRequest request) {
  fs::path projectPath = request.pathField("projectPath");
  std::string feedUrl = request.field<std::string>("feedUrl");
  std::string publicKey = request.field<std::string>("publicKey");
  // A problem the writer reports as text comes back under "error" in a normal answer, not as an
  // HTTP error.
  const std::optional<std::string> error = co_await MacDistribution::writeSparkleInfoPlist(
      std::move(feedUrl), std::move(projectPath), std::move(publicKey),
      routes.state.plutilProgram());
  co_return Json{{"error", jsonOrNull(error)}};
}

Answer keyFileExists(StoreRoutes& routes, ApiRequest request) {
  const std::string path = expandTilde(request.pathField("path"));
  if (path.empty()) co_return Json{{"exists", false}};
  auto work = [path] {
    // With an error code the check does not throw on a file system error; a missing or unreachable
    // path simply answers false, as does a directory.
    std::error_code error;
    return Json{{"exists", fs::is_regular_file(fs::path(path), error)}};
  };
  co_return co_await onPool(routes.state.blockingExecutor(), std::move(work));
}

}  // namespace

void registerStoresRoutes(ApiRouter& router, BackendState& state, EventHub& hub,
                          DraftTable::Options drafts) {
  // One object for all routes, so a draft made by inspect is found by test and save.
  auto routes = std::make_shared<StoreRoutes>(
      StoreRoutes{.state = state, .hub = hub, .drafts = DraftTable(std::move(drafts))});
  using Handler = Answer (*)(StoreRoutes&, ApiRequest);
  // The outer lambda refers to the local pointer and is used only within this function. The inner
  // one copies the shared pointer, so each registered handler keeps the object and its drafts
  // alive after this function returns. The coroutines get a plain reference, so a handler must
  // outlast the requests it started.
  auto over = [&routes](Handler handler) -> ApiHandler {
    return [routes, handler](ApiRequest request) { return handler(*routes, std::move(request)); };
  };
  router.get("/projects/:id/store-secrets", over(status));
  router.post("/projects/:id/store-secrets/inspect", over(inspect));
  router.post("/projects/:id/store-secrets/sparkle-key", over(sparkleKey));
  router.post("/projects/:id/store-secrets/test", over(testSecret));
  router.post("/projects/:id/store-secrets/save", over(save));
  router.post("/uploads/check", over(uploadCheck));
  router.post("/uploads/asc-key-file", over(ascKeyFile));
  router.post("/uploads/release-notes", over(releaseNotes));
  router.post("/fastlane/check", over(fastlaneCheck));
  router.post("/fastlane/templates", over(fastlaneTemplates));
  router.get("/credentials/expiry", over(credentialExpiry));
  router.post("/macos/has-sparkle", over(hasSparkle));
  router.post("/macos/sparkle-plist", over(sparklePlist));
  router.post("/uploads/key-file-exists", over(keyFileExists));
}

}  // namespace anvilo
