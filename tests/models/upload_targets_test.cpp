/*
 * Pins down how an artifact's type, the project's stored addresses and the presence of Transporter
 * turn into a list of upload actions, and which checklist item counts as the next step. The tables
 * compare whole UploadAction values, so the German texts, the addresses and the order of actions
 * are all part of what is checked. The helpers at the top build the inputs and the expected
 * actions that several rows share.
 */
#include "models/upload_targets.h"

#include <gtest/gtest.h>

namespace anvilo {
namespace {

// The path is the same for every type, so differences between rows come from the type, the project
// and the Transporter flag.
Artifact artifactOf(ArtifactType type) {
  Artifact artifact;
  artifact.type = type;
  artifact.sourcePath = "/build/out/file";
  return artifact;
}

Project projectWithAddresses() {
  Project project;
  project.id = "app";
  project.playConsoleUrl = "https://play.google.com/console/u/0/developers/1/app/2";
  project.appStoreConnectUrl = "https://appstoreconnect.apple.com/apps/123";
  return project;
}

// The flag is false together with a text giving the reason; the actions that are ready carry true
// and no text.
const UploadAction kTransporterMissing{
    UploadChannel::transporter, std::nullopt, false,
    "Transporter ist nicht installiert (App Store → Transporter)"};
const UploadAction kTransporterReady{UploadChannel::transporter, std::nullopt, true, std::nullopt};
const UploadAction kManual{UploadChannel::manual, std::nullopt, true, std::nullopt};

TEST(UploadChannel, LabelsAndHints) {
  struct Row {
    UploadChannel channel;
    const char* label;
    const char* hint;
  };
  const Row rows[] = {
      {UploadChannel::playConsole, "Play Console", "AAB/APK per Drag&Drop in den Track ziehen"},
      {UploadChannel::transporter, "Transporter",
       "IPA in Transporter ziehen und „Deliver\" drücken"},
      {UploadChannel::appStoreConnect, "App Store Connect", "Processing und TestFlight-Freigabe"},
      {UploadChannel::partnerCenter, "Partner Center", "MSIX in eine neue Einreichung ziehen"},
      {UploadChannel::manual, "Manuell", "Artefakt liegt bereit – Verteilung nach eigenem Weg"},
  };
  // Collects the channels in table order for the comparison after the loop.
  std::vector<UploadChannel> order;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(label(row.channel), row.label);
    EXPECT_EQ(hint(row.channel), row.hint);
    order.push_back(row.channel);
  }
  // Fails when a channel is added, removed or moved without the same change to the table, so no
  // channel can go without a checked label and hint.
  EXPECT_EQ(enumValues<UploadChannel>(), order);
}

TEST(UploadTargets, ForArtifact) {
  const Project withAddresses = projectWithAddresses();
  // Starts as a copy with both addresses filled and then blanks them, which shows that a stored
  // but blank address counts the same as none.
  Project blankAddresses = withAddresses;
  blankAddresses.playConsoleUrl = "  ";
  blankAddresses.appStoreConnectUrl = "";
  const Project bare;
  struct Case {
    const char* what;
    ArtifactType type;
    // A pointer, because having no project at all is a case of its own. The projects pointed to
    // are locals declared above the table and outlive it.
    const Project* project;
    bool transporterInstalled;
    std::vector<UploadAction> expected;
  };
  const UploadAction playReady{UploadChannel::playConsole, withAddresses.playConsoleUrl, true,
                               std::nullopt};
  // A missing Play Console address still yields an action, one that is not ready and says why. The
  // App Store Connect action is instead left out when its address is missing.
  const UploadAction playMissing{UploadChannel::playConsole, std::nullopt, false,
                                 "Keine Play-Console-URL im Projekt hinterlegt"};
  const UploadAction ascReady{UploadChannel::appStoreConnect, withAddresses.appStoreConnectUrl,
                              true, std::nullopt};
  const UploadAction partner{UploadChannel::partnerCenter,
                             "https://partner.microsoft.com/dashboard/apps-and-games/overview",
                             true, std::nullopt};
  // An ipa always gets the Transporter action first, and App Store Connect follows only with an
  // address. With an address but no Transporter the result is {kTransporterMissing, ascReady}: the
  // missing program does not hold back the second action. For an aab or apk the Transporter flag
  // makes no difference.
  const Case cases[] = {
      {"aab with address", ArtifactType::aab, &withAddresses, false, {playReady}},
      {"apk with address", ArtifactType::apk, &withAddresses, true, {playReady}},
      {"aab without project", ArtifactType::aab, nullptr, true, {playMissing}},
      {"apk without address", ArtifactType::apk, &bare, true, {playMissing}},
      {"apk with blank address", ArtifactType::apk, &blankAddresses, true, {playMissing}},
      {"ipa, no address, no Transporter", ArtifactType::ipa, &bare, false, {kTransporterMissing}},
      {"ipa without project", ArtifactType::ipa, nullptr, true, {kTransporterReady}},
      {"ipa with address", ArtifactType::ipa, &withAddresses, true, {kTransporterReady, ascReady}},
      {"ipa with address, no Transporter",
       ArtifactType::ipa,
       &withAddresses,
       false,
       {kTransporterMissing, ascReady}},
      {"ipa with blank address", ArtifactType::ipa, &blankAddresses, true, {kTransporterReady}},
      {"msix", ArtifactType::msix, nullptr, false, {partner}},
      {"app", ArtifactType::app, &withAddresses, true, {kManual}},
      {"webDir", ArtifactType::webDir, &withAddresses, true, {kManual}},
      {"other", ArtifactType::other, nullptr, false, {kManual}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The host argument is left out, so the msix row also checks the default Partner Center host.
    EXPECT_EQ(UploadTargets::forArtifact(artifactOf(c.type), c.project, c.transporterInstalled),
              c.expected);
  }
}

// The fourth argument replaces scheme, host and port, while the dashboard path is still appended
// to it.
TEST(UploadTargets, PartnerCenterHostIsConfigurable) {
  const auto actions = UploadTargets::forArtifact(artifactOf(ArtifactType::msix), nullptr, true,
                                                  "http://127.0.0.1:9");
  // An assertion that ends the test, since indexing an empty list below would be undefined
  // behaviour.
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].url, "http://127.0.0.1:9/dashboard/apps-and-games/overview");
}

TEST(UploadTargets, NextOpenStep) {
  auto item = [](const char* label, bool done) {
    ChecklistItem checklistItem;
    checklistItem.key = label;
    checklistItem.label = label;
    checklistItem.done = done;
    return checklistItem;
  };
  struct Case {
    const char* what;
    std::vector<ChecklistItem> checklist;
    // Empty both for a list without items and for one with every item checked.
    std::optional<std::string> expected;
  };
  // List order decides: with the items true, false, false the answer is the second label, and the
  // third is not reported although it is open too.
  const Case cases[] = {
      {"empty", {}, std::nullopt},
      {"all checked", {item("Hochgeladen", true), item("Getestet", true)}, std::nullopt},
      {"first open in list order",
       {item("Hochgeladen", true), item("Getestet", false), item("Freigegeben", false)},
       "Getestet"},
      {"first item open", {item("Hochgeladen", false), item("Getestet", true)}, "Hochgeladen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BuildRun run;
    run.checklist = c.checklist;
    EXPECT_EQ(UploadTargets::nextOpenStep(run), c.expected);
  }
}

}  // namespace
}  // namespace anvilo
