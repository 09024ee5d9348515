#pragma once

#include <QFrame>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "models/build_run.h"
#include "models/diagnosis.h"
#include "models/project.h"
#include "ui/theme/theme.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace anvilo {

namespace client {
class ClientState;
}

// The dialogs of other screens that a diagnosis opens for its project. An
// empty one leaves its button disabled.
struct DiagnosisCardServices {
  using ProjectDialog =
      std::function<void(QWidget* context, client::ClientState& state, const Project& project)>;

  // The clean-up dialog ("Zwischenergebnisse leeren …"); its outcome is not
  // read here.
  ProjectDialog cleanDialog;
  // The upload set-up check of the project ("Upload-Einrichtung prüfen …").
  ProjectDialog fastlaneSetupDialog;
  // The versions and compatibility dialog ("Versionen prüfen …").
  ProjectDialog toolchainDialog;
};

// One fix option of a diagnosis: its label and explanation, each command in
// a copyable block, and one button. A runnable option queues its commands as
// a repair run of the project after a confirmation ("Beheben", or "Zur
// Warteschlange" while the project has a run queued or running); any other
// opens a terminal in the project folder. The button is disabled without a
// project. `queued` is called after the repair was queued. The state outlives
// the block. UI thread only.
class OptionBlock : public QWidget {
  Q_OBJECT

 public:
  OptionBlock(client::ClientState& state, FixOption option, Diagnosis diagnosis, BuildRun run,
              std::optional<Project> project, std::function<void()> queued,
              QWidget* parent = nullptr);

  // The confirmation, then the repair run; what the button does for a
  // runnable option.
  void run();

 private:
  void refreshButton();
  // Queues the repair run; on success the block's action and the toast.
  void enqueue();

  client::ClientState& state_;
  Theme theme_;
  FixOption option_;
  Diagnosis diagnosis_;
  BuildRun run_;
  std::optional<Project> project_;
  std::function<void()> queued_;
  QPushButton* action_ = nullptr;
  QLabel* error_ = nullptr;
};

// A recognised failure of a failed run: a header with the failure's title
// (and "Dokumentation öffnen" when it has a link), its cause, the matched log
// line, the block of the primary option, the button of the failure's
// follow-up dialog, the other options under "Andere Wege (<n>)", and, once a
// repair was queued from this card and the failure suggests it, the offer to
// build again through `retry` (disabled when there is none). Model and log
// texts are shown as plain text. Every action but the documentation is
// disabled without a project. The state outlives the card. UI thread only.
class DiagnosisCard : public QFrame {
  Q_OBJECT

 public:
  DiagnosisCard(client::ClientState& state, Diagnosis diagnosis, BuildRun run,
                std::optional<Project> project, std::function<void()> retry,
                DiagnosisCardServices services = {}, QWidget* parent = nullptr);

  // Whether one of the card's options has queued a repair.
  bool queued() const { return queued_; }

 private:
  QHBoxLayout* headerRow();
  OptionBlock* optionBlock(const FixOption& option);
  // The button of the failure's follow-up dialog; none for none.
  QPushButton* actionButton();
  void addOtherOptions();
  // Sets the queued flag and shows the offer to build again.
  void markQueued();

  client::ClientState& state_;
  Theme theme_;
  Diagnosis diagnosis_;
  BuildRun run_;
  std::optional<Project> project_;
  std::function<void()> retry_;
  DiagnosisCardServices services_;
  bool queued_ = false;
  QVBoxLayout* column_ = nullptr;
  QWidget* retryRow_ = nullptr;
};

}  // namespace anvilo
