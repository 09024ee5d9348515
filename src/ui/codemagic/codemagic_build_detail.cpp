/*
 * Shows one cloud build and rebuilds the whole view whenever the client state's entry for it
 * changes. The constructor ties the entry's signal to showBuild(), which replaces the old content
 * by a spinner, a failure or the page from buildContent(). Artefact rows and the failure log
 * outlive a rebuild: they are detached first, taken up again by buildContent() and deleted
 * afterwards if they found no place. Having no parent is the mark both methods share for this.
 * cancel() leaves the view to the entries it invalidates.
 */
#include "ui/codemagic/codemagic_build_detail.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "client/client_state.h"
#include "client/logged_task.h"
#include "ui/codemagic/codemagic_artefact_row.h"
#include "ui/codemagic/codemagic_build_list.h"
#include "ui/codemagic/codemagic_texts.h"
#include "ui/common/copyable_code_block.h"
#include "ui/common/feedback.h"
#include "ui/common/formatting.h"
#include "ui/common/message_banner.h"
#include "ui/common/section_header.h"
#include "ui/common/status_dot.h"
#include "ui/common/still_shown.h"
#include "ui/common/visuals.h"
#include "ui/widgets/progress_circle.h"

// Control names: codemagicBuildDetail (property "buildId"), codemagicDetailLoading,
// codemagicDetailFailed, codemagicDetailScroll, codemagicDetailDot,
// codemagicDetailTitle, codemagicDetailCancel, codemagicDetailOpen,
// codemagicFact (property "label"; its value codemagicFactValue),
// codemagicDetailMessage, codemagicNoSteps, codemagicActionRow (properties
// "action", "subStep"), codemagicActionDot, codemagicActionName,
// codemagicActionDuration, codemagicFailureLog, codemagicFailureLogLoading,
// codemagicFailureLogFailed, codemagicFailureLogText; the artefact rows name
// their own.

namespace anvilo {

namespace {

constexpr int kTitleDotSize = 11;
constexpr int kActionDotSize = 9;
constexpr int kFactLabelWidth = 110;
constexpr int kSubStepIndent = 24;
constexpr int kLogLines = 40;

// Plain format shows characters that look like markup as they are, where QLabel would otherwise
// guess. The label has no parent until a layout takes it.
QLabel* plainLabel(const QString& text, const QString& name) {
  auto* label = new QLabel(text);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// A wrapped text of at most two lines; the second ends in "…" when the rest
// would not fit, and the whole text is the tooltip then.
class TwoLineLabel : public QLabel {
 public:
  // The ignored horizontal policy keeps a long text from demanding its full width; refit() cuts it
  // to what the row gives.
  explicit TwoLineLabel(QString text) : full_(std::move(text)) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setText(full_);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    refit();
  }
  // A new font moves the line breaks even at the same size. actionRow() relies on this, as it sets
  // the code font after construction.
  void changeEvent(QEvent* event) override {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) refit();
  }

 private:
  // Lays out the full text at the current width and looks at the second line. With 60 characters
  // and lines of 25, line two starts at 25 and ends at 50; 50 < 60, so the first 25 characters
  // stay and the other 35 are elided to one width. Starting from full_ instead of the shown text
  // lets a wider label bring the rest back.
  void refit() {
    const int width = contentsRect().width();
    QString shown = full_;
    if (width > 0) {
      QTextLayout layout(full_, font());
      layout.beginLayout();
      for (int lines = 1;; ++lines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        if (lines == 2 && line.textStart() + line.textLength() < full_.size()) {
          shown = full_.left(line.textStart()) +
                  fontMetrics().elidedText(full_.mid(line.textStart()), Qt::ElideRight, width);
          break;
        }
      }
      layout.endLayout();
    }
    setToolTip(shown == full_ ? QString() : full_);
    // Setting a text asks for a new layout, which can resize the label and lead back here;
    // skipping an unchanged text ends that round.
    if (shown != text()) setText(shown);
  }

  QString full_;
};

QWidget* actionRow(const CodemagicBuildAction& action, bool subStep) {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("codemagicActionRow"));
  row->setProperty("action", cmText(action.name));
  row->setProperty("subStep", subStep);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(subStep ? kSubStepIndent : 0, 2, 0, 2);
  line->setSpacing(8);
  auto* dot = new StatusDot(codemagicActionColor(action.status), kActionDotSize,
                            cmText(action.status.value_or("")));
  dot->setObjectName(QStringLiteral("codemagicActionDot"));
  line->addWidget(dot, 0, Qt::AlignVCenter);
  auto* name = new TwoLineLabel(cmText(action.name));
  name->setObjectName(QStringLiteral("codemagicActionName"));
  if (subStep) {
    QFont code = codeFont();
    code.setPixelSize(12);
    name->setFont(code);
  }
  line->addWidget(name, 1);
  auto* duration = new QLabel(codemagicActionDuration(action));
  duration->setObjectName(QStringLiteral("codemagicActionDuration"));
  QFont small = duration->font();
  small.setPixelSize(11);
  duration->setFont(small);
  line->addWidget(duration, 0, Qt::AlignVCenter);
  return row;
}

// The tail of the failed steps' logs, following the client state's entry.
class FailureLog : public QWidget {
 public:
  // The entry may hold a log already, and its signal tells of later changes, so the first show()
  // is called directly. With `this` as context the connection ends with the widget.
  FailureLog(client::ClientState& state, const Theme& theme, const std::string& buildId)
      : state_(state), theme_(theme), buildId_(buildId) {
    setObjectName(QStringLiteral("codemagicFailureLog"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    auto& entry = state_.codemagic().failureLog().of(buildId_);
    connect(&entry, &client::FamilyEntry::changed, this, [this] { show(); });
    show();
  }

 private:
  // Replaces the content by what the entry holds now. loading() counts only while there is no
  // value: a log already there stays during a reload, while a retry after an error shows the bar
  // again. Within this class the name hides QWidget::show().
  void show() {
    while (QLayoutItem* item = column_->takeAt(0)) {
      // Deleting a layout item leaves its widget alive, so the widget is deleted separately, once
      // the event loop runs again. Hiding takes it off the screen until then.
      if (QWidget* widget = item->widget()) {
        widget->hide();
        widget->deleteLater();
      }
      delete item;
    }
    const auto& entry = state_.codemagic().failureLog().of(buildId_);
    if (!entry.value()) {
      if (entry.error() && !entry.loading()) {
        auto* failed =
            plainLabel(cmText(*entry.error()), QStringLiteral("codemagicFailureLogFailed"));
        failed->setWordWrap(true);
        column_->addWidget(failed);
      } else {
        auto* bar = new QProgressBar;
        bar->setObjectName(QStringLiteral("codemagicFailureLogLoading"));
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedHeight(4);
        column_->addWidget(bar);
      }
      return;
    }
    const auto& result = *entry.value();
    if (result.isErr()) {
      auto* failed =
          plainLabel(cmText(result.error().message), QStringLiteral("codemagicFailureLogFailed"));
      failed->setWordWrap(true);
      column_->addWidget(failed);
      return;
    }
    auto* block = new CopyableCodeBlock(theme_, cmText(result.value()), {}, kLogLines);
    block->setObjectName(QStringLiteral("codemagicFailureLogText"));
    column_->addWidget(block);
  }

  client::ClientState& state_;
  Theme theme_;
  std::string buildId_;
  QVBoxLayout* column_;
};

// Identifies an artefact across reloads. The line break keeps the parts apart: without it "a" with
// "bc" and "ab" with "c" would give the same key. A changed address means a new key and thus a new
// row.
std::string artefactKey(const CodemagicArtefact& artefact) {
  return artefact.name + "\n" + artefact.url;
}

}  // namespace

QWidget* CodemagicBuildDetail::kv(const QString& label, const QString& value) {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("codemagicFact"));
  row->setProperty("label", label);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 1, 0, 1);
  line->setSpacing(8);
  auto* name = plainLabel(label, QStringLiteral("codemagicFactLabel"));
  QFont small = name->font();
  small.setPixelSize(12);
  name->setFont(small);
  name->setFixedWidth(kFactLabelWidth);
  line->addWidget(name, 0, Qt::AlignTop);
  auto* text = plainLabel(value, QStringLiteral("codemagicFactValue"));
  QFont code = codeFont();
  code.setPixelSize(12);
  text->setFont(code);
  text->setWordWrap(true);
  text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  line->addWidget(text, 1);
  return row;
}

CodemagicBuildDetail::CodemagicBuildDetail(client::ClientState& state, std::string buildId,
                                           Project project, ServiceOrigins origins, QWidget* parent)
    : QWidget(parent),
      state_(state),
      buildId_(std::move(buildId)),
      project_(std::move(project)),
      origins_(std::move(origins)),
      theme_(themeOfApplication()) {
  setObjectName(QStringLiteral("codemagicBuildDetail"));
  setProperty("buildId", cmText(buildId_));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  auto& entry = state_.codemagic().build().of(buildId_);
  connect(&entry, &client::FamilyEntry::changed, this, &CodemagicBuildDetail::showBuild);
  // Comes last because it needs the members and column_ set up. The direct call covers an entry
  // that is loaded already and may send no signal.
  showBuild();
}

// The order matters: note the scroll position, detach what is to be kept, since it would be
// deleted with its old parent, drop the old content, build the new one, then delete kept widgets
// that are still without a parent.
void CodemagicBuildDetail::showBuild() {
  // A reload (the poll brings one every 15 s) keeps where the user scrolled to.
  int scrolled = 0;
  if (auto* old = qobject_cast<QScrollArea*>(shown_)) scrolled = old->verticalScrollBar()->value();
  // The rows that live on go into the new content; the rest goes with the old.
  for (auto& [key, row] : artefactRows_) row->setParent(nullptr);
  if (failureLog_) failureLog_->setParent(nullptr);
  if (shown_) {
    column_->removeWidget(shown_);
    shown_->hide();
    shown_->deleteLater();
    shown_ = nullptr;
  }
  const auto& entry = state_.codemagic().build().of(buildId_);
  QWidget* content = nullptr;
  if (!entry.value()) {
    // The entry's error shows only when no load is running; the first load and a retry after a
    // failure both show the spinner.
    if (entry.error() && !entry.loading()) {
      auto* failed = plainLabel(cmText(*entry.error()), QStringLiteral("codemagicDetailFailed"));
      failed->setAlignment(Qt::AlignCenter);
      failed->setWordWrap(true);
      content = failed;
    } else {
      auto* box = new QWidget;
      box->setObjectName(QStringLiteral("codemagicDetailLoading"));
      auto* centre = new QVBoxLayout(box);
      centre->addStretch(1);
      centre->addWidget(new ProgressCircle(28, 3), 0, Qt::AlignHCenter);
      centre->addStretch(1);
      content = box;
    }
  } else if (entry.value()->isErr()) {
    content = codemagicErrorView(theme_, entry.value()->error());
  } else {
    content = buildContent(entry.value()->value());
  }
  // Rows of artefacts the build no longer has go now.
  for (auto it = artefactRows_.begin(); it != artefactRows_.end();) {
    // Being placed in the page gave a row its parent. With rows A and B and a build that now lists
    // A alone, B is deleted and erased, and erase() returns the next entry to go on with. Under a
    // spinner or failure no row was placed, so all go.
    if (!it->second->parent()) {
      it->second->deleteLater();
      it = artefactRows_.erase(it);
    } else {
      ++it;
    }
  }
  if (failureLog_ && !failureLog_->parent()) {
    failureLog_->deleteLater();
    failureLog_ = nullptr;
  }
  shown_ = content;
  column_->addWidget(shown_, 1);
  // A new scroll area has no range until its layout has run, so 300 set now would be cut to 0. The
  // zero timer waits for the event loop, and with `scroll` as context it does nothing once the
  // area is deleted.
  if (auto* scroll = qobject_cast<QScrollArea*>(content); scroll && scrolled > 0) {
    QTimer::singleShot(0, scroll,
                       [scroll, scrolled] { scroll->verticalScrollBar()->setValue(scrolled); });
  }
}

// Expects the kept artefact rows and the log without a parent, as showBuild() leaves them. Returns
// a scroll area that has no parent yet and owns the page; the caller puts it into its layout.
QWidget* CodemagicBuildDetail::buildContent(const CodemagicBuild& build) {
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("codemagicDetailScroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(16, 12, 16, 16);
  column->setSpacing(8);

  // Title row.
  auto* title = new QHBoxLayout;
  title->setSpacing(8);
  auto* dot = new StatusDot(codemagicStatusColor(build.status), kTitleDotSize);
  dot->setObjectName(QStringLiteral("codemagicDetailDot"));
  title->addWidget(dot, 0, Qt::AlignVCenter);
  auto* heading = plainLabel(codemagicDetailTitle(build), QStringLiteral("codemagicDetailTitle"));
  heading->setProperty(kRoleProperty, QStringLiteral("titleMedium"));
  title->addWidget(heading, 1);
  if (isActive(build.status)) {
    auto* cancelButton = new QPushButton(QStringLiteral("Abbrechen"));
    cancelButton->setObjectName(QStringLiteral("codemagicDetailCancel"));
    cancelButton->setProperty(kVariantProperty, QStringLiteral("text"));
    cancelButton->setAutoDefault(false);
    connect(cancelButton, &QPushButton::clicked, this, &CodemagicBuildDetail::cancel);
    title->addWidget(cancelButton);
  }
  auto* open = new QPushButton(QStringLiteral("Öffnen"));
  open->setObjectName(QStringLiteral("codemagicDetailOpen"));
  open->setProperty(kVariantProperty, QStringLiteral("outlined"));
  open->setAutoDefault(false);
  // Copied into the handler, since `build` is a reference that need not be valid any more at the
  // click.
  const std::string address = build.webUrl(origins_);
  connect(open, &QPushButton::clicked, this, [this, address] {
    client::startLogged(state_.macActions().openUrl(address), "Build in Codemagic öffnen");
  });
  title->addWidget(open);
  column->addLayout(title);

  // Facts.
  auto* facts = new QVBoxLayout;
  facts->setSpacing(2);
  facts->addWidget(kv(QStringLiteral("Workflow"), cmText(build.workflowId.value_or("–"))));
  facts->addWidget(kv(QStringLiteral("Ref"), cmText(build.refLabel())));
  if (const std::optional<QString> commit = codemagicCommitText(build)) {
    facts->addWidget(kv(QStringLiteral("Commit"), *commit));
  }
  if (build.startedBy)
    facts->addWidget(kv(QStringLiteral("Gestartet von"), cmText(*build.startedBy)));
  if (build.startedAt) {
    facts->addWidget(kv(QStringLiteral("Dauer"), formatDateTime(localTime(*build.startedAt)) +
                                                     QStringLiteral(" · ") +
                                                     formatDuration(build.duration())));
  }
  column->addLayout(facts);

  if (build.message && !build.message->empty()) {
    auto* banner =
        plainMessageBanner(theme_, cmText(*build.message),
                           isFailure(build.status) ? IssueSeverity::error : IssueSeverity::warning);
    banner->setObjectName(QStringLiteral("codemagicDetailMessage"));
    column->addWidget(banner);
  }

  // Steps.
  column->addSpacing(4);
  column->addWidget(new SectionHeader(theme_, QStringLiteral("Schritte")));
  if (build.buildActions.empty()) {
    column->addWidget(smallText(theme_, QStringLiteral("Noch keine Schritte gemeldet."),
                                QStringLiteral("codemagicNoSteps")));
  } else {
    auto* steps = new QVBoxLayout;
    steps->setSpacing(0);
    for (const CodemagicBuildAction& action : build.buildActions) {
      steps->addWidget(actionRow(action, false));
      for (const CodemagicBuildAction& sub : action.subactions) {
        // Other sub-steps get no row, nor does one without a status. Sub-steps ending as
        // "success", "failed" and "timeout" add two rows below their step; their own sub-steps are
        // not looked at.
        if (sub.status == "failed" || sub.status == "timeout")
          steps->addWidget(actionRow(sub, true));
      }
    }
    column->addLayout(steps);
  }

  // Artefacts.
  if (!build.artefacts.empty()) {
    column->addSpacing(4);
    column->addWidget(new SectionHeader(theme_, QStringLiteral("Artefakte")));
    for (const CodemagicArtefact& artefact : build.artefacts) {
      const std::string key = artefactKey(artefact);
      auto found = artefactRows_.find(key);
      CodemagicArtefactRow* row = nullptr;
      // A known row without a parent is free and is taken up with its running download. One that
      // has a parent was placed earlier in this loop, so the artefact is listed twice; the extra
      // row stays out of the map and goes with the page.
      if (found != artefactRows_.end() && !found->second->parent()) {
        row = found->second;
        row->setBuild(build);
      } else if (found == artefactRows_.end()) {
        row = new CodemagicArtefactRow(state_, theme_, project_, build, artefact);
        artefactRows_.emplace(key, row);
      } else {
        // The same artefact twice in one build: the second row is its own.
        row = new CodemagicArtefactRow(state_, theme_, project_, build, artefact);
      }
      // This gives the row its parent, the mark that the test above and the clean-up in
      // showBuild() read.
      column->addWidget(row);
    }
  }

  // The failure log.
  if (isFailure(build.status)) {
    column->addSpacing(4);
    column->addWidget(new SectionHeader(theme_, QStringLiteral("Log der gescheiterten Schritte"),
                                        QStringLiteral("Die letzten 300 Zeilen pro Schritt.")));
    // Kept across rebuilds, so a reload of the build leaves the log's content alone; the log
    // redraws itself from its own entry.
    if (!failureLog_) failureLog_ = new FailureLog(state_, theme_, buildId_);
    column->addWidget(failureLog_);
  }
  column->addStretch(1);
  scroll->setWidget(page);
  return scroll;
}

// Waits twice, for the user's answer and for the service's reply, and the pane can be deleted
// during either. The handlers hold a QPointer, which is null then, and test it first.
void CodemagicBuildDetail::cancel() {
  QPointer<CodemagicBuildDetail> self(this);
  confirm(this, QStringLiteral("Der Build in Codemagic wird gestoppt."),
          QStringLiteral("Build abbrechen?"),
          [self](bool confirmed) {
            if (!self || !confirmed) return;
            ifStillShown(self.data(), self->state_.codemagic().api().cancel(self->buildId_),
                         [self](const client::CodemagicResult<Unit>& result) {
                           if (!self) return;
                           showToast(self, result.isOk() ? QStringLiteral("Abbruch angefordert")
                                                         : cmText(result.error().message));
                           // Runs after a refusal too, since the build may have ended meanwhile.
                           // The list has an entry of its own, keyed by project, and needs its own
                           // call.
                           self->state_.codemagic().build().invalidate(self->buildId_);
                           self->state_.codemagic().builds().invalidate(self->project_.id);
                         });
          },
          {.confirmLabel = QStringLiteral("Abbrechen"), .destructive = true});
}

}  // namespace anvilo
