/*
 * Builds one of three pages for the selected project and swaps it when the selection reports a
 * project that differs in what the page shows. followSelection is the one place that swaps pages:
 * it stores the project in shown_ first and then builds, since the methods that fill the page read
 * shown_. Provider entries emit changed and the matching method redraws its part; a reload is
 * requested by invalidating entries. The chosen build and the branch filter are kept in the tab,
 * not in the page, so a rebuilt page can restore them. Dialog callbacks that touch the tab check a
 * QPointer first, because they may run late.
 */
#include "ui/codemagic/codemagic_tab.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "client/client_state.h"
#include "client/logged_task.h"
#include "core/text_paths.h"
#include "ui/codemagic/codemagic_build_detail.h"
#include "ui/codemagic/codemagic_build_list.h"
#include "ui/codemagic/codemagic_texts.h"
#include "ui/codemagic/start_build_dialog.h"
#include "ui/common/literal_text.h"
#include "ui/common/message_banner.h"
#include "ui/common/status_dot.h"
#include "ui/common/visuals.h"
#include "ui/theme/icons.h"
#include "ui/widgets/elided_label.h"

// Control names: codemagicTab, codemagicNoProject; not linked:
// codemagicNotLinked, codemagicNotLinkedIcon, codemagicNotLinkedTitle,
// codemagicNotLinkedText, codemagicSetup, codemagicLink, codemagicSetupNote;
// linked: codemagicLinked, codemagicHeader, codemagicAppName, codemagicAppId,
// codemagicAutoBuilds, codemagicOpenWeb, codemagicRefresh, codemagicStart,
// codemagicHeaderDivider, codemagicBannerSlot, codemagicNoTokenBanner,
// codemagicOpenSettings, codemagicYamlSummary, codemagicYamlLoading,
// codemagicYamlFailed, codemagicYamlMissing, codemagicYamlDot,
// codemagicYamlName, codemagicYamlText, codemagicYamlButton,
// codemagicSplitDivider, codemagicDetailArea, codemagicNoSelection; the
// list and the detail name their own.

namespace anvilo {

namespace {

constexpr int kNotLinkedWidth = 520;
constexpr int kHeaderIconSize = 28;
constexpr int kNotLinkedIconSize = 64;
constexpr int kYamlDotSize = 10;

// Like the two helpers below, this returns a widget without a parent. The caller has to put it
// into a layout or hand it to an owning widget, which then deletes it.
QFrame* divider(const QString& name, bool vertical = false) {
  auto* line = new QFrame;
  line->setObjectName(name);
  line->setProperty(kRoleProperty,
                    vertical ? QStringLiteral("verticalDivider") : QStringLiteral("divider"));
  if (vertical) {
    line->setFixedWidth(1);
  } else {
    line->setFixedHeight(1);
  }
  return line;
}

QPushButton* button(const QString& text, const QString& name, const QString& variant) {
  auto* pushButton = new QPushButton(literalLabel(text));
  pushButton->setObjectName(name);
  pushButton->setProperty(kVariantProperty, variant);
  // Inside a dialog an auto-default button can be pressed by the Enter key; these buttons should
  // react only when they are used themselves.
  pushButton->setAutoDefault(false);
  return pushButton;
}

QLabel* plainLabel(const QString& text, const QString& name) {
  auto* label = new QLabel(text);
  label->setObjectName(name);
  // QLabel guesses the format by default, so a project name or path containing something like <b>
  // would be rendered as markup instead of being shown as typed.
  label->setTextFormat(Qt::PlainText);
  return label;
}

// The fields whose change makes the view anew; the rest is read when used.
bool sameShape(const Project& a, const Project& b) {
  // These values are built into the page: the name into the title, the link into the header, and
  // the project as a whole is handed to the build list at construction. A further field that is
  // read only while a page is built has to be compared here too, or its change would not show.
  return a.id == b.id && a.name == b.name && a.gitBranch == b.gitBranch &&
         a.codemagic == b.codemagic;
}

}  // namespace

CodemagicTab::CodemagicTab(client::ClientState& state, std::function<void()> openSettings,
                           CodemagicTabDialogs dialogs, QWidget* parent)
    : QWidget(parent),
      state_(state),
      openSettings_(std::move(openSettings)),
      dialogs_(std::move(dialogs)),
      theme_(themeOfApplication()) {
  setObjectName(QStringLiteral("codemagicTab"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);

  pollTimer_ = new QTimer(this);
  // The timer runs as long as the tab does, whichever page is shown. refreshIfActive decides on
  // each tick whether there is anything to reload, so no code has to start or stop the timer when
  // builds begin or end.
  pollTimer_->setInterval(kPollIntervalMs);
  connect(pollTimer_, &QTimer::timeout, this, &CodemagicTab::refreshIfActive);
  pollTimer_->start();

  connect(&state_.selection(), &client::Selection::projectChanged, this,
          &CodemagicTab::followSelection);
  // The signal reports only later changes, so the first page is built by a direct call.
  followSelection();
}

CodemagicTab::~CodemagicTab() = default;

void CodemagicTab::followSelection() {
  const std::optional<Project>& selected = state_.selection().selectedProject();
  if (page_) {
    // No project before and none now: the note on display is still right.
    if (!selected && !shown_) return;
    // The page stays, with its scroll position and open detail, but shown_ still takes the new
    // record. Code that reads shown_ later, such as startBuild, then gets the current values of
    // the fields sameShape ignores.
    if (selected && shown_ && sameShape(*selected, *shown_)) {
      shown_ = selected;
      return;
    }
    // Possibly mid-signal (a button of the old view led here), so it goes later.
    column_->removeWidget(page_);
    // deleteLater takes effect only once control returns to the event loop. Without hiding, the
    // old page could stay visible over the new one until then.
    page_->hide();
    page_->deleteLater();
  }
  // This must run before shown_ is overwritten, because it compares the old id with the new one.
  // Renaming a project keeps its id, so the page is rebuilt with the same build still chosen;
  // moving from one project to another clears the choice.
  if (!selected || !shown_ || selected->id != shown_->id) selectedBuildId_.reset();
  shown_ = selected;
  // The old parts live until the deferred deletion, so their QPointers would not be null yet.
  // Clearing them here makes the guards in the show methods work for a page that lacks these
  // parts, and keeps showDetail from removing an old detail from a new slot.
  bannerSlot_ = nullptr;
  yamlSummary_ = nullptr;
  buildList_ = nullptr;
  detailSlot_ = nullptr;
  detail_ = nullptr;
  notLinkedText_ = nullptr;
  if (!selected) {
    auto* none = plainLabel(QStringLiteral("Kein Projekt ausgewählt."),
                            QStringLiteral("codemagicNoProject"));
    none->setAlignment(Qt::AlignCenter);
    page_ = none;
  } else if (!selected->codemagic) {
    page_ = buildNotLinked(*selected);
  } else {
    page_ = buildLinked(*selected);
  }
  column_->addWidget(page_, 1);
}

// Builds the centred offer for a project without a link. The text below the title is left empty at
// first and filled by refreshNotLinkedText, at once and again whenever the project's yaml entry
// changes.
QWidget* CodemagicTab::buildNotLinked(const Project& project) {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("codemagicNotLinked"));
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(24, 24, 24, 24);
  outer->addStretch(1);

  auto* box = new QWidget;
  box->setMaximumWidth(kNotLinkedWidth);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  auto* cloud = new QLabel;
  cloud->setObjectName(QStringLiteral("codemagicNotLinkedIcon"));
  cloud->setPixmap(iconPixmap("cloud_queue", theme_.colors().outline, kNotLinkedIconSize));
  cloud->setAlignment(Qt::AlignCenter);
  column->addWidget(cloud);

  auto* title = plainLabel(QStringLiteral("„") + cmText(project.name) +
                               QStringLiteral("\" ist mit keiner Codemagic-App verknüpft."),
                           QStringLiteral("codemagicNotLinkedTitle"));
  title->setProperty(kRoleProperty, QStringLiteral("titleMedium"));
  title->setAlignment(Qt::AlignCenter);
  title->setWordWrap(true);
  column->addWidget(title);

  notLinkedText_ = plainLabel({}, QStringLiteral("codemagicNotLinkedText"));
  notLinkedText_->setAlignment(Qt::AlignCenter);
  notLinkedText_->setWordWrap(true);
  column->addWidget(notLinkedText_);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(12);
  actions->addStretch(1);
  auto* setup = button(QStringLiteral("Bei Codemagic einrichten …"),
                       QStringLiteral("codemagicSetup"), QStringLiteral("filled"));
  // A std::function converts to false when it is empty, so a dialog that was not supplied leaves
  // its button disabled.
  setup->setEnabled(static_cast<bool>(dialogs_.setup));
  // The project is captured by value: the parameter refers to the selection's own record, which
  // may have changed by the time of the click. Nothing is done on closing, as a saved link reaches
  // the tab through the selection's signal.
  connect(setup, &QPushButton::clicked, this, [this, project] {
    if (dialogs_.setup) dialogs_.setup(this, state_, project, [] {});
  });
  actions->addWidget(setup);
  auto* link = button(QStringLiteral("Vorhandene App verknüpfen …"),
                      QStringLiteral("codemagicLink"), QStringLiteral("outlined"));
  link->setEnabled(static_cast<bool>(dialogs_.link));
  QPointer<CodemagicTab> self(this);
  // The connection ends with the tab, but the callback given to the dialog does not, hence the
  // extra QPointer. A cancelled dialog passes no link and changes nothing.
  connect(link, &QPushButton::clicked, this, [this, self, project] {
    if (!dialogs_.link) return;
    dialogs_.link(this, state_, project, [self, project](std::optional<CodemagicLink> chosen) {
      if (self && chosen) self->linkChosen(project, *chosen);
    });
  });
  actions->addWidget(link);
  actions->addStretch(1);
  column->addLayout(actions);

  auto* note = smallText(theme_,
                         QStringLiteral("Einrichten legt die App in Codemagic an und sorgt dafür, "
                                        "dass jeder Push auf den Branch automatisch baut."),
                         QStringLiteral("codemagicSetupNote"));
  note->setTextFormat(Qt::PlainText);
  note->setAlignment(Qt::AlignCenter);
  column->addWidget(note);

  outer->addLayout(centered(box));
  outer->addStretch(1);

  auto& yaml = state_.codemagic().yaml().of(project.id);
  // The label is the context object, so the connection goes away with the page. With the tab as
  // context, each page swap would leave another connection behind.
  connect(&yaml, &client::FamilyEntry::changed, notLinkedText_, [this] { refreshNotLinkedText(); });
  refreshNotLinkedText();
  return page;
}

void CodemagicTab::refreshNotLinkedText() {
  if (!notLinkedText_ || !shown_) return;
  const auto& yaml = state_.codemagic().yaml().of(shown_->id);
  // Three things must hold in turn: the entry has loaded, a report was found, and the report has a
  // path. Loading, failure and a missing file all end in the general text below. With the path
  // ~/app/codemagic.yaml and two workflows the label starts "Gefunden: ~/app/codemagic.yaml mit 2
  // Workflow(s)."
  if (yaml.value() && *yaml.value() && (*yaml.value())->path) {
    const CodemagicYamlReport& report = **yaml.value();
    notLinkedText_->setText(
        QStringLiteral("Gefunden: %1 mit %2 Workflow(s). Nach der Verknüpfung zeigt dieser Tab "
                       "die Builds und startet neue.")
            .arg(cmText(collapseTilde(*report.path, state_.homeDirectory())))
            .arg(report.workflows.size()));
    return;
  }
  notLinkedText_->setText(
      QStringLiteral("Nach der Verknüpfung zeigt dieser Tab die Builds aus Codemagic und startet "
                     "neue auf einem beliebigen Branch."));
}

void CodemagicTab::linkChosen(const Project& project, const CodemagicLink& link) {
  // The newest record of the project, so that the link changes nothing else.
  Project updated = project;
  // The captured project may be older than the config, because the dialog can stay open while
  // other settings are saved. The captured copy is used only if the config no longer has the id.
  if (const Project* current = state_.config().state().config.projectById(project.id)) {
    updated = *current;
  }
  updated.codemagic = link;
  // Only the save is started here. The page is not touched; followSelection swaps it when the
  // selection reports the project with its new link.
  client::startLogged(state_.config().upsertProject(updated), "Codemagic-Verknüpfung speichern");
}

// Builds the fixed frame with empty slots, then connects the provider entries and calls each show
// method once to fill them. The slots have to exist before those calls, since the methods return
// without doing anything when their slot is null.
QWidget* CodemagicTab::buildLinked(const Project& project) {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("codemagicLinked"));
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildHeader(project));
  column->addWidget(divider(QStringLiteral("codemagicHeaderDivider")));

  auto* banners = new QWidget;
  banners->setObjectName(QStringLiteral("codemagicBannerSlot"));
  bannerSlot_ = new QVBoxLayout(banners);
  bannerSlot_->setContentsMargins(16, 0, 16, 0);
  column->addWidget(banners);

  yamlSummary_ = new QWidget;
  yamlSummary_->setObjectName(QStringLiteral("codemagicYamlSummary"));
  auto* yamlRow = new QHBoxLayout(yamlSummary_);
  yamlRow->setContentsMargins(16, 8, 16, 8);
  yamlRow->setSpacing(8);
  column->addWidget(yamlSummary_);
  column->addWidget(divider(QStringLiteral("codemagicSummaryDivider")));

  auto* split = new QHBoxLayout;
  split->setContentsMargins(0, 0, 0, 0);
  split->setSpacing(0);
  // The filter is stored in the tab as well as passed to the list, so a list built later starts
  // with the same setting. The null check covers a call made while the list is still being
  // constructed, when buildList_ is not yet assigned.
  buildList_ = new CodemagicBuildList(
      state_, theme_, project, onlyOwnBranch_, [this](const std::string& id) { selectBuild(id); },
      [this](bool on) {
        onlyOwnBranch_ = on;
        if (buildList_) buildList_->setOnlyOwnBranch(on);
      });
  // A page rebuilt for the same project still has a chosen build; the new list is told about it
  // here and showDetail below opens it again.
  buildList_->setSelected(selectedBuildId_);
  buildList_->setMinimumWidth(0);
  // Ignored makes the layout disregard the width the content asks for, here and for the detail
  // area, so the stretch factors alone divide the space. At 1101 pixels the divider takes 1, the
  // list 500 and the detail 600; a long title cannot push the split aside.
  buildList_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  split->addWidget(buildList_, 5);
  split->addWidget(divider(QStringLiteral("codemagicSplitDivider"), true));
  auto* detailArea = new QWidget;
  detailArea->setObjectName(QStringLiteral("codemagicDetailArea"));
  detailArea->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  detailSlot_ = new QVBoxLayout(detailArea);
  detailSlot_->setContentsMargins(0, 0, 0, 0);
  split->addWidget(detailArea, 6);
  column->addLayout(split, 1);

  auto& token = state_.codemagic().tokenStatus();
  // The context objects are parts of this page, so both connections end when the page is deleted.
  connect(&token, &client::FamilyEntry::changed, banners, [this] { showTokenBanner(); });
  auto& yaml = state_.codemagic().yaml().of(project.id);
  connect(&yaml, &client::FamilyEntry::changed, yamlSummary_, [this] { showYamlSummary(); });
  showTokenBanner();
  showYamlSummary();
  showDetail();
  return page;
}

// Requires a project with a link, which followSelection has checked; the link is dereferenced
// without another test.
QWidget* CodemagicTab::buildHeader(const Project& project) {
  const CodemagicLink& link = *project.codemagic;
  auto* header = new QWidget;
  header->setObjectName(QStringLiteral("codemagicHeader"));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(16, 12, 16, 12);
  row->setSpacing(8);
  auto* cloud = new QLabel;
  cloud->setPixmap(iconPixmap("cloud", theme_.colors().primary, kHeaderIconSize));
  row->addWidget(cloud, 0, Qt::AlignVCenter);
  row->addSpacing(4);

  auto* names = new QVBoxLayout;
  names->setSpacing(0);
  // Without a stored name the id stands in for it and then appears on both lines.
  auto* name = new ElidedLabel(cmText(link.appName.value_or(link.appId)));
  name->setObjectName(QStringLiteral("codemagicAppName"));
  QFont nameFont = name->font();
  nameFont.setPixelSize(16);
  nameFont.setWeight(QFont::ExtraBold);
  name->setFont(nameFont);
  names->addWidget(name);
  auto* appId = new ElidedLabel(cmText(link.appId));
  appId->setObjectName(QStringLiteral("codemagicAppId"));
  QFont code = codeFont();
  code.setPixelSize(11);
  appId->setFont(code);
  names->addWidget(appId);
  row->addLayout(names, 1);

  auto* autoBuilds = button(QStringLiteral("Auto-Builds …"), QStringLiteral("codemagicAutoBuilds"),
                            QStringLiteral("text"));
  autoBuilds->setEnabled(static_cast<bool>(dialogs_.setup));
  QPointer<CodemagicTab> self(this);
  connect(autoBuilds, &QPushButton::clicked, this, [this, self, project] {
    if (!dialogs_.setup) return;
    // Closing the dialog reloads builds and yaml whatever was done in it, since the callback
    // carries no result.
    dialogs_.setup(this, state_, project, [self] {
      if (self) self->refresh();
    });
  });
  row->addWidget(autoBuilds);

  auto* web = button(QStringLiteral("Codemagic"), QStringLiteral("codemagicOpenWeb"),
                     QStringLiteral("outlined"));
  web->setIcon(icon("open_in_new", theme_.colors().onSurface, 16));
  // The address is fixed when the header is built. That is enough because a changed link makes
  // sameShape fail, which builds a new header.
  const std::string address = dialogs_.origins.codemagicWeb + "/app/" + link.appId;
  connect(web, &QPushButton::clicked, this, [this, address] {
    client::startLogged(state_.macActions().openUrl(address), "Codemagic öffnen");
  });
  row->addWidget(web);

  auto* reload = new QToolButton;
  reload->setObjectName(QStringLiteral("codemagicRefresh"));
  reload->setToolTip(QStringLiteral("Aktualisieren"));
  reload->setIcon(icon("refresh", theme_.colors().onSurface, 20));
  reload->setAutoRaise(true);
  connect(reload, &QToolButton::clicked, this, &CodemagicTab::refresh);
  row->addWidget(reload);

  auto* start = button(QStringLiteral("Build starten …"), QStringLiteral("codemagicStart"),
                       QStringLiteral("filled"));
  start->setIcon(icon("play_arrow", theme_.colors().onPrimary, 18));
  connect(start, &QPushButton::clicked, this, &CodemagicTab::startBuild);
  row->addWidget(start);
  return header;
}

void CodemagicTab::showTokenBanner() {
  if (!bannerSlot_) return;
  // takeAt passes ownership of the layout item to the caller, but deleting the item does not
  // delete its widget, so both are dealt with. The widget goes later because its own button may
  // have led here.
  while (QLayoutItem* item = bannerSlot_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  const auto& token = state_.codemagic().tokenStatus();
  // Only a loaded "none" counts: while loading and after a failure nothing shows.
  if (token.loading() || token.error() || !token.value() || *token.value() != TokenSource::none) {
    // Without a banner the slot has no vertical margins and takes up no height; the 12 pixels on
    // top are added only together with a banner.
    bannerSlot_->setContentsMargins(16, 0, 16, 0);
    return;
  }
  auto* settings = button(QStringLiteral("Einstellungen"), QStringLiteral("codemagicOpenSettings"),
                          QStringLiteral("text"));
  connect(settings, &QPushButton::clicked, this, [this] {
    if (openSettings_) openSettings_();
  });
  auto* banner = new MessageBanner(
      theme_,
      QStringLiteral("Kein Codemagic-API-Token hinterlegt – Builds lassen sich weder abrufen noch "
                     "starten."),
      IssueSeverity::error, {settings});
  banner->setObjectName(QStringLiteral("codemagicNoTokenBanner"));
  bannerSlot_->setContentsMargins(16, 12, 16, 0);
  bannerSlot_->addWidget(banner);
}

void CodemagicTab::showYamlSummary() {
  if (!yamlSummary_ || !shown_) return;
  // buildLinked gives this widget a QHBoxLayout. The cast result is used unchecked, so the layout
  // type must not change there alone.
  auto* row = qobject_cast<QHBoxLayout*>(yamlSummary_->layout());
  while (QLayoutItem* item = row->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  const auto& entry = state_.codemagic().yaml().of(shown_->id);
  // The value has two layers: the outer one is empty until something has loaded, the inner one is
  // empty when no file was found. Once a value is there, loading and error are not looked at, so a
  // reload does not replace the summary with the progress bar while the entry keeps its value.
  if (!entry.value()) {
    // An error counts only when no new attempt is running; a retry shows the bar again.
    if (entry.error() && !entry.loading()) {
      auto* failed = new ElidedLabel(QStringLiteral("codemagic.yaml: ") + cmText(*entry.error()));
      failed->setObjectName(QStringLiteral("codemagicYamlFailed"));
      row->addWidget(failed, 1);
    } else {
      auto* bar = new QProgressBar;
      bar->setObjectName(QStringLiteral("codemagicYamlLoading"));
      // Equal minimum and maximum make QProgressBar show a busy animation, as no progress is
      // known.
      bar->setRange(0, 0);
      bar->setTextVisible(false);
      bar->setFixedHeight(4);
      row->addWidget(bar, 1);
    }
    return;
  }
  const auto& report = *entry.value();
  if (!report) {
    auto* missing = new ElidedLabel(
        QStringLiteral("Keine codemagic.yaml im Projekt oder darüber bis zur Repository-Wurzel "
                       "gefunden."));
    missing->setObjectName(QStringLiteral("codemagicYamlMissing"));
    row->addWidget(missing, 1);
    return;
  }
  auto* dot = new StatusDot(yamlSummaryColor(*report, theme_), kYamlDotSize);
  dot->setObjectName(QStringLiteral("codemagicYamlDot"));
  row->addWidget(dot, 0, Qt::AlignVCenter);
  auto* name = new QLabel(QStringLiteral("codemagic.yaml"));
  name->setObjectName(QStringLiteral("codemagicYamlName"));
  QFont code = codeFont();
  code.setPixelSize(13);
  name->setFont(code);
  row->addWidget(name);
  auto* text = new ElidedLabel(yamlSummaryText(*report));
  text->setObjectName(QStringLiteral("codemagicYamlText"));
  row->addWidget(text, 1);
  auto* open = button(yamlSummaryAction(*report), QStringLiteral("codemagicYamlButton"),
                      QStringLiteral("text"));
  open->setEnabled(static_cast<bool>(dialogs_.yamlFindings));
  QPointer<CodemagicTab> self(this);
  // A copy, because shown_ may belong to another project by the time the dialog closes. The
  // callback then invalidates the report of the project the dialog was opened for.
  const Project project = *shown_;
  connect(open, &QPushButton::clicked, this, [this, self, project] {
    if (!dialogs_.yamlFindings) return;
    dialogs_.yamlFindings(this, state_, project, [self, id = project.id] {
      if (self) self->state_.codemagic().yaml().invalidate(id);
    });
  });
  row->addWidget(open);
}

void CodemagicTab::selectBuild(const std::optional<std::string>& buildId) {
  // Choosing the same build again must not recreate the detail, which would lose its state and
  // load anew.
  if (buildId == selectedBuildId_) return;
  // Stored before the views are told, because showDetail reads the member. Without a linked page
  // both steps below do nothing and the choice waits for the next buildLinked.
  selectedBuildId_ = buildId;
  if (buildList_) buildList_->setSelected(buildId);
  showDetail();
}

void CodemagicTab::showDetail() {
  if (!detailSlot_ || !shown_) return;
  // Removed from the layout first, so that the old and the new detail never share the slot while
  // the deletion is pending.
  if (detail_) {
    detailSlot_->removeWidget(detail_);
    detail_->hide();
    detail_->deleteLater();
  }
  if (!selectedBuildId_) {
    auto* hint = smallText(theme_, QStringLiteral("Build auswählen, um Schritte und Log zu sehen."),
                           QStringLiteral("codemagicNoSelection"));
    hint->setAlignment(Qt::AlignCenter);
    detail_ = hint;
  } else {
    detail_ = new CodemagicBuildDetail(state_, *selectedBuildId_, *shown_, dialogs_.origins);
  }
  detailSlot_->addWidget(detail_, 1);
}

// Invalidating is all that happens here; the page is redrawn through the entries' changed signals.
// The token status is not reloaded.
void CodemagicTab::refresh() {
  if (!shown_) return;
  auto& codemagic = state_.codemagic();
  codemagic.builds().invalidate(shown_->id);
  codemagic.yaml().invalidate(shown_->id);
  if (selectedBuildId_) {
    codemagic.build().invalidate(*selectedBuildId_);
    codemagic.failureLog().invalidate(*selectedBuildId_);
  }
}

void CodemagicTab::refreshIfActive() {
  const std::optional<Project>& project = state_.selection().selectedProject();
  if (!project || !project->codemagic) return;
  auto& codemagic = state_.codemagic();
  // The entry is looked up only if it exists already, so the poll never asks for a list that
  // nothing has requested.
  if (!codemagic.builds().contains(project->id)) return;
  const auto& entry = codemagic.builds().of(project->id);
  // A running load is not doubled. After a failure the poll pauses, because there is no loaded
  // list to judge by, until something else, such as the refresh button, loads the list
  // successfully.
  if (entry.loading() || entry.error() || !entry.value() || entry.value()->isErr()) return;
  // The tick that brings in a list without active builds is the last one to reload anything; later
  // ticks stop here.
  if (!anyCodemagicBuildActive(entry.value()->value())) return;
  codemagic.builds().invalidate(project->id);
  // The chosen build is reloaded even if it is a finished one, since only the list as a whole is
  // tested. Its failure log is left to refresh.
  if (selectedBuildId_) codemagic.build().invalidate(*selectedBuildId_);
}

void CodemagicTab::startBuild() {
  if (!shown_) return;
  QPointer<CodemagicTab> self(this);
  const std::string projectId = shown_->id;
  showStartCodemagicBuildDialog(this, state_, *shown_,
                                [self, projectId](std::optional<std::string> buildId) {
                                  // No id or an empty one means there is no build to select, so
                                  // neither the list nor the choice changes.
                                  if (!self || !buildId || buildId->empty()) return;
                                  // The list is invalidated for the project the dialog was opened
                                  // with, not for whichever is shown now. The new build can be
                                  // selected before the list contains it, as the detail is created
                                  // from the id alone.
                                  self->state_.codemagic().builds().invalidate(projectId);
                                  self->selectBuild(*buildId);
                                });
}

}  // namespace anvilo
