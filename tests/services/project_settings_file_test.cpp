/*
 * Checks how project settings get into a project's folder as anvilo.json and come back, using real
 * files in temporary folders. Tests that write build their project with projectIn, then judge the
 * bytes on disk or what read returns. An absent file is a normal result, a malformed one raises
 * ProjectFileFormatError, and a write that cannot finish raises a filesystem_error.
 */
#include "services/project_settings_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/environment.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The folder goes in as given, so callers can also pass "~/app" or an empty path. The API_KEY
// value is distinctive enough to search for in the written text.
Project projectIn(const fs::path& folder) {
  Project project;
  project.id = "app";
  project.name = "App";
  project.path = folder.string();
  project.defaultEnv = {{"API_KEY", "geheim-123"}, {"HOME_URL", "https://example.com"}};
  return project;
}

TEST(ProjectSettingsFileIo, WritesIntoTheProjectFolderAndReadsBack) {
  TempDir dir;
  const ProjectSettingsFileIo io;
  EXPECT_FALSE(io.existsIn(dir.path().string()));
  EXPECT_FALSE(io.read(dir.path().string()));

  const Project project = projectIn(dir.path());
  // An entry names a value by map and key. Only API_KEY is listed, so HOME_URL must be written
  // with its value.
  const std::vector<OmittedValue> omitted{{"defaultEnv.API_KEY"}};
  const std::string written = io.write(project, omitted);
  EXPECT_EQ(written, (dir.path() / "anvilo.json").string());
  EXPECT_TRUE(io.existsIn(dir.path().string()));

  const std::string text = dir.read("anvilo.json");
  EXPECT_TRUE(text.starts_with("{\n  \"format\": \"qv-anvilo-project\",\n")) << text;
  EXPECT_TRUE(text.ends_with("}\n"));
  EXPECT_EQ(text.find("geheim-123"), std::string::npos);
  EXPECT_EQ(text.find(dir.path().string()), std::string::npos);  // no folder path

  std::optional<ProjectSettingsExport> file = io.read(dir.path().string());
  ASSERT_TRUE(file);
  // The project read back differs in two places: the folder path is gone, and the omitted key is
  // still there but with an empty value. The omitted list lets a reader tell that from a value
  // that was empty all along.
  Project expected = project;
  expected.path = "";
  expected.defaultEnv.set("API_KEY", "");
  EXPECT_EQ(file->project, expected);
  EXPECT_EQ(file->omitted, omitted);
  ASSERT_TRUE(file->exportedAt);
  EXPECT_LE(std::chrono::abs(*file->exportedAt - std::chrono::system_clock::now()),
            std::chrono::minutes(1));
  // anvilo.json must be the only entry, so no temporary file may stay behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ProjectSettingsFileIo, ReplacesAnExistingFile) {
  TempDir dir;
  // The old content is far longer than the new, so bytes left over from a plain overwrite would
  // spoil the JSON.
  dir.write("anvilo.json", std::string(10000, 'x'));
  const ProjectSettingsFileIo io;
  Project project = projectIn(dir.path());
  io.write(project, {});
  std::optional<ProjectSettingsExport> file = io.read(dir.path().string());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->project.defaultEnv.valueOr("API_KEY", "-"), "geheim-123");
  EXPECT_TRUE(file->omitted.empty());
}

TEST(ProjectSettingsFileIo, FailedWriteLeavesTheOldFileWhole) {
  TempDir dir;
  const std::string old = R"({"format":"qv-anvilo-project","project":{"id":"alt"}})";
  dir.write("anvilo.json", old);
  // A folder where the temporary file must go makes the write fail.
  fs::create_directory(dir / "anvilo.json.tmp");
  const ProjectSettingsFileIo io;
  EXPECT_THROW(io.write(projectIn(dir.path()), {}), fs::filesystem_error);
  EXPECT_EQ(dir.read("anvilo.json"), old);
}

TEST(ProjectSettingsFileIo, WriteFailsForAMissingOrEmptyFolder) {
  TempDir dir;
  const ProjectSettingsFileIo io;
  EXPECT_THROW(io.write(projectIn(dir / "gibt-es-nicht"), {}), fs::filesystem_error);
  EXPECT_FALSE(fs::exists(dir / "gibt-es-nicht"));
  // An empty path must fail rather than turn into the relative name anvilo.json in the current
  // directory.
  EXPECT_THROW(io.write(projectIn(""), {}), fs::filesystem_error);
}

TEST(ProjectSettingsFileIo, ReadPassesFormatErrorsOn) {
  struct Case {
    const char* content;
    const char* message;
  };
  // Both the wrong format and version 2 come with a project object, so their refusal cannot be put
  // down to a missing project.
  const Case cases[] = {
      {"[]", "Kein JSON-Objekt"},
      {R"({"format":"etwas-anderes","project":{}})", "Keine Anvilo-Projektdatei"},
      {R"({"format":"qv-anvilo-project","formatVersion":2,"project":{}})",
       "Die Datei stammt von einer neueren Anvilo (Format 2). Bitte die App aktualisieren."},
      {R"({"format":"qv-anvilo-project"})", "Projekt fehlt"},
  };
  const ProjectSettingsFileIo io;
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("anvilo.json", c.content);
    EXPECT_TRUE(io.existsIn(dir.path().string()));
    try {
      io.read(dir.path().string());
      ADD_FAILURE() << c.content;
    } catch (const ProjectFileFormatError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
  TempDir dir;
  dir.write("anvilo.json", "{ kaputt");
  EXPECT_THROW(io.read(dir.path().string()), ProjectFileFormatError);
}

TEST(ProjectSettingsFileIo, TildeStandsForTheHomeFolder) {
  TempDir home;
  fs::create_directory(home / "app");
  test::ScopedEnv env;
  env.set("HOME", home.path().c_str());

  const ProjectSettingsFileIo io;
  Project project = projectIn("~/app");
  const std::string written = io.write(project, {});
  const bool exists = io.existsIn("~/app");
  const bool read = io.read("~/app").has_value();

  // The returned path is the expanded one, not the text with the tilde.
  EXPECT_EQ(written, (home / "app" / "anvilo.json").string());
  EXPECT_TRUE(fs::exists(home / "app" / "anvilo.json"));
  EXPECT_TRUE(exists);
  EXPECT_TRUE(read);
}

}  // namespace
}  // namespace anvilo
