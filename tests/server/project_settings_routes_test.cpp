/*
 * Tests how project settings are exported to a file in the project's folder and read back, and how
 * the secrets a project still needs are reported. The first group sends a project to the write
 * route and then checks the file text, the info answer and the decoded export. The second group
 * runs the same fixture with a fake keychain, which has to exist before the backend is started
 * with its path. It asks for the requirements before and after a secret is stored.
 */
#include "server/routes/project_settings_routes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/base64.h"
#include "models/project.h"
#include "models/project_settings.h"
#include "models/secret_requirement.h"
#include "server/core_routes_fixture.h"
#include "services/store/store_secret_store.h"
#include "support/fake_tools.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;

class ProjectSettingsRoutesTest : public ::testing::Test {
 protected:
  // The default argument serves the plain tests, while a derived fixture can hand in its own
  // options. The project's folder is made first because the write route does not create it.
  explicit ProjectSettingsRoutesTest(BackendOptions options = {}) {
    fs::create_directories(folder);
    fixture.start(std::move(options));
  }

  ClientResponse post(const std::string& path, const Json& body) {
    return fixture.send("POST", path, body);
  }

  // Two variables: one whose value the tests leave out of the export, and one that has to survive
  // it.
  Project project() const {
    Project project;
    project.id = "demo";
    project.name = "Demo";
    project.path = folder.string();
    project.defaultEnv.set("API_KEY", "geheim");
    project.defaultEnv.set("REGION", "eu");
    return project;
  }

  TempDir dir;
  // Initialised from "dir", so it must stay declared after it.
  fs::path folder = dir / "kunde";
  BackendFixture fixture;
};

TEST_F(ProjectSettingsRoutesTest, WriteInfoAndReadRoundTripWithOmittedValuesLeftEmpty) {
  const std::string file = (folder / "anvilo.json").string();
  EXPECT_EQ(post("/project-settings/info", {{"path", folder.string()}}).json(),
            (Json{{"path", file}, {"exists", false}}));
  // A folder without a settings file is a normal case: the export is null and there is no error.
  EXPECT_EQ(post("/project-settings/read", {{"path", folder.string()}}).json(),
            (Json{{"export", nullptr}}));

  const ClientResponse written =
      post("/project-settings/write",
           {{"project", project().toJson()}, {"omit", Json::array({"defaultEnv.API_KEY", 7})}});
  ASSERT_EQ(written.status, 200) << written.text();
  EXPECT_EQ(written.json(), (Json{{"path", file}}));
  // Searches the raw text, so the value would be found under any key and not just in its own
  // place.
  EXPECT_EQ(readFile(file).find("geheim"), std::string::npos);
  EXPECT_EQ(post("/project-settings/info", {{"path", folder.string()}}).json()["exists"], true);

  const Json read = post("/project-settings/read", {{"path", folder.string()}}).json();
  const ProjectSettingsExport decoded = ProjectSettingsExport::fromJson(read["export"]);
  EXPECT_EQ(decoded.project.name, "Demo");
  // The project was sent with its folder, but the export leaves the path empty.
  EXPECT_EQ(decoded.project.path, "");
  // The omitted variable keeps its name and loses only its value. ASSERT stops here because the
  // result of find is dereferenced next.
  ASSERT_TRUE(decoded.project.defaultEnv.contains("API_KEY"));
  EXPECT_EQ(*decoded.project.defaultEnv.find("API_KEY"), "");
  EXPECT_EQ(*decoded.project.defaultEnv.find("REGION"), "eu");
  // Only one entry: the 7 in the request was no text and was dropped.
  ASSERT_EQ(decoded.omitted.size(), 1u);
  EXPECT_EQ(decoded.omitted[0].path, "defaultEnv.API_KEY");
  EXPECT_TRUE(decoded.exportedAt.has_value());
}

TEST_F(ProjectSettingsRoutesTest, FilesThatCannotBeReadOrWrittenAreFormatAndIoErrors) {
  writeFile(folder / "anvilo.json", "kein json");
  const ClientResponse damaged = post("/project-settings/read", {{"path", folder.string()}});
  EXPECT_EQ(damaged.status, 422);
  EXPECT_EQ(damaged.json()["code"], "format");
  EXPECT_FALSE(damaged.json()["error"].get<std::string>().empty());

  Project elsewhere = project();
  // Two levels that do not exist. The write creates no folders, so it fails as an "io" error with
  // status 500.
  elsewhere.path = (dir / "fehlt" / "tiefer").string();
  const ClientResponse unwritable =
      post("/project-settings/write", {{"project", elsewhere.toJson()}});
  EXPECT_EQ(unwritable.status, 500) << unwritable.text();
  EXPECT_EQ(unwritable.json()["code"], "io");

  Project relative = project();
  // A relative path is refused as a bad request before any file is touched, unlike the absolute
  // one above.
  relative.path = "kunde";
  EXPECT_EQ(errorOf(post("/project-settings/write", {{"project", relative.toJson()}})),
            "400 bad_request Das Projekt hat keinen absoluten Ordnerpfad.");
  EXPECT_EQ(errorOf(post("/project-settings/write", Json::object())),
            "400 bad_request Feld „project\" fehlt oder hat den falschen Typ.");
  EXPECT_EQ(errorOf(post("/project-settings/read", Json::object())),
            "400 bad_request Feld „path\" fehlt oder hat den falschen Typ.");
}

// The fake keychain tool, made before the backend that calls it.
struct FakeKeychainTool {
  BackendOptions options() const {
    BackendOptions options;
    options.state.securityProgram = keychain.program();
    return options;
  }

  // Must stay before "keychain", which is built from it.
  FakeTools tools;
  FakeKeychain keychain{tools};
};

// The requirement check over the API.
class SecretRequirementsRouteTest : protected FakeKeychainTool, public ProjectSettingsRoutesTest {
 protected:
  // Bases are built in the order they are listed, so the keychain tool is ready when options() is
  // called here. It is also destroyed after the backend that uses it.
  SecretRequirementsRouteTest() : ProjectSettingsRoutesTest(options()) {}

  // kind, status and what the entry names, per entry.
  static std::vector<std::string> summary(const Json& answer) {
    // Entries without a secret or an omitted path get a shorter line. A missing webhook secret
    // reads "storeSecret missing webhook-secret".
    std::vector<std::string> lines;
    for (const Json& item : answer) {
      const SecretRequirement entry = SecretRequirement::fromJson(item);
      std::string line = std::string(wire(entry.kind)) + " " + std::string(wire(entry.status));
      if (entry.storeSecret) line += " " + std::string(wire(*entry.storeSecret));
      if (entry.omitted) line += " " + *entry.omitted;
      lines.push_back(line);
    }
    return lines;
  }
};

TEST_F(SecretRequirementsRouteTest, AnswersTheRequirementsOfTheProjectAsSent) {
  // This project is only sent, never saved, so the answer must come from the request. Webhook mode
  // calls for its secret, and the empty API_KEY makes the omitted value count as missing. The 7
  // and the unknown path give no entry.
  Project unsaved = project();
  unsaved.uploadConfig.macosMode = MacosUploadMode::webhook;
  unsaved.defaultEnv.set("API_KEY", "");
  const Json body{{"project", unsaved.toJson()},
                  {"omitted", Json::array({"defaultEnv.API_KEY", 7, "defaultEnv.GIBT_ES_NICHT"})}};

  ClientResponse first = post("/secret-requirements", body);
  ASSERT_EQ(first.status, 200) << first.text();
  ASSERT_TRUE(first.json().is_array());
  EXPECT_EQ(summary(first.json()),
            (std::vector<std::string>{"storeSecret missing webhook-secret",
                                      "omittedValue missing defaultEnv.API_KEY"}));

  // Only the keychain changes; the body stays the same. The first entry turns to "ok" without a
  // restart, while the omitted value is still missing, as the project sent still has it empty.
  keychain.put({std::string(StoreSecretStore::kService),
                StoreSecretStore::account("demo", StoreSecret::webhookSecret), "",
                encodeBase64("geheim")});
  EXPECT_EQ(summary(post("/secret-requirements", body).json()),
            (std::vector<std::string>{"storeSecret ok webhook-secret",
                                      "omittedValue missing defaultEnv.API_KEY"}));

  // Without webhook mode and without an omitted list nothing is required, and the answer is an
  // empty array.
  EXPECT_EQ(post("/secret-requirements", {{"project", project().toJson()}}).json(), Json::array());
  EXPECT_EQ(errorOf(post("/secret-requirements", {{"omitted", Json::array()}})),
            "400 bad_request Feld „project\" fehlt.");
}

}  // namespace
}  // namespace anvilo::test
