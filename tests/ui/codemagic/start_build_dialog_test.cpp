// The start-build dialog against the real backend and the fake Codemagic: a
// project without codemagic.yaml takes the workflow key by hand, the
// pre-flight check shows its blocker and warnings and keeps the start
// disabled while blocked, the known branches, a tag, the variables sent
// with the start, a refused start, and the tab selecting the new build.
#include "ui/codemagic/start_build_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <string>
#include <vector>

#include "ui/codemagic/codemagic_build_detail.h"
#include "ui/codemagic/codemagic_tab.h"
#include "ui/codemagic/codemagic_tab_live.h"
#include "ui/common/snapshot.h"
#include "ui/common/ui_wait.h"
#include "ui/editors/editor_input.h"

namespace anvilo::test {
namespace {

class StartBuildDialogTest : public CodemagicTabLive {
 protected:
  void SetUp() override {
    CodemagicTabLive::SetUp();
    storeToken();
    fake.addApp(Json{{"_id", "app-1"},
                     {"appName", "Demo-App"},
                     {"branches", Json::array({"main", "release/2.0"})}});
  }

  StartBuildDialog* open() {
    if (!window) show(new QWidget);
    dialog = showStartCodemagicBuildDialog(window.get(), *state,
                                           *state->config().state().config.projectById("demo"),
                                           [this](std::optional<std::string> id) {
                                             ++results;
                                             result = std::move(id);
                                           });
    EXPECT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
    return dialog;
  }

  template <typename T = QWidget>
  T* part(const char* name) const {
    return dialog->findChild<T*>(QString::fromLatin1(name));
  }
  bool visible(const char* name) const {
    QWidget* widget = part(name);
    return widget != nullptr && widget->isVisible();
  }
  std::vector<QString> banners(const char* name) const {
    std::vector<QString> texts;
    for (QWidget* banner : dialog->findChildren<QWidget*>(QString::fromLatin1(name))) {
      if (!banner->isVisible()) continue;
      texts.push_back(banner->findChild<QLabel*>(QStringLiteral("bannerMessage"))->text());
    }
    return texts;
  }
  bool startEnabled() const { return part("codemagicStartConfirm")->isEnabled(); }

  // Waits for the answer of the next check after `before` requests.
  void awaitCheck(int before) {
    ASSERT_TRUE(waitUntil([&] { return dialog->checkRequests() > before; }));
    live.settle();
    spinFor(50);
  }

  void typeInto(const char* name, const QString& text) {
    auto* field = part<QLineEdit>(name);
    field->setFocus();
    field->selectAll();
    if (text.isEmpty()) {
      pressKey(field, Qt::Key_Backspace);
    } else {
      typeText(field, text);
    }
  }

  QPointer<StartBuildDialog> dialog;
  std::optional<std::string> result;
  int results = 0;
};

TEST_F(StartBuildDialogTest, WithoutCodemagicYamlTheKeyIsTypedAndTheCheckGuardsTheStart) {
  // The snapshots below need the fonts before the dialog lays itself out.
  ASSERT_TRUE(loadFonts());
  // A local branch that origin does not know yet.
  sh(repos / "work", "git branch feature/login");
  storeProject(true);
  loadState();
  open();
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Codemagic-Build · Demo"));

  // The default branch arrives; without a workflow key no check counts.
  ASSERT_TRUE(waitUntil([&] { return part<QLineEdit>("codemagicRef")->text() == "main"; }));
  ASSERT_TRUE(waitUntil([&] { return visible("codemagicWorkflowId"); }));
  EXPECT_EQ(part<QLabel>("codemagicWorkflowHint")->text(),
            QStringLiteral("Keine codemagic.yaml gefunden – Schlüssel von Hand."));
  EXPECT_EQ(dialog->knownBranches(),
            (std::vector<std::string>{"feature/login", "main", "release/2.0"}));
  EXPECT_TRUE(part("codemagicBranchMenu")->isEnabled());
  EXPECT_FALSE(startEnabled());

  // Typed key by key: one check after the last key.
  int before = dialog->checkRequests();
  typeInto("codemagicWorkflowId", QStringLiteral("release"));
  awaitCheck(before);
  EXPECT_EQ(dialog->checkRequests(), before + 1);
  EXPECT_EQ(banners("codemagicStartWarning"),
            (std::vector<QString>{QStringLiteral(
                "Keine codemagic.yaml gefunden – ob „release\" existiert, lässt sich lokal nicht "
                "prüfen.")}));
  EXPECT_TRUE(banners("codemagicStartBlocker").empty());
  EXPECT_TRUE(startEnabled());

  // A blank ref: the check blocks, and the start is disabled whatever it says.
  before = dialog->checkRequests();
  typeInto("codemagicRef", QString());
  EXPECT_FALSE(startEnabled());
  awaitCheck(before);
  EXPECT_EQ(
      banners("codemagicStartBlocker"),
      (std::vector<QString>{QStringLiteral("Entweder einen Branch oder einen Tag angeben.")}));
  EXPECT_FALSE(startEnabled());

  // A branch from the menu that origin lacks: its warning after the others.
  before = dialog->checkRequests();
  QMenu* menu = dialog->branchMenu();
  ASSERT_EQ(menu->actions().size(), 3);
  menu->actions().at(0)->trigger();
  EXPECT_EQ(part<QLineEdit>("codemagicRef")->text(), QStringLiteral("feature/login"));
  awaitCheck(before);
  EXPECT_EQ(banners("codemagicStartWarning").size(), 2u);
  EXPECT_EQ(banners("codemagicStartWarning").back(),
            QStringLiteral("„feature/login\" gibt es lokal, aber nicht auf origin (Stand des "
                           "letzten Fetch). Codemagic baut nur, was gepusht ist."));
  EXPECT_TRUE(startEnabled());

  saveSnapshot(*dialog, QStringLiteral("codemagic_start_dialog_check"));

  // A variable goes with the start and does not check again.
  before = dialog->checkRequests();
  part<QPushButton>("addEntry")->click();
  typeText(part<QLineEdit>("entryKey0"), QStringLiteral("FLAVOR"));
  typeText(part<QLineEdit>("entryValue0"), QStringLiteral("staging"));
  spinFor(StartBuildDialog::kCheckDelayMs + 100);
  EXPECT_EQ(dialog->checkRequests(), before);

  part<QPushButton>("codemagicStartConfirm")->click();
  ASSERT_TRUE(waitUntil([&] { return results == 1; }));
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->empty());
  const Json sent = fake.lastBody("POST", "/builds");
  EXPECT_EQ(sent["appId"], "app-1");
  EXPECT_EQ(sent["workflowId"], "release");
  EXPECT_EQ(sent["branch"], "feature/login");
  EXPECT_EQ(sent["environment"]["variables"]["FLAVOR"], "staging") << sent.dump();
}

TEST_F(StartBuildDialogTest, ATagHidesTheBranchMenuAndARefusedStartStaysOpenWithItsReason) {
  // The snapshots below need the fonts before the dialog lays itself out.
  ASSERT_TRUE(loadFonts());
  commitFile("codemagic.yaml",
             "workflows:\n"
             "  release:\n"
             "    name: Android Release\n"
             "    triggering:\n"
             "      events:\n"
             "        - push\n"
             "      branch_patterns:\n"
             "        - pattern: main\n"
             "    scripts:\n"
             "      - flutter build appbundle\n"
             "  nightly:\n"
             "    scripts:\n"
             "      - flutter build apk\n");
  Project project = storeProject(true);
  // A default workflow the file does not have: the first one is chosen.
  project.codemagic->defaultWorkflowId = "gibt-es-nicht";
  ASSERT_EQ(live.request("PUT", "/config/projects/demo", project.toJson().dump()).status, 200);
  loadState();
  ASSERT_TRUE(waitUntil([&] {
    return state->config().state().config.projectById("demo")->codemagic->defaultWorkflowId ==
           "gibt-es-nicht";
  }));
  open();
  ASSERT_TRUE(waitUntil([&] { return visible("codemagicWorkflow"); }));
  auto* workflows = part<QComboBox>("codemagicWorkflow");
  ASSERT_EQ(workflows->count(), 2);
  EXPECT_EQ(workflows->itemText(0), QStringLiteral("Android Release (release)"));
  EXPECT_EQ(workflows->itemText(1), QStringLiteral("nightly"));
  EXPECT_EQ(dialog->workflowId(), "release");
  ASSERT_TRUE(waitUntil([&] { return visible("codemagicTriggerNote"); }));
  EXPECT_TRUE(part<QLabel>("codemagicTriggerNote")
                  ->text()
                  .startsWith(QStringLiteral("Läuft automatisch bei ")));
  EXPECT_TRUE(part<QLabel>("codemagicTriggerNote")
                  ->text()
                  .endsWith(QStringLiteral(". Hier startest du ihn zusätzlich von Hand.")));
  ASSERT_TRUE(waitUntil([&] { return startEnabled(); }));

  // The other workflow has no trigger.
  workflows->setCurrentIndex(1);
  emit workflows->activated(1);
  EXPECT_EQ(dialog->workflowId(), "nightly");
  EXPECT_FALSE(visible("codemagicTriggerNote"));

  // A tag: no branch menu, the same text sent as tag.
  const int before = dialog->checkRequests();
  part<QAbstractButton>("codemagicRefTag")->click();
  EXPECT_FALSE(visible("codemagicBranchMenu"));
  EXPECT_EQ(part<QLabel>("codemagicRefLabel")->text(), QStringLiteral("Tag"));
  EXPECT_EQ(part<QLineEdit>("codemagicRef")->text(), QStringLiteral("main"));
  awaitCheck(before);
  ASSERT_TRUE(waitUntil([&] { return startEnabled(); }));

  inEachScheme([&](const QString& suffix) {
    saveSnapshot(*dialog, QStringLiteral("codemagic_start_dialog_") + suffix);
  });

  // Codemagic refuses: the reason below the form, everything kept.
  fake.failWith("POST", "/builds", 422, R"({"error":"Tag main gibt es nicht"})");
  part<QPushButton>("codemagicStartConfirm")->click();
  ASSERT_TRUE(waitUntil([&] { return !banners("codemagicStartError").empty(); }));
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(dialog->starting());
  EXPECT_EQ(results, 0);
  EXPECT_EQ(part<QLineEdit>("codemagicRef")->text(), QStringLiteral("main"));
  const Json sent = fake.lastBody("POST", "/builds");
  EXPECT_EQ(sent["tag"], "main") << sent.dump();
  EXPECT_FALSE(sent.contains("branch") && !sent["branch"].is_null()) << sent.dump();

  part<QPushButton>("codemagicStartCancel")->click();
  ASSERT_TRUE(waitUntil([&] { return results == 1; }));
  EXPECT_FALSE(result.has_value());
}

TEST_F(StartBuildDialogTest, TheTabSelectsTheStartedBuild) {
  storeProject(true);
  loadState();
  auto* tab = new CodemagicTab(*state, [] {});
  show(tab);
  find<QPushButton>("codemagicStart")->click();
  ASSERT_TRUE(waitUntil([&] { return window->findChild<StartBuildDialog*>() != nullptr; }));
  dialog = window->findChild<StartBuildDialog*>();
  ASSERT_TRUE(waitUntil([&] { return part<QLineEdit>("codemagicRef")->text() == "main"; }));
  const int before = dialog->checkRequests();
  typeInto("codemagicWorkflowId", QStringLiteral("release"));
  awaitCheck(before);
  ASSERT_TRUE(waitUntil([&] { return startEnabled(); }));
  // While the start runs: a spinner for the icon, both buttons disabled,
  // Escape does not close.
  relay->hold("POST /codemagic/builds");
  part<QPushButton>("codemagicStartConfirm")->click();
  ASSERT_TRUE(waitUntil([&] { return relay->count("POST /codemagic/builds") == 1; }));
  EXPECT_TRUE(dialog->starting());
  EXPECT_TRUE(visible("codemagicStartSpinner"));
  EXPECT_FALSE(part("codemagicStartConfirm")->isEnabled());
  EXPECT_FALSE(part("codemagicStartCancel")->isEnabled());
  dialog->reject();
  EXPECT_TRUE(dialog->isVisible());
  relay->open("POST /codemagic/builds");
  ASSERT_TRUE(waitUntil([&] { return tab->selectedBuildId().has_value(); }));
  ASSERT_TRUE(waitUntil([&] {
    auto* detail = window->findChild<CodemagicBuildDetail*>();
    return detail && detail->buildId() == *tab->selectedBuildId();
  }));
}

}  // namespace
}  // namespace anvilo::test
