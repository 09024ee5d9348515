/*
 * Shows a project's cloud builds as a scrolling list and supplies an error view and a plain-text
 * banner that the detail pane uses too. The constructor sets up the heading once; below it
 * showBuilds() replaces a single widget each time the client state's entry, the selection or the
 * branch filter changes. Clicks on a row or the filter chip change nothing here: they go out
 * through the callbacks, and the list follows when setSelected() or setOnlyOwnBranch() is called.
 */
#include "ui/codemagic/codemagic_build_list.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "client/client_state.h"
#include "ui/codemagic/codemagic_texts.h"
#include "ui/common/click_area.h"
#include "ui/common/message_banner.h"
#include "ui/common/status_dot.h"
#include "ui/common/visuals.h"
#include "ui/log/toggle_chip.h"
#include "ui/theme/icons.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/progress_circle.h"

// Control names: codemagicBuildList, codemagicBuildsHeading, codemagicBranchFilter,
// codemagicBuildsLoading, codemagicBuildsFailed, codemagicErrorView,
// codemagicErrorIcon, codemagicErrorMessage, codemagicBuildsEmpty,
// codemagicBuildRows, codemagicBuildRow (property "buildId", "selected"),
// codemagicBuildDot, codemagicBuildTitle, codemagicBuildSubtitle,
// codemagicBuildDivider.
//
//   ┌ Builds in Codemagic                         [nur main] ┐
//   │ ●  #12 · release · main                                 │
//   │    baut · 05.03.2025 14:07 · 3m 7s · Fix login          │
//   ├─────────────────────────────────────────────────────────┤
//   │ ●  …                                                    │

namespace anvilo {

namespace {

constexpr int kDotSize = 9;
constexpr int kErrorIconSize = 36;

QLabel* centeredText(const QString& text, const QString& name) {
  auto* label = new QLabel(text);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  return label;
}

// One build: its dot, title and subtitle; painted as chosen when it is.
class BuildRow : public QWidget {
 public:
  // Takes what it shows at construction and has no setters; a changed build or selection gets a
  // new row from showBuilds().
  BuildRow(const Theme& theme, const CodemagicBuild& build, bool selected)
      : highlight_(theme.colors().secondaryContainer), selected_(selected) {
    setObjectName(QStringLiteral("codemagicBuildRow"));
    setProperty("buildId", cmText(build.id));
    setProperty("selected", selected);
    setAttribute(Qt::WA_Hover);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(12);
    const QString status = codemagicStatusLabel(build.status);
    auto* dot = new StatusDot(codemagicStatusColor(build.status), kDotSize, status);
    dot->setObjectName(QStringLiteral("codemagicBuildDot"));
    row->addWidget(dot, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new ElidedLabel(codemagicBuildTitle(build));
    title->setObjectName(QStringLiteral("codemagicBuildTitle"));
    QFont code = codeFont();
    code.setPixelSize(13);
    title->setFont(code);
    texts->addWidget(title);
    auto* subtitle = new ElidedLabel(codemagicBuildSubtitle(build));
    subtitle->setObjectName(QStringLiteral("codemagicBuildSubtitle"));
    QFont small = subtitle->font();
    small.setPixelSize(12);
    subtitle->setFont(small);
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
  }

 protected:
  // Fills the background of the chosen row. Qt paints child widgets after their parent, so dot and
  // texts stay on top of the colour.
  void paintEvent(QPaintEvent*) override {
    if (!selected_) return;
    QPainter painter(this);
    painter.fillRect(rect(), highlight_);
  }

 private:
  QColor highlight_;
  bool selected_;
};

}  // namespace

// A network failure gets its own icon, so that a lost connection can be told from other errors at
// a glance. The stretches above and below centre icon and text vertically.
QWidget* codemagicErrorView(const Theme& theme, const CodemagicError& error) {
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("codemagicErrorView"));
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(8);
  column->addStretch(1);
  auto* symbol = new QLabel;
  symbol->setObjectName(QStringLiteral("codemagicErrorIcon"));
  const bool network = error.kind == CodemagicErrorKind::network;
  symbol->setProperty("iconName", network ? QStringLiteral("cloud_off") : QStringLiteral("error"));
  symbol->setPixmap(
      iconPixmap(network ? "cloud_off" : "error_outline", theme.colors().error, kErrorIconSize));
  symbol->setAlignment(Qt::AlignCenter);
  column->addWidget(symbol);
  column->addWidget(centeredText(cmText(error.message), QStringLiteral("codemagicErrorMessage")));
  column->addStretch(1);
  return view;
}

// Messages can hold text that QLabel would take for markup, so the banner's label is switched to
// plain text afterwards. It is found by its object name "bannerMessage"; if no label has that
// name, the banner keeps its own format.
QWidget* plainMessageBanner(const Theme& theme, const QString& message, IssueSeverity severity,
                            const QList<QWidget*>& actions) {
  auto* banner = new MessageBanner(theme, message, severity, actions);
  if (auto* text = banner->findChild<QLabel*>(QStringLiteral("bannerMessage"))) {
    text->setTextFormat(Qt::PlainText);
  }
  return banner;
}

CodemagicBuildList::CodemagicBuildList(client::ClientState& state, const Theme& theme,
                                       const Project& project, bool onlyOwnBranch,
                                       std::function<void(std::string)> onSelect,
                                       std::function<void(bool)> onFilter, QWidget* parent)
    : QWidget(parent),
      state_(state),
      theme_(theme),
      project_(project),
      onlyOwnBranch_(onlyOwnBranch),
      onSelect_(std::move(onSelect)),
      onFilter_(std::move(onFilter)) {
  setObjectName(QStringLiteral("codemagicBuildList"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* heading = new QHBoxLayout;
  heading->setContentsMargins(16, 12, 16, 8);
  heading->setSpacing(8);
  auto* title = new QLabel(QStringLiteral("Builds in Codemagic"));
  title->setObjectName(QStringLiteral("codemagicBuildsHeading"));
  title->setProperty(kRoleProperty, QStringLiteral("titleSmall"));
  heading->addWidget(title, 1);
  // Without a known branch there is nothing to filter by, so the chip is left out.
  if (project_.gitBranch && !project_.gitBranch->empty()) {
    auto* chip = new ToggleChip(theme_, QStringLiteral("nur ") + cmText(*project_.gitBranch),
                                onlyOwnBranch_, [this](bool on) {
                                  if (onFilter_) onFilter_(on);
                                });
    chip->setObjectName(QStringLiteral("codemagicBranchFilter"));
    heading->addWidget(chip);
  }
  column->addLayout(heading);

  // A layout of its own for the changing part, so that heading and chip stay in place during a
  // rebuild.
  content_ = new QVBoxLayout;
  content_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(content_, 1);

  // Connecting alone is not enough: the entry may be loaded already, so showBuilds() also runs
  // once here. It needs content_, which is why both come last.
  auto& entry = state_.codemagic().builds().of(project_.id);
  connect(&entry, &client::FamilyEntry::changed, this, &CodemagicBuildList::showBuilds);
  showBuilds();
}

// The highlight is fixed when a row is made, so a new selection means a rebuild; the same one
// again costs nothing. An id that is not in the list is kept and simply highlights no row.
void CodemagicBuildList::setSelected(const std::optional<std::string>& buildId) {
  if (buildId == selected_) return;
  selected_ = buildId;
  showBuilds();
}

void CodemagicBuildList::setOnlyOwnBranch(bool on) {
  if (on == onlyOwnBranch_) return;
  onlyOwnBranch_ = on;
  showBuilds();
}

// Puts one of four things into content_: spinner, failure, the note that there are no builds, or
// the rows. The scroll position survives only from rows to rows; after one of the others the list
// starts at the top.
void CodemagicBuildList::showBuilds() {
  // A reload (the poll brings one every 15 s) keeps where the user scrolled to.
  int scrolled = 0;
  if (auto* old = qobject_cast<QScrollArea*>(shown_)) scrolled = old->verticalScrollBar()->value();
  if (shown_) {
    // Possibly mid-signal (a row's own tap led here), so it goes later.
    content_->removeWidget(shown_);
    shown_->hide();
    shown_->deleteLater();
    shown_ = nullptr;
  }
  auto& entry = state_.codemagic().builds().of(project_.id);
  if (!entry.value()) {
    // loading() is asked only while there is no value, so a reload leaves the rows up, while a
    // retry after an error goes back to the spinner.
    if (entry.error() && !entry.loading()) {
      shown_ = centeredText(cmText(*entry.error()), QStringLiteral("codemagicBuildsFailed"));
    } else {
      auto* box = new QWidget;
      box->setObjectName(QStringLiteral("codemagicBuildsLoading"));
      auto* centre = new QVBoxLayout(box);
      centre->addStretch(1);
      centre->addWidget(new ProgressCircle(28, 3), 0, Qt::AlignHCenter);
      centre->addStretch(1);
      shown_ = box;
    }
    content_->addWidget(shown_, 1);
    return;
  }
  const auto& result = *entry.value();
  if (result.isErr()) {
    shown_ = codemagicErrorView(theme_, result.error());
    content_->addWidget(shown_, 1);
    return;
  }
  // Filtered before the test for emptiness, so the note below also appears when builds exist but
  // the filter lets none through.
  const std::vector<CodemagicBuild> builds =
      shownCodemagicBuilds(result.value(), onlyOwnBranch_, project_.gitBranch);
  if (builds.empty()) {
    shown_ = centeredText(QStringLiteral("Noch keine Builds in Codemagic."),
                          QStringLiteral("codemagicBuildsEmpty"));
    content_->addWidget(shown_, 1);
    return;
  }
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("codemagicBuildRows"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* rows = new QWidget;
  auto* list = new QVBoxLayout(rows);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(0);
  for (size_t i = 0; i < builds.size(); ++i) {
    const CodemagicBuild& build = builds[i];
    // Lines go between rows, not before the first: three builds get two dividers.
    if (i > 0) {
      auto* divider = new QFrame;
      divider->setObjectName(QStringLiteral("codemagicBuildDivider"));
      divider->setProperty(kRoleProperty, QStringLiteral("divider"));
      divider->setFixedHeight(1);
      list->addWidget(divider);
    }
    // With nothing selected the optional is empty and equals no id, so no row is highlighted.
    auto* row = new BuildRow(theme_, build, selected_ == build.id);
    // The handler needs its own copy, since `builds` is gone when this method returns and the
    // click comes later.
    const std::string id = build.id;
    makeClickable(row, [this, id] {
      if (onSelect_) onSelect_(id);
    });
    list->addWidget(row);
  }
  // Takes the spare height, so a few rows stay together at the top.
  list->addStretch(1);
  scroll->setWidget(rows);
  shown_ = scroll;
  content_->addWidget(shown_, 1);
  // Waits for the event loop, because the new area has no scroll range before its layout has run
  // and would cut the value to 0. If the list has become shorter, setValue() stops at the new end.
  if (scrolled > 0) {
    QTimer::singleShot(0, scroll,
                       [scroll, scrolled] { scroll->verticalScrollBar()->setValue(scrolled); });
  }
}

}  // namespace anvilo
