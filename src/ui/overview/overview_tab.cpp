/*
 * Builds the overview page as a fresh widget tree from the client state's mirrors instead of
 * updating labels in place. The constructor lays out the lasting parts, header and scroll area,
 * connects the mirrors' change signals to scheduleRefresh() and calls refresh() once so that the
 * page starts filled. Later changes go through scheduleRefresh(), which folds a burst of signals
 * into one refresh(). That method gathers projects, credential expiries, runs and uploads, makes a
 * ProjectCard per project and swaps the new page into the scroll area. requery() draws nothing
 * itself: the page follows when the mirrors report a change.
 */
#include "ui/overview/overview_tab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "client/client_state.h"
#include "client/logged_task.h"
#include "ui/common/section_header.h"
#include "ui/common/status_dot.h"
#include "ui/common/visuals.h"
#include "ui/history/history_style.h"
#include "ui/overview/commit_counts.h"
#include "ui/overview/expiry_texts.h"
#include "ui/overview/project_card.h"
#include "ui/queue/batch_build_dialog.h"
#include "ui/theme/icons.h"

// Control names: overviewTab, overviewIntro, overviewRequery, overviewQueueAll,
// overviewScroll, overviewContent, overviewUrgentHeader, overviewExpiryRow
// (each: overviewExpiryDot, overviewExpiryText, overviewExpiryDetail),
// overviewNoProjects, overviewExpiryError; the cards name their own.

namespace anvilo {

namespace {

using history_style::smallFont;
using history_style::text;

constexpr int kIconSize = 18;
constexpr int kExpiryDot = 9;

QString greyStyle(const Theme& theme) {
  return QStringLiteral("color: %1;").arg(cssColor(theme.colors().onSurfaceVariant));
}

// Builds one urgent credential row: the dot on the left, beside it the headline and a smaller
// detail line. The row has no parent here; the caller's layout takes it over.
QWidget* expiryRow(const Theme& theme, const CredentialExpiry& entry,
                   const std::vector<Project>& projects, TimePoint now) {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("overviewExpiryRow"));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 2, 0, 2);
  line->setSpacing(10);
  // Colour and text are both worked out from the `now` passed in, so a row cannot show a colour
  // from one moment and a text from another.
  auto* dot = new StatusDot(expiryColor(entry.level(now), theme.colors()), kExpiryDot);
  dot->setObjectName(QStringLiteral("overviewExpiryDot"));
  line->addWidget(dot, 0, Qt::AlignTop);

  QString first = text(label(entry.kind));
  // The projectId test must stay in front, because dereferencing an empty optional is undefined.
  // An entry without a project, or with an id that is not in the list, ends at end(), and the
  // headline leaves the project name out.
  const auto project = std::find_if(projects.begin(), projects.end(), [&](const Project& p) {
    return entry.projectId && p.id == *entry.projectId;
  });
  if (project != projects.end()) first += QStringLiteral(" · ") + text(project->name);
  first += QStringLiteral(" – ") + expiryText(entry, now);
  QString second = text(entry.name);
  if (entry.detail) second += QStringLiteral(" · ") + text(*entry.detail);

  auto* lines = new QVBoxLayout;
  lines->setSpacing(2);
  auto* head = new QLabel(first);
  head->setObjectName(QStringLiteral("overviewExpiryText"));
  lines->addWidget(head);
  auto* detail = new QLabel(second);
  detail->setObjectName(QStringLiteral("overviewExpiryDetail"));
  detail->setFont(smallFont(detail->font()));
  detail->setStyleSheet(greyStyle(theme));
  detail->setWordWrap(true);
  lines->addWidget(detail);
  line->addLayout(lines, 1);
  return row;
}

}  // namespace

OverviewTab::OverviewTab(client::ClientState& state, QWidget* parent)
    : QWidget(parent), state_(state), theme_(themeOfApplication()) {
  setObjectName(QStringLiteral("overviewTab"));
  // Must exist before refresh() below, which hands *counts_ to the cards. As a child of the tab,
  // not of the page, it survives each rebuild and serves the next set of cards too.
  counts_ = new CommitCounts(state_.git(), this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(headerRow());

  scroll_ = new QScrollArea;
  scroll_->setObjectName(QStringLiteral("overviewScroll"));
  // Lets the page follow the width of the scroll area, which the word-wrapped labels need to break
  // their lines.
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  column->addWidget(scroll_, 1);

  // `this` is the context object of the connections, so they end with the tab. Last uploads are
  // missing here because they signal per project; followLastUploads() connects those.
  const auto schedule = [this] { scheduleRefresh(); };
  connect(&state_.config(), &client::ConfigNotifier::changed, this, schedule);
  connect(&state_.credentialExpiry(), &client::CredentialExpiryNotifier::changed, this, schedule);
  connect(&state_.uploadHistory(), &client::UploadHistoryNotifier::changed, this, schedule);
  connect(&state_.runs(), &client::RunsNotifier::changed, this, schedule);
  refresh();
}

// Has to run before the first refresh(): it sets queueAll_, which refresh() uses without a null
// check.
QWidget* OverviewTab::headerRow() {
  auto* header = new QWidget;
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(16, 12, 16, 8);
  row->setSpacing(10);
  auto* intro = new QLabel(
      QStringLiteral("Was liegt in welchem Store, und wie weit ist der Code inzwischen?"));
  intro->setObjectName(QStringLiteral("overviewIntro"));
  intro->setFont(smallFont(intro->font()));
  intro->setStyleSheet(greyStyle(theme_));
  intro->setWordWrap(true);
  row->addWidget(intro, 1);

  auto* requery = new QPushButton(icon("refresh", theme_.colors().primary, kIconSize),
                                  QStringLiteral("Neu abfragen"));
  requery->setObjectName(QStringLiteral("overviewRequery"));
  requery->setProperty("variant", QStringLiteral("outlined"));
  connect(requery, &QPushButton::clicked, this, &OverviewTab::requery);
  row->addWidget(requery);

  queueAll_ = new QPushButton(icon("queue", theme_.colors().onPrimary, kIconSize),
                              QStringLiteral("Alle in die Warteschlange …"));
  queueAll_->setObjectName(QStringLiteral("overviewQueueAll"));
  queueAll_->setProperty("variant", QStringLiteral("filled"));
  connect(queueAll_, &QPushButton::clicked, this, &OverviewTab::queueAll);
  row->addWidget(queueAll_);
  return header;
}

void OverviewTab::scheduleRefresh() {
  // Several mirrors often change together (a finished upload touches the
  // history, the runs and a lookup): one rebuild for all of them.
  if (refreshPending_) return;
  refreshPending_ = true;
  // A zero timer fires once control is back in the event loop. If three mirrors signal within one
  // handler, the first call arms it, the other two return early, and refresh() runs once. A tab
  // destroyed before that takes the timer call with it.
  QTimer::singleShot(0, this, [this] {
    // Cleared before the rebuild, so a change signalled while refresh() runs schedules another one
    // instead of being lost.
    refreshPending_ = false;
    refresh();
  });
}

// Runs on every refresh but connects each project id once: insert().second is false for an id
// already in followed_. Without that check every rebuild would add one more connection per
// project.
void OverviewTab::followLastUploads() {
  for (const Project& project : state_.config().state().config.projects) {
    if (!followed_.insert(project.id).second) continue;
    // Looking the project up also starts its store lookup.
    connect(&state_.lastUploads().of(project.id), &client::FamilyEntry::changed, this,
            [this] { scheduleRefresh(); });
  }
}

// Rebuilds the whole page. New projects are followed first, so their upload entries are connected
// before the values are read further down.
void OverviewTab::refresh() {
  followLastUploads();
  const TimePoint now = std::chrono::system_clock::now();
  const std::vector<Project>& projects = state_.config().state().config.projects;
  const client::CredentialExpiryNotifier& expiries = state_.credentialExpiry();
  // Gives `entries` an empty list to refer to while no expiry data has arrived; it has to live as
  // long as that reference.
  const std::vector<CredentialExpiry> noEntries;
  const std::vector<CredentialExpiry>& entries = expiries.hasData() ? expiries.state() : noEntries;
  // The header is not rebuilt with the page, so the button is set both ways here each time.
  queueAll_->setEnabled(!projects.empty());

  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("overviewContent"));
  auto* page = new QVBoxLayout(content);
  page->setContentsMargins(16, 4, 16, 16);
  page->setSpacing(10);

  const std::vector<CredentialExpiry> urgent = urgentExpiries(entries, now);
  if (!urgent.empty()) {
    auto* header = new SectionHeader(theme_, QStringLiteral("Zugangsdaten, die bald ablaufen"));
    header->setObjectName(QStringLiteral("overviewUrgentHeader"));
    page->addWidget(header);
    for (const CredentialExpiry& entry : urgent) {
      page->addWidget(expiryRow(theme_, entry, projects, now));
    }
  }

  page->addWidget(new SectionHeader(
      theme_, QStringLiteral("Stand beim Kunden"),
      QStringLiteral("Zuletzt hochgeladene Version je Store – aus der eigenen Historie und, wo "
                     "eingerichtet, aus der Store-API.")));
  if (projects.empty()) {
    auto* none = new QLabel(QStringLiteral("Noch keine Projekte."));
    none->setObjectName(QStringLiteral("overviewNoProjects"));
    page->addWidget(none);
  }
  const std::vector<BuildRun>& runs = state_.runs().state();
  for (const Project& project : projects) {
    ProjectCardInput input;
    input.project = project;
    // An entry without a projectId never equals an id, so it lands on no card, though it can still
    // appear among the urgent rows above.
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(input.expiries),
                 [&](const CredentialExpiry& entry) { return entry.projectId == project.id; });
    // Also true before the first load has begun, when there is neither data nor an error. After a
    // failed first load the error makes the second half false, so the cards stop showing that they
    // wait.
    input.expiriesLoading = expiries.loading() || (!expiries.hasData() && !expiries.error());
    input.lastUploads = state_.lastUploads().of(project.id).value();
    input.uploadHistory = &state_.uploadHistory().state();
    // Takes the first match, so this is the newest build only while the run list is ordered newest
    // first. Runs of another kind are passed over.
    const auto lastBuild = std::find_if(runs.begin(), runs.end(), [&](const BuildRun& run) {
      return run.projectId == project.id && run.kind == RunKind::build;
    });
    if (lastBuild != runs.end()) input.lastBuild = *lastBuild;
    input.now = now;
    page->addWidget(new ProjectCard(theme_, input, *counts_));
  }

  // Independent of hasData(): after a failed reload the earlier entries stay on the page and this
  // line joins them at the end.
  if (expiries.error()) {
    auto* failed =
        new QLabel(QStringLiteral("Ablaufdaten nicht lesbar: ") + text(*expiries.error()));
    failed->setObjectName(QStringLiteral("overviewExpiryError"));
    failed->setFont(smallFont(failed->font()));
    failed->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(theme_.colors().error)));
    failed->setWordWrap(true);
    page->addWidget(failed);
  }
  page->addStretch(1);

  // The rebuilt page keeps the reader's place.
  const int position = scroll_->verticalScrollBar()->value();
  // takeWidget() gives ownership back, so the old page has to be deleted here; on the first
  // refresh it returns null. deleteLater() waits for the event loop, so a handler of the old page
  // that is still running can finish.
  if (QWidget* old = scroll_->takeWidget()) old->deleteLater();
  scroll_->setWidget(content);
  // The scroll bar clamps to its current range: position 900 with a maximum of 400 becomes 400.
  scroll_->verticalScrollBar()->setValue(position);
}

// Invalidates the store lookup of each configured project and starts a reload of the expiry list,
// without waiting for either.
void OverviewTab::requery() {
  for (const Project& project : state_.config().state().config.projects) {
    state_.storeLookups().invalidate(project.id);
  }
  client::startLogged(state_.credentialExpiry().load(), "Ablaufdaten der Zugänge neu laden");
}

void OverviewTab::queueAll() { showBatchBuildDialog(this, state_); }

}  // namespace anvilo
