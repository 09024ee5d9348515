/*
 * Checks how build checklists are created and ticked. Labels come from a project's own template or
 * from the built-in list of the platform; instantiate turns them into items with unique keys, and
 * the two mark functions return a ticked copy rather than changing their input. The tests feed one
 * step's result into the next and compare keys, tick flags and tick times. Two parameterised
 * suites cover the built-in lists per platform and the rules that recognise version-check and
 * upload items.
 */
#include "services/checklist_templates.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/environment.h"

namespace anvilo {
namespace {

using Checklist = std::vector<ChecklistItem>;

// The two times must differ: tests tick with one and mark with the other, so a kept doneAt can be
// told from one that was overwritten.
const TimePoint kEarlier = test::utcTime(2024, 5, 1, 9, 0);
const TimePoint kNow = test::utcTime(2024, 5, 2, 14, 30, 0, 250);

BuildPreset presetFor(BuildPlatform platform) {
  BuildPreset preset;
  preset.platform = platform;
  return preset;
}

// nullopt stands for a project without a template, while an empty vector is a template without
// labels. Both forms are passed in below because they reach the fallback from different inputs.
Project projectWith(std::optional<std::vector<std::string>> checklistTemplate) {
  Project project;
  project.checklistTemplate = std::move(checklistTemplate);
  return project;
}

// Without a project template the built-in list of the platform is used, so item positions in the
// result follow the order of that list.
Checklist instantiate(BuildPlatform platform) {
  return ChecklistTemplates::instantiate(presetFor(platform), projectWith(std::nullopt));
}

// Keeps list order, so comparing the result checks the order of the items as well as their keys.
std::vector<std::string> keysOf(const Checklist& checklist) {
  std::vector<std::string> keys;
  for (const ChecklistItem& item : checklist) keys.push_back(item.key);
  return keys;
}

// The keys of the ticked items.
std::vector<std::string> doneKeys(const Checklist& checklist) {
  std::vector<std::string> keys;
  for (const ChecklistItem& item : checklist) {
    if (item.done) keys.push_back(item.key);
  }
  return keys;
}

// labels and keys are parallel: entry i of both describes item i. uploadedKeys has to follow
// checklist order too, since doneKeys collects ticked items from front to back.
struct PlatformCase {
  BuildPlatform platform;
  std::vector<std::string> labels;
  std::vector<std::string> keys;
  std::vector<std::string> uploadedKeys;  // ticked by markUploaded
};

class ChecklistPlatform : public testing::TestWithParam<PlatformCase> {};

TEST_P(ChecklistPlatform, BuiltInTemplate) {
  const PlatformCase& c = GetParam();
  EXPECT_EQ(ChecklistTemplates::forPlatform(c.platform), c.labels);

  const Checklist checklist = instantiate(c.platform);
  EXPECT_EQ(keysOf(checklist), c.keys);
  // Fresh items start unticked and without a time; the ticks expected further down can therefore
  // come only from the mark calls.
  for (size_t i = 0; i < checklist.size(); ++i) {
    EXPECT_EQ(checklist[i].label, c.labels[i]);
    EXPECT_FALSE(checklist[i].done);
    EXPECT_EQ(checklist[i].doneAt, std::nullopt);
  }

  // Both mark calls start from the same unticked checklist. The build key is thus missing from
  // uploadedKeys, which shows that marking an upload does not tick the build item as well.
  EXPECT_EQ(doneKeys(ChecklistTemplates::markBuildSuccessful(checklist, kNow)),
            std::vector<std::string>{"build-erfolgreich"});
  EXPECT_EQ(doneKeys(ChecklistTemplates::markUploaded(checklist, kNow)), c.uploadedKeys);
}

// The keys show how a label is turned into a slug: "Version/Build-Nummer geprüft" is lowercased,
// the slash becomes a hyphen and ü becomes ue, giving "version-build-nummer-geprueft". For web the
// deploy item is absent from the last list, because "deployed" does not count as an upload; macos
// and other share one list.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChecklistPlatform,
    testing::Values(
        PlatformCase{
            BuildPlatform::android,
            {"Build erfolgreich", "Version/Build-Nummer geprüft", "AAB in Play Console hochgeladen",
             "Release Notes eingetragen", "Internal-Testing-Track freigegeben", "Kunde informiert"},
            {"build-erfolgreich", "version-build-nummer-geprueft",
             "aab-in-play-console-hochgeladen", "release-notes-eingetragen",
             "internal-testing-track-freigegeben", "kunde-informiert"},
            {"version-build-nummer-geprueft", "aab-in-play-console-hochgeladen"}},
        PlatformCase{
            BuildPlatform::ios,
            {"Build erfolgreich", "Version/Build-Nummer geprüft", "IPA via Transporter hochgeladen",
             "Processing in App Store Connect abgeschlossen", "TestFlight-Gruppe freigegeben",
             "Kunde informiert"},
            {"build-erfolgreich", "version-build-nummer-geprueft",
             "ipa-via-transporter-hochgeladen", "processing-in-app-store-connect-abgeschlossen",
             "testflight-gruppe-freigegeben", "kunde-informiert"},
            {"version-build-nummer-geprueft", "ipa-via-transporter-hochgeladen"}},
        PlatformCase{BuildPlatform::web,
                     {"Build erfolgreich", "Version/Build-Nummer geprüft", "Web-Artefakt deployed",
                      "Smoke-Test auf der Zielumgebung", "Kunde informiert"},
                     {"build-erfolgreich", "version-build-nummer-geprueft", "web-artefakt-deployed",
                      "smoke-test-auf-der-zielumgebung", "kunde-informiert"},
                     {"version-build-nummer-geprueft"}},
        PlatformCase{BuildPlatform::macos,
                     {"Build erfolgreich", "Version/Build-Nummer geprüft", "Artefakt verteilt",
                      "Kunde informiert"},
                     {"build-erfolgreich", "version-build-nummer-geprueft", "artefakt-verteilt",
                      "kunde-informiert"},
                     {"version-build-nummer-geprueft", "artefakt-verteilt"}},
        PlatformCase{BuildPlatform::other,
                     {"Build erfolgreich", "Version/Build-Nummer geprüft", "Artefakt verteilt",
                      "Kunde informiert"},
                     {"build-erfolgreich", "version-build-nummer-geprueft", "artefakt-verteilt",
                      "kunde-informiert"},
                     {"version-build-nummer-geprueft", "artefakt-verteilt"}}),
    [](const testing::TestParamInfo<PlatformCase>& info) {
      // The wire name becomes the suffix of the test name, so GoogleTest needs it to be unique per
      // case and free of characters such as hyphens.
      return std::string(wire(info.param.platform));
    });

TEST(ChecklistTemplates, ProjectTemplateWinsWhenItHasLabels) {
  const std::vector<std::string> own{"Build erfolgreich", "Screenshots aktualisiert"};
  EXPECT_EQ(ChecklistTemplates::resolveTemplate(presetFor(BuildPlatform::ios), projectWith(own)),
            own);
  // An empty list does not yield an empty checklist; it falls back to the platform's labels just
  // as a missing template does.
  EXPECT_EQ(ChecklistTemplates::resolveTemplate(presetFor(BuildPlatform::ios),
                                                projectWith(std::vector<std::string>{})),
            ChecklistTemplates::forPlatform(BuildPlatform::ios));
  EXPECT_EQ(
      ChecklistTemplates::resolveTemplate(presetFor(BuildPlatform::web), projectWith(std::nullopt)),
      ChecklistTemplates::forPlatform(BuildPlatform::web));
}

// Traces the numbering of clashing slugs. The first three labels all reduce to "build-erfolgreich"
// and get no suffix, -2 and -3. "build erfolgreich 2" reduces to "build-erfolgreich-2", which is
// already taken, so it gets a further -2. "!!!" and "..." leave nothing to build a slug from and
// share the fallback "unbenannt", numbered in the same way.
TEST(ChecklistTemplates, RepeatedLabelsGetNumberedKeys) {
  const Checklist checklist = ChecklistTemplates::instantiate(
      presetFor(BuildPlatform::android),
      projectWith(std::vector<std::string>{"Build erfolgreich", "Build erfolgreich",
                                           "Build-Erfolgreich!", "build erfolgreich 2",
                                           "Äpfel & Öl", "!!!", "..."}));
  EXPECT_EQ(keysOf(checklist),
            (std::vector<std::string>{"build-erfolgreich", "build-erfolgreich-2",
                                      "build-erfolgreich-3", "build-erfolgreich-2-2", "aepfel-oel",
                                      "unbenannt", "unbenannt-2"}));
  // Numbering touches the key alone; the label the user typed stays as it was.
  EXPECT_EQ(checklist[1].label, "Build erfolgreich");

  // The build item is found by its exact key, so the twins with suffixes stay open. The repeated
  // call passes kEarlier: had it stamped the item again, doneAt would differ and the comparison of
  // whole lists would fail.
  const Checklist built = ChecklistTemplates::markBuildSuccessful(checklist, kNow);
  EXPECT_EQ(doneKeys(built), std::vector<std::string>{"build-erfolgreich"});
  EXPECT_EQ(built[0].doneAt, kNow);
  // The numbered twin has a key of its own: a second success ticks nothing more.
  EXPECT_EQ(ChecklistTemplates::markBuildSuccessful(built, kEarlier), built);
}

// A template may lack the build item, and a list may be empty. Neither is an error: the input
// comes back unchanged and no item is added.
TEST(ChecklistTemplates, MarkBuildSuccessfulWithoutBuildItemChangesNothing) {
  const Checklist checklist = ChecklistTemplates::instantiate(
      presetFor(BuildPlatform::web), projectWith(std::vector<std::string>{"Kunde informiert"}));
  EXPECT_EQ(ChecklistTemplates::markBuildSuccessful(checklist, kNow), checklist);
  EXPECT_EQ(ChecklistTemplates::markBuildSuccessful({}, kNow), Checklist{});
}

// Positions refer to the built-in android list: 0 is the build item, 1 the version check, 2 the
// AAB upload and 5 the customer notice. Of the two items an upload ticks, 1 is already done and
// keeps kEarlier, while 2 is newly stamped with kNow.
TEST(ChecklistTemplates, MarkUploadedKeepsEarlierTicksAndTheirTimes) {
  Checklist checklist = instantiate(BuildPlatform::android);
  checklist[1].done = true;  // version checked by hand before
  checklist[1].doneAt = kEarlier;
  checklist[5].done = true;  // "Kunde informiert", ticked by the user
  checklist[5].doneAt = kEarlier;

  const Checklist uploaded = ChecklistTemplates::markUploaded(checklist, kNow);
  EXPECT_EQ(uploaded[1].doneAt, kEarlier);
  EXPECT_TRUE(uploaded[2].done);
  EXPECT_EQ(uploaded[2].doneAt, kNow);
  EXPECT_EQ(uploaded[5].doneAt, kEarlier);
  EXPECT_FALSE(uploaded[0].done);  // the build item is the executor's
  EXPECT_FALSE(uploaded[3].done);
  EXPECT_FALSE(uploaded[4].done);
}

// Key and label are set independently so that each recognition path can be tested alone; the two
// flags are separate because one item can be both kinds.
struct KindCase {
  const char* key;
  const char* label;
  bool versionCheck;
  bool upload;
};

class ChecklistItemKind : public testing::TestWithParam<KindCase> {};

TEST_P(ChecklistItemKind, RecognisesAutomaticItems) {
  const KindCase& c = GetParam();
  const ChecklistItem item{.key = c.key, .label = c.label};
  EXPECT_EQ(ChecklistTemplates::isVersionCheckItem(item), c.versionCheck) << c.label;
  EXPECT_EQ(ChecklistTemplates::isUploadItem(item), c.upload) << c.label;
}

// Key "x" matches nothing and forces a decision by label, while an empty label forces one by key.
// A label is a version check when it contains both "nummer" and "geprüft", in either order and
// regardless of case, Ü included; "hochgeladen" makes it an upload. "Nummer geprüft und
// hochgeladen" therefore meets both rules.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChecklistItemKind,
    testing::Values(KindCase{"version-build-nummer-geprueft", "", true, false},
                    KindCase{"x", "Build-Nummer GEPRÜFT", true, false},
                    KindCase{"x", "Geprüft: NUMMER im Store", true, false},
                    KindCase{"x", "Nummer geprueft", false, false},  // no umlaut, no match
                    KindCase{"x", "Version geprüft", false, false},
                    KindCase{"aab-in-play-console-hochgeladen", "", false, true},
                    KindCase{"ipa-via-transporter-hochgeladen", "", false, true},
                    KindCase{"artefakt-verteilt", "", false, true},
                    KindCase{"x", "APK auf Server HOCHGELADEN", false, true},
                    KindCase{"x", "Nummer geprüft und hochgeladen", true, true},
                    KindCase{"kunde-informiert", "Kunde informiert", false, false},
                    KindCase{"web-artefakt-deployed", "Web-Artefakt deployed", false, false}));

// These keys are not the built-in ones, so the match has to come from the label text.
TEST(ChecklistTemplates, UserTemplateItemsAreTickedByTheirLabels) {
  const Checklist checklist = ChecklistTemplates::instantiate(
      presetFor(BuildPlatform::android),
      projectWith(std::vector<std::string>{"Build erfolgreich", "Versions-NUMMER geprüft",
                                           "Bundle hochgeladen", "Kunde informiert"}));
  EXPECT_EQ(doneKeys(ChecklistTemplates::markUploaded(checklist, kNow)),
            (std::vector<std::string>{"versions-nummer-geprueft", "bundle-hochgeladen"}));
}

// The stamp is enclosed between two clock readings, as its exact value cannot be known. The
// assertion on has_value stops the test before an empty optional is dereferenced.
TEST(ChecklistTemplates, TicksUseTheCurrentTimeByDefault) {
  const TimePoint before = std::chrono::system_clock::now();
  const Checklist built = ChecklistTemplates::markBuildSuccessful(instantiate(BuildPlatform::web));
  ASSERT_TRUE(built[0].doneAt.has_value());
  EXPECT_GE(*built[0].doneAt, before);
  EXPECT_LE(*built[0].doneAt, std::chrono::system_clock::now());
}

}  // namespace
}  // namespace anvilo
