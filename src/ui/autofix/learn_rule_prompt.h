#pragma once

#include <QWidget>
#include <string>

#include "client/autofix_records.h"
#include "models/build_run.h"

class QVBoxLayout;

namespace anvilo {

namespace client {
class ClientState;
}

// Under a successful build: one card per AI repair that led to it and waits
// for the user's decision, offering to keep it as a learned rule ("Als Regel
// speichern", toast "Regel gespeichert.") or not ("Nicht speichern"). Either
// answer has the rounds asked again, which takes the card away. Shows
// nothing while the rounds load, when their request failed and when there
// are none (every run but a successful build has none). A failed decision
// leaves the card and shows the failure as a toast. The state outlives the
// prompt. UI thread only.
class LearnRulePrompt : public QWidget {
  Q_OBJECT

 public:
  LearnRulePrompt(client::ClientState& state, BuildRun run, QWidget* parent = nullptr);

 private:
  void refresh();
  void decide(const client::AutoFixRound& round, bool save);

  client::ClientState& state_;
  BuildRun run_;
  QVBoxLayout* cards_ = nullptr;
};

}  // namespace anvilo
