/*
 * Draws one pending build as a card whose parts are replaced rather than edited. line_ stays for
 * the card's whole life and holds lineContent_, which fillLine makes anew; body_ exists only while
 * the card is open and holds upload_ and checklist_. setRun and followConfig compare new data with
 * the stored copies run_ and project_ and rebuild just the parts that read what changed. A null
 * body_ marks a collapsed card, and the two place methods then leave it alone.
 */
#include "ui/pending/pending_card.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <chrono>

#include "ui/common/click_area.h"
#include "ui/common/formatting.h"
#include "ui/common/status_dot.h"
#include "ui/common/visuals.h"
#include "ui/history/history_style.h"
#include "ui/pending/inline_checklist.h"
#include "ui/theme/icons.h"
#include "ui/widgets/elided_label.h"

// Control names: pendingCard (its "runId" property the run's id),
// pendingCardLine, pendingDot, pendingTitle, pendingDetail, pendingNext,
// pendingCount, pendingChevron (its "collapsed" property), pendingBody,
// pendingDivider; the checklist names its own.
//
//   ┌──────────────────────────────────────────────────────────────────────┐
//   │ ●  Kunde · Android APK                 Als Nächstes: Upload  1/3  ⌃ │
//   │    1.2.3+4 · 05.03.2025 14:07 · main @ a1b2c3d                      │
//   ├──────────────────────────────────────────────────────────────────────┤
//   │ (upload section, compact)                                           │
//   │ Checkliste ··········· [✓ „Upload" erledigt]  Alles abhaken         │
//   │ [☑ Build erfolgreich]  [☐ Upload]  [☐ Store geprüft]                │
//   └──────────────────────────────────────────────────────────────────────┘

namespace anvilo {

namespace {

using history_style::monospace;
using history_style::smallFont;
using history_style::text;

const QColor kDotColor(0xE0, 0x87, 0x00);
const QColor kNextColor(0x8A, 0x5E, 0x00);
constexpr int kDotSize = 9;
constexpr int kChevronSize = 18;

// Copies the project out of the configuration, so that followConfig can later compare the old
// project with the new one. An id the configuration does not know gives nullopt.
std::optional<Project> projectOf(client::ClientState& state, const std::string& projectId) {
  const Project* project = state.config().state().config.projectById(projectId);
  return project != nullptr ? std::optional<Project>(*project) : std::nullopt;
}

// The run as far as its upload section reads it: ticks and notes left out.
BuildRun withoutChecklist(BuildRun run) {
  // `run` is a copy, so the caller's run keeps its ticks. Two runs that differ by one tick come
  // out equal here, which lets setRun keep the upload section.
  run.checklist.clear();
  run.notes.clear();
  return run;
}

void discard(QWidget* widget) {
  // Possibly mid-signal (a ticked box leads here), so it goes later.
  if (widget == nullptr) return;
  // Hidden at once because the deletion waits for the event loop: a layout gives a hidden widget
  // no room, so the old part does not stand beside its replacement until then.
  widget->hide();
  widget->deleteLater();
}

}  // namespace

PendingCard::PendingCard(client::ClientState& state, const BuildRun& run, bool collapsed,
                         std::function<void()> onToggle, UploadSectionFactory uploadSection,
                         QWidget* parent)
    : QFrame(parent),
      state_(state),
      run_(run),
      project_(projectOf(state, run.projectId)),
      collapsed_(collapsed),
      onToggle_(std::move(onToggle)),
      uploadSection_(std::move(uploadSection)),
      theme_(themeOfApplication()) {
  setObjectName(QStringLiteral("pendingCard"));
  setProperty("runId", text(run_.id));
  setProperty(kRoleProperty, QStringLiteral("card"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  line_ = new QWidget;
  line_->setObjectName(QStringLiteral("pendingCardLine"));
  line_->setCursor(Qt::PointingHandCursor);
  // The click belongs to line_ and not to lineContent_, so it survives the replacement of the
  // content in fillLine.
  makeClickable(line_, [this] {
    if (onToggle_) onToggle_();
  });
  auto* lineLayout = new QHBoxLayout(line_);
  lineLayout->setContentsMargins(14, 10, 12, 10);
  lineLayout->setSpacing(0);
  column->addWidget(line_);
  fillLine();
  if (!collapsed_) openBody();
  connect(&state_.config(), &client::ConfigNotifier::changed, this, &PendingCard::followConfig);
}

// Goes by stored order, not by which item was ticked last: with "Build erfolgreich" done and
// "Upload" and "Store geprüft" open it names "Upload". An empty checklist gives an empty text too,
// and fillLine then makes no label.
QString PendingCard::nextStepText(const BuildRun& run) {
  for (const ChecklistItem& item : run.checklist) {
    if (!item.done) return QStringLiteral("Als Nächstes: ") + text(item.label);
  }
  return {};
}

// The start is cut to whole milliseconds and shown in local time. Without a branch the commit is
// left out as well; a branch without a commit reads "main @ ?".
QString PendingCard::detailText(const BuildRun& run) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(run.startedAt.time_since_epoch());
  QString detail = text(run.versionLabel()) + QStringLiteral(" · ") +
                   formatDateTime(QDateTime::fromMSecsSinceEpoch(ms.count()));
  if (run.gitBranch) {
    detail += QStringLiteral(" · ") + text(*run.gitBranch) + QStringLiteral(" @ ") +
              text(run.gitCommit.value_or("?"));
  }
  return detail;
}

// The three comparisons must come before run_ and collapsed_ are overwritten. A tick makes
// `changed` true and `uploadChanged` false, so line and checklist are made again and the upload
// section stays. `run` may be the card's own run_, as the tab's toggle passes it; then only the
// collapsed state can differ.
void PendingCard::setRun(const BuildRun& run, bool collapsed) {
  const bool uploadChanged = withoutChecklist(run) != withoutChecklist(run_);
  const bool changed = run != run_;
  const bool toggled = collapsed != collapsed_;
  run_ = run;
  collapsed_ = collapsed;
  if (changed || toggled) fillLine();
  // Nothing is noted for a collapsed card: openBody later builds both sections from run_ as it is
  // then.
  if (collapsed_) {
    closeBody();
    return;
  }
  if (body_ == nullptr) {
    openBody();
    return;
  }
  if (uploadChanged) placeUploadSection();
  if (changed) placeChecklist();
}

void PendingCard::fillLine() {
  const ColorScheme& colors = theme_.colors();
  discard(lineContent_);
  lineContent_ = new QWidget;
  auto* row = new QHBoxLayout(lineContent_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);

  auto* dot = new StatusDot(kDotColor, kDotSize);
  dot->setObjectName(QStringLiteral("pendingDot"));
  row->addWidget(dot, 0, Qt::AlignVCenter);

  auto* titles = new QVBoxLayout;
  titles->setContentsMargins(0, 0, 0, 0);
  titles->setSpacing(2);
  // A run without stored names shows its project and preset ids instead.
  auto* title =
      new ElidedLabel(text(run_.projectName.value_or(run_.projectId)) + QStringLiteral(" · ") +
                      text(run_.presetName.value_or(run_.presetId)));
  title->setObjectName(QStringLiteral("pendingTitle"));
  QFont semiBold = title->font();
  semiBold.setWeight(QFont::DemiBold);
  title->setFont(semiBold);
  titles->addWidget(title);
  auto* detail = new ElidedLabel(detailText(run_));
  detail->setObjectName(QStringLiteral("pendingDetail"));
  detail->setFont(monospace(11));
  detail->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(colors.outline)));
  titles->addWidget(detail);
  row->addLayout(titles, 1);

  const QString next = nextStepText(run_);
  if (!next.isEmpty()) {
    // It takes what the title leaves and stands at the right of it.
    auto* nextLabel = new ElidedLabel(next);
    nextLabel->setObjectName(QStringLiteral("pendingNext"));
    nextLabel->setFont(smallFont(nextLabel->font()));
    nextLabel->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(kNextColor)));
    row->addWidget(nextLabel, 0, Qt::AlignVCenter);
  }

  auto* count =
      new QLabel(QStringLiteral("%1/%2").arg(run_.checklistDone()).arg(run_.checklistTotal()));
  count->setObjectName(QStringLiteral("pendingCount"));
  count->setFont(smallFont(count->font()));
  row->addWidget(count, 0, Qt::AlignVCenter);

  auto* chevron = new QLabel;
  chevron->setObjectName(QStringLiteral("pendingChevron"));
  chevron->setProperty("collapsed", collapsed_);
  // The icon shows what a click will do, so it changes with collapsed_; that is why setRun refills
  // the line on a mere toggle.
  chevron->setPixmap(
      iconPixmap(collapsed_ ? "expand_more" : "expand_less", colors.outline, kChevronSize));
  chevron->setFixedSize(kChevronSize, kChevronSize);
  row->addWidget(chevron, 0, Qt::AlignVCenter);
  line_->layout()->addWidget(lineContent_);
}

// Expects no body yet. The order in its column matters: the divider is item 0 and the content
// layout item 1, and the place methods find the content by that index.
void PendingCard::openBody() {
  body_ = new QWidget;
  body_->setObjectName(QStringLiteral("pendingBody"));
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* divider = new QFrame;
  divider->setObjectName(QStringLiteral("pendingDivider"));
  divider->setProperty(kRoleProperty, QStringLiteral("divider"));
  divider->setFixedHeight(1);
  column->addWidget(divider);
  auto* content = new QVBoxLayout;
  content->setContentsMargins(14, 10, 14, 12);
  content->setSpacing(10);
  column->addLayout(content);
  layout()->addWidget(body_);
  placeUploadSection();
  placeChecklist();
}

void PendingCard::closeBody() {
  // Collapsing discards the upload section and the checklist with the body.
  discard(body_);
  // upload_ and checklist_ are children of the body and go with it. Were they not cleared, the
  // next opening would call discard on deleted widgets.
  body_ = nullptr;
  upload_ = nullptr;
  checklist_ = nullptr;
}

// A missing factory, or one that returns null, leaves the card without an upload section; upload_
// is then null, which discard accepts next time.
void PendingCard::placeUploadSection() {
  if (body_ == nullptr) return;
  discard(upload_);
  upload_ = uploadSection_ ? uploadSection_(state_, run_, project_, true) : nullptr;
  if (upload_ == nullptr) return;
  auto* content = static_cast<QVBoxLayout*>(body_->layout()->itemAt(1)->layout());
  // Put in front, since the checklist may already be there when only this section is made again.
  // placeChecklist appends for the same reason.
  content->insertWidget(0, upload_);
}

void PendingCard::placeChecklist() {
  if (body_ == nullptr) return;
  discard(checklist_);
  checklist_ = new InlineChecklist(state_.runs(), theme_, run_);
  auto* content = static_cast<QVBoxLayout*>(body_->layout()->itemAt(1)->layout());
  content->addWidget(checklist_);
}

// Runs on any change of the configuration, so the comparison keeps unrelated edits from rebuilding
// the section. A deleted project turns project_ into nullopt and the section is made without one;
// while collapsed only project_ is updated.
void PendingCard::followConfig() {
  std::optional<Project> project = projectOf(state_, run_.projectId);
  if (project == project_) return;
  project_ = std::move(project);
  placeUploadSection();
}

}  // namespace anvilo
