/*
 * Builds the sidebar once and afterwards redraws it from the client state. The constructor creates
 * the widgets, connects the state's signals to the refresh methods and then runs those methods
 * once for the first picture. Clicks, menu entries, drops and drags go the other way: they set the
 * selection or start a configuration task through startLogged, and a changed project list comes
 * back by way of refreshProjects. That method matches the rows to the projects, renews the folder
 * watches and ends in refreshTiles, which fills the rows. Pickers and dialogs answer through
 * callbacks, so a longer operation runs on in nested lambdas after its method has returned.
 */
#include "ui/projects/project_sidebar.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <utility>

#include "client/logged_task.h"
#include "core/json_utils.h"
#include "core/text_paths.h"
#include "models/credential_expiry.h"
#include "models/project_settings.h"
#include "ui/common/feedback.h"
#include "ui/common/still_shown.h"
#include "ui/common/visuals.h"
#include "ui/files/file_pickers.h"
#include "ui/projects/export_dialog.h"
#include "ui/projects/nav_entry.h"
#include "ui/projects/project_settings_transfer.h"
#include "ui/projects/project_tile.h"
#include "ui/theme/icons.h"
#include "ui/theme/theme.h"

// Control names: projectSidebar, sidebarBrand, navOverview, navQueue, navPending,
// navCleanup, navSettings, sidebarReload, sidebarProjects (the list),
// sidebarDropMarker, sidebarEmpty, sidebarCreateFirst, sidebarAddProject,
// sidebarImportJson, projectMenu (actions named by their value: edit, duplicate,
// export, settings-export, settings-import, secrets, finder, terminal, delete),
// projectTile
// (property "projectId").

namespace anvilo {

namespace {

// Edge length in logical pixels; the pixmap's real size and the letter's height are derived from
// it in brandMark.
constexpr int kBrandIconSize = 36;
constexpr QRgb kAmber = 0xFFFF8F00;

// Icons and inline style sheets take their colours from here, so that they match the theme the
// constructor applies to the widget.
const ColorScheme& colors() { return kChromeTheme().colors(); }

QString text(const std::string& value) { return QString::fromStdString(value); }

// Tells the views that concern no single project from the project tabs; selectProject leaves the
// former and stays on the latter. The switch has no default, so a compiler can warn when a new tab
// is not sorted into either group.
bool isGlobalView(AppTab tab) {
  switch (tab) {
    case AppTab::overview:
    case AppTab::queue:
    case AppTab::pending:
    case AppTab::cleanup:
    case AppTab::settings:
      return true;
    case AppTab::build:
    case AppTab::history:
    case AppTab::codemagic:
      return false;
  }
  return false;
}

// Returned without a parent, like the other pieces built here; the layout it is added to hands it
// to the sidebar, which then owns it.
QFrame* divider() {
  auto* line = new QFrame;
  line->setProperty(kRoleProperty, QStringLiteral("divider"));
  line->setFixedHeight(1);
  return line;
}

// The brand mark until the application's icon ships as a resource: a rounded
// square in the brand colour with the initial.
QPixmap brandMark() {
  // The pixmap holds 72 × 72 real pixels for a mark of 36 × 36. The ratio is set before the
  // painter starts, so the coordinates below stay logical and the mark is sharp on a high-density
  // screen.
  const qreal ratio = 2.0;
  QPixmap mark(QSize(kBrandIconSize, kBrandIconSize) * ratio);
  mark.setDevicePixelRatio(ratio);
  mark.fill(Qt::transparent);
  QPainter painter(&mark);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgb(kBrandColor));
  painter.drawRoundedRect(QRectF(0, 0, kBrandIconSize, kBrandIconSize), 6, 6);
  QFont font = Theme::brandFont(QFont());
  // Integer arithmetic: 36 * 3 / 5 gives 21 pixels.
  font.setPixelSize(kBrandIconSize * 3 / 5);
  font.setWeight(QFont::ExtraBold);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRectF(0, 0, kBrandIconSize, kBrandIconSize), Qt::AlignCenter,
                   QStringLiteral("A"));
  return mark;
}

// The button takes no keyboard focus, so a click on it leaves the focus where it was. The object
// name is the handle from the list of control names above.
QToolButton* iconButton(const char* name, std::string_view symbol, const QString& tooltip) {
  auto* button = new QToolButton;
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoRaise(true);
  button->setToolTip(tooltip);
  button->setIcon(icon(symbol, colors().onSurfaceVariant, 18));
  button->setIconSize(QSize(18, 18));
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

// A JSON parser's message without its "[json.exception…] " prefix.
QString parseFailure(const std::exception& error) {
  QString message = QString::fromUtf8(error.what());
  const qsizetype end = message.indexOf(QStringLiteral("] "));
  if (message.startsWith(QLatin1Char('[')) && end > 0) message = message.mid(end + 2);
  return message;
}

// The delete question's message, naming the runs that stay in the history.
QString deleteMessage(size_t runs) {
  const QString removed = QStringLiteral("Das Projekt wird aus der Konfiguration entfernt. ");
  if (runs == 0) {
    return removed + QStringLiteral("Der Projektordner auf der Festplatte bleibt unangetastet.");
  }
  // Singular and plural differ in noun and verbs, so both sentences are written out up to "wird"
  // or "werden"; the ending appended below fits either.
  const QString kept =
      runs == 1
          ? QStringLiteral("Der Eintrag in der Historie bleibt erhalten und wird")
          : QStringLiteral("%1 Einträge in der Historie bleiben erhalten und werden").arg(runs);
  return removed + kept +
         QStringLiteral(
             " künftig als „Projekt gelöscht\" angezeigt. Artefakte werden nicht "
             "gelöscht – das passiert nur über den Bereich „Aufräumen\".");
}

}  // namespace

ProjectSidebar::ProjectSidebar(client::ClientState& state, ProjectSidebarServices services,
                               QWidget* parent)
    : QWidget(parent), state_(state), services_(std::move(services)) {
  setObjectName(QStringLiteral("projectSidebar"));
  applyTheme(*this, kChromeTheme());
  // Without this Qt delivers neither dragEnterEvent nor dropEvent to the sidebar.
  setAcceptDrops(true);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 14, 10, 10);
  column->setSpacing(0);
  column->addWidget(brandRow());
  column->addSpacing(16);
  column->addWidget(navigation());
  column->addSpacing(10);
  column->addWidget(divider());
  column->addSpacing(8);
  column->addWidget(projectHeader());

  list_ = new QWidget;
  list_->setObjectName(QStringLiteral("sidebarProjects"));
  listLayout_ = new QVBoxLayout(list_);
  listLayout_->setContentsMargins(0, 0, 0, 0);
  listLayout_->setSpacing(2);
  // The stretch stays the last item, because refreshProjects inserts rows at the indexes in front
  // of it. It takes up the spare height and keeps a short list at the top.
  listLayout_->addStretch(1);
  // A child of the list but not part of its layout, so showDropMarker can place it freely between
  // two rows and it scrolls along with them.
  dropMarker_ = new QFrame(list_);
  dropMarker_->setObjectName(QStringLiteral("sidebarDropMarker"));
  dropMarker_->setFixedHeight(2);
  dropMarker_->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(colors().primary)));
  dropMarker_->hide();
  auto* scroll = new QScrollArea;
  scroll->setWidget(list_);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  // Has to follow setWidget, which switches the background filling of its widget on. With both
  // off, the colour painted by paintEvent shows through behind the rows.
  list_->setAutoFillBackground(false);
  listArea_ = scroll;
  column->addWidget(listArea_, 1);
  // Shares the place of the list area: both have the same stretch, and refreshProjects shows one
  // of the two.
  empty_ = emptyState();
  column->addWidget(empty_, 1);

  column->addSpacing(6);
  column->addWidget(divider());
  column->addSpacing(8);
  column->addWidget(bottomRow());

  connect(&state_.config(), &client::ConfigNotifier::changed, this,
          &ProjectSidebar::refreshProjects);
  connect(&state_.selection(), &client::Selection::projectChanged, this,
          &ProjectSidebar::refreshTiles);
  connect(&state_.selection(), &client::Selection::tabChanged, this,
          &ProjectSidebar::refreshTabHighlight);
  // The queue feeds two places, the counter of its navigation entry and the busy mark of the
  // project rows.
  connect(&state_.buildQueue(), &client::BuildQueue::changed, this, [this] {
    refreshNavigation();
    refreshTiles();
  });
  connect(&state_.pendingRuns(), &client::PendingRuns::changed, this,
          &ProjectSidebar::refreshNavigation);
  connect(&state_.credentialExpiry(), &client::CredentialExpiryNotifier::changed, this,
          &ProjectSidebar::refreshNavigation);
  // The signals report later changes, so the first state is read here. The calls need the finished
  // widgets: navEntries_ is filled by navigation(), and refreshProjects uses the list, its layout
  // and the empty state.
  refreshNavigation();
  refreshTabHighlight();
  refreshProjects();
}

QWidget* ProjectSidebar::brandRow() {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("sidebarBrand"));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(6, 0, 0, 0);
  line->setSpacing(10);
  auto* mark = new QLabel;
  mark->setPixmap(brandMark());
  line->addWidget(mark, 0, Qt::AlignVCenter);
  auto* names = new QVBoxLayout;
  names->setSpacing(0);
  auto* product = new QLabel(QStringLiteral("Anvilo"));
  product->setStyleSheet(QStringLiteral("color: %1; font-size: 17px; font-weight: 800;")
                             .arg(cssColor(colors().onSurface)));
  names->addWidget(product);
  auto* maker = new QLabel(QStringLiteral("ostrikon"));
  maker->setStyleSheet(
      QStringLiteral("color: %1; font-size: 11px;").arg(cssColor(colors().outline)));
  names->addWidget(maker);
  line->addLayout(names, 1);
  return row;
}

// Creates the entries and records them by tab in navEntries_, from where refreshNavigation and
// refreshTabHighlight fetch them. A new global view needs a row in this table and a case in
// isGlobalView.
QWidget* ProjectSidebar::navigation() {
  struct Entry {
    AppTab tab;
    const char* name;
    const char* icon;
    const char* title;
  };
  const Entry entries[] = {
      {AppTab::overview, "navOverview", "dashboard", "Übersicht"},
      {AppTab::queue, "navQueue", "playlist_play", "Warteschlange"},
      {AppTab::pending, "navPending", "checklist", "Offen"},
      {AppTab::cleanup, "navCleanup", "cleaning_services", "Aufräumen"},
      {AppTab::settings, "navSettings", "settings", "Einstellungen"},
  };
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  for (const Entry& entry : entries) {
    auto* nav = new NavEntry(entry.icon, QString::fromUtf8(entry.title));
    nav->setObjectName(QString::fromLatin1(entry.name));
    // Copied for the lambda, which runs long after the local table is gone.
    const AppTab tab = entry.tab;
    connect(nav, &NavEntry::clicked, this, [this, tab] { state_.selection().setSelectedTab(tab); });
    navEntries_[tab] = nav;
    column->addWidget(nav);
  }
  // These two subtitles are fixed; refreshNavigation writes those of the other three entries.
  navEntries_[AppTab::cleanup]->setSubtitle(QStringLiteral("Projekte, Xcode, Android, Flutter"));
  navEntries_[AppTab::settings]->setSubtitle(QStringLiteral("Toolchain, Ablage, Wartung"));
  return box;
}

QWidget* ProjectSidebar::projectHeader() {
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(8, 0, 0, 4);
  line->setSpacing(4);
  auto* label = new QLabel(QStringLiteral("PROJEKTE"));
  QFont font = label->font();
  font.setPixelSize(11);
  font.setWeight(QFont::Bold);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(colors().outline)));
  line->addWidget(label, 1);
  QToolButton* reload = iconButton("sidebarReload", "refresh", "Konfiguration neu laden");
  // The button does not touch the rows itself; they are redrawn when the configuration reports a
  // change.
  connect(reload, &QToolButton::clicked, this,
          [this] { client::startLogged(state_.config().reload(), "Konfiguration neu laden"); });
  line->addWidget(reload);
  return row;
}

QWidget* ProjectSidebar::emptyState() {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("sidebarEmpty"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(8, 24, 8, 24);
  column->setSpacing(12);
  // One part of the spare height goes above the content and two parts below it, so of 90 free
  // pixels 30 lie above and the block sits higher than the middle.
  column->addStretch(1);
  auto* symbol = new QLabel;
  symbol->setPixmap(iconPixmap("folder_open", colors().outline, 48));
  symbol->setAlignment(Qt::AlignCenter);
  column->addWidget(symbol);
  auto* message = new QLabel(QStringLiteral("Noch kein Projekt angelegt."));
  message->setObjectName(QStringLiteral("sidebarEmptyText"));
  message->setAlignment(Qt::AlignCenter);
  message->setWordWrap(true);
  message->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(colors().onSurfaceVariant)));
  column->addWidget(message);
  auto* create =
      new QPushButton(icon("add", colors().onPrimary, 18), QStringLiteral("Projekt anlegen"));
  create->setObjectName(QStringLiteral("sidebarCreateFirst"));
  create->setProperty(kVariantProperty, QStringLiteral("filled"));
  // An empty service would leave the button without effect, since addProject returns at once
  // without a wizard.
  create->setEnabled(services_.projectWizard != nullptr);
  connect(create, &QPushButton::clicked, this, [this] { addProject(std::nullopt); });
  column->addWidget(create, 0, Qt::AlignHCenter);
  column->addStretch(2);
  return box;
}

QWidget* ProjectSidebar::bottomRow() {
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(6);
  auto* add = new QPushButton(icon("add", colors().onSurface, 18), QStringLiteral("Projekt"));
  add->setObjectName(QStringLiteral("sidebarAddProject"));
  add->setProperty(kVariantProperty, QStringLiteral("outlined"));
  add->setEnabled(services_.projectWizard != nullptr);
  connect(add, &QPushButton::clicked, this, [this] { addProject(std::nullopt); });
  line->addWidget(add, 1);
  // Stays enabled without a wizard, because the JSON import gets by with the pickers and the
  // configuration.
  QToolButton* import =
      iconButton("sidebarImportJson", "file_upload", "Projekt aus JSON importieren");
  connect(import, &QToolButton::clicked, this, &ProjectSidebar::importJson);
  line->addWidget(import);
  return row;
}

void ProjectSidebar::refreshNavigation() {
  // Expiries count only once a load has succeeded and while the last one did.
  int expiring = 0;
  // After a failed load the count stays 0, so the entry falls back to its neutral subtitle instead
  // of showing figures that may be out of date.
  if (state_.credentialExpiry().hasData() && !state_.credentialExpiry().error()) {
    for (const CredentialExpiry& expiry : state_.credentialExpiry().state()) {
      if (needsAttention(expiry.level())) ++expiring;
    }
  }
  // The lookup relies on navigation() having stored this tab; for an absent key the map would
  // insert a null pointer, which the next line would dereference. The same holds for the queue and
  // pending entries below.
  NavEntry* overview = navEntries_[AppTab::overview];
  overview->setSubtitle(expiring == 0 ? QStringLiteral("Stand beim Kunden")
                        : expiring == 1
                            ? QStringLiteral("1 Zugang läuft bald ab")
                            : QStringLiteral("%1 Zugänge laufen bald ab").arg(expiring));
  overview->setCount(expiring, QColor::fromRgb(kAmber));

  // Entries in any other status are left out. One running and two queued runs give "1 laufend · 2
  // wartend", the count 3 and the busy mark.
  int running = 0;
  int queued = 0;
  for (const QueueEntryInfo& entry : state_.buildQueue().state()) {
    if (entry.run.status == RunStatus::running) ++running;
    if (entry.run.status == RunStatus::queued) ++queued;
  }
  NavEntry* queue = navEntries_[AppTab::queue];
  queue->setSubtitle(running + queued == 0
                         ? QStringLiteral("Keine Builds eingereiht")
                         : QStringLiteral("%1 laufend · %2 wartend").arg(running).arg(queued));
  queue->setCount(running + queued);
  queue->setBusy(running > 0);

  const auto pending = static_cast<int>(state_.pendingRuns().state().size());
  NavEntry* open = navEntries_[AppTab::pending];
  open->setSubtitle(pending == 0 ? QStringLiteral("Nichts abzuarbeiten")
                    : pending == 1
                        ? QStringLiteral("1 Build mit offenen Schritten")
                        : QStringLiteral("%1 Builds mit offenen Schritten").arg(pending));
  open->setCount(pending);
}

void ProjectSidebar::refreshTabHighlight() {
  const AppTab current = state_.selection().selectedTab();
  // A project tab such as build has no entry in the map, so on such a tab no entry stays
  // highlighted.
  for (const auto& [tab, entry] : navEntries_) entry->setHighlighted(tab == current);
}

// Brings the rows in line with the configuration in two passes: first the rows without a project
// go, then each project gets its row at its position. The folder watches are renewed before
// refreshTiles, because folderMissing reports an unwatched path as present.
void ProjectSidebar::refreshProjects() {
  const std::vector<Project>& projects = state_.config().state().config.projects;
  // Rows of projects that are gone go; the others are kept, so that a row
  // being dragged survives a change.
  for (auto it = tiles_.begin(); it != tiles_.end();) {
    const bool kept = std::any_of(projects.begin(), projects.end(),
                                  [&](const Project& project) { return project.id == it->first; });
    if (kept) {
      ++it;
    } else {
      // Deletion waits for the event loop, so a row whose own signal led here is not destroyed
      // while that signal is still being handled. Until then it is hidden and out of the layout,
      // and erasing it from the map keeps later refreshes away from it.
      it->second->deleteLater();
      it->second->hide();
      listLayout_->removeWidget(it->second);
      it = tiles_.erase(it);
    }
  }
  int index = 0;
  for (const Project& project : projects) {
    // A reference into the map: for an id seen for the first time the slot holds null, and the new
    // row is stored through it.
    ProjectTile*& tile = tiles_[project.id];
    if (!tile) {
      tile = new ProjectTile;
      // The lambdas keep the id and not the project, because the configuration's list may be
      // replaced while the row lives on.
      const std::string id = project.id;
      connect(tile, &ProjectTile::clicked, this, [this, id] { selectProject(id); });
      connect(tile, &ProjectTile::menuRequested, this,
              [this, id](QPoint globalPos) { openMenu(id, globalPos); });
      // The row's own pointer, for the drag handlers. Their connections end with the row, so the
      // pointer is not used after its deletion.
      ProjectTile* dragged = tile;
      connect(tile, &ProjectTile::dragMoved, this,
              [this, dragged](QPoint globalPos) { showDropMarker(dragged, globalPos); });
      connect(tile, &ProjectTile::dropped, this,
              [this, dragged](QPoint globalPos) { finishDrag(dragged, globalPos); });
    } else {
      // Taken out and inserted again at the running index, which carries a changed order over to
      // the layout without rebuilding the row.
      listLayout_->removeWidget(tile);
    }
    listLayout_->insertWidget(index++, tile);
  }
  listArea_->setVisible(!projects.empty());
  empty_->setVisible(projects.empty());
  watchFolders();
  refreshTiles();
}

// Builds the new set of watches and takes over the connections that are still needed. From the
// paths /a and /b to /b and /c: the connection of /b moves across, /c gets a new one, and /a is
// left in the old map and disconnected at the end. Projects that share a folder share one watch,
// and an empty path gets none.
void ProjectSidebar::watchFolders() {
  std::map<std::string, QMetaObject::Connection> watches;
  for (const Project& project : state_.config().state().config.projects) {
    if (project.path.empty() || watches.contains(project.path)) continue;
    auto found = folderWatches_.find(project.path);
    if (found != folderWatches_.end()) {
      watches.emplace(project.path, found->second);
      // Removed from the old map, since the loop at the end disconnects whatever is still in it.
      folderWatches_.erase(found);
      continue;
    }
    // Connected before it is read again, so that reading it does not ask
    // again (an entry nobody watches is asked anew).
    auto& entry = state_.pathExists().of(project.path);
    watches.emplace(project.path, connect(&entry, &client::FamilyEntry::changed, this,
                                          &ProjectSidebar::refreshTiles));
  }
  for (auto& [path, connection] : folderWatches_) disconnect(connection);
  folderWatches_ = std::move(watches);
}

// A path without a watch is not looked up at all, because reading an unwatched entry would ask for
// its answer again.
bool ProjectSidebar::folderMissing(const std::string& path) {
  if (path.empty() || !folderWatches_.contains(path)) return false;
  auto& entry = state_.pathExists().of(path);
  // While the answer is missing or failed the folder counts as present.
  if (entry.loading() || entry.error() || !entry.value()) return false;
  // The value is an optional answer: the line above made sure that there is one, and here its
  // content is read.
  return !*entry.value();
}

void ProjectSidebar::refreshTiles() {
  // Nothing may be selected, in which case no row is marked.
  const std::optional<Project>& selected = state_.selection().selectedProject();
  for (const Project& project : state_.config().state().config.projects) {
    auto found = tiles_.find(project.id);
    // Queue, selection and folder signals also lead here, and they create no rows. A project that
    // has none yet is skipped and filled at the end of refreshProjects.
    if (found == tiles_.end()) continue;
    found->second->setProject(project, selected && selected->id == project.id,
                              state_.buildQueue().isProjectBusy(project.id),
                              folderMissing(project.path));
  }
}

void ProjectSidebar::selectProject(const std::string& projectId) {
  // The project is set before the tab, so that the build tab opens with the new selection already
  // in place. Coming from the overview ends on build, coming from history stays on history.
  state_.selection().setSelectedProjectId(projectId);
  if (isGlobalView(state_.selection().selectedTab())) {
    state_.selection().setSelectedTab(AppTab::build);
  }
}

// Ids are compared exactly, so "App" and "app" count as two different ids.
std::string ProjectSidebar::freeId(const std::string& base, const std::vector<std::string>& taken) {
  return firstFreeId(base, [&taken](const std::string& id) {
    return std::find(taken.begin(), taken.end(), id) != taken.end();
  });
}

std::string ProjectSidebar::copyId(const std::string& id, const std::vector<std::string>& taken) {
  // The suffix goes onto the whole id, so a copy of "shop-kopie" starts from "shop-kopie-kopie".
  return freeId(id + "-kopie", taken);
}

// A snapshot of the configuration at the time of the call; callers fetch it just before they
// choose an id, after any dialog has been answered.
std::vector<std::string> ProjectSidebar::takenIds() const {
  std::vector<std::string> ids;
  for (const Project& project : state_.config().state().config.projects) ids.push_back(project.id);
  return ids;
}

// Returns a copy, which stays valid for the caller even when the configuration changes afterwards.
std::optional<Project> ProjectSidebar::projectOf(const std::string& projectId) const {
  for (const Project& project : state_.config().state().config.projects) {
    if (project.id == projectId) return project;
  }
  return std::nullopt;
}

void ProjectSidebar::openMenu(const std::string& projectId, QPoint globalPos) {
  // popup() below returns while the menu is still open, so the menu lives on the heap and deletes
  // itself when it closes.
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("projectMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // The project as it is when the entry is chosen; a project removed in the
  // meantime is left alone.
  auto entry = [&](const char* value, const QString& label,
                   std::function<void(const Project&)> act) {
    QAction* action = menu->addAction(label);
    action->setObjectName(QString::fromLatin1(value));
    action->setData(QString::fromLatin1(value));
    // The handler owns its copies of the id and the function, because openMenu has long returned
    // when an entry is chosen.
    connect(action, &QAction::triggered, this, [this, projectId, act = std::move(act)] {
      if (std::optional<Project> project = projectOf(projectId)) act(*project);
    });
    return action;
  };
  // A reference to the client state itself, so the lambdas that capture it do not depend on this
  // local name or on the sidebar.
  client::ClientState& state = state_;
  // The returned action is disabled when the service is empty; calling an empty std::function
  // would throw. The credentials entry below does the same.
  entry("edit", QStringLiteral("Bearbeiten …"), [this](const Project& project) {
    // Saved also when the sidebar went away meanwhile.
    services_.projectEditor(
        this, state_, project, [&state = state_](std::optional<Project> edited) {
          if (edited)
            client::startLogged(state.config().upsertProject(*edited), "Projekt speichern");
        });
  })->setEnabled(services_.projectEditor != nullptr);
  entry("duplicate", QStringLiteral("Duplizieren"),
        [this](const Project& project) { duplicate(project); });
  entry("export", QStringLiteral("Als JSON exportieren …"),
        [this](const Project& project) { exportJson(project); });
  menu->addSeparator();
  entry("settings-export", QStringLiteral("Einstellungen in Projektordner exportieren …"),
        [this, &state](const Project& project) { exportProjectSettings(this, state, project); });
  entry("settings-import", QStringLiteral("Einstellungen aus Projektordner laden …"),
        [this, &state](const Project& project) {
          importProjectSettings(this, state, project,
                                [guard = QPointer<ProjectSidebar>(this)](const Project& loaded) {
                                  if (guard) guard->checkArrived(loaded);
                                });
        });
  // Passes false, so the dialog opens even when nothing is missing; checkArrived passes true.
  entry("secrets", QStringLiteral("Zugangsdaten prüfen …"), [this](const Project& project) {
    services_.missingSecrets(this, state_, project, false);
  })->setEnabled(services_.missingSecrets != nullptr);
  menu->addSeparator();
  entry("finder", QStringLiteral("Im Finder zeigen"), [&state](const Project& project) {
    client::startLogged(state.macActions().revealInFinder(project.path), "Im Finder zeigen");
  });
  entry("terminal", QStringLiteral("In Terminal öffnen"), [&state](const Project& project) {
    client::startLogged(state.macActions().openTerminalAt(project.path), "In Terminal öffnen");
  });
  menu->addSeparator();
  entry("delete", QStringLiteral("Löschen …"),
        [this](const Project& project) { deleteProject(project); });
  menu->popup(globalPos);
}

// The common way in for both add buttons, which give no path, and for a dropped folder, which
// gives its own.
void ProjectSidebar::addProject(std::optional<std::string> initialPath) {
  if (!services_.projectWizard) return;
  client::ClientState& state = state_;
  services_.projectWizard(
      this, state_, std::move(initialPath),
      [guard = QPointer<ProjectSidebar>(this), &state](std::optional<Project> project) {
        // No project means the wizard was cancelled, so nothing is saved or selected.
        if (!project) return;
        // Saved also when the sidebar went away meanwhile.
        client::startLogged(state.config().upsertProject(*project), "Projekt speichern");
        // Saving needs the client state, but selecting and checking need the sidebar, so these
        // stop here once it is gone.
        if (!guard) return;
        guard->selectProject(project->id);
        guard->checkArrived(*project);
      });
}

void ProjectSidebar::checkArrived(const Project& project) {
  if (services_.missingSecrets) services_.missingSecrets(this, state_, project, true);
}

// Runs in stages: pick the file, parse it, have its commands confirmed if it carries any, and then
// choose the folder in adoptImported. Nothing is saved before that last stage, so a cancel or a
// failure on the way leaves the configuration as it was.
void ProjectSidebar::importJson() {
  pickAnviloFile(
      this, QStringLiteral("Projekt aus JSON importieren"),
      [this](std::optional<QString> path) {
        if (!path) return;
        QFile file(*path);
        if (!file.open(QIODevice::ReadOnly)) {
          showToast(this, QStringLiteral("Import fehlgeschlagen: ") + file.errorString());
          return;
        }
        const QByteArray bytes = file.readAll();
        Project imported;
        try {
          // Invalid JSON, an empty file included, throws here, and errors while the project is
          // read land in the same handler. Valid JSON that is no object, such as a list, gets its
          // own message.
          const Json json = Json::parse(bytes.begin(), bytes.end());
          if (!json.is_object()) {
            showToast(this, QStringLiteral("Import fehlgeschlagen: Kein JSON-Objekt"));
            return;
          }
          imported = Project::fromJson(json);
        } catch (const std::exception& error) {
          showToast(this, QStringLiteral("Import fehlgeschlagen: ") + parseFailure(error));
          return;
        }
        // What the file would run here is shown before anything else
        // happens; a file without own commands needs no extra question.
        const std::vector<std::string> commands = ProjectSettingsFile::commandsCarried(imported);
        if (commands.empty()) {
          adoptImported(std::move(imported));
          return;
        }
        QString message = QStringLiteral(
            "Die Datei bringt Befehle mit, die beim Build auf diesem Mac laufen – bitte prüfen:");
        for (const std::string& line : commands) message += QStringLiteral("\n• ") + text(line);
        // Not marked as destructive, because the import takes a free id and so replaces no
        // configured project. The lambda holds its own copy of the project until the answer comes.
        confirm(
            this, message, QStringLiteral("Projekt \"%1\" importieren?").arg(text(imported.name)),
            [guard = QPointer<ProjectSidebar>(this), imported](bool yes) {
              if (yes && guard) guard->adoptImported(imported);
            },
            ConfirmOptions{.confirmLabel = QStringLiteral("Importieren"), .destructive = false});
      },
      {QStringLiteral("json")});
}

void ProjectSidebar::adoptImported(Project imported) {
  // Copied out first: the call below moves the project into its lambda, and the order in which
  // title and lambda are evaluated is not fixed.
  const QString name = text(imported.name);
  pickAnviloDirectory(
      this, QStringLiteral("Projektordner für \"%1\" wählen").arg(name),
      [this, imported = std::move(imported), name](std::optional<QString> folder) {
        if (!folder) return;
        // A copy to change, since the captured project is constant inside the lambda.
        Project project = imported;
        // A file without an id gets one made from the project's name. The ids in use are read now
        // and not when the picker opened, so projects added in between are taken into account.
        const std::string base = imported.id.empty() ? slugify(imported.name) : imported.id;
        project.id = freeId(base, takenIds());
        // The chosen folder replaces whatever path the file contained.
        project.path = folder->toStdString();
        client::startLogged(state_.config().upsertProject(project), "Projekt speichern");
        selectProject(project.id);
        showToast(this, QStringLiteral("Projekt \"%1\" importiert").arg(name));
        checkArrived(project);
      });
}

// Everything but id and name is carried over, the folder included, so original and copy point to
// the same path. "shop" becomes "shop-kopie", its name gets " (Kopie)" added, and the selection
// stays where it is.
void ProjectSidebar::duplicate(const Project& project) {
  Project copy = project;
  copy.id = copyId(project.id, takenIds());
  copy.name = project.name + " (Kopie)";
  client::startLogged(state_.config().upsertProject(copy), "Projekt duplizieren");
}

void ProjectSidebar::exportJson(const Project& project) {
  const QString fileName = text(project.id) + QStringLiteral(".json");
  openJsonExportDialog(
      this, project, fileName,
      [guard = QPointer<ProjectSidebar>(this), project,
       fileName](std::optional<std::vector<OmittedValue>> omitted) {
        // No list at all ends the export, while an empty list goes on to the save with no value
        // chosen for blanking.
        if (!omitted || !guard) return;
        // The ticked values are left empty, as in the project settings file.
        const Project exported = ProjectSettingsFile().withOmittedEmptied(project, *omitted);
        const QString json = text(dumpJson(exported.toJson(), 2));
        ProjectSidebar* self = guard;
        saveTextFile(self, json, {QStringLiteral("json")}, fileName, [self](SavedFile saved) {
          // A result with neither path nor error shows no toast.
          if (saved.path) {
            showToast(self, QStringLiteral("Exportiert nach ") + *saved.path);
          } else if (!saved.error.isEmpty()) {
            showToast(self, QStringLiteral("Export fehlgeschlagen: ") + saved.error);
          }
        });
      });
}

void ProjectSidebar::deleteProject(const Project& project) {
  // The runs are counted just for the wording of the question; none of them is touched here.
  const std::vector<BuildRun>& runs = state_.runs().state();
  const auto count = static_cast<size_t>(std::count_if(
      runs.begin(), runs.end(), [&](const BuildRun& run) { return run.projectId == project.id; }));
  client::ClientState& state = state_;
  // The id is copied for the answer, which comes later. Unlike an edited project, which is saved
  // even without the sidebar, a deletion is dropped when the sidebar is gone by then.
  confirm(this, deleteMessage(count),
          QStringLiteral("Projekt \"%1\" löschen?").arg(text(project.name)),
          [&state, id = project.id, guard = QPointer<ProjectSidebar>(this)](bool yes) {
            if (!yes || !guard) return;
            client::startLogged(state.config().deleteProject(id), "Projekt löschen");
          });
}

// Counts the rows whose middle lies above the pointer, which gives 0 for the place before the
// first row up to the number of rows for the place after the last. With rows 40 high and 2 apart
// the middles are at 19, 61 and 103, so a pointer at 70 gives gap 2. The position is taken
// relative to the list, so scrolling is accounted for.
int ProjectSidebar::gapAt(QPoint globalPos) const {
  const int y = list_->mapFromGlobal(globalPos).y();
  int gap = 0;
  for (const Project& project : state_.config().state().config.projects) {
    auto found = tiles_.find(project.id);
    if (found == tiles_.end()) continue;
    if (found->second->geometry().center().y() < y) ++gap;
  }
  return gap;
}

void ProjectSidebar::showDropMarker(ProjectTile* tile, QPoint globalPos) {
  const std::vector<Project>& projects = state_.config().state().config.projects;
  const int gap = gapAt(globalPos);
  int y = 0;
  // A gap inside the list is drawn above the row that follows it, the last gap below the final
  // row. For a row starting at 42, y is 41 and the marker covers 40 and 41, exactly the spacing
  // between the rows.
  if (gap < static_cast<int>(projects.size())) {
    auto found = tiles_.find(projects[static_cast<size_t>(gap)].id);
    if (found != tiles_.end()) y = found->second->geometry().top() - 1;
  } else if (!projects.empty()) {
    auto found = tiles_.find(projects.back().id);
    if (found != tiles_.end()) y = found->second->geometry().bottom() + 1;
  }
  // Clamped to 0, since the gap before the first row would otherwise put the marker above the
  // visible list.
  dropMarker_->setGeometry(0, std::max(0, y - 1), list_->width(), 2);
  // The rows are created after the marker and would lie on top of it.
  dropMarker_->raise();
  dropMarker_->show();
  tile->update();
}

void ProjectSidebar::finishDrag(ProjectTile* tile, QPoint globalPos) {
  // Hidden before any of the returns below, so the marker disappears even when the drop changes
  // nothing.
  dropMarker_->hide();
  tile->update();
  const std::vector<Project>& projects = state_.config().state().config.projects;
  // The position is looked up at the time of the drop, as the list may have changed during the
  // drag. If the project has been removed meanwhile, there is nothing to move.
  const auto from = std::find_if(projects.begin(), projects.end(), [&](const Project& project) {
    return project.id == tile->projectId();
  });
  if (from == projects.end()) return;
  const auto oldIndex = static_cast<int>(from - projects.begin());
  const int gap = gapAt(globalPos);
  // The gap counts the row itself while it lies above it.
  const int newIndex = gap > oldIndex ? gap - 1 : gap;
  // Among A, B and C, dropping A below B gives gap 2 and index 1, hence B, A, C. Dropping B
  // directly above or below itself gives gap 1 or 2, both index 1, and saves nothing.
  if (newIndex == oldIndex) return;
  client::startLogged(state_.config().reorderProjects(oldIndex, newIndex), "Projekte ordnen");
}

void ProjectSidebar::dragEnterEvent(QDragEnterEvent* event) {
  // An event that is not accepted here brings no drop, so without a wizard the sidebar refuses
  // folders from the start. Whether the item is a folder is checked after the drop.
  if (services_.projectWizard && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void ProjectSidebar::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (urls.isEmpty()) return;
  event->acceptProposedAction();
  // Just the first of several dropped items counts. A URL that names no local file yields an empty
  // path and is ignored without a message.
  const std::string path = urls.first().toLocalFile().toStdString();
  if (path.empty()) return;
  // The answer arrives later, so the path is captured by value. A file and a failed check each end
  // in their own toast, and only a confirmed folder reaches the wizard.
  ifStillShown(
      this, state_.projectFiles().directoryExists(path),
      [this, path](bool directory) {
        if (!directory) {
          showToast(this, QStringLiteral("Bitte einen Ordner ablegen, keine Datei."));
          return;
        }
        addProject(path);
      },
      [this](const std::string& error) {
        showToast(this, QStringLiteral("Ordner nicht geprüft: ") + text(error));
      });
}

void ProjectSidebar::paintEvent(QPaintEvent*) {
  // Fills the whole column, including the area behind the project list, which paints no background
  // of its own.
  QPainter painter(this);
  painter.fillRect(rect(), colors().surfaceContainerLow);
}

}  // namespace anvilo
