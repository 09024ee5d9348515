/*
 * Checks how proposed file changes are written to a project, backed up and undone. An apply
 * compares each file with the text the change expects, saves the original under a backup id
 * together with a manifest, and writes the new text; files that no longer fit are reported as
 * skipped. An undo reads that manifest and restores a file only while it still holds the text the
 * apply wrote. Further tests cover links, paths outside the project, file modes and two applies
 * running at once. The last test checks the path comparison on its own.
 */
#include "services/autofix/patch_applier.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <future>

#include "services/autofix/autofix_fixture.h"
#include "services/autofix/project_files.h"

namespace anvilo {
namespace {

namespace fs = std::filesystem;
using test::AutofixTest;

class PatchApplierTest : public AutofixTest {
 protected:
  fs::path backups() const { return support_ / "autofix/backups"; }
  // A test that needs predictable backup ids passes a fixed clock; the others leave it empty.
  PatchApplier applier(PatchApplier::Clock clock = {}) {
    return PatchApplier(backups(), pool(), std::move(clock));
  }

  // Capturing the locals by reference holds because run returns the finished result, so they
  // outlive the coroutine.
  ApplyResult apply(const PatchApplier& with, std::vector<FileChange> changes) {
    return run([&] { return with.apply(changes, "Titel", project_.path()); });
  }
  UndoResult undo(const PatchApplier& with, std::string id) {
    return run([&] { return with.undo(id); });
  }
  std::string file(const char* relative) const { return (project_ / relative).string(); }

  test::TempDir project_;
};

TEST_F(PatchApplierTest, WritesWhatStillFitsWithBackupsAndUndoesIt) {
  project_.write("a.txt", "alt a\n");
  project_.write("b.txt", "vom Nutzer geändert\n");
  PatchApplier patcher = applier();
  // Four outcomes in one call: same.txt has equal texts and is reported nowhere, a.txt fits, b.txt
  // was edited by the user, and missing.txt does not exist, even though its expected text is
  // empty.
  ApplyResult result = apply(patcher, {{file("same.txt"), "x", "x"},
                                       {file("a.txt"), "alt a\n", "neu a\n"},
                                       {file("b.txt"), "alt b\n", "neu b\n"},
                                       {file("missing.txt"), "", "neu\n"}});
  ASSERT_TRUE(result.backupId);
  EXPECT_EQ(result.written, std::vector<std::string>{file("a.txt")});
  EXPECT_EQ(result.skipped, (std::vector<std::string>{file("b.txt"), file("missing.txt")}));
  EXPECT_FALSE(fs::exists(project_ / "missing.txt"));  // never creates files
  EXPECT_EQ(project_.read("a.txt"), "neu a\n");

  // The backup number does not follow the change list: a.txt is the second change and still gets
  // 0.orig. The manifest keeps the new text as well, which lets an undo recognise later edits.
  const fs::path folder = backups() / *result.backupId;
  EXPECT_EQ(test::readFile(folder / "0.orig"), "alt a\n");
  Json manifest = Json::parse(test::readFile(folder / "manifest.json"));
  EXPECT_EQ(manifest["label"], "Titel");
  ASSERT_EQ(manifest["files"].size(), 1u);
  EXPECT_EQ(manifest["files"][0], (Json{{"path", file("a.txt")},
                                        {"backup", (folder / "0.orig").string()},
                                        {"after", "neu a\n"}}));

  // A complete undo removes the backup folder, so repeating it finds nothing and returns an empty
  // result.
  EXPECT_EQ(undo(patcher, *result.backupId), (UndoResult{{file("a.txt")}, {}}));
  EXPECT_EQ(project_.read("a.txt"), "alt a\n");
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(undo(patcher, *result.backupId), UndoResult{});
}

TEST_F(PatchApplierTest, NothingToWriteMakesNoBackup) {
  project_.write("a.txt", "a\r\n");
  // The file ends its line with CR LF and the change expects LF alone, so it is skipped. The
  // second change alters nothing. With nothing written there is no id, and even the backups folder
  // is not created.
  ApplyResult result = apply(applier(), {{file("a.txt"), "a\n", "b\n"}, {file("a.txt"), "c", "c"}});
  EXPECT_FALSE(result.backupId);
  EXPECT_EQ(result.skipped, std::vector<std::string>{file("a.txt")});  // line ends count
  EXPECT_FALSE(fs::exists(backups()));
}

TEST_F(PatchApplierTest, UndoKeepsTheBackupWhileAFileWasEditedSince) {
  project_.write("a.txt", "a1");
  project_.write("b.txt", "b1");
  PatchApplier patcher = applier();
  ApplyResult result = apply(patcher, {{file("a.txt"), "a1", "a2"}, {file("b.txt"), "b1", "b2"}});
  project_.write("b.txt", "b3");
  // b.txt holds b3 where the apply left b2, so it is kept as it is, while a.txt goes back to a1.
  EXPECT_EQ(undo(patcher, *result.backupId), (UndoResult{{file("a.txt")}, {file("b.txt")}}));
  EXPECT_EQ(project_.read("a.txt"), "a1");
  EXPECT_EQ(project_.read("b.txt"), "b3");
  // Now a.txt no longer holds a2, because the first undo restored it, and so it is listed as not
  // restored too. The backup stays as long as a file could not be restored.
  EXPECT_EQ(undo(patcher, *result.backupId), (UndoResult{{}, {file("a.txt"), file("b.txt")}}));
  EXPECT_TRUE(fs::exists(backups() / *result.backupId));
}

TEST_F(PatchApplierTest, UndoOfIdsThatAreNoPlainFolderNamesTouchesNothing) {
  // A valid manifest with no files would count as a completed undo and have its folder deleted, so
  // its survival shows that this folder was never used.
  test::TempDir elsewhere;
  elsewhere.write("manifest.json", R"({"label":"x","files":[]})");
  PatchApplier patcher = applier();
  // Joining an absolute path to a folder with std::filesystem discards the folder, so the last id
  // would lead straight to the other directory if it were not refused.
  for (std::string id : std::vector<std::string>{"", ".", "..", "../x", "a/b", "unbekannt",
                                                 elsewhere.path().string()}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(undo(patcher, id), UndoResult{});
  }
  EXPECT_TRUE(fs::exists(elsewhere / "manifest.json"));
}

TEST_F(PatchApplierTest, ADamagedManifestFailsTheUndo) {
  // The comma operator creates the folder before the file is written into it.
  test::writeFile((fs::create_directories(backups() / "b1"), backups() / "b1/manifest.json"),
                  R"({"files":[{"path":1}]})");
  // The path is a number. An existing but malformed manifest throws, unlike an unknown id, which
  // gives an empty result.
  EXPECT_THROW(undo(applier(), "b1"), std::runtime_error);
}

TEST_F(PatchApplierTest, AppliesInOneMicrosecondGetBackupsOfTheirOwn) {
  const TimePoint moment = *parseIsoDateTime("2026-03-05T14:07:09.123456Z");
  // Colons and the dot become dashes, and the fraction keeps its length: .120 stays three digits
  // and is not padded to six.
  EXPECT_EQ(PatchApplier::backupIdFor(moment), "2026-03-05T14-07-09-123456Z");
  EXPECT_EQ(PatchApplier::backupIdFor(*parseIsoDateTime("2026-03-05T14:07:09.120Z")),
            "2026-03-05T14-07-09-120Z");
  PatchApplier patcher = applier([moment] { return moment; });
  project_.write("a.txt", "a1");
  project_.write("b.txt", "b1");
  ApplyResult first = apply(patcher, {{file("a.txt"), "a1", "a2"}});
  // The clock stands still, so the second and third ids would equal the first; a counter is
  // appended, and no backup overwrites another.
  ApplyResult second = apply(patcher, {{file("b.txt"), "b1", "b2"}});
  ApplyResult third = apply(patcher, {{file("a.txt"), "a2", "a3"}});
  EXPECT_EQ(first.backupId, "2026-03-05T14-07-09-123456Z");
  EXPECT_EQ(second.backupId, "2026-03-05T14-07-09-123456Z-1");
  EXPECT_EQ(third.backupId, "2026-03-05T14-07-09-123456Z-2");
  EXPECT_EQ(test::readFile(backups() / *first.backupId / "0.orig"), "a1");
  EXPECT_EQ(test::readFile(backups() / *second.backupId / "0.orig"), "b1");
  // The order matters for a.txt, which went from a1 to a2 to a3. Undoing the first apply while the
  // file holds a3 would be refused.
  EXPECT_EQ(undo(patcher, *third.backupId).restored, std::vector<std::string>{file("a.txt")});
  EXPECT_EQ(undo(patcher, *second.backupId).restored, std::vector<std::string>{file("b.txt")});
  EXPECT_EQ(undo(patcher, *first.backupId).restored, std::vector<std::string>{file("a.txt")});
  EXPECT_EQ(project_.read("a.txt"), "a1");
  EXPECT_EQ(project_.read("b.txt"), "b1");
}

TEST_F(PatchApplierTest, WritesOnlyRegularFilesInsideTheProjectNeverThroughALink) {
  test::TempDir outside;
  outside.write("secret.txt", "geheim");
  outside.write("pods/Podfile", "platform :ios, '12.0'");
  project_.write("ok.txt", "ok");
  fs::create_directories(project_ / "ios/.symlinks");
  // A link to a folder within the project: the path looks like an inner one but leads outside.
  fs::create_directory_symlink(outside / "pods", project_ / "ios/.symlinks/plugin");
  fs::create_symlink(outside / "secret.txt", project_ / "planted.txt");
  fs::create_directories(project_ / "folder.txt");

  // The expected texts match the real contents of the linked and outside files, so a text
  // comparison alone would let them be written. Their location or kind has to be what stops them.
  std::vector<FileChange> changes{
      {(outside / "secret.txt").string(), "geheim", "x"},
      {file("ios/.symlinks/plugin/Podfile"), "platform :ios, '12.0'", "x"},
      {file("planted.txt"), "geheim", "x"},
      {(project_.path() / ".." / outside.path().filename() / "secret.txt").string(), "geheim", "x"},
      {file("folder.txt"), "", "x"},
      {"ok.txt", "ok", "fein"},  // relative to the project
  };
  ApplyResult result = apply(applier(), changes);
  // The path is reported as the change gave it, relative here, and not as the resolved one.
  EXPECT_EQ(result.written, std::vector<std::string>{"ok.txt"});
  EXPECT_EQ(result.skipped.size(), 5u);
  EXPECT_EQ(outside.read("secret.txt"), "geheim");
  EXPECT_EQ(outside.read("pods/Podfile"), "platform :ios, '12.0'");
  EXPECT_TRUE(fs::is_symlink(project_ / "planted.txt"));
  EXPECT_EQ(project_.read("ok.txt"), "fein");
}

TEST_F(PatchApplierTest, UndoWritesNoFileThatBecameALink) {
  test::TempDir outside;
  // The link's target holds exactly the text that the apply wrote. The undo must therefore notice
  // the link itself, since comparing contents would find a match.
  outside.write("secret.txt", "neu");
  project_.write("a.txt", "alt");
  PatchApplier patcher = applier();
  ApplyResult result = apply(patcher, {{file("a.txt"), "alt", "neu"}});
  fs::remove(project_ / "a.txt");
  fs::create_symlink(outside / "secret.txt", project_ / "a.txt");
  EXPECT_EQ(undo(patcher, *result.backupId), (UndoResult{{}, {file("a.txt")}}));
  EXPECT_EQ(outside.read("secret.txt"), "neu");
}

TEST_F(PatchApplierTest, AProjectNamedThroughALinkedParentFolderIsAppliedAndUndone) {
  // As /tmp is a link to /private/tmp on macOS.
  test::TempDir parent;
  // The link stands above the project and not inside it, so it must not block the write. Results
  // keep the path as the caller spelled it.
  fs::create_directory_symlink(project_.path(), parent / "linked");
  const fs::path root = parent / "linked";
  project_.write("a.txt", "alt");
  PatchApplier patcher = applier();
  const std::string path = (root / "a.txt").string();
  ApplyResult result = run([&] { return patcher.apply({{path, "alt", "neu"}}, "T", root); });
  EXPECT_EQ(result.written, std::vector<std::string>{path});
  EXPECT_EQ(undo(patcher, *result.backupId), (UndoResult{{path}, {}}));
  EXPECT_EQ(project_.read("a.txt"), "alt");
}

TEST_F(PatchApplierTest, ReplacesFilesWholeKeepingTheirMode) {
  project_.write("gradlew", "#!/bin/sh\nold\n");
  fs::permissions(project_ / "gradlew", fs::perms(0750));
  struct stat before {};
  ::stat(file("gradlew").c_str(), &before);
  PatchApplier patcher = applier();
  ApplyResult result = apply(patcher, {{file("gradlew"), "#!/bin/sh\nold\n", "#!/bin/sh\nnew\n"}});
  ASSERT_EQ(result.written.size(), 1u);
  struct stat after {};
  ::stat(file("gradlew").c_str(), &after);
  // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
  EXPECT_EQ(after.st_mode & 07777, 0750u);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed into place, not rewritten in place
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(project_.path()))
    names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"gradlew"});  // no temporary file left
  // Restoring must preserve the mode as well, or the script would lose its execute permission.
  undo(patcher, *result.backupId);
  ::stat(file("gradlew").c_str(), &after);
  EXPECT_EQ(after.st_mode & 07777, 0750u);
}

// Both applies expect the text start. Whichever writes first makes the other's expectation false,
// so one is written and one skipped, whatever the order. The round is repeated ten times because
// the interleaving can vary.
TEST_F(PatchApplierTest, TwoAppliesToOneFileNeverBothWrite) {
  project_.write("a.txt", "start");
  PatchApplier patcher = applier();
  for (int attempt = 0; attempt < 10; ++attempt) {
    SCOPED_TRACE(attempt);
    // The round before left eins or zwei behind, and without the reset both applies would be
    // skipped.
    project_.write("a.txt", "start");
    boost::asio::io_context loop;
    auto first = boost::asio::co_spawn(
        loop, patcher.apply({{file("a.txt"), "start", "eins"}}, "1", project_.path()),
        boost::asio::use_future);
    auto second = boost::asio::co_spawn(
        loop, patcher.apply({{file("a.txt"), "start", "zwei"}}, "2", project_.path()),
        boost::asio::use_future);
    // The loop returns once both coroutines have ended, so the futures below are ready and do not
    // block.
    loop.run();
    ApplyResult one = first.get();
    ApplyResult two = second.get();
    EXPECT_EQ(one.written.size() + two.written.size(), 1u);
    EXPECT_EQ(one.skipped.size() + two.skipped.size(), 1u);
    EXPECT_EQ(project_.read("a.txt"), one.written.empty() ? "zwei" : "eins");
  }
}

// The first argument is the enclosing folder. /a/bc starts with the characters of /a/b but is a
// sibling, a trailing slash makes no difference, and the root contains everything absolute.
TEST(ProjectFiles, PathWithinComparesWholeComponents) {
  EXPECT_TRUE(pathWithin("/a/b", "/a/b"));
  EXPECT_TRUE(pathWithin("/a/b", "/a/b/c"));
  EXPECT_TRUE(pathWithin("/a/b/", "/a/b/c"));
  EXPECT_FALSE(pathWithin("/a/b", "/a/bc"));
  EXPECT_FALSE(pathWithin("/a/b", "/a"));
  EXPECT_TRUE(pathWithin("/", "/etc"));
}

}  // namespace
}  // namespace anvilo
