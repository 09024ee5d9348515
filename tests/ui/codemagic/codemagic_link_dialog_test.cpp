// The link dialog: its choice on its own, and the dialog against a real
// backend with a fake Codemagic account.
#include "ui/codemagic/codemagic_link_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <optional>
#include <string>
#include <vector>

#include "ui/codemagic/codemagic_live.h"
#include "ui/common/click_area.h"
#include "ui/common/snapshot.h"
#include "ui/projects/project_editor_dialog.h"
#include "ui/theme/theme.h"

namespace anvilo::test {
namespace {

// The tests go from plain values to the whole dialog. LinkDialogState holds the choice and is
// checked without a window: it starts from the old link, takes suggestions, a picked app or a
// typed id, and builds the new link. The live fixtures then fill the account and the work folder,
// open the dialog, wait for apps and suggestions, and click. The result comes back through a
// callback into finished and outcome, which the tests wait for and compare. Apps and yaml files
// are set up before the dialog opens.
CodemagicApp appOf(std::string id, std::string name) {
  CodemagicApp app;
  app.id = std::move(id);
  app.appName = std::move(name);
  return app;
}

// A path or workflow that is left out stays nullopt, which is also what the dialog returns for a
// blank path. Expected links can thus be written with just an id and a name.
CodemagicLink linkOf(std::string appId, std::optional<std::string> name,
                     std::optional<std::string> yaml = std::nullopt,
                     std::optional<std::string> workflow = std::nullopt) {
  CodemagicLink link;
  link.appId = std::move(appId);
  link.appName = std::move(name);
  link.yamlPath = std::move(yaml);
  link.defaultWorkflowId = std::move(workflow);
  return link;
}

// A lone suggestion is picked, two leave the choice open, and an existing link wins over any
// suggestion: "a9" stays although "a1" is offered.
TEST(LinkDialogState, PicksTheOnlySuggestionWhenNothingIsChosen) {
  struct Case {
    const char* name;
    std::optional<CodemagicLink> link;
    std::vector<CodemagicApp> suggestions;
    std::optional<std::string> appId;
  };
  const CodemagicApp one = appOf("a1", "Eins");
  const CodemagicApp two = appOf("a2", "Zwei");
  const Case cases[] = {
      {"one suggestion", std::nullopt, {one}, "a1"},
      {"two suggestions", std::nullopt, {one, two}, std::nullopt},
      {"none", std::nullopt, {}, std::nullopt},
      {"already linked", linkOf("a9", "Alt"), {one}, "a9"},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    // The order matters: the link's id has to be in place before the suggestions arrive, or the
    // lone suggestion would replace it.
    LinkDialogState state = LinkDialogState::from(entry.link);
    state.takeSuggestions(entry.suggestions);
    EXPECT_EQ(state.appId, entry.appId);
  }
}

// The suggestions come as c, a but are listed as a, c, since the account's order decides within
// both groups. The rest, b and d, follows in that order too.
TEST(LinkDialogState, ListsTheSuggestedAppsFirstInTheAccountsOrder) {
  LinkDialogState state;
  state.takeSuggestions({appOf("c", "C"), appOf("a", "A")});
  std::vector<std::string> ids;
  for (const CodemagicApp& app :
       state.ordered({appOf("a", "A"), appOf("b", "B"), appOf("c", "C"), appOf("d", "D")})) {
    ids.push_back(app.id);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "c", "b", "d"}));
}

TEST(LinkDialogState, BuildsTheLinkFromTheChoiceAndTheFields) {
  const CodemagicLink old = linkOf("a1", "Alte App", "ci/codemagic.yaml", "gone");
  // Unchanged: the same link.
  EXPECT_EQ(LinkDialogState::from(old).link(old, QStringLiteral("ci/codemagic.yaml")), old);
  // A typed id keeps the old name; blanks around it and a blank path go.
  LinkDialogState typed = LinkDialogState::from(old);
  // "  neu-7  " becomes "neu-7". The workflow "gone" is carried over from the old link, while the
  // blank path turns into nullopt rather than an empty string.
  typed.typeAppId(QStringLiteral("  neu-7  "));
  EXPECT_EQ(typed.link(old, QStringLiteral("   ")),
            linkOf("neu-7", "Alte App", std::nullopt, "gone"));
  // A blank hand field leaves nothing to link.
  typed.typeAppId(QStringLiteral("   "));
  // No link comes back at all, so the old id isn't quietly kept when the field has been emptied.
  EXPECT_FALSE(typed.link(old, {}));
  // A picked app brings its own name.
  LinkDialogState picked = LinkDialogState::from(std::nullopt);
  // There is no old link here, so the name can only come from the app.
  picked.pick(appOf("a2", "Zwei"));
  EXPECT_EQ(picked.link(std::nullopt, QStringLiteral(" app/codemagic.yaml ")),
            linkOf("a2", "Zwei", "app/codemagic.yaml"));
}

// Without a name, or with a name equal to the id, the id stands alone; otherwise it follows in
// brackets so that workflows can be told apart by it.
TEST(WorkflowLabel, NamesTheIdWhereTheNameDiffers) {
  CodemagicWorkflow plain;
  plain.id = "release";
  EXPECT_EQ(workflowLabel(plain), QStringLiteral("release"));
  plain.name = "release";
  EXPECT_EQ(workflowLabel(plain), QStringLiteral("release"));
  plain.name = "Release iOS";
  EXPECT_EQ(workflowLabel(plain), QStringLiteral("Release iOS (release)"));
}

class LinkDialogLive : public CodemagicLive {
 protected:
  // Passes the token choice on to the base fixture, so a derived fixture can run the same helpers
  // without a token.
  explicit LinkDialogLive(bool withToken = true) : CodemagicLive(withToken) {}

  // Doesn't reset finished or outcome. A test that opens the dialog twice has to clear finished
  // itself before it waits again.
  void open(const Project& project) {
    dialog = showCodemagicLinkDialog(&window, *state, project,
                                     [this](std::optional<CodemagicLink> link) {
                                       finished = true;
                                       outcome = std::move(link);
                                     });
  }

  // Polls until the entry is there, because the list fills after the dialog opens. On a timeout it
  // records a failure and returns null.
  QWidget* entryOf(const std::string& id) {
    QWidget* found = nullptr;
    waitUntil([&] {
      for (QWidget* each : dialog->findChildren<QWidget*>(QStringLiteral("linkApp"))) {
        // isVisibleTo asks whether the entry would show inside the dialog, so hidden entries are
        // passed over even if the dialog itself isn't on screen.
        if (each->isVisibleTo(dialog) && each->property("appId").toString().toStdString() == id) {
          found = each;
        }
      }
      return found != nullptr;
    });
    EXPECT_NE(found, nullptr) << id;
    return found;
  }

  // Gives the ids in the order of the child widgets, without waiting. Wait for the expected number
  // first, or the list may still be incomplete.
  std::vector<std::string> shownApps() {
    std::vector<std::string> ids;
    for (QWidget* each : dialog->findChildren<QWidget*>(QStringLiteral("linkApp"))) {
      if (each->isVisibleTo(dialog))
        ids.push_back(each->property("appId").toString().toStdString());
    }
    return ids;
  }

  QPushButton* confirm() { return child<QPushButton>(dialog, "linkConfirm"); }

  // A QPointer, so it turns null instead of dangling once the dialog is deleted.
  QPointer<CodemagicLinkDialog> dialog;
  // Tells a closed dialog from an open one. outcome can't do that alone, because it is empty
  // before closing and after a cancel.
  bool finished = false;
  std::optional<CodemagicLink> outcome;
};

// The fitting app is added second and must still come first, while the other two keep the
// account's order.
TEST_F(LinkDialogLive, PicksTheOnlyAppThatFitsTheRemoteAndListsItFirst) {
  codemagic.addApp(app("other-1", "Andere App", "https://github.com/acme/andere.git"));
  codemagic.addApp(app("fit-1", "Kundenapp CI", "git@github.com:acme/kundenapp.git"));
  codemagic.addApp(app("other-2", "Dritte", "https://gitlab.com/acme/dritte.git"));
  open(storeProject());

  // The suggestions are an optional: no value means they haven't arrived, an empty list means
  // nothing fits. The entries are waited for separately.
  ASSERT_TRUE(waitUntil([&] { return dialog->choice().suggestions.has_value(); }));
  ASSERT_TRUE(waitUntil([&] { return shownApps().size() == 3; }));
  EXPECT_EQ(shownApps(), (std::vector<std::string>{"fit-1", "other-1", "other-2"}));
  EXPECT_EQ(dialog->choice().appId, "fit-1");
  EXPECT_TRUE(entryOf("fit-1")->property("selected").toBool());
  EXPECT_NE(entryOf("fit-1")->findChild<QWidget*>(QStringLiteral("linkAppSuggested")), nullptr);
  EXPECT_EQ(entryOf("other-1")->findChild<QWidget*>(QStringLiteral("linkAppSuggested")), nullptr);
  EXPECT_TRUE(confirm()->isEnabled());
  EXPECT_EQ(child<QLabel>(dialog, "linkYamlHint")->text(),
            QStringLiteral("Leer = im Projektordner und aufwärts bis zur Repo-Wurzel suchen"));

  // Another app is picked with a click.
  leftClick(entryOf("other-2"), QPointF(40, 10));
  // Looks the entry up again on every poll, so it doesn't depend on the widget that was clicked
  // still existing.
  ASSERT_TRUE(waitUntil([&] { return entryOf("other-2")->property("selected").toBool(); }));
  confirm()->click();
  ASSERT_TRUE(waitUntil([&] { return finished; }));
  ASSERT_TRUE(outcome);
  // The pick replaces the suggested app, and the untouched fields give neither a path nor a
  // workflow.
  EXPECT_EQ(*outcome, linkOf("other-2", "Dritte"));
}

// One app has an https remote without ".git", the other the git@ form with it, and both count as
// the same repository. With two fits the user has to decide, so the confirm button stays disabled.
TEST_F(LinkDialogLive, TwoFittingAppsAreBothMarkedAndNoneIsPicked) {
  codemagic.addApp(app("other", "Andere", "https://github.com/acme/andere.git"));
  codemagic.addApp(app("fit-a", "Kundenapp A", "https://github.com/acme/kundenapp"));
  codemagic.addApp(app("fit-b", "Kundenapp B", "git@github.com:acme/kundenapp.git"));
  open(storeProject());

  ASSERT_TRUE(waitUntil([&] { return dialog->choice().suggestions.has_value(); }));
  ASSERT_TRUE(waitUntil([&] { return shownApps().size() == 3; }));
  EXPECT_EQ(shownApps(), (std::vector<std::string>{"fit-a", "fit-b", "other"}));
  EXPECT_FALSE(dialog->choice().appId);
  EXPECT_FALSE(confirm()->isEnabled());
}

TEST_F(LinkDialogLive, ALinkedProjectOpensWithItsChoiceAndReturnsItUnchanged) {
  codemagic.addApp(app("fit-1", "Kundenapp CI", kGithubRemote));
  std::filesystem::create_directories(work() / "ci");
  repos.write("work/ci/codemagic.yaml",
              "workflows:\n  release:\n    name: Release\n    scripts:\n      - echo hi\n"
              "  debug:\n    scripts:\n      - echo hi\n");
  const CodemagicLink linked = linkOf("fit-1", "Kundenapp CI", "ci/codemagic.yaml", "debug");
  open(storeProject(linked));

  auto* workflow = child<QComboBox>(dialog, "linkWorkflow");
  // Three entries: the dash for no workflow, then the two from the yaml file. They load after the
  // dialog opens, hence the wait.
  ASSERT_TRUE(waitUntil([&] { return workflow->count() == 3; }));
  EXPECT_EQ(workflow->itemText(0), QStringLiteral("–"));
  EXPECT_EQ(workflow->itemText(1), QStringLiteral("Release (release)"));
  // "debug" has no name in the yaml file, so its label is the bare id.
  EXPECT_EQ(workflow->currentText(), QStringLiteral("debug"));
  EXPECT_EQ(child<QLineEdit>(dialog, "linkYamlPath")->text(), QStringLiteral("ci/codemagic.yaml"));
  EXPECT_TRUE(child<QLabel>(dialog, "linkYamlHint")
                  ->text()
                  .startsWith(QStringLiteral("Leer = gefunden: ")));
  EXPECT_TRUE(entryOf("fit-1")->property("selected").toBool());
  // Waits for the suggestions before confirming, so the test would notice if their arrival changed
  // the linked choice.
  ASSERT_TRUE(waitUntil([&] { return dialog->choice().suggestions.has_value(); }));
  confirm()->click();
  ASSERT_TRUE(waitUntil([&] { return finished; }));
  EXPECT_EQ(outcome, linked);
}

// The yaml file knows only "release", so the box holds the dash and that one entry. Confirming
// without touching the box must keep "alt": the dash shown here doesn't mean that the user removed
// the workflow.
TEST_F(LinkDialogLive, AWorkflowThatIsGoneShowsTheDashAndIsKept) {
  repos.write("work/codemagic.yaml", "workflows:\n  release:\n    scripts:\n      - echo hi\n");
  const CodemagicLink linked = linkOf("fit-1", "Kundenapp CI", std::nullopt, "alt");
  open(storeProject(linked));
  auto* workflow = child<QComboBox>(dialog, "linkWorkflow");
  ASSERT_TRUE(waitUntil([&] { return workflow->count() == 2; }));
  EXPECT_EQ(workflow->currentText(), QStringLiteral("–"));
  confirm()->click();
  ASSERT_TRUE(waitUntil([&] { return finished; }));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->defaultWorkflowId, "alt");
}

// Cancel runs the callback too, with no link, so finished is true and outcome is empty.
TEST_F(LinkDialogLive, AnEmptyAccountOffersNothingToPick) {
  open(storeProject());
  auto* none = child<QLabel>(dialog, "linkNoApps");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->text(), QStringLiteral("Das Konto hat noch keine Apps in Codemagic."));
  EXPECT_FALSE(confirm()->isEnabled());
  child<QPushButton>(dialog, "linkCancel")->click();
  ASSERT_TRUE(waitUntil([&] { return finished; }));
  EXPECT_FALSE(outcome);
}

class LinkDialogWithoutToken : public LinkDialogLive {
 protected:
  LinkDialogWithoutToken() : LinkDialogLive(false) {}
};

// Without a token the app list gives way to an error text and a field for the id. Blanks alone
// keep the confirm button disabled, " neu-42 " is trimmed, and the name stays since a typed id
// brings none.
TEST_F(LinkDialogWithoutToken, TakesTheAppIdByHandAndKeepsTheOldName) {
  const CodemagicLink linked = linkOf("alt-1", "Alte App");
  open(storeProject(linked));
  auto* error = child<QLabel>(dialog, "linkAppsError");
  ASSERT_NE(error, nullptr);
  EXPECT_FALSE(error->text().isEmpty());
  EXPECT_EQ(child<QLabel>(dialog, "linkHandHint")->text(),
            QStringLiteral("Steht in der URL: https://codemagic.io/app/<App-ID>/settings"));
  auto* hand = child<QLineEdit>(dialog, "linkHandField");
  hand->setText(QStringLiteral("   "));
  EXPECT_FALSE(confirm()->isEnabled());
  hand->setText(QStringLiteral(" neu-42 "));
  EXPECT_TRUE(confirm()->isEnabled());
  confirm()->click();
  ASSERT_TRUE(waitUntil([&] { return finished; }));
  EXPECT_EQ(outcome, linkOf("neu-42", "Alte App"));
}

// Pictures of the dialog in each scheme, each made in that scheme: the
// account's apps with the fitting ones first, and without a token.
TEST_F(LinkDialogLive, Snapshots) {
  loadFonts();
  codemagic.addApp(app("64f0c2a1b3e4d5f6a7b8c9d0", "Kunden-App (Beispiel GmbH)", kGithubRemote));
  codemagic.addApp(app("64f0c2a1b3e4d5f6a7b8c9d1", "Kunden-App Staging", kGithubRemote));
  codemagic.addApp(app("650aa1b2c3d4e5f6a7b8c9d2", "Stadtwerke Musterstadt – Service & Störungen",
                       "https://github.com/stadtwerke/service-app.git"));
  repos.write("work/codemagic.yaml",
              "workflows:\n  release:\n    name: Release Android und iOS\n    scripts:\n"
              "      - echo hi\n  debug:\n    scripts:\n      - echo hi\n");
  // Stored once outside the loop, as the dialog is opened anew on the same project for each
  // scheme.
  const Project project = storeProject();
  inEachScheme([&](const QString& suffix) {
    open(project);
    // An ASSERT inside the lambda leaves just the lambda, not the test, so a failure here skips
    // the picture of this scheme.
    ASSERT_TRUE(waitUntil([&] { return dialog->choice().suggestions.has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return shownApps().size() == 3; }));
    // The dash and two workflows. Without this wait the picture could show the box before it is
    // filled.
    ASSERT_TRUE(waitUntil([&] { return child<QComboBox>(dialog, "linkWorkflow")->count() == 3; }));
    spinFor(100);
    saveSnapshot(*dialog, QStringLiteral("codemagic_link_") + suffix);
    dialog->reject();
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    // Must be reset, or the wait in the next scheme would end at once on the old value, before
    // that dialog has closed.
    finished = false;
  });
}

TEST_F(LinkDialogWithoutToken, Snapshots) {
  loadFonts();
  const Project project = storeProject();
  inEachScheme([&](const QString& suffix) {
    open(project);
    // The hand field shows that this is the form without a token. There are no apps or suggestions
    // to wait for here.
    ASSERT_NE(child<QLineEdit>(dialog, "linkHandField"), nullptr);
    spinFor(100);
    saveSnapshot(*dialog, QStringLiteral("codemagic_link_ohne_token_") + suffix);
    dialog->reject();
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    finished = false;
  });
}

// The project editor links through the dialog as the window wires it, and
// the link is stored with "Speichern".
TEST_F(LinkDialogLive, TheProjectEditorLinksAnApp) {
  codemagic.addApp(app("fit-1", "Kundenapp CI", kGithubRemote));
  const Project project = storeProject();
  // The editor's callback writes to these two by reference. closed tells that it ran, since saved
  // also stays empty if the editor closes without a project.
  std::optional<Project> saved;
  bool closed = false;
  QPointer<ProjectEditorDialog> editor = showProjectEditor(
      &window, *state, project,
      [&](std::optional<Project> result) {
        closed = true;
        saved = std::move(result);
      },
      codemagicLinkOpener(*state));
  auto* link = child<QPushButton>(editor, "codemagicLink");
  EXPECT_EQ(link->text(), QStringLiteral("Verknüpfen …"));
  // click() does nothing on a disabled button, so without this check a failure would show up later
  // as a timeout.
  ASSERT_TRUE(link->isEnabled());
  link->click();
  ASSERT_TRUE(waitUntil([&] {
    // The editor opens the dialog here, not open(), so it is searched for in the window and put
    // into the fixture's pointer, which confirm() uses.
    for (auto* each : window.findChildren<CodemagicLinkDialog*>()) {
      if (each->isVisible()) dialog = each;
    }
    return dialog != nullptr;
  }));
  // The lone fitting app is picked by itself. Confirming earlier would meet a disabled button.
  ASSERT_TRUE(waitUntil([&] { return dialog->choice().appId == "fit-1"; }));
  confirm()->click();
  // The changed label shows that the link has reached the editor. It is still unsaved at this
  // point.
  ASSERT_TRUE(waitUntil([&] { return link->text() == QStringLiteral("Ändern …"); }));
  EXPECT_EQ(child<QLabel>(editor, "codemagicStatus")->text(),
            QStringLiteral("Kundenapp CI · fit-1"));
  child<QPushButton>(editor, "saveButton")->click();
  ASSERT_TRUE(waitUntil([&] { return closed; }));
  ASSERT_TRUE(saved);
  // The editor just hands the project back, so the test stores it itself and then reads it again
  // by its id to check the link.
  settledValue(state->config().upsertProject(*saved));
  EXPECT_EQ(storedProject("kundenapp")->codemagic, linkOf("fit-1", "Kundenapp CI"));
}

}  // namespace
}  // namespace anvilo::test
