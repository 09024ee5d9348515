#include "bootstrap/anvilo_app.h"

#include <QVBoxLayout>

#include "bootstrap/app_window.h"
#include "bootstrap/disclaimer_gate.h"
#include "client/client_state.h"
#include "client/logged_task.h"
#include "main.h"
#include "ui/autofix/failure_fix_banner.h"
#include "ui/build/build_tab.h"
#include "ui/cleanup/clean_dialog.h"
#include "ui/cleanup/cleanup_tab.h"
#include "ui/codemagic/codemagic_link_dialog.h"
#include "ui/codemagic/codemagic_setup_dialog.h"
#include "ui/codemagic/codemagic_tab.h"
#include "ui/codemagic/codemagic_yaml_dialog.h"
#include "ui/history/history_tab.h"
#include "ui/overview/overview_tab.h"
#include "ui/pending/pending_tab.h"
#include "ui/projects/project_editor_dialog.h"
#include "ui/projects/project_sidebar.h"
#include "ui/projects/project_wizard_dialog.h"
#include "ui/queue/queue_tab.h"
#include "ui/settings/settings_tab.h"
#include "ui/setup/fastlane_setup_dialog.h"
#include "ui/setup/missing_secrets_dialog.h"
#include "ui/shell/app_shell.h"
#include "ui/toolchain/android_migration_dialog.h"
#include "ui/toolchain/build_tab_sources.h"
#include "ui/toolchain/toolchain_dialog.h"
#include "ui/upload/upload_section.h"

namespace anvilo {

namespace {

// The project editor as the sidebar and the build tab open it; each stores
// what it returns. Its Codemagic section links through the link dialog.
void editProject(QWidget* context, client::ClientState& state, const Project& project,
                 std::function<void(std::optional<Project>)> done) {
  showProjectEditor(context, state, project, std::move(done), codemagicLinkOpener(state));
}

void addProject(QWidget* context, client::ClientState& state,
                std::optional<std::string> initialPath,
                std::function<void(std::optional<Project>)> done) {
  showProjectWizard(context, state, std::move(initialPath), std::move(done));
}

// The clean dialog as the build tab opens it: a queued clean makes the
// project folder's figure load again.
void cleanProject(QWidget* context, client::ClientState& state, const Project& project,
                  std::function<void(bool)> done) {
  showCleanDialog(
      context, state, project,
      [&state, path = project.path, done = std::move(done)](std::optional<bool> queued) {
        const bool yes = queued.value_or(false);
        if (yes) state.projectSpace().drop(path);
        if (done) done(yes);
      });
}

// The versions dialog, as the build tab and a diagnosis open it.
void toolchainDialog(QWidget* context, client::ClientState& state, const Project& project) {
  showToolchainCompatDialog(context, state, project);
}

// The repair offer under a run, in the build tab and the history alike.
QWidget* failureFix(client::ClientState& state, const BuildRun& run,
                    const std::optional<Project>& project, std::function<void()> rerun) {
  DiagnosisCardServices services{
      .cleanDialog = [](QWidget* context, client::ClientState& state,
                        const Project& project) { showCleanDialog(context, state, project, {}); },
      .fastlaneSetupDialog =
          [](QWidget* context, client::ClientState& state, const Project& project) {
            showFastlaneSetupDialog(context, state, project);
          },
      .toolchainDialog = toolchainDialog};
  return new FailureFixBanner(state, run, project, std::move(rerun), std::move(services));
}

// The upload section under a run in the history's detail and, compact, in
// the pending cards.
QWidget* uploadSection(client::ClientState& state, const BuildRun& run,
                       const std::optional<Project>& project, bool compact) {
  return new UploadSection(state, run, project, compact);
}

// The Codemagic dialogs the tab opens.
CodemagicTabDialogs codemagicDialogs() {
  CodemagicTabDialogs dialogs;
  dialogs.link = [](QWidget* context, client::ClientState& state, const Project& project,
                    std::function<void(std::optional<CodemagicLink>)> done) {
    showCodemagicLinkDialog(context, state, project, std::move(done));
  };
  // The set-up saves what it links itself; the tab only hears that it closed.
  dialogs.setup = [](QWidget* context, client::ClientState& state, const Project& project,
                     std::function<void()> closed) {
    showCodemagicSetupDialog(context, state, project,
                             [closed = std::move(closed)](std::optional<CodemagicLink>) {
                               if (closed) closed();
                             });
  };
  dialogs.yamlFindings = [](QWidget* context, client::ClientState& state, const Project& project,
                            std::function<void()> closed) {
    showCodemagicYamlDialog(context, state, project, std::move(closed));
  };
  return dialogs;
}

}  // namespace

ShellScreens anviloScreens() {
  ShellScreens screens;
  screens.sidebar = [](client::ClientState& state) {
    return new ProjectSidebar(state, {.projectWizard = addProject,
                                      .projectEditor = editProject,
                                      .missingSecrets = showMissingSecrets});
  };
  screens.buildTab = [](client::ClientState& state) {
    BuildTabServices services{
        .projectEditor = editProject, .cleanDialog = cleanProject, .failureFix = failureFix};
    services.toolchainDialog = toolchainDialog;
    services.androidMigrationDialog = [](QWidget* context, client::ClientState& state,
                                         const Project& project) {
      showAndroidMigrationDialog(context, state, project);
    };
    services.androidSdkStatus = androidSdkBannerInput;
    services.toolchainFindings = toolchainBannerFindings;
    services.flutterUpdatePlan = flutterBannerPlan;
    services.autoApplyFlutterHotfix = autoHotfixForBuildTab;
    return new BuildTab(state, std::move(services));
  };
  screens.historyTab = [](client::ClientState& state) {
    return new HistoryTab(state, {.failureFixBanner = failureFix, .uploadSection = uploadSection});
  };
  screens.codemagicTab = [](client::ClientState& state, std::function<void()> openSettings) {
    return new CodemagicTab(state, std::move(openSettings), codemagicDialogs());
  };
  screens.overview = [](client::ClientState& state) { return new OverviewTab(state); };
  screens.queue = [](client::ClientState& state, std::function<void()> openBuildTab) {
    return new QueueTab(state, std::move(openBuildTab));
  };
  screens.pending = [](client::ClientState& state, std::function<void()> toHistory) {
    return new PendingTab(state, std::move(toHistory), uploadSection);
  };
  screens.cleanup = [](client::ClientState& state) { return new CleanupTab(state); };
  screens.settings = [](client::ClientState& state) { return new SettingsTab(state); };
  return screens;
}

AnviloApp::AnviloApp(client::ClientState& state, AppWindow& window, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("anviloApp"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);

  QPointer<AppWindow> windowGuard(&window);
  auto makeShell = [this, &state, windowGuard]() -> QWidget* {
    shell_ = new AppShell(state, state.buildQueue(), anviloScreens(), [windowGuard] {
      if (!windowGuard) return;
      windowGuard->setPreventClose(false);
      windowGuard->close();
    });
    // The expiry list reads the keychain and keystores, so it comes after the
    // window is up; the shell's notice waits for it.
    client::startLogged(state.credentialExpiry().load(), "Ablaufdaten der Zugänge laden");
    return shell_;
  };
  auto openUrl = [&state](std::string url) {
    client::startLogged(state.macActions().openUrl(std::move(url)), "Adresse öffnen");
  };
  gate_ = new DisclaimerGate(
      state, makeShell, [] { quitApp(); }, openUrl, this);
  layout->addWidget(gate_);

  // The main view owns closing and the menu bar; while the notice shows, the
  // close button does nothing and "Beenden" is the way out.
  auto adopt = [this, &window](QWidget*) {
    shell_->installMenuBar(window);
    connect(&window, &AppWindow::closeRequested, shell_, &AppShell::onWindowClose);
  };
  if (gate_->mainView() != nullptr) {
    adopt(gate_->mainView());
  } else {
    connect(gate_, &DisclaimerGate::mainShown, this, adopt);
  }
}

}  // namespace anvilo
