/*
 * Checks how the model enumerations are written to and read from JSON, and the labels, order and
 * helper functions that go with them. A typed suite runs the same two checks on each enumeration
 * in its type list and reaches the members through enumValues. The plain tests after it pin
 * concrete texts and fallbacks, where the typed checks only compare the functions with one
 * another. PreStep is not in the list: its unknown entries are dropped instead of being replaced
 * by a fallback.
 */
#include "models/enums.h"

#include <gtest/gtest.h>

#include <set>

#include "models/log_line.h"

namespace anvilo {
namespace {

// Properties every enumeration with a fallback shares, checked for each.
template <typename E>
class FallbackEnumTest : public testing::Test {};

using FallbackEnums =
    testing::Types<BuildPlatform, CommandMode, OutputType, BuildModeOption, RunStatus, RunKind,
                   AndroidUploadMode, IosUploadMode, WindowsUploadMode, MacosUploadMode,
                   ArtifactType, ShellMode, ArtifactSource>;
TYPED_TEST_SUITE(FallbackEnumTest, FallbackEnums);

TYPED_TEST(FallbackEnumTest, EveryMemberRoundTripsThroughItsWireString) {
  std::set<std::string_view> labels;
  for (TypeParam member : enumValues<TypeParam>()) {
    // The written value is compared with wire() and then read back, so the writing and the reading
    // side cannot drift apart unnoticed.
    Json written = member;
    EXPECT_EQ(written, Json(std::string(wire(member))));
    EXPECT_EQ(enumFromJson<TypeParam>(written), member);
    EXPECT_FALSE(label(member).empty());
    // The set compares texts by content, so two members with the same label collapse into one
    // entry and the size check after the loop fails.
    labels.insert(label(member));
  }
  EXPECT_EQ(labels.size(), enumValues<TypeParam>().size()) << "labels must tell members apart";
}

TYPED_TEST(FallbackEnumTest, AnythingUnknownReadsAsTheFallback) {
  // For BuildPlatform the first member is android and the fallback is other, so android's text
  // with a capital letter, with a leading space or wrapped in a list must read as other. Matching
  // is exact: nothing is trimmed, folded in case or unpacked.
  const TypeParam fallback = EnumTraits<TypeParam>::fallback;
  const TypeParam first = enumValues<TypeParam>().front();
  std::string firstWire(wire(first));
  std::string upper = firstWire;
  upper[0] = static_cast<char>(std::toupper(upper[0]));
  for (const Json& value : {Json(), Json(""), Json(upper), Json(" " + firstWire), Json(0),
                            Json(true), Json::array({firstWire}), Json("unbekannt")}) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(enumFromJson<TypeParam>(value), fallback);
  }
}

TEST(Enums, FallbacksAndWireStrings) {
  // A difference in case alone is enough to fall back, so this reads as failed and not as a
  // successful run.
  EXPECT_EQ(enumFromJson<RunStatus>(Json("Success")), RunStatus::failed);
  EXPECT_EQ(enumFromJson<RunStatus>(Json("success")), RunStatus::success);
  EXPECT_EQ(enumFromJson<BuildPlatform>(Json("windows")), BuildPlatform::other);
  EXPECT_EQ(enumFromJson<ShellMode>(Json()), ShellMode::loginShell);
  EXPECT_EQ(enumFromJson<ArtifactSource>(Json("x")), ArtifactSource::glob);
  EXPECT_EQ(enumFromJson<RunKind>(Json("x")), RunKind::build);
  EXPECT_EQ(enumFromJson<OutputType>(Json("x")), OutputType::custom);
  EXPECT_EQ(Json(WindowsUploadMode::partnerCenter), Json("partnerCenter"));
  EXPECT_EQ(Json(ArtifactType::webDir), Json("webDir"));
  EXPECT_EQ(toString(RunStatus::failed), "RunStatus.failed");
  EXPECT_EQ(label(RunStatus::running), "Läuft");
  EXPECT_EQ(label(ShellMode::loginShell), "Login-Shell (/bin/zsh -lc)");
}

TEST(Enums, DeclarationOrderIsTheScreenOrder) {
  EXPECT_EQ(
      enumValues<BuildPlatform>(),
      (std::vector<BuildPlatform>{BuildPlatform::android, BuildPlatform::ios, BuildPlatform::web,
                                  BuildPlatform::macos, BuildPlatform::other}));
  EXPECT_EQ(availableMacosUploadModes(), enumValues<MacosUploadMode>());
  // The count is pinned too, so adding or removing a mode fails here until the number is adjusted.
  EXPECT_EQ(availableMacosUploadModes().size(), 5u);
}

TEST(BuildModeOption, FlagAndCapitalized) {
  EXPECT_EQ(flag(BuildModeOption::profile), "--profile");
  EXPECT_EQ(flag(BuildModeOption::release), "--release");
  EXPECT_EQ(capitalized(BuildModeOption::debug), "Debug");
}

TEST(PreStep, UnknownEntriesAreDroppedNotDefaulted) {
  // "pubget" lacks the capital G of pubGet, and 3 and null are no texts, so two of the five
  // entries remain, in the order given.
  EXPECT_EQ(preStepsFromJson(Json::parse(R"(["clean", "pubget", "podInstall", 3, null])")),
            (std::vector<PreStep>{PreStep::clean, PreStep::podInstall}));
  // A bare text is not taken as a list of one entry, even when it names a known step.
  EXPECT_TRUE(preStepsFromJson(Json("clean")).empty());
  EXPECT_FALSE(enumFromWire<PreStep>("PubGet"));
  EXPECT_EQ(enumFromWire<PreStep>("buildRunner"), PreStep::buildRunner);
}

TEST(PreStep, RunInTheirRankWhateverTheGivenOrder) {
  EXPECT_EQ(orderedPreSteps(),
            (std::vector<PreStep>{PreStep::clean, PreStep::pubGet, PreStep::pubUpgrade,
                                  PreStep::buildRunner, PreStep::podInstall}));
  // The duplicate pubGet is there on purpose: sorting by rank keeps both copies, so four steps go
  // in and four come out.
  std::vector<PreStep> given{PreStep::podInstall, PreStep::pubGet, PreStep::clean, PreStep::pubGet};
  EXPECT_EQ(sortedPreSteps(given), (std::vector<PreStep>{PreStep::clean, PreStep::pubGet,
                                                         PreStep::pubGet, PreStep::podInstall}));
  EXPECT_EQ(given.front(), PreStep::podInstall) << "the given list stays unchanged";
  EXPECT_EQ(label(PreStep::buildRunner), "build_runner");
}

TEST(ArtifactType, FromPathByEndingInAnyCase) {
  // Only the very end of the path decides, so "app.aab.zip" counts by its zip ending and is other.
  struct Case {
    const char* path;
    ArtifactType expected;
  };
  const Case cases[] = {
      {"/out/app-release.aab", ArtifactType::aab},
      {"/out/app.APK", ArtifactType::apk},
      {"/out/App.IPA", ArtifactType::ipa},
      {"/out/store.msix", ArtifactType::msix},
      {"/out/store.msixbundle", ArtifactType::msix},
      {"/out/store.msixupload", ArtifactType::msix},
      {"/out/Runner.app", ArtifactType::app},
      {"/out/Runner.app/", ArtifactType::other},  // the trailing slash hides the ending
      {"/out/build/web", ArtifactType::other},
      {"/out/app.aab.zip", ArtifactType::other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(artifactTypeFromPath(c.path), c.expected);
  }
}

TEST(LogStream, TagsAndTheirFallback) {
  EXPECT_EQ(tag(LogStream::stdOut), "out");
  EXPECT_EQ(tag(LogStream::stdErr), "err");
  EXPECT_EQ(tag(LogStream::system), "av");
  EXPECT_EQ(logStreamFromTag("err"), LogStream::stdErr);
  EXPECT_EQ(logStreamFromTag("av"), LogStream::system);
  EXPECT_EQ(logStreamFromTag("ERR"), LogStream::stdOut);
  EXPECT_EQ(logStreamFromTag(""), LogStream::stdOut);
}

}  // namespace
}  // namespace anvilo
