/*
 * Checks the previews, the deletion and the guard between them on real folders in a temp
 * directory. The fixture lays out project/preset/run folders and log files and dates them back
 * from one fixed "now". A preview lists what the age and count limits select, selectForDeletion
 * matches requested paths against that list, and deleteCandidates removes what it is handed.
 * Several cases use links into a second temp directory, whose content has to survive.
 */
#include "services/maintenance/cleanup_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;

// Hours in a day, because age() counts hours while the limits given to the service are in days.
constexpr int64_t kDay = 24;

// Keeps only the refusal text; no value means that the whole request was accepted.
std::optional<std::string> refusalOf(const std::vector<CleanupCandidate>& requested,
                                     const std::string& root, const fs::path& logs,
                                     const std::vector<CleanupCandidate>& proposed) {
  return selectForDeletion(requested, root, logs, proposed).refusal;
}

// An artifact root with run folders of two projects and three presets, and a
// logs folder, their times set relative to one fixed "now".
class CleanupServiceTest : public ::testing::Test {
 protected:
  // home is declared before service, so it exists when its log path is taken here; swapping the
  // two members would read a folder not yet constructed.
  CleanupServiceTest() : service(home / "support/logs") {
    fs::create_directories(logs());
    now = std::chrono::time_point_cast<TimePoint::duration>(std::chrono::system_clock::now());
  }

  fs::path root() const { return home / "artefakte"; }
  fs::path logs() const { return home / "support/logs"; }

  // File times run on their own clock, hence from_sys. Date a folder after the last write into it,
  // because creating an entry sets its modification time anew.
  void age(const fs::path& path, int64_t hoursOld) {
    fs::last_write_time(path, std::chrono::file_clock::from_sys(now - hours(hoursOld)));
  }
  // A run folder with one file of `bytes`, modified `days` ago.
  fs::path runFolder(const std::string& relative, int64_t days, size_t bytes = 10) {
    const fs::path folder = root() / relative;
    home.write(fs::relative(folder / "app.apk", home.path()).string(), std::string(bytes, 'x'));
    // The extra hour puts the folder just past its limit: days = 0 gives one hour, which is older
    // than 0 days but not older than 1 day.
    age(folder, days * kDay + 1);
    return folder;
  }
  fs::path logFile(const std::string& name, int64_t days, size_t bytes = 7) {
    const fs::path file = logs() / name;
    writeFile(file, std::string(bytes, 'l'));
    age(file, days * kDay + 1);
    return file;
  }

  // Keeps the order of the candidates, so comparing the result checks the sorting too.
  static std::vector<std::string> pathsOf(const std::vector<CleanupCandidate>& candidates) {
    std::vector<std::string> paths;
    for (const CleanupCandidate& candidate : candidates) paths.push_back(candidate.path);
    return paths;
  }

  TempDir home;
  CleanupService service;
  TimePoint now;
};

// With 180 days and a count of 2, kunde/apk keeps run0 and run1 and gives up run2 to run11, ten
// folders. kunde/ipa gives up alt, its third newest run, and zwei/web gives up a, which makes
// twelve.
TEST_F(CleanupServiceTest, ArtifactPreviewTakesOldRunsAndThoseBeyondTheCountOldestFirst) {
  // Twelve young runs of one preset: the two oldest go by count only.
  for (int i = 0; i < 12; ++i) runFolder("kunde/apk/run" + std::to_string(i), i);
  // An old run beyond the count, an old run within it.
  const fs::path oldBeyond = runFolder("kunde/ipa/alt", 200, 30);
  runFolder("kunde/ipa/neu", 1);
  runFolder("kunde/ipa/mitte", 2);
  // The only run of its preset, so a count of two or ten cannot reach it and age is its only
  // reason.
  const fs::path oldWithin = runFolder("zwei/web/a", 190);
  // Files on the upper levels are never candidates.
  home.write("artefakte/readme.txt", "x");
  home.write("artefakte/kunde/notes.txt", "x");
  home.write("artefakte/kunde/apk/stray.txt", "x");
  // Stands at the level of the run folders and is older than the limit, yet a candidate has to be
  // a folder.
  age(root() / "kunde/apk/stray.txt", 400 * kDay);

  const auto candidates = service.previewArtifacts(root().string(), 180, 2, {}, now);
  ASSERT_EQ(candidates.size(), 12u) << ::testing::PrintToString(pathsOf(candidates));
  EXPECT_EQ(candidates[0].path, oldBeyond.string());
  EXPECT_EQ(candidates[0].reason, "älter als 180 Tage, über die letzten 2 hinaus");
  // The length of the one file in it, not the disk space in blocks.
  EXPECT_EQ(candidates[0].sizeBytes, 30);
  EXPECT_EQ(candidates[1].path, oldWithin.string());
  EXPECT_EQ(candidates[1].reason, "älter als 180 Tage");
  EXPECT_EQ(candidates[2].path, (root() / "kunde/apk/run11").string());
  EXPECT_EQ(candidates[2].reason, "über die letzten 2 hinaus");
  EXPECT_EQ(candidates.back().path, (root() / "kunde/apk/run2").string());
  EXPECT_TRUE(std::is_sorted(candidates.begin(), candidates.end(),
                             [](const auto& a, const auto& b) { return a.modified < b.modified; }));

  // A count of 10 spares run2 to run9. alt is now within the count of its preset and stays on the
  // list by age alone.
  const auto byDefaultCount = service.previewArtifacts(root().string(), 180, 10, {}, now);
  std::vector<std::string> expected{oldBeyond.string(), oldWithin.string(),
                                    (root() / "kunde/apk/run11").string(),
                                    (root() / "kunde/apk/run10").string()};
  EXPECT_EQ(pathsOf(byDefaultCount), expected);
  EXPECT_EQ(byDefaultCount[2].reason, "über die letzten 10 hinaus");
}

// Zero is a real limit and does not switch the rule off. Everything here is one hour old: 0 days
// selects it, 1 day does not. The 1000 days in the first preview leave the count as the only
// possible reason.
TEST_F(CleanupServiceTest, LimitsOfZeroTakeEverythingFinished) {
  runFolder("p/a/r1", 0);
  runFolder("p/a/r2", 0);
  logFile("a.log", 0);
  const auto zeroCount = service.previewArtifacts(root().string(), 1000, 0, {}, now);
  ASSERT_EQ(zeroCount.size(), 2u);
  EXPECT_EQ(zeroCount[0].reason, "über die letzten 0 hinaus");
  EXPECT_EQ(service.previewArtifacts(root().string(), 0, 10, {}, now)[0].reason,
            "älter als 0 Tage");
  EXPECT_EQ(service.previewLogs(0, {}, now).size(), 1u);
  EXPECT_EQ(service.previewLogs(1, {}, now).size(), 0u);
}

TEST_F(CleanupServiceTest, RunsStillGoingAreNeverCandidatesNorCounted) {
  const fs::path running = runFolder("p/a/laeuft", 300);
  const fs::path older = runFolder("p/a/alt", 400);
  // The newest finished run, within the count of one, but still listed because the age limit is 0
  // days.
  runFolder("p/a/neu", 1);
  const fs::path runningLog = logFile("run-1.log", 300);
  const fs::path doneLog = logFile("run-2.log", 300);
  const fs::path otherLog = logFile("run-3.log", 300);
  ActiveRunFiles active;
  // The trailing slash here and the "x/.." below, through a folder that does not exist, must still
  // match the plain paths of the preview. Comparing raw text would offer files of a running run
  // for deletion.
  active.artifactFolders.insert(running.string() + "/");
  active.logFiles.insert((logs() / "x/../run-1.log").string());
  active.logFiles.insert(otherLog.string());

  const auto artifacts = service.previewArtifacts(root().string(), 0, 1, active, now);
  // "alt" is the second finished run: beyond the count of one, the running one
  // not among them.
  EXPECT_EQ(pathsOf(artifacts),
            (std::vector<std::string>{older.string(), (root() / "p/a/neu").string()}));
  EXPECT_EQ(artifacts[0].reason, "älter als 0 Tage, über die letzten 1 hinaus");
  EXPECT_EQ(pathsOf(service.previewLogs(0, active, now)),
            (std::vector<std::string>{doneLog.string()}));
  (void)runningLog;
}

// Each of the other entries fails one condition: young.log its age, old.txt its ending, sub.log is
// a folder, deep/inner.log lies too deep and link.log is a link.
TEST_F(CleanupServiceTest, LogPreviewTakesOnlyOldLogFilesOfTheFolderItself) {
  const fs::path old = logFile("old.log", 100, 12);
  const fs::path older = logFile("older.log", 120, 3);
  logFile("young.log", 10);
  logFile("old.txt", 100);
  fs::create_directories(logs() / "sub.log");
  age(logs() / "sub.log", 200 * kDay);
  fs::create_directories(logs() / "deep");
  writeFile(logs() / "deep/inner.log", "x");
  age(logs() / "deep/inner.log", 200 * kDay);
  // The target is 100 days old, so following the link would list old.log a second time.
  fs::create_symlink(old, logs() / "link.log");

  const auto candidates = service.previewLogs(90, {}, now);
  EXPECT_EQ(pathsOf(candidates), (std::vector<std::string>{older.string(), old.string()}));
  EXPECT_EQ(candidates[1].sizeBytes, 12);
  EXPECT_EQ(candidates[1].reason, "älter als 90 Tage");
}

TEST_F(CleanupServiceTest, MissingFoldersGiveEmptyPreviews) {
  EXPECT_TRUE(service.previewArtifacts((home / "nichts").string(), 1, 1, {}, now).empty());
  // The fixture's own log folder exists, so this needs a second service on a path that does not.
  EXPECT_TRUE(CleanupService(home / "nichts").previewLogs(0, {}, now).empty());
}

// Limits of zero would select any real run folder, so the empty result comes from skipping the
// links. Followed, the one at preset level would offer kostbar/run as a run, and the one at run
// level would be a run itself.
TEST_F(CleanupServiceTest, LinksAreNeitherFollowedNorProposed) {
  TempDir outside;
  outside.write("kostbar/run/data.bin", "kostbar");
  age(outside / "kostbar/run", 500 * kDay);
  age(outside / "kostbar", 500 * kDay);
  fs::create_directories(root() / "p/a");
  fs::create_directory_symlink(outside / "kostbar", root() / "p/verlinkt");
  fs::create_directory_symlink(outside / "kostbar/run", root() / "p/a/verlinkt");
  EXPECT_TRUE(service.previewArtifacts(root().string(), 0, 0, {}, now).empty());
}

TEST_F(CleanupServiceTest, DeletionRemovesFoldersFilesAndLinksAsLinks) {
  TempDir outside;
  outside.write("kostbar/data.bin", "kostbar");
  const fs::path folder = runFolder("p/a/r1", 10);
  const fs::path log = logFile("a.log", 10);
  const fs::path link = root() / "p/a/link";
  fs::create_directory_symlink(outside / "kostbar", link);
  // Only the path is filled in, which is all a deletion needs. weg does not exist; a path already
  // gone counts as done and gives no error.
  const auto errors = service.deleteCandidates({{.path = folder.string()},
                                                {.path = log.string()},
                                                {.path = link.string()},
                                                {.path = (root() / "weg").string()}});
  EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(log));
  // symlink_status looks at the link itself, while exists on the path would also be false for a
  // link left behind with its target deleted.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(outside.read("kostbar/data.bin"), "kostbar");
}

TEST_F(CleanupServiceTest, ADeletionErrorIsALineAndTheRestStillGoes) {
  const fs::path locked = runFolder("p/a/r1", 10);
  const fs::path log = logFile("a.log", 10);
  // Removing r1 needs write permission on its parent p/a, so the folder entry cannot go even
  // though r1 itself is writable.
  fs::permissions(locked.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  if (::geteuid() == 0) {
    fs::permissions(locked.parent_path(), fs::perms::owner_all);
    GTEST_SKIP() << "root ignores the permissions that make this deletion fail";
  }
  const auto errors = service.deleteCandidates({{.path = locked.string()}, {.path = log.string()}});
  // Restored before the assertions, because a failing ASSERT returns at once and would leave a
  // folder whose entries cannot be removed.
  fs::permissions(locked.parent_path(), fs::perms::owner_all);
  ASSERT_EQ(errors.size(), 1u);
  // rfind from position 0 matches only at the start: the line begins with the last part of the
  // path, and the text after it is left open.
  EXPECT_EQ(errors[0].rfind("r1: ", 0), 0u) << errors[0];
  EXPECT_FALSE(fs::exists(log));
}

// The guard of a deletion request: each case names one candidate.
TEST_F(CleanupServiceTest, TheGuardLetsGoOnlyProposedPathsStrictlyInsideTheirRoots) {
  TempDir outside;
  outside.write("kostbar/run/data.bin", "kostbar");
  const fs::path run = runFolder("p/a/r1", 400);
  // Inside the root but too young to be proposed, which separates the two refusal texts.
  const fs::path young = runFolder("p/a/r2", 1);
  const fs::path log = logFile("a.log", 400);
  fs::create_directory_symlink(outside / "kostbar", root() / "p/verlinkt");
  fs::create_directory_symlink(outside / "kostbar/run", root() / "p/a/link");
  std::vector<CleanupCandidate> proposed =
      service.previewArtifacts(root().string(), 180, 10, {}, now);
  for (CleanupCandidate& entry : service.previewLogs(90, {}, now)) proposed.push_back(entry);
  ASSERT_EQ(proposed.size(), 2u);

  const std::string outsideText = " liegt weder im Sammelordner noch bei den Logs.";
  const std::string notProposed =
      " ist nach den aktuellen Aufbewahrungs-Einstellungen kein Löschkandidat.";
  struct Case {
    std::string path;
    std::optional<std::string> refusal;
  };
  // Being inside is decided by path parts, with links among the parents resolved: p/verlinkt/run
  // ends up in the other temp folder, p/a/../../.. climbs to home, and the root with "x" appended
  // only shares leading characters. The last part is not followed, so p/a/link counts as inside
  // and fails merely for not being proposed. Each text repeats the path as it was requested.
  const Case cases[] = {
      {run.string(), std::nullopt},
      {run.string() + "/", std::nullopt},
      {(root() / "p/a/x/../r1").string(), std::nullopt},
      {log.string(), std::nullopt},
      {(root() / "p/a/weg").string(), std::nullopt},  // gone already: nothing to do
      {root().string(), root().string() + outsideText},
      {root().string() + "/", root().string() + "/" + outsideText},
      {logs().string(), logs().string() + outsideText},
      {(root() / "p/a/../../..").string(), (root() / "p/a/../../..").string() + outsideText},
      {(outside / "kostbar").string(), (outside / "kostbar").string() + outsideText},
      {(root() / "p/verlinkt/run").string(), (root() / "p/verlinkt/run").string() + outsideText},
      {"relativ/p/a/r1", "relativ/p/a/r1" + outsideText},
      {"", outsideText},
      {(root().string() + "x/p/a/r1"), root().string() + "x/p/a/r1" + outsideText},
      {young.string(), young.string() + notProposed},
      {(root() / "p/a").string(), (root() / "p/a").string() + notProposed},
      {(root() / "p/a/link").string(), (root() / "p/a/link").string() + notProposed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(refusalOf({{.path = c.path}}, root().string(), logs(), proposed), c.refusal);
  }
  // One bad candidate refuses the whole list, the first one named.
  EXPECT_EQ(refusalOf({{.path = run.string()}, {.path = root().string()}, {.path = young.string()}},
                      root().string(), logs(), proposed),
            root().string() + outsideText);
}

// A root that is itself a link is followed, unlike links below it. The preview reports the
// spelling it was given, and the guard accepts the run under the linked and the real path.
TEST_F(CleanupServiceTest, TheGuardSeesThroughALinkedRoot) {
  TempDir elsewhere;
  fs::create_directories(elsewhere / "real/p/a");
  const fs::path linkedRoot = home / "linked";
  fs::create_directory_symlink(elsewhere / "real", linkedRoot);
  const fs::path run = linkedRoot / "p/a/r1";
  fs::create_directories(run);
  age(run, 400 * kDay);
  const auto proposed = service.previewArtifacts(linkedRoot.string(), 1, 10, {}, now);
  ASSERT_EQ(pathsOf(proposed), (std::vector<std::string>{run.string()}));
  EXPECT_EQ(refusalOf({{.path = run.string()}}, linkedRoot.string(), logs(), proposed),
            std::nullopt);
  EXPECT_EQ(refusalOf({{.path = (elsewhere / "real/p/a/r1").string()}}, linkedRoot.string(), logs(),
                      proposed),
            std::nullopt);
  // The target of the link is the root itself under another name, and a root is refused.
  EXPECT_NE(
      refusalOf({{.path = (elsewhere / "real").string()}}, linkedRoot.string(), logs(), proposed),
      std::nullopt);
}

TEST_F(CleanupServiceTest, WhatGoesIsTheServersOwnCandidateOnceNeverTheRequestsText) {
  TempDir outside;
  outside.write("kostbar/sub/keep.txt", "kostbar");
  outside.write("kostbar/r1/keep.txt", "kostbar");
  const fs::path run = runFolder("p/a/r1", 400);
  // "x/.." climbs out through the link on the system's way, not lexically.
  fs::create_directory_symlink(outside / "kostbar/sub", root() / "p/a/x");
  const auto proposed = service.previewArtifacts(root().string(), 180, 10, {}, now);
  // On disk the first path leads to kostbar/r1, because x points to kostbar/sub and ".." then goes
  // to its parent; as text it shortens to p/a/r1. All three spellings yield the one proposed
  // entry, and its path is what gets deleted. Deleting the requested text would have hit
  // kostbar/r1.
  const CleanupSelection selection = selectForDeletion({{.path = (root() / "p/a/x/../r1").string()},
                                                        {.path = run.string() + "/"},
                                                        {.path = run.string()}},
                                                       root().string(), logs(), proposed);
  ASSERT_EQ(selection.refusal, std::nullopt);
  ASSERT_EQ(selection.chosen, proposed);
  EXPECT_TRUE(service.deleteCandidates(selection.chosen).empty());
  EXPECT_FALSE(fs::exists(run));
  EXPECT_EQ(outside.read("kostbar/r1/keep.txt"), "kostbar");
}

}  // namespace
}  // namespace anvilo::test
