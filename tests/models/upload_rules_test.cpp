/*
 * Checks UploadRules::supportsReleaseNotes with one table, whose rows pair an artifact type and a
 * function that edits a project with the answer expected. The loop at the end applies the row's
 * edit to a new project, sets only the type on a new artifact and compares the result. Fields a
 * row does not touch keep their defaults, so a change to the defaults of Project can change
 * results here.
 */
#include <gtest/gtest.h>

#include <functional>

#include "models/artifact.h"
#include "models/project.h"
#include "models/upload_config.h"

namespace anvilo {
namespace {

TEST(UploadRules, SupportsReleaseNotes) {
  struct Case {
    const char* what;
    ArtifactType type;
    std::function<void(Project&)> setUp;
    bool expected;
  };
  // Complete setup for an ipa. The failing ipa rows call it first and then spoil one field, so a
  // false answer can only come from that field.
  auto altool = [](Project& p) {
    p.uploadConfig.iosMode = IosUploadMode::altool;
    p.bundleId = "com.example.app";
    p.uploadConfig.ascApiIssuerId = "69a6de70-03db-47e3-e053-5b8c7c11a4d1";
  };
  const Case cases[] = {
      {"ipa through altool", ArtifactType::ipa, altool, true},
      {"ipa, blank bundle ID", ArtifactType::ipa,
       [&](Project& p) {
         altool(p);
         // One space, not an empty string: a plain emptiness test would let it through.
         p.bundleId = " ";
       },
       false},
      {"ipa, no bundle ID", ArtifactType::ipa,
       [&](Project& p) {
         altool(p);
         p.bundleId.reset();
       },
       false},
      {"ipa, blank issuer", ArtifactType::ipa,
       [&](Project& p) {
         altool(p);
         p.uploadConfig.ascApiIssuerId = "";
       },
       false},
      {"ipa through a lane", ArtifactType::ipa,
       [&](Project& p) {
         altool(p);
         // Bundle ID and issuer stay set here, so the mode alone decides.
         p.uploadConfig.iosMode = IosUploadMode::lane;
       },
       false},
      {"aab through the API", ArtifactType::aab,
       [](Project& p) { p.uploadConfig.androidMode = AndroidUploadMode::api; }, true},
      {"apk through the API", ArtifactType::apk,
       [](Project& p) { p.uploadConfig.androidMode = AndroidUploadMode::api; }, true},
      {"aab through supply", ArtifactType::aab,
       [](Project& p) { p.uploadConfig.androidMode = AndroidUploadMode::supply; }, false},
      {"app through GitHub", ArtifactType::app,
       [](Project& p) { p.uploadConfig.macosMode = MacosUploadMode::github; }, true},
      {"app through a webhook", ArtifactType::app,
       [](Project& p) { p.uploadConfig.macosMode = MacosUploadMode::webhook; }, true},
      {"app through the artifact server", ArtifactType::app,
       [](Project& p) { p.uploadConfig.macosMode = MacosUploadMode::artifact; }, true},
      {"app to the Mac App Store", ArtifactType::app,
       [](Project& p) { p.uploadConfig.macosMode = MacosUploadMode::appStore; }, false},
      {"msix through Partner Center", ArtifactType::msix,
       [](Project& p) { p.uploadConfig.windowsMode = WindowsUploadMode::partnerCenter; }, false},
      {"aab of an iOS-only project", ArtifactType::aab, altool, false},
      {"web folder", ArtifactType::webDir,
       [](Project& p) { p.uploadConfig.macosMode = MacosUploadMode::github; }, false},
      {"other", ArtifactType::other,
       [](Project& p) { p.uploadConfig.androidMode = AndroidUploadMode::api; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each row; otherwise a mode set by one row would still hold in the next.
    Project project;
    c.setUp(project);
    Artifact artifact;
    artifact.type = c.type;
    EXPECT_EQ(UploadRules::supportsReleaseNotes(artifact, project), c.expected);
  }
}

}  // namespace
}  // namespace anvilo
