// The set-up dialog against a real backend: a fake Codemagic account, real
// git whose pushes land in a bare origin, and a fake gh that keeps the hooks
// of one repository in a file.
#include "ui/codemagic/codemagic_setup_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <optional>
#include <string>
#include <vector>

#include "ui/codemagic/codemagic_live.h"
#include "ui/common/snapshot.h"
#include "ui/common/utf8_text.h"
#include "ui/theme/theme.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;

class SetupDialogLive : public CodemagicLive {
 protected:
  void open(const Project& project) {
    dialog = showCodemagicSetupDialog(
        &window, *state, project,
        [this](std::optional<CodemagicLink> link) {
          finished = true;
          outcome = std::move(link);
        },
        origins);
  }

  // Loaded and planned.
  bool ready() {
    return waitUntil([&] { return !dialog->loading() && dialog->plan() && !dialog->planning(); });
  }

  std::vector<std::string> stepLabels() const {
    std::vector<std::string> labels;
    for (const SetupStep& step : dialog->steps()) labels.push_back(step.label.toStdString());
    return labels;
  }

  const SetupStep* step(const std::string& label) const {
    for (const SetupStep& each : dialog->steps()) {
      if (each.label.toStdString() == label) return &each;
    }
    return nullptr;
  }

  void runAndWait() {
    auto* run = child<QPushButton>(dialog, "setupRun");
    ASSERT_TRUE(run->isEnabled());
    run->click();
    ASSERT_TRUE(waitUntil([&] { return dialog->done(); }, 30000));
  }

  // What the bare origin holds on main at `file`, empty when nothing.
  std::string pushed(const std::string& file) {
    return sh(repos.path(), "git --git-dir=origin.git show main:" + file + " 2>/dev/null || true");
  }

  void logInGh(const std::vector<std::string>& hooks) {
    std::string lines;
    for (const std::string& hook : hooks) lines += hook + "\n";
    std::ofstream(tools.binDir() / "hooks" / "acme_kundenapp") << lines;
    std::ofstream(tools.binDir() / "gh.logged-in") << "";
  }

  QPointer<CodemagicSetupDialog> dialog;
  bool finished = false;
  std::optional<CodemagicLink> outcome;
};

TEST_F(SetupDialogLive, ALinkedProjectGetsAStarterFileCommittedAndPushed) {
  CodemagicLink link;
  link.appId = "app-1";
  link.appName = "Kundenapp CI";
  open(storeProject(link));
  ASSERT_TRUE(ready());
  EXPECT_EQ(child<QLabel>(dialog, "setupLinked")->text(),
            QStringLiteral("Verknüpft mit Kundenapp CI."));
  EXPECT_FALSE(shows(dialog, "setupNewAppFields"));
  EXPECT_EQ(child<QLineEdit>(dialog, "setupBranch")->text(), QStringLiteral("main"));
  ASSERT_TRUE(dialog->plan()->create);
  EXPECT_TRUE(child<QLabel>(dialog, "setupPlanText")
                  ->text()
                  .startsWith(QStringLiteral("Es gibt noch keine codemagic.yaml. Angelegt wird ")));
  EXPECT_TRUE(child<QCheckBox>(dialog, "setupCommit")->isChecked());
  // gh is not logged in: the box is off and cannot be changed.
  auto* webhook = child<QCheckBox>(dialog, "setupWebhook");
  EXPECT_FALSE(webhook->isChecked());
  EXPECT_FALSE(webhook->isEnabled());
  runAndWait();
  EXPECT_EQ(stepLabels(), (std::vector<std::string>{"codemagic.yaml anlegen",
                                                    "codemagic.yaml committen und pushen"}));
  for (const SetupStep& each : dialog->steps()) {
    EXPECT_EQ(each.state, SetupStep::State::ok) << each.label.toStdString();
  }
  EXPECT_EQ(step("codemagic.yaml committen und pushen")->note,
            QStringLiteral("Committet und gepusht."));
  EXPECT_TRUE(fs::exists(work() / "codemagic.yaml"));
  EXPECT_EQ(pushed("codemagic.yaml"), std::string(trim(readFile(work() / "codemagic.yaml"))));
  EXPECT_EQ(sh(repos.path(), "git --git-dir=origin.git log -1 --format=%s main"),
            "Codemagic: Auto-Build bei Push auf main");
  // The link is saved with the plan's workflow.
  ASSERT_TRUE(dialog->savedLink());
  EXPECT_EQ(dialog->savedLink()->appId, "app-1");
  EXPECT_EQ(dialog->savedLink()->defaultWorkflowId, dialog->plan()->workflowId);
  EXPECT_EQ(storedProject("kundenapp")->codemagic, dialog->savedLink());
  // No hook was confirmed: the address to enter by hand.
  EXPECT_TRUE(shows(dialog, "setupManualWebhook"));
  EXPECT_TRUE(shows(dialog, "setupOpenGithub"));
  child<QPushButton>(dialog, "setupClose")->click();
  ASSERT_TRUE(waitUntil([&] { return finished; }));
  EXPECT_EQ(outcome, storedProject("kundenapp")->codemagic);
}

// Pictures in each scheme, each made in that scheme: the form of a project
// whose remote fits two apps, and the step log of a linked project's run.
TEST_F(SetupDialogLive, Snapshots) {
  loadFonts();
  codemagic.addApp(app("64f0c2a1b3e4d5f6a7b8c9d0", "Kunden-App (Beispiel GmbH)", kGithubRemote));
  codemagic.addApp(app("64f0c2a1b3e4d5f6a7b8c9d1", "Kunden-App Staging", kGithubRemote));
  const Project unlinked = storeProject();
  inEachScheme([&](const QString& suffix) {
    open(unlinked);
    ASSERT_TRUE(ready());
    spinFor(100);
    saveSnapshot(*dialog, QStringLiteral("codemagic_einrichten_") + suffix);
    dialog->reject();
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    finished = false;
  });
  CodemagicLink link;
  link.appId = "64f0c2a1b3e4d5f6a7b8c9d0";
  link.appName = "Kunden-App (Beispiel GmbH)";
  const Project linked = storeProject(link);
  inEachScheme([&](const QString& suffix) {
    open(linked);
    ASSERT_TRUE(ready());
    child<QCheckBox>(dialog, "setupCommit")->setChecked(false);
    runAndWait();
    spinFor(100);
    saveSnapshot(*dialog, QStringLiteral("codemagic_einrichten_fertig_") + suffix);
    child<QPushButton>(dialog, "setupClose")->click();
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    finished = false;
    fs::remove(work() / "codemagic.yaml");
  });
}

TEST_F(SetupDialogLive, AnExistingAppGetsATriggerAndTheWebhookOnce) {
  codemagic.addApp(app("fit-a", "Kundenapp A", kGithubRemote));
  codemagic.addApp(app("fit-b", "Kundenapp B", "git@github.com:acme/kundenapp.git"));
  codemagic.addApp(app("other", "Andere", "https://github.com/acme/andere.git"));
  repos.write("work/codemagic.yaml",
              "workflows:\n  release:\n    scripts:\n      - flutter pub get\n");
  sh(work(), "git add codemagic.yaml && git commit -q -m yaml && git push -q origin main");
  logInGh({codemagicWebhookUrl("other", origins)});
  open(storeProject());
  ASSERT_TRUE(ready());

  // Both matching apps are offered, the first is chosen.
  std::vector<std::string> offered;
  for (QWidget* each : dialog->findChildren<QWidget*>(QStringLiteral("setupApp"))) {
    if (each->isVisibleTo(dialog))
      offered.push_back(each->property("appId").toString().toStdString());
  }
  EXPECT_EQ(offered, (std::vector<std::string>{"fit-a", "fit-b"}));
  EXPECT_FALSE(shows(dialog, "setupNewAppFields"));
  ASSERT_TRUE(dialog->plan()->fix);
  EXPECT_TRUE(child<QLabel>(dialog, "setupPlanText")
                  ->text()
                  .contains(QStringLiteral("Eingefügt unter Zeile 2:")));
  EXPECT_TRUE(child<QCheckBox>(dialog, "setupWebhook")->isChecked());

  // A new app instead needs a repository URL.
  leftClick(child(dialog, "setupNewApp"), QPointF(40, 10));
  ASSERT_TRUE(waitUntil([&] { return shows(dialog, "setupNewAppFields"); }));
  auto* url = child<QLineEdit>(dialog, "setupRepositoryUrl");
  EXPECT_EQ(url->text(), QString::fromLatin1(kGithubRemote));
  url->setText(QStringLiteral("  "));
  EXPECT_FALSE(dialog->canRun());
  url->setText(QString::fromLatin1(kGithubRemote));
  EXPECT_TRUE(dialog->canRun());
  // Back to the first app.
  QWidget* first = nullptr;
  for (QWidget* each : dialog->findChildren<QWidget*>(QStringLiteral("setupApp"))) {
    if (each->isVisibleTo(dialog) &&
        each->property("appId").toString() == QStringLiteral("fit-a")) {
      first = each;
    }
  }
  ASSERT_NE(first, nullptr);
  leftClick(first, QPointF(40, 10));
  ASSERT_TRUE(waitUntil([&] { return !shows(dialog, "setupNewAppFields"); }));

  runAndWait();
  EXPECT_EQ(stepLabels(),
            (std::vector<std::string>{"Vorhandene App „Kundenapp A\" verknüpft",
                                      "Auslöser in codemagic.yaml eintragen",
                                      "codemagic.yaml committen und pushen", "Webhook in GitHub"}));
  for (const SetupStep& each : dialog->steps()) {
    EXPECT_EQ(each.state, SetupStep::State::ok)
        << each.label.toStdString() << ": " << each.note.value_or(QString()).toStdString();
  }
  EXPECT_NE(
      readFile(work() / "codemagic.yaml").find("    triggering:\n      events:\n        - push\n"),
      std::string::npos);
  EXPECT_NE(pushed("codemagic.yaml").find("triggering:"), std::string::npos);
  // The hook went in beside the other app's.
  EXPECT_EQ(
      readFile(tools.binDir() / "hooks" / "acme_kundenapp"),
      codemagicWebhookUrl("other", origins) + "\n" + codemagicWebhookUrl("fit-a", origins) + "\n");
  EXPECT_FALSE(shows(dialog, "setupManualWebhook"));
  EXPECT_EQ(storedProject("kundenapp")->codemagic->appId, "fit-a");
  EXPECT_EQ(storedProject("kundenapp")->codemagic->appName, "Kundenapp A");
}

TEST_F(SetupDialogLive, AWorkflowThatBuildsOnPushIsLeftAloneAndCommitCanBeSkipped) {
  repos.write("work/codemagic.yaml",
              "workflows:\n  release:\n    triggering:\n      events:\n        - push\n"
              "    scripts:\n      - flutter pub get\n");
  CodemagicLink link;
  link.appId = "app-1";
  open(storeProject(link));
  ASSERT_TRUE(ready());
  auto* note = child<QWidget>(dialog, "setupPlanNote");
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->property("triggered").toBool());
  EXPECT_FALSE(shows(dialog, "setupCommit"));
  EXPECT_EQ(child<QLabel>(dialog, "setupLinked")->text(), QStringLiteral("Verknüpft mit app-1."));
  runAndWait();
  ASSERT_EQ(stepLabels(), (std::vector<std::string>{"codemagic.yaml"}));
  EXPECT_EQ(dialog->steps()[0].state, SetupStep::State::skipped);
  EXPECT_EQ(dialog->steps()[0].note,
            QStringLiteral("„release\" startet bereits automatisch (push)."));
}

TEST_F(SetupDialogLive, AnUncheckedCommitIsShownAsSkipped) {
  CodemagicLink link;
  link.appId = "app-1";
  open(storeProject(link));
  ASSERT_TRUE(ready());
  child<QCheckBox>(dialog, "setupCommit")->setChecked(false);
  runAndWait();
  const SetupStep* commit = step("codemagic.yaml committen und pushen");
  ASSERT_NE(commit, nullptr);
  EXPECT_EQ(commit->state, SetupStep::State::skipped);
  EXPECT_EQ(commit->note,
            QStringLiteral("Nicht gewählt – Codemagic sieht die Änderung erst nach dem Push."));
  EXPECT_TRUE(fs::exists(work() / "codemagic.yaml"));
  EXPECT_EQ(pushed("codemagic.yaml"), "");
}

TEST_F(SetupDialogLive, AnEmptyBranchPlansNothingAndQuickTypingPlansOnce) {
  CodemagicLink link;
  link.appId = "app-1";
  open(storeProject(link));
  ASSERT_TRUE(ready());
  const int before = dialog->planRequests();
  auto* branch = child<QLineEdit>(dialog, "setupBranch");
  branch->setText(QStringLiteral("  "));
  EXPECT_FALSE(dialog->canRun());
  for (const char* typed : {"r", "re", "rel", "release/*"})
    branch->setText(QString::fromLatin1(typed));
  ASSERT_TRUE(waitUntil([&] { return dialog->planRequests() > before && !dialog->planning(); }));
  spinFor(600);
  EXPECT_EQ(dialog->planRequests(), before + 1);
  ASSERT_TRUE(dialog->plan()->create);
  EXPECT_NE(dialog->plan()->create->find("pattern: 'release/*'"), std::string::npos);
}

TEST_F(SetupDialogLive, ANewAppIsMadeWithTheTypedKeyAndTeam) {
  repos.write("home/.ssh/deploy_key", "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n");
  open(storeProject());
  ASSERT_TRUE(ready());
  EXPECT_FALSE(shows(dialog, "setupSshFields"));
  child<QCheckBox>(dialog, "setupSshKey")->setChecked(true);
  auto* keyFile = child<QLineEdit>(dialog, "setupKeyFile");
  EXPECT_EQ(keyFile->text(), QStringLiteral("~/.ssh/id_ed25519"));
  keyFile->setText(QStringLiteral("~/.ssh/deploy_key"));
  auto* passphrase = child<QLineEdit>(dialog, "setupPassphrase");
  EXPECT_EQ(passphrase->echoMode(), QLineEdit::Password);
  passphrase->setText(QStringLiteral("geheim"));
  child<QLineEdit>(dialog, "setupTeamId")->setText(QStringLiteral("team-7"));
  runAndWait();
  const SetupStep* created = step("App in Codemagic anlegen");
  ASSERT_NE(created, nullptr);
  ASSERT_EQ(created->state, SetupStep::State::ok)
      << created->note.value_or(QString()).toStdString();
  const Json body = codemagic.lastBody("POST", "/apps/new");
  EXPECT_EQ(jsonStringOr(jsonAt(body, "repositoryUrl"), ""), kGithubRemote);
  EXPECT_EQ(jsonStringOr(jsonAt(body, "teamId"), ""), "team-7");
  EXPECT_EQ(jsonStringOr(jsonAt(jsonAt(body, "sshKey"), "passphrase"), ""), "geheim");
  ASSERT_TRUE(dialog->savedLink());
  EXPECT_EQ(created->note, utf8Text(dialog->savedLink()->appName.value_or("")) +
                               QStringLiteral(" · ") + utf8Text(dialog->savedLink()->appId));
  EXPECT_EQ(storedProject("kundenapp")->codemagic, dialog->savedLink());
}

TEST_F(SetupDialogLive, AFailedAppCreationEndsTheRunAndSavesNothing) {
  codemagic.failWith("POST", "/apps", 422, R"({"message": "Repository nicht erreichbar"})");
  codemagic.failWith("POST", "/apps/new", 422, R"({"message": "Repository nicht erreichbar"})");
  open(storeProject());
  ASSERT_TRUE(ready());
  EXPECT_TRUE(shows(dialog, "setupNewAppFields"));
  EXPECT_FALSE(shows(dialog, "setupNewApp"));
  runAndWait();
  ASSERT_EQ(stepLabels(), (std::vector<std::string>{"App in Codemagic anlegen"}));
  EXPECT_EQ(dialog->steps()[0].state, SetupStep::State::failed);
  EXPECT_FALSE(dialog->savedLink());
  EXPECT_FALSE(storedProject("kundenapp")->codemagic);
  EXPECT_FALSE(fs::exists(work() / "codemagic.yaml"));
  EXPECT_FALSE(shows(dialog, "setupManualWebhook"));
  child<QPushButton>(dialog, "setupClose")->click();
  ASSERT_TRUE(waitUntil([&] { return finished; }));
  EXPECT_FALSE(outcome);
}

}  // namespace
}  // namespace anvilo::test
