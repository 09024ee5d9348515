#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/service_origins.h"
#include "models/codemagic.h"
#include "models/codemagic_yaml.h"
#include "models/project.h"
#include "ui/theme/theme.h"

class QCheckBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace anvilo {

namespace client {
class ClientState;
}

// One line of the set-up run's log.
struct SetupStep {
  enum class State { running, ok, failed, skipped };
  QString label;
  State state = State::running;
  std::optional<QString> note;
};

// The modal dialog "Bei Codemagic einrichten": one guided run that links the
// project to a Codemagic app (an existing one whose repository is the
// project's remote, or a new one), makes a workflow of codemagic.yaml start on
// pushes to a branch (a starter file or an inserted trigger), commits and
// pushes that file, and registers the webhook in the GitHub repository. The
// form plans the yaml edit in the background (400 ms after the last key in
// the branch field); "Einrichten" runs the steps one after the other and
// shows them as a log. result() is the link the run saved (none when it was
// cancelled or the app step failed). Neither a click beside it nor Escape
// closes it, and nothing closes it while the run goes on. Answers that arrive
// after it closed are dropped. `origins` names the service's webhook host and
// GitHub's web address. Deletes itself when closed (opened by
// showCodemagicSetupDialog). `state` outlives it. UI thread only.
class CodemagicSetupDialog : public QDialog {
  Q_OBJECT

 public:
  CodemagicSetupDialog(client::ClientState& state, Project project, ServiceOrigins origins = {},
                       QWidget* parent = nullptr);
  ~CodemagicSetupDialog() override;

  bool loading() const { return loading_; }
  bool planning() const { return planning_; }
  bool running() const { return running_; }
  bool done() const { return done_; }
  const std::optional<AutoBuildPlan>& plan() const { return plan_; }
  const std::vector<SetupStep>& steps() const { return steps_; }
  const std::optional<CodemagicLink>& savedLink() const { return result_; }
  // How many plan requests were started, for the debounce.
  int planRequests() const { return planRequests_; }

  // "Einrichten" may start: not loading, running or planning, a branch, and
  // an app id or a repository URL.
  bool canRun() const;

  void reject() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // What the dialog reads when it opens.
  struct Start {
    std::optional<std::string> remoteUrl;
    std::string branch;
    bool ghAvailable = false;
    std::vector<CodemagicApp> matching;
  };

  QWidget* buildBody();
  QWidget* buildForm();
  QWidget* buildButtons();
  void begin();
  void takeStart(Start start);
  void branchEdited();
  void replan();
  void redraw();
  void redrawApps();
  void redrawPlan();
  void redrawWebhook();
  void redrawSteps();
  void updateButtons();
  std::optional<std::string> knownAppId() const;
  QCoro::Task<void> run();
  size_t addStep(QString label);
  void finishStep(size_t index, SetupStep::State state, std::optional<QString> note);

  client::ClientState& state_;
  Project project_;
  ServiceOrigins origins_;
  Theme theme_;

  bool loading_ = true;
  std::optional<std::string> remoteUrl_;
  std::optional<GithubRepo> githubRepo_;
  bool ghAvailable_ = false;
  std::vector<CodemagicApp> matchingApps_;
  std::optional<std::string> chosenApp_;
  std::optional<std::string> workflowId_;
  std::optional<AutoBuildPlan> plan_;
  bool planning_ = false;
  int planRequests_ = 0;
  bool commit_ = true;
  bool webhook_ = true;
  bool running_ = false;
  bool done_ = false;
  std::optional<CodemagicLink> result_;
  std::vector<SetupStep> steps_;
  bool webhookOk_ = false;

  QTimer* debounce_ = nullptr;
  QWidget* spinner_ = nullptr;
  QWidget* form_ = nullptr;
  QVBoxLayout* appSlot_ = nullptr;
  QWidget* appPart_ = nullptr;
  QWidget* newApp_ = nullptr;
  QLineEdit* repositoryUrl_ = nullptr;
  QLabel* repositoryHint_ = nullptr;
  QLineEdit* teamId_ = nullptr;
  QCheckBox* sshKey_ = nullptr;
  QWidget* sshFields_ = nullptr;
  QLineEdit* keyFile_ = nullptr;
  QLineEdit* passphrase_ = nullptr;
  QLineEdit* branch_ = nullptr;
  QVBoxLayout* planSlot_ = nullptr;
  QWidget* planPart_ = nullptr;
  QVBoxLayout* webhookSlot_ = nullptr;
  QWidget* webhookPart_ = nullptr;
  QVBoxLayout* stepSlot_ = nullptr;
  QWidget* stepPart_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* run_ = nullptr;
  QPushButton* close_ = nullptr;
};

// Opens the set-up dialog over `context`'s window for `project`; `done` gets
// the link the run saved, or none. The run stores the project itself.
// Returns the open dialog.
CodemagicSetupDialog* showCodemagicSetupDialog(
    QWidget* context, client::ClientState& state, const Project& project,
    std::function<void(std::optional<CodemagicLink>)> done = {}, ServiceOrigins origins = {});

}  // namespace anvilo
