// What the build tab sends and shows before a build: the check against an
// upload with the same build number (local or in the store), the clean
// build's pre-steps, a preset removed elsewhere, the per-run overrides, the
// backend's command preview, a preset renamed in the editor, and the build
// number suggestion refined by the store's answer.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "ui/build/build_form.h"
#include "ui/build/build_tab.h"
#include "ui/build/build_tab_live.h"
#include "ui/build/run_config_section.h"
#include "ui/build/version_conflict_dialog.h"
#include "ui/presets/preset_editor_dialog.h"

namespace anvilo::test {
namespace {

using namespace std::chrono_literals;

// Keeps the order of the presets, so comparing the result checks each preset's place as well as
// its id.
std::vector<std::string> presetIdsOf(const Json& project) {
  std::vector<std::string> ids;
  for (const Json& preset : jsonAt(project, "presets")) {
    ids.push_back(jsonStringOr(jsonAt(preset, "id"), ""));
  }
  return ids;
}

// Picks a preset card as the user does and waits until the tab prepared it.
bool pickPreset(BuildTab* tab, const std::string& id) {
  QWidget* card = tab->findChild<QWidget*>(QString::fromStdString("presetCard:" + id));
  // False instead of a click on a null card, so the caller's ASSERT_TRUE stops the test at the
  // missing preset.
  if (card == nullptr) return false;
  clickCenter(card);
  // Both halves are needed: right after the click the tab may not have begun preparing yet, and
  // the new id alone does not say that the form already holds that preset's values.
  return waitUntil(
      [&] { return !tab->preparing() && tab->currentPreset() && tab->currentPreset()->id == id; },
      10000);
}

// What the backend answers for a store lookup whose Google Play build is `build`.
Json storeAnswerWithBuild(int64_t build) {
  // Only the Google Play side is filled, with a null error so that it counts as an answer and not
  // as a failed lookup. The version name is the fixture's 1.4.9, so just the build number differs
  // from the local upload.
  return Json{{"googlePlay", Json{{"info", Json{{"buildNumber", build},
                                                {"versionName", "1.4.9"},
                                                {"uploadedAt", nullptr}}},
                                  {"error", nullptr}}}};
}

// ---- version conflict --------------------------------------------------------------

// The backend's upload history holds a Google Play upload of 1.4.9+15 of the
// project "kunde", whose pubspec says the same.
class BuildTabConflict : public BuildTabLive {
 protected:
  void SetUp() override {
    seedPlayUpload(live, "kunde", "1.4.9", 15);
    // Waited for before anything is loaded; the upload seeded above has to be in the history by
    // the time the state is read, which the size check below confirms.
    ASSERT_TRUE(QCoro::waitFor(live.transport().waitForEvents(10s)));
    prepareBackend();
    addProject("kunde", "Kunde", "1.4.9+15",
               Json::array({presetJson("apk", "Android APK"), presetJson("web", "Web", "web")}));
    loadState();
    // Guards the premise of the tests: without this entry a missing dialog would say nothing about
    // the conflict check.
    ASSERT_EQ(state->uploadHistory().state().size(), 1u);
    showTab();
    ASSERT_TRUE(select("kunde"));
    // The untouched form already matches the seeded upload, 1.4.9 with 15, so a start from here
    // would conflict without any typing.
    ASSERT_EQ(tab->form().versionText, "1.4.9");
    ASSERT_EQ(tab->form().buildNumberText, "15");
  }

  void fill(const QString& version, const QString& number) {
    type(find<QLineEdit>("buildVersion"), version);
    type(find<QLineEdit>("buildNumber"), number);
  }

  // Presses the start and waits for the dialog.
  VersionConflictDialog* startIntoDialog() {
    find<QPushButton>("buildStart")->click();
    VersionConflictDialog* shown = nullptr;
    // The outcome of the wait is dropped and the pointer from its last check is returned. It is
    // null when no dialog was found in ten seconds, so callers assert it before using it.
    waitUntil(
        [&] {
          shown = dialog<VersionConflictDialog>();
          return shown != nullptr && shown->isVisible();
        },
        10000);
    return shown;
  }

  bool dialogGone() {
    // Has to succeed before the next start is pressed, or startIntoDialog() could pick up the
    // dialog that is just closing.
    return waitUntil([&] { return dialog<VersionConflictDialog>() == nullptr; });
  }
};

TEST_F(BuildTabConflict, EachWayOutOfTheDialogLeadsToItsRequest) {
  struct Case {
    const char* button;
    bool tickWriteBack;
    std::optional<std::string> buildName;  // none: nothing is sent
    int64_t buildNumber;
  };
  // Starting from 1.4.9+15, raising the build number gives 1.4.9+16. Raising the version gives
  // 1.4.10+16: the last part counts up as a number, from 9 to 10, and the build number rises along
  // with it. Building anyway keeps 15.
  const std::vector<Case> cases{
      {"versionConflictBumpBuildNumber", false, "1.4.9", 16},
      {"versionConflictBumpVersion", false, "1.4.10", 16},
      {"versionConflictBuildAnyway", false, "1.4.9", 15},
      {"versionConflictCancel", false, std::nullopt, 0},
      // Last: the backend writes the version into pubspec.yaml.
      {"versionConflictBumpBuildNumber", true, "1.4.9", 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.button) + (c.tickWriteBack ? " +pubspec" : ""));
    // Each case leaves its own result in the fields, for example 1.4.10 and 16, so the conflict
    // has to be typed in again for the next one.
    fill(QStringLiteral("1.4.9"), QStringLiteral("15"));
    // Taken before the click, as the recorded starts add up over the cases. nextStart() needs this
    // count to tell the new request from the earlier ones.
    const size_t before = transport->starts().size();
    VersionConflictDialog* shown = startIntoDialog();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->findChild<QLabel*>(QStringLiteral("versionConflictTitle"))->text(),
              "1.4.9+15 ist schon hochgeladen");
    auto* writeBack = shown->findChild<QCheckBox*>(QStringLiteral("versionConflictWriteBack"));
    // Checked before the tick, because the click below toggles the box: from a ticked state it
    // would switch the write-back off.
    EXPECT_FALSE(writeBack->isChecked());
    if (c.tickWriteBack) writeBack->click();
    shown->findChild<QPushButton*>(QString::fromLatin1(c.button))->click();
    ASSERT_TRUE(dialogGone());
    if (!c.buildName) {
      // Nothing signals that a request was not sent, so the test gives one half a second to turn
      // up before it compares the count.
      spinFor(500);
      EXPECT_EQ(transport->starts().size(), before) << "a cancelled start sends nothing";
      EXPECT_EQ(tab->form().buildNumberText, "15");
      continue;
    }
    const std::optional<Json> sent = nextStart(before);
    ASSERT_TRUE(sent);
    EXPECT_EQ(jsonAt(*sent, "buildName"), *c.buildName);
    EXPECT_EQ(jsonAt(*sent, "buildNumber"), c.buildNumber);
    EXPECT_EQ(jsonAt(*sent, "writeBackToPubspec"), c.tickWriteBack);
    // The form shows what was sent.
    EXPECT_EQ(find<QLineEdit>("buildVersion")->text().toStdString(), *c.buildName);
    EXPECT_EQ(find<QLineEdit>("buildNumber")->text(), QString::number(c.buildNumber));
    // The tick made in the dialog carries over to the tab's own checkbox; the form would otherwise
    // disagree with the request that went out.
    EXPECT_EQ(find<QCheckBox>("buildWriteBack")->isChecked(), c.tickWriteBack);
  }
}

TEST_F(BuildTabConflict, AHigherNumberAnEmptyFieldAndAWebPreset) {
  // Above the upload: no question.
  fill(QStringLiteral("1.4.9"), QStringLiteral("17"));
  // 17 lies above the uploaded 15, so the request goes out directly. The dialog is looked for only
  // after the start has arrived, when a question would already have been asked.
  find<QPushButton>("buildStart")->click();
  std::optional<Json> sent = nextStart(0);
  ASSERT_TRUE(sent);
  EXPECT_EQ(jsonAt(*sent, "buildNumber"), 17);
  EXPECT_EQ(dialog<VersionConflictDialog>(), nullptr);

  // An empty field is checked with pubspec's number, and sent empty.
  fill(QStringLiteral("1.4.9"), QString());
  VersionConflictDialog* shown = startIntoDialog();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->findChild<QLabel*>(QStringLiteral("versionConflictTitle"))->text(),
            "1.4.9+15 ist schon hochgeladen");
  shown->findChild<QPushButton*>(QStringLiteral("versionConflictBuildAnyway"))->click();
  ASSERT_TRUE(dialogGone());
  sent = nextStart(1);
  ASSERT_TRUE(sent);
  EXPECT_EQ(jsonAt(*sent, "buildName"), "1.4.9");
  // Null and not 15: the number borrowed from pubspec serves the comparison only and does not slip
  // into the request.
  EXPECT_TRUE(jsonAt(*sent, "buildNumber").is_null()) << sent->dump();

  // A web build uploads to no store.
  ASSERT_TRUE(pickPreset(tab, "web"));
  // Picking the preset has refilled the emptied field from pubspec. The form is back at 1.4.9+15,
  // which did open the dialog for the Android preset, so only the platform can explain that none
  // appears now.
  EXPECT_EQ(tab->form().buildNumberText, "15");
  find<QPushButton>("buildStart")->click();
  sent = nextStart(2);
  ASSERT_TRUE(sent);
  EXPECT_EQ(jsonAt(jsonAt(*sent, "preset"), "id"), "web");
  EXPECT_EQ(jsonAt(*sent, "buildNumber"), 15);
  EXPECT_EQ(dialog<VersionConflictDialog>(), nullptr);
}

// The store's newer build, asked for from the last upload line, counts at
// the start as well: a number above the local upload but not above the
// store's opens the dialog, and raising it goes above the store's.
TEST_F(BuildTabConflict, TheStoresNewerBuildCountsAtTheStart) {
  // The lambda ignores the backend's real answer and puts build 40 in its place, so the result
  // does not depend on a store being reachable.
  transport->rewrite("GET", "/projects/kunde/store-lookup",
                     [](const Json&) { return storeAnswerWithBuild(40); });
  find<QToolButton>("lastUploadAskStore")->click();
  client::AsyncEntry<client::StoreLookups>& lookup = state->storeLookups().of("kunde");
  // The start compares with what the lookup has stored, so it must have finished, and without an
  // error, before the number is tried.
  ASSERT_TRUE(waitUntil([&] { return !lookup.loading(); }, 10000));
  ASSERT_FALSE(lookup.error());

  // 20 is chosen to lie between the two known builds: above the local 15, which alone would let it
  // pass, and below the store's 40.
  fill(QStringLiteral("1.4.9"), QStringLiteral("20"));
  VersionConflictDialog* shown = startIntoDialog();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->findChild<QLabel*>(QStringLiteral("versionConflictTitle"))->text(),
            "1.4.9+20 ist schon hochgeladen");
  shown->findChild<QPushButton*>(QStringLiteral("versionConflictBumpBuildNumber"))->click();
  ASSERT_TRUE(dialogGone());
  const std::optional<Json> sent = nextStart(0);
  ASSERT_TRUE(sent);
  // One above the highest known build: 40 + 1 = 41. Counting from the local upload would give 16,
  // and from the typed number 21.
  EXPECT_EQ(jsonAt(*sent, "buildNumber"), 41);
  EXPECT_EQ(jsonAt(*sent, "buildName"), "1.4.9");
}

// ---- clean build -------------------------------------------------------------------

TEST_F(BuildTabLive, ACleanBuildPutsCleanFirstOnce) {
  // Both are web presets, so no version question can come between the click and the request.
  addProject("kunde", "Kunde", "1.2.3+4",
             Json::array({presetJson("pub", "Mit pub get", "web",
                                     Json{{"preSteps", Json::array({"pubGet"})}}),
                          presetJson("sauber", "Schon sauber", "web",
                                     Json{{"preSteps", Json::array({"clean", "pubGet"})}})}));
  loadState();
  showTab();
  ASSERT_TRUE(select("kunde"));
  struct Case {
    const char* preset;
    const char* button;
    Json preSteps;
  };
  // The first case is the plain start for comparison. The second shows clean being put in front of
  // pubGet, the third that a preset which already has clean does not get it twice.
  const std::vector<Case> cases{
      {"pub", "buildStart", Json::array({"pubGet"})},
      {"pub", "buildClean", Json::array({"clean", "pubGet"})},
      {"sauber", "buildClean", Json::array({"clean", "pubGet"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.preset) + " " + c.button);
    ASSERT_TRUE(pickPreset(tab, c.preset));
    const size_t before = transport->starts().size();
    find<QPushButton>(c.button)->click();
    const std::optional<Json> sent = nextStart(before);
    ASSERT_TRUE(sent);
    EXPECT_EQ(jsonAt(*sent, "preSteps"), c.preSteps);
    // The request carries the stored preset beside the steps to run. For "pub" with a clean build
    // two steps are sent while preset and form both stay at one, so the added clean does not stick
    // for the next plain start.
    EXPECT_EQ(tab->form().preSteps.size(), jsonAt(jsonAt(*sent, "preset"), "preSteps").size())
        << "the form keeps the preset's pre-steps";
  }
}

// ---- a preset removed elsewhere ------------------------------------------------------

// Another client removes the picked preset: the first one takes its place,
// and the next start carries that preset's overrides, not the removed one's.
TEST_F(BuildTabLive, APresetRemovedElsewhereGivesWayToTheFirstWithItsOwnForm) {
  const Json apk = presetJson("apk", "Android APK", "web");
  // Has pre-steps and a define that "apk" lacks, so anything left over in the form after the
  // switch can be told apart.
  const Json web = presetJson(
      "web", "Web", "web",
      Json{{"preSteps", Json::array({"pubGet"})}, {"dartDefines", Json{{"FARBE", "rot"}}}});
  addProject("kunde", "Kunde", "1.2.3+4", Json::array({apk, web}));
  loadState();
  showTab();
  ASSERT_TRUE(select("kunde"));
  ASSERT_TRUE(pickPreset(tab, "web"));
  EXPECT_EQ(tab->form().preSteps, std::vector<PreStep>{PreStep::pubGet});
  // A typed value that matches neither preset nor pubspec; it has to go together with the removed
  // preset.
  type(find<QLineEdit>("buildVersion"), QStringLiteral("9.9.9"));

  // Storing the project again under the same id, now with a shorter preset list, plays the part of
  // the other client.
  addProject("kunde", "Kunde", "1.2.3+4", Json::array({apk}));
  ASSERT_TRUE(waitUntil(
      [&] {
        // The card can vanish before the form has been prepared anew, and preparing() may still be
        // false at that moment. The empty pre-steps are what shows that the form has really
        // changed over.
        return find("presetCard:web") == nullptr && !tab->preparing() &&
               tab->form().preSteps.empty();
      },
      10000))
      << "the form still holds the removed preset's pre-steps";
  EXPECT_EQ(tab->currentPreset()->id, "apk");
  EXPECT_TRUE(tab->form().dartDefines.empty());
  // Read from pubspec again, in place of the 9.9.9 typed for the removed preset.
  EXPECT_EQ(tab->form().versionText, "1.2.3");

  find<QPushButton>("buildStart")->click();
  const std::optional<Json> sent = nextStart(0);
  ASSERT_TRUE(sent);
  EXPECT_EQ(jsonAt(jsonAt(*sent, "preset"), "id"), "apk");
  // The lists are sent empty, not left out, so the request states outright that nothing of the
  // removed preset applies.
  EXPECT_EQ(jsonAt(*sent, "preSteps"), Json::array());
  EXPECT_EQ(jsonAt(*sent, "dartDefines"), Json::object());
}

// ---- per-run overrides ----------------------------------------------------------------

// What the per-run section reports goes into the next request beside the
// preset as stored, shows in the preview with secrets masked, and gives way
// to the preset's own values once another preset is picked.
TEST_F(BuildTabLive, PerRunOverridesTravelBesideTheStoredPreset) {
  // The preset's own FARBE gives the override below something to replace; "web" is there only to
  // switch away to and back.
  addProject("kunde", "Kunde", "1.2.3+4",
             Json::array({presetJson("apk", "Android APK", "android",
                                     Json{{"dartDefines", Json{{"FARBE", "rot"}}}}),
                          presetJson("web", "Web", "web")}));
  loadState();
  showTab();
  ASSERT_TRUE(select("kunde"));
  auto* section = find<RunConfigSection>("runConfigSection");
  ASSERT_NE(section, nullptr);

  RunOverrides overrides;
  overrides.dartDefines.set("FARBE", "blau");
  overrides.dartDefines.set("API_KEY", "k-5678-geheim");
  overrides.env.set("STUFE", "test");
  overrides.preSteps = {PreStep::clean, PreStep::pubGet};
  overrides.extraArgs = {"--split-debug-info=out"};
  // Emits the section's signal directly instead of working its fields, so the test covers what the
  // tab does with the overrides and not how they are typed.
  emit section->edited(overrides);
  EXPECT_EQ(tab->form().preSteps, sortedPreSteps({PreStep::clean, PreStep::pubGet}));
  ASSERT_TRUE(waitUntil([&] {
    return tab->lastPreview().contains("FARBE=blau") && tab->lastPreview().contains("API_KEY");
  })) << tab->lastPreview().toStdString();
  // The wait above has already seen the name API_KEY, so this cannot pass merely because the
  // preview is still empty or old.
  EXPECT_FALSE(tab->lastPreview().contains("k-5678-geheim")) << tab->lastPreview().toStdString();
  EXPECT_TRUE(tab->lastPreview().contains("--split-debug-info=out"));

  find<QPushButton>("buildStart")->click();
  const std::optional<Json> sent = nextStart(0);
  ASSERT_TRUE(sent);
  const Json& defines = jsonAt(*sent, "dartDefines");
  // Exactly two: the override replaces the preset's FARBE instead of adding a second entry, and
  // API_KEY joins it.
  EXPECT_EQ(defines.size(), 2u) << defines.dump();
  EXPECT_EQ(jsonAt(defines, "FARBE"), "blau");
  // Masking is for display only. The build needs the real value, so the request carries it in
  // full.
  EXPECT_EQ(jsonAt(defines, "API_KEY"), "k-5678-geheim");
  EXPECT_EQ(jsonAt(jsonAt(*sent, "env"), "STUFE"), "test");
  EXPECT_EQ(jsonAt(*sent, "preSteps"), preStepsToJson(tab->form().preSteps));
  EXPECT_EQ(jsonAt(*sent, "extraArgs"), Json::array({"--split-debug-info=out"}));
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(jsonAt(jsonAt(*sent, "preset"), "dartDefines"), (Json{{"FARBE", "rot"}}))
      << "the preset stays as stored";

  // The detour over "web" matters: "apk" is already current, so pickPreset("apk") alone could
  // return at once without the form being prepared again.
  ASSERT_TRUE(pickPreset(tab, "web"));
  ASSERT_TRUE(pickPreset(tab, "apk"));
  EXPECT_TRUE(tab->form().preSteps.empty());
  EXPECT_TRUE(tab->form().extraArgs.empty());
  EXPECT_EQ(tab->form().dartDefines.valueOr("FARBE", ""), "rot");
  EXPECT_FALSE(tab->form().dartDefines.contains("API_KEY"));
}

// ---- command preview ---------------------------------------------------------------

// The backend's preview of the tab's form, asked as another client.
std::string backendPreview(LiveBackend& live, BuildTab& tab, client::ClientState& state) {
  // Built from the tab's own form and git context, so both previews rest on the same input and can
  // be compared as whole texts. A project and a preset must be selected, as both are dereferenced
  // unchecked.
  const BuildRequest request = buildRequestOf(
      tab.form(), *state.selection().selectedProject(), *tab.currentPreset(),
      state.settings().state(), state.config().state().config.artifactRoot, "vorschau");
  ClientResponse answer =
      live.request("POST", "/builds/preview", previewKeyOf(request, tab.gitContext()));
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not compile
  // in a function that returns a string.
  EXPECT_EQ(answer.status, 200) << answer.text();
  return jsonStringOr(jsonAt(answer.json(), "text"), "");
}

TEST_F(BuildTabLive, ThePreviewIsTheBackendsWithSecretsMasked) {
  addProject("kunde", "Kunde", "1.2.3+4",
             Json::array({presetJson("apk", "Android APK", "android",
                                     Json{{"dartDefines", Json{{"FLAVOR_NAME", "blau"}}}})}));
  addProject("geheim", "Geheim", "1.0.0+1",
             Json::array({presetJson("apk", "Android APK", "android",
                                     Json{{"dartDefines", Json{{"API_TOKEN", "geheim-1234"}}}})}));
  loadState();
  showTab();
  ASSERT_TRUE(select("kunde"));
  // The git context is part of what backendPreview() sends. Comparing before the tab has it could
  // set two previews of different input against each other.
  ASSERT_TRUE(waitUntil(
      [&] { return tab->gitContext() && tab->lastPreview().contains("--build-name=1.2.3"); },
      10000))
      << tab->lastPreview().toStdString();
  EXPECT_EQ(tab->lastPreview().toStdString(), backendPreview(live, *tab, *state));
  EXPECT_TRUE(tab->lastPreview().contains("flutter build apk"));
  EXPECT_TRUE(tab->lastPreview().contains("FLAVOR_NAME=blau"));

  type(find<QLineEdit>("buildVersion"), QStringLiteral("2.0.0"));
  // The old preview stays readable until the new one arrives, so the wait is for the new version
  // in the text, not just for some text.
  ASSERT_TRUE(waitUntil([&] { return tab->lastPreview().contains("--build-name=2.0.0"); }))
      << tab->lastPreview().toStdString();
  EXPECT_EQ(tab->lastPreview().toStdString(), backendPreview(live, *tab, *state));

  ASSERT_TRUE(select("geheim"));
  // Only this project defines API_TOKEN, so the preview left from "kunde" cannot end the wait
  // early.
  ASSERT_TRUE(waitUntil(
      [&] { return tab->gitContext() && tab->lastPreview().contains("API_TOKEN"); }, 10000))
      << tab->lastPreview().toStdString();
  EXPECT_FALSE(tab->lastPreview().contains("geheim-1234")) << tab->lastPreview().toStdString();
}

// ---- renaming a preset from the preview ----------------------------------------------

TEST_F(BuildTabLive, APresetRenamedInTheEditorKeepsItsPlaceAndStaysSelected) {
  // The middle one of three is renamed: a rename done as remove and append would give a, c, b-neu
  // and be caught by the order.
  addProject("kunde", "Kunde", "1.2.3+4",
             Json::array({presetJson("a", "Erstes"), presetJson("b", "Zweites"),
                          presetJson("c", "Drittes")}));
  loadState();
  showTab();
  ASSERT_TRUE(select("kunde"));
  ASSERT_TRUE(pickPreset(tab, "b"));
  ASSERT_TRUE(waitUntil([&] { return find<QToolButton>("codeEdit") != nullptr; }));

  find<QToolButton>("codeEdit")->click();
  PresetEditorDialog* editor = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    editor = dialog<PresetEditorDialog>();
    return editor != nullptr && editor->isVisible();
  }));
  auto* id = editor->findChild<QLineEdit*>(QStringLiteral("presetId"));
  EXPECT_EQ(id->text(), "b");
  id->setText(QStringLiteral("b-neu"));
  editor->findChild<QPushButton*>(QStringLiteral("saveButton"))->click();

  // The backend's copy has the new id in the old place, the old id no more.
  auto storedIds = [&] {
    // Asked afresh on each poll and straight from the backend, so a change that reached only the
    // client's state would not pass.
    const Json config = live.request("GET", "/config").json();
    for (const Json& candidate : jsonAt(jsonAt(config, "config"), "projects")) {
      if (jsonStringOr(jsonAt(candidate, "id"), "") == "kunde") return presetIdsOf(candidate);
    }
    // An empty list never equals the expected ids, so a project that is not found just keeps the
    // wait going until it times out.
    return std::vector<std::string>();
  };
  const std::vector<std::string> renamed{"a", "b-neu", "c"};
  ASSERT_TRUE(waitUntil([&] { return storedIds() == renamed; }, 10000));
  ASSERT_TRUE(waitUntil([&] {
    return !tab->preparing() && tab->currentPreset() && tab->currentPreset()->id == "b-neu" &&
           find("presetCard:b") == nullptr;
  }));
  // Leaves time for late configuration updates; one of them could still move the selection off the
  // renamed preset, for example back to the first.
  spinFor(300);
  EXPECT_EQ(tab->currentPreset()->id, "b-neu");
  const Project* mirrored = state->config().state().config.projectById("kunde");
  ASSERT_NE(mirrored, nullptr);
  std::vector<std::string> mirroredIds;
  for (const BuildPreset& preset : mirrored->presets) mirroredIds.push_back(preset.id);
  // The client's own copy has to end up with the same ids in the same order as the backend's.
  EXPECT_EQ(mirroredIds, renamed);
  EXPECT_NE(find("presetCard:b-neu"), nullptr);
}

// ---- build number suggestion --------------------------------------------------------

TEST_F(BuildTabLive, TheStoresLatestBuildRaisesTheSuggestionUnlessTheUserTyped) {
  struct Case {
    const char* project;
    std::optional<QString> typed;
    QString shown;
  };
  // With pubspec at 15 the first suggestion is 16. The store's 40 raises it to 41 in "eins"; in
  // "zwei" the typed 20 stays, although it is below the store's build.
  const std::vector<Case> cases{
      {"eins", std::nullopt, QStringLiteral("41")},
      {"zwei", QStringLiteral("20"), QStringLiteral("20")},
  };
  for (const Case& c : cases) {
    addProject(c.project, c.project, "1.4.9+15",
               Json::array({presetJson("apk", "Android APK", "android",
                                       Json{{"autoIncrementBuildNumber", true}})}));
  }
  loadState();
  // Held back before the tab is shown, so that no lookup can be answered before the test has seen
  // the first suggestion and typed its number.
  for (const Case& c : cases) {
    const std::string path = std::string("/projects/") + c.project + "/store-lookup";
    transport->hold(path);
    transport->rewrite("GET", path, [](const Json&) { return storeAnswerWithBuild(40); });
  }
  showTab();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.project);
    const std::string path = std::string("/projects/") + c.project + "/store-lookup";
    ASSERT_TRUE(select(c.project));
    auto* number = find<QLineEdit>("buildNumber");
    EXPECT_EQ(number->text(), "16") << "one above pubspec while the store has not answered";
    if (c.typed) type(number, *c.typed);
    transport->open(path);
    client::AsyncEntry<client::StoreLookups>& lookup = state->storeLookups().of(c.project);
    ASSERT_TRUE(waitUntil([&] { return !lookup.loading(); }, 10000));
    EXPECT_FALSE(lookup.error());
    EXPECT_TRUE(waitUntil([&] { return number->text() == c.shown; }, 10000))
        << number->text().toStdString();
    // For "zwei" the field shows 20 from the start, so the wait above ends at once. Only this
    // pause gives a late suggestion the chance to overwrite the typed number.
    spinFor(200);
    EXPECT_EQ(number->text(), c.shown);
    // The form is checked beside the field, as requests are built from the form and the two must
    // not drift apart.
    EXPECT_EQ(tab->form().buildNumberText, c.shown);
  }
}

}  // namespace
}  // namespace anvilo::test
