#include "ui/shell/app_shell.h"

#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <optional>
#include <string_view>
#include <vector>

#include "client/build_queue.h"
#include "client/client_state.h"
#include "client/logged_task.h"
#include "ui/common/feedback.h"
#include "ui/common/message_banner.h"
#include "ui/common/still_shown.h"
#include "ui/common/utf8_text.h"
#include "ui/common/visuals.h"
#include "ui/shell/credential_expiry_notice.h"
#include "ui/shell/mac_menu_bar.h"
#include "ui/shell/status_bar.h"
#include "ui/theme/icons.h"
#include "ui/theme/theme.h"

// Control names: appShell, shellBanners, bannerConfigLoad (with bannerReload),
// bannerConfigSave (with bannerSaveOk), bannerConfigWarnings,
// bannerRunsBackup, sidebarSlot, tabArea, projectView, projectTabs,
// projectPages, globalView, globalHeader, globalIcon, globalTitle,
// backToProject, globalScreen, statusBar; shortcuts repeatLastBuildShortcut
// and cancelActiveShortcut.

namespace anvilo {

namespace {

constexpr int kSidebarWidth = 250;
constexpr int kStripHeight = 44;
constexpr int kHeaderPadding = 20;
constexpr int kMaxErrorLines = 5;
constexpr int kMaxWarningLines = 3;

QFrame* divider() {
  auto* line = new QFrame;
  line->setProperty(kRoleProperty, QStringLiteral("divider"));
  return line;
}

// An empty page for a slot whose screen is not given.
QWidget* emptyPage() { return new QWidget; }

int projectIndexOf(AppTab tab) {
  const std::vector<AppTab> tabs = projectTabs();
  const auto found = std::find(tabs.begin(), tabs.end(), tab);
  return found == tabs.end() ? -1 : static_cast<int>(found - tabs.begin());
}

QString runningQuestion(size_t count) {
  // "er" also in the plural: the sentence is about the closing, not the count.
  const QString running = count == 1 ? QStringLiteral("läuft noch ein Build")
                                     : QStringLiteral("laufen noch %1 Builds").arg(count);
  return QStringLiteral("Es %1. Beim Schließen wird er abgebrochen. Trotzdem beenden?")
      .arg(running);
}

}  // namespace

AppShell::AppShell(client::ClientState& state, client::BuildQueue& queue, ShellScreens screens,
                   std::function<void()> closeWindow, QWidget* parent)
    : QWidget(parent),
      state_(state),
      queue_(queue),
      screens_(std::move(screens)),
      closeWindow_(std::move(closeWindow)) {
  setObjectName(QStringLiteral("appShell"));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* banners = new QWidget;
  banners->setObjectName(QStringLiteral("shellBanners"));
  banners_ = new QVBoxLayout(banners);
  banners_->setContentsMargins(0, 0, 0, 0);
  banners_->setSpacing(0);
  column->addWidget(banners);

  auto* body = new QHBoxLayout;
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  QWidget* sidebar = screens_.sidebar ? screens_.sidebar(state_) : emptyPage();
  sidebar->setObjectName(sidebar->objectName().isEmpty() ? QStringLiteral("sidebarSlot")
                                                         : sidebar->objectName());
  sidebar->setFixedWidth(kSidebarWidth);
  body->addWidget(sidebar);
  tabArea_ = new QStackedWidget;
  tabArea_->setObjectName(QStringLiteral("tabArea"));
  tabArea_->addWidget(buildProjectView());
  tabArea_->addWidget(buildGlobalView());
  body->addWidget(tabArea_, 1);
  column->addLayout(body, 1);

  column->addWidget(divider());
  column->addWidget(new StatusBar(queue_, state_.runs()));

  // Window-wide, so they work wherever the focus is. Qt's Ctrl is the Command
  // key on macOS.
  auto* repeat = new QShortcut(QKeySequence(QStringLiteral("Ctrl+R")), this);
  repeat->setObjectName(QStringLiteral("repeatLastBuildShortcut"));
  repeat->setContext(Qt::WindowShortcut);
  connect(repeat, &QShortcut::activated, this, &AppShell::repeatLastBuild);
  auto* cancel = new QShortcut(QKeySequence(QStringLiteral("Ctrl+.")), this);
  cancel->setObjectName(QStringLiteral("cancelActiveShortcut"));
  cancel->setContext(Qt::WindowShortcut);
  connect(cancel, &QShortcut::activated, this, &AppShell::cancelActive);

  client::Selection& selection = state_.selection();
  connect(&selection, &client::Selection::tabChanged, this, &AppShell::showSelectedTab);
  connect(&state_.config(), &client::ConfigNotifier::changed, this, [this] { refreshBanners(); });
  connect(&state_.runs(), &client::RunsNotifier::changed, this, [this] { refreshBanners(); });

  // Lives as long as the shell: once per run it tells about credentials
  // that expire soon.
  new CredentialExpiryNotice(state_.credentialExpiry(), state_.macActions(), this);

  refreshBanners(true);
  showSelectedTab();
}

AppShell::~AppShell() = default;

QWidget* AppShell::buildProjectView() {
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("projectView"));
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* strip = new QWidget;
  strip->setFixedHeight(kStripHeight);
  auto* stripRow = new QHBoxLayout(strip);
  stripRow->setContentsMargins(0, 0, 0, 0);
  stripRow->setSpacing(0);
  projectTabs_ = new QTabBar;
  projectTabs_->setObjectName(QStringLiteral("projectTabs"));
  projectTabs_->setExpanding(false);
  projectTabs_->setUsesScrollButtons(true);
  projectTabs_->setDrawBase(false);
  projectTabs_->setFocusPolicy(Qt::NoFocus);
  for (AppTab tab : projectTabs()) projectTabs_->addTab(utf8Text(label(tab)).toUpper());
  stripRow->addWidget(projectTabs_, 0, Qt::AlignBottom);
  stripRow->addStretch(1);
  column->addWidget(strip);
  column->addWidget(divider());

  projectPages_ = new QStackedWidget;
  projectPages_->setObjectName(QStringLiteral("projectPages"));
  // A page is made the first time it is shown.
  for (size_t i = 0; i < projectTabs().size(); ++i) projectPages_->addWidget(emptyPage());
  pagesMade_.assign(projectTabs().size(), false);
  column->addWidget(projectPages_, 1);

  connect(projectTabs_, &QTabBar::currentChanged, this, [this](int index) {
    if (index < 0) return;
    ensureProjectPage(index);
    projectPages_->setCurrentIndex(index);
    // Only a real change reaches the selection, so its echo ends here.
    const AppTab tab = projectTabs().at(static_cast<size_t>(index));
    if (state_.selection().selectedTab() != tab) showTab(tab);
  });
  return view;
}

QWidget* AppShell::buildGlobalView() {
  globalView_ = new QWidget;
  globalView_->setObjectName(QStringLiteral("globalView"));
  auto* column = new QVBoxLayout(globalView_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget;
  header->setObjectName(QStringLiteral("globalHeader"));
  header->setFixedHeight(kStripHeight);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(kHeaderPadding, 0, kHeaderPadding, 0);
  row->setSpacing(0);
  globalIcon_ = new QLabel;
  globalIcon_->setObjectName(QStringLiteral("globalIcon"));
  globalIcon_->setFixedSize(17, 17);
  row->addWidget(globalIcon_);
  row->addSpacing(10);
  globalTitle_ = new QLabel;
  globalTitle_->setObjectName(QStringLiteral("globalTitle"));
  globalTitle_->setProperty(kRoleProperty, QStringLiteral("titleSmall"));
  row->addWidget(globalTitle_);
  row->addStretch(1);
  backToProject_ = new QPushButton(QStringLiteral("Zum Projekt"));
  backToProject_->setObjectName(QStringLiteral("backToProject"));
  backToProject_->setProperty(kVariantProperty, QStringLiteral("text"));
  backToProject_->setIconSize(QSize(15, 15));
  backToProject_->setFocusPolicy(Qt::NoFocus);
  connect(backToProject_, &QPushButton::clicked, this, [this] { showTab(AppTab::build); });
  row->addWidget(backToProject_);
  column->addWidget(header);
  column->addWidget(divider());

  auto* slot = new QWidget;
  globalSlot_ = new QVBoxLayout(slot);
  globalSlot_->setContentsMargins(0, 0, 0, 0);
  globalSlot_->setSpacing(0);
  column->addWidget(slot, 1);
  refreshGlobalHeader();
  return globalView_;
}

void AppShell::showTab(AppTab tab) { state_.selection().setSelectedTab(tab); }

void AppShell::showSelectedTab() {
  const AppTab tab = state_.selection().selectedTab();
  if (global(tab)) {
    // The tab strip keeps its index, so going back shows the tab the
    // selection names then.
    showGlobalScreen(tab);
    tabArea_->setCurrentWidget(globalView_);
    return;
  }
  showGlobalScreen(std::nullopt);
  const int index = projectIndexOf(tab);
  ensureProjectPage(index);
  if (projectTabs_->currentIndex() != index) projectTabs_->setCurrentIndex(index);
  projectPages_->setCurrentIndex(index);
  tabArea_->setCurrentIndex(0);
}

void AppShell::ensureProjectPage(int index) {
  if (index < 0 || pagesMade_.at(static_cast<size_t>(index))) return;
  pagesMade_[static_cast<size_t>(index)] = true;
  QPointer<AppShell> self(this);
  QWidget* page = nullptr;
  switch (projectTabs().at(static_cast<size_t>(index))) {
    case AppTab::build:
      if (screens_.buildTab) page = screens_.buildTab(state_);
      break;
    case AppTab::history:
      if (screens_.historyTab) page = screens_.historyTab(state_);
      break;
    case AppTab::codemagic:
      if (screens_.codemagicTab) {
        page = screens_.codemagicTab(state_, [self] {
          if (self) self->showTab(AppTab::settings);
        });
      }
      break;
    default:
      break;
  }
  if (!page) return;
  QWidget* placeholder = projectPages_->widget(index);
  projectPages_->insertWidget(index, page);
  projectPages_->removeWidget(placeholder);
  placeholder->deleteLater();
}

void AppShell::showGlobalScreen(std::optional<AppTab> tab) {
  if (tab == globalScreenTab_) return;
  if (globalScreen_) {
    // Later: the screen may be the sender of the navigation that got here.
    globalSlot_->removeWidget(globalScreen_);
    globalScreen_->hide();
    globalScreen_->deleteLater();
    globalScreen_ = nullptr;
  }
  globalScreenTab_ = tab;
  if (!tab) return;
  refreshGlobalHeader();

  QPointer<AppShell> self(this);
  const auto navigateTo = [self](AppTab target) {
    return [self, target] {
      if (self) self->showTab(target);
    };
  };
  QWidget* screen = nullptr;
  switch (*tab) {
    case AppTab::overview:
      if (screens_.overview) screen = screens_.overview(state_);
      break;
    case AppTab::queue:
      if (screens_.queue) screen = screens_.queue(state_, navigateTo(AppTab::build));
      break;
    case AppTab::pending:
      if (screens_.pending) screen = screens_.pending(state_, navigateTo(AppTab::history));
      break;
    case AppTab::cleanup:
      if (screens_.cleanup) screen = screens_.cleanup(state_);
      break;
    case AppTab::settings:
      if (screens_.settings) screen = screens_.settings(state_);
      break;
    default:
      break;
  }
  globalScreen_ = screen ? screen : emptyPage();
  if (globalScreen_->objectName().isEmpty()) {
    globalScreen_->setObjectName(QStringLiteral("globalScreen"));
  }
  globalSlot_->addWidget(globalScreen_, 1);
}

const char* AppShell::iconFor(AppTab tab) {
  switch (tab) {
    case AppTab::overview:
      return "dashboard";
    case AppTab::queue:
      return "playlist_play";
    case AppTab::pending:
      return "checklist";
    case AppTab::cleanup:
      return "cleaning_services";
    case AppTab::settings:
      return "settings";
    default:
      return "folder_open";
  }
}

void AppShell::refreshGlobalHeader() {
  if (!globalIcon_) return;
  const QColor primary = themeOfApplication().colors().primary;
  const AppTab tab = globalScreenTab_.value_or(AppTab::overview);
  globalIcon_->setPixmap(iconPixmap(iconFor(tab), primary, 17));
  globalTitle_->setText(utf8Text(label(tab)));
  backToProject_->setIcon(icon("arrow_back", primary, 15));
}

void AppShell::refreshBanners(bool force) {
  const ConfigState& config = state_.config().state();
  const std::optional<std::string>& backup = state_.runs().corruptBackupPath();
  QStringList errors;
  QStringList warnings;
  for (const ConfigIssue& issue : config.issues) {
    QStringList& lines = issue.isError() ? errors : warnings;
    if (lines.size() < (issue.isError() ? kMaxErrorLines : kMaxWarningLines)) {
      lines << utf8Text(issue.path) + QStringLiteral(": ") + utf8Text(issue.message);
    }
  }
  const bool showWarnings = !config.loadErrorMessage && !warnings.isEmpty();

  // The banners are made again only when what they show changed: the run
  // mirror changes with every run event.
  const QChar unit(0x1f);
  const QString key =
      QStringList{config.loadErrorMessage ? utf8Text(*config.loadErrorMessage) : QString(),
                  config.saveErrorMessage ? utf8Text(*config.saveErrorMessage) : QString(),
                  backup ? utf8Text(*backup) : QString(), errors.join(unit),
                  showWarnings ? warnings.join(unit) : QString()}
          .join(QChar(0x1e));
  if (!force && key == bannerKey_) return;
  bannerKey_ = key;

  while (QLayoutItem* item = banners_->takeAt(0)) {
    // Later: a banner's own button may be what changed the state.
    if (QWidget* old = item->widget()) {
      old->hide();
      old->deleteLater();
    }
    delete item;
  }

  const Theme theme = themeOfApplication();
  const auto add = [this](MessageBanner* banner, const char* name) {
    banner->setObjectName(QString::fromLatin1(name));
    banners_->addWidget(banner);
  };
  const auto button = [](const QString& label, const char* name) {
    auto* action = new QPushButton(label);
    action->setObjectName(QString::fromLatin1(name));
    action->setProperty(kVariantProperty, QStringLiteral("text"));
    action->setFocusPolicy(Qt::NoFocus);
    return action;
  };

  if (config.loadErrorMessage) {
    QPushButton* reload = button(QStringLiteral("Neu laden"), "bannerReload");
    client::ConfigNotifier* notifier = &state_.config();
    connect(reload, &QPushButton::clicked, this,
            [notifier] { client::startLogged(notifier->reload(), "Konfiguration neu laden"); });
    add(new MessageBanner(theme, utf8Text(*config.loadErrorMessage), IssueSeverity::error, {reload},
                          errors),
        "bannerConfigLoad");
  }
  if (config.saveErrorMessage) {
    QPushButton* ok = button(QStringLiteral("OK"), "bannerSaveOk");
    client::ConfigNotifier* notifier = &state_.config();
    connect(ok, &QPushButton::clicked, this, [notifier] { notifier->clearSaveError(); });
    add(new MessageBanner(theme, utf8Text(*config.saveErrorMessage), IssueSeverity::error, {ok}),
        "bannerConfigSave");
  }
  if (showWarnings) {
    add(new MessageBanner(theme, QStringLiteral("config.json enthält Hinweise"),
                          IssueSeverity::warning, {}, warnings),
        "bannerConfigWarnings");
  }
  if (backup) {
    add(new MessageBanner(theme,
                          QStringLiteral("runs.json war beschädigt und wurde gesichert nach %1. "
                                         "Die Historie startet leer.")
                              .arg(utf8Text(*backup)),
                          IssueSeverity::warning),
        "bannerRunsBackup");
  }
}

bool AppShell::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) state_.recheckPaths();
  return QWidget::event(event);
}

void AppShell::changeEvent(QEvent* event) {
  // A switch between light and dark: the banners and the header icon take
  // the colours of the new theme.
  if (event->type() == QEvent::PaletteChange && banners_) {
    refreshBanners(true);
    refreshGlobalHeader();
  }
  QWidget::changeEvent(event);
}

void AppShell::repeatLastBuild() {
  const std::optional<BuildRun> run = state_.runs().lastRun();
  if (!run) {
    showToast(this, QStringLiteral("Noch kein Build vorhanden"));
    return;
  }
  client::Selection& selection = state_.selection();
  selection.setSelectedProjectId(run->projectId);
  selection.setRepeatRunRequest(*run);
  showTab(AppTab::build);
}

void AppShell::cancelActive() {
  std::optional<QueueEntryInfo> entry;
  if (const auto& projectId = state_.selection().selectedProjectId()) {
    entry = queue_.runningFor(*projectId);
  }
  if (!entry) entry = queue_.currentlyRunning();
  if (!entry) {
    showToast(this, QStringLiteral("Es läuft gerade kein Build"));
    return;
  }
  client::startLogged(queue_.cancel(entry->run.id), "Build abbrechen");
}

void AppShell::installMenuBar(QMainWindow& window) {
  QPointer<AppShell> self(this);
  QPointer<QMainWindow> target(&window);
  window.setMenuBar(new MacMenuBar(
      &window,
      [self] {
        if (self) self->showTab(AppTab::settings);
      },
      [target] {
        if (target) target->close();
      }));
}

void AppShell::onWindowClose() {
  if (closing_) return;
  if (!queue_.hasActiveBuilds()) {
    closing_ = true;
    finishClosing(false);
    return;
  }
  if (!isVisible()) return;
  closing_ = true;
  QPointer<AppShell> self(this);
  QDialog* dialog = confirm(
      this, runningQuestion(queue_.active().size()), QStringLiteral("Build läuft noch"),
      [self](bool confirmed) {
        if (!self) return;
        if (confirmed) {
          self->finishClosing(true);
        } else {
          self->endCloseSequence(false);
        }
      },
      ConfirmOptions{QStringLiteral("Beenden"), true});
  if (auto* accept = dialog->findChild<QPushButton*>(QStringLiteral("confirmAccept"))) {
    accept->setDefault(true);
  }
}

QCoro::Task<void> AppShell::finishClosing(bool cancelFirst) {
  QPointer<AppShell> self(this);
  client::BuildQueue& queue = queue_;
  client::RunsNotifier& runs = state_.runs();
  std::optional<QString> failure;
  if (cancelFirst) {
    try {
      co_await queue.cancelAll();
    } catch (const std::exception& error) {
      failure = QStringLiteral("Die laufenden Builds ließen sich nicht abbrechen: %1")
                    .arg(utf8Text(failureText(error)));
    }
    if (!self) co_return;
    if (failure) {
      askToCloseAnyway(*failure);
      co_return;
    }
  }
  try {
    co_await runs.flush();
  } catch (const std::exception& error) {
    failure = QStringLiteral("Die Build-Historie ließ sich nicht sichern: %1")
                  .arg(utf8Text(failureText(error)));
  }
  if (!self) co_return;
  if (failure) {
    askToCloseAnyway(*failure);
    co_return;
  }
  endCloseSequence(true);
}

void AppShell::askToCloseAnyway(const QString& message) {
  QPointer<AppShell> self(this);
  confirm(
      this, message, QStringLiteral("Trotzdem schließen?"),
      [self](bool confirmed) {
        if (self) self->endCloseSequence(confirmed);
      },
      ConfirmOptions{QStringLiteral("Schließen"), true});
}

void AppShell::endCloseSequence(bool close) {
  closing_ = false;
  if (close && closeWindow_) closeWindow_();
}

}  // namespace anvilo
