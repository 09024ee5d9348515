/*
 * Drives a running backend over HTTP and checks its endpoints for Flutter releases, update plans
 * and the Android SDK status. The fixture writes two small projects into a temporary folder,
 * points the backend at a local server with the release list and registers the projects through
 * the configuration endpoint. Tests then change the list or the files on disk and ask again, which
 * shows what the backend keeps and what it reads anew. The list server's request count tells a
 * kept answer from a new download.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/json_utils.h"
#include "models/android_sdk.h"
#include "models/flutter_update.h"
#include "models/project.h"
#include "support/fake_http_server.h"
#include "support/flutter_release_list.h"
#include "support/harness_process.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

// The published release list on a loopback server; what it answers can be
// changed while the backend runs.
class ReleaseListServer {
 public:
  void answer(int status, std::string body) {
    // Status and body change under one lock, so a request never gets the status of one answer with
    // the body of another.
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  // The requests for the list so far.
  size_t downloads() const { return server_.requests().size(); }
  // Only the origin, without a path: the backend appends the path that the handler below compares
  // with.
  std::string origin() const { return server_.url(""); }

 private:
  mutable std::mutex mutex_;
  int status_ = 200;
  std::string body_ = publishedReleaseList({{"3.38.5"}, {"3.38.4"}, {"3.35.7"}, {"3.35.6"}});
  // Declared last, so the lock and the answer exist before the handler can run and outlive the
  // server on destruction.
  FakeHttpServer server_{[this](const FakeHttpRequest& request) {
    std::lock_guard lock(mutex_);
    if (request.target != "/flutter_infra_release/releases/releases_macos.json") {
      return FakeHttpReply::answer(404, "not here");
    }
    return FakeHttpReply::answer(status_, body_, {"Content-Type: application/json"});
  }};
};

// A Flutter app pinned with fvm, with Kotlin build scripts: AGP 8.1.0,
// Gradle 8.3, Kotlin 1.8.22, the SDK levels from the Flutter SDK but
// targetSdk 34.
void writeApp(const TempDir& home) {
  home.write("app/pubspec.yaml", "name: demo\nversion: 1.0.0+1\n");
  home.write("app/.fvmrc", "{\n  \"flutter\": \"3.35.2\"\n}\n");
  home.write("app/android/settings.gradle.kts",
             "plugins {\n"
             "    id(\"dev.flutter.flutter-plugin-loader\") version \"1.0.0\"\n"
             "    id(\"com.android.application\") version \"8.1.0\" apply false\n"
             "    id(\"org.jetbrains.kotlin.android\") version \"1.8.22\" apply false\n"
             "}\n");
  home.write("app/android/app/build.gradle.kts",
             "android {\n"
             "    compileSdk = flutter.compileSdkVersion\n"
             "    defaultConfig {\n"
             "        minSdk = 23\n"
             "        targetSdk = 34\n"
             "    }\n"
             "}\n");
  // The file gets `https\://`, since a colon is escaped with a backslash in a properties file. The
  // Gradle version is read from the archive name: gradle-8.3-all.zip gives 8.3.
  home.write("app/android/gradle/wrapper/gradle-wrapper.properties",
             "distributionUrl=https\\://services.gradle.org/distributions/gradle-8.3-all.zip\n");
  // This project has neither an fvm pin nor an android folder; it stands for the empty answers of
  // both project endpoints.
  home.write("plain/pubspec.yaml", "name: plain\n");
}

// Member order matters: the harness takes the folder's path and the list server's origin when it
// is built, so both come before it and are destroyed after it. The constructor body registers the
// projects once the backend can be reached.
class FlutterSdkHarnessTest : public ::testing::Test {
 protected:
  FlutterSdkHarnessTest() {
    writeApp(home);
    putProject("app", (home / "app").string());
    putProject("plain", (home / "plain").string());
  }

  // Takes the request by value because it adds the bearer token before sending.
  ClientResponse call(ClientRequest request) {
    request.bearer(harness.token());
    return httpRequest(harness.port(), request);
  }
  ClientResponse get(const std::string& target) {
    return call(ClientRequest::get("/api/v1" + target));
  }
  // A wrong status is recorded but does not stop the test; the body is parsed all the same.
  Json getJson(const std::string& target) {
    const ClientResponse response = get(target);
    EXPECT_EQ(response.status, 200) << target << " " << response.body;
    return response.json();
  }
  void putProject(const std::string& id, const std::string& path) {
    Project project;
    project.id = id;
    project.name = id;
    project.path = path;
    const ClientResponse put =
        call(ClientRequest{"PUT", "/api/v1/config/projects/" + id, {}, project.toJson().dump()});
    // ASSERT leaves only this method, so the caller goes on after a refused project; the test is
    // still marked as failed.
    ASSERT_EQ(put.status, 200) << put.body;
  }
  static std::vector<std::string> versions(const Json& list) {
    std::vector<std::string> result;
    for (const Json& release : list) result.push_back(release["version"]);
    return result;
  }

  TempDir home;
  ReleaseListServer releases;
  HarnessProcess harness{
      home.path(), std::nullopt, {}, {"--service", "flutterReleaseStorage=" + releases.origin()}};
};

TEST_F(FlutterSdkHarnessTest, TheReleaseListIsKeptUntilRefreshIsOne) {
  const Json first = getJson("/toolchain/flutter-releases");
  EXPECT_EQ(versions(first), (std::vector<std::string>{"3.38.5", "3.38.4", "3.35.7", "3.35.6"}));
  EXPECT_EQ(
      first[0].dump(),
      R"({"version":"3.38.5","dartVersion":"3.10.4","releaseDate":"2025-12-11T22:06:43.567Z"})");

  // The server's list changes before the repeated requests, so an unwanted download would show
  // both in the answer and in the count.
  releases.answer(200, publishedReleaseList({{"3.41.0"}, {"3.38.6"}}));
  // Only the exact value 1 refreshes; "true", "yes" and "0" are treated like no parameter and get
  // the kept list.
  for (const std::string query : {"", "?refresh=true", "?refresh=yes", "?refresh=0"}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(getJson("/toolchain/flutter-releases" + query), first);
  }
  EXPECT_EQ(releases.downloads(), 1u);

  EXPECT_EQ(versions(getJson("/toolchain/flutter-releases?refresh=1")),
            (std::vector<std::string>{"3.41.0", "3.38.6"}));
  EXPECT_EQ(releases.downloads(), 2u);
}

TEST_F(FlutterSdkHarnessTest, AFailedDownloadIsKeptForTheListAndThePlansUntilRefreshed) {
  releases.answer(503, "Service Unavailable");
  // The upstream status 503 appears only in the message; the backend itself answers 500 with the
  // code "internal".
  const Json failure{{"error", "Release-Liste nicht abrufbar (HTTP 503)."}, {"code", "internal"}};
  for (const std::string target :
       {"/toolchain/flutter-releases", "/toolchain/projects/app/flutter-update-plan",
        "/toolchain/flutter-releases"}) {
    SCOPED_TRACE(target);
    const ClientResponse response = get(target);
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.json(), failure);
  }
  // The server answers 200 from here on, but without a refresh the plan still reports the kept 503
  // and the count stays at 1.
  releases.answer(200, "<html>Wartung</html>");
  EXPECT_EQ(get("/toolchain/projects/app/flutter-update-plan").json(), failure);
  EXPECT_EQ(releases.downloads(), 1u);

  // The second download succeeds as HTTP but its body is not JSON, which gives a different error
  // than a failed request.
  const ClientResponse notJson = get("/toolchain/flutter-releases?refresh=1");
  EXPECT_EQ(notJson.status, 500);
  EXPECT_TRUE(
      notJson.json()["error"].get<std::string>().starts_with("Release-Liste ist kein JSON: "))
      << notJson.body;

  releases.answer(200, publishedReleaseList({{"3.38.5"}, {"3.35.7"}}));
  EXPECT_EQ(versions(getJson("/toolchain/flutter-releases?refresh=1")),
            (std::vector<std::string>{"3.38.5", "3.35.7"}));
  // The good list replaced the failure for the plan as well. The pin 3.35.2 gets 3.35.7 as its
  // hotfix, and the plan needs no download of its own: three in all.
  const Json plan = getJson("/toolchain/projects/app/flutter-update-plan")["plan"];
  EXPECT_EQ(plan["hotfix"]["release"]["version"], "3.35.7");
  EXPECT_EQ(releases.downloads(), 3u);
}

TEST_F(FlutterSdkHarnessTest, ThePlanMovesThePinAndRaisesWhatTheNewLineNeeds) {
  const Json answer = getJson("/toolchain/projects/app/flutter-update-plan");
  const FlutterUpdatePlan plan = FlutterUpdatePlan::fromJson(answer["plan"]);
  EXPECT_EQ(plan.current, "3.35.2");
  ASSERT_TRUE(plan.newest);
  EXPECT_EQ(plan.newest->version, "3.38.5");

  // The hotfix is the newest release in the pin's own 3.35 line, so 3.35.7 wins over 3.35.6.
  ASSERT_TRUE(plan.hotfix);
  EXPECT_EQ(plan.hotfix->kind, FlutterUpdateKind::hotfix);
  EXPECT_EQ(plan.hotfix->release.version, "3.35.7");
  // A newer line is offered once, with its newest release: 3.38.5 is there and 3.38.4 is not.
  ASSERT_EQ(plan.releases.size(), 1u);
  const FlutterUpdate& update = plan.releases[0];
  EXPECT_EQ(update.kind, FlutterUpdateKind::release);
  EXPECT_EQ(update.release.version, "3.38.5");
  // Three versions lie below what 3.38 asks for, but only the Android plugin's gap has the flag
  // set, and only that one gets an edit.
  EXPECT_EQ(update.gaps, (std::vector<ToolchainGap>{
                             {"Android-Gradle-Plugin", "8.1.0", "8.1.1", true, std::nullopt},
                             {"Gradle", "8.3", "8.7", false, std::nullopt},
                             {"Kotlin", "1.8.22", "2.1.0", false, std::nullopt},
                         }));
  // One edit for the pin and one for the Android plugin; Gradle and Kotlin are reported as gaps
  // without an edit.
  ASSERT_EQ(update.edits.size(), 2u);
  EXPECT_EQ(update.edits[0].filePath, (home / "app/.fvmrc").string());
  EXPECT_EQ(update.edits[0].lineNumber, 2);
  // before and after hold the whole line with its indentation, not just the version.
  EXPECT_EQ(update.edits[0].before, "  \"flutter\": \"3.35.2\"");
  EXPECT_EQ(update.edits[0].after, "  \"flutter\": \"3.38.5\"");
  EXPECT_EQ(update.edits[0].label, "Flutter 3.35.2 → 3.38.5");
  EXPECT_EQ(update.edits[1].filePath, (home / "app/android/settings.gradle.kts").string());
  EXPECT_EQ(update.edits[1].lineNumber, 3);
  EXPECT_EQ(update.edits[1].after,
            "    id(\"com.android.application\") version \"8.1.1\" apply false");
  EXPECT_EQ(update.edits[1].label, "AGP 8.1.0 → 8.1.1");
  EXPECT_EQ(update.edits[1].rationale, "Flutter 3.38 bricht unter AGP 8.1.1 ab.");
  // False because the second edit changes settings.gradle.kts.
  EXPECT_FALSE(update.touchesOnlyFvm());
  ASSERT_TRUE(update.requirements);
  // The requirements belong to the release line, so they carry 3.38 and not 3.38.5.
  EXPECT_EQ(update.requirements->flutter, "3.38");

  // A project without fvm has no plan; an unknown one is refused first.
  EXPECT_EQ(getJson("/toolchain/projects/plain/flutter-update-plan"), (Json{{"plan", nullptr}}));
  const ClientResponse unknown = get("/toolchain/projects/nope/flutter-update-plan");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.json(),
            (Json{{"error", "Projekt nope gibt es nicht."}, {"code", "not_found"}}));
}

TEST_F(FlutterSdkHarnessTest, ThePlanIsKeptUntilItsToolchainOrTheListIsDropped) {
  const Json before = getJson("/toolchain/projects/app/flutter-update-plan");
  EXPECT_EQ(before["plan"]["current"], "3.35.2");
  // The new pin is only on disk; the backend answers with the kept plan, still for 3.35.2.
  home.write("app/.fvmrc", "{\n  \"flutter\": \"3.35.7\"\n}\n");
  EXPECT_EQ(getJson("/toolchain/projects/app/flutter-update-plan"), before);

  // A new list makes a new plan, from the toolchain that is still kept.
  releases.answer(200, publishedReleaseList({{"3.38.6"}, {"3.35.7"}}));
  // Called for its effect alone: it replaces the kept list.
  getJson("/toolchain/flutter-releases?refresh=1");
  const Json fromNewList = getJson("/toolchain/projects/app/flutter-update-plan")["plan"];
  // The file already says 3.35.7, so 3.35.2 proves that the plan was rebuilt without reading the
  // pin again.
  EXPECT_EQ(fromNewList["current"], "3.35.2");
  EXPECT_EQ(fromNewList["releases"][0]["release"]["version"], "3.38.6");

  // A change of the configuration drops the toolchain, and the plan with it.
  putProject("app", (home / "app").string());
  const Json fromNewPin = getJson("/toolchain/projects/app/flutter-update-plan")["plan"];
  EXPECT_EQ(fromNewPin["current"], "3.35.7");
  // 3.35.7 is the newest release of its own line in this list, so no hotfix remains and only the
  // step to 3.38.6 is offered.
  EXPECT_EQ(fromNewPin["hotfix"], nullptr);
  EXPECT_EQ(fromNewPin["releases"][0]["from"], "3.35.7");
  // One download for the first plan and one for the refresh; storing the project again dropped the
  // toolchain but not the list.
  EXPECT_EQ(releases.downloads(), 2u);
}

TEST_F(FlutterSdkHarnessTest, TheAndroidSdkStatusIsReadAnewEveryTime) {
  const AndroidSdkStatus status =
      AndroidSdkStatus::fromJson(getJson("/toolchain/projects/app/android-sdk"));
  const std::string build = (home / "app/android/app/build.gradle.kts").string();
  EXPECT_EQ(status.buildFilePath, build);
  EXPECT_TRUE(status.isKotlinDsl);
  ASSERT_TRUE(status.compileSdk && status.targetSdk && status.minSdk);
  EXPECT_EQ(status.compileSdk->source, SdkSource::flutterSdk);
  EXPECT_EQ(status.targetSdk->value, 34);
  EXPECT_EQ(status.targetSdk->lineNumber, 5);
  EXPECT_EQ(status.minSdk->value, 23);
  EXPECT_EQ(status.agpVersion, "8.1.0");
  EXPECT_EQ(status.gradleVersion, "8.3");

  // Rewritten without a refresh or a configuration change in between, and the next request must
  // already show it. minSdk is left out here, so it comes back as null rather than with the
  // earlier 23.
  home.write(
      "app/android/app/build.gradle.kts",
      "android {\n    compileSdk = 36\n    defaultConfig {\n        targetSdk = 36\n    }\n}\n");
  home.write("app/android/gradle/wrapper/gradle-wrapper.properties",
             "distributionUrl=https\\://services.gradle.org/distributions/gradle-8.11.1-bin.zip\n");
  const Json raised = getJson("/toolchain/projects/app/android-sdk");
  EXPECT_EQ(raised["compileSdk"]["value"], 36);
  EXPECT_EQ(raised["targetSdk"]["value"], 36);
  EXPECT_EQ(raised["minSdk"], nullptr);
  EXPECT_EQ(raised["gradleVersion"], "8.11.1");

  // A known project without Android files gets the default status with 200, whereas an unknown
  // project id gets 404.
  EXPECT_EQ(getJson("/toolchain/projects/plain/android-sdk"), AndroidSdkStatus{}.toJson());
  const ClientResponse unknown = get("/toolchain/projects/nope/android-sdk");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.json(),
            (Json{{"error", "Projekt nope gibt es nicht."}, {"code", "not_found"}}));
}

}  // namespace
}  // namespace anvilo::test
