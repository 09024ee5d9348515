/*
 * Collects a workflow, a branch or tag and optional variables, has the backend check the
 * combination and starts the build. Changes to the workflow or the ref go two ways: refresh()
 * brings the widgets in line with the fields at once, and scheduleCheck() restarts a timer whose
 * end leads to runCheck(). The answer lands in check_, and the start button opens up only when
 * that check has no blocker. Default branch and branch names arrive later through init(), the
 * workflows through followReport(). Once done() has set closed_, late answers are ignored.
 */
#include "ui/codemagic/start_build_dialog.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "client/client_state.h"
#include "client/logged_task.h"
#include "ui/codemagic/codemagic_build_list.h"
#include "ui/codemagic/codemagic_texts.h"
#include "ui/common/dialog_size.h"
#include "ui/common/message_banner.h"
#include "ui/common/section_header.h"
#include "ui/common/still_shown.h"
#include "ui/common/visuals.h"
#include "ui/editors/key_value_table.h"
#include "ui/theme/icons.h"
#include "ui/widgets/progress_circle.h"
#include "ui/widgets/segmented_buttons.h"

// Control names: codemagicStartDialog, codemagicStartTitle, codemagicStartScroll,
// codemagicWorkflow (menu), codemagicWorkflowId (field), codemagicWorkflowHint,
// codemagicTriggerNote, codemagicRefBranch, codemagicRefTag, codemagicRefLabel,
// codemagicRef, codemagicBranchMenu, codemagicVariables,
// codemagicStartBlocker, codemagicStartWarning, codemagicStartError,
// codemagicStartCancel, codemagicStartConfirm, codemagicStartSpinner.

namespace anvilo {

namespace {

constexpr int kContentWidth = 600;
constexpr int kMargin = 24;
constexpr int kIconSize = 18;

QString trimmed(const QString& text) { return text.trimmed(); }

QFont refFont() {
  QFont code = codeFont();
  code.setPixelSize(13);
  return code;
}

// Asks for the whole form's height, so that the dialog opens (and grows) as
// tall as its content and scrolls only where the screen ends.
class FittingScroll : public QScrollArea {
 public:
  // QScrollArea caps its own hint at a multiple of the font height, which would cut a long form
  // short. The height is therefore taken from the inner widget plus the frame at top and bottom;
  // with no frame, a form 700 pixels high asks for 700.
  QSize sizeHint() const override {
    QSize hint = QScrollArea::sizeHint();
    if (widget() != nullptr) hint.setHeight(widget()->sizeHint().height() + 2 * frameWidth());
    return hint;
  }
};

// Removes the widgets placed directly in the layout; those inside a nested layout would stay
// behind, so the layouts cleared here must hold widgets alone. Deleting an item does not delete
// its widget, hence the separate deleteLater(), which also spares a widget whose signal is still
// being handled.
void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
}

}  // namespace

// Builds the whole form first and connects the data last: followReport() calls refresh() and may
// start the check timer, so all the widgets and checkTimer_ must exist by then.
StartBuildDialog::StartBuildDialog(client::ClientState& state, Project project, QWidget* parent)
    : QDialog(parent), state_(state), project_(std::move(project)), theme_(themeOfApplication()) {
  setObjectName(QStringLiteral("codemagicStartDialog"));
  setWindowModality(Qt::WindowModal);
  const QString title = QStringLiteral("Codemagic-Build · ") + cmText(project_.name);
  setWindowTitle(title);
  // The width includes the side margins: 600 + 2 * 24 = 648.
  openAtWidth(*this, kContentWidth + 2 * kMargin);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 20, 0, 16);
  outer->setSpacing(0);
  auto* heading = new QLabel(title);
  heading->setObjectName(QStringLiteral("codemagicStartTitle"));
  heading->setTextFormat(Qt::PlainText);
  heading->setProperty(kRoleProperty, QStringLiteral("titleLarge"));
  heading->setWordWrap(true);
  heading->setContentsMargins(kMargin, 0, kMargin, 0);
  outer->addWidget(heading);
  outer->addSpacing(12);

  auto* scroll = new FittingScroll;
  scroll_ = scroll;
  scroll->setObjectName(QStringLiteral("codemagicStartScroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* form = new QWidget;
  auto* column = new QVBoxLayout(form);
  column->setContentsMargins(kMargin, 0, kMargin, 0);
  column->setSpacing(8);

  // 1. The workflow: a menu of codemagic.yaml's workflows or a key field.
  workflowSlot_ = new QVBoxLayout;
  workflowSlot_->setSpacing(4);
  column->addLayout(workflowSlot_);
  triggerNote_ = smallText(theme_, {}, QStringLiteral("codemagicTriggerNote"));
  triggerNote_->setTextFormat(Qt::PlainText);
  column->addWidget(triggerNote_);
  column->addSpacing(4);

  // 2. Branch or tag.
  auto* refRow = new QHBoxLayout;
  refRow->setSpacing(8);
  refKind_ = new SegmentedButtons(theme_, {{"codemagicRefBranch", QStringLiteral("Branch")},
                                           {"codemagicRefTag", QStringLiteral("Tag")}});
  refKind_->setCheckedIndex(0);
  connect(refKind_->group(), &QButtonGroup::idClicked, this, [this](int index) {
    const bool tag = index == 1;
    // idClicked also fires for a click on the button that is already chosen; without this return
    // such a click would cause a needless check.
    if (tag == tag_) return;
    tag_ = tag;
    refresh();
    scheduleCheck();
  });
  refRow->addWidget(refKind_, 0, Qt::AlignBottom);
  auto* refColumn = new QVBoxLayout;
  refColumn->setSpacing(2);
  refLabel_ = new QLabel(QStringLiteral("Branch"));
  refLabel_->setObjectName(QStringLiteral("codemagicRefLabel"));
  refColumn->addWidget(refLabel_);
  refField_ = new QLineEdit;
  refField_->setObjectName(QStringLiteral("codemagicRef"));
  refField_->setFont(refFont());
  refLabel_->setBuddy(refField_);
  // textEdited reports typing but not setText(), so code that fills the field itself has to call
  // refresh() and scheduleCheck() on its own.
  connect(refField_, &QLineEdit::textEdited, this, [this] {
    refresh();
    scheduleCheck();
  });
  refColumn->addWidget(refField_);
  refRow->addLayout(refColumn, 1);
  branchMenu_ = new QToolButton;
  branchMenu_->setObjectName(QStringLiteral("codemagicBranchMenu"));
  branchMenu_->setToolTip(QStringLiteral("Bekannte Branches"));
  branchMenu_->setIcon(icon("expand_more", theme_.colors().onSurface, 20));
  branchMenu_->setAutoRaise(true);
  branchMenus_ = new QMenu(branchMenu_);
  branchMenus_->setObjectName(QStringLiteral("codemagicBranchEntries"));
  connect(branchMenu_, &QToolButton::clicked, this, [this] {
    // The point (0, height) in the button's coordinates is its lower left corner, so the menu
    // opens right below it.
    branchMenus_->popup(branchMenu_->mapToGlobal(QPoint(0, branchMenu_->height())));
  });
  refRow->addWidget(branchMenu_, 0, Qt::AlignBottom);
  column->addLayout(refRow);
  column->addSpacing(8);

  // 3. Variables for this one build.
  column->addWidget(new SectionHeader(
      theme_, QStringLiteral("Variablen (optional)"),
      QStringLiteral("Überschreiben bzw. ergänzen environment.vars nur für diesen Build.")));
  // The variables are not part of what checkStart() receives, so editing them schedules no check.
  // start() reads the last stored map.
  auto* variables = new KeyValueTable(theme_, {}, [this](const KeyValueTable::Entries& entries) {
    variables_ = KeyValueTable::mapOf(entries);
  });
  variables->setObjectName(QStringLiteral("codemagicVariables"));
  column->addWidget(variables);

  // 4. The check's and the start's banners.
  banners_ = new QVBoxLayout;
  banners_->setSpacing(8);
  column->addLayout(banners_);
  column->addStretch(1);
  scroll->setWidget(form);
  outer->addWidget(scroll, 1);
  outer->addSpacing(16);

  auto* actions = new QHBoxLayout;
  actions->setContentsMargins(kMargin, 0, kMargin, 0);
  actions->addStretch(1);
  cancel_ = new QPushButton(QStringLiteral("Abbrechen"));
  cancel_->setObjectName(QStringLiteral("codemagicStartCancel"));
  cancel_->setProperty(kVariantProperty, QStringLiteral("text"));
  cancel_->setAutoDefault(false);
  connect(cancel_, &QPushButton::clicked, this, &StartBuildDialog::reject);
  actions->addWidget(cancel_);
  actions->addSpacing(8);
  start_ = new QPushButton(QStringLiteral("In Codemagic starten"));
  start_->setObjectName(QStringLiteral("codemagicStartConfirm"));
  start_->setProperty(kVariantProperty, QStringLiteral("filled"));
  // Keeps the Return key in a text field from pressing this button and starting a build by
  // accident.
  start_->setAutoDefault(false);
  connect(start_, &QPushButton::clicked, this, &StartBuildDialog::start);
  actions->addWidget(start_);
  // While the start runs, a spinner stands where the play icon was.
  spinner_ = new ProgressCircle(kIconSize, 2, start_);
  spinner_->setObjectName(QStringLiteral("codemagicStartSpinner"));
  spinner_->setColor(theme_.colors().onPrimary);
  spinner_->hide();
  outer->addLayout(actions);

  // Single-shot, and started again by each change, so that quick typing ends in one check after
  // the last key and not in one per key.
  checkTimer_ = new QTimer(this);
  checkTimer_->setSingleShot(true);
  checkTimer_->setInterval(kCheckDelayMs);
  connect(checkTimer_, &QTimer::timeout, this, &StartBuildDialog::runCheck);

  auto& report = state_.codemagic().yaml().of(project_.id);
  connect(&report, &client::FamilyEntry::changed, this, &StartBuildDialog::followReport);
  followReport();
  refresh();
  init();
}

StartBuildDialog::~StartBuildDialog() = default;

// A workflow chosen from the menu comes first, then the text of the key field. A blank field
// counts as no workflow, which keeps both the check and the start from running.
std::optional<std::string> StartBuildDialog::workflowId() const {
  if (chosenWorkflow_) return chosenWorkflow_;
  if (!workflowField_) return std::nullopt;
  const QString typed = trimmed(workflowField_->text());
  if (typed.isEmpty()) return std::nullopt;
  return typed.toStdString();
}

// Holds a value even for a blank field, namely an empty string; whether a ref was given is decided
// in refresh().
std::optional<std::string> StartBuildDialog::trimmedRef() const {
  return trimmed(refField_->text()).toStdString();
}

// Loads the default branch and the branch names without blocking the dialog. The three requests
// run one after the other, and the form is filled after the last of them.
void StartBuildDialog::init() {
  QPointer<StartBuildDialog> self(this);
  // The lambda captures nothing on purpose: it is a coroutine, and its closure object is gone when
  // init() returns, so captures would dangle after the first wait. Parameters live in the
  // coroutine's own frame instead. The dialog is passed as a QPointer, since it can be destroyed
  // while a request is pending.
  auto load = [](QPointer<StartBuildDialog> self, client::ClientState& state,
                 Project project) -> QCoro::Task<void> {
    std::optional<std::string> branch;
    std::vector<std::string> local;
    std::vector<std::string> remote;
    // Each request has its own try block, so one that fails is logged and leaves its list or value
    // empty while the others still run.
    try {
      auto request = state.codemagic().api().defaultBranch(project);
      branch = co_await std::move(request);
    } catch (const std::exception& error) {
      qWarning().noquote() << QString::fromStdString(failureText(error));
    }
    try {
      auto request = state.git().localBranches(project.path);
      local = co_await std::move(request);
    } catch (const std::exception& error) {
      qWarning().noquote() << QString::fromStdString(failureText(error));
    }
    try {
      auto request = state.codemagic().api().app(project);
      const client::CodemagicResult<CodemagicApp> app = co_await std::move(request);
      // An answer that is not ok adds no remote names; the local ones are still offered.
      if (app.isOk()) remote = app.value().branches;
    } catch (const std::exception& error) {
      qWarning().noquote() << QString::fromStdString(failureText(error));
    }
    // The first look at the dialog after the waits. The null test must come before closed_, which
    // can be read only while the object exists.
    if (!self || self->closed_) co_return;
    self->refField_->setText(cmText(branch.value_or("")));
    // The set removes duplicates and sorts: local {main, dev} and remote {main, release} give dev,
    // main, release.
    std::set<std::string> names(local.begin(), local.end());
    names.insert(remote.begin(), remote.end());
    self->knownBranches_.assign(names.begin(), names.end());
    QMenu* menu = self->branchMenus_;
    menu->clear();
    for (const std::string& name : self->knownBranches_) {
      QAction* entry = menu->addAction(cmText(name));
      entry->setFont(refFont());
      const QString picked = cmText(name);
      // The raw pointer is fine here because the dialog is also the connection's context: when it
      // goes, so does the connection.
      QObject::connect(entry, &QAction::triggered, self.data(),
                       [dialog = self.data(), picked] { dialog->pickBranch(picked); });
    }
    // setText() above sends no textEdited, so the widgets are updated and the check is scheduled
    // by hand.
    self->refresh();
    self->scheduleCheck();
  };
  client::startLogged(load(self, state_, project_), "Codemagic-Build vorbereiten");
}

// Runs once from the constructor and again whenever the report entry changes. It chooses a
// workflow if none is chosen yet and swaps between the menu and the key field, depending on
// whether the report lists workflows.
void StartBuildDialog::followReport() {
  const auto& entry = state_.codemagic().yaml().of(project_.id);
  std::vector<CodemagicWorkflow> workflows;
  if (entry.value() && *entry.value()) workflows = (*entry.value())->workflows;
  std::vector<std::string> ids;
  for (const CodemagicWorkflow& workflow : workflows) ids.push_back(workflow.id);

  // A choice that was already made is not replaced when the report loads again.
  if (!chosenWorkflow_ && !workflows.empty()) {
    const std::optional<std::string>& preferred =
        project_.codemagic ? project_.codemagic->defaultWorkflowId : std::nullopt;
    // The project's default counts only if the report knows it. With ids [ios, android], a default
    // of "android" is taken, while "web" or no default gives "ios".
    const bool known = preferred && std::find(ids.begin(), ids.end(), *preferred) != ids.end();
    chosenWorkflow_ = known ? *preferred : ids.front();
    scheduleCheck();
  }

  // The input is rebuilt only when the list of ids differs, so a report loaded again with the same
  // ids leaves an open menu or a half-typed key alone.
  if (workflowsShown_ != ids) {
    workflowsShown_ = ids;
    clearLayout(workflowSlot_);
    // The widgets were just handed over for deletion. Both pointers must be cleared, since
    // workflowId() reads workflowField_ whenever it is set and just one of the two is created
    // again below.
    workflowMenu_ = nullptr;
    workflowField_ = nullptr;
    if (!workflows.empty()) {
      auto* label = new QLabel(QStringLiteral("Workflow"));
      workflowSlot_->addWidget(label);
      workflowMenu_ = new QComboBox;
      workflowMenu_->setObjectName(QStringLiteral("codemagicWorkflow"));
      label->setBuddy(workflowMenu_);
      for (const CodemagicWorkflow& workflow : workflows) {
        // The label is for the eye; the id travels as item data and is what the handler below
        // reads back.
        workflowMenu_->addItem(codemagicWorkflowLabel(workflow), cmText(workflow.id));
      }
      const int index = chosenWorkflow_ ? workflowMenu_->findData(cmText(*chosenWorkflow_)) : 0;
      workflowMenu_->setCurrentIndex(std::max(index, 0));
      // activated fires for a choice by the user and not for setCurrentIndex(), so filling the
      // menu does not count as a choice.
      connect(workflowMenu_, &QComboBox::activated, this, [this](int index) {
        chosenWorkflow_ = workflowMenu_->itemData(index).toString().toStdString();
        refresh();
        scheduleCheck();
      });
      workflowSlot_->addWidget(workflowMenu_);
    } else {
      auto* label = new QLabel(QStringLiteral("Workflow-ID"));
      workflowSlot_->addWidget(label);
      workflowField_ = new QLineEdit;
      workflowField_->setObjectName(QStringLiteral("codemagicWorkflowId"));
      workflowField_->setFont(refFont());
      label->setBuddy(workflowField_);
      connect(workflowField_, &QLineEdit::textEdited, this, [this] {
        refresh();
        scheduleCheck();
      });
      workflowSlot_->addWidget(workflowField_);
      workflowSlot_->addWidget(smallText(theme_,
                                         QStringLiteral("Keine codemagic.yaml gefunden – "
                                                        "Schlüssel von Hand."),
                                         QStringLiteral("codemagicWorkflowHint")));
    }
  }
  // Needed even when the ids are the same, because the trigger note is read from the report and
  // may have changed.
  refresh();
}

// Does by hand what typing would set off, since setText() does not send textEdited.
void StartBuildDialog::pickBranch(const QString& branch) {
  refField_->setText(branch);
  refresh();
  scheduleCheck();
}

void StartBuildDialog::scheduleCheck() {
  // done() stops the timer; this keeps a later call from starting it again on a closed dialog.
  if (closed_) return;
  checkTimer_->start();
}

// Asks the backend whether the present input could be started. Without a workflow there is nothing
// to ask, and the old answer is dropped, which also disables the start button.
void StartBuildDialog::runCheck() {
  if (closed_) return;
  const std::optional<std::string> workflow = workflowId();
  if (!workflow) {
    check_.reset();
    refresh();
    return;
  }
  const std::optional<std::string> ref = trimmedRef();
  // Exactly one of the two is set: in tag mode "v1.2" goes out as the tag with no branch,
  // otherwise the same text goes out as the branch with no tag.
  std::optional<std::string> branch = tag_ ? std::nullopt : ref;
  std::optional<std::string> tag = tag_ ? ref : std::nullopt;
  ++checkRequests_;
  QPointer<StartBuildDialog> self(this);
  ifStillShown(
      this,
      state_.codemagic().api().checkStart(project_, std::move(branch), std::move(tag), *workflow),
      [self](StartBuildCheck answer) {
        if (!self || self->closed_) return;
        self->check_ = std::move(answer);
        self->refresh();
      });
}

// Starts the build with the values the form holds at this moment. starting_ stops a second start,
// disables both buttons through refresh() and makes reject() refuse to close until the answer is
// there.
void StartBuildDialog::start() {
  const std::optional<std::string> workflow = workflowId();
  if (starting_ || !workflow) return;
  starting_ = true;
  // Removes the banner of an earlier failed attempt before the new one runs.
  error_.reset();
  refresh();
  const std::optional<std::string> ref = trimmedRef();
  std::optional<std::string> branch = tag_ ? std::nullopt : ref;
  std::optional<std::string> tag = tag_ ? ref : std::nullopt;
  QPointer<StartBuildDialog> self(this);
  ifStillShown(this,
               state_.codemagic().api().startBuild(project_, std::move(branch), std::move(tag),
                                                   variables_, *workflow),
               [self](client::CodemagicResult<std::string> result) {
                 if (!self || self->closed_) return;
                 if (result.isOk()) {
                   // Must be set before accept(), which ends in done() and emits finished; the
                   // handler in showStartCodemagicBuildDialog() reads the build id at that point.
                   self->buildId_ = result.value();
                   self->accept();
                   return;
                 }
                 // Gives the form back for another attempt, with the input unchanged and the
                 // reason in a banner.
                 self->starting_ = false;
                 self->error_ = result.error().message;
                 self->refresh();
               });
}

// Derives everything visible from the fields, so it can be called after any change and repeated
// without harm. It does not schedule a check; callers whose change affects the check do that
// themselves.
void StartBuildDialog::refresh() {
  const bool tagChosen = tag_;
  refLabel_->setText(tagChosen ? QStringLiteral("Tag") : QStringLiteral("Branch"));
  branchMenu_->setVisible(!tagChosen);
  branchMenu_->setEnabled(!knownBranches_.empty());

  // The trigger of the chosen workflow, when it starts by itself.
  std::optional<std::string> trigger;
  const auto& entry = state_.codemagic().yaml().of(project_.id);
  // Two levels: the entry must have loaded, and it must hold a report. A key typed by hand leaves
  // chosenWorkflow_ unset and thus shows no note.
  if (chosenWorkflow_ && entry.value() && *entry.value()) {
    if (const CodemagicWorkflow* workflow = (*entry.value())->workflowById(*chosenWorkflow_)) {
      trigger = workflow->automaticTrigger();
    }
  }
  triggerNote_->setVisible(trigger.has_value());
  if (trigger) {
    triggerNote_->setText(QStringLiteral("Läuft automatisch bei %1. Hier startest du ihn "
                                         "zusätzlich von Hand.")
                              .arg(cmText(*trigger)));
  }

  // The banners are built anew each time, so the old ones must go first or they would pile up. The
  // order is blocker, warnings, then the error of the last start.
  clearLayout(banners_);
  if (check_) {
    if (check_->blocker) {
      auto* blocker = plainMessageBanner(theme_, cmText(*check_->blocker), IssueSeverity::error);
      blocker->setObjectName(QStringLiteral("codemagicStartBlocker"));
      banners_->addWidget(blocker);
    }
    for (const std::string& warning : check_->warnings) {
      auto* banner = plainMessageBanner(theme_, cmText(warning), IssueSeverity::warning);
      banner->setObjectName(QStringLiteral("codemagicStartWarning"));
      banners_->addWidget(banner);
    }
  }
  if (error_) {
    auto* banner = plainMessageBanner(theme_, cmText(*error_), IssueSeverity::error);
    banner->setObjectName(QStringLiteral("codemagicStartError"));
    banners_->addWidget(banner);
  }

  const bool refGiven = !trimmed(refField_->text()).isEmpty();
  // No answer yet counts as not checked. Warnings alone do not hold the start back: workflow
  // "ios", ref "main" and a check with two warnings enable the button, while a blocker disables
  // it.
  const bool checked = check_ && !check_->blocker;
  start_->setEnabled(!starting_ && workflowId().has_value() && refGiven && checked);
  cancel_->setEnabled(!starting_);
  if (starting_) {
    // A clear icon keeps the label where it was; the spinner covers its place.
    QPixmap clear(kIconSize, kIconSize);
    clear.fill(Qt::transparent);
    start_->setIcon(QIcon(clear));
    const int textWidth = start_->fontMetrics().horizontalAdvance(start_->text());
    // Icon, a gap of 4 and text are centred as one block, and the spinner goes to its left edge.
    // With a button of 204 by 36 and a text width of 150, the block is 172 wide, so the spinner
    // sits at x = 16, y = 9.
    const int contentWidth = kIconSize + 4 + textWidth;
    spinner_->move((start_->width() - contentWidth) / 2, (start_->height() - kIconSize) / 2);
  } else {
    start_->setIcon(icon("play_arrow", theme_.colors().onPrimary, kIconSize));
  }
  spinner_->setVisible(starting_);

  // Banners come and go: the dialog follows its content's height (up to the
  // screen's) once the layouts have taken the change.
  if (isVisible()) {
    // A delay of 0 runs this on the next pass of the event loop. With this as context, it is
    // dropped if the dialog is destroyed before then.
    QTimer::singleShot(0, this, [this] {
      // The layout keeps the scroll area's old hint until told otherwise.
      scroll_->updateGeometry();
      layout()->activate();
      // Grows and shrinks the height and leaves the width alone. A hint of 900 with a maximum of
      // 800 gives 800, and the form scrolls.
      resize(width(), std::min(sizeHint().height(), maximumHeight()));
    });
  }
}

// Escape and the window's close button also end up here, so this one test covers them along with
// the cancel button.
void StartBuildDialog::reject() {
  // While the start runs the dialog stays, so that its answer has a place.
  if (starting_) return;
  QDialog::reject();
}

// Both accept() and reject() pass through here. closed_ is set before the base class emits
// finished, so nothing that runs from then on can schedule a check or write an answer into the
// form.
void StartBuildDialog::done(int result) {
  closed_ = true;
  checkTimer_->stop();
  QDialog::done(result);
}

StartBuildDialog* showStartCodemagicBuildDialog(
    QWidget* context, client::ClientState& state, const Project& project,
    std::function<void(std::optional<std::string>)> done) {
  auto* dialog = new StartBuildDialog(state, project, context ? context->window() : nullptr);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Runs for a started build as well as for a cancelled dialog, so done hears of both. The dialog
  // deletes itself after closing, so the returned pointer must not be used beyond that.
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int) {
    if (done) done(dialog->startedBuildId());
  });
  dialog->open();
  return dialog;
}

}  // namespace anvilo
