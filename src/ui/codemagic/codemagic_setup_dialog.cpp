/*
 * Sets up automatic cloud builds for a project: it finds or creates the Codemagic app, adds a push
 * trigger to codemagic.yaml, saves the link, and optionally pushes the file and creates the GitHub
 * webhook. begin() loads what the form needs, takeStart() fills it in, and replan() asks for the
 * yaml change whenever the branch or workflow changes. run() then works through the steps as a
 * coroutine, recording each in steps_, whose first entry replaces the form with the step list. The
 * flags loading_, planning_, running_ and done_ decide through canRun() and updateButtons() what
 * the user may press.
 */
#include "ui/codemagic/codemagic_setup_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <utility>

#include "client/client_state.h"
#include "client/logged_task.h"
#include "core/strings.h"
#include "core/text_paths.h"
#include "ui/codemagic/choice_entry.h"
#include "ui/codemagic/codemagic_link_dialog.h"
#include "ui/common/copyable_code_block.h"
#include "ui/common/dialog_result.h"
#include "ui/common/dialog_size.h"
#include "ui/common/form_fields.h"
#include "ui/common/literal_text.h"
#include "ui/common/message_banner.h"
#include "ui/common/section_header.h"
#include "ui/common/still_shown.h"
#include "ui/common/utf8_text.h"
#include "ui/common/visuals.h"
#include "ui/theme/icons.h"
#include "ui/widgets/progress_circle.h"

// Control names: codemagicSetupDialog, setupTitle, setupSpinner,
// setupLoadFailure, setupForm, setupIntro, setupLinked, setupApp (a
// ChoiceEntry per matching app; its "appId" property), setupNewApp (the
// entry "Trotzdem eine neue App anlegen"), setupNewAppFields,
// setupRepositoryUrl, setupRepositoryHint, setupTeamId, setupSshKey,
// setupSshFields, setupKeyFile, setupPassphrase, setupBranch,
// setupPlanProgress, setupPlanFailure, setupWorkflow, setupPlanText,
// setupPlanCode, setupPlanNote (a banner; its "triggered" property),
// setupCommit, setupNoGithub, setupWebhook, setupWebhookHint, setupSteps,
// setupStep (its "state" property: running, ok, failed, skipped),
// setupStepLabel, setupStepNote, setupManualWebhook, setupWebhookUrl,
// setupOpenGithub, setupCancel, setupRun, setupClose.

namespace anvilo {

namespace {

constexpr int kWidth = 620;
constexpr int kMargin = 24;
// The pause in typing, in milliseconds, after which the branch field triggers a new plan.
constexpr int kDebounceMs = 400;
const QColor kOkColor(0x43, 0xA0, 0x47);

std::string trimmed(const QString& text) { return std::string(trim(text.toStdString())); }

// Plain text, because app names, paths and error messages pass through here and must appear as
// written.
QLabel* wrapped(const QString& text, const char* name) {
  auto* label = new QLabel(text);
  label->setObjectName(QLatin1String(name));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

// A check box with its explanation under it, indented to the box's text.
QWidget* checkWithSubtitle(QCheckBox* check, QLabel* subtitle) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  column->addWidget(check);
  auto* indent = new QHBoxLayout;
  indent->setContentsMargins(26, 0, 0, 0);
  indent->addWidget(subtitle, 1);
  column->addLayout(indent);
  return box;
}

const char* stateName(SetupStep::State state) {
  switch (state) {
    case SetupStep::State::running:
      return "running";
    case SetupStep::State::ok:
      return "ok";
    case SetupStep::State::failed:
      return "failed";
    case SetupStep::State::skipped:
      return "skipped";
  }
  // Reached only for a value outside the enum; it gives the function a result on that path too.
  return "running";
}

// An empty message becomes no note at all, so redrawSteps() adds no blank line under the step.
std::optional<QString> noteOf(const std::string& message) {
  if (message.empty()) return std::nullopt;
  return utf8Text(message);
}

}  // namespace

// The timer must exist before the form, whose branch field starts it. redraw() needs the finished
// body and buttons and shows the loading state; begin() comes last because its answer writes into
// those widgets.
CodemagicSetupDialog::CodemagicSetupDialog(client::ClientState& state, Project project,
                                           ServiceOrigins origins, QWidget* parent)
    : QDialog(parent),
      state_(state),
      project_(std::move(project)),
      origins_(std::move(origins)),
      theme_(themeOfApplication()) {
  setObjectName(QStringLiteral("codemagicSetupDialog"));
  setWindowModality(Qt::WindowModal);
  setWindowTitle(QStringLiteral("Bei Codemagic einrichten"));
  openAtWidth(*this, kWidth);
  const QSize available = availableDialogSize(*this);
  // As tall as 760 where the screen has room, less otherwise: with 700 available the dialog is 700
  // high. The body scrolls, so nothing is cut off.
  resize(width(), std::min(760, available.height()));

  debounce_ = new QTimer(this);
  debounce_->setSingleShot(true);
  debounce_->setInterval(kDebounceMs);
  connect(debounce_, &QTimer::timeout, this, &CodemagicSetupDialog::replan);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QWidget;
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(kMargin, 16, kMargin, 8);
  auto* title = new QLabel(QStringLiteral("Bei Codemagic einrichten"));
  title->setObjectName(QStringLiteral("setupTitle"));
  title->setProperty(kRoleProperty, QStringLiteral("titleMedium"));
  headerRow->addWidget(title, 1);
  column->addWidget(header);
  column->addWidget(buildBody(), 1);
  column->addWidget(formDivider());
  column->addWidget(buildButtons());

  client::AsyncEntry<client::CodemagicEntries::YamlReport>& yaml =
      state_.codemagicYaml().of(project_.id);
  connect(&yaml, &client::FamilyEntry::changed, this, [this] {
    // While loading the form is hidden, and takeStart() redraws the plan part anyway.
    if (!loading_) redrawPlan();
  });
  redraw();
  begin();
}

CodemagicSetupDialog::~CodemagicSetupDialog() = default;

// Stacks the spinner, the form and the step list in one scrolled column. They all exist from the
// start, and redraw() switches between them by visibility. The step slot lies outside the form, so
// steps and the load failure stay visible while the form is hidden.
QWidget* CodemagicSetupDialog::buildBody() {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(kMargin, 4, kMargin, 16);
  column->setSpacing(10);
  auto* spinner = new QWidget;
  spinner->setObjectName(QStringLiteral("setupSpinner"));
  auto* spinnerColumn = new QVBoxLayout(spinner);
  spinnerColumn->setContentsMargins(0, 60, 0, 60);
  spinnerColumn->addWidget(new ProgressCircle(32, 3), 0, Qt::AlignHCenter);
  spinner_ = spinner;
  column->addWidget(spinner_);
  form_ = buildForm();
  column->addWidget(form_);
  stepSlot_ = new QVBoxLayout;
  stepSlot_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(stepSlot_);
  column->addStretch(1);
  QScrollArea* scroll = formScrollArea(body);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  return scroll;
}

// Builds the fixed parts and leaves three empty slots for the apps, the plan and the webhook. The
// text fields are made once and keep what was typed. The slot parts are rebuilt on each redraw, so
// their choices live in members: chosenApp_, workflowId_, commit_ and webhook_.
QWidget* CodemagicSetupDialog::buildForm() {
  auto* form = new QWidget;
  form->setObjectName(QStringLiteral("setupForm"));
  auto* column = new QVBoxLayout(form);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  column->addWidget(wrapped(
      QStringLiteral("Legt die App in Codemagic an, ergänzt die codemagic.yaml um einen Auslöser "
                     "für Pushes und meldet dem Repository, wohin es Pushes schicken soll. Danach "
                     "baut Codemagic jeden Push auf den Branch von selbst."),
      "setupIntro"));

  // 1 · App in Codemagic
  column->addWidget(new SectionHeader(theme_, QStringLiteral("1 · App in Codemagic")));
  appSlot_ = new QVBoxLayout;
  appSlot_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(appSlot_);
  newApp_ = new QWidget;
  newApp_->setObjectName(QStringLiteral("setupNewAppFields"));
  auto* fields = new QVBoxLayout(newApp_);
  fields->setContentsMargins(0, 0, 0, 0);
  fields->setSpacing(10);
  repositoryUrl_ =
      formTextField("setupRepositoryUrl", std::nullopt, true, this, [this] { updateButtons(); });
  repositoryHint_ = formNote(QString());
  repositoryHint_->setObjectName(QStringLiteral("setupRepositoryHint"));
  fields->addWidget(
      labeledField(QStringLiteral("Repository-URL"), repositoryUrl_, repositoryHint_));
  teamId_ = formTextField("setupTeamId", std::nullopt, false, this, [] {});
  QLabel* teamHint =
      formNote(QStringLiteral("Sonst landet die App im persönlichen Konto des Tokens."));
  fields->addWidget(labeledField(QStringLiteral("Team-ID (optional)"), teamId_, teamHint));
  sshKey_ = new QCheckBox(QStringLiteral("Privates Repo über SSH-Schlüssel"));
  sshKey_->setObjectName(QStringLiteral("setupSshKey"));
  fields->addWidget(checkWithSubtitle(
      sshKey_, smallText(theme_, QStringLiteral("Nur nötig, wenn Codemagic nicht über die GitHub-, "
                                                "GitLab- oder Bitbucket-Integration auf das "
                                                "Repository zugreifen kann. Am besten ein eigener "
                                                "Deploy-Key mit Lesezugriff."))));
  sshFields_ = new QWidget;
  sshFields_->setObjectName(QStringLiteral("setupSshFields"));
  auto* ssh = new QVBoxLayout(sshFields_);
  ssh->setContentsMargins(0, 0, 0, 0);
  ssh->setSpacing(10);
  // The prefilled path is just a proposal: run() reads it only when the SSH box is ticked.
  keyFile_ = formTextField("setupKeyFile", std::string("~/.ssh/id_ed25519"), true, this, [] {});
  ssh->addWidget(labeledField(QStringLiteral("Privater Schlüssel (Datei)"), keyFile_));
  passphrase_ = formTextField("setupPassphrase", std::nullopt, false, this, [] {});
  passphrase_->setEchoMode(QLineEdit::Password);
  ssh->addWidget(labeledField(QStringLiteral("Passphrase (leer = keine)"), passphrase_));
  // The box starts unticked and `toggled` fires only on a change, so the initial state has to be
  // set by hand.
  sshFields_->setVisible(false);
  fields->addWidget(sshFields_);
  connect(sshKey_, &QCheckBox::toggled, this, [this](bool on) { sshFields_->setVisible(on); });
  column->addWidget(newApp_);

  // 2 · Auto-Build
  column->addWidget(new SectionHeader(theme_, QStringLiteral("2 · Auto-Build")));
  branch_ = formTextField("setupBranch", std::nullopt, true, this, [this] { branchEdited(); });
  column->addWidget(labeledField(QStringLiteral("Branch, der automatisch gebaut wird"), branch_,
                                 formNote(QStringLiteral("Muster wie release/* sind erlaubt."))));
  planSlot_ = new QVBoxLayout;
  planSlot_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(planSlot_);

  // 3 · Webhook
  column->addWidget(new SectionHeader(theme_, QStringLiteral("3 · Webhook")));
  column->addWidget(wrapped(
      QStringLiteral("Ist Codemagic über die GitHub-App mit dem Repository verbunden, legt es den "
                     "Webhook selbst an. Sonst muss das Repository Pushes an Codemagic melden."),
      "setupWebhookText"));
  webhookSlot_ = new QVBoxLayout;
  webhookSlot_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(webhookSlot_);
  return form;
}

QWidget* CodemagicSetupDialog::buildButtons() {
  cancel_ = formButton(QStringLiteral("Abbrechen"), "setupCancel", "text");
  connect(cancel_, &QPushButton::clicked, this, &CodemagicSetupDialog::reject);
  run_ = formButton(QStringLiteral("Einrichten"), "setupRun", "filled");
  // canRun() is asked again at the click. run() sets running_ before it first suspends, so a
  // second click finds it set and starts nothing.
  connect(run_, &QPushButton::clicked, this, [this] {
    if (canRun()) client::startLogged(run(), "Bei Codemagic einrichten");
  });
  close_ = formButton(QStringLiteral("Schließen"), "setupClose", "filled");
  connect(close_, &QPushButton::clicked, this, &QDialog::accept);
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(kMargin, 10, kMargin, 14);
  line->setSpacing(8);
  line->addStretch(1);
  line->addWidget(cancel_);
  line->addWidget(run_);
  line->addWidget(close_);
  return row;
}

// Closing the window by its frame also ends up here, since QDialog's close handling calls
// reject(). The run is therefore protected against that as well as against the cancel button.
void CodemagicSetupDialog::reject() {
  // Nothing closes the dialog while the run goes on.
  if (running_) return;
  // Without this a pending edit of the branch could still start a plan for a closed dialog.
  debounce_->stop();
  QDialog::reject();
}

void CodemagicSetupDialog::keyPressEvent(QKeyEvent* event) {
  // Only the buttons close it, so a stray Escape keeps what was typed.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  // QDialog's own handling would turn Escape into reject(), which is why that key must not reach
  // it.
  QDialog::keyPressEvent(event);
}

// The requests run one after the other: remote, branch, GitHub CLI, then the app list. The form
// appears in one go once the last answer is in.
void CodemagicSetupDialog::begin() {
  client::ClientState& state = state_;
  const Project project = project_;
  // The lambda captures nothing and takes its inputs as parameters, because it is a coroutine.
  // Parameters are kept in the coroutine's frame, whereas captures would live in the lambda
  // object, which is gone once begin() returns while a request is still pending.
  auto load = [](client::ClientState& state, Project project) -> QCoro::Task<Start> {
    Start start;
    std::string folder = project.path;
    QCoro::Task<std::optional<std::string>> remote = state.git().remoteUrl(folder);
    start.remoteUrl = co_await std::move(remote);
    QCoro::Task<std::optional<std::string>> branch = state.codemagicApi().defaultBranch(project);
    const std::optional<std::string> named = co_await std::move(branch);
    // Without a default branch from the backend the field starts with "main"; the user can change
    // it.
    start.branch = named.value_or("main");
    QCoro::Task<bool> gh = state.githubWebhookApi().available();
    start.ghAvailable = co_await std::move(gh);
    // A linked project already has its app, so there is nothing to match and the account's list
    // isn't requested.
    if (!project.codemagic) {
      QCoro::Task<client::CodemagicResult<std::vector<CodemagicApp>>> listing =
          state.codemagicApi().listApps();
      client::CodemagicResult<std::vector<CodemagicApp>> apps = co_await std::move(listing);
      // A failed listing gives no matches and no message.
      if (apps.isOk() && start.remoteUrl) {
        // Both addresses go through the same normalization, so the comparison is between two keys
        // and not between raw texts. Apps without a repository address are passed over, and
        // several apps may match.
        const std::string remoteKey = normalizeRepoUrl(*start.remoteUrl);
        for (const CodemagicApp& app : apps.value()) {
          if (app.repositoryUrl && normalizeRepoUrl(*app.repositoryUrl) == remoteKey) {
            start.matching.push_back(app);
          }
        }
      }
    }
    co_return start;
  };
  ifStillShown(
      this, load(state, project), [this](Start start) { takeStart(std::move(start)); },
      [this](const std::string& failure) {
        // The backend did not answer: the form cannot be filled.
        auto* text = wrapped(QStringLiteral("Laden fehlgeschlagen: ") + utf8Text(failure),
                             "setupLoadFailure");
        text->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(theme_.colors().error)));
        stepSlot_->addWidget(text);
        // Hidden directly, because loading_ stays set after this failure: the form remains hidden
        // and canRun() keeps refusing.
        spinner_->setVisible(false);
      });
}

// Moves the loaded values into the fields and members first, then clears loading_, then redraws
// and plans. The order matters: redraw() fills the slots only once loading_ is off, and replan()
// reads the branch field.
void CodemagicSetupDialog::takeStart(Start start) {
  remoteUrl_ = start.remoteUrl;
  repositoryUrl_->setText(utf8Text(remoteUrl_.value_or("")));
  repositoryHint_->setText(remoteUrl_ ? QStringLiteral("Aus „git remote get-url origin\".")
                                      : QStringLiteral("Kein Remote „origin\" gefunden – URL von "
                                                       "Hand eintragen."));
  {
    // Filling the field is no edit of the user's: no timer.
    const QSignalBlocker quiet(branch_);
    branch_->setText(utf8Text(start.branch));
  }
  if (remoteUrl_) githubRepo_ = githubRepoFromRemote(*remoteUrl_, origins_);
  ghAvailable_ = start.ghAvailable;
  // The webhook starts ticked exactly when the GitHub CLI can be used. Without it the box is
  // disabled in redrawWebhook(), so webhook_ stays off and run() leaves that step out.
  webhook_ = start.ghAvailable;
  matchingApps_ = std::move(start.matching);
  // The first match is preselected, so a repository that already has an app doesn't get a second
  // one unless the user asks for it.
  if (!matchingApps_.empty()) chosenApp_ = matchingApps_.front().id;
  // The first plan is made for the link's default workflow. Without one it stays empty, and the
  // planner is asked without a preference.
  if (project_.codemagic) workflowId_ = project_.codemagic->defaultWorkflowId;
  loading_ = false;
  redraw();
  replan();
}

void CodemagicSetupDialog::branchEdited() {
  // Each edit restarts the timer: keys at 0, 100 and 200 ms lead to a single plan at 600 ms. The
  // buttons follow at once, since an emptied field must disable the run.
  debounce_->start();
  updateButtons();
}

// Shows the progress bar at once and keeps the previous plan under it until the answer arrives.
// planning_ blocks the run in between, so a run can't start with a plan about to be replaced.
void CodemagicSetupDialog::replan() {
  const std::string branch = trimmed(branch_->text());
  // There is nothing to plan for a blank branch; the last plan stays and canRun() refuses
  // meanwhile.
  if (branch.empty()) return;
  planning_ = true;
  ++planRequests_;
  redrawPlan();
  updateButtons();
  ifStillShown(
      this, state_.codemagicApi().planAutoBuild(project_, branch, workflowId_),
      [this](AutoBuildPlan plan) {
        // Answers are taken in the order they arrive.
        commit_ = plan.create.has_value() || plan.fix.has_value();
        plan_ = std::move(plan);
        planning_ = false;
        redrawPlan();
        updateButtons();
      },
      [this](const std::string& failure) {
        planning_ = false;
        plan_.reset();
        redrawPlan();
        auto* text = wrapped(QStringLiteral("Planung fehlgeschlagen: ") + utf8Text(failure),
                             "setupPlanFailure");
        // Added after redrawPlan(), which has just put a new part in place; a label added before
        // it would vanish with the old part.
        planPart_->layout()->addWidget(text);
        updateButtons();
      });
}

// The project's link wins over a choice in the dialog. None means that run() has to create an app.
std::optional<std::string> CodemagicSetupDialog::knownAppId() const {
  if (project_.codemagic) return project_.codemagic->appId;
  return chosenApp_;
}

// The repository address counts only when an app must be created: with a linked or chosen app the
// field may be blank. The branch is needed in both cases.
bool CodemagicSetupDialog::canRun() const {
  if (loading_ || running_ || planning_ || done_) return false;
  if (trimmed(branch_->text()).empty()) return false;
  return knownAppId().has_value() || !trimmed(repositoryUrl_->text()).empty();
}

void CodemagicSetupDialog::redraw() {
  spinner_->setVisible(loading_);
  // The first step hides the form for good, because steps_ is only ever added to. The hidden
  // fields keep their text, which run() still reads after that.
  form_->setVisible(!loading_ && steps_.empty());
  if (!loading_) {
    redrawApps();
    redrawPlan();
    redrawWebhook();
  }
  redrawSteps();
  updateButtons();
}

// A linked project gets one sentence and no choice. Otherwise there is one entry per matching app,
// and with no match the part stays empty and just the fields for a new app show.
void CodemagicSetupDialog::redrawApps() {
  if (appPart_ != nullptr) {
    // The old part may hold the entry whose click led here.
    appPart_->hide();
    appPart_->deleteLater();
  }
  auto* part = new QWidget;
  auto* column = new QVBoxLayout(part);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  if (project_.codemagic) {
    const CodemagicLink& link = *project_.codemagic;
    column->addWidget(wrapped(QStringLiteral("Verknüpft mit ") +
                                  utf8Text(link.appName.value_or(link.appId)) + QStringLiteral("."),
                              "setupLinked"));
  } else {
    for (const CodemagicApp& app : matchingApps_) {
      auto* entry = new ChoiceEntry(theme_,
                                    QStringLiteral("Vorhandene App „") + utf8Text(app.appName) +
                                        QStringLiteral("\" verwenden"),
                                    utf8Text(app.id), chosenApp_ == app.id, [this, id = app.id] {
                                      // The choice is set before the redraw, because the highlight
                                      // of the new entries is computed from it. The buttons
                                      // follow, since the address field now matters or no longer
                                      // does.
                                      chosenApp_ = id;
                                      redrawApps();
                                      updateButtons();
                                    });
      entry->setObjectName(QStringLiteral("setupApp"));
      entry->setProperty("appId", utf8Text(app.id));
      column->addWidget(entry);
    }
    // Creating a new app needs an entry of its own only when there is an existing app to choose
    // instead.
    if (!matchingApps_.empty()) {
      auto* fresh = new ChoiceEntry(theme_, QStringLiteral("Trotzdem eine neue App anlegen"), {},
                                    !chosenApp_.has_value(), [this] {
                                      chosenApp_.reset();
                                      redrawApps();
                                      updateButtons();
                                    });
      fresh->setObjectName(QStringLiteral("setupNewApp"));
      column->addWidget(fresh);
    }
  }
  appPart_ = part;
  appSlot_->addWidget(part);
  part->show();
  // The fields stand outside the rebuilt part, so switching to an existing app and back keeps what
  // was typed in them.
  newApp_->setVisible(!project_.codemagic && !chosenApp_);
}

// Rebuilds the plan section from plan_, planning_ and the yaml report. A plan gives one of three
// displays: the file to create, the lines to insert, or a banner when neither is present.
void CodemagicSetupDialog::redrawPlan() {
  if (planPart_ != nullptr) {
    planPart_->hide();
    planPart_->deleteLater();
  }
  auto* part = new QWidget;
  auto* column = new QVBoxLayout(part);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  // Set before the content is built, unlike in the other redraws; replan() relies on it when it
  // adds its failure text to this part.
  planPart_ = part;
  planSlot_->addWidget(part);

  if (planning_ || !plan_) {
    auto* progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("setupPlanProgress"));
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedHeight(4);
    column->addWidget(progress);
  }
  const client::AsyncEntry<client::CodemagicEntries::YamlReport>& yaml =
      state_.codemagicYaml().of(project_.id);
  const CodemagicYamlReport* report =
      yaml.value() && yaml.value()->has_value() ? &**yaml.value() : nullptr;
  // A drop-down makes sense from two workflows on; with one there is nothing to choose.
  if (report && report->workflows.size() >= 2) {
    auto* choice = new QComboBox;
    choice->setObjectName(QStringLiteral("setupWorkflow"));
    for (const CodemagicWorkflow& workflow : report->workflows) {
      choice->addItem(workflowLabel(workflow), utf8Text(workflow.id));
      // Selects the workflow the plan was made for, even if the user never chose one.
      // setCurrentIndex() doesn't emit `activated`, so this doesn't start another plan.
      if (plan_ && plan_->workflowId == workflow.id) choice->setCurrentIndex(choice->count() - 1);
    }
    connect(choice, &QComboBox::activated, this, [this, choice](int index) {
      // The id is read before replan(), which redraws the section and marks this very drop-down
      // for deletion. That happens through deleteLater(), so the signal can finish first.
      workflowId_ = choice->itemData(index).toString().toStdString();
      replan();
    });
    column->addWidget(labeledField(QStringLiteral("Workflow"), choice));
  }
  if (plan_) {
    const QString path = utf8Text(collapseTilde(plan_->path, state_.homeDirectory()));
    if (plan_->create) {
      column->addWidget(
          wrapped(QStringLiteral("Es gibt noch keine codemagic.yaml. Angelegt wird ") + path +
                      QStringLiteral(" mit dem Workflow „") +
                      utf8Text(plan_->workflowId.value_or("")) + QStringLiteral("\":"),
                  "setupPlanText"));
      auto* code = new CopyableCodeBlock(theme_, utf8Text(*plan_->create), {}, 14);
      code->setObjectName(QStringLiteral("setupPlanCode"));
      column->addWidget(code);
    } else if (plan_->fix) {
      column->addWidget(
          wrapped(path + QStringLiteral(": ") + utf8Text(plan_->fix->label) +
                      QStringLiteral(". Eingefügt unter Zeile %1:").arg(plan_->fix->line),
                  "setupPlanText"));
      auto* code = new CopyableCodeBlock(theme_, utf8Text(plan_->fix->after), {}, 10);
      code->setObjectName(QStringLiteral("setupPlanCode"));
      column->addWidget(code);
    } else {
      // Nothing will be written in this case. A trigger that already exists is a mere warning,
      // anything else an error, and the text is the plan's note if it has one.
      auto* banner = new MessageBanner(
          theme_, plan_->note ? utf8Text(*plan_->note) : QStringLiteral("Nichts zu ändern."),
          plan_->alreadyTriggered ? IssueSeverity::warning : IssueSeverity::error);
      banner->setObjectName(QStringLiteral("setupPlanNote"));
      banner->setProperty("triggered", plan_->alreadyTriggered);
      column->addWidget(banner);
    }
    // Only a plan that writes the file has something to commit.
    if (plan_->create || plan_->fix) {
      auto* commit = new QCheckBox(QStringLiteral("codemagic.yaml committen und pushen"));
      commit->setObjectName(QStringLiteral("setupCommit"));
      // The tick lives in commit_, so a redraw, say after a new yaml report, brings the box back
      // as the user left it.
      commit->setChecked(commit_);
      connect(commit, &QCheckBox::toggled, this, [this](bool on) { commit_ = on; });
      column->addWidget(checkWithSubtitle(
          commit, smallText(theme_, QStringLiteral("Nur diese Datei, auf den aktuell "
                                                   "ausgecheckten Branch. Codemagic liest sie aus "
                                                   "dem Repository."))));
    }
  }
  part->show();
}

// The box needs a GitHub repository, taken from the git remote. Without one the user is told that
// the address will be shown for copying after the run.
void CodemagicSetupDialog::redrawWebhook() {
  if (webhookPart_ != nullptr) {
    webhookPart_->hide();
    webhookPart_->deleteLater();
  }
  auto* part = new QWidget;
  auto* column = new QVBoxLayout(part);
  column->setContentsMargins(0, 0, 0, 0);
  if (!githubRepo_) {
    column->addWidget(wrapped(QStringLiteral("Kein GitHub-Repository – die Webhook-URL steht nach "
                                             "dem Einrichten hier zum Kopieren."),
                              "setupNoGithub"));
  } else {
    auto* check = new QCheckBox(literalLabel(
        QStringLiteral("Webhook in ") + utf8Text(githubRepo_->owner) + QStringLiteral("/") +
        utf8Text(githubRepo_->name) + QStringLiteral(" anlegen")));
    check->setObjectName(QStringLiteral("setupWebhook"));
    check->setChecked(webhook_);
    // Without the GitHub CLI the box is visible but fixed, and the hint below explains why.
    check->setEnabled(ghAvailable_);
    connect(check, &QCheckBox::toggled, this, [this](bool on) { webhook_ = on; });
    QLabel* hint = smallText(
        theme_,
        ghAvailable_ ? QStringLiteral("Über die GitHub-CLI gh; ein vorhandener Hook wird nicht "
                                      "doppelt angelegt.")
                     : QStringLiteral("Braucht die GitHub-CLI: brew install gh && gh auth login. "
                                      "Sonst nach dem Einrichten von Hand anlegen."),
        QStringLiteral("setupWebhookHint"));
    hint->setTextFormat(Qt::PlainText);
    column->addWidget(checkWithSubtitle(check, hint));
  }
  webhookPart_ = part;
  webhookSlot_->addWidget(part);
  part->show();
}

void CodemagicSetupDialog::redrawSteps() {
  if (stepPart_ != nullptr) {
    stepPart_->hide();
    stepPart_->deleteLater();
    // Cleared here because the next line may return without making a new part; the pointer would
    // otherwise outlive the deleted one.
    stepPart_ = nullptr;
  }
  if (steps_.empty()) return;
  const ColorScheme& colors = theme_.colors();
  auto* part = new QWidget;
  part->setObjectName(QStringLiteral("setupSteps"));
  auto* column = new QVBoxLayout(part);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  // The whole list is rebuilt on each change of a step, so a row always shows the state and note
  // held in steps_.
  for (const SetupStep& step : steps_) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("setupStep"));
    row->setProperty("state", QString::fromLatin1(stateName(step.state)));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    QWidget* mark = nullptr;
    if (step.state == SetupStep::State::running) {
      mark = new ProgressCircle(16, 2);
    } else {
      auto* symbol = new QLabel;
      switch (step.state) {
        case SetupStep::State::ok:
          symbol->setPixmap(iconPixmap("check_circle", kOkColor, 18));
          break;
        case SetupStep::State::failed:
          symbol->setPixmap(iconPixmap("error", colors.error, 18));
          break;
        default:
          symbol->setPixmap(iconPixmap("remove_circle_outline", colors.outline, 18));
          break;
      }
      mark = symbol;
    }
    mark->setFixedSize(18, 18);
    line->addWidget(mark, 0, Qt::AlignTop);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    text->addWidget(wrapped(step.label, "setupStepLabel"));
    if (step.note) {
      QLabel* note = smallText(theme_, *step.note, QStringLiteral("setupStepNote"));
      note->setTextFormat(Qt::PlainText);
      // Lets the user copy an error message out of the note.
      note->setTextInteractionFlags(Qt::TextSelectableByMouse);
      text->addWidget(note);
    }
    line->addLayout(text, 1);
    column->addWidget(row);
  }
  // Shown after the run when a link was saved but no webhook was confirmed: the box was off, there
  // is no GitHub repository, or the request failed. If creating the app failed, result_ is empty
  // and there is no app id to build the address from.
  if (done_ && result_ && !webhookOk_) {
    auto* manual = new QWidget;
    manual->setObjectName(QStringLiteral("setupManualWebhook"));
    auto* box = new QVBoxLayout(manual);
    box->setContentsMargins(0, 8, 0, 0);
    box->setSpacing(8);
    box->addWidget(new SectionHeader(theme_, QStringLiteral("Webhook von Hand")));
    box->addWidget(wrapped(QStringLiteral("Falls Codemagic nicht über eine Git-Integration "
                                          "angebunden ist: diese URL im Repository als Webhook "
                                          "eintragen (Ereignisse Push, Pull Request, "
                                          "Branch/Tag-Erstellung; Content type "
                                          "application/json)."),
                           "setupManualText"));
    auto* code =
        new CopyableCodeBlock(theme_, utf8Text(codemagicWebhookUrl(result_->appId, origins_)));
    code->setObjectName(QStringLiteral("setupWebhookUrl"));
    box->addWidget(code);
    if (githubRepo_) {
      auto* open = formButton(QStringLiteral("Webhook-Einstellungen in GitHub öffnen"),
                              "setupOpenGithub", "outlined");
      open->setIcon(icon("open_in_new", colors.primary, 18));
      // Built now and captured by value, so the button doesn't depend on githubRepo_ when it is
      // clicked.
      const std::string url =
          githubWebhookSettingsUrl(githubRepo_->owner, githubRepo_->name, origins_);
      connect(open, &QPushButton::clicked, this, [this, url] {
        client::startLogged(state_.macActions().openUrl(url), "GitHub-Webhook-Seite öffnen");
      });
      auto* openRow = new QHBoxLayout;
      openRow->addWidget(open);
      openRow->addStretch(1);
      box->addLayout(openRow);
    }
    column->addWidget(manual);
  }
  stepPart_ = part;
  stepSlot_->addWidget(part);
  part->show();
}

void CodemagicSetupDialog::updateButtons() {
  // The user sees either the pair of cancel and run or, once the run has ended, the close button
  // alone. During the run the pair stays visible but disabled.
  cancel_->setVisible(!done_);
  run_->setVisible(!done_);
  close_->setVisible(done_);
  cancel_->setEnabled(!running_);
  run_->setEnabled(canRun());
}

// Returns an index rather than a reference: a later push_back() may move the entries, while their
// positions hold because none is removed.
size_t CodemagicSetupDialog::addStep(QString label) {
  steps_.push_back(SetupStep{std::move(label), SetupStep::State::running, std::nullopt});
  redraw();
  return steps_.size() - 1;
}

// `index` must come from addStep(). The redraw replaces the spinner with the symbol for the new
// state and shows the note, if there is one.
void CodemagicSetupDialog::finishStep(size_t index, SetupStep::State state,
                                      std::optional<QString> note) {
  steps_[index].state = state;
  steps_[index].note = std::move(note);
  redraw();
}

// Works through app, yaml file, saved link, push and webhook in this order, since the link and the
// webhook address need the app id and the push needs the written file. A refused app or a request
// that throws ends the run; a failed yaml step or push is only marked, and the run goes on. In
// each of these cases the dialog ends with done_ set and the close button showing.
QCoro::Task<void> CodemagicSetupDialog::run() {
  // Becomes null when the dialog is destroyed. It is checked after each suspension before a member
  // is touched, because the dialog may be gone by then. For the same reason the inputs are copied
  // into locals and `state` is held apart from `this`.
  QPointer<CodemagicSetupDialog> self(this);
  client::ClientState& state = state_;
  debounce_->stop();
  running_ = true;
  updateButtons();
  const std::string branch = trimmed(branch_->text());
  const Project project = project_;
  const std::optional<CodemagicLink> existing = project.codemagic;
  const std::optional<AutoBuildPlan> plan = plan_;
  std::string appId;
  std::optional<std::string> appName;
  // The step that is running when a request itself fails (no backend).
  std::optional<size_t> current;
  try {
    // The app.
    if (existing) {
      appId = existing->appId;
      appName = existing->appName;
    } else if (chosenApp_) {
      auto found = std::find_if(matchingApps_.begin(), matchingApps_.end(),
                                [&](const CodemagicApp& app) { return app.id == *chosenApp_; });
      // The id alone is enough for the link; the name is looked up for display and stays empty if
      // the app isn't in the list.
      appId = *chosenApp_;
      if (found != matchingApps_.end()) appName = found->appName;
      const size_t step =
          addStep(QStringLiteral("Vorhandene App „") + utf8Text(appName.value_or(appId)) +
                  QStringLiteral("\" verknüpft"));
      // No request is needed here, so the step is finished as soon as it is added. The link itself
      // is saved further down.
      finishStep(step, SetupStep::State::ok, std::nullopt);
    } else {
      // Remembered so that the outer handler can mark this row as failed if the request throws.
      current = addStep(QStringLiteral("App in Codemagic anlegen"));
      const std::optional<std::string> repository = trimmedOrNone(repositoryUrl_);
      std::optional<std::string> teamId;
      if (!teamId_->text().isEmpty()) teamId = teamId_->text().toStdString();
      std::optional<std::string> keyFile;
      std::optional<std::string> passphrase;
      // The key fields count only with the box ticked. Without this check the prefilled key path
      // would be sent for each new app.
      if (sshKey_->isChecked()) {
        keyFile = keyFile_->text().toStdString();
        if (!passphrase_->text().isEmpty()) passphrase = passphrase_->text().toStdString();
      }
      QCoro::Task<client::CodemagicResult<CodemagicApp>> creating =
          state.codemagicApi().createApp(project, repository, keyFile, passphrase, teamId);
      const client::CodemagicResult<CodemagicApp> created = co_await std::move(creating);
      if (!self) co_return;
      if (!created.isOk()) {
        // Nothing is saved.
        finishStep(*current, SetupStep::State::failed, utf8Text(created.error().message));
        running_ = false;
        // Ends the run without retry: result_ stays empty, so the manual webhook block is not
        // shown either.
        done_ = true;
        redraw();
        co_return;
      }
      appId = created.value().id;
      appName = created.value().appName;
      finishStep(
          *current, SetupStep::State::ok,
          utf8Text(created.value().appName) + QStringLiteral(" · ") + utf8Text(created.value().id));
      // The step has succeeded, so a later exception must not turn its row into a failure.
      current.reset();
    }

    // codemagic.yaml.
    std::optional<std::string> written;
    if (!plan || (!plan->create && !plan->fix)) {
      // With no plan, or a plan that changes nothing, the step is listed as skipped with the
      // plan's note as the reason.
      const size_t step = addStep(QStringLiteral("codemagic.yaml"));
      finishStep(step, SetupStep::State::skipped,
                 plan && plan->note ? std::optional<QString>(utf8Text(*plan->note)) : std::nullopt);
    } else {
      const size_t step = addStep(plan->create ? QStringLiteral("codemagic.yaml anlegen")
                                               : QStringLiteral("Auslöser in codemagic.yaml "
                                                                "eintragen"));
      // This step has its own try block, so a failed write is noted in its row and the link is
      // still saved. Without it the outer handler would end the run here.
      std::optional<std::string> failure;
      try {
        QCoro::Task<void> applying = state.codemagicApi().applyAutoBuild(*plan);
        co_await std::move(applying);
      } catch (const std::exception& error) {
        failure = failureText(error);
      }
      // Placed after the try block so that it covers both outcomes before finishStep() touches the
      // dialog.
      if (!self) co_return;
      if (failure) {
        finishStep(step, SetupStep::State::failed, utf8Text(*failure));
      } else {
        finishStep(step, SetupStep::State::ok,
                   utf8Text(collapseTilde(plan->path, state.homeDirectory())));
        written = plan->path;
      }
    }

    // The link, saved with the project.
    CodemagicLink link;
    link.appId = appId;
    link.appName = appName;
    // The dialog has no field for the path, so the one from the existing link is carried over
    // rather than lost.
    if (existing) link.yamlPath = existing->yamlPath;
    // A default workflow the user already has is kept: with "ios" in the link and "android" in the
    // plan the result is "ios". Otherwise the plan's workflow is taken, or none without a plan.
    link.defaultWorkflowId = existing && existing->defaultWorkflowId ? existing->defaultWorkflowId
                             : plan                                  ? plan->workflowId
                                                                     : std::nullopt;
    // A copy of the project as it was when the run began, with just the link replaced.
    Project saved = project;
    saved.codemagic = link;
    // A refused save shows as the configuration's save error; the run goes on.
    QCoro::Task<void> saving = state.config().upsertProject(saved);
    co_await std::move(saving);
    if (!self) co_return;
    // The yaml report held so far may predate both the edited file and the new link, so it is
    // dropped after the save.
    state.codemagicYaml().invalidate(project.id);
    // Set before the push and the webhook, so a failure in either leaves the saved link in place.
    result_ = link;

    // Commit and push.
    if (written) {
      // Without a written file this step isn't listed at all. With one it either runs or appears
      // as skipped, so the user learns that the change is still local.
      const QString label = QStringLiteral("codemagic.yaml committen und pushen");
      if (commit_) {
        current = addStep(label);
        // For the branch "main" the commit message is "Codemagic: Auto-Build bei Push auf main".
        const std::string message = "Codemagic: Auto-Build bei Push auf " + branch;
        const std::string path = *written;
        QCoro::Task<client::CodemagicOutcome> committing =
            state.codemagicApi().commitAndPushFile(path, message);
        const client::CodemagicOutcome outcome = co_await std::move(committing);
        if (!self) co_return;
        // A refused push is an answer and not an exception: the row turns to failed and the
        // webhook still follows.
        finishStep(*current, outcome.ok ? SetupStep::State::ok : SetupStep::State::failed,
                   noteOf(outcome.message));
        current.reset();
      } else {
        const size_t step = addStep(label);
        finishStep(step, SetupStep::State::skipped,
                   QStringLiteral("Nicht gewählt – Codemagic sieht die Änderung erst nach dem "
                                  "Push."));
      }
    }

    // The webhook.
    if (githubRepo_ && webhook_) {
      current = addStep(QStringLiteral("Webhook in GitHub"));
      const std::string owner = githubRepo_->owner;
      const std::string name = githubRepo_->name;
      // The address is made from the app id, so a newly created app's id must be known by now.
      const std::string url = codemagicWebhookUrl(appId, origins_);
      QCoro::Task<client::GithubWebhookOutcome> ensuring =
          state.githubWebhookApi().ensure(owner, name, url);
      const client::GithubWebhookOutcome outcome = co_await std::move(ensuring);
      if (!self) co_return;
      finishStep(*current, outcome.ok ? SetupStep::State::ok : SetupStep::State::failed,
                 noteOf(outcome.message));
      current.reset();
      // Stays off when the webhook is refused, so the final redraw offers the address for copying.
      webhookOk_ = outcome.ok;
    }
  } catch (const std::exception& error) {
    // A request itself failed (the backend away): the step that ran shows it
    // and the run ends there.
    if (!self) co_return;
    const QString text = utf8Text(failureText(error));
    // If a step was waiting for its request, its own row shows the failure. Otherwise, for example
    // when the save throws, a row of its own is added so that the message isn't lost.
    if (current) {
      finishStep(*current, SetupStep::State::failed, text);
    } else {
      const size_t step = addStep(QStringLiteral("Einrichten abgebrochen"));
      finishStep(step, SetupStep::State::failed, text);
    }
  }
  // Covers the normal end and the handled failure alike. The flags change before the last redraw,
  // because it decides from them about the close button and the manual webhook block.
  if (!self) co_return;
  running_ = false;
  done_ = true;
  redraw();
}

// `done` is called however the dialog ends, since the finish code is ignored: what counts is the
// saved link. Closing after a run whose later steps failed therefore still reports the link.
CodemagicSetupDialog* showCodemagicSetupDialog(
    QWidget* context, client::ClientState& state, const Project& project,
    std::function<void(std::optional<CodemagicLink>)> done, ServiceOrigins origins) {
  auto* dialog = new CodemagicSetupDialog(state, project, std::move(origins),
                                          context ? context->window() : nullptr);
  return openForResult(dialog, std::function<void(int)>([dialog, done = std::move(done)](int) {
                         if (done) done(dialog->savedLink());
                       }));
}

}  // namespace anvilo
