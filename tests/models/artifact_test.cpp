/*
 * Pins how an Artifact turns into JSON and back, and how its file name is derived from the source
 * path. Values are built in memory, dumped and compared as text, so key order and the choice of
 * omitted keys are part of what is checked. The same text is then read back and compared as an
 * object. Malformed input has to end in default fields, not in an error.
 */
#include "models/artifact.h"

#include <gtest/gtest.h>

namespace anvilo {
namespace {

TEST(Artifact, WritesAllKeysInOrder) {
  Artifact artifact;
  artifact.type = ArtifactType::apk;
  artifact.sourcePath = "build/app/outputs/flutter-apk/app-release.apk";
  artifact.storedPath = "/b/run-1/app-release.apk";
  artifact.sizeBytes = 22334455;
  artifact.sha256 = "ab12";
  artifact.source = ArtifactSource::flutterOutput;
  const char* text =
      R"({"type":"apk","sourcePath":"build/app/outputs/flutter-apk/app-release.apk",)"
      R"("storedPath":"/b/run-1/app-release.apk","sizeBytes":22334455,"sha256":"ab12",)"
      R"("source":"flutterOutput"})";
  EXPECT_EQ(artifact.toJson().dump(), text);
  EXPECT_EQ(Artifact::fromJson(Json::parse(text)), artifact);
  EXPECT_EQ(Artifact::fromJson(artifact.toJson()).toJson(), artifact.toJson());
}

TEST(Artifact, EmptyArtifactPrunesUnsetValues) {
  // Type, sourcePath and source are written even at their defaults; storedPath, sizeBytes and
  // sha256 disappear when unset.
  EXPECT_EQ(Artifact().toJson().dump(), R"({"type":"other","sourcePath":"","source":"glob"})");
  EXPECT_EQ(Artifact::fromJson(Artifact().toJson()), Artifact());
}

TEST(Artifact, ReadsLeniently) {
  struct Case {
    const char* json;
    Artifact expected;
  };
  // Applies one change to a default Artifact, so a row shows just the fields that reading must
  // alter.
  auto with = [](auto change) {
    Artifact artifact;
    change(artifact);
    return artifact;
  };
  // Enum names are case-sensitive: "APK" falls back to other. A blank storedPath counts as unset,
  // while sourcePath keeps its spaces. For sizeBytes, digits in a string are accepted and 1.9 is
  // cut to 1.
  const Case cases[] = {
      {"null", Artifact()},
      {"[1, 2]", Artifact()},
      {R"("apk")", Artifact()},
      {"{}", Artifact()},
      {R"({"type": "APK", "source": "Glob"})", Artifact()},
      {R"({"type": null, "sourcePath": null, "storedPath": null, "sizeBytes": null})", Artifact()},
      {R"({"type": 3, "sourcePath": 5, "storedPath": "  ", "sha256": ["ab"]})", Artifact()},
      {R"({"sizeBytes": "42"})", with([](Artifact& a) { a.sizeBytes = 42; })},
      {R"({"sizeBytes": 1.9})", with([](Artifact& a) { a.sizeBytes = 1; })},
      {R"({"sizeBytes": "viel"})", Artifact()},
      {R"({"type": "webDir", "source": "expectedPath"})", with([](Artifact& a) {
         a.type = ArtifactType::webDir;
         a.source = ArtifactSource::expectedPath;
       })},
      {R"({"sourcePath": "  x.ipa "})", with([](Artifact& a) { a.sourcePath = "  x.ipa "; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(Artifact::fromJson(Json::parse(c.json)), c.expected);
  }
}

TEST(Artifact, FileNameIsTheLastSegment) {
  struct Case {
    const char* sourcePath;
    const char* expected;
  };
  // Trailing slashes go before the last segment is taken, so "build/web//" gives "web", while "/"
  // leaves nothing.
  const Case cases[] = {
      {"/a/b/Runner.app/", "Runner.app"},
      {"/a/b/Runner.app", "Runner.app"},
      {"build/web//", "web"},
      {"app-release.aab", "app-release.aab"},
      {"/", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sourcePath);
    Artifact artifact;
    artifact.sourcePath = c.sourcePath;
    EXPECT_EQ(artifact.fileName(), c.expected);
  }
}

}  // namespace
}  // namespace anvilo
