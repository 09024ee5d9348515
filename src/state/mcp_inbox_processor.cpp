/*
 * Reads client requests from an inbox at a steady interval, turns them into queued builds, uploads
 * or cancellations, and writes an answer for each claimed request. The timer loop spawns ticks,
 * and busy_ lets only one cycle run at a time. A cycle first retries unwritten answers, then
 * claims each request, passes it through handle() and delivers the result. The processor can be
 * destroyed while a coroutine is suspended, so the coroutines carry a weak reference to alive_ and
 * test it before they touch members again.
 */
#include "state/mcp_inbox_processor.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

#include "core/on_pool.h"
#include "core/spawn.h"
#include "core/strings.h"
#include "models/upload_record.h"
#include "services/build_queue.h"
#include "services/build_starter.h"
#include "state/backend_state.h"

namespace anvilo {

namespace asio = boost::asio;

namespace {

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// After every wait: the container may have gone meanwhile.
void ensureAlive(const std::weak_ptr<bool>& alive) {
  // The exception unwinds to tickWhileAlive(), which sees the expired reference and returns
  // without touching the processor.
  if (alive.expired()) throw std::runtime_error("Anvilo wird beendet.");
}

}  // namespace

McpInboxProcessor::McpInboxProcessor(BackendState& state, std::chrono::milliseconds interval)
    : state_(state), interval_(interval), inbox_(state.paths()) {}

McpInboxProcessor::~McpInboxProcessor() { stop(); }

// Calling this again while the timer runs adds no second loop, but still asks for an immediate
// cycle.
void McpInboxProcessor::start() {
  if (!timer_) {
    // Shared with the loop, so the timer outlives the processor for as long as the coroutine waits
    // on it.
    timer_ = std::make_shared<asio::steady_timer>(state_.executor());
    spawnLogged(state_.executor(), runTimer(timer_, alive_), "Eingang");
  }
  spawnLogged(state_.executor(), tick(), "Eingang");
}

void McpInboxProcessor::stop() {
  if (!timer_) return;
  // Cancelling ends a pending wait with an error. A wait that has already expired can't be
  // cancelled, so the loop also compares timer_ with its own timer; the reset makes that differ,
  // even after a new start(). A cycle already under way goes on.
  timer_->cancel();
  timer_.reset();
}

asio::awaitable<void> McpInboxProcessor::runTimer(std::shared_ptr<asio::steady_timer> timer,
                                                  std::weak_ptr<bool> alive) {
  if (alive.expired()) co_return;
  // A steady rhythm: a cycle that takes long does not push the next ones
  // back, it makes them skip (busy) until it is done.
  const std::chrono::milliseconds interval = interval_;
  asio::steady_timer::time_point next = asio::steady_timer::clock_type::now();
  for (;;) {
    // Adds to the previous deadline, not to the current time, so delays don't accumulate: with a
    // 1000 ms interval, a wake-up at 1030 is still followed by one due at 2000.
    next += interval;
    timer->expires_at(next);
    // as_tuple yields the error as a value, so a cancelled wait ends the loop quietly instead of
    // throwing.
    auto [error] = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    if (error || alive.expired() || timer_ != timer) co_return;
    // Spawned, not awaited; otherwise a long cycle would hold back the rhythm.
    spawnLogged(state_.executor(), tickWhileAlive(alive), "Eingang");
  }
}

asio::awaitable<void> McpInboxProcessor::tick() { return tickWhileAlive(alive_); }

asio::awaitable<void> McpInboxProcessor::tickWhileAlive(std::weak_ptr<bool> alive) {
  // No wait lies between this test and setting busy_, so two ticks on the event loop can't both
  // get through.
  if (alive.expired() || busy_) co_return;
  busy_ = true;
  std::exception_ptr failure;
  try {
    co_await cycle(alive);
  } catch (...) {
    // Kept for later, so that busy_ is released after a failure too; left set, it would make every
    // later tick skip.
    failure = std::current_exception();
  }
  // busy_ belongs to the processor and must not be written once that is gone.
  if (alive.expired()) co_return;
  busy_ = false;
  if (failure) {
    // The cycle ends quietly for the client (requests wait for the next
    // one); the log gets the reason once while it stays the same.
    std::string text = describeException(failure);
    if (text != lastFailure_) logUnexpected("Eingang", text);
    lastFailure_ = std::move(text);
  } else {
    // A success forgets the last failure, so the same one is logged again if it returns: failing,
    // failing, succeeding, failing gives two entries.
    lastFailure_.clear();
  }
}

asio::awaitable<void> McpInboxProcessor::cycle(std::weak_ptr<bool> alive) {
  // Runs before anything in the cycle that waits, so slow requests in this cycle don't delay it.
  inbox_.heartbeat();

  // Answers of earlier cycles first: their requests were handled already
  // and must not be handled again.
  std::vector<InboxResponse> waiting = std::move(unwritten_);
  // The answers were moved out because deliver() appends to unwritten_ when a write fails again;
  // walking the member itself would break. The clear gives the moved-from vector a defined, empty
  // state.
  unwritten_.clear();
  for (InboxResponse& answer : waiting) deliver(std::move(answer));

  // A client may leave many files; reading and parsing them all (about
  // 0.2 ms each under the sanitizers, bench/app_inbox) would hold the loop.
  // The inbox is no more than its folder's path, so a copy reads on the pool.
  auto readPending = [inbox = inbox_] { return inbox.pending(); };
  std::vector<InboxRequest> requests = co_await onPool(state_.blockingExecutor(), readPending);
  ensureAlive(alive);
  for (InboxRequest& request : requests) {
    // Claimed before anything happens: from here on no cycle lists the file
    // again, whatever becomes of the answer.
    if (!inbox_.claim(request.id)) continue;
    InboxResponse answer;
    if (state_.runs().runById(request.id)) {
      // The id would become the run id of a build and name its log and
      // folders; an existing run's must not be taken over.
      answer = InboxResponse::refusal(request.id, std::string(AppInbox::unreadableText));
    } else {
      // Copied because the request is moved into handle(), while the catch block still needs its
      // id.
      std::string id = request.id;
      try {
        answer = co_await handle(std::move(request));
      } catch (...) {
        // One failing request becomes a refusal, so the remaining ones are still handled.
        answer = InboxResponse::refusal(id, describeException(std::current_exception()));
      }
      // Needed after the catch as well: the exception may have been the one from ensureAlive(),
      // and deliver() uses members.
      ensureAlive(alive);
    }
    deliver(std::move(answer));
  }

  // Counts only cycles that get this far; one that threw earlier doesn't advance the sweep.
  const int64_t cycle = cycles_++;
  if (cycle % sweepEvery == 0) {
    auto sweep = [inbox = inbox_] { inbox.sweep(); };
    // Awaited while busy_ is still set, so no other cycle reads the inbox during a sweep.
    co_await onPool(state_.blockingExecutor(), sweep);
  }
}

// A failed write doesn't end the cycle. The request is already claimed and won't be listed again,
// so its answer is kept for the next cycle.
void McpInboxProcessor::deliver(InboxResponse answer) {
  try {
    inbox_.respond(answer);
  } catch (...) {
    logUnexpected("Eingang: Antwort " + answer.id, std::current_exception());
    unwritten_.push_back(std::move(answer));
  }
}

// The project is resolved before the kind is looked at, so even a cancellation must name a known
// project.
asio::awaitable<InboxResponse> McpInboxProcessor::handle(InboxRequest request) {
  std::optional<Project> found = project(request.project);
  if (!found) {
    std::vector<std::string> ids;
    for (const Project& each : state_.currentConfig().projects) ids.push_back(each.id);
    co_return reject(request, "Projekt „" + request.project +
                                  "\" nicht gefunden. Vorhanden: " + joined(ids, ", "));
  }
  switch (request.kind) {
    case InboxKind::build:
      co_return co_await build(std::move(request), std::move(*found));
    case InboxKind::upload:
      co_return co_await upload(std::move(request), std::move(*found));
    case InboxKind::cancel:
      co_return cancel(request);
  }
  co_return reject(request, "Nicht eingereiht.");
}

// Tries the exact id, then the name regardless of case, then the exact path. Each is a full pass
// over the list, so a later project with id "B" wins over an earlier one merely named "B". Returns
// a copy, which stays valid across the callers' waits even if the config changes.
std::optional<Project> McpInboxProcessor::project(std::string_view text) const {
  const std::vector<Project>& projects = state_.currentConfig().projects;
  for (const Project& each : projects) {
    if (each.id == text) return each;
  }
  const std::string lower = toLowerLatin1(text);
  for (const Project& each : projects) {
    if (toLowerLatin1(each.name) == lower) return each;
  }
  for (const Project& each : projects) {
    if (each.path == text) return each;
  }
  return std::nullopt;
}

std::optional<BuildPreset> McpInboxProcessor::presetFor(const Project& project,
                                                        const std::optional<std::string>& preset) {
  // Without a preset in the request, the choice is made only when there is exactly one. With none
  // or several the result is empty, and build() answers with the list.
  if (!preset) {
    if (project.presets.size() == 1) return project.presets.front();
    return std::nullopt;
  }
  if (const BuildPreset* byId = project.presetById(*preset)) return *byId;
  const std::string lower = toLowerLatin1(*preset);
  for (const BuildPreset& each : project.presets) {
    if (toLowerLatin1(each.name) == lower) return each;
  }
  return std::nullopt;
}

asio::awaitable<InboxResponse> McpInboxProcessor::build(InboxRequest request, Project project) {
  // Taken before the first wait, because alive_ itself can't be read once the processor is gone.
  std::weak_ptr<bool> alive = alive_;
  std::optional<BuildPreset> preset = presetFor(project, request.preset);
  if (!preset) {
    std::vector<std::string> listed;
    for (const BuildPreset& each : project.presets)
      listed.push_back(each.id + " (" + each.name + ")");
    const std::string opening =
        request.preset ? "Preset „" + *request.preset + "\" gibt es nicht." : "Welches Preset?";
    co_return reject(request, opening + " Vorhanden: " + joined(listed, ", "));
  }

  BuildStarter& starter = state_.buildStarter();
  std::optional<std::string> buildName = request.buildName;
  // The request's id becomes the run id, which is why cycle() refuses ids that already belong to a
  // run.
  std::optional<std::string> runId = request.id;
  PresetStart started =
      co_await starter.enqueuePreset(project, *preset, std::move(buildName), request.buildNumber,
                                     std::move(runId), request.clean, request.uploadAfter);
  ensureAlive(alive);
  if (!started.run) co_return reject(request, started.skipped.value_or("Nicht eingereiht."));
  const BuildRun& run = *started.run;
  co_return InboxResponse{
      .id = request.id,
      .accepted = true,
      .runIds = {run.id},
      .message =
          preset->name + " " + formatVersion(run.versionName, run.buildNumber) + " eingereiht.",
  };
}

asio::awaitable<InboxResponse> McpInboxProcessor::upload(InboxRequest request, Project project) {
  std::weak_ptr<bool> alive = alive_;

  // The build run. A run id of another project's run is not found: the
  // request names the project whose settings upload it.
  std::optional<BuildRun> run;
  for (const SharedRun& each : state_.runs().value()) {
    if (each->projectId != project.id) continue;
    // With a run id only the id is compared, so the match may be a failed or non-build run.
    // Without one, the first successful build in list order is taken.
    if (request.runId ? each->id == *request.runId
                      : each->kind == RunKind::build && each->status == RunStatus::success) {
      // A copy, so later changes to the run list don't affect this upload while it waits.
      run = *each;
      break;
    }
  }
  if (!run) {
    co_return reject(request, request.runId
                                  ? "Lauf " + *request.runId + " nicht gefunden."
                                  : "Kein erfolgreicher Build von „" + project.name + "\".");
  }
  // Can only fail for a run named by id; the search without one has tested both conditions.
  if (run->kind != RunKind::build || run->status != RunStatus::success) {
    co_return reject(request, "Lauf " + run->id + " ist kein erfolgreicher Build.");
  }

  // Holding the pointer here keeps the hooks alive across the waits below.
  std::shared_ptr<StoreUploadHooks> hooks = state_.uploadHooks();
  std::vector<Artifact> candidates;
  std::optional<std::string> wanted;
  if (request.artifact) wanted = toLowerLatin1(*request.artifact);
  if (!wanted) {
    // Without a named artifact the hooks choose. With one, every artifact whose type or file name
    // matches becomes a candidate, so a type can select several.
    for (auto& [store, artifact] : hooks->pickAutoUploads(run->artifacts, project)) {
      candidates.push_back(artifact);
    }
  } else {
    for (const Artifact& artifact : run->artifacts) {
      if (toLowerLatin1(wire(artifact.type)) == *wanted ||
          toLowerLatin1(artifact.fileName()) == *wanted) {
        candidates.push_back(artifact);
      }
    }
  }
  if (candidates.empty()) {
    std::vector<std::string> names;
    for (const Artifact& artifact : run->artifacts) names.push_back(artifact.fileName());
    std::string message = "Kein hochladbares Artefakt";
    if (wanted) message += " „" + *wanted + "\"";
    message += ". Im Lauf: " + joined(names, ", ");
    co_return reject(request, message);
  }

  std::string projectId = project.id;
  std::set<StoreSecret> secrets = co_await state_.storedSecrets(std::move(projectId));
  ensureAlive(alive);
  std::optional<SigningIdentities> identities = co_await hooks->signingIdentitiesFor(project);
  ensureAlive(alive);
  // Read after the last wait: from here to the answer nothing suspends, so all candidates are
  // judged against the same uploads.
  const std::map<StoreTarget, LastUpload> lastUploads = state_.lastUploads(project.id);

  std::vector<std::string> queued;
  std::vector<std::string> skipped;
  for (const Artifact& artifact : candidates) {
    const std::string fileName = artifact.fileName();
    // An artifact type without a store skips the version check but is still validated.
    if (std::optional<StoreTarget> store = storeTargetForArtifact(artifact.type)) {
      std::vector<LastUpload> last;
      if (auto it = lastUploads.find(*store); it != lastUploads.end()) last.push_back(it->second);
      if (VersionConflict::check(run->buildNumber, last, run->versionName)) {
        skipped.push_back(fileName + ": Build-Nr. " + std::to_string(*run->buildNumber) +
                          " liegt in " + std::string(label(*store)) + " schon (zuletzt " +
                          last.front().versionLabel() + ").");
        continue;
      }
    }
    std::vector<ConfigIssue> issues = hooks->validate(artifact, project, identities, secrets);
    auto blocking = std::find_if(issues.begin(), issues.end(),
                                 [](const ConfigIssue& issue) { return issue.isError(); });
    // Only an error blocks the upload, and the first one found gives the reason; lesser issues are
    // not reported.
    if (blocking != issues.end()) {
      skipped.push_back(fileName + ": " + blocking->message);
      continue;
    }
    std::optional<BuildRun> uploadRun = state_.buildStarter().enqueueUpload(
        artifact, project, run, false, std::nullopt, request.releaseNotes);
    if (uploadRun) {
      queued.push_back(uploadRun->id);
    } else {
      skipped.push_back(fileName + ": kein Upload-Weg eingerichtet.");
    }
  }

  std::optional<std::string> message;
  if (!skipped.empty()) message = joined(skipped, "\n");
  // Refused only when nothing was queued. If one of three candidates is queued, the request is
  // accepted and the message gives the other two reasons, one per line.
  if (queued.empty()) co_return reject(request, message.value_or(""));
  co_return InboxResponse{
      .id = request.id, .accepted = true, .runIds = std::move(queued), .message = message};
}

InboxResponse McpInboxProcessor::cancel(const InboxRequest& request) {
  if (request.runId) {
    std::optional<BuildQueue::Entry> entry = state_.buildQueue().entryFor(*request.runId);
    // A run that has ended may still have an entry, so the status is checked too. Without a run id
    // the request falls through to the refusal, which shows "?".
    if (entry &&
        (entry->run.status == RunStatus::queued || entry->run.status == RunStatus::running)) {
      state_.buildQueue().cancel(*request.runId);
      return InboxResponse{.id = request.id, .accepted = true, .runIds = {*request.runId}};
    }
  }
  return reject(request, "Lauf " + request.runId.value_or("?") + " läuft nicht und wartet nicht.");
}

InboxResponse McpInboxProcessor::reject(const InboxRequest& request, std::string message) {
  return InboxResponse::refusal(request.id, std::move(message));
}

}  // namespace anvilo
