/*
 * Exercises the code that writes line edits into project files, and the check of which files it
 * may touch. Every test works in a temporary home folder holding a project "app"; roots() derives
 * the editable folders from it, and both refusal() and apply() receive them. refusal() judges a
 * whole request by its paths and writes nothing, while apply() replaces lines that still read as
 * expected and returns the paths it changed. Symbolic links are the delicate part: they are judged
 * by where they lead, not by where they lie.
 */
#include "services/toolchain/toolchain_edits.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;

// Label and rationale get fixed fillers, since the writer's results depend on file, line number,
// before and after.
MigrationEdit lineEdit(const fs::path& file, int line, std::string before, std::string after) {
  return MigrationEdit{.filePath = file.string(),
                       .lineNumber = line,
                       .before = std::move(before),
                       .after = std::move(after),
                       .label = "L",
                       .rationale = "R"};
}

Project projectAt(const fs::path& folder) {
  Project project;
  project.id = "app";
  project.path = folder.string();
  return project;
}

class ToolchainEditsTest : public ::testing::Test {
 protected:
  // Yields the "app" folder and, as no GRADLE_USER_HOME is set, ".gradle" under the temporary
  // home. Nothing on the real machine is therefore editable.
  std::vector<fs::path> roots() const {
    return ToolchainEdits::editableRoots(
        {projectAt(home / "app")}, StringMap{{"HOME", home.path().string()}}, home.path().string());
  }
  TempDir home;
};

TEST_F(ToolchainEditsTest, RootsAreTheProjectsThenTheGradleUserHome) {
  Project blank = projectAt("  ");
  Project tilde = projectAt("~/kunde/../kunde/app");
  const std::string h = home.path().string();
  // A path of blanks adds no root instead of turning into the current folder or the whole home.
  // The tilde is expanded and ".." resolved, so "~/kunde/../kunde/app" becomes "kunde/app" under
  // the home.
  EXPECT_EQ(ToolchainEdits::editableRoots({blank, tilde}, StringMap{}, h),
            (std::vector<fs::path>{home / "kunde/app", home / ".gradle"}));
  // A set GRADLE_USER_HOME replaces the default ".gradle" folder rather than being added to it.
  EXPECT_EQ(ToolchainEdits::editableRoots({tilde}, StringMap{{"GRADLE_USER_HOME", "/g/home"}}, h),
            (std::vector<fs::path>{home / "kunde/app", "/g/home"}));
}

TEST_F(ToolchainEditsTest, LinesAreReplacedOnlyWhileTheyReadAsBefore) {
  const fs::path file = home.write("app/android/gradle.properties",
                                   "a=1\nb=2\nc=3\nd=4\ne=5\nf=6\ng=7\nh=8\ni=9\nj=10\nk=11\n");
  ::chmod(file.c_str(), 0640);
  const std::vector<MigrationEdit> edits = {
      lineEdit(file, 3, "c=3", "c=30\nc2=31\nc3=32"),  // three lines for one
      lineEdit(file, 10, "j=10", "j=100"),             // still found by its old number
      lineEdit(file, 3, "c=3", "c=never"),             // already replaced: skipped
      lineEdit(file, 2, "b=2 ", "b=20"),               // trailing blank differs: skipped
      lineEdit(file, 0, "a=1", "a=10"),                // out of range
      lineEdit(file, 12, "", "l=12"),                  // past the last line feed's empty part
      lineEdit(file, 13, "", "m=13"),                  // past the end
  };
  // Only places are judged here: edits whose text or line number does not fit are no reason to
  // refuse the request.
  ASSERT_EQ(ToolchainEdits::refusal(edits, roots()), std::nullopt);
  // Several edits in one file report that file once.
  EXPECT_EQ(ToolchainEdits::apply(edits, roots()), std::vector<std::string>{file.string()});
  EXPECT_EQ(readFile(file),
            "a=1\nb=2\nc=30\nc2=31\nc3=32\nd=4\ne=5\nf=6\ng=7\nh=8\ni=9\nj=100\nk=11\nl=12");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask keeps the permission bits and drops the file type. 0640 must survive the rewrite, or
  // a private file could become readable to others.
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  // Nothing applies: the file is not written and not reported.
  const auto before = fs::last_write_time(file);
  EXPECT_TRUE(ToolchainEdits::apply({lineEdit(file, 1, "a=0", "a=2")}, roots()).empty());
  EXPECT_EQ(fs::last_write_time(file), before);
  // A missing file is passed over.
  EXPECT_TRUE(
      ToolchainEdits::apply({lineEdit(home / "app/none.txt", 1, "", "x")}, roots()).empty());
}

TEST_F(ToolchainEditsTest, CrlfLinesKeepTheirCarriageReturnAndTheLastLineFeedStays) {
  const fs::path file = home.write("app/android/gradle.properties",
                                   "org.gradle.jvmargs=-Xmx4G\r\nandroid.x=true\r\n");
  // Lines are split at the line feed alone, so the carriage return belongs to the line and has to
  // be in the before text. The replacement's last line brings none, which is why the expected file
  // ends in a bare line feed after "newDsl=false".
  const std::vector<MigrationEdit> edits = {
      lineEdit(file, 2, "android.x=true\r", "android.x=true\r\nandroid.newDsl=false")};
  EXPECT_EQ(ToolchainEdits::apply(edits, roots()).size(), 1u);
  EXPECT_EQ(readFile(file),
            "org.gradle.jvmargs=-Xmx4G\r\nandroid.x=true\r\nandroid.newDsl=false\n");
}

TEST_F(ToolchainEditsTest, FilesOutsideTheRealRootsAreRefusedBeforeAnythingIsWritten) {
  const fs::path inside = home.write("app/android/gradle.properties", "a=1\n");
  const fs::path secret = home.write("secret/credentials", "token=1\n");
  const fs::path userProperties = home.write(".gradle/gradle.properties", "x=1\n");
  fs::create_directories(home / "app/android/linked");
  // Both links lie inside the project but lead to the "secret" folder, which is in the home yet
  // under no editable root.
  fs::create_symlink(secret, home / "app/android/link.properties");
  fs::create_directory_symlink(home / "secret", home / "app/android/outside");
  const std::string text = " liegt außerhalb der Projektordner – nicht geändert.";

  struct Case {
    std::string name;
    fs::path file;
    // The message expected for the request, or none if the file may be edited.
    std::optional<std::string> refusal;
  };
  // Messages quote the path as it was given, not the resolved one. The path to "new.txt" names no
  // existing file, so its linked parent folder has to be resolved to see that it leads outside.
  // The relative path is refused although a file of that name exists in the project. The "linked"
  // folder does lie under a root and therefore gets a different message.
  const std::vector<Case> cases = {
      {"user gradle home", userProperties, std::nullopt},
      {"home folder", home / "secret/credentials", (home / "secret/credentials").string() + text},
      {"climbing", home / "app/android/../../secret/credentials",
       (home / "app/android/../../secret/credentials").string() + text},
      {"link to a file outside", home / "app/android/link.properties",
       (home / "app/android/link.properties").string() + text},
      {"folder linked outside", home / "app/android/outside/credentials",
       (home / "app/android/outside/credentials").string() + text},
      {"missing behind a linked folder", home / "app/android/outside/new.txt",
       (home / "app/android/outside/new.txt").string() + text},
      {"relative", "app/android/gradle.properties", "app/android/gradle.properties" + text},
      {"folder", home / "app/android/linked",
       (home / "app/android/linked").string() + " ist keine Datei – nicht geändert."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first edit is fine; the second decides for the whole request.
    const std::vector<MigrationEdit> edits = {lineEdit(inside, 1, "a=1", "a=2"),
                                              lineEdit(c.file, 1, "token=1", "token=2")};
    EXPECT_EQ(ToolchainEdits::refusal(edits, roots()), c.refusal);
  }
  // The writer itself never goes through the link, even when asked directly.
  EXPECT_TRUE(
      ToolchainEdits::apply(
          {lineEdit(home / "app/android/link.properties", 1, "token=1", "token=2")}, roots())
          .empty());
  EXPECT_EQ(readFile(secret), "token=1\n");
  // The first edit of each request would have fitted this file, so its old content shows that
  // refusal() only looks and never writes.
  EXPECT_EQ(readFile(inside), "a=1\n");
}

TEST_F(ToolchainEditsTest, ALinkInsideTheProjectIsResolvedAndStaysALink) {
  const fs::path target = home.write("app/android/real.properties", "a=1\n");
  // The link's target is relative and thus counts from the link's own folder, not from the working
  // directory of the test.
  fs::create_symlink("real.properties", home / "app/android/gradle.properties");
  const fs::path link = home / "app/android/gradle.properties";
  // The changed file is reported under the path the caller passed, not under the name of the
  // link's target.
  EXPECT_EQ(ToolchainEdits::apply({lineEdit(link, 1, "a=1", "a=2")}, roots()),
            std::vector<std::string>{link.string()});
  // Writing a new file over the link's own path would turn it into a regular file and leave the
  // target at "a=1".
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(readFile(target), "a=2\n");
}

}  // namespace
}  // namespace anvilo
