#pragma once

#include <QCoroTask>
#include <QObject>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/api_client.h"
#include "client/async_family.h"
#include "client/autofix_records.h"
#include "client/build_starter.h"
#include "core/date_time.h"
#include "models/build_run.h"
#include "models/diagnosis.h"
#include "models/file_patch.h"
#include "models/package_health.h"
#include "models/project.h"

namespace anvilo::client {

class RunsNotifier;

// The screens' way to the autofix routes: reading a failed run's repair
// proposals, applying and undoing them, and keeping AI repairs as rules.
// Every call lets the ApiException of a failed request reach its caller.
// Holds only the client, which outlives it. UI thread only.
class AutoFixApi {
 public:
  explicit AutoFixApi(ApiClient& api) : api_(api) {}

  // GET "/autofix/runs/<id>"; none when the answer has no "fix".
  QCoro::Task<std::optional<RunAutoFix>> runAutoFix(std::string runId);
  // POST "/autofix/runs/<id>/apply" with {"projectId", "proposalId"}.
  QCoro::Task<ApplyOutcome> apply(const Project& project, const FixProposal& proposal,
                                  std::string runId);
  // POST "/autofix/undo" with {"backupId"}; paths that are no texts are dropped.
  QCoro::Task<UndoOutcome> undo(std::string backupId);
  // GET "/autofix/runs/<id>/learnable".
  QCoro::Task<std::vector<AutoFixRound>> learnableAfter(std::string runId);
  // POST "/autofix/rules/save" and "/autofix/rules/dismiss" with the round's
  // backup id; the answers are not read.
  QCoro::Task<void> saveRule(const AutoFixRound& round);
  QCoro::Task<void> dismissRule(const AutoFixRound& round);

  // The dependency check of a project: GET "/autofix/packages/<id>", which
  // runs the outdated-packages check anew.
  QCoro::Task<PackageHealthReport> packageHealth(std::string projectId);
  // POST "/autofix/packages/<id>/proposals": the repairs the last report
  // suggests; elements that are no objects are skipped.
  QCoro::Task<std::vector<FixProposal>> packageProposals(std::string projectId);
  // POST "/autofix/packages/<id>/upgrade" with {"name", "version",
  // "current"}; none when the package is no direct entry of the pubspec.
  QCoro::Task<std::optional<FixProposal>> upgradePackage(std::string projectId, std::string name,
                                                         std::string version,
                                                         std::optional<std::string> current);
  // POST "/autofix/packages/<id>/apply" with {"proposalId"}.
  QCoro::Task<ApplyResult> applyPackageProposal(std::string projectId, const FixProposal& proposal);

 private:
  ApiClient& api_;
};

// Today's spend on the AI service.
class AiUsageApi {
 public:
  explicit AiUsageApi(ApiClient& api) : api_(api) {}

  // GET "/autofix/ai/spent" with the local date of `day` ("2026-12-19"); the
  // answer's "usd", 0 when missing.
  QCoro::Task<double> spentOn(TimePoint day);

 private:
  ApiClient& api_;
};

// The AI key: its source, storing, removing and testing it. The key itself
// never comes back from the backend.
class AnthropicKeyApi {
 public:
  explicit AnthropicKeyApi(ApiClient& api) : api_(api) {}

  // GET "/autofix/ai/key".
  QCoro::Task<AnthropicKeyStatus> status();
  // PUT "/autofix/ai/key" with {"key"}: the backend's error text, or none
  // when it was stored.
  QCoro::Task<std::optional<std::string>> write(std::string key);
  // DELETE "/autofix/ai/key".
  QCoro::Task<void> remove();
  // POST "/autofix/ai/key/test": whether the service takes the stored key,
  // with the backend's German message.
  QCoro::Task<KeyTestOutcome> test();

 private:
  ApiClient& api_;
};

// Queues the commands of a diagnosis' fix option as a repair run of the
// project. Reaches the backend through the build starter, which outlives it.
class DiagnosisFixStarter {
 public:
  explicit DiagnosisFixStarter(BuildStarter& starter) : starter_(starter) {}

  BuildStarter& starter() const { return starter_; }

  // POST "/autofix/diagnosis/<run id>/fix" with {"projectId", "diagnosisId",
  // "optionIndex"} (the option's position among the diagnosis' options); the
  // queued run, none when the answer has none. An option that is not
  // runnable (no commands, or one needing a terminal) sends nothing.
  QCoro::Task<std::optional<BuildRun>> enqueueFix(const Diagnosis& diagnosis,
                                                  const FixOption& option, const Project& project,
                                                  const BuildRun& run);

 private:
  BuildStarter& starter_;
};

// The AI run of one failed run as the window sees it. Made with its run id;
// listens to "autofix.ai" from the start and loads the backend's session
// once: an event for the run that arrives before that answer wins over it.
// The client outlives it. UI thread only.
class AiFixSessionNotifier : public QObject {
  Q_OBJECT

 public:
  AiFixSessionNotifier(ApiClient& api, std::string runId, QObject* parent = nullptr);

  const std::string& runId() const { return runId_; }
  const AiFixSession& session() const { return session_; }

  // Turns to running with "Starte …" at once, then POSTs the start; the
  // answered session becomes the state unless an event of the run came
  // first. A refused start (an ApiException such
  // as 409) ends as a result without proposal whose reason is the message.
  QCoro::Task<void> start(std::string projectId);
  // Back to the idle session, locally only.
  const AiFixSession& clear();

 signals:
  void changed();

 private:
  QCoro::Task<void> load();
  void set(AiFixSession session);

  ApiClient& api_;
  std::string runId_;
  AiFixSession session_;
  bool eventArrived_ = false;
  uint64_t eventsSeen_ = 0;
  // Only the newest start's answer counts.
  uint64_t starts_ = 0;
  EventSubscription events_;
};

// The autofix entries of the client state: the three wrappers, the keyed
// families by run id that follow the run's kind and status in the run
// mirror, the AI sessions, the key's source and today's spend. Made by the
// client state; `api`, `runs` and `starter` outlive it. UI thread only.
class AutofixEntries : public QObject {
  Q_OBJECT

 public:
  AutofixEntries(ApiClient& api, RunsNotifier& runs, BuildStarter& starter,
                 QObject* parent = nullptr);
  ~AutofixEntries() override;

  AutoFixApi& autoFix() { return autoFix_; }
  AiUsageApi& aiUsage() { return aiUsage_; }
  AnthropicKeyApi& anthropicKey() { return anthropicKey_; }
  DiagnosisFixStarter& diagnosisFixStarter() { return diagnosisFixStarter_; }

  // The repair state of a run: requested only for a failed build, none
  // otherwise. Asked again when the run's kind or status changes, and when
  // looked up while nobody watches it.
  AsyncFamily<std::optional<RunAutoFix>>& runAutoFix() { return runAutoFix_; }
  // The known-failure diagnoses of a failed run of any kind, empty otherwise;
  // kept, asked again when the run's kind or status changes.
  AsyncFamily<std::vector<Diagnosis>>& diagnoses() { return diagnoses_; }
  // The AI rounds a successful build confirmed and that wait for the user's
  // decision; empty for any other run. Asked again when the run's kind or
  // status changes, on "autofix/rounds" (successful builds only), and when
  // looked up while nobody watches it.
  AsyncFamily<std::vector<AutoFixRound>>& learnableRounds() { return learnableRounds_; }
  // The AI session of a run, made at the first look-up.
  AiFixSessionNotifier& aiFixSession(const std::string& runId);
  // The AI key's source; kept, asked again on "autofix/ai-key".
  AsyncEntry<TokenSource>& anthropicKeyStatus() { return keyStatus_.of({}); }
  // Today's spend in US dollars; asked again on "autofix/ai-spent" and when
  // looked up while nobody watches it.
  AsyncEntry<double>& aiSpentToday() { return spentToday_.of({}); }
  // The dependency report of a project, by project id; asked again when
  // looked up while nobody watches it, since the check is only worth its
  // time while a view shows it.
  AsyncFamily<PackageHealthReport>& packageHealth() { return packageHealth_; }

 private:
  using KindStatus = std::optional<std::pair<RunKind, RunStatus>>;
  KindStatus kindStatusOf(const std::string& runId) const;
  void followRuns();
  void onKey(const std::string& key);

  ApiClient& api_;
  RunsNotifier& runs_;
  AutoFixApi autoFix_;
  AiUsageApi aiUsage_;
  AnthropicKeyApi anthropicKey_;
  DiagnosisFixStarter diagnosisFixStarter_;
  // The (kind, status) each run family last computed its entry with.
  std::map<std::string, KindStatus> fixSeen_;
  std::map<std::string, KindStatus> diagnosisSeen_;
  std::map<std::string, KindStatus> learnableSeen_;
  AsyncFamily<std::optional<RunAutoFix>> runAutoFix_;
  AsyncFamily<std::vector<Diagnosis>> diagnoses_;
  AsyncFamily<std::vector<AutoFixRound>> learnableRounds_;
  AsyncFamily<TokenSource> keyStatus_;
  AsyncFamily<double> spentToday_;
  AsyncFamily<PackageHealthReport> packageHealth_;
  std::map<std::string, std::unique_ptr<AiFixSessionNotifier>> sessions_;
  EventSubscription keys_;
};

}  // namespace anvilo::client
