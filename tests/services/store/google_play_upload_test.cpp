#include <gtest/gtest.h>

#include <random>

#include "services/store/google_play_client.h"
#include "support/async.h"
#include "support/fake_http_server.h"
#include "support/fake_stores.h"
#include "support/temp_dir.h"
#include "support/test_locations.h"

namespace anvilo {
namespace {

using test::FakeHttpRequest;

const std::filesystem::path kFixtures = anvilo::test::fixturesDir() / "store";
const std::string kEdit = "/androidpublisher/v3/applications/com.example.app/edits/e9";

// A fake Google that accepts an upload of "com.example.app" into edit "e9"
// with version code 42; answers per "METHOD path" may be replaced.
class FakeGooglePlay {
 public:
  FakeGooglePlay() {
    set("POST /token", 200, R"({"access_token":"ya29.zugang","expires_in":3599})");
    set("POST /androidpublisher/v3/applications/com.example.app/edits", 200, R"({"id":"e9"})");
    for (const char* kind : {"bundles", "apks"}) {
      set("POST /upload" + kEdit + "/" + kind, 200, R"({"versionCode":42,"sha1":"x"})");
    }
    for (const char* track : {"internal", "beta"}) {
      set("PUT " + kEdit + "/tracks/" + track, 200, "{}");
    }
    set("POST " + kEdit + ":commit", 200, R"({"id":"e9"})");
    set("DELETE " + kEdit, 204, "");
  }

  void set(const std::string& key, int status, std::string body) {
    service_.set(key, status, std::move(body));
  }

  GooglePlayClient client() const {
    return GooglePlayClient(
        ServiceAccount{"uploader@projekt.iam.gserviceaccount.com",
                       test::readFile(kFixtures / "rsa_pkcs8.pem"), service_.url("/token")},
        service_.url(""), makeIoStoreTransport({}));
  }

  // "METHOD target" of each request after the token exchange.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& request : service_.requests()) {
      if (request.target != "/token") out.push_back(request.method + " " + request.target);
    }
    return out;
  }

  std::vector<FakeHttpRequest> requests() const { return service_.requests(); }

  const FakeHttpRequest* find(const std::string& method, const std::string& prefix) const {
    requests_ = service_.requests();
    for (const auto& request : requests_) {
      if (request.method == method && request.target.starts_with(prefix)) return &request;
    }
    return nullptr;
  }

 private:
  test::FakeService service_;
  mutable std::vector<FakeHttpRequest> requests_;
};

std::string randomBytes(size_t size) {
  std::mt19937 generator(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

struct Upload {
  std::filesystem::path file;
  std::string track = "internal";
  bool draft = false;
  std::optional<std::string> notes;
  std::function<bool()> cancelled;
};

PlayUploadResult runUpload(GooglePlayClient& client, const Upload& upload,
                           std::vector<std::string>* log = nullptr) {
  return test::runAsync([&](auto) {
    return client.upload(
        "com.example.app", upload.file, upload.track, upload.draft, upload.notes, "de-DE",
        [log](std::string line) {
          if (log) log->push_back(std::move(line));
        },
        upload.cancelled);
  });
}

TEST(GooglePlayUploadTest, ABundleGoesThroughOneEditWithTheFileStreamedUnchanged) {
  test::TempDir dir;
  const std::string content = randomBytes(1572864);  // 1.5 MB
  const auto file = dir.write("build/App.AAB", content);
  FakeGooglePlay google;
  GooglePlayClient client = google.client();
  std::vector<std::string> log;
  const PlayUploadResult result =
      runUpload(client, {file, "internal", true, "  Neu: schneller.\n"}, &log);

  EXPECT_EQ(result, (PlayUploadResult{42, "internal"}));
  EXPECT_EQ(google.calls(), (std::vector<std::string>{
                                "POST /androidpublisher/v3/applications/com.example.app/edits",
                                "POST /upload" + kEdit + "/bundles?uploadType=media",
                                "PUT " + kEdit + "/tracks/internal",
                                "POST " + kEdit + ":commit",
                            }));
  EXPECT_EQ(log, (std::vector<std::string>{
                     "Bearbeitung anlegen …",
                     "AAB hochladen (1.5 MB) …",
                     "versionCode 42 → Track „internal\" (Entwurf)",
                     "Festschreiben …",
                 }));

  const FakeHttpRequest* upload = google.find("POST", "/upload");
  ASSERT_NE(upload, nullptr);
  EXPECT_EQ(upload->header("content-type"), "application/octet-stream");
  EXPECT_EQ(upload->header("content-length"), std::to_string(content.size()));
  EXPECT_EQ(upload->header("authorization"), "Bearer ya29.zugang");
  EXPECT_TRUE(upload->body == content) << "hochgeladene Bytes weichen von der Datei ab";

  const FakeHttpRequest* track = google.find("PUT", kEdit + "/tracks/");
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->header("content-type"), "application/json");
  EXPECT_EQ(track->body,
            R"({"track":"internal","releases":[{"versionCodes":["42"],"status":"draft",)"
            R"("releaseNotes":[{"language":"de-DE","text":"Neu: schneller."}]}]})");

  const FakeHttpRequest* commit = google.find("POST", kEdit + ":commit");
  ASSERT_NE(commit, nullptr);
  EXPECT_EQ(commit->body, "");
  EXPECT_EQ(commit->header("content-type"), "");
}

TEST(GooglePlayUploadTest, KindStatusAndNotesFollowTheFileAndTheSettings) {
  struct Case {
    std::string name;
    std::string fileName;
    std::string track;
    bool draft;
    std::optional<std::string> notes;
    std::string uploadPath;
    std::string trackBody;
    std::string kindLine;
    std::string trackLine;
  };
  const std::vector<Case> cases{
      {"apks ist ein APK", "app.apks", "beta", false, "Fehler behoben", "/apks",
       R"({"track":"beta","releases":[{"versionCodes":["42"],"status":"completed",)"
       R"("releaseNotes":[{"language":"de-DE","text":"Fehler behoben"}]}]})",
       "APK hochladen (0.0 MB) …", "versionCode 42 → Track „beta\""},
      {"leere Notizen", "app-release.apk", "internal", false, " \n\t ", "/apks",
       R"({"track":"internal","releases":[{"versionCodes":["42"],"status":"completed"}]})",
       "APK hochladen (0.0 MB) …", "versionCode 42 → Track „internal\""},
      {"ohne Notizen", "x.aab", "internal", true, std::nullopt, "/bundles",
       R"({"track":"internal","releases":[{"versionCodes":["42"],"status":"draft"}]})",
       "AAB hochladen (0.0 MB) …", "versionCode 42 → Track „internal\" (Entwurf)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    FakeGooglePlay google;
    GooglePlayClient client = google.client();
    std::vector<std::string> log;
    const auto result =
        runUpload(client, {dir.write(c.fileName, "PK"), c.track, c.draft, c.notes}, &log);
    EXPECT_EQ(result, (PlayUploadResult{42, c.track}));
    ASSERT_NE(google.find("POST", "/upload" + kEdit + c.uploadPath + "?uploadType=media"), nullptr);
    const FakeHttpRequest* track = google.find("PUT", kEdit + "/tracks/" + c.track);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->body, c.trackBody);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1], c.kindLine);
    EXPECT_EQ(log[2], c.trackLine);
  }
}

TEST(GooglePlayUploadTest, EveryFailureAfterTheEditDeletesItAndPassesTheErrorOn) {
  struct Case {
    std::string name;
    std::string key;  // the answer replaced; empty: the file is missing
    int status;
    std::string body;
    std::string message;
    std::optional<int> errorStatus;
    std::string lastBeforeDelete;
  };
  const std::string upload = "POST /upload" + kEdit + "/bundles";
  const std::string uploadCall = upload + "?uploadType=media";
  const std::vector<Case> cases{
      {"Datei fehlt", "", 0, "", "", std::nullopt,
       "POST /androidpublisher/v3/applications/com.example.app/edits"},
      {"Upload verweigert", upload, 403,
       R"({"error":{"message":"The caller does not have permission"}})",
       "Google Play verweigert den Zugriff (The caller does not have "
       "permission). Ist "
       "uploader@projekt.iam.gserviceaccount.com in der Play Console unter "
       "Nutzer und "
       "Berechtigungen für com.example.app eingeladen, und ist die Google Play "
       "Android Developer "
       "API im Cloud-Projekt aktiviert?",
       403, uploadCall},
      {"versionCode fehlt", upload, 200, R"({"sha1":"x"})", "Antwort enthält keinen versionCode.",
       std::nullopt, uploadCall},
      {"versionCode als Text", upload, 200, R"({"versionCode":"42"})",
       "Antwort enthält keinen versionCode.", std::nullopt, uploadCall},
      {"Nummer schon benutzt", upload, 400,
       R"({"error":{"message":"APK specifies a version code that has already been used."}})",
       "Diese Build-Nummer (versionCode) ist schon hochgeladen. Build-Nummer "
       "erhöhen und neu "
       "bauen.",
       400, uploadCall},
      {"App ist Entwurf", "PUT " + kEdit + "/tracks/internal", 400,
       R"({"error":{"message":"Only releases with status draft may be created on draft app."}})",
       "Die App ist in der Play Console noch ein Entwurf – Releases gehen nur "
       "als Entwurf. In der "
       "Einrichtung „Nur als Entwurf\" anhaken.",
       400, "PUT " + kEdit + "/tracks/internal"},
      {"Festschreiben scheitert", "POST " + kEdit + ":commit", 500,
       R"({"error":{"message":"Backend Error"}})", "Google Play: Backend Error", 500,
       "POST " + kEdit + ":commit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    FakeGooglePlay google;
    if (!c.key.empty()) google.set(c.key, c.status, c.body);
    // A failing delete does not hide the upload's own failure.
    if (c.name == "Festschreiben scheitert") google.set("DELETE " + kEdit, 500, "");
    const auto file = c.key.empty() ? dir / "fehlt.aab" : dir.write("app.aab", "PK");
    const std::string message =
        c.key.empty() ? "Die Datei „" + file.string() + "\" kann nicht gelesen werden." : c.message;
    GooglePlayClient client = google.client();
    try {
      runUpload(client, {file});
      ADD_FAILURE() << "kein Fehler";
    } catch (const StoreApiException& error) {
      EXPECT_EQ(error.message(), message);
      EXPECT_EQ(error.status(), c.errorStatus);
    }
    const auto calls = google.calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], c.lastBeforeDelete);
    EXPECT_EQ(calls.back(), "DELETE " + kEdit);
  }
}

TEST(GooglePlayUploadTest, ARefusedEditLeavesNothingToDelete) {
  test::TempDir dir;
  FakeGooglePlay google;
  google.set("POST /androidpublisher/v3/applications/com.example.app/edits", 404,
             R"({"error":{"message":"Package not found: com.example.app."}})");
  GooglePlayClient client = google.client();
  try {
    runUpload(client, {dir.write("app.aab", "PK")});
    ADD_FAILURE() << "kein Fehler";
  } catch (const StoreApiException& error) {
    EXPECT_EQ(error.message(),
              "Google Play kennt com.example.app nicht "
              "(Package not found: com.example.app.). Die "
              "erste Version muss einmal von Hand in der Play "
              "Console hochgeladen werden.");
    EXPECT_EQ(error.status(), 404);
  }
  EXPECT_EQ(
      google.calls(),
      (std::vector<std::string>{"POST /androidpublisher/v3/applications/com.example.app/edits"}));
}

TEST(GooglePlayUploadTest, ACancelStopsBeforeTheNextRequestAndDeletesTheEdit) {
  test::TempDir dir;
  FakeGooglePlay google;
  GooglePlayClient client = google.client();
  bool cancel = false;
  Upload upload{dir.write("app.aab", "PK")};
  upload.cancelled = [&] { return cancel; };
  std::vector<std::string> log;
  try {
    test::runAsync([&](auto) {
      return client.upload(
          "com.example.app", upload.file, "internal", false, std::nullopt, "de-DE",
          [&](std::string line) {
            // Cancelled while the file was on its way.
            if (line.starts_with("versionCode")) cancel = true;
            log.push_back(std::move(line));
          },
          upload.cancelled);
    });
    ADD_FAILURE() << "kein Fehler";
  } catch (const StoreApiException& error) {
    EXPECT_EQ(error.message(), "Abgebrochen.");
    EXPECT_FALSE(error.status().has_value());
  }
  EXPECT_EQ(google.calls(), (std::vector<std::string>{
                                "POST /androidpublisher/v3/applications/com.example.app/edits",
                                "POST /upload" + kEdit + "/bundles?uploadType=media",
                                "DELETE " + kEdit,
                            }));
  EXPECT_EQ(log.size(), 3u);

  // Cancelled before it began: not a single request.
  FakeGooglePlay idle;
  GooglePlayClient idleClient = idle.client();
  upload.cancelled = [] { return true; };
  EXPECT_THROW(runUpload(idleClient, upload), StoreApiException);
  EXPECT_TRUE(idle.requests().empty());
}

TEST(GooglePlayUploadTest, AnAccessTokenWithALineBreakIsRefused) {
  test::TempDir dir;
  FakeGooglePlay google;
  google.set("POST /token", 200, R"({"access_token":"ya29\r\nX-Evil: 1"})");
  GooglePlayClient client = google.client();
  try {
    runUpload(client, {dir.write("app.aab", "PK")});
    ADD_FAILURE() << "kein Fehler";
  } catch (const StoreApiException& error) {
    EXPECT_EQ(error.message(), "Google hat ein unbrauchbares Zugangstoken geschickt.");
  }
  EXPECT_TRUE(google.calls().empty());
}

TEST(GooglePlayUploadTest, CheckAccessOpensAnEditAndDeletesIt) {
  FakeGooglePlay google;
  GooglePlayClient client = google.client();
  test::runAsync([&](auto) { return client.checkAccess("com.example.app"); });
  EXPECT_EQ(google.calls(), (std::vector<std::string>{
                                "POST /androidpublisher/v3/applications/com.example.app/edits",
                                "DELETE " + kEdit,
                            }));

  FakeGooglePlay refusing;
  refusing.set("POST /androidpublisher/v3/applications/com.example.app/edits", 403,
               R"({"error":{"message":"denied"}})");
  GooglePlayClient refused = refusing.client();
  try {
    test::runAsync([&](auto) { return refused.checkAccess("com.example.app"); });
    ADD_FAILURE() << "kein Fehler";
  } catch (const StoreApiException& error) {
    EXPECT_EQ(error.status(), 403);
    EXPECT_TRUE(error.message().starts_with("Google Play verweigert den Zugriff (denied)."))
        << error.message();
  }
  EXPECT_EQ(refusing.calls().size(), 1u);
}

TEST(GooglePlayUploadTest, ReleaseNotesAreCutToFiveHundredCharacters) {
  std::string fiveHundredUmlauts;
  for (int i = 0; i < 500; ++i) fiveHundredUmlauts += "ä";
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"kurz, getrimmt", "  Neu\n", "Neu"},
      {"nur Leerraum", " \n\t ", ""},
      {"genau 500", std::string(500, 'a'), std::string(500, 'a')},
      {"501", std::string(501, 'a'), std::string(499, 'a') + "…"},
      {"Leerraum an der Schnittstelle", std::string(497, 'a') + "  \n" + std::string(10, 'b'),
       std::string(497, 'a') + "…"},
      {"500 Umlaute", fiveHundredUmlauts, fiveHundredUmlauts},
      {"501 Umlaute", fiveHundredUmlauts + "ö", fiveHundredUmlauts.substr(0, 499 * 2) + "…"},
      {"500 nach dem Trimmen", "   " + std::string(500, 'a') + "   ", std::string(500, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GooglePlayClient::limitReleaseNotes(c.text), c.expected);
  }
}

}  // namespace
}  // namespace anvilo
