#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>

#include "client/autofix_records.h"
#include "models/build_run.h"
#include "models/project.h"

class QVBoxLayout;

namespace anvilo {

namespace client {
class ClientState;
}

// The repairs of a failed build, top to bottom: the notice that the last
// repair left the very same error, the rule proposals as cards, the AI
// agent's proposal, the AI card (key hint, rounds used up, or the offer to
// let Claude look, with its progress, result, cost and the undo of the last
// repair), and the warnings that do not stop the build yet in a closed
// section. Applying writes the files, then queues the proposal's commands
// and waits until the backend has taken them, and only then asks the build
// tab for the rebuild; a refused command run is shown and no rebuild
// follows. While an apply or undo is under way every control that changes
// something is disabled. Follows the run's repair state, its AI session, the
// settings and the key's source. The state outlives the panel. UI thread
// only.
class AutoFixPanel : public QWidget {
  Q_OBJECT

 public:
  AutoFixPanel(client::ClientState& state, BuildRun run, Project project,
               QWidget* parent = nullptr);

  bool busy() const { return busy_; }

  // What the AI card says, checked from the top: no key, rounds used up,
  // rule proposals above, or none.
  static QString aiCardText(bool keyPresent, int roundsLeft, size_t aiRounds, bool hasBlocking,
                            const QString& modelLabel);
  // The result line: the reason (or "Kein Vorschlag.") when there is no
  // proposal, and the cost when above 0.
  static QString aiResultLine(const client::AiFixResult& result);
  // The toast after an apply.
  static QString appliedToast(size_t written, size_t skipped, bool rebuild);

 private:
  void rebuild();
  // The chain's last round left the very error of this run behind: it was
  // applied for an earlier failure with the same signature.
  bool sameErrorAgain(const client::AutoFixChain& chain) const;
  QWidget* sameErrorNotice(const client::AutoFixRound& last);
  QWidget* aiCard(const client::RunAutoFix& fix);
  QWidget* proposalCard(const client::FixProposal& proposal, bool expanded);
  void setBusy(bool busy);
  void reloadFix();
  void startAi();
  void confirmAi(double spent, const QString& modelLabel, double budget);
  void undo(const client::AutoFixRound& round);
  // The answer of a request the busy panel waits for; none when the panel is
  // gone or the request failed (then the panel is idle again and says why).
  template <typename T>
  QCoro::Task<std::optional<T>> answerOf(QCoro::Task<T> request);
  QCoro::Task<void> undoConfirmed(client::AutoFixRound round);
  QCoro::Task<void> apply(client::FixProposal proposal, bool rebuild);

  client::ClientState& state_;
  BuildRun run_;
  Project project_;
  bool busy_ = false;
  // The panel asked for the repair state again (after an apply or undo): the
  // old content stays until the answer.
  bool ownReload_ = false;
  bool warningsOpen_ = false;
  QVBoxLayout* content_ = nullptr;
};

}  // namespace anvilo
