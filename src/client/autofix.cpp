#include "client/autofix.h"

#include <QPointer>
#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "api/api.h"
#include "client/logged_task.h"
#include "client/runs_notifier.h"
#include "core/json_strict.h"
#include "core/uri_encoding.h"

namespace anvilo::client {
namespace {

std::string runPath(const std::string& runId, std::string_view rest = {}) {
  return "/autofix/runs/" + encodeUriComponent(runId) + std::string(rest);
}

std::string packagesPath(const std::string& projectId, std::string_view rest = {}) {
  return "/autofix/packages/" + encodeUriComponent(projectId) + std::string(rest);
}

std::vector<std::string> pathsOf(const Json& answer, std::string_view key) {
  return jsonStringList(jsonAt(answer, key));
}

std::vector<AutoFixRound> roundsOf(const Json& list) {
  std::vector<AutoFixRound> rounds;
  if (!list.is_array()) return rounds;
  for (const Json& element : list) {
    rounds.push_back(AutoFixRound::fromJson(element.is_object() ? element : Json::object()));
  }
  return rounds;
}

QCoro::Task<std::vector<Diagnosis>> fetchDiagnoses(ApiClient& api, std::string runId) {
  QCoro::Task<Json> request = api.getList("/autofix/diagnosis/" + encodeUriComponent(runId));
  const Json list = co_await std::move(request);
  std::vector<Diagnosis> diagnoses;
  for (const Json& element : list) diagnoses.push_back(Diagnosis::fromJson(element));
  co_return diagnoses;
}

QCoro::Task<TokenSource> keySource(AnthropicKeyApi& keys) {
  QCoro::Task<AnthropicKeyStatus> request = keys.status();
  const AnthropicKeyStatus status = co_await std::move(request);
  co_return status.source;
}

template <typename T>
QCoro::Task<T> ready(T value) {
  co_return value;
}

}  // namespace

// --- AutoFixApi -------------------------------------------------------------

QCoro::Task<std::optional<RunAutoFix>> AutoFixApi::runAutoFix(std::string runId) {
  QCoro::Task<Json> request = api_.getMap(runPath(runId));
  const Json answer = co_await std::move(request);
  const Json& fix = jsonAt(answer, "fix");
  if (!fix.is_object()) co_return std::nullopt;
  co_return RunAutoFix::fromJson(fix);
}

QCoro::Task<ApplyOutcome> AutoFixApi::apply(const Project& project, const FixProposal& proposal,
                                            std::string runId) {
  Json body = {{"projectId", project.id}, {"proposalId", proposal.id}};
  QCoro::Task<Json> request = api_.postMap(runPath(runId, "/apply"), std::move(body));
  const Json answer = co_await std::move(request);
  ApplyOutcome outcome;
  const Json& result = jsonAt(answer, "result");
  outcome.result = ApplyResult::fromJson(result.is_object() ? result : Json::object());
  const Json& round = jsonAt(answer, "round");
  if (round.is_object()) outcome.round = AutoFixRound::fromJson(round);
  co_return outcome;
}

QCoro::Task<UndoOutcome> AutoFixApi::undo(std::string backupId) {
  Json body = {{"backupId", std::move(backupId)}};
  QCoro::Task<Json> request = api_.postMap("/autofix/undo", std::move(body));
  const Json answer = co_await std::move(request);
  co_return UndoOutcome{.restored = pathsOf(answer, "restored"),
                        .skipped = pathsOf(answer, "skipped")};
}

QCoro::Task<std::vector<AutoFixRound>> AutoFixApi::learnableAfter(std::string runId) {
  QCoro::Task<Json> request = api_.get(runPath(runId, "/learnable"));
  const Json answer = co_await std::move(request);
  co_return roundsOf(answer);
}

QCoro::Task<void> AutoFixApi::saveRule(const AutoFixRound& round) {
  Json body = {{"backupId", round.backupId}};
  QCoro::Task<Json> request = api_.post("/autofix/rules/save", std::move(body));
  co_await std::move(request);
}

QCoro::Task<void> AutoFixApi::dismissRule(const AutoFixRound& round) {
  Json body = {{"backupId", round.backupId}};
  QCoro::Task<Json> request = api_.post("/autofix/rules/dismiss", std::move(body));
  co_await std::move(request);
}

QCoro::Task<PackageHealthReport> AutoFixApi::packageHealth(std::string projectId) {
  QCoro::Task<Json> request = api_.getMap(packagesPath(projectId));
  const Json answer = co_await std::move(request);
  co_return PackageHealthReport::fromJson(answer);
}

QCoro::Task<std::vector<FixProposal>> AutoFixApi::packageProposals(std::string projectId) {
  QCoro::Task<Json> request = api_.post(packagesPath(projectId, "/proposals"));
  const Json answer = co_await std::move(request);
  std::vector<FixProposal> proposals;
  if (!answer.is_array()) co_return proposals;
  for (const Json& element : answer) {
    if (element.is_object()) proposals.push_back(FixProposal::fromApiJson(element));
  }
  co_return proposals;
}

QCoro::Task<std::optional<FixProposal>> AutoFixApi::upgradePackage(
    std::string projectId, std::string name, std::string version,
    std::optional<std::string> current) {
  Json body = {{"name", std::move(name)}, {"version", std::move(version)}};
  if (current) body["current"] = *current;
  QCoro::Task<Json> request = api_.postMap(packagesPath(projectId, "/upgrade"), std::move(body));
  const Json answer = co_await std::move(request);
  const Json& proposal = jsonAt(answer, "proposal");
  if (!proposal.is_object()) co_return std::nullopt;
  co_return FixProposal::fromApiJson(proposal);
}

QCoro::Task<ApplyResult> AutoFixApi::applyPackageProposal(std::string projectId,
                                                          const FixProposal& proposal) {
  Json body = {{"proposalId", proposal.id}};
  QCoro::Task<Json> request = api_.postMap(packagesPath(projectId, "/apply"), std::move(body));
  const Json answer = co_await std::move(request);
  co_return ApplyResult::fromJson(answer);
}

// --- AiUsageApi and AnthropicKeyApi ----------------------------------------

QCoro::Task<double> AiUsageApi::spentOn(TimePoint day) {
  StringMap query;
  query.set("day", formatIsoDateTime(day).substr(0, 10));
  QCoro::Task<Json> request = api_.getMap("/autofix/ai/spent", std::move(query));
  const Json answer = co_await std::move(request);
  const Json& usd = jsonAt(answer, "usd");
  if (usd.is_null()) co_return 0.0;
  if (!usd.is_number()) throwWrongJsonType("usd", "eine Zahl");
  co_return usd.get<double>();
}

QCoro::Task<AnthropicKeyStatus> AnthropicKeyApi::status() {
  QCoro::Task<Json> request = api_.getMap("/autofix/ai/key");
  const Json answer = co_await std::move(request);
  co_return AnthropicKeyStatus::fromJson(answer);
}

QCoro::Task<std::optional<std::string>> AnthropicKeyApi::write(std::string key) {
  Json body = {{"key", std::move(key)}};
  QCoro::Task<Json> request = api_.put("/autofix/ai/key", std::move(body));
  const Json answer = co_await std::move(request);
  co_return strictText(answer.is_object() ? answer : Json::object(), "error");
}

QCoro::Task<void> AnthropicKeyApi::remove() {
  QCoro::Task<Json> request = api_.del("/autofix/ai/key");
  co_await std::move(request);
}

QCoro::Task<KeyTestOutcome> AnthropicKeyApi::test() {
  QCoro::Task<Json> request = api_.postMap("/autofix/ai/key/test");
  const Json answer = co_await std::move(request);
  co_return KeyTestOutcome{.ok = jsonAt(answer, "ok") == Json(true),
                           .message = strictText(answer, "message").value_or("")};
}

// --- DiagnosisFixStarter ----------------------------------------------------

QCoro::Task<std::optional<BuildRun>> DiagnosisFixStarter::enqueueFix(const Diagnosis& diagnosis,
                                                                     const FixOption& option,
                                                                     const Project& project,
                                                                     const BuildRun& run) {
  if (!option.isRunnable()) co_return std::nullopt;
  const auto found = std::find(diagnosis.options.begin(), diagnosis.options.end(), option);
  const int64_t index = found - diagnosis.options.begin();
  Json body = {
      {"projectId", project.id}, {"diagnosisId", diagnosis.failure.id}, {"optionIndex", index}};
  const std::string path = "/autofix/diagnosis/" + encodeUriComponent(run.id) + "/fix";
  QCoro::Task<Json> request = starter_.api().postMap(path, std::move(body));
  const Json answer = co_await std::move(request);
  const Json& queued = jsonAt(answer, "run");
  if (!queued.is_object()) co_return std::nullopt;
  co_return BuildRun::fromJson(queued);
}

// --- AiFixSessionNotifier ---------------------------------------------------

AiFixSessionNotifier::AiFixSessionNotifier(ApiClient& api, std::string runId, QObject* parent)
    : QObject(parent), api_(api), runId_(std::move(runId)) {
  events_ = api_.on("autofix.ai", [this](const Json& data) {
    const Json& runId = jsonAt(data, "runId");
    if (!runId.is_string() || runId.get_ref<const std::string&>() != runId_) return;
    eventArrived_ = true;
    ++eventsSeen_;
    const Json& session = jsonAt(data, "session");
    try {
      set(AiFixSession::fromJson(session.is_object() ? session : Json::object()));
    } catch (...) {
      logFailure("KI-Sitzung lesen", std::current_exception());
    }
  });
  startLogged(load(), "KI-Sitzung laden");
}

QCoro::Task<void> AiFixSessionNotifier::load() {
  QPointer<AiFixSessionNotifier> self(this);
  QCoro::Task<Json> request = api_.getMap(runPath(runId_, "/ai"));
  Json answer;
  try {
    answer = co_await std::move(request);
  } catch (const ApiException&) {
    // A failed load leaves the idle session, or what an event brought.
    co_return;
  }
  if (!self || eventArrived_) co_return;
  set(AiFixSession::fromJson(answer));
}

QCoro::Task<void> AiFixSessionNotifier::start(std::string projectId) {
  QPointer<AiFixSessionNotifier> self(this);
  const uint64_t start = ++starts_;
  const uint64_t seenBefore = eventsSeen_;
  set(AiFixSession{.running = true, .progress = "Starte …"});
  Json body = {{"projectId", std::move(projectId)}};
  QCoro::Task<Json> request = api_.postMap(runPath(runId_, "/ai"), std::move(body));
  std::optional<AiFixSession> next;
  try {
    const Json answer = co_await std::move(request);
    next = AiFixSession::fromJson(answer);
  } catch (const ApiException& error) {
    next = AiFixSession{.result = AiFixResult{.reason = error.message()}};
  }
  // The run's own events may overtake the answer (another connection); they
  // are newer than what the answer says.
  if (!self || start != starts_ || eventsSeen_ != seenBefore) co_return;
  set(std::move(*next));
}

const AiFixSession& AiFixSessionNotifier::clear() {
  ++starts_;
  set(AiFixSession{});
  return session_;
}

void AiFixSessionNotifier::set(AiFixSession session) {
  if (session == session_) return;
  session_ = std::move(session);
  emit changed();
}

// --- AutofixEntries ---------------------------------------------------------

AutofixEntries::AutofixEntries(ApiClient& api, RunsNotifier& runs, BuildStarter& starter,
                               QObject* parent)
    : QObject(parent),
      api_(api),
      runs_(runs),
      autoFix_(api),
      aiUsage_(api),
      anthropicKey_(api),
      diagnosisFixStarter_(starter),
      runAutoFix_(
          [this](const std::string& runId) -> QCoro::Task<std::optional<RunAutoFix>> {
            const KindStatus seen = kindStatusOf(runId);
            fixSeen_.insert_or_assign(runId, seen);
            if (seen != std::pair{RunKind::build, RunStatus::failed}) {
              return ready<std::optional<RunAutoFix>>(std::nullopt);
            }
            return autoFix_.runAutoFix(runId);
          },
          AsyncFamily<std::optional<RunAutoFix>>::Lifetime::whileWatched),
      diagnoses_(
          [this](const std::string& runId) -> QCoro::Task<std::vector<Diagnosis>> {
            const KindStatus seen = kindStatusOf(runId);
            diagnosisSeen_.insert_or_assign(runId, seen);
            if (!seen || seen->second != RunStatus::failed) {
              return ready(std::vector<Diagnosis>{});
            }
            return fetchDiagnoses(api_, runId);
          },
          AsyncFamily<std::vector<Diagnosis>>::Lifetime::kept),
      learnableRounds_(
          [this](const std::string& runId) -> QCoro::Task<std::vector<AutoFixRound>> {
            const KindStatus seen = kindStatusOf(runId);
            learnableSeen_.insert_or_assign(runId, seen);
            if (seen != std::pair{RunKind::build, RunStatus::success}) {
              return ready(std::vector<AutoFixRound>{});
            }
            return autoFix_.learnableAfter(runId);
          },
          AsyncFamily<std::vector<AutoFixRound>>::Lifetime::whileWatched),
      keyStatus_([this](const std::string&) { return keySource(anthropicKey_); },
                 AsyncFamily<TokenSource>::Lifetime::kept),
      spentToday_(
          [this](const std::string&) { return aiUsage_.spentOn(std::chrono::system_clock::now()); },
          AsyncFamily<double>::Lifetime::whileWatched),
      packageHealth_(
          [this](const std::string& projectId) { return autoFix_.packageHealth(projectId); },
          AsyncFamily<PackageHealthReport>::Lifetime::whileWatched) {
  connect(&runs_, &RunsNotifier::changed, this, &AutofixEntries::followRuns);
  keys_ = api_.invalidated(
      [](std::string_view key) {
        return key == "autofix/ai-key" || key == "autofix/ai-spent" || key == "autofix/rounds";
      },
      [this](const std::string& key) { onKey(key); });
}

AutofixEntries::~AutofixEntries() = default;

AiFixSessionNotifier& AutofixEntries::aiFixSession(const std::string& runId) {
  auto found = sessions_.find(runId);
  if (found == sessions_.end()) {
    found = sessions_.emplace(runId, std::make_unique<AiFixSessionNotifier>(api_, runId)).first;
  }
  return *found->second;
}

AutofixEntries::KindStatus AutofixEntries::kindStatusOf(const std::string& runId) const {
  for (const BuildRun& run : runs_.state()) {
    if (run.id == runId) return std::pair{run.kind, run.status};
  }
  return std::nullopt;
}

void AutofixEntries::followRuns() {
  // Only a change of a run's kind or status counts; notes, checklist ticks
  // and the other runs leave the entries alone.
  auto follow = [this](std::map<std::string, KindStatus>& seen, auto& family) {
    std::vector<std::string> changed;
    for (const auto& [runId, pair] : seen) {
      if (kindStatusOf(runId) != pair) changed.push_back(runId);
    }
    for (const std::string& runId : changed) family.invalidate(runId);
  };
  follow(fixSeen_, runAutoFix_);
  follow(diagnosisSeen_, diagnoses_);
  follow(learnableSeen_, learnableRounds_);
}

void AutofixEntries::onKey(const std::string& key) {
  const bool all = key == "*";
  if ((all || key == "autofix/ai-key") && keyStatus_.contains({})) keyStatus_.invalidate({});
  if ((all || key == "autofix/ai-spent") && spentToday_.contains({})) spentToday_.invalidate({});
  if (all || key == "autofix/rounds") {
    for (const auto& [runId, pair] : learnableSeen_) {
      if (pair == std::pair{RunKind::build, RunStatus::success}) learnableRounds_.invalidate(runId);
    }
  }
}

}  // namespace anvilo::client
