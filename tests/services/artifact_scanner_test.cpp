/*
 * Tests how build artifacts are found and put away: paths are parsed from the build output, looked
 * for through globs and expected folders, hashed, and then copied or zipped into the folder of a
 * run. Parsing and naming are checked with tables, while detection and storing work on real files
 * in temporary folders, through helpers that run the coroutines to their end. Paths reported by a
 * script win over those in Flutter's output, and the expected places serve as a fallback. An
 * artifact that cannot be stored comes back unchanged with a failure text, and the next one is
 * still handled.
 */
#include "services/artifact_scanner.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <sys/stat.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/async.h"
#include "support/environment.h"
#include "support/fake_tools.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace fs = std::filesystem;
using test::FakeTools;
using test::readFile;
using test::runAsync;
using test::ScopedEnv;
using test::TempDir;

// SHA-256 of the three bytes "abc". Many tests write just this text, so they can expect size 3
// together with this digest.
constexpr std::string_view kAbcDigest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// SHA-256 of no bytes at all. An empty file must get this digest and size 0, not missing values.
constexpr std::string_view kEmptyDigest =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::string_view kNothingNote =
    "Kein Artefakt erkannt. Bei eigenen Scripts hilft eine Zeile ANVILO_ARTIFACT=<pfad> oder ein "
    "passendes artifactGlobs-Muster.";

// Built without an executor, unlike the scanner in the pool test at the end. It is const and
// shared by the tests.
const ArtifactScanner scanner;

// Leaves artifactGlobs empty; tests that need patterns add them to the returned preset.
BuildPreset presetFor(OutputType type, std::optional<std::string> flavor = {},
                      BuildModeOption mode = BuildModeOption::release) {
  BuildPreset preset;
  preset.id = "p";
  preset.outputType = type;
  preset.flavor = std::move(flavor);
  preset.buildMode = mode;
  return preset;
}

// startedAt separates files of this build from older ones. The arguments can be captured by
// reference because runAsync returns only with the finished result.
ArtifactDetection detect(const std::vector<std::string>& lines, const BuildPreset& preset,
                         const fs::path& folder, TimePoint startedAt) {
  return runAsync([&](auto) { return scanner.detect(lines, preset, folder, startedAt); });
}

// Returns the artifacts together with the failure texts; tests that check why something was not
// stored use this one.
ArtifactStorage storeAll(const std::vector<Artifact>& artifacts, const std::string& baseName,
                         const fs::path& folder) {
  return runAsync([&](auto) { return scanner.store(artifacts, baseName, folder); });
}

// Drops the failure texts, so a failed store shows here only as an artifact without a storedPath.
std::vector<Artifact> store(const std::vector<Artifact>& artifacts, const std::string& baseName,
                            const fs::path& folder) {
  return storeAll(artifacts, baseName, folder).artifacts;
}

// Makes a file look as if an earlier build had left it.
void makeOld(const fs::path& path) {
  // Two hours put the file clearly before the start time of the test, whatever the resolution of
  // the file system's time stamps.
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(2));
}

// Builds an expected value. Fields left out stay empty and must be empty in the result too, such
// as the size and digest of a folder. The path is compared as text, so it has to be spelled the
// way the scanner spells it.
Artifact artifactAt(const fs::path& path, ArtifactType type, ArtifactSource source,
                    std::optional<int64_t> size = {}, std::optional<std::string_view> sha = {}) {
  Artifact artifact;
  artifact.type = type;
  artifact.sourcePath = path.string();
  artifact.sizeBytes = size;
  if (sha) artifact.sha256 = std::string(*sha);
  artifact.source = source;
  return artifact;
}

// Every entry of a zip archive: name → content (folders and links give "").
// Names are read as UTF-8 under a UTF-8 locale of this thread only.
std::map<std::string, std::string> zipEntries(const fs::path& zip) {
  // C.UTF-8 does not exist on every system, so en_US.UTF-8 is tried next.
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) {
    utf8 = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
  }
  // An ASSERT cannot be used here because it returns without a value, and this function has to
  // return a map.
  EXPECT_NE(utf8, static_cast<locale_t>(0));
  // libarchive converts entry names to the locale of the calling thread, so the switch comes
  // before the first header is read. The previous locale is kept to be put back at the end.
  const locale_t previous = uselocale(utf8);
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(),
                                                                &archive_read_free);
  // Zip is the only format enabled, so an archive of another kind yields no entries and fails the
  // comparison in the test.
  archive_read_support_format_zip(reader.get());
  EXPECT_EQ(archive_read_open_filename(reader.get(), zip.c_str(), 16384), ARCHIVE_OK);
  std::map<std::string, std::string> entries;
  archive_entry* entry = nullptr;
  // A warning only says the UTF-8 name does not fit this process's locale.
  for (int status = archive_read_next_header(reader.get(), &entry);
       status == ARCHIVE_OK || status == ARCHIVE_WARN;
       status = archive_read_next_header(reader.get(), &entry)) {
    std::string content;
    char buffer[4096];
    la_ssize_t n = 0;
    // Zero marks the end of an entry and a negative value an error; both end the loop. After an
    // error the content is too short and the comparison fails.
    while ((n = archive_read_data(reader.get(), buffer, sizeof buffer)) > 0) {
      content.append(buffer, static_cast<size_t>(n));
    }
    std::string name = archive_entry_pathname(entry);
    if (archive_entry_filetype(entry) == AE_IFLNK) {
      // The prefix keeps a link apart from a file that merely holds the same text: a link to
      // index.html is listed as "-> index.html".
      content = std::string("-> ") + archive_entry_symlink(entry);
    }
    // The map sorts by name, so tests do not depend on the order inside the archive. If a name
    // occurs twice, the later entry replaces the earlier one.
    entries[name] = content;
  }
  // The thread has to leave the locale before it is freed, since freeing one still in use is
  // undefined.
  uselocale(previous);
  freelocale(utf8);
  return entries;
}

// ---- parsing the output ----------------------------------------------------

struct ParseCase {
  std::string line;
  std::vector<std::string> expected;
};

TEST(ArtifactScannerParse, ReportedPaths) {
  // The key must come first on the line apart from blanks, in capitals, and be followed by "=".
  // Blanks around the "=" and at the end are cut, while blanks inside the path stay. The "~" is
  // passed on as it is; it is resolved later, during detection.
  const std::vector<ParseCase> cases = {
      {"ANVILO_ARTIFACT=build/out/app.zip", {"build/out/app.zip"}},
      {"  ANVILO_ARTIFACT = dist/My App.zip \t", {"dist/My App.zip"}},
      {"ANVILO_ARTIFACT=~/x.apk", {"~/x.apk"}},
      {"ANVILO_ARTIFACT=", {}},
      {"ANVILO_ARTIFACT=   ", {}},
      {"echo ANVILO_ARTIFACT=x", {}},
      {"anvilo_artifact=x", {}},
      {"ANVILO_ARTIFACTS=x", {}},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(ArtifactScanner::parseReportedPaths({c.line}), c.expected) << c.line;
  }
  // Order and repetitions are kept, and lines that report nothing are passed over.
  EXPECT_EQ(ArtifactScanner::parseReportedPaths(
                {"ANVILO_ARTIFACT=a", "noise", "ANVILO_ARTIFACT=b", "ANVILO_ARTIFACT=a"}),
            (std::vector<std::string>{"a", "b", "a"}));
}

TEST(ArtifactScannerParse, FlutterOutputPaths) {
  // The mark before "Built" is optional, and a size in parentheses at the end is cut off, even one
  // with a blank in it such as "(1,024 KB)". A single period at the end is dropped as punctuation,
  // but two stay part of the path. What remains must not contain a blank, otherwise the line gives
  // no path.
  const std::vector<ParseCase> cases = {
      {"✓ Built build/app/outputs/bundle/release/app-release.aab (31.2MB)",
       {"build/app/outputs/bundle/release/app-release.aab"}},
      // The period after the size keeps the size in the path, which has a blank.
      {"✓ Built build/app/outputs/bundle/release/app-release.aab (31.2MB).", {}},
      {"Built IPA to /Users/demo/app/build/ios/ipa.", {"/Users/demo/app/build/ios/ipa"}},
      {"√  Built build/web", {"build/web"}},
      {"  ✓ Built build/app/outputs/flutter-apk/app-release.apk (1,024 KB)",
       {"build/app/outputs/flutter-apk/app-release.apk"}},
      {"✓ Built build/macos/Build/Products/Release/Runner.app (45.1MB)",
       {"build/macos/Build/Products/Release/Runner.app"}},
      {"Built build/out.", {"build/out"}},
      {"Built build/out..", {"build/out.."}},
      {"✓ Built build/My App.apk", {}},
      {"Building macOS application...", {}},
      {"built build/x.apk", {}},
      {"Built", {}},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(ArtifactScanner::parseFlutterOutputPaths({c.line}), c.expected) << c.line;
  }
}

TEST(ArtifactScannerParse, MayNameArtifactExactlyForTheLinesTheParsersTakeAPathFrom) {
  // mayNameArtifact answers for a line without returning a path. It has to agree with the two
  // parsers in both directions: a false "no" would lose an artifact, and a false "yes" also counts
  // as an error here.
  const std::vector<std::string> heads = {
      "ANVILO_ARTIFACT=build/out/app.zip",
      "  ANVILO_ARTIFACT = dist/My App.zip \t",
      "ANVILO_ARTIFACT=",
      "echo ANVILO_ARTIFACT=x",
      "ANVILO_ARTIFACTS=x",
      "✓ Built build/app/outputs/bundle/release/app-release.aab (31.2MB)",
      "✓ Built build/app/outputs/bundle/release/app-release.aab (31.2MB).",
      "Built IPA to /Users/demo/app/build/ios/ipa.",
      "√  Built build/web",
      "✓ Built build/My App.apk",
      "Building macOS application...",
      "Built",
      "Built ",
      "> Task :app:compileReleaseKotlin UP-TO-DATE",
      "\x1b[1;32m✓\x1b[0m Built build/app.apk",
      "Built build/out.",
      "Built build/out..",
      "Built build/a.apk ANVILO_ARTIFACT=b",
      "",
  };
  std::vector<std::string> lines;
  for (const std::string& head : heads) {
    // Putting each of six additions before and after each of the 19 heads gives 228 lines. This
    // reaches borders such as "xBuilt build/web", or "Built build/out." growing a second period.
    for (const char* around : {"", " ", "x", " (1.0MB)", ".", "\t"}) {
      lines.push_back(head + around);
      lines.push_back(around + head);
    }
  }
  for (const std::string& line : lines) {
    // The expected answer comes from the parsers themselves, so a change to their rules is
    // followed here without editing a table.
    const bool parsed = !ArtifactScanner::parseReportedPaths({line}).empty() ||
                        !ArtifactScanner::parseFlutterOutputPaths({line}).empty();
    // PrintToString escapes tabs and colour codes, which would be invisible in a plain failure
    // message.
    EXPECT_EQ(ArtifactScanner::mayNameArtifact(line), parsed) << testing::PrintToString(line);
  }
}

// ---- expected places -------------------------------------------------------

TEST(ArtifactScannerExpected, GlobsAndExtensionByOutputType) {
  struct Case {
    OutputType type;
    std::optional<std::string> flavor;
    BuildModeOption mode;
    std::vector<std::string> globs;
    std::optional<std::string> ext;
  };
  // The flavor is trimmed and joined to the capitalised mode: " prod " with release gives
  // "prodRelease", while a flavor of blanks counts as none and leaves "debug". An apk has two
  // places, and just the second depends on flavor and mode. The ipa and macOS places ignore the
  // flavor. Web expects the folder itself and so has no extension, and custom expects nothing.
  const std::vector<Case> cases = {
      {OutputType::appbundle,
       {},
       BuildModeOption::release,
       {"build/app/outputs/bundle/release/*.aab"},
       ".aab"},
      {OutputType::appbundle,
       " prod ",
       BuildModeOption::release,
       {"build/app/outputs/bundle/prodRelease/*.aab"},
       ".aab"},
      {OutputType::appbundle,
       "  ",
       BuildModeOption::debug,
       {"build/app/outputs/bundle/debug/*.aab"},
       ".aab"},
      {OutputType::apk,
       {},
       BuildModeOption::profile,
       {"build/app/outputs/flutter-apk/*.apk", "build/app/outputs/apk/profile/*.apk"},
       ".apk"},
      {OutputType::apk,
       "dev",
       BuildModeOption::debug,
       {"build/app/outputs/flutter-apk/*.apk", "build/app/outputs/apk/devDebug/*.apk"},
       ".apk"},
      {OutputType::ipa, "prod", BuildModeOption::release, {"build/ios/ipa/*.ipa"}, ".ipa"},
      {OutputType::web, {}, BuildModeOption::release, {"build/web"}, std::nullopt},
      {OutputType::macos,
       "prod",
       BuildModeOption::profile,
       {"build/macos/Build/Products/Profile/*.app"},
       ".app"},
      {OutputType::custom, {}, BuildModeOption::release, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    const BuildPreset preset = presetFor(c.type, c.flavor, c.mode);
    EXPECT_EQ(ArtifactScanner::expectedGlobs(preset), c.globs) << wire(c.type);
    EXPECT_EQ(ArtifactScanner::expectedExtension(preset), c.ext) << wire(c.type);
  }
}

// ---- names -----------------------------------------------------------------

TEST(ArtifactScannerNames, BaseName) {
  struct Case {
    std::optional<int64_t> number;
    BuildPlatform platform;
    std::string projectId;
    std::optional<std::string> name;
    std::string expected;
  };
  // The parts are project, build name with "+number", and platform. Without a build name, or with
  // an empty one, the number is dropped too: number 7 without a name gives "unversioniert", not
  // "unversioniert+7". Zero is a real number and appears as "+0". The project id is put in lower
  // case with blanks and umlauts replaced, and an empty id becomes "unbenannt".
  const std::vector<Case> cases = {
      {7, BuildPlatform::android, "Kunden App", "1.2.0", "kunden-app_1.2.0+7_android"},
      {{}, BuildPlatform::ios, "shop", "1.4.0", "shop_1.4.0_ios"},
      {7, BuildPlatform::web, "shop", {}, "shop_unversioniert_web"},
      {{}, BuildPlatform::macos, "Größe", "", "groesse_unversioniert_macos"},
      {0, BuildPlatform::other, "", "2.0", "unbenannt_2.0+0_other"},
      // A build name cannot add folders to the stored name.
      {1, BuildPlatform::android, "shop", "../../etc/x", "shop_.._.._etc_x+1_android"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ArtifactScanner::artifactBaseName(c.number, c.platform, c.projectId, c.name),
              c.expected);
  }
}

TEST(ArtifactScannerNames, DirectoryForRun) {
  TempDir home;
  ScopedEnv env;
  // Lets "~" resolve to the temporary folder instead of the real home of whoever runs the test.
  env.set("HOME", home.path().c_str());
  test::ScopedTimeZone zone;  // 10:05 UTC in June is 12:05 in Central Europe
  // The 59 seconds show that the time is cut and not rounded: 12:05:59 gives "1205", not "1206".
  const TimePoint started = test::utcTime(2024, 6, 3, 10, 5, 59);

  const fs::path first = ArtifactScanner::artifactDirectoryFor(
      "~/Builds/qv-anvilo", 7, "Release AAB", "Kunden App", started, "1.2.0");
  EXPECT_EQ(first, home.path() / "Builds/qv-anvilo/kunden-app/release-aab/1.2.0+7_20240603-1205");
  EXPECT_FALSE(fs::exists(first));  // nothing is created

  // The function only looks at which folders exist and reserves nothing. The test has to create
  // the folder itself before the next call moves on to "_2".
  fs::create_directories(first);
  const fs::path second = ArtifactScanner::artifactDirectoryFor(
      "~/Builds/qv-anvilo", 7, "Release AAB", "Kunden App", started, "1.2.0");
  EXPECT_EQ(second.string(), first.string() + "_2");
  fs::create_directories(second);
  // The suffix depends on the full path. Under another root the same run has no folder yet, so it
  // gets no number.
  EXPECT_EQ(ArtifactScanner::artifactDirectoryFor(home.path().string(), 7, "Release AAB",
                                                  "Kunden App", started, "1.2.0")
                .string(),
            (home.path() / "kunden-app/release-aab/1.2.0+7_20240603-1205").string());
  // The plain folder and "_2" both exist by now, so the count goes on to the first free number.
  EXPECT_EQ(ArtifactScanner::artifactDirectoryFor("~/Builds/qv-anvilo", 7, "Release AAB",
                                                  "Kunden App", started, "1.2.0")
                .string(),
            first.string() + "_3");

  // Without a build name the number is left out; a "/" stays inside one segment.
  EXPECT_EQ(ArtifactScanner::artifactDirectoryFor("/r", 9, "web", "shop", started, std::nullopt),
            fs::path("/r/shop/web/unversioniert_20240603-1205"));
  // With a build name but no number, the "+" part is left out, and each "/" in the name becomes
  // "_".
  EXPECT_EQ(ArtifactScanner::artifactDirectoryFor("/r", {}, "web", "shop", started, "../../x"),
            fs::path("/r/shop/web/.._.._x_20240603-1205"));
}

// ---- hashing ---------------------------------------------------------------

TEST(ArtifactScannerHash, KnownDigests) {
  TempDir dir;
  EXPECT_EQ(ArtifactScanner::sha256OfFile(dir.write("abc", "abc")), kAbcDigest);
  EXPECT_EQ(ArtifactScanner::sha256OfFile(dir.write("empty", "")), kEmptyDigest);
  // Larger than one read buffer: "a" repeated a million times (FIPS 180-2 test vector).
  EXPECT_EQ(ArtifactScanner::sha256OfFile(dir.write("million", std::string(1000000, 'a'))),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // A file that cannot be read as one, because it is missing or is a folder, gives no digest
  // instead of an exception.
  EXPECT_EQ(ArtifactScanner::sha256OfFile(dir / "missing"), std::nullopt);
  EXPECT_EQ(ArtifactScanner::sha256OfFile(dir.path()), std::nullopt);
}

// ---- detection -------------------------------------------------------------

class ArtifactDetect : public ::testing::Test {
 protected:
  TempDir project;
  // Taken when the fixture is built, before the test body writes its files. Those files therefore
  // count as changed during the build unless makeOld sets them back.
  TimePoint started = std::chrono::system_clock::now();
};

TEST_F(ArtifactDetect, ReportedPathsWinAndMissingOnesAreNoted) {
  project.write("dist/app.zip", "abc");
  project.write("build/app/outputs/bundle/release/app-release.aab", "aab");
  // The bundle named in the last line exists, yet it must not appear in the result, because one
  // reported path that exists is enough to leave Flutter's output aside.
  const std::vector<std::string> lines = {
      "ANVILO_ARTIFACT=dist/app.zip", "ANVILO_ARTIFACT=dist/missing.zip",
      "✓ Built build/app/outputs/bundle/release/app-release.aab (3B)"};

  const ArtifactDetection detection =
      detect(lines, presetFor(OutputType::custom), project.path(), started);

  EXPECT_EQ(detection.artifacts,
            (std::vector<Artifact>{artifactAt(project / "dist/app.zip", ArtifactType::other,
                                              ArtifactSource::reported, 3, kAbcDigest)}));
  // The note repeats the path as the script wrote it, relative to the project.
  EXPECT_EQ(detection.notes,
            (std::vector<std::string>{"Gemeldetes Artefakt nicht gefunden: dist/missing.zip"}));
}

TEST_F(ArtifactDetect, ReportedPathsResolveAbsoluteAndHomeAndKeepDuplicates) {
  TempDir home;
  ScopedEnv env;
  env.set("HOME", home.path().c_str());
  // The extension in capitals must still be recognised as an ipa.
  const fs::path outside = home.write("out/App.IPA", "abc");
  const fs::path absolute = project.write("x/a.apk", "");

  // Covers a path below the home folder and an absolute one. The absolute path is reported twice
  // and stays in the result twice, in line order.
  const ArtifactDetection detection =
      detect({"ANVILO_ARTIFACT=~/out/App.IPA", "ANVILO_ARTIFACT=" + absolute.string(),
              "ANVILO_ARTIFACT=" + absolute.string()},
             presetFor(OutputType::custom), project.path(), started);

  const Artifact apk =
      artifactAt(absolute, ArtifactType::apk, ArtifactSource::reported, 0, kEmptyDigest);
  EXPECT_EQ(detection.artifacts,
            (std::vector<Artifact>{
                artifactAt(outside, ArtifactType::ipa, ArtifactSource::reported, 3, kAbcDigest),
                apk, apk}));
  EXPECT_TRUE(detection.notes.empty());
}

TEST_F(ArtifactDetect, FlutterBundleLineGivesTheBundleWithSizeAndDigest) {
  const fs::path aab = project.write("build/app/outputs/bundle/release/app-release.aab", "abc");
  const std::string line = "✓ Built build/app/outputs/bundle/release/app-release.aab (31.2MB)";

  // The same line comes in twice but gives one artifact, unlike a repeated reported path. The size
  // is that of the file, 3 bytes, not the 31.2MB in the text.
  const ArtifactDetection detection =
      detect({line, line}, presetFor(OutputType::appbundle), project.path(), started);

  EXPECT_EQ(detection.artifacts,
            (std::vector<Artifact>{
                artifactAt(aab, ArtifactType::aab, ArtifactSource::flutterOutput, 3, kAbcDigest)}));
  EXPECT_TRUE(detection.notes.empty());
}

TEST_F(ArtifactDetect, IpaFolderIsReplacedByTheIpaFilesInIt) {
  // The file b.ipa is written before A.IPA, but the result lists A.IPA first, so the order comes
  // from the names and not from creation. Files that are not an ipa are left out.
  const fs::path b = project.write("build/ios/ipa/b.ipa", "abc");
  const fs::path a = project.write("build/ios/ipa/A.IPA", "");
  project.write("build/ios/ipa/DistributionSummary.plist", "x");
  project.write("build/ios/ipa/nested/c.ipa", "x");  // one level only
  const std::string folder = (project / "build/ios/ipa").string();

  const ArtifactDetection detection =
      detect({"Built IPA to " + folder + "."}, presetFor(OutputType::ipa), project.path(), started);

  EXPECT_EQ(detection.artifacts,
            (std::vector<Artifact>{
                artifactAt(a, ArtifactType::ipa, ArtifactSource::flutterOutput, 0, kEmptyDigest),
                artifactAt(b, ArtifactType::ipa, ArtifactSource::flutterOutput, 3, kAbcDigest)}));
  EXPECT_TRUE(detection.notes.empty());
}

TEST_F(ArtifactDetect, IpaFolderWithoutIpaIsKeptWithANote) {
  project.write("build/ios/archive/Runner.xcarchive/Info.plist", "x");
  // The folder exists but holds an archive and no ipa. It is kept as a find of type "other",
  // without size or digest because it is a folder, and the note tells the user what is likely to
  // have happened.
  const fs::path folder = project / "build/ios/archive";

  const ArtifactDetection detection = detect({"Built IPA to build/ios/archive."},
                                             presetFor(OutputType::ipa), project.path(), started);

  EXPECT_EQ(detection.artifacts, (std::vector<Artifact>{artifactAt(
                                     folder, ArtifactType::other, ArtifactSource::flutterOutput)}));
  EXPECT_EQ(detection.notes,
            (std::vector<std::string>{
                "Kein .ipa gefunden – gespeichert wird, was der Build sonst hinterlassen hat. Bei "
                "iOS heißt das meistens, dass der Export aus dem Archiv nicht durchgelaufen ist "
                "(Signierung, Export-Methode)."}));
}

TEST_F(ArtifactDetect, GlobsTakeOnlyWhatChangedDuringTheBuild) {
  const fs::path fresh = project.write("out/new.apk", "abc");
  // An old match is dropped silently as long as a fresh one exists; the notes stay empty.
  makeOld(project.write("out/old.apk", "x"));
  BuildPreset preset = presetFor(OutputType::custom);
  preset.artifactGlobs = {"out/*.apk"};

  const ArtifactDetection detection = detect({}, preset, project.path(), started);

  EXPECT_EQ(detection.artifacts,
            (std::vector<Artifact>{
                artifactAt(fresh, ArtifactType::apk, ArtifactSource::glob, 3, kAbcDigest)}));
  EXPECT_TRUE(detection.notes.empty());
}

TEST_F(ArtifactDetect, OnlyOldGlobMatchesFallBackToExpectedPathsOfTheFlavor) {
  // Two old matches give no artifact, only a note with their count, and the search goes on to the
  // expected places.
  makeOld(project.write("out/a.aab", "x"));
  makeOld(project.write("out/b.aab", "x"));
  const fs::path old =
      project.write("build/app/outputs/bundle/prodRelease/app-prod-release.aab", "abc");
  // In an expected place an old file is still accepted, but a second note warns that it may come
  // from an earlier build.
  makeOld(old);
  // This file is fresh but lies in the folder for builds without a flavor. Taking it would deliver
  // the wrong variant, so freshness must not outweigh the flavor.
  project.write("build/app/outputs/bundle/release/app-release.aab", "other flavor");
  BuildPreset preset = presetFor(OutputType::appbundle, "prod");
  preset.artifactGlobs = {"out/*.aab"};

  const ArtifactDetection detection = detect({}, preset, project.path(), started);

  EXPECT_EQ(detection.artifacts,
            (std::vector<Artifact>{
                artifactAt(old, ArtifactType::aab, ArtifactSource::expectedPath, 3, kAbcDigest)}));
  EXPECT_EQ(detection.notes,
            (std::vector<std::string>{
                "artifactGlobs haben 2 Treffer, aber keiner wurde während des Builds verändert",
                "build/app/outputs/bundle/prodRelease/app-prod-release.aab stammt möglicherweise "
                "aus einem älteren Build"}));
}

TEST_F(ArtifactDetect, ExpectedApkPlacesAreDeduplicatedAndFresh) {
  const fs::path apk = project.write("build/app/outputs/flutter-apk/app-release.apk", "abc");
  // The expected pattern ends in ".apk", so the checksum file next to the package does not match.
  project.write("build/app/outputs/flutter-apk/app-release.apk.sha1", "x");

  // The Gradle line names no path, so the search has to end at the expected places.
  const ArtifactDetection detection = detect({"Running Gradle task 'assembleRelease'..."},
                                             presetFor(OutputType::apk), project.path(), started);

  EXPECT_EQ(detection.artifacts,
            (std::vector<Artifact>{
                artifactAt(apk, ArtifactType::apk, ArtifactSource::expectedPath, 3, kAbcDigest)}));
  EXPECT_TRUE(detection.notes.empty());
}

TEST_F(ArtifactDetect, WebBuildFolderAndMacosBundle) {
  project.write("build/web/index.html", "<html>");
  // The folder as a whole is the artifact. It has no size or digest at this point; the size is set
  // when it is stored as a zip.
  const ArtifactDetection web = detect({}, presetFor(OutputType::web), project.path(), started);
  EXPECT_EQ(web.artifacts,
            (std::vector<Artifact>{artifactAt(project / "build/web", ArtifactType::webDir,
                                              ArtifactSource::expectedPath)}));
  EXPECT_TRUE(web.notes.empty());

  // A macOS app is a folder. The web build from above is still in the project but must not show
  // up, as the preset for macOS looks elsewhere.
  project.write("build/macos/Build/Products/Release/Runner.app/Contents/Info.plist", "x");
  const ArtifactDetection mac = detect({}, presetFor(OutputType::macos), project.path(), started);
  EXPECT_EQ(
      mac.artifacts,
      (std::vector<Artifact>{artifactAt(project / "build/macos/Build/Products/Release/Runner.app",
                                        ArtifactType::app, ArtifactSource::expectedPath)}));
}

TEST_F(ArtifactDetect, ReportedFolderOfBundlesIsReplacedByTheBundles) {
  project.write("build/macos/Build/Products/Release/Runner.app/Contents/Info.plist", "x");
  project.write("build/macos/Build/Products/Release/notes.txt", "x");
  // The reported folder is not an app itself but contains one, so the app takes its place and
  // notes.txt is left out. The source stays "reported", as the find still goes back to the
  // script's line.
  const ArtifactDetection detection = detect({"ANVILO_ARTIFACT=build/macos/Build/Products/Release"},
                                             presetFor(OutputType::macos), project.path(), started);
  EXPECT_EQ(
      detection.artifacts,
      (std::vector<Artifact>{artifactAt(project / "build/macos/Build/Products/Release/Runner.app",
                                        ArtifactType::app, ArtifactSource::reported)}));
}

TEST_F(ArtifactDetect, NothingFoundGivesTheHint) {
  struct Case {
    std::string name;
    BuildPreset preset;
  };
  const std::vector<Case> cases = {
      {"custom without globs", presetFor(OutputType::custom)},
      {"apk with nothing built", presetFor(OutputType::apk)},
  };
  for (const Case& c : cases) {
    // Flutter's line names a file that does not exist. Unlike a missing reported path, this adds
    // no note of its own; the general hint is the single one.
    const ArtifactDetection detection =
        detect({"✓ Built build/missing.apk"}, c.preset, project.path(), started);
    EXPECT_TRUE(detection.artifacts.empty()) << c.name;
    EXPECT_EQ(detection.notes, (std::vector<std::string>{std::string(kNothingNote)})) << c.name;
  }
}

TEST_F(ArtifactDetect, OddEntriesAreTypedButNeverRead) {
  // A FIFO under an artifact's name would block a reader forever.
  const fs::path fifo = project / "out/pipe.apk";
  fs::create_directories(fifo.parent_path());
  // Without the FIFO the test would prove nothing, so it stops here if the FIFO cannot be made.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  const ArtifactDetection detection = detect(
      {"ANVILO_ARTIFACT=out/pipe.apk"}, presetFor(OutputType::custom), project.path(), started);

  // The type follows from the name alone. Size and digest stay empty because the entry is not a
  // regular file.
  EXPECT_EQ(detection.artifacts,
            (std::vector<Artifact>{artifactAt(fifo, ArtifactType::apk, ArtifactSource::reported)}));
}

// ---- storing ---------------------------------------------------------------

class ArtifactStore : public ::testing::Test {
 protected:
  TempDir project;
  TempDir root;
  // Not created here: storing has to make the folder and its parents by itself. Tests that need
  // something in it beforehand create it.
  fs::path folder = root / "shop/release/1.2.0+7_20240603-1205";
  // The version puts dots into the name, so an extension must be appended and not replaced.
  // Replacing it with std::filesystem would turn this into "shop_1.2.apk".
  std::string base = "shop_1.2.0+7_android";
};

TEST_F(ArtifactStore, FilesGetTheBaseNameAndNumbersForRepeatedExtensions) {
  const fs::path aab = project.write("build/app-release.aab", "abc");
  const fs::path apk1 = project.write("build/app-arm64-release.apk", "apk one");
  const fs::path apk2 = project.write("build/app-x86-release.apk", "apk two!");
  const fs::path plain = project.write("build/NOTICE", "n");
  // The detected sizes are partly wrong or missing on purpose: the second apk claims 999 bytes but
  // has 8. This shows that the stored size is measured on the copy.
  const std::vector<Artifact> detected = {
      artifactAt(aab, ArtifactType::aab, ArtifactSource::glob, 3, kAbcDigest),
      artifactAt(apk1, ArtifactType::apk, ArtifactSource::glob, 7),
      artifactAt(apk2, ArtifactType::apk, ArtifactSource::glob, 999),
      artifactAt(plain, ArtifactType::other, ArtifactSource::glob),
  };

  const std::vector<Artifact> stored = store(detected, base, folder);

  ASSERT_EQ(stored.size(), 4u);
  // Numbers are counted for each extension: the aab does not affect the apks, the first apk gets
  // no number and the second gets "_2". A file without an extension gets the bare base name.
  const std::vector<std::pair<std::string, int64_t>> expected = {
      {base + ".aab", 3}, {base + ".apk", 7}, {base + "_2.apk", 8}, {base, 1}};
  for (size_t i = 0; i < stored.size(); ++i) {
    // Starting from the detected artifact means that type, source and digest must pass through
    // unchanged, including a digest that was missing before.
    Artifact want = detected[i];
    want.storedPath = (folder / expected[i].first).string();
    want.sizeBytes = expected[i].second;  // the copy's size
    EXPECT_EQ(stored[i], want);
    EXPECT_EQ(readFile(*stored[i].storedPath), readFile(detected[i].sourcePath));
  }
}

TEST_F(ArtifactStore, WebFolderBecomesAZipOfItsContents) {
  project.write("build/web/index.html", "<html>");
  project.write("build/web/assets/fonts/ä.otf", "font");
  // An empty folder contains no file that would imply it, so it needs an entry of its own in the
  // zip or it would be lost.
  fs::create_directories(project / "build/web/empty");
  fs::create_symlink("index.html", project / "build/web/alias.html");
  // Following this link would lead back to the parent folder and from there into the web folder
  // again, without end. It is stored as a link instead.
  fs::create_symlink("..", project / "build/web/up");  // never followed
  const Artifact web =
      artifactAt(project / "build/web", ArtifactType::webDir, ArtifactSource::expectedPath);

  const std::vector<Artifact> stored = store({web}, base, folder);

  ASSERT_EQ(stored.size(), 1u);
  const fs::path zip = folder / (base + ".zip");
  EXPECT_EQ(stored[0].storedPath, zip.string());
  EXPECT_EQ(stored[0].sizeBytes, static_cast<int64_t>(fs::file_size(zip)));
  // The folder had no digest, and storing does not add one for the zip.
  EXPECT_EQ(stored[0].sha256, std::nullopt);
  // Names are relative to the web folder, without "build/web/" in front, so the archive unpacks
  // straight to index.html. The entry with "ä" checks that names are stored as UTF-8.
  EXPECT_EQ(zipEntries(zip), (std::map<std::string, std::string>{
                                 {"alias.html", "-> index.html"},
                                 {"assets/", ""},
                                 {"assets/fonts/", ""},
                                 {"assets/fonts/ä.otf", "font"},
                                 {"empty/", ""},
                                 {"index.html", "<html>"},
                                 {"up", "-> .."},
                             }));
}

TEST_F(ArtifactStore, MacosBundleGoesThroughDitto) {
  FakeTools tools;
  // The loop runs through the arguments and leaves the last one in "last", which is the target
  // file. Writing "zipped" there gives the 6 bytes checked below.
  tools.add("ditto", R"(for last; do :; done
printf 'zipped' > "$last")");
  ScopedEnv env;
  // ditto belongs to macOS. Putting the fake on PATH lets the test run on other systems and
  // records the arguments.
  env.set("PATH", tools.pathWithSystem().c_str());
  const fs::path app = project / "build/macos/Build/Products/Release/Runner.app";
  project.write("build/macos/Build/Products/Release/Runner.app/Contents/Info.plist", "x");

  const std::vector<Artifact> stored =
      store({artifactAt(app, ArtifactType::app, ArtifactSource::flutterOutput)}, base, folder);

  // The ".app" stays in the name in front of ".zip", so the name tells that a bundle is inside.
  const fs::path target = folder / (base + ".app.zip");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].storedPath, target.string());
  EXPECT_EQ(stored[0].sizeBytes, 6);
  // With --keepParent the archive contains Runner.app itself and not just its contents, so
  // unpacking gives back a complete bundle.
  EXPECT_EQ(tools.calls("ditto"),
            (std::vector<std::vector<std::string>>{
                {"-c", "-k", "--sequesterRsrc", "--keepParent", app.string(), target.string()}}));
}

TEST_F(ArtifactStore, FailuresLeaveTheArtifactUnstoredAndTheNextOneFollows) {
  FakeTools tools;
  // This fake writes part of the archive before it fails, so the scanner has to remove that part
  // itself.
  tools.add("ditto", R"(for last; do :; done
printf 'partial' > "$last"
echo "  ditto: Runner.app: Permission denied  " >&2
exit 1)");
  ScopedEnv env;
  env.set("PATH", tools.pathWithSystem().c_str());
  project.write("Runner.app/Contents/Info.plist", "x");
  const Artifact app =
      artifactAt(project / "Runner.app", ArtifactType::app, ArtifactSource::reported);
  const Artifact missing =
      artifactAt(project / "gone.apk", ArtifactType::apk, ArtifactSource::reported, 5, kAbcDigest);
  const Artifact fine = artifactAt(project.write("ok.apk", "abc"), ArtifactType::apk,
                                   ArtifactSource::reported, 3, kAbcDigest);

  const ArtifactStorage storage = storeAll({app, missing, fine}, base, folder);
  const std::vector<Artifact>& stored = storage.artifacts;

  // The first "ditto:" is added by the scanner and the second belongs to the tool's own message,
  // which is trimmed of its blanks. The artifact is named by its file name without the folder.
  EXPECT_EQ(storage.failures,
            (std::vector<std::string>{
                "Artefakt „Runner.app\" konnte nicht gesichert werden: ditto: ditto: Runner.app: "
                "Permission denied",
                "Artefakt „gone.apk\" konnte nicht gesichert werden: Datei nicht gefunden"}));
  ASSERT_EQ(stored.size(), 3u);
  // Failed artifacts are returned exactly as they came in, without a storedPath, and keep their
  // position in the list.
  EXPECT_EQ(stored[0], app);
  EXPECT_EQ(stored[1], missing);
  // The missing gone.apk has already used up the plain name, so the next apk becomes "_2" although
  // no first one was stored.
  EXPECT_EQ(stored[2].storedPath, (folder / (base + "_2.apk")).string());
  // Nothing half-written stays behind.
  EXPECT_FALSE(fs::exists(folder / (base + ".app.zip")));
  EXPECT_FALSE(fs::exists(folder / (base + ".apk")));
}

TEST_F(ArtifactStore, APlantedLinkAtTheTargetIsReplacedNotWrittenThrough) {
  const fs::path victim = root.write("victim.txt", "keep me");
  fs::create_directories(folder);
  // Opening the target for writing would follow this link and overwrite victim.txt. The link
  // itself has to go first, and a new file takes its place.
  fs::create_symlink(victim, folder / (base + ".apk"));
  const fs::path apk = project.write("app.apk", "abc");

  const std::vector<Artifact> stored =
      store({artifactAt(apk, ArtifactType::apk, ArtifactSource::reported)}, base, folder);

  EXPECT_EQ(stored[0].storedPath, (folder / (base + ".apk")).string());
  EXPECT_EQ(readFile(victim), "keep me");
  EXPECT_FALSE(fs::is_symlink(folder / (base + ".apk")));
  EXPECT_EQ(readFile(folder / (base + ".apk")), "abc");
}

TEST_F(ArtifactStore, AFolderAtTheTargetIsLeftAlone) {
  // The folder inside makes any deletion or replacement of the outer folder visible at the end of
  // the test.
  fs::create_directories(folder / (base + ".apk") / "inside");
  const Artifact apk =
      artifactAt(project.write("app.apk", "abc"), ArtifactType::apk, ArtifactSource::reported);

  const ArtifactStorage storage = storeAll({apk}, base, folder);

  // The artifact comes back without a storedPath, and the failure text gives the reason.
  EXPECT_EQ(storage.artifacts, std::vector<Artifact>{apk});
  EXPECT_EQ(storage.failures,
            std::vector<std::string>{
                "Artefakt „app.apk\" konnte nicht gesichert werden: am Ziel liegt ein Ordner"});
  EXPECT_TRUE(fs::is_directory(folder / (base + ".apk") / "inside"));
}

TEST_F(ArtifactStore, AFolderHoldingTheArtifactFolderIsNotArchivedIntoIt) {
  // A script that reports "." (or "~") while the artifact root lies below it.
  const fs::path inside = project / "artifacts/run";
  project.write("lib/main.dart", "x");
  // One artifact contains the target folder and the other is the target folder. Either archive
  // would have to take in its own zip while it is still growing.
  const std::vector<Artifact> loops = {
      artifactAt(project.path(), ArtifactType::other, ArtifactSource::reported),
      artifactAt(inside, ArtifactType::other, ArtifactSource::reported),
  };

  const std::vector<Artifact> stored = store(loops, "shop_unversioniert_other", inside);

  EXPECT_EQ(stored, loops);
  // is_empty throws for a missing path, so this also shows that the target folder was created
  // although nothing was stored in it.
  EXPECT_TRUE(fs::is_empty(inside));
}

// Source and target are the same file here. Clearing the target before copying, as is done for a
// link, would destroy the one existing copy.
TEST_F(ArtifactStore, AFileAlreadyInPlaceCountsAsStored) {
  fs::create_directories(folder);
  const fs::path own = folder / (base + ".apk");
  test::writeFile(own, "abc");
  const Artifact artifact = artifactAt(own, ArtifactType::apk, ArtifactSource::reported, 3);

  const std::vector<Artifact> stored = store({artifact}, base, folder);

  EXPECT_EQ(stored[0].storedPath, own.string());
  EXPECT_EQ(readFile(own), "abc");
}

// Joined with the folder, "../escape" would end up one level higher, as shop/release/escape.apk.
// The last check makes sure that nothing was written there.
TEST_F(ArtifactStore, ABaseNameThatWouldLeaveTheFolderStoresNothing) {
  const Artifact apk =
      artifactAt(project.write("app.apk", "abc"), ArtifactType::apk, ArtifactSource::reported);
  EXPECT_EQ(storeAll({apk}, "../escape", folder),
            (ArtifactStorage{{apk},
                             {"Artefakt „app.apk\" konnte nicht gesichert werden: Zielname "
                              "verlässt den Artefaktordner"}}));
  EXPECT_FALSE(fs::exists(root / "shop/release/escape.apk"));
}

TEST_F(ArtifactStore, AHugeFileIsDetectedAndStoredWithoutDigest) {
  const fs::path big = project / "build/app/outputs/flutter-apk/app-release.apk";
  fs::create_directories(big.parent_path());
  test::writeFile(big, "");
  // 600 MiB, or 629145600 bytes. A file of this size is beyond what the scanner hashes, so it is
  // reported with its size but without a digest.
  const int64_t size = int64_t{600} * 1024 * 1024;
  fs::resize_file(big, static_cast<uintmax_t>(size));  // sparse: no disk, no time

  // The start time is taken after the file was written. Expected places accept an older file too,
  // at most with a note, and the notes are not checked here.
  const ArtifactDetection detection =
      detect({}, presetFor(OutputType::apk), project.path(), std::chrono::system_clock::now());
  ASSERT_EQ(detection.artifacts.size(), 1u);
  EXPECT_EQ(detection.artifacts[0].sizeBytes, size);
  EXPECT_EQ(detection.artifacts[0].sha256, std::nullopt);

  const std::vector<Artifact> stored = store(detection.artifacts, base, folder);
  EXPECT_EQ(stored[0].storedPath, (folder / (base + ".apk")).string());
  EXPECT_EQ(stored[0].sizeBytes, size);
  // Storing does not make up for the missing digest, while the size still has to be the full one.
  EXPECT_EQ(stored[0].sha256, std::nullopt);
}

// ---- blocking work on a pool -----------------------------------------------

TEST(ArtifactScannerPool, WorkRunsOnThePoolAndResumesOnTheCaller) {
  TempDir project;
  TempDir root;
  project.write("build/web/index.html", "<html>");
  // Declared before the scanner that holds its executor, so the pool outlives it.
  boost::asio::thread_pool pool(2);
  const ArtifactScanner pooled(pool.get_executor());

  // A default id belongs to no running thread, so a step that was not reached would not match the
  // loop's thread.
  std::thread::id loopThread;
  std::thread::id afterDetect;
  std::thread::id afterStore;
  const std::vector<Artifact> stored =
      runAsync([&](auto) -> boost::asio::awaitable<std::vector<Artifact>> {
        loopThread = std::this_thread::get_id();
        // After the co_await the coroutine must be back on the thread it started on. Callers may
        // then go on using their own state without locks, even though the blocking work is meant
        // for the pool.
        ArtifactDetection detection = co_await pooled.detect(
            {}, presetFor(OutputType::web), project.path(), std::chrono::system_clock::now());
        afterDetect = std::this_thread::get_id();
        ArtifactStorage storage =
            co_await pooled.store(detection.artifacts, "shop_unversioniert_web", root.path());
        std::vector<Artifact> result = std::move(storage.artifacts);
        afterStore = std::this_thread::get_id();
        co_return result;
      });
  // Waits until the pool's threads have ended before the results are checked and the temporary
  // folders go away.
  pool.join();

  EXPECT_EQ(afterDetect, loopThread);
  EXPECT_EQ(afterStore, loopThread);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].storedPath, (root / "shop_unversioniert_web.zip").string());
  EXPECT_EQ(zipEntries(root / "shop_unversioniert_web.zip"),
            (std::map<std::string, std::string>{{"index.html", "<html>"}}));
}

}  // namespace
}  // namespace anvilo
